// JSON text laid out for reading: one member or element a line, indented two blanks a
// level. Only the white space between tokens changes: names, strings and numbers stay
// exactly as written, members in their order.
#pragma once

#include <optional>

#include "vynIdGlobal.h"

namespace vyn {

struct TIndentedJSON {
  String Text;
  // The layout was longer than the limit: Text is its first characters only.
  bool Cut = false;
};

// AText indented, or none when it is not one strict JSON value (a fault, trailing text,
// or containers nested deeper than AMaxDepth, whose indenting would grow as the square
// of the nesting). The whole text is checked, but at most AMaxLength characters of the
// layout are kept: indenting alone can make a text of deep nesting hundreds of times
// longer.
std::optional<TIndentedJSON> IndentedJSON(StringView AText, size_t AMaxDepth = 256, size_t AMaxLength = 4 << 20);

}  // namespace vyn
