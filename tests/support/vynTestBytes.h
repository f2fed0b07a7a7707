// The bytes of a text, for byte fixtures written as strings.
#pragma once

#include <string_view>

#include "vynIdGlobal.h"

namespace vyn::test {

inline TIdBytes Bytes(std::string_view AText) { return TIdBytes(AText.begin(), AText.end()); }

}  // namespace vyn::test
