/*
 * Obtains OAuth2 access tokens, either by the authorization-code grant (a local listener takes the
 * browser's redirect, checked against a one-time state, optionally with a PKCE challenge) or by
 * the client-credentials grant, posting each token request over https only and reporting the token
 * or error through events and FireAuthToken. FTokenLock guards the refresh token, lifetime and
 * refresh timer; FAbortLock guards the abort flag and the running request's socket; FRedirectLock
 * guards the state a redirect must carry. Start or Refresh clears the abort flag before any
 * request, and a successful answer arms the timer, whose tick refreshes the token.
 */
#include "vynHTTP_OAuth2_Client.h"

#include <algorithm>
#include <limits>

#include "vynHTTP_JWT_Client.h"
#include "vynIdGlobalProtocols.h"
#include "vynIdHashSHA.h"
#include "vynIdIOHandlerSocket.h"
#include "vynIdURI.h"
#include "vynJSON.h"
#include "vynSystemServices.h"

namespace vyn {

namespace {

// Becomes the message of a 200 answer, which HandleRedirect then sends to the browser as its page.
const char16_t* const SuccessText = u"The operation was successful, you can close your browser now.";
const char16_t* const AbortedText = u"The token request was aborted.";

// The library's Exception keeps its own message; any other std::exception is read as UTF-8 from
// what().
String MessageOf(const std::exception& E) {
  if (auto error = dynamic_cast<const Exception*>(&E)) return error->Message();
  return FromUtf8(E.what());
}

// The leading whole number of a lifetime text ("3600", "3600.5" -> 3600); 0 without one,
// the nearest 32-bit value when it is too large.
int32_t LifetimeSeconds(const String& AText) {
  size_t i = 0;
  const bool negative = !AText.empty() && AText[0] == u'-';
  if (negative) ++i;
  int64_t value = 0;
  for (; i < AText.size() && AText[i] >= u'0' && AText[i] <= u'9'; ++i) {
    value = value * 10 + (AText[i] - u'0');
    // The check runs after each digit, so the int64 value stays below ten times the 32-bit maximum
    // and cannot overflow: "3000000000" reaches 3000000000 at its tenth digit and gives
    // 2147483647, and "-3000000000" gives the 32-bit minimum.
    if (value > std::numeric_limits<int32_t>::max()) return negative ? std::numeric_limits<int32_t>::min()
                                                                     : std::numeric_limits<int32_t>::max();
  }
  // "-120" gives -120 and "abc" gives 0; callers arm the refresh timer only for positive values.
  return static_cast<int32_t>(negative ? -value : value);
}

// The start of an answer for a message, on one line: control characters become blanks.
String Excerpt(const String& AText) {
  // A 100-character answer becomes its first 60 characters, quoted, with "..." before the closing
  // quote.
  constexpr size_t Length = 60;
  String excerpt = AText.substr(0, Length);
  for (char16_t& c : excerpt)
    if (c < u' ' || c == 0x7F) c = u' ';
  return u"\"" + excerpt + (AText.size() > Length ? u"...\"" : u"\"");
}

// A header carries a token as it is: printable ASCII without blanks, or it would be
// cut, changed or split into further header lines.
bool IsTokenCharacter(char16_t AChar) { return AChar > u' ' && AChar < 0x7F; }


// A top-level member's value as text with its escapes resolved: the token a server
// writes as "a\/b" is "a/b". Empty when absent.
String MemberText(const IvynJSONRef& ADocument, const String& AName) {
  // An absent member yields a null node and so an empty text.
  const IvynObjectJSONRef node = ADocument->GetNode(AName);
  return node ? TvynJSON::UnescapeText(node->Value()) : String();
}

}  // namespace

// ---- Options --------------------------------------------------------------------------

void TvynHTTPOAuth2_Options::Assign(const TPersistent* ASource) {
  // Only the settings are copied: the state and code verifier stay with each instance, which makes
  // its own on first use.
  if (auto source = dynamic_cast<const TvynHTTPOAuth2_Options*>(ASource)) {
    FClientId = source->FClientId;
    FClientSecret = source->FClientSecret;
    FUsername = source->FUsername;
    FPassword = source->FPassword;
    FGrantType = source->FGrantType;
    FPKCE = source->FPKCE;
    return;
  }
  TPersistent::Assign(ASource);
}

// Made once from a fresh GUID text without its braces and hyphens, then kept until SetState({})
// clears it for the next request.
String TvynHTTPOAuth2_Options::State() {
  if (FState.empty()) {
    for (const char16_t c : CreateGUIDText())
      if (c != u'{' && c != u'}' && c != u'-') FState += c;
  }
  return FState;
}

// 32 random bytes in Base64url without padding give a 43-character verifier, kept until
// SetCodeVerifier({}) clears it.
String TvynHTTPOAuth2_Options::CodeVerifier() {
  if (FCodeVerifier.empty()) {
    TIdBytes random(32);
    RandomBytes(random.data(), random.size());
    FCodeVerifier = Base64URLEncode(random);
  }
  return FCodeVerifier;
}

TvynHTTPClient_Options::TvynHTTPClient_Options()
    : FLogOptions(std::make_unique<TvynHttpLogFile>()), FTLSOptions(std::make_unique<TvynIdHTTPTLS_Options>()) {}

TvynHTTPClient_Options::~TvynHTTPClient_Options() = default;

// The TLS and log options are copied into this object's own instances, so later changes to the
// source do not reach them.
void TvynHTTPClient_Options::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TvynHTTPClient_Options*>(ASource)) {
    FTLSOptions->Assign(source->FTLSOptions.get());
    FLogOptions->Assign(source->FLogOptions.get());
    FConnectTimeout = source->FConnectTimeout;
    FReadTimeout = source->FReadTimeout;
    return;
  }
  TPersistent::Assign(ASource);
}

