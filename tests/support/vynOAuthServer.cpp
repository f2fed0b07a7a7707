/*
 * Starts the oidc-provider server under node and the token echo script under python, both serving
 * TLS with the shared test server certificate. The constructor checks the package, the programs
 * and the certificates in turn and returns early on any lack, leaving FPort 0 so Ready() is false;
 * only a successful daemon start records the port. Before starting, it writes the xdg-open wrapper
 * that BrowserDir() exposes and TBrowserOnPath puts on PATH.
 */
#include "vynOAuthServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "vynBuildTree.h"
#include "vynChildProcess.h"
#include "vynOpenSSLPeer.h"

namespace vyn::test {

TOAuthServer::TOAuthServer(int AAccessTokenSeconds) : FDaemon("nodejs") {
  const std::string peers = VYN_NODE_PEERS_DIR;
  if (!std::filesystem::exists(peers + "/node_modules/oidc-provider")) {
    ADD_FAILURE() << "the npm package oidc-provider is not installed in " << peers << ": run scripts/install-deps";
    return;
  }
  if (!RequireProgram("node", "nodejs") || !RequireProgram("/usr/bin/python3", "python3")) return;
  const TTestCertificates& certificates = TTestCertificates::Get();
  if (!certificates.Ok) {
    ADD_FAILURE() << "the test certificates could not be made";
    return;
  }
  // The browser's output goes to the server's log, where a failing test shows it.
  FDaemon.WriteFile("browser/xdg-open", "#!/bin/sh\nexec /usr/bin/python3 '" + peers + "/../oidc_browser.py' '" +
                                            certificates.CACert + "' \"$1\" >>'" + FDaemon.Path("browser.log") +
                                            "' 2>&1\n");
  ::chmod(FDaemon.Path("browser/xdg-open").c_str(), 0755);
  // The reserved port is passed to node as its first argument and to Start, which waits on it.
  const uint16_t port = TDaemon::ReservePort();
  std::vector<std::string> args = {"node", peers + "/oidc.mjs", std::to_string(port), certificates.ServerCert,
                                   certificates.ServerKey};
  // The lifetime is passed only when positive, so 0 leaves the server's default.
  if (AAccessTokenSeconds > 0) args.push_back(std::to_string(AAccessTokenSeconds));
  if (FDaemon.Start(args, port)) FPort = port;
}

std::string TOAuthServer::URL(const std::string& APath) const {
  return "https://127.0.0.1:" + std::to_string(FPort) + APath;
}

std::string TOAuthServer::CAFile() { return TTestCertificates::Get().CACert; }

// Joins the server's output with browser.log, where the xdg-open wrapper appends everything the
// browser script prints.
std::string TOAuthServer::Output() const {
  return FDaemon.Output() + "\n-- browser --\n" + FDaemon.ReadFile("browser.log");
}

uint16_t StartTokenEcho(TDaemon& ADaemon) {
  const TTestCertificates& certificates = TTestCertificates::Get();
  const uint16_t port = TDaemon::ReservePort();
  const std::string script = std::string(VYN_NODE_PEERS_DIR) + "/../token_echo.py";
  // The token echo uses the same server certificate, so clients trust it through CAFile(); 0 is
  // returned when Start fails.
  return ADaemon.Start({"/usr/bin/python3", script, std::to_string(port), certificates.ServerCert,
                        certificates.ServerKey},
                       port)
             ? port
             : 0;
}

TBrowserOnPath::TBrowserOnPath(const std::string& ADir) {
  const char* path = std::getenv("PATH");
  // With PATH unset, "/usr/bin:/bin" serves both as the tail of the new PATH and as the value
  // restored at the end.
  FSaved = path ? path : "/usr/bin:/bin";
  ::setenv("PATH", (ADir + ":" + FSaved).c_str(), 1);
}

TBrowserOnPath::~TBrowserOnPath() { ::setenv("PATH", FSaved.c_str(), 1); }

}  // namespace vyn::test
