/*
 * Computes HMACs over SHA-2 hashes, either with the crypto library's HMAC operations or with RFC
 * 2104 inner and outer hashing over the hook-only hash. The constructor chooses once: FHash is
 * created only when the library's HMAC operations are absent, and HashValue takes whichever path
 * that choice left. When no key was set, the first HashValue makes a random one and keeps it for
 * later calls.
 */
#include "vynIdHMAC.h"

#include "vynIdHashSHA.h"

namespace vyn {

TIdHMAC::TIdHMAC(TIdHashAlgorithm AAlgorithm, int32_t AHashSize, int32_t ABlockSize, const String& AHashName,
                 const String& ADisplayName)
    : FAlgorithm(AAlgorithm), FHashSize(AHashSize), FBlockSize(ABlockSize), FHashName(AHashName) {
  CryptoHooks().StartLibrary();
  // The library serves this HMAC itself, so no hash object is created and FHash stays empty.
  if (IsHMACIntfAvailable()) return;
  if (!TIdHashHookOnly::IsAvailable(AAlgorithm))
    EIdHMACHashNotAvailable::Toss(Format(RSHMACHashNotAvailable, {ADisplayName}));
  switch (AAlgorithm) {
    case haSHA384: FHash = std::make_unique<TIdHashSHA384>(); break;
    case haSHA512: FHash = std::make_unique<TIdHashSHA512>(); break;
    // Every algorithm other than SHA-384 and SHA-512 falls to SHA-256.
    default: FHash = std::make_unique<TIdHashSHA256>(); break;
  }
}

TIdHMAC::~TIdHMAC() = default;

bool TIdHMAC::IsHMACIntfAvailable() const {
  const TIdCryptoHooks& hooks = CryptoHooks();
  return hooks.HMACIntfAvailable() && hooks.HMACAlgAvailable(FAlgorithm);
}

TIdBytes TIdHMAC::HashValue(const TIdBytes& ABuffer, int32_t ATruncateTo) {
  if (FKey.empty()) FKey = TIdHMACKeyBuilder::Key(FHashSize);
  TIdBytes result;
  if (FHash) {
    result = OwnHashValue(ABuffer);
  } else {
    const TIdCryptoHooks& hooks = CryptoHooks();
    TIdHashContext context = hooks.HMACAlgInit(FAlgorithm, FKey);
    try {
      hooks.HMACUpdate(context, ABuffer.data(), ABuffer.size());
    } catch (...) {
      // The final slot releases the library's context, so it runs before rethrowing and its result
      // is discarded.
      hooks.HMACFinal(context);
      throw;
    }
    result = hooks.HMACFinal(context);
  }
  // A 32-byte SHA-256 result is cut to 16 bytes for ATruncateTo 16; -1 or 40 keeps all 32.
  if (ATruncateTo >= 0 && static_cast<size_t>(ATruncateTo) < result.size()) result.resize(static_cast<size_t>(ATruncateTo));
  return result;
}

TIdBytes TIdHMAC::OwnHashValue(const TIdBytes& ABuffer) {
  // A key longer than the block is hashed first: a 100-byte key under SHA-256 becomes 32 bytes and
  // is then zero-padded to 64.
  TIdBytes key = static_cast<int32_t>(FKey.size()) > FBlockSize ? FHash->HashBytes(FKey) : FKey;
  key.resize(static_cast<size_t>(FBlockSize), 0);
  TIdBytes inner(key.size());
  TIdBytes outer(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    inner[i] = key[i] ^ 0x36;
    outer[i] = key[i] ^ 0x5C;
  }
  inner.insert(inner.end(), ABuffer.begin(), ABuffer.end());
  const TIdBytes innerHash = FHash->HashBytes(inner);
  outer.insert(outer.end(), innerHash.begin(), innerHash.end());
  return FHash->HashBytes(outer);
}

}  // namespace vyn
