/*
 * Computes SHA-1 in the library's own code. OwnDigestStream resets the five-word state, has
 * FeedBlocks call ProcessBlock for each 64-byte block in FCBuffer, zeroes the buffer and writes
 * the state out big-endian.
 */
#include "vynIdHashSHA.h"

#include <bit>

namespace vyn {

TIdBytes TIdHashSHA1::OwnDigestStream(TStream& AStream, int64_t ASize) {
  FCheckSum = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  FeedBlocks(AStream, ASize, FCBuffer, true, [this] { ProcessBlock(); });
  std::fill(FCBuffer.begin(), FCBuffer.end(), uint8_t{0});
  TIdBytes out(20);
  // Takes word i / 4, highest byte first: byte 5 is bits 16 to 23 of FCheckSum[1].
  for (size_t i = 0; i < 20; ++i) out[i] = static_cast<uint8_t>(FCheckSum[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

void TIdHashSHA1::ProcessBlock() {
  uint32_t w[80];
  for (size_t i = 0; i < 16; ++i)
    w[i] = uint32_t{FCBuffer[4 * i]} << 24 | uint32_t{FCBuffer[4 * i + 1]} << 16 | uint32_t{FCBuffer[4 * i + 2]} << 8 |
           uint32_t{FCBuffer[4 * i + 3]};
  // Words 16 to 79 each mix four earlier words and rotate the result left by one, so the first
  // sixteen must be filled first.
  for (size_t i = 16; i < 80; ++i) w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = FCheckSum[0], b = FCheckSum[1], c = FCheckSum[2], d = FCheckSum[3], e = FCheckSum[4];
  for (size_t i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const uint32_t t = std::rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    // The old b moves into c rotated left by 30, while the other words shift down one place.
    c = std::rotl(b, 30);
    b = a;
    a = t;
  }
  FCheckSum[0] += a;
  FCheckSum[1] += b;
  FCheckSum[2] += c;
  FCheckSum[3] += d;
  FCheckSum[4] += e;
}

}  // namespace vyn
