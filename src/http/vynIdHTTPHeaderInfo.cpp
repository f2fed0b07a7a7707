/*
 * Converts between a raw header list and typed fields for HTTP bodies, requests and responses, and
 * also reads "Range" texts, scans HTML meta tags and answers proxy challenges. ParseRawHeaders
 * fills the fields from RawHeaders. BuildRawHeaders clears RawHeaders and writes the fields back.
 * The request and response classes call the entity version first and then handle their own
 * headers. The meta scanner reads a body stream into "Name: content" lines, which a response
 * record merges into its own raw headers before parsing again. Request and proxy records own their
 * authentication object; a Basic one is created on first use when sending without a challenge is
 * enabled.
 */
#include "vynIdHTTPHeaderInfo.h"

#include <algorithm>
#include <cstdlib>

#include "vynIdHTTPDates.h"

namespace vyn {

namespace {

// A signed decimal number; ADefault for anything else (hexadecimal prefixes included)
// and for a value out of range.
int64_t DecimalOrDefault(StringView AText, int64_t ADefault) {
  // Trimming first lets " 42 " read as 42. A lone sign with no digits after it gives ADefault, and
  // so does "0x10", which stops at the 'x'.
  const String text = Trim(AText);
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i == text.size()) return ADefault;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < u'0' || c > u'9') return ADefault;
    // A value above INT64_MAX gives ADefault, so the magnitude never exceeds INT64_MAX and the
    // most negative result is -INT64_MAX.
    value = value * 10 + static_cast<uint64_t>(c - u'0');
    if (value > static_cast<uint64_t>(INT64_MAX)) return ADefault;
  }
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

// Whether AText is an optionally signed run of decimal digits.
bool IsIntegerText(StringView AText) {
  // There is no trimming here, so " 5" gives false; ParseRawHeaders uses this to tell an Expires
  // given in seconds from an Expires given as a date.
  size_t i = 0;
  if (i < AText.size() && (AText[i] == u'+' || AText[i] == u'-')) ++i;
  if (i == AText.size()) return false;
  for (; i < AText.size(); ++i)
    if (AText[i] < u'0' || AText[i] > u'9') return false;
  return true;
}

// An empty field writes no line at all, so BuildRawHeaders never emits a header with an empty
// value.
void SetIfNotEmpty(TIdHeaderList& AHeaders, const String& AName, const String& AValue) {
  if (!AValue.empty()) AHeaders.SetValue(AName, AValue);
}

// The answer of AAuth, creating a Basic object from the credentials when there is
// none and credentials are to be sent without a challenge.
String AuthenticationAnswer(std::unique_ptr<TIdAuthentication>& AAuth, bool ABasicByDefault,
                            const String& AUsername, const String& APassword) {
  // The Basic object is created only when none exists, ABasicByDefault is set and a factory is
  // registered. It stays in AAuth, so later calls reuse it with the credentials it got when it was
  // created.
  if (!AAuth && ABasicByDefault && GIdCreateBasicAuthentication) {
    AAuth = GIdCreateBasicAuthentication();
    if (AAuth) {
      AAuth->SetUsername(AUsername);
      AAuth->SetPassword(APassword);
    }
  }
  // With no object the answer is empty, and callers then leave the header out.
  return AAuth ? AAuth->Authentication() : String();
}

}  // namespace

// ---- TIdEntityRange ---------------------------------------------------------------------

String TIdEntityRange::Text() const {
  // Start and end give "0-499", a start alone gives "500-", and a suffix alone gives "-500". A
  // start position takes precedence over a suffix length.
  if (FStartPos >= 0) {
    if (FEndPos >= 0) return IntToStr(FStartPos) + u'-' + IntToStr(FEndPos);
    return IntToStr(FStartPos) + u'-';
  }
  if (FSuffixLength >= 0) return u'-' + IntToStr(FSuffixLength);
  return {};
}

void TIdEntityRange::SetText(const String& AValue) {
  String text = Trim(AValue);
  // All three are reset first, so a text that does not read leaves no positions from an earlier
  // value.
  FStartPos = FEndPos = FSuffixLength = -1;
  if (text.empty()) return;
  if (text[0] == u'-') {
    FSuffixLength = DecimalOrDefault(StringView(text).substr(1), -1);
    return;
  }
  // With "500-999" the part split off before '-' gives start 500 and the rest gives end 999. With
  // "500-" the rest is empty, so the end stays -1.
  FStartPos = DecimalOrDefault(SplitOffToken(text, u"-"), -1);
  FEndPos = DecimalOrDefault(text, -1);
}

