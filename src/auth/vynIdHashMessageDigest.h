// MD4 (RFC 1320) and MD5 (RFC 1321): through the crypto hooks when they serve the
// algorithm, otherwise by the library's own code, so that Digest and NTLM work without
// a crypto library.
#pragma once

#include <array>

#include "vynIdHash.h"

namespace vyn {

using T4x4LongWordRecord = std::array<uint32_t, 4>;

// The 64-byte block buffer the own code works through.
class TIdHashMessageDigest : public TIdHashNativeAndIntF {
protected:
  explicit TIdHashMessageDigest(TIdHashAlgorithm AAlgorithm) : TIdHashNativeAndIntF(AAlgorithm), FCBuffer(64) {}
  // Folds the 64 bytes in FCBuffer into the state.
  virtual void ProcessBlock() = 0;
  void ClearBuffer() { std::fill(FCBuffer.begin(), FCBuffer.end(), uint8_t{0}); }

  TIdBytes FCBuffer;
};

class TIdHashMessageDigest4 : public TIdHashMessageDigest {
public:
  TIdHashMessageDigest4() : TIdHashMessageDigest(haMD4) {}

protected:
  explicit TIdHashMessageDigest4(TIdHashAlgorithm AAlgorithm) : TIdHashMessageDigest(AAlgorithm) {}
  // The published initial state, the blocks, the four state words little-endian.
  TIdBytes OwnDigestStream(TStream& AStream, int64_t ASize) override;
  void ProcessBlock() override;

  T4x4LongWordRecord FState{};
};

class TIdHashMessageDigest5 : public TIdHashMessageDigest4 {
public:
  TIdHashMessageDigest5() : TIdHashMessageDigest4(haMD5) {}

protected:
  void ProcessBlock() override;
};

}  // namespace vyn
