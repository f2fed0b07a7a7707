// squid as a CONNECT proxy that asks for Basic credentials (user "alice", password
// "s3cret"): its 407 keeps the connection open, or, with ACloses, says
// "Proxy-Connection: close" and closes it. Started on 127.0.0.1 and stopped by the
// destructor; a missing squid fails the test naming the package.
#pragma once

#include <cstdint>
#include <string>

#include "vynDaemon.h"

namespace vyn::test {

class TSquid {
public:
  explicit TSquid(bool ACloses);
  bool Start();
  uint16_t Port() const { return FPort; }
  // squid's access log: one line per request with its result, e.g. "TCP_DENIED/407".
  std::string AccessLog() const { return FDaemon.ReadFile("access.log"); }

private:
  bool FCloses;
  TDaemon FDaemon{"squid"};
  uint16_t FPort = 0;
};

}  // namespace vyn::test