void TIdEntityRange::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TIdEntityRange*>(ASource)) {
    FStartPos = source->FStartPos;
    FEndPos = source->FEndPos;
    FSuffixLength = source->FSuffixLength;
    return;
  }
  TPersistent::Assign(ASource);
}

// ---- TIdEntityRanges --------------------------------------------------------------------

TIdEntityRange& TIdEntityRanges::Add() {
  FItems.push_back(std::make_unique<TIdEntityRange>());
  return *FItems.back();
}

void TIdEntityRanges::Delete(int AIndex) {
  // The check comes before erase, because erasing through an out-of-range iterator is undefined
  // behaviour.
  if (AIndex < 0 || AIndex >= Count()) EListError::Toss(Format(u"List index out of bounds (%d)", {AIndex}));
  FItems.erase(FItems.begin() + AIndex);
}

String TIdEntityRanges::Text() const {
  String ranges;
  for (const auto& item : FItems) {
    const String text = item->Text();
    // Items with all positions unset, such as ones that failed to read, leave no empty slot in the
    // list.
    if (text.empty()) continue;
    if (!ranges.empty()) ranges += u',';
    ranges += text;
  }
  // No ranges gives an empty text rather than "bytes=", so BuildRawHeaders sends no Range header.
  if (ranges.empty()) return {};
  return FUnits + u'=' + ranges;
}

void TIdEntityRanges::SetText(const String& AValue) {
  const String text = Trim(AValue);
  Clear();
  // Read through a view, so that a list of any length costs its length once.
  StringView rest = text;
  // "bytes=0-99, 200-" gives the units "bytes" and leaves "0-99, 200-" to split at each comma.
  if (const size_t eq = rest.find(u'='); eq != StringView::npos) {
    const String units = Trim(rest.substr(0, eq));
    FUnits = units.empty() ? String(u"bytes") : units;
    rest.remove_prefix(eq + 1);
  }
  while (!rest.empty()) {
    // For the last item find returns npos; taking the minimum makes the item run to the end of the
    // text.
    const size_t comma = std::min(rest.find(u','), rest.size());
    const String item = Trim(rest.substr(0, comma));
    // With no comma left, comma + 1 would be past the end, so the minimum stops remove_prefix from
    // going beyond the size.
    rest.remove_prefix(std::min(comma + 1, rest.size()));
    // Empty items, as in "0-99,,5-", add nothing.
    if (!item.empty()) Add().SetText(item);
  }
}

void TIdEntityRanges::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TIdEntityRanges*>(ASource)) {
    // Without this guard, Clear would empty the source's own items before they were copied.
    if (source == this) return;
    Clear();
    FUnits = source->FUnits;
    // Each range is copied into a newly owned item, so the two lists share no objects.
    for (const auto& item : source->FItems) Add().Assign(item.get());
    return;
  }
  TPersistent::Assign(ASource);
}

// ---- TIdEntityHeaderInfo ----------------------------------------------------------------

TIdEntityHeaderInfo::TIdEntityHeaderInfo(TPersistent* AOwner) : FOwner(AOwner) {
  // The qualified call runs this class's Clear; each derived constructor calls its own.
  TIdEntityHeaderInfo::Clear();
}

TComponent* TIdEntityHeaderInfo::OwnerComponent() const {
  // Walks GetOwner upward and skips owners that are not components.
  for (TPersistent* owner = FOwner; owner; owner = owner->GetOwner())
    if (auto component = dynamic_cast<TComponent*>(owner)) return component;
  return nullptr;
}

void TIdEntityHeaderInfo::SetContentLength(int64_t AValue) {
  FContentLength = AValue;
  // -1 gives HasContentLength false, while 0 is a real length and gives true.
  FHasContentLength = AValue >= 0;
}

