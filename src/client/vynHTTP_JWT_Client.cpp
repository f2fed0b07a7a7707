/*
 * Builds and signs JSON Web Tokens for a token-source component. The header and payload documents
 * rebuild their JSON on every JSONText call: fixed claims first, then the extra key=value pairs,
 * each typed as a boolean, a 64-bit integer or a quoted string. The option records copy into their
 * owned nested records through Assign. Start calls Sign, which stamps iat and exp when
 * RefreshTokenAfter is positive and picks a signer family from the header's alg. Compose then
 * joins the Base64url header and payload with the Base64url signature, and the token, or any
 * Exception or std::exception, is handed out through FireAuthToken or FireAuthTokenError instead
 * of being raised.
 */
#include "vynHTTP_JWT_Client.h"

#include <ctime>

#include "vynIdCoderMIME.h"
#include "vynIdHMAC.h"
#include "vynIdHashSHA.h"
#include "vynIdResourceStrings.h"
#include "vynIdSignHooks.h"

namespace vyn {

String JWTAlgorithmText(TvynHTTP_JWT_Algorithm AAlgorithm) {
  // The table is indexed by the enum's value, so its order must follow the enum's order.
  static constexpr const char16_t* kNames[] = {u"",      u"HS256", u"HS384", u"HS512", u"RS256",
                                                u"RS384", u"RS512", u"ES256", u"ES384", u"ES512"};
  // A value past jwtES512 gives empty text instead of reading past the table.
  return AAlgorithm <= jwtES512 ? kNames[AAlgorithm] : u"";
}

// Converts standard MIME Base64 to the URL alphabet. Line breaks and padding are dropped, '+'
// becomes '-' and '/' becomes '_'; for example, bytes FB FF encode as "+/8=" and come out as
// "-_8".
String Base64URLEncode(const TIdBytes& ABytes) {
  String out;
  for (const char16_t c : TIdEncoderMIME::EncodeBytes(ABytes)) {
    switch (c) {
      case u'\r':
      case u'\n':
      case u'=': break;
      case u'+': out += u'-'; break;
      case u'/': out += u'_'; break;
      default: out += c;
    }
  }
  return out;
}

// JWS segments are Base64url of UTF-8, whatever code page the system uses.
String EncodeSegment(const String& AJSONText) { return Base64URLEncode(BytesFromText(AJSONText, EncodingUTF8())); }

namespace {

// String claims are escaped for JSON, with DEL too.
String JSONEscape(const String& AValue) { return TvynJSON::EscapeText(AValue, 127); }

// A decimal signed 64-bit integer, nothing else (no blanks, no hexadecimal).
bool ReadsAsInt64(const String& AText, int64_t& AValue) {
  // This counts the one leading sign character, not digits. A lone "-" or an empty text fails;
  // "-12" passes, while " 12" and "0x1F" fail at the loop, and TryStrToInt64 still rejects what
  // does not fit in 64 bits.
  const size_t digits = AText.starts_with(u'-') || AText.starts_with(u'+') ? 1 : 0;
  if (AText.size() == digits) return false;
  for (size_t i = digits; i < AText.size(); ++i)
    if (AText[i] < u'0' || AText[i] > u'9') return false;
  return TryStrToInt64(AText, AValue);
}

}  // namespace

// ---- Claims documents ----------------------------------------------------------------------

TvynHTTP_JWTBase_JSON::TvynHTTP_JWTBase_JSON() = default;
TvynHTTP_JWTBase_JSON::~TvynHTTP_JWTBase_JSON() = default;

TvynJSON& TvynHTTP_JWTBase_JSON::JSON() {
  if (!FJSON) FJSON.reset(new TvynJSON());  // freed through Free by the deleter
  return *FJSON;
}

const TStringList& TvynHTTP_JWTBase_JSON::KeyValues() const {
  // The list is made on first read, even through a const reference, so AddKeyValue, ClearKeyValues
  // and Assign never meet a null list.
  if (!FKeyValue) FKeyValue = std::make_unique<TStringList>();
  return *FKeyValue;
}

// Only the key-value list is copied; the JSON document is not, because JSONText rebuilds it from
// the fields and the list on every call.
void TvynHTTP_JWTBase_JSON::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TvynHTTP_JWTBase_JSON*>(ASource)) {
    ClearKeyValues();
    FKeyValue->Assign(&source->KeyValues());
    return;
  }
  TPersistent::Assign(ASource);
}

