/*
 * Checks UTF-8 with state kept between calls: FNeed counts continuation bytes owed and FLow..FHigh
 * bound the next one, so a sequence cut between pieces resumes in the next Feed.
 */
#include "vynWebSocketUTF8.h"

#include <cstring>

namespace vyn {

size_t TvynUTF8Validator::Feed(TIdBytesView APiece) {
  const uint8_t* const data = APiece.data();
  const size_t length = APiece.size();
  size_t i = 0;
  while (i < length) {
    if (FNeed == 0) {
      // Skips eight ASCII bytes at a time while no high bit is set.
      while (i + 8 <= length) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        if ((word & 0x8080808080808080ull) != 0) break;
        i += 8;
      }
      if (i == length) break;
      const uint8_t lead = data[i];
      if (lead < 0x80) {
        ++i;
        continue;
      }
      // Narrower second-byte ranges exclude overlong forms (E0, F0), surrogates (ED)
      // and code points above U+10FFFF (F4).
      FLow = 0x80;
      FHigh = 0xBF;
      if (lead >= 0xC2 && lead <= 0xDF) {
        FNeed = 1;
      } else if (lead >= 0xE0 && lead <= 0xEF) {
        FNeed = 2;
        if (lead == 0xE0) FLow = 0xA0;
        if (lead == 0xED) FHigh = 0x9F;
      } else if (lead >= 0xF0 && lead <= 0xF4) {
        FNeed = 3;
        if (lead == 0xF0) FLow = 0x90;
        if (lead == 0xF4) FHigh = 0x8F;
      } else {
        // Continuation bytes, C0, C1, and F5 and above cannot lead.
        return i;
      }
      ++i;
      continue;
    }
    const uint8_t next = data[i];
    if (next < FLow || next > FHigh) return i;
    // Only the first continuation byte has a narrowed range.
    FLow = 0x80;
    FHigh = 0xBF;
    --FNeed;
    ++i;
  }
  return Valid;
}

}  // namespace vyn
