#include "vynIdConnectThroughHttpProxy.h"

#include <algorithm>

#include "vynIdBuffer.h"
#include "vynIdHeaderList.h"
#include "vynIdIOHandler.h"
#include "vynIdIPAddress.h"
#include "vynIdResourceStrings.h"
#include "vynIdTextEncoding.h"

namespace vyn {

namespace {

// The request target "host:port": an IPv6 address in brackets, so that its colons are
// not taken for the port's; a name in the ASCII form it is resolved by.
String AuthorityOf(const String& AHost, uint16_t APort) {
  const String host = TIdIPAddress::MakeAddressObject(AHost, Id_IPv6) ? u"[" + AHost + u"]"
                                                                        : TIdCustomTransparentProxy::WireHostName(AHost);
  return FormatInvariant(u"%s:%d", {host, static_cast<int>(APort)});
}

constexpr char16_t kConnectStep[] = u"the CONNECT request";
constexpr char16_t kClosedWithoutAnswer[] = u"The proxy closed the connection without an answer.";
constexpr char16_t kClosedInAnswer[] = u"The proxy closed the connection in the middle of its answer.";

// "HTTP/", a version, one blank and a three-digit code, then the end or a blank.
bool IsStatusLine(StringView ALine) {
  if (ALine.size() < 5 || !TextEqualsIgnoreCase(ALine.substr(0, 5), u"HTTP/")) return false;
  const size_t blank = ALine.find(u' ');
  if (blank == StringView::npos || ALine.size() < blank + 4) return false;
  for (size_t i = blank + 1; i < blank + 4; ++i)
    if (!IsAsciiDigit(ALine[i])) return false;
  return ALine.size() == blank + 4 || ALine[blank + 4] == u' ';
}

// Whether the proxy waits on this connection for the request with credentials: it
// does not close it, and the answer's end is known from its Content-Length.
bool KeepsConnection(StringView AStatus, const TIdHeaderList& AHeaders) {
  for (const char16_t* name : {u"Proxy-Connection", u"Connection"})
    if (TextEqualsIgnoreCase(Trim(AHeaders.Values(name)), u"close")) return false;
  if (!AHeaders.Values(u"Transfer-Encoding").empty()) return false;
  if (TrimmedStrToInt64(AHeaders.Values(u"Content-Length"), -1) < 0) return false;
  // An HTTP/1.0 answer keeps the connection only when it says so.
  if (TextHasPrefix(AStatus, u"HTTP/1.0"))
    return TextEqualsIgnoreCase(Trim(AHeaders.Values(u"Proxy-Connection")), u"keep-alive") ||
           TextEqualsIgnoreCase(Trim(AHeaders.Values(u"Connection")), u"keep-alive");
  return true;
}

}  // namespace

TIdConnectThroughHttpProxy::TIdConnectThroughHttpProxy(TComponent* AOwner) : TIdCustomTransparentProxy(AOwner) {}

void TIdConnectThroughHttpProxy::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TIdConnectThroughHttpProxy*>(ASource)) FEnabled = source->FEnabled;
  TIdCustomTransparentProxy::Assign(ASource);
}

TIdCustomTransparentProxy* TIdConnectThroughHttpProxy::CreateOfSameClass(TComponent* AOwner) const {
  return CreateOwned<TIdConnectThroughHttpProxy>(AOwner);
}

void TIdConnectThroughHttpProxy::OpenTunnel(TIdIOHandler* AIOHandler, const String& AHost, uint16_t APort,
                                            TIdIPVersion) {
  SendConnectRequest(AIOHandler, AHost, APort, FAuthorizationRequired);
}