void TIdEntityHeaderInfo::SetContentType(const String& AValue) {
  // An empty value clears the charset as well, so no default can survive for a type that is gone.
  if (AValue.empty()) {
    FContentType.clear();
    FCharSet.clear();
    return;
  }
  String charset;
  // "text/html; charset=utf-8" leaves "text/html" here and puts "utf-8" into charset.
  FContentType = WithoutHeaderParam(AValue, u"charset", QuoteHTTP, charset);
  // Records here are never loaded from a stored form, so the default always applies.
  if (charset.empty() && FCharSet.empty() && HasMediaType(FContentType, u"text")) {
    const String subtype = MediaSubType(FContentType);
    const bool xml = TextEqualsIgnoreCase(subtype, u"xml") ||
                     TextEqualsIgnoreCase(subtype, u"xml-external-parsed-entity") ||
                     TextHasSuffix(subtype, u"+xml");
    // "text/xml" and "text/svg+xml" get "us-ascii"; "text/plain" gets "ISO-8859-1".
    charset = xml ? u"us-ascii" : u"ISO-8859-1";
  }
  // Without a charset parameter and with no default applied, an existing CharSet stays.
  if (!charset.empty()) FCharSet = charset;
}

void TIdEntityHeaderInfo::Clear() {
  FCacheControl.clear();
  FRawHeaders.Clear();
  FCharSet.clear();
  FConnection.clear();
  FContentDisposition.clear();
  FContentEncoding.clear();
  FContentLanguage.clear();
  // Through the setter, so that HasContentLength never claims a length of -1.
  SetContentLength(-1);
  FContentRangeEnd = -1;
  FContentRangeStart = -1;
  FContentRangeInstanceLength = -1;
  FContentRangeUnits.clear();
  FContentType.clear();
  FContentVersion.clear();
  FDate = 0;
  FExpires = 0;
  FETag.clear();
  FLastModified = 0;
}

void TIdEntityHeaderInfo::ParseRawHeaders() {
  const TIdHeaderList& raw = FRawHeaders;
  FCacheControl = raw.GetValue(u"Cache-control");
  FConnection = raw.GetValue(u"Connection");
  FContentVersion = raw.GetValue(u"Content-Version");
  FContentDisposition = raw.GetValue(u"Content-Disposition");
  FContentEncoding = raw.GetValue(u"Content-Encoding");
  FContentLanguage = raw.GetValue(u"Content-Language");
  // Going through the setter splits a charset parameter off into CharSet.
  SetContentType(raw.GetValue(u"Content-Type"));
  // A length that is not plain decimal gives -1, so HasContentLength becomes false.
  SetContentLength(DecimalOrDefault(raw.GetValue(u"Content-Length"), -1));

  String range = raw.GetValue(u"Content-Range");
  if (range.empty()) {
    FContentRangeUnits.clear();
    FContentRangeStart = FContentRangeEnd = FContentRangeInstanceLength = -1;
  } else {
    FContentRangeUnits = SplitOffToken(range, u" ");
    range = TrimLeft(range);
    String positions = SplitOffToken(range, u"/");
    range = TrimLeft(range);
    FContentRangeInstanceLength = DecimalOrDefault(SplitOffToken(range, u" "), -1);
    FContentRangeStart = DecimalOrDefault(SplitOffToken(positions, u"-"), -1);
    FContentRangeEnd = DecimalOrDefault(positions, -1);
  }

  // A missing Date header gives the current time, while a Date that is present but unreadable
  // gives 0.
  FDate = raw.IndexOfName(u"Date") < 0 ? Now() : ParseHttpDate(raw.GetValue(u"Date"));
  // A missing header yields an empty text, which ParseHttpDate turns into 0.
  FLastModified = ParseHttpDate(raw.GetValue(u"Last-Modified"));

  const String expires = raw.GetValue(u"Expires");
  if (expires.empty()) {
    FExpires = 0;
  } else if (IsIntegerText(expires)) {
    // A number of seconds from now; the digits are read as a double so that an
    // absurdly long number still means "far in the future": the last date there is.
    const double seconds = std::strtod(ToUtf8(expires).c_str(), nullptr);
    // "3600" gives Now() plus 3600/86400, that is one hour; a negative count gives 0.
    FExpires = seconds < 0 ? 0 : std::min(Now() + seconds / SecsPerDay, MaxDateTime);
  } else {
    TDateTime parsed;
    // An unreadable date becomes one second ago, so the body counts as already expired.
    FExpires = TryParseHttpDate(expires, parsed) ? parsed : Now() - OneSecond;
  }

  FETag = raw.GetValue(u"ETag");
  FPragma = raw.GetValue(u"Pragma");
  FTransferEncoding = raw.GetValue(u"Transfer-Encoding");
}

