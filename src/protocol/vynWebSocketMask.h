// The XOR masking of RFC 6455 section 5.3, word-wise: eight bytes at a time through
// unaligned loads and stores, so a payload may start anywhere in a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vyn {

// Masks (or unmasks: the operation is its own inverse) ALength bytes at AData in place.
// AOffset is the position of AData[0] in the frame's payload, so that a payload handled
// in pieces gets the key bytes it would get whole.
void WSMask(uint8_t* AData, size_t ALength, const uint8_t AKey[4], uint64_t AOffset);

}  // namespace vyn
