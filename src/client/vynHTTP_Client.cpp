#include "vynHTTP_Client.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>

#include "vynHTTP_JWT_Client.h"
#include "vynHTTP_OAuth_Client.h"
#include "vynIdResourceStrings.h"
#include "vynIdSSLOpenSSL.h"
#include "vynIdSSLOpenSSLHeaders.h"
#include "vynSSL_SChannel_Orva.h"

namespace vyn {

void TvynIdHTTPTLS_Options::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TvynTCPTLS_Options*>(ASource)) {
    SetCertFile(source->CertFile());
    SetKeyFile(source->KeyFile());
    SetPassword(source->Password());
    SetRootCertFile(source->RootCertFile());
    SetVersion(source->Version());
    SetVerifyCertificate(source->VerifyCertificate());
    SetIOHandler(source->IOHandler());
    SetALPNProtocols(source->ALPNProtocols());
    SetOpenSSL_Options(source->OpenSSL_Options());
    SetSChannel_Options(source->SChannel_Options());
    return;
  }
  TvynTCPTLS_Options::Assign(ASource);
}

void TvynHttpLogFile::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TvynHttpLogFile*>(ASource)) {
    FFileName = source->FFileName;
    return;
  }
  TPersistent::Assign(ASource);
}

void TvynHTTPAuthentication_Token::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TvynHTTPAuthentication_Token*>(ASource)) {
    FOAuth = source->FOAuth;
    FJWT = source->FJWT;
    FReadTimeout = source->FReadTimeout;
    return;
  }
  TPersistent::Assign(ASource);
}

TvynIdHTTPAuthentication_Options::TvynIdHTTPAuthentication_Options()
    : FToken(std::make_unique<TvynHTTPAuthentication_Token>()) {}

void TvynIdHTTPAuthentication_Options::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TvynIdHTTPAuthentication_Options*>(ASource)) {
    FToken->Assign(source->FToken.get());
    return;
  }
  TPersistent::Assign(ASource);
}

}  // namespace vyn

// ---- TvynIdHTTP ------------------------------------------------------------------------

