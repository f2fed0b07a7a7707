// Public-key signatures for the token sources: the process-wide slots through which
// they reach a crypto library. Like the hash hooks, the slots hold defaults that report
// the library as absent until a binding (the OpenSSL binding, at program start) stores
// its operations there; afterwards they are only read.
#pragma once

#include <cstddef>

#include "vynIdHash.h"

namespace vyn {

struct TIdSignHooks {
  // RSA PKCS #1 v1.5 over AInput with the digest AHash, under the RSA private key in
  // the PEM text AKeyPEM.
  TIdBytes (*SignRSA)(TIdHashAlgorithm AHash, const TIdBytes& AInput, const TIdBytes& AKeyPEM);
  // ECDSA over the digest ADigest under the EC private key in the PEM text AKeyPEM, in
  // the fixed form r || s: each number big-endian, right-aligned in ARawSize / 2 bytes.
  TIdBytes (*SignECDSA)(const TIdBytes& ADigest, const TIdBytes& AKeyPEM, size_t ARawSize);
};

const TIdSignHooks& DefaultSignHooks();
TIdSignHooks& SignHooks();

}  // namespace vyn