// ---- TvynHTTPComponentClient_OAuth2 ---------------------------------------------------

TvynHTTPComponentClient_OAuth2::TvynHTTPComponentClient_OAuth2(TComponent* AOwner)
    : TvynHTTPComponentClient_OAuth(AOwner),
      FOAuth2Options(std::make_unique<TvynHTTPOAuth2_Options>()),
      FHTTPClientOptions(std::make_unique<TvynHTTPClient_Options>()) {}

TvynHTTPComponentClient_OAuth2::~TvynHTTPComponentClient_OAuth2() {
  // The redirect handler and the timer's handler belong to this object: both end here.
  // A redirect's handler may still be exchanging its code (the waiting request already
  // failed or got its token): its request is cut short and the handler waited for.
  StopLocalServer();
  AbortTokenRequest();
  EndLocalServer();
  // The timer is taken out under the lock but destroyed after releasing it: a running refresh
  // takes FTokenLock in RefreshAccessToken, and waiting for it while holding the lock would leave
  // each thread waiting on the other. FClosing stops Timer from building a new one and makes a
  // tick return at once.
  std::unique_ptr<TvynTimer> timer;
  {
    std::lock_guard<std::recursive_mutex> guard(FTokenLock);
    FClosing = true;
    timer = std::move(FTimer);
  }
  timer.reset();  // waits for a refresh that is running
}

// Clearing the flag first keeps an earlier Abort from failing this attempt's token requests, which
// check it when posting and when their socket is made.
void TvynHTTPComponentClient_OAuth2::Start() {
  {
    std::lock_guard<std::mutex> guard(FAbortLock);
    FAborted = false;
  }
  DoStart();
}

// Only disables the timer; the object stays for a later SetRefreshTimer.
void TvynHTTPComponentClient_OAuth2::Stop() {
  TvynHTTPComponentClient_OAuth::Stop();
  std::lock_guard<std::recursive_mutex> guard(FTokenLock);
  if (FTimer) FTimer->SetEnabled(false);
}

void TvynHTTPComponentClient_OAuth2::Refresh(const String& aRefreshToken) {
  {
    std::lock_guard<std::mutex> guard(FAbortLock);
    FAborted = false;
  }
  RefreshAccessToken(aRefreshToken);
}

// A sign-in counts as ended only when one was waiting for its redirect; clearing its state makes a
// late redirect get 400. The error is reported after the request has let go and outside the lock.
void TvynHTTPComponentClient_OAuth2::Abort() {
  bool signInEnded = false;
  {
    std::lock_guard<std::mutex> guard(FRedirectLock);
    signInEnded = !FAwaitedState.empty();
    FAwaitedState.clear();
  }
  AbortTokenRequest();
  if (signInEnded) FireAuthTokenError(u"invalid_request", AbortedText, {});
}

