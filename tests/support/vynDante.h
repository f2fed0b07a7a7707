// danted as a SOCKS 4 and SOCKS 5 proxy without authentication, which answers a
// target that refuses with a real SOCKS error reply. Started on 127.0.0.1 and stopped
// by the destructor.
#pragma once

#include <cstdint>

#include "vynDaemon.h"

namespace vyn::test {

class TDante {
public:
  bool Start();
  uint16_t Port() const { return FPort; }

private:
  TDaemon FDaemon{"dante-server"};
  uint16_t FPort = 0;
};

}  // namespace vyn::test
