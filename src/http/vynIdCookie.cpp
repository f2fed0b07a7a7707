/*
 * Handles HTTP cookies: reading cookie dates, matching domains and paths, parsing Set-Cookie and
 * Cookie header text into TIdCookie, and keeping them in TIdCookies. A collection owns its cookies
 * in FItems, while FCookieList holds pointers to the ones in effect. Both are guarded by a
 * multi-read, exclusive-write lock taken through LockCookieList and released by UnlockCookieList,
 * scoped here by TCookieListLock. A server cookie is parsed, adopted into FItems, then listed,
 * replacing its twin (same name, domain and path) and trimming the collection to the per-domain
 * and overall limits. Copies between collections are made under the source's lock, then taken
 * under this one's.
 */
#include "vynIdCookie.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "vynIdHTTPDates.h"
#include "vynIdIPAddress.h"
#include "vynPublicSuffix.h"

namespace vyn {

namespace {

// ---- Cookie dates -----------------------------------------------------------------------

bool IsCookieDateDelimiter(char16_t c) {
  // Tab, blank and every sign but the colon, which separates the parts of the time.
  return c == u'\t' || (c >= u' ' && c <= u'/') || (c >= u';' && c <= u'@') || (c >= u'[' && c <= u'`') ||
         (c >= u'{' && c <= u'~');
}

// Length of the run of ASCII digits starting at AFrom; for example 2 for "12:30" from 0, and 0
// when none.
size_t DigitRun(StringView AText, size_t AFrom) {
  size_t i = AFrom;
  while (i < AText.size() && IsAsciiDigit(AText[i])) ++i;
  return i - AFrom;
}

// The caller guarantees ACount digits at AFrom; callers pass at most four, so the value cannot
// overflow.
int DecimalAt(StringView AText, size_t AFrom, size_t ACount) {
  int value = 0;
  for (size_t i = AFrom; i < AFrom + ACount; ++i) value = value * 10 + (AText[i] - u'0');
  return value;
}

// What a field parser makes of a token: not its field, its field, or its field with a
// value that makes the whole date unreadable.
enum TDateToken { dtOther, dtTaken, dtInvalid };

// h:m:s with one or two digits each; anything but a digit may follow the seconds.
TDateToken ReadCookieTime(StringView AToken, int& VHour, int& VMin, int& VSec) {
  size_t pos = 0;
  int* const parts[] = {&VHour, &VMin, &VSec};
  for (int i = 0; i < 3; ++i) {
    const size_t n = DigitRun(AToken, pos);
    // For example, "123:45:00" has three hour digits and is left for another field, while
    // "5:04:123" has a three-digit seconds part and spoils the date.
    if (n == 0 || (n > 2 && i < 2)) return dtOther;
    if (n > 2) return dtInvalid;
    *parts[i] = DecimalAt(AToken, pos, n);
    pos += n;
    if (i < 2) {
      if (pos >= AToken.size() || AToken[pos] != u':') return dtOther;
      ++pos;
    }
  }
  // For example, "23:59:60" is invalid, and "9:5:7" gives 9, 5 and 7.
  return VHour > 23 || VMin > 59 || VSec > 59 ? dtInvalid : dtTaken;
}

// One or two leading digits from ALow to AHigh; a third digit spoils the date.
TDateToken ReadSmallNumber(StringView AToken, int ALow, int AHigh, int& VValue) {
  // For example, "07" gives 7, and "123" spoils the date.
  const size_t n = DigitRun(AToken, 0);
  if (n == 0) return dtOther;
  if (n > 2) return dtInvalid;
  VValue = DecimalAt(AToken, 0, n);
  return VValue < ALow || VValue > AHigh ? dtInvalid : dtTaken;
}

TDateToken ReadCookieMonth(StringView AToken, int& VMonth) {
  static constexpr StringView kMonths[] = {u"jan", u"feb", u"mar", u"apr", u"may", u"jun",
                                           u"jul", u"aug", u"sep", u"oct", u"nov", u"dec"};
  // Only the first three letters count, so "September" and "Sept" both give 9; otherwise a number
  // from 1 to 12 is tried.
  if (AToken.size() >= 3) {
    const String start = LowerCase(AToken.substr(0, 3));
    for (int m = 0; m < 12; ++m)
      if (start == kMonths[m]) {
        VMonth = m + 1;
        return dtTaken;
      }
  }
  return ReadSmallNumber(AToken, 1, 12, VMonth);
}

TDateToken ReadCookieYear(StringView AToken, int& VYear) {
  const size_t n = DigitRun(AToken, 0);
  // Two to four digits only: "5" is left for another field.
  if (n < 2 || n > 4) return dtOther;
  VYear = DecimalAt(AToken, 0, n);
  // For example, "70" becomes 1970, "69" becomes 2069, and "0100" stays 100, which is below 1601
  // and spoils the date.
  if (VYear >= 70 && VYear <= 99) VYear += 1900;
  else if (VYear <= 69) VYear += 2000;
  return VYear < 1601 ? dtInvalid : dtTaken;
}

// ---- Matching ---------------------------------------------------------------------------

bool IsAddressHost(StringView AHost) {
  // A host counts as an address when it reads as IPv4 text or has a canonical IPv6 form.
  uint32_t ipv4;
  return ParseIPv4Text(AHost, ipv4) || !CanonicalIPv6Text(AHost).empty();
}

bool IsHTTPProtocol(StringView AProtocol) {
  return TextEqualsIgnoreCase(AProtocol, u"http") || TextEqualsIgnoreCase(AProtocol, u"https");
}

bool IsHTTPSProtocol(StringView AProtocol) { return TextEqualsIgnoreCase(AProtocol, u"https"); }

// The path a cookie set by a request for AURI gets when it names none: the directory of
// the request without its last "/", or "/".
String DefaultCookiePath(const TIdURI& AURI) {
  const String& path = AURI.Path();
  const size_t last = path.rfind(u'/');
  // For example, "/a/b/c" gives "/a/b"; "/a", "" and "a/b" give "/".
  if (path.empty() || path[0] != u'/' || last == 0 || last == String::npos) return u"/";
  return path.substr(0, last);
}

// The whole path of the request (directory and document): a cookie for /stream must
// go with a request for /stream.
String RequestPath(const TIdURI& AURI) {
  // For example, "/live/" plus "stream" gives "/live/stream".
  const String path = AURI.Path() + AURI.Document();
  return path.empty() ? String(u"/") : path;
}

// The expiry of a cookie that is to live ASeconds more: none left (the earliest date)
// for 0 or less, else now plus that long, at most the last date there is.
TDateTime ExpiryIn(int64_t ASeconds) {
  // For example, 3600 seconds adds 3600/86400, which is one twenty-fourth of a day; the earliest
  // date makes IsExpired true at once.
  if (ASeconds <= 0) return EncodeDate(1, 1, 1);
  return std::min(Now() + static_cast<double>(ASeconds) / SecsPerDay, MaxDateTime);
}

// The lock of a collection for one scope.
class TCookieListLock {
public:
  // Locks in the constructor and unlocks with the same access in the destructor; copying is
  // deleted so the unlock happens exactly once.
  TCookieListLock(const TIdCookies& ACookies, TIdCookieAccess AAccess)
      : FCookies(ACookies), FAccess(AAccess), FList(ACookies.LockCookieList(AAccess)) {}
  ~TCookieListLock() { FCookies.UnlockCookieList(FAccess); }
  TCookieListLock(const TCookieListLock&) = delete;
  TCookieListLock& operator=(const TCookieListLock&) = delete;
  TIdCookieList& List() const { return FList; }

private:
  const TIdCookies& FCookies;
  TIdCookieAccess FAccess;
  TIdCookieList& FList;
};

[[noreturn]] void ListIndexError(int AIndex) { EListError::Toss(Format(u"List index out of bounds (%d)", {AIndex})); }

}  // namespace

// Splits the text into tokens at delimiters and returns 0 when a field is missing or invalid. For
// "Wed, 09 Jun 2021 10:18:14 GMT": no parser takes "Wed"; "09" fails as a time and becomes the
// day; "Jun" gives month 6; "2021" skips the filled day and month fields and becomes the year;
// "10:18:14" is the time; "GMT" is skipped.
TDateTime CookieStrToLocalDateTime(StringView AText) {
  int hour = 0, min = 0, sec = 0, day = 0, month = 0, year = 0;
  bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
  size_t pos = 0;
  while (pos < AText.size()) {
    while (pos < AText.size() && IsCookieDateDelimiter(AText[pos])) ++pos;
    size_t end = pos;
    while (end < AText.size() && !IsCookieDateDelimiter(AText[end])) ++end;
    // This happens only when only delimiters were left.
    if (end == pos) break;
    const StringView token = AText.substr(pos, end - pos);
    pos = end;
    // Each token goes to the first parser whose field is still open and that takes it.
    TDateToken result = dtOther;
    if (!haveTime && (result = ReadCookieTime(token, hour, min, sec)) != dtOther) haveTime = true;
    else if (!haveDay && (result = ReadSmallNumber(token, 1, 31, day)) != dtOther) haveDay = true;
    else if (!haveMonth && (result = ReadCookieMonth(token, month)) != dtOther) haveMonth = true;
    else if (!haveYear && (result = ReadCookieYear(token, year)) != dtOther) haveYear = true;
    if (result == dtInvalid) return 0;
  }
  TDateTime date, time;
  // TryEncodeDate rejects dates that don't exist, such as 31 February, and the result is then 0.
  if (!haveTime || !haveDay || !haveMonth || !haveYear || !TryEncodeDate(year, month, day, date) ||
      !TryEncodeTime(hour, min, sec, 0, time))
    return 0;
  // The date is read as UTC and turned into local time, the clock that Now() and IsExpired use.
  return UTCToLocalTime(ComposeDateTime(date, time));
}

bool IsDomainMatch(StringView AHost, StringView ADomain) {
  if (AHost.empty() || ADomain.empty()) return false;
  if (TextEqualsIgnoreCase(AHost, ADomain)) return true;
  // Only reached when the host is strictly longer, so the index is valid. For example,
  // "api.example.org" matches "example.org", but "badexample.org" does not, and neither does an
  // address host.
  return TextHasSuffix(AHost, ADomain) && AHost[AHost.size() - ADomain.size() - 1] == u'.' && AHost[0] != u'.' &&
         !IsAddressHost(AHost);
}

bool IsPathMatch(StringView AURIPath, StringView ACookiePath) {
  if (TextEqualsIgnoreCase(AURIPath, ACookiePath)) return true;
  if (!TextHasPrefix(AURIPath, ACookiePath)) return false;
  // The URI path is longer here, so the index is valid. For example, cookie path "/docs" matches
  // "/docs/a" but not "/docsx", and "/docs/" matches "/docs/x".
  return (!ACookiePath.empty() && ACookiePath.back() == u'/') || AURIPath[ACookiePath.size()] == u'/';
}

// ---- TIdCookie ------------------------------------------------------------------------------

TIdCookie::TIdCookie(TIdCookies* ACollection)
    : FCollection(ACollection), FCreatedAt(Now()), FLastAccessed(FCreatedAt) {}

// The cookie keeps its own collection; assigning to itself does nothing, and a source that is not
// a cookie goes to the base class.
void TIdCookie::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TIdCookie*>(ASource);
  if (!source) return TPersistent::Assign(ASource);
  if (source == this) return;
  FDomain = source->FDomain;
  FExpires = source->FExpires;
  FHttpOnly = source->FHttpOnly;
  FName = source->FName;
  FPath = source->FPath;
  FSecure = source->FSecure;
  FValue = source->FValue;
  FCreatedAt = source->FCreatedAt;
  FHostOnly = source->FHostOnly;
  SetLastAccessed(source->LastAccessed());
  FPersistent = source->FPersistent;
}