void TvynHTTPComponentClient_OAuth2::AbortTokenRequest() {
  {
    std::unique_lock<std::mutex> lock(FAbortLock);
    FAborted = true;
    // A shutdown that lands before the connect begins has no effect, hence the
    // repetition until the request lets go of its socket. The request's own thread (an
    // event handler) does not wait for itself.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Each round shuts down the current socket and waits up to 10 ms, letting go of FAbortLock so
    // PostToken's completion can take it and notify; at most 2 s, about 200 rounds.
    while (FTokenRequestRunning && FTokenRequestThread != std::this_thread::get_id() &&
           std::chrono::steady_clock::now() < until) {
      if (FTokenSocket) FTokenSocket->Shutdown(Id_SD_Both);
      FTokenRequestDone.wait_for(lock, std::chrono::milliseconds(10));
    }
  }
}

String TvynHTTPComponentClient_OAuth2::RefreshToken() const {
  std::lock_guard<std::recursive_mutex> guard(FTokenLock);
  return FRefreshToken;
}

int32_t TvynHTTPComponentClient_OAuth2::ExpiresIn() const {
  std::lock_guard<std::recursive_mutex> guard(FTokenLock);
  return FExpiresIn;
}

// The refresh token is cleared so RefreshToken does not return one from an earlier sign-in while
// this one runs.
void TvynHTTPComponentClient_OAuth2::DoStart() {
  {
    std::lock_guard<std::recursive_mutex> guard(FTokenLock);
    FRefreshToken.clear();
  }
  if (FOAuth2Options->GrantType() == auth2ClientCredentials) {
    // No redirect comes in this grant: a listener would only hold a port.
    int32_t status = 0;
    String response, message;
    // The outcome is reported through the events; the status, answer and message are not used
    // here.
    RequestAccessToken({}, status, response, message);
    return;
  }
  try {
    StartLocalServer();
    RequestAuthorizationCode();
  } catch (...) {
    StopLocalServer();
    throw;
  }
}

void TvynHTTPComponentClient_OAuth2::RequestAuthorizationCode() {
  const TvynHTTPOAuth_AuthorizationServer* server = AuthorizationServerOptions();
  if (server->AuthURL().empty()) throw Exception(u"Authentication URL must not be empty.");
  if (server->TokenURL().empty()) throw Exception(u"Token URL must not be empty.");
  if (FOAuth2Options->ClientId().empty()) throw Exception(u"Client ID must not be empty.");
  // A new request: a new state and a new verifier.
  FOAuth2Options->SetState({});
  FOAuth2Options->SetCodeVerifier({});
  // Building the URL makes the new state through State(), so FAwaitedState below receives that
  // same value.
  String url = GetAuthorizationURL();
  {
    std::lock_guard<std::mutex> guard(FRedirectLock);
    FAwaitedState = FOAuth2Options->State();
  }
  // A handler that takes over the URL opens the browser itself; the awaited state stays set, so
  // its redirect is still accepted.
  if (!DoBeforeAuthorizeCode(url)) return;
  if (!OpenURL(url)) throw Exception(u"WebBrowser cannot be opened.");
}

String TvynHTTPComponentClient_OAuth2::GetAuthorizationURL() {
  // The query is assembled unencoded and encoded as a whole by ParamsEncode at the end.
  String query = u"response_type=code";
  if (!FOAuth2Options->ClientId().empty()) query += u"&client_id=" + FOAuth2Options->ClientId();
  const String redirect = LocalServerOptions()->GetURL();
  if (!redirect.empty()) query += u"&redirect_uri=" + redirect;
  query += u"&scope=" + AuthorizationServerOptions()->GetScopeUnEncoded();
  query += u"&state=" + FOAuth2Options->State();
  if (FOAuth2Options->PKCE()) {
    // SHA-256 comes from the crypto library the token requests load as well.
    PrepareOpenSSL(*FHTTPClientOptions->TLSOptions()->OpenSSL_Options());
    if (!TIdHashSHA256::IsAvailable()) throw Exception(u"SHA256 hashing is not available!");
    // The S256 challenge is the Base64url SHA-256 digest of the verifier: 32 digest bytes, 43
    // characters. The verifier itself goes only in the later token request.
    query += u"&code_challenge=" + Base64URLEncode(TIdHashSHA256().HashString(FOAuth2Options->CodeVerifier())) +
             u"&code_challenge_method=S256";
  }
  return AuthorizationServerOptions()->AuthURL() + u"?" + TIdURI::ParamsEncode(query);
}

