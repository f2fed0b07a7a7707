/*
 * Turns a parsed request entry into what is sent. ResolveRequest first records a notice for each
 * option tag and handler. It then resolves each header's value and lets ReadAuthorization rewrite
 * or absorb Authorization, then replaces variables in the URL, using the already resolved Host
 * header for a path-only URL. Last, it builds the body or WebSocket messages with ResolveText.
 * Each error is an EvynRequestFileError that starts with "Line N" from LineWhere, or with a part
 * name when the entry was not read from a file.
 */
#include "vynRequestResolve.h"

#include <algorithm>

#include "vynIdCoderMIME.h"
#include "vynIdTextEncoding.h"

namespace vyn {

namespace {

String LineWhere(size_t ALine, const String& AOtherwise) {
  return ALine > 0 ? u"Line " + IntToStr(static_cast<int64_t>(ALine)) : AOtherwise;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The path of a line that stands for a file ("< path", "<@ path"), empty for another line.
String IncludedPath(StringView ALine, bool& VReplace) {
  VReplace = ALine.starts_with(u"<@");
  const size_t skip = VReplace ? 2 : 1;
  if (!ALine.starts_with(u'<') || ALine.size() <= skip || !IsBlank(ALine[skip])) return String();
  return Trim(ALine.substr(skip));
}

void Append(std::string& VBytes, std::string_view AMore, const String& AWhere) {
  // Checked before each append, LF separators included, so a body or message never grows past
  // MaxResolvedBodyBytes.
  if (VBytes.size() + AMore.size() > MaxResolvedBodyBytes)
    EvynRequestFileError::Toss(AWhere + u": the body would be larger than " +
                               IntToStr(static_cast<int64_t>(MaxResolvedBodyBytes / (1024 * 1024))) + u" MiB");
  VBytes += AMore;
}

// The bytes of a body or message: its lines joined with LF, variables replaced, a file's
// bytes for each line that names one. AFirstLine: the line of its first line in the file.
std::string ResolveText(StringView AText, size_t AFirstLine, const String& APart, const TvynRequestVariables& AVariables,
                        const String& ADirectory) {
  std::string bytes;
  size_t index = 0;
  // Because the test is start <= size, the last line is kept even when empty. Empty text gives one
  // empty line and no bytes, and text ending in LF keeps that LF. After the last line, start
  // becomes size + 1 and the loop ends.
  for (size_t start = 0; start <= AText.size(); ++index) {
    const size_t end = std::min(AText.find(u'\n', start), AText.size());
    const StringView line = AText.substr(start, end - start);
    const String where = LineWhere(AFirstLine > 0 ? AFirstLine + index : 0,
                                   APart + u" line " + IntToStr(static_cast<int64_t>(index + 1)));
    if (index > 0) Append(bytes, "\n", where);
    bool replace = false;
    if (const String written = IncludedPath(line, replace); !written.empty()) {
      const String path = AVariables.Replace(written, where);
      if (path.empty()) EvynRequestFileError::Toss(where + u": '" + String(line) + u"' names no file once its variables are replaced");
      // Any path not starting with '/' is relative to the request file's folder, so it needs
      // ADirectory.
      if (!path.starts_with(u'/') && ADirectory.empty())
        EvynRequestFileError::Toss(where + u": '" + String(line) +
                                   u"' names a file beside the request file, and the request has no file: save it first");
      const String full = path.starts_with(u'/') ? path : ADirectory + u"/" + path;
      std::string content;
      try {
        content = ReadRequestSideFile(full, MaxResolvedBodyBytes);
      } catch (const EvynRequestFileError& e) {
        EvynRequestFileError::Toss(where + u": " + e.Message());
      }
      // Only "<@" files must be UTF-8 and get their variables replaced. A "<" file's bytes go in
      // unchanged, so binary content can be sent.
      if (replace) {
        if (const size_t bad = NonUtf8Line(content))
          EvynRequestFileError::Toss(where + u": line " + IntToStr(static_cast<int64_t>(bad)) + u" of " + path + u" is not UTF-8 text");
        content = ToUtf8(AVariables.Replace(FromUtf8(content), where + u" (" + path + u")"));
      }
      Append(bytes, content, where);
    } else {
      Append(bytes, ToUtf8(AVariables.Replace(line, where)), where);
    }
    start = end + 1;
  }
  return bytes;
}

String Base64OfUtf8(const String& AText) { return TIdEncoderMIME::EncodeString(AText, EncodingUTF8()); }

// The Authorization shorthands: "Basic user password" (or "user:password") as Base64;
// "Digest user password" as credentials for the challenge. True when the header goes.
bool ReadAuthorization(TvynRequestFileHeader& VHeader, TvynResolvedRequest& VRequest) {
  // Other headers, and an Authorization value without a blank, are kept as written.
  if (!TextEqualsIgnoreCase(VHeader.Name, u"Authorization")) return false;
  String rest = Trim(VHeader.Value);
  const size_t blank = rest.find_first_of(u" \t");
  if (blank == String::npos) return false;
  const String scheme = rest.substr(0, blank);
  rest = Trim(StringView(rest).substr(blank));
  const size_t split = rest.find_first_of(u" \t");
  // twoWords means exactly two words follow the scheme; split is the blank between them.
  const bool twoWords = split != String::npos && Trim(StringView(rest).substr(split)).find_first_of(u" \t") == String::npos;
  // For Basic, "user pw" becomes Base64 of "user:pw" and a single word holding ':' is encoded
  // whole. Anything else, such as an already encoded token, stays as written. The header is always
  // kept.
  if (TextEqualsIgnoreCase(scheme, u"Basic")) {
    if (twoWords) VHeader.Value = u"Basic " + Base64OfUtf8(rest.substr(0, split) + u":" + Trim(StringView(rest).substr(split)));
    else if (rest.find(u':') != String::npos) VHeader.Value = u"Basic " + Base64OfUtf8(rest);
    return false;
  }
  // A Digest value holding '=' is treated as written parameters and sent as a header. Only the
  // two-word form sets credentials and drops the header.
  if (TextEqualsIgnoreCase(scheme, u"Digest") && twoWords && rest.find(u'=') == String::npos) {
    VRequest.HasCredentials = true;
    VRequest.User = rest.substr(0, split);
    VRequest.Password = Trim(StringView(rest).substr(split));
    return true;
  }
  return false;
}

String KeptNotice(const TvynRequestFileKept& AKept, bool ATag) {
  const String where = LineWhere(AKept.Line, String());
  const String prefix = where.empty() ? String() : where + u": ";
  // Only the first line decides the wording, since a script handler spans the lines from "> {%" to
  // "%}".
  const String first = Trim(StringView(AKept.Text).substr(0, std::min(AKept.Text.size(), AKept.Text.find(u'\n'))));
  String text;
  if (ATag) text = u"the option @" + AKept.Text + u" is not applied";
  else if (first.starts_with(u">>")) text = u"the response is not written to " + Trim(StringView(first).substr(first.starts_with(u">>!") ? 3 : 2));
  else if (first.starts_with(u"<>")) text = u"the response is not compared with " + Trim(StringView(first).substr(2));
  else if (Trim(StringView(first).substr(1)).starts_with(u"{%")) text = u"the response handler script is not run";
  else text = u"the response handler " + Trim(StringView(first).substr(1)) + u" is not run";
  // With no line prefix, the first letter is made upper case. Every text here starts with a
  // lowercase 't', so the result stays within 'A'..'Z'.
  if (prefix.empty()) text[0] = static_cast<char16_t>(text[0] - u'a' + u'A');
  return prefix + text;
}

}  // namespace

TvynResolvedRequest ResolveRequest(const TvynRequestFileEntry& AEntry, const TvynRequestVariables& AVariables,
                                   const String& ADirectory) {
  TvynResolvedRequest request;
  request.Method = AEntry.Method;
  for (const TvynRequestFileKept& tag : AEntry.Tags) request.Notices.push_back(KeptNotice(tag, true));
  for (const TvynRequestFileKept& handler : AEntry.Handlers) request.Notices.push_back(KeptNotice(handler, false));

  for (const TvynRequestFileHeader& header : AEntry.Headers) {
    const String where = LineWhere(header.Line, u"The header " + header.Name);
    // The value is trimmed after replacement, and the control check then catches line breaks that
    // variables bring in.
    TvynRequestFileHeader resolved{header.Name, Trim(AVariables.Replace(header.Value, where)), header.Line};
    if (HoldsControl(resolved.Value))
      EvynRequestFileError::Toss(where + u": the value of the header " + header.Name +
                                 u" holds a line break or control character once its variables are replaced");
    if (!ReadAuthorization(resolved, request)) request.Headers.push_back(std::move(resolved));
  }

  const String urlWhere = LineWhere(AEntry.Line, u"The URL");
  request.URL = AVariables.Replace(AEntry.URL, urlWhere);
  // Headers are resolved above, so this Host value already has its variables replaced. The first
  // Host header, matched case-insensitively, is used.
  if (request.URL.starts_with(u'/')) {
    const auto host = std::find_if(request.Headers.begin(), request.Headers.end(),
                                   [](const TvynRequestFileHeader& AHeader) { return TextEqualsIgnoreCase(AHeader.Name, u"Host"); });
    if (host != request.Headers.end() && !host->Value.empty()) request.URL = u"http://" + host->Value + request.URL;
  }
  // What the values put into the URL must not break its line. A URL as written is the
  // caller's to check, as a typed one is.
  if (request.URL != AEntry.URL &&
      (HoldsControl(request.URL) || std::any_of(request.URL.begin(), request.URL.end(), IsBlank)))
    EvynRequestFileError::Toss(urlWhere + u": the URL '" + request.URL +
                               u"' holds blanks or control characters once its variables are replaced");

  // A WebSocket entry sends only its messages. An empty message text resolves to no bytes, which
  // leaves only the wait.
  if (AEntry.IsWebSocket()) {
    for (const TvynRequestFileMessage& message : AEntry.Messages)
      request.Messages.push_back({message.WaitForServer, ResolveText(message.Text, message.Line, u"Message", AVariables, ADirectory)});
  } else if (!AEntry.Body.empty()) {
    request.Body = ResolveText(AEntry.Body, AEntry.BodyLine, u"Body", AVariables, ADirectory);
  }
  return request;
}

}  // namespace vyn
