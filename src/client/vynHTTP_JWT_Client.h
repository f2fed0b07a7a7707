// The JWT token source: signs a JSON Web Token in compact form (header, payload and
// signature, each Base64url without padding, joined by ".") on every Start and reports
// it at once with the type "Bearer". HMAC signatures go through the hashing layer's
// HMAC hooks, RSA and ECDSA signatures through its signing hooks; whichever crypto
// library the binding loads serves them, chosen by the token source's OpenSSL options.
//
// Threads: distinct token sources may be used on different threads at once; one is used by
// one thread at a time. Start signs on the calling thread and calls OnAuthToken or
// OnAuthTokenError there, before it returns.
#pragma once

#include <cstdint>
#include <memory>

#include "vynHTTP_AuthToken.h"
#include "vynIdHash.h"
#include "vynJSON.h"
#include "vynSocket_Classes.h"

namespace vyn {

// How a token is signed ("alg" of its header).
enum TvynHTTP_JWT_Algorithm : uint8_t {
  jwtNone,   // none chosen: no token is signed
  jwtHS256,  // HMAC with SHA-256, over the shared secret
  jwtHS384,  // HMAC with SHA-384
  jwtHS512,  // HMAC with SHA-512
  jwtRS256,  // RSA PKCS#1 v1.5 with SHA-256, with the private key
  jwtRS384,  // RSA PKCS#1 v1.5 with SHA-384
  jwtRS512,  // RSA PKCS#1 v1.5 with SHA-512
  jwtES256,  // ECDSA on P-256 with SHA-256, with the private key
  jwtES384,  // ECDSA on P-384 with SHA-384
  jwtES512   // ECDSA on P-521 with SHA-512
};

// "HS256" ... "ES512"; empty for jwtNone.
String JWTAlgorithmText(TvynHTTP_JWT_Algorithm AAlgorithm);

// Base64url without padding and without line breaks.
String Base64URLEncode(const TIdBytes& ABytes);
// The UTF-8 bytes of a JSON text, Base64url-encoded: one segment of a token.
String EncodeSegment(const String& AJSONText);

// A JSON document built from claims and from extra name=value lines.
class TvynHTTP_JWTBase_JSON : public TPersistent {
public:
  TvynHTTP_JWTBase_JSON();
  ~TvynHTTP_JWTBase_JSON() override;

  void Assign(const TPersistent* ASource) override;

  // Extra members, written after the claims in the order added: "true" and "false"
  // become Booleans, a decimal 64-bit integer a number, anything else an escaped
  // string. A key that names a claim replaces its value.
  void AddKeyValue(const String& AKey, const String& AValue);
  void AddKeyValue(const String& AKey, const char16_t* AValue) { AddKeyValue(AKey, String(AValue)); }
  void AddKeyValue(const String& AKey, bool AValue);
  void ClearKeyValues();
  const TStringList& KeyValues() const;

  virtual String JSONText();

protected:
  // Clears the document; subclasses then add their claims.
  virtual void BuildJSON();
  TvynJSON& JSON();
  // A string member, escaped and always quoted.
  void AddString(const String& AName, const String& AValue);

private:
  std::unique_ptr<TvynJSON, TComponentFree> FJSON;
  mutable std::unique_ptr<TStringList> FKeyValue;
};

class TvynHTTP_JWTHeader : public TvynHTTP_JWTBase_JSON {
public:
  void Assign(const TPersistent* ASource) override;

  TvynHTTP_JWT_Algorithm alg() const { return Falg; }
  void Setalg(TvynHTTP_JWT_Algorithm AValue) { Falg = AValue; }
  const String& kid() const { return Fkid; }
  void Setkid(const String& AValue) { Fkid = AValue; }
  const String& typ() const { return Ftyp; }
  void Settyp(const String& AValue) { Ftyp = AValue; }

protected:
  // "alg", then "typ" and "kid" when not empty.
  void BuildJSON() override;

private:
  TvynHTTP_JWT_Algorithm Falg = jwtNone;
  String Fkid;
  String Ftyp = u"JWT";
};

class TvynHTTP_JWTPayload : public TvynHTTP_JWTBase_JSON {
public:
  void Assign(const TPersistent* ASource) override;

