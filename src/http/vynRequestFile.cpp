/*
 * Reads and writes a text format of HTTP and WebSocket requests. Each section begins with ###,
 * then has option tags, @variable lines, a request line and header lines, then either a body or
 * WebSocket messages, and finally response handlers. ParseRequestFile checks the size and the
 * UTF-8, then walks the lines with a state machine whose lambdas move the gathered body, message
 * or script lines into the current entry. FormatRequestFile goes the other way, checking each
 * field with the same helpers the parser uses (Words, IsVersion, HandlerStart, MessageSeparator)
 * and refusing text the parser would read another way. Errors in either direction raise
 * EvynRequestFileError.
 */
#include "vynRequestFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "vynWebSocketUTF8.h"

namespace vyn {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

[[noreturn]] void Refuse(size_t ALine, const String& AText) {
  EvynRequestFileError::Toss(u"Line " + FromUtf8(std::to_string(ALine)) + u": " + AText);
}

// AText for a message: at most 80 characters.
String Shown(StringView AText) {
  return AText.size() <= 80 ? String(AText) : String(AText.substr(0, 80)) + u"...";
}

// The words of a line; blanks inside "{{ }}" belong to their word.
std::vector<StringView> Words(StringView ALine) {
  std::vector<StringView> words;
  size_t i = 0;
  while (i < ALine.size()) {
    while (i < ALine.size() && IsBlank(ALine[i])) ++i;
    const size_t start = i;
    while (i < ALine.size() && !IsBlank(ALine[i])) {
      // A "{{" jumps the scan past its matching "}}", so "{{a b}}x" stays one word; a "{{" without
      // "}}" advances one character, and blanks after it still split.
      const size_t close = ALine.substr(i).starts_with(u"{{") ? ALine.find(u"}}", i + 2) : StringView::npos;
      i = close == StringView::npos ? i + 1 : close + 2;
    }
    if (i > start) words.push_back(ALine.substr(start, i - start));
  }
  return words;
}

bool IsVersion(StringView AWord) {
  // "HTTP/" alone is no version. Only digits and dots are checked after it, so "HTTP/1.1",
  // "HTTP/2" and "HTTP/.." all count.
  if (!AWord.starts_with(u"HTTP/") || AWord.size() == 5) return false;
  return std::all_of(AWord.begin() + 5, AWord.end(), [](char16_t c) { return (c >= u'0' && c <= u'9') || c == u'.'; });
}

void ReadRequestLine(StringView ALine, size_t ANumber, TvynRequestFileEntry& VEntry) {
  if (HoldsControl(ALine)) Refuse(ANumber, u"the request line holds a control character");
  std::vector<StringView> words = Words(ALine);
  // Dropping the version needs at least two words, so a lone "HTTP/1.1" stays as the URL. With one
  // word left, the entry's Method is not touched.
  if (words.size() > 1 && IsVersion(words.back())) words.pop_back();
  if (words.size() > 2)
    Refuse(ANumber, u"a request line is [METHOD] URL [HTTP/1.1], not '" + Shown(ALine) + u"'");
  if (words.size() == 2) {
    if (!IsHTTPToken(words[0])) Refuse(ANumber, u"the method '" + Shown(words[0]) + u"' is not a method name");
    VEntry.Method = String(words[0]);
  }
  // Words is never empty here: the caller passes only lines whose trimmed text is non-empty.
  VEntry.URL = String(words.back());
}

void ReadHeaderLine(StringView ALine, size_t ANumber, TvynRequestFileEntry& VEntry) {
  const size_t colon = ALine.find(u':');
  const String name = colon == StringView::npos ? String() : Trim(ALine.substr(0, colon));
  if (!IsHTTPToken(name))
    Refuse(ANumber, u"a header line is 'Name: value', not '" + Shown(ALine) +
                        u"' (a blank line goes between the headers and the body)");
  if (HoldsControl(ALine)) Refuse(ANumber, u"the header line holds a control character");
  // The value is everything after the first colon, trimmed, so "Host: a:80" gives name "Host" and
  // value "a:80".
  VEntry.Headers.push_back({name, Trim(ALine.substr(colon + 1))});
}

void Check(bool AGood, const String& AText) {
  if (!AGood) EvynRequestFileError::Toss(AText);
}

bool IsComment(StringView ATrimmed) { return ATrimmed.starts_with(u"#") || ATrimmed.starts_with(u"//"); }

bool IsVariableNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' ||
         c == u'.';
}