int64_t TIdCookie::MaxAge() const {
  // An expiry of 0 means none, giving -1; otherwise whole seconds, truncated toward zero, for
  // example 90 for 90.4 seconds ahead, and negative once past.
  if (FExpires == 0) return -1;
  return static_cast<int64_t>(std::trunc((FExpires - Now()) * SecsPerDay));
}

// Parsed cookies without an expiry get MaxDateTime rather than 0, so they also never expire.
bool TIdCookie::IsExpired() const { return FExpires != 0 && Now() > FExpires; }

String TIdCookie::GetClientCookie() const { return FName + u"=" + FValue; }

String TIdCookie::GetCookieText() const {
  String text = GetClientCookie();
  if (!FPath.empty()) text += u"; Path=" + FPath;
  if (!FDomain.empty()) text += u"; Domain=" + FDomain;
  if (FSecure) text += u"; Secure";
  if (FHttpOnly) text += u"; HttpOnly";
  // Omitted once the expiry has passed, since the value would be negative.
  if (const int64_t maxAge = MaxAge(); maxAge >= 0) text += u"; Max-Age=" + IntToStr(maxAge);
  // The stored expiry is local time, so it is converted back to UTC for the header text.
  if (FExpires != 0) text += u"; Expires=" + HttpDateText(LocalTimeToUTC(FExpires), u'-');
  if (!FSameSite.empty()) text += u"; SameSite=" + FSameSite;
  return text;
}

