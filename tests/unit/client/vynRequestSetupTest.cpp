#include "vynRequestSetup.h"

#include <gtest/gtest.h>

#include <vector>

namespace vyn {
namespace {

TEST(RequestSetup, TakeURLCredentialsLeavesTheURLWithoutThem) {
  const struct {
    String URL, Rest;
    bool Given;
    String User;
    bool HasPassword;
    String Password;
  } cases[] = {
      {u"http://host/sse", u"http://host/sse", false, u"", false, u""},
      {u"http://u:p@host:8080/sse", u"http://host:8080/sse", true, u"u", true, u"p"},
      {u"https://u@host/", u"https://host/", true, u"u", false, u""},
      {u"http://:p@host", u"http://host", true, u"", true, u"p"},
      // Escapes are the user's text; the last "@" before the path ends the user information.
      {u"http://a%40b:p%3Aq%25@host/x", u"http://host/x", true, u"a@b", true, u"p:q%"},
      {u"http://u:p@w@host/x", u"http://host/x", true, u"u", true, u"p@w"},
      {u"http://host/path@not-a-user", u"http://host/path@not-a-user", false, u"", false, u""},
      {u"http://host?q=a@b", u"http://host?q=a@b", false, u"", false, u""},
      {u"http://u:p@/x", u"http:///x", true, u"u", true, u"p"},
      {u"u:p@host/x", u"u:p@host/x", false, u"", false, u""},
      {u"http://", u"http://", false, u"", false, u""},
      {u"http://caf%C3%A9:%E2%82%AC@host", u"http://host", true, u"caf\u00e9", true, u"\u20ac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.URL));
    String url = c.URL;
    const TvynURLCredentials credentials = TakeURLCredentials(url);
    EXPECT_EQ(url, c.Rest);
    EXPECT_EQ(credentials.Given, c.Given);
    EXPECT_EQ(credentials.User, c.User);
    EXPECT_EQ(credentials.HasPassword, c.HasPassword);
    EXPECT_EQ(credentials.Password, c.Password);
  }
}

TEST(RequestSetup, CheckAbsoluteURLTakesOnlyHttpAndHttpsWithAHost) {
  const struct {
    String URL;
    String Error;  // empty: accepted
  } cases[] = {
      {u"http://127.0.0.1:8090/sse.php", u""},
      {u"HTTPS://localhost/", u""},
      {u"https://[::1]:8443/x", u""},
      {u"", u"Unknown Protocol: \"\" does not begin with http:// or https://"},
      {u"localhost:8090/sse.php", u"Unknown Protocol: \"localhost:8090/sse.php\" does not begin with http:// or https://"},
      {u"/sse.php\x1b[2J", u"Unknown Protocol: \"/sse.php\\x1B[2J\" does not begin with http:// or https://"},
      {u" https://host/", u"Unknown Protocol:  https (only http:// and https:// URLs are streamed)"},
      {u"httpss://host/", u"Unknown Protocol: httpss (only http:// and https:// URLs are streamed)"},
      {u"ws://host/", u"Unknown Protocol: ws (only http:// and https:// URLs are streamed)"},
      {u"http:///sse.php", u"The URL names no host: \"http:///sse.php\""},
      {u"https://:8443/", u"The URL names no host: \"https://:8443/\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.URL));
    String error;
    try {
      CheckAbsoluteURL(c.URL);
    } catch (const EIdUnknownProtocol& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.Error);
  }
}

TEST(RequestSetup, OfferedAuthSchemesNamesEachSchemeOnceInOrder) {
  const struct {
    std::vector<String> Challenges;
    bool Proxy;
    String Schemes;
  } cases[] = {
      {{}, false, u""},
      {{u"Basic realm=\"x\""}, false, u"Basic"},
      {{u"Digest realm=\"x\", nonce=\"n\"", u"basic realm=\"x\"", u"NTLM", u"Negotiate", u"Basic"}, false,
       u"Digest, basic, NTLM, Negotiate"},
      {{u"", u"   ", u"  Bearer  realm=\"api\""}, false, u"Bearer"},
      {{u"Evil\x1b[31m realm=x"}, false, u"Evil\\x1B[31m"},
      {{u"Basic realm=\"proxy\""}, true, u"Basic"},
  };
  for (const auto& c : cases) {
    TIdHTTP http;
    TIdHTTPResponse& response = http.Response();
    for (const String& line : c.Challenges) (c.Proxy ? response.ProxyAuthenticate() : response.WWWAuthenticate()).Add(line);
    EXPECT_EQ(OfferedAuthSchemes(response, c.Proxy), c.Schemes) << ToUtf8(c.Schemes);
    // The other list is not read.
    EXPECT_EQ(OfferedAuthSchemes(response, !c.Proxy), u"");
  }
}

TEST(RequestSetup, UseCredentialsReplacesWhateverTheRequestHeld) {
  TIdHTTP http;
  String url = u"http://u:p@host/";
  UseCredentials(http, TakeURLCredentials(url));
  EXPECT_EQ(http.Request().Username(), u"u");
  EXPECT_EQ(http.Request().Password(), u"p");
  EXPECT_TRUE(http.HTTPOptions().Contains(hoInProcessAuth));
  http.Request().SetAuthentication(std::make_unique<TIdBasicAuthentication>());
  UseCredentials(http, TvynURLCredentials{});
  EXPECT_EQ(http.Request().Username(), u"");
  EXPECT_EQ(http.Request().Password(), u"");
  EXPECT_EQ(http.Request().Authentication(), nullptr);
  EXPECT_FALSE(http.HTTPOptions().Contains(hoInProcessAuth));
  EXPECT_TRUE(http.HTTPOptions().Contains(hoForceEncodeParams));  // the others stay
}

}  // namespace
}  // namespace vyn