void TvynHTTP_JWTBase_JSON::AddKeyValue(const String& AKey, const String& AValue) {
  // Called only to make sure the list exists. A key added twice is stored twice, as two lines.
  KeyValues();
  FKeyValue->Add(AKey + u"=" + AValue);
}

void TvynHTTP_JWTBase_JSON::AddKeyValue(const String& AKey, bool AValue) {
  // Stored as text and turned back into a JSON boolean by JSONText, so a string claim whose value
  // is "true" also comes out as a boolean.
  AddKeyValue(AKey, AValue ? u"true" : u"false");
}

void TvynHTTP_JWTBase_JSON::ClearKeyValues() {
  KeyValues();
  FKeyValue->Clear();
}

// Subclasses call this first and then add their fixed claims, so each JSONText call starts from an
// empty document and the extra pairs land after the fixed claims.
void TvynHTTP_JWTBase_JSON::BuildJSON() { JSON().Clear(); }

void TvynHTTP_JWTBase_JSON::AddString(const String& AName, const String& AValue) {
  // Quoted even when the text begins with a bracket: a claim is never a fragment.
  const IvynObjectJSONRef item = JSON().AddPair(AName, JSONEscape(AValue));
  static_cast<TvynObjectJSON*>(item.Get())->SetQuoted(true);
}

// The line is split at its first '='. For example, "n=42" gives the number 42, "id=007" gives the
// number 7, "ok=false" gives a boolean, and a line "x" with no '=' gives "x" with an empty string.
String TvynHTTP_JWTBase_JSON::JSONText() {
  BuildJSON();
  const TStringList& lines = KeyValues();
  for (int i = 0; i < lines.Count(); ++i) {
    const String& line = lines.Line(i);
    const size_t equals = line.find(u'=');
    // A name is a JSON string as a value is: a quote in it must not end it.
    const String key = JSONEscape(line.substr(0, equals));
    const String value = equals == String::npos ? String() : line.substr(equals + 1);
    int64_t number = 0;
    if (value == u"true" || value == u"false")
      JSON().AddPair(key, value == u"true");
    else if (ReadsAsInt64(value, number))
      JSON().AddPair(key, number);
    else
      AddString(key, value);
  }
  return JSON().Text();
}

// Copies alg, kid and typ, then lets the base copy the key-value list.
void TvynHTTP_JWTHeader::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TvynHTTP_JWTHeader*>(ASource)) {
    Falg = source->Falg;
    Fkid = source->Fkid;
    Ftyp = source->Ftyp;
  }
  TvynHTTP_JWTBase_JSON::Assign(ASource);
}

// An empty "typ" is left out, as "kid" is: an empty type names nothing.
void TvynHTTP_JWTHeader::BuildJSON() {
  TvynHTTP_JWTBase_JSON::BuildJSON();
  // alg is always written, even when its text is empty.
  AddString(u"alg", JWTAlgorithmText(Falg));
  if (!Ftyp.empty()) AddString(u"typ", Ftyp);
  if (!Fkid.empty()) AddString(u"kid", Fkid);
}

// Copies the string claims and the numeric times, then lets the base copy the key-value list.
void TvynHTTP_JWTPayload::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TvynHTTP_JWTPayload*>(ASource)) {
    Faud = source->Faud;
    Fiss = source->Fiss;
    Fsub = source->Fsub;
    Fjti = source->Fjti;
    Fexp = source->Fexp;
    Fiat = source->Fiat;
    Fnbf = source->Fnbf;
  }
  TvynHTTP_JWTBase_JSON::Assign(ASource);
}

