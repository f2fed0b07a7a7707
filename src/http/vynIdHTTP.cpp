#include "vynIdHTTP.h"

#include <algorithm>
#include <cstring>

#include "vynIdAuthenticationDigest.h"
#include "vynIdCharsets.h"
#include "vynIdCookieManager.h"
#include "vynIdGlobalProtocols.h"
#include "vynIdIPAddress.h"
#include "vynIdRequestTarget.h"
#include "vynIdResourceStrings.h"
#include "vynIdSSL.h"

namespace vyn {

namespace {

bool IsMethod(const TIdHTTPRequest& ARequest, StringView AMethod) {
  return TextEqualsIgnoreCase(ARequest.Method(), AMethod) || TextEqualsIgnoreCase(ARequest.MethodOverride(), AMethod);
}

bool IsChunked(const TIdEntityHeaderInfo& AHeaders) {
  return LowerCase(AHeaders.TransferEncoding()).find(u"chunked") != String::npos;
}

bool IsMultipart(const TIdEntityHeaderInfo& AHeaders) { return HasMediaType(AHeaders.ContentType(), u"multipart"); }

bool IsHTMLType(StringView AContentType) {
  return HasAnyMediaType(AContentType, {u"text/html", u"text/html-sandboxed", u"application/xhtml+xml"});
}

bool IsXMLType(StringView AContentType) {
  if (HasAnyMediaType(AContentType, {u"application/xml", u"application/xml-external-parsed-entity",
                                     u"application/xml-dtd"}))
    return true;
  return !HasMediaType(AContentType, u"text") && TextHasSuffix(LowerCase(MediaSubType(AContentType)), u"+xml");
}

TIdSSLIOHandlerSocketBase* AsTLSHandler(TIdIOHandler* AHandler) {
  return dynamic_cast<TIdSSLIOHandlerSocketBase*>(AHandler);
}

bool Through(TIdHTTPConnectionType AType) { return AType == ctProxy || AType == ctSSLProxy; }

constexpr char16_t RSHTTPRedirectProtocolRefused[] = u"Redirect to unsupported protocol refused: %s";

// A scheme gave up (raised its silent error) while building its answer to AChallenge:
// the call ends with the challenge's status and status line, never as quietly as the
// scheme's error would end it.
[[noreturn]] void RaiseUnansweredChallenge(TIdHTTPResponse& AChallenge, const EIdSilentException& AGaveUp) {
  const int32_t code = AChallenge.ResponseCode();
  if (code == 401 || code == 407) throw EIdHTTPProtocolException(code, AChallenge.ResponseText(), String());
  EIdException::Toss(AGaveUp.Message());
}

// A URL's port must be a number from 1 to 65535: anything else would wrap into another
// port, or fall back to a default one, without a word.
void CheckPort(const String& APort) {
  uint32_t value = 0;
  bool valid = !APort.empty();
  for (char16_t c : APort) {
    valid = valid && c >= u'0' && c <= u'9' && value <= 65535;
    if (!valid) break;
    value = value * 10 + (c - u'0');
  }
  if (!valid || value < 1 || value > 65535) EIdUnknownProtocol::Toss(FormatInvariant(RSHTTPInvalidPort, {APort}));
}

// The values of the "Content-Length" lines joined by ", " when they are not all the
// same, else empty.
String ConflictingContentLengths(const TIdHeaderList& AHeaders) {
  TStringList values;
  AHeaders.Extract(u"Content-Length", values);
  String joined;
  bool differ = false;
  for (int i = 0; i < values.Count(); ++i) {
    differ = differ || Trim(values.Get(i)) != Trim(values.Get(0));
    joined += (i ? u", " : u"") + Trim(values.Get(i));
  }
  return differ ? joined : String();
}

// The most of an error answer's body that is kept for the error: a page without end
// must neither fill the memory nor hold the call.
constexpr int64_t kMostErrorBody = 1 << 20;

// Raised by TErrorBodyStream when the body goes on past kMostErrorBody.
struct TErrorBodyFull {};

// Keeps the first kMostErrorBody bytes written, then ends the read.
class TErrorBodyStream : public TMemoryStream {
public:
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    const int64_t room = std::max<int64_t>(kMostErrorBody - FPosition, 0);
    if (ACount <= room) return TMemoryStream::Write(ABuffer, ACount);
    TMemoryStream::Write(ABuffer, room);
    throw TErrorBodyFull();
  }
};

// The value of a hexadecimal text, or -1 when the text is not one.
int64_t HexValue(StringView AText, bool& VTooLarge) {
  VTooLarge = false;
  if (AText.empty()) return -1;
  int64_t value = 0;
  for (char16_t c : AText) {
    int digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      return -1;
    if (!VTooLarge) {
      value = value * 16 + digit;
      if (value > INT32_MAX) VTooLarge = true;
    }
  }
  return value;
}

// The size a chunk's size line gives, the line without its line end.
int32_t ChunkSizeOf(String ALine) {
  const size_t semicolon = ALine.find(u';');
  if (semicolon != String::npos) ALine.resize(semicolon);  // chunk extensions are dropped
  ALine = Trim(ALine);
  bool tooLarge;
  const int64_t size = HexValue(ALine, tooLarge);
  if (tooLarge) EIdException::Toss(FormatInvariant(RSHTTPChunkSizeTooLarge, {ALine}));
  // Text that is no hexadecimal number ends the body like the last chunk.
  return size < 0 ? 0 : static_cast<int32_t>(size);
}

// Size lines at most this long are read where they lie; a longer one (or one not all
// received) is left to the line reader, which judges it against the line limit.
constexpr size_t kInPlaceSizeLine = 256;

// Writes the chunks that were received whole to AStream as views of the input buffer,
// then the received part of the next one, and removes all of it at once: removing each
// chunk by itself would move the bytes behind it to the front of the buffer on every
// receive. Stops before the last chunk and before a size line or a chunk's line end
// that is not all here. Returns the bytes still to come of a chunk whose size line it
// took (0: only its line end), or -1 when the next thing to read is a size line.
int64_t WriteReceivedChunks(TIdBuffer& ABuffer, TStream& AStream) {
  const TIdBytesView unread = ABuffer.Peek();
  const uint8_t* const base = unread.data();
  const size_t size = unread.size();
  size_t at = 0;  // the bytes taken so far
  // The line end at or after AFrom within kInPlaceSizeLine bytes, or nullptr.
  auto lineEnd = [&](size_t AFrom) {
    return static_cast<const uint8_t*>(std::memchr(base + AFrom, '\n', std::min(size - AFrom, kInPlaceSizeLine)));
  };
  // What was taken is removed also when a size line is refused.
  TScopeExit remove([&] { ABuffer.Remove(static_cast<int>(at)); });
  while (at < size) {
    const uint8_t* end = lineEnd(at);
    if (!end) return -1;
    size_t length = static_cast<size_t>(end - base) - at;
    if (length > 0 && end[-1] == '\r') --length;
    const int32_t chunk = ChunkSizeOf(Encoding8Bit()->GetString(base + at, length));
    if (chunk == 0) return -1;  // the last chunk and the trailer are the line reader's
    at = static_cast<size_t>(end - base) + 1;
    const size_t here = std::min(size - at, static_cast<size_t>(chunk));
    if (here > 0) AStream.WriteBuffer(base + at, static_cast<int64_t>(here));
    // A handler that ended the stream inside the write may have emptied the buffer.
    if (ABuffer.Size() != static_cast<int>(size)) {
      at = 0;
      return static_cast<int64_t>(chunk) - static_cast<int64_t>(here);
    }
    at += here;
    if (here < static_cast<size_t>(chunk)) return static_cast<int64_t>(chunk) - static_cast<int64_t>(here);
    end = at < size ? lineEnd(at) : nullptr;
    if (!end) return 0;
    at = static_cast<size_t>(end - base) + 1;
  }
  return -1;
}

}  // namespace

// ---- TIdHTTPRequest ----------------------------------------------------------------------

TIdHTTPRequest::TIdHTTPRequest(TIdCustomHTTP* AHTTP) : TIdRequestHeaderInfo(AHTTP), FHTTP(AHTTP) {}

// ---- TIdHTTPResponse ---------------------------------------------------------------------

TIdHTTPResponse::TIdHTTPResponse(TIdCustomHTTP* AHTTP)
    : TIdResponseHeaderInfo(AHTTP), FHTTP(AHTTP), FMetaHTTPEquiv(std::make_unique<TIdMetaHTTPEquiv>(this)) {}

TIdHTTPResponse::~TIdHTTPResponse() = default;

void TIdHTTPResponse::Clear() {
  TIdResponseHeaderInfo::Clear();
  if (FMetaHTTPEquiv) FMetaHTTPEquiv->Clear();
}

