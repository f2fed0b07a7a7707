// OpenSSH's dynamic forwarding (ssh -D) as a SOCKS 4, 4a and 5 proxy without
// authentication: an sshd on one loopback port and the ssh client that offers SOCKS
// on another, both with keys made for the run. A target that fails is not answered
// with a SOCKS error: the connection just closes. Needs root (as the tests run in CI).
#pragma once

#include <cstdint>

#include "vynDaemon.h"

namespace vyn::test {

class TSshSocks {
public:
  bool Start();
  uint16_t Port() const { return FPort; }

private:
  TDaemon FSshd{"openssh-server"};
  TDaemon FClient{"openssh-client"};
  uint16_t FPort = 0;
};

}  // namespace vyn::test
