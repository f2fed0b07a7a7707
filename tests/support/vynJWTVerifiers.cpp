/*
 * Runs two outside JWT verifiers and starts the bearer-token event stream, each as a child program
 * whose script sits beside the node peers folder. VerifyJWTs checks that each verifier can run
 * before calling it, so a missing package gives one named failure and an empty answer list for
 * that verifier; Run turns what a verifier prints into its verdict lines.
 */
#include "vynJWTVerifiers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "vynBuildTree.h"
#include "vynChildProcess.h"

namespace vyn::test {

namespace {

// Splits on newlines and drops empty lines, so "ok\n\nrejected x\n" gives exactly two verdicts.
std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> out;
  std::istringstream in(AText);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// A nonzero status fails the test with the program's output, but whatever lines it printed are
// still returned.
std::vector<std::string> Run(const std::vector<std::string>& AArgs, const char* AName) {
  std::string output;
  const int status = RunProgram(AArgs, &output, 120000);
  if (status != 0) ADD_FAILURE() << AName << " ended with " << status << ":\n" << output;
  return Lines(output);
}

}  // namespace

TJWTVerdicts VerifyJWTs(const std::string& AListFile) {
  TJWTVerdicts verdicts;
  const std::string peers = VYN_NODE_PEERS_DIR;
  std::string probe;
  // The import probe runs first, so a missing python3-jwt is named as such rather than showing up
  // as a failing script.
  if (RunProgram({"/usr/bin/python3", "-c", "import jwt, cryptography"}, &probe) != 0)
    ADD_FAILURE() << "PyJWT is not usable by /usr/bin/python3: install the Debian packages python3-jwt and "
                     "python3-cryptography\n"
                  << probe;
  else
    verdicts.PyJWT = Run({"/usr/bin/python3", peers + "/../jwt_verify.py", AListFile}, "PyJWT");
  // The module folder is checked before node itself, so a missing install points at the install
  // script.
  if (!std::filesystem::exists(peers + "/node_modules/jose"))
    ADD_FAILURE() << "the npm package jose is not installed in " << peers << ": run scripts/install-deps";
  else if (RequireProgram("node", "nodejs"))
    verdicts.Jose = Run({"node", peers + "/jwt_verify.mjs", AListFile}, "jose");
  return verdicts;
}

uint16_t StartJWTEventStream(TDaemon& ADaemon, const std::string& AAlg, const std::string& AKeyFile) {
  const uint16_t port = TDaemon::ReservePort();
  const std::string script = std::string(VYN_NODE_PEERS_DIR) + "/../jwt_sse_server.py";
  // The reserved port goes to the script and to Start alike; 0 is returned when Start fails.
  return ADaemon.Start({"/usr/bin/python3", script, std::to_string(port), AAlg, AKeyFile}, port) ? port : 0;
}

}  // namespace vyn::test
