// The OAuth 2.0 token source. Start obtains a token by the configured grant:
// - authorization code: the local listener starts, the browser opens the authorization
//   URL (with a PKCE challenge unless turned off), and the redirect to the listener
//   carries the code, which is exchanged for a token on the listener's thread;
// - client credentials: the token request runs inside Start.
// A token response with a refresh token and a lifetime above 60 seconds arms a timer
// that renews the token after half the lifetime, then after each new full lifetime;
// Refresh renews it at once. Token requests are form-encoded POSTs sent only to https
// URLs, with connect and read time-outs; the token, or the reason there is none, is
// reported through OnAuthToken or OnAuthTokenError from whichever thread obtained it.
// An answer without a token that a header can carry is an error, never a token.
//
// Threads: the token requests and what they store (refresh token, lifetime, timer) are
// serialised, so that the listener's exchange, the timer's refresh and a caller's
// Refresh do not interleave. Event handlers run on the thread of the request they
// belong to, inside that serialisation: they may call Refresh, not the destructor.
// Abort may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "vynBase_Classes.h"
#include "vynIdException.h"
#include "vynHTTP_Client.h"
#include "vynHTTP_OAuth_Client.h"

namespace vyn {

class TIdSocketHandle;

// A token answer that holds no token a request can send.
VYN_EXCEPTION_CLASS(EvynOAuth2TokenResponse, EIdException);
// A token request ended by Abort.
VYN_EXCEPTION_CLASS(EvynOAuth2Aborted, EIdException);

// The grant Start runs.
enum TvynOAuth2GrantTypes : uint8_t {
  auth2Code,              // authorization code: the browser signs in, the local listener takes the code
  auth2ClientCredentials  // client credentials: the client's own identity, no person involved
};

// The client's identity and the grant Start runs.
class TvynHTTPOAuth2_Options : public TPersistent {
public:
  // Copies ClientId, ClientSecret, Username, Password, GrantType and PKCE; not the
  // values of the running authorization request (State, CodeVerifier).
  void Assign(const TPersistent* ASource) override;

  const String& ClientId() const { return FClientId; }
  void SetClientId(const String& AValue) { FClientId = AValue; }
  // Sent in the token request body when not empty.
  const String& ClientSecret() const { return FClientSecret; }
  void SetClientSecret(const String& AValue) { FClientSecret = AValue; }
  TvynOAuth2GrantTypes GrantType() const { return FGrantType; }
  void SetGrantType(TvynOAuth2GrantTypes AValue) { FGrantType = AValue; }
  // With a Username, token requests carry Basic credentials Username:Password.
  const String& Password() const { return FPassword; }
  void SetPassword(const String& AValue) { FPassword = AValue; }
  const String& Username() const { return FUsername; }
  void SetUsername(const String& AValue) { FUsername = AValue; }
  // Proof Key for Code Exchange (S256) on the authorization-code grant; on by default.
  bool PKCE() const { return FPKCE; }
  void SetPKCE(bool AValue) { FPKCE = AValue; }
  // The state of the current authorization request: 32 upper-case hexadecimal digits,
  // made on the first read after it was cleared.
  String State();
  void SetState(const String& AValue) { FState = AValue; }
  // The PKCE code verifier of the current authorization request: 43 characters of the
  // Base64url alphabet from 32 random bytes, made on the first read after it was cleared.
  String CodeVerifier();
  void SetCodeVerifier(const String& AValue) { FCodeVerifier = AValue; }

private:
  String FClientId;
  String FClientSecret;
  TvynOAuth2GrantTypes FGrantType = auth2Code;
  String FPassword;
  String FState;
  String FUsername;
  bool FPKCE = true;
  String FCodeVerifier;
};

// TLS, log and time-out settings of the token requests.
class TvynHTTPClient_Options : public TPersistent {
public:
  TvynHTTPClient_Options();
  ~TvynHTTPClient_Options() override;

  // Copies the TLS record, the log record and the time-outs.
  void Assign(const TPersistent* ASource) override;

  // Milliseconds a token request may take to connect, and to wait for each read; 0 or
  // less waits without limit.
  int32_t ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int32_t AValue) { FConnectTimeout = AValue; }
  int32_t ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int32_t AValue) { FReadTimeout = AValue; }

  // Requests are logged when its FileName is not empty.
  TvynHttpLogFile* LogOptions() const { return FLogOptions.get(); }
  void SetLogOptions(const TvynHttpLogFile* AValue) { FLogOptions->Assign(AValue); }
  TvynIdHTTPTLS_Options* TLSOptions() const { return FTLSOptions.get(); }
  void SetTLSOptions(const TvynIdHTTPTLS_Options* AValue) { FTLSOptions->Assign(AValue); }

private:
  std::unique_ptr<TvynHttpLogFile> FLogOptions;
  std::unique_ptr<TvynIdHTTPTLS_Options> FTLSOptions;
  int32_t FConnectTimeout = 30000;
  int32_t FReadTimeout = 30000;
};

