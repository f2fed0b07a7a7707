// ssecat: streams one URL as an event stream and writes every block to standard output
// byte for byte, the moment it arrives. Ctrl-C ends the stream (exit status 0); a second
// Ctrl-C ends the program at once.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vynEventSource.h"
#include "vynHTTP.h"
#include "vynHTTP_JWT_Client.h"
#include "vynHTTP_OAuth2_Client.h"
#include "vynIdCompressorZLib.h"
#include "vynRequestHeaders.h"
#include "vynRequestSetup.h"
#include "vynIdGlobal.h"
#include "vynIdGlobalProtocols.h"
#include "vynSystemServices.h"
#include "ssecatModes.h"

using namespace vyn;

namespace {

const char* const Usage =
    "usage: ssecat [options] URL\n"
    "Streams URL as Server-Sent Events and writes every block to standard output as it arrives.\n"
    "  --read-timeout MS     fail when nothing arrives for MS milliseconds (default: wait forever)\n"
    "  --connect-timeout MS  fail when the connection is not made within MS milliseconds\n"
    "  --charset NAME        character set named in the Accept header (default UTF-8; empty: none)\n"
    "  -H, --header 'N: V'   send this request header (repeatable); it replaces the one\n"
    "                        the client sends by itself, and 'N:' with no value drops it\n"
    "  -A, --user-agent TEXT the same as --header 'User-Agent: TEXT'\n"
    "  -X, --request METHOD  ask with this method (default GET; POST when a body is given)\n"
    "  -d, --data DATA       send DATA as the request body, with POST and Content-Type\n"
    "                        application/x-www-form-urlencoded; @FILE sends the file without\n"
    "                        its line ends (CR, LF), @- standard input; given again, the\n"
    "                        pieces are joined with '&'\n"
    "  --data-binary DATA    the same, but @FILE sends the file's bytes exactly\n"
    "  --json TEXT           send TEXT (or @FILE, @-) as it is, with POST, Content-Type and\n"
    "                        Accept application/json; given again, the pieces are joined\n"
    "                        (a --header for either field replaces it)\n"
    "  --compressed          ask for a gzip or deflate body and inflate it block by block as it\n"
    "                        arrives (without it, a compressed body is written as it comes)\n"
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
    "  --oauth2-port PORT    the port of the listener the browser is sent back to (default 8080)\n"
    "  --quiet               write nothing to standard output (for measurements)\n"
    "  --events              write one JSON object a line for every event dispatched:\n"
    "                        {\"t\": seconds since start, \"id\", \"event\", \"data\", \"retry\"}\n"
    "                        instead of the body\n"
    "  --timing              write to standard error when each block arrived (seconds since\n"
    "                        start), the gap since the block before and its size, and\n"
    "                        before the first block when the connection was being made\n"
    "                        (resolving, connecting, connected: TLS handshake included)\n"
    "  --timing=summary      at the end, the count of blocks and bytes and the gaps between\n"
    "                        blocks (p50, p99, max) instead\n"
    "  --validate            report on standard error every line a client ignores or that\n"
    "                        looks like a mistake, and headers that keep a stream from\n"
    "                        arriving as sent; a count at the end, exit status 3 when any\n"
    "  --max-time SECONDS    end the stream after SECONDS (exit status 0)\n"
    "  --reconnect           when the stream ends or fails on the way, connect again after\n"
    "                        the server's retry interval (default 3 s), sending Last-Event-ID\n"
    "                        with the last id seen; attempts that bring no event wait twice as\n"
    "                        long each time. 204 No Content, error statuses and an answer\n"
    "                        that is not text/event-stream end it\n"
    "  --max-retries N       with --reconnect, give up after N attempts in a row that brought\n"
    "                        no event (default: never)\n"
    "  --max-backoff SECONDS with --reconnect, the longest wait between attempts (default 60)\n"
    "  --idle-timeout auto|SECONDS  count the connection as dead (a peer gone without\n"
    "                        closing) after SECONDS without data, or with auto after 3 times\n"
    "                        the longest gap between blocks seen over the first 2 minutes\n"
    "                        (at least 1 s); then connect again with --reconnect, else fail\n"
    "Exit status: 0 when the stream ended or was cancelled, 1 on failure, 2 on bad usage,\n"
    "3 when --validate found a problem, 52 when the server closed without an answer.\n";

std::atomic<bool> GCancel{false};

// How credentials are sent: in the first scheme the server offers that the library
// knows, as Basic with the first request, or only in answer to one scheme's challenge.
enum class TAuthMode { amOffered, amBasic, amOnly };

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

// Writes all of AData to standard output; false when the output is gone.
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

// Standard output gathered across the blocks of one receive: a stream of small
// events costs one write per receive instead of one per event. A large block goes out
// as it is, uncopied. Flush runs before every receive, so nothing that arrived is held
// back while the stream waits.
class TGatheredOutput {
public:
  void Add(TIdBytesView ABytes) {
    if (FUsed + ABytes.size() > FBytes.size()) Flush();
    if (ABytes.size() >= kDirectBytes) {
      Flush();
      if (!FGone) FGone = !WriteAll(ABytes.data(), ABytes.size());
      return;
    }
    std::copy(ABytes.begin(), ABytes.end(), FBytes.begin() + static_cast<std::ptrdiff_t>(FUsed));
    FUsed += ABytes.size();
  }
  void Flush() {
    if (FUsed > 0 && !FGone) FGone = !WriteAll(FBytes.data(), FUsed);
    FUsed = 0;
  }
  // Standard output was closed or failed: the stream is of no more use.
  bool Gone() const { return FGone; }

private:
  static constexpr size_t kDirectBytes = 4096;
  TIdBytes FBytes = TIdBytes(64 * 1024);
  size_t FUsed = 0;
  bool FGone = false;
};

[[noreturn]] void Fail(const std::string& AMessage, int AStatus) {
  std::fprintf(stderr, "ssecat: %s\n", AMessage.c_str());
  if (AStatus == 2) std::fputs(Usage, stderr);
  std::exit(AStatus);
}

int ParseInt(const std::string& AOption, const char* AText, long AMinimum = 0,
             const char* AWhat = "a number of milliseconds") {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(AText, &end, 10);
  if (errno != 0 || end == AText || *end != '\0' || value < AMinimum || value > INT32_MAX)
    Fail(AOption + " needs " + AWhat + ", not '" + AText + "'", 2);
  return static_cast<int>(value);
}

// The engine's limit counts the answer that ends the call: N redirects followed take
// N + 1; -1 follows without limit.
int32_t RedirectMaximumFor(int AMaxRedirs) { return AMaxRedirs < 0 || AMaxRedirs == INT32_MAX ? INT32_MAX : AMaxRedirs + 1; }

bool IsRedirect(int32_t ACode) { return ACode / 100 == 3 && ACode != 304; }

// The status of a failed stream: 52 when a server that closed without an answer ended
// it, as curl has it, so that scripts can tell it apart; 1 otherwise (giving up included).
int FailureStatus(const TvynEventSourceEnd& AEnd) {
  if (AEnd.Reason != eseFailed || !AEnd.Error) return 1;
  try {
    std::rethrow_exception(AEnd.Error);
  } catch (const EIdHTTPEmptyReply&) {
    return 52;
  } catch (...) {
    return 1;
  }
}

// A prompt that the terminal does not take changes nothing: the answer is read all the same.
void WriteTerminal(int ATerminal, const std::string& AText) {
  if (::write(ATerminal, AText.data(), AText.size()) < 0) return;
}

// The password read from the terminal without echo, after a prompt naming AUser.
std::string AskPassword(const std::string& AUser) {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) Fail("no terminal to ask for the password of " + AUser + ": give -u USER:PASSWORD", 2);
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
  Fail("--tls-version takes 1.0, 1.1, 1.2 or 1.3, not '" + AText + "'", 2);
}

