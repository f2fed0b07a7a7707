// Keyed hashes (HMAC, RFC 2104) with SHA-256, SHA-384 and SHA-512: through the crypto
// library's HMAC operations when it offers them, otherwise built here on the hook-only
// hash of the algorithm.
#pragma once

#include <memory>

#include "vynIdHash.h"

namespace vyn {

class TIdHMAC : public TObject {
public:
  virtual ~TIdHMAC();

  int32_t HashSize() const { return FHashSize; }
  int32_t BlockSize() const { return FBlockSize; }
  const String& HashName() const { return FHashName; }
  const TIdBytes& Key() const { return FKey; }
  void SetKey(const TIdBytes& AValue) { FKey = AValue; }

  // The HMAC of ABuffer under Key (a random key of HashSize bytes is made and kept when
  // Key is empty), cut to ATruncateTo bytes when that is not negative; never lengthened.
  TIdBytes HashValue(const TIdBytes& ABuffer, int32_t ATruncateTo = -1);
  // The library's HMAC operations serve this algorithm.
  bool IsHMACIntfAvailable() const;

protected:
  // Starts the crypto library when it can be; without its HMAC operations the hash of
  // the algorithm is needed, and EIdHMACHashNotAvailable names it (ADisplayName) when
  // it is not available either.
  TIdHMAC(TIdHashAlgorithm AAlgorithm, int32_t AHashSize, int32_t ABlockSize, const String& AHashName,
          const String& ADisplayName);

private:
  TIdBytes OwnHashValue(const TIdBytes& ABuffer);

  TIdHashAlgorithm FAlgorithm;
  int32_t FHashSize;
  int32_t FBlockSize;
  TIdBytes FKey;
  std::unique_ptr<TIdHash> FHash;  // only when the library's HMAC operations are absent
  String FHashName;
};

class TIdHMACSHA256 : public TIdHMAC {
public:
  TIdHMACSHA256() : TIdHMAC(haSHA256, 32, 64, u"SHA256", u"SHA-256") {}
};

class TIdHMACSHA384 : public TIdHMAC {
public:
  TIdHMACSHA384() : TIdHMAC(haSHA384, 48, 128, u"SHA384", u"SHA-384") {}
};

class TIdHMACSHA512 : public TIdHMAC {
public:
  TIdHMACSHA512() : TIdHMAC(haSHA512, 64, 128, u"SHA512", u"SHA-512") {}
};

// Random keys and initialisation vectors for HMAC users, from the system's
// cryptographic random source.
class TIdHMACKeyBuilder {
public:
  static TIdBytes Key(int32_t ASize) { return RandomBytes(static_cast<size_t>(std::max(ASize, 0))); }
  static TIdBytes IV(int32_t ASize) { return Key(ASize); }
};

}  // namespace vyn