void TvynHTTP_JWTPayload::BuildJSON() {
  TvynHTTP_JWTBase_JSON::BuildJSON();
  // An empty string claim is left out. The claims are written in this order: iss, sub, aud, jti,
  // then iat, exp, nbf.
  for (const auto& [name, value] : {std::pair{u"iss", &Fiss}, {u"sub", &Fsub}, {u"aud", &Faud}, {u"jti", &Fjti}})
    if (!value->empty()) AddString(name, *value);
  // A time of zero or less counts as unset and is left out.
  for (const auto& [name, value] : {std::pair{u"iat", Fiat}, {u"exp", Fexp}, {u"nbf", Fnbf}})
    if (value > 0) JSON().AddPair(name, value);
}

// ---- Options -------------------------------------------------------------------------------

void TvynHTTP_JWT_Client_HS_Options::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TvynHTTP_JWT_Client_HS_Options*>(ASource)) {
    FSecret = source->FSecret;
    return;
  }
  TPersistent::Assign(ASource);
}

void TvynHTTP_JWT_Client_Key_Options::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TvynHTTP_JWT_Client_Key_Options*>(ASource)) {
    // The key lines are copied into this record's own list, not shared with the source.
    FPrivateKey->Assign(source->FPrivateKey.get());
    return;
  }
  TPersistent::Assign(ASource);
}

void TvynHTTP_JWT_Client_Algorithms_Options::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TvynHTTP_JWT_Client_Algorithms_Options*>(ASource)) {
    FES->Assign(source->FES.get());
    FHS->Assign(source->FHS.get());
    FRS->Assign(source->FRS.get());
    return;
  }
  TPersistent::Assign(ASource);
}

// Every nested record exists from construction on, so Assign and the signers dereference them
// without checks.
TvynHTTP_JWT_Client_Options::TvynHTTP_JWT_Client_Options()
    : FAlgorithms(std::make_unique<TvynHTTP_JWT_Client_Algorithms_Options>()),
      FHeader(std::make_unique<TvynHTTP_JWTHeader>()),
      FPayload(std::make_unique<TvynHTTP_JWTPayload>()),
      FOpenSSL_Options(std::make_unique<TvynSocketOpenSSL_Options>()) {}

TvynHTTP_JWT_Client_Options::~TvynHTTP_JWT_Client_Options() = default;

void TvynHTTP_JWT_Client_Options::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TvynHTTP_JWT_Client_Options*>(ASource)) {
    FHeader->Assign(source->FHeader.get());
    FPayload->Assign(source->FPayload.get());
    FAlgorithms->Assign(source->FAlgorithms.get());
    FOpenSSL_Options->Assign(source->FOpenSSL_Options.get());
    // The refresh interval is copied with the nested records, so a copy stamps its tokens the same
    // way.
    FRefreshTokenAfter = source->FRefreshTokenAfter;
    return;
  }
  TPersistent::Assign(ASource);
}

// ---- Signers -------------------------------------------------------------------------------

namespace {

void RequireLibrary() {
  // The HMAC and ECDSA signers call this first; if the crypto library cannot start, EIdException
  // is raised with the library-load message.
  if (!CryptoHooks().StartLibrary()) EIdException::Toss(RSOSSLCouldNotLoadSSLLibrary);
}

template <class THMAC, class THash>
TIdBytes HMACOf(const TIdBytes& AInput, const TIdBytes& AKey, const char16_t* AName) {
  RequireLibrary();
  if (!THash::IsAvailable()) throw Exception(String(AName) + u" hashing is not available!");
  // An empty key would make the HMAC class pick a random one: a token nobody can check.
  if (AKey.empty()) throw Exception(u"HMAC secret cannot be empty.");
  THMAC hmac;
  hmac.SetKey(AKey);
  return hmac.HashValue(AInput, -1);
}

template <class THash>
TIdBytes ECDSAOf(const TIdBytes& AInput, const TIdBytes& AKey, size_t ARawSize) {
  RequireLibrary();
  // The input is hashed here and the digest is signed; ARawSize is the raw signature length handed
  // to the hook (64, 96 or 132 bytes below).
  return SignHooks().SignECDSA(THash().HashBytes(AInput), AKey, ARawSize);
}

}  // namespace