void TIdHTTPResponse::SetResponseText(const String& AValue) {
  FResponseText = AValue;
  FResponseCode = -1;
  FResponseVersion = AValue.size() >= 8 && TextEqualsIgnoreCase(StringView(AValue).substr(5, 3), u"1.1") ? pv1_1 : pv1_0;
}

int32_t TIdHTTPResponse::ResponseCode() {
  if (FResponseCode == -1) {
    String rest = FResponseText;
    SplitOffToken(rest, u" ");
    rest = Trim(rest);
    String code = SplitOffToken(rest, u" ");
    code = SplitOffToken(code, u".");
    FResponseCode = StrToIntDef(code, -1);
  }
  return FResponseCode;
}

bool TIdHTTPResponse::KeepAlive() {
  TIdCustomHTTP& http = *FHTTP;
  // A close the peer made while the connection was idle is noticed here.
  if (http.Connected()) http.IOHandler()->CheckForDisconnect(false);
  bool keep = http.Connected();
  TIdHTTPRequest& request = http.Request();
  const bool proxied = Through(request.UseProxy());
  if (keep) {
    keep = !TextEqualsIgnoreCase(Trim(request.Connection()), u"close");
    if (keep && proxied) keep = !TextEqualsIgnoreCase(Trim(request.ProxyConnection()), u"close");
  }
  if (keep) {
    if (http.ProtocolVersion() == pv1_0) {
      keep = TextEqualsIgnoreCase(Trim(Connection()), u"keep-alive");
      if (keep && proxied) keep = TextEqualsIgnoreCase(Trim(ProxyConnection()), u"keep-alive");
    } else {
      keep = !TextEqualsIgnoreCase(Trim(Connection()), u"close");
      if (keep && proxied) keep = !TextEqualsIgnoreCase(Trim(ProxyConnection()), u"close");
    }
  }
  FKeepAlive = keep;
  return keep;
}

// ---- TIdHTTPProtocol ---------------------------------------------------------------------

TIdHTTPProtocol::TIdHTTPProtocol(TIdCustomHTTP* AConnection)
    : FHTTP(AConnection), FRequest(std::make_unique<TIdHTTPRequest>(AConnection)),
      FResponse(std::make_unique<TIdHTTPResponse>(AConnection)) {}

TIdHTTPProtocol::~TIdHTTPProtocol() = default;

void TIdHTTPProtocol::BuildAndSendRequest(TIdURI* AURI) {
  // Schemes that sign the request (Digest) learn its method and target (Digest also its
  // body, for qop=auth-int), and those that name the service they answer (Negotiate)
  // its host, before their answers are built into the headers.
  TIdProxyConnectionInfo& proxy = FHTTP->ProxyParams();
  const String host = AURI ? AURI->Host() : String();
  for (const auto& [auth, peer] : {std::pair{FRequest->Authentication(), host},
                                   std::pair{proxy.Authentication(), proxy.ProxyServer()}}) {
    if (!auth) continue;
    auth->Params().SetValue(u"Host", peer);
    auth->SetRequest(FRequest->Method(), FRequest->URL());
    if (auto* digest = dynamic_cast<TIdDigestAuthentication*>(auth)) digest->SetRequestBody(FRequest->Source());
  }
  try {
    FRequest->BuildRawHeaders();
    if (FHTTP->FWithholdCredentials) {
      // Whatever made them (scheme object, user name and password, custom lines such as
      // a bearer token or the application's own cookies), no credentials reach this
      // target; the request record keeps them for the call's own origin and for the
      // application's next call. The cookie store's own line is added below, for this
      // target.
      TIdHeaderList& raw = FRequest->RawHeaders();
      for (const String name : {u"Authorization", u"Proxy-Authorization", u"Cookie"})
        for (int i = raw.IndexOfName(name); i >= 0; i = raw.IndexOfName(name)) raw.Delete(i);
    }
    FHTTP->ProxyParams().SetHeaders(FRequest->RawHeaders());
  } catch (const EIdSilentException& E) {
    // Only a scheme building its answer ends quietly here (NTLM without the server's
    // challenge): the challenge it answered ends the call, never as a stream's end.
    RaiseUnansweredChallenge(*FResponse, E);
  }
  if (AURI) FHTTP->AddRequestCookies(*FRequest, *AURI);

  TIdIOHandler& io = *FHTTP->IOHandler();
  const bool opened = !io.WriteBufferingActive();
  if (opened) io.WriteBufferOpen();
  try {
    // One character per byte, as the header lines are read: a value that came from a
    // server (a cookie) goes back as the bytes it came as.
    io.WriteLn(FRequest->Method() + u" " + FRequest->URL() + u" HTTP/" +
                   (FHTTP->ProtocolVersion() == pv1_0 ? u"1.0" : u"1.1"),
               Encoding8Bit());
    const TIdHeaderList& raw = FRequest->RawHeaders();
    for (int i = 0; i < raw.Count(); ++i) {
      const String line = raw.Get(i);
      if (!line.empty()) io.WriteLn(line, Encoding8Bit());
    }
    io.WriteLn();
  } catch (...) {
    if (opened) io.WriteBufferCancel();
    throw;
  }
  if (opened) io.WriteBufferClose();
}

void TIdHTTPProtocol::RetrieveHeaders(int32_t AMaxHeaderCount) {
  FResponse->Clear();
  try {
    ReadHeaderBlock([this] { return FHTTP->ReadProtocolLine(); }, FResponse->RawHeaders(), AMaxHeaderCount);
  } catch (const EIdConnClosedGracefully&) {
    FHTTP->Disconnect();
  } catch (...) {
    FHTTP->Disconnect();
    throw;
  }
  FResponse->ParseRawHeaders();
  // Lengths that differ leave the end of the body open: either one could cut it short
  // without a word or take the start of the next answer for it.
  if (!IsChunked(*FResponse)) {
    const String lengths = ConflictingContentLengths(FResponse->RawHeaders());
    if (!lengths.empty()) {
      FHTTP->Disconnect();
      EIdException::Toss(FormatInvariant(RSHTTPConflictingContentLength, {lengths}));
    }
  }
}

TIdHTTPWhatsNext TIdHTTPProtocol::ProcessResponse(const TIdHTTPIgnoreReplies& AIgnoreReplies) {
  bool go = true;
  if (FHTTP->OnHeadersAvailable) FHTTP->OnHeadersAvailable(FHTTP, FResponse->RawHeaders(), go);
  if (!go) {
    // The body stays unread; the close at the end of the call drops it.
    FResponse->SetKeepAlive(false);
    FResponse->SetConnection(u"close");
    return wnJustExit;
  }
  const int32_t code = FResponse->ResponseCode();
  if (code / 100 == 3 && code != 304) return ProcessRedirect(AIgnoreReplies);
  if (code / 100 == 2) {
    if (IsMethod(*FRequest, u"HEAD") || code == 204)
      FHTTP->DiscardBody(*FRequest, *FResponse);
    else
      FHTTP->ReadBody(*FRequest, *FResponse);
    return wnJustExit;
  }
  if (code == 101) {
    FResponse->SetKeepAlive(true);
    return wnJustExit;
  }
  if (code == 401) return ProcessAuthChallenge(false, AIgnoreReplies);
  if (code == 407) return ProcessAuthChallenge(true, AIgnoreReplies);
  FHTTP->ReadErrorBody(*FRequest, *FResponse, AIgnoreReplies);
  return wnJustExit;
}

TIdHTTPWhatsNext TIdHTTPProtocol::ProcessRedirect(const TIdHTTPIgnoreReplies& AIgnoreReplies) {
  TIdCustomHTTP& http = *FHTTP;
  if (FResponse->Location().empty()) {
    http.ReadErrorBody(*FRequest, *FResponse, AIgnoreReplies);
    return wnJustExit;
  }
  ++http.FRedirectCount;
  String location = URLFromHeaderBytes(FResponse->Location());
  String method = FRequest->Method();
  if (!http.ConfirmRedirect(location, method, http.FRedirectCount)) {
    http.ReadErrorBody(*FRequest, *FResponse, AIgnoreReplies);
    return wnJustExit;
  }
  // The redirect's own body is dropped first, while the request still says what it
  // was answered to (a HEAD has none to wait for). One that the options leave unread
  // goes with the connection: nobody reads it, and the next answer would start in it.
  if (http.Connected()) http.DiscardBody(*FRequest, *FResponse);
  if (http.BodyLeftToCaller(*FResponse)) http.Disconnect();
  if (http.FHandleRedirects && http.FRedirectCount < http.FRedirectMax) {
    // Any other scheme would be asked for over HTTP, on this server or the one named.
    const String scheme = URIScheme(location);
    if (!scheme.empty() && !TextEqualsIgnoreCase(scheme, u"http") && !TextEqualsIgnoreCase(scheme, u"https"))
      EIdUnknownProtocol::Toss(FormatInvariant(RSHTTPRedirectProtocolRefused, {scheme}));
    const int32_t code = FResponse->ResponseCode();
    // A redirect never supplies credentials: only the caller's URL names them.
    FRequest->SetURL(URLWithoutUserInfo(location));
    if (code == 303 || (code == 302 && http.FOptions.Contains(hoTreat302Like303))) {
      FRequest->SetSource(nullptr);
      FRequest->SetMethod(u"GET");
    } else {
      FRequest->SetMethod(method);
    }
    FRequest->SetMethodOverride(String());
    return wnGoToURL;
  }
  FResponse->SetLocation(location);
  return wnJustExit;
}

