// The component and ssecat through real proxies on loopback: squid and tinyproxy for
// CONNECT with their Basic 407s, apache2 for CONNECT with its NTLM 407s, microsocks for
// SOCKS 5 with and without a login, dante for SOCKS 4 and 5 and their error replies,
// ssh -D for SOCKS 4a. Each proxies the same event stream over http and over https
// (verified against the test CA), which must arrive byte for byte, and over http from
// an origin on [::1] (the IPv4 proxy reaches it; SOCKS 4 refuses it). Each test starts
// its peers once and runs its cases in a table.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vynBuildTree.h"
#include "vynChildProcess.h"
#include "vynDaemon.h"
#include "vynDante.h"
#include "vynDigestServers.h"
#include "vynHTTP.h"
#include "vynIdAuthentication.h"
#include "vynLoopbackPeer.h"
#include "vynNginx.h"
#include "vynOpenSSLPeer.h"
#include "vynRaised.h"
#include "vynSquid.h"
#include "vynSshSocks.h"
#include "vynTinyproxy.h"

namespace vyn {
namespace {

using test::Raised;

using test::TTestCertificates;

// Enough events to take many receives, each numbered so that a lost, doubled or
// foreign byte shows.
const std::string& EventStream() {
  static const std::string stream = [] {
    std::string s;
    for (int i = 1; i <= 2000; ++i)
      s += "id: " + std::to_string(i) + "\nevent: tick\ndata: {\"counter\":" + std::to_string(i) + "}\n\n";
    return s;
  }();
  return stream;
}

// nginx serving EventStream() at /events over http and https, and over http on [::1].
class TEventOrigin {
public:
  bool Start() {
    const TTestCertificates& certs = TTestCertificates::Get();
    if (!certs.Ok) {
      ADD_FAILURE() << "no test certificates";
      return false;
    }
    // nginx takes the first free port for http; the one after it is free as well.
    FTLSPort = static_cast<uint16_t>(test::FindFreePortRange(2) + 1);
    // A port the system has just found free on [::1].
    FIPv6Port = test::TLoopbackListener(true).Port();
    FNginx.WriteFile("events", EventStream());
    FNginx.AddServerConfig("listen [::1]:" + std::to_string(FIPv6Port) + ";");
    FNginx.AddServerConfig("listen 127.0.0.1:" + std::to_string(FTLSPort) + " ssl;\nssl_certificate " + certs.ServerCert +
                           ";\nssl_certificate_key " + certs.ServerKey +
                           ";\nlocation = /events { default_type text/event-stream; }");
    return FNginx.Start();
  }
  std::string URL(const std::string& AScheme, const std::string& AHost = "127.0.0.1") const {
    return AScheme + "://" + AHost + ":" + std::to_string(AScheme == "https" ? FTLSPort : FNginx.Port()) + "/events";
  }
  std::string IPv6URL() const { return "http://[::1]:" + std::to_string(FIPv6Port) + "/events"; }

private:
  test::TNginx FNginx;
  uint16_t FTLSPort = 0;
  uint16_t FIPv6Port = 0;
};

struct TProxy {
  TwsProxy Type;
  uint16_t Port;
  const char16_t* User = u"";
  const char16_t* Password = u"";
};

// The stream as the component hands it out through AProxy, one byte per character; an
// error ends it with the error's text.
std::string StreamThrough(const TProxy& AProxy, const std::string& AURL) {
  TvynHTTP1Client client;
  TvynHTTPProxy_Options* proxy = client.Proxy();
  proxy->SetEnabled(true);
  proxy->SetProxyType(AProxy.Type);
  proxy->SetHost(u"127.0.0.1");
  proxy->SetPort(AProxy.Port);
  proxy->SetUsername(AProxy.User);
  proxy->SetPassword(AProxy.Password);
  client.TLSOptions()->SetRootCertFile(FromUtf8(TTestCertificates::Get().CACert));
  client.TLSOptions()->SetVerifyCertificate(true);
  client.SetReadTimeout(10000);
  std::string received;
  client.OnSSEMessage = [&](TObject*, const String& aMessage, bool&) {
    for (char16_t c : aMessage) received += static_cast<char>(c);
  };
  const std::string error = Raised([&] { client.GetSSE(FromUtf8(AURL), u"UTF-8"); });
  return error == "(none)" ? received : error;
}

// The same through ssecat with AProxyArgs; its failure message when it fails.
std::string CatThrough(const std::vector<std::string>& AProxyArgs, const std::string& AURL) {
  std::vector<std::string> args = AProxyArgs;
  for (const std::string& a : {std::string("--read-timeout"), std::string("10000"), std::string("--ca"),
                               TTestCertificates::Get().CACert, AURL})
    args.push_back(a);
  test::TChildProcess cat(VYN_SSECAT, args);
  const int status = cat.WaitForExit(20000);
  return status == 0 ? cat.Stdout() : "status " + std::to_string(status) + ": " + cat.Stderr();
}

std::string ProxyURL(const std::string& AScheme, uint16_t APort, const std::string& ALogin = "") {
  return AScheme + "://" + ALogin + "127.0.0.1:" + std::to_string(APort);
}

// Both schemes, through the component and through ssecat.
void ExpectStreams(const TProxy& AProxy, const std::vector<std::string>& ACatArgs, const TEventOrigin& AOrigin,
                   const std::string& ATargetHost = "127.0.0.1") {
  for (const char* scheme : {"http", "https"}) {
    const std::string url = AOrigin.URL(scheme, ATargetHost);
    EXPECT_TRUE(StreamThrough(AProxy, url) == EventStream()) << url << ": " << StreamThrough(AProxy, url).substr(0, 200);
    const std::string cat = CatThrough(ACatArgs, url);
    EXPECT_TRUE(cat == EventStream()) << url << " ssecat: " << cat.substr(0, 200);
  }
}

TEST(ProxyPeers, SquidTunnelsOnceItsBasic407IsAnsweredOnTheKeptConnection) {
  TEventOrigin origin;
  test::TSquid squid(false);
  ASSERT_TRUE(origin.Start());
  ASSERT_TRUE(squid.Start());
  ExpectStreams({pxyHTTP, squid.Port(), u"alice", u"s3cret"}, {"-x", ProxyURL("http", squid.Port(), "alice:s3cret@")},
                origin);
  EXPECT_TRUE(StreamThrough({pxyHTTP, squid.Port(), u"alice", u"s3cret"}, origin.IPv6URL()) == EventStream());
  EXPECT_TRUE(CatThrough({"-x", ProxyURL("http", squid.Port(), "alice:s3cret@")}, origin.IPv6URL()) == EventStream());
  // One answer with credentials only; without any, none at all.
  EXPECT_EQ(StreamThrough({pxyHTTP, squid.Port(), u"alice", u"wrong"}, origin.URL("https")),
            "EIdHttpProxyError: 407 Proxy Authentication Required");
  EXPECT_EQ(StreamThrough({pxyHTTP, squid.Port()}, origin.URL("http")),
            "EIdHttpProxyError: 407 Proxy Authentication Required");
  EXPECT_EQ(CatThrough({"--proxy", ProxyURL("http", squid.Port()), "--proxy-user", "alice:wrong"}, origin.URL("http")),
            "status 1: ssecat: 407 Proxy Authentication Required\n");
}

// Without -x ssecat takes the proxy its environment names; no_proxy, --noproxy (which
// replaces no_proxy) and -x "" reach the origin directly.
TEST(ProxyPeers, ssecatTakesTheEnvironmentsProxyUnlessToldOtherwise) {
  TEventOrigin origin;
  test::TSquid squid(false);
  ASSERT_TRUE(origin.Start());
  ASSERT_TRUE(squid.Start());
  const std::string proxy = "https_proxy=" + ProxyURL("http", squid.Port(), "alice:s3cret@");
  const std::string url = origin.URL("https");
  const struct {
    const char* Name;
    std::vector<std::string> Environment;
    std::vector<std::string> Args;
    bool Proxied;
  } cases[] = {
      {"https_proxy", {proxy, "http_proxy=http://127.0.0.1:1"}, {}, true},
      {"all_proxy", {"all_proxy=" + ProxyURL("http", squid.Port(), "alice:s3cret@")}, {}, true},
      {"no_proxy names the host", {proxy, "no_proxy=example.test, 127.0.0.1"}, {}, false},
      {"--noproxy", {proxy}, {"--noproxy", "127.0.0.1"}, false},
      {"--noproxy replaces no_proxy", {proxy, "no_proxy=127.0.0.1"}, {"--noproxy", "example.test"}, true},
      {"-x \"\"", {proxy}, {"-x", ""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args = {"env", "-u", "http_proxy", "-u", "https_proxy", "-u", "HTTPS_PROXY", "-u",
                                     "all_proxy", "-u", "ALL_PROXY", "-u", "no_proxy", "-u", "NO_PROXY"};
    args.insert(args.end(), c.Environment.begin(), c.Environment.end());
    args.push_back(VYN_SSECAT);
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    for (const std::string& a : {std::string("--read-timeout"), std::string("10000"), std::string("--ca"),
                                 TTestCertificates::Get().CACert, url})
      args.push_back(a);
    const size_t logged = squid.AccessLog().size();
    test::TChildProcess cat(args);
    ASSERT_EQ(cat.WaitForExit(20000), 0) << cat.Stderr();
    EXPECT_TRUE(cat.Stdout() == EventStream()) << cat.Stdout().substr(0, 200);
    // squid writes its line when the tunnel has closed.
    const auto tunnelled = [&] { return squid.AccessLog().find("CONNECT 127.0.0.1", logged) != std::string::npos; };
    for (int i = 0; i < 100 && c.Proxied && !tunnelled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(tunnelled(), c.Proxied) << squid.AccessLog();
  }
}

TEST(ProxyPeers, SquidThatClosesWithIts407IsAskedAgainOnANewConnection) {
  TEventOrigin origin;
  test::TSquid squid(true);
  ASSERT_TRUE(origin.Start());
  ASSERT_TRUE(squid.Start());
  ExpectStreams({pxyHTTP, squid.Port(), u"alice", u"s3cret"},
                {"-x", ProxyURL("http", squid.Port()), "--proxy-user", "alice:s3cret"}, origin);
  EXPECT_EQ(StreamThrough({pxyHTTP, squid.Port(), u"alice", u"wrong"}, origin.URL("http")),
            "EIdHttpProxyError: 407 Proxy Authentication Required");
}

TEST(ProxyPeers, TinyproxyClosesWithIts407AndRefusesWrongCredentialsWith401) {
  TEventOrigin origin;
  test::TTinyproxy tinyproxy;
  ASSERT_TRUE(origin.Start());
  ASSERT_TRUE(tinyproxy.Start());
  // Without a scheme, -x means CONNECT.
  ExpectStreams({pxyHTTP, tinyproxy.Port(), u"alice", u"s3cret"},
                {"-x", "alice:s3cret@127.0.0.1:" + std::to_string(tinyproxy.Port())}, origin);
  EXPECT_TRUE(StreamThrough({pxyHTTP, tinyproxy.Port(), u"alice", u"s3cret"}, origin.IPv6URL()) == EventStream());
  EXPECT_EQ(StreamThrough({pxyHTTP, tinyproxy.Port(), u"alice", u"wrong"}, origin.URL("https")),
            "EIdHttpProxyError: 401 Unauthorized");
  EXPECT_EQ(StreamThrough({pxyHTTP, tinyproxy.Port()}, origin.URL("http")),
            "EIdHttpProxyError: 407 Proxy Authentication Required");
}

TEST(ProxyPeers, MicrosocksWithAndWithoutLogin) {
  if (!test::RequireProgram("microsocks", "microsocks")) return;
  TEventOrigin origin;
  ASSERT_TRUE(origin.Start());
  test::TDaemon open("microsocks"), guarded("microsocks");
  const uint16_t openPort = test::TDaemon::ReservePort();
  ASSERT_TRUE(open.Start({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(openPort)}, openPort));
  const uint16_t guardedPort = test::TDaemon::ReservePort();
  ASSERT_TRUE(guarded.Start(
      {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(guardedPort), "-u", "bob", "-P", "pw123"}, guardedPort));
  ExpectStreams({pxySocks5, openPort}, {"-x", ProxyURL("socks5h", openPort)}, origin);
  EXPECT_TRUE(StreamThrough({pxySocks5, openPort}, origin.IPv6URL()) == EventStream());
  EXPECT_TRUE(CatThrough({"-x", ProxyURL("socks5", openPort)}, origin.IPv6URL()) == EventStream());
  ExpectStreams({pxySocks5, guardedPort, u"bob", u"pw123"}, {"-x", ProxyURL("socks5", guardedPort, "bob:pw123@")},
                origin);
  EXPECT_EQ(StreamThrough({pxySocks5, guardedPort, u"bob", u"wrong"}, origin.URL("http")),
            "EIdSocksAuthError: Authentication error to socks server.");
  EXPECT_EQ(StreamThrough({pxySocks5, guardedPort}, origin.URL("http")),
            "EIdSocksAuthMethodError: Invalid socks authentication method.");
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::TDaemon::ReservePort()) + "/";
  EXPECT_EQ(StreamThrough({pxySocks5, openPort}, refused), "EIdSocksServerConnectionRefusedError: Connection refused.");
}

TEST(ProxyPeers, DanteSocks4And5AndTheirErrorReplies) {
  TEventOrigin origin;
  test::TDante dante;
  ASSERT_TRUE(origin.Start());
  ASSERT_TRUE(dante.Start());
  ExpectStreams({pxySocks4, dante.Port()}, {"-x", ProxyURL("socks4", dante.Port())}, origin);
  ExpectStreams({pxySocks5, dante.Port()}, {"-x", ProxyURL("socks5", dante.Port())}, origin);
  // SOCKS 4 resolves the name here and sends the address.
  EXPECT_TRUE(StreamThrough({pxySocks4, dante.Port()}, origin.URL("https", "localhost")) == EventStream());
  // SOCKS 4 cannot name an IPv6 target.
  EXPECT_EQ(StreamThrough({pxySocks4, dante.Port()}, origin.IPv6URL()),
            "EIdSocksError: SOCKS 4 reaches IPv4 addresses only, and ::1 has none.");
  const std::string refused = "https://127.0.0.1:" + std::to_string(test::TDaemon::ReservePort()) + "/";
  EXPECT_EQ(StreamThrough({pxySocks4, dante.Port()}, refused), "EIdSocksRequestFailed: Request rejected or failed.");
  EXPECT_EQ(StreamThrough({pxySocks5, dante.Port()}, refused), "EIdSocksServerConnectionRefusedError: Connection refused.");
  EXPECT_EQ(CatThrough({"-x", ProxyURL("socks5", dante.Port())}, refused), "status 1: ssecat: Connection refused.\n");
}

TEST(ProxyPeers, SshDynamicForwardingSocks4aAndNamesThroughSocks5) {
  TEventOrigin origin;
  test::TSshSocks ssh;
  ASSERT_TRUE(origin.Start());
  ASSERT_TRUE(ssh.Start());
  ExpectStreams({pxySocks4A, ssh.Port()}, {"-x", ProxyURL("socks4a", ssh.Port())}, origin);
  // The name itself goes to the proxy, which resolves it.
  EXPECT_TRUE(StreamThrough({pxySocks4A, ssh.Port()}, origin.URL("https", "localhost")) == EventStream());
  EXPECT_TRUE(StreamThrough({pxySocks5, ssh.Port()}, origin.URL("https", "localhost")) == EventStream());
  EXPECT_TRUE(StreamThrough({pxySocks5, ssh.Port()}, origin.IPv6URL()) == EventStream());
  EXPECT_EQ(StreamThrough({pxySocks4A, ssh.Port()}, origin.IPv6URL()),
            "EIdSocksError: SOCKS 4 reaches IPv4 addresses only, and ::1 has none.");
}

// The registry as start-up makes it with NTLM from AImplementation ("own": the library's
// own; empty: the security interface's), for this process and the programs it starts;
// put back afterwards.
class TNTLMImplementation {
public:
  explicit TNTLMImplementation(const char* AImplementation) {
    ::setenv("VYN_NTLM", AImplementation, 1);
    FinalizeAuthSchemes();
    InitializeAuthSchemes();
  }
  ~TNTLMImplementation() {
    ::unsetenv("VYN_NTLM");
    FinalizeAuthSchemes();
    InitializeAuthSchemes();
  }
};

// apache2 as a forward proxy asks NTLM for every tunnel and checks the password of
// TESTDOM\alice; it binds the handshake to its connection, so a stream that arrives was
// authenticated on one kept connection. Either implementation answers; a wrong password
// ends with the 407, after one handshake.
TEST(ProxyPeers, ApacheAsksNTLMForItsTunnels) {
  TEventOrigin origin;
  test::TDaemon apache("apache2");
  ASSERT_TRUE(origin.Start());
  const uint16_t port = test::StartApacheNTLM(apache);
  ASSERT_NE(port, 0) << apache.Output();
  for (const char* implementation : {"", "own"}) {
    SCOPED_TRACE(std::string("VYN_NTLM=") + implementation);
    TNTLMImplementation chosen(implementation);
    ExpectStreams({pxyHTTP, port, u"TESTDOM\\alice", u"s3cret"},
                  {"-x", ProxyURL("http", port), "--proxy-user", "TESTDOM\\alice:s3cret"}, origin);
    EXPECT_EQ(StreamThrough({pxyHTTP, port, u"TESTDOM\\alice", u"wrong"}, origin.URL("https")),
              "EIdHttpProxyError: 407 Proxy Authentication Required");
    EXPECT_EQ(CatThrough({"-x", ProxyURL("http", port), "--proxy-user", "TESTDOM\\alice:wrong"}, origin.URL("http")),
              "status 1: ssecat: 407 Proxy Authentication Required\n");
  }
}

}  // namespace
}  // namespace vyn
