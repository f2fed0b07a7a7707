// Header lines a person gives as text ("Name: value") on a component's requests, and the
// proxy a person gives as a URL or leaves to the environment.
//
// Threads: TvynHeaderLinesClient is a component, used by one thread at a time (distinct
// ones on different threads at once); the functions keep no state of their own and may be
// called from any thread, each on a component only the calling thread uses.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "vynHTTP.h"

namespace vyn {

// A header line, proxy URL or environment setting that cannot be used; the message
// begins with the name the caller gave the setting.
VYN_EXCEPTION_CLASS(EvynRequestSetting, EIdException);

// A component whose requests carry header lines given as text. A line for a field the
// request record builds itself (User-Agent, Accept, Cache-Control, ...) goes into that
// field, set again at the start of every request, so that the stream request's own
// Accept and Cache-Control give way to it and exactly that line is sent; an empty value
// empties the field, so that none is. Other lines are added as they are; an empty value
// adds none.
class TvynHeaderLinesClient : public TvynHTTP1Client {
public:
  using TvynHTTP1Client::TvynHTTP1Client;

  // "Name: value" (the name in any case, blanks around the value dropped); one character
  // per byte, as header lines are written. Raises EvynRequestSetting "ASetting takes
  // 'Name: value', not 'ALine'".
  void AddHeader(const String& ALine, StringView ASetting = u"A header line");
  // A field a body or option implies, unless a line given for that header came first.
  void AddImpliedHeader(const String& AName, const String& AValue);
  // Forgets every line given and the custom headers they added.
  void ClearHeaders();

  void PerformRequest(const String& AMethod, const String& AURL, TStream* ASource, TStream* AResponseContent,
                      const TIdHTTPIgnoreReplies& AIgnoreReplies) override;

private:
  using TFieldSetter = void (TIdRequestHeaderInfo::*)(const String&);
  std::vector<std::pair<TFieldSetter, String>> FFields;  // in the order given
  std::vector<String> FNames;                           // upper case
};

// Makes AURL the proxy of AClient's requests: http:// (also no scheme) a CONNECT proxy,
// socks4://, socks4a://, socks5:// or socks5h:// a SOCKS one; the user information gives
// the credentials, percent-decoded; the port is 1080 when none is given. Raises
// EvynRequestSetting, its message beginning with ASetting.
void SetProxyURL(TvynIdHTTP& AClient, const String& AURL, StringView ASetting = u"The proxy URL");

// The proxy the environment names for a request to AURL: https_proxy (or HTTPS_PROXY)
// for https, http_proxy for http (only lower case: a CGI program gets the request's own
// Proxy header as HTTP_PROXY), then all_proxy (or ALL_PROXY); none (URL empty) when
// no_proxy (or NO_PROXY) names the URL's host (see NoProxyMatches). ANoProxy, when
// given, is the list used instead of no_proxy.
struct TvynEnvironmentProxy {
  String Variable;  // the variable that named it
  String URL;
};
TvynEnvironmentProxy ProxyFromEnvironment(const String& AURL, const std::optional<String>& ANoProxy = {});

// Whether a no_proxy list (names separated by commas or blanks) names AHost: "*" names
// every host; a name matches itself and the hosts of its domain, with or without a
// leading dot, in any case, a port after it ignored; IP addresses match as written.
bool NoProxyMatches(StringView ANoProxy, StringView AHost);

// Where the proxy of a request comes from.
enum TvynProxyChoice {
  pcEnvironment,  // the environment's (ProxyFromEnvironment), or none when it names none
  pcNone,         // none: straight to the server
  pcURL           // the proxy URL given
};

// The proxy of AClient's requests to AURL: the environment's (ANoProxy as in
// ProxyFromEnvironment), none, or AProxyURL (see SetProxyURL). Raises EvynRequestSetting
// for an unusable proxy URL, a bad one from the environment naming the variable.
void UseProxy(TvynIdHTTP& AClient, TvynProxyChoice AChoice, const String& AProxyURL, const String& AURL,
              const std::optional<String>& ANoProxy = {});

}  // namespace vyn