TIdHTTPWhatsNext TIdHTTPProtocol::ProcessAuthChallenge(bool AProxy, const TIdHTTPIgnoreReplies& AIgnoreReplies) {
  TIdCustomHTTP& http = *FHTTP;
  const int32_t retries = AProxy ? http.FAuthProxyRetries : http.FAuthRetries;
  // A target that is not to have the credentials cannot be answered: the answer would
  // go without them.
  const bool answerable = AProxy || !http.FWithholdCredentials;
  const bool accepted = answerable && retries < http.FMaxAuthRetries &&
                        (AProxy ? http.AnswerProxyAuthChallenge(*FRequest, *FResponse)
                                : http.AnswerAuthChallenge(*FRequest, *FResponse));
  if (!accepted) {
    // The next challenge starts the scheme's handshake afresh.
    if (TIdAuthentication* auth = AProxy ? http.ProxyParams().Authentication() : FRequest->Authentication())
      auth->Reset();
    http.ReadErrorBody(*FRequest, *FResponse, AIgnoreReplies);
    return wnJustExit;
  }
  if (http.FOptions.Contains(hoInProcessAuth)) {
    http.DiscardBody(*FRequest, *FResponse);
    return wnAuthRequest;
  }
  // The challenge is the final answer of this call, an error status like any other: a
  // login that failed is never the body the caller asked for. The scheme object and
  // credentials stay with the request, so the next call sends them at once.
  http.ReadErrorBody(*FRequest, *FResponse, AIgnoreReplies);
  return wnJustExit;
}

// ---- TIdCustomHTTP: construction -------------------------------------------------------------

TIdCustomHTTP::TIdCustomHTTP(TComponent* AOwner)
    : TIdTCPClientCustom(AOwner), FURI(std::make_unique<TIdURI>()),
      FProxyParameters(std::make_unique<TIdProxyConnectionInfo>()) {
  // A virtual call from here reaches this class's version: a subclass that makes its
  // own protocol object replaces this one in its constructor.
  FHTTPProto = TIdCustomHTTP::CreateProtocolObject();
  FHTTPProto->Request().Clear();
}

TIdCustomHTTP::~TIdCustomHTTP() {
  if (FCompressor) RemoveFreeNotification(FCompressor);
  FCompressor = nullptr;
  SetAuthenticationManager(nullptr);
  SetCookieManager(nullptr);
}

std::unique_ptr<TIdHTTPProtocol> TIdCustomHTTP::CreateProtocolObject() {
  return std::make_unique<TIdHTTPProtocol>(this);
}

void TIdCustomHTTP::SetCompressor(TIdZLibCompressorBase* AValue) {
  if (AValue == FCompressor) return;
  if (FCompressor) RemoveFreeNotification(FCompressor);
  FCompressor = AValue;
  if (FCompressor) FreeNotification(FCompressor);
}

void TIdCustomHTTP::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent && AComponent == FCompressor) FCompressor = nullptr;
  if (AOperation == opRemove && AComponent && AComponent == FAuthenticationManager) FAuthenticationManager = nullptr;
  if (AOperation == opRemove && AComponent && AComponent == FCookieManager) FCookieManager = nullptr;
  TIdTCPClientCustom::Notification(AComponent, AOperation);
}

void TIdCustomHTTP::SetCookieManager(TIdCookieManager* AValue) {
  if (AValue == FCookieManager) return;
  if (FImplicitCookieManager) FImplicitCookieManager.reset();
  else if (FCookieManager) RemoveFreeNotification(FCookieManager);
  FCookieManager = AValue;
  if (FCookieManager) FreeNotification(FCookieManager);
}

void TIdCustomHTTP::SetAuthenticationManager(TIdAuthenticationManager* AValue) {
  if (AValue == FAuthenticationManager) return;
  if (FAuthenticationManager) RemoveFreeNotification(FAuthenticationManager);
  FAuthenticationManager = AValue;
  if (FAuthenticationManager) FreeNotification(FAuthenticationManager);
}

void TIdCustomHTTP::HandleDisconnected() {
  TIdTCPClientCustom::HandleDisconnected();
  // A completed handshake belongs to the connection that carried it: the request's
  // object goes (to the manager first), the proxy's starts again. One still in the
  // middle of its steps survives, and so does Basic, which never completes.
  TIdHTTPRequest& request = Request();
  if (TIdAuthentication* auth = request.Authentication(); auth && auth->Steps() == auth->CurrentStep()) {
    if (FAuthenticationManager) FAuthenticationManager->AddAuthentication(*auth, *FURI);
    request.SetAuthentication(nullptr);
  }
  if (TIdAuthentication* auth = FProxyParameters->Authentication(); auth && auth->Steps() == auth->CurrentStep())
    auth->Reset();
}

// ---- Answers to challenges ------------------------------------------------------------------------

bool TIdCustomHTTP::AnswerAuthChallenge(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  ++FAuthRetries;
  return AnswerChallenge(false, ARequest, AResponse);
}

bool TIdCustomHTTP::AnswerProxyAuthChallenge(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  ++FAuthProxyRetries;
  return AnswerChallenge(true, ARequest, AResponse);
}

bool TIdCustomHTTP::AnswerChallenge(bool AProxy, TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  TIdProxyConnectionInfo& proxy = *FProxyParameters;
  const TIdHeaderList& challenges = AProxy ? AResponse.ProxyAuthenticate() : AResponse.WWWAuthenticate();
  if (TIdAuthentication* kept = AProxy ? proxy.Authentication() : ARequest.Authentication())
    return AskScheme(AProxy, *kept, ARequest, challenges);
  TIdAuthenticationClass chosen = FindAuthSchemeForChallenges(challenges);
  if (const TIdOnSelectAuthorization& select = AProxy ? OnSelectProxyAuthorization : OnSelectAuthorization)
    select(this, chosen, challenges);
  std::unique_ptr<TIdAuthentication> made = chosen.Create();
  // A scheme object is kept only once it can answer: one without credentials would send
  // an empty answer with every later request.
  if (!made || !AskScheme(AProxy, *made, ARequest, challenges)) return false;
  if (AProxy)
    proxy.SetAuthentication(std::move(made));
  else
    ARequest.SetAuthentication(std::move(made));
  return true;
}

bool TIdCustomHTTP::AskScheme(bool AProxy, TIdAuthentication& AAuth, TIdHTTPRequest& ARequest,
                              const TIdHeaderList& AChallenges) {
  TIdProxyConnectionInfo& proxy = *FProxyParameters;
  const auto takeCredentials = [&] {
    AAuth.SetUsername(AProxy ? proxy.ProxyUsername() : ARequest.Username());
    AAuth.SetPassword(AProxy ? proxy.ProxyPassword() : ARequest.Password());
  };
  takeCredentials();
  try {
    if (!AProxy) AAuth.Params().SetValue(u"Authorization", AAuth.Authentication());
    AAuth.SetAuthParams(AChallenges);
    for (;;) {
      switch (AAuth.Next()) {
        case wnDoRequest:
          return true;
        case wnFail:
          return false;
        case wnAskTheProgram:
          break;
      }
      const TIdOnAuthorization& ask = AProxy ? OnProxyAuthorization : OnAuthorization;
      if (!ask) return false;
      takeCredentials();
      bool handled = false;
      ask(this, AAuth, handled);
      if (!handled) return false;
      if (AProxy) {
        proxy.SetProxyUsername(AAuth.Username());
        proxy.SetProxyPassword(AAuth.Password());
      } else {
        ARequest.SetBasicAuthentication(true);
        ARequest.SetUsername(AAuth.Username());
        ARequest.SetPassword(AAuth.Password());
      }
    }
  } catch (const EIdSilentException&) {
    // The scheme gave up (NTLM without the server's challenge): the challenge stays
    // unanswered and ends the call as one, never quietly as if the stream had ended.
    return false;
  }
}