bool TIdCookie::IsAllowed(const TIdURI& AURI, bool SecureOnly) const {
  const bool hostMatches =
      FHostOnly ? TextEqualsIgnoreCase(AURI.Host(), FDomain) : IsDomainMatch(AURI.Host(), FDomain);
  // A Secure cookie goes only when SecureOnly is set; an HttpOnly cookie goes only to http or
  // https URIs.
  return hostMatches && IsPathMatch(RequestPath(AURI), FPath) && (!FSecure || SecureOnly) &&
         (!FHttpOnly || IsHTTPProtocol(AURI.Protocol()));
}

// Takes the first pair with a non-empty name and ignores the rest. For example, `; a="x y"; b=2`
// skips the empty first piece, sets a to `x y` and returns true; b is ignored.
bool TIdCookie::ParseClientCookie(const String& ACookieText) {
  const String text = Trim(ACookieText);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t sep = text.find_first_of(u"=;", pos);
    const String name = Trim(StringView(text).substr(pos, sep == String::npos ? String::npos : sep - pos));
    String value;
    if (sep == String::npos) {
      pos = text.size();
    } else if (text[sep] == u';') {
      pos = sep + 1;
    } else {
      size_t start = sep + 1;
      while (start < text.size() && text[start] == u' ') ++start;
      size_t next;
      if (start < text.size() && text[start] == u'"') {
        const size_t close = text.find(u'"', start + 1);
        value = text.substr(start + 1, close == String::npos ? String::npos : close - start - 1);
        next = close == String::npos ? String::npos : text.find(u';', close);
      } else {
        next = text.find(u';', sep + 1);
        value = Trim(StringView(text).substr(sep + 1, next == String::npos ? String::npos : next - sep - 1));
      }
      pos = next == String::npos ? text.size() : next + 1;
    }
    if (!name.empty()) {
      FName = name;
      FValue = value;
      return true;
    }
  }
  return false;
}