void TIdConnectThroughHttpProxy::SendConnectRequest(TIdIOHandler* AIOHandler, const String& AHost, uint16_t APort,
                                                    bool ALogin) {
  TIdIOHandler& io = *AIOHandler;
  const String authority = AuthorityOf(AHost, APort);
  // The scheme answering the proxy lives as long as the outermost exchange, across a
  // reconnection.
  TScopeExit forget([this, ALogin] {
    if (ALogin) return;
    FAuthentication.reset();
    FAuthorization.clear();
    FAnswers = 0;
  });
  String authorization = ALogin ? FAuthorization : String();
  // Whether this connection has carried credentials: a handshake begun on it cannot go
  // on over another one.
  for (bool answered = ALogin;; answered = true) {
    // The request in one piece.
    String request = u"CONNECT " + authority + u" HTTP/1.0\r\n";
    if (!authorization.empty()) {
      request += u"Proxy-Authorization: " + authorization + u"\r\n";
      // An HTTP/1.0 request has the connection closed after the answer unless it asks.
      if (FAuthentication->KeepAlive()) request += u"Connection: Keep-Alive\r\n";
    }
    request += u"\r\n";
    io.WriteDirect(BytesFromText(request, io.DefStringEncoding()));

    String status;
    TIdHeaderList headers(QuoteHTTP);
    String page;
    // The status line after its version: the code and the proxy's reason.
    String reason;
    int32_t code = 0;
    try {
      status = ReadAnswerLine(io, kConnectStep);
      // A proxy that answers with nothing but an empty line has opened the tunnel.
      if (status.empty()) return;
      if (!IsStatusLine(status))
        EIdHttpProxyError::Toss(u"The proxy's answer is not HTTP: " + status.substr(0, 80));
      reason = Trim(StringView(status).substr(status.find(u' ')));
      code = TrimmedStrToInt(reason.substr(0, 3), 0);
      // Bounded as a server's answer is.
      ReadHeaderBlock([&] { return ReadAnswerLine(io, kConnectStep); }, headers, FMaxHeaderLines);
      // A refusal's page tells why; a tunnel's answer has none to keep.
      page = DrainAnswerBody(io, TrimmedStrToInt64(headers.Values(u"Content-Length"), 0), code == 200 ? 0 : MaxPageBytes);
    } catch (const EIdConnClosedGracefully&) {
      // Not the quiet end of a stream: the tunnel was never made.
      throw EIdHttpProxyError(status.empty() ? kClosedWithoutAnswer : kClosedInAnswer,
                              std::current_exception());
    }

    if (code == 407 && !(FUsername.empty() && FPassword.empty())) {
      authorization = AnswerChallenge(authority, headers);
      if (!authorization.empty()) {
        if (KeepsConnection(status, headers)) continue;
        if (!answered) {
          io.Close();
          FAuthorization = authorization;
          FAuthorizationRequired = true;
          TScopeExit done([this] { FAuthorizationRequired = false; });
          io.Open();
          TunnelReopened();
          return;
        }
      }
    }
    if (code != 200) {
      TStringList challenges;
      headers.Extract(u"Proxy-Authenticate", challenges);
      std::vector<String> lines;
      for (int i = 0; i < challenges.Count(); ++i) lines.push_back(challenges.Get(i));
      throw EIdHttpProxyError(reason, code, std::move(lines), std::move(page));
    }
    return;
  }
}

String TIdConnectThroughHttpProxy::DrainAnswerBody(TIdIOHandler& AIOHandler, int64_t ALength, int64_t AKeep) const {
  TIdBuffer& buffer = *AIOHandler.InputBuffer();
  TIdBytes kept;
  for (int64_t left = ALength; left > 0;) {
    if (buffer.Size() == 0 && !WaitForAnswer(AIOHandler, 1, kConnectStep)) AIOHandler.RaiseClosedGracefully();
    const int n = static_cast<int>(std::min<int64_t>(buffer.Size(), left));
    const int keep = static_cast<int>(std::clamp<int64_t>(AKeep - (ALength - left), 0, n));
    if (keep > 0) buffer.ExtractToBytes(kept, keep);
    buffer.Remove(n - keep);
    left -= n;
  }
  return kept.empty() ? String() : TextFromBytes(kept, EncodingUTF8());
}

String TIdConnectThroughHttpProxy::AnswerChallenge(const String& AAuthority, const TIdHeaderList& AHeaders) {
  TStringList challenges;
  AHeaders.Extract(u"Proxy-Authenticate", challenges);
  if (!FAuthentication) {
    // The proxy's first offered scheme that is registered; Basic when it names none.
    const TIdAuthenticationClass scheme = FindAuthSchemeForChallenges(challenges);
    FAuthentication = scheme ? scheme.Create() : std::make_unique<TIdBasicAuthentication>();
    FAuthentication->SetUsername(FUsername);
    FAuthentication->SetPassword(FPassword);
  }
  // Each scheme answers at most as often as it has steps, whatever it decides.
  if (++FAnswers > FAuthentication->Steps()) return {};
  FAuthentication->SetAuthParams(challenges);
  if (FAuthentication->Next() != wnDoRequest) return {};
  FAuthentication->Params().SetValue(u"Host", Host());
  FAuthentication->SetRequest(u"CONNECT", AAuthority);
  try {
    return FAuthentication->Authentication();
  } catch (const EIdSilentException&) {
    // A scheme that ends quietly (no challenge of its own to answer) leaves the 407
    // standing: a tunnel that was never made is an error, not the quiet end of a stream.
    return {};
  }
}

}  // namespace vyn