void TIdEntityHeaderInfo::BuildRawHeaders() {
  TIdHeaderList& raw = FRawHeaders;
  // Clearing first keeps lines from an earlier parse or build out of the new list.
  raw.Clear();
  SetIfNotEmpty(raw, u"Connection", FConnection);
  SetIfNotEmpty(raw, u"Content-Version", FContentVersion);
  SetIfNotEmpty(raw, u"Content-Disposition", FContentDisposition);
  SetIfNotEmpty(raw, u"Content-Encoding", FContentEncoding);
  SetIfNotEmpty(raw, u"Content-Language", FContentLanguage);
  if (!FContentType.empty()) {
    raw.SetValue(u"Content-Type", FContentType);
    // The charset travels as a parameter of the Content-Type line, since ContentType itself holds
    // only the media type.
    raw.SetParam(u"Content-Type", u"charset", FCharSet);
  }
  // A length of 0 is written; -1 is not.
  if (FContentLength >= 0) raw.SetValue(u"Content-Length", IntToStr(FContentLength));
  SetIfNotEmpty(raw, u"Cache-control", FCacheControl);
  // A date of 0 means unset, and every date is converted from local time to UTC.
  if (FDate > 0) raw.SetValue(u"Date", LocalToHttpDateText(FDate));
  SetIfNotEmpty(raw, u"ETag", FETag);
  if (FExpires > 0) raw.SetValue(u"Expires", LocalToHttpDateText(FExpires));
  SetIfNotEmpty(raw, u"Pragma", FPragma);
  SetIfNotEmpty(raw, u"Transfer-Encoding", FTransferEncoding);
  // Custom lines go last and are copied as they are.
  if (FCustomHeaders.Count() > 0) raw.AddStrings(FCustomHeaders);
}

void TIdEntityHeaderInfo::Assign(const TPersistent* ASource) {
  auto source = dynamic_cast<const TIdEntityHeaderInfo*>(ASource);
  if (!source) {
    TPersistent::Assign(ASource);
    return;
  }
  // On self-assignment every field already matches, so there is nothing to copy.
  if (source == this) return;
  FRawHeaders.Assign(&source->FRawHeaders);
  FCustomHeaders.Assign(&source->FCustomHeaders);
  FCacheControl = source->FCacheControl;
  FCharSet = source->FCharSet;
  FConnection = source->FConnection;
  FContentDisposition = source->FContentDisposition;
  FContentEncoding = source->FContentEncoding;
  FContentLanguage = source->FContentLanguage;
  FContentType = source->FContentType;
  FContentVersion = source->FContentVersion;
  FContentLength = source->FContentLength;
  FContentRangeEnd = source->FContentRangeEnd;
  FContentRangeStart = source->FContentRangeStart;
  FContentRangeInstanceLength = source->FContentRangeInstanceLength;
  FContentRangeUnits = source->FContentRangeUnits;
  FDate = source->FDate;
  FETag = source->FETag;
  FExpires = source->FExpires;
  FLastModified = source->FLastModified;
  FPragma = source->FPragma;
  FHasContentLength = source->FHasContentLength;
  FTransferEncoding = source->FTransferEncoding;
}

// ---- TIdRequestHeaderInfo ---------------------------------------------------------------

TIdRequestHeaderInfo::TIdRequestHeaderInfo(TPersistent* AOwner) : TIdEntityHeaderInfo(AOwner) {
  // The request defaults are set here, and the entity fields are reset through the base Clear that
  // this Clear calls.
  TIdRequestHeaderInfo::Clear();
}

TIdRequestHeaderInfo::~TIdRequestHeaderInfo() = default;

void TIdRequestHeaderInfo::SetAuthentication(std::unique_ptr<TIdAuthentication> AValue) {
  FAuthentication = std::move(AValue);
}

void TIdRequestHeaderInfo::Clear() {
  FAccept = u"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
  FAcceptCharSet.clear();
  // The global is read on each Clear, so changing it affects only the records cleared afterwards.
  FUserAgent = GIdDefaultUserAgent;
  FRanges.Clear();
  FBasicByDefault = false;
  FMethodOverride.clear();
  TIdEntityHeaderInfo::Clear();
}