using TvynOnAuth2BeforeAuthorizeCode = std::function<void(TObject* Sender, String& URL, bool& Handled)>;
using TvynOnAuth2AfterAuthorizeCode =
    std::function<void(TObject* Sender, const String& Code, const String& State, const String& Scope,
                       const String& RawParams, bool& Handled)>;
using TvynOnAuth2ErrorAuthorizeCode =
    std::function<void(TObject* Sender, const String& Error, const String& Error_Description,
                       const String& Error_URI, const String& State, const String& RawParams)>;
using TvynOnAuth2BeforeAccessToken =
    std::function<void(TObject* Sender, String& URL, String& Parameters, bool& Handled)>;
using TvynOnAuth2AfterAccessToken =
    std::function<void(TObject* Sender, const String& Access_Token, const String& Token_Type,
                       const String& Expires_In, const String& Refresh_Token, const String& Scope,
                       const String& RawParams, bool& Handled)>;
using TvynOnAuth2ErrorAccessToken = std::function<void(
    TObject* Sender, const String& Error, const String& Error_Description, const String& Error_URI,
    const String& RawParams)>;
using TvynOnAuth2BeforeRefreshToken = TvynOnAuth2BeforeAccessToken;
using TvynOnAuth2AfterRefreshToken = TvynOnAuth2AfterAccessToken;
using TvynOnAuth2ErrorRefreshToken = TvynOnAuth2ErrorAccessToken;
using TvynOnAuth2HTTPResponse = std::function<void(TObject* Sender, int& Code, String& Text)>;

// The members of a token response, each as text (escapes resolved), empty when absent.
struct TvynOAuth2TokenResponse {
  String Access_Token;
  String Token_Type;
  String Expires_In;
  String Refresh_Token;
  String Scope;
};

class TvynHTTPComponentClient_OAuth2 : public TvynHTTPComponentClient_OAuth {
public:
  explicit TvynHTTPComponentClient_OAuth2(TComponent* AOwner = nullptr);
  // Stops the listener and the timer, waiting for a running token request to end.
  ~TvynHTTPComponentClient_OAuth2() override;

  // Begins obtaining a token by GrantType. Missing settings, a browser that cannot be
  // opened, a listener that cannot start and (client credentials) an error escaping the
  // token request are raised, after the listener was stopped again.
  void Start() override;
  // Stops the listener and disarms the refresh timer.
  void Stop() override;
  // Renews the token now with aRefreshToken, on the caller's thread.
  void Refresh(const String& aRefreshToken);
  // Ends the token request under way at once, from any thread: its connection is shut
  // down and it fails with EvynOAuth2Aborted, reported as its other errors are; a
  // sign-in waiting for the browser's redirect ends with that error through
  // OnAuthTokenError, and its redirect is no longer taken. Token requests that follow
  // fail the same way, also the refresh timer's, until Start or Refresh is called again.
  void Abort();
  // AuthURL with the query of an authorization request: response_type, client_id,
  // redirect_uri, scope, state, and with PKCE code_challenge and its method.
  virtual String GetAuthorizationURL();

  // The refresh token in use (empty: none) and the lifetime of the last token, seconds.
  String RefreshToken() const;
  int32_t ExpiresIn() const;

  TvynHTTPOAuth2_Options* OAuth2Options() const { return FOAuth2Options.get(); }
  void SetOAuth2Options(const TvynHTTPOAuth2_Options* AValue) { FOAuth2Options->Assign(AValue); }
  TvynHTTPClient_Options* HTTPClientOptions() const { return FHTTPClientOptions.get(); }
  void SetHTTPClientOptions(const TvynHTTPClient_Options* AValue) { FHTTPClientOptions->Assign(AValue); }

  TvynOnAuth2AfterAuthorizeCode OnAfterAuthorizeCode;
  TvynOnAuth2BeforeAuthorizeCode OnBeforeAuthorizeCode;
  TvynOnAuth2ErrorAuthorizeCode OnErrorAuthorizeCode;
  TvynOnAuth2BeforeAccessToken OnBeforeAccessToken;
  TvynOnAuth2AfterAccessToken OnAfterAccessToken;
  TvynOnAuth2ErrorAccessToken OnErrorAccessToken;
  TvynOnAuth2BeforeRefreshToken OnBeforeRefreshToken;
  TvynOnAuth2AfterRefreshToken OnAfterRefreshToken;
  TvynOnAuth2ErrorRefreshToken OnErrorRefreshToken;
  TvynOnAuth2HTTPResponse OnHTTPResponse;

protected:
  virtual void OnRefreshTimer(TObject* Sender);
  virtual void OnRefreshTimerException(TObject* Sender, const std::exception& E);
  // Exchanges Code; whether the answer's status lies in 200 to 299 (false when nothing
  // was sent).
  virtual bool RequestTokenWithCode(const String& Code, String& Response, String& Message);
  virtual void RequestAuthorizationCode();
  virtual void DoStart();
  virtual bool DoBeforeAuthorizeCode(String& URL);
  virtual bool DoAfterAuthorizeCode(const String& Code, const String& State, const String& Scope,
                                    const String& RawParams);
  virtual bool DoBeforeAccessToken(String& URL, String& Parameters);
  virtual bool DoAfterAccessToken(const String& Access_Token, const String& Token_Type, const String& Expires_In,
                                  const String& Refresh_Token, const String& Scope, const String& RawParams);
  virtual void DoErrorAccessToken(const String& Error, const String& Error_Description, const String& Error_URI,
                                  const String& RawParams);
  virtual bool DoBeforeRefreshToken(String& URL, String& Parameters);
  virtual bool DoAfterRefreshToken(const String& Access_Token, const String& Token_Type, const String& Expires_In,
                                   const String& Refresh_Token, const String& Scope, const String& RawParams);
  virtual void DoErrorRefreshToken(const String& Error, const String& Error_Description, const String& Error_URI,
                                   const String& RawParams);
  virtual void DoHTTPResponse(int& Code, String& Text);

