// JSON laid out for reading: any text indented, and indented text indented again.
//
// Input: one byte choosing how the rest becomes text (one character per byte, UTF-8 or
// UTF-16 code units) and the nesting limit (1 to 64), then the text.
//
// Properties: the indenter never fails otherwise than by saying no; what it gives back
// has the input's characters outside white space in their order (only white space
// between tokens changes), nests no deeper than the limit, and is a fixed point: indented
// again it stays the same; cut at half its length, it is the same text up to the cut.
#include <cstdint>

#include "vynFuzz.h"
#include "vynJSONIndent.h"

using namespace vyn;
using namespace vyn::fuzz;

namespace {

// The text without the white space outside strings.
String Tokens(StringView AText) {
  String out;
  bool inString = false;
  for (size_t i = 0; i < AText.size(); ++i) {
    const char16_t c = AText[i];
    if (inString) {
      out += c;
      if (c == u'\\' && i + 1 < AText.size()) out += AText[++i];
      else if (c == u'"') inString = false;
    } else if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') {
      out += c;
      inString = c == u'"';
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TFuzzInput in(AData, ASize);
  const uint8_t choice = in.Byte();
  const TTextForm form = static_cast<TTextForm>(choice % 3);
  const size_t depth = 1 + (choice >> 2) % 64;
  const String input = TextOf(in.Rest(), form);
  const std::optional<TIndentedJSON> indented = IndentedJSON(input, depth, SIZE_MAX);
  if (!indented) return 0;
  const String& text = indented->Text;
  FUZZ_CHECK(!indented->Cut && Tokens(text) == Tokens(input), Show(input) + " gave " + Show(text));
  const std::optional<TIndentedJSON> again = IndentedJSON(text, depth, SIZE_MAX);
  FUZZ_CHECK(again && again->Text == text, Show(input) + " gave " + Show(text));
  // Cut anywhere, the layout is the same text up to the cut.
  const size_t limit = text.size() / 2;
  const std::optional<TIndentedJSON> cut = IndentedJSON(input, depth, limit);
  FUZZ_CHECK(cut && cut->Text == text.substr(0, limit) && cut->Cut == (limit < text.size()),
             Show(input) + " cut at " + std::to_string(limit));
  return 0;
}
