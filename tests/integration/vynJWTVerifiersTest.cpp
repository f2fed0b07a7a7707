// Tokens of the JWT source for all nine algorithms, with keys made for the test,
// checked by two independent verifiers; a changed signature byte must be rejected.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "vynBuildTree.h"
#include "vynChildProcess.h"
#include "vynDaemon.h"
#include "vynHTTP.h"
#include "vynHTTP_JWT_Client.h"
#include "vynIdHTTP.h"
#include "vynIdCoderMIME.h"
#include "vynJWTVerifiers.h"

namespace vyn {
namespace {

using test::RunProgram;

TIdBytes FromBase64URL(String AText) {
  // Maps the URL-safe alphabet back to the standard one and pads to a multiple of four; an
  // 86-character ES256 signature gets two '=' and decodes to 64 bytes.
  for (char16_t& c : AText) c = c == u'-' ? u'+' : c == u'_' ? u'/' : c;
  while (AText.size() % 4) AText += u'=';
  return TIdDecoderMIME::DecodeBytes(AText);
}

// Everything after the last dot; with no dot, npos + 1 wraps to 0 and the whole string is
// returned.
String SignaturePart(const String& AToken) { return AToken.substr(AToken.rfind(u'.') + 1); }

// The same token with one byte of its signature changed.
String Tampered(const String& AToken) {
  TIdBytes signature = FromBase64URL(SignaturePart(AToken));
  // Flips the low bit of the middle byte, byte 32 for a 64-byte signature; header, payload and
  // their trailing dot are kept unchanged.
  signature[signature.size() / 2] ^= 0x01;
  return AToken.substr(0, AToken.rfind(u'.') + 1) + Base64URLEncode(signature);
}

// A private key and its public half in PEM, made by the openssl program.
bool MakeKeyPair(const test::TDaemon& ADir, const std::string& AName, const std::vector<std::string>& AOptions) {
  // Writes the private key to <name>.pem; the options given select the key type.
  std::vector<std::string> args{"openssl", "genpkey", "-out", ADir.Path(AName + ".pem")};
  args.insert(args.end(), AOptions.begin(), AOptions.end());
  std::string output;
  // The public half is only exported if the key was made; the captured output is printed when
  // either step fails.
  if (RunProgram(args, &output) != 0 ||
      RunProgram({"openssl", "pkey", "-in", ADir.Path(AName + ".pem"), "-pubout", "-out", ADir.Path(AName + ".pub")},
                 &output) != 0) {
    ADD_FAILURE() << output;
    return false;
  }
  return true;
}

struct TAlgorithmCase {
  TvynHTTP_JWT_Algorithm Alg;
  const char* Key;      // file stem: the secret, or the key pair
  size_t SignatureSize; // 0: any (RSA)
};

TEST(JWTVerifiers, AllAlgorithmsVerifyAndTamperingIsRejected) {
  ASSERT_TRUE(test::RequireProgram("openssl", "openssl"));
  test::TDaemon dir("openssl");
  // A 2048-bit RSA key gives 256-byte signatures for all three RS hashes, matching the cases
  // below.
  ASSERT_TRUE(MakeKeyPair(dir, "rsa", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}));
  // Four EC keys: P-256, P-384 and P-521 for the ES cases, and secp256k1, used only to test
  // refusals.
  for (const auto& [name, curve] :
       {std::pair{"p256", "P-256"}, {"p384", "P-384"}, {"p521", "P-521"}, {"k256", "secp256k1"}})
    ASSERT_TRUE(MakeKeyPair(dir, name, {"-algorithm", "EC", "-pkeyopt", std::string("ec_paramgen_curve:") + curve}));
  // The secret holds non-ASCII UTF-8 bytes; it is stored as secret.pub so the HS lines name their
  // key file the same way as the key-pair lines.
  const std::string secret = "a shared secret of thirty-two bytes or more, \xC3\xA9 included";
  dir.WriteFile("secret.pub", secret);