void TIdRequestHeaderInfo::ParseRawHeaders() {
  // The entity fields are parsed first, from the same raw list.
  TIdEntityHeaderInfo::ParseRawHeaders();
  const TIdHeaderList& raw = RawHeaders();
  FAccept = raw.GetValue(u"Accept");
  FAcceptCharSet = raw.GetValue(u"Accept-Charset");
  FAcceptEncoding = raw.GetValue(u"Accept-Encoding");
  FAcceptLanguage = raw.GetValue(u"Accept-Language");
  FHost = raw.GetValue(u"Host");
  FFrom = raw.GetValue(u"From");
  FReferer = raw.GetValue(u"Referer");
  FUserAgent = raw.GetValue(u"User-Agent");
  // A Range without "=" keeps the current units.
  FRanges.SetText(raw.GetValue(u"Range"));
  FMethodOverride = raw.GetValue(u"X-HTTP-Method-Override");
}

void TIdRequestHeaderInfo::BuildRawHeaders() {
  // The base build clears RawHeaders, so it must run before the request lines are added.
  TIdEntityHeaderInfo::BuildRawHeaders();
  TIdHeaderList& raw = RawHeaders();
  SetIfNotEmpty(raw, u"Proxy-Connection", FProxyConnection);
  SetIfNotEmpty(raw, u"Host", FHost);
  SetIfNotEmpty(raw, u"Accept", FAccept);
  SetIfNotEmpty(raw, u"Accept-Charset", FAcceptCharSet);
  SetIfNotEmpty(raw, u"Accept-Encoding", FAcceptEncoding);
  SetIfNotEmpty(raw, u"Accept-Language", FAcceptLanguage);
  SetIfNotEmpty(raw, u"From", FFrom);
  SetIfNotEmpty(raw, u"Referer", FReferer);
  SetIfNotEmpty(raw, u"User-Agent", FUserAgent);
  SetIfNotEmpty(raw, u"Range", FRanges.Text());
  // On a request, LastModified is sent as a conditional date in UTC.
  if (LastModified() > 0) raw.SetValue(u"If-Modified-Since", LocalToHttpDateText(LastModified()));
  // The first build may create the Basic object, and later builds reuse it.
  SetIfNotEmpty(raw, u"Authorization",
                AuthenticationAnswer(FAuthentication, FBasicByDefault, FUserName, FPassword));
  SetIfNotEmpty(raw, u"X-HTTP-Method-Override", FMethodOverride);
}

void TIdRequestHeaderInfo::Assign(const TPersistent* ASource) {
  // The base Assign copies the entity part, or passes a non-entity source to TPersistent. The
  // authentication object is not copied.
  TIdEntityHeaderInfo::Assign(ASource);
  auto source = dynamic_cast<const TIdRequestHeaderInfo*>(ASource);
  if (!source || source == this) return;
  FAccept = source->FAccept;
  FAcceptCharSet = source->FAcceptCharSet;
  FAcceptEncoding = source->FAcceptEncoding;
  FAcceptLanguage = source->FAcceptLanguage;
  FFrom = source->FFrom;
  FUserName = source->FUserName;
  FPassword = source->FPassword;
  FReferer = source->FReferer;
  FUserAgent = source->FUserAgent;
  FBasicByDefault = source->FBasicByDefault;
  FRanges.Assign(&source->FRanges);
  FMethodOverride = source->FMethodOverride;
}

// ---- TIdResponseHeaderInfo --------------------------------------------------------------

TIdResponseHeaderInfo::TIdResponseHeaderInfo(TPersistent* AOwner) : TIdEntityHeaderInfo(AOwner) {
  TIdResponseHeaderInfo::Clear();
}

void TIdResponseHeaderInfo::Clear() {
  TIdEntityHeaderInfo::Clear();
  SetContentType(String());
  SetCharSet(String());
  FLocation.clear();
  FServer.clear();
  FAcceptPatch.clear();
  FAcceptRanges.clear();
  FProxyAuthenticate.Clear();
  FWWWAuthenticate.Clear();
}

void TIdResponseHeaderInfo::ParseRawHeaders() {
  TIdEntityHeaderInfo::ParseRawHeaders();
  const TIdHeaderList& raw = RawHeaders();
  FLocation = raw.GetValue(u"Location");
  FServer = raw.GetValue(u"Server");
  FProxyConnection = raw.GetValue(u"Proxy-Connection");
  // Each list is cleared before Extract, so lines from an earlier response do not accumulate.
  FWWWAuthenticate.Clear();
  raw.Extract(u"WWW-Authenticate", FWWWAuthenticate);
  FProxyAuthenticate.Clear();
  raw.Extract(u"Proxy-Authenticate", FProxyAuthenticate);
  FAcceptPatch = raw.GetValue(u"Accept-Patch");
  FAcceptRanges = raw.GetValue(u"Accept-Ranges");
}

