// The npm package oidc-provider (tests/peers/node/oidc.mjs) as an OAuth 2.0
// authorization server over https on 127.0.0.1, with the test CA's server certificate:
// clients "app" (secret "app-secret", Basic authentication) and "app-post" (secret
// "post-secret" in the body), any loopback redirect URI, and GET /events, an event stream
// only a token it issued may read. A missing node or package fails the test by name.
//
// A stand-in browser comes with it: BrowserDir() holds an executable "xdg-open" that
// runs tests/peers/oidc_browser.py, which passes the login and consent pages and ends
// with the redirect to the loopback listener. TBrowserOnPath puts it first in PATH.
//
// StartTokenEcho runs tests/peers/token_echo.py: a token endpoint over https that
// answers a POST with tokens written with "\/" and the request body it received, or
// with that body alone, or not at all.
#pragma once

#include <cstdint>
#include <string>

#include "vynDaemon.h"

namespace vyn::test {

class TOAuthServer {
public:
  // AAccessTokenSeconds: the lifetime of access tokens from the code and refresh grants
  // (0: the server's default, an hour).
  explicit TOAuthServer(int AAccessTokenSeconds = 0);

  bool Ready() const { return FPort != 0; }
  uint16_t Port() const { return FPort; }
  // https://127.0.0.1:<port><APath>
  std::string URL(const std::string& APath) const;
  // The certificate of the CA that signed the server's.
  static std::string CAFile();
  std::string BrowserDir() const { return FDaemon.Path("browser"); }
  // What the server and the stand-in browser printed.
  std::string Output() const;

private:
  TDaemon FDaemon;
  uint16_t FPort = 0;
};

// https://127.0.0.1:<port>: POST /mirror answers 200 with the body it received, POST
// /silent never answers, POST to any other path answers 200 with the members
// access_token "acc\/ess", token_type "Bearer", expires_in 3600, refresh_token
// "re\/fresh" and "body", the form body received; GET /events streams one event "data: ok" to the bearer token
// "acc/ess" and answers 401 to anything else. The port, or 0 after a failure.
uint16_t StartTokenEcho(TDaemon& ADaemon);

// Puts a folder first in PATH while it lives.
class TBrowserOnPath {
public:
  explicit TBrowserOnPath(const std::string& ADir);
  ~TBrowserOnPath();
  TBrowserOnPath(const TBrowserOnPath&) = delete;
  TBrowserOnPath& operator=(const TBrowserOnPath&) = delete;

private:
  std::string FSaved;
};

}  // namespace vyn::test
