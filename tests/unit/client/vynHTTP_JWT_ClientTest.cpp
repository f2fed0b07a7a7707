/*
 * Tests for the JWT token source: HMAC signing checked against fixed digests, the header and
 * payload JSON the options build, and what Start reports through its two handlers. Tokens are
 * split on dots and their base64url segments decoded back to bytes, so the tests can check the
 * claims and the signature length. Tests that change process-wide state (crypto hooks, sign hooks,
 * the SSL library path) put it back afterwards.
 */
#include "vynHTTP_JWT_Client.h"

#include <gtest/gtest.h>

#include <ctime>

#include "vynCryptoHooks.h"
#include "vynIdCoderMIME.h"
#include "vynIdGlobal.h"
#include "vynIdSignHooks.h"
#include "vynIdSSLOpenSSLHeaders.h"

namespace vyn {
namespace {

// Turns base64url into standard base64 and restores the padding the token form omits, so the MIME
// decoder accepts it; a 22-character segment gets two '=' to reach 24.
TIdBytes FromBase64URL(String AText) {
  for (char16_t& c : AText) c = c == u'-' ? u'+' : c == u'_' ? u'/' : c;
  while (AText.size() % 4) AText += u'=';
  return TIdDecoderMIME::DecodeBytes(AText);
}

// The bytes that get signed: the text as UTF-8, so non-ASCII letters count with their multi-byte
// form.
TIdBytes Utf8(const String& AText) { return BytesFromText(AText, EncodingUTF8()); }

// Starts with one empty segment so a token without dots yields a single part; "a.b.c" yields three
// and "a..b" yields an empty middle one.
std::vector<String> Segments(const String& AToken) {
  std::vector<String> out(1);
  for (char16_t c : AToken) {
    if (c == u'.') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// What Start reported, in order.
struct TReports {
  // One entry per handler call: the kind ("token" or "error") followed by the handler's three
  // strings in order.
  std::vector<std::vector<String>> Calls;
  void Attach(TvynHTTPComponentClient_JWT& AClient) {
    AClient.OnAuthToken = [this](TObject*, const String& AType, const String& AToken, const String& AData) {
      Calls.push_back({u"token", AType, AToken, AData});
    };
    AClient.OnAuthTokenError = [this](TObject*, const String& AError, const String& ADescription,
                                      const String& AData) { Calls.push_back({u"error", AError, ADescription, AData}); };
  }
};

// The JWS example: HS256 over the exact header and payload bytes, CR LF included.
TEST(JWT, Rfc7515AppendixA1) {
  // The header carries CR LF and a space inside; the signature covers these exact bytes, so
  // reformatting the text would change it.
  const String header = u"{\"typ\":\"JWT\",\r\n \"alg\":\"HS256\"}";
  const String payload = u"{\"iss\":\"joe\",\r\n \"exp\":1300819380,\r\n \"http://example.com/is_root\":true}";
  const String head = EncodeSegment(header) + u"." + EncodeSegment(payload);
  EXPECT_EQ(head,
            u"eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
            u"eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ");
  const TIdBytes key =
      FromBase64URL(u"AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow");
  EXPECT_EQ(Base64URLEncode(TvynHTTP_JWT_HMAC().SignHMAC256(Utf8(head), key)),
            u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
}

// The cookbook's HMAC example: the component's own header (a key id, no type) and a
// payload with non-ASCII letters, which segments carry as UTF-8.
TEST(JWT, Rfc7520Section4_4) {
  TvynHTTP_JWTHeader header;
  header.Setalg(jwtHS256);
  // An empty type leaves the typ member out of the header text, so the first segment holds only
  // alg and kid.
  header.Settyp(u"");
  header.Setkid(u"018c0ae5-4d9b-471b-bfd6-eef314bc7037");
  const String payload =
      u"It\u2019s a dangerous business, Frodo, going out your door. You step onto the road, and if you don't keep "
      u"your feet, there\u2019s no knowing where you might be swept off to.";
  const String head = EncodeSegment(header.JSONText()) + u"." + EncodeSegment(payload);
  EXPECT_EQ(head,
            u"eyJhbGciOiJIUzI1NiIsImtpZCI6IjAxOGMwYWU1LTRkOWItNDcxYi1iZmQ2LWVlZjMxNGJjNzAzNyJ9."
            u"SXTigJlzIGEgZGFuZ2Vyb3VzIGJ1c2luZXNzLCBGcm9kbywgZ29pbmcgb3V0IHlvdXIgZG9vci4gWW91IHN0ZXAgb250byB0aGUgcm9h"
            u"ZCwgYW5kIGlmIHlvdSBkb24ndCBrZWVwIHlvdXIgZmVldCwgdGhlcmXigJlzIG5vIGtub3dpbmcgd2hlcmUgeW91IG1pZ2h0IGJlIHN3"
            u"ZXB0IG9mZiB0by4");
  const TIdBytes key = FromBase64URL(u"hJtXIZ2uSN5kbQfbtTNWbpdmhkV8FJG-Onbc6mxCcYg");
  EXPECT_EQ(Base64URLEncode(TvynHTTP_JWT_HMAC().SignHMAC256(Utf8(head), key)),
            u"s0h6KThzkfBBBkLspW1h84VsJZFTsPPqMDA7g1Md7p0");
}

// HS384 and HS512 agree with RFC 4231 test case 2 (key "Jefe").
TEST(JWT, LongerHMACsUseTheirDigest) {
  const TIdBytes input = Utf8(u"what do ya want for nothing?");
  const TIdBytes key = Utf8(u"Jefe");
  TvynHTTP_JWT_HMAC hmac;
  EXPECT_EQ(BytesToHexLower(hmac.SignHMAC384(input, key)),
            u"af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649");
  EXPECT_EQ(BytesToHexLower(hmac.SignHMAC512(input, key)),
            u"164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1"
            u"a34d4a6b4b636e070a38bce737");
}

TEST(JWT, DefaultHeaderSegment) {
  TvynHTTPComponentClient_JWT client;
  client.JWTOptions()->Header()->Setalg(jwtHS256);
  client.JWTOptions()->Algorithms()->HS()->SetSecret(u"secret");
  // Members are written in a fixed order, alg before typ, whatever order they were set in.
  EXPECT_EQ(client.JWTOptions()->Header()->JSONText(), u"{\"alg\":\"HS256\",\"typ\":\"JWT\"}");
  const std::vector<String> parts = Segments(client.Sign());
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], u"eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9");
  // An HS256 signature is one SHA-256 digest, 32 bytes, whatever the secret.
  EXPECT_EQ(FromBase64URL(parts[2]).size(), 32u);
}

TEST(JWT, PayloadClaims) {
  TvynHTTPComponentClient_JWT client;
  TvynHTTP_JWTPayload& payload = *client.JWTOptions()->Payload();
  client.JWTOptions()->Header()->Setalg(jwtHS384);
  client.JWTOptions()->Algorithms()->HS()->SetSecret(u"k");
  payload.Setsub(u"only");
  client.Sign();
  // Without a refresh interval Sign adds no time claims, so only sub is written.
  EXPECT_EQ(payload.JSONText(), u"{\"sub\":\"only\"}");

  // A nonzero interval makes Sign stamp iat with the current time and exp 3600 seconds later, so
  // the payload holds three claims: sub, iat and exp.
  client.JWTOptions()->SetRefreshTokenAfter(3600);
  const int64_t before = std::time(nullptr);
  const std::vector<String> parts = Segments(client.Sign());
  const IvynJSONRef doc = NewJSON();
  doc->Read(EncodingUTF8()->GetString(FromBase64URL(parts[1])));
  EXPECT_EQ(doc->Count(), 3);
  const int64_t iat = StrToInt64(doc->GetNode(u"iat")->Value());
  EXPECT_EQ(StrToInt64(doc->GetNode(u"exp")->Value()) - iat, 3600);
  EXPECT_GE(iat, before);
  // The five-second margin allows for a slow run between reading the clock and signing.
  EXPECT_LE(iat, before + 5);
  EXPECT_EQ(payload.iat(), iat);  // kept in the options

  payload.Setiss(u"me");
  payload.Setaud(u"[\"a\",\"b\"]");
  payload.Setjti(u"q\"\u00e9/\x7f\n");
  payload.Setnbf(5);
  payload.Setiat(0);
  // Zero iat and exp, with the interval back at zero, leave both out of the text; nbf is written
  // because it is nonzero.
  payload.Setexp(0);
  client.JWTOptions()->SetRefreshTokenAfter(0);
  // aud is set as text, so the array-looking value is written as an escaped string, not embedded
  // as an array.
  EXPECT_EQ(payload.JSONText(),
            u"{\"iss\":\"me\",\"sub\":\"only\",\"aud\":\"[\\\"a\\\",\\\"b\\\"]\",\"jti\":\"q\\\"\\u00E9\\/\\u007F\\n\","
            u"\"nbf\":5}");
}

TEST(JWT, KeyValueLines) {
  TvynHTTP_JWTPayload payload;
  payload.Setsub(u"s");
  // Values that read as a decimal integer ("42", "-7") or a boolean ("false") are written
  // unquoted; "42a" and "0x10" stay strings.
  payload.AddKeyValue(u"n", u"42");
  payload.AddKeyValue(u"neg", u"-7");
  payload.AddKeyValue(u"s", u"42a");
  payload.AddKeyValue(u"h", u"0x10");
  payload.AddKeyValue(u"b", true);
  payload.AddKeyValue(u"f", u"false");
  payload.AddKeyValue(u"e", u"x=y \u00e9");
  // Using a claim's name replaces that claim in its place, so sub stays first and appears once.
  payload.AddKeyValue(u"sub", u"replaced");
  // A name is escaped as a value is.
  payload.AddKeyValue(u"q\"\u00e9\\", u"1");
  EXPECT_EQ(payload.JSONText(),
            u"{\"sub\":\"replaced\",\"n\":42,\"neg\":-7,\"s\":\"42a\",\"h\":\"0x10\",\"b\":true,\"f\":false,"
            u"\"e\":\"x=y \\u00E9\",\"q\\\"\\u00E9\\\\\":1}");
  // Building again gives the same text: the document starts afresh each time.
  EXPECT_EQ(payload.JSONText(), payload.JSONText());
  TvynHTTP_JWTPayload copy;
  // Assign copies the key values too; the copy builds the same text.
  copy.Assign(&payload);
  EXPECT_EQ(copy.JSONText(), payload.JSONText());
  // Clearing the key values leaves the claims set through their own setters.
  payload.ClearKeyValues();
  EXPECT_EQ(payload.JSONText(), u"{\"sub\":\"s\"}");
}

TEST(JWT, StartReportsTokenOrError) {
  const struct {
    TvynHTTP_JWT_Algorithm Alg;
    String Secret;
    String Kind;
    String Text;
  } cases[] = {
      {jwtHS512, u"secret", u"token", u"Bearer"},
      {jwtNone, u"secret", u"error", u"JWT Token cannot be empty."},
      {jwtHS256, u"", u"error", u"HMAC secret cannot be empty."},
      {jwtRS256, u"", u"error", u"Unable to load private key"},
      {jwtES256, u"", u"error", u"Unable to load private key"},
  };
  // Each case sets the same unusable RSA key; ES256 has no key at all, and both fail when loading
  // the key, so Start reports exactly one error and no token.
  for (const auto& c : cases) {
    TvynHTTPComponentClient_JWT client;
    TReports reports;
    reports.Attach(client);
    client.JWTOptions()->Header()->Setalg(c.Alg);
    client.JWTOptions()->Algorithms()->HS()->SetSecret(c.Secret);
    client.JWTOptions()->Algorithms()->RS()->PrivateKey()->Add(u"not a key");
    client.Start();
    ASSERT_EQ(reports.Calls.size(), 1u) << ToUtf8(c.Text);
    const std::vector<String>& call = reports.Calls[0];
    EXPECT_EQ(call[0], c.Kind);
    // The fourth string is empty in every case, for the token and for the errors.
    EXPECT_EQ(call[3], u"");
    if (c.Kind == u"token") {
      EXPECT_EQ(call[1], c.Text);
      EXPECT_EQ(Segments(call[2]).size(), 3u);
    } else {
      // Errors always come with the kind "JWT Error"; the reason is in the description.
      EXPECT_EQ(call[1], u"JWT Error");
      EXPECT_EQ(call[2], c.Text);
    }
  }
}

// Without a crypto library every family reports that it could not load one.
TEST(JWT, StartWithoutCryptoLibrary) {
  test::TCryptoHooksScope scope;
  scope.UseNoLibrary();
  // The destructor restores the sign hooks when the scope ends, even when an ASSERT leaves the
  // test early, so later tests sign normally.
  struct TSignHooksScope {
    TIdSignHooks Saved = SignHooks();
    ~TSignHooksScope() { SignHooks() = Saved; }
  } signScope;
  // The default hooks make every family go through the library loader, which the crypto scope has
  // made fail.
  SignHooks() = DefaultSignHooks();
  for (const TvynHTTP_JWT_Algorithm alg : {jwtHS256, jwtRS512, jwtES384}) {
    TvynHTTPComponentClient_JWT client;
    TReports reports;
    reports.Attach(client);
    client.JWTOptions()->Header()->Setalg(alg);
    client.JWTOptions()->Algorithms()->HS()->SetSecret(u"s");
    client.Start();
    ASSERT_EQ(reports.Calls.size(), 1u);
    EXPECT_EQ(reports.Calls[0], (std::vector<String>{u"error", u"JWT Error", u"Could not load SSL library.", u""}))
        << ToUtf8(JWTAlgorithmText(alg));
  }
}

// Signing points the binding at the token source's own OpenSSL selection first (whether
// the library then loads from there depends on whether it is loaded already).
TEST(JWT, SigningAppliesItsOpenSSLOptions) {
  const String savedPath = GetSSLLibPath();
  TvynHTTPComponentClient_JWT client;
  client.JWTOptions()->Header()->Setalg(jwtHS256);
  client.JWTOptions()->Algorithms()->HS()->SetSecret(u"s");
  client.JWTOptions()->OpenSSL_Options()->SetLibPath(oslpCustomPath);
  client.JWTOptions()->OpenSSL_Options()->SetLibPathCustom(u"/opt/jwt-ssl");
  client.Start();
  // The custom path comes back with a trailing separator added.
  EXPECT_EQ(GetSSLLibPath(), u"/opt/jwt-ssl/");
  // The library path is process-wide, so it is put back for the tests that follow.
  SetSSLLibPath(savedPath);
}

// Nothing is reported, and nothing raised, without handlers.
TEST(JWT, StartWithoutHandlers) {
  TvynHTTPComponentClient_JWT client;
  EXPECT_NO_THROW(client.Start());
}

TEST(JWT, OptionsAssignCopiesEverything) {
  TvynHTTP_JWT_Client_Options source;
  source.Header()->Setalg(jwtES384);
  source.Header()->Setkid(u"k1");
  source.Payload()->Setiss(u"i");
  source.Payload()->AddKeyValue(u"x", u"1");
  source.Algorithms()->HS()->SetSecret(u"s");
  source.Algorithms()->RS()->PrivateKey()->Add(u"rsa");
  source.Algorithms()->ES()->PrivateKey()->Add(u"ec");
  source.SetRefreshTokenAfter(60);
  source.OpenSSL_Options()->SetLibPath(oslpCustomPath);
  source.OpenSSL_Options()->SetLibPathCustom(u"/opt/ssl");
  TvynHTTP_JWT_Client_Options target;
  target.Assign(&source);
  EXPECT_EQ(target.Header()->JSONText(), source.Header()->JSONText());
  EXPECT_EQ(target.Payload()->JSONText(), u"{\"iss\":\"i\",\"x\":1}");
  EXPECT_EQ(target.Algorithms()->HS()->Secret(), u"s");
  // The key lists keep one line per entry, each ended by CR LF.
  EXPECT_EQ(target.Algorithms()->RS()->PrivateKey()->Text(), u"rsa\r\n");
  EXPECT_EQ(target.Algorithms()->ES()->PrivateKey()->Text(), u"ec\r\n");
  EXPECT_EQ(target.RefreshTokenAfter(), 60);
  EXPECT_EQ(target.OpenSSL_Options()->LibPath(), oslpCustomPath);
  EXPECT_EQ(target.OpenSSL_Options()->LibPathCustom(), u"/opt/ssl");
  TvynHTTP_JWT_Client_HS_Options hs;
  // Each algorithm family's options accept only their own kind; assigning RSA options to HMAC
  // options raises a conversion error.
  EXPECT_THROW(hs.Assign(source.Algorithms()->RS()), EConvertError);
}

}  // namespace
}  // namespace vyn