void TIdResponseHeaderInfo::BuildRawHeaders() {
  TIdEntityHeaderInfo::BuildRawHeaders();
  TIdHeaderList& raw = RawHeaders();
  if (HasContentRange() || HasContentRangeInstance()) {
    String value = ContentRangeUnits().empty() ? String(u"bytes") : ContentRangeUnits();
    value += u' ';
    value += HasContentRange() ? FormatInvariant(u"%d-%d", {ContentRangeStart(), ContentRangeEnd()})
                               : String(u"*");
    value += u'/';
    value += HasContentRangeInstance() ? FormatInvariant(u"%d", {ContentRangeInstanceLength()})
                                       : String(u"*");
    raw.SetValue(u"Content-Range", value);
  }
  SetIfNotEmpty(raw, u"Accept-Patch", FAcceptPatch);
  SetIfNotEmpty(raw, u"Accept-Ranges", FAcceptRanges);
  // LastModified is local time like every date of the records; the wire wants UTC.
  if (LastModified() > 0) raw.SetValue(u"Last-Modified", LocalToHttpDateText(LastModified()));
}

void TIdResponseHeaderInfo::ProcessMetaHTTPEquiv(TIdMetaHTTPEquiv& AMeta, TStream* AContent) {
  String charset = AMeta.ProcessMetaHTTPEquiv(AContent);
  // Only named lines are copied, and SetValue replaces any header of the same name.
  if (AMeta.RawHeaders().Count() > 0) {
    TStringList values;
    AMeta.RawHeaders().ConvertToStdValues(values);
    for (int i = 0; i < values.Count(); ++i) {
      const String name = values.Names(i);
      if (!name.empty()) RawHeaders().SetValue(name, values.ValueFromIndex(i));
    }
    // Parsing again makes the typed fields reflect the merged meta headers.
    ParseRawHeaders();
  }
  // The meta record's CharSet comes from a meta Content-Type line that its own ParseRawHeaders
  // split.
  if (charset.empty()) charset = AMeta.CharSet();
  // Without a character set from the meta tags, the one from the headers stays.
  if (!charset.empty()) SetCharSet(charset);
}

// ---- TIdMetaHTTPEquiv and the meta scanner ----------------------------------------------

String TIdMetaHTTPEquiv::ProcessMetaHTTPEquiv(TStream* AContent) {
  String charset;
  // Lines are added to what RawHeaders already holds and are not cleared first.
  ParseMetaHTTPEquiv(AContent, RawHeaders(), charset);
  if (RawHeaders().Count() > 0) ParseRawHeaders();
  return charset;
}

namespace {

// Walks an HTML text from tag to tag, as far as the head of the document.
class TMetaScanner {
public:
  // S and the two outputs are references, so the scanner must not outlive the text, list or string
  // it was given. P is the read cursor.
  TMetaScanner(const String& AText, TStrings& AHeaders, String& ACharSet)
      : S(AText), FHeaders(AHeaders), FCharSet(ACharSet) {}