  const String& aud() const { return Faud; }
  void Setaud(const String& AValue) { Faud = AValue; }
  const String& iss() const { return Fiss; }
  void Setiss(const String& AValue) { Fiss = AValue; }
  const String& sub() const { return Fsub; }
  void Setsub(const String& AValue) { Fsub = AValue; }
  const String& jti() const { return Fjti; }
  void Setjti(const String& AValue) { Fjti = AValue; }
  // Unix times in seconds; written only when above 0.
  int64_t exp() const { return Fexp; }
  void Setexp(int64_t AValue) { Fexp = AValue; }
  int64_t iat() const { return Fiat; }
  void Setiat(int64_t AValue) { Fiat = AValue; }
  int64_t nbf() const { return Fnbf; }
  void Setnbf(int64_t AValue) { Fnbf = AValue; }

protected:
  // "iss", "sub", "aud", "jti" when not empty, then "iat", "exp", "nbf" when above 0.
  void BuildJSON() override;

private:
  String Faud, Fiss, Fsub, Fjti;
  int64_t Fexp = 0, Fiat = 0, Fnbf = 0;
};

class TvynHTTP_JWT_Client_Algorithm_Options : public TPersistent {};

class TvynHTTP_JWT_Client_HS_Options : public TvynHTTP_JWT_Client_Algorithm_Options {
public:
  void Assign(const TPersistent* ASource) override;
  // The HMAC key: its UTF-8 bytes.
  const String& Secret() const { return FSecret; }
  void SetSecret(const String& AValue) { FSecret = AValue; }

private:
  String FSecret;
};

// The PEM text of a private key.
class TvynHTTP_JWT_Client_Key_Options : public TvynHTTP_JWT_Client_Algorithm_Options {
public:
  void Assign(const TPersistent* ASource) override;
  TStringList* PrivateKey() const { return FPrivateKey.get(); }
  void SetPrivateKey(const TStrings* AValue) { FPrivateKey->Assign(AValue); }

private:
  std::unique_ptr<TStringList> FPrivateKey = std::make_unique<TStringList>();
};

class TvynHTTP_JWT_Client_RS_Options : public TvynHTTP_JWT_Client_Key_Options {};
class TvynHTTP_JWT_Client_ES_Options : public TvynHTTP_JWT_Client_Key_Options {};

class TvynHTTP_JWT_Client_Algorithms_Options : public TPersistent {
public:
  void Assign(const TPersistent* ASource) override;
  TvynHTTP_JWT_Client_ES_Options* ES() const { return FES.get(); }
  TvynHTTP_JWT_Client_HS_Options* HS() const { return FHS.get(); }
  TvynHTTP_JWT_Client_RS_Options* RS() const { return FRS.get(); }

private:
  std::unique_ptr<TvynHTTP_JWT_Client_ES_Options> FES = std::make_unique<TvynHTTP_JWT_Client_ES_Options>();
  std::unique_ptr<TvynHTTP_JWT_Client_HS_Options> FHS = std::make_unique<TvynHTTP_JWT_Client_HS_Options>();
  std::unique_ptr<TvynHTTP_JWT_Client_RS_Options> FRS = std::make_unique<TvynHTTP_JWT_Client_RS_Options>();
};

class TvynHTTP_JWT_Client_Options : public TPersistent {
public:
  TvynHTTP_JWT_Client_Options();
  ~TvynHTTP_JWT_Client_Options() override;
  void Assign(const TPersistent* ASource) override;

  TvynHTTP_JWT_Client_Algorithms_Options* Algorithms() const { return FAlgorithms.get(); }
  TvynHTTP_JWTHeader* Header() const { return FHeader.get(); }
  TvynHTTP_JWTPayload* Payload() const { return FPayload.get(); }
  // The OpenSSL generation and library folder that signing loads.
  TvynSocketOpenSSL_Options* OpenSSL_Options() const { return FOpenSSL_Options.get(); }
  void SetOpenSSL_Options(const TvynSocketOpenSSL_Options* AValue) { FOpenSSL_Options->Assign(AValue); }

