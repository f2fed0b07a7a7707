// The OAuth2 token source against a real authorization server (oidc-provider over https,
// with a stand-in browser passing its login and consent pages) and against a scripted
// token endpoint; event streams that need the token, through the component and ssecat.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vynBuildTree.h"
#include "vynChildProcess.h"
#include "vynDaemon.h"
#include "vynHTTP.h"
#include "vynHTTP_OAuth2_Client.h"
#include "vynLoopbackPeer.h"
#include "vynOAuthServer.h"

namespace vyn {
namespace {

using test::TBrowserOnPath;
using test::TOAuthServer;

class TTestOAuth2 : public TvynHTTPComponentClient_OAuth2 {
public:
  using TvynHTTPComponentClient_OAuth2::RequestTokenWithCode;
  using TvynHTTPComponentClient_OAuth2::TvynHTTPComponentClient_OAuth2;
};

// What a token source reported, from whichever thread.
class TReports {
public:
  explicit TReports(TvynHTTPComponentClientAuthToken_Base& ASource) {
    ASource.OnAuthToken = [this](TObject*, const String&, const String& Token, const String& Data) {
      Add(Tokens, ToUtf8(Token));
      Add(TokenData, ToUtf8(Data));
    };
    ASource.OnAuthTokenError = [this](TObject*, const String& Error, const String& Description, const String&) {
      Add(Errors, ToUtf8(Error + u": " + Description));
    };
  }
  // Waits until AList holds ACount entries; a copy of it.
  std::vector<std::string> Wait(const std::vector<std::string>& AList, size_t ACount, int ATimeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), [&] { return AList.size() >= ACount; });
    return AList;
  }
  std::vector<std::string> Tokens, TokenData, Errors;

private:
  void Add(std::vector<std::string>& AList, std::string AText) {
    std::lock_guard<std::mutex> guard(FLock);
    AList.push_back(std::move(AText));
    FChanged.notify_all();
  }
  std::mutex FLock;
  std::condition_variable FChanged;
};

// The message of the error that ARequest ends with (empty: none), which must come at
// once rather than after a wait for a token.
String PromptFailure(const std::function<void()>& ARequest) {
  const uint64_t start = TickCount64();
  String message;
  try {
    ARequest();
  } catch (const Exception& e) {
    message = e.Message();
  }
  EXPECT_LT(TicksSince(start), 5000u);
  return message;
}

// A source for oidc-provider's client "app" (Basic authentication), scope "openid api
// offline_access", its listener on a free port.
void Configure(TvynHTTPComponentClient_OAuth2& AOAuth, const TOAuthServer& AServer, TvynOAuth2GrantTypes AGrant) {
  AOAuth.AuthorizationServerOptions()->SetAuthURL(FromUtf8(AServer.URL("/auth")));
  AOAuth.AuthorizationServerOptions()->SetTokenURL(FromUtf8(AServer.URL("/token")));
  AOAuth.AuthorizationServerOptions()->Scope()->SetText(u"openid\napi\noffline_access");
  AOAuth.OAuth2Options()->SetClientId(u"app");
  AOAuth.OAuth2Options()->SetUsername(u"app");
  AOAuth.OAuth2Options()->SetPassword(u"app-secret");
  AOAuth.OAuth2Options()->SetGrantType(AGrant);
  AOAuth.HTTPClientOptions()->TLSOptions()->SetRootCertFile(FromUtf8(TOAuthServer::CAFile()));
  AOAuth.HTTPClientOptions()->TLSOptions()->SetVerifyCertificate(true);
  AOAuth.LocalServerOptions()->SetPort(test::TDaemon::ReservePort());
  // Without an explicit consent the server drops offline_access, which a refresh asks for.
  AOAuth.OnBeforeAuthorizeCode = [](TObject*, String& URL, bool&) { URL += u"&prompt=consent"; };
}

