// Set-Cookie values and cookie dates, in a time zone with summer time.
//
// Three kinds of input, chosen by the first byte:
// - a "Set-Cookie" value (one character per byte) received from one of a few URIs
//   (named, address, public-suffix and localhost hosts; http, https, ftp): parsing never
//   raises; an accepted cookie has a trimmed name, at most 4096 characters of name and
//   value, a domain its host lies in (the host itself for a host-only cookie, never a
//   public suffix above it), an absolute path, Secure only from https and HttpOnly only
//   from http or https; it goes back to its own URI exactly when the path allows; and
//   its server form, parsed again from the same URI, gives the same cookie.
// - any text as an Expires date: never raises; 0 or a date of the years 1601 to 9999
//   that, written back as an HTTP date, reads as the same instant.
// - a date built from fields in the forms servers send (day names or none, any of the
//   delimiters, names or numbers for the month, two- or four-digit years, one- or
//   two-digit time parts): it reads as exactly that instant.
#include <cmath>

#include "vynFuzz.h"
#include "vynIdCookie.h"
#include "vynIdHTTPDates.h"
#include "vynIdIPAddress.h"
#include "vynPublicSuffix.h"

using namespace vyn;
using namespace vyn::fuzz;

namespace {

constexpr const char16_t* kURIs[] = {
    u"http://www.example.com/a/b/c", u"https://www.example.com/", u"http://example.com/doc",
    u"https://shop.example.co.uk/x/", u"http://127.0.0.1:8080/a/", u"http://[::1]/", u"http://localhost/",
    u"http://app.localhost/p", u"ftp://files.example.org/pub/", u"https://github.io/",
};

bool IsAddress(StringView AHost) {
  uint32_t v4;
  return ParseIPv4Text(AHost, v4) || !CanonicalIPv6Text(AHost).empty();
}

bool IsTrimmed(StringView AText) { return AText.empty() || (AText.front() > u' ' && AText.back() > u' '); }

void SetCookieValue(TFuzzInput& AIn) {
  const TIdURI uri(kURIs[AIn.Range(0, std::size(kURIs) - 1)]);
  const String text = TextOf(AIn.Rest(), tfLatin1);
  const auto context = [&] { return ToUtf8(uri.GetFullURI()) + " Set-Cookie: [" + Show(text) + "]"; };
  TIdCookie cookie;
  if (!cookie.ParseServerCookie(text, uri)) return;

  const String& host = uri.Host();
  const bool https = TextEqualsIgnoreCase(uri.Protocol(), u"https");
  const bool httpish = https || TextEqualsIgnoreCase(uri.Protocol(), u"http");
  FUZZ_CHECK(!cookie.CookieName().empty() && IsTrimmed(cookie.CookieName()) && IsTrimmed(cookie.Value()), context());
  FUZZ_CHECK(cookie.CookieName().size() + cookie.Value().size() <= IdCookieMaxNameValueLength, context());
  FUZZ_CHECK(cookie.HostOnly() ? cookie.Domain() == host : IsDomainMatch(host, cookie.Domain()), context());
  FUZZ_CHECK(cookie.HostOnly() || IsAddress(host) || !IsPublicSuffix(cookie.Domain()), context());
  FUZZ_CHECK(!cookie.Path().empty() && cookie.Path()[0] == u'/', context());
  FUZZ_CHECK(!cookie.Secure() || https, context());
  FUZZ_CHECK(!cookie.HttpOnly() || httpish, context());
  FUZZ_CHECK(cookie.Expires() != 0, context());

  String requestPath = uri.Path() + uri.Document();
  if (requestPath.empty()) requestPath = u"/";
  FUZZ_CHECK(cookie.IsAllowed(uri, https) == IsPathMatch(requestPath, cookie.Path()), context());

  const String serverForm = cookie.ServerCookie();
  TIdCookie again;
  FUZZ_CHECK(again.ParseServerCookie(serverForm, uri), context() + " server form [" + Show(serverForm) + "]");
  FUZZ_CHECK(again.CookieName() == cookie.CookieName() && again.Value() == cookie.Value() &&
                 again.Path() == cookie.Path() && TextEqualsIgnoreCase(again.Domain(), cookie.Domain()) &&
                 again.Secure() == cookie.Secure() && again.HttpOnly() == cookie.HttpOnly(),
             context() + " server form [" + Show(serverForm) + "]");
}

void ArbitraryDate(TFuzzInput& AIn) {
  const String text = TextOf(AIn.Rest(), AIn.Bool() ? tfUTF8 : tfLatin1);
  const TDateTime read = CookieStrToLocalDateTime(text);
  const auto context = [&] { return "Expires [" + Show(text) + "]"; };
  FUZZ_CHECK(std::isfinite(read), context());
  if (read == 0) return;
  FUZZ_CHECK(read >= EncodeDate(1600, 12, 31) && read <= EncodeDate(9999, 12, 31) + 2, context());
  // Local times the zone moves past the last date there is are not written back.
  if (read >= EncodeDate(9999, 12, 31)) return;
  const TDateTime utc = LocalTimeToUTC(read);
  const String again = HttpDateText(utc, AIn.Bool() ? u'-' : u' ');
  FUZZ_CHECK(DateTimeToUnixMSec(CookieStrToLocalDateTime(again)) == DateTimeToUnixMSec(read),
             context() + " written back as [" + Show(again) + "]");
}

constexpr const char16_t* kDays[] = {u"Sun", u"Monday", u"tue", u"WED", u"Thursday", u"Fri", u"Sat"};
constexpr const char16_t* kMonths[] = {u"Jan", u"February", u"mar", u"APR", u"May", u"June",
                                       u"July", u"aug", u"September", u"Oct", u"nov", u"DECEMBER"};
constexpr char16_t kDelimiters[] = u"\t !\"#$%&'()*+,-./;<=>?@[\\]^_`{|}~";

String Number(int AValue, int ADigits) {
  return FormatInvariant(ADigits == 4 ? u"%.4d" : ADigits == 2 ? u"%.2d" : u"%d", {AValue});
}

void BuiltDate(TFuzzInput& AIn) {
  const bool twoDigitYear = AIn.Bool();
  int year = twoDigitYear ? AIn.Range(0, 99) : AIn.Range(1601, 9999);
  const String yearText = Number(year, twoDigitYear ? 2 : 4);
  if (twoDigitYear) year += year < 70 ? 2000 : 1900;
  const int month = AIn.Range(1, 12);
  TDateTime date;
  int day = AIn.Range(1, 31);
  while (!TryEncodeDate(year, month, day, date)) --day;
  const int hour = AIn.Range(0, 23), minute = AIn.Range(0, 59), second = AIn.Range(0, 59);
  const auto part = [&](int AValue) { return Number(AValue, AValue < 10 && AIn.Bool() ? 1 : 2); };
  const String time = part(hour) + u':' + part(minute) + u':' + part(second);
  const String monthText = AIn.Bool() ? String(kMonths[month - 1]) : part(month);
  // One to three delimiters between the fields.
  const auto gap = [&] {
    String g;
    for (int i = AIn.Range(1, 3); i > 0; --i) g += kDelimiters[AIn.Range(0, std::size(kDelimiters) - 2)];
    return g;
  };
  String text = AIn.Bool() ? String(kDays[DayOfWeek(date) - 1]) + gap() : String();
  // The day comes before the year and before a month given as a number.
  switch (AIn.Range(0, 2)) {
    case 0:
      text += part(day) + gap() + monthText + gap() + yearText + gap() + time;
      break;
    case 1:
      text += time + gap() + part(day) + gap() + monthText + gap() + yearText;
      break;
    case 2:
      text += String(kMonths[month - 1]) + gap() + part(day) + gap() + time + gap() + yearText;
      break;
  }
  if (AIn.Bool()) text += gap() + u"GMT";
  // Compared in local time: a local time the clock passes twice has two UTC readings.
  const TDateTime read = CookieStrToLocalDateTime(text);
  const TDateTime expected = UTCToLocalTime(ComposeDateTime(date, EncodeTime(hour, minute, second, 0)));
  FUZZ_CHECK(read != 0 && DateTimeToUnixMSec(read) == DateTimeToUnixMSec(expected),
             "Expires [" + Show(text) + "] reads as [" + Show(HttpDateText(LocalTimeToUTC(read))) + "]");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vyn::fuzz::UseSummerTimeZone();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TFuzzInput in(AData, ASize);
  switch (in.Byte() % 3) {
    case 0:
      SetCookieValue(in);
      break;
    case 1:
      ArbitraryDate(in);
      break;
    case 2:
      BuiltDate(in);
      break;
  }
  return 0;
}
