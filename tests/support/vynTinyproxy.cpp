/*
 * Writes a tinyproxy configuration that listens on a reserved loopback port, admits only loopback
 * clients and asks for Basic credentials, then starts tinyproxy with it.
 */
#include "vynTinyproxy.h"

#include <string>

namespace vyn::test {

bool TTinyproxy::Start() {
  FPort = TDaemon::ReservePort();
  FDaemon.WriteFile("t.conf", "Port " + std::to_string(FPort) +
                                  "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nBasicAuth alice s3cret\n"
                                  "LogLevel Warning\n");
  return FDaemon.Start({"tinyproxy", "-d", "-c", FDaemon.Path("t.conf")}, FPort);
}

}  // namespace vyn::test