bool TIdCustomHTTP::ConfirmRedirect(String& ALocation, String& AMethod, int32_t ARedirectCount) {
  bool handled = FHandleRedirects;
  if (OnRedirect) {
    int count = ARedirectCount;  // a copy: the handler cannot change the count
    OnRedirect(this, ALocation, count, handled, AMethod);
  }
  return handled;
}

void TIdCustomHTTP::StoreResponseCookies(TIdHTTPResponse& AResponse) {
  if (!FAllowCookies) return;
  if (!FCookieManager) {
    FImplicitCookieManager = std::make_unique<TIdCookieManager>();
    FCookieManager = FImplicitCookieManager.get();
  }
  TStringList cookies;
  AResponse.RawHeaders().Extract(u"Set-Cookie", cookies);
  AResponse.MetaHTTPEquiv().RawHeaders().Extract(u"Set-Cookie", cookies);
  FCookieManager->AddServerCookies(cookies, *FURI);
}

void TIdCustomHTTP::AddRequestCookies(TIdHTTPRequest& ARequest, TIdURI& AURI) {
  if (FAllowCookies && FCookieManager)
    FCookieManager->GenerateClientCookies(AURI, TextEqualsIgnoreCase(AURI.Protocol(), u"HTTPS"), ARequest.RawHeaders());
}

// ---- The request cycle ------------------------------------------------------------------------

void TIdCustomHTTP::ResetContentStream(TStream* AStream, int64_t APosition) {
  if (!AStream) return;
  AStream->SetPosition(APosition);
  try {
    AStream->SetSize(APosition);
  } catch (const EStreamError&) {
    // A stream that cannot be sized keeps what it has.
  }
}

void TIdCustomHTTP::PerformRequest(const String& AMethod, const String& AURL, TStream* ASource,
                                   TStream* AResponseContent, const TIdHTTPIgnoreReplies& AIgnoreReplies) {
  FRedirectCount = 0;
  FAuthRetries = 0;
  FAuthProxyRetries = 0;
  FCallOrigin.clear();
  FLeftTLS = false;
  const int64_t startPos = AResponseContent ? AResponseContent->Position() : 0;
  TIdHTTPRequest& request = Request();
  TIdHTTPResponse& response = Response();
  request.SetURL(AURL);
  request.SetMethod(AMethod);
  request.SetSource(ASource);
  response.SetContentStream(AResponseContent);

  // The connection stays only when the answer allows it and nothing is left unread.
  auto finish = [&] {
    if (!response.KeepAlive() && !BodyLeftToCaller(response)) Disconnect();
  };
  // Set while the connection serves an exchange. An error then may leave a request half
  // sent or an answer half read, and the connection goes; an error before (a refused
  // method, a bad URL) leaves a kept connection as good as it was.
  bool exchanging = false;
  try {
    for (;;) {
      PrepareRequestTarget();
      if (TIdSSLIOHandlerSocketBase* tls = AsTLSHandler(IOHandler())) tls->SetURIToCheck(FURI->URI());
      exchanging = true;
      if (!OpenRequestConnection(request, response)) break;
      ReadResponseHead(*FHTTPProto);
      bool done = false;
      switch (FHTTPProto->ProcessResponse(AIgnoreReplies)) {
        case wnJustExit:
          done = true;
          break;
        case wnGoToURL:
          // The challenge answers go on counting (MaxAuthRetries bounds those of the
          // whole call): a target that always asks again, reached anew through the
          // caller's URL, must not restart the count.
          ResetContentStream(AResponseContent, startPos);
          break;
        case wnAuthRequest:
          request.SetURL(AURL);
          break;
        case wnReadAndGo:
          ReadBody(request, response);
          ResetContentStream(AResponseContent, startPos);
          FAuthRetries = 0;
          FAuthProxyRetries = 0;
          break;
        case wnDontKnow:
          EIdException::Toss(RSHTTPNotAcceptable);
      }
      exchanging = false;
      if (done) break;
    }
  } catch (const EIdHTTPProtocolException&) {
    // The error answer was read whole: the connection may serve the next request.
    try {
      finish();
    } catch (...) {
    }
    throw;
  } catch (...) {
    // Anything else may have stopped in the middle of an answer, whose rest would be
    // read as the next one: the connection goes.
    if (exchanging) {
      try {
        Disconnect();
      } catch (...) {
      }
    }
    throw;
  }
  finish();
}

void TIdCustomHTTP::MergeURL(TIdURI& ABase, const TIdURI& AURL) {
  // Path and query go into the request line as they stand: whatever may not stand raw
  // there (blanks, controls, non-ASCII text) becomes the escapes of its UTF-8 bytes here.
  ABase.SetPath(TIdURI::PathEncode(MergePath(ABase.Path(), AURL.Path())));
  ABase.SetDocument(TIdURI::PathEncode(AURL.Document()));
  ABase.SetParams(TIdURI::ParamsEncode(AURL.Params()));
  if (!AURL.Host().empty()) ABase.SetHost(AURL.Host());

  if (!AURL.Protocol().empty())
    ABase.SetProtocol(AURL.Protocol());
  else if (TextEqualsIgnoreCase(ABase.Protocol(), u"https"))
    ABase.SetProtocol(u"https");
  else
    ABase.SetProtocol(u"http");

  if (!AURL.Port().empty())
    ABase.SetPort(AURL.Port());
  else if (TextEqualsIgnoreCase(AURL.Protocol(), u"http"))
    ABase.SetPort(u"80");
  else if (TextEqualsIgnoreCase(AURL.Protocol(), u"https"))
    ABase.SetPort(u"443");
  else if (ABase.Port().empty())
    EIdUnknownProtocol::Toss(RSHTTPUnknownProtocol);
}

TIdURI TIdCustomHTTP::ResolveURL(const String& AURL) const {
  TIdURI resolved(*FURI);
  MergeURL(resolved, TIdURI(AURL));
  return resolved;
}

void TIdCustomHTTP::PrepareRequestTarget() {
  TIdHTTPRequest& request = Request();
  TIdURI uri(request.URL());
  if (!uri.Username().empty()) {
    request.SetUsername(uri.Username());
    request.SetPassword(uri.Password());
  }
  const String previousProtocol = FURI->Protocol();
  MergeURL(*FURI, uri);
  DecideCredentials(previousProtocol);
  FURI->SetUsername(FWithholdCredentials ? String() : request.Username());
  FURI->SetPassword(FWithholdCredentials ? String() : request.Password());
  // Checked here, before anything is connected: the connection, a tunnel's destination
  // and the Host header all take the port from the URI.
  CheckPort(FURI->Port());

  if ((request.Method() == u"OPTIONS" || request.MethodOverride() == u"OPTIONS") && uri.Document() == u"*")
    request.SetURL(u"*");
  else
    request.SetURL(FURI->GetPathAndParams());

  // A relative URL names no host, and so no address family: the current one stays.
  if (!uri.Host().empty()) FURI->SetIPVersion(uri.IPVersion());
  request.SetIPVersion(FURI->IPVersion());

  for (StringView method : {u"TRACE", u"PUT", u"OPTIONS", u"DELETE", u"PATCH"})
    if (IsMethod(request, method) && FProtocolVersion != pv1_1) EIdException::Toss(RSHTTPMethodRequiresVersion);

  if (request.Source())
    request.SetContentLength(request.Source()->Size());
  else if (TextEqualsIgnoreCase(request.Method(), u"POST") || TextEqualsIgnoreCase(request.Method(), u"PUT"))
    request.SetContentLength(0);
  else
    request.SetContentLength(-1);

  String host = FURI->Host();
  if (FURI->IPVersion() == Id_IPv6 && !CanonicalIPv6Text(host).empty()) host = u"[" + host + u"]";
  const bool defaultPort = (TextEqualsIgnoreCase(FURI->Protocol(), u"http") && FURI->Port() == u"80") ||
                           (TextEqualsIgnoreCase(FURI->Protocol(), u"https") && FURI->Port() == u"443");
  if (!defaultPort) host += u":" + FURI->Port();
  request.SetHost(host);
}

void TIdCustomHTTP::DecideCredentials(const String& APreviousProtocol) {
  const String origin = LowerCase(FURI->Protocol()) + u"://" + LowerCase(FURI->Host()) + u":" + FURI->Port();
  if (FCallOrigin.empty())
    FCallOrigin = origin;
  else if (TextEqualsIgnoreCase(APreviousProtocol, u"https") && TextEqualsIgnoreCase(FURI->Protocol(), u"http"))
    FLeftTLS = true;
  // A server must not harvest what the application meant for another one by sending
  // the request to itself; nor may they travel in clear once a redirect left TLS.
  FWithholdCredentials = origin != FCallOrigin && (!FOptions.Contains(hoTrustRedirectCredentials) || FLeftTLS);
}