// A component that trusts the test CA and collects what it streams.
class TStreamClient : public TvynHTTP1Client {
public:
  explicit TStreamClient(TvynHTTPComponentClient_OAuth* AOAuth) {
    TLSOptions()->SetRootCertFile(FromUtf8(TOAuthServer::CAFile()));
    TLSOptions()->SetVerifyCertificate(true);
    Authentication()->Token()->SetOAuth(AOAuth);
    Authentication()->Token()->SetReadTimeout(20000);
    OnSSEMessage = [this](TObject*, const String& aMessage, bool&) { Received += ToUtf8(aMessage); };
  }
  // The token the event stream at AURL accepted.
  std::string StreamToken(const std::string& AURL) {
    Received.clear();
    GetSSE(FromUtf8(AURL), u"");
    const size_t at = Received.find("token=");
    EXPECT_NE(at, std::string::npos) << Received;
    return at == std::string::npos ? std::string() : Received.substr(at + 6, Received.find('\n', at) - at - 6);
  }
  std::string Received;
};

TEST(OAuth2, AuthorizationCodeGrantStreamsThenRefreshesAndRefusesAReplayedCode) {
  TOAuthServer server;
  ASSERT_TRUE(server.Ready());
  TBrowserOnPath browser(server.BrowserDir());
  TTestOAuth2 oauth;
  Configure(oauth, server, auth2Code);
  String authorizationURL, code;
  oauth.OnBeforeAuthorizeCode = [&](TObject*, String& URL, bool&) {
    authorizationURL = URL;
    URL += u"&prompt=consent";
  };
  oauth.OnAfterAuthorizeCode = [&](TObject*, const String& Code, const String&, const String&, const String&,
                                   bool&) { code = Code; };
  TStreamClient client(&oauth);

  const std::string first = client.StreamToken(server.URL("/events"));
  ASSERT_FALSE(first.empty()) << server.Output();
  EXPECT_NE(client.Received.find("client=app "), std::string::npos) << client.Received;
  // The request the browser took: state and a PKCE challenge, which the server then checked.
  const std::string url = ToUtf8(authorizationURL);
  EXPECT_NE(url.find("&state=" + ToUtf8(oauth.OAuth2Options()->State())), std::string::npos) << url;
  EXPECT_NE(url.find("&code_challenge_method=S256"), std::string::npos) << url;
  EXPECT_FALSE(oauth.RefreshToken().empty());
  EXPECT_EQ(oauth.ExpiresIn(), 3600);
  // The token stays in use.
  EXPECT_EQ(client.StreamToken(server.URL("/events")), first);

  // Renewed on demand: the component streams with the new token.
  oauth.Refresh(oauth.RefreshToken());
  const std::string renewed = client.StreamToken(server.URL("/events"));
  EXPECT_FALSE(renewed.empty());
  EXPECT_NE(renewed, first);

  // The code was used up by the exchange.
  TReports reports(oauth);
  String response, message;
  EXPECT_FALSE(oauth.RequestTokenWithCode(code, response, message));
  EXPECT_NE(ToUtf8(response).find("invalid_grant"), std::string::npos) << ToUtf8(response);
  ASSERT_EQ(reports.Errors.size(), 1u);
  EXPECT_EQ(reports.Errors[0].rfind("invalid_grant: ", 0), 0u) << reports.Errors[0];
  EXPECT_TRUE(reports.Tokens.empty());
}

