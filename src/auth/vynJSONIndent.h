// JSON text laid out for reading: one member or element a line, indented two blanks a
// level. Only the white space between tokens changes: names, strings and numbers stay
// exactly as written, members in their order.
#pragma once

#include <optional>

#include "vynIdGlobal.h"

namespace vyn {

// AText indented, or none when it is not one strict JSON value (a fault, trailing text,
// or containers nested deeper than AMaxDepth, whose indenting would grow as the square
// of the nesting).
std::optional<String> IndentedJSON(StringView AText, size_t AMaxDepth = 256);

}  // namespace vyn