void TvynHTTPComponentClient_OAuth2::HandleRedirect(TIdContext*, TIdHTTPRequestInfo* ARequestInfo,
                                                    TIdHTTPResponseInfo* AResponseInfo) {
  // Browsers ask for this on their own; it gets 404 without touching the awaited state.
  if (ARequestInfo->Document() == u"/favicon.ico") {
    AResponseInfo->SetResponseNo(404);
    return;
  }
  String code, state, scope, error, errorDescription, errorURI;
  const TStrings& params = ARequestInfo->Params();
  String rawParams;
  // A line without "=" counts as a name with an empty value; a repeated name keeps its last value,
  // while rawParams keeps every line, each ended by CRLF.
  for (int i = 0; i < params.Count(); ++i) {
    const String line = params.Get(i);
    rawParams += line + u"\r\n";
    const size_t equals = line.find(u'=');
    const String name = line.substr(0, equals);
    const String value = equals == String::npos ? String() : line.substr(equals + 1);
    if (name == u"code") code = value;
    else if (name == u"state") state = value;
    else if (name == u"scope") scope = value;
    else if (name == u"error") error = value;
    else if (name == u"error_description") errorDescription = value;
    else if (name == u"error_uri") errorURI = value;
  }
  // Any local process or web page can send a request here: one without the state of
  // the sign-in under way neither ends it nor takes its place. The one redirect that
  // carries it is taken once: a second one, a replay, is not.
  bool awaited = false;
  {
    std::lock_guard<std::mutex> guard(FRedirectLock);
    // Testing for emptiness keeps a request without a state from matching when no sign-in is
    // waiting.
    awaited = !FAwaitedState.empty() && state == FAwaitedState;
    if (awaited) FAwaitedState.clear();
  }
  if (!awaited) {
    AResponseInfo->SetResponseNo(400);
    AResponseInfo->SetContentText(u"This request does not belong to the sign-in under way.");
    return;
  }
  // The listener has done its part. A refused authorization ends it before it is
  // reported, so that whoever learns of it finds the listener stopped (and a handler's
  // error cannot keep it up).
  StopLocalServer();
  if (!error.empty()) {
    DoErrorAuthorizeCode(error, errorDescription, errorURI, state, rawParams);
    return;
  }
  DoAfterAuthorizeCode(code, state, scope, rawParams);
  int32_t status = 0;
  String response, message;
  // The exchange runs on the listener's thread, and the browser waits for its outcome as the page.
  RequestAccessToken(code, status, response, message);
  int answer = status;
  // A handler may change both the status and the text the browser receives.
  DoHTTPResponse(answer, message);
  // Nothing was sent: the browser is told so rather than given no status at all.
  AResponseInfo->SetResponseNo(answer > 0 ? answer : 500);
  AResponseInfo->SetContentText(message);
}

// True for a 2xx status; false also when the request was not sent (status 0) or failed locally
// (status 500).
bool TvynHTTPComponentClient_OAuth2::RequestTokenWithCode(const String& Code, String& Response, String& Message) {
  int32_t status = 0;
  RequestAccessToken(Code, status, Response, Message);
  return status >= 200 && status <= 299;
}

std::unique_ptr<TvynIdHTTP> TvynHTTPComponentClient_OAuth2::NewTokenClient() {
  auto http = std::make_unique<TvynIdHTTP>();
  http->SetConnectTimeout(FHTTPClientOptions->ConnectTimeout());
  http->SetReadTimeout(FHTTPClientOptions->ReadTimeout());
  // The client follows no redirects, so the socket stays the same during a request.
  http->OnSocketAllocated = [this](TObject* Sender) {
    // The socket is recorded so AbortTokenRequest can shut it down.
    if (auto* handler = dynamic_cast<TIdIOHandlerSocket*>(Sender)) TokenSocketAllocated(handler->Binding());
  };
  TIdHTTPRequest& request = http->Request();
  // Basic authentication is used only when a user name is set.
  if (!FOAuth2Options->Username().empty()) {
    request.SetBasicAuthentication(true);
    request.SetUsername(FOAuth2Options->Username());
    request.SetPassword(FOAuth2Options->Password());
  }
  request.SetAccept(u"application/json");
  request.SetContentType(u"application/x-www-form-urlencoded");
  http->SetTLSOptions(FHTTPClientOptions->TLSOptions());
  // Logging is on only when a log file name is set.
  http->SetLog(!FHTTPClientOptions->LogOptions()->FileName().empty());
  http->SetLogOptions(FHTTPClientOptions->LogOptions());
  return http;
}