bool IsVariableName(StringView AName) { return !AName.empty() && std::all_of(AName.begin(), AName.end(), IsVariableNameChar); }

// The option tags of the shared form; another "# @word" is a comment.
bool IsOptionTag(StringView AText) {
  // The tag's first word, up to a blank: "timeout 5" matches "timeout", while "timeouts" does not.
  const StringView word = AText.substr(0, std::min(AText.size(), AText.find_first_of(u" \t")));
  for (const StringView tag : {StringView(u"no-redirect"), StringView(u"no-cookie-jar"), StringView(u"no-auto-encoding"),
                               StringView(u"no-log"), StringView(u"timeout"), StringView(u"connection-timeout"),
                               StringView(u"use-os-credentials")})
    if (word == tag) return true;
  return false;
}

// The text after "@" of a comment line such as "# @name x" or "// @timeout 5"; empty when
// it is no tag.
String TagOf(StringView ATrimmed) {
  // Any run of # counts, so "## @name x" gives "name x" and "// @timeout 5" gives "timeout 5"; "#
  // note" gives empty.
  size_t i = 0;
  if (ATrimmed.starts_with(u"//")) i = 2;
  else
    while (i < ATrimmed.size() && ATrimmed[i] == u'#') ++i;
  const String rest = Trim(ATrimmed.substr(i));
  return rest.starts_with(u'@') ? Trim(StringView(rest).substr(1)) : String();
}

enum THandlerStart { hsNone, hsLine, hsScript };

// What a line (as written) begins: a response handler of one line ("> script.js",
// ">> file", ">>! file", "<> file"), a script block ("> {%"), or neither.
THandlerStart HandlerStart(StringView ALine) {
  // ">>" and "<>" are tested before ">", so they never reach the script test. They need a blank
  // and then text: ">> out.txt" is a handler, ">>out.txt" is not.
  if (ALine.starts_with(u">>") || ALine.starts_with(u"<>")) {
    StringView rest = ALine.substr(2);
    if (ALine.starts_with(u">>!")) rest.remove_prefix(1);
    return !rest.empty() && IsBlank(rest[0]) && !Trim(rest).empty() ? hsLine : hsNone;
  }
  if (!ALine.starts_with(u">")) return hsNone;
  const String rest = Trim(ALine.substr(1));
  if (rest.starts_with(u"{%")) return hsScript;
  const bool oneWord = std::none_of(rest.begin(), rest.end(), IsBlank);
  // "> a.js" is a handler; "> .js" is not, being only three characters; "> my script.js" is not,
  // holding a blank.
  return oneWord && rest.size() > 3 && rest.ends_with(u".js") ? hsLine : hsNone;
}

// Whether a line of a script block ends it.
bool ClosesScript(StringView ALine) { return Trim(ALine).ends_with(u"%}"); }

// A line between WebSocket messages: 0 for "===", 1 for "=== wait-for-server", -1 for a
// line of a message.
int MessageSeparator(StringView ALine) {
  const String trimmed = Trim(ALine);
  if (!trimmed.starts_with(u"===")) return -1;
  const String rest = Trim(StringView(trimmed).substr(3));
  // "====" leaves "=" after the three, so it is a message line, not a separator.
  return rest.empty() ? 0 : rest == u"wait-for-server" ? 1 : -1;
}

void ReadVariableLine(StringView ALine, size_t ANumber, std::vector<TvynRequestFileVariable>& VVariables) {
  const String line = Trim(ALine);
  // Index 1 skips the '@' of the trimmed line: "@host = example.org" gives name "host" and value
  // "example.org". "@ = x" has an empty name and is refused.
  size_t i = 1;
  while (i < line.size() && IsVariableNameChar(line[i])) ++i;
  const StringView name = StringView(line).substr(1, i - 1);
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (!IsVariableName(name) || i == line.size() || line[i] != u'=')
    Refuse(ANumber, u"a variable line is '@name = value', not '" + Shown(line) + u"'");
  if (HoldsControl(ALine)) Refuse(ANumber, u"the variable line holds a control character");
  VVariables.push_back({String(name), Trim(StringView(line).substr(i + 1)), ANumber});
}

