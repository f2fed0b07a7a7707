#include "vynIdAuthentication.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "vynIdAuthenticationDigest.h"
#include "vynIdAuthenticationNTLM.h"
#include "vynIdAuthenticationSSPI.h"
#include "vynIdHTTPHeaderInfo.h"
#include "vynTestLines.h"

namespace vyn {
namespace {

using test::Lines;

TStringList ListOf(std::initializer_list<String> ALines) {
  TStringList list;
  for (const auto& line : ALines) list.Add(line);
  return list;
}

std::vector<String> Names(const std::vector<TIdAuthSchemeEntry>* AList) {
  std::vector<String> out;
  if (AList)
    for (const auto& e : *AList) out.push_back(e.Name);
  return out;
}

// Quoted values end at the first unescaped quote and drop their backslashes; the rest
// of a quoted parameter up to its comma is dropped; other values end at a comma.
TEST(ChallengeParams, QuotingRules) {
  const struct {
    String In;
    std::vector<String> Out;
  } cases[] = {
      {uR"(realm="a \"b\" c", charset=UTF-8)", {uR"(realm=a "b" c)", u"charset=UTF-8"}},
      {uR"(realm="with, comma" junk, next=1)", {u"realm=with, comma", u"next=1"}},
      {uR"(realm="a\\b\c")", {uR"(realm=a\bc)"}},
      {uR"(realm="unterminated \")", {uR"(realm=unterminated ")"}},
      {uR"(realm="ends in \)", {u"realm=ends in "}},
      {u"  realm = plain value ,x=y,", {u"realm=plain value", u"x=y"}},
      {u"realm=a=b", {u"realm=a=b"}},
      {uR"(a="", b=2)", {u"a=", u"b=2"}},
      {u"token68", {u"token68="}},
      {u"a,b=c", {u"a,b=c"}},
      {u"   ", {}},
      {u"", {}},
  };
  for (const auto& c : cases) {
    TStringList params;
    ParseChallengeParams(c.In, params);
    EXPECT_EQ(Lines(params), c.Out) << ToUtf8(c.In);
  }
}

// The Basic challenge among the offered lines, its realm, and the character set the
// credentials' bytes are taken in.
TEST(BasicAuthentication, HeaderValueByChallenge) {
  const struct {
    std::vector<String> Challenges;  // none: the header is made without a challenge
    String User, Password, Realm, Header;
  } cases[] = {
      {{}, u"Aladdin", u"open sesame", u"", u"Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {{}, u"user", u"", u"", u"Basic dXNlcjo="},
      // Without a challenge, and with one naming no character set: UTF-8.
      {{}, u"\u00E9", u"\u00FC", u"", u"Basic w6k6w7w="},
      {{}, u"\u0438\u0432\u0430\u043D", u"\u043F\u0430\u0440\u043E\u043B\u044C", u"",
       u"Basic 0LjQstCw0L060L/QsNGA0L7Qu9GM"},
      {{u"Basic realm=x"}, u"\u00E9", u"\u00FC", u"x", u"Basic w6k6w7w="},
      {{u"Basic realm=\"x\", charset=\"UTF-8\""}, u"\u00E9", u"\u00FC", u"x", u"Basic w6k6w7w="},
      {{u"Basic realm=x, accept-charset=utf-8"}, u"\u00E9", u"\u00FC", u"x", u"Basic w6k6w7w="},
      {{u"Basic encoding=UTF-8"}, u"\u00E9", u"\u00FC", u"", u"Basic w6k6w7w="},
      {{u"Basic enc=UTF-8"}, u"\u00E9", u"\u00FC", u"", u"Basic w6k6w7w="},
      {{u"Basic charset=ISO-8859-1, accept-charset=UTF-8"}, u"\u00E9", u"\u00FC", u"", u"Basic 6Tr8"},
      // A named character set that lacks a character would replace it: UTF-8 then, as
      // for an unknown name.
      {{u"Basic charset=ISO-8859-1"}, u"\u0438\u0432\u0430\u043D", u"\u043F\u0430\u0440\u043E\u043B\u044C", u"",
       u"Basic 0LjQstCw0L060L/QsNGA0L7Qu9GM"},
      {{u"Basic charset=US-ASCII"}, u"\u00E9", u"\u00FC", u"", u"Basic w6k6w7w="},
      {{u"Basic charset=x-no-such-set"}, u"\u00E9", u"\u00FC", u"", u"Basic w6k6w7w="},
      {{u"Basic"}, u"\u20AC", u"", u"", u"Basic 4oKsOg=="},
      {{u"Digest realm=d, charset=UTF-8", u"basic realm=\"b \\\"q\\\"\""}, u"\u00E9", u"", u"b \"q\"",
       u"Basic w6k6"},
  };
  for (const auto& c : cases) {
    TIdBasicAuthentication a;
    a.SetUsername(c.User);
    a.SetPassword(c.Password);
    if (!c.Challenges.empty()) {
      for (const auto& line : c.Challenges) a.AuthParams().Add(line);
      EXPECT_EQ(a.Next(), wnDoRequest);
    }
    EXPECT_EQ(a.Realm(), c.Realm);
    EXPECT_EQ(a.Authentication(), c.Header) << ToUtf8(c.User) << " " << ToUtf8(c.Header);
  }
}

class TSteppedBasic : public TIdBasicAuthentication {
public:
  void TakeStep() { ++FCurrentStep; }
};

// Basic asks the program when it has no user name, answers every challenge with the
// same credentials while no step is taken (the engine's retry limit bounds the
// repeats), fails once a step is taken, and starts over after Reset.
TEST(BasicAuthentication, StepContract) {
  TSteppedBasic a;
  EXPECT_EQ(a.Steps(), 1);
  EXPECT_FALSE(a.KeepAlive());
  TStringList challenge = ListOf({u"Basic realm=\"r\""});
  a.SetAuthParams(challenge);
  EXPECT_EQ(a.Next(), wnAskTheProgram);

  a.SetUsername(u"u");
  EXPECT_EQ(a.Next(), wnDoRequest);
  a.SetRequest(u"GET", u"/x");
  EXPECT_EQ(a.Authentication(), u"Basic dTo=");
  EXPECT_EQ(a.Next(), wnDoRequest);  // a second 401 after the credentials were sent
  EXPECT_EQ(a.CurrentStep(), 0);

  a.TakeStep();
  EXPECT_EQ(a.Next(), wnFail);
  a.Reset();
  EXPECT_EQ(a.CurrentStep(), 0);
  EXPECT_EQ(a.Next(), wnDoRequest);

  // A challenge without a Basic line leaves the realm empty and still sends.
  TStringList other = ListOf({u"Digest realm=\"d\""});
  a.SetAuthParams(other);
  EXPECT_EQ(a.Realm(), u"r");
  EXPECT_EQ(a.Next(), wnDoRequest);
  EXPECT_EQ(a.Realm(), u"");
}

// The credentials live in Params under names compared ignoring case; AuthParams is
// replaced by a copy of the lines given, kept as received.
TEST(Authentication, ParamsAndAuthParams) {
  TIdBasicAuthentication a;
  a.SetUsername(u"user");
  a.SetPassword(u"pw");
  EXPECT_EQ(a.Params().GetValue(u"USERNAME"), u"user");
  a.Params().SetValue(u"password", u"other");
  EXPECT_EQ(a.Password(), u"other");

  TStringList first = ListOf({u"Basic realm=a", u"Digest nonce=\"n\""});
  a.SetAuthParams(first);
  TStringList second = ListOf({u"NTLM"});
  a.SetAuthParams(second);
  EXPECT_EQ(Lines(a.AuthParams()), std::vector<String>{u"NTLM"});
  a.SetAuthParams(first);
  first.Clear();
  EXPECT_EQ(Lines(a.AuthParams()), (std::vector<String>{u"Basic realm=a", u"Digest nonce=\"n\""}));
}

// The records' basic-by-default path makes a Basic object once the schemes are set up.
TEST(BasicAuthentication, SentWithoutChallenge) {
  TIdRequestHeaderInfo r;
  r.SetUsername(u"Aladdin");
  r.SetPassword(u"open sesame");
  r.SetBasicAuthentication(true);
  r.BuildRawHeaders();
  EXPECT_EQ(r.RawHeaders().GetValue(u"Authorization"), u"Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_NE(dynamic_cast<TIdBasicAuthentication*>(r.Authentication()), nullptr);
}

class TFakeNegotiate : public TIdAuthentication {
public:
  String Authentication() override { return u"Negotiate x"; }

protected:
  TIdAuthWhatsNext DecideNext() override { return wnDoRequest; }
};

// Each test starts from the registry as start-up makes it without the security
// interface, and leaves it as start-up made it for the process.
class AuthSchemeRegistry : public ::testing::Test {
protected:
  void SetUp() override {
    ::setenv("VYN_NTLM", "own", 1);
    FinalizeAuthSchemes();
    InitializeAuthSchemes();
  }
  void TearDown() override {
    ::unsetenv("VYN_NTLM");
    FinalizeAuthSchemes();
    InitializeAuthSchemes();
  }
};

// With the security interface, its class serves NTLM and Negotiate, in the registry
// order of start-up; shutdown removes both.
TEST_F(AuthSchemeRegistry, StartUpLetsTheSecurityInterfaceServeNTLMAndNegotiate) {
  ::unsetenv("VYN_NTLM");
  FinalizeAuthSchemes();
  InitializeAuthSchemes();
  ASSERT_TRUE(SSPIInterface().IsAvailable()) << "no security interface: install gss-ntlmssp and libgssapi-krb5-2";
  EXPECT_EQ(Names(AuthSchemeList()), (std::vector<String>{u"Basic", u"NTLM", u"Negotiate", u"Digest"}));
  EXPECT_EQ(FindAuthScheme(u"NTLM"), TIdAuthenticationClass::Of<TIdSSPINTLMAuthentication>());
  EXPECT_EQ(FindAuthScheme(u"negotiate"), TIdAuthenticationClass::Of<TIdSSPINTLMAuthentication>());
  FinalizeAuthSchemes();
  EXPECT_EQ(AuthSchemeList(), nullptr);
}

TEST_F(AuthSchemeRegistry, StartUpRegistersBasicNTLMAndDigest) {
  EXPECT_EQ(Names(AuthSchemeList()), (std::vector<String>{u"Basic", u"NTLM", u"Digest"}));
  EXPECT_EQ(FindAuthScheme(u"digest"), TIdAuthenticationClass::Of<TIdDigestAuthentication>());
  EXPECT_EQ(FindAuthScheme(u"ntlm"), TIdAuthenticationClass::Of<TIdNTLMAuthentication>());
  const auto basic = FindAuthScheme(u"basic");
  ASSERT_TRUE(basic);
  EXPECT_EQ(basic, TIdAuthenticationClass::Of<TIdBasicAuthentication>());
  EXPECT_EQ(basic.ClassName(), u"TIdBasicAuthentication");
  EXPECT_NE(dynamic_cast<TIdBasicAuthentication*>(basic.Create().get()), nullptr);
  EXPECT_FALSE(FindAuthScheme(u"Bas"));
  EXPECT_FALSE(FindAuthScheme(u"BasicX"));
}

// A name differing only in case replaces the class in place; order is registration order.
TEST_F(AuthSchemeRegistry, RegisterReplacesIgnoringCase) {
  const auto fake = TIdAuthenticationClass::Of<TFakeNegotiate>();
  RegisterAuthScheme(u"NTLM", fake);
  RegisterAuthScheme(u"Negotiate", fake);
  RegisterAuthScheme(u"BASIC", fake);
  EXPECT_EQ(Names(AuthSchemeList()), (std::vector<String>{u"Basic", u"NTLM", u"Digest", u"Negotiate"}));
  EXPECT_EQ(FindAuthScheme(u"basic"), fake);

  UnregisterAuthScheme(u"ntlm");
  UnregisterAuthScheme(u"Digest");
  EXPECT_EQ(Names(AuthSchemeList()), (std::vector<String>{u"Basic", u"Negotiate"}));
}

// Shutdown frees the list; removal and lookup afterwards do nothing; the next
// registration creates it again.
TEST_F(AuthSchemeRegistry, ShutdownFreesTheList) {
  FinalizeAuthSchemes();
  EXPECT_EQ(AuthSchemeList(), nullptr);
  EXPECT_FALSE(FindAuthScheme(u"Basic"));
  UnregisterAuthScheme(u"Basic");
  TStringList challenges = ListOf({u"Basic realm=x"});
  EXPECT_FALSE(FindAuthSchemeForChallenges(challenges));
  InitializeAuthSchemes();
  EXPECT_EQ(Names(AuthSchemeList()), (std::vector<String>{u"Basic", u"NTLM", u"Digest"}));
}

// The first offered scheme that is registered wins, in the server's order.
TEST_F(AuthSchemeRegistry, ChallengeSelectsByFirstWord) {
  const auto basic = TIdAuthenticationClass::Of<TIdBasicAuthentication>();
  const auto negotiate = TIdAuthenticationClass::Of<TFakeNegotiate>();
  TStringList negotiateFirst = ListOf({u"Negotiate", u"Basic realm=\"x\""});
  TStringList basicFirst = ListOf({u"basic realm=\"x\"", u"Negotiate abc"});
  TStringList unknown = ListOf({u"Bearer realm=x", u"BasicX realm=x"});

  EXPECT_EQ(FindAuthSchemeForChallenges(negotiateFirst), basic);
  RegisterAuthScheme(u"Negotiate", negotiate);
  EXPECT_EQ(FindAuthSchemeForChallenges(negotiateFirst), negotiate);
  EXPECT_EQ(FindAuthSchemeForChallenges(basicFirst), basic);
  EXPECT_FALSE(FindAuthSchemeForChallenges(unknown));
}

// A completed authentication is kept with the URL's full text and a copy of its
// parameters, independent of the scheme object afterwards.
TEST(AuthenticationManager, KeepsUrlAndParams) {
  TIdAuthenticationManager manager;
  TIdBasicAuthentication a;
  a.SetUsername(u"user");
  a.SetPassword(u"pw");
  a.Params().SetValue(u"Authorization", u"Basic dXNlcjpwdw==");
  const TIdURI url(u"http://u:p@host:8080/a/b?q=1#frag");
  manager.AddAuthentication(a, url);
  a.SetPassword(u"changed");

  auto& items = manager.Authentications();
  ASSERT_EQ(items.Count(), 1);
  EXPECT_EQ(items[0].URL().GetFullURI(), u"http://u:p@host:8080/a/b?q=1#frag");
  EXPECT_EQ(Lines(items[0].Params()),
            (std::vector<String>{u"Username: user", u"Password: pw", u"Authorization: Basic dXNlcjpwdw=="}));

  TIdAuthenticationItem& second = items.Add();
  items.SetAuthItem(1, items[0]);
  EXPECT_EQ(second.URL().GetFullURI(), u"http://u:p@host:8080/a/b?q=1#frag");
  EXPECT_EQ(Lines(second.Params()), Lines(items[0].Params()));
  try {
    items.GetAuthItem(2);
    FAIL() << "no error";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), u"List index out of bounds (2)");
  }
}

}  // namespace
}  // namespace vyn
