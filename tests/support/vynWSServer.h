// The WebSocket test server of tests/peers/ws_server.py (python3-websockets) on
// 127.0.0.1 with a free port, stopped by the destructor. A missing python module fails
// the test naming the package. Paths choose what a connection does (see the script).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vynChildProcess.h"

namespace vyn::test {

class TWSServer {
public:
  // AArgs: the script's options (--tls CERT KEY, --no-compress, --subprotocol P).
  explicit TWSServer(const std::vector<std::string>& AArgs = {});
  // Starts it and waits until it listens; false (and a test failure) when it cannot.
  bool Start();
  uint16_t Port() const { return FPort; }
  // "ws://127.0.0.1:PORT" (or wss://localhost:PORT with TLS).
  std::string Base() const;
  std::string Output() const { return FProcess ? FProcess->Output() : std::string(); }

private:
  std::vector<std::string> FArgs;
  std::unique_ptr<TChildProcess> FProcess;
  uint16_t FPort = 0;
};

}  // namespace vyn::test