// The client with the user's header lines; a line it cannot use is a usage error.
class TSSECatClient : public TvynHeaderLinesClient {
public:
  void AddHeader(const std::string& ALine) {
    // One character per byte, as header lines are written: the value reaches the server
    // as the bytes given, whatever their encoding.
    Settle([&] {
      TvynHeaderLinesClient::AddHeader(TextFromBytes8Bit(reinterpret_cast<const uint8_t*>(ALine.data()), ALine.size()),
                                       u"--header");
    });
  }
  void AddImpliedHeader(const std::string& AName, const std::string& AValue) {
    Settle([&] { TvynHeaderLinesClient::AddImpliedHeader(FromUtf8(AName), FromUtf8(AValue)); });
  }
  void SetProxy(const std::string& AURL) {
    Settle([&] { SetProxyURL(*this, FromUtf8(AURL), u"--proxy"); });
  }
  void UseEnvironmentProxy(const String& AURL, const std::optional<std::string>& ANoProxy) {
    Settle([&] {
      UseProxy(*this, pcEnvironment, String(), AURL, ANoProxy ? std::optional<String>(FromUtf8(*ANoProxy)) : std::nullopt);
    });
  }

private:
  template <class TAction>
  static void Settle(TAction AAction) {
    try {
      AAction();
    } catch (const EvynRequestSetting& e) {
      Fail(ToUtf8(e.Message()), 2);
    }
  }
};