// The authorization server refuses the code exchange (a wrong PKCE verifier) or sends
// the browser back with an error: the waiting request fails at once with the reason,
// and the listener, which took its one redirect, is down.
TEST(OAuth2, RefusalsFailTheWaitingRequest) {
  TOAuthServer server;
  ASSERT_TRUE(server.Ready());
  TBrowserOnPath browser(server.BrowserDir());
  const struct {
    bool WrongVerifier;  // otherwise the request forbids the login page
    const char* Message;
  } cases[] = {
      {true, "Error invalid_grant. "},
      {false, "Error login_required. "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    TvynHTTPComponentClient_OAuth2 oauth;
    Configure(oauth, server, auth2Code);
    if (c.WrongVerifier) {
      oauth.OnBeforeAccessToken = [](TObject*, String&, String& Parameters, bool&) {
        const size_t at = Parameters.find(u"&code_verifier=");
        ASSERT_NE(at, String::npos);
        Parameters = Parameters.substr(0, at + 15) + u"x" + Parameters.substr(at + 15);
      };
    } else {
      oauth.OnBeforeAuthorizeCode = [&](TObject*, String& URL, bool&) { URL += u"&prompt=none"; };
    }
    TStreamClient client(&oauth);
    const uint64_t start = TickCount64();
    try {
      client.StreamToken(server.URL("/events"));
      ADD_FAILURE() << "streamed without a token";
    } catch (const Exception& e) {
      EXPECT_EQ(ToUtf8(e.Message()).rfind(c.Message, 0), 0u) << ToUtf8(e.Message());
    }
    EXPECT_LT(TicksSince(start), 15000u);  // at once, not after the token wait
    EXPECT_FALSE(oauth.HTTPServer()->Active());
  }
}

// The answer of the listener at APort to a GET of APath, with its status.
int VisitListener(int32_t APort, const std::string& APath, std::string* APage = nullptr) {
  TvynHTTP1Client browser;
  browser.SetHTTPOptions(browser.HTTPOptions() + TIdHTTPOptions{hoWantProtocolErrorContent});
  TStringStream page;
  browser.PerformRequest(u"GET", FromUtf8("http://127.0.0.1:" + std::to_string(APort) + APath), nullptr, &page,
                         {400, 404});
  if (APage) *APage = ToUtf8(page.DataString());
  return browser.ResponseCode();
}

// Any local process or web page can send a request to the listener: one without the
// state of the sign-in neither ends it nor fails the waiting request, and the browser's
// redirect that follows still signs in.
TEST(OAuth2, ForeignRequestsToTheListenerLeaveTheSignInRunning) {
  TOAuthServer server;
  ASSERT_TRUE(server.Ready());
  TBrowserOnPath browser(server.BrowserDir());
  TvynHTTPComponentClient_OAuth2 oauth;
  Configure(oauth, server, auth2Code);
  std::vector<int> answers;
  oauth.OnBeforeAuthorizeCode = [&](TObject*, String& URL, bool&) {
    URL += u"&prompt=consent";
    const int32_t port = oauth.LocalServerOptions()->Port();
    std::string page;
    for (const std::string path : {"/?code=forged&state=other", "/?code=forged", "/?state=&code=forged"})
      answers.push_back(VisitListener(port, path, &page));
    EXPECT_NE(page.find("This request does not belong to the sign-in under way."), std::string::npos) << page;
  };
  TStreamClient client(&oauth);
  EXPECT_FALSE(client.StreamToken(server.URL("/events")).empty()) << server.Output();
  EXPECT_EQ(answers, (std::vector<int>{400, 400, 400}));
  // The sign-in took its one redirect and ended.
  EXPECT_FALSE(oauth.HTTPServer()->Active());
}

TEST(OAuth2, ClientCredentialsGrantStreams) {
  TOAuthServer server;
  ASSERT_TRUE(server.Ready());
  struct TCase {
    const char16_t* Client;
    const char16_t* Secret;
    bool Basic;
    const char* Expected;  // in the stream, or in the error
  };
  const TCase cases[] = {
      {u"app", u"app-secret", true, "client=app "},
      {u"app-post", u"post-secret", false, "client=app-post "},
      {u"app", u"wrong", true, "Error invalid_request. "},
      {u"app-post", u"wrong", false, "Error invalid_request. "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToUtf8(String(c.Client) + u" " + c.Secret));
    TvynHTTPComponentClient_OAuth2 oauth;
    Configure(oauth, server, auth2ClientCredentials);
    oauth.AuthorizationServerOptions()->Scope()->SetText(u"api");
    oauth.OAuth2Options()->SetClientId(c.Client);
    oauth.OAuth2Options()->SetUsername(c.Basic ? c.Client : u"");
    oauth.OAuth2Options()->SetPassword(c.Basic ? c.Secret : u"");
    oauth.OAuth2Options()->SetClientSecret(c.Basic ? u"" : c.Secret);
    // No redirect comes in this grant, so a port in use is no obstacle.
    oauth.LocalServerOptions()->SetPort(server.Port());
    TStreamClient client(&oauth);
    try {
      client.StreamToken(server.URL("/events"));
      EXPECT_NE(client.Received.find(c.Expected), std::string::npos) << client.Received;
    } catch (const Exception& e) {
      const std::string message = ToUtf8(e.Message());
      EXPECT_EQ(message.rfind(c.Expected, 0), 0u) << message;
      EXPECT_NE(message.find("invalid_client"), std::string::npos) << message;
    }
  }
}

TEST(OAuth2, TimerRenewsTheTokenAfterHalfItsLifetime) {
  TOAuthServer server(62);  // the shortest lifetime the timer renews: above 60 seconds
  ASSERT_TRUE(server.Ready());
  TBrowserOnPath browser(server.BrowserDir());
  TvynHTTPComponentClient_OAuth2 oauth;
  Configure(oauth, server, auth2Code);
  TReports reports(oauth);
  oauth.Start();
  const std::vector<std::string> first = reports.Wait(reports.Tokens, 1);
  ASSERT_EQ(first.size(), 1u) << server.Output();
  EXPECT_EQ(oauth.ExpiresIn(), 62);
  std::this_thread::sleep_for(std::chrono::seconds(29));
  EXPECT_EQ(reports.Wait(reports.Tokens, 2, 0).size(), 1u) << "renewed early";
  const std::vector<std::string> tokens = reports.Wait(reports.Tokens, 2, 8000);
  ASSERT_EQ(tokens.size(), 2u) << server.Output();
  EXPECT_NE(tokens[1], tokens[0]);
  EXPECT_TRUE(reports.Errors.empty()) << reports.Errors[0];
  // The renewed token is one the server issued.
  TStreamClient client(nullptr);
  client.Request().CustomHeaders().Add(FromUtf8("Authorization: Bearer " + tokens[1]));
  EXPECT_EQ(client.StreamToken(server.URL("/events")), tokens[1]);
}

TEST(OAuth2, SsecatStreamsWithEachGrant) {
  TOAuthServer server;
  ASSERT_TRUE(server.Ready());
  TBrowserOnPath browser(server.BrowserDir());
  const std::vector<std::string> common = {"--ca", TOAuthServer::CAFile(), "--oauth2-token-url", server.URL("/token"),
                                           "--oauth2-client-id", "app", "--oauth2-client-secret", "app-secret",
                                           "--oauth2-scope", "api"};
  const std::vector<std::string> grants[] = {
      {"--oauth2-grant", "client-credentials"},
      {"--oauth2-auth-url", server.URL("/auth"), "--oauth2-port", std::to_string(test::TDaemon::ReservePort())},
  };
  for (const std::vector<std::string>& grant : grants) {
    SCOPED_TRACE(grant[0]);
    std::vector<std::string> args = common;
    args.insert(args.end(), grant.begin(), grant.end());
    args.push_back(server.URL("/events"));
    test::TChildProcess ssecat(VYN_SSECAT, args);
    ASSERT_EQ(ssecat.WaitForExit(20000), 0) << ssecat.Output() << server.Output();
    EXPECT_EQ(ssecat.Stdout().rfind("data: client=app token=", 0), 0u) << ssecat.Output();
    // The code grant tells where to sign in, for a user without a browser.
    EXPECT_EQ(ssecat.Stderr().find("ssecat: sign in at " + server.URL("/auth?response_type=code&client_id=app&")) == 0,
              grant[0] == "--oauth2-auth-url")
        << ssecat.Stderr();
  }
}

// The listener's answers to redirects, with a scripted token endpoint.
TEST(OAuth2, RedirectsToTheListener) {
  test::TDaemon endpoint("python3");
  const uint16_t tokenPort = test::StartTokenEcho(endpoint);
  ASSERT_NE(tokenPort, 0);
  const std::string tokenURL = "https://127.0.0.1:" + std::to_string(tokenPort) + "/token";
  TvynHTTPComponentClient_OAuth2 oauth;
  oauth.AuthorizationServerOptions()->SetAuthURL(u"https://127.0.0.1:1/auth");
  oauth.OAuth2Options()->SetClientId(u"app");
  oauth.HTTPClientOptions()->TLSOptions()->SetRootCertFile(FromUtf8(TOAuthServer::CAFile()));
  oauth.HTTPClientOptions()->TLSOptions()->SetVerifyCertificate(true);
  const int32_t port = test::TDaemon::ReservePort();
  oauth.LocalServerOptions()->SetPort(port);
  // The application opens the browser itself.
  oauth.OnBeforeAuthorizeCode = [](TObject*, String&, bool& Handled) { Handled = true; };
  std::vector<std::string> events;
  oauth.OnErrorAuthorizeCode = [&](TObject*, const String& Error, const String& Description, const String&,
                                   const String& State, const String&) {
    events.push_back(ToUtf8(u"error " + Error + u"|" + Description + u"|" + State));
  };
  TReports reports(oauth);

  struct TCase {
    std::string Query;  // "<state>" stands for the state of the request
    const char* TokenURL;
    int Status;
    std::string Event;     // of OnErrorAuthorizeCode, "<state>" as above
    std::string Error;     // of OnAuthTokenError
    std::string Body;      // part of the answer
    bool ListenerStays;
    const char* Method = "GET";
  };
  const std::string okBody = "The operation was successful, you can close your browser now.";
  const std::string foreign = "This request does not belong to the sign-in under way.";
  // A sign-in starts when the listener is down; the listener takes its one redirect
  // with the state of the sign-in and then stops.
  const TCase cases[] = {
      {"/favicon.ico", "", 404, "", "", "", true},
      // Only the browser's GET is the redirect: a POST to the listener asks for nothing.
      {"/?code=c&state=<state>", "", 405, "", "", "", true, "POST"},
      {"/?code=c&state=other", "", 400, "", "", foreign, true},
      {"/?code=c", "", 400, "", "", foreign, true},
      {"/?error=access_denied&error_description=no%20way&state=<state>", "", 200,
       "error access_denied|no way|<state>", "access_denied|no way", "", false},
      {"/?code=c&state=<state>", "http://127.0.0.1:1/token", 500, "",
       "invalid_request|Token URL http://127.0.0.1:1/token is not https: tokens are requested over https only.", "",
       false},
      {"/?code=a%2Bb%26c%3Dd&state=<state>", "", 200, "", "", okBody, false},
  };
  auto fill = [&](std::string AText) {
    const std::string state = ToUtf8(oauth.OAuth2Options()->State());
    for (size_t at = AText.find("<state>"); at != std::string::npos; at = AText.find("<state>"))
      AText.replace(at, 7, state);
    return AText;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Query);
    oauth.AuthorizationServerOptions()->SetTokenURL(FromUtf8(*c.TokenURL ? c.TokenURL : tokenURL));
    if (!oauth.HTTPServer() || !oauth.HTTPServer()->Active()) oauth.Start();
    events.clear();
    const size_t errors = reports.Errors.size();
    TvynHTTP1Client browser;
    browser.SetHTTPOptions(browser.HTTPOptions() + TIdHTTPOptions{hoWantProtocolErrorContent});
    TStringStream page;
    TStringStream nothing;
    browser.PerformRequest(FromUtf8(c.Method), FromUtf8("http://127.0.0.1:" + std::to_string(port) + fill(c.Query)),
                           std::string(c.Method) == "GET" ? nullptr : &nothing, &page,
                           {static_cast<int16_t>(c.Status)});
    EXPECT_EQ(browser.ResponseCode(), c.Status);
    EXPECT_NE(ToUtf8(page.DataString()).find(c.Body), std::string::npos) << ToUtf8(page.DataString());
    EXPECT_EQ(events, c.Event.empty() ? std::vector<std::string>{} : std::vector<std::string>{fill(c.Event)});
    const std::vector<std::string> reported = reports.Wait(reports.Errors, errors + 1, c.Error.empty() ? 0 : 5000);
    if (c.Error.empty()) {
      EXPECT_EQ(reported.size(), errors);
    } else {
      ASSERT_EQ(reported.size(), errors + 1);
      std::string expected = fill(c.Error);
      expected.replace(expected.find('|'), 1, ": ");
      EXPECT_EQ(reported.back(), expected);
    }
    EXPECT_EQ(oauth.HTTPServer()->Active(), c.ListenerStays);
  }
  // The exchange: code and redirect URI form-encoded, tokens taken with their escapes
  // resolved, the refresh token kept for the timer.
  const std::vector<std::string> tokens = reports.Wait(reports.Tokens, 1, 0);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0], "acc/ess");
  EXPECT_EQ(oauth.RefreshToken(), u"re/fresh");
  const std::string body = reports.TokenData[0];
  EXPECT_NE(body.find("grant_type=authorization_code&code=a%2Bb%26c%3Dd&code_verifier="), std::string::npos) << body;
  EXPECT_NE(body.find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + std::to_string(port) + "&client_id=app\""),
            std::string::npos)
      << body;

  // The accepted redirect again, a replay: no listener takes it, and in the next sign-in
  // its state is not the one awaited.
  const std::string replay = "/?code=a%2Bb%26c%3Dd&state=" + ToUtf8(oauth.OAuth2Options()->State());
  EXPECT_THROW(VisitListener(port, replay), EIdSocketError);
  oauth.Start();
  EXPECT_EQ(VisitListener(port, replay), 400);
  EXPECT_TRUE(oauth.HTTPServer()->Active());
  EXPECT_EQ(reports.Wait(reports.Tokens, 2, 0).size(), 1u);
}