bool TIdCookie::ParseServerCookie(const String& ACookieText, const TIdURI& AURI) {
  const StringView text = ACookieText;
  size_t semicolon = text.find(u';');
  const StringView pair = text.substr(0, semicolon);
  const size_t equals = pair.find(u'=');
  // A first piece without '=' is not a cookie.
  if (equals == StringView::npos) return false;
  const String name = Trim(pair.substr(0, equals));
  const String value = Trim(pair.substr(equals + 1));
  // An empty name is no cookie; an outsized one is a flood, not a session.
  if (name.empty() || name.size() + value.size() > IdCookieMaxNameValueLength) return false;
  // Name and value go back into a request's header block as they came: a control
  // character there (a lone CR ends a line for some servers) would smuggle a header in.
  const auto control = [](char16_t c) { return (c < 0x20 && c != u'\t') || c == 0x7F; };
  if (std::any_of(name.begin(), name.end(), control) || std::any_of(value.begin(), value.end(), control)) return false;

  std::optional<TDateTime> expires, maxAge;
  std::optional<String> domain, path;
  bool secure = false, httpOnly = false;
  while (semicolon != StringView::npos) {
    const size_t start = semicolon + 1;
    semicolon = text.find(u';', start);
    const StringView attribute = text.substr(start, semicolon == StringView::npos ? semicolon : semicolon - start);
    const size_t eq = attribute.find(u'=');
    const String attrName = Trim(attribute.substr(0, eq));
    String attrValue;
    if (eq != StringView::npos) {
      attrValue = Trim(attribute.substr(eq + 1));
      // The value runs to the next quote, or to the end when there is none.
      if (!attrValue.empty() && attrValue[0] == u'"') attrValue = attrValue.substr(1, attrValue.find(u'"', 1) - 1);
    }
    int64_t seconds;
    if (TextEqualsIgnoreCase(attrName, u"Expires")) {
      // A plain number in Expires counts as seconds from now, like Max-Age; an unreadable date
      // leaves Expires unset.
      if (TryStrToInt64(attrValue, seconds)) {
        expires = ExpiryIn(seconds);
      } else if (const TDateTime date = CookieStrToLocalDateTime(attrValue); date != 0) {
        expires = date;
      }
    } else if (TextEqualsIgnoreCase(attrName, u"Max-Age")) {
      if (TryStrToInt64(attrValue, seconds)) maxAge = ExpiryIn(seconds);
    } else if (TextEqualsIgnoreCase(attrName, u"Domain")) {
      if (!attrValue.empty()) {
        StringView d = attrValue;
        if (d[0] == u'.') d.remove_prefix(1);
        // For example, ".Example.ORG:8080" becomes "example.org".
        domain = LowerCase(d.substr(0, d.find(u':')));
      }
    } else if (TextEqualsIgnoreCase(attrName, u"Path")) {
      // An empty Path, or one not starting with '/', falls back to the request's default path.
      path = attrValue.empty() || attrValue[0] != u'/' ? DefaultCookiePath(AURI) : attrValue;
    } else if (TextEqualsIgnoreCase(attrName, u"Secure")) {
      secure = true;
    } else if (TextEqualsIgnoreCase(attrName, u"HttpOnly")) {
      httpOnly = true;
    }
  }

  FName = name;
  FValue = value;
  FCreatedAt = Now();
  SetLastAccessed(FCreatedAt);
  // Max-Age wins over Expires, whichever comes first in the text.
  const std::optional<TDateTime> expiry = maxAge ? maxAge : expires;
  FPersistent = expiry.has_value();
  // Without an expiry the cookie lives as long as the manager.
  FExpires = expiry.value_or(MaxDateTime);

  const String& host = AURI.Host();
  if (!domain || domain->empty()) {
    FHostOnly = true;
    FDomain = host;
  } else {
    // For example, a response from "a.example.org" may set "example.org" but not "other.org".
    if (!IsDomainMatch(host, *domain)) return false;
    // A public suffix ("com", "co.uk") would send the cookie to every site under it:
    // only the host of that very name may set it, and then for itself alone. The list
    // knows nothing of addresses, which match only themselves anyway.
    const bool suffix = !IsAddressHost(host) && IsPublicSuffix(*domain);
    if (suffix && !TextEqualsIgnoreCase(host, *domain)) return false;
    FHostOnly = suffix;
    FDomain = suffix ? host : *domain;
  }
  FPath = path ? *path : DefaultCookiePath(AURI);
  FSecure = secure;
  FHttpOnly = httpOnly;
  if (FHttpOnly && !IsHTTPProtocol(AURI.Protocol())) return false;
  // Over plain http anyone on the way could set it, and it would pass for a secure one.
  return !FSecure || IsHTTPSProtocol(AURI.Protocol());
}