TIdHTTPConnectionType TIdCustomHTTP::SelectHostAndPort() {
  const bool tls = TextEqualsIgnoreCase(FURI->Protocol(), u"HTTPS");
  String host;
  uint16_t port;
  if (FProxyParameters->ProxyServer().empty()) {
    if (Socket() && Socket()->IPVersion() != FURI->IPVersion() && Connected()) Disconnect();
    host = FURI->Host();
    port = static_cast<uint16_t>(StrToIntDef(FURI->Port(), 80));  // 1 to 65535: checked with the URL
  } else {
    host = FProxyParameters->ProxyServer();
    port = static_cast<uint16_t>(FProxyParameters->ProxyPort());
  }
  if ((!TextEqualsIgnoreCase(Host(), host) || Port() != port) && Connected()) Disconnect();
  SetHost(host);
  SetPort(port);
  if (FProxyParameters->ProxyServer().empty()) return tls ? ctSSL : ctNormal;
  return tls ? ctSSLProxy : ctProxy;
}

bool TIdCustomHTTP::OpenRequestConnection(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  if (IOHandler()) IOHandler()->InputBuffer()->Clear();
  const String destination = FURI->Host() + u":" + FURI->Port();
  const TIdHTTPConnectionType previous = ARequest.UseProxy();
  ARequest.SetUseProxy(SelectHostAndPort());
  const TIdHTTPConnectionType type = ARequest.UseProxy();
  if (type != previous && Connected()) Disconnect();
  if (type == ctSSLProxy && !TextEqualsIgnoreCase(destination, ARequest.Destination()) && Connected()) Disconnect();
  ARequest.SetDestination(destination);

  bool tunnel = false;
  switch (type) {
    case ctNormal:
    case ctSSL:
      if (FProtocolVersion == pv1_0 && ARequest.Connection().empty()) ARequest.SetConnection(u"keep-alive");
      break;
    case ctProxy:
      ARequest.SetURL(FURI->URI());
      if (FProtocolVersion == pv1_0 && ARequest.Connection().empty()) ARequest.SetProxyConnection(u"keep-alive");
      tunnel = FOptions.Contains(hoNonSSLProxyUseConnectVerb) && !Connected();
      break;
    case ctSSLProxy:
      tunnel = !Connected();
      break;
  }

  if (Decompressing()) {
    String encodings = ARequest.AcceptEncoding();
    for (const char16_t* coding : {u"deflate", u"gzip"})
      if (encodings.find(coding) == String::npos) encodings += (encodings.empty() ? u"" : u", ") + String(coding);
    ARequest.SetAcceptEncoding(encodings);
  }
  if (!ARequest.AcceptEncoding().empty() && ARequest.AcceptEncoding().find(u"identity") == String::npos)
    ARequest.SetAcceptEncoding(ARequest.AcceptEncoding() + u", identity");

  if (tunnel) {
    std::unique_ptr<TIdHTTPProtocol> proto = CreateProtocolObject();
    TIdHTTPRequest& connect = proto->Request();
    TIdHTTPResponse& answer = proto->Response();
    connect.SetUserAgent(ARequest.UserAgent());
    connect.SetHost(ARequest.Host());
    connect.SetPragma(u"no-cache");
    connect.SetURL(destination);
    connect.SetMethod(u"CONNECT");
    connect.SetProxyConnection(u"keep-alive");
    connect.SetUseProxy(type);
    bool open = false;
    try {
      for (bool again = true; again;) {
        EnsureConnected(connect, answer);
        proto->BuildAndSendRequest(nullptr);
        const String line = ReadProtocolLine();
        if (line.empty()) {
          // A proxy that answers nothing has opened the tunnel.
          answer.SetResponseText(u"HTTP/1.0 200 OK");
          answer.SetConnection(u"close");
        } else {
          answer.SetResponseText(line);
          proto->RetrieveHeaders(FMaxHeaderLines);
          StoreResponseCookies(answer);
        }
        if (answer.ResponseCode() / 100 == 2) {
          if (type == ctSSLProxy)
            if (TIdSSLIOHandlerSocketBase* tls = AsTLSHandler(IOHandler())) tls->SetPassThrough(false);
          open = true;
          break;
        }
        switch (proto->ProcessResponse({})) {
          case wnJustExit:
            again = false;
            break;
          case wnAuthRequest:
            connect.SetURL(destination);
            break;
          case wnReadAndGo:
            ReadBody(connect, answer);
            FAuthRetries = 0;
            FAuthProxyRetries = 0;
            break;
          case wnGoToURL:
            FAuthRetries = 0;
            FAuthProxyRetries = 0;
            break;
          case wnDontKnow:
            EIdException::Toss(RSHTTPNotAcceptable);
        }
      }
    } catch (...) {
      // A tunnel that failed leaves a plain connection to the proxy, which the request
      // must never take.
      Disconnect();
      throw;
    }
    if (!open) {
      // Refused with a status the call does not raise for: the proxy's answer is the
      // call's, as it would be for a request sent through the proxy in clear.
      Disconnect();
      AResponse.Clear();
      AResponse.RawHeaders().Assign(&answer.RawHeaders());
      AResponse.ParseRawHeaders();
      AResponse.SetResponseText(answer.ResponseText());
      return false;
    }
  } else {
    EnsureConnected(ARequest, AResponse);
  }

  // Whatever road led here, an https request goes out only through a running TLS
  // session: never in clear to the server or to a proxy.
  if (type == ctSSL || type == ctSSLProxy) {
    TIdSSLIOHandlerSocketBase* tls = AsTLSHandler(IOHandler());
    if (!tls || tls->PassThrough()) {
      Disconnect();
      EIdIOHandlerPropInvalid::Toss(RSIOHandlerPropInvalid);
    }
  }
  // Head and body leave together, in sends of up to a send buffer: a small request is
  // one segment (one TLS record), which no peer's delayed acknowledgement holds back.
  TIdIOHandler& io = *IOHandler();
  io.WriteBufferOpen(io.SendBufferSize());
  try {
    FHTTPProto->BuildAndSendRequest(FURI.get());
    if (TStream* source = ARequest.Source()) io.Write(*source, 0);
  } catch (...) {
    io.WriteBufferCancel();
    throw;
  }
  io.WriteBufferClose();
  return true;
}

void TIdCustomHTTP::EnsureConnected(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  if (!AResponse.KeepAlive()) Disconnect();
  if (IOHandler()) {
    IOHandler()->InputBuffer()->Clear();
    CheckForGracefulDisconnect(false);
  }
  if (Connected()) return;

  SetIPVersion(FURI->IPVersion());
  const TIdHTTPConnectionType type = ARequest.UseProxy();
  if (type == ctSSL || type == ctSSLProxy) {
    // The plain handler the engine made for an http request gives way when a redirect
    // leads to https within the call; a handler the application attached stays.
    if (IOHandler() && ManagedIOHandler() && !AsTLSHandler(IOHandler()))
      SetIOHandler(static_cast<TIdIOHandler*>(nullptr));
    if (!IOHandler()) AttachTLSIOHandler();
    TIdSSLIOHandlerSocketBase* tls = AsTLSHandler(IOHandler());
    if (!tls) EIdIOHandlerPropInvalid::Toss(RSIOHandlerPropInvalid);
    tls->SetURIToCheck(FURI->URI());
    tls->SetPassThrough(type == ctSSLProxy);
  } else if (TIdSSLIOHandlerSocketBase* tls = AsTLSHandler(IOHandler())) {
    tls->SetPassThrough(true);
    tls->SetURIToCheck(FURI->URI());
  }
  try {
    Connect();
  } catch (const EIdSSLProtocolReplyError&) {
    Disconnect();
    throw;
  }
}

void TIdCustomHTTP::AttachTLSIOHandler() {
  std::unique_ptr<TIdIOHandler> handler =
      TIdIOHandler::TryMakeIOHandler(TIdIOHandlerClass::Of<TIdSSLIOHandlerSocketBase>());
  if (!handler) EIdIOHandlerPropInvalid::Toss(RSIOHandlerPropInvalid);
  handler->OnStatus = OnStatus;
  SetIOHandler(std::move(handler));
}

String TIdCustomHTTP::ReadProtocolLine() {
  TIdIOHandler* io = IOHandler();
  if (!io) EIdNotConnected::Toss(RSNotConnected);
  // One character per byte: nothing a server sends is lost, and a value sent back
  // (a cookie) goes as the bytes it came as.
  String line = io->ReadLn(Encoding8Bit());
  if (io->ReadLnTimedout()) EIdReadTimeout::Toss(RSReadTimeout);
  return line;
}

