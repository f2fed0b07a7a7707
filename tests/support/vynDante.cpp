/*
 * Writes a danted configuration into the daemon's folder and starts danted on a freshly reserved
 * loopback port.
 */
#include "vynDante.h"

#include <string>

namespace vyn::test {

bool TDante::Start() {
  // The port is reserved before the configuration is written, because the internal address names
  // it.
  FPort = TDaemon::ReservePort();
  FDaemon.WriteFile("danted.conf", "logoutput: " + FDaemon.Path("log") + "\n" +
                                       "internal: 127.0.0.1 port = " + std::to_string(FPort) + "\n" +
                                       "external: 127.0.0.1\n"
                                       "clientmethod: none\n"
                                       "socksmethod: none\n"
                                       "user.privileged: root\n"
                                       "user.unprivileged: nobody\n"
                                       "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                       "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 protocol: tcp }\n");
  // The pid file goes into the temporary folder; true comes back only once the port accepts a
  // connection.
  return FDaemon.Start({"danted", "-f", FDaemon.Path("danted.conf"), "-p", FDaemon.Path("danted.pid"), "-N", "1"},
                       FPort);
}

}  // namespace vyn::test