// The URL going on in an indented line ("?a=1", "&b=2", "/more"), with an optional version.
bool ReadURLContinuation(StringView ALine, size_t ANumber, TvynRequestFileEntry& VEntry) {
  // Only indented lines may go on with the URL; an indented "// x" stays a comment.
  if (ALine.empty() || !IsBlank(ALine[0])) return false;
  std::vector<StringView> words = Words(ALine);
  if (words.empty() || words[0].starts_with(u"//") ||
      (words[0][0] != u'?' && words[0][0] != u'&' && words[0][0] != u'/'))
    return false;
  if (HoldsControl(ALine)) Refuse(ANumber, u"the URL's line holds a control character");
  if (words.size() > 1 && IsVersion(words.back())) words.pop_back();
  if (words.size() > 1) Refuse(ANumber, u"a line that goes on with the URL holds blanks: '" + Shown(Trim(ALine)) + u"'");
  VEntry.URL += words[0];
  return true;
}

// The text of ALines joined with LF, the blank lines that end it left out.
String Joined(std::vector<StringView>& ALines) {
  while (!ALines.empty() && ALines.back().empty()) ALines.pop_back();
  // Only trailing empty lines were removed; leading and inner ones stay.
  String text;
  for (size_t i = 0; i < ALines.size(); ++i) {
    if (i > 0) text += u'\n';
    text += ALines[i];
  }
  return text;
}

// Checks that every line of AText can be written as a line of a body or message.
void CheckTextLines(StringView AText, bool AMessage) {
  for (size_t start = 0; start <= AText.size();) {
    const size_t end = std::min(AText.find(u'\n', start), AText.size());
    const StringView line = AText.substr(start, end - start);
    const String what = AMessage ? u"A message line" : u"A body line";
    // Each check matches a rule of the parser: ### starts a section, a final CR is stripped on
    // reading, and separator or handler lines would end the text.
    Check(!line.starts_with(u"###"), what + u" cannot begin with ###: it would begin a new request");
    Check(!line.ends_with(u'\r'), what + u" cannot end with a carriage return in a request file");
    if (AMessage)
      Check(MessageSeparator(line) < 0, u"A message line cannot be '" + Shown(line) + u"': it would separate messages");
    else
      Check(HandlerStart(line) == hsNone, u"A body line cannot be '" + Shown(line) + u"': it would read as a response handler");
    start = end + 1;
  }
}

// Checks that AText reads back as one response handler.
void CheckHandler(StringView AText) {
  std::vector<StringView> lines;
  for (size_t start = 0; start <= AText.size();) {
    const size_t end = std::min(AText.find(u'\n', start), AText.size());
    lines.push_back(AText.substr(start, end - start));
    start = end + 1;
  }
  // The split loop runs at least once, so lines[0] exists even for empty text.
  const THandlerStart kind = HandlerStart(lines[0]);
  // A one-line handler must be exactly one line. A script must close on its last line only, and no
  // later line may start with ###, since the parser leaves the block there.
  bool good = kind != hsNone && (kind == hsScript || lines.size() == 1);
  if (kind == hsScript)
    for (size_t i = 0; i < lines.size(); ++i)
      good = good && ClosesScript(lines[i]) == (i + 1 == lines.size()) && (i == 0 || !lines[i].starts_with(u"###"));
  for (const StringView line : lines)
    Check(!line.ends_with(u'\r'), u"A handler line cannot end with a carriage return in a request file");
  Check(good, u"The response handler '" + Shown(AText) + u"' cannot be written in a request file");
}

}  // namespace