TEST(OAuth2, EscapedTokenReachesTheEventStreamUnescaped) {
  test::TDaemon endpoint("python3");
  const uint16_t tokenPort = test::StartTokenEcho(endpoint);
  ASSERT_NE(tokenPort, 0);
  const std::string base = "https://127.0.0.1:" + std::to_string(tokenPort);
  TvynHTTPComponentClient_OAuth2 oauth;
  oauth.AuthorizationServerOptions()->SetTokenURL(FromUtf8(base + "/token"));
  oauth.OAuth2Options()->SetGrantType(auth2ClientCredentials);
  oauth.HTTPClientOptions()->TLSOptions()->SetRootCertFile(FromUtf8(TOAuthServer::CAFile()));
  TStreamClient client(&oauth);
  client.Received.clear();
  client.GetSSE(FromUtf8(base + "/events"), u"");
  EXPECT_EQ(client.Received, "data: ok\n\n");
  // The refresh token is sent as issued, form-encoded.
  String sent;
  oauth.OnBeforeRefreshToken = [&](TObject*, String&, String& Parameters, bool&) { sent = Parameters; };
  oauth.Refresh(oauth.RefreshToken());
  EXPECT_EQ(sent.rfind(u"grant_type=refresh_token&refresh_token=re%2Ffresh&scope=", 0), 0u) << ToUtf8(sent);
}

