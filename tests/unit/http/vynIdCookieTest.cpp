#include "vynIdCookie.h"

#include <gtest/gtest.h>

#include <cmath>

#include "vynIdHTTPDates.h"
#include "vynTestTimeZone.h"

namespace vyn {
namespace {

using test::TTimeZoneGuard;

using test::At;


// ---- Cookie dates -------------------------------------------------------------------------------

TEST(CookieDate, FormsServersWriteReadAsUTC) {
  TTimeZoneGuard tz(test::kTZCentralEurope);
  const struct {
    const char16_t* Text;
    TDateTime UTC;
  } cases[] = {
      {u"Sun, 06 Nov 1994 08:49:37 GMT", At(1994, 11, 6, 8, 49, 37)},
      {u"Sunday, 06-Nov-94 08:49:37 GMT", At(1994, 11, 6, 8, 49, 37)},
      {u"Sun Nov  6 08:49:37 1994", At(1994, 11, 6, 8, 49, 37)},
      {u"6 NOVEMBER 2030 1:2:3", At(2030, 11, 6, 1, 2, 3)},
      {u"06/11/2030 08:49:37", At(2030, 11, 6, 8, 49, 37)},
      {u"08:49:37GMT;06@Nov=1994", At(1994, 11, 6, 8, 49, 37)},
      // Two-digit years: 70 to 99 in the 1900s, 00 to 69 in the 2000s.
      {u"01 Jan 70 00:00:00", At(1970, 1, 1, 0, 0, 0)},
      {u"31 Dec 99 23:59:59", At(1999, 12, 31, 23, 59, 59)},
      {u"01 Jan 00 00:00:00", At(2000, 1, 1, 0, 0, 0)},
      {u"31 Dec 69 12:00:00", At(2069, 12, 31, 12, 0, 0)},
      {u"01 Jan 1601 00:00:00", At(1601, 1, 1, 0, 0, 0)},
      // Summer time: the local value is two hours on.
      {u"Sat, 01 Jul 2023 08:00:00 GMT", At(2023, 7, 1, 8, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    const TDateTime local = CookieStrToLocalDateTime(c.Text);
    ASSERT_NE(local, 0);
    EXPECT_EQ(DateTimeToUnixMSec(LocalTimeToUTC(local)), DateTimeToUnixMSec(c.UTC));
  }
}

TEST(CookieDate, EveryFailureGivesZero) {
  const char16_t* cases[] = {
      u"",
      u"Sun, 06 Nov 1994",              // no time
      u"06 Nov 08:49:37",               // no year
      u"Nov 1994 08:49:37",             // no day: the year's digits spoil it
      u"06 1994 08:49:37",              // no month: the year's digits spoil it
      u"24:00:00 06 Nov 1994",          // hour
      u"08:60:00 06 Nov 1994",          // minute
      u"08:49:60 06 Nov 1994",          // second
      u"08:49:371 06 Nov 1994",         // a third digit after the seconds
      u"32 Nov 1994 08:49:37",          // day
      u"0 Nov 1994 08:49:37",           // day
      u"123 Nov 1994 08:49:37",         // a third digit in the day
      u"06 13 1994 08:49:37",           // month by number
      u"06 0 1994 08:49:37",            // month by number
      u"06 Nov 1600 08:49:37",          // before 1601
      u"06 Nov 994 08:49:37",           // three digits read as a year before 1601
      u"06 Nov 19945 08:49:37",         // five digits are no year
      u"31 Feb 2030 08:49:37",          // no such day
      u"Sun, 06 Nov 1994 08:49 GMT",    // no seconds
  };
  for (const char16_t* c : cases) EXPECT_EQ(CookieStrToLocalDateTime(c), 0) << ToUtf8(c);
}

// ---- Set-Cookie values -------------------------------------------------------------------------------

enum TExpiry { exSession, exPast, exIn, exAt };

struct TServerCase {
  const char16_t* URL;
  const char16_t* SetCookie;
  bool Accepted;
  const char16_t* Name = u"";
  const char16_t* Value = u"";
  const char16_t* Domain = u"";
  bool HostOnly = true;
  const char16_t* Path = u"/";
  bool Secure = false;
  bool HttpOnly = false;
  TExpiry Expiry = exSession;
  double Seconds = 0;  // exIn: from now; exAt: the UTC date
};

void Check(const TServerCase& c) {
  SCOPED_TRACE(ToUtf8(c.URL) + " Set-Cookie: " + ToUtf8(c.SetCookie));
  TIdCookie cookie;
  const TDateTime before = Now();
  const bool accepted = cookie.ParseServerCookie(c.SetCookie, TIdURI(c.URL));
  ASSERT_EQ(accepted, c.Accepted);
  if (!accepted) return;
  EXPECT_EQ(ToUtf8(cookie.CookieName()), ToUtf8(c.Name));
  EXPECT_EQ(ToUtf8(cookie.Value()), ToUtf8(c.Value));
  EXPECT_EQ(ToUtf8(cookie.Domain()), ToUtf8(c.Domain));
  EXPECT_EQ(cookie.HostOnly(), c.HostOnly);
  EXPECT_EQ(ToUtf8(cookie.Path()), ToUtf8(c.Path));
  EXPECT_EQ(cookie.Secure(), c.Secure);
  EXPECT_EQ(cookie.HttpOnly(), c.HttpOnly);
  EXPECT_EQ(cookie.SameSite(), u"Lax");
  EXPECT_EQ(cookie.Persistent(), c.Expiry != exSession);
  switch (c.Expiry) {
    case exSession:
      EXPECT_EQ(cookie.Expires(), MaxDateTime);
      EXPECT_FALSE(cookie.IsExpired());
      break;
    case exPast:
      // Well past, not merely a moment ago: a cookie with Max-Age=0 is gone at once.
      EXPECT_LT(cookie.Expires(), before - 1);
      EXPECT_TRUE(cookie.IsExpired());
      break;
    case exIn:
      EXPECT_NEAR((cookie.Expires() - before) * SecsPerDay, c.Seconds, 2.0);
      break;
    case exAt:
      EXPECT_EQ(DateTimeToUnixMSec(LocalTimeToUTC(cookie.Expires())), DateTimeToUnixMSec(c.Seconds));
      break;
  }
}

TEST(ServerCookie, NameValueAndAttributes) {
  TTimeZoneGuard tz(test::kTZCentralEurope);
  const TServerCase cases[] = {
      // Without attributes: host-only, the request's directory as path, for the session.
      {u"http://example.com/a/b/c", u"sid=abc", true, u"sid", u"abc", u"example.com", true, u"/a/b"},
      {u"http://example.com/", u"sid=abc", true, u"sid", u"abc", u"example.com", true, u"/"},
      {u"http://example.com/doc", u" sid = \"quoted; no\" ; Path=/ ; HttpOnly", true, u"sid", u"\"quoted",
       u"example.com", true, u"/", false, true},
      {u"http://example.com/", u"sid = \"a b\"", true, u"sid", u"\"a b\"", u"example.com"},
      {u"http://example.com/", u"n=", true, u"n", u"", u"example.com"},
      {u"http://example.com/", u"n=a=b", true, u"n", u"a=b", u"example.com"},
      {u"http://example.com/", u"=v", false},
      {u"http://example.com/", u"  =v; Path=/", false},
      {u"http://example.com/", u"novalue", false},
      {u"http://example.com/", u"novalue; n=v", false},
      {u"http://example.com/", u"", false},
      // Bytes above 0x7F (one character each, as header lines are read) are the value as
      // it came; a control character would go back into the next request's header block.
      {u"http://example.com/", u"n=\u00C3\u00A9\u00E2\u0082\u00AC\u00E9", true, u"n", u"\u00C3\u00A9\u00E2\u0082\u00AC\u00E9",
       u"example.com"},
      {u"http://example.com/", u"n=a\tb", true, u"n", u"a\tb", u"example.com"},
      {u"http://example.com/", u"n=a\rX-Injected: 1", false},
      {u"http://example.com/", u"n=a\nb", false},
      {u"http://example.com/", u"n=a\x7F", false},
      {u"http://example.com/", u"n\x01x=v", false},
      // Domain: one leading dot and a port dropped, lower-cased, quotes taken off.
      {u"http://www.example.com/", u"n=v; Domain=.Example.COM; Path=/x", true, u"n", u"v", u"example.com", false,
       u"/x"},
      {u"http://www.example.com/", u"n=v; Domain=example.com:8080", true, u"n", u"v", u"example.com", false},
      {u"http://www.example.com/", u"n=v; domain=\"example.com\"", true, u"n", u"v", u"example.com", false},
      {u"http://example.com/", u"n=v; Domain=example.com", true, u"n", u"v", u"example.com", false},
      {u"http://www.example.com/", u"n=v; Domain=", true, u"n", u"v", u"www.example.com"},
      {u"http://www.example.com/", u"n=v; Domain=.", true, u"n", u"v", u"www.example.com"},
      {u"http://www.example.com/", u"n=v; Domain=other.com", false},
      {u"http://www.example.com/", u"n=v; Domain=ample.com", false},
      {u"http://example.com/", u"n=v; Domain=www.example.com", false},
      // Addresses match only themselves.
      {u"http://127.0.0.1:8080/", u"n=v; Domain=127.0.0.1", true, u"n", u"v", u"127.0.0.1", false},
      {u"http://127.0.0.1/", u"n=v; Domain=0.0.1", false},
      // The suffix list is not asked about addresses: to it a one-number address is a
      // top-level name.
      {u"http://2130706433/", u"n=v; Domain=2130706433", true, u"n", u"v", u"2130706433", false},
      {u"http://[::1]/", u"n=v", true, u"n", u"v", u"::1"},
      // Public suffixes: refused unless they are the host itself, which gets a
      // host-only cookie. "localhost" counts as one.
      {u"http://www.example.com/", u"n=v; Domain=com", false},
      {u"http://shop.example.co.uk/", u"n=v; Domain=co.uk", false},
      {u"http://shop.example.co.uk/", u"n=v; Domain=example.co.uk", true, u"n", u"v", u"example.co.uk", false},
      {u"http://user.github.io/", u"n=v; Domain=github.io", false},
      {u"http://github.io/", u"n=v; Domain=github.io", true, u"n", u"v", u"github.io", true},
      {u"http://localhost/", u"n=v; Domain=localhost", true, u"n", u"v", u"localhost", true},
      {u"http://app.localhost/", u"n=v; Domain=localhost", false},
      // Path: a value that is not absolute gives the default.
      {u"http://example.com/a/b", u"n=v; Path=relative", true, u"n", u"v", u"example.com", true, u"/a"},
      {u"http://example.com/a/b", u"n=v; Path=", true, u"n", u"v", u"example.com", true, u"/a"},
      {u"http://example.com/a/b", u"n=v; Path", true, u"n", u"v", u"example.com", true, u"/a"},
      // Repeated attributes: the last counts; names ignore case; unknown ones are ignored.
      {u"http://example.com/", u"n=v; Path=/a; PATH=/b; max-age=10; Max-Age=60", true, u"n", u"v", u"example.com",
       true, u"/b", false, false, exIn, 60},
      {u"http://example.com/", u"n=v; SameSite=Strict; Foo; Bar=baz", true, u"n", u"v", u"example.com"},
      // Flags: a value is ignored. Secure only from https.
      {u"https://example.com/", u"n=v; Secure=no; HttpOnly=no", true, u"n", u"v", u"example.com", true, u"/", true,
       true},
      {u"http://example.com/", u"n=v; Secure", false},
      {u"ftp://example.com/", u"n=v; HttpOnly", false},
      {u"ftp://example.com/", u"n=v", true, u"n", u"v", u"example.com"},
      // Expiry: Max-Age before Expires whatever their order; a numeric Expires counts
      // like Max-Age; 0 or less is already past; unreadable values are left out.
      {u"http://example.com/", u"n=v; Max-Age=60; Expires=Wed, 09 Jun 2021 10:18:14 GMT", true, u"n", u"v",
       u"example.com", true, u"/", false, false, exIn, 60},
      {u"http://example.com/", u"n=v; Expires=Wed, 09 Jun 2021 10:18:14 GMT; Max-Age=60", true, u"n", u"v",
       u"example.com", true, u"/", false, false, exIn, 60},
      {u"http://example.com/", u"n=v; Expires=Wed, 09 Jun 2041 10:18:14 GMT", true, u"n", u"v", u"example.com", true,
       u"/", false, false, exAt, At(2041, 6, 9, 10, 18, 14)},
      {u"http://example.com/", u"n=v; Expires=\"Wed, 09 Jun 2041 10:18:14 GMT\"", true, u"n", u"v", u"example.com",
       true, u"/", false, false, exAt, At(2041, 6, 9, 10, 18, 14)},
      {u"http://example.com/", u"n=v; Expires=Wed, 09 Jun 2041 10:18:14 GMT; Expires=junk", true, u"n", u"v",
       u"example.com", true, u"/", false, false, exAt, At(2041, 6, 9, 10, 18, 14)},
      {u"http://example.com/", u"n=v; Expires=120", true, u"n", u"v", u"example.com", true, u"/", false, false, exIn,
       120},
      {u"http://example.com/", u"n=v; Expires=-5", true, u"n", u"v", u"example.com", true, u"/", false, false, exPast},
      {u"http://example.com/", u"n=v; Max-Age=-1", true, u"n", u"v", u"example.com", true, u"/", false, false, exPast},
      {u"http://example.com/", u"n=v; Max-Age=0", true, u"n", u"v", u"example.com", true, u"/", false, false, exPast},
      {u"http://example.com/", u"n=v; Expires=Wed, 09 Jun 2021 10:18:14 GMT", true, u"n", u"v", u"example.com", true,
       u"/", false, false, exPast},
      {u"http://example.com/", u"n=v; Max-Age=soon", true, u"n", u"v", u"example.com"},
      {u"http://example.com/", u"n=v; Expires=someday", true, u"n", u"v", u"example.com"},
      {u"http://example.com/", u"n=v; Max-Age=9223372036854775807", true, u"n", u"v", u"example.com", true, u"/",
       false, false, exAt, LocalTimeToUTC(MaxDateTime)},
  };
  for (const auto& c : cases) Check(c);
}

TEST(ServerCookie, NamePlusValueOfMoreThan4096IsDropped) {
  const TIdURI uri(u"http://example.com/");
  TIdCookie cookie;
  EXPECT_TRUE(cookie.ParseServerCookie(u"n=" + String(4095, u'x'), uri));
  EXPECT_TRUE(cookie.ParseServerCookie(u"nn" + String(100, u' ') + u"=" + String(4094, u'x'), uri));
  EXPECT_FALSE(cookie.ParseServerCookie(u"nn=" + String(4095, u'x'), uri));
}

TEST(ServerCookie, ServerFormWritesEveryAttributeSet) {
  TTimeZoneGuard tz(test::kTZCentralEurope);
  TIdCookie cookie;
  ASSERT_TRUE(cookie.ParseServerCookie(u"sid=1; Domain=example.com; Path=/a; Secure; HttpOnly",
                                       TIdURI(u"https://www.example.com/")));
  cookie.SetExpires(UTCToLocalTime(At(2041, 6, 9, 10, 18, 14)));
  cookie.SetSameSite(u"Strict");
  EXPECT_NEAR(static_cast<double>(cookie.MaxAge()), (cookie.Expires() - Now()) * SecsPerDay, 2.0);
  // Max-Age counts down while the test runs: its digits are left out of the comparison.
  const std::string text = ToUtf8(cookie.ServerCookie());
  const size_t digits = text.find("Max-Age=") + 8;
  ASSERT_NE(digits, std::string::npos + 8);
  EXPECT_EQ(text.substr(0, digits), "sid=1; Path=/a; Domain=example.com; Secure; HttpOnly; Max-Age=");
  EXPECT_EQ(text.substr(text.find(';', digits)), "; Expires=Sun, 09-Jun-2041 10:18:14 GMT; SameSite=Strict");
  EXPECT_EQ(cookie.ClientCookie(), u"sid=1");

  // The longest life there is ends with the last date there is.
  TIdCookie lasting;
  ASSERT_TRUE(lasting.ParseServerCookie(u"n=v; Max-Age=9223372036854775807", TIdURI(u"http://example.com/")));
  EXPECT_GT(lasting.MaxAge(), 0);
  EXPECT_LE(lasting.MaxAge(), (MaxDateTime - Now()) * SecsPerDay + 1);

  TIdCookie bare;
  bare.SetCookieName(u"a");
  bare.SetValue(u"b");
  bare.SetSameSite(u"");
  EXPECT_EQ(bare.MaxAge(), -1);
  EXPECT_EQ(bare.CookieText(), u"a=b");

  // Assign copies everything but SameSite.
  TIdCookie copy;
  copy.Assign(&cookie);
  EXPECT_EQ(copy.CookieName(), u"sid");
  EXPECT_EQ(copy.Domain(), u"example.com");
  EXPECT_EQ(copy.Expires(), cookie.Expires());
  EXPECT_EQ(copy.CreatedAt(), cookie.CreatedAt());
  EXPECT_TRUE(copy.Secure() && copy.HttpOnly() && !copy.HostOnly());
  EXPECT_EQ(copy.SameSite(), u"Lax");
}

TEST(ClientCookie, FirstPairOfAPiece) {
  const struct {
    const char16_t* Text;
    bool Found;
    const char16_t* Name;
    const char16_t* Value;
  } cases[] = {
      {u"  a = 1  ", true, u"a", u"1"},
      {u"a=\"x; y\" tail; b=2", true, u"a", u"x; y"},
      {u"a=\"open", true, u"a", u"open"},
      {u"=1; b=2", true, u"b", u"2"},
      {u"flag; b=2", true, u"flag", u""},
      {u"a=", true, u"a", u""},
      {u"; =; =x", false, u"", u""},
      {u"", false, u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Text));
    TIdCookie cookie;
    ASSERT_EQ(cookie.ParseClientCookie(c.Text), c.Found);
    EXPECT_EQ(cookie.CookieName(), c.Name);
    EXPECT_EQ(cookie.Value(), c.Value);
  }
}

// ---- Matching ------------------------------------------------------------------------------------

TEST(CookieMatching, HostPathSecureAndHttpOnly) {
  const struct {
    const char16_t* SetBy;
    const char16_t* SetCookie;
    const char16_t* Request;
    bool Sent;
  } cases[] = {
      // Host-only: the very host, ignoring case and port.
      {u"http://example.com/", u"a=1", u"http://example.com/x", true},
      {u"http://example.com/", u"a=1", u"http://EXAMPLE.com:8080/", true},
      {u"http://example.com/", u"a=1", u"http://www.example.com/", false},
      {u"http://www.example.com/", u"a=1", u"http://example.com/", false},
      // A parent domain, with or without the leading dot: the domain and every host in it.
      {u"http://www.example.com/", u"a=1; Domain=example.com", u"http://example.com/", true},
      {u"http://www.example.com/", u"a=1; Domain=example.com", u"http://api.example.com/", true},
      {u"http://www.example.com/", u"a=1; Domain=.example.com", u"http://a.b.example.com/", true},
      {u"http://www.example.com/", u"a=1; Domain=example.com", u"http://badexample.com/", false},
      {u"http://www.example.com/", u"a=1; Domain=example.com", u"http://example.org/", false},
      // Addresses: only the address itself.
      {u"http://127.0.0.1:8080/", u"a=1", u"http://127.0.0.1/", true},
      {u"http://127.0.0.1/", u"a=1; Domain=127.0.0.1", u"http://127.0.0.1/", true},
      {u"http://127.0.0.1/", u"a=1", u"http://127.0.0.2/", false},
      {u"http://[::1]/", u"a=1", u"http://[::1]:81/", true},
      // Paths: a prefix that ends at "/"; the request's whole path counts.
      {u"http://h.test/", u"a=1; Path=/a", u"http://h.test/a", true},
      {u"http://h.test/", u"a=1; Path=/a", u"http://h.test/a/", true},
      {u"http://h.test/", u"a=1; Path=/a", u"http://h.test/a/b/c?q=1", true},
      {u"http://h.test/", u"a=1; Path=/a", u"http://h.test/ab", false},
      {u"http://h.test/", u"a=1; Path=/a", u"http://h.test/", false},
      {u"http://h.test/", u"a=1; Path=/a/b", u"http://h.test/a/b", true},
      {u"http://h.test/", u"a=1; Path=/a/b", u"http://h.test/a/bc", false},
      {u"http://h.test/", u"a=1; Path=/a/b", u"http://h.test/a/", false},
      {u"http://h.test/", u"a=1; Path=/a/", u"http://h.test/a/x", true},
      {u"http://h.test/", u"a=1; Path=/stream", u"http://h.test/stream", true},
      // Secure: over TLS only. HttpOnly: to http and https only.
      {u"https://h.test/", u"a=1; Secure", u"https://h.test/", true},
      {u"https://h.test/", u"a=1; Secure", u"http://h.test/", false},
      {u"https://h.test/", u"a=1", u"http://h.test/", true},
      {u"http://h.test/", u"a=1; HttpOnly", u"https://h.test/", true},
      {u"http://h.test/", u"a=1; HttpOnly", u"ftp://h.test/", false},
      {u"http://h.test/", u"a=1", u"ftp://h.test/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.SetCookie) + " from " + ToUtf8(c.SetBy) + " to " + ToUtf8(c.Request));
    TIdCookie cookie;
    ASSERT_TRUE(cookie.ParseServerCookie(c.SetCookie, TIdURI(c.SetBy)));
    const TIdURI request(c.Request);
    EXPECT_EQ(cookie.IsAllowed(request, TextEqualsIgnoreCase(request.Protocol(), u"https")), c.Sent);
  }
}

// ---- The collection -------------------------------------------------------------------------------

struct CookieStore : ::testing::Test {
  TIdCookies cookies;
  const TIdURI http{u"http://h.test/"};
  const TIdURI https{u"https://h.test/"};
  const TIdURI ftp{u"ftp://h.test/"};

  // The cookies in force as "name=value" in their order.
  std::string InForce() {
    std::string text;
    TIdCookieList& list = cookies.LockCookieList(caRead);
    for (const TIdCookie* c : list) text += (text.empty() ? "" : " ") + ToUtf8(c->ClientCookie());
    cookies.UnlockCookieList(caRead);
    return text;
  }
};

TEST_F(CookieStore, ACookieThatComesExpiredDeletesItsTwinAndIsNotKept) {
  for (const char16_t* expired : {u"a=2; Max-Age=-1", u"a=2; Max-Age=0", u"a=2; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
                                  u"A=2; Path=/; Expires=-1"}) {
    SCOPED_TRACE(ToUtf8(expired));
    cookies.Clear();
    ASSERT_NE(cookies.AddServerCookie(u"a=1; Path=/", http), nullptr);
    ASSERT_NE(cookies.AddServerCookie(u"b=1; Path=/", http), nullptr);
    EXPECT_EQ(cookies.AddServerCookie(expired, http), nullptr);
    EXPECT_EQ(InForce(), "b=1");
    // The refused cookie does not stay behind as an item either.
    EXPECT_EQ(cookies.Count(), 1);
  }
  // Another path or domain is another cookie.
  cookies.Clear();
  cookies.AddServerCookie(u"a=1; Path=/", http);
  cookies.AddServerCookie(u"a=2; Path=/x; Max-Age=-1", http);
  EXPECT_EQ(InForce(), "a=1");
}

TEST_F(CookieStore, AReplacementKeepsTheOldCreationTime) {
  TIdCookie* old = cookies.AddServerCookie(u"a=1", http);
  ASSERT_NE(old, nullptr);
  old->SetCreatedAt(Now() - 1);
  const TDateTime created = old->CreatedAt();
  cookies.AddServerCookie(u"b=1", http);
  TIdCookie* replacement = cookies.AddServerCookie(u"a=2", http);
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(replacement->CreatedAt(), created);
  EXPECT_EQ(InForce(), "b=1 a=2");
}

TEST_F(CookieStore, ProtectedCookiesSurviveAnswersThatMayNotTouchThem) {
  // An HttpOnly cookie cannot be replaced from outside http; a Secure one not over
  // plain http, not even by an expired twin.
  cookies.AddServerCookie(u"h=1; HttpOnly", http);
  cookies.AddServerCookie(u"s=1; Secure", https);
  EXPECT_EQ(cookies.AddServerCookie(u"h=2", ftp), nullptr);
  EXPECT_EQ(cookies.AddServerCookie(u"s=2", http), nullptr);
  EXPECT_EQ(cookies.AddServerCookie(u"s=2; Max-Age=0", http), nullptr);
  EXPECT_EQ(InForce(), "h=1 s=1");
  EXPECT_NE(cookies.AddServerCookie(u"h=3", https), nullptr);
  EXPECT_NE(cookies.AddServerCookie(u"s=3", https), nullptr);
  EXPECT_EQ(InForce(), "h=3 s=3");
}

TEST_F(CookieStore, FloodsKeepFiftyPerDomainAndThreeThousandInAllDroppingTheLeastRecentlySent) {
  // Each cookie is sent at its own time; the one sent longest ago goes first.
  auto add = [&](const String& AHost, int AIndex, TDateTime ALastSent) {
    TIdCookie* c = cookies.AddServerCookie(u"c" + IntToStr(AIndex) + u"=1", TIdURI(u"http://" + AHost + u"/"));
    ASSERT_NE(c, nullptr);
    c->SetLastAccessed(ALastSent);
  };
  const TDateTime base = Now() - 1;
  for (int i = 0; i < IdCookieMaxPerDomain; ++i) add(u"h.test", i, base + i * OneSecond);
  cookies.GetCookieByNameAndDomain(u"c7", u"h.test")->SetLastAccessed(base - OneSecond);
  add(u"h.test", 50, base + 60 * OneSecond);
  EXPECT_EQ(cookies.LockCookieList(caRead).Count(), IdCookieMaxPerDomain);
  cookies.UnlockCookieList(caRead);
  EXPECT_EQ(cookies.GetCookieByNameAndDomain(u"c7", u"h.test"), nullptr);
  EXPECT_NE(cookies.GetCookieByNameAndDomain(u"c0", u"h.test"), nullptr);
  EXPECT_NE(cookies.GetCookieByNameAndDomain(u"c50", u"h.test"), nullptr);
  // Other domains are not counted with this one.
  add(u"other.test", 0, base);
  EXPECT_NE(cookies.GetCookieByNameAndDomain(u"c0", u"other.test"), nullptr);

  // Fill up to the overall limit; the next cookie of a new domain pushes out the one
  // sent longest ago, whatever its domain.
  cookies.Clear();
  const int domains = IdCookieMaxCount / IdCookieMaxPerDomain;
  for (int d = 0; d < domains; ++d)
    for (int i = 0; i < IdCookieMaxPerDomain; ++i)
      add(u"d" + IntToStr(d) + u".test", i, base + (d * IdCookieMaxPerDomain + i) * OneSecond);
  cookies.GetCookieByNameAndDomain(u"c3", u"d42.test")->SetLastAccessed(base - OneSecond);
  add(u"new.test", 0, Now());
  EXPECT_EQ(cookies.LockCookieList(caRead).Count(), IdCookieMaxCount);
  cookies.UnlockCookieList(caRead);
  EXPECT_EQ(cookies.GetCookieByNameAndDomain(u"c3", u"d42.test"), nullptr);
  EXPECT_NE(cookies.GetCookieByNameAndDomain(u"c0", u"d0.test"), nullptr);
  EXPECT_NE(cookies.GetCookieByNameAndDomain(u"c0", u"new.test"), nullptr);
}

TEST_F(CookieStore, ClientCookiesCopiesAndLookUps) {
  cookies.AddClientCookies(u"a=1; b=\"two\";; c=3");
  EXPECT_EQ(InForce(), "a=1 b=two c=3");
  EXPECT_EQ(cookies.GetCookieIndex(u"B"), 1);
  EXPECT_EQ(cookies.GetCookieIndex(u"a", 1), -1);
  EXPECT_EQ(cookies.GetCookieIndex(u"zz"), -1);

  TIdCookies other;
  other.AddServerCookie(u"x=1", http);
  other.AddServerCookie(u"x=2; Domain=h.test; Path=/p", http);
  cookies.AddCookies(&other);
  EXPECT_EQ(InForce(), "a=1 b=two c=3 x=1 x=2");
  EXPECT_EQ(cookies.GetCookieIndex(u"x", u"h.test"), 3);
  EXPECT_EQ(cookies.GetCookieByNameAndDomain(u"x", u"H.TEST")->Value(), u"1");

  cookies.Assign(&other);
  EXPECT_EQ(InForce(), "x=1 x=2");
  cookies.Assign(&cookies);
  EXPECT_EQ(InForce(), "x=1 x=2");
  cookies.Assign(nullptr);
  EXPECT_EQ(InForce(), "");
  TStringList notCookies;
  EXPECT_THROW(cookies.Assign(&notCookies), EConvertError);

  // An item that never went in force is freed by Delete.
  TIdCookie& loose = cookies.Add();
  EXPECT_EQ(cookies.Count(), 1);
  EXPECT_EQ(&cookies.Items(0), &loose);
  cookies.Delete(loose);
  EXPECT_EQ(cookies.Count(), 0);
  EXPECT_THROW(cookies.Items(0), EListError);
}

}  // namespace
}  // namespace vyn