// ---- TIdCookieList ----------------------------------------------------------------------------

TIdCookie* TIdCookieList::GetCookie(int AIndex) const {
  // Raises EListError for an index outside the list rather than reading past it.
  if (AIndex < 0 || AIndex >= Count()) ListIndexError(AIndex);
  return FCookies[AIndex];
}

void TIdCookieList::SetCookie(int AIndex, TIdCookie* ACookie) {
  if (AIndex < 0 || AIndex >= Count()) ListIndexError(AIndex);
  FCookies[AIndex] = ACookie;
}

// Compares pointers, not contents; -1 when absent.
int TIdCookieList::IndexOfCookie(const TIdCookie* ACookie) const {
  const auto it = std::find(FCookies.begin(), FCookies.end(), ACookie);
  return it == FCookies.end() ? -1 : static_cast<int>(it - FCookies.begin());
}

void TIdCookieList::Delete(int AIndex) {
  if (AIndex < 0 || AIndex >= Count()) ListIndexError(AIndex);
  FCookies.erase(FCookies.begin() + AIndex);
}

// ---- TIdCookies -------------------------------------------------------------------------------

TIdCookies::TIdCookies(TPersistent* AOwner)
    : FOwner(AOwner), FCookieList(std::make_unique<TIdCookieList>()),
      FRWLock(std::make_unique<TMultiReadExclusiveWriteSynchronizer>()) {}