String TIdCustomHTTP::ReadStatusLine() {
  try {
    return ReadProtocolLine();
  } catch (const EIdConnClosedGracefully&) {
    const TIdIOHandler* io = IOHandler();
    EIdHTTPEmptyReply::Toss(io && !io->InputBufferIsEmpty() ? RSHTTPStatusLineCut : RSHTTPEmptyReply);
  }
}

void TIdCustomHTTP::ReadResponseHead(TIdHTTPProtocol& AProtocol) {
  TIdHTTPResponse& response = AProtocol.Response();
  for (;;) {
    response.SetResponseText(ReadStatusLine());
    AProtocol.RetrieveHeaders(FMaxHeaderLines);
    StoreResponseCookies(response);
    const int32_t code = response.ResponseCode();
    // Interim answers are passed over; 101 ends the exchange like a final answer.
    if (code / 100 != 1 || code == 101) break;
  }
}

// ---- Error and dropped bodies ---------------------------------------------------------------

void TIdCustomHTTP::DiscardBody(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  TStream* saved = AResponse.ContentStream();
  AResponse.SetContentStream(nullptr);
  TScopeExit restore([&] { AResponse.SetContentStream(saved); });
  try {
    ReadBody(ARequest, AResponse);
  } catch (const EIdConnClosedGracefully&) {
    Disconnect();
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TIdCustomHTTP::ReadErrorBody(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse,
                                  const TIdHTTPIgnoreReplies& AIgnoreReplies) {
  const int32_t code = AResponse.ResponseCode();
  const bool ignored = FOptions.Contains(hoNoProtocolErrorException) ||
                       std::find(AIgnoreReplies.begin(), AIgnoreReplies.end(), code) != AIgnoreReplies.end();
  if (ignored) {
    if (FOptions.Contains(hoWantProtocolErrorContent))
      ReadBody(ARequest, AResponse);
    else
      DiscardBody(ARequest, AResponse);
    return;
  }
  TErrorBodyStream body;
  {
    TStream* saved = AResponse.ContentStream();
    AResponse.SetContentStream(&body);
    TScopeExit restore([&] { AResponse.SetContentStream(saved); });
    try {
      ReadBody(ARequest, AResponse);
    } catch (const EIdConnClosedGracefully&) {
      Disconnect();
    } catch (const TErrorBodyFull&) {
      // The rest of the page is not waited for; the connection is left mid-answer.
      Disconnect();
    } catch (...) {
      Disconnect();
      throw;
    }
  }
  throw EIdHTTPProtocolException(code, AResponse.ResponseText(),
                                 TextFromBytes(body.Bytes(), EncodingForCharset(AResponse.CharSet())));
}

// ---- Body transfer ------------------------------------------------------------------------------

bool TIdCustomHTTP::DataPending(int32_t AMSec) {
  TIdIOHandler* io = IOHandler();
  if (!io) return false;
  if (!io->InputBufferIsEmpty()) return true;
  io->CheckForDataOnSource(AMSec);
  return !io->InputBufferIsEmpty();
}

bool TIdCustomHTTP::BodyExpected(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  bool framed;
  if (IsChunked(AResponse))
    framed = !FOptions.Contains(hoNoReadChunked);
  else if (AResponse.HasContentLength())
    framed = AResponse.ContentLength() > 0;
  else if (IsMultipart(AResponse))
    framed = !FOptions.Contains(hoNoReadMultipartMIME);
  else
    framed = true;
  if (!framed) return false;
  const int32_t code = AResponse.ResponseCode();
  if (IsMethod(ARequest, u"HEAD") || code / 100 == 1 || code == 204 || code == 304)
    return FOptions.Contains(hoWaitForUnexpectedData) && DataPending(100);
  if (code / 100 == 3) {
    if (DataPending(5000)) return true;
    // The body is not waited for any longer; whatever of it comes later would be read
    // as the start of the next answer on this connection.
    Disconnect();
    return false;
  }
  return true;
}

bool TIdCustomHTTP::BodyLeftToCaller(TIdHTTPResponse& AResponse) const {
  return (FOptions.Contains(hoNoReadMultipartMIME) && IsMultipart(AResponse)) ||
         (FOptions.Contains(hoNoReadChunked) && IsChunked(AResponse));
}

bool TIdCustomHTTP::Decompressing() {
  return FCompressor && FCompressor->IsReady() && (!FBodyAsItArrives || FCompressor->InflatesAsItArrives());
}

void TIdCustomHTTP::CopyCollectedBody(TMemoryStream& ACollected, TStream& ADest) {
  constexpr int64_t kBlock = 61440;
  const int64_t size = ACollected.Size();
  for (int64_t done = 0; done < size;) {
    const int64_t n = std::min(kBlock, size - done);
    ADest.WriteBuffer(ACollected.Memory() + done, n);
    done += n;
  }
}

void TIdCustomHTTP::ReadBody(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  if (!BodyExpected(ARequest, AResponse)) return;
  TIdIOHandler& io = *IOHandler();
  TStream* const caller = AResponse.ContentStream();

  enum { pmNone, pmMeta, pmXml } mode = pmNone;
  if (caller && !FBodyAsItArrives) {
    if (IsHTMLType(AResponse.ContentType()) && !FOptions.Contains(hoNoParseMetaHTTPEquiv))
      mode = pmMeta;
    else if (IsXMLType(AResponse.ContentType()) && !FOptions.Contains(hoNoParseXmlCharset))
      mode = pmXml;
  }
  // The character set is looked for in the whole body, which a stream that cannot be
  // read back does not keep: such a body is collected first.
  std::unique_ptr<TMemoryStream> collected;
  if (mode != pmNone && !dynamic_cast<TMemoryStream*>(caller)) {
    collected = std::make_unique<TMemoryStream>();
    AResponse.SetContentStream(collected.get());
  }
  TScopeExit handBack([&] {
    if (!collected) return;
    AResponse.SetContentStream(caller);
    try {
      CopyCollectedBody(*collected, *caller);
    } catch (...) {
      // Only reached while another error is on its way out; the copy runs again below.
    }
  });
  TStream* const target = AResponse.ContentStream();

  const String& coding = AResponse.ContentEncoding();
  const bool deflate = TextEqualsIgnoreCase(coding, u"deflate");
  const bool gzip = TextEqualsIgnoreCase(coding, u"gzip");
  // A body taken as it arrives is inflated block by block; any other is collected first.
  std::unique_ptr<TMemoryStream> compressed;
  std::unique_ptr<TIdInflatingStream> inflating;
  if (target && Decompressing() && (deflate || gzip)) {
    if (FBodyAsItArrives)
      inflating = FCompressor->CreateInflatingStream(gzip, *target);
    else
      compressed = std::make_unique<TMemoryStream>();
  }
  TStream* const dest = inflating ? inflating.get() : compressed ? compressed.get() : target;

  if (IsChunked(AResponse)) {
    ReadChunkedBody(dest, AResponse);
  } else if (AResponse.HasContentLength()) {
    const int64_t length = AResponse.ContentLength();
    if (length > 0) {
      try {
        if (dest)
          io.ReadStream(dest, length, false);
        else
          io.Discard(length);
      } catch (const EIdConnClosedGracefully&) {
        // A body cut short by the peer ends with what arrived.
      }
    }
  } else if (IsMultipart(AResponse)) {
    ReadMultipartBody(dest, AResponse);
  } else if (dest) {
    io.ReadStream(dest, -1, true);
  } else {
    io.DiscardAll();
  }

  if (inflating) inflating->Finish();
  if (compressed) {
    compressed->SetPosition(0);
    if (deflate)
      FCompressor->DecompressDeflateStream(*compressed, *target);
    else
      FCompressor->DecompressGZipStream(*compressed, *target);
    compressed.reset();
  }
  if (mode == pmMeta)
    AResponse.ProcessMetaHTTPEquiv(AResponse.MetaHTTPEquiv(), target);
  else if (mode == pmXml)
    AResponse.SetCharSet(DetectXmlCharset(target));

  if (collected) {
    // The normal end: the copy's errors reach the caller.
    std::unique_ptr<TMemoryStream> body = std::move(collected);
    AResponse.SetContentStream(caller);
    CopyCollectedBody(*body, *caller);
  }
}

int32_t TIdCustomHTTP::ReadChunkSize() { return ChunkSizeOf(ReadProtocolLine()); }

void TIdCustomHTTP::ReadChunkedBody(TStream* AStream, TIdHTTPResponse& AResponse) {
  TIdIOHandler& io = *IOHandler();
  ReportStatus(hsStatusText, {RSHTTPChunkStarted});
  BeginWork(wmRead);
  TScopeExit endWork([this] { EndWork(wmRead); });
  int64_t size = ReadChunkSize();
  while (size != 0) {
    if (!AStream) {
      io.Discard(size);
    } else if (OnChunkReceived) {
      TIdBytes chunk;
      io.ReadBytes(chunk, static_cast<int>(size), false);
      OnChunkReceived(this, chunk);
      if (!chunk.empty()) AStream->WriteBuffer(chunk.data(), static_cast<int64_t>(chunk.size()));
    } else {
      io.ReadStream(AStream, size, false);
    }
    ReadProtocolLine();  // the end of the chunk's data
    // The chunks of the same receive go out where they lie.
    const int64_t rest = AStream && !OnChunkReceived ? WriteReceivedChunks(*io.InputBuffer(), *AStream) : -1;
    if (rest == 0) ReadProtocolLine();  // only the chunk's line end was still to come
    size = rest > 0 ? rest : ReadChunkSize();
  }
  // The trailer is bounded like the header block.
  ReadHeaderBlock([this] { return ReadProtocolLine(); }, AResponse.RawHeaders(), FMaxHeaderLines);
}

void TIdCustomHTTP::ReadMultipartBody(TStream* AStream, TIdHTTPResponse& AResponse) {
  TIdIOHandler& io = *IOHandler();
  TIdBuffer& buffer = *io.InputBuffer();
  const TIdBytes delimiter =
      BytesFromText(u"--" + HeaderParamValue(AResponse.ContentType(), u"boundary", QuoteHTTP) + u"--");
  const int delimiterLength = static_cast<int>(delimiter.size());
  BeginWork(wmRead);
  TScopeExit endWork([this] { EndWork(wmRead); });
  try {
    for (;;) {
      const int found = buffer.Size() > 0 ? buffer.IndexOf(delimiter, 0) : -1;
      if (found >= 0) {
        if (AStream)
          io.ReadStream(AStream, found + delimiterLength, false);
        else
          io.Discard(found + delimiterLength);
        ReadProtocolLine();
        break;
      }
      // Everything but the bytes that could begin the delimiter goes on at once.
      const int n = buffer.Size() - delimiterLength + 1;
      if (n > 0) {
        if (AStream)
          buffer.ExtractToStream(*AStream, n);
        else
          buffer.Remove(n);
      }
      // Waits for the next receive rather than polling; the peer's close raises even
      // while a possible start of the delimiter is still buffered.
      if (io.FillInputBuffer(true, TimeoutUseDefault, true) <= 0) {
        io.CheckForDisconnect(true, true);
        io.RaiseClosedGracefully();
      }
    }
  } catch (const EIdConnClosedGracefully&) {
    if (AStream && buffer.Size() > 0)
      buffer.ExtractToStream(*AStream);
    else
      buffer.Clear();
  }
}

// ---- Request operations ---------------------------------------------------------------------------

String TIdCustomHTTP::DecodedContent(const TMemoryStream& AContent) {
  return TextFromBytes(AContent.Bytes(), EncodingForCharset(Response().CharSet()));
}

void TIdCustomHTTP::Get(const String& AURL, TStream* AResponseContent) { Get(AURL, AResponseContent, {}); }

void TIdCustomHTTP::Get(const String& AURL, TStream* AResponseContent, const TIdHTTPIgnoreReplies& AIgnoreReplies) {
  PerformRequest(u"GET", AURL, nullptr, AResponseContent, AIgnoreReplies);
}

String TIdCustomHTTP::Get(const String& AURL) { return Get(AURL, TIdHTTPIgnoreReplies{}); }

String TIdCustomHTTP::Get(const String& AURL, const TIdHTTPIgnoreReplies& AIgnoreReplies) {
  TMemoryStream content;
  Get(AURL, &content, AIgnoreReplies);
  return DecodedContent(content);
}

void TIdCustomHTTP::Head(const String& AURL) { PerformRequest(u"HEAD", AURL, nullptr, nullptr, {}); }

void TIdCustomHTTP::Post(const String& AURL, TStream* ASource, TStream* AResponseContent) {
  const TIdHTTPProtocolVersion version = FProtocolVersion;
  TScopeExit restore([&] { FProtocolVersion = version; });
  if (!FOptions.Contains(hoKeepOrigProtocol)) {
    if (Connected()) Disconnect();
    FProtocolVersion = pv1_0;
  }
  PerformRequest(u"POST", AURL, ASource, AResponseContent, {});
}

String TIdCustomHTTP::Post(const String& AURL, TStream* ASource) {
  TMemoryStream content;
  Post(AURL, ASource, &content);
  return DecodedContent(content);
}

void TIdCustomHTTP::Post(const String& AURL, const String& ASourceFile, TStream* AResponseContent) {
  TFileStream source(ASourceFile, fmOpenRead | fmShareDenyWrite);
  Post(AURL, &source, AResponseContent);
}

String TIdCustomHTTP::Post(const String& AURL, const String& ASourceFile) {
  TFileStream source(ASourceFile, fmOpenRead | fmShareDenyWrite);
  return Post(AURL, &source);
}

void TIdCustomHTTP::Post(const String& AURL, TStrings* ASource, TStream* AResponseContent,
                         const IIdTextEncoding& AByteEncoding) {
  if (Request().ContentType().empty() || IsHTMLType(Request().ContentType()))
    Request().SetContentType(u"application/x-www-form-urlencoded");
  if (!ASource) {
    Post(AURL, static_cast<TStream*>(nullptr), AResponseContent);
    return;
  }
  TMemoryStream body;
  WriteTextToStream(body, FormEncodeLines(ASource, AByteEncoding));
  body.SetPosition(0);
  Post(AURL, &body, AResponseContent);
}

String TIdCustomHTTP::Post(const String& AURL, TStrings* ASource, const IIdTextEncoding& AByteEncoding) {
  TMemoryStream content;
  Post(AURL, ASource, &content, AByteEncoding);
  return DecodedContent(content);
}

void TIdCustomHTTP::Post(const String& AURL, TIdMultiPartFormDataStream* ASource, TStream* AResponseContent) {
  if (!ASource) EIdException::Toss(RSHTTPMultipartSourceRequired);
  Request().SetContentType(ASource->RequestContentType());
  Post(AURL, static_cast<TStream*>(ASource), AResponseContent);
}

String TIdCustomHTTP::Post(const String& AURL, TIdMultiPartFormDataStream* ASource) {
  TMemoryStream content;
  Post(AURL, ASource, &content);
  return DecodedContent(content);
}

void TIdCustomHTTP::Put(const String& AURL, TStream* ASource, TStream* AResponseContent) {
  PerformRequest(u"PUT", AURL, ASource, AResponseContent, {});
}

String TIdCustomHTTP::Put(const String& AURL, TStream* ASource) {
  TMemoryStream content;
  Put(AURL, ASource, &content);
  return DecodedContent(content);
}

void TIdCustomHTTP::Patch(const String& AURL, TStream* ASource, TStream* AResponseContent) {
  PerformRequest(u"PATCH", AURL, ASource, AResponseContent, {});
}

String TIdCustomHTTP::Patch(const String& AURL, TStream* ASource) {
  TMemoryStream content;
  Patch(AURL, ASource, &content);
  return DecodedContent(content);
}

void TIdCustomHTTP::Delete(const String& AURL, TStream* AResponseContent) {
  PerformRequest(u"DELETE", AURL, nullptr, AResponseContent, {});
}

String TIdCustomHTTP::Delete(const String& AURL) {
  TMemoryStream content;
  Delete(AURL, &content);
  return DecodedContent(content);
}

String TIdCustomHTTP::Delete(const String& AURL, const String& aBody) {
  TStringStream source(aBody);
  TMemoryStream content;
  PerformRequest(u"DELETE", AURL, &source, &content, {});
  return DecodedContent(content);
}

void TIdCustomHTTP::Options(const String& AURL, TStream* AResponseContent) {
  PerformRequest(u"OPTIONS", AURL, nullptr, AResponseContent, {});
}

String TIdCustomHTTP::Options(const String& AURL) {
  TMemoryStream content;
  Options(AURL, &content);
  return DecodedContent(content);
}

void TIdCustomHTTP::Trace(const String& AURL, TStream* AResponseContent) {
  PerformRequest(u"TRACE", AURL, nullptr, AResponseContent, {});
}

String TIdCustomHTTP::Trace(const String& AURL) {
  TMemoryStream content;
  Trace(AURL, &content);
  return DecodedContent(content);
}

// ---- Form encoding ---------------------------------------------------------------------------------

String TIdCustomHTTP::FormEncodeText(StringView AText, const IIdTextEncoding& AByteEncoding) {
  const IIdTextEncoding& encoding = AByteEncoding ? AByteEncoding : EncodingUTF8();
  String out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    const char16_t c = AText[i];
    if (c == u' ') {
      out += u'+';
      continue;
    }
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'*' ||
        c == u'-' || c == u'.' || c == u'_') {
      out += c;
      continue;
    }
    // A surrogate pair is one character.
    size_t length = 1;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < AText.size() && AText[i + 1] >= 0xDC00 && AText[i + 1] <= 0xDFFF)
      length = 2;
    const StringView character = AText.substr(i, length);
    const TIdBytes bytes = BytesFromText(character, encoding);
    if (c != u'?' && std::find(bytes.begin(), bytes.end(), uint8_t('?')) != bytes.end()) {
      const uint32_t code = length == 2 ? 0x10000 + ((c - 0xD800) << 10) + (AText[i + 1] - 0xDC00) : c;
      out += u"&#" + UIntToStr(code) + u";";
    } else {
      for (uint8_t b : bytes) out += u"%" + IntToHex(b, 2);
    }
    i += length - 1;
  }
  return out;
}

