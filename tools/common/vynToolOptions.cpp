#include "vynToolOptions.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "vynIdGlobal.h"
#include "vynIdGlobalProtocols.h"
#include "vynRequestSetup.h"
#include "vynSystemServices.h"

using namespace vyn;

namespace tool {

const char* const ConnectTimeoutHelp =
    "  --connect-timeout MS  fail when the connection is not made within MS milliseconds\n";

const char* const HeaderHelp =
    "  -H, --header 'N: V'   send this request header (repeatable); it replaces the one\n"
    "                        the client sends by itself, and 'N:' with no value drops it\n"
    "  -A, --user-agent TEXT the same as --header 'User-Agent: TEXT'\n";

const char* const ConnectionHelp =
    "  -u, --user USER:PASS  answer the server's challenge with these credentials, in the scheme\n"
    "                        it offers (USER alone: the password is asked for on the terminal);\n"
    "                        credentials in the URL (http://user:pass@host/...) count the same;\n"
    "                        -u : answers as the current user (the Kerberos ticket of\n"
    "                        KRB5CCNAME for Negotiate, the mechanism's user for NTLM)\n"
    "  --basic               send the credentials as Basic at once, without waiting for a challenge\n"
    "  --digest              answer only a Digest challenge, whatever else the server offers\n"
    "  --ntlm                answer only an NTLM challenge (USER may be DOMAIN\\USER)\n"
    "  --negotiate           answer only a Negotiate challenge: Kerberos for the service\n"
    "                        HTTP@host of the URL (USER may be USER@REALM), or NTLM when the\n"
    "                        server offers that as well\n"
    "                        (of --basic, --digest, --ntlm and --negotiate the last one counts)\n"
    "  -L, --location        follow redirects (otherwise a redirect fails with its Location)\n"
    "  --max-redirs N        with -L, follow at most N redirects (default 14; -1: no limit)\n"
    "  --tls-version V       1.0, 1.1, 1.2 or 1.3 (default: any)\n"
    "  --tls-provider P      openssl (default) or platform (the platform's TLS; it trusts the\n"
    "                        system's roots and its Root certificate store)\n"
    "  --ca FILE             trust the root certificates in FILE (PEM) as well as the system's\n"
    "  -k, --insecure        do not verify the server's certificate (verified by default:\n"
    "                        trusted root and host name; --verify is accepted and changes nothing)\n"
    "  --cert FILE           client certificate (platform: a PKCS#12 file with its key)\n"
    "  --cert-store-hash H   platform: the client certificate with this SHA-1 thumbprint\n"
    "                        from the personal certificate store\n"
    "  --ciphers LIST        platform: the algorithms allowed, CALG_ names separated by ':'\n"
    "                        (only the older systems' credentials, VYN_SCHANNEL_LEGACY=1, take them)\n"
    "  --key FILE            client key\n"
    "  --password TEXT       password of the client key (platform: of the PKCS#12 file)\n"
    "  --alpn NAME           offer this application protocol (repeatable)\n"
    "  --trace FILE          append the raw traffic to FILE: connect and close, every block\n"
    "                        sent and received (credentials included; a new FILE is made\n"
    "                        readable by its owner only)\n"
    "  -x, --proxy URL       connect through this proxy: http://[USER:PASS@]HOST[:PORT] asks\n"
    "                        it with CONNECT (also when no scheme is given); socks4://,\n"
    "                        socks4a://, socks5:// and socks5h:// speak SOCKS (socks4 resolves\n"
    "                        the target here, the others send its name; an address goes as one).\n"
    "                        The port defaults to 1080. Without -x the proxy is\n"
    "                        https_proxy's (https) or http_proxy's (http), else all_proxy's,\n"
    "                        unless no_proxy names the host; -x \"\" uses none\n"
    "  --noproxy LIST        hosts (and their domains) reached without the environment's\n"
    "                        proxy, separated by commas; replaces no_proxy; * for all\n"
    "  --proxy-user USER:PASS  the proxy's user name and password (replaces those in the URL),\n"
    "                        in the scheme its 407 offers: Basic, Digest or NTLM (USER may be\n"
    "                        DOMAIN\\USER)\n"
    "  --bearer TOKEN        send 'Authorization: Bearer TOKEN'\n"
    "  --jwt-alg ALG         sign a bearer token for every request: HS256, HS384, HS512 (the key\n"
    "                        is the secret itself), RS256, RS384, RS512, ES256, ES384, ES512 (the\n"
    "                        key is a PEM file of the private key)\n"
    "  --jwt-key SECRET|FILE the key of --jwt-alg\n"
    "  --jwt-claim NAME=VALUE  a payload claim (repeatable): true, false and integers are\n"
    "                        written as such, anything else as a string\n"
    "  --jwt-refresh SECONDS set iat and exp and sign anew after SECONDS (default 0: every\n"
    "                        request signs a token of its own, without iat and exp)\n"
    "  --oauth2-token-url URL  obtain an OAuth2 bearer token from this token endpoint (https)\n"
    "  --oauth2-grant G      code (default: the browser signs in at --oauth2-auth-url and is\n"
    "                        sent back to a listener on 127.0.0.1) or client-credentials\n"
    "  --oauth2-auth-url URL the authorization endpoint, for the code grant; the URL is also\n"
    "                        written to standard error, to be opened by hand\n"
    "  --oauth2-client-id ID the client's identifier\n"
    "  --oauth2-client-secret SECRET  the client's secret, sent as Basic credentials with the id\n"
    "  --oauth2-scope SCOPE  a scope to ask for (repeatable)\n"
    "  --oauth2-port PORT    the port of the listener the browser is sent back to (default 8080)\n";

namespace {

std::string GName = "vyn";
std::string GUsage;

// --digest, --ntlm, --negotiate: that scheme when any challenge line offers it, else no answer at all.
void AnswerOnly(const String& AScheme, TIdAuthenticationClass& AClass, const TIdHeaderList& AChallenges) {
  AClass = {};
  for (int i = 0; i < AChallenges.Count(); ++i) {
    String line = AChallenges[i];
    if (TextEqualsIgnoreCase(SplitOffToken(line, u" "), AScheme)) {
      AClass = FindAuthScheme(AScheme);
      return;
    }
  }
}

// The engine's limit counts the answer that ends the call: N redirects followed take
// N + 1; -1 follows without limit.
int32_t RedirectMaximumFor(int AMaxRedirs) { return AMaxRedirs < 0 || AMaxRedirs == INT32_MAX ? INT32_MAX : AMaxRedirs + 1; }

// A prompt that the terminal does not take changes nothing: the answer is read all the same.
void WriteTerminal(int ATerminal, const std::string& AText) {
  if (::write(ATerminal, AText.data(), AText.size()) < 0) return;
}

// The password read from the terminal without echo, after a prompt naming AUser.
std::string AskPassword(const std::string& AUser) {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) Fail("no terminal to ask for the password of " + AUser + ": give -u USER:PASSWORD", ExitUsage);
  WriteTerminal(tty, "Enter host password for user '" + AUser + "':");
  termios saved{};
  const bool echoOff = tcgetattr(tty, &saved) == 0;
  if (echoOff) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  std::string password;
  for (char c = 0;;) {
    const ssize_t n = ::read(tty, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    password += c;
  }
  if (echoOff) tcsetattr(tty, TCSAFLUSH, &saved);
  WriteTerminal(tty, "\n");
  ::close(tty);
  return password;
}

TwsTLSVersions ParseTLSVersion(const std::string& AText) {
  if (AText == "1.0") return tls1_0;
  if (AText == "1.1") return tls1_1;
  if (AText == "1.2") return tls1_2;
  if (AText == "1.3") return tls1_3;
  Fail("--tls-version takes 1.0, 1.1, 1.2 or 1.3, not '" + AText + "'", ExitUsage);
}

// --oauth2-grant: the grant by its name.
TvynOAuth2GrantTypes ParseOAuth2Grant(const std::string& AText) {
  if (AText == "code") return auth2Code;
  if (AText == "client-credentials") return auth2ClientCredentials;
  Fail("--oauth2-grant takes code or client-credentials, not '" + AText + "'", ExitUsage);
}

// --jwt-alg: the algorithm by its name in the token header.
TvynHTTP_JWT_Algorithm ParseJWTAlgorithm(const std::string& AText) {
  for (uint8_t a = jwtHS256; a <= jwtES512; ++a)
    if (ToUtf8(JWTAlgorithmText(static_cast<TvynHTTP_JWT_Algorithm>(a))) == AText)
      return static_cast<TvynHTTP_JWT_Algorithm>(a);
  Fail("--jwt-alg takes HS256, HS384, HS512, RS256, RS384, RS512, ES256, ES384 or ES512, not '" + AText + "'",
       ExitUsage);
}

// The JWT source signs with the key of its algorithm's family: the secret itself, or
// the private key read from a PEM file.
void SetJWTKey(TvynHTTP_JWT_Client_Options& AOptions, const std::string& AKey) {
  TvynHTTP_JWT_Client_Algorithms_Options& keys = *AOptions.Algorithms();
  const TvynHTTP_JWT_Algorithm alg = AOptions.Header()->alg();
  if (alg <= jwtHS512) {
    keys.HS()->SetSecret(FromUtf8(AKey));
    return;
  }
  std::ifstream file(AKey, std::ios::binary);
  std::ostringstream pem;
  pem << file.rdbuf();
  if (!file) Fail("--jwt-key: cannot read the key file '" + AKey + "'", ExitUsage);
  (alg <= jwtRS512 ? keys.RS()->PrivateKey() : keys.ES()->PrivateKey())->SetText(FromUtf8(pem.str()));
}

// Runs AAction; a setting it refuses is bad usage.
template <class TAction>
void Settle(TAction AAction) {
  try {
    AAction();
  } catch (const EvynRequestSetting& e) {
    Fail(ToUtf8(e.Message()), ExitUsage);
  }
}

}  // namespace

void SetProgram(std::string AName, std::string AUsage) {
  GName = std::move(AName);
  GUsage = std::move(AUsage);
}

const std::string& ProgramName() { return GName; }
const std::string& ProgramUsage() { return GUsage; }

void Tell(const std::string& AMessage) { std::fprintf(stderr, "%s: %s\n", GName.c_str(), AMessage.c_str()); }

void Fail(const std::string& AMessage, int AStatus) {
  Tell(AMessage);
  if (AStatus == ExitUsage) std::fputs(GUsage.c_str(), stderr);
  std::exit(AStatus);
}

int ParseInt(const std::string& AOption, const char* AText, long AMinimum, const char* AWhat) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(AText, &end, 10);
  if (errno != 0 || end == AText || *end != '\0' || value < AMinimum || value > INT32_MAX)
    Fail(AOption + " needs " + AWhat + ", not '" + AText + "'", ExitUsage);
  return static_cast<int>(value);
}