// A token URL that is not https, or a handler that takes the request over, end the
// waiting request at once with the reason.
TEST(OAuth2, NothingToSendFailsTheWaitingRequestAtOnce) {
  struct TCase {
    const char16_t* TokenURL;
    bool Handled;
    const char16_t* Message;
  };
  const TCase cases[] = {
      {u"http://127.0.0.1:1/token", false,
       u"Error invalid_request. Token URL http://127.0.0.1:1/token is not https: tokens are requested over https "
       u"only."},
      {u"https://127.0.0.1:1/token", true,
       u"Error invalid_request. The token request was taken over by a handler: no token was requested."},
      // The whole scheme counts: another one would carry the client's secret in clear.
      {u"httpsx://127.0.0.1:1/token", false,
       u"Error invalid_request. Token URL httpsx://127.0.0.1:1/token is not https: tokens are requested over https "
       u"only."},
  };
  for (const TCase& c : cases) {
    TvynHTTPComponentClient_OAuth2 oauth;
    oauth.AuthorizationServerOptions()->SetTokenURL(c.TokenURL);
    oauth.OAuth2Options()->SetGrantType(auth2ClientCredentials);
    oauth.OnBeforeAccessToken = [&](TObject*, String&, String&, bool& Handled) { Handled = c.Handled; };
    TvynHTTP1Client client;
    client.Authentication()->Token()->SetOAuth(&oauth);
    EXPECT_EQ(PromptFailure([&] { client.Get(u"http://127.0.0.1:1/", static_cast<TStream*>(nullptr)); }), c.Message);
  }
}

