/*
 * Exercises the HTTP header records. TIdEntityHeaderInfo and its request and response subclasses
 * turn typed fields into RawHeaders lines with BuildRawHeaders, and turn lines back into fields
 * with ParseRawHeaders, merging CustomHeaders and asking an authentication object for the
 * Authorization value. Authentication objects come from the global factory
 * GIdCreateBasicAuthentication, which the tests swap through TBasicFactoryGuard for a fake scheme.
 * Further tests cover which fields Clear and Assign keep or copy, ranges as text, the scan of
 * <meta> tags in an HTML head, and the proxy record's credentials. Tests that involve dates set
 * the local zone, because dates are written in GMT.
 */
#include "vynIdHTTPHeaderInfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "vynIdHTTPDates.h"
#include "vynTestTimeZone.h"
#include "vynTestLines.h"

namespace vyn {
namespace {

using test::TTimeZoneGuard;

using test::Lines;

using test::At;

// A scheme that answers with a fixed word and the credentials it was given.
class TFakeAuthentication : public TIdAuthentication {
public:
  // Joins the username and password with a slash after 'Fake ', so a test can see which
  // credentials reached the header, for example 'Fake user/pw'.
  String Authentication() override { return u"Fake " + Username() + u"/" + Password(); }

protected:
  TIdAuthWhatsNext DecideNext() override { return wnDoRequest; }
};

// Matches TIdCreateAuthentication, so it can be installed as the basic factory or passed straight
// to SetAuthentication.
std::unique_ptr<TIdAuthentication> CreateFake() { return std::make_unique<TFakeAuthentication>(); }

// Installs the basic-by-default factory for one test.
class TBasicFactoryGuard {
public:
  // Saves the current factory before replacing it and restores it in the destructor, so a failing
  // test cannot leave the fake installed for later tests.
  explicit TBasicFactoryGuard(TIdCreateAuthentication AFactory) : FOld(GIdCreateBasicAuthentication) {
    GIdCreateBasicAuthentication = AFactory;
  }
  ~TBasicFactoryGuard() { GIdCreateBasicAuthentication = FOld; }

private:
  TIdCreateAuthentication FOld;
};

// Per the cases: text/plain gets ISO-8859-1, text types naming XML get us-ascii, and other types
// get no charset. A charset parameter is matched in any case, unquoted and removed from the type,
// while other parameters stay.
TEST(EntityHeaderInfo, ContentTypeSplitsOffTheCharsetAndDefaultsText) {
  struct Case {
    const char16_t* OldCharSet;
    const char16_t* Value;
    const char16_t* Type;
    const char16_t* CharSet;
  } cases[] = {
      {u"", u"text/plain", u"text/plain", u"ISO-8859-1"},
      {u"", u"text/xml", u"text/xml", u"us-ascii"},
      {u"", u"TEXT/XML-External-Parsed-Entity", u"TEXT/XML-External-Parsed-Entity", u"us-ascii"},
      {u"", u"text/svg+XML", u"text/svg+XML", u"us-ascii"},
      {u"", u"application/json", u"application/json", u""},
      {u"", u"text/html; charset=UTF-8", u"text/html", u"UTF-8"},
      {u"", u"text/html; Charset=\"koi8-r\"; level=1", u"text/html; level=1", u"koi8-r"},
      // A character set already held stays when the value names none.
      {u"UTF-8", u"text/plain", u"text/plain", u"UTF-8"},
      {u"UTF-8", u"", u"", u""},
  };
  for (const auto& c : cases) {
    TIdEntityHeaderInfo e;
    // The held charset is set first because SetContentType keeps it when the value names none; an
    // empty value clears both.
    e.SetCharSet(c.OldCharSet);
    e.SetContentType(c.Value);
    EXPECT_EQ(e.ContentType(), c.Type) << ToUtf8(c.Value);
    EXPECT_EQ(e.CharSet(), c.CharSet) << ToUtf8(c.Value);
  }
}

TEST(RequestHeaderInfo, DefaultsAndContentLength) {
  TIdRequestHeaderInfo r;
  r.BuildRawHeaders();
  // Even a fresh request writes the default Accept and User-Agent lines.
  EXPECT_EQ(Lines(r.RawHeaders()),
            (std::vector<String>{u"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
                                 u"User-Agent: Mozilla/3.0 (compatible; Orva Library)"}));
  EXPECT_FALSE(r.HasContentLength());
  // A length of 0 counts as present and is written; -1 means absent and removes the header on the
  // next build.
  r.SetContentLength(0);
  EXPECT_TRUE(r.HasContentLength());
  r.BuildRawHeaders();
  EXPECT_EQ(r.RawHeaders().GetValue(u"Content-Length"), u"0");
  r.SetContentLength(-1);
  r.BuildRawHeaders();
  EXPECT_EQ(r.RawHeaders().IndexOfName(u"Content-Length"), -1);
}

TEST(RequestHeaderInfo, BuildThenParseGivesTheSameFields) {
  // Central Europe makes the GMT conversion visible: 10:00 local in July is written as 08:00 in
  // the Date header.
  TTimeZoneGuard tz(test::kTZCentralEurope);
  TIdRequestHeaderInfo out;
  out.SetAccept(u"text/event-stream");
  out.SetAcceptCharSet(u"utf-8");
  out.SetAcceptEncoding(u"identity");
  out.SetAcceptLanguage(u"de");
  out.SetHost(u"127.0.0.1:8080");
  out.SetFrom(u"me@example.invalid");
  out.SetReferer(u"http://127.0.0.1/");
  out.SetUserAgent(u"agent/1.0");
  out.SetRange(u"bytes=0-99,-50");
  out.SetMethodOverride(u"PATCH");
  out.SetContentType(u"text/plain; charset=UTF-8");
  out.SetContentLength(12);
  out.SetConnection(u"keep-alive");
  out.SetCacheControl(u"no-store");
  out.SetContentEncoding(u"gzip");
  out.SetContentLanguage(u"en");
  out.SetContentVersion(u"1");
  out.SetContentDisposition(u"attachment; filename=\"a b.txt\"");
  out.SetETag(u"\"abc\"");
  out.SetPragma(u"no-cache");
  out.SetTransferEncoding(u"chunked");
  out.SetDate(At(2023, 7, 1, 10, 0, 0));
  out.SetExpires(At(2023, 12, 24, 18, 30, 15));
  out.BuildRawHeaders();

  TIdRequestHeaderInfo in;
  // Copying the built lines into a fresh record means the parse sees only what BuildRawHeaders
  // wrote.
  in.RawHeaders().Assign(&out.RawHeaders());
  in.ParseRawHeaders();
  EXPECT_EQ(in.Accept(), out.Accept());
  EXPECT_EQ(in.AcceptCharSet(), out.AcceptCharSet());
  EXPECT_EQ(in.AcceptEncoding(), out.AcceptEncoding());
  EXPECT_EQ(in.AcceptLanguage(), out.AcceptLanguage());
  EXPECT_EQ(in.Host(), out.Host());
  EXPECT_EQ(in.From(), out.From());
  EXPECT_EQ(in.Referer(), out.Referer());
  EXPECT_EQ(in.UserAgent(), out.UserAgent());
  EXPECT_EQ(in.Range(), u"bytes=0-99,-50");
  EXPECT_EQ(in.MethodOverride(), out.MethodOverride());
  // The charset comes back split off, so ContentType is compared with the bare type.
  EXPECT_EQ(in.ContentType(), u"text/plain");
  EXPECT_EQ(in.CharSet(), u"UTF-8");
  EXPECT_EQ(in.ContentLength(), 12);
  EXPECT_TRUE(in.HasContentLength());
  EXPECT_EQ(in.Connection(), out.Connection());
  EXPECT_EQ(in.CacheControl(), out.CacheControl());
  EXPECT_EQ(in.ContentEncoding(), out.ContentEncoding());
  EXPECT_EQ(in.ContentLanguage(), out.ContentLanguage());
  EXPECT_EQ(in.ContentVersion(), out.ContentVersion());
  EXPECT_EQ(in.ContentDisposition(), out.ContentDisposition());
  EXPECT_EQ(in.ETag(), out.ETag());
  EXPECT_EQ(in.Pragma(), out.Pragma());
  EXPECT_EQ(in.TransferEncoding(), out.TransferEncoding());
  EXPECT_EQ(DateTimeToUnixMSec(in.Date()), DateTimeToUnixMSec(out.Date()));
  EXPECT_EQ(DateTimeToUnixMSec(in.Expires()), DateTimeToUnixMSec(out.Expires()));
  EXPECT_EQ(out.RawHeaders().GetValue(u"Date"), u"Sat, 01 Jul 2023 08:00:00 GMT");
  EXPECT_EQ(out.RawHeaders().GetValue(u"Cache-control"), u"no-store");
}

TEST(RequestHeaderInfo, CustomHeadersAreAppendedAndOverwrittenInPlace) {
  TIdRequestHeaderInfo r;
  r.CustomHeaders().AddValue(u"X-First", u"1");
  r.CustomHeaders().AddValue(u"Accept", u"custom/accept");
  r.CustomHeaders().AddValue(u"Pragma", u"custom");
  r.CustomHeaders().AddValue(u"Authorization", u"Bearer token");
  r.SetPragma(u"no-cache");
  r.SetAccept(u"text/event-stream;charset=UTF-8");
  r.BuildRawHeaders();
  // Entity fields come before the custom lines (duplicates kept); request fields set
  // in place over a custom line of the same name or are appended after them.
  EXPECT_EQ(Lines(r.RawHeaders()),
            (std::vector<String>{u"Pragma: no-cache", u"X-First: 1", u"Accept: text/event-stream;charset=UTF-8",
                                 u"Pragma: custom", u"Authorization: Bearer token",
                                 u"User-Agent: Mozilla/3.0 (compatible; Orva Library)"}));
}

// A CR or LF inside a value never starts a header line of its own, whichever way the
// value gets into the request: a field of the record, a custom header set by name, or
// a custom line added whole. Only a CR LF pair in a value written by name breaks it,
// into a continuation line.
TEST(RequestHeaderInfo, LineBreaksInValuesNeverStartAHeaderLine) {
  struct Case {
    const char16_t* Name;
    const char16_t* Value;
    std::vector<String> Lines;  // the User-Agent lines built from the field
    const char16_t* ReadBack;   // the value read back when set by name
    const char16_t* LineReadBack;  // the value read back from a line added whole
  } cases[] = {
      {u"bare LF", u"agent\nX-Injected: 1", {u"User-Agent: agent X-Injected: 1"}, u"agent X-Injected: 1",
       u"agent X-Injected: 1"},
      {u"bare CR", u"agent\rX-Injected: 1", {u"User-Agent: agent X-Injected: 1"}, u"agent X-Injected: 1",
       u"agent X-Injected: 1"},
      {u"LF CR", u"agent\n\rX-Injected: 1", {u"User-Agent: agent  X-Injected: 1"}, u"agent  X-Injected: 1",
       u"agent  X-Injected: 1"},
      {u"an empty line", u"agent\n\nX-Injected: 1", {u"User-Agent: agent  X-Injected: 1"},
       u"agent  X-Injected: 1", u"agent  X-Injected: 1"},
      {u"LF first", u"\nX-Injected: 1", {u"User-Agent:  X-Injected: 1"}, u"X-Injected: 1", u"X-Injected: 1"},
      {u"LF last", u"agent\n", {u"User-Agent: agent"}, u"agent", u"agent"},
      {u"CR last", u"agent\r", {u"User-Agent: agent"}, u"agent", u"agent"},
      {u"CR LF and a blank", u"agent\r\n X-Injected: 1", {u"User-Agent: agent", u" X-Injected: 1"},
       u"agent X-Injected: 1", u"agent   X-Injected: 1"},
      {u"bare CR before CR LF", u"agent\r\r\n X-Injected: 1", {u"User-Agent: agent", u" X-Injected: 1"},
       u"agent X-Injected: 1", u"agent    X-Injected: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.Name));
    TIdRequestHeaderInfo r;
    // The same value enters three ways: as the User-Agent field, as a custom header set by name,
    // and as a whole custom line.
    r.SetUserAgent(c.Value);
    r.CustomHeaders().SetValue(u"X-Named", c.Value);
    r.CustomHeaders().Add(u"X-Whole: " + String(c.Value));
    r.BuildRawHeaders();
    const TIdHeaderList& raw = r.RawHeaders();
    // No built line may still hold a CR or LF.
    for (int i = 0; i < raw.Count(); ++i) EXPECT_EQ(raw[i].find_first_of(u"\r\n"), String::npos) << i;
    EXPECT_EQ(raw.IndexOfName(u"X-Injected"), -1);
    const int ua = raw.IndexOfName(u"User-Agent");
    ASSERT_GE(ua, 0);
    const std::vector<String> lines = Lines(raw);
    // Compares the lines starting at User-Agent, as many as the case lists, so a continuation line
    // is checked too. With 'CR LF and a blank' the lines are 'User-Agent: agent' and ' X-Injected:
    // 1', and GetValue joins them back with one blank.
    EXPECT_EQ(std::vector<String>(lines.begin() + ua, lines.begin() + ua + static_cast<int>(c.Lines.size())),
              c.Lines);
    EXPECT_EQ(raw.GetValue(u"User-Agent"), c.ReadBack);
    EXPECT_EQ(raw.GetValue(u"X-Named"), c.ReadBack);
    // A line added whole keeps more of the spacing: in the 'CR LF and a blank' case it reads back
    // with three blanks before X-Injected.
    EXPECT_EQ(raw.GetValue(u"X-Whole"), c.LineReadBack);
  }
}

TEST(RequestHeaderInfo, SettingCustomHeadersCopiesLinesUnchanged) {
  TStringList plain;
  plain.Add(u"X-Token: a=b");
  plain.Add(u"X-Other:c");
  TIdRequestHeaderInfo r;
  r.CustomHeaders().AddValue(u"Old", u"1");
  // SetCustomHeaders replaces the old list; neither it nor SetWWWAuthenticate reformats lines such
  // as 'X-Other:c'.
  r.SetCustomHeaders(plain);
  EXPECT_EQ(Lines(r.CustomHeaders()), (std::vector<String>{u"X-Token: a=b", u"X-Other:c"}));
  TIdResponseHeaderInfo response;
  response.SetWWWAuthenticate(plain);
  EXPECT_EQ(Lines(response.WWWAuthenticate()), Lines(plain));
}

TEST(RequestHeaderInfo, AuthorizationComesFromTheSchemeObject) {
  TIdRequestHeaderInfo r;
  r.SetUsername(u"user");
  r.SetPassword(u"pw");
  // A username and password alone produce no Authorization header; an authentication object is
  // needed.
  r.BuildRawHeaders();
  EXPECT_EQ(r.RawHeaders().IndexOfName(u"Authorization"), -1);

  {
    TBasicFactoryGuard guard(&CreateFake);
    // With basic authentication on, the object is created from the installed factory by the time
    // the build ends.
    r.SetBasicAuthentication(true);
    r.BuildRawHeaders();
    ASSERT_NE(r.Authentication(), nullptr);
    EXPECT_EQ(r.RawHeaders().GetValue(u"Authorization"), u"Fake user/pw");
  }
  // The object stays and keeps answering.
  r.SetBasicAuthentication(false);
  r.BuildRawHeaders();
  EXPECT_EQ(r.RawHeaders().GetValue(u"Authorization"), u"Fake user/pw");
  // Only removing the object itself removes the header.
  r.SetAuthentication(nullptr);
  r.BuildRawHeaders();
  EXPECT_EQ(r.RawHeaders().IndexOfName(u"Authorization"), -1);
}

TEST(RequestHeaderInfo, ClearResetsOnlyWhatItOwns) {
  TIdRequestHeaderInfo r;
  r.SetAccept(u"x/y");
  r.SetAcceptCharSet(u"utf-8");
  r.SetUserAgent(u"other");
  r.SetRange(u"bytes=1-2");
  r.SetBasicAuthentication(true);
  r.SetMethodOverride(u"PUT");
  r.SetContentLength(5);
  r.SetContentType(u"text/html; charset=utf-8");
  r.SetDate(At(2020, 1, 1, 0, 0, 0));
  r.SetHost(u"h");
  r.SetReferer(u"ref");
  r.SetPragma(u"p");
  r.SetTransferEncoding(u"chunked");
  r.CustomHeaders().AddValue(u"X", u"1");
  r.RawHeaders().AddValue(u"Raw", u"1");
  r.Clear();
  EXPECT_EQ(r.Accept(), u"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  EXPECT_EQ(r.AcceptCharSet(), u"");
  EXPECT_EQ(r.UserAgent(), GIdDefaultUserAgent);
  EXPECT_EQ(r.Ranges().Count(), 0);
  EXPECT_FALSE(r.BasicAuthentication());
  EXPECT_EQ(r.MethodOverride(), u"");
  EXPECT_EQ(r.ContentLength(), -1);
  EXPECT_FALSE(r.HasContentLength());
  EXPECT_EQ(r.ContentType(), u"");
  EXPECT_EQ(r.CharSet(), u"");
  EXPECT_EQ(r.Date(), 0);
  EXPECT_EQ(r.RawHeaders().Count(), 0);
  // Kept from request to request.
  EXPECT_EQ(r.Host(), u"h");
  EXPECT_EQ(r.Referer(), u"ref");
  EXPECT_EQ(r.Pragma(), u"p");
  EXPECT_EQ(r.TransferEncoding(), u"chunked");
  EXPECT_EQ(r.CustomHeaders().Count(), 1);
}

TEST(RequestHeaderInfo, AssignCopiesTheListedFields) {
  TIdRequestHeaderInfo a;
  a.SetAccept(u"acc");
  a.SetUsername(u"u");
  a.SetPassword(u"p");
  a.SetUserAgent(u"ua");
  a.SetRange(u"pages=3-4");
  a.SetBasicAuthentication(true);
  a.SetMethodOverride(u"DELETE");
  a.SetHost(u"not-copied");
  a.SetProxyConnection(u"not-copied");
  a.SetAuthentication(CreateFake());
  a.SetContentLength(7);
  a.SetETag(u"e");
  a.SetLastModified(At(2021, 5, 5, 5, 5, 5));
  a.CustomHeaders().AddValue(u"X", u"1");
  a.RawHeaders().AddValue(u"R", u"2");

  TIdRequestHeaderInfo b;
  // Assign copies the request and entity fields and the custom and raw lines, but not Host,
  // ProxyConnection or the authentication object.
  b.Assign(&a);
  EXPECT_EQ(b.Accept(), u"acc");
  EXPECT_EQ(b.Username(), u"u");
  EXPECT_EQ(b.Password(), u"p");
  EXPECT_EQ(b.UserAgent(), u"ua");
  EXPECT_EQ(b.Range(), u"pages=3-4");
  EXPECT_TRUE(b.BasicAuthentication());
  EXPECT_EQ(b.MethodOverride(), u"DELETE");
  EXPECT_EQ(b.Host(), u"");
  EXPECT_EQ(b.ProxyConnection(), u"");
  EXPECT_EQ(b.Authentication(), nullptr);
  EXPECT_EQ(b.ContentLength(), 7);
  EXPECT_TRUE(b.HasContentLength());
  EXPECT_EQ(b.ETag(), u"e");
  EXPECT_EQ(b.LastModified(), a.LastModified());
  EXPECT_EQ(Lines(b.CustomHeaders()), Lines(a.CustomHeaders()));
  EXPECT_EQ(Lines(b.RawHeaders()), Lines(a.RawHeaders()));
  // Ranges are copied, not shared.
  a.SetRange(u"bytes=9-");
  EXPECT_EQ(b.Range(), u"pages=3-4");

  // A response record brings only its entity part.
  TIdResponseHeaderInfo response;
  response.SetLocation(u"/x");
  response.SetETag(u"r");
  b.Assign(&response);
  EXPECT_EQ(b.ETag(), u"r");
  EXPECT_EQ(b.Accept(), u"acc");

  TIdProxyConnectionInfo proxy;
  try {
    // Assigning an unrelated record throws EConvertError, with a message that names both classes.
    b.Assign(&proxy);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Cannot assign a TIdProxyConnectionInfo to a TIdRequestHeaderInfo");
  }
}

TEST(ResponseHeaderInfo, ParseReadsLengthsRangesDatesAndChallenges) {
  TTimeZoneGuard tz(test::kTZUTC);
  // Blanks around the length are trimmed, so ' 42 ' gives 42, while letters, hex, and numbers past
  // the int64 range give -1. '-5' is kept as -5 but, being negative, does not count as present.
  struct LengthCase {
    const char16_t* Header;  // nullptr: absent
    int64_t Length;
  } lengths[] = {{nullptr, -1}, {u"abc", -1}, {u"0x10", -1}, {u" 42 ", 42}, {u"0", 0},
                 {u"99999999999999999999", -1}, {u"-5", -5}};
  for (const auto& c : lengths) {
    TIdResponseHeaderInfo r;
    if (c.Header) r.RawHeaders().SetValue(u"Content-Length", c.Header);
    r.ParseRawHeaders();
    EXPECT_EQ(r.ContentLength(), c.Length) << (c.Header ? ToUtf8(c.Header) : "absent");
    EXPECT_EQ(r.HasContentLength(), c.Length >= 0);
  }

  TIdResponseHeaderInfo r;
  TIdHeaderList& raw = r.RawHeaders();
  // The blank-led line continues the Proxy-Authenticate value and is joined with one blank; the
  // two WWW-Authenticate headers become two list entries.
  raw.SetText(u"Content-Range: bytes 100-199/1000\r\n"
              u"WWW-Authenticate: Negotiate\r\n"
              u"WWW-Authenticate: Basic realm=\"x\"\r\n"
              u"Proxy-Authenticate: Digest realm=\"p\",\r\n"
              u" nonce=\"n\"\r\n"
              u"Location: /next\r\nServer: test\r\nAccept-Ranges: bytes\r\nAccept-Patch: text/plain\r\n"
              u"Proxy-Connection: close\r\n"
              u"Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
              u"Last-Modified: Sat, 05 Nov 1994 08:49:37 GMT\r\n"
              u"Content-Type: text/html\r\n");
  r.ParseRawHeaders();
  EXPECT_EQ(r.ContentRangeUnits(), u"bytes");
  EXPECT_EQ(r.ContentRangeStart(), 100);
  EXPECT_EQ(r.ContentRangeEnd(), 199);
  EXPECT_EQ(r.ContentRangeInstanceLength(), 1000);
  EXPECT_TRUE(r.HasContentRange());
  EXPECT_EQ(Lines(r.WWWAuthenticate()), (std::vector<String>{u"Negotiate", u"Basic realm=\"x\""}));
  EXPECT_EQ(Lines(r.ProxyAuthenticate()), (std::vector<String>{u"Digest realm=\"p\", nonce=\"n\""}));
  EXPECT_EQ(r.Location(), u"/next");
  EXPECT_EQ(r.Server(), u"test");
  EXPECT_EQ(r.AcceptRanges(), u"bytes");
  EXPECT_EQ(r.AcceptPatch(), u"text/plain");
  EXPECT_EQ(r.ProxyConnection(), u"close");
  EXPECT_EQ(r.Date(), At(1994, 11, 6, 8, 49, 37));
  EXPECT_EQ(r.LastModified(), At(1994, 11, 5, 8, 49, 37));
  // text/html with no charset gets the ISO-8859-1 default.
  EXPECT_EQ(r.CharSet(), u"ISO-8859-1");

  // Parsing again refills the challenge lists instead of adding to them.
  r.ParseRawHeaders();
  EXPECT_EQ(r.WWWAuthenticate().Count(), 2);

  // A '*' in place of start and end leaves both at -1 and HasContentRange false, while the
  // instance length is kept.
  raw.SetText(u"Content-Range: bytes */1000\r\n");
  r.ParseRawHeaders();
  EXPECT_EQ(r.ContentRangeStart(), -1);
  EXPECT_EQ(r.ContentRangeEnd(), -1);
  EXPECT_FALSE(r.HasContentRange());
  EXPECT_EQ(r.ContentRangeInstanceLength(), 1000);
  // Without a Date header the date is now.
  EXPECT_NEAR(r.Date(), Now(), 5 * OneSecond);
  EXPECT_EQ(r.LastModified(), 0);
  EXPECT_EQ(r.WWWAuthenticate().Count(), 0);
}

// Builds ACount copies of APiece, reserving the full length first.
String Repeated(StringView APiece, size_t ACount) {
  String out;
  out.reserve(APiece.size() * ACount);
  for (size_t i = 0; i < ACount; ++i) out += APiece;
  return out;
}

// Headers of a mebibyte, shaped to cost the square of their length to a reader that
// copies what is left of a value at every step, are each parsed in well under a second:
// a Content-Type of many parameters folded over many lines, a date followed by endless
// words, a list of ranges. Blanks stretch the parameters and ranges, so that the
// length grows faster than their number.
TEST(RequestHeaderInfo, LongHeadersParseInTimeProportionalToTheirLength) {
  // In the folded case, 16384 pieces of 64 characters come to 1,048,576 characters.
  constexpr size_t kPieces = 1 << 14;  // of 64 characters each
  const String blanks(60, u' ');
  std::vector<String> folded{u"Content-Type: text/plain"};
  // This makes 1024 continuation lines of 16 pieces each, each piece being ';a=1' followed by 60
  // blanks.
  for (size_t i = 0; i < kPieces / 16; ++i) folded.push_back(u" " + Repeated(u";a=1" + blanks, 16));
  folded.push_back(u" ;charset=utf-8");
  // Each range piece is '0-1', 120 blanks and ' ,', which is 125 characters; 32768 of them make
  // about four million characters.
  const struct {
    const char* Name;
    std::vector<String> Lines;
    std::function<void(const TIdRequestHeaderInfo&)> Check;
  } cases[] = {
      {"folded parameters", folded,
       [](const TIdRequestHeaderInfo& r) {
         EXPECT_EQ(r.CharSet(), u"utf-8");
         // The parse drops the blanks and writes each parameter back as '; a=1', with the charset
         // taken out.
         EXPECT_EQ(r.ContentType(), u"text/plain" + Repeated(u"; a=1", kPieces));
       }},
      {"a date and endless words", {u"Date: Sun, 06 Nov 1994 08:49:37 GMT" + Repeated(u" x", 1 << 18)},
       [](const TIdRequestHeaderInfo& r) { EXPECT_EQ(r.Date(), ParseHttpDate(u"Sun, 06 Nov 1994 08:49:37 GMT")); }},
      // About 4 MB: a range costs more to keep than a parameter, so it takes more to tell.
      {"ranges", {u"Range: bytes=" + Repeated(u"0-1" + blanks + blanks + u" ,", 2 * kPieces)},
       [](const TIdRequestHeaderInfo& r) { EXPECT_EQ(r.Ranges().Count(), static_cast<int>(2 * kPieces)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TIdRequestHeaderInfo r;  // the entity parse, shared with responses, and the ranges
    for (const auto& line : c.Lines) r.RawHeaders().Add(line);
    // Only ParseRawHeaders is timed, using a steady clock so that changes to the wall clock do not
    // count.
    const auto start = std::chrono::steady_clock::now();
    r.ParseRawHeaders();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
    c.Check(r);
  }
}

TEST(ResponseHeaderInfo, ExpiresReadsSecondsDatesAndJunk) {
  TTimeZoneGuard tz(test::kTZUTC);
  // Per the cases: '0' reads as now and '3600' as an hour ahead, '-1' and a missing header give 0,
  // and junk reads as one second before now, within the two-second tolerance.
  struct Case {
    const char16_t* Value;
    double OffsetFromNow;  // in seconds; NAN: exactly 0
  } cases[] = {{u"0", 0}, {u"3600", 3600}, {u"-1", NAN}, {u"junk", -1}, {u"", NAN}};
  for (const auto& c : cases) {
    TIdResponseHeaderInfo r;
    // An empty Value means the header is not set at all.
    if (*c.Value) r.RawHeaders().SetValue(u"Expires", c.Value);
    r.ParseRawHeaders();
    if (std::isnan(c.OffsetFromNow)) {
      EXPECT_EQ(r.Expires(), 0) << ToUtf8(c.Value);
    } else {
      EXPECT_NEAR(r.Expires(), Now() + c.OffsetFromNow * OneSecond, 2 * OneSecond) << ToUtf8(c.Value);
    }
  }
  TIdResponseHeaderInfo r;
  r.RawHeaders().SetValue(u"Expires", u"Thu, 01 Dec 1994 16:00:00 GMT");
  r.ParseRawHeaders();
  EXPECT_EQ(r.Expires(), At(1994, 12, 1, 16, 0, 0));
  // A number of seconds past any date, even past a double's range, is the last date.
  for (const String& digits : {String(20, u'9'), String(400, u'9')}) {
    r.RawHeaders().SetValue(u"Expires", digits);
    r.ParseRawHeaders();
    EXPECT_EQ(r.Expires(), MaxDateTime) << digits.size();
    // The build writes MaxDateTime back as the last second of the year 9999.
    r.BuildRawHeaders();
    EXPECT_EQ(r.RawHeaders().GetValue(u"Expires"), u"Fri, 31 Dec 9999 23:59:59 GMT") << digits.size();
  }
}

TEST(ResponseHeaderInfo, BuildWritesContentRangeForms) {
  TTimeZoneGuard tz(test::kTZCentralEurope);
  struct Case {
    int64_t Start, End, Length;
    const char16_t* Units;
    const char16_t* Expected;  // nullptr: no header
  } cases[] = {{0, 99, 1000, u"", u"bytes 0-99/1000"},
               {-1, -1, 1000, u"items", u"items */1000"},
               {5, 9, -1, u"", u"bytes 5-9/*"},
               {-1, -1, -1, u"", nullptr}};
  for (const auto& c : cases) {
    TIdResponseHeaderInfo r;
    r.SetContentRangeStart(c.Start);
    r.SetContentRangeEnd(c.End);
    r.SetContentRangeInstanceLength(c.Length);
    r.SetContentRangeUnits(c.Units);
    r.BuildRawHeaders();
    if (c.Expected) {
      EXPECT_EQ(r.RawHeaders().GetValue(u"Content-Range"), c.Expected);
    } else {
      EXPECT_EQ(r.RawHeaders().IndexOfName(u"Content-Range"), -1);
    }
  }
  TIdResponseHeaderInfo r;
  r.SetAcceptRanges(u"bytes");
  r.SetAcceptPatch(u"text/x");
  // Under Central Europe summer time, 10:00 local is written as 08:00 GMT.
  r.SetLastModified(At(2023, 7, 1, 10, 0, 0));
  r.BuildRawHeaders();
  EXPECT_EQ(r.RawHeaders().GetValue(u"Accept-Ranges"), u"bytes");
  EXPECT_EQ(r.RawHeaders().GetValue(u"Accept-Patch"), u"text/x");
  EXPECT_EQ(r.RawHeaders().GetValue(u"Last-Modified"), u"Sat, 01 Jul 2023 08:00:00 GMT");
}

TEST(ResponseHeaderInfo, ClearEmptiesTheResponseFields) {
  TIdResponseHeaderInfo r;
  r.RawHeaders().SetText(u"Location: /x\r\nServer: s\r\nWWW-Authenticate: Basic\r\n"
                         u"Content-Type: text/html; charset=utf-8\r\nAccept-Ranges: bytes\r\n");
  r.ParseRawHeaders();
  // Clear empties the parsed response fields, the challenge list and RawHeaders, and sets
  // ContentLength back to -1.
  r.Clear();
  EXPECT_EQ(r.Location(), u"");
  EXPECT_EQ(r.Server(), u"");
  EXPECT_EQ(r.ContentType(), u"");
  EXPECT_EQ(r.CharSet(), u"");
  EXPECT_EQ(r.AcceptRanges(), u"");
  EXPECT_EQ(r.WWWAuthenticate().Count(), 0);
  EXPECT_EQ(r.RawHeaders().Count(), 0);
  EXPECT_EQ(r.ContentLength(), -1);
}

TEST(EntityRanges, TextBothWays) {
  // Parsing trims blanks around the units, the '=' and the items, drops empty items, and fills in
  // 'bytes' when the units are missing; 'bytes=x-5' gives empty text.
  struct Case {
    const char16_t* Text;
    const char16_t* Back;
  } cases[] = {
      {u"bytes=0-99,-50", u"bytes=0-99,-50"},
      {u"bytes=500-", u"bytes=500-"},
      {u" items = 5-10 , , 20- ", u"items=5-10,20-"},
      {u"=0-1", u"bytes=0-1"},
      {u"bytes=x-5", u""},
      {u"", u""},
  };
  for (const auto& c : cases) {
    TIdEntityRanges ranges;
    ranges.SetText(c.Text);
    EXPECT_EQ(ranges.Text(), c.Back) << ToUtf8(c.Text);
  }
  TIdEntityRanges ranges;
  ranges.SetText(u"bytes=0-99,-50,7-");
  ASSERT_EQ(ranges.Count(), 3);
  // '-50' is a suffix range: its start and end stay -1 and SuffixLength holds 50. '0-99' has no
  // suffix (-1), and '7-' has no end.
  EXPECT_EQ(std::tuple(ranges.Items(0).StartPos(), ranges.Items(0).EndPos(), ranges.Items(0).SuffixLength()),
            std::tuple(int64_t(0), int64_t(99), int64_t(-1)));
  EXPECT_EQ(std::tuple(ranges.Items(1).StartPos(), ranges.Items(1).EndPos(), ranges.Items(1).SuffixLength()),
            std::tuple(int64_t(-1), int64_t(-1), int64_t(50)));
  EXPECT_EQ(std::tuple(ranges.Items(2).StartPos(), ranges.Items(2).EndPos()), std::tuple(int64_t(7), int64_t(-1)));
  // Text without units keeps the units.
  ranges.SetUnits(u"pages");
  ranges.SetText(u"1-2");
  EXPECT_EQ(ranges.Text(), u"pages=1-2");
}

struct MetaCase {
  const char* Html;
  std::vector<String> Lines;
  const char16_t* CharSet;
};

// Lets gtest print a parameter as its HTML text.
void PrintTo(const MetaCase& ACase, std::ostream* AOut) { *AOut << ACase.Html; }

class MetaScanner : public ::testing::TestWithParam<MetaCase> {};

TEST_P(MetaScanner, FindsHeadMetaTags) {
  const MetaCase& c = GetParam();
  TMemoryStream stream;
  stream.WriteBuffer(c.Html, static_cast<int64_t>(strlen(c.Html)));
  // The stream starts at position 3 and must be back there after the scan; the charset starts as
  // 'stale' so the test sees it replaced, even by empty text.
  stream.SetPosition(3);
  TStringList headers;
  String charset = u"stale";
  ParseMetaHTTPEquiv(&stream, headers, charset);
  EXPECT_EQ(Lines(headers), c.Lines);
  EXPECT_EQ(charset, c.CharSet);
  EXPECT_EQ(stream.Position(), 3);
}

// Per the cases, only tags inside the head of an <html> document count. Comments, scripts, title
// text and attribute values hide tags. Names match in any case, with blanks allowed around '='.
// Only <meta charset> sets the charset output; http-equiv Content-Type adds a header line but
// leaves the charset empty.
INSTANTIATE_TEST_SUITE_P(
    Html, MetaScanner,
    ::testing::Values(
        MetaCase{"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
                 "<title>x</title></head><body></body></html>",
                 {u"Content-Type: text/html; charset=windows-1252"},
                 u""},
        MetaCase{"<!DOCTYPE html>\n<?xml version=\"1.0\"?><html lang=en><head><meta charset=\"utf-8\">"
                 "<meta http-equiv='refresh' content='5; url=/x'/></head>",
                 {u"refresh: 5; url=/x"},
                 u"utf-8"},
        MetaCase{"<html><head><!-- <meta http-equiv=\"X-A\" content=\"no\"> --><meta http-equiv=X-B content=yes>",
                 {u"X-B: yes"},
                 u""},
        MetaCase{"<html><head><script>var s = \"<meta http-equiv='X-S' content='no'>\";</script>"
                 "<title>a <meta http-equiv='X-T' content='no'></title><link rel=x href='<meta>'>"
                 "<meta http-equiv=\"X-U\" data=\"d\" content=\"u\" />",
                 {u"X-U: u"},
                 u""},
        MetaCase{"<html><body><meta http-equiv=\"X-Late\" content=\"no\"></body></html>", {}, u""},
        MetaCase{"<head><meta http-equiv=\"X\" content=\"y\"></head>", {}, u""},
        MetaCase{"<html><title>t</title><head><meta http-equiv=\"X\" content=\"y\"></head>", {}, u""},
        // A value cut short by a stray quote goes on to the next quote.
        MetaCase{"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=\"utf-8\"\">",
                 {u"Content-Type: text/html; charset=utf-8"},
                 u""},
        MetaCase{"<HTML>\n<HEAD>\r\n< META\tHTTP-EQUIV = \"Expires\" CONTENT = \"0\" >"
                 "<meta name=description content=none><meta charset = koi8-r >",
                 {u"Expires: 0"},
                 u"koi8-r"},
        // Text that ends inside a tag ends the scan.
        MetaCase{"<html><head><meta http-equiv=\"X\" content=\"abc", {u"X: abc"}, u""},
        MetaCase{"<html><head><meta charset", {}, u""},
        MetaCase{"", {}, u""}));

TEST(MetaHTTPEquiv, ResponseTakesTheMetaHeadersAndCharset) {
  const char* html =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
      "<meta http-equiv=\"Refresh\" content=\"5\"></head>";
  TMemoryStream body;
  body.WriteBuffer(html, static_cast<int64_t>(strlen(html)));
  TIdResponseHeaderInfo response;
  response.RawHeaders().SetText(u"Content-Type: text/html\r\nServer: s\r\n");
  response.ParseRawHeaders();
  ASSERT_EQ(response.CharSet(), u"ISO-8859-1");
  TIdMetaHTTPEquiv meta;
  // The meta headers overwrite Content-Type and add Refresh in RawHeaders while Server stays, and
  // the charset named in the new Content-Type replaces ISO-8859-1 in both the response and meta.
  response.ProcessMetaHTTPEquiv(meta, &body);
  EXPECT_EQ(response.RawHeaders().GetValue(u"Content-Type"), u"text/html; charset=windows-1252");
  EXPECT_EQ(response.RawHeaders().GetValue(u"Refresh"), u"5");
  EXPECT_EQ(response.Server(), u"s");
  EXPECT_EQ(response.CharSet(), u"windows-1252");
  EXPECT_EQ(meta.CharSet(), u"windows-1252");

  // A <meta charset> wins; a body without meta tags leaves the response alone.
  const char* html5 = "<html><head><meta charset=utf-8><meta http-equiv=\"Content-Type\" content=\"text/html; "
                      "charset=latin2\">";
  TMemoryStream body5;
  body5.WriteBuffer(html5, static_cast<int64_t>(strlen(html5)));
  TIdMetaHTTPEquiv meta5;
  response.ProcessMetaHTTPEquiv(meta5, &body5);
  EXPECT_EQ(response.CharSet(), u"utf-8");

  TMemoryStream plain;
  // 28 is the length of the literal.
  plain.WriteBuffer("<html><body>hi</body></html>", 28);
  TIdMetaHTTPEquiv none;
  response.ProcessMetaHTTPEquiv(none, &plain);
  EXPECT_EQ(response.CharSet(), u"utf-8");
}

class TOwnerComponent : public TComponent {
public:
  using TComponent::TComponent;
};

TEST(EntityHeaderInfo, OwnerComponentWalksUpTheOwners) {
  TOwnerComponent component;
  TIdResponseHeaderInfo response(&component);
  TIdMetaHTTPEquiv meta(&response);
  // OwnerComponent follows owners upward: meta's owner is the response, whose owner is the
  // component. With no owner the result is nullptr.
  EXPECT_EQ(response.OwnerComponent(), &component);
  EXPECT_EQ(meta.OwnerComponent(), &component);
  TIdEntityHeaderInfo orphan;
  EXPECT_EQ(orphan.OwnerComponent(), nullptr);
}

TEST(ProxyConnectionInfo, CredentialsAndTheirLifetime) {
  TIdProxyConnectionInfo p;
  p.SetProxyServer(u"Proxy.Local");
  p.SetProxyPort(3128);
  p.SetProxyUsername(u"pu");
  p.SetProxyPassword(u"pp");
  TIdHeaderList headers(QuoteHTTP);
  // Without basic authentication, SetHeaders adds no Proxy-Authorization line.
  p.SetHeaders(headers);
  EXPECT_EQ(headers.Count(), 0);
  {
    TBasicFactoryGuard guard(&CreateFake);
    p.SetBasicAuthentication(true);
    p.SetHeaders(headers);
  }
  // The object created inside the guard outlives it and answers with the proxy credentials.
  EXPECT_EQ(headers.GetValue(u"Proxy-Authorization"), u"Fake pu/pp");
  ASSERT_NE(p.Authentication(), nullptr);
  // The same server in other letters and the same port keep the object.
  p.SetProxyServer(u"proxy.local");
  p.SetProxyPort(3128);
  EXPECT_NE(p.Authentication(), nullptr);
  // A different port drops the object, and so does a different server name below.
  p.SetProxyPort(8080);
  EXPECT_EQ(p.Authentication(), nullptr);
  p.SetAuthentication(CreateFake());
  p.SetProxyServer(u"other");
  EXPECT_EQ(p.Authentication(), nullptr);

  p.SetAuthentication(CreateFake());
  TIdProxyConnectionInfo copy;
  // Assign copies the server, port, credentials and basic flag, but not the authentication object.
  copy.Assign(&p);
  EXPECT_EQ(copy.ProxyServer(), u"other");
  EXPECT_EQ(copy.ProxyPort(), 8080);
  EXPECT_EQ(copy.ProxyUsername(), u"pu");
  EXPECT_EQ(copy.ProxyPassword(), u"pp");
  EXPECT_TRUE(copy.BasicAuthentication());
  EXPECT_EQ(copy.Authentication(), nullptr);

  // Clear empties the server and the credentials and sets the port to 0.
  p.Clear();
  EXPECT_EQ(p.ProxyServer(), u"");
  EXPECT_EQ(p.ProxyPort(), 0);
  EXPECT_EQ(p.ProxyUsername(), u"");
  EXPECT_EQ(p.ProxyPassword(), u"");
}

}  // namespace
}  // namespace vyn
