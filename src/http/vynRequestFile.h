// Requests kept as text files (".http"), the form editor HTTP clients share:
//
//   ### name (optional)
//   # comment, or // comment, before the request line
//   POST https://host/stream HTTP/1.1      (the method is optional, GET by default;
//   Content-Type: application/json          the version too)
//
//   {"body": "up to the next ### line or the end of the file"}
//
// "###" (with an optional name after it) begins the next request.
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

struct TvynRequestFileHeader {
  String Name;
  String Value;
  bool operator==(const TvynRequestFileHeader&) const = default;
};

struct TvynRequestFileEntry {
  String Name;  // after "###", trimmed
  String Method = u"GET";
  String URL;
  std::vector<TvynRequestFileHeader> Headers;
  // The lines after the blank line, joined with LF; the blank lines that end it, before
  // the next request or the end of the file, are not part of it.
  String Body;
  bool operator==(const TvynRequestFileEntry&) const = default;
};

// A larger file is refused unread: a request file is written by hand.
constexpr size_t MaxRequestFileBytes = 1024 * 1024;

// The requests of a file's bytes (UTF-8, an optional byte order mark, lines ended by LF
// or CR LF), in order. Raises EvynRequestFileError for a file larger than
// MaxRequestFileBytes, bytes that are not UTF-8, a request line that is not
// "[METHOD] URL [HTTP/x.y]", a header line without "Name:", and a file without any
// request.
std::vector<TvynRequestFileEntry> ParseRequestFile(std::string_view ABytes);

// The file text of ARequests, each after a "###" line with its name, which
// ParseRequestFile reads back as the same entries (a body's ending line breaks aside).
// Raises EvynRequestFileError for what the form cannot hold: a method that is not a
// token, an empty URL or one with blanks or control characters, a header name that is
// not a token, a value with a line break, a body line that begins with "###".
std::string FormatRequestFile(const std::vector<TvynRequestFileEntry>& ARequests);

}  // namespace vyn
