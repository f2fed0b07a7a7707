/*
 * Parses a WebSocket byte stream that may be cut anywhere. Feed alternates between collecting a
 * header in FHead and passing payload bytes on, so a call can end mid-header or mid-payload and
 * the next call resumes there. CheckFirstBytes refuses what the first two bytes decide and sets
 * the header length; CheckLength decodes the length and mask key and opens or continues a message.
 * Data flows through DeliverData, which inflates when needed, to Deliver, which enforces the
 * message limit and UTF-8, while control payloads collect in FControl until their frame ends.
 */
#include "vynWebSocketReader.h"

#include <algorithm>
#include <cstring>

#include "vynWebSocketMask.h"

namespace vyn {

namespace {

[[noreturn]] void Fail(uint16_t ACode, const String& AMessage) { throw EvynWSError(ACode, AMessage); }

}  // namespace

void TvynWSFrameReader::SetLimits(uint64_t AMaxFrameSize, uint64_t AMaxMessageSize) {
  FMaxFrameSize = AMaxFrameSize;
  FMaxMessageSize = AMaxMessageSize;
}

void TvynWSFrameReader::Feed(TIdBytesSpan ABytes) {
  uint8_t* data = ABytes.data();
  size_t length = ABytes.size();
  // Each pass consumes at least one byte: a header pass takes what is still missing, and a payload
  // pass runs only while the frame has bytes left.
  while (length > 0) {
    if (FClosed) Fail(wscProtocolError, RSWSFrameAfterClose);
    size_t used;
    if (FInPayload) {
      // Stops at the frame's end so the next frame's bytes go to ReadHeader; e.g. a 10-byte
      // payload with 4 read and a 20-byte chunk uses 6.
      used = static_cast<size_t>(std::min<uint64_t>(length, FFrame.Length - FPayloadRead));
      ReadPayload(data, used);
    } else {
      used = ReadHeader(data, length);
    }
    data += used;
    length -= used;
  }
}

size_t TvynWSFrameReader::ReadHeader(const uint8_t* AData, size_t ALength) {
  size_t used = 0;
  while (used < ALength && FHeadHave < FHeadNeed) {
    // Copies in two stages: up to 2 bytes while FHeadNeed is 2, then the rest once CheckFirstBytes
    // has raised it; a masked frame with a 16-bit length needs 2+2+4 = 8 bytes.
    const size_t take = std::min(ALength - used, FHeadNeed - FHeadHave);
    std::memcpy(FHead + FHeadHave, AData + used, take);
    FHeadHave += take;
    used += take;
    // FHeadNeed is 2 until this point, so the copy stops at exactly 2 and this runs once per
    // header.
    if (FHeadHave == 2) CheckFirstBytes();
  }
  if (FHeadHave < FHeadNeed) return used;
  CheckLength();
  FHeadHave = 0;
  FHeadNeed = 2;
  FPayloadRead = 0;
  if (OnFrame) OnFrame(FFrame);
  // An empty frame never reaches ReadPayload, so it is ended here.
  if (FFrame.Length == 0) {
    EndFrame();
  } else {
    FInPayload = true;
  }
  return used;
}

// Everything the first two bytes decide is refused before the rest of the header comes.
void TvynWSFrameReader::CheckFirstBytes() {
  const uint8_t b0 = FHead[0];
  const uint8_t b1 = FHead[1];
  FFrame.Fin = (b0 & 0x80) != 0;
  FFrame.RSV = b0 & 0x70;
  const uint8_t opcode = b0 & 0x0F;
  FFrame.Masked = (b1 & 0x80) != 0;
  const uint8_t length7 = b1 & 0x7F;

  if (opcode > wsoBinary && opcode != wsoClose && opcode != wsoPing && opcode != wsoPong)
    Fail(wscProtocolError, FormatInvariant(RSWSUnknownOpcode, {unsigned(opcode)}));
  FFrame.Opcode = static_cast<TvynWSOpcode>(opcode);
  // RSV1 marks a compressed message on its first frame only, or per frame any data frame.
  const bool mayCompress =
      FInflater && (opcode == wsoText || opcode == wsoBinary || (FPerFrame && opcode == wsoContinuation));
  const uint8_t allowed = mayCompress ? wsRSV1 : 0;
  if ((FFrame.RSV & ~allowed) != 0) Fail(wscProtocolError, FormatInvariant(RSWSReservedBits, {unsigned(FFrame.RSV)}));
  // Control frames skip the continuation checks below, so they may come between a message's
  // fragments.
  if (WSIsControl(opcode)) {
    if (!FFrame.Fin) Fail(wscProtocolError, FormatInvariant(RSWSControlFragmented, {unsigned(opcode)}));
    // The 7-bit field suffices: 126 and 127, which announce extended lengths, already exceed 125.
    if (length7 > wsMaxControlPayload)
      Fail(wscProtocolError, FormatInvariant(RSWSControlTooLong, {unsigned(opcode), unsigned(length7)}));
  } else if (opcode == wsoContinuation) {
    if (!FInMessage) Fail(wscProtocolError, RSWSContinuationWithoutStart);
  } else if (FInMessage) {
    Fail(wscProtocolError, FormatInvariant(RSWSMessageInsideMessage, {unsigned(opcode)}));
  }
  if (FFrame.Masked && FRole == wsrClient) Fail(wscProtocolError, RSWSMaskedFromServer);
  if (!FFrame.Masked && FRole == wsrServer) Fail(wscProtocolError, RSWSUnmaskedFromClient);
  FHeadNeed = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) + (FFrame.Masked ? 4 : 0);
}