  void HandleRedirect(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                      TIdHTTPResponseInfo* AResponseInfo) override;

  void DoErrorAuthorizeCode(const String& Error, const String& Error_Description, const String& Error_URI,
                            const String& State, const String& RawParams);
  // The code exchange (ACode) or the client-credentials request (GrantType); AStatus is
  // 0 and the texts empty when nothing was sent.
  void RequestAccessToken(const String& ACode, int32_t& AStatus, String& AResponse, String& AMessage);
  static TvynOAuth2TokenResponse ParseTokenResponse(const String& AText);
  void ProcessAccessToken(const String& AText);
  // An error answer's "error", "error_description" and "error_uri", reported through
  // the refresh or the access-token error event.
  void ParseTokenError(const String& AText, bool ARefresh);
  void RefreshAccessToken(const String& ARefreshToken);
  void ProcessRefreshToken(const String& AText);
  // Arms the timer for ASeconds (disarmed first); more than 2147483 leave it off.
  void SetRefreshTimer(int32_t ASeconds);
  // Also forgets the awaited redirect, so that a listener started again does not take
  // the state of an earlier sign-in.
  void StopLocalServer() override;
  // Made on first use; none once the destructor runs.
  TvynTimer* Timer();

private:
  // Marks the source aborted and shuts the running token request's socket until the
  // request lets go of it (at most 2 s; never waiting on the request's own thread).
  void AbortTokenRequest();
  // A temporary client for one token request, set up from the options.
  std::unique_ptr<TvynIdHTTP> NewTokenClient();
  // POSTs ASource to AURL with AHTTP, which Abort can end meanwhile: a failure of an
  // aborted request is raised as EvynOAuth2Aborted.
  void PostToken(TvynIdHTTP& AHTTP, const String& AURL, TStream* ASource, TStream* AContent);
  // The token the answer carries, with its type ("Bearer" when it names none), to
  // OnAuthToken; EvynOAuth2TokenResponse when there is none a header can carry.
  void FireTokenOf(const String& AToken, const String& ATokenType, const String& AAnswer);
  // Called by the token client on the request's thread once its socket exists:
  // EvynOAuth2Aborted after an Abort, otherwise the socket is kept for Abort to shut.
  void TokenSocketAllocated(TIdSocketHandle* ASocket);
  // Whether a token request may go to AURL: not when a "Before" handler took it over
  // or the URL is not https. The reason is reported through OnAuthTokenError, so that
  // a request waiting for the token does not wait in vain.
  bool MaySend(bool ASend, const String& AURL);
  // "&name=" and the form-encoded value: one field of a token request body.
  static String FormField(const String& AName, const String& AValue);

  // Serialises the token requests and what they store; recursive, so that a handler
  // may call Refresh.
  mutable std::recursive_mutex FTokenLock;
  bool FClosing = false;  // set by the destructor: no timer is armed any more
  std::unique_ptr<TvynTimer> FTimer;
  String FRefreshToken;
  int32_t FExpiresIn = 0;
  std::unique_ptr<TvynHTTPOAuth2_Options> FOAuth2Options;
  std::unique_ptr<TvynHTTPClient_Options> FHTTPClientOptions;

  // Abort's hold on the token request: set by Abort until Start or Refresh; the socket
  // of the running request (none before it is made and after the request).
  std::mutex FAbortLock;
  std::condition_variable FTokenRequestDone;
  bool FAborted = false;
  bool FTokenRequestRunning = false;
  TIdSocketHandle* FTokenSocket = nullptr;
  std::thread::id FTokenRequestThread;
  // The state the one redirect of the sign-in under way must carry; empty when no
  // redirect is awaited (none yet, or the one was taken).
  std::mutex FRedirectLock;
  String FAwaitedState;
};

}  // namespace vyn
