/*
 * Builds frames into a caller's buffer: Frame writes the header in the shortest length form, plus
 * the mask bit and a fresh key for a client, copies the payload behind it and masks it there.
 * Message fragments data, compressing either the whole message first or each fragment alone, and
 * Control and Close check payload limits before calling Frame.
 */
#include "vynWebSocketWriter.h"

#include <algorithm>
#include <cstring>

#include "vynSystemServices.h"
#include "vynWebSocketMask.h"

namespace vyn {

TvynWSFrameWriter::TvynWSFrameWriter(TvynWSRole ARole) : FRole(ARole) {
  do {
    RandomBytes(reinterpret_cast<uint8_t*>(FRandom), sizeof FRandom);
  } while ((FRandom[0] | FRandom[1] | FRandom[2] | FRandom[3]) == 0);  // the one state that stays 0
}

// xoshiro256**: fast, and its state unknown to the application, which is what the key's
// purpose (keeping intermediaries from reading the payload as a request) asks for.
uint64_t TvynWSFrameWriter::NextRandom() {
  const auto rotl = [](uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
  uint64_t* s = FRandom;
  const uint64_t result = rotl(s[1] * 5, 7) * 9;
  const uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

void TvynWSFrameWriter::Frame(TIdBytes& AOut, TvynWSOpcode AOpcode, TIdBytesView APayload, bool AFin, uint8_t ARSV) {
  const uint64_t length = APayload.size();
  uint8_t head[14];
  size_t n = 0;
  head[n++] = static_cast<uint8_t>((AFin ? 0x80 : 0) | ARSV | AOpcode);
  const uint8_t maskBit = FRole == wsrClient ? 0x80 : 0;
  // E.g. 200 bytes give 126 and 00 C8; 70000 give 127 and eight bytes, the shortest form, which
  // the reader demands.
  if (length < 126) {
    head[n++] = static_cast<uint8_t>(maskBit | length);
  } else if (length <= 0xFFFF) {
    head[n++] = maskBit | 126;
    head[n++] = static_cast<uint8_t>(length >> 8);
    head[n++] = static_cast<uint8_t>(length);
  } else {
    head[n++] = maskBit | 127;
    for (int shift = 56; shift >= 0; shift -= 8) head[n++] = static_cast<uint8_t>(length >> shift);
  }
  uint8_t key[4];
  if (maskBit) {
    // The same key bytes go into the header and to WSMask, so the host's byte order does not
    // matter.
    const uint32_t random = static_cast<uint32_t>(NextRandom() >> 32);
    std::memcpy(key, &random, 4);
    std::memcpy(head + n, key, 4);
    n += 4;
  }
  // Appends behind what AOut already holds, with one resize for header and payload.
  const size_t start = AOut.size();
  AOut.resize(start + n + APayload.size());
  std::memcpy(AOut.data() + start, head, n);
  if (!APayload.empty()) std::memcpy(AOut.data() + start + n, APayload.data(), APayload.size());
  // Masking the copy in AOut leaves the caller's payload unchanged.
  if (maskBit) WSMask(AOut.data() + start + n, APayload.size(), key, 0);
}

void TvynWSFrameWriter::Message(TIdBytes& AOut, TvynWSOpcode AType, TIdBytesView AData, size_t AFragmentSize,
                                bool ACompress) {
  // An empty message goes as it is: there is nothing to compress, and a compressor that
  // has just flushed gives no bytes for it.
  const bool compress = FDeflater && ACompress && !AData.empty();
  const bool perFrame = compress && FPerFrame;
  if (compress && !perFrame) {
    FCompressed.clear();
    // Fragments are then cut from the compressed bytes, which AData now views.
    FDeflater->Deflate(AData, FCompressed);
    AData = FCompressed;
  }
  // E.g. 10 bytes with AFragmentSize 4 give frames of 4, 4 and 2, the first with AType and the
  // rest continuations, FIN on the last; an empty message still gives one empty frame.
  const size_t step = AFragmentSize == 0 ? std::max<size_t>(AData.size(), 1) : AFragmentSize;
  uint8_t rsv = compress ? wsRSV1 : 0;
  TvynWSOpcode opcode = AType;
  size_t pos = 0;
  do {
    const size_t count = std::min(step, AData.size() - pos);
    TIdBytesView payload = AData.subspan(pos, count);
    pos += count;
    if (perFrame) {
      FCompressed.clear();
      // Each fragment is compressed alone into FCompressed, reused per frame since Frame copies it
      // out first.
      FDeflater->Deflate(payload, FCompressed);
      payload = FCompressed;
    }
    Frame(AOut, opcode, payload, pos == AData.size(), rsv);
    opcode = wsoContinuation;
    // Per message, RSV1 marks the first frame only.
    if (!perFrame) rsv = 0;
  } while (pos < AData.size());
}

void TvynWSFrameWriter::Control(TIdBytes& AOut, TvynWSOpcode AOpcode, TIdBytesView APayload) {
  if (APayload.size() > wsMaxControlPayload)
    EIdException::Toss(FormatInvariant(RSWSControlPayloadTooLong, {APayload.size()}));
  Frame(AOut, AOpcode, APayload);
}

void TvynWSFrameWriter::Close(TIdBytes& AOut, uint16_t ACode, TIdBytesView AReason) {
  if (ACode == wscNoStatus) {
    // No status means an empty payload; AReason is dropped.
    Frame(AOut, wsoClose, {});
    return;
  }
  if (!WSCloseCodeAllowed(ACode)) EIdException::Toss(FormatInvariant(RSWSCloseCodeNotSendable, {unsigned(ACode)}));
  // The reason and the two code bytes must fit in 125.
  if (AReason.size() > wsMaxControlPayload - 2)
    EIdException::Toss(FormatInvariant(RSWSCloseReasonTooLong, {AReason.size()}));
  uint8_t payload[wsMaxControlPayload];
  payload[0] = static_cast<uint8_t>(ACode >> 8);
  payload[1] = static_cast<uint8_t>(ACode);
  if (!AReason.empty()) std::memcpy(payload + 2, AReason.data(), AReason.size());
  Frame(AOut, wsoClose, TIdBytesView(payload, 2 + AReason.size()));
}

}  // namespace vyn