void TvynWSFrameReader::CheckLength() {
  const uint8_t length7 = FHead[1] & 0x7F;
  size_t pos = 2;
  uint64_t length = length7;
  if (length7 == 126) {
    length = uint64_t(FHead[2]) << 8 | FHead[3];
    pos = 4;
    // Lengths must use the shortest form: 126 followed by 100 fails, since 100 fits in 7 bits.
    if (length < 126) Fail(wscProtocolError, FormatInvariant(RSWSLengthNotMinimal, {length}));
  } else if (length7 == 127) {
    length = 0;
    for (size_t i = 2; i < 10; ++i) length = length << 8 | FHead[i];
    pos = 10;
    if (length >> 63) Fail(wscProtocolError, RSWSLengthTopBit);
    if (length <= 0xFFFF) Fail(wscProtocolError, FormatInvariant(RSWSLengthNotMinimal, {length}));
  }
  if (FFrame.Masked) std::memcpy(FFrame.MaskKey, FHead + pos, 4);
  FFrame.Length = length;
  if (length > FMaxFrameSize)
    Fail(wscMessageTooBig, FormatInvariant(RSWSFrameTooLarge, {length, FMaxFrameSize}));
  if (WSIsControl(FFrame.Opcode)) return;
  if (FFrame.Opcode != wsoContinuation) {
    FInMessage = true;
    FMessageType = FFrame.Opcode;
    FMessageSize = 0;
    FUTF8.Reset();
  }
  // Per message a continuation keeps FCompressed from the first frame; per frame each data frame
  // sets its own.
  if (FFrame.Opcode != wsoContinuation || FPerFrame) FCompressed = (FFrame.RSV & wsRSV1) != 0;
  // Uncompressed data is known to pass the limit as soon as the header is in.
  if (!FCompressed && length > FMaxMessageSize - FMessageSize)
    Fail(wscMessageTooBig, FormatInvariant(RSWSMessageTooLarge, {FMaxMessageSize}));
}