TIdCookies::~TIdCookies() = default;

// The new cookie is owned but not yet in the list, so it takes no part in matching until it is
// added.
TIdCookie& TIdCookies::Add() {
  TCookieListLock lock(*this, caReadWrite);
  FItems.push_back(std::make_unique<TIdCookie>(this));
  return *FItems.back();
}

// Indexes the owned cookies in FItems, not the list of those in effect.
TIdCookie& TIdCookies::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) ListIndexError(AIndex);
  return *FItems[AIndex];
}

// The caller holds the lock; ACookie itself is skipped so it never counts as its own twin.
TIdCookie* TIdCookies::FindTwin(const TIdCookie& ACookie) const {
  for (TIdCookie* cookie : *FCookieList)
    if (cookie != &ACookie && TextEqualsIgnoreCase(cookie->CookieName(), ACookie.CookieName()) &&
        TextEqualsIgnoreCase(cookie->Domain(), ACookie.Domain()) &&
        TextEqualsIgnoreCase(cookie->Path(), ACookie.Path()))
      return cookie;
  return nullptr;
}

bool TIdCookies::AddCookie(TIdCookie& ACookie, const TIdURI* AURI, bool AReplaceOld) {
  TCookieListLock lock(*this, caReadWrite);
  // A cookie already listed is accepted with nothing changed.
  if (FCookieList->IndexOfCookie(&ACookie) >= 0) return true;
  if (AReplaceOld)
    if (TIdCookie* old = FindTwin(ACookie)) {
      // A non-HTTP URI cannot replace an HttpOnly cookie, and a non-https one cannot replace a
      // Secure cookie.
      if (AURI && old->HttpOnly() && !IsHTTPProtocol(AURI->Protocol())) return false;
      if (AURI && old->Secure() && !IsHTTPSProtocol(AURI->Protocol())) return false;
      // The replacement keeps the old cookie's creation time.
      ACookie.SetCreatedAt(old->CreatedAt());
      FreeItem(old);
    }
  // A cookie that comes expired only deletes its twin.
  if (ACookie.IsExpired()) return false;
  FCookieList->Add(&ACookie);
  // May free other cookies to stay within the limits, but never ACookie.
  KeepLimits(ACookie);
  return true;
}

// For example, with one cookie over the per-domain limit, one cookie of that domain other than
// AKeep is freed: an expired one if any, else the one with the earliest LastAccessed.
void TIdCookies::KeepLimits(const TIdCookie& AKeep) {
  // Expired cookies go first, then the one sent longest ago (the older on a tie).
  auto leastWanted = [&](auto AInScope) {
    TIdCookie* victim = nullptr;
    for (TIdCookie* cookie : *FCookieList) {
      if (cookie == &AKeep || !AInScope(*cookie)) continue;
      if (!victim || (cookie->IsExpired() && !victim->IsExpired()) ||
          (cookie->IsExpired() == victim->IsExpired() && cookie->LastAccessed() < victim->LastAccessed()))
        victim = cookie;
    }
    return victim;
  };
  auto sameDomain = [&](const TIdCookie& ACookie) { return TextEqualsIgnoreCase(ACookie.Domain(), AKeep.Domain()); };
  int inDomain = static_cast<int>(std::count_if(FCookieList->begin(), FCookieList->end(),
                                                [&](const TIdCookie* ACookie) { return sameDomain(*ACookie); }));
  // The count is taken once and lowered for each cookie freed, since each removal drops exactly
  // one cookie of that domain.
  for (; inDomain > IdCookieMaxPerDomain; --inDomain) FreeItem(leastWanted(sameDomain));
  while (FCookieList->Count() > IdCookieMaxCount) FreeItem(leastWanted([](const TIdCookie&) { return true; }));
}