  // HMAC signatures are as long as the hash; ES signatures are the fixed r||s form, twice the
  // curve's byte size: 32, 48 and 66 bytes.
  const TAlgorithmCase cases[] = {
      {jwtHS256, "secret", 32}, {jwtHS384, "secret", 48}, {jwtHS512, "secret", 64},
      {jwtRS256, "rsa", 256},   {jwtRS384, "rsa", 256},   {jwtRS512, "rsa", 256},
      {jwtES256, "p256", 64},   {jwtES384, "p384", 96},   {jwtES512, "p521", 132},
  };
  // One line per token: algorithm, key file, token; expected holds the verdict for each line in
  // the same order.
  std::ofstream list(dir.Path("tokens"));
  std::vector<std::string> expected;
  const auto add = [&](TvynHTTP_JWT_Algorithm AAlg, const std::string& AKey, const String& AToken, bool AValid) {
    list << ToUtf8(JWTAlgorithmText(AAlg)) << ' ' << dir.Path(AKey + ".pub") << ' ' << ToUtf8(AToken) << '\n';
    expected.push_back(AValid ? "ok" : "rejected");
  };
  for (const TAlgorithmCase& c : cases) {
    // A fresh component per case; the HS secret and both private keys are always set, and the
    // header's alg decides which is used.
    TvynHTTPComponentClient_JWT client;
    TvynHTTP_JWT_Client_Options& options = *client.JWTOptions();
    options.Header()->Setalg(c.Alg);
    options.Header()->Setkid(u"key-1");
    options.Payload()->Setiss(u"vyn-test");
    options.Payload()->Setaud(u"verifiers");
    // The subject and an extra claim name contain non-ASCII characters and quotes, so both
    // verifiers also check the payload's JSON escaping.
    options.Payload()->Setsub(u"caf\u00e9 \"user\"");
    options.Payload()->AddKeyValue(u"admin", true);
    options.Payload()->AddKeyValue(u"nick\"name", u"x");
    options.SetRefreshTokenAfter(600);
    options.Algorithms()->HS()->SetSecret(FromUtf8(secret));
    const String pem = FromUtf8(dir.ReadFile(std::string(c.Key) + ".pem"));
    options.Algorithms()->RS()->PrivateKey()->SetText(pem);
    options.Algorithms()->ES()->PrivateKey()->SetText(pem);

    String token;
    client.OnAuthToken = [&](TObject*, const String& AType, const String& AToken, const String&) {
      EXPECT_EQ(AType, u"Bearer");
      token = AToken;
    };
    client.OnAuthTokenError = [&](TObject*, const String& AError, const String& ADescription, const String&) {
      ADD_FAILURE() << ToUtf8(AError) << ": " << ToUtf8(ADescription);
    };
    // The token is checked right after Start, so OnAuthToken is expected to have fired before
    // Start returns.
    client.Start();
    ASSERT_FALSE(token.empty()) << ToUtf8(JWTAlgorithmText(c.Alg));
    EXPECT_EQ(FromBase64URL(SignaturePart(token)).size(), c.SignatureSize) << ToUtf8(JWTAlgorithmText(c.Alg));
    add(c.Alg, c.Key, token, true);
    // Every valid token is followed by its tampered copy, which both verifiers must reject.
    add(c.Alg, c.Key, Tampered(token), false);

    // ECDSA numbers that begin with a zero byte keep their place in the fixed form:
    // sign until r or s of P-256 has one (about one signature in 128).
    if (c.Alg == jwtES256) {
      bool found = false;
      // At roughly one in 128 per signature, 5000 tries make a miss very unlikely; r is bytes 0 to
      // 31 and s is bytes 32 to 63.
      for (int attempt = 0; attempt < 5000 && !found; ++attempt) {
        const String again = client.Sign();
        const TIdBytes raw = FromBase64URL(SignaturePart(again));
        ASSERT_EQ(raw.size(), 64u);
        if (raw[0] == 0 || raw[32] == 0) {
          found = true;
          add(c.Alg, c.Key, again, true);
        }
      }
      EXPECT_TRUE(found) << "no ES256 signature with a leading zero byte in 5000";
    }
  }
  // Closed before the verifiers run so the whole list is flushed to the file.
  list.close();

