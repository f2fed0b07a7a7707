#include "vynHTTP_OAuth2_Client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "vynBase_Classes.h"
#include "vynDaemon.h"

namespace vyn {
namespace {

class TTestOAuth2 : public TvynHTTPComponentClient_OAuth2 {
public:
  using TvynHTTPComponentClient_OAuth2::ProcessAccessToken;
  using TvynHTTPComponentClient_OAuth2::ProcessRefreshToken;
  using TvynHTTPComponentClient_OAuth2::Timer;
};

TEST(OAuth2Client, ScopeFormsTable) {
  const struct {
    const char16_t* Lines;
    const char16_t* UnEncoded;
    const char16_t* Encoded;
  } cases[] = {
      {u"openid\napi", u"openid api", u"openid%20api"},
      {u"\n \n  openid \t\n", u"openid", u"openid"},  // empty lines first vanish
      {u"a\n\nb", u"a  b", u"a%20%20b"},              // a later empty line adds a blank
      {u"https://api.example/read:all", u"https://api.example/read:all", u"https%3A%2F%2Fapi.example%2Fread%3Aall"},
      {u"caf\u00e9 a+b", u"caf\u00e9 a+b", u"caf%C3%A9%20a%2Bb"},
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    TvynHTTPOAuth_AuthorizationServer server;
    server.Scope()->SetText(c.Lines);
    EXPECT_EQ(server.GetScopeUnEncoded(), c.UnEncoded) << ToUtf8(c.Lines);
    EXPECT_EQ(server.GetScope(), c.Encoded) << ToUtf8(c.Lines);
  }
}

TEST(OAuth2Client, AuthorizationURL) {
  TvynHTTPComponentClient_OAuth2 oauth;
  oauth.AuthorizationServerOptions()->SetAuthURL(u"https://as.example/auth");
  oauth.AuthorizationServerOptions()->Scope()->SetText(u"openid\napi");
  oauth.OAuth2Options()->SetClientId(u"app");
  oauth.OAuth2Options()->SetState(u"S1");
  // The verifier and challenge of RFC 7636, appendix B.
  oauth.OAuth2Options()->SetCodeVerifier(u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(oauth.GetAuthorizationURL(),
            u"https://as.example/auth?response_type=code&client_id=app&redirect_uri=http://127.0.0.1:8080"
            u"&scope=openid%20api&state=S1&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
            u"&code_challenge_method=S256");

  // Without PKCE and a client id, with a redirect URL of its own and an AuthURL taken as given.
  oauth.OAuth2Options()->SetPKCE(false);
  oauth.OAuth2Options()->SetClientId(u"");
  oauth.AuthorizationServerOptions()->SetAuthURL(u"https://as.example/auth?tenant=1");
  oauth.LocalServerOptions()->SetRedirectURL(u"http://localhost:9/cb");
  EXPECT_EQ(oauth.GetAuthorizationURL(),
            u"https://as.example/auth?tenant=1?response_type=code&redirect_uri=http://localhost:9/cb"
            u"&scope=openid%20api&state=S1");
  oauth.LocalServerOptions()->SetRedirectURL(u"");
  oauth.LocalServerOptions()->SetSSL(true);
  oauth.LocalServerOptions()->SetIP(u"::1");
  oauth.LocalServerOptions()->SetPort(4430);
  EXPECT_EQ(oauth.LocalServerOptions()->GetURL(), u"https://::1:4430");
}

TEST(OAuth2Client, StateAndVerifierAreMadeAfreshWhenCleared) {
  TvynHTTPOAuth2_Options options;
  const String state = options.State();
  const String verifier = options.CodeVerifier();
  EXPECT_EQ(options.State(), state);
  EXPECT_EQ(state.size(), 32u);
  EXPECT_EQ(state.find_first_not_of(u"0123456789ABCDEF"), String::npos) << ToUtf8(state);
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(verifier.find_first_not_of(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            String::npos)
      << ToUtf8(verifier);
  options.SetState(u"");
  options.SetCodeVerifier(u"");
  EXPECT_NE(options.State(), state);
  EXPECT_NE(options.CodeVerifier(), verifier);
}

TEST(OAuth2Client, OptionRecordsCopyTheirSettings) {
  TvynHTTPOAuth2_Options identity;
  identity.SetClientId(u"id");
  identity.SetClientSecret(u"secret");
  identity.SetUsername(u"user");
  identity.SetPassword(u"pass");
  identity.SetGrantType(auth2ClientCredentials);
  identity.SetPKCE(false);
  identity.SetState(u"S");
  TvynHTTPComponentClient_OAuth2 oauth;
  oauth.SetOAuth2Options(&identity);
  const TvynHTTPOAuth2_Options& copy = *oauth.OAuth2Options();
  EXPECT_EQ(copy.ClientId(), u"id");
  EXPECT_EQ(copy.ClientSecret(), u"secret");
  EXPECT_EQ(copy.Username(), u"user");
  EXPECT_EQ(copy.Password(), u"pass");
  EXPECT_EQ(copy.GrantType(), auth2ClientCredentials);
  EXPECT_FALSE(copy.PKCE());
  EXPECT_NE(oauth.OAuth2Options()->State(), u"S");  // the request's own

  TvynHTTPOAuth_LocalServerOptions local;
  local.SetIP(u"127.0.0.2");
  local.SetPort(9000);
  local.SetRedirectURL(u"http://r");
  local.SetSSL(true);
  local.SSLOptions()->SetCertFile(u"c.pem");
  local.LogOptions()->SetFileName(u"l.log");
  oauth.SetLocalServerOptions(&local);
  TvynHTTPOAuth_LocalServerOptions& localCopy = *oauth.LocalServerOptions();
  EXPECT_EQ(localCopy.IP(), u"127.0.0.2");
  EXPECT_EQ(localCopy.Port(), 9000);
  EXPECT_EQ(localCopy.GetURL(), u"http://r");
  EXPECT_TRUE(localCopy.SSL());
  EXPECT_EQ(localCopy.SSLOptions()->CertFile(), u"c.pem");
  EXPECT_EQ(localCopy.LogOptions()->FileName(), u"l.log");

  TvynHTTPOAuth_AuthorizationServer server;
  server.SetAuthURL(u"https://a");
  server.SetTokenURL(u"https://t");
  server.Scope()->SetText(u"x\ny");
  oauth.SetAuthorizationServerOptions(&server);
  EXPECT_EQ(oauth.AuthorizationServerOptions()->TokenURL(), u"https://t");
  EXPECT_EQ(oauth.AuthorizationServerOptions()->AuthURL(), u"https://a");
  EXPECT_EQ(oauth.AuthorizationServerOptions()->GetScopeUnEncoded(), u"x y");

  // A token request has time-outs unless the application lifts them.
  EXPECT_EQ(oauth.HTTPClientOptions()->ConnectTimeout(), 30000);
  EXPECT_EQ(oauth.HTTPClientOptions()->ReadTimeout(), 30000);
  TvynHTTPClient_Options client;
  client.SetConnectTimeout(1500);
  client.SetReadTimeout(0);
  client.TLSOptions()->SetRootCertFile(u"ca.pem");
  oauth.SetHTTPClientOptions(&client);
  EXPECT_EQ(oauth.HTTPClientOptions()->ConnectTimeout(), 1500);
  EXPECT_EQ(oauth.HTTPClientOptions()->ReadTimeout(), 0);
  EXPECT_EQ(oauth.HTTPClientOptions()->TLSOptions()->RootCertFile(), u"ca.pem");

  EXPECT_THROW(oauth.OAuth2Options()->Assign(&server), EConvertError);
  EXPECT_THROW(oauth.LocalServerOptions()->Assign(&identity), EConvertError);
}

// What Start of the code grant refuses, with the listener stopped again.
TEST(OAuth2Client, StartRaisesMissingSettingsAndAMissingBrowser) {
  const struct {
    const char16_t* AuthURL;
    const char16_t* TokenURL;
    const char16_t* ClientId;
    const char16_t* Message;
  } cases[] = {
      {u"", u"https://t", u"app", u"Authentication URL must not be empty."},
      {u"https://a", u"", u"app", u"Token URL must not be empty."},
      {u"https://a", u"https://t", u"", u"Client ID must not be empty."},
      {u"https://a", u"https://t", u"app", u"WebBrowser cannot be opened."},  // no xdg-open in PATH
  };
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  for (const auto& c : cases) {
    TvynHTTPComponentClient_OAuth2 oauth;
    oauth.AuthorizationServerOptions()->SetAuthURL(c.AuthURL);
    oauth.AuthorizationServerOptions()->SetTokenURL(c.TokenURL);
    oauth.OAuth2Options()->SetClientId(c.ClientId);
    oauth.LocalServerOptions()->SetPort(test::TDaemon::ReservePort());
    try {
      oauth.Start();
      ADD_FAILURE() << "started";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    ASSERT_NE(oauth.HTTPServer(), nullptr);
    EXPECT_FALSE(oauth.HTTPServer()->Active());
  }
  ::setenv("PATH", path.c_str(), 1);
}

// What a token answer reports and when the refresh timer runs next.
TEST(OAuth2Client, TokenAnswersTable) {
  const struct {
    bool Refresh;  // an answer to a refresh (after an access token with refresh token "R0")
    const char16_t* Text;
    bool Handled;
    const char16_t* Reported;  // token reported; empty: none
    uint32_t TimerMs;          // 0: off
    const char16_t* RefreshToken;
  } cases[] = {
      {false, u"{\"access_token\":\"A\",\"token_type\":\"Bearer\",\"expires_in\":3600,\"refresh_token\":\"R\"}", false,
       u"Bearer A", 1800000, u"R"},
      {false, u"{\"access_token\":\"A\",\"token_type\":\"Bearer\",\"expires_in\":\"61.9\",\"refresh_token\":\"R\"}",
       false, u"Bearer A", 30000, u"R"},
      {false, u"{\"access_token\":\"A\",\"token_type\":\"Bearer\",\"expires_in\":60,\"refresh_token\":\"R\"}", false,
       u"Bearer A", 0, u"R"},
      {false, u"{\"access_token\":\"A\",\"token_type\":\"Bearer\",\"expires_in\":3600}", false, u"Bearer A", 0, u""},
      // Without a type the token is a bearer token.
      {false, u"{\"access_token\":\"A\",\"expires_in\":3600}", false, u"Bearer A", 0, u""},
      {false, u"{\"access_token\":\"A\",\"token_type\":\"\"}", false, u"Bearer A", 0, u""},
      {false, u"{\"access_token\":\"A\",\"token_type\":\"Bearer\",\"expires_in\":3600,\"refresh_token\":\"R\"}", true,
       u"", 0, u""},
      {true, u"{\"access_token\":\"B\",\"token_type\":\"Bearer\",\"expires_in\":3600}", false, u"Bearer B", 3600000,
       u"R0"},
      {true, u"{\"access_token\":\"B\",\"token_type\":\"Bearer\",\"expires_in\":5,\"refresh_token\":\"R1\"}", false,
       u"Bearer B", 5000, u"R1"},
      {true, u"{\"access_token\":\"B\",\"token_type\":\"Bearer\",\"expires_in\":2147484}", false, u"Bearer B", 0,
       u"R0"},
      {true, u"{\"access_token\":\"B\",\"token_type\":\"Bearer\",\"expires_in\":3600}", true, u"", 0, u"R0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    TTestOAuth2 oauth;
    if (c.Refresh)
      oauth.ProcessAccessToken(u"{\"access_token\":\"A0\",\"token_type\":\"Bearer\",\"expires_in\":10,"
                               u"\"refresh_token\":\"R0\"}");
    String reported;
    oauth.OnAuthToken = [&](TObject*, const String& TokenType, const String& Token, const String& Data) {
      reported = TokenType + u" " + Token;
      EXPECT_EQ(Data, c.Text);
    };
    const auto handle = [&](TObject*, const String&, const String&, const String&, const String&, const String&,
                            const String& RawParams, bool& Handled) {
      EXPECT_EQ(RawParams, c.Text);
      Handled = c.Handled;
    };
    oauth.OnAfterAccessToken = handle;
    oauth.OnAfterRefreshToken = handle;
    if (c.Refresh) oauth.ProcessRefreshToken(c.Text);
    else oauth.ProcessAccessToken(c.Text);
    EXPECT_EQ(reported, c.Reported);
    EXPECT_EQ(oauth.RefreshToken(), c.RefreshToken);
    EXPECT_EQ(oauth.Timer()->Enabled(), c.TimerMs != 0);
    if (c.TimerMs) {
      EXPECT_EQ(oauth.Timer()->Interval(), c.TimerMs);
    }
    oauth.Stop();
    EXPECT_FALSE(oauth.Timer()->Enabled());
  }
}

// An answer without a token that a header can carry is an error, whichever request
// it answers; nothing is reported as a token and no refresh is armed.
TEST(OAuth2Client, UnusableTokenAnswersAreRefused) {
  const String noToken = u"The token endpoint answered without an access_token: ";
  const String character = u"The access_token from the token endpoint holds the character U+";
  const struct {
    const char16_t* Text;
    String Message;
  } cases[] = {
      {u"{\"token_type\":\"Bearer\",\"refresh_token\":\"R\",\"expires_in\":3600}",
       noToken + u"\"{\"token_type\":\"Bearer\",\"refresh_token\":\"R\",\"expires_in\":3600...\""},
      {u"{\"access_token\":\"\",\"token_type\":\"Bearer\"}", noToken + u"\"{\"access_token\":\"\",\"token_type\":\"Bearer\"}\""},
      {u"", noToken + u"\"\""},
      // The start of the answer on one line.
      {u"<!DOCTYPE html>\r\n<html><head><title>Sign in</title></head><body>Please sign in first</body></html>",
       noToken + u"\"<!DOCTYPE html>  <html><head><title>Sign in</title></head><b...\""},
      {u"[{\"access_token\":\"A\"}]", noToken + u"\"[{\"access_token\":\"A\"}]\""},
      {u"{\"access_token\":\"A\\u0000B\",\"token_type\":\"Bearer\"}", character + u"0000, which a header cannot carry."},
      {u"{\"access_token\":\"A\\r\\nX-Admin: 1\"}", character + u"000D, which a header cannot carry."},
      {u"{\"access_token\":\"A B\"}", character + u"0020, which a header cannot carry."},
      {u"{\"access_token\":\"A\\u00e9\"}", character + u"00E9, which a header cannot carry."},
      {u"{\"access_token\":\"A\\u007f\"}", character + u"007F, which a header cannot carry."},
      {u"{\"access_token\":\"A\",\"token_type\":\"Bearer\\r\\nX-Admin: 1\"}",
       u"The token_type from the token endpoint is not a single word: \"Bearer  X-Admin: 1\""},
      {u"{\"access_token\":\"A\",\"token_type\":\"Bearer A\"}",
       u"The token_type from the token endpoint is not a single word: \"Bearer A\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    for (const bool refresh : {false, true}) {
      TTestOAuth2 oauth;
      oauth.OnAuthToken = [](TObject*, const String&, const String& Token, const String&) {
        ADD_FAILURE() << "reported " << ToUtf8(Token);
      };
      try {
        if (refresh) oauth.ProcessRefreshToken(c.Text);
        else oauth.ProcessAccessToken(c.Text);
        ADD_FAILURE() << "no error";
      } catch (const EvynOAuth2TokenResponse& e) {
        EXPECT_EQ(e.Message(), c.Message);
      }
      EXPECT_FALSE(oauth.Timer()->Enabled());
    }
  }
}

TEST(Timer, RepeatsUntilDisabledAndMayBeDestroyedByItsHandler) {
  auto timer = std::make_unique<TvynTimer>();
  timer->SetInterval(10);
  std::atomic<int> fired{0};
  timer->OnTimer = [&](TObject*) {
    if (++fired == 3) timer->SetEnabled(false);
  };
  timer->SetEnabled(true);
  for (int i = 0; i < 1000 && fired < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // no call after the disabling
  EXPECT_EQ(fired, 3);
  EXPECT_FALSE(timer->Enabled());

  // An error goes to OnException; the handler ends its own timer.
  std::atomic<bool> reported{false};
  timer->OnTimer = [&](TObject*) { throw Exception(u"boom"); };
  timer->OnException = [&](TObject*, const std::exception& E) {
    reported = dynamic_cast<const Exception*>(&E) && static_cast<const Exception&>(E).Message() == u"boom";
    timer.reset();
  };
  timer->SetEnabled(true);
  for (int i = 0; i < 200 && timer; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace vyn
