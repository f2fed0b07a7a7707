/*
 * Builds a SOCKS proxy out of OpenSSH on loopback. It generates passphrase-free host and client
 * ed25519 keys, authorizes the client key, and starts sshd on one reserved port. It then starts
 * ssh -D, which serves SOCKS on a second reserved port kept in FPort. The order is required: keys
 * and config must exist before sshd starts, and the client only starts once sshd has started.
 */
#include "vynSshSocks.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "vynChildProcess.h"

namespace vyn::test {

bool TSshSocks::Start() {
  if (!RequireProgram("ssh-keygen", "openssh-client")) return false;
  for (const char* key : {"hostkey", "clientkey"})
    if (RunProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", FSshd.Path(key)}) != 0) {
      ADD_FAILURE() << "ssh-keygen failed";
      return false;
    }
  FSshd.WriteFile("authorized_keys", FSshd.ReadFile("clientkey.pub"));
  ::mkdir("/run/sshd", 0755);  // sshd's privilege separation folder
  const uint16_t sshPort = TDaemon::ReservePort();
  FSshd.WriteFile("sshd_config", "Port " + std::to_string(sshPort) +
                                     "\nListenAddress 127.0.0.1\nHostKey " + FSshd.Path("hostkey") +
                                     "\nAuthorizedKeysFile " + FSshd.Path("authorized_keys") +
                                     "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                                     "PermitRootLogin prohibit-password\nAllowTcpForwarding yes\nPidFile " +
                                     FSshd.Path("sshd.pid") + "\nStrictModes no\nLogLevel ERROR\n");
  if (!FSshd.Start({"/usr/sbin/sshd", "-D", "-e", "-f", FSshd.Path("sshd_config")}, sshPort)) return false;
  FPort = TDaemon::ReservePort();
  // Disabling host key checking and using /dev/null as known hosts accepts the freshly made host
  // key without storing it. ExitOnForwardFailure makes ssh exit if it cannot bind the SOCKS port.
  return FClient.Start({"ssh", "-N", "-D", "127.0.0.1:" + std::to_string(FPort), "-p", std::to_string(sshPort), "-i",
                        FSshd.Path("clientkey"), "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                        "-o", "BatchMode=yes", "-o", "ExitOnForwardFailure=yes", "-o", "LogLevel=ERROR",
                        "root@127.0.0.1"},
                       FPort);
}

}  // namespace vyn::test
