// A WebSocket test server of tests/peers/ on 127.0.0.1 with a free port, stopped by the
// destructor: ws_server.py (python3-websockets; a missing module fails the test naming
// the package), ws_hostile.py, which breaks the protocol on purpose, or node's
// ws_echo.mjs (the npm package ws). Paths choose what
// a connection does (see the scripts).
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
  explicit TWSServer(const std::vector<std::string>& AArgs = {}, const std::string& AScript = "ws_server.py");
  // Starts it and waits until it listens; false (and a test failure) when it cannot.
  bool Start();
  uint16_t Port() const { return FPort; }
  // "ws://127.0.0.1:PORT" (or wss://localhost:PORT with TLS).
  std::string Base() const;
  std::string Output() const { return FProcess ? FProcess->Output() : std::string(); }
  bool WaitForOutput(const std::string& AText, int ATimeoutMs = 5000) const {
    return FProcess && FProcess->WaitForOutput(AText, ATimeoutMs);
  }

private:
  std::vector<std::string> FArgs;
  std::string FScript;
  std::unique_ptr<TChildProcess> FProcess;
  uint16_t FPort = 0;
};

}  // namespace vyn::test
