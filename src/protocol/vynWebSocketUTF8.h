// A UTF-8 check fed in pieces (RFC 3629, the well-formed sequences of Unicode table 3-7):
// the state of a sequence cut between pieces is kept, and a piece fails at its first byte
// that no valid text can continue with, so a text message is refused as soon as it goes
// wrong rather than at its end. Runs of ASCII are passed eight bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vynIdGlobal.h"

namespace vyn {

class TvynUTF8Validator {
public:
  static constexpr size_t Valid = static_cast<size_t>(-1);

  // The index in APiece of the first invalid byte, or Valid. After a failure the state
  // is undefined until Reset.
  size_t Feed(TIdBytesView APiece);
  // No sequence is left unfinished: the text fed so far may end here.
  bool Complete() const { return FNeed == 0; }
  void Reset() { FNeed = 0; }

private:
  uint8_t FNeed = 0;    // continuation bytes still expected
  uint8_t FLow = 0x80;  // the range the next continuation byte must lie in
  uint8_t FHigh = 0xBF;
};

}  // namespace vyn