std::vector<TvynRequestFileEntry> ParseRequestFile(std::string_view ABytes) {
  // The size is checked before any decoding, so an oversized file is never converted.
  if (ABytes.size() > MaxRequestFileBytes)
    EvynRequestFileError::Toss(u"The file is larger than " + FromUtf8(std::to_string(MaxRequestFileBytes / 1024)) +
                               u" KiB: it is not a request file");
  if (ABytes.starts_with("\xEF\xBB\xBF")) ABytes.remove_prefix(3);
  // NonUtf8Line gives 0 for valid text, otherwise the 1-based line of the first bad byte.
  if (const size_t bad = NonUtf8Line(ABytes)) Refuse(bad, u"the file is not UTF-8 text");
  const String text = FromUtf8(ABytes);

  // Before the request line, the header lines (the URL may go on in the first ones), the
  // body or the messages, the handlers after them, and inside a script block.
  enum { sBefore, sHeaders, sBody, sMessages, sHandlers, sScript } state = sBefore;
  std::vector<TvynRequestFileEntry> entries;
  TvynRequestFileEntry entry;
  std::vector<StringView> lines;  // of the body, the message or the script block
  size_t linesStart = 0;          // where they began
  int waits = 0;                  // "=== wait-for-server" lines since the last message
  bool urlGoesOn = false;
  // Empty messages are not stored, and their waits keep adding up onto the next stored message.
  auto flushMessage = [&] {
    String message = Joined(lines);
    if (!message.empty()) {
      entry.Messages.push_back({waits, std::move(message), linesStart});
      waits = 0;
    }
    lines.clear();
  };
  auto finish = [&] {
    if (state == sMessages) flushMessage();
    if (state == sBody) entry.Body = Joined(lines);
    // Waits with no message after them become a final message with empty text.
    if (waits > 0) entry.Messages.push_back({waits, String(), linesStart});
    entries.push_back(std::move(entry));
    entry = TvynRequestFileEntry();
    lines.clear();
    waits = 0;
  };
  auto beginHandler = [&](StringView ALine, size_t ANumber) {
    if (state == sBody) entry.Body = Joined(lines);
    if (state == sMessages) flushMessage();
    lines.clear();
    // A script opened and closed on one line, such as "> {% x %}", becomes a one-line handler at
    // once.
    if (HandlerStart(ALine) == hsScript && !ClosesScript(ALine)) {
      lines.push_back(ALine);
      linesStart = ANumber;
      state = sScript;
    } else {
      entry.Handlers.push_back({String(ALine), ANumber});
      state = sHandlers;
    }
  };

  size_t number = 0;
  // "<=" lets a last line without a line end be read; a text ending in "\n" leaves an empty last
  // piece that the break below drops.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find(u'\n', start);
    const bool last = end == String::npos;
    if (last) end = text.size();
    StringView line = StringView(text).substr(start, end - start);
    // CRLF files read like LF files; the CR is not part of the line.
    if (line.ends_with(u'\r')) line.remove_suffix(1);
    start = end + 1;
    ++number;
    if (last && line.empty()) break;  // after the last line end
    const String trimmed = Trim(line);

    if (state == sScript) {
      // Leaving the loop keeps the state at sScript, which the check after the loop reports as an
      // unclosed block.
      if (line.starts_with(u"###")) break;  // told below: the block is not closed
      lines.push_back(line);
      if (ClosesScript(line)) {
        entry.Handlers.push_back({Joined(lines), linesStart});
        lines.clear();
        state = sHandlers;
      }
    } else if (line.starts_with(u"###")) {
      // Each ### here replaces the pending name, while gathered tags and variables stay with the
      // entry.
      if (state == sBefore) {
        // A section without a request: its variables and tags go on to the next one.
        entry.Name = Trim(line.substr(3));
      } else {
        finish();
        entry.Name = Trim(line.substr(3));
        state = sBefore;
      }
    } else if (state == sBefore) {
      if (trimmed.empty()) continue;
      if (IsComment(trimmed)) {
        const String tag = TagOf(trimmed);
        // Matches "@name" and "@name x" but not "@names". An empty name keeps the earlier one,
        // such as the text after ###.
        if (tag.starts_with(u"name") && (tag.size() == 4 || IsBlank(tag[4]))) {
          if (const String name = Trim(StringView(tag).substr(4)); !name.empty()) entry.Name = name;
        } else if (IsOptionTag(tag) && !HoldsControl(tag)) {
          entry.Tags.push_back({tag, number});
        }
        continue;
      }
      if (trimmed.starts_with(u'@')) {
        ReadVariableLine(line, number, entry.Variables);
        continue;
      }
      // The first line that is not blank, a comment or a variable is the request line;
      // continuation lines may follow it until another kind of line appears.
      ReadRequestLine(line, number, entry);
      entry.Line = number;
      state = sHeaders;
      urlGoesOn = true;
    } else if (state == sHeaders) {
      if (urlGoesOn && ReadURLContinuation(line, number, entry)) continue;
      urlGoesOn = false;
      if (trimmed.empty()) {
        // A blank line ends the headers. BodyLine and linesStart are the line after it, even if
        // that line is blank.
        state = entry.IsWebSocket() ? sMessages : sBody;
        linesStart = entry.BodyLine = number + 1;
      } else if (!entry.IsWebSocket() && HandlerStart(line) != hsNone) {
        beginHandler(line, number);
      } else if (!IsComment(trimmed)) {
        // A line of # or // between the header lines is a comment, indented or not.
        ReadHeaderLine(line, number, entry);
        // ReadHeaderLine either appended a header or raised, so back() exists.
        entry.Headers.back().Line = number;
      }
    } else if (state == sMessages) {
      if (const int separator = MessageSeparator(line); separator >= 0) {
        flushMessage();
        // "msg1", "=== wait-for-server", "=== wait-for-server", "msg2" gives msg2 a WaitForServer
        // of 2; a plain "===" adds 0.
        waits += separator;
        linesStart = number + 1;
      } else {
        // A message starts at its first text line, even after blank lines.
        if (lines.empty()) linesStart = number;
        lines.push_back(line);
      }
    } else if (state == sBody) {
      if (HandlerStart(line) != hsNone) beginHandler(line, number);
      else lines.push_back(line);
    } else if (HandlerStart(line) != hsNone) {  // sHandlers
      beginHandler(line, number);
    } else if (!trimmed.empty() && !IsComment(trimmed)) {
      Refuse(number, u"only response handlers ('> {% ... %}', '> script.js', '>> file') may follow a response handler, not '" +
                         Shown(trimmed) + u"'");
    }
    if (last) break;
  }
  if (state == sScript) Refuse(linesStart, u"the response handler that begins here has no closing %}");
  // A file holding only ### sections without a request line adds no entry.
  if (state != sBefore) finish();
  if (entries.empty()) EvynRequestFileError::Toss(u"The file holds no request (a line with the URL)");
  return entries;
}

