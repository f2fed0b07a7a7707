// Requests kept as text files (".http"), the form editor HTTP clients share:
//
//   @host = h.test                          (a file variable, for the requests after it)
//   ### name (optional)
//   # @name other name                      (names the request, too)
//   # @no-redirect                          (an option tag: kept, not applied)
//   # comment, or // comment, before the request line or between header lines
//   POST https://{{host}}/stream HTTP/1.1   (the method is optional, GET by default;
//       ?a=1                                 the version too; indented lines go on
//       &b=2                                 with the URL)
//   Content-Type: application/json
//
//   {"body": "up to the next ### line, a response handler or the end of the file"}
//   < ./more.json                           (a line that stands for a file's bytes)
//
//   > {% script %}                          (response handlers: kept, never run or sent)
//   >> ./response.json
//
// A WebSocket request is "WEBSOCKET ws://...", its handshake's headers, a blank line and
// its messages, separated by "===" lines; each "=== wait-for-server" before a message
// waits for one message of the server before it is sent.
//
// "{{name}}" and "< file" stay as written here: vynRequestResolve replaces them when the
// request is sent, so that saving writes back what was read.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vynIdGlobal.h"
#include "vynIdGlobalProtocols.h"

namespace vyn {

// A file that is not requests in this form; the message names the line.
VYN_EXCEPTION_CLASS(EvynRequestFileError, EIdException);

// Where each part was read (Line, counted from 1; 0 for a part made elsewhere) is not part
// of what it is: parts compare without it.

struct TvynRequestFileHeader {
  String Name;
  String Value;
  size_t Line = 0;
  bool operator==(const TvynRequestFileHeader& A) const { return Name == A.Name && Value == A.Value; }
};

// "@Name = Value": Value may use other variables.
struct TvynRequestFileVariable {
  String Name;
  String Value;
  size_t Line = 0;
  bool operator==(const TvynRequestFileVariable& A) const { return Name == A.Name && Value == A.Value; }
};

// A part of the file kept as written but not acted on: an option tag ("no-redirect",
// the text after "# @") or a response handler (its lines, from "> {%" to "%}", or one
// "> script.js", ">> file", ">>! file" or "<> file" line).
struct TvynRequestFileKept {
  String Text;
  size_t Line = 0;
  bool operator==(const TvynRequestFileKept& A) const { return Text == A.Text; }
};

// A message of a WebSocket request: sent after WaitForServer messages of the server
// (counted from the one sent before it); Text empty: only the wait, at the end.
struct TvynRequestFileMessage {
  int WaitForServer = 0;
  String Text;
  size_t Line = 0;  // of its first line
  bool operator==(const TvynRequestFileMessage& A) const { return WaitForServer == A.WaitForServer && Text == A.Text; }
};

// The method of the WebSocket form.
inline constexpr const char16_t* WebSocketMethod = u"WEBSOCKET";

struct TvynRequestFileEntry {
  String Name;  // after "###" or "# @name", trimmed
  String Method = u"GET";
  String URL;
  std::vector<TvynRequestFileHeader> Headers;
  // The lines after the blank line, joined with LF; the blank lines that end it, before
  // the next request, a handler or the end of the file, are not part of it.
  String Body;
  // WEBSOCKET only, which has no Body.
  std::vector<TvynRequestFileMessage> Messages;
  // The "@name = value" lines between the request before and this one's request line.
  std::vector<TvynRequestFileVariable> Variables;
  std::vector<TvynRequestFileKept> Tags;
  std::vector<TvynRequestFileKept> Handlers;
  size_t Line = 0;      // of the request line
  size_t BodyLine = 0;  // of the body's first line
  bool operator==(const TvynRequestFileEntry& A) const {
    return Name == A.Name && Method == A.Method && URL == A.URL && Headers == A.Headers && Body == A.Body &&
           Messages == A.Messages && Variables == A.Variables && Tags == A.Tags && Handlers == A.Handlers;
  }
  bool IsWebSocket() const { return Method == WebSocketMethod; }
};

// A larger file is refused unread: a request file is written by hand.
constexpr size_t MaxRequestFileBytes = 1024 * 1024;

// The requests of a file's bytes (UTF-8, an optional byte order mark, lines ended by LF
// or CR LF), in order; variables after the last request line are no request's and are
// not kept. Raises EvynRequestFileError for a file larger than MaxRequestFileBytes,
// bytes that are not UTF-8, a request line that is not "[METHOD] URL [HTTP/x.y]", a
// header line without "Name:", a variable line that is not "@name = value", a response
// handler without its closing "%}" or followed by anything but handlers, and a file
// without any request.
std::vector<TvynRequestFileEntry> ParseRequestFile(std::string_view ABytes);

// The variables for request AIndex of ARequests: those of its section and every one
// before it, in the file's order (a later one of a name wins).
std::vector<TvynRequestFileVariable> VariablesFor(const std::vector<TvynRequestFileEntry>& ARequests, size_t AIndex);

// The file text of ARequests, each after a "###" line with its name, which
// ParseRequestFile reads back as the same entries (a body's ending line breaks aside).
// Raises EvynRequestFileError for what the form cannot hold: a method that is not a
// token, an empty URL or one with blanks or control characters, a header name that is
// not a token, a value with a line break, a body or message line that would read as
// something else ("###", a handler, a message separator), a body on a WebSocket request or
// messages on another, an empty message, a variable that is not "@name = value".
std::string FormatRequestFile(const std::vector<TvynRequestFileEntry>& ARequests);

// For the files a request file names (environments, bodies):
// The bytes of the file APath, at most AMaxBytes. Raises EvynRequestFileError "Cannot
// read PATH: reason" or "PATH is larger than N KiB".
std::string ReadRequestSideFile(const String& APath, size_t AMaxBytes);
// The line (from 1) of the first byte of ABytes that is not UTF-8 (no overlong forms,
// surrogates or code points beyond U+10FFFF, nothing cut short); 0 when all are.
size_t NonUtf8Line(std::string_view ABytes);
// Whether AText holds a control character other than a tab.
bool HoldsControl(StringView AText);

}  // namespace vyn
