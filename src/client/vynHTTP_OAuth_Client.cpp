/*
 * Implements the base token source's option records and its local listener. Each record's Assign
 * copies from a source of its own type and hands any other source to TPersistent::Assign. The
 * listener is built on the first start and kept across stops until EndLocalServer drops it. Its
 * bindings are cleared on every stop and every failed activation, so each start binds IP and Port
 * once, afresh. GET requests reach HandleRedirect; other methods get 405.
 */
#include "vynHTTP_OAuth_Client.h"

#include "vynIdURI.h"

namespace vyn {

TvynHTTPOAuth_LocalServerOptions::TvynHTTPOAuth_LocalServerOptions()
    : FSSLOptions(std::make_unique<TvynHTTPOAuthSSL_Options>()) {}

TvynHTTPOAuth_LocalServerOptions::~TvynHTTPOAuth_LocalServerOptions() = default;

void TvynHTTPOAuth_LocalServerOptions::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TvynHTTPOAuth_LocalServerOptions*>(ASource)) {
    FIP = source->FIP;
    FRedirectURL = source->FRedirectURL;
    FPort = source->FPort;
    FSSL = source->FSSL;
    FSSLOptions->Assign(source->FSSLOptions.get());
    // The log record is made only when first read, so copying it through LogOptions() creates it
    // here when the source has one.
    if (source->FLogOptions) {
      LogOptions()->Assign(source->FLogOptions.get());
    } else if (FLogOptions) {
      // The source's record was never made: its values are the defaults.
      FLogOptions->SetEnabled(false);
      FLogOptions->SetFileName({});
    }
    return;
  }
  TPersistent::Assign(ASource);
}

TvynHTTPOAuthLogFile* TvynHTTPOAuth_LocalServerOptions::LogOptions() {
  if (!FLogOptions) FLogOptions = std::make_unique<TvynHTTPOAuthLogFile>();
  return FLogOptions.get();
}

String TvynHTTPOAuth_LocalServerOptions::GetURL() const {
  if (!FRedirectURL.empty()) return FRedirectURL;
  return (FSSL ? u"https://" : u"http://") + FIP + u":" + IntToStr(FPort);
}

TvynHTTPOAuth_AuthorizationServer::TvynHTTPOAuth_AuthorizationServer() : FScope(std::make_unique<TStringList>()) {}

TvynHTTPOAuth_AuthorizationServer::~TvynHTTPOAuth_AuthorizationServer() = default;

void TvynHTTPOAuth_AuthorizationServer::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TvynHTTPOAuth_AuthorizationServer*>(ASource)) {
    FAuthURL = source->FAuthURL;
    FTokenURL = source->FTokenURL;
    FScope->SetText(source->FScope->Text());
    return;
  }
  TPersistent::Assign(ASource);
}

String TvynHTTPOAuth_AuthorizationServer::GetScopeUnEncoded() const {
  String scope;
  for (int i = 0; i < FScope->Count(); ++i) {
    const String line = Trim(FScope->Get(i));
    // The separator depends only on whether anything was collected yet: the lines "a", "", "b"
    // give "a", then "a ", then "a  b", with two blanks.
    if (scope.empty()) scope = line;
    else scope += u" " + line;
  }
  return scope;
}

String TvynHTTPOAuth_AuthorizationServer::GetScope() const {
  String scope;
  // Every character PathEncode returns is kept except "/" and ":". For example, "api:read/all"
  // ends as "api%3Aread%2Fall" when PathEncode passes those two through.
  for (const char16_t c : TIdURI::PathEncode(GetScopeUnEncoded())) {
    if (c == u'/') scope += u"%2F";
    else if (c == u':') scope += u"%3A";
    else scope += c;
  }
  return scope;
}

TvynHTTPComponentClient_OAuth::TvynHTTPComponentClient_OAuth(TComponent* AOwner)
    : TvynHTTPComponentClientAuthToken_Base(AOwner),
      FAuthorizationServerOptions(std::make_unique<TvynHTTPOAuth_AuthorizationServer>()),
      FLocalServerOptions(std::make_unique<TvynHTTPOAuth_LocalServerOptions>()) {}

TvynHTTPComponentClient_OAuth::~TvynHTTPComponentClient_OAuth() { StopLocalServer(); }

void TvynHTTPComponentClient_OAuth::Stop() { StopLocalServer(); }

void TvynHTTPComponentClient_OAuth::StartLocalServer() {
  if (!FHTTPServer) {
    FHTTPServer = std::make_unique<TvynWSHTTPServer>();
    FHTTPServer->OnCommandGet = [this](TIdContext* AContext, TIdHTTPRequestInfo* ARequestInfo,
                                       TIdHTTPResponseInfo* AResponseInfo) {
      // The browser comes back with a GET; any other request is not the redirect.
      if (ARequestInfo->Command() != u"GET") {
        // The request is answered here and never reaches HandleRedirect.
        AResponseInfo->SetResponseNo(405);
        AResponseInfo->CustomHeaders().SetValues(u"Allow", u"GET");
        return;
      }
      HandleRedirect(AContext, ARequestInfo, AResponseInfo);
    };
  }
  TvynHTTPOAuthLogFile* log = FLocalServerOptions->LogOptions();
  FHTTPServer->LogFile()->SetEnabled(log->Enabled());
  FHTTPServer->LogFile()->SetFileName(log->FileName());
  if (FHTTPServer->Active()) return;
  FHTTPServer->SetPort(FLocalServerOptions->Port());
  FHTTPServer->SetSSL(FLocalServerOptions->SSL());
  FHTTPServer->SetSSLOptions(FLocalServerOptions->SSLOptions());
  const String& ip = FLocalServerOptions->IP();
  FHTTPServer->Bindings().Add(ip, static_cast<uint16_t>(FLocalServerOptions->Port()),
                              ip.find(u':') == String::npos ? Id_IPv4 : Id_IPv6);
  try {
    FHTTPServer->SetActive(true);
  } catch (...) {
    // A later start binds anew rather than on top of this binding.
    FHTTPServer->Bindings().Clear();
    throw;
  }
}

// Destroying the listener ends it; HTTPServer() then returns none, and the next StartLocalServer
// builds a new one with its handler.
void TvynHTTPComponentClient_OAuth::EndLocalServer() { FHTTPServer.reset(); }

void TvynHTTPComponentClient_OAuth::StopLocalServer() {
  // A listener that was never made or is already inactive is left alone, so Stop and the
  // destructors may both call this.
  if (!FHTTPServer || !FHTTPServer->Active()) return;
  FHTTPServer->SetActive(false);
  // Without clearing, the next start would add its binding beside the old one.
  FHTTPServer->Bindings().Clear();
}

}  // namespace vyn