void TvynHTTPComponentClient_OAuth2::TokenSocketAllocated(TIdSocketHandle* ASocket) {
  std::lock_guard<std::mutex> guard(FAbortLock);
  // An abort after PostToken began but before the connect is caught here, and the exception ends
  // the post.
  if (FAborted) EvynOAuth2Aborted::Toss(AbortedText);
  FTokenSocket = ASocket;
}

void TvynHTTPComponentClient_OAuth2::PostToken(TvynIdHTTP& AHTTP, const String& AURL, TStream* ASource,
                                               TStream* AContent) {
  {
    // Marking the request as running under the same lock that Abort takes makes AbortTokenRequest
    // either refuse this post in advance or wait for it to end.
    std::lock_guard<std::mutex> guard(FAbortLock);
    if (FAborted) EvynOAuth2Aborted::Toss(AbortedText);
    FTokenRequestRunning = true;
    FTokenRequestThread = std::this_thread::get_id();
  }
  // Before the client goes: Abort must not reach a socket that is gone. Whether the
  // request was aborted.
  const auto done = [this] {
    std::lock_guard<std::mutex> guard(FAbortLock);
    FTokenRequestRunning = false;
    FTokenSocket = nullptr;
    FTokenRequestDone.notify_all();
    return FAborted;
  };
  try {
    AHTTP.Post(AURL, ASource, AContent);
  } catch (const EIdHTTPProtocolException&) {
    done();  // an answer came in full
    throw;
  } catch (...) {
    // The shut-down socket's error would only hide why it was shut down.
    if (done()) EvynOAuth2Aborted::Toss(AbortedText);
    throw;
  }
  done();
}

String TvynHTTPComponentClient_OAuth2::FormField(const String& AName, const String& AValue) {
  // The leading "&" appends it to a body that starts with grant_type; only the value is
  // form-encoded.
  return u"&" + AName + u"=" + TIdCustomHTTP::FormEncodeText(AValue);
}

bool TvynHTTPComponentClient_OAuth2::MaySend(bool ASend, const String& AURL) {
  if (!ASend) {
    FireAuthTokenError(u"invalid_request", u"The token request was taken over by a handler: no token was requested.",
                       {});
    return false;
  }
  // The whole scheme: "httpsx://" is no https, and would carry the secret in clear.
  if (LowerCase(AURL.substr(0, 8)) != u"https://") {
    FireAuthTokenError(u"invalid_request", Format(u"Token URL %s is not https: tokens are requested over https only.",
                                                  {AURL}),
                       {});
    return false;
  }
  return true;
}

void TvynHTTPComponentClient_OAuth2::RequestAccessToken(const String& ACode, int32_t& AStatus, String& AResponse,
                                                        String& AMessage) {
  // The lock is recursive because ProcessAccessToken and SetRefreshTimer take it again on this
  // thread.
  std::lock_guard<std::recursive_mutex> guard(FTokenLock);
  // Outputs are reset first, so a request not sent leaves status 0 and empty texts.
  AStatus = 0;
  AResponse.clear();
  AMessage.clear();
  const std::unique_ptr<TvynIdHTTP> http = NewTokenClient();
  String body;
  if (FOAuth2Options->GrantType() == auth2Code) {
    body = u"grant_type=authorization_code" + FormField(u"code", ACode);
    if (FOAuth2Options->PKCE()) body += FormField(u"code_verifier", FOAuth2Options->CodeVerifier());
  } else {
    body = u"grant_type=client_credentials&scope=" + AuthorizationServerOptions()->GetScope();
  }
  // Sent with both grants, as the local server's URL.
  body += FormField(u"redirect_uri", LocalServerOptions()->GetURL());
  if (!FOAuth2Options->ClientId().empty()) body += FormField(u"client_id", FOAuth2Options->ClientId());
  if (!FOAuth2Options->ClientSecret().empty()) body += FormField(u"client_secret", FOAuth2Options->ClientSecret());
  String url = AuthorizationServerOptions()->TokenURL();
  // The handler may rewrite the URL and body; the https check applies to the URL it leaves.
  if (!MaySend(DoBeforeAccessToken(url, body), url)) return;

  bool refused = false;  // an error status
  bool failed = false;   // any other error, up to the end of the answer's processing
  try {
    TStringStream source(body);
    TStringStream content;
    try {
      PostToken(*http, url, &source, &content);
    } catch (const EIdHTTPProtocolException& e) {
      refused = true;
      AStatus = e.ErrorCode();
      AResponse = e.ErrorMessage();
      AMessage = e.ErrorMessage();
    }
    if (!refused) {
      AStatus = http->ResponseCode();
      AResponse = content.DataString();
      if (AStatus == 200) AMessage = SuccessText;
      else DoErrorAccessToken(u"invalid_request", AResponse, {}, {});
      // An exception from here, such as a missing access_token raised by FireTokenOf, is caught
      // below as a failure with status 500.
      ProcessAccessToken(AResponse);
    }
  } catch (const std::exception& e) {
    failed = true;
    AStatus = 500;
    AMessage = MessageOf(e);
  }
  // Reported outside the handling above: an error raised by a handler here leaves.
  if (refused) {
    // A 400 answer is read as an OAuth2 error object whose fields go to the handlers; other
    // statuses are reported with the raw text.
    if (AStatus == 400) ParseTokenError(AMessage, false);
    else DoErrorAccessToken(u"invalid_request", AMessage, {}, {});
  } else if (failed) {
    DoErrorAccessToken(u"invalid_request", AMessage, {}, {});
  }
}

