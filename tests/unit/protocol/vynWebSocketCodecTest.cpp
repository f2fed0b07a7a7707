/*
 * Tests a WebSocket frame reader, a frame writer, payload masking, an incremental UTF-8 validator
 * and a deflate compressor/inflater pair. The inputs are RFC 6455 and RFC 7692 examples, hostile
 * input and plain reference loops. Most reader tests go through Read, which routes a
 * TvynWSFrameReader's three callbacks into one log string and turns a thrown EvynWSError into a
 * close code and message. ReadBothWays runs Read once on the whole input and once a byte at a
 * time, and requires identical results, so each expectation also checks that splitting the input
 * changes nothing. Writer tests compare bytes in hex or feed the written wire back through a
 * reader of the other role.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "vynWebSocketMask.h"
#include "vynWebSocketReader.h"
#include "vynWebSocketUTF8.h"
#include "vynWebSocketWriter.h"

namespace vyn {
namespace {

// Builds a byte buffer from integer literals, keeping the low 8 bits of each, so that frames can
// be written as lists such as {0x81, 0x05, ...}.
TIdBytes Bytes(std::initializer_list<int> AValues) {
  TIdBytes bytes;
  for (int v : AValues) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

// Copies the characters of AText as raw bytes, with no terminator.
TIdBytes Text(std::string_view AText) { return TIdBytes(AText.begin(), AText.end()); }

// Lower-case hex, two digits per byte and no separators; the bytes 0x03 0xE8 give "03e8".
// Comparing hex strings gives readable failures.
std::string Hex(TIdBytesView ABytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : ABytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// What a reader reported, one entry per message, control frame or close, so that a
// whole run compares as one string.
struct TReadLog {
  // Each finished message, control frame and close is appended as "kind:payload;", in the order
  // the reader reported them.
  std::string Log;
  // Collects the pieces of the message in progress; OnMessageData may deliver one message in
  // several pieces, and only the piece marked last moves the gathered text into Log.
  std::string Message;
  // The close code carried by the thrown EvynWSError; it stays 0 when reading ended without an
  // error.
  uint16_t ErrorCode = 0;
  std::string Error;
};

// Reader configuration for Read; the defaults give a client reader without compression and with
// the reader's default size limits.
struct TReadSetup {
  TvynWSRole Role = wsrClient;
  bool Deflate = false;
  // Passed to SetInflater: true reads each compressed frame as a unit of its own (deflate-frame),
  // false reads one unit per message (permessage-deflate).
  bool PerFrame = false;
  // Given to the inflater's constructor; it only matters when Deflate is set.
  bool NoContextTakeover = false;
  uint64_t MaxFrame = TvynWSFrameReader::DefaultMaxFrameSize;
  uint64_t MaxMessage = TvynWSFrameReader::DefaultMaxMessageSize;
};

// Feeds ABytes whole (AStep 0) or AStep bytes at a time.
TReadLog Read(const TReadSetup& ASetup, TIdBytes ABytes, size_t AStep = 0) {
  TReadLog run;
  // The inflater is built even when Deflate is false, and then it is never attached to the reader.
  TvynWSInflater inflater(ASetup.NoContextTakeover);
  TvynWSFrameReader reader(ASetup.Role);
  reader.SetLimits(ASetup.MaxFrame, ASetup.MaxMessage);
  if (ASetup.Deflate) reader.SetInflater(&inflater, ASetup.PerFrame);
  // Pieces of one message are concatenated until ALast, and the opcode given with the last piece
  // picks the "text:" or "binary:" label.
  reader.OnMessageData = [&](TvynWSOpcode AType, TIdBytesView APiece, bool ALast) {
    run.Message.append(APiece.begin(), APiece.end());
    if (!ALast) return;
    run.Log += (AType == wsoText ? "text:" : "binary:") + run.Message + ";";
    run.Message.clear();
  };
  reader.OnControl = [&](TvynWSOpcode AOpcode, TIdBytesView APayload) {
    run.Log += (AOpcode == wsoPing ? "ping:" : "pong:") + std::string(APayload.begin(), APayload.end()) + ";";
  };
  // Closes are logged like the other events, so a test can check both the data delivered before
  // the close and the code and reason it carried.
  reader.OnClose = [&](uint16_t ACode, TIdBytesView AReason) {
    run.Log += "close:" + std::to_string(ACode) + ":" + std::string(AReason.begin(), AReason.end()) + ";";
  };
  // An EvynWSError stops the feeding, but events logged before the throw stay in Log. A test
  // therefore sees both what was delivered and why reading stopped.
  try {
    // Step 0 means one Feed of the whole buffer: 5 bytes give step 5 and a single call. The max
    // with 1 keeps the step nonzero for empty input, where the loop then does not run.
    const size_t step = AStep == 0 ? std::max<size_t>(ABytes.size(), 1) : AStep;
    // The last chunk is clipped to what remains, so 10 bytes at step 7 are fed as 7 bytes and then
    // 3.
    for (size_t pos = 0; pos < ABytes.size(); pos += step)
      reader.Feed(TIdBytesSpan(ABytes).subspan(pos, std::min(step, ABytes.size() - pos)));
  } catch (const EvynWSError& e) {
    run.ErrorCode = e.CloseCode();
    run.Error = ToUtf8(e.Message());
  }
  return run;
}

// Reads whole and byte by byte, expects both to agree, and gives the log.
std::string ReadBothWays(const TReadSetup& ASetup, const TIdBytes& ABytes, uint16_t AExpectedError = 0) {
  // Each run builds its own reader and inflater, so no state carries over from one run into the
  // other.
  const TReadLog whole = Read(ASetup, ABytes);
  const TReadLog bytewise = Read(ASetup, ABytes, 1);
  // Only the whole run is checked against the expected code; the bytewise run must then match it
  // in code, message text and log.
  EXPECT_EQ(whole.ErrorCode, AExpectedError) << whole.Error;
  EXPECT_EQ(bytewise.ErrorCode, whole.ErrorCode);
  EXPECT_EQ(bytewise.Error, whole.Error);
  EXPECT_EQ(bytewise.Log, whole.Log);
  return whole.Log;
}

// ---- RFC 6455 section 5.7 -------------------------------------------------------------

TEST(WebSocketReader, ReadsTheExampleFramesOfRfc6455) {
  // Frames from a server to a client are unmasked, and frames from a client to a server carry a
  // mask key, so each example is read by the matching role.
  const TReadSetup client;
  TReadSetup server;
  server.Role = wsrServer;
  // 0x81 is FIN plus opcode 1 (text), and 0x05 is a 5-byte payload length with the mask bit clear.
  EXPECT_EQ(ReadBothWays(client, Bytes({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f})), "text:Hello;");
  // The second byte 0x85 sets the mask bit with length 5; the 4-byte key and the masked payload
  // follow it.
  EXPECT_EQ(ReadBothWays(server, Bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58})),
            "text:Hello;");
  // Fragmented, with a ping between the fragments.
  EXPECT_EQ(ReadBothWays(client, Bytes({0x01, 0x03, 0x48, 0x65, 0x6c, 0x89, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f,
                                        0x80, 0x02, 0x6c, 0x6f})),
            "ping:Hello;text:Hello;");
  // 0x8a is FIN plus opcode 0xA (pong), masked like the text frame above.
  EXPECT_EQ(ReadBothWays(server, Bytes({0x8a, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58})),
            "pong:Hello;");
  // A length of 126 (0x7E) in the second byte selects a 16-bit big-endian length, here 0x0100 =
  // 256.
  TIdBytes frame256 = Bytes({0x82, 0x7E, 0x01, 0x00});
  frame256.resize(4 + 256, 'a');
  EXPECT_EQ(ReadBothWays(client, frame256), "binary:" + std::string(256, 'a') + ";");
  // A length of 127 (0x7F) selects a 64-bit length, here 0x10000 = 65536; this frame is read whole
  // only.
  TIdBytes frame64k = Bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0});
  frame64k.resize(10 + 65536, 'b');
  EXPECT_EQ(Read(client, frame64k).Log, "binary:" + std::string(65536, 'b') + ";");
}

TEST(WebSocketWriter, WritesTheExampleFramesOfRfc6455) {
  // A server writer does not mask, so its output can be compared with the example bytes directly.
  TvynWSFrameWriter server(wsrServer);
  TIdBytes out;
  server.Message(out, wsoText, Text("Hello"));
  EXPECT_EQ(Hex(out), "810548656c6c6f");
  out.clear();
  // The fourth argument splits the payload into fragments of at most that many bytes. "Hello" at 3
  // gives a text frame "Hel" without FIN (0x01) and a continuation "lo" with FIN (0x80).
  server.Message(out, wsoText, Text("Hello"), 3);
  EXPECT_EQ(Hex(out), "010348656c80026c6f");
  out.clear();
  server.Control(out, wsoPing, Text("Hello"));
  EXPECT_EQ(Hex(out), "890548656c6c6f");
  out.clear();
  server.Message(out, wsoBinary, TIdBytes(256));
  EXPECT_EQ(Hex(TIdBytesView(out).first(4)), "827e0100");
  EXPECT_EQ(out.size(), 4u + 256);
  out.clear();
  server.Message(out, wsoBinary, TIdBytes(65536));
  EXPECT_EQ(Hex(TIdBytesView(out).first(10)), "827f0000000000010000");
  out.clear();
  // A close payload is the code in two big-endian bytes, 1000 = 0x03E8, followed by the reason.
  server.Close(out, 1000, Text("bye"));
  EXPECT_EQ(Hex(out), "880503e8627965");
  out.clear();
  // Without a code, the close frame has an empty payload.
  server.Close(out);
  EXPECT_EQ(Hex(out), "8800");
}

TEST(WebSocketWriter, MasksEachClientFrameWithAFreshKeyThatAServerReads) {
  TvynWSFrameWriter client(wsrClient);
  TIdBytes out;
  const TIdBytes payload(300, 'x');
  client.Message(out, wsoBinary, payload);
  client.Message(out, wsoBinary, payload);
  // Each 300-byte frame is 2 header bytes, a 2-byte extended length (300 > 125), a 4-byte key and
  // the payload.
  ASSERT_EQ(out.size(), 2 * (4 + 4 + payload.size()));
  // The mask bit is set together with the 126 length marker.
  EXPECT_EQ(out[1], 0x80 | 126);
  const TIdBytesView key1 = TIdBytesView(out).subspan(4, 4);
  // Both frames have the same size, so the second one starts at out.size() / 2, and its key sits 4
  // bytes in, as in the first.
  const TIdBytesView key2 = TIdBytesView(out).subspan(out.size() / 2 + 4, 4);
  EXPECT_NE(Hex(key1), Hex(key2));
  TReadSetup server;
  server.Role = wsrServer;
  const std::string message = "binary:" + std::string(300, 'x') + ";";
  // A server reader unmasks both frames back into the same 300 bytes.
  EXPECT_EQ(ReadBothWays(server, out), message + message);
  // A long message in fragments, each masked, with the close that ends it all.
  out.clear();
  const TIdBytes big(100000, 'y');
  // 100000 bytes at 4096 per fragment give 25 frames, the last one holding 1696 bytes.
  client.Message(out, wsoText, big, 4096);
  client.Close(out, 1001, Text("away"));
  // Read whole only; the log shows the message rejoined before the close.
  EXPECT_EQ(Read(server, out).Log, "text:" + std::string(100000, 'y') + ";close:1001:away;");
}

// Each refusal throws before any byte is written, so out is still empty at the end.
TEST(WebSocketWriter, RefusesWhatMayNotBeSent) {
  TvynWSFrameWriter writer(wsrClient);
  TIdBytes out;
  // A control frame payload may hold at most 125 bytes.
  EXPECT_THROW(writer.Control(out, wsoPing, TIdBytes(126)), EIdException);
  // 1006 is a close code reserved for reporting; it may not be sent in a frame.
  EXPECT_THROW(writer.Close(out, 1006), EIdException);
  // 2 code bytes plus a 124-byte reason make 126 bytes, one over the control frame limit.
  EXPECT_THROW(writer.Close(out, 1000, TIdBytes(124, 'r')), EIdException);
  EXPECT_TRUE(out.empty());
}

// ---- Hostile input ---------------------------------------------------------------------

struct THostileCase {
  const char* Name;
  TvynWSRole Role;
  bool Deflate;
  uint64_t MaxFrame;
  uint64_t MaxMessage;
  TIdBytes Input;
  uint16_t Code;
};

TEST(WebSocketReader, RefusesHostileInputWithTheRightCloseCode) {
  // 1 MiB, large enough that limits only matter in the cases that set a small one.
  const uint64_t kBig = 1 << 20;
  // In the first byte, 0x80 is FIN, 0x40, 0x20 and 0x10 are RSV1, RSV2 and RSV3, and the low
  // nibble is the opcode. 1002 marks protocol errors, 1007 invalid payload such as bad UTF-8, and
  // 1009 a frame or message over a limit. Lengths must use their shortest encoding, so a 16-bit
  // 125 or a 64-bit 65535 is refused. The message limit adds up fragments: 3 + 3 = 6 bytes pass 5.
  // In the last two cases, 0xFF is byte 3 or byte 7 of the inflated text, so it falls before or
  // after the limit of 5 is passed at byte 6.
  const std::vector<THostileCase> cases = {
      {"RSV1 without an extension", wsrClient, false, kBig, kBig, Bytes({0xC1, 0x00}), 1002},
      {"RSV2", wsrClient, true, kBig, kBig, Bytes({0xA1, 0x00}), 1002},
      {"RSV3", wsrClient, false, kBig, kBig, Bytes({0x91, 0x00}), 1002},
      {"RSV1 on a continuation", wsrClient, true, kBig, kBig, Bytes({0x01, 0x00, 0xC0, 0x00}), 1002},
      {"RSV1 on a ping", wsrClient, true, kBig, kBig, Bytes({0xC9, 0x00}), 1002},
      {"opcode 3", wsrClient, false, kBig, kBig, Bytes({0x83, 0x00}), 1002},
      {"opcode 0xB", wsrClient, false, kBig, kBig, Bytes({0x8B, 0x00}), 1002},
      {"fragmented ping", wsrClient, false, kBig, kBig, Bytes({0x09, 0x00}), 1002},
      {"ping of 126 bytes", wsrClient, false, kBig, kBig, Bytes({0x89, 0x7E, 0x00, 0x7E}), 1002},
      {"continuation first", wsrClient, false, kBig, kBig, Bytes({0x80, 0x00}), 1002},
      {"new message inside one", wsrClient, false, kBig, kBig, Bytes({0x01, 0x00, 0x81, 0x00}), 1002},
      {"masked from the server", wsrClient, false, kBig, kBig, Bytes({0x81, 0x80, 1, 2, 3, 4}), 1002},
      {"unmasked from the client", wsrServer, false, kBig, kBig, Bytes({0x81, 0x00}), 1002},
      {"16-bit length under 126", wsrClient, false, kBig, kBig, Bytes({0x82, 0x7E, 0x00, 0x7D}), 1002},
      {"64-bit length under 65536", wsrClient, false, kBig, kBig, Bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}),
       1002},
      {"64-bit length with its top bit", wsrClient, false, kBig, kBig,
       Bytes({0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0}), 1002},
      {"frame over the limit", wsrClient, false, 100, kBig, Bytes({0x82, 0x65}), 1009},
      {"message over the limit", wsrClient, false, kBig, 5,
       Bytes({0x02, 0x03, 'a', 'b', 'c', 0x80, 0x03, 'd', 'e', 'f'}), 1009},
      {"bad UTF-8 in text", wsrClient, false, kBig, kBig, Bytes({0x81, 0x02, 0xC3, 0x28}), 1007},
      {"surrogate in text", wsrClient, false, kBig, kBig, Bytes({0x81, 0x03, 0xED, 0xA0, 0x80}), 1007},
      {"text cut in a sequence", wsrClient, false, kBig, kBig, Bytes({0x01, 0x01, 0xE2, 0x80, 0x01, 0x82}), 1007},
      {"bad UTF-8 across fragments", wsrClient, false, kBig, kBig, Bytes({0x01, 0x01, 0xF0, 0x80, 0x01, 0x80}),
       1007},
      {"close of 1 byte", wsrClient, false, kBig, kBig, Bytes({0x88, 0x01, 0x03}), 1002},
      {"close code 999", wsrClient, false, kBig, kBig, Bytes({0x88, 0x02, 0x03, 0xE7}), 1002},
      {"close code 1005", wsrClient, false, kBig, kBig, Bytes({0x88, 0x02, 0x03, 0xED}), 1002},
      {"close code 1015", wsrClient, false, kBig, kBig, Bytes({0x88, 0x02, 0x03, 0xF7}), 1002},
      {"close code 5000", wsrClient, false, kBig, kBig, Bytes({0x88, 0x02, 0x13, 0x88}), 1002},
      {"close reason not UTF-8", wsrClient, false, kBig, kBig, Bytes({0x88, 0x03, 0x03, 0xE8, 0xFF}), 1007},
      {"frame after the close", wsrClient, false, kBig, kBig, Bytes({0x88, 0x00, 0x81, 0x00}), 1002},
      {"not deflate data", wsrClient, true, kBig, kBig, Bytes({0xC1, 0x02, 0xFF, 0xFF}), 1007},
      // A stored block of ten bytes, then a block of the reserved type: the data before
      // the bad block counts, whatever the reads brought of it at a time.
      {"inflated past the limit before bad data", wsrClient, true, kBig, 5,
       Bytes({0xC2, 0x10, 0x00, 0x0A, 0x00, 0xF5, 0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0x06}),
       1009},
      {"bad UTF-8 inflated before bad data", wsrClient, true, kBig, kBig,
       Bytes({0xC1, 0x10, 0x00, 0x0A, 0x00, 0xF5, 0xFF, 'a', 'b', 0xFF, 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0x06}),
       1007},
      // In a block that passes the limit, the earlier fault wins.
      {"bad UTF-8 inflated within the limit", wsrClient, true, kBig, 5,
       Bytes({0xC1, 0x0F, 0x00, 0x0A, 0x00, 0xF5, 0xFF, 'a', 'b', 0xFF, 'd', 'e', 'f', 'g', 'h', 'i', 'j'}), 1007},
      {"bad UTF-8 inflated past the limit", wsrClient, true, kBig, 5,
       Bytes({0xC1, 0x0F, 0x00, 0x0A, 0x00, 0xF5, 0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 0xFF, 'h', 'i', 'j'}), 1009},
  };
  // Each case must throw its Code both whole and byte by byte; SCOPED_TRACE puts Name into any
  // failure.
  for (const THostileCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TReadSetup setup;
    setup.Role = c.Role;
    setup.Deflate = c.Deflate;
    setup.MaxFrame = c.MaxFrame;
    setup.MaxMessage = c.MaxMessage;
    ReadBothWays(setup, c.Input, c.Code);
  }
}

TEST(WebSocketReader, SaysWhatWentWrong) {
  // Read({}) uses the default client setup; the opcode is reported in hex.
  EXPECT_EQ(Read({}, Bytes({0x83, 0x00})).Error, "A frame has the unknown opcode 0x3.");
  // The fragments "a" and "b\xFF" form one message, and positions count from 0 across the whole
  // message, so 0xFF, its third byte, is byte 2.
  EXPECT_EQ(Read({}, Bytes({0x01, 0x01, 'a', 0x80, 0x02, 'b', 0xFF})).Error,
            "A text message is not valid UTF-8 (at byte 2 of the message).");
  TReadSetup small;
  small.MaxFrame = 10;
  // Length 0x0B = 11 against a frame limit of 10: the header alone suffices to refuse the frame,
  // before any payload arrives.
  EXPECT_EQ(Read(small, Bytes({0x82, 0x0B})).Error, "A frame of 11 bytes exceeds the frame size limit of 10 bytes.");
}

TEST(WebSocketReader, ReadsCloseFramesAndEmptyMessages) {
  // An empty text, an empty binary message in two frames (0x02 without FIN, then an empty
  // continuation), and a close with no payload, which is reported as 1005.
  EXPECT_EQ(ReadBothWays({}, Bytes({0x81, 0x00, 0x02, 0x00, 0x80, 0x00, 0x88, 0x00})),
            "text:;binary:;close:1005:;");
  // 0x0FA0 = 4000, a code in the range open to applications, with the reason "ok".
  EXPECT_EQ(ReadBothWays({}, Bytes({0x88, 0x04, 0x0F, 0xA0, 'o', 'k'})), "close:4000:ok;");
}

// ---- Masking and UTF-8 against plain loops ---------------------------------------------

TEST(WebSocketMask, AgreesWithABytewiseLoopAtAnyStartAndOffset) {
  // The fixed seed gives the same data on every run.
  std::mt19937 random(7);
  TIdBytes data(300);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  // Starts 0 to 8 move the buffer off any alignment, and the lengths fall on both sides of 8-byte
  // boundaries. Offsets 0 to 4 start inside the key, and offset 4 must act like 0.
  for (size_t start = 0; start < 9; ++start)
    for (size_t length : {0, 1, 7, 8, 9, 63, 250})
      for (uint64_t offset = 0; offset < 5; ++offset) {
        TIdBytes fast = data;
        TIdBytes plain = data;
        WSMask(fast.data() + start, length, key, offset);
        // Reference: byte i uses key byte (offset + i) mod 4, so at offset 1 the first byte takes
        // key[1].
        for (size_t i = 0; i < length; ++i) plain[start + i] ^= key[(offset + i) % 4];
        ASSERT_EQ(fast, plain) << start << " " << length << " " << offset;
      }
}

// UTF-8 by its definition: every scalar value encoded by a plain encoder; a byte is
// the first invalid one when the sequence it extends is neither an encoding nor the
// start of one. Sequences are keyed by their bytes and their length.
// A scalar value above U+007F in UTF-8, the plain way.
size_t EncodeUTF8(uint32_t ACodePoint, uint8_t* AOut) {
  // Callers pass only values from 0x80 up. Below 0x800, two bytes are written; 0xE9 gives C3 A9.
  if (ACodePoint < 0x800) {
    AOut[0] = static_cast<uint8_t>(0xC0 | ACodePoint >> 6);
    AOut[1] = static_cast<uint8_t>(0x80 | (ACodePoint & 0x3F));
    return 2;
  }
  if (ACodePoint < 0x10000) {
    AOut[0] = static_cast<uint8_t>(0xE0 | ACodePoint >> 12);
    AOut[1] = static_cast<uint8_t>(0x80 | (ACodePoint >> 6 & 0x3F));
    AOut[2] = static_cast<uint8_t>(0x80 | (ACodePoint & 0x3F));
    return 3;
  }
  // The range 0x10000 to 0x10FFFF takes four bytes; there is no range check here, and the callers
  // stay within it.
  AOut[0] = static_cast<uint8_t>(0xF0 | ACodePoint >> 18);
  AOut[1] = static_cast<uint8_t>(0x80 | (ACodePoint >> 12 & 0x3F));
  AOut[2] = static_cast<uint8_t>(0x80 | (ACodePoint >> 6 & 0x3F));
  AOut[3] = static_cast<uint8_t>(0x80 | (ACodePoint & 0x3F));
  return 4;
}

// A reference validator built from the definition: Whole holds every valid multi-byte encoding,
// and Starts holds every proper prefix of one. Building it walks about 1.1 million scalar values.
struct TUTF8Reference {
  std::unordered_set<uint64_t> Whole, Starts;

  // Puts the count in the bits above the bytes, so sequences of different length never share a
  // key: the bytes C3 A9 give 0x2C3A9.
  static uint64_t Key(const uint8_t* ABytes, size_t ACount) {
    uint64_t key = ACount;
    for (size_t i = 0; i < ACount; ++i) key = key << 8 | ABytes[i];
    return key;
  }

  TUTF8Reference() {
    for (uint32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
      // Surrogates U+D800 to U+DFFF are not scalar values, so their three-byte forms, such as ED
      // A0 80, stay out of both sets and count as invalid.
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      uint8_t b[4];
      const size_t n = EncodeUTF8(cp, b);
      Whole.insert(Key(b, n));
      // Only proper prefixes (k < n) go into Starts; the full sequence went into Whole.
      for (size_t k = 1; k < n; ++k) Starts.insert(Key(b, k));
    }
  }

  // The index of the first invalid byte; ALength when the text ends inside a sequence;
  // npos when it is valid.
  size_t FirstInvalid(const TIdBytes& AData) const {
    uint8_t seq[4];
    size_t n = 0;
    for (size_t i = 0; i < AData.size(); ++i) {
      // ASCII outside a sequence is valid. Inside a sequence it is appended and then rejected,
      // because no key in either set ends in a byte below 0x80.
      if (n == 0 && AData[i] < 0x80) continue;
      seq[n++] = AData[i];
      // For C3 28: C3 is in Starts, so the loop goes on; C3 28 is neither complete nor a prefix,
      // so 1, the index of 0x28, is returned.
      if (Whole.count(Key(seq, n))) {
        n = 0;
      } else if (n == 4 || !Starts.count(Key(seq, n))) {
        return i;
      }
    }
    // n above 0 means the text stopped inside a sequence, such as E2 80 alone, and that is
    // reported as the text length.
    return n == 0 ? std::string::npos : AData.size();
  }
};

TEST(WebSocketUTF8, AgreesWithTheDefinitionOnRandomTextFedInPieces) {
  // Static, so the large table is built once for all rounds.
  static const TUTF8Reference reference;
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    // Mostly valid text with ASCII runs, multi-byte characters and the odd wrong byte.
    TIdBytes text;
    // The text may grow past length, since chunks of up to 11 letters or 4 bytes are appended
    // whole.
    const int length = random() % 80;
    while (static_cast<int>(text.size()) < length) {
      // Picks 0 to 4 add up to 11 ASCII letters, 5 a two-byte character (0x80 to 0x7FF), 6 a
      // three-byte one (0x800 to 0xFFFF), 7 and 8 a four-byte one (0x10000 to 0x10FFFF), and 9 one
      // byte from 0x80 to 0xFF, which can break a sequence or start one.
      const unsigned pick = random() % 10;
      if (pick < 5) {
        text.insert(text.end(), random() % 12, 'a');
      } else if (pick < 9) {
        const uint32_t cp = pick == 5 ? 0x80 + random() % 0x780 : pick == 6 ? 0x800 + random() % 0xF800
                                                                 : 0x10000 + random() % 0x100000;
        // A surrogate adds nothing, and the loop draws again.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        uint8_t b[4];
        const size_t n = EncodeUTF8(cp, b);
        text.insert(text.end(), b, b + n);
      } else {
        text.push_back(static_cast<uint8_t>(0x80 + random() % 0x80));
      }
    }
    const size_t expected = reference.FirstInvalid(text);
    // Whole, and cut at one random place.
    const size_t cut = text.empty() ? 0 : random() % (text.size() + 1);
    for (size_t split : {text.size(), cut}) {
      TvynUTF8Validator validator;
      // Feed returns the invalid byte's index within the piece it was given, or Valid.
      size_t found = validator.Feed(TIdBytesView(text).first(split));
      if (found == TvynUTF8Validator::Valid) {
        found = validator.Feed(TIdBytesView(text).subspan(split));
        // An index from the second piece is relative to that piece, so split is added to make it
        // an index into the whole text.
        if (found != TvynUTF8Validator::Valid) found += split;
      }
      // Once every byte was accepted, Complete tells whether the text ended outside a sequence; if
      // it did not, the expected result is the text length, as in FirstInvalid.
      if (found == TvynUTF8Validator::Valid) found = validator.Complete() ? std::string::npos : text.size();
      ASSERT_EQ(found, expected) << Hex(text) << " cut at " << split;
    }
  }
}

// ---- permessage-deflate (RFC 7692 section 7.2.3) --------------------------------------

TEST(WebSocketDeflate, ReadsTheExampleMessagesOfRfc7692) {
  // Reader with permessage-deflate: RSV1 on the first frame of a message marks the message as
  // compressed.
  TReadSetup setup;
  setup.Deflate = true;
  // 0xc1 is FIN, RSV1 and opcode 1 (text).
  EXPECT_EQ(ReadBothWays(setup, Bytes({0xc1, 0x07, 0xf2, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00})), "text:Hello;");
  // A compressed message in two frames: RSV1 is on the first frame (0x41) only, and the
  // continuation (0x80) has none.
  EXPECT_EQ(ReadBothWays(setup, Bytes({0x41, 0x03, 0xf2, 0x48, 0xcd, 0x80, 0x04, 0xc9, 0xc9, 0x07, 0x00})),
            "text:Hello;");
  // The second message refers to the first one's window.
  EXPECT_EQ(ReadBothWays(setup, Bytes({0xc1, 0x07, 0xf2, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00, 0xc1, 0x05, 0xf2, 0x00,
                                       0x11, 0x00, 0x00})),
            "text:Hello;text:Hello;");
  // A stored block, and a final block before the tail.
  EXPECT_EQ(ReadBothWays(setup, Bytes({0xc1, 0x0b, 0x00, 0x05, 0x00, 0xfa, 0xff, 0x48, 0x65, 0x6c, 0x6c, 0x6f, 0x00})),
            "text:Hello;");
  EXPECT_EQ(ReadBothWays(setup, Bytes({0xc1, 0x08, 0xf3, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00, 0x00})), "text:Hello;");
  // An uncompressed message between compressed ones.
  EXPECT_EQ(ReadBothWays(setup, Bytes({0x81, 0x02, 'H', 'i', 0xc1, 0x07, 0xf2, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00})),
            "text:Hi;text:Hello;");
}

// deflate-frame: the same compressed data, each frame a unit of its own.
TEST(WebSocketDeflate, ReadsEachFrameOnItsOwnPerFrame) {
  // deflate-frame mode: each frame with RSV1 is inflated as a unit of its own, while the window
  // still carries from one frame to the next.
  TReadSetup perFrame;
  perFrame.Deflate = true;
  perFrame.PerFrame = true;
  // "Hello" compressed, then "Hello" again from the window, then "!" not compressed.
  const TIdBytes message = Bytes({0x41, 0x07, 0xf2, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00, 0x40, 0x05, 0xf2, 0x00, 0x11,
                                  0x00, 0x00, 0x80, 0x01, '!'});
  // Frames 0x41 and 0x40 both carry RSV1 and are each inflated; the last frame (0x80) has no RSV1,
  // and its byte is taken as it is.
  EXPECT_EQ(ReadBothWays(perFrame, message), "text:HelloHello!;");
  // An empty frame compressed (RFC 7692 section 7.2.3.6) ends its unit before the next one.
  EXPECT_EQ(ReadBothWays(perFrame, Bytes({0x41, 0x01, 0x00, 0xc0, 0x07, 0xf2, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00})),
            "text:Hello;");
  // Control frames may not carry RSV1 in per-frame mode either.
  ReadBothWays(perFrame, Bytes({0xc9, 0x00}), 1002);  // RSV1 on a ping
  TReadSetup perMessage;
  perMessage.Deflate = true;
  // The same bytes read per message fail, because the continuation 0x40 carries RSV1.
  ReadBothWays(perMessage, message, 1002);
}

TEST(WebSocketDeflate, WritesTheExampleMessagesOfRfc7692) {
  // A 15-bit window with the context kept, so the second message can refer back to the first and
  // comes out shorter.
  TvynWSDeflater deflater(15, false);
  TvynWSFrameWriter server(wsrServer);
  server.SetDeflater(&deflater);
  TIdBytes out;
  server.Message(out, wsoText, Text("Hello"));
  server.Message(out, wsoText, Text("Hello"));
  // Both messages are written back to back, giving the bytes that the reader test above reads.
  EXPECT_EQ(Hex(out), "c107f248cdc9c90700" "c105f200110000");
}

// Messages through a writer and a reader of the other role, with and without context
// takeover, whole and in fragments, compressed and not, per message and per frame.
TEST(WebSocketDeflate, RoundTripsWithAndWithoutContextTakeover) {
  std::mt19937 random(3);
  std::vector<TIdBytes> messages;
  // The sizes cover empty, tiny, one fragment, several 100-byte fragments and a large message; the
  // second empty one follows the others in the same context.
  for (size_t size : {0, 1, 5, 300, 70000, 0}) {  // an empty one after a flush too
    TIdBytes message(size);
    // Compressible but not trivial: words from a small alphabet.
    for (auto& b : message) b = static_cast<uint8_t>('a' + random() % 6);
    messages.push_back(message);
  }
  // 2 modes × 2 takeover settings × 8 window sizes give 32 pairs, each with a fresh deflater,
  // writer and reader.
  for (bool perFrame : {false, true})
    for (bool noTakeover : {false, true})
      for (int windowBits = 8; windowBits <= 15; ++windowBits) {
        SCOPED_TRACE(std::to_string(perFrame) + " " + std::to_string(noTakeover) + " " + std::to_string(windowBits));
        TvynWSDeflater deflater(windowBits, noTakeover);
        TvynWSFrameWriter client(wsrClient);
        client.SetDeflater(&deflater, perFrame);
        TIdBytes wire;
        std::string expected;
        for (size_t i = 0; i < messages.size(); ++i) {
          // Odd-indexed messages go out in 100-byte fragments and the others in one frame; message
          // 2 is the only one sent with the last argument false.
          client.Message(wire, wsoText, messages[i], i % 2 ? 100 : 0, i != 2);
          expected += "text:" + std::string(messages[i].begin(), messages[i].end()) + ";";
        }
        TReadSetup server;
        server.Role = wsrServer;
        server.Deflate = true;
        server.PerFrame = perFrame;
        server.NoContextTakeover = noTakeover;
        EXPECT_EQ(Read(server, wire).Log, expected);
        // Reading in 7-byte steps must give the same log, so frame and inflater state must survive
        // any split.
        EXPECT_EQ(Read(server, wire, 7).Log, expected);
        // Per frame, the continuations of the fragmented message carry RSV1 too.
        if (perFrame) {
          server.PerFrame = false;
          EXPECT_EQ(Read(server, wire).ErrorCode, 1002);
        }
        if (windowBits == 15 && !perFrame) {
          // Repeated messages cost little with the window kept, as much as the first without.
          TIdBytes first, second;
          // A fresh deflater compresses the 300-byte message twice, directly and without frames.
          TvynWSDeflater fresh(15, noTakeover);
          fresh.Deflate(messages[3], first);
          fresh.Deflate(messages[3], second);
          if (noTakeover) {
            // Without takeover, each message starts from an empty window, so the two outputs are
            // equal byte for byte.
            EXPECT_EQ(second, first);
          } else {
            // With takeover, the second copy can refer to the first, so it must take less than a
            // quarter of the first one's size.
            EXPECT_LT(second.size() * 4, first.size());
          }
        }
      }
}

// Per frame, the message's frames together pass the limit, each of them far below it.
TEST(WebSocketDeflate, StopsABombAtTheMessageLimit) {
  // The message limit is 1 MiB, and the payload is 64 MiB of zero bytes, which compress very well.
  const uint64_t limit = 1 << 20;
  const TIdBytes zeros(64 << 20);
  for (bool perFrame : {false, true}) {
    SCOPED_TRACE(perFrame);
    TvynWSDeflater deflater(15, true);
    TvynWSFrameWriter server(wsrServer);
    server.SetDeflater(&deflater, perFrame);
    TIdBytes wire;
    // Per frame, fragments of limit / 4 = 256 KiB each inflate to a quarter of the limit, so no
    // single frame reaches it; only the total of several frames passes it.
    server.Message(wire, wsoBinary, zeros, perFrame ? limit / 4 : 0);
    ASSERT_LT(wire.size(), size_t(100000));
    TvynWSInflater inflater(true);
    TvynWSFrameReader reader(wsrClient);
    reader.SetInflater(&inflater, perFrame);
    // The frame limit is the whole wire's size, so no frame is refused for its compressed size,
    // and only the message limit can stop the reader.
    reader.SetLimits(wire.size(), limit);
    uint64_t handed = 0;
    // Counts every byte handed on, to show that inflation stops at the limit and not after it.
    reader.OnMessageData = [&](TvynWSOpcode, TIdBytesView APiece, bool) { handed += APiece.size(); };
    try {
      reader.Feed(wire);
      FAIL() << "no error";
    } catch (const EvynWSError& e) {
      EXPECT_EQ(e.CloseCode(), 1009);
      EXPECT_EQ(ToUtf8(e.Message()), "A message exceeds the message size limit of 1048576 bytes.");
    }
    // At most the limit reaches OnMessageData, although the message would inflate to 64 MiB.
    EXPECT_LE(handed, limit);
  }
}

}  // namespace
}  // namespace vyn