// An answer without a token a header can carry fails the waiting request at once, with
// the start of the answer; an answer that names no type gives a bearer token.
TEST(OAuth2, TokenAnswersWithoutAUsableTokenFailTheRequestAtOnce) {
  test::TDaemon endpoint("python3");
  const uint16_t tokenPort = test::StartTokenEcho(endpoint);
  ASSERT_NE(tokenPort, 0);
  const std::string base = "https://127.0.0.1:" + std::to_string(tokenPort);
  const struct {
    const char16_t* Answer;  // what the token endpoint answers
    const char16_t* Message;  // empty: the stream is read with the token
  } cases[] = {
      {u"<!DOCTYPE html><html><body>Sign in first</body></html>",
       u"Error invalid_request. The token endpoint answered without an access_token: \"<!DOCTYPE "
       u"html><html><body>Sign in first</body></html>\""},
      {u"{\"access_token\":\"acc\\u0000/ess\",\"token_type\":\"Bearer\"}",
       u"Error invalid_request. The access_token from the token endpoint holds the character U+0000, which a header "
       u"cannot carry."},
      {u"{\"access_token\":\"acc\\/ess\"}", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Answer));
    TvynHTTPComponentClient_OAuth2 oauth;
    oauth.AuthorizationServerOptions()->SetTokenURL(FromUtf8(base + "/mirror"));
    oauth.OAuth2Options()->SetGrantType(auth2ClientCredentials);
    oauth.HTTPClientOptions()->TLSOptions()->SetRootCertFile(FromUtf8(TOAuthServer::CAFile()));
    // The endpoint answers with what it is sent.
    oauth.OnBeforeAccessToken = [&](TObject*, String&, String& Parameters, bool&) { Parameters = c.Answer; };
    TStreamClient client(&oauth);
    EXPECT_EQ(PromptFailure([&] { client.GetSSE(FromUtf8(base + "/events"), u""); }), c.Message);
    if (!*c.Message) {
      EXPECT_EQ(client.Received, "data: ok\n\n");
    }
  }
}