void TvynWSFrameReader::ReadPayload(uint8_t* AData, size_t ALength) {
  // The offset into the frame keeps the mask's phase across pieces cut at any byte.
  if (FFrame.Masked) WSMask(AData, ALength, FFrame.MaskKey, FPayloadRead);
  const uint64_t offset = FPayloadRead;
  FPayloadRead += ALength;
  const bool frameDone = FPayloadRead == FFrame.Length;
  if (WSIsControl(FFrame.Opcode)) {
    std::memcpy(FControl + offset, AData, ALength);
  } else {
    DeliverData({AData, ALength}, frameDone);
  }
  if (frameDone) {
    FInPayload = false;
    EndFrame();
  }
}

void TvynWSFrameReader::EndFrame() {
  const TIdBytesView control(FControl, static_cast<size_t>(FFrame.Length));
  switch (FFrame.Opcode) {
    case wsoClose:
      DeliverClose();
      return;
    case wsoPing:
    case wsoPong:
      if (OnControl) OnControl(FFrame.Opcode, control);
      return;
    default:
      // A payload of some bytes gave its last piece with the bytes; an empty one has
      // had none yet.
      if (FFrame.Length == 0) DeliverData({}, true);
      // FIN on a data frame closes the message, so the next text or binary frame is allowed.
      if (FFrame.Fin) FInMessage = false;
  }
}

void TvynWSFrameReader::DeliverData(TIdBytesView APiece, bool AFrameEnd) {
  const bool last = AFrameEnd && FFrame.Fin;
  if (!FCompressed) {
    Deliver(APiece, last);
    return;
  }
  // The finish flag is the frame end with deflate-frame and the message end otherwise; inflated
  // blocks are never marked last, and the message end follows as one empty piece.
  FInflater->Inflate(APiece, FPerFrame ? AFrameEnd : last, [this](TIdBytesView ABlock) { Deliver(ABlock, false); });
  if (last) Deliver({}, true);
}

void TvynWSFrameReader::Deliver(TIdBytesView APiece, bool ALast) {
  // Inflated data is only known to pass the limit here, a block at a time. Text up to the
  // limit is checked first: which fault comes first must not depend on how the data
  // inflated in blocks.
  const bool over = APiece.size() > FMaxMessageSize - FMessageSize;
  if (FMessageType == wsoText) {
    // E.g. limit 10, 8 bytes handed on, a 5-byte piece: only 2 bytes are checked before the size
    // fault.
    const TIdBytesView checked = over ? APiece.first(static_cast<size_t>(FMaxMessageSize - FMessageSize)) : APiece;
    const size_t bad = FUTF8.Feed(checked);
    // An unfinished sequence at the end counts only when the piece fit; otherwise the size fault
    // wins.
    if (bad != TvynUTF8Validator::Valid || (ALast && !over && !FUTF8.Complete()))
      Fail(wscInvalidPayload,
           FormatInvariant(RSWSInvalidText, {FMessageSize + (bad != TvynUTF8Validator::Valid ? bad : checked.size())}));
  }
  if (over) Fail(wscMessageTooBig, FormatInvariant(RSWSMessageTooLarge, {FMaxMessageSize}));
  FMessageSize += APiece.size();
  if (OnMessageData && (!APiece.empty() || ALast)) OnMessageData(FMessageType, APiece, ALast);
}

void TvynWSFrameReader::DeliverClose() {
  FClosed = true;
  const size_t length = static_cast<size_t>(FFrame.Length);
  if (length == 1) Fail(wscProtocolError, RSWSCloseOneByte);
  uint16_t code = wscNoStatus;
  TIdBytesView reason;
  if (length >= 2) {
    code = static_cast<uint16_t>(FControl[0] << 8 | FControl[1]);
    if (!WSCloseCodeAllowed(code)) Fail(wscProtocolError, FormatInvariant(RSWSInvalidCloseCode, {unsigned(code)}));
    reason = TIdBytesView(FControl + 2, length - 2);
    TvynUTF8Validator check;
    if (check.Feed(reason) != TvynUTF8Validator::Valid || !check.Complete())
      Fail(wscInvalidPayload, RSWSInvalidCloseReason);
  }
  if (OnClose) OnClose(code, reason);
}

}  // namespace vyn
