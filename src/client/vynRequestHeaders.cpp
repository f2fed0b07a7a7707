/*
 * Turns header lines typed as text into request settings, and turns a proxy URL or the
 * environment's proxy variables into the component's proxy record. AddHeader sends each line to
 * one of two places: a setter of the request record, kept in FFields and replayed by
 * PerformRequest before every request, or the custom headers. FNames remembers every name given,
 * so AddImpliedHeader can give way to it. UseProxy first disables the proxy; SetProxyURL, or
 * ProxyFromEnvironment with NoProxyMatches, then decides whether and how to enable it again.
 */
#include "vynRequestHeaders.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace vyn {

namespace {

// The fields the request record builds its own lines from.
struct TRequestField {
  const char16_t* Name;
  void (TIdRequestHeaderInfo::*Set)(const String&);
};
// Names are matched here without regard to case. A name found in this table never reaches the
// custom headers, so the request record's own line for it is the only one sent.
const TRequestField RequestFields[] = {
    {u"User-Agent", &TIdRequestHeaderInfo::SetUserAgent},
    {u"Accept", &TIdRequestHeaderInfo::SetAccept},
    {u"Accept-Charset", &TIdRequestHeaderInfo::SetAcceptCharSet},
    {u"Accept-Language", &TIdRequestHeaderInfo::SetAcceptLanguage},
    {u"Cache-Control", &TIdRequestHeaderInfo::SetCacheControl},
    {u"Connection", &TIdRequestHeaderInfo::SetConnection},
    {u"From", &TIdRequestHeaderInfo::SetFrom},
    {u"Pragma", &TIdRequestHeaderInfo::SetPragma},
    {u"Referer", &TIdRequestHeaderInfo::SetReferer},
};

// Every rejection goes through here, so each message begins with the caller's setting name and a
// blank.
[[noreturn]] void Refuse(StringView ASetting, const String& AText) {
  EvynRequestSetting::Toss(String(ASetting) + u" " + AText);
}

// A port of 1 to 65535 in AText, of AURL.
int ParsePort(StringView AText, StringView ASetting, const String& AURL) {
  // At most nine digits, so the sum below stays within int before the range checks; signs, blanks
  // and empty text are refused. Example: '08080' gives 8080, and '0' is refused as below 1.
  if (AText.empty() || AText.size() > 9 || !std::all_of(AText.begin(), AText.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
    Refuse(ASetting, u"needs a port, not '" + String(AText) + u"'");
  int port = 0;
  for (const char16_t c : AText) port = port * 10 + (c - u'0');
  if (port < 1) Refuse(ASetting, u"needs a port, not '" + String(AText) + u"'");
  if (port > 65535) Refuse(ASetting, u"needs a port up to 65535, not '" + AURL + u"'");
  return port;
}

String Environment(const char* AName) {
  const char* value = std::getenv(AName);
  return value ? FromUtf8(value) : String();
}

String WithoutBrackets(StringView AHost) {
  // Only a pair of brackets around the whole host is removed: '[::1]' gives '::1', while '[::1'
  // stays as written.
  if (AHost.size() > 1 && AHost.front() == u'[' && AHost.back() == u']') AHost = AHost.substr(1, AHost.size() - 2);
  return String(AHost);
}

}  // namespace

void TvynHeaderLinesClient::AddHeader(const String& ALine, StringView ASetting) {
  const auto colon = ALine.find(u':');
  const String name = Trim(StringView(ALine).substr(0, colon));
  if (colon == String::npos || name.empty()) Refuse(ASetting, u"takes 'Name: value', not '" + ALine + u"'");
  // The name is recorded before the value is looked at, so even a line with an empty value keeps
  // AddImpliedHeader from adding that header.
  FNames.push_back(UpperCase(name));
  const String value = Trim(StringView(ALine).substr(colon + 1));
  for (const TRequestField& field : RequestFields)
    if (TextEqualsIgnoreCase(name, field.Name)) {
      // The value is only stored here and PerformRequest applies it. Because the lines are
      // replayed in order, a later line for the same field overwrites an earlier one.
      FFields.emplace_back(field.Set, value);
      return;
    }
  if (!value.empty()) Request().CustomHeaders().Add(name + u": " + value);
}

void TvynHeaderLinesClient::AddImpliedHeader(const String& AName, const String& AValue) {
  if (std::find(FNames.begin(), FNames.end(), UpperCase(AName)) == FNames.end()) AddHeader(AName + u": " + AValue);
}

void TvynHeaderLinesClient::ClearHeaders() {
  FFields.clear();
  FNames.clear();
  Request().CustomHeaders().Clear();
}

void TvynHeaderLinesClient::PerformRequest(const String& AMethod, const String& AURL, TStream* ASource,
                                           TStream* AResponseContent, const TIdHTTPIgnoreReplies& AIgnoreReplies) {
  // Runs at the start of every request, so the given lines replace whatever the record held for
  // these fields before the base request is sent.
  for (const auto& [set, value] : FFields) (Request().*set)(value);
  TvynHTTP1Client::PerformRequest(AMethod, AURL, ASource, AResponseContent, AIgnoreReplies);
}

void SetProxyURL(TvynIdHTTP& AClient, const String& AURL, StringView ASetting) {
  static const std::pair<const char16_t*, TwsProxy> Kinds[] = {{u"http", pxyHTTP},       {u"socks4", pxySocks4},
                                                               {u"socks4a", pxySocks4A}, {u"socks5", pxySocks5},
                                                               {u"socks5h", pxySocks5}};
  TvynHTTPProxy_Options& proxy = *AClient.Proxy();
  String rest = AURL;
  TwsProxy kind = pxyHTTP;
  if (const size_t scheme = rest.find(u"://"); scheme != String::npos) {
    const StringView name = StringView(rest).substr(0, scheme);
    const auto known = std::find_if(std::begin(Kinds), std::end(Kinds),
                                    [&](const auto& k) { return TextEqualsIgnoreCase(name, k.first); });
    if (known == std::end(Kinds))
      Refuse(ASetting, u"takes http://, socks4://, socks4a://, socks5:// or socks5h://, not '" + AURL + u"'");
    kind = known->second;
    rest.erase(0, scheme + 3);
  }
  rest = rest.substr(0, rest.find(u'/'));
  String user, password;
  // The last '@' ends the user information, so 'u:p@w@host' gives user 'u' and password 'p@w'.
  // Without a colon the password stays empty.
  if (const size_t at = rest.rfind(u'@'); at != String::npos) {
    const StringView userInfo = StringView(rest).substr(0, at);
    const size_t colon = userInfo.find(u':');
    user = TIdURI::URLDecode(userInfo.substr(0, colon));
    if (colon != String::npos) password = TIdURI::URLDecode(userInfo.substr(colon + 1));
    rest.erase(0, at + 1);
  }
  // HOST, HOST:PORT, [IPv6] or [IPv6]:PORT.
  const size_t close = rest.find(u']');
  // For a bracketed host, the port colon is searched for from the closing bracket on: '[::1]:3128'
  // gives host '::1' and port 3128, and '[::1]' gets port 1080.
  const size_t colon = rest.find(u':', close == String::npos ? 0 : close);
  const String host = WithoutBrackets(StringView(rest).substr(0, colon));
  if (host.empty()) Refuse(ASetting, u"needs a host, not '" + AURL + u"'");
  const int port = colon == String::npos ? 1080 : ParsePort(StringView(rest).substr(colon + 1), ASetting, AURL);
  proxy.SetProxyType(kind);
  proxy.SetUsername(user);
  proxy.SetPassword(password);
  proxy.SetHost(host);
  proxy.SetPort(port);
  proxy.SetEnabled(true);
}

bool NoProxyMatches(StringView ANoProxy, StringView AHost) {
  const String host = LowerCase(WithoutBrackets(AHost));
  String list(ANoProxy);
  std::replace(list.begin(), list.end(), u',', u' ');
  while (!list.empty()) {
    String entry = LowerCase(SplitOffToken(list, u" "));
    if (entry.empty()) continue;
    if (entry == u"*") return true;
    // A port after a name or a bracketed address; a bare IPv6 address has several colons.
    if (const size_t colon = entry.rfind(u':');
        colon != String::npos && (entry.front() == u'[' || entry.find(u':') == colon))
      entry.erase(colon);
    entry = WithoutBrackets(entry);
    if (!entry.empty() && entry.front() == u'.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (host == entry) return true;
    if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == u'.')
      return true;
  }
  return false;
}

TvynEnvironmentProxy ProxyFromEnvironment(const String& AURL, const std::optional<String>& ANoProxy) {
  const TIdURI uri(AURL);
  // A given list, even an empty one, replaces both variables. Otherwise the upper-case variable is
  // read only when the lower-case one is unset or empty.
  String noProxy = ANoProxy ? *ANoProxy : Environment("no_proxy");
  if (!ANoProxy && noProxy.empty()) noProxy = Environment("NO_PROXY");
  if (NoProxyMatches(noProxy, uri.Host())) return {};
  const bool tls = TextEqualsIgnoreCase(uri.Protocol(), u"https");
  static const char* const ForTLS[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", nullptr};
  static const char* const ForPlain[] = {"http_proxy", "all_proxy", "ALL_PROXY", nullptr};
  for (const char* const* name = tls ? ForTLS : ForPlain; *name; ++name)
    if (String value = Trim(Environment(*name)); !value.empty()) return {FromUtf8(*name), value};
  return {};
}

void UseProxy(TvynIdHTTP& AClient, TvynProxyChoice AChoice, const String& AProxyURL, const String& AURL,
              const std::optional<String>& ANoProxy) {
  // Disabled first, so that pcNone, an environment naming no proxy, or a host on the no_proxy list
  // leaves no proxy from an earlier call. SetProxyURL enables it again.
  AClient.Proxy()->SetEnabled(false);
  if (AChoice == pcURL) {
    SetProxyURL(AClient, AProxyURL);
  } else if (AChoice == pcEnvironment) {
    const TvynEnvironmentProxy proxy = ProxyFromEnvironment(AURL, ANoProxy);
    if (!proxy.URL.empty()) SetProxyURL(AClient, proxy.URL, u"The proxy of " + proxy.Variable);
  }
}

}  // namespace vyn