// A token request that gets no answer ends after its time-outs, or at once when the
// source is aborted from another thread; so does a sign-in waiting for its redirect.
TEST(OAuth2, TokenRequestsTimeOutAndAbort) {
  test::TDaemon endpoint("python3");
  const uint16_t tokenPort = test::StartTokenEcho(endpoint);
  ASSERT_NE(tokenPort, 0);
  test::TFullBacklogListener unanswered;
  const std::string silent = "https://127.0.0.1:" + std::to_string(tokenPort) + "/silent";
  const std::string queued = "https://127.0.0.1:" + std::to_string(unanswered.Port()) + "/token";
  const String aborted = u"Error invalid_request. The token request was aborted.";
  const struct {
    TvynOAuth2GrantTypes Grant;
    std::string TokenURL;
    int32_t ConnectTimeout;
    int32_t ReadTimeout;
    int AbortAfterMs;  // 0: no abort
    String Message;
  } cases[] = {
      {auth2ClientCredentials, silent, 30000, 1000, 0, u"Error invalid_request. Read timed out."},
      {auth2ClientCredentials, queued, 1000, 30000, 0, u"Error invalid_request. Connect timed out."},
      {auth2ClientCredentials, silent, 30000, 30000, 300, aborted},
      {auth2ClientCredentials, queued, 30000, 30000, 300, aborted},
      {auth2Code, silent, 30000, 30000, 300, aborted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.TokenURL + " " + std::to_string(c.AbortAfterMs));
    TvynHTTPComponentClient_OAuth2 oauth;
    oauth.AuthorizationServerOptions()->SetTokenURL(FromUtf8(c.TokenURL));
    oauth.AuthorizationServerOptions()->SetAuthURL(u"https://127.0.0.1:1/auth");
    oauth.OAuth2Options()->SetClientId(u"app");
    oauth.OAuth2Options()->SetGrantType(c.Grant);
    oauth.LocalServerOptions()->SetPort(test::TDaemon::ReservePort());
    // No browser comes: the sign-in waits.
    oauth.OnBeforeAuthorizeCode = [](TObject*, String&, bool& Handled) { Handled = true; };
    oauth.HTTPClientOptions()->TLSOptions()->SetRootCertFile(FromUtf8(TOAuthServer::CAFile()));
    oauth.HTTPClientOptions()->SetConnectTimeout(c.ConnectTimeout);
    oauth.HTTPClientOptions()->SetReadTimeout(c.ReadTimeout);
    TStreamClient client(&oauth);
    std::thread aborter;
    if (c.AbortAfterMs) {
      aborter = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.AbortAfterMs));
        oauth.Abort();
      });
    }
    EXPECT_EQ(PromptFailure([&] { client.GetSSE(FromUtf8(c.TokenURL), u""); }), c.Message);
    if (aborter.joinable()) aborter.join();
  }
}