String TIdCustomHTTP::FormEncodeLines(TStrings* AList, const IIdTextEncoding& AByteEncoding) const {
  if (!AList) return String();
  TStringList lines;
  for (int i = 0; i < AList->Count(); ++i) {
    String line = AList->Get(i);
    if (FOptions.Contains(hoForceEncodeParams)) {
      const size_t sep = line.find(AList->NameValueSeparator());
      if (sep != String::npos)
        line = FormEncodeText(StringView(line).substr(0, sep), AByteEncoding) + u"=" +
               FormEncodeText(StringView(line).substr(sep + 1), AByteEncoding);
      else
        line = FormEncodeText(line, AByteEncoding);
    }
    lines.Add(line);
  }
  String text = Trim(lines.Text());
  for (size_t p = text.find(u"\r\n"); p != String::npos; p = text.find(u"\r\n", p + 1)) text.replace(p, 2, u"&");
  return text;
}

// ---- XML character set -------------------------------------------------------------------------------

namespace {

// EBCDIC code page 037 for the characters an XML declaration is made of; every other
// byte reads as U+0001.
char16_t FromEBCDIC(uint8_t AByte) {
  if (AByte >= 0x81 && AByte <= 0x89) return u'a' + (AByte - 0x81);
  if (AByte >= 0x91 && AByte <= 0x99) return u'j' + (AByte - 0x91);
  if (AByte >= 0xA2 && AByte <= 0xA9) return u's' + (AByte - 0xA2);
  if (AByte >= 0xC1 && AByte <= 0xC9) return u'A' + (AByte - 0xC1);
  if (AByte >= 0xD1 && AByte <= 0xD9) return u'J' + (AByte - 0xD1);
  if (AByte >= 0xE2 && AByte <= 0xE9) return u'S' + (AByte - 0xE2);
  if (AByte >= 0xF0 && AByte <= 0xF9) return u'0' + (AByte - 0xF0);
  switch (AByte) {
    case 0x40: return u' ';
    case 0x05: return u'\t';
    case 0x0D: return u'\r';
    case 0x25: return u'\n';
    case 0x4B: return u'.';
    case 0x4C: return u'<';
    case 0x6E: return u'>';
    case 0x6F: return u'?';
    case 0x60: return u'-';
    case 0x6D: return u'_';
    case 0x7E: return u'=';
    case 0x7F: return u'"';
    case 0x7D: return u'\'';
    default: return u'\x0001';
  }
}

// Appends up to ACount bytes of AStream to VBytes; the count added.
int64_t AppendFromStream(TStream& AStream, TIdBytes& VBytes, int64_t ACount) {
  const size_t had = VBytes.size();
  const int64_t got = TIdStreamHelperVCL::ReadBytes(AStream, VBytes, ACount, static_cast<int>(had));
  VBytes.resize(had + static_cast<size_t>(std::max<int64_t>(got, 0)));
  return got;
}

uint32_t BigEndian32(const uint8_t* AFrom, int ACount) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | (i < ACount ? AFrom[i] : 0);
  return value;
}