  // A key of another family, or on another curve than the algorithm names, is refused
  // with a reason instead of giving a token no verifier accepts.
  const struct {
    TvynHTTP_JWT_Algorithm Alg;
    const char* Key;
    String Error;
  } refusals[] = {
      {jwtRS256, "p256", u"Unable to load private key"},
      {jwtES256, "rsa", u"Unable to get EC Key"},
      {jwtES256, "p384", u"The EC key is not a P-256 key, which ES256 needs."},
      {jwtES256, "k256", u"The EC key is not a P-256 key, which ES256 needs."},
      {jwtES384, "p256", u"The EC key is not a P-384 key, which ES384 needs."},
      {jwtES512, "p384", u"The EC key is not a P-521 key, which ES512 needs."},
      {jwtES384, "p521", u"The EC key is not a P-384 key, which ES384 needs."},
  };
  // Only alg and key are set; the error description from OnAuthTokenError must match exactly, and
  // the key name is printed on a mismatch.
  for (const auto& r : refusals) {
    TvynHTTPComponentClient_JWT client;
    client.JWTOptions()->Header()->Setalg(r.Alg);
    const String pem = FromUtf8(dir.ReadFile(std::string(r.Key) + ".pem"));
    client.JWTOptions()->Algorithms()->RS()->PrivateKey()->SetText(pem);
    client.JWTOptions()->Algorithms()->ES()->PrivateKey()->SetText(pem);
    String reported;
    client.OnAuthTokenError = [&](TObject*, const String&, const String& ADescription, const String&) {
      reported = ADescription;
    };
    client.Start();
    EXPECT_EQ(reported, r.Error) << r.Key;
  }

  // Both verifiers run over the token file and return one answer per line.
  const test::TJWTVerdicts verdicts = test::VerifyJWTs(dir.Path("tokens"));
  for (const auto& [name, answers] : {std::pair{"PyJWT", &verdicts.PyJWT}, {"jose", &verdicts.Jose}}) {
    ASSERT_EQ(answers->size(), expected.size()) << name;
    // Only the prefix is compared, so an answer may carry detail after "ok" or "rejected"; a
    // mismatch prints the whole token file.
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ((*answers)[i].substr(0, expected[i].size()), expected[i])
          << name << " on line " << i + 1 << ": " << (*answers)[i] << "\n" << dir.ReadFile("tokens");
  }
}

// The component streams from a server that checks every bearer token; the token is
// reused until RefreshTokenAfter has passed and then signed anew.
TEST(JWTVerifiers, EventStreamWithRenewedBearerToken) {
  ASSERT_TRUE(test::RequireProgram("openssl", "openssl"));
  test::TDaemon server("python3-jwt");
  ASSERT_TRUE(MakeKeyPair(server, "p256", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}));
  ASSERT_TRUE(MakeKeyPair(server, "other", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}));
  // The server checks every bearer token with ES256 against p256.pub; a port of 0 means it did not
  // start.
  const uint16_t port = test::StartJWTEventStream(server, "ES256", server.Path("p256.pub"));
  ASSERT_NE(port, 0);

  TvynHTTPComponentClient_JWT jwt;
  TvynHTTP_JWT_Client_Options& options = *jwt.JWTOptions();
  options.Header()->Setalg(jwtES256);
  options.Payload()->Setiss(u"vyn-test");
  options.Payload()->Setaud(u"verifiers");
  // Two seconds, so a second stream right away reuses the token and one after the 2.2 s sleep gets
  // a new one.
  options.SetRefreshTokenAfter(2);
  options.Algorithms()->ES()->PrivateKey()->SetText(FromUtf8(server.ReadFile("p256.pem")));
  TvynHTTP1Client client;
  // The HTTP client takes its bearer tokens from the JWT component.
  client.Authentication()->Token()->SetJWT(&jwt);
  std::string received;
  client.OnSSEMessage = [&](TObject*, const String& aMessage, bool&) { received += ToUtf8(aMessage); };
  const String url = u"http://127.0.0.1:" + IntToStr(port) + u"/sse";
  // The token the server accepted for one stream.
  const auto stream = [&] {
    received.clear();
    client.GetSSE(url, u"UTF-8");
    const size_t at = received.find("token=");
    EXPECT_NE(at, std::string::npos) << received;
    // Six is the length of "token="; the token runs from there to the end of that line.
    return at == std::string::npos ? std::string() : received.substr(at + 6, received.find('\n', at) - at - 6);
  };

  const std::string first = stream();
  const std::string second = stream();
  EXPECT_EQ(second, first);
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  const std::string renewed = stream();
  EXPECT_FALSE(renewed.empty());
  EXPECT_NE(renewed, first);

  // A token under another key is refused, and the request fails with that answer.
  options.Algorithms()->ES()->PrivateKey()->SetText(FromUtf8(server.ReadFile("other.pem")));
  // Clears the token the client holds, so the next request does not reuse the one signed with
  // p256.
  client.SetAuthToken(u"", u"", 0);
  try {
    client.GetSSE(url, u"UTF-8");
    ADD_FAILURE() << "a token under another key was accepted";
  } catch (const EIdHTTPProtocolException& E) {
    // The server's 401 for the bad token reaches the caller as an HTTP protocol exception.
    EXPECT_EQ(E.ErrorCode(), 401);
  }
}