// ssecat's token request waits no longer than its --read-timeout, Ctrl-C ends it at
// once, and an answer without a token fails the run.
TEST(OAuth2, SsecatEndsTokenRequestsThatGetNowhere) {
  test::TDaemon endpoint("python3");
  const uint16_t tokenPort = test::StartTokenEcho(endpoint);
  ASSERT_NE(tokenPort, 0);
  const std::string base = "https://127.0.0.1:" + std::to_string(tokenPort);
  const auto ssecat = [&](const std::string& APath, std::vector<std::string> AExtra) {
    std::vector<std::string> args = {"--ca", TOAuthServer::CAFile(), "--oauth2-grant", "client-credentials",
                                     "--oauth2-token-url", base + APath, "--oauth2-client-id", "app",
                                     "--oauth2-client-secret", "app-secret"};
    args.insert(args.end(), AExtra.begin(), AExtra.end());
    args.push_back(base + "/events");
    return std::make_unique<test::TChildProcess>(VYN_SSECAT, args);
  };

  auto start = std::chrono::steady_clock::now();
  const auto timed = ssecat("/silent", {"--read-timeout", "1000"});
  EXPECT_EQ(timed->WaitForExit(10000), 1) << timed->Output();
  EXPECT_NE(timed->Stderr().find("Error invalid_request. Read timed out."), std::string::npos) << timed->Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  const auto interrupted = ssecat("/silent", {});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  start = std::chrono::steady_clock::now();
  interrupted->Signal(SIGINT);
  EXPECT_EQ(interrupted->WaitForExit(5000), 0) << interrupted->Output();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  // The endpoint answers with the form it was sent.
  const auto answered = ssecat("/mirror", {});
  EXPECT_EQ(answered->WaitForExit(10000), 1) << answered->Output();
  EXPECT_NE(answered->Stderr().find("Error invalid_request. The token endpoint answered without an access_token: "
                                    "\"grant_type=client_credentials&scope=&redirect_uri="),
            std::string::npos)
      << answered->Stderr();
  EXPECT_EQ(answered->Stdout(), "");
}

}  // namespace
}  // namespace vyn