// The encoding named after "encoding=" in an XML declaration, or empty.
String DeclaredEncoding(const String& ADeclaration) {
  const size_t at = ADeclaration.find(u"encoding");
  if (at == String::npos) return String();
  String rest = TrimLeft(StringView(ADeclaration).substr(at + 8));
  if (rest.empty() || rest[0] != u'=') return String();
  rest = TrimLeft(StringView(rest).substr(1));
  if (rest.empty() || (rest[0] != u'\'' && rest[0] != u'"')) return String();
  const size_t close = rest.find(rest[0], 1);
  return Trim(StringView(rest).substr(1, close == String::npos ? String::npos : close - 1));
}

}  // namespace

String DetectXmlCharset(TStream* AStream) {
  const String kDefault = u"UTF-8";
  if (!AStream) return kDefault;
  int64_t position = AStream->Position();
  TScopeExit restore([&] { AStream->SetPosition(position); });

  AStream->SetPosition(0);
  TIdBytes content;
  AppendFromStream(*AStream, content, 4);
  const int first = static_cast<int>(content.size());
  if (first < 3) return kDefault;
  const uint32_t start = BigEndian32(content.data(), first);

  struct TMark {
    uint32_t Mark, Mask;
    int Length;
    const char16_t* Name;
  };
  static const TMark kMarks[] = {
      {0x0000FEFF, 0xFFFFFFFF, 4, u"UCS-4BE"}, {0x0000FFFE, 0xFFFFFFFF, 4, u""},
      {0xFFFE0000, 0xFFFFFFFF, 4, u"UCS-4LE"}, {0xFEFF0000, 0xFFFFFFFF, 4, u""},
      {0xFEFF0000, 0xFFFF0000, 2, u"UTF-16BE"}, {0xFFFE0000, 0xFFFF0000, 2, u"UTF-16LE"},
      {0xEFBBBF00, 0xFFFFFF00, 3, u"UTF-8"}};
  for (const TMark& m : kMarks) {
    if ((start & m.Mask) == m.Mark) {
      position += m.Length;
      return m.Name;
    }
  }
  if (first < 4) return kDefault;

  enum TText { txByte0, txByte1, txByte2, txByte3, txUTF16BE, txUTF16LE, txUTF8, txEBCDIC };
  struct TDeclaration {
    uint32_t Start;
    int Unit;
    uint32_t End, EndMask;
    TText Text;
  };
  static const TDeclaration kDeclarations[] = {
      {0x0000003C, 4, 0x0000003E, 0xFFFFFFFF, txByte3}, {0x00003C00, 4, 0x00003E00, 0xFFFFFFFF, txByte2},
      {0x3C000000, 4, 0x3E000000, 0xFFFFFFFF, txByte0}, {0x003C0000, 4, 0x003E0000, 0xFFFFFFFF, txByte1},
      {0x003C003F, 2, 0x003E0000, 0xFFFF0000, txUTF16BE}, {0x3C003F00, 2, 0x3E000000, 0xFFFF0000, txUTF16LE},
      {0x3C3F786D, 1, 0x3E000000, 0xFF000000, txUTF8},    {0x4C6FA794, 1, 0x6E000000, 0xFF000000, txEBCDIC}};
  const TDeclaration* row = nullptr;
  for (const TDeclaration& d : kDeclarations)
    if (d.Start == start) row = &d;
  if (!row) return kDefault;

  // Unit by unit from position 4 until the unit that closes the declaration.
  size_t end = 0;
  for (size_t at = 4;; at += row->Unit) {
    while (content.size() < at + row->Unit)
      if (AppendFromStream(*AStream, content, 4096) <= 0) return kDefault;
    if ((BigEndian32(content.data() + at, row->Unit) & row->EndMask) == row->End) {
      end = at + row->Unit;
      break;
    }
  }

  String declaration;
  switch (row->Text) {
    case txByte0:
    case txByte1:
    case txByte2:
    case txByte3:
      for (size_t i = row->Text; i < end; i += 4) declaration += static_cast<char16_t>(content[i]);
      break;
    case txUTF16BE:
      declaration = TextFromBytes(content, EncodingUTF16BE(), 0, static_cast<int>(end));
      break;
    case txUTF16LE:
      declaration = TextFromBytes(content, EncodingUTF16LE(), 0, static_cast<int>(end));
      break;
    case txUTF8:
      declaration = TextFromBytes(content, EncodingUTF8(), 0, static_cast<int>(end));
      break;
    case txEBCDIC:
      for (size_t i = 0; i < end; ++i) declaration += FromEBCDIC(content[i]);
      break;
  }
  const String declared = DeclaredEncoding(declaration);
  return declared.empty() ? kDefault : declared;
}

}  // namespace vyn