std::string ReadRequestSideFile(const String& APath, size_t AMaxBytes) {
  // A device or a pipe could give no end, or wait for one.
  std::error_code error;
  // The error_code overload keeps a missing path from raising here; fopen then reports it with the
  // system's message.
  const std::filesystem::file_status status = std::filesystem::status(std::filesystem::path(ToUtf8(APath)), error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    EvynRequestFileError::Toss(u"Cannot read " + APath + u": it is not a file");
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(ToUtf8(APath).c_str(), "rb"), std::fclose);
  if (!file) EvynRequestFileError::Toss(u"Cannot read " + APath + u": " + FromUtf8(std::strerror(errno)));
  std::string bytes;
  char block[65536];
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) {
    // The limit is checked per block before appending, so at most AMaxBytes are held; a file of
    // exactly AMaxBytes passes.
    if (bytes.size() + got > AMaxBytes)
      EvynRequestFileError::Toss(APath + u" is larger than " + FromUtf8(std::to_string(AMaxBytes / 1024)) + u" KiB");
    bytes.append(block, got);
  }
  if (std::ferror(file.get())) EvynRequestFileError::Toss(u"Cannot read " + APath + u": " + FromUtf8(std::strerror(errno)));
  return bytes;
}

bool HoldsControl(StringView AText) {
  // Tab is allowed; CR, LF, the other C0 characters and DEL are not, so no value can break a line
  // of the file.
  return std::any_of(AText.begin(), AText.end(), [](char16_t c) { return (c < 0x20 && c != u'\t') || c == 0x7F; });
}

size_t NonUtf8Line(std::string_view ABytes) {
  TvynUTF8Validator validator;
  // The result is taken as the offset of the first bad byte, or Valid.
  size_t bad = validator.Feed(TIdBytesView(reinterpret_cast<const uint8_t*>(ABytes.data()), ABytes.size()));
  if (bad == TvynUTF8Validator::Valid) {
    if (validator.Complete()) return 0;
    // Input that ends inside a multi-byte sequence is reported on the line of its last byte.
    bad = ABytes.size() - 1;
  }
  return static_cast<size_t>(std::count(ABytes.begin(), ABytes.begin() + static_cast<std::ptrdiff_t>(bad), '\n')) + 1;
}

std::vector<TvynRequestFileVariable> VariablesFor(const std::vector<TvynRequestFileEntry>& ARequests, size_t AIndex) {
  std::vector<TvynRequestFileVariable> variables;
  // Variables come in file order for entries 0 to AIndex, with earlier ones first; an index past
  // the end gives all.
  for (size_t i = 0; i <= AIndex && i < ARequests.size(); ++i)
    variables.insert(variables.end(), ARequests[i].Variables.begin(), ARequests[i].Variables.end());
  return variables;
}

