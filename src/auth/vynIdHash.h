// Message digests: the hash class family's base, the process-wide table of crypto hooks
// through which hashes and HMACs reach a crypto library, and the FIPS checks.
//
// The hashing layer owns the hook table; it knows no crypto library. Every slot holds a
// default that reports the facility as absent until a binding (the OpenSSL binding,
// at program start) stores its operations there. MD4, MD5 and SHA-1 have code of their
// own beside the hooks (vynIdHashMessageDigest, vynIdHashSHA); the SHA-2 hashes and the
// HMACs (vynIdHMAC) work through the hooks only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "vynIdException.h"
#include "vynIdGlobal.h"
#include "vynIdTextEncoding.h"
#include "vynStreams.h"

namespace vyn {

VYN_EXCEPTION_CLASS(EIdFIPSAlgorithmNotAllowed, EIdException);
VYN_EXCEPTION_CLASS(EIdHMACHashNotAvailable, EIdException);

inline constexpr char16_t RSFIPSAlgorithmNotAllowed[] = u"Algorithm %s not permitted in FIPS mode";
inline constexpr char16_t RSHMACHashNotAvailable[] = u"HMAC hash algorithm \"%s\" is not available";

// The algorithms the hook slots serve. SHA-512/256 is SHA-512 with its own initial
// values, cut to 32 bytes (RFC 7616's "SHA-512-256").
enum TIdHashAlgorithm : uint8_t { haMD4, haMD5, haSHA1, haSHA256, haSHA384, haSHA512, haSHA512_256 };

// A running digest or HMAC computation of the crypto library; the final hook releases it.
using TIdHashContext = void*;

// The slots. A binding replaces them at program start; afterwards they are only read.
// Availability answers follow what the loaded library offers, so they are false while
// it is not loaded; StartLibrary loads and starts it when it can (hook-only classes ask
// for it, so that SHA-2 and HMAC work before the first TLS connection).
struct TIdCryptoHooks {
  bool (*FIPSMode)();
  bool (*StartLibrary)();
  bool (*HashIntfAvailable)();
  bool (*HashAlgAvailable)(TIdHashAlgorithm AAlgorithm);
  TIdHashContext (*HashAlgInit)(TIdHashAlgorithm AAlgorithm);
  void (*HashUpdate)(TIdHashContext AContext, const uint8_t* AData, size_t ALength);
  TIdBytes (*HashFinal)(TIdHashContext AContext);
  bool (*HMACIntfAvailable)();
  bool (*HMACAlgAvailable)(TIdHashAlgorithm AAlgorithm);
  TIdHashContext (*HMACAlgInit)(TIdHashAlgorithm AAlgorithm, const TIdBytes& AKey);
  void (*HMACUpdate)(TIdHashContext AContext, const uint8_t* AData, size_t ALength);
  TIdBytes (*HMACFinal)(TIdHashContext AContext);
  // Single DES for the NTLM responses. DESStart starts the library and raises its load
  // error when the library cannot serve DES; DESEncryptBlock encrypts one 8-byte block
  // (ECB) with an 8-byte key whose low bits it first sets to odd parity.
  void (*DESStart)();
  void (*DESEncryptBlock)(const uint8_t* AKey, const uint8_t* AIn, uint8_t* AOut);
};

// The table every slot of which reports the facility as absent.
const TIdCryptoHooks& DefaultCryptoHooks();
// The process-wide table, holding the defaults until a binding fills it.
TIdCryptoHooks& CryptoHooks();

// EIdFIPSAlgorithmNotAllowed with "MD4" / "MD5" when the crypto library runs in FIPS mode.
void CheckMD4Permitted();
void CheckMD5Permitted();

// Two hexadecimal digits per byte, no separators: upper case as the hash classes give
// it, lower case as Digest authentication sends it.
String BytesToHex(const TIdBytes& ABytes);
String BytesToHexLower(const TIdBytes& ABytes);

// ACount bytes from the system's cryptographic random source (the platform's RandomBytes).
TIdBytes RandomBytes(size_t ACount);

// ---- Hash family -----------------------------------------------------------------------

class TIdHash : public TObject {
public:
  virtual ~TIdHash() = default;

