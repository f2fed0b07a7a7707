/*
 * Prepares the component for a request to a URL a person typed. TakeURLCredentials strips the user
 * information from the URL, and UseCredentials installs it. CheckAbsoluteURL refuses URLs without
 * an http or https scheme and a host. OfferedAuthSchemes summarises the challenges of a refusing
 * answer, with the response overload feeding the vector one.
 */
#include "vynRequestSetup.h"

#include <algorithm>
#include <vector>

#include "vynIdResourceStrings.h"

namespace vyn {

TvynURLCredentials TakeURLCredentials(String& AURL) {
  TvynURLCredentials credentials;
  const size_t scheme = AURL.find(u"://");
  if (scheme == String::npos) return credentials;
  const size_t start = scheme + 3;
  const size_t end = std::min(AURL.find_first_of(u"/?#", start), AURL.size());
  const size_t at = end == start ? String::npos : AURL.rfind(u'@', end - 1);
  if (at == String::npos || at < start) return credentials;
  const String userInfo = AURL.substr(start, at - start);
  AURL.erase(start, at + 1 - start);
  const size_t colon = userInfo.find(u':');
  credentials.Given = true;
  credentials.User = TIdURI::URLDecode(StringView(userInfo).substr(0, colon));
  credentials.HasPassword = colon != String::npos;
  if (credentials.HasPassword) credentials.Password = TIdURI::URLDecode(StringView(userInfo).substr(colon + 1));
  return credentials;
}

void UseCredentials(TIdHTTP& AClient, const TvynURLCredentials& ACredentials) {
  TIdHTTPRequest& request = AClient.Request();
  // Dropping the scheme object keeps state from earlier credentials from answering the next
  // server's challenge.
  request.SetAuthentication(nullptr);
  request.SetUsername(ACredentials.User);
  request.SetPassword(ACredentials.Password);
  const TIdHTTPOptions answering{hoInProcessAuth};
  // With credentials, the component answers challenges itself. Without them the option is removed,
  // so a 401 or 407 comes back to the caller.
  AClient.SetHTTPOptions(ACredentials.Given ? AClient.HTTPOptions() + answering : AClient.HTTPOptions() - answering);
}

void CheckAbsoluteURL(const String& AURL) {
  const size_t scheme = AURL.find(u"://");
  if (scheme == String::npos)
    EIdUnknownProtocol::Toss(String(RSHTTPUnknownProtocol) + u": \"" + EscapedControls(AURL) +
                             u"\" does not begin with http:// or https://");
  const StringView name = StringView(AURL).substr(0, scheme);
  if (!TextEqualsIgnoreCase(name, u"http") && !TextEqualsIgnoreCase(name, u"https"))
    EIdUnknownProtocol::Toss(String(RSHTTPUnknownProtocol) + u": " + EscapedControls(name) +
                             u" (only http:// and https:// URLs are streamed)");
  if (TIdURI(AURL).Host().empty())
    EIdUnknownProtocol::Toss(u"The URL names no host: \"" + EscapedControls(AURL) + u"\"");
}

String OfferedAuthSchemes(TIdHTTPResponse& AResponse, bool AProxy) {
  const TIdHeaderList& challenges = AProxy ? AResponse.ProxyAuthenticate() : AResponse.WWWAuthenticate();
  std::vector<String> lines;
  for (int i = 0; i < challenges.Count(); ++i) lines.push_back(challenges.Get(i));
  return OfferedAuthSchemes(lines);
}

String OfferedAuthSchemes(const std::vector<String>& AChallenges) {
  std::vector<String> schemes;
  for (const String& challenge : AChallenges) {
    // The first word names the scheme, as the engine reads it when it answers.
    String line = Trim(challenge);
    const String scheme = EscapedControls(SplitOffToken(line, u" "));
    if (scheme.empty()) continue;
    // Duplicates are compared without case and the first spelling is kept: 'Basic realm=a',
    // 'Digest ...' and 'basic realm=b' give 'Basic, Digest'.
    if (std::none_of(schemes.begin(), schemes.end(), [&](const String& s) { return TextEqualsIgnoreCase(s, scheme); }))
      schemes.push_back(scheme);
  }
  String text;
  for (const String& scheme : schemes) text += (text.empty() ? u"" : u", ") + scheme;
  return text;
}

}  // namespace vyn
