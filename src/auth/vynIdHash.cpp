/*
 * Holds the process-wide crypto hook table, whose default slots report every facility as absent,
 * and the shared base code of the hash classes. Every TIdHash form, whether text, bytes or stream,
 * comes down to a byte count handed to DigestStream. The hook-based DigestStream feeds the library
 * in pieces. The native-and-hook one picks, on each call, between the hooks and the class's own
 * computation.
 */
#include "vynIdHash.h"

#include "vynIdResourceStrings.h"
#include "vynSystemServices.h"

namespace vyn {

// ---- Hook table --------------------------------------------------------------------------

namespace {

bool NoFacility() { return false; }
bool NoAlgorithm(TIdHashAlgorithm) { return false; }
TIdHashContext NoHashContext(TIdHashAlgorithm) { return nullptr; }
TIdHashContext NoHMACContext(TIdHashAlgorithm, const TIdBytes&) { return nullptr; }
void NoUpdate(TIdHashContext, const uint8_t*, size_t) {}
TIdBytes NoResult(TIdHashContext) { return {}; }
[[noreturn]] void NoDES() { EIdException::Toss(RSOSSLCouldNotLoadSSLLibrary); }
void NoDESBlock(const uint8_t*, const uint8_t*, uint8_t*) { NoDES(); }

// Entries follow the slot order of TIdCryptoHooks. Queries answer false, contexts are null,
// updates do nothing, finals give an empty digest, and both DES slots raise the library load
// error.
constexpr TIdCryptoHooks kDefaultHooks{NoFacility,    NoFacility,    NoFacility, NoAlgorithm, NoHashContext,
                                       NoUpdate,      NoResult,      NoFacility, NoAlgorithm, NoHMACContext,
                                       NoUpdate,      NoResult,      NoDES,      NoDESBlock};

// Constant-initialised, so that a binding's start-up code finds it ready whatever the
// order of the units' start-up.
constinit TIdCryptoHooks GHooks = kDefaultHooks;

void CheckPermitted(const char16_t* AName) {
  // Only FIPS mode raises; with the default slots FIPSMode answers false, so MD4 and MD5 are
  // permitted.
  if (GHooks.FIPSMode()) EIdFIPSAlgorithmNotAllowed::Toss(Format(RSFIPSAlgorithmNotAllowed, {String(AName)}));
}

String Hex(const TIdBytes& ABytes, const char* ADigits) {
  String out;
  out.reserve(ABytes.size() * 2);
  for (uint8_t b : ABytes) {
    // The high nibble comes first, so byte 0xAB gives "AB" or "ab".
    out += static_cast<char16_t>(ADigits[b >> 4]);
    out += static_cast<char16_t>(ADigits[b & 15]);
  }
  return out;
}

}  // namespace

const TIdCryptoHooks& DefaultCryptoHooks() { return kDefaultHooks; }
TIdCryptoHooks& CryptoHooks() { return GHooks; }

void CheckMD4Permitted() { CheckPermitted(u"MD4"); }
void CheckMD5Permitted() { CheckPermitted(u"MD5"); }

String BytesToHex(const TIdBytes& ABytes) { return Hex(ABytes, "0123456789ABCDEF"); }
String BytesToHexLower(const TIdBytes& ABytes) { return Hex(ABytes, "0123456789abcdef"); }

TIdBytes RandomBytes(size_t ACount) {
  TIdBytes out(ACount);
  RandomBytes(out.data(), ACount);
  return out;
}

// ---- TIdHash -----------------------------------------------------------------------------

TIdBytes TIdHash::HashString(const String& ASrc, const IIdTextEncoding& ADestEncoding) {
  return HashBytes(BytesFromText(ASrc, ADestEncoding));
}

String TIdHash::HashStringAsHex(const String& AStr, const IIdTextEncoding& ADestEncoding) {
  return DigestToHex(HashString(AStr, ADestEncoding));
}

TIdBytes TIdHash::HashBytes(const TIdBytes& ASrc) {
  TMemoryStream stream;
  // An empty buffer writes nothing, and the digest of zero bytes is still computed.
  if (!ASrc.empty()) stream.WriteBuffer(ASrc.data(), static_cast<int64_t>(ASrc.size()));
  stream.SetPosition(0);
  return DigestStream(stream, static_cast<int64_t>(ASrc.size()));
}

String TIdHash::HashBytesAsHex(const TIdBytes& ASrc) { return DigestToHex(HashBytes(ASrc)); }

TIdBytes TIdHash::HashStream(TStream& AStream) { return HashStream(AStream, -1, -1); }

String TIdHash::HashStreamAsHex(TStream& AStream) { return DigestToHex(HashStream(AStream)); }

TIdBytes TIdHash::HashStream(TStream& AStream, int64_t AStartPos, int64_t ASize) {
  if (AStartPos >= 0) AStream.SetPosition(AStartPos);
  // With Size 100 and position 30 the count is 70, cut to 50 when ASize is 50; a position past the
  // end gives 0.
  int64_t count = std::max<int64_t>(AStream.Size() - AStream.Position(), 0);
  if (ASize >= 0) count = std::min(count, ASize);
  return DigestStream(AStream, count);
}

String TIdHash::HashStreamAsHex(TStream& AStream, int64_t AStartPos, int64_t ASize) {
  return DigestToHex(HashStream(AStream, AStartPos, ASize));
}

// ---- Through the hooks -------------------------------------------------------------------

bool TIdHashIntF::IsIntfAvailable(TIdHashAlgorithm AAlgorithm) {
  return GHooks.HashIntfAvailable() && GHooks.HashAlgAvailable(AAlgorithm);
}

TIdBytes TIdHashIntF::DigestStream(TStream& AStream, int64_t ASize) {
  TIdHashContext context = NewHookContext();
  try {
    uint8_t piece[2048];
    for (int64_t left = ASize; left > 0;) {
      // ASize 5000 goes to the update slot in pieces of 2048, 2048 and 904.
      const int64_t wanted = std::min<int64_t>(left, sizeof piece);
      const int64_t n = AStream.Read(piece, wanted);
      if (n <= 0) break;
      GHooks.HashUpdate(context, piece, static_cast<size_t>(n));
      // A short read means the stream has ended, so the loop stops without reading again.
      if (n < wanted) break;
      left -= n;
    }
  } catch (...) {
    GHooks.HashFinal(context);
    throw;
  }
  return GHooks.HashFinal(context);
}

bool TIdHashHookOnly::IsAvailable(TIdHashAlgorithm AAlgorithm) {
  // The library is started first so the availability answers reflect it; when it cannot start, the
  // algorithm is not asked.
  return GHooks.StartLibrary() && IsIntfAvailable(AAlgorithm);
}

TIdBytes TIdHashNativeAndIntF::DigestStream(TStream& AStream, int64_t ASize) {
  // HooksAvailable is asked on every call, so an object moves to the hooks once the library serves
  // its algorithm.
  return HooksAvailable() ? TIdHashIntF::DigestStream(AStream, ASize) : OwnDigestStream(AStream, ASize);
}

}  // namespace vyn