std::string FormatRequestFile(const std::vector<TvynRequestFileEntry>& ARequests) {
  String text;
  for (const TvynRequestFileEntry& entry : ARequests) {
    const String name = Trim(entry.Name);
    Check(name.find(u'\n') == String::npos, u"A request's name cannot hold a line break");
    // An unnamed entry is written as a bare "###".
    text += name.empty() ? String(u"###\n") : u"### " + name + u"\n";
    for (const TvynRequestFileKept& tag : entry.Tags) {
      Check(IsOptionTag(tag.Text) && !HoldsControl(tag.Text) && Trim(tag.Text) == tag.Text,
            u"The option tag '" + Shown(tag.Text) + u"' cannot be written in a request file");
      // Tags are written trimmed and known, as the parser would keep them.
      text += u"# @" + tag.Text + u"\n";
    }
    for (const TvynRequestFileVariable& variable : entry.Variables) {
      Check(IsVariableName(variable.Name), u"The variable name '" + Shown(variable.Name) + u"' is not a name of letters, digits, _, - and .");
      Check(!HoldsControl(variable.Value), u"The value of the variable " + variable.Name + u" holds a line break or control character");
      text += u"@" + variable.Name + u" = " + Trim(variable.Value) + u"\n";
    }
    Check(IsHTTPToken(entry.Method), u"The method '" + Shown(entry.Method) + u"' is not a method name");
    const std::vector<StringView> urlWords = Words(entry.URL);
    Check(!HoldsControl(entry.URL) && urlWords.size() == 1 && urlWords[0].size() == entry.URL.size(),
          u"The URL '" + Shown(entry.URL) + u"' cannot be written in a request file (empty, or with blanks or control characters)");
    // A URL that reads as a version would be taken for one: a version after it keeps it.
    text += entry.Method + u" " + entry.URL + (IsVersion(entry.URL) ? u" HTTP/1.1\n" : u"\n");
    for (const TvynRequestFileHeader& header : entry.Headers) {
      Check(IsHTTPToken(header.Name), u"The header name '" + Shown(header.Name) + u"' is not a token");
      Check(!header.Name.starts_with(u"#"), u"The header name '" + Shown(header.Name) +
                                                 u"' cannot be written in a request file: it would read as a comment");
      const String value = Trim(header.Value);
      Check(!HoldsControl(value), u"The value of the header " + header.Name + u" holds a line break or control character");
      // An empty value is written "Name:", which reads back as an empty value.
      text += header.Name + (value.empty() ? String(u":") : u": " + value) + u"\n";
    }
    if (entry.IsWebSocket()) {
      Check(entry.Body.empty(), u"A WebSocket request has messages, not a body");
      String messages;
      for (size_t i = 0; i < entry.Messages.size(); ++i) {
        const TvynRequestFileMessage& message = entry.Messages[i];
        Check(message.WaitForServer >= 0, u"A message cannot wait for fewer than no messages");
        Check(!message.Text.empty() || (message.WaitForServer > 0 && i + 1 == entry.Messages.size()),
              u"A WebSocket message cannot be empty (only a last wait for the server has no text)");
        // A blank line before the messages already starts the first one, so "===" goes only
        // between messages with no wait; waits are written as that many wait lines.
        if (i > 0 && message.WaitForServer == 0) messages += u"===\n";
        for (int k = 0; k < message.WaitForServer; ++k) messages += u"=== wait-for-server\n";
        String body = message.Text;
        while (!body.empty() && body.back() == u'\n') body.pop_back();
        Check(!body.empty() || message.Text.empty(), u"A WebSocket message cannot be only line breaks");
        if (body.empty()) continue;
        CheckTextLines(body, true);
        messages += body + u"\n";
      }
      // The blank line that ends the headers is written only when messages follow.
      if (!messages.empty()) text += u"\n" + messages;
    } else {
      Check(entry.Messages.empty(), u"Only a WebSocket request has messages");
      String body = entry.Body;
      while (!body.empty() && body.back() == u'\n') body.pop_back();
      if (!body.empty()) {
        CheckTextLines(body, false);
        // The trailing LF ends the body's last line; the parser's Joined drops the blank line it
        // would leave.
        text += u"\n" + body + u"\n";
      }
    }
    for (const TvynRequestFileKept& handler : entry.Handlers) {
      Check(!entry.IsWebSocket(), u"A WebSocket request has no response handlers");
      CheckHandler(handler.Text);
      // The blank line before each handler ends the body or the previous handler; the parser skips
      // blank lines between handlers.
      text += u"\n" + handler.Text + u"\n";
    }
  }
  // Written as UTF-8 without a BOM; the parser accepts either.
  return ToUtf8(text);
}

}  // namespace vyn