double ParseSeconds(const std::string& AOption, const char* AText) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(AText, &end);
  if (errno != 0 || end == AText || *end != '\0' || !(value > 0) || value > 1e9)
    Fail(AOption + " needs a number of seconds, not '" + AText + "'", ExitUsage);
  return value;
}

bool WriteAll(const uint8_t* AData, size_t ALength) {
  while (ALength > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, AData, ALength);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    AData += n;
    ALength -= static_cast<size_t>(n);
  }
  return true;
}

// ---- TToolClient -----------------------------------------------------------------------

void TToolClient::AddHeader(const std::string& ALine) {
  // One character per byte, as header lines are written: the value reaches the server
  // as the bytes given, whatever their encoding.
  Settle([&] {
    TvynHeaderLinesClient::AddHeader(TextFromBytes8Bit(reinterpret_cast<const uint8_t*>(ALine.data()), ALine.size()),
                                     u"--header");
  });
}

void TToolClient::AddImpliedHeader(const std::string& AName, const std::string& AValue) {
  Settle([&] { TvynHeaderLinesClient::AddImpliedHeader(FromUtf8(AName), FromUtf8(AValue)); });
}

void TToolClient::SetProxy(const std::string& AURL) {
  Settle([&] { SetProxyURL(*this, FromUtf8(AURL), u"--proxy"); });
}