// --data, --data-binary, --json: "@FILE" the file's bytes ("@-" standard input), anything
// else the text itself.
std::string DataArgument(const std::string& AOption, const std::string& AText) {
  if (!AText.starts_with('@')) return AText;
  const std::string name = AText.substr(1);
  std::ifstream file;
  if (name != "-") {
    file.open(name, std::ios::binary);
    if (!file.is_open()) Fail(AOption + ": cannot read the file '" + name + "'", 2);
  }
  std::ostringstream bytes;
  bytes << (name == "-" ? std::cin : file).rdbuf();
  return bytes.str();
}

// The request body the data options build, piece by piece.
struct TRequestBody {
  TMemoryStream Bytes;
  bool Given = false;
  bool Json = false;

  // --json pieces are joined as they are, the others with '&'.
  void Add(const std::string& APiece, bool AJson) {
    if (Given && !AJson) Bytes.WriteBuffer("&", 1);
    Bytes.WriteBuffer(APiece.data(), static_cast<int64_t>(APiece.size()));
    Given = true;
    Json = Json || AJson;
  }
};

// --oauth2-grant: the grant by its name.
TvynOAuth2GrantTypes ParseOAuth2Grant(const std::string& AText) {
  if (AText == "code") return auth2Code;
  if (AText == "client-credentials") return auth2ClientCredentials;
  Fail("--oauth2-grant takes code or client-credentials, not '" + AText + "'", 2);
}

// --jwt-alg: the algorithm by its name in the token header.
TvynHTTP_JWT_Algorithm ParseJWTAlgorithm(const std::string& AText) {
  for (uint8_t a = jwtHS256; a <= jwtES512; ++a)
    if (ToUtf8(JWTAlgorithmText(static_cast<TvynHTTP_JWT_Algorithm>(a))) == AText)
      return static_cast<TvynHTTP_JWT_Algorithm>(a);
  Fail("--jwt-alg takes HS256, HS384, HS512, RS256, RS384, RS512, ES256, ES384 or ES512, not '" + AText + "'", 2);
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
  if (!file) Fail("--jwt-key: cannot read the key file '" + AKey + "'", 2);
  (alg <= jwtRS512 ? keys.RS()->PrivateKey() : keys.ES()->PrivateKey())->SetText(FromUtf8(pem.str()));
}

// Ends the stream from another thread (Ctrl-C, --max-time).
void EndStream(TvynEventSource& ASource) {
  GCancel = true;
  ASource.Close();
}