TIdBytes TvynHTTP_JWT_HMAC::SignHMAC256(const TIdBytes& AInput, const TIdBytes& AKey) {
  return HMACOf<TIdHMACSHA256, TIdHashSHA256>(AInput, AKey, u"SHA256");
}
TIdBytes TvynHTTP_JWT_HMAC::SignHMAC384(const TIdBytes& AInput, const TIdBytes& AKey) {
  return HMACOf<TIdHMACSHA384, TIdHashSHA384>(AInput, AKey, u"SHA384");
}
TIdBytes TvynHTTP_JWT_HMAC::SignHMAC512(const TIdBytes& AInput, const TIdBytes& AKey) {
  return HMACOf<TIdHMACSHA512, TIdHashSHA512>(AInput, AKey, u"SHA512");
}

TIdBytes TvynHTTP_JWT_RSA::SignRSA256(const TIdBytes& AInput, const TIdBytes& AKey) {
  // The RSA hook gets the unhashed input together with the hash algorithm to use.
  return SignHooks().SignRSA(haSHA256, AInput, AKey);
}
TIdBytes TvynHTTP_JWT_RSA::SignRSA384(const TIdBytes& AInput, const TIdBytes& AKey) {
  return SignHooks().SignRSA(haSHA384, AInput, AKey);
}
TIdBytes TvynHTTP_JWT_RSA::SignRSA512(const TIdBytes& AInput, const TIdBytes& AKey) {
  return SignHooks().SignRSA(haSHA512, AInput, AKey);
}

TIdBytes TvynHTTP_JWT_ES::SignES256(const TIdBytes& AInput, const TIdBytes& AKey) {
  return ECDSAOf<TIdHashSHA256>(AInput, AKey, 64);
}
TIdBytes TvynHTTP_JWT_ES::SignES384(const TIdBytes& AInput, const TIdBytes& AKey) {
  return ECDSAOf<TIdHashSHA384>(AInput, AKey, 96);
}
TIdBytes TvynHTTP_JWT_ES::SignES512(const TIdBytes& AInput, const TIdBytes& AKey) {
  return ECDSAOf<TIdHashSHA512>(AInput, AKey, 132);
}

// ---- The component -------------------------------------------------------------------------

TvynHTTPComponentClient_JWT::TvynHTTPComponentClient_JWT(TComponent* AOwner)
    : TvynHTTPComponentClientAuthToken_Base(AOwner), FJWTOptions(std::make_unique<TvynHTTP_JWT_Client_Options>()) {}

TvynHTTPComponentClient_JWT::~TvynHTTPComponentClient_JWT() = default;

// Nothing is raised from here: a signing failure or an empty token reaches the waiting component
// through FireAuthTokenError. For example, alg jwtNone makes Sign return "", which is reported as
// "JWT Token cannot be empty."
void TvynHTTPComponentClient_JWT::Start() {
  String token;
  try {
    token = Sign();
  } catch (const Exception& E) {
    FireAuthTokenError(u"JWT Error", E.Message(), String());
    return;
  } catch (const std::exception& E) {
    FireAuthTokenError(u"JWT Error", FromUtf8(E.what()), String());
    return;
  }
  if (token.empty())
    FireAuthTokenError(u"JWT Error", u"JWT Token cannot be empty.", String());
  else
    FireAuthToken(u"Bearer", token, String());
}

String TvynHTTPComponentClient_JWT::Sign() {
  // The stamps are written into the payload options and stay there. With RefreshTokenAfter 3600
  // and a clock reading 1000, iat becomes 1000 and exp becomes 4600; at zero or below, whatever
  // iat and exp were set to is used.
  if (const int32_t refresh = FJWTOptions->RefreshTokenAfter(); refresh > 0) {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    FJWTOptions->Payload()->Setiat(now);
    FJWTOptions->Payload()->Setexp(now + refresh);
  }
  switch (FJWTOptions->Header()->alg()) {
    case jwtHS256:
    case jwtHS384:
    case jwtHS512: return SignHS();
    case jwtRS256:
    case jwtRS384:
    case jwtRS512: return SignRS();
    case jwtES256:
    case jwtES384:
    case jwtES512: return SignES();
    case jwtNone: break;
  }
  // Reached for jwtNone or a value outside the enum; the empty result is turned into an error by
  // Start.
  return String();
}

