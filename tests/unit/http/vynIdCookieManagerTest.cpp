/*
 * Tests of the cookie manager on its own and inside the HTTP engine. `CookieLines` asks the
 * manager which Cookie header a request to a URL would get, so the tests can check order,
 * matching, size, purging and the accept callback. The engine tests feed canned answers through a
 * test I/O handler. `SentCookies` then reads back, request by request, the Cookie line that went
 * out. This shows when cookies are stored, sent, left alone, or when the manager is made or freed.
 */
#include "vynIdCookieManager.h"

#include <gtest/gtest.h>

#include "vynIdHTTP.h"
#include "vynTestIOHandler.h"

namespace vyn {
namespace {

using test::TTestIOHandler;


// The "Cookie" lines a request to AURL gets, joined by " | ".
std::string CookieLines(TIdCookieManager& AManager, const String& AURL) {
  const TIdURI uri(AURL);
  TIdHeaderList headers(QuoteHTTP);
  // The secure flag is true only for an https scheme, compared ignoring case, so every http URL
  // here asks as a plain connection.
  AManager.GenerateClientCookies(uri, TextEqualsIgnoreCase(uri.Protocol(), u"https"), headers);
  TStringList lines;
  headers.Extract(u"Cookie", lines);
  std::string text;
  // Entries are joined with " | " only between them, so one line with "; " inside means all
  // cookies went on a single header line, and "" means none went.
  for (int i = 0; i < lines.Count(); ++i) text += (i ? " | " : "") + ToUtf8(lines.Get(i));
  return text;
}

TEST(CookieHeader, LongestPathFirstThenOldestAndOnlyWhatMatches) {
  TIdCookieManager manager;
  const TIdURI site(u"http://h.test/");
  manager.AddServerCookie(u"x=1; Path=/", site);
  manager.AddServerCookie(u"short=1; Path=/a", site);
  manager.AddServerCookie(u"long=1; Path=/a/b", site);
  manager.AddServerCookie(u"y=1; Path=/", site);
  manager.AddServerCookie(u"other=1; Path=/c", site);
  // Set by another host, this one must never appear for h.test.
  manager.AddServerCookie(u"far=1", TIdURI(u"http://elsewhere.test/"));
  // x was there first: its replacement keeps that age and so its place before y,
  // although it now stands after y in the list.
  manager.CookieCollection().GetCookieByNameAndDomain(u"x", u"h.test")->SetCreatedAt(Now() - 1);
  // With x's creation time pushed a day back, the replacement x=2 is older than y even though it
  // was added after it.
  manager.AddServerCookie(u"x=2; Path=/", site);
  // Trace: /a/b/ matches the paths /a/b, /a and / but not /c. So long comes first, then short,
  // then x before y by age.
  EXPECT_EQ(CookieLines(manager, u"http://h.test/a/b/"), "long=1; short=1; x=2; y=1");
  EXPECT_EQ(CookieLines(manager, u"http://h.test/c"), "other=1; x=2; y=1");
  EXPECT_EQ(CookieLines(manager, u"http://nothing.test/"), "");
}

TEST(CookieHeader, SendingMarksTheCookiesAndExpiredOnesArePurged) {
  TIdCookieManager manager;
  const TIdURI site(u"http://h.test/");
  manager.AddServerCookie(u"sent=1; Path=/a", site);
  manager.AddServerCookie(u"kept=1; Path=/b", site);
  manager.AddServerCookie(u"gone=1", site);
  TIdCookies& cookies = manager.CookieCollection();
  // Zero last-access times make any later nonzero value the mark left by sending.
  for (const char16_t* name : {u"sent", u"kept"}) cookies.GetCookieByNameAndDomain(name, u"h.test")->SetLastAccessed(0);
  cookies.GetCookieByNameAndDomain(u"gone", u"h.test")->SetExpires(Now() - OneSecond);
  EXPECT_EQ(CookieLines(manager, u"http://h.test/a"), "sent=1");
  EXPECT_GT(cookies.GetCookieByNameAndDomain(u"sent", u"h.test")->LastAccessed(), 0);
  EXPECT_EQ(cookies.GetCookieByNameAndDomain(u"kept", u"h.test")->LastAccessed(), 0);
  EXPECT_EQ(cookies.GetCookieByNameAndDomain(u"gone", u"h.test"), nullptr);
  // Only "gone" was purged; "kept" stays although it was not sent.
  EXPECT_EQ(cookies.Count(), 2);
}

TEST(CookieHeader, ValueStaysWithinEightKiBLeavingOutWhatDoesNotFit) {
  TIdCookieManager manager;
  const TIdURI site(u"http://h.test/");
  const String big(4000, u'v');
  manager.AddServerCookie(u"deep=" + big + u"; Path=/a/b", site);
  manager.AddServerCookie(u"mid=" + big + u"; Path=/a", site);
  manager.AddServerCookie(u"top=" + big + u"; Path=/", site);
  manager.AddServerCookie(u"s=1; Path=/", site);
  // deep (4005 characters) plus "; mid=…" (4006) is 8011, and adding top would pass the limit. top
  // is skipped but "; s=1" still fits, giving 8016.
  const std::string lines = CookieLines(manager, u"http://h.test/a/b/");
  EXPECT_EQ(lines, "deep=" + ToUtf8(big) + "; mid=" + ToUtf8(big) + "; s=1");
  EXPECT_LE(lines.size(), IdCookieMaxHeaderLength);
}

TEST(CookieManagerEvents, CreateNewCookieAndDestroy) {
  std::vector<std::string> events;
  TIdCookies* created = nullptr;
  {
    // The second argument is the create callback, which runs inside the constructor, so `created`
    // is already set on the next line.
    TIdCookieManager manager(nullptr, [&](TObject*, TIdCookies& ACookies) {
      events.push_back("create");
      created = &ACookies;
    });
    EXPECT_EQ(created, &manager.CookieCollection());
    manager.OnNewCookie = [&](TObject* ASender, TIdCookie& ACookie, bool& VAccept) {
      EXPECT_EQ(ASender, &manager);
      events.push_back("new " + ToUtf8(ACookie.ClientCookie()));
      // Only the value "refused" is rejected; every other offered cookie is accepted.
      VAccept = ACookie.Value() != u"refused";
    };
    manager.OnDestroy = [&](TObject*, TIdCookies& ACookies) {
      // Each `LockCookieList` must be paired with an `UnlockCookieList` of the same access kind.
      events.push_back("destroy with " + std::to_string(ACookies.LockCookieList(caRead).Count()));
      ACookies.UnlockCookieList(caRead);
    };
    const TIdURI site(u"http://h.test/");
    manager.AddServerCookie(u"a=1", site);
    // A refused cookie changes nothing, not even its twin; an unparsable one is not offered.
    manager.AddServerCookie(u"a=refused; Max-Age=0", site);
    manager.AddServerCookie(u"=nameless", site);
    manager.AddServerCookie(u"old=1", site);
    manager.CookieCollection().GetCookieByNameAndDomain(u"old", u"h.test")->SetExpires(Now() - OneSecond);
    // Building the header drops the expired "old", and only a=1 is left to send.
    EXPECT_EQ(CookieLines(manager, u"http://h.test/"), "a=1");
    manager.AddServerCookie(u"late=1", site);
    manager.CookieCollection().GetCookieByNameAndDomain(u"late", u"h.test")->SetExpires(Now() - OneSecond);
  }
  // The expired cookie is purged before OnDestroy sees the collection.
  EXPECT_EQ(events, (std::vector<std::string>{"create", "new a=1", "new a=refused", "new old=1", "new late=1",
                                              "destroy with 1"}));
}

TEST(CookieManagerCopies, CopyCookieNeedsADomainAndAddCookiesTakesAnotherManagers) {
  TIdCookieManager source, manager;
  source.AddServerCookie(u"a=1", TIdURI(u"http://h.test/"));
  source.AddServerCookie(u"b=1", TIdURI(u"http://h.test/"));
  // Adding a manager to itself or adding null must neither duplicate nor clear anything.
  manager.AddCookies(&source);
  manager.AddCookies(&manager);
  manager.AddCookies(nullptr);
  EXPECT_EQ(CookieLines(manager, u"http://h.test/"), "a=1; b=1");

  TIdCookie copy;
  copy.Assign(source.CookieCollection().GetCookieByNameAndDomain(u"a", u"h.test"));
  copy.SetValue(u"2");
  // The copy keeps domain h.test, so it replaces a's value with 2.
  manager.CopyCookie(copy);
  // With an empty domain the copy is not taken, so "c" never appears and the count stays 2.
  copy.SetDomain(u"");
  copy.SetValue(u"3");
  copy.SetCookieName(u"c");
  manager.CopyCookie(copy);
  TIdCookies& cookies = manager.CookieCollection();
  EXPECT_EQ(cookies.GetCookieByNameAndDomain(u"a", u"h.test")->Value(), u"2");
  EXPECT_EQ(cookies.GetCookieIndex(u"c"), -1);
  EXPECT_EQ(cookies.Count(), 2);
}

// ---- The engine's side ----------------------------------------------------------------------------

struct EngineCookies : ::testing::Test {
  // Declared before `http`, so `io` is destroyed after the engine that uses it.
  TTestIOHandler io;
  TIdHTTP http;
  void SetUp() override { http.SetIOHandler(&io); }
  // The "Cookie" lines of every request sent, one entry per request ("-" for none).
  std::vector<std::string> SentCookies() const {
    std::vector<std::string> result;
    const std::string sent = io.WrittenText();
    // Each " HTTP/1." in the written text marks one request line. A "\r\nCookie: " found before
    // that request's blank line is its cookie line, and 10 skips those ten characters.
    for (size_t at = sent.find(" HTTP/1."); at != std::string::npos; at = sent.find(" HTTP/1.", at + 1)) {
      const size_t end = sent.find("\r\n\r\n", at);
      const size_t line = sent.find("\r\nCookie: ", at);
      result.push_back(line < end ? sent.substr(line + 10, sent.find("\r\n", line + 2) - line - 10) : "-");
    }
    return result;
  }
};

TEST_F(EngineCookies, ARedirectsCookieGoesWithTheFollowedRequestAndLaterOnes) {
  http.SetHandleRedirects(true);
  io.AddSegment(
      "HTTP/1.1 302 Found\r\nLocation: /stream\r\nSet-Cookie: sid=42; Path=/; HttpOnly\r\n"
      "Set-Cookie: login=1; Path=/login\r\nContent-Length: 0\r\n\r\n");
  io.AddSegment("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  io.AddSegment("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(ToUtf8(http.Get(u"http://h.test/login")), "ok");
  EXPECT_EQ(ToUtf8(http.Get(u"http://h.test/login/again")), "ok");
  // /login sends nothing. The 302 stores sid (Path=/) and login (Path=/login), so /stream gets
  // only sid, while /login/again gets login before sid, longer path first.
  EXPECT_EQ(SentCookies(), (std::vector<std::string>{"-", "sid=42", "login=1; sid=42"}));
}

TEST_F(EngineCookies, InterimAndTunnelAnswersSetCookiesToo) {
  // The interim 100 answer and the final 200 arrive in one segment, and the 100's Set-Cookie must
  // still be stored.
  io.AddSegment("HTTP/1.1 100 Continue\r\nSet-Cookie: early=1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  http.Get(u"http://h.test/");
  http.ProxyParams().SetProxyServer(u"proxy.test");
  http.ProxyParams().SetProxyPort(3128);
  // This option sends even a plain-http request through a CONNECT tunnel, so a tunnel answer
  // precedes the real one.
  http.SetHTTPOptions(http.HTTPOptions().Include(hoNonSSLProxyUseConnectVerb));
  io.AddSegment("HTTP/1.1 200 Connection established\r\nSet-Cookie: tunnel=1\r\n\r\n");
  io.AddSegment("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  http.Get(u"http://h.test/");
  io.AddSegment("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  http.Get(u"http://h.test/");
  // The CONNECT itself carries no cookies; the request through the tunnel has the
  // tunnel answer's already.
  EXPECT_EQ(SentCookies(), (std::vector<std::string>{"-", "-", "early=1; tunnel=1", "early=1; tunnel=1"}));
}

TEST_F(EngineCookies, AllowCookiesOffNeitherStoresNorSendsAndTheManagerKeepsItsCookies) {
  io.AddSegment("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nContent-Length: 0\r\n\r\n");
  http.Get(u"http://h.test/");
  // While cookies are off, b=1 is not stored and the request carries no Cookie line; a=1 comes
  // back once they are on again.
  http.SetAllowCookies(false);
  io.AddSegment("HTTP/1.1 200 OK\r\nSet-Cookie: b=1\r\nContent-Length: 0\r\n\r\n");
  http.Get(u"http://h.test/");
  http.SetAllowCookies(true);
  io.AddSegment("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  http.Get(u"http://h.test/");
  EXPECT_EQ(SentCookies(), (std::vector<std::string>{"-", "-", "a=1"}));

  TIdHTTP fresh;
  TTestIOHandler freshIO;
  fresh.SetIOHandler(&freshIO);
  fresh.SetAllowCookies(false);
  freshIO.AddSegment("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nContent-Length: 0\r\n\r\n");
  fresh.Get(u"http://h.test/");
  // With cookies off from the start, no manager is ever created.
  EXPECT_EQ(fresh.CookieManager(), nullptr);
}

TEST_F(EngineCookies, TheEngineOwnsOnlyTheManagerItMade) {
  EXPECT_EQ(http.CookieManager(), nullptr);
  io.AddSegment("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  http.Get(u"http://h.test/");
  // Made on the first answer, Set-Cookie or not; freed when the application sets its own.
  ASSERT_NE(http.CookieManager(), nullptr);
  bool ownFreed = false;
  // Hooks the engine's own manager so its freeing can be seen.
  http.CookieManager()->OnDestroy = [&](TObject*, TIdCookies&) { ownFreed = true; };
  {
    TIdCookieManager shared;
    // Setting the application's manager frees the one the engine made.
    http.SetCookieManager(&shared);
    EXPECT_TRUE(ownFreed);
    io.AddSegment("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nContent-Length: 0\r\n\r\n");
    http.Get(u"http://h.test/");
    EXPECT_EQ(shared.CookieCollection().Count(), 1);
    {
      // Another engine with the same manager; its end leaves the manager alone.
      TIdHTTP other;
      // `other` is destroyed at the end of this block, and `shared` must survive it.
      other.SetCookieManager(&shared);
    }
    EXPECT_EQ(CookieLines(shared, u"http://h.test/"), "a=1");
  }
  // The application's manager is gone: the engine forgets it and makes its own again.
  EXPECT_EQ(http.CookieManager(), nullptr);
  io.AddSegment("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  // The next answer makes the engine create a manager of its own again.
  http.Get(u"http://h.test/");
  EXPECT_NE(http.CookieManager(), nullptr);
}

}  // namespace
}  // namespace vyn
