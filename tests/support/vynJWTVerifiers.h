// Independent checks of JSON Web Tokens: PyJWT (Debian's python3-jwt with
// python3-cryptography, run by /usr/bin/python3) and the npm package jose (in
// tests/peers/node). Each reads lines "ALG KEYFILE TOKEN" (KEYFILE: the HMAC secret, or
// the public key in PEM) and answers one line per token, "ok" or "rejected <reason>",
// requiring the audience "verifiers" and the issuer "vyn-test".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vynDaemon.h"

namespace vyn::test {

struct TJWTVerdicts {
  std::vector<std::string> PyJWT;
  std::vector<std::string> Jose;
};

// Runs both verifiers over the list file; a missing verifier fails the test naming its
// package and gives no answers for it.
TJWTVerdicts VerifyJWTs(const std::string& AListFile);

// An event stream on 127.0.0.1 that answers a GET only with a valid bearer token of
// AAlg under AKeyFile (as above): 200, one event "data: iat=<iat> token=<token>" and
// close; 401 otherwise. The port, or 0 after a failure.
uint16_t StartJWTEventStream(TDaemon& ADaemon, const std::string& AAlg, const std::string& AKeyFile);

}  // namespace vyn::test
