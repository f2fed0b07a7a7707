// tinyproxy as a CONNECT proxy that asks for Basic credentials (user "alice", password
// "s3cret"): its 407 says "Connection: close" and closes; wrong credentials get a 401.
// Started on 127.0.0.1 and stopped by the destructor.
#pragma once

#include <cstdint>

#include "vynDaemon.h"

namespace vyn::test {

class TTinyproxy {
public:
  bool Start();
  uint16_t Port() const { return FPort; }

private:
  TDaemon FDaemon{"tinyproxy"};
  uint16_t FPort = 0;
};

}  // namespace vyn::test