// Each member is read as text, expires_in included; missing members come back empty.
TvynOAuth2TokenResponse TvynHTTPComponentClient_OAuth2::ParseTokenResponse(const String& AText) {
  const IvynJSONRef json = NewJSON();
  json->Read(AText);
  return {MemberText(json, u"access_token"), MemberText(json, u"token_type"), MemberText(json, u"expires_in"),
          MemberText(json, u"refresh_token"), MemberText(json, u"scope")};
}

void TvynHTTPComponentClient_OAuth2::ProcessAccessToken(const String& AText) {
  std::lock_guard<std::recursive_mutex> guard(FTokenLock);
  const TvynOAuth2TokenResponse token = ParseTokenResponse(AText);
  // Cleared first, so a handler that takes over or an invalid token leaves no refresh token
  // behind.
  FRefreshToken.clear();
  if (!DoAfterAccessToken(token.Access_Token, token.Token_Type, token.Expires_In, token.Refresh_Token, token.Scope,
                          AText))
    return;
  FRefreshToken = token.Refresh_Token;
  FExpiresIn = LifetimeSeconds(token.Expires_In);
  // Refreshes at half the lifetime, and only when it exceeds 60 s: expires_in "3600" arms the
  // timer for 1800 s.
  if (!FRefreshToken.empty() && FExpiresIn > 60) SetRefreshTimer(FExpiresIn / 2);
}

// ARefresh chooses whether the refresh or the access-token error events fire.
void TvynHTTPComponentClient_OAuth2::ParseTokenError(const String& AText, bool ARefresh) {
  const IvynJSONRef json = NewJSON();
  json->Read(AText);
  const String error = MemberText(json, u"error");
  const String description = MemberText(json, u"error_description");
  const String uri = MemberText(json, u"error_uri");
  if (ARefresh) DoErrorRefreshToken(error, description, uri, AText);
  else DoErrorAccessToken(error, description, uri, AText);
}

void TvynHTTPComponentClient_OAuth2::RefreshAccessToken(const String& ARefreshToken) {
  std::lock_guard<std::recursive_mutex> guard(FTokenLock);
  // Stored first, so RefreshToken returns it while the request runs.
  FRefreshToken = ARefreshToken;
  const std::unique_ptr<TvynIdHTTP> http = NewTokenClient();
  String body = u"grant_type=refresh_token" + FormField(u"refresh_token", ARefreshToken) + u"&scope=" +
                AuthorizationServerOptions()->GetScope();
  if (!FOAuth2Options->ClientId().empty()) body += FormField(u"client_id", FOAuth2Options->ClientId());
  if (!FOAuth2Options->ClientSecret().empty()) body += FormField(u"client_secret", FOAuth2Options->ClientSecret());
  String url = AuthorizationServerOptions()->TokenURL();
  if (!MaySend(DoBeforeRefreshToken(url, body), url)) return;
  TStringStream source(body);
  TStringStream content;
  try {
    // Failures other than an error status are not caught here; from the timer they reach
    // OnRefreshTimerException.
    PostToken(*http, url, &source, &content);
  } catch (const EIdHTTPProtocolException& e) {
    if (e.ErrorCode() == 400) ParseTokenError(e.ErrorMessage(), true);
    else DoErrorRefreshToken(u"invalid_request", e.ErrorMessage(), {}, {});
    return;
  }
  if (http->ResponseCode() == 200) ProcessRefreshToken(content.DataString());
}