// --max-time and --max-backoff: seconds, fractions allowed.
double ParseSeconds(const std::string& AOption, const char* AText) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(AText, &end);
  if (errno != 0 || end == AText || *end != '\0' || !(value > 0) || value > 1e9)
    Fail(AOption + " needs a number of seconds, not '" + AText + "'", 2);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  // Ctrl-C and SIGTERM are taken by one thread with sigwait, so that the stream can be
  // ended at once even while the request waits in a receive.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Declared before the client, which refers to it until it is destroyed.
  TvynHTTPComponentClient_JWT jwt;
  TvynHTTPComponentClient_OAuth2 oauth2;
  TIdCompressorZLib zlib;
  TSSECatClient client;
  TvynEventSource source(&client);
  std::optional<std::string> jwtKey;
  String url;
  String charset = u"UTF-8";
  bool quiet = false;
  bool verify = true;
  int maxRedirs = client.RedirectMaximum() - 1;
  std::string user;
  std::string password;
  bool hasPassword = false;
  bool currentUser = false;  // -u :
  TAuthMode authMode = TAuthMode::amOffered;
  String onlyScheme;
  std::optional<std::string> proxyURL;  // "" for none, not even the environment's
  std::optional<std::string> noProxy;
  std::optional<std::string> proxyUser;
  std::optional<String> method;
  TRequestBody body;
  ssecat::TModeOptions modeOptions;
  double maxTime = 0;
  TvynEventSourceOptions& sourceOptions = source.Options();
  sourceOptions.Reconnect = false;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= args.size()) Fail(arg + " needs a value", 2);
      return args[++i].c_str();
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(Usage, stdout);
      return 0;
    } else if (arg == "--read-timeout") {
      client.SetReadTimeout(ParseInt(arg, value()));
    } else if (arg == "--connect-timeout") {
      client.SetConnectTimeout(ParseInt(arg, value()));
    } else if (arg == "--charset") {
      charset = FromUtf8(value());
    } else if (arg == "-H" || arg == "--header") {
      client.AddHeader(value());
    } else if (arg == "-A" || arg == "--user-agent") {
      client.AddHeader(std::string("User-Agent: ") + value());
    } else if (arg == "-X" || arg == "--request") {
      const std::string name = value();
      // A token: anything else would change the request line.
      const bool token = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
      });
      if (!token) Fail(arg + " takes a method name, not '" + name + "'", 2);
      method = FromUtf8(name);
    } else if (arg == "-d" || arg == "--data") {
      const std::string text = value();
      std::string data = DataArgument(arg, text);
      if (text.starts_with('@')) std::erase_if(data, [](char c) { return c == '\r' || c == '\n'; });
      body.Add(data, false);
    } else if (arg == "--data-binary") {
      body.Add(DataArgument(arg, value()), false);
    } else if (arg == "--json") {
      body.Add(DataArgument(arg, value()), true);
    } else if (arg == "--compressed") {
      client.SetCompressor(&zlib);
    } else if (arg == "-u" || arg == "--user") {
      const std::string credentials = value();
      const size_t colon = credentials.find(':');
      user = credentials.substr(0, colon);
      hasPassword = colon != std::string::npos;
      password = hasPassword ? credentials.substr(colon + 1) : std::string();
      currentUser = credentials == ":";
      if (user.empty() && !currentUser) Fail(arg + " takes USER:PASSWORD, USER or :, not '" + credentials + "'", 2);
    } else if (arg == "--basic") {
      authMode = TAuthMode::amBasic;
    } else if (arg == "--digest" || arg == "--ntlm" || arg == "--negotiate") {
      authMode = TAuthMode::amOnly;
      onlyScheme = arg == "--digest" ? u"Digest" : arg == "--ntlm" ? u"NTLM" : u"Negotiate";
    } else if (arg == "-L" || arg == "--location") {
      client.SetHandleRedirects(true);
    } else if (arg == "--max-redirs") {
      maxRedirs = ParseInt(arg, value(), -1, "a number of redirects (-1: no limit)");
    } else if (arg == "--tls-version") {
      client.TLSOptions()->SetVersion(ParseTLSVersion(value()));
    } else if (arg == "--tls-provider") {
      const std::string provider = value();
      if (provider != "openssl" && provider != "platform")
        Fail("--tls-provider takes openssl or platform, not '" + provider + "'", 2);
      client.TLSOptions()->SetIOHandler(provider == "platform" ? iohSChannel : iohOpenSSL);
    } else if (arg == "--cert-store-hash") {
      client.TLSOptions()->SChannel_Options()->SetCertHash(FromUtf8(value()));
    } else if (arg == "--ciphers") {
      client.TLSOptions()->SChannel_Options()->SetCipherList(FromUtf8(value()));
    } else if (arg == "--verify") {
      // Verifying is the default; scripts written for when it was not still pass it.
    } else if (arg == "-k" || arg == "--insecure") {
      verify = false;
    } else if (arg == "--ca") {
      client.TLSOptions()->SetRootCertFile(FromUtf8(value()));
    } else if (arg == "--cert") {
      client.TLSOptions()->SetCertFile(FromUtf8(value()));
    } else if (arg == "--key") {
      client.TLSOptions()->SetKeyFile(FromUtf8(value()));
    } else if (arg == "--password") {
      client.TLSOptions()->SetPassword(FromUtf8(value()));
    } else if (arg == "--alpn") {
      client.TLSOptions()->ALPNProtocols()->Add(FromUtf8(value()));
    } else if (arg == "--trace") {
      client.LogOptions()->SetFileName(FromUtf8(value()));
      client.SetLog(true);
    } else if (arg == "-x" || arg == "--proxy") {
      proxyURL = value();
    } else if (arg == "--noproxy") {
      noProxy = value();
    } else if (arg == "--proxy-user") {
      proxyUser = value();
    } else if (arg == "--bearer") {
      client.AddHeader(std::string("Authorization: Bearer ") + value());
    } else if (arg == "--jwt-alg") {
      jwt.JWTOptions()->Header()->Setalg(ParseJWTAlgorithm(value()));
    } else if (arg == "--jwt-key") {
      jwtKey = value();
    } else if (arg == "--jwt-claim") {
      const std::string claim = value();
      const size_t equals = claim.find('=');
      if (equals == std::string::npos || equals == 0) Fail(arg + " takes NAME=VALUE, not '" + claim + "'", 2);
      jwt.JWTOptions()->Payload()->AddKeyValue(FromUtf8(claim.substr(0, equals)), FromUtf8(claim.substr(equals + 1)));
    } else if (arg == "--jwt-refresh") {
      jwt.JWTOptions()->SetRefreshTokenAfter(ParseInt(arg, value(), 0, "a number of seconds"));
    } else if (arg == "--oauth2-token-url") {
      oauth2.AuthorizationServerOptions()->SetTokenURL(FromUtf8(value()));
    } else if (arg == "--oauth2-auth-url") {
      oauth2.AuthorizationServerOptions()->SetAuthURL(FromUtf8(value()));
    } else if (arg == "--oauth2-client-id") {
      oauth2.OAuth2Options()->SetClientId(FromUtf8(value()));
    } else if (arg == "--oauth2-client-secret") {
      oauth2.OAuth2Options()->SetPassword(FromUtf8(value()));
    } else if (arg == "--oauth2-scope") {
      oauth2.AuthorizationServerOptions()->Scope()->Add(FromUtf8(value()));
    } else if (arg == "--oauth2-grant") {
      oauth2.OAuth2Options()->SetGrantType(ParseOAuth2Grant(value()));
    } else if (arg == "--oauth2-port") {
      const int port = ParseInt(arg, value(), 1, "a port number");
      if (port > 65535) Fail(arg + " takes a port number, not " + std::to_string(port), 2);
      oauth2.LocalServerOptions()->SetPort(port);
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--events") {
      modeOptions.Events = true;
    } else if (arg == "--timing") {
      modeOptions.Timing = ssecat::TTiming::PerBlock;
    } else if (arg == "--timing=summary") {
      modeOptions.Timing = ssecat::TTiming::Summary;
    } else if (arg == "--validate") {
      modeOptions.Validate = true;
    } else if (arg == "--max-time") {
      maxTime = ParseSeconds(arg, value());
    } else if (arg == "--reconnect") {
      sourceOptions.Reconnect = true;
    } else if (arg == "--max-retries") {
      sourceOptions.MaxRetries = ParseInt(arg, value(), 0, "a number of attempts");
    } else if (arg == "--max-backoff") {
      sourceOptions.MaxBackoffMs = static_cast<int64_t>(ParseSeconds(arg, value()) * 1000);
    } else if (arg == "--idle-timeout") {
      const std::string text = value();
      sourceOptions.IdleTimeoutMs =
          text == "auto" ? TvynIdleWatch::Learnt : std::max<int64_t>(1, static_cast<int64_t>(ParseSeconds(arg, text.c_str()) * 1000));
    } else if (arg.size() > 1 && arg[0] == '-') {
      Fail("unknown option " + arg, 2);
    } else if (url.empty()) {
      url = FromUtf8(arg);
    } else {
      Fail("only one URL can be streamed", 2);
    }
  }
  if (url.empty()) Fail("no URL given", 2);
  // Options one provider would silently ignore are refused instead.
  const TvynIdHTTPTLS_Options* tls = client.TLSOptions();
  if (tls->IOHandler() == iohSChannel && (!tls->RootCertFile().empty() || !tls->KeyFile().empty()))
    Fail("--ca and --key are for --tls-provider openssl; the platform provider trusts its Root store and takes "
         "the key from the --cert PKCS#12 file",
         2);
  if (tls->IOHandler() == iohOpenSSL && !tls->SChannel_Options()->CertHash().empty())
    Fail("--cert-store-hash needs --tls-provider platform", 2);
  if (tls->IOHandler() == iohOpenSSL && !tls->SChannel_Options()->CipherList().empty())
    Fail("--ciphers needs --tls-provider platform", 2);
  // Credentials in the URL count unless -u gave some; the URL goes on without them.
  if (const TvynURLCredentials fromURL = TakeURLCredentials(url); fromURL.Given && user.empty()) {
    user = ToUtf8(fromURL.User);
    hasPassword = fromURL.HasPassword;
    password = ToUtf8(fromURL.Password);
  }
  if (!user.empty() || currentUser) {
    if (!hasPassword) password = AskPassword(user);
    client.Request().SetUsername(FromUtf8(user));
    client.Request().SetPassword(FromUtf8(password));
    // Sent at once as Basic, or in the scheme the server's challenge asks for.
    if (authMode == TAuthMode::amBasic) {
      client.Request().SetBasicAuthentication(true);
    } else {
      client.SetHTTPOptions(client.HTTPOptions() + TIdHTTPOptions{hoInProcessAuth});
      if (authMode == TAuthMode::amOnly) {
        client.OnSelectAuthorization = [onlyScheme](TObject*, TIdAuthenticationClass& AClass,
                                                    const TIdHeaderList& AChallenges) {
          AnswerOnly(onlyScheme, AClass, AChallenges);
        };
      }
    }
  }
  if (jwt.JWTOptions()->Header()->alg() != jwtNone) {
    if (!jwtKey) Fail("--jwt-alg needs --jwt-key", 2);
    SetJWTKey(*jwt.JWTOptions(), *jwtKey);
    client.Authentication()->Token()->SetJWT(&jwt);
  } else if (jwtKey) {
    Fail("--jwt-key needs --jwt-alg", 2);
  }
  if (!proxyURL)
    client.UseEnvironmentProxy(url, noProxy);
  else if (!proxyURL->empty())
    client.SetProxy(*proxyURL);
  if (proxyUser) {
    const size_t colon = proxyUser->find(':');
    client.Proxy()->SetUsername(FromUtf8(proxyUser->substr(0, colon)));
    client.Proxy()->SetPassword(colon == std::string::npos ? String() : FromUtf8(proxyUser->substr(colon + 1)));
  }
  client.TLSOptions()->SetVerifyCertificate(verify);
  if (!oauth2.AuthorizationServerOptions()->TokenURL().empty()) {
    TvynHTTPOAuth2_Options& options = *oauth2.OAuth2Options();
    // The secret goes as Basic credentials, the form every authorization server takes.
    if (!options.Password().empty()) options.SetUsername(options.ClientId());
    oauth2.HTTPClientOptions()->SetTLSOptions(client.TLSOptions());
    // A token request waits no longer than the stream's own requests would.
    if (client.ConnectTimeout() > 0) oauth2.HTTPClientOptions()->SetConnectTimeout(client.ConnectTimeout());
    if (client.ReadTimeout() > 0) oauth2.HTTPClientOptions()->SetReadTimeout(client.ReadTimeout());
    oauth2.OnBeforeAuthorizeCode = [](TObject*, String& URL, bool& Handled) {
      std::fprintf(stderr, "ssecat: sign in at %s\n", ToUtf8(URL).c_str());
      // Without a browser the URL above serves.
      OpenURL(URL);
      Handled = true;
    };
    // Signing in takes a person a while.
    if (options.GrantType() == auth2Code) client.Authentication()->Token()->SetReadTimeout(300000);
    client.Authentication()->Token()->SetOAuth(&oauth2);
  } else if (!oauth2.OAuth2Options()->ClientId().empty() || !oauth2.AuthorizationServerOptions()->AuthURL().empty()) {
    Fail("the --oauth2-* options need --oauth2-token-url", 2);
  }
  client.SetRedirectMaximum(RedirectMaximumFor(maxRedirs));
  body.Bytes.SetPosition(0);
  if (body.Json) {
    client.AddImpliedHeader("Content-Type", "application/json");
    client.AddImpliedHeader("Accept", "application/json");
  } else if (body.Given) {
    client.AddImpliedHeader("Content-Type", "application/x-www-form-urlencoded");
  }

  std::thread watcher([&source, &oauth2, &signals] {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) return;
    EndStream(source);
    oauth2.Abort();
    sigwait(&signals, &signal);
    _exit(130);
  });
  watcher.detach();

  TGatheredOutput output;
  ssecat::TModes modes(modeOptions, [&](TIdBytesView aBytes) {
    if (!quiet) output.Add(aBytes);
  });
  modes.Attach(source);
  source.OnBlock = [&](TIdBytesView aBytes, bool& Cancel) {
    modes.Block(aBytes, client.Response());
    if (!quiet && modes.PassesBody()) output.Add(aBytes);
    Cancel = output.Gone();
  };
  source.OnError = [&](const TvynEventSourceError& AError) {
    output.Flush();
    modes.AttemptEnded();
    if (!AError.WillRetry) return;
    const String lastId = source.LastEventId();
    std::fprintf(stderr, "ssecat: %s; connecting again in %.3f s%s\n",
                 AError.Error ? ToUtf8(AError.Message).c_str() : "the stream ended",
                 static_cast<double>(AError.RetryInMs) / 1000,
                 lastId.empty() ? "" : (" with Last-Event-ID " + ToUtf8(EscapedControls(lastId))).c_str());
  };
  client.OnStatus = [&](TObject*, TIdStatus AStatus, const String& AText) {
    if (AStatus == hsResolving || AStatus == hsConnecting || AStatus == hsConnected)
      modes.Step(ToUtf8(EscapedControls(AText)));
  };
  client.OnBeforeReceive = [&](TObject*) { output.Flush(); };
  // The stream matters more than its trace.
  client.OnLogFailed = [](TObject*, const String& AMessage) {
    std::fprintf(stderr, "ssecat: the trace stopped here, the stream goes on: %s\n", ToUtf8(AMessage).c_str());
  };
  // Larger receives than the library's default: a fast stream then costs a quarter of
  // the system calls, and a slow one still arrives block by block as it is sent.
  client.OnConnected = [&](TObject*) { client.IOHandler()->SetRecvBufferSize(128 * 1024); };
  std::optional<ssecat::TDeadline> deadline;
  if (maxTime > 0) deadline.emplace(maxTime, [&source] { EndStream(source); });
  TvynEventSourceRequest& request = source.Request();
  request.Method = method.value_or(body.Given ? u"POST" : u"GET");
  request.URL = url;
  request.Body = body.Given ? &body.Bytes : nullptr;
  request.Charset = charset;
  if (GCancel) source.Close();  // a Ctrl-C that came before the stream started
  const TvynEventSourceEnd end = source.Run();
  output.Flush();
  // The client outlives the output and the modes its handlers use: its closing, when main
  // returns, must not reach them.
  client.OnBeforeReceive = nullptr;
  client.OnStatus = nullptr;
  if (GCancel) return modes.Finish(client.Response(), false);
  switch (end.Reason) {
    case eseClosed:
    case eseEnded:
    case eseNoContent:
      return modes.Finish(client.Response(), true);
    case eseHTTPError:
      // The limit ends the call with the last redirect as its answer; one without a
      // Location was never followed.
      if (client.HandleRedirects() && IsRedirect(client.ResponseCode()) && !client.Response().Location().empty())
        Fail("maximum (" + std::to_string(maxRedirs) + ") redirects followed; " + ToUtf8(end.Message), 1);
      [[fallthrough]];
    default:
      Fail(ToUtf8(end.Message), FailureStatus(end));
  }
}