// The cookie goes into FItems first, so a refused one can be destroyed through FreeItem; returns
// it, or nullptr when refused.
TIdCookie* TIdCookies::AdoptCookie(std::unique_ptr<TIdCookie> ACookie, const TIdURI* AURI, bool AReplaceOld) {
  TCookieListLock lock(*this, caReadWrite);
  TIdCookie& cookie = *ACookie;
  // The cookie may have been built for another collection.
  cookie.FCollection = this;
  FItems.push_back(std::move(ACookie));
  if (AddCookie(cookie, AURI, AReplaceOld)) return &cookie;
  FreeItem(&cookie);
  return nullptr;
}

TIdCookie* TIdCookies::AddServerCookie(const String& ACookie, const TIdURI& AURI) {
  auto cookie = std::make_unique<TIdCookie>(this);
  // A cookie that fails to parse is destroyed with its unique_ptr.
  if (!cookie->ParseServerCookie(ACookie, AURI)) return nullptr;
  return AdoptCookie(std::move(cookie), &AURI, true);
}

void TIdCookies::AddServerCookies(const TStrings& ACookies, const TIdURI& AURI) {
  // Each string is one Set-Cookie value; refused ones are dropped without notice.
  for (int i = 0; i < ACookies.Count(); ++i) AddServerCookie(ACookies.Get(i), AURI);
}

// Unlike a server cookie, this one replaces no twin and is listed even if a cookie of the same
// name exists.
TIdCookie* TIdCookies::AddClientCookie(const String& ACookie) {
  auto cookie = std::make_unique<TIdCookie>(this);
  if (!cookie->ParseClientCookie(ACookie)) return nullptr;
  std::vector<std::unique_ptr<TIdCookie>> one;
  one.push_back(std::move(cookie));
  TIdCookie* added = one.back().get();
  TakeCookies(std::move(one));
  return added;
}

void TIdCookies::AddClientCookies(const String& ACookies) {
  // For example, "a=1; ; b=2" adds a and b and skips the blank piece.
  StringView rest = ACookies;
  while (!rest.empty()) {
    const size_t semicolon = rest.find(u';');
    const StringView piece = rest.substr(0, semicolon);
    if (!Trim(piece).empty()) AddClientCookie(String(piece));
    rest = semicolon == StringView::npos ? StringView() : rest.substr(semicolon + 1);
  }
}

void TIdCookies::AddClientCookies(const TStrings& ACookies) {
  for (int i = 0; i < ACookies.Count(); ++i) AddClientCookies(ACookies.Get(i));
}

// The copies are bound to this collection while the source is only read-locked.
std::vector<std::unique_ptr<TIdCookie>> TIdCookies::CopiesOf(const TIdCookies& ASource) {
  std::vector<std::unique_ptr<TIdCookie>> copies;
  TCookieListLock lock(ASource, caRead);
  for (const TIdCookie* cookie : lock.List()) {
    copies.push_back(std::make_unique<TIdCookie>(this));
    copies.back()->Assign(cookie);
  }
  return copies;
}

// Limits are applied after each cookie, so a large batch can evict cookies taken earlier from the
// same batch.
void TIdCookies::TakeCookies(std::vector<std::unique_ptr<TIdCookie>> ACookies) {
  TCookieListLock lock(*this, caReadWrite);
  for (std::unique_ptr<TIdCookie>& cookie : ACookies) {
    TIdCookie& taken = *cookie;
    FItems.push_back(std::move(cookie));
    FCookieList->Add(&taken);
    KeepLimits(taken);
  }
}

