/*
 * Starts a WebSocket peer script and learns its port from what it prints. Start checks what the
 * interpreter needs, runs the script from the source tree with the given options, waits for a line
 * and reads the number after "PORT ". Base builds the URL from that port.
 */
#include "vynWSServer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "vynBuildTree.h"

namespace vyn::test {

TWSServer::TWSServer(const std::vector<std::string>& AArgs, const std::string& AScript)
    : FArgs(AArgs), FScript(AScript) {}

bool TWSServer::Start() {
  // The module check is made only for ws_server.py.
  if (FScript == "ws_server.py" && RunProgram({"/usr/bin/python3", "-c", "import websockets"}) != 0) {
    ADD_FAILURE() << "the WebSocket test server needs the Debian package python3-websockets";
    return false;
  }
  // A name ending in ".mjs" runs under node from tests/peers/node/; any other name runs under
  // python3 from tests/peers/.
  const bool node = FScript.size() > 4 && FScript.compare(FScript.size() - 4, 4, ".mjs") == 0;
  if (node && !RequireProgram("node", "nodejs")) return false;
  std::vector<std::string> args = {node ? "node" : "/usr/bin/python3",
                                   SourceFile((node ? "tests/peers/node/" : "tests/peers/") + FScript)};
  args.insert(args.end(), FArgs.begin(), FArgs.end());
  FProcess = std::make_unique<TChildProcess>(args);
  // Waits up to 10 s for a first full line.
  if (!FProcess->Started() || !FProcess->WaitForOutput("\n", 10000)) {
    ADD_FAILURE() << FScript << " did not start: " << FProcess->StartError() << FProcess->Output();
    return false;
  }
  const std::string out = FProcess->Stdout();
  const size_t at = out.find("PORT ");
  if (at == std::string::npos) {
    ADD_FAILURE() << FScript << " said: " << FProcess->Output();
    return false;
  }
  // stoi stops at the first non-digit, so "PORT 41234\n" gives 41234.
  FPort = static_cast<uint16_t>(std::stoi(out.substr(at + 5)));
  return true;
}

std::string TWSServer::Base() const {
  const bool tls = std::find(FArgs.begin(), FArgs.end(), "--tls") != FArgs.end();
  return (tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(FPort);
}

}  // namespace vyn::test
