/*
 * Holds the routes in the order they were added and resolves a request in two passes: first the
 * best-matching path (an exact one, else the longest prefix), then, among the routes with that
 * path, the one for the method. When no route of that path fits the method, Allow collects the
 * path's methods for a 405 answer.
 */
#include "vynHTTPRouter.h"

namespace vyn {

void TvynHTTPRouter::Add(std::string_view AMethod, std::string_view APath, TvynHTTPHandler AHandler,
                         TvynRouteOptions AOptions) {
  TRoute route;
  route.Method = AMethod.empty() ? "*" : std::string(AMethod);
  route.Prefix = APath.size() >= 2 && APath.substr(APath.size() - 2) == "/*";
  route.Path = route.Prefix ? std::string(APath.substr(0, APath.size() - 1)) : std::string(APath);
  route.Handler = std::move(AHandler);
  route.Options = AOptions;
  FRoutes.push_back(std::move(route));
}

void TvynHTTPRouter::SetFallback(TvynHTTPHandler AHandler, TvynRouteOptions AOptions) {
  FFallback.Method.assign(1, '*');  // (assigning "*" trips a false -Wrestrict of GCC 12)
  FFallback.Handler = std::move(AHandler);
  FFallback.Options = AOptions;
}

TvynHTTPRouter::TMatch TvynHTTPRouter::Find(std::string_view AMethod, std::string_view APath) const {
  TMatch match;
  // The best path first: exact, else the longest prefix; then the method among its routes.
  const std::string* bestPath = nullptr;
  bool bestExact = false;
  for (const auto& r : FRoutes) {
    if (!r.Prefix) {
      // The first exact route seen sets bestPath; once an exact match exists, no prefix can
      // replace it.
      if (APath == r.Path && !bestExact) {
        bestPath = &r.Path;
        bestExact = true;
      }
    } else if (!bestExact && APath.substr(0, r.Path.size()) == r.Path &&
               (!bestPath || r.Path.size() > bestPath->size())) {
      bestPath = &r.Path;
    }
  }
  if (!bestPath) return match;
  const TRoute* head = nullptr;
  const TRoute* get = nullptr;
  const TRoute* any = nullptr;
  for (const auto& r : FRoutes) {
    // Skips the routes of the other kind (prefix or exact) and those whose path is not the chosen
    // one.
    if (r.Prefix == bestExact || r.Path != *bestPath) continue;
    if (r.Method == AMethod) {
      match.Route = &r;
      break;
    }
    if (r.Method == "*") any = &r;
    if (r.Method == "GET") get = &r;
    if (r.Method == "HEAD") head = &r;
    if (r.Method != "*" && match.Allow.find(r.Method) == std::string::npos) {
      if (!match.Allow.empty()) match.Allow += ", ";
      match.Allow += r.Method;
    }
  }
  (void)head;
  // With routes GET /a and POST /a, a HEAD /a takes the GET route; this check comes before "*", so
  // GET wins over a catch-all.
  if (!match.Route && AMethod == "HEAD" && get) match.Route = get;
  if (!match.Route) match.Route = any;
  if (match.Route) {
    match.Allow.clear();
    match.PrefixLength = bestExact ? 0 : bestPath->size();
  } else if (match.Allow.find("GET") != std::string::npos && match.Allow.find("HEAD") == std::string::npos) {
    match.Allow += ", HEAD";
  }
  return match;
}

}  // namespace vyn
