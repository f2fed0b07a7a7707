// A request of a request file made ready to send: its variables replaced, its body's
// file lines read, the shorthands of the form turned into what they stand for, and what
// is not sent (option tags, response handlers) said in notices.
#pragma once

#include <string>
#include <vector>

#include "vynRequestFile.h"
#include "vynRequestVariables.h"

namespace vyn {

// A body (or a message) with its files is held in memory: larger ones are refused.
constexpr size_t MaxResolvedBodyBytes = 64 * 1024 * 1024;

struct TvynResolvedMessage {
  int WaitForServer = 0;
  std::string Data;  // empty: only the wait
};

struct TvynResolvedRequest {
  String Method;
  String URL;
  std::vector<TvynRequestFileHeader> Headers;
  std::string Body;  // its bytes
  std::vector<TvynResolvedMessage> Messages;  // WEBSOCKET
  // "Authorization: Digest user password" gives no header: the user and password answer
  // the server's challenge.
  bool HasCredentials = false;
  String User;
  String Password;
  // What of the entry is not acted on, one line each ("Line 9: the response handler is
  // not run").
  std::vector<String> Notices;
};

// AEntry ready to send, with AVariables; ADirectory is the request file's folder, which
// file lines ("< ./body.json", "<@ ./template.json": its variables replaced too) are
// relative to (empty: the request has no file, and only absolute paths can be read).
// The rest of the form:
// - a URL of a path only ("/api") goes to the host of the Host header, over http (without
//   one it stays as it is, for the caller's check of the URL);
// - "Authorization: Basic user password" (or "user:password") is sent as Base64.
// Raises EvynRequestFileError naming the line (or, for a part read from no file, the
// part) for what cannot be sent: a variable that is not defined, a URL or header value
// that holds blanks or control characters once variables are replaced, a file that
// cannot be read.
TvynResolvedRequest ResolveRequest(const TvynRequestFileEntry& AEntry, const TvynRequestVariables& AVariables,
                                   const String& ADirectory);

}  // namespace vyn
