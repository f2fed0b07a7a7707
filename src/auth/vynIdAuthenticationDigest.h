// The Digest scheme (RFC 2617, and RFC 7616's SHA-256 and SHA-512-256): answers a
// server's nonce with a hash over the credentials, the nonce, a nonce count and client
// nonce and the request's method and URI.
#pragma once

#include <memory>

#include "vynIdAuthentication.h"
#include "vynIdHash.h"

namespace vyn {

VYN_EXCEPTION_CLASS(EIdInvalidAlgorithm, EIdException);
// A Digest challenge that cannot be answered for what it lacks: no nonce.
VYN_EXCEPTION_CLASS(EIdDigestChallengeError, EIdException);

inline constexpr char16_t RSHTTPAuthInvalidHash[] =
    u"Unsupported hash algorithm. This implementation supports only MD5 encoding.";
inline constexpr char16_t RSHTTPDigestNoNonce[] = u"Digest challenge has no nonce";

class TIdDigestAuthentication : public TIdAuthentication {
public:
  TIdDigestAuthentication();
  ~TIdDigestAuthentication() override;

  int32_t Steps() const override { return 1; }
  // Records the method and URI the next answer signs (and forgets the body).
  void SetRequest(const String& AMethod, const String& AUri) override;
  // The body of the request about to be written (null for none), set after SetRequest:
  // a qop=auth-int answer hashes it from its start (the engine rewinds it before
  // sending). Kept for the next answer only.
  void SetRequestBody(TStream* ABody) { FBody = ABody; }
  // Step 0: the bare word "Digest". Step 1: the signed answer to the chosen challenge;
  // it counts the nonce up and goes back to step 0, so that a later request on the same
  // object first obtains a fresh challenge. User name and password are hashed as UTF-8;
  // a user name that is not printable ASCII goes as "username*" (UTF-8, percent-encoded).
  String Authentication() override;

  const String& Method() const { return FMethod; }
  void SetMethod(const String& AValue) { FMethod = AValue; }
  const String& Uri() const { return FUri; }
  void SetUri(const String& AValue) { FUri = AValue; }
  // The text whose hash enters a qop=auth-int answer when no request body was set.
  const String& EntityBody() const { return FEntityBody; }
  void SetEntityBody(const String& AValue) { FEntityBody = AValue; }

  // What the chosen challenge said.
  const String& Realm() const { return FRealm; }
  bool Stale() const { return FStale; }
  const String& Opaque() const { return FOpaque; }
  const TStringList* Domain() const { return FDomain.get(); }
  const String& Nonce() const { return FNonce; }
  int32_t NonceCount() const { return FNonceCount; }
  const String& Algorithm() const { return FAlgorithm; }
  const TStringList* QopOptions() const { return FQopOptions.get(); }

protected:
  // Chooses the first Digest challenge, in the order received, whose algorithm can be
  // answered (MD5, SHA-256, SHA-512-256 and their -sess forms; none named means MD5;
  // the SHA-2 ones need the crypto library, MD5 is refused in FIPS mode) and that has a
  // nonce, and reads it. When no offered line can be answered: EIdFIPSAlgorithmNotAllowed
  // when MD5 was refused in FIPS mode, else EIdDigestChallengeError when a line lacked
  // its nonce, else EIdInvalidAlgorithm. Asks for credentials when there is no user name.
  TIdAuthWhatsNext DecideNext() override;
  // A fresh client nonce for each answer: 32 lower-case hexadecimal digits of random
  // bytes. Virtual so that a test can fix it.
  virtual String NewCNonce();

private:
  String FRealm;
  bool FStale = false;
  String FOpaque;
  std::unique_ptr<TStringList> FDomain;
  String FNonce;
  int32_t FNonceCount = 0;
  String FAlgorithm;
  String FMethod;
  String FUri;
  String FEntityBody;
  TStream* FBody = nullptr;  // from SetRequestBody until the next answer
  std::unique_ptr<TStringList> FQopOptions;
  TIdHashAlgorithm FHashAlgorithm = haMD5;  // the hash FAlgorithm names
  bool FSession = false;                    // FAlgorithm is a -sess form
};

}  // namespace vyn