  void Run() {
    // The scan moves from before the document to the document and then to the head; each state
    // changes how the next tag is handled.
    enum { stBeforeDocument, stInDocument, stInHead } state = stBeforeDocument;
    for (;;) {
      const size_t lt = S.find(u'<', P);
      if (lt == String::npos) return;
      P = lt + 1;
      // After "<?" or "<!" the name is read like any tag: "<!DOCTYPE html>" yields "DOCTYPE".
      if (At(u'?')) {
        ++P;
      } else if (At(u'!')) {
        ++P;
        // A comment is skipped as a whole, and an unclosed comment ends the scan.
        if (S.compare(P, 2, u"--") == 0) {
          const size_t end = S.find(u"-->", P + 2);
          if (end == String::npos) return;
          P = end + 3;
          continue;
        }
      }
      SkipBlanks();
      const String name = ReadName();
      switch (state) {
        case stBeforeDocument:
          // Tags before <html> are passed over, so a text without an <html> tag never has its meta
          // tags read.
          SkipPast(u'>');
          if (TextEqualsIgnoreCase(name, u"HTML")) state = stInDocument;
          break;
        case stInDocument:
          SkipPast(u'>');
          if (TextEqualsIgnoreCase(name, u"HEAD")) state = stInHead;
          // BODY ends the head's search; after a TITLE outside the head nothing more
          // is looked at either.
          else if (TextEqualsIgnoreCase(name, u"BODY") || TextEqualsIgnoreCase(name, u"TITLE")) return;
          break;
        case stInHead:
          // TITLE and SCRIPT are skipped to their end tag so that a '<' in their text is not read
          // as a tag. Other names leave P just after the name, and the next search starts there.
          if (TextEqualsIgnoreCase(name, u"TITLE") || TextEqualsIgnoreCase(name, u"SCRIPT")) SkipElement(name);
          else if (TextEqualsIgnoreCase(name, u"LINK")) SkipPast(u'>');
          else if (TextEqualsIgnoreCase(name, u"META")) ReadMeta();
          break;
      }
    }
  }

private:
  // NUL counts as a blank along with the usual whitespace.
  static bool IsBlank(char16_t c) { return c == 0 || c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }
  static bool IsNameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
           c == u'_' || c == u':' || c == u'.';
  }
  bool At(char16_t c) const { return P < S.size() && S[P] == c; }
  void SkipBlanks() {
    while (P < S.size() && IsBlank(S[P])) ++P;
  }
  void SkipPast(char16_t c) {
    const size_t pos = S.find(c, P);
    // A missing character moves P to the end, so the next search in Run finds nothing and the scan
    // ends.
    P = pos == String::npos ? S.size() : pos + 1;
  }
  String ReadName() {
    const size_t start = P;
    while (P < S.size() && IsNameChar(S[P])) ++P;
    return S.substr(start, P - start);
  }
  // A quoted value (without its quotes) or an unquoted run of name characters.
  String ReadValue() {
    // An unclosed quote takes the rest of the text.
    if (At(u'"') || At(u'\'')) {
      const char16_t quote = S[P++];
      const size_t end = S.find(quote, P);
      const String value = S.substr(P, end == String::npos ? String::npos : end - P);
      P = end == String::npos ? S.size() : end + 1;
      return value;
    }
    // Unquoted values stop at the first non-name character: charset=utf-8> gives "utf-8".
    return ReadName();
  }
  // From inside a start tag past the matching end tag.
  void SkipElement(const String& AName) {
    // Any tag with the same name, start or end, closes the element. In "<script>a<b</script>", "b"
    // does not match, but the "script" after "</" does.
    SkipPast(u'>');
    for (;;) {
      const size_t lt = S.find(u'<', P);
      if (lt == String::npos) {
        P = S.size();
        return;
      }
      P = lt + 1;
      SkipBlanks();
      if (At(u'/')) ++P;
      if (TextEqualsIgnoreCase(ReadName(), AName)) {
        SkipPast(u'>');
        return;
      }
    }
  }
  void ReadMeta() {
    SkipBlanks();
    const String attribute = ReadName();
    // Only the first attribute is examined, so <meta name="x" http-equiv="y"> is passed over.
    if (TextEqualsIgnoreCase(attribute, u"charset")) {
      SkipBlanks();
      // With no '=', P stays inside the tag and Run goes on to the next '<'.
      if (!At(u'=')) return;
      ++P;
      SkipBlanks();
      const String value = ReadValue();
      SkipPast(u'>');
      FCharSet = value;
    } else if (TextEqualsIgnoreCase(attribute, u"HTTP-EQUIV")) {
      SkipBlanks();
      if (!At(u'=')) return;
      ++P;
      SkipBlanks();
      // "Content-Type" plus CONTENT "text/html" becomes "Content-Type: text/html".
      String line = ReadValue() + u':';
      ReadMetaContent(line);
      // The line is added even without a CONTENT attribute, and then it reads just "Name:".
      FHeaders.Add(line);
    } else {
      SkipPast(u'>');
    }
  }
  // The attributes after http-equiv, up to and past ">": CONTENT values are appended.
  void ReadMetaContent(String& ALine) {
    for (;;) {
      SkipBlanks();
      if (P >= S.size()) return;
      if (At(u'>')) {
        ++P;
        return;
      }
      if (At(u'/')) {
        ++P;
        continue;
      }
      const String attribute = ReadName();
      // ReadName consumes nothing at a character that is not a name character, so without the step
      // below the loop would make no progress.
      if (attribute.empty()) {
        ++P;  // a stray character: pass over it
        continue;
      }
      SkipBlanks();
      // An attribute without a value, such as "async", is passed over.
      if (!At(u'=')) continue;
      ++P;
      SkipBlanks();
      const bool content = TextEqualsIgnoreCase(attribute, u"CONTENT");
      String value;
      if (At(u'"') || At(u'\'')) {
        const char16_t quote = S[P];
        value = ReadValue();
        // A value that a stray quote cut short goes on up to the next quote.
        if (P < S.size() && !IsBlank(S[P]) && S[P] != u'/' && S[P] != u'>') {
          const size_t end = S.find(quote, P);
          value += S.substr(P, end == String::npos ? String::npos : end - P);
          P = end == String::npos ? S.size() : end + 1;
        }
      } else {
        // An unquoted value runs to a space or '>', so content=text/html keeps its '/'.
        const size_t start = P;
        while (P < S.size() && S[P] != u' ' && S[P] != u'>') ++P;
        value = S.substr(start, P - start);
      }
      // Every CONTENT attribute is appended, each after a space.
      if (content) ALine += u' ' + value;
    }
  }