  // The text's bytes in ADestEncoding (ASCII when none is given), hashed.
  TIdBytes HashString(const String& ASrc, const IIdTextEncoding& ADestEncoding = nullptr);
  String HashStringAsHex(const String& AStr, const IIdTextEncoding& ADestEncoding = nullptr);
  TIdBytes HashBytes(const TIdBytes& ASrc);
  String HashBytesAsHex(const TIdBytes& ASrc);
  // From the stream's position to its end.
  TIdBytes HashStream(TStream& AStream);
  String HashStreamAsHex(TStream& AStream);
  // From AStartPos (the current position when negative), at most ASize bytes (all to the
  // end when negative).
  TIdBytes HashStream(TStream& AStream, int64_t AStartPos, int64_t ASize);
  String HashStreamAsHex(TStream& AStream, int64_t AStartPos, int64_t ASize);
  // Upper-case hexadecimal of a digest.
  virtual String DigestToHex(const TIdBytes& AValue) const { return BytesToHex(AValue); }

protected:
  // Hashes the next ASize bytes of AStream (fewer when it ends first).
  virtual TIdBytes DigestStream(TStream& AStream, int64_t ASize) = 0;
};

// A hash computed through the hook slots of its algorithm.
class TIdHashIntF : public TIdHash {
public:
  // The generic digest slots and this algorithm's are served.
  static bool IsIntfAvailable(TIdHashAlgorithm AAlgorithm);

protected:
  explicit TIdHashIntF(TIdHashAlgorithm AAlgorithm) : FAlgorithm(AAlgorithm) {}
  // Pieces of at most 2048 bytes go to the update slot; the final slot runs in every
  // case, also when reading or updating fails, and gives the result.
  TIdBytes DigestStream(TStream& AStream, int64_t ASize) override;
  TIdHashContext NewHookContext() const { return CryptoHooks().HashAlgInit(FAlgorithm); }
  TIdHashAlgorithm Algorithm() const { return FAlgorithm; }
  // Whether this object computes through the hooks now.
  virtual bool HooksAvailable() const { return IsIntfAvailable(FAlgorithm); }

private:
  TIdHashAlgorithm FAlgorithm;
};

// A hash-only class: available once the crypto library can be started and offers the
// algorithm. Asking starts the library.
class TIdHashHookOnly : public TIdHashIntF {
public:
  static bool IsAvailable(TIdHashAlgorithm AAlgorithm);

protected:
  using TIdHashIntF::TIdHashIntF;
  bool HooksAvailable() const override { return IsAvailable(Algorithm()); }
};

// Through the hooks when they serve the algorithm, otherwise the class's own code; both
// give the same bytes.
class TIdHashNativeAndIntF : public TIdHashIntF {
protected:
  using TIdHashIntF::TIdHashIntF;
  TIdBytes DigestStream(TStream& AStream, int64_t ASize) override;
  // The class's own computation.
  virtual TIdBytes OwnDigestStream(TStream& AStream, int64_t ASize) = 0;

  // The block loop of the MD4/MD5/SHA-1 family: ASize bytes of AStream (fewer when it
  // ends first) in 64-byte blocks in ABlock, each handed to AProcessBlock; then the
  // byte 80 (hex), zeros and the bit count in the last 8 bytes of the last block,
  // big-endian or little-endian.
  template <class TProcess>
  static void FeedBlocks(TStream& AStream, int64_t ASize, TIdBytes& ABlock, bool ABigEndianLength,
                         TProcess AProcessBlock);
};

template <class TProcess>
void TIdHashNativeAndIntF::FeedBlocks(TStream& AStream, int64_t ASize, TIdBytes& ABlock, bool ABigEndianLength,
                                      TProcess AProcessBlock) {
  constexpr int64_t kBlock = 64;
  uint64_t total = 0;
  int64_t filled = 0;
  for (int64_t left = ASize; left > 0;) {
    const int64_t n = AStream.Read(ABlock.data() + filled, std::min(kBlock - filled, left));
    if (n <= 0) break;
    filled += n;
    left -= n;
    total += static_cast<uint64_t>(n);
    if (filled == kBlock) {
      AProcessBlock();
      filled = 0;
    }
  }
  ABlock[static_cast<size_t>(filled++)] = 0x80;
  if (filled > 56) {
    std::fill(ABlock.begin() + filled, ABlock.end(), uint8_t{0});
    AProcessBlock();
    filled = 0;
  }
  std::fill(ABlock.begin() + filled, ABlock.end(), uint8_t{0});
  const uint64_t bits = total * 8;
  for (int i = 0; i < 8; ++i)
    ABlock[static_cast<size_t>(ABigEndianLength ? 63 - i : 56 + i)] = static_cast<uint8_t>(bits >> (8 * i));
  AProcessBlock();
}

}  // namespace vyn