void TvynHTTPComponentClient_OAuth2::ProcessRefreshToken(const String& AText) {
  std::lock_guard<std::recursive_mutex> guard(FTokenLock);
  const TvynOAuth2TokenResponse token = ParseTokenResponse(AText);
  if (!DoAfterRefreshToken(token.Access_Token, token.Token_Type, token.Expires_In, token.Refresh_Token, token.Scope,
                           AText))
    return;
  // An answer without a new refresh token keeps the current one.
  if (!token.Refresh_Token.empty()) FRefreshToken = token.Refresh_Token;
  FExpiresIn = LifetimeSeconds(token.Expires_In);
  // Unlike the first token, a refreshed one is renewed after its whole lifetime: "3600" arms the
  // timer for 3600 s.
  if (FExpiresIn > 0) SetRefreshTimer(FExpiresIn);
}

// Built on first use and never after closing began, so callers must handle nullptr; its handlers
// run on the timer's thread.
TvynTimer* TvynHTTPComponentClient_OAuth2::Timer() {
  std::lock_guard<std::recursive_mutex> guard(FTokenLock);
  if (!FTimer && !FClosing) {
    FTimer = std::make_unique<TvynTimer>();
    FTimer->SetDebugName(u"OAuth2 Timer");
    FTimer->OnTimer = [this](TObject* Sender) { OnRefreshTimer(Sender); };
    FTimer->OnException = [this](TObject* Sender, const std::exception& E) { OnRefreshTimerException(Sender, E); };
  }
  return FTimer.get();
}

void TvynHTTPComponentClient_OAuth2::SetRefreshTimer(int32_t ASeconds) {
  std::lock_guard<std::recursive_mutex> guard(FTokenLock);
  TvynTimer* timer = Timer();
  if (!timer) return;  // going away
  // Disabling before setting the interval makes the new interval count from now.
  if (timer->Enabled()) timer->SetEnabled(false);
  // The largest count whose milliseconds fit in 32 signed bits.
  if (ASeconds > 2147483) return;
  timer->SetInterval(static_cast<uint32_t>(ASeconds) * 1000u);
  timer->SetEnabled(true);
}

// The state is cleared before the listener stops, so a redirect arriving meanwhile gets 400.
void TvynHTTPComponentClient_OAuth2::StopLocalServer() {
  {
    std::lock_guard<std::mutex> guard(FRedirectLock);
    FAwaitedState.clear();
  }
  TvynHTTPComponentClient_OAuth::StopLocalServer();
}

void TvynHTTPComponentClient_OAuth2::OnRefreshTimer(TObject*) {
  String refreshToken;
  {
    std::lock_guard<std::recursive_mutex> guard(FTokenLock);
    if (FClosing) return;
    // Each tick fires once: a successful refresh arms the timer again in ProcessRefreshToken.
    FTimer->SetEnabled(false);
    refreshToken = FRefreshToken;
  }
  if (!refreshToken.empty()) RefreshAccessToken(refreshToken);
}

void TvynHTTPComponentClient_OAuth2::OnRefreshTimerException(TObject*, const std::exception& E) {
  // Errors of a timed refresh, such as one raised by a handler or the request, reach the
  // application only here.
  FireAuthTokenError(u"TimerException", MessageOf(E), {});
}

void TvynHTTPComponentClient_OAuth2::FireTokenOf(const String& AToken, const String& ATokenType,
                                                 const String& AAnswer) {
  // Exceptions raised here reach the caller: RequestAccessToken reports them with status 500, a
  // timed refresh through the timer's exception handler.
  if (AToken.empty())
    EvynOAuth2TokenResponse::Toss(u"The token endpoint answered without an access_token: " + Excerpt(AAnswer));
  // The token itself is not quoted: it may be valid but for the one character.
  if (const auto c = std::find_if_not(AToken.begin(), AToken.end(), IsTokenCharacter); c != AToken.end())
    EvynOAuth2TokenResponse::Toss(u"The access_token from the token endpoint holds the character U+" +
                                  IntToHex(*c, 4) + u", which a header cannot carry.");
  // The type a bearer token has when the answer names none.
  const String type = ATokenType.empty() ? String(u"Bearer") : ATokenType;
  if (!IsHTTPToken(type))
    EvynOAuth2TokenResponse::Toss(u"The token_type from the token endpoint is not a single word: " + Excerpt(type));
  // The answer's raw text goes along with the type and token.
  FireAuthToken(type, AToken, AAnswer);
}