void TToolClient::UseEnvironmentProxy(const String& AURL, const std::optional<std::string>& ANoProxy) {
  Settle([&] {
    UseProxy(*this, pcEnvironment, String(), AURL, ANoProxy ? std::optional<String>(FromUtf8(*ANoProxy)) : std::nullopt);
  });
}

// ---- TConnectionOptions ----------------------------------------------------------------

TConnectionOptions::TConnectionOptions() : FMaxRedirs(Client.RedirectMaximum() - 1) {}

bool TConnectionOptions::Take(const std::vector<std::string>& AArgs, size_t& AIndex) {
  const std::string& arg = AArgs[AIndex];
  auto value = [&]() -> const char* {
    if (AIndex + 1 >= AArgs.size()) Fail(arg + " needs a value", ExitUsage);
    return AArgs[++AIndex].c_str();
  };
  if (arg == "--connect-timeout") {
    Client.SetConnectTimeout(ParseInt(arg, value()));
  } else if (arg == "-H" || arg == "--header") {
    Client.AddHeader(value());
  } else if (arg == "-A" || arg == "--user-agent") {
    Client.AddHeader(std::string("User-Agent: ") + value());
  } else if (arg == "-u" || arg == "--user") {
    const std::string credentials = value();
    const size_t colon = credentials.find(':');
    FUser = credentials.substr(0, colon);
    FHasPassword = colon != std::string::npos;
    FPassword = FHasPassword ? credentials.substr(colon + 1) : std::string();
    FCurrentUser = credentials == ":";
    if (FUser.empty() && !FCurrentUser)
      Fail(arg + " takes USER:PASSWORD, USER or :, not '" + credentials + "'", ExitUsage);
  } else if (arg == "--basic") {
    FAuthMode = TAuthMode::amBasic;
  } else if (arg == "--digest" || arg == "--ntlm" || arg == "--negotiate") {
    FAuthMode = TAuthMode::amOnly;
    FOnlyScheme = arg == "--digest" ? u"Digest" : arg == "--ntlm" ? u"NTLM" : u"Negotiate";
  } else if (arg == "-L" || arg == "--location") {
    Client.SetHandleRedirects(true);
  } else if (arg == "--max-redirs") {
    FMaxRedirs = ParseInt(arg, value(), -1, "a number of redirects (-1: no limit)");
  } else if (arg == "--tls-version") {
    Client.TLSOptions()->SetVersion(ParseTLSVersion(value()));
  } else if (arg == "--tls-provider") {
    const std::string provider = value();
    if (provider != "openssl" && provider != "platform")
      Fail("--tls-provider takes openssl or platform, not '" + provider + "'", ExitUsage);
    Client.TLSOptions()->SetIOHandler(provider == "platform" ? iohSChannel : iohOpenSSL);
  } else if (arg == "--cert-store-hash") {
    Client.TLSOptions()->SChannel_Options()->SetCertHash(FromUtf8(value()));
  } else if (arg == "--ciphers") {
    Client.TLSOptions()->SChannel_Options()->SetCipherList(FromUtf8(value()));
  } else if (arg == "--verify") {
    // Verifying is the default; scripts written for when it was not still pass it.
  } else if (arg == "-k" || arg == "--insecure") {
    FVerify = false;
  } else if (arg == "--ca") {
    Client.TLSOptions()->SetRootCertFile(FromUtf8(value()));
  } else if (arg == "--cert") {
    Client.TLSOptions()->SetCertFile(FromUtf8(value()));
  } else if (arg == "--key") {
    Client.TLSOptions()->SetKeyFile(FromUtf8(value()));
  } else if (arg == "--password") {
    Client.TLSOptions()->SetPassword(FromUtf8(value()));
  } else if (arg == "--alpn") {
    Client.TLSOptions()->ALPNProtocols()->Add(FromUtf8(value()));
  } else if (arg == "--trace") {
    Client.LogOptions()->SetFileName(FromUtf8(value()));
    Client.SetLog(true);
  } else if (arg == "-x" || arg == "--proxy") {
    FProxyURL = value();
  } else if (arg == "--noproxy") {
    FNoProxy = value();
  } else if (arg == "--proxy-user") {
    FProxyUser = value();
  } else if (arg == "--bearer") {
    Client.AddHeader(std::string("Authorization: Bearer ") + value());
  } else if (arg == "--jwt-alg") {
    JWT.JWTOptions()->Header()->Setalg(ParseJWTAlgorithm(value()));
  } else if (arg == "--jwt-key") {
    FJWTKey = value();
  } else if (arg == "--jwt-claim") {
    const std::string claim = value();
    const size_t equals = claim.find('=');
    if (equals == std::string::npos || equals == 0) Fail(arg + " takes NAME=VALUE, not '" + claim + "'", ExitUsage);
    JWT.JWTOptions()->Payload()->AddKeyValue(FromUtf8(claim.substr(0, equals)), FromUtf8(claim.substr(equals + 1)));
  } else if (arg == "--jwt-refresh") {
    JWT.JWTOptions()->SetRefreshTokenAfter(ParseInt(arg, value(), 0, "a number of seconds"));
  } else if (arg == "--oauth2-token-url") {
    OAuth2.AuthorizationServerOptions()->SetTokenURL(FromUtf8(value()));
  } else if (arg == "--oauth2-auth-url") {
    OAuth2.AuthorizationServerOptions()->SetAuthURL(FromUtf8(value()));
  } else if (arg == "--oauth2-client-id") {
    OAuth2.OAuth2Options()->SetClientId(FromUtf8(value()));
  } else if (arg == "--oauth2-client-secret") {
    OAuth2.OAuth2Options()->SetPassword(FromUtf8(value()));
  } else if (arg == "--oauth2-scope") {
    OAuth2.AuthorizationServerOptions()->Scope()->Add(FromUtf8(value()));
  } else if (arg == "--oauth2-grant") {
    OAuth2.OAuth2Options()->SetGrantType(ParseOAuth2Grant(value()));
  } else if (arg == "--oauth2-port") {
    const int port = ParseInt(arg, value(), 1, "a port number");
    if (port > 65535) Fail(arg + " takes a port number, not " + std::to_string(port), ExitUsage);
    OAuth2.LocalServerOptions()->SetPort(port);
  } else {
    return false;
  }
  return true;
}

