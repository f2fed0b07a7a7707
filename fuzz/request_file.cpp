// Request files (.http): any bytes read as a file, the requests read written back, and
// each made ready to send.
//
// Input: the file's bytes.
//
// Properties: reading fails only with EvynRequestFileError; the requests read have a
// method that is a token and a URL without blanks outside "{{ }}"; only a WebSocket
// request has messages, and none has a body; writing them fails only for a line of a
// body, message or handler that ends with a carriage return, else the text written reads
// back as the same requests and writes again as the same text. Made ready to send (with
// the file's variables, no environment and no file lines, which would read the fuzzing
// machine's files), a request fails only with EvynRequestFileError, and its URL (when
// values went into it) and header values hold no blanks or control characters, which the
// request line and header lines could not carry.
#include <algorithm>
#include <string>

#include "vynFuzz.h"
#include "vynRequestResolve.h"

using namespace vyn;
using namespace vyn::fuzz;

namespace {

// AText without its "{{ ... }}" parts.
String OutsideBraces(const String& AText) {
  String out;
  for (size_t i = 0; i < AText.size();) {
    const size_t close = AText.compare(i, 2, u"{{") == 0 ? AText.find(u"}}", i + 2) : String::npos;
    if (close != String::npos) {
      i = close + 2;
    } else {
      out += AText[i];
      ++i;
    }
  }
  return out;
}

bool ReadsFiles(const TvynRequestFileEntry& AEntry) {
  const auto hasFileLine = [](const String& AText) {
    return AText.starts_with(u'<') || AText.find(u"\n<") != String::npos;
  };
  return hasFileLine(AEntry.Body) ||
         std::any_of(AEntry.Messages.begin(), AEntry.Messages.end(), [&](const TvynRequestFileMessage& AMessage) { return hasFileLine(AMessage.Text); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string bytes(reinterpret_cast<const char*>(AData), ASize);
  std::vector<TvynRequestFileEntry> entries;
  try {
    entries = ParseRequestFile(bytes);
  } catch (const EvynRequestFileError&) {
    return 0;
  }
  FUZZ_CHECK(!entries.empty(), Show(FromUtf8(bytes)));
  for (size_t i = 0; i < entries.size(); ++i) {
    const TvynRequestFileEntry& entry = entries[i];
    FUZZ_CHECK(!entry.Method.empty() && !entry.URL.empty(), Show(entry.URL));
    FUZZ_CHECK(OutsideBraces(entry.URL).find_first_of(u" \t\r\n") == String::npos, Show(entry.URL));
    FUZZ_CHECK(entry.IsWebSocket() ? entry.Body.empty() : entry.Messages.empty(), Show(entry.URL));
    if (ReadsFiles(entry)) continue;
    try {
      const TvynResolvedRequest request = ResolveRequest(entry, TvynRequestVariables(VariablesFor(entries, i)), String());
      FUZZ_CHECK(request.URL == entry.URL || request.URL.find_first_of(u" \t\r\n") == String::npos, Show(request.URL));
      for (const TvynRequestFileHeader& header : request.Headers) FUZZ_CHECK(!HoldsControl(header.Value), Show(header.Value));
      FUZZ_CHECK(request.Messages.size() == entry.Messages.size(), Show(entry.URL));
    } catch (const EvynRequestFileError&) {
    }
  }
  std::string text;
  try {
    text = FormatRequestFile(entries);
  } catch (const EvynRequestFileError& e) {
    FUZZ_CHECK(e.Message().ends_with(u"line cannot end with a carriage return in a request file"), Show(e.Message()));
    return 0;
  }
  const std::vector<TvynRequestFileEntry> back = ParseRequestFile(text);
  FUZZ_CHECK(back == entries, Show(FromUtf8(text)));
  FUZZ_CHECK(FormatRequestFile(back) == text, Show(FromUtf8(text)));
  return 0;
}