void TIdCookies::AddCookies(const TIdCookies* ASource) {
  // The copies are made under the source's lock alone and taken under this one's
  // alone: two collections copying from each other cannot wait on each other.
  if (ASource && ASource != this) TakeCookies(CopiesOf(*ASource));
}

// A null source clears this collection; a source of another class goes to the base class.
void TIdCookies::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TIdCookies*>(ASource);
  if (ASource && !source) return TPersistent::Assign(ASource);
  if (source == this) return;
  std::vector<std::unique_ptr<TIdCookie>> copies;
  // The copies are made before this collection's lock is taken, as in AddCookies.
  if (source) copies = CopiesOf(*source);
  TCookieListLock lock(*this, caReadWrite);
  Clear();
  TakeCookies(std::move(copies));
}

void TIdCookies::Clear() {
  TCookieListLock lock(*this, caReadWrite);
  // The list is emptied before the owned cookies are destroyed, so it never holds dangling
  // pointers.
  FCookieList->Clear();
  FItems.clear();
}

void TIdCookies::Delete(TIdCookie& ACookie) {
  TCookieListLock lock(*this, caReadWrite);
  FreeItem(&ACookie);
}

// The caller holds the write lock; the pointer is invalid afterwards, and a cookie this collection
// doesn't hold is left alone.
void TIdCookies::FreeItem(TIdCookie* ACookie) {
  if (const int index = FCookieList->IndexOfCookie(ACookie); index >= 0) FCookieList->Delete(index);
  const auto it = std::find_if(FItems.begin(), FItems.end(), [&](const auto& AItem) { return AItem.get() == ACookie; });
  if (it != FItems.end()) FItems.erase(it);
}

void TIdCookies::PurgeExpiredCookies() {
  TCookieListLock lock(*this, caReadWrite);
  // Going backwards keeps the indices still to be visited valid as cookies are removed.
  for (int i = FCookieList->Count() - 1; i >= 0; --i)
    if (TIdCookie* cookie = FCookieList->GetCookie(i); cookie->IsExpired()) FreeItem(cookie);
}

// Searches FItems from AFirst, with a negative start taken as 0; the caller holds the lock, and
// the domain counts only when one is given.
int TIdCookies::FindItem(const String& AName, const String* ADomain, int AFirst) const {
  for (int i = std::max(AFirst, 0); i < Count(); ++i)
    if (TextEqualsIgnoreCase(FItems[i]->CookieName(), AName) &&
        (!ADomain || TextEqualsIgnoreCase(FItems[i]->Domain(), *ADomain)))
      return i;
  return -1;
}

int TIdCookies::GetCookieIndex(const String& AName, int FirstIndex) const {
  TCookieListLock lock(*this, caRead);
  return FindItem(AName, nullptr, FirstIndex);
}

int TIdCookies::GetCookieIndex(const String& AName, const String& ADomain, int FirstIndex) const {
  TCookieListLock lock(*this, caRead);
  return FindItem(AName, &ADomain, FirstIndex);
}

TIdCookie* TIdCookies::GetCookieByNameAndDomain(const String& AName, const String& ADomain) const {
  TCookieListLock lock(*this, caRead);
  const int index = FindItem(AName, &ADomain, 0);
  // The lock is released on return; the pointer stays valid until that cookie is freed.
  return index < 0 ? nullptr : FItems[index].get();
}

// Returns with the lock held; every call has to be paired with UnlockCookieList using the same
// access.
TIdCookieList& TIdCookies::LockCookieList(TIdCookieAccess AAccessType) const {
  if (AAccessType == caRead) FRWLock->BeginRead();
  else FRWLock->BeginWrite();
  return *FCookieList;
}

void TIdCookies::UnlockCookieList(TIdCookieAccess AAccessType) const {
  if (AAccessType == caRead) FRWLock->EndRead();
  else FRWLock->EndWrite();
}

}  // namespace vyn
