// Bytes written as hexadecimal text in a test ("1f8b08..."), for binary fixtures.
#pragma once

#include <string>
#include <string_view>

namespace vyn::test {

inline std::string FromHex(std::string_view AHex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string bytes;
  for (size_t i = 0; i + 1 < AHex.size(); i += 2)
    bytes += static_cast<char>(nibble(AHex[i]) * 16 + nibble(AHex[i + 1]));
  return bytes;
}

}  // namespace vyn::test