  const String& S;
  size_t P = 0;
  TStrings& FHeaders;
  String& FCharSet;
};

}  // namespace

void ParseMetaHTTPEquiv(TStream* AContent, TStrings& AHeaders, String& ACharSet) {
  // Cleared first, so a body with no charset meta tag gives an empty result.
  ACharSet.clear();
  if (!AContent) return;
  const int64_t position = AContent->Position();
  // Reading starts at the beginning of the stream whatever the caller's position is.
  AContent->SetPosition(0);
  TIdBytes bytes;
  TIdStreamHelperVCL::ReadBytes(*AContent, bytes, -1, 0);
  // Restoring the position leaves the caller's read point where it was.
  AContent->SetPosition(position);
  // The bytes are read as 8-bit text because the body's encoding is not known yet.
  const String text = TextFromBytes8Bit(bytes);
  TMetaScanner(text, AHeaders, ACharSet).Run();
}

// ---- TIdProxyConnectionInfo -------------------------------------------------------------

TIdProxyConnectionInfo::TIdProxyConnectionInfo() { Clear(); }

TIdProxyConnectionInfo::~TIdProxyConnectionInfo() = default;

void TIdProxyConnectionInfo::Clear() {
  FServer.clear();
  FUsername.clear();
  FPassword.clear();
  FPort = 0;
}

void TIdProxyConnectionInfo::SetAuthentication(std::unique_ptr<TIdAuthentication> AValue) {
  FAuthentication = std::move(AValue);
}

void TIdProxyConnectionInfo::SetProxyPort(int32_t AValue) {
  // The same port keeps the authentication object.
  if (AValue == FPort) return;
  FAuthentication.reset();  // it answered a different proxy
  FPort = AValue;
}

void TIdProxyConnectionInfo::SetProxyServer(const String& AValue) {
  // A change in case only keeps the authentication object but stores the new spelling.
  if (TextEqualsIgnoreCase(AValue, FServer)) {
    FServer = AValue;
    return;
  }
  FAuthentication.reset();  // it answered a different proxy
  FServer = AValue;
}

void TIdProxyConnectionInfo::Assign(const TPersistent* ASource) {
  auto source = dynamic_cast<const TIdProxyConnectionInfo*>(ASource);
  if (!source) {
    TPersistent::Assign(ASource);
    return;
  }
  if (source == this) return;
  FPassword = source->FPassword;
  // The setters are used so that a different server or port drops this record's authentication
  // object.
  SetProxyPort(source->FPort);
  SetProxyServer(source->FServer);
  FUsername = source->FUsername;
  FBasicByDefault = source->FBasicByDefault;
}

void TIdProxyConnectionInfo::SetHeaders(TIdHeaderList& AHeaders) {
  // A Basic object created here is kept for later calls, and the header is set only when there is
  // an answer.
  const String answer = AuthenticationAnswer(FAuthentication, FBasicByDefault, FUsername, FPassword);
  if (!answer.empty()) AHeaders.SetValue(u"Proxy-Authorization", answer);
}

}  // namespace vyn