namespace vyn {

namespace {

// Any URL text starting with these five letters, in any case, takes the TLS path.
bool IsTLSURL(const String& AURL) { return UpperCase(AURL.substr(0, 5)) == u"HTTPS"; }

}  // namespace

TvynIdHTTP::TvynIdHTTP(TComponent* AOwner)
    : TIdHTTP(AOwner),
      FLogOptions(std::make_unique<TvynHttpLogFile>()),
      FTLSOptions(std::make_unique<TvynIdHTTPTLS_Options>()),
      FAuthentication(std::make_unique<TvynIdHTTPAuthentication_Options>()),
      FProxy(std::make_unique<TvynHTTPProxy_Options>()) {
  Request().SetUserAgent(u"Mozilla/5.0 (vynWebSockets 2023.2.0)");
}

TvynIdHTTP::~TvynIdHTTP() {
  // A token source must not report into a component that is gone.
  for (TvynHTTPComponentClientAuthToken_Base* source : FTokenSources) {
    source->OnAuthToken = nullptr;
    source->OnAuthTokenError = nullptr;
  }
  if (FLog) {
    // The log records the close of a connection still open rather than stopping short.
    try {
      Disconnect();
    } catch (...) {
      // The component goes all the same.
    }
    DetachLogIntercept();
  }
  // The handlers and proxy objects are owned components; the connection must let go of
  // its handler before they are destroyed with the component.
  FreeIOHandler();
}

void TvynIdHTTP::SetLog(bool AValue) {
  if (FLog && !AValue) DetachLogIntercept();
  FLog = AValue;
}

void TvynIdHTTP::AttachLogIntercept() {
  auto log = std::make_unique<TvynIdLogFileClient>();
  log->SetFilename(FLogOptions->FileName());
  log->SetReplaceCRLF(false);
  log->OnWriteFailed = [this](TObject*, const String& AMessage) {
    if (OnLogFailed) OnLogFailed(this, AMessage);
  };
  // A file that cannot be opened fails the request; the next request tries again.
  log->SetActive(true);
  SetIntercept(log.get());
  FLogIntercept = std::move(log);
}

void TvynIdHTTP::DetachLogIntercept() {
  SetIntercept(nullptr);
  FLogIntercept.reset();
}

void TvynIdHTTP::GetSSE(const String& aURL, const String& aCharset) { RequestSSE(u"GET", aURL, nullptr, aCharset); }

void TvynIdHTTP::RequestSSE(const String& aMethod, const String& aURL, TStream* aSource, const String& aCharset) {
  String accept = u"text/event-stream";
  if (!aCharset.empty()) accept += u";charset=UTF-8";
  Request().SetAccept(accept);
  Request().SetCacheControl(u"no-store");
  if (!FEventStream) {
    FEventStream = std::make_unique<TIdEventStream>();
    FEventStream->OnWrite = [this](TIdBytesView ABuffer, int AOffset, int ACount, int& VResult) {
      OnEventStreamWrite(ABuffer, AOffset, ACount, VResult);
    };
  }
  // Every body reaches the handler block by block as it comes, whatever its type.
  const bool asItArrives = BodyAsItArrives();
  SetBodyAsItArrives(true);
  TScopeExit restore([&] { SetBodyAsItArrives(asItArrives); });
  try {
    if (TextEqualsIgnoreCase(aMethod, u"POST"))
      Post(aURL, aSource, FEventStream.get());
    else
      PerformRequest(aMethod, aURL, aSource, FEventStream.get(), {});
  } catch (const EIdSilentException&) {
    // The peer closed the stream, or a cancel closed the connection: the stream is over.
  }
}

void TvynIdHTTP::OnEventStreamWrite(TIdBytesView ABuffer, int AOffset, int ACount, int& VResult) {
  bool cancel = false;
  if (OnSSEBytes) OnSSEBytes(this, ABuffer.subspan(static_cast<size_t>(AOffset), static_cast<size_t>(ACount)), cancel);
  if (OnSSEMessage) {
    // Only a text handler pays for the text.
    TextFromBytes8Bit(ABuffer.data() + AOffset, static_cast<size_t>(ACount), FEventText);
    bool cancelText = false;
    OnSSEMessage(this, FEventText, cancelText);
    cancel = cancel || cancelText;
  }
  if (cancel) Disconnect();
  VResult = ACount;
}

void TvynIdHTTP::PerformRequest(const String& AMethod, const String& AURL, TStream* ASource,
                                TStream* AResponseContent, const TIdHTTPIgnoreReplies& AIgnoreReplies) {
  // A request started from an event handler of the running one (OnSSEMessage is called
  // inside the engine's read loop) would replace or free the connection under it.
  if (FRequestRunning) EIdException::Toss(u"A request is already in progress on this component.");
  FRequestRunning = true;
  try {
    DoAuthToken();
    if (!HasApplicationIOHandler()) ChooseTransport(AURL);
    // After the transport: a log made now does not record the close of a connection
    // that the plain path has just let go of, which it never saw open.
    if (FLog) {
      if (!FLogIntercept) AttachLogIntercept();
    } else if (Intercept()) {
      DetachLogIntercept();
    }
    TIdHTTP::PerformRequest(AMethod, AURL, ASource, AResponseContent, AIgnoreReplies);
  } catch (...) {
    FRequestRunning = false;
    // Whatever the shut-down socket made the request fail with, it was the abort.
    if (Aborted()) {
      ClearAbort();
      EIdConnectionAborted::Toss(RSConnectionAborted);
    }
    throw;
  }
  FRequestRunning = false;
  ClearAbort();
}

void TvynIdHTTP::ChooseTransport(const String& AURL) {
  // The scheme the engine will use: a relative URL continues the previous request's.
  if (IsTLSURL(ResolveURL(AURL).Protocol())) {
    UseTLSTransport();
  } else {
    FreeIOHandler();
    if (FProxy->Enabled()) {
      if (!FProxyIOHandler) FProxyIOHandler = CreateOwned<TIdIOHandlerStack>(this);
      FProxyIOHandler->OnStatus = OnStatus;
      WireProxy(FProxyIOHandler);
    }
  }
}

void TvynIdHTTP::UseTLSTransport() {
  EnsureTLSHandler();
  // The handler reports resolving and connecting as the engine's own handlers do.
  FTLSHandler->OnStatus = OnStatus;
  if (FProxy->Enabled()) {
    WireProxy(FTLSHandler);
  } else if (TIdCustomTransparentProxy* proxy = FTLSHandler->CurrentTransparentProxy();
             proxy && (proxy == FProxyHTTP || proxy == FProxySocks)) {
    // Switched off: the kept handler goes direct again, and a connection still open
    // through the proxy is not reused.
    if (Connected()) Disconnect();
    FTLSHandler->SetTransparentProxy(nullptr);
  }
}

void TvynIdHTTP::AttachTLSIOHandler() { UseTLSTransport(); }

bool TvynIdHTTP::HasApplicationIOHandler() const {
  const TIdIOHandler* handler = IOHandler();
  return handler && !ManagedIOHandler() && handler != FTLSHandler && handler != FProxyIOHandler;
}

void TvynIdHTTP::FreeIOHandler() {
  TIdIOHandler* handler = IOHandler();
  if (!handler || HasApplicationIOHandler()) return;
  const bool managed = ManagedIOHandler();
  SetIOHandler(static_cast<TIdIOHandler*>(nullptr));  // frees a handler the engine made
  if (managed) return;
  if (handler == FTLSHandler) FTLSHandler = nullptr;
  if (handler == FProxyIOHandler) FProxyIOHandler = nullptr;
  delete handler;  // an owned component: it unlinks itself from this owner
}

void TvynIdHTTP::EnsureTLSHandler() {
  if (!FTLSHandler) {
    switch (FTLSOptions->IOHandler()) {
      case iohSChannel:
        FTLSHandler = CreateSChannelHandler();
        break;
      case iohOpenSSL:
        FTLSHandler = CreateOpenSSLHandler();
        break;
    }
  }
  // Also when kept: an application handler may have been attached and taken away since.
  SetIOHandler(static_cast<TIdIOHandler*>(FTLSHandler));
}

TIdSSLIOHandlerSocketBase* TvynIdHTTP::CreateOpenSSLHandler() {
  auto* handler = CreateOwned<TIdSSLIOHandlerSocketOpenSSL>(this);
  handler->SetPassThrough(false);
  PrepareOpenSSL(*FTLSOptions->OpenSSL_Options());
  TIdSSLOptions* options = handler->SSLOptions();
  switch (FTLSOptions->Version()) {
    case tls1_0: options->SetMethod(sslvTLSv1); break;
    case tls1_1: options->SetMethod(sslvTLSv1_1); break;
    case tls1_2: options->SetMethod(sslvTLSv1_2); break;
    case tls1_3: options->SetMethod(sslvTLSv1_3); break;
    case tlsUndefined: options->SetSSLVersions({sslvTLSv1, sslvTLSv1_1, sslvTLSv1_2, sslvTLSv1_3}); break;
  }
  handler->SetALPNProtocols(FTLSOptions->ALPNProtocols());
  options->SetMode(sslmClient);
  options->SetRootCertFile(FTLSOptions->RootCertFile());
  options->SetCertFile(FTLSOptions->CertFile());
  options->SetKeyFile(FTLSOptions->KeyFile());
  options->SetVerifyMode(FTLSOptions->VerifyCertificate() ? TIdSSLVerifyModeSet{sslvrfPeer} : TIdSSLVerifyModeSet{});
  handler->OnGetPassword = [this](String& Password) { OnGetPasswordEvent(Password); };
  return handler;
}

TIdSSLIOHandlerSocketBase* TvynIdHTTP::CreateSChannelHandler() {
  auto* handler = CreateOwned<TvynIdSSLIOHandlerSocketSChannel>(this);
  const TvynSChannelClient_Options* schannel = FTLSOptions->SChannel_Options();
  handler->SetTLSVersion(FTLSOptions->Version());
  TvynSChannelCertificate* certificate = handler->Certificate();
  certificate->SetVerifyCertificate(FTLSOptions->VerifyCertificate());
  certificate->SetCertHash(schannel->CertHash());
  certificate->SetCertStorePath(schannel->CertStorePath());
  certificate->SetCertStoreName(schannel->CertStoreName());
  handler->SetCipherList(schannel->CipherList());
  certificate->SetCertFile(FTLSOptions->CertFile());
  certificate->SetCertFilePassword(FTLSOptions->Password());
  return handler;
}

void TvynIdHTTP::WireProxy(TIdIOHandlerSocket* ASocketHandler) {
  SetIOHandler(static_cast<TIdIOHandler*>(ASocketHandler));
  const TwsProxy type = FProxy->ProxyType();
  TIdCustomTransparentProxy* proxy = nullptr;
  if (type == pxyHTTP) {
    if (!FProxyHTTP) FProxyHTTP = CreateOwned<TIdConnectThroughHttpProxy>(this);
    proxy = FProxyHTTP;
  } else {
    if (!FProxySocks) FProxySocks = CreateOwned<TIdSocksInfo>(this);
    proxy = FProxySocks;
  }
  auto wiring = [&] {
    return std::make_tuple(ASocketHandler->CurrentTransparentProxy(), proxy->Enabled(), proxy->Host(), proxy->Port(),
                           proxy->Username(), proxy->Password(), FProxySocks ? FProxySocks->Version() : svNoSocks);
  };
  const auto before = wiring();
  if (type == pxyHTTP) {
    FProxyHTTP->SetEnabled(FProxy->Enabled());
    // The proxy's answer is bounded as a server's is.
    FProxyHTTP->SetMaxHeaderLines(MaxHeaderLines());
  } else {
    FProxySocks->SetAuthentication(FProxy->Username().empty() ? saNoAuthentication : saUsernamePassword);
    FProxySocks->SetVersion(type == pxySocks4 ? svSocks4 : type == pxySocks4A ? svSocks4A : svSocks5);
  }
  proxy->SetHost(FProxy->Host());
  proxy->SetPort(static_cast<uint16_t>(FProxy->Port()));
  proxy->SetUsername(FProxy->Username());
  proxy->SetPassword(FProxy->Password());
  ASocketHandler->SetTransparentProxy(proxy);
  // A connection kept from a request through other proxy settings does not lead where
  // this one must go.
  if (wiring() != before && Connected()) Disconnect();
  // The other kind is of no more use; freeing it unlinks it from every handler.
  if (type == pxyHTTP) {
    delete FProxySocks;
    FProxySocks = nullptr;
  } else {
    delete FProxyHTTP;
    FProxyHTTP = nullptr;
  }
}

void TvynIdHTTP::DoAuthToken() {
  TvynHTTPAuthentication_Token* token = FAuthentication->Token();
  TvynHTTPComponentClient_OAuth* oauth = token->OAuth();
  TvynHTTPComponentClient_JWT* jwt = token->JWT();
  if (!oauth && !jwt) return;
  if (!HeldAuthToken(jwt != nullptr)) {
    TvynHTTPComponentClientAuthToken_Base* source = oauth;
    if (!source) source = jwt;
    if (std::find(FTokenSources.begin(), FTokenSources.end(), source) == FTokenSources.end()) {
      FTokenSources.push_back(source);
      source->FreeNotification(this);
    }
    source->OnAuthToken = [this](TObject* Sender, const String& TokenType, const String& Token, const String& Data) {
      OnAuthTokenEvent(Sender, TokenType, Token, Data);
    };
    const std::thread::id requester = std::this_thread::get_id();
    source->OnAuthTokenError = [this, requester](TObject* Sender, const String& Error, const String& Description,
                                                 const String& Data) {
      if (std::this_thread::get_id() == requester) return OnAuthTokenErrorEvent(Sender, Error, Description, Data);
      // Escaping on the source's own thread the error would end the program.
      try {
        OnAuthTokenErrorEvent(Sender, Error, Description, Data);
      } catch (...) {
        std::lock_guard<std::mutex> guard(FAuthTokenLock);
        FAuthTokenError = std::current_exception();
      }
    };
    {
      // What an earlier attempt reported too late has no bearing on this one.
      std::lock_guard<std::mutex> guard(FAuthTokenLock);
      FAuthTokenError = nullptr;
    }
    source->Start();
    const uint64_t start = TickCount64();
    const uint64_t wait = static_cast<uint64_t>(std::max<int32_t>(token->ReadTimeout(), 0));
    while (!AuthTokenArrived()) {
      // A token that comes later is used by the next request.
      if (TicksSince(start) >= wait) return;
      CheckAborted();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  String line;
  {
    std::lock_guard<std::mutex> guard(FAuthTokenLock);
    line = u"Authorization: " + FAuthTokenType + u" " + FAuthToken;
  }
  TIdHeaderList& headers = Request().CustomHeaders();
  for (int i = headers.Count() - 1; i >= 0; --i)
    if (LowerCase(headers[i].substr(0, 13)) == u"authorization") headers.Delete(i);
  headers.Add(line);
}

bool TvynIdHTTP::HeldAuthToken(bool ADropExpired) {
  std::lock_guard<std::mutex> guard(FAuthTokenLock);
  // Due at its expiry, not only after it: a token with no time to live (RefreshTokenAfter
  // 0) is signed anew for every request, also for two within one tick of the clock.
  if (ADropExpired && FAuthTokenExpiry <= Now()) FAuthToken.clear();
  return !FAuthToken.empty();
}

bool TvynIdHTTP::AuthTokenArrived() {
  std::exception_ptr error;
  {
    std::lock_guard<std::mutex> guard(FAuthTokenLock);
    if (!FAuthToken.empty()) return true;
    std::swap(error, FAuthTokenError);
  }
  if (error) std::rethrow_exception(error);
  return false;
}

void TvynIdHTTP::SetAuthToken(const String& AToken, const String& ATokenType, TDateTime AExpiry) {
  std::lock_guard<std::mutex> guard(FAuthTokenLock);
  FAuthToken = AToken;
  FAuthTokenType = ATokenType;
  FAuthTokenExpiry = AExpiry;
}

void TvynIdHTTP::OnAuthTokenEvent(TObject*, const String& TokenType, const String& Token, const String&) {
  TvynHTTPComponentClient_JWT* jwt = FAuthentication->Token()->JWT();
  std::lock_guard<std::mutex> guard(FAuthTokenLock);
  // The type goes in before the token, which is what the waiting request looks for.
  FAuthTokenType = TokenType;
  if (!Token.empty() && jwt)
    FAuthTokenExpiry = Now() + jwt->JWTOptions()->RefreshTokenAfter() * 1000.0 / MSecsPerDay;
  FAuthToken = Token;
}

void TvynIdHTTP::OnAuthTokenErrorEvent(TObject*, const String& Error, const String& ErrorDescription,
                                       const String&) {
  throw Exception(Format(u"Error %s. %s", {Error, ErrorDescription}));
}

void TvynIdHTTP::OnGetPasswordEvent(String& Password) { Password = FTLSOptions->Password(); }

void TvynIdHTTP::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove) {
    if (AComponent == FTLSHandler) FTLSHandler = nullptr;
    if (AComponent == FProxyIOHandler) FProxyIOHandler = nullptr;
    if (AComponent == FProxySocks) FProxySocks = nullptr;
    if (AComponent == FProxyHTTP) FProxyHTTP = nullptr;
    std::erase_if(FTokenSources, [&](TComponent* ASource) { return ASource == AComponent; });
    TvynHTTPAuthentication_Token* token = FAuthentication->Token();
    if (AComponent == token->OAuth()) token->SetOAuth(nullptr);
    if (AComponent == token->JWT()) token->SetJWT(nullptr);
  }
  TIdHTTP::Notification(AComponent, AOperation);
}

}  // namespace vyn
