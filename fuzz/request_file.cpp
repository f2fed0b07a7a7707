// Request files (.http): any bytes read as a file, and the requests read written back.
//
// Input: the file's bytes.
//
// Properties: reading fails only with EvynRequestFileError; the requests read have a
// method that is a token and a URL without blanks; writing them fails only for a body
// line that ends with a carriage return, else the text written reads back as the same
// requests and writes again as the same text.
#include <string>

#include "vynFuzz.h"
#include "vynRequestFile.h"

using namespace vyn;
using namespace vyn::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string bytes(reinterpret_cast<const char*>(AData), ASize);
  std::vector<TvynRequestFileEntry> entries;
  try {
    entries = ParseRequestFile(bytes);
  } catch (const EvynRequestFileError&) {
    return 0;
  }
  FUZZ_CHECK(!entries.empty(), Show(FromUtf8(bytes)));
  for (const TvynRequestFileEntry& entry : entries) {
    FUZZ_CHECK(!entry.Method.empty() && !entry.URL.empty(), Show(entry.URL));
    FUZZ_CHECK(entry.URL.find_first_of(u" \t\r\n") == String::npos, Show(entry.URL));
  }
  std::string text;
  try {
    text = FormatRequestFile(entries);
  } catch (const EvynRequestFileError& e) {
    FUZZ_CHECK(e.Message() == u"A body line cannot end with a carriage return in a request file", Show(e.Message()));
    return 0;
  }
  const std::vector<TvynRequestFileEntry> back = ParseRequestFile(text);
  FUZZ_CHECK(back == entries, Show(FromUtf8(text)));
  FUZZ_CHECK(FormatRequestFile(back) == text, Show(FromUtf8(text)));
  return 0;
}
