#include "vynWebSocketMask.h"

#include <cstring>

namespace vyn {

void WSMask(uint8_t* AData, size_t ALength, const uint8_t AKey[4], uint64_t AOffset) {
  // The key as it lines up with AData[0], repeated over eight bytes.
  uint8_t rotated[8];
  for (size_t i = 0; i < 8; ++i) rotated[i] = AKey[(AOffset + i) & 3];
  uint64_t key;
  std::memcpy(&key, rotated, 8);
  size_t i = 0;
  for (; i + 8 <= ALength; i += 8) {
    uint64_t word;
    std::memcpy(&word, AData + i, 8);
    word ^= key;
    std::memcpy(AData + i, &word, 8);
  }
  for (; i < ALength; ++i) AData[i] ^= rotated[i & 7];
}

}  // namespace vyn
