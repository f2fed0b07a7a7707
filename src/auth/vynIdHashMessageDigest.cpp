/*
 * Computes MD4 and MD5 digests in the library's own code. OwnDigestStream, which the MD5 class
 * inherits, does four things in order: it resets the four-word state, lets FeedBlocks call the
 * virtual ProcessBlock for each 64-byte block in FCBuffer, wipes the buffer, and writes the state
 * out little-endian. Each ProcessBlock reads the block as sixteen little-endian words and adds its
 * results back into FState, so blocks must arrive in message order.
 */
#include "vynIdHashMessageDigest.h"

#include <bit>

namespace vyn {

namespace {

using std::rotl;

// The block's sixteen little-endian words.
std::array<uint32_t, 16> Words(const TIdBytes& ABlock) {
  // Example: a block starting with the bytes 01 02 03 04 gives x[0] = 0x04030201.
  std::array<uint32_t, 16> x;
  for (size_t i = 0; i < 16; ++i)
    x[i] = uint32_t{ABlock[4 * i]} | uint32_t{ABlock[4 * i + 1]} << 8 | uint32_t{ABlock[4 * i + 2]} << 16 |
           uint32_t{ABlock[4 * i + 3]} << 24;
  return x;
}

constexpr uint32_t kMD5Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// MD5 rotations are looked up by row i / 16 and column i % 4. Step 37 uses row 2, column 1, a
// rotation of 11.
constexpr int kMD5Shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

}  // namespace

TIdBytes TIdHashMessageDigest4::OwnDigestStream(TStream& AStream, int64_t ASize) {
  // The state is reset on every call, so one object can digest several streams in turn.
  FState = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  // ProcessBlock reads FCBuffer, so the buffer handed to FeedBlocks must be that same member.
  FeedBlocks(AStream, ASize, FCBuffer, false, [this] { ProcessBlock(); });
  ClearBuffer();
  TIdBytes out(16);
  // Takes word i / 4, lowest byte first: byte 5 is bits 8 to 15 of FState[1].
  for (size_t i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(FState[i / 4] >> (8 * (i % 4)));
  return out;
}

void TIdHashMessageDigest4::ProcessBlock() {
  const auto x = Words(FCBuffer);
  uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
  // Each round turns the four words through the same step, with a word order and shifts
  // of its own.
  const auto round = [&](auto AFunction, uint32_t AConstant, const int (&AOrder)[16], const int (&AShifts)[4]) {
    for (int i = 0; i < 16; ++i) {
      // t replaces b, while the old d, c and b move into a, d and c. Each step therefore updates a
      // different state word.
      const uint32_t t = rotl(a + AFunction(b, c, d) + x[static_cast<size_t>(AOrder[i])] + AConstant, AShifts[i % 4]);
      a = d;
      d = c;
      c = b;
      b = t;
    }
  };
  static constexpr int kOrder1[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // kOrder2 walks the words by columns: steps 0 to 3 read words 0, 4, 8 and 12.
  static constexpr int kOrder2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  static constexpr int kShifts1[4] = {3, 7, 11, 19}, kShifts2[4] = {3, 5, 9, 13}, kShifts3[4] = {3, 9, 11, 15};
  round([](uint32_t X, uint32_t Y, uint32_t Z) { return (X & Y) | (~X & Z); }, 0, kOrder1, kShifts1);
  round([](uint32_t X, uint32_t Y, uint32_t Z) { return (X & Y) | (X & Z) | (Y & Z); }, 0x5A827999, kOrder2, kShifts2);
  round([](uint32_t X, uint32_t Y, uint32_t Z) { return X ^ Y ^ Z; }, 0x6ED9EBA1, kOrder3, kShifts3);
  FState[0] += a;
  FState[1] += b;
  FState[2] += c;
  FState[3] += d;
}

void TIdHashMessageDigest5::ProcessBlock() {
  const auto x = Words(FCBuffer);
  uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    // g picks the message word: i in the first round, then 5 * i + 1, 3 * i + 5 and 7 * i, each
    // modulo 16. For example, step 17 reads word 6 and step 33 reads word 8.
    switch (i / 16) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    const uint32_t t = d;
    d = c;
    c = b;
    // Unlike the MD4 step, the rotated sum is added to b rather than replacing it.
    b += rotl(a + f + kMD5Sines[i] + x[static_cast<size_t>(g)], kMD5Shifts[i / 16][i % 4]);
    a = t;
  }
  FState[0] += a;
  FState[1] += b;
  FState[2] += c;
  FState[3] += d;
}

}  // namespace vyn