// ---- Events ---------------------------------------------------------------------------

bool TvynHTTPComponentClient_OAuth2::DoBeforeAuthorizeCode(String& URL) {
  bool handled = false;
  // A handler setting handled takes over: the browser is not opened.
  if (OnBeforeAuthorizeCode) OnBeforeAuthorizeCode(this, URL, handled);
  return !handled;
}

bool TvynHTTPComponentClient_OAuth2::DoAfterAuthorizeCode(const String& Code, const String& State,
                                                          const String& Scope, const String& RawParams) {
  bool handled = false;
  if (OnAfterAuthorizeCode) OnAfterAuthorizeCode(this, Code, State, Scope, RawParams, handled);
  return !handled;
}

void TvynHTTPComponentClient_OAuth2::DoErrorAuthorizeCode(const String& Error, const String& Error_Description,
                                                          const String& Error_URI, const String& State,
                                                          const String& RawParams) {
  if (OnErrorAuthorizeCode) OnErrorAuthorizeCode(this, Error, Error_Description, Error_URI, State, RawParams);
  // The general error event fires whether or not a specific handler is set.
  FireAuthTokenError(Error, Error_Description, RawParams);
}

bool TvynHTTPComponentClient_OAuth2::DoBeforeAccessToken(String& URL, String& Parameters) {
  bool handled = false;
  if (OnBeforeAccessToken) OnBeforeAccessToken(this, URL, Parameters, handled);
  return !handled;
}

bool TvynHTTPComponentClient_OAuth2::DoAfterAccessToken(const String& Access_Token, const String& Token_Type,
                                                        const String& Expires_In, const String& Refresh_Token,
                                                        const String& Scope, const String& RawParams) {
  bool handled = false;
  if (OnAfterAccessToken)
    OnAfterAccessToken(this, Access_Token, Token_Type, Expires_In, Refresh_Token, Scope, RawParams, handled);
  if (handled) return false;
  FireTokenOf(Access_Token, Token_Type, RawParams);
  return true;
}

void TvynHTTPComponentClient_OAuth2::DoErrorAccessToken(const String& Error, const String& Error_Description,
                                                        const String& Error_URI, const String& RawParams) {
  // The handler sees the error first; FireAuthTokenError then fires in every case.
  if (OnErrorAccessToken) OnErrorAccessToken(this, Error, Error_Description, Error_URI, RawParams);
  FireAuthTokenError(Error, Error_Description, RawParams);
}

bool TvynHTTPComponentClient_OAuth2::DoBeforeRefreshToken(String& URL, String& Parameters) {
  bool handled = false;
  if (OnBeforeRefreshToken) OnBeforeRefreshToken(this, URL, Parameters, handled);
  return !handled;
}

bool TvynHTTPComponentClient_OAuth2::DoAfterRefreshToken(const String& Access_Token, const String& Token_Type,
                                                         const String& Expires_In, const String& Refresh_Token,
                                                         const String& Scope, const String& RawParams) {
  bool handled = false;
  if (OnAfterRefreshToken)
    OnAfterRefreshToken(this, Access_Token, Token_Type, Expires_In, Refresh_Token, Scope, RawParams, handled);
  if (handled) return false;
  FireTokenOf(Access_Token, Token_Type, RawParams);
  return true;
}

void TvynHTTPComponentClient_OAuth2::DoErrorRefreshToken(const String& Error, const String& Error_Description,
                                                         const String& Error_URI, const String& RawParams) {
  if (OnErrorRefreshToken) OnErrorRefreshToken(this, Error, Error_Description, Error_URI, RawParams);
  FireAuthTokenError(Error, Error_Description, RawParams);
}

void TvynHTTPComponentClient_OAuth2::DoHTTPResponse(int& Code, String& Text) {
  // Code and Text are passed by reference so the handler can replace what the browser is sent.
  if (OnHTTPResponse) OnHTTPResponse(this, Code, Text);
}

}  // namespace vyn
