// Routes of the reactor's server: a method and a path to a handler. A path is exact
// ("/events") or a prefix ending in "/*" ("/files/*" takes "/files/" and everything
// below it; the request's PathRest() is the part after "/files/"). An exact route wins
// over a prefix, a longer prefix over a shorter one. Method "*" takes every method; a
// HEAD request goes to the GET route when there is no HEAD route (the server sends the
// head only). A path with routes but none for the method answers 405 with Allow; a path
// without routes goes to the fallback (404 when none is set). Paths are matched decoded.
//
// Routes are set before the server starts and only read afterwards, so lookups take no lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vynHTTPRequest.h"
#include "vynHTTPResponse.h"

namespace vyn {

using TvynHTTPHandler = std::function<void(TvynHTTPRequest& ARequest, TvynHTTPResponse AResponse)>;

struct TvynRouteOptions {
  // The handler runs after the head and reads the body as it arrives (OnBodyData).
  bool StreamBody = false;
  // The largest body this route takes (0: the server's MaxBodySize).
  uint64_t MaxBodySize = 0;
};

class TvynHTTPRouter {
public:
  struct TRoute {
    std::string Method;  // "*": any
    std::string Path;    // without the "/*" of a prefix route
    bool Prefix = false;
    TvynHTTPHandler Handler;
    TvynRouteOptions Options;
  };
  struct TMatch {
    const TRoute* Route = nullptr;  // null: the fallback, or 405 when Allow is set
    std::string Allow;              // the methods of the path when none matched
    size_t PrefixLength = 0;        // of the path consumed by a prefix route
  };

  void Add(std::string_view AMethod, std::string_view APath, TvynHTTPHandler AHandler, TvynRouteOptions AOptions = {});
  void Get(std::string_view APath, TvynHTTPHandler AHandler) { Add("GET", APath, std::move(AHandler)); }
  void Post(std::string_view APath, TvynHTTPHandler AHandler, TvynRouteOptions AOptions = {}) {
    Add("POST", APath, std::move(AHandler), AOptions);
  }
  void SetFallback(TvynHTTPHandler AHandler, TvynRouteOptions AOptions = {});
  const TRoute& Fallback() const { return FFallback; }

  TMatch Find(std::string_view AMethod, std::string_view APath) const;

private:
  std::vector<TRoute> FRoutes;
  TRoute FFallback;
};

}  // namespace vyn
