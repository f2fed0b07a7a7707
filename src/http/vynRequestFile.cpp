#include "vynRequestFile.h"

#include <algorithm>

namespace vyn {

namespace {

// A control character other than a tab.
bool HasControl(StringView AText) {
  return std::any_of(AText.begin(), AText.end(), [](char16_t c) { return (c < 0x20 && c != u'\t') || c == 0x7F; });
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Whether ABytes is UTF-8: no overlong forms, surrogates or code points beyond U+10FFFF.
size_t InvalidUtf8At(std::string_view ABytes) {
  size_t i = 0;
  while (i < ABytes.size()) {
    const auto b = static_cast<uint8_t>(ABytes[i]);
    int more = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (b < 0x80) more = 0;
    else if (b >= 0xC2 && b <= 0xDF) more = 1;
    else if (b >= 0xE0 && b <= 0xEF) { more = 2; if (b == 0xE0) low = 0xA0; if (b == 0xED) high = 0x9F; }
    else if (b >= 0xF0 && b <= 0xF4) { more = 3; if (b == 0xF0) low = 0x90; if (b == 0xF4) high = 0x8F; }
    else return i;
    for (int k = 1; k <= more; ++k) {
      if (i + k >= ABytes.size()) return i;
      const auto c = static_cast<uint8_t>(ABytes[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return i;
    }
    i += 1 + more;
  }
  return std::string_view::npos;
}

[[noreturn]] void Refuse(size_t ALine, const String& AText) {
  EvynRequestFileError::Toss(u"Line " + FromUtf8(std::to_string(ALine)) + u": " + AText);
}

// AText for a message: at most 80 characters.
String Shown(StringView AText) {
  return AText.size() <= 80 ? String(AText) : String(AText.substr(0, 80)) + u"...";
}

std::vector<StringView> Words(StringView ALine) {
  std::vector<StringView> words;
  size_t i = 0;
  while (i < ALine.size()) {
    while (i < ALine.size() && IsBlank(ALine[i])) ++i;
    const size_t start = i;
    while (i < ALine.size() && !IsBlank(ALine[i])) ++i;
    if (i > start) words.push_back(ALine.substr(start, i - start));
  }
  return words;
}

bool IsVersion(StringView AWord) {
  if (!AWord.starts_with(u"HTTP/") || AWord.size() == 5) return false;
  return std::all_of(AWord.begin() + 5, AWord.end(), [](char16_t c) { return (c >= u'0' && c <= u'9') || c == u'.'; });
}

void ReadRequestLine(StringView ALine, size_t ANumber, TvynRequestFileEntry& VEntry) {
  if (HasControl(ALine)) Refuse(ANumber, u"the request line holds a control character");
  std::vector<StringView> words = Words(ALine);
  if (words.size() > 1 && IsVersion(words.back())) words.pop_back();
  if (words.size() > 2)
    Refuse(ANumber, u"a request line is [METHOD] URL [HTTP/1.1], not '" + Shown(ALine) + u"'");
  if (words.size() == 2) {
    if (!IsHTTPToken(words[0])) Refuse(ANumber, u"the method '" + Shown(words[0]) + u"' is not a method name");
    VEntry.Method = String(words[0]);
  }
  VEntry.URL = String(words.back());
}

void ReadHeaderLine(StringView ALine, size_t ANumber, TvynRequestFileEntry& VEntry) {
  const size_t colon = ALine.find(u':');
  const String name = colon == StringView::npos ? String() : Trim(ALine.substr(0, colon));
  if (!IsHTTPToken(name))
    Refuse(ANumber, u"a header line is 'Name: value', not '" + Shown(ALine) +
                        u"' (a blank line goes between the headers and the body)");
  if (HasControl(ALine)) Refuse(ANumber, u"the header line holds a control character");
  VEntry.Headers.push_back({name, Trim(ALine.substr(colon + 1))});
}

void Check(bool AGood, const String& AText) {
  if (!AGood) EvynRequestFileError::Toss(AText);
}

}  // namespace

std::vector<TvynRequestFileEntry> ParseRequestFile(std::string_view ABytes) {
  if (ABytes.size() > MaxRequestFileBytes)
    EvynRequestFileError::Toss(u"The file is larger than " + FromUtf8(std::to_string(MaxRequestFileBytes / 1024)) +
                               u" KiB: it is not a request file");
  if (ABytes.starts_with("\xEF\xBB\xBF")) ABytes.remove_prefix(3);
  if (const size_t bad = InvalidUtf8At(ABytes); bad != std::string_view::npos)
    Refuse(static_cast<size_t>(std::count(ABytes.begin(), ABytes.begin() + static_cast<std::ptrdiff_t>(bad), '\n')) + 1,
           u"the file is not UTF-8 text");
  const String text = FromUtf8(ABytes);

  enum { sBefore, sHeaders, sBody } state = sBefore;
  std::vector<TvynRequestFileEntry> entries;
  TvynRequestFileEntry entry;
  std::vector<StringView> body;
  auto finish = [&] {
    if (state == sBefore) return;
    while (!body.empty() && body.back().empty()) body.pop_back();
    for (size_t i = 0; i < body.size(); ++i) {
      if (i > 0) entry.Body += u'\n';
      entry.Body += body[i];
    }
    entries.push_back(std::move(entry));
  };

  size_t number = 0;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(u'\n', start);
    const bool last = end == String::npos;
    if (last) end = text.size();
    StringView line = StringView(text).substr(start, end - start);
    if (line.ends_with(u'\r')) line.remove_suffix(1);
    start = end + 1;
    ++number;
    if (last && line.empty()) break;  // after the last line end

    if (line.starts_with(u"###")) {
      finish();
      entry = TvynRequestFileEntry();
      entry.Name = Trim(line.substr(3));
      body.clear();
      state = sBefore;
    } else if (state == sBefore) {
      const String trimmed = Trim(line);
      if (trimmed.empty() || trimmed.starts_with(u"#") || trimmed.starts_with(u"//")) continue;
      ReadRequestLine(line, number, entry);
      state = sHeaders;
    } else if (state == sHeaders) {
      const String trimmed = Trim(line);
      if (trimmed.empty()) {
        state = sBody;
      } else if (!trimmed.starts_with(u"#") && !trimmed.starts_with(u"//")) {
        // A line of # or // between the header lines is a comment, indented or not.
        ReadHeaderLine(line, number, entry);
      }
    } else {
      body.push_back(line);
    }
    if (last) break;
  }
  finish();
  if (entries.empty()) EvynRequestFileError::Toss(u"The file holds no request (a line with the URL)");
  return entries;
}

std::string FormatRequestFile(const std::vector<TvynRequestFileEntry>& ARequests) {
  String text;
  for (const TvynRequestFileEntry& entry : ARequests) {
    const String name = Trim(entry.Name);
    Check(name.find(u'\n') == String::npos, u"A request's name cannot hold a line break");
    text += name.empty() ? String(u"###\n") : u"### " + name + u"\n";
    Check(IsHTTPToken(entry.Method), u"The method '" + Shown(entry.Method) + u"' is not a method name");
    Check(!entry.URL.empty() && !HasControl(entry.URL) &&
              std::none_of(entry.URL.begin(), entry.URL.end(), IsBlank),
          u"The URL '" + Shown(entry.URL) + u"' cannot be written in a request file (empty, or with blanks or control characters)");
    // A URL that reads as a version would be taken for one: a version after it keeps it.
    text += entry.Method + u" " + entry.URL + (IsVersion(entry.URL) ? u" HTTP/1.1\n" : u"\n");
    for (const TvynRequestFileHeader& header : entry.Headers) {
      Check(IsHTTPToken(header.Name), u"The header name '" + Shown(header.Name) + u"' is not a token");
      Check(!header.Name.starts_with(u"#"), u"The header name '" + Shown(header.Name) +
                                                 u"' cannot be written in a request file: it would read as a comment");
      const String value = Trim(header.Value);
      Check(!HasControl(value), u"The value of the header " + header.Name + u" holds a line break or control character");
      text += header.Name + (value.empty() ? String(u":") : u": " + value) + u"\n";
    }
    String body = entry.Body;
    while (!body.empty() && body.back() == u'\n') body.pop_back();
    if (body.empty()) continue;
    for (size_t start = 0; start <= body.size();) {
      const size_t end = std::min(body.find(u'\n', start), body.size());
      const StringView line = StringView(body).substr(start, end - start);
      Check(!line.starts_with(u"###"), u"A body line cannot begin with ###: it would begin a new request");
      Check(!line.ends_with(u'\r'), u"A body line cannot end with a carriage return in a request file");
      start = end + 1;
    }
    text += u"\n" + body + u"\n";
  }
  return ToUtf8(text);
}

}  // namespace vyn