template <class TSign>
String TvynHTTPComponentClient_JWT::Compose(const TIdBytes& AKey, TSign ASign) {
  // OpenSSL is prepared from the options on every token, before any signer runs.
  PrepareOpenSSL(*FJWTOptions->OpenSSL_Options());
  // Both segments are rebuilt here, so the fresh iat and exp and the current key-value pairs are
  // part of every token.
  const String head = EncodeSegment(FJWTOptions->Header()->JSONText()) + u"." +
                      EncodeSegment(FJWTOptions->Payload()->JSONText());
  // The signature covers the UTF-8 bytes of "header.payload", the exact text that begins the
  // token.
  return head + u"." + Base64URLEncode(ASign(BytesFromText(head, EncodingUTF8()), AKey));
}

namespace {
// The PEM lines are joined by the list's Text and sent as UTF-8 bytes.
TIdBytes KeyBytes(const TStringList& APEM) { return BytesFromText(APEM.Text(), EncodingUTF8()); }
}  // namespace

String TvynHTTPComponentClient_JWT::SignHS() {
  // The signer is made once and reused for later tokens.
  if (!FJWTHMAC) FJWTHMAC = std::make_unique<TvynHTTP_JWT_HMAC>();
  // An empty secret gives an empty key, which HMACOf refuses by raising; Start then reports it.
  const TIdBytes key = BytesFromText(FJWTOptions->Algorithms()->HS()->Secret(), EncodingUTF8());
  return Compose(key, [this](const TIdBytes& AInput, const TIdBytes& AKey) {
    // The lambda reads alg again and picks the SHA size of the HMAC.
    switch (FJWTOptions->Header()->alg()) {
      case jwtHS256: return FJWTHMAC->SignHMAC256(AInput, AKey);
      case jwtHS384: return FJWTHMAC->SignHMAC384(AInput, AKey);
      case jwtHS512: return FJWTHMAC->SignHMAC512(AInput, AKey);
      default: return TIdBytes();
    }
  });
}

String TvynHTTPComponentClient_JWT::SignRS() {
  if (!FJWTRSA) FJWTRSA = std::make_unique<TvynHTTP_JWT_RSA>();
  return Compose(KeyBytes(*FJWTOptions->Algorithms()->RS()->PrivateKey()),
                 [this](const TIdBytes& AInput, const TIdBytes& AKey) {
                   // The lambda reads alg again and picks the SHA size of the RSA signature.
                   switch (FJWTOptions->Header()->alg()) {
                     case jwtRS256: return FJWTRSA->SignRSA256(AInput, AKey);
                     case jwtRS384: return FJWTRSA->SignRSA384(AInput, AKey);
                     case jwtRS512: return FJWTRSA->SignRSA512(AInput, AKey);
                     default: return TIdBytes();
                   }
                 });
}

String TvynHTTPComponentClient_JWT::SignES() {
  // The signer is made once and reused for later tokens.
  if (!FJWTES) FJWTES = std::make_unique<TvynHTTP_JWT_ES>();
  return Compose(KeyBytes(*FJWTOptions->Algorithms()->ES()->PrivateKey()),
                 [this](const TIdBytes& AInput, const TIdBytes& AKey) {
                   // The lambda reads alg again and picks the curve size of the ECDSA signature.
                   switch (FJWTOptions->Header()->alg()) {
                     case jwtES256: return FJWTES->SignES256(AInput, AKey);
                     case jwtES384: return FJWTES->SignES384(AInput, AKey);
                     case jwtES512: return FJWTES->SignES512(AInput, AKey);
                     default: return TIdBytes();
                   }
                 });
}

}  // namespace vyn
