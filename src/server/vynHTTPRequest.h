// One request as a handler sees it: method, target, path and query, the header fields,
// and the body, either whole (Body(), the default: the handler runs once the body is in)
// or as a stream (routes with StreamBody: the handler runs after the head, and the body
// comes to OnBodyData as it arrives, then OnBodyEnd). Texts are views into the
// connection's storage: valid while the handler runs and, for a streamed body, until
// OnBodyEnd; copy what is kept longer. Everything here runs on the connection's reactor.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vynHTTPRequestParser.h"

namespace vyn {

class TvynHTTP1Connection;

class TvynHTTPRequest {
public:
  std::string_view Method() const { return FHead->Method; }
  // The request target as sent ("/a%20b?x=1").
  std::string_view Target() const { return FHead->Target; }
  // The path as sent, without the query ("/a%20b").
  std::string_view RawPath() const { return FHead->Path; }
  // The path percent-decoded ("/a b"); a %2F stays a slash.
  std::string_view Path() const { return FPath; }
  // For a prefix route ("/files/*"): the part of Path() after the prefix.
  std::string_view PathRest() const { return FPathRest; }
  std::string_view Query() const { return FHead->Query; }
  // The first query parameter named AName, decoded ("+" is a space); VFound tells an
  // empty value from a missing one.
  std::string QueryParam(std::string_view AName, bool* VFound = nullptr) const;
  int VersionMinor() const { return FHead->VersionMinor; }

  // The first field of the name (case-insensitive), empty when none.
  std::string_view Header(std::string_view AName, bool* VFound = nullptr) const { return FHead->Header(AName, VFound); }
  const std::vector<TvynHTTPHeader>& Headers() const { return FHead->Headers; }
  const TvynHTTPRequestHead& Head() const { return *FHead; }

  // Whether the request has a body, and its announced length (-1: chunked).
  bool HasBody() const { return FHead->HasBody(); }
  int64_t ContentLength() const { return FHead->Chunked ? -1 : FHead->ContentLength; }
  // The whole body (routes without StreamBody).
  const std::string& Body() const { return FBody; }
  // Streamed bodies: set by the handler; the data as views of the received bytes.
  void OnBodyData(std::function<void(std::string_view)> ACallback) { FOnBodyData = std::move(ACallback); }
  void OnBodyEnd(std::function<void()> ACallback) { FOnBodyEnd = std::move(ACallback); }
  bool BodyComplete() const { return FBodyComplete; }

  // "address:port" of the client.
  const std::string& Peer() const { return *FPeer; }

private:
  friend class TvynHTTP1Connection;
  void Reset();
  const TvynHTTPRequestHead* FHead = nullptr;
  const std::string* FPeer = nullptr;
  std::string FPath;
  std::string_view FPathRest;
  std::string FBody;
  bool FBodyComplete = false;
  std::function<void(std::string_view)> FOnBodyData;
  std::function<void()> FOnBodyEnd;
};

// Percent-decodes AText into VOut (reusing its storage); with APlusIsSpace, '+' is a
// space (query strings). A '%' without two hex digits stays as it is.
void PercentDecode(std::string_view AText, std::string& VOut, bool APlusIsSpace = false);

}  // namespace vyn