// ssecat signs with --jwt-* options, or sends a fixed --bearer token.
TEST(JWTVerifiers, SsecatSendsBearerTokens) {
  ASSERT_TRUE(test::RequireProgram("openssl", "openssl"));
  test::TDaemon server("python3-jwt");
  ASSERT_TRUE(MakeKeyPair(server, "rsa", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}));
  const uint16_t port = test::StartJWTEventStream(server, "RS384", server.Path("rsa.pub"));
  ASSERT_NE(port, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/sse";
  const std::vector<std::string> claims{"--jwt-claim", "iss=vyn-test", "--jwt-claim", "aud=verifiers"};

  // ssecat signs its own RS384 token with a 60-second refresh and the same iss and aud claims the
  // server expects.
  std::vector<std::string> args{"--jwt-alg", "RS384", "--jwt-key", server.Path("rsa.pem"), "--jwt-refresh", "60"};
  args.insert(args.end(), claims.begin(), claims.end());
  args.push_back(url);
  test::TChildProcess signing(VYN_SSECAT, args);
  ASSERT_EQ(signing.WaitForExit(20000), 0) << signing.Output();
  const std::string out = signing.Stdout();
  // The stream output must start with the iat line, and the server must have seen a real iat
  // value, not None.
  EXPECT_EQ(out.rfind("data: iat=", 0), 0u) << out;
  EXPECT_EQ(out.find("iat=None"), std::string::npos) << out;

  // The token the server saw, sent again as it is.
  const std::string token = out.substr(out.find("token=") + 6, out.find('\n') - out.find("token=") - 6);
  test::TChildProcess fixed(VYN_SSECAT, {"--bearer", token, url});
  ASSERT_EQ(fixed.WaitForExit(20000), 0) << fixed.Output();
  // The same token sent as a fixed bearer is accepted, and the server echoes it back.
  EXPECT_NE(fixed.Stdout().find(token), std::string::npos);

  // One extra character breaks the signature: ssecat exits with 1 and reports the 401.
  test::TChildProcess wrong(VYN_SSECAT, {"--bearer", token + "x", url});
  EXPECT_EQ(wrong.WaitForExit(20000), 1);
  EXPECT_NE(wrong.Stderr().find("401"), std::string::npos) << wrong.Stderr();

  // A public RSA key given as the ES256 signing key cannot be loaded, and ssecat exits with 1 and
  // prints the load error.
  test::TChildProcess badKey(VYN_SSECAT, {"--jwt-alg", "ES256", "--jwt-key", server.Path("rsa.pub"), url});
  EXPECT_EQ(badKey.WaitForExit(20000), 1);
  EXPECT_NE(badKey.Stderr().find("Error JWT Error. Unable to load private key"), std::string::npos) << badKey.Stderr();
}

}  // namespace
}  // namespace vyn
