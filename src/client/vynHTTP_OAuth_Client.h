// The base of the OAuth token sources: the authorization server's endpoints and scope,
// and the small local listener that receives the browser's redirect. The flow itself
// (Start and the redirect handler) is added by the grant's class.
//
// Threads: the records are used by one thread at a time, as every option record; the token
// sources' own rules are those of the grant's class (vynHTTP_OAuth2_Client.h). The listener
// calls its handler on the thread of each connection.
#pragma once

#include <cstdint>
#include <memory>

#include "vynHTTP_AuthToken.h"
#include "vynWSHTTPServer.h"

namespace vyn {

// The listener's TLS settings, with the port it listens on while SSL is on.
class TvynHTTPOAuthSSL_Options : public TvynWSSSL_Options {};

// The listener's request log.
class TvynHTTPOAuthLogFile : public TvynWSLogFile {};

// Where the local listener binds, and the redirect URL the authorization server is given.
class TvynHTTPOAuth_LocalServerOptions : public TPersistent {
public:
  TvynHTTPOAuth_LocalServerOptions();
  ~TvynHTTPOAuth_LocalServerOptions() override;

  // Copies IP, RedirectURL, Port, SSL and the values of the TLS and log records.
  void Assign(const TPersistent* ASource) override;

  // RedirectURL when set; otherwise "http://IP:Port" ("https://" with SSL).
  String GetURL() const;

  const String& IP() const { return FIP; }
  void SetIP(const String& AValue) { FIP = AValue; }
  // Created on first read.
  TvynHTTPOAuthLogFile* LogOptions();
  void SetLogOptions(const TvynHTTPOAuthLogFile* AValue) { LogOptions()->Assign(AValue); }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t AValue) { FPort = AValue; }
  const String& RedirectURL() const { return FRedirectURL; }
  void SetRedirectURL(const String& AValue) { FRedirectURL = AValue; }
  bool SSL() const { return FSSL; }
  void SetSSL(bool AValue) { FSSL = AValue; }
  TvynHTTPOAuthSSL_Options* SSLOptions() const { return FSSLOptions.get(); }
  void SetSSLOptions(const TvynHTTPOAuthSSL_Options* AValue) { FSSLOptions->Assign(AValue); }

private:
  String FIP = u"127.0.0.1";
  std::unique_ptr<TvynHTTPOAuthLogFile> FLogOptions;
  int32_t FPort = 8080;
  String FRedirectURL;
  bool FSSL = false;
  std::unique_ptr<TvynHTTPOAuthSSL_Options> FSSLOptions;
};

// The authorization server: its two endpoints and the scope asked for, one per line.
class TvynHTTPOAuth_AuthorizationServer : public TPersistent {
public:
  TvynHTTPOAuth_AuthorizationServer();
  ~TvynHTTPOAuth_AuthorizationServer() override;

  // Copies AuthURL, TokenURL and the text of Scope.
  void Assign(const TPersistent* ASource) override;

  // The scope lines, trimmed, joined by blanks; empty lines before the first non-empty
  // one vanish, a later empty line adds a blank.
  String GetScopeUnEncoded() const;
  // GetScopeUnEncoded path-encoded, with "/" and ":" encoded too.
  String GetScope() const;

  const String& AuthURL() const { return FAuthURL; }
  void SetAuthURL(const String& AValue) { FAuthURL = AValue; }
  TStringList* Scope() const { return FScope.get(); }
  void SetScope(const TStrings* AValue) { FScope->Assign(AValue); }
  const String& TokenURL() const { return FTokenURL; }
  void SetTokenURL(const String& AValue) { FTokenURL = AValue; }

private:
  String FAuthURL;
  std::unique_ptr<TStringList> FScope;
  String FTokenURL;
};

class TvynHTTPComponentClient_OAuth : public TvynHTTPComponentClientAuthToken_Base {
public:
  explicit TvynHTTPComponentClient_OAuth(TComponent* AOwner = nullptr);
  // Stops the listener; a class that handles redirects stops it in its own destructor
  // already, before its handler goes.
  ~TvynHTTPComponentClient_OAuth() override;

  // Stops the local listener.
  virtual void Stop();

  TvynHTTPOAuth_AuthorizationServer* AuthorizationServerOptions() const { return FAuthorizationServerOptions.get(); }
  void SetAuthorizationServerOptions(const TvynHTTPOAuth_AuthorizationServer* AValue) {
    FAuthorizationServerOptions->Assign(AValue);
  }
  TvynHTTPOAuth_LocalServerOptions* LocalServerOptions() const { return FLocalServerOptions.get(); }
  void SetLocalServerOptions(const TvynHTTPOAuth_LocalServerOptions* AValue) { FLocalServerOptions->Assign(AValue); }
  // The listener; none before the first start.
  TvynWSHTTPServer* HTTPServer() const { return FHTTPServer.get(); }

protected:
  // Every GET the listener receives; runs on the connection's thread.
  virtual void HandleRedirect(TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                              TIdHTTPResponseInfo* AResponseInfo) = 0;
  // Creates the listener on first use and activates it on IP and Port unless it is
  // active already; the log settings are taken at every call. Activation errors are
  // raised.
  virtual void StartLocalServer();
  // Deactivates the listener and drops its bindings, when it is active.
  virtual void StopLocalServer();
  // Stops the listener and waits for the handlers still running on its connections: a
  // subclass's destructor calls it first, since those handlers call into the subclass.
  void EndLocalServer();

private:
  std::unique_ptr<TvynWSHTTPServer> FHTTPServer;
  std::unique_ptr<TvynHTTPOAuth_AuthorizationServer> FAuthorizationServerOptions;
  std::unique_ptr<TvynHTTPOAuth_LocalServerOptions> FLocalServerOptions;
};

}  // namespace vyn