  // When above 0, "iat" and "exp" are set at each signing, and the HTTP client
  // component signs a new token after this many seconds; 0: every request.
  int32_t RefreshTokenAfter() const { return FRefreshTokenAfter; }
  void SetRefreshTokenAfter(int32_t AValue) { FRefreshTokenAfter = AValue; }

private:
  std::unique_ptr<TvynHTTP_JWT_Client_Algorithms_Options> FAlgorithms;
  std::unique_ptr<TvynHTTP_JWTHeader> FHeader;
  std::unique_ptr<TvynHTTP_JWTPayload> FPayload;
  std::unique_ptr<TvynSocketOpenSSL_Options> FOpenSSL_Options;
  int32_t FRefreshTokenAfter = 0;
};

// ---- Signers: the bytes to sign and the key bytes in, the signature bytes out ---------------

class TvynHTTP_JWT_Base : public TObject {};

class TvynHTTP_JWT_HMAC : public TvynHTTP_JWT_Base {
public:
  TIdBytes SignHMAC256(const TIdBytes& AInput, const TIdBytes& AKey);
  TIdBytes SignHMAC384(const TIdBytes& AInput, const TIdBytes& AKey);
  TIdBytes SignHMAC512(const TIdBytes& AInput, const TIdBytes& AKey);
};

// AKey: the PEM text of the private key, as bytes.
class TvynHTTP_JWT_RSA : public TvynHTTP_JWT_Base {
public:
  TIdBytes SignRSA256(const TIdBytes& AInput, const TIdBytes& AKey);
  TIdBytes SignRSA384(const TIdBytes& AInput, const TIdBytes& AKey);
  TIdBytes SignRSA512(const TIdBytes& AInput, const TIdBytes& AKey);
};

// The signature in the fixed form r || s, each number big-endian and right-aligned in
// half of 64, 96 or 132 bytes.
class TvynHTTP_JWT_ES : public TvynHTTP_JWT_Base {
public:
  TIdBytes SignES256(const TIdBytes& AInput, const TIdBytes& AKey);
  TIdBytes SignES384(const TIdBytes& AInput, const TIdBytes& AKey);
  TIdBytes SignES512(const TIdBytes& AInput, const TIdBytes& AKey);
};

class TvynHTTPComponentClient_JWT : public TvynHTTPComponentClientAuthToken_Base {
public:
  explicit TvynHTTPComponentClient_JWT(TComponent* AOwner = nullptr);
  ~TvynHTTPComponentClient_JWT() override;

  // Signs a token and reports it before returning: OnAuthToken with "Bearer", or
  // OnAuthTokenError with "JWT Error" and the reason. Raises only what a handler raises.
  void Start() override;
  // The token; empty for jwtNone. Raises what signing raises.
  String Sign();

  TvynHTTP_JWT_Client_Options* JWTOptions() const { return FJWTOptions.get(); }
  void SetJWTOptions(const TvynHTTP_JWT_Client_Options* AValue) { FJWTOptions->Assign(AValue); }

protected:
  // Each gives the complete token for its family's algorithms, signed with the
  // family's key; an algorithm of another family gives an empty signature.
  virtual String SignHS();
  virtual String SignRS();
  virtual String SignES();

private:
  // Header and payload segments, and the signature of their joint text made by ASign.
  template <class TSign>
  String Compose(const TIdBytes& AKey, TSign ASign);

  std::unique_ptr<TvynHTTP_JWT_HMAC> FJWTHMAC;
  std::unique_ptr<TvynHTTP_JWT_RSA> FJWTRSA;
  std::unique_ptr<TvynHTTP_JWT_ES> FJWTES;
  std::unique_ptr<TvynHTTP_JWT_Client_Options> FJWTOptions;
};

}  // namespace vyn
