#include "vynIdAuthenticationDigest.h"

#include <gtest/gtest.h>

#include "vynCryptoHooks.h"
#include "vynRaised.h"
#include "vynStreams.h"

namespace vyn {
namespace {

using test::Raised;
using test::TCryptoHooksScope;

// Digest with the client nonce a test chooses.
class TFixedDigest : public TIdDigestAuthentication {
public:
  String CNonce = u"0a4f113b";

protected:
  String NewCNonce() override { return CNonce; }
};

// A scheme object as the engine leaves it after a 401: credentials, challenge lines,
// the request it signs.
void Challenge(TIdDigestAuthentication& AAuth, std::initializer_list<String> ALines, const String& AUser = u"u",
               const String& APassword = u"p") {
  AAuth.SetUsername(AUser);
  AAuth.SetPassword(APassword);
  AAuth.AuthParams().Clear();
  for (const String& line : ALines) AAuth.AuthParams().Add(line);
  AAuth.SetRequest(u"GET", u"/x");
}

// The value of one parameter of a header built by Authentication.
String Param(const String& AHeader, const String& AName) {
  TStringList params;
  ParseChallengeParams(AHeader.substr(AHeader.find(u' ') + 1), params);
  return params.Values(AName);
}

// RFC 2617 section 3.5, to the byte.
TEST(DigestAuthentication, RFC2617Example) {
  TFixedDigest digest;
  Challenge(digest,
            {u"Digest realm=\"testrealm@host.com\", qop=\"auth\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
             u"opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""},
            u"Mufasa", u"Circle Of Life");
  digest.SetRequest(u"GET", u"/dir/index.html");
  EXPECT_EQ(digest.Authentication(), u"Digest");
  ASSERT_EQ(digest.Next(), wnDoRequest);
  EXPECT_EQ(digest.CurrentStep(), 1);
  EXPECT_EQ(digest.Authentication(),
            u"Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
            u"algorithm=\"MD5\", uri=\"/dir/index.html\", qop=\"auth\", nc=00000001, cnonce=\"0a4f113b\", "
            u"response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  EXPECT_EQ(digest.CurrentStep(), 0);
  EXPECT_EQ(digest.Authentication(), u"Digest");
}

// RFC 7616 section 3.9.1 for MD5 and SHA-256 (and SHA-512-256 on the same inputs). The
// server offers one line per algorithm; the first that can be answered is.
TEST(DigestAuthentication, RFC7616ExampleAndTheFirstUsableLine) {
  const String params = u" realm=\"http-auth@example.org\", qop=\"auth\", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                        u"opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
  struct TCase {
    std::initializer_list<String> Lines;
    const char16_t* Algorithm;
    const char16_t* Response;
  };
  const TCase cases[] = {
      {{u"Digest algorithm=MD5," + params}, u"MD5", u"8ca523f5e9506fed4657c9700eebdbec"},
      {{u"Digest algorithm=SHA-256," + params, u"Digest algorithm=MD5," + params}, u"SHA-256",
       u"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
      {{u"Digest algorithm=SHA-512-256," + params}, u"SHA-512-256",
       u"430d05014cecc49cab6fbe03176d41a1da86cbfe24a16580e22aaad928d960d0"},
      // Not answerable first: an unknown algorithm, another scheme, a scheme word that
      // only begins with Digest.
      {{u"Digest algorithm=SHA-999," + params, u"Basic realm=\"x\"", u"DigestX algorithm=MD5," + params,
        u"digest algorithm=\"sha-256\"," + params},
       u"sha-256", u"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
  };
  TCryptoHooksScope hooks;
  for (const TCase& c : cases) {
    TFixedDigest digest;
    digest.CNonce = u"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    Challenge(digest, c.Lines, u"Mufasa", u"Circle of Life");
    digest.SetRequest(u"GET", u"/dir/index.html");
    ASSERT_EQ(digest.Next(), wnDoRequest) << ToUtf8(c.Algorithm);
    const String header = digest.Authentication();
    EXPECT_EQ(Param(header, u"algorithm"), c.Algorithm);
    EXPECT_EQ(Param(header, u"response"), c.Response) << ToUtf8(header);
    EXPECT_EQ(digest.Opaque(), u"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS");
  }

  // Without the crypto library a SHA-256 line cannot be answered: the MD5 line after it is.
  hooks.UseNoLibrary();
  TFixedDigest digest;
  Challenge(digest, {u"Digest algorithm=SHA-256," + params, u"Digest algorithm=MD5," + params});
  ASSERT_EQ(digest.Next(), wnDoRequest);
  EXPECT_EQ(Param(digest.Authentication(), u"algorithm"), u"MD5");
}

// Nothing offered can be answered: the error names the problem; the SHA-2 lines do not
// count without the crypto library, nor does a line without a nonce (or an empty one),
// which is refused before an answer with a count of 0 could go out.
TEST(DigestAuthentication, NoUsableLineIsRefused) {
  TCryptoHooksScope hooks;
  hooks.UseNoLibrary();
  const std::string invalid =
      "EIdInvalidAlgorithm: Unsupported hash algorithm. This implementation supports only MD5 encoding.";
  const std::string noNonce = "EIdDigestChallengeError: Digest challenge has no nonce";
  const std::pair<std::vector<String>, std::string> cases[] = {
      {{u"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-999"}, invalid},
      {{u"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256", u"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256-sess"},
       invalid},
      {{u"Digest realm=\"r\", qop=\"auth\""}, noNonce},
      {{u"Digest realm=\"r\", nonce=\"\", qop=\"auth\""}, noNonce},
      {{u"Digest realm=\"r\", algorithm=SHA-999, nonce=\"n\"", u"Digest realm=\"r\", algorithm=MD5"}, noNonce},
  };
  for (const auto& [lines, error] : cases) {
    TFixedDigest digest;
    for (const String& l : lines) digest.AuthParams().Add(l);
    digest.SetUsername(u"u");
    EXPECT_EQ(Raised([&] { digest.Next(); }), error) << ToUtf8(lines[0]);
    EXPECT_EQ(digest.CurrentStep(), 0);
  }
  // A line without a nonce is passed over for one that has it.
  TFixedDigest digest;
  Challenge(digest, {u"Digest realm=\"r\", qop=\"auth\"", u"Digest realm=\"r\", nonce=\"n2\", qop=\"auth\""});
  ASSERT_EQ(digest.Next(), wnDoRequest);
  const String header = digest.Authentication();
  EXPECT_EQ(Param(header, u"nonce"), u"n2");
  EXPECT_EQ(Param(header, u"nc"), u"00000001");
}

// In FIPS mode MD5 is refused, and named, unless a SHA-2 line can be answered instead.
TEST(DigestAuthentication, FIPSModeRefusesMD5ButAnswersSHA256) {
  TCryptoHooksScope hooks;
  hooks.UseFIPSMode();
  TFixedDigest md5;
  Challenge(md5, {u"Digest realm=\"r\", nonce=\"n\""});
  EXPECT_THROW(md5.Next(), EIdFIPSAlgorithmNotAllowed);
  TFixedDigest both;
  Challenge(both, {u"Digest realm=\"r\", nonce=\"n\", algorithm=MD5", u"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256"});
  ASSERT_EQ(both.Next(), wnDoRequest);
  EXPECT_EQ(Param(both.Authentication(), u"algorithm"), u"SHA-256");
}

// The forms of the answer: qop choice, session keys, the short form without qop, the
// count, opaque, and the fields read from the challenge.
TEST(DigestAuthentication, AnswerForms) {
  struct TCase {
    const char16_t* Challenge;
    const char16_t* EntityBody;
    const char16_t* Expected;
  };
  const TCase cases[] = {
      // No algorithm: MD5, named in quotes. Only auth offered.
      {u"Digest realm=\"r\", nonce=\"abc\", qop=\"auth\"", u"",
       u"Digest username=\"u\", realm=\"r\", nonce=\"abc\", algorithm=\"MD5\", uri=\"/x\", qop=\"auth\", nc=00000001, "
       u"cnonce=\"c0ffee\", response=\"bc7b6c53ca0dd8669d79c070665ceece\""},
      // md5-sess in lower case selects the session key; the name goes back as received.
      {u"Digest realm=\"r\", nonce=\"abc\", qop=auth, algorithm=md5-sess", u"",
       u"Digest username=\"u\", realm=\"r\", nonce=\"abc\", algorithm=\"md5-sess\", uri=\"/x\", qop=\"auth\", "
       u"nc=00000001, cnonce=\"c0ffee\", response=\"68e58e0d2bba231e9d77307c313a6b9a\""},
      // auth and auth-int offered: auth-int, over the entity body.
      {u"Digest realm=\"r\", nonce=\"abc\", qop=\"auth, auth-int\", opaque=\"o\\\"q\"", u"hello",
       u"Digest username=\"u\", realm=\"r\", nonce=\"abc\", algorithm=\"MD5\", uri=\"/x\", qop=\"auth-int\", "
       u"nc=00000001, cnonce=\"c0ffee\", response=\"34ef7c20ac5a60985d7628e4276cbc3e\", opaque=\"o\\\"q\""},
      // No qop (or an empty one): the short form without qop, nc and cnonce.
      {u"Digest realm=\"r\", nonce=\"abc\", qop=\"\"", u"",
       u"Digest username=\"u\", realm=\"r\", nonce=\"abc\", algorithm=\"MD5\", uri=\"/x\", "
       u"response=\"359a8fef19d2cfc0d0554f0917b1aae9\""},
      // A session key without qop still needs the client nonce, so it is sent.
      {u"Digest realm=\"r\", nonce=\"abc\", algorithm=\"MD5-sess\"", u"",
       u"Digest username=\"u\", realm=\"r\", nonce=\"abc\", algorithm=\"MD5-sess\", uri=\"/x\", cnonce=\"c0ffee\", "
       u"response=\"376fdad61ba0082c52e59283b14d873f\""},
  };
  for (const TCase& c : cases) {
    TFixedDigest digest;
    digest.CNonce = u"c0ffee";
    Challenge(digest, {c.Challenge});
    digest.SetEntityBody(c.EntityBody);
    ASSERT_EQ(digest.Next(), wnDoRequest) << ToUtf8(c.Challenge);
    EXPECT_EQ(digest.Authentication(), c.Expected) << ToUtf8(c.Challenge);
  }
}

// The count: 1 for a new nonce, 0000000A for the tenth answer to it, on again for a
// repeated challenge with the same nonce, back to 1 for a new one.
TEST(DigestAuthentication, NonceCount) {
  TFixedDigest digest;
  digest.CNonce = u"c0ffee";
  const String same = u"Digest realm=\"r\", nonce=\"abc\", qop=\"auth\"";
  for (int i = 1; i <= 10; ++i) {
    Challenge(digest, {same});
    ASSERT_EQ(digest.Next(), wnDoRequest);
    const String header = digest.Authentication();
    EXPECT_EQ(Param(header, u"nc"), IntToHex(static_cast<uint64_t>(i), 8));
    if (i == 10) {
      EXPECT_EQ(Param(header, u"response"), u"1e9d910f633402d17e6c4b6bef6102ea");
    }
  }
  Challenge(digest, {u"Digest realm=\"r\", nonce=\"new\", qop=\"auth\""});
  ASSERT_EQ(digest.Next(), wnDoRequest);
  EXPECT_EQ(Param(digest.Authentication(), u"nc"), u"00000001");
}

// The other fields of the challenge; an empty user name asks the program and takes no
// step; a value holding a quote or backslash goes back escaped.
TEST(DigestAuthentication, ChallengeFieldsCredentialsAndQuoting) {
  TFixedDigest digest;
  Challenge(digest, {u"Digest realm=\"a \\\"b\\\\\", nonce=\"n\", domain=\"/one  http://h/two\", stale=TRUE, qop=\"auth-int auth\""},
            u"");
  EXPECT_EQ(digest.Next(), wnAskTheProgram);
  EXPECT_EQ(digest.CurrentStep(), 0);
  EXPECT_EQ(digest.Realm(), u"a \"b\\");
  ASSERT_NE(digest.Domain(), nullptr);
  EXPECT_EQ(digest.Domain()->Text(), u"/one\r\nhttp://h/two\r\n");
  EXPECT_TRUE(digest.Stale());
  EXPECT_EQ(digest.QopOptions()->Text(), u"auth-int\r\nauth\r\n");
  digest.SetUsername(u"we\"ird");
  ASSERT_EQ(digest.Next(), wnDoRequest);
  const String header = digest.Authentication();
  EXPECT_TRUE(header.starts_with(u"Digest username=\"we\\\"ird\", realm=\"a \\\"b\\\\\", ")) << ToUtf8(header);
  EXPECT_EQ(Param(header, u"username"), u"we\"ird");

  // A second evaluation clears what the first read.
  Challenge(digest, {u"Digest realm=\"r\", nonce=\"n\""});
  ASSERT_EQ(digest.Next(), wnDoRequest);
  EXPECT_EQ(digest.Domain()->Count(), 0);
  EXPECT_EQ(digest.QopOptions()->Count(), 0);
  EXPECT_FALSE(digest.Stale());
}

// User name and password are hashed as UTF-8; a user name that is not printable ASCII
// goes as "username*", its UTF-8 bytes percent-encoded (the header itself is ASCII).
TEST(DigestAuthentication, CredentialsAsUTF8) {
  struct TCase {
    const char16_t* User;
    const char16_t* Password;
    const char16_t* UserParam;
    const char16_t* Response;
  };
  const TCase cases[] = {
      {u"\u0438\u0432\u0430\u043D", u"\u043F\u0430\u0440\u043E\u043B\u044C",
       u"username*=UTF-8''%D0%B8%D0%B2%D0%B0%D0%BD", u"1396db3ac11390288208ce2ba61df047"},
      {u"u", u"\u043F\u0430\u0440\u043E\u043B\u044C", u"username=\"u\"", u"a3d6e8924bf845fc72ef7491fd77bf87"},
      {u"a\x01" u"b", u"p", u"username*=UTF-8''a%01b", u"c0c685d03d5f07e061ab0de126e2d78c"},
  };
  for (const TCase& c : cases) {
    TFixedDigest digest;
    digest.CNonce = u"c0ffee";
    Challenge(digest, {u"Digest realm=\"r\", nonce=\"abc\", qop=\"auth\""}, c.User, c.Password);
    ASSERT_EQ(digest.Next(), wnDoRequest);
    EXPECT_EQ(digest.Authentication(), u"Digest " + String(c.UserParam) +
                                           u", realm=\"r\", nonce=\"abc\", algorithm=\"MD5\", uri=\"/x\", "
                                           u"qop=\"auth\", nc=00000001, cnonce=\"c0ffee\", response=\"" +
                                           c.Response + u"\"")
        << ToUtf8(c.User);
  }
}

// qop=auth-int hashes the request's body, from its start whatever its position, in
// the answer that follows; a new request forgets it.
TEST(DigestAuthentication, AuthIntHashesTheRequestBody) {
  struct TCase {
    std::string Body;
    const char16_t* Response;
  };
  const TCase cases[] = {
      {"hello", u"34ef7c20ac5a60985d7628e4276cbc3e"},
      {std::string("h\xc3\xa9llo\0\xff", 8), u"8e537305a88f322e6c6313b9f96de4e8"},
  };
  for (const TCase& c : cases) {
    TMemoryStream body;
    body.WriteBuffer(c.Body.data(), static_cast<int64_t>(c.Body.size()));
    TFixedDigest digest;
    digest.CNonce = u"c0ffee";
    Challenge(digest, {u"Digest realm=\"r\", nonce=\"abc\", qop=\"auth-int\""});
    digest.SetEntityBody(u"not this");
    digest.SetRequestBody(&body);
    ASSERT_EQ(digest.Next(), wnDoRequest);
    EXPECT_EQ(Param(digest.Authentication(), u"response"), c.Response) << c.Body;
  }
  // Without a body the entity body text is hashed: "hello" again.
  TFixedDigest digest;
  digest.CNonce = u"c0ffee";
  TMemoryStream other;
  other.WriteBuffer("x", 1);
  Challenge(digest, {u"Digest realm=\"r\", nonce=\"abc\", qop=\"auth-int\""});
  digest.SetRequestBody(&other);
  digest.SetRequest(u"GET", u"/x");
  digest.SetEntityBody(u"hello");
  ASSERT_EQ(digest.Next(), wnDoRequest);
  EXPECT_EQ(Param(digest.Authentication(), u"response"), u"34ef7c20ac5a60985d7628e4276cbc3e");
}

// Each answer has a client nonce of its own.
TEST(DigestAuthentication, FreshClientNonces) {
  TIdDigestAuthentication digest;
  Challenge(digest, {u"Digest realm=\"r\", nonce=\"n\", qop=auth"});
  digest.Next();
  const String first = Param(digest.Authentication(), u"cnonce");
  digest.Next();
  const String second = Param(digest.Authentication(), u"cnonce");
  EXPECT_EQ(first.size(), 32u);
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace vyn
