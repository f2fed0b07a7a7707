// Cookies against nginx on loopback: a login that sets its session cookie on a
// redirect, an event stream that refuses requests without it, and engines on several
// threads sharing one cookie manager.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

#include "vynHTTP.h"
#include "vynIdCookieManager.h"
#include "vynNginx.h"

namespace vyn {
namespace {

using test::TNginx;


// /login answers with a redirect to /events that sets the session; /events streams only
// to a request that carries it. /set sets the cookie named by its query, /echo answers
// with the request's "Cookie" value.
struct CookieServer : ::testing::Test {
  TNginx nginx;
  void SetUp() override {
    nginx.WriteFile("events", "data: one\n\ndata: two\n\n");
    nginx.AddServerConfig(
        "location = /login { add_header Set-Cookie \"sid=s3cret; Path=/; HttpOnly\"; return 302 /events; }\n"
        "location = /events { default_type text/event-stream;\n"
        "  if ($cookie_sid != \"s3cret\") { return 403 \"no session\\n\"; } }\n"
        "location = /set { add_header Set-Cookie \"$arg_name=$arg_value; Path=/\"; return 204; }\n"
        "location = /echo { default_type text/plain; return 200 \"$http_cookie\"; }\n"
        // A UTF-8 and a Latin-1 cookie, and a redirect to a path of UTF-8 text.
        "location = /moved { add_header Set-Cookie \"u=\xC3\xA9\xE2\x82\xAC; Path=/\";\n"
        "  add_header Set-Cookie \"l=caf\xE9; Path=/\"; return 302 /\xC3\xA9t\xC3\xA9?q=\xE2\x82\xAC; }\n"
        "location = /\xC3\xA9t\xC3\xA9 { default_type text/plain; return 200 \"$http_cookie|$args\"; }");
    ASSERT_TRUE(nginx.Start());
  }
  String URL(const std::string& APath) const {
    return FromUtf8("http://127.0.0.1:" + std::to_string(nginx.Port()) + APath);
  }
};

TEST_F(CookieServer, EngineFollowsTheLoginRedirectWithItsSessionCookie) {
  TIdHTTP http;
  http.SetHandleRedirects(true);
  EXPECT_EQ(ToUtf8(http.Get(URL("/login"))), "data: one\n\ndata: two\n\n");
  EXPECT_EQ(http.RedirectCount(), 1);
  EXPECT_EQ(ToUtf8(http.Get(URL("/echo"))), "sid=s3cret");

  // Without cookies the stream is refused, and the manager keeps what it has.
  http.SetAllowCookies(false);
  EXPECT_THROW(http.Get(URL("/events")), EIdHTTPProtocolException);
  EXPECT_EQ(http.ResponseCode(), 403);
  EXPECT_EQ(http.CookieManager()->CookieCollection().Count(), 1);
}

// Bytes above 0x7F travel as they came: cookie values go back unchanged, and a
// Location or URL of UTF-8 text reaches the server as the escapes of its bytes.
TEST_F(CookieServer, CookieBytesAndTextPathsReachTheServerUnchanged) {
  TIdHTTP http;
  http.SetHandleRedirects(true);
  TMemoryStream body;
  http.Get(URL("/moved"), &body);
  const std::string echoed(reinterpret_cast<const char*>(body.Memory()), static_cast<size_t>(body.Size()));
  EXPECT_NE(echoed.find("u=\xC3\xA9\xE2\x82\xAC"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find("l=caf\xE9"), std::string::npos) << echoed;
  EXPECT_TRUE(echoed.ends_with("|q=%E2%82%AC")) << echoed;
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.CookieManager()->CookieCollection().Count(), 2);

  // The same path given as text.
  TMemoryStream again;
  http.Get(URL("/\u00E9t\u00E9?q=\u20AC"), &again);
  EXPECT_EQ(again.Size(), body.Size());
  EXPECT_EQ(http.ResponseCode(), 200);
}

TEST_F(CookieServer, ComponentStreamsBehindACookieLogin) {
  TvynHTTP1Client client;
  std::vector<String> blocks;
  client.OnSSEMessage = [&](TObject*, const String& aMessage, bool&) { blocks.push_back(aMessage); };
  EXPECT_THROW(client.GetSSE(URL("/events"), u"UTF-8"), EIdHTTPProtocolException);
  EXPECT_EQ(client.ResponseCode(), 403);

  client.SetHandleRedirects(true);
  client.GetSSE(URL("/login"), u"UTF-8");
  EXPECT_EQ(client.ResponseCode(), 200);
  std::string streamed;
  for (const String& block : blocks) streamed += ToUtf8(block);
  EXPECT_EQ(streamed, "data: one\n\ndata: two\n\n");
}

TEST_F(CookieServer, EnginesOnSeveralThreadsShareOneManager) {
  TIdCookieManager shared;
  constexpr int kThreads = 4, kRounds = 25;
  // Engines are given the manager here, before the threads start, and end here too.
  std::vector<std::unique_ptr<TIdHTTP>> engines;
  for (int t = 0; t < kThreads; ++t) {
    engines.push_back(std::make_unique<TIdHTTP>());
    engines.back()->SetCookieManager(&shared);
  }
  engines[0]->Get(URL("/set?name=sid&value=s3cret"));

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      TIdHTTP& http = *engines[t];
      const std::string name = "t" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        const std::string own = name + "=" + std::to_string(i);
        http.Get(URL("/set?name=" + name + "&value=" + std::to_string(i)));
        // Every engine sees the common session and its own latest value, whatever the
        // others write meanwhile.
        const std::string sent = "; " + ToUtf8(http.Get(URL("/echo"))) + ";";
        EXPECT_NE(sent.find("; sid=s3cret;"), std::string::npos) << sent;
        EXPECT_NE(sent.find("; " + own + ";"), std::string::npos) << sent;
      }
    });
  for (std::thread& thread : threads) thread.join();

  std::set<std::string> inForce;
  for (const TIdCookie* cookie : shared.CookieCollection().LockCookieList(caRead))
    inForce.insert(ToUtf8(cookie->ClientCookie()));
  shared.CookieCollection().UnlockCookieList(caRead);
  EXPECT_EQ(inForce, (std::set<std::string>{"sid=s3cret", "t0=24", "t1=24", "t2=24", "t3=24"}));
}

}  // namespace
}  // namespace vyn