void TConnectionOptions::Apply(String& AURL, const String& AProxyFor) {
  // Options one provider would silently ignore are refused instead.
  const TvynIdHTTPTLS_Options* tls = Client.TLSOptions();
  if (tls->IOHandler() == iohSChannel && (!tls->RootCertFile().empty() || !tls->KeyFile().empty()))
    Fail("--ca and --key are for --tls-provider openssl; the platform provider trusts its Root store and takes "
         "the key from the --cert PKCS#12 file",
         ExitUsage);
  if (tls->IOHandler() == iohOpenSSL && !tls->SChannel_Options()->CertHash().empty())
    Fail("--cert-store-hash needs --tls-provider platform", ExitUsage);
  if (tls->IOHandler() == iohOpenSSL && !tls->SChannel_Options()->CipherList().empty())
    Fail("--ciphers needs --tls-provider platform", ExitUsage);
  // Credentials in the URL count unless -u gave some; the URL goes on without them.
  if (const TvynURLCredentials fromURL = TakeURLCredentials(AURL); fromURL.Given && FUser.empty()) {
    FUser = ToUtf8(fromURL.User);
    FHasPassword = fromURL.HasPassword;
    FPassword = ToUtf8(fromURL.Password);
  }
  if (!FUser.empty() || FCurrentUser) {
    if (!FHasPassword) FPassword = AskPassword(FUser);
    Client.Request().SetUsername(FromUtf8(FUser));
    Client.Request().SetPassword(FromUtf8(FPassword));
    // Sent at once as Basic, or in the scheme the server's challenge asks for.
    if (FAuthMode == TAuthMode::amBasic) {
      Client.Request().SetBasicAuthentication(true);
    } else {
      Client.SetHTTPOptions(Client.HTTPOptions() + TIdHTTPOptions{hoInProcessAuth});
      if (FAuthMode == TAuthMode::amOnly) {
        Client.OnSelectAuthorization = [onlyScheme = FOnlyScheme](TObject*, TIdAuthenticationClass& AClass,
                                                                  const TIdHeaderList& AChallenges) {
          AnswerOnly(onlyScheme, AClass, AChallenges);
        };
      }
    }
  }
  if (JWT.JWTOptions()->Header()->alg() != jwtNone) {
    if (!FJWTKey) Fail("--jwt-alg needs --jwt-key", ExitUsage);
    SetJWTKey(*JWT.JWTOptions(), *FJWTKey);
    Client.Authentication()->Token()->SetJWT(&JWT);
  } else if (FJWTKey) {
    Fail("--jwt-key needs --jwt-alg", ExitUsage);
  }
  if (!FProxyURL)
    Client.UseEnvironmentProxy(AProxyFor, FNoProxy);
  else if (!FProxyURL->empty())
    Client.SetProxy(*FProxyURL);
  if (FProxyUser) {
    const size_t colon = FProxyUser->find(':');
    Client.Proxy()->SetUsername(FromUtf8(FProxyUser->substr(0, colon)));
    Client.Proxy()->SetPassword(colon == std::string::npos ? String() : FromUtf8(FProxyUser->substr(colon + 1)));
  }
  Client.TLSOptions()->SetVerifyCertificate(FVerify);
  if (!OAuth2.AuthorizationServerOptions()->TokenURL().empty()) {
    TvynHTTPOAuth2_Options& options = *OAuth2.OAuth2Options();
    // The secret goes as Basic credentials, the form every authorization server takes.
    if (!options.Password().empty()) options.SetUsername(options.ClientId());
    OAuth2.HTTPClientOptions()->SetTLSOptions(Client.TLSOptions());
    // A token request waits no longer than the connection's own requests would.
    if (Client.ConnectTimeout() > 0) OAuth2.HTTPClientOptions()->SetConnectTimeout(Client.ConnectTimeout());
    if (Client.ReadTimeout() > 0) OAuth2.HTTPClientOptions()->SetReadTimeout(Client.ReadTimeout());
    OAuth2.OnBeforeAuthorizeCode = [](TObject*, String& URL, bool& Handled) {
      Tell("sign in at " + ToUtf8(URL));
      // Without a browser the URL above serves.
      OpenURL(URL);
      Handled = true;
    };
    // Signing in takes a person a while.
    if (options.GrantType() == auth2Code) Client.Authentication()->Token()->SetReadTimeout(300000);
    Client.Authentication()->Token()->SetOAuth(&OAuth2);
  } else if (!OAuth2.OAuth2Options()->ClientId().empty() || !OAuth2.AuthorizationServerOptions()->AuthURL().empty()) {
    Fail("the --oauth2-* options need --oauth2-token-url", ExitUsage);
  }
  Client.SetRedirectMaximum(RedirectMaximumFor(FMaxRedirs));
}

// ---- TDeadline -------------------------------------------------------------------------

TDeadline::TDeadline(double ASeconds, std::function<void()> AEnd) {
  FThread = std::thread([this, ASeconds, AEnd = std::move(AEnd)] {
    std::unique_lock lock(FLock);
    if (FChanged.wait_for(lock, std::chrono::duration<double>(ASeconds), [this] { return FDone; })) return;
    do AEnd();
    while (!FChanged.wait_for(lock, std::chrono::milliseconds(100), [this] { return FDone; }));
  });
}

TDeadline::~TDeadline() {
  {
    std::lock_guard lock(FLock);
    FDone = true;
  }
  FChanged.notify_all();
  FThread.join();
}

}  // namespace tool
