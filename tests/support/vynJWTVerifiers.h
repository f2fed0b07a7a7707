// Independent checks of JSON Web Tokens: PyJWT (Debian's python3-jwt with
// python3-cryptography, run by /usr/bin/python3) and the npm package jose (in
// tests/peers/node). Each reads lines "ALG KEYFILE TOKEN" (KEYFILE: the HMAC secret, or
// the public key in PEM) and answers one line per token, "ok" or "rejected <reason>",
// requiring the audience "verifiers" and the issuer "vyn-test".
#pragma once

#include <string>
#include <vector>

namespace vyn::test {

struct TJWTVerdicts {
  std::vector<std::string> PyJWT;
  std::vector<std::string> Jose;
};

// Runs both verifiers over the list file; a missing verifier fails the test naming its
// package and gives no answers for it.
TJWTVerdicts VerifyJWTs(const std::string& AListFile);

}  // namespace vyn::test
