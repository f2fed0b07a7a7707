// The SHA family (FIPS 180): SHA-1 through the crypto hooks or the library's own code;
// SHA-256, SHA-384, SHA-512 and SHA-512/256 through the hooks only.
#pragma once

#include <array>

#include "vynIdHash.h"

namespace vyn {

using T5x4LongWordRecord = std::array<uint32_t, 5>;

class TIdHashSHA1 : public TIdHashNativeAndIntF {
public:
  TIdHashSHA1() : TIdHashNativeAndIntF(haSHA1), FCBuffer(64) {}

protected:
  // The published initial state, the blocks, the five state words big-endian.
  TIdBytes OwnDigestStream(TStream& AStream, int64_t ASize) override;

private:
  void ProcessBlock();

  T5x4LongWordRecord FCheckSum{};
  TIdBytes FCBuffer;
};

// The hook-only classes: usable once IsAvailable answers true.
template <TIdHashAlgorithm AAlgorithm>
class TIdHashSHA2 : public TIdHashHookOnly {
public:
  TIdHashSHA2() : TIdHashHookOnly(AAlgorithm) {}
  static bool IsAvailable() { return TIdHashHookOnly::IsAvailable(AAlgorithm); }
};

using TIdHashSHA256 = TIdHashSHA2<haSHA256>;
using TIdHashSHA384 = TIdHashSHA2<haSHA384>;
using TIdHashSHA512 = TIdHashSHA2<haSHA512>;
using TIdHashSHA512_256 = TIdHashSHA2<haSHA512_256>;

}  // namespace vyn
