// The HTTP engine against a real nginx and against scripted loopback peers that send
// exactly the pieces a test names.
#include "vynIdHTTP.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>

#include "vynIdResourceStrings.h"
#include "vynIdSSL.h"
#include "vynLoopbackPeer.h"
#include "vynNginx.h"
#include "vynRecordingStream.h"
#include "vynScriptedPeer.h"

namespace vyn {
namespace {

using test::TNginx;
using test::TRecordingStream;
using test::TScriptedPeer;

constexpr std::string_view kDefaultHeaders =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "User-Agent: Mozilla/3.0 (compatible; Orva Library)\r\n";


String Url(uint16_t APort, const std::string& APath, const char* AScheme = "http") {
  return FromUtf8(std::string(AScheme) + "://127.0.0.1:" + std::to_string(APort) + APath);
}

// A TLS handler whose "encryption" is the identity: it takes the TLS road through the
// engine (registry, pass-through switch, host to check, session start) over plain TCP.
class TPassThroughTLS : public TIdSSLIOHandlerSocketBase {
public:
  explicit TPassThroughTLS(TComponent* AOwner = nullptr) : TIdSSLIOHandlerSocketBase(AOwner) {}
  int RecvEncrypted(TIdBytesSpan VBuffer) override {
    ++Receives;
    return TIdIOHandlerStack::ReadDataFromSource(VBuffer);
  }
  int SendEncrypted(const TIdBytes& ABuffer, int AOffset, int ALength) override {
    ++Sends;
    return TIdIOHandlerStack::WriteDataToTarget(ABuffer, AOffset, ALength);
  }
  std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone() override { return std::make_unique<TPassThroughTLS>(); }
  void StartSSL() override {
    ++Starts;
    StartedFor = URIToCheck();
  }
  void ConnectClientSocket() override {
    TIdSSLIOHandlerSocketBase::ConnectClientSocket();
    if (!PassThrough()) StartSSL();
  }
  void SetPassThrough(bool AValue) override {
    const bool start = PassThrough() && !AValue && Opened();
    TIdSSLIOHandlerSocketBase::SetPassThrough(AValue);
    if (start) StartSSL();
  }
  int Receives = 0;
  int Sends = 0;
  int Starts = 0;
  String StartedFor;
};

void RegisterPassThroughTLS() { TIdIOHandler::RegisterIOHandler(TIdIOHandlerClass::Of<TPassThroughTLS>()); }

std::string Pattern(size_t ASize) {
  std::string s(ASize, '\0');
  for (size_t i = 0; i < ASize; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// ---- nginx -------------------------------------------------------------------------------------

struct HTTPNginx : ::testing::Test {
  TNginx nginx;
  TIdHTTP http;
  const std::string big = Pattern(200000);
  void SetUp() override {
    nginx.WriteFile("a.txt", "hello");
    nginx.WriteFile("big.bin", big);
    ASSERT_TRUE(nginx.Start());
  }
  String Connection() { return http.Response().RawHeaders().GetValue(u"X-Connection"); }
};

TEST_F(HTTPNginx, StaticFilesOverOneKeptConnection) {
  EXPECT_EQ(ToUtf8(http.Get(Url(nginx.Port(), "/a.txt"))), "hello");
  EXPECT_EQ(http.Response().ContentLength(), 5);
  const String first = Connection();
  EXPECT_FALSE(first.empty());

  TRecordingStream body;
  http.Get(Url(nginx.Port(), "/big.bin"), &body);
  EXPECT_TRUE(body.Text() == big);
  EXPECT_GT(body.Writes.size(), 1u);
  for (int64_t w : body.Writes) {
    EXPECT_GT(w, 0);
    EXPECT_LE(w, 32768);
  }
  EXPECT_EQ(Connection(), first);

  http.Head(Url(nginx.Port(), "/big.bin"));
  EXPECT_EQ(http.Response().ContentLength(), 200000);
  EXPECT_EQ(ToUtf8(http.Get(Url(nginx.Port(), "/a.txt"))), "hello");
  EXPECT_EQ(Connection(), first);
}

TEST_F(HTTPNginx, ChunkedAnswerArrivesWhole) {
  TRecordingStream body;
  http.Get(Url(nginx.Port(), "/chunked/big.bin"), &body);
  EXPECT_EQ(LowerCase(http.Response().TransferEncoding()), u"chunked");
  EXPECT_FALSE(http.Response().HasContentLength());
  EXPECT_TRUE(body.Text() == big);
  EXPECT_TRUE(http.Connected());
  const String first = Connection();
  EXPECT_EQ(ToUtf8(http.Get(Url(nginx.Port(), "/chunked/a.txt"))), "hello");
  EXPECT_EQ(Connection(), first);
}

TEST_F(HTTPNginx, AnswerWithoutLengthIsReadUntilTheServerCloses) {
  // An HTTP/1.0 client cannot be sent chunks: nginx ends the body by closing.
  http.SetProtocolVersion(pv1_0);
  TRecordingStream body;
  http.Get(Url(nginx.Port(), "/chunked/big.bin"), &body);
  EXPECT_FALSE(http.Response().HasContentLength());
  EXPECT_TRUE(body.Text() == big);
  EXPECT_FALSE(http.Connected());
}

TEST_F(HTTPNginx, ErrorStatusCarriesItsBodyAndKeepsTheConnection) {
  http.Get(Url(nginx.Port(), "/a.txt"));
  const String first = Connection();
  try {
    http.Get(Url(nginx.Port(), "/missing"));
    ADD_FAILURE() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 404);
    EXPECT_EQ(ToUtf8(e.Message()), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(ToUtf8(e.ErrorMessage()), "gone\n");
  }
  EXPECT_EQ(ToUtf8(http.Get(Url(nginx.Port(), "/a.txt"))), "hello");
  EXPECT_EQ(Connection(), first);
  // Ignored, the page goes to the caller when asked for.
  http.SetHTTPOptions(http.HTTPOptions() + TIdHTTPOptions{hoWantProtocolErrorContent});
  EXPECT_EQ(ToUtf8(http.Get(Url(nginx.Port(), "/missing"), {404})), "gone\n");
}

TEST_F(HTTPNginx, ThroughAnHTTPProxyTheTargetIsTheAbsoluteURL) {
  // nginx takes an absolute-form target like a proxy would and serves its own file;
  // only the proxy's loopback address is ever contacted.
  http.ProxyParams().SetProxyServer(u"127.0.0.1");
  http.ProxyParams().SetProxyPort(nginx.Port());
  EXPECT_EQ(ToUtf8(http.Get(u"http://www.example.invalid/a.txt")), "hello");
  EXPECT_EQ(http.Request().UseProxy(), ctProxy);
  EXPECT_EQ(http.Request().URL(), u"http://www.example.invalid/a.txt");
  EXPECT_EQ(http.Port(), nginx.Port());
}

TEST_F(HTTPNginx, HttpsTakesTheRegisteredTLSHandler) {
  RegisterPassThroughTLS();
  EXPECT_EQ(ToUtf8(http.Get(Url(nginx.Port(), "/a.txt", "https"))), "hello");
  auto* tls = dynamic_cast<TPassThroughTLS*>(http.IOHandler());
  ASSERT_NE(tls, nullptr);
  EXPECT_TRUE(http.ManagedIOHandler());
  EXPECT_FALSE(tls->PassThrough());
  EXPECT_EQ(tls->Starts, 1);
  EXPECT_EQ(tls->StartedFor, Url(nginx.Port(), "/a.txt", "https"));
  EXPECT_GT(tls->Receives, 0);
  EXPECT_GT(tls->Sends, 0);
  EXPECT_EQ(http.Request().Host(), FromUtf8("127.0.0.1:" + std::to_string(nginx.Port())));

  // The same handler serves plain http in pass-through, on a new connection.
  const int sends = tls->Sends;
  EXPECT_EQ(ToUtf8(http.Get(Url(nginx.Port(), "/a.txt"))), "hello");
  EXPECT_EQ(http.IOHandler(), tls);
  EXPECT_TRUE(tls->PassThrough());
  EXPECT_EQ(tls->Sends, sends);
  EXPECT_EQ(tls->Starts, 1);
}

// ---- Scripted peers ----------------------------------------------------------------------------

std::string GetRequest(uint16_t APort, const std::string& APath) {
  return "GET " + APath + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(APort) + "\r\n" +
         std::string(kDefaultHeaders) + "\r\n";
}

void ExpectPeerDone(TScriptedPeer& APeer) {
  EXPECT_TRUE(APeer.Join());
  for (const auto& e : APeer.Errors()) ADD_FAILURE() << "peer: " << e;
}

TEST(HTTPScriptedPeer, ThreeChunksInThreeReceivesGiveThreeWrites) {
  TScriptedPeer peer;
  peer.Expect(GetRequest(peer.Port(), "/sse"))
      .Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n")
      .Pause(60)
      .Write("9\r\ndata: 1\n\n\r\n")
      .Pause(60)
      .Write("9\r\ndata: 2\n\n\r\n")
      .Pause(60)
      .Write("9\r\ndata: 3\n\n\r\n0\r\n\r\n");
  peer.Start();
  TIdHTTP http;
  TIdEventStream events;
  std::vector<std::string> blocks;
  events.OnWrite = [&](TIdBytesView ABuffer, int AOffset, int ACount, int& VResult) {
    blocks.emplace_back(ABuffer.begin() + AOffset, ABuffer.begin() + AOffset + ACount);
    VResult = ACount;
  };
  http.Get(Url(peer.Port(), "/sse"), &events);
  EXPECT_EQ(blocks, (std::vector<std::string>{"data: 1\n\n", "data: 2\n\n", "data: 3\n\n"}));
  ExpectPeerDone(peer);
}

// A stack handler whose receive at the peer's close fails with the system's time-out
// instead, as on a connection the system has given up on.
class TTimingOutAtClose : public TIdIOHandlerStack {
public:
  int ReadDataFromSource(TIdBytesSpan VBuffer) override {
    const int n = TIdIOHandlerStack::ReadDataFromSource(VBuffer);
    if (n == 0) GStack()->RaiseSocketError(Id_WSAETIMEDOUT);
    return n;
  }
};

// The connection fails after the last chunk and its trailer (a reset, or the system's
// time-out): the response is complete all the same.
TEST(HTTPScriptedPeer, AConnectionLostAfterTheLastChunkLeavesTheResponseComplete) {
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "system time-out");
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n").Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    if (reset)
      peer.Reset();
    else
      peer.Close();
    peer.Start();
    TIdHTTP http;
    TTimingOutAtClose handler;
    http.SetIOHandler(&handler);
    TIdEventStream events;
    std::string body;
    events.OnWrite = [&](TIdBytesView ABuffer, int AOffset, int ACount, int& VResult) {
      body.append(ABuffer.begin() + AOffset, ABuffer.begin() + AOffset + ACount);
      VResult = ACount;
      // The peer's close or reset arrives before the engine looks at the connection again.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    EXPECT_NO_THROW(http.Get(Url(peer.Port(), "/"), &events));
    EXPECT_EQ(body, "abc");
    EXPECT_EQ(http.ResponseCode(), 200);
  }
}

TEST(HTTPScriptedPeer, CancelInsideTheWriteEndsTheStream) {
  const struct {
    const char* Name;
    const char* Head;
    std::vector<std::string> Pieces;
    bool Raises;
  } cases[] = {
      {"until close", "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n", {"one", "two", "three"}, false},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", {"3\r\none\r\n", "3\r\ntwo\r\n", "5\r\nthree\r\n"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPeer peer;
    peer.Expect(GetRequest(peer.Port(), "/s")).Write(c.Head).Pause(60);
    for (const auto& p : c.Pieces) peer.Write(p).Pause(60);
    // The client's close is what the peer sees next (its last write may fail).
    peer.ReadUntilClose();
    peer.Start();
    TIdHTTP http;
    TIdEventStream events;
    std::vector<std::string> blocks;
    events.OnWrite = [&](TIdBytesView ABuffer, int AOffset, int ACount, int& VResult) {
      blocks.emplace_back(ABuffer.begin() + AOffset, ABuffer.begin() + AOffset + ACount);
      if (blocks.size() == 2) http.Disconnect();
      VResult = ACount;
    };
    bool raised = false;
    try {
      http.Get(Url(peer.Port(), "/s"), &events);
    } catch (const EIdConnClosedGracefully&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.Raises);
    EXPECT_EQ(blocks, (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(http.Connected());
    EXPECT_TRUE(peer.Join());
  }
}

TEST(HTTPScriptedPeer, TLSThroughAProxyTunnelsWithConnect) {
  RegisterPassThroughTLS();
  TScriptedPeer proxy;
  proxy.Expect("CONNECT secure.test:443 HTTP/1.1\r\nPragma: no-cache\r\nProxy-Connection: keep-alive\r\n"
               "Host: secure.test\r\n" + std::string(kDefaultHeaders) + "\r\n")
      .Write("HTTP/1.1 200 Connection established\r\n\r\n")
      .Expect("GET /x HTTP/1.1\r\nHost: secure.test\r\n" + std::string(kDefaultHeaders) + "\r\n")
      .Write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
  proxy.Start();
  TIdHTTP http;
  http.ProxyParams().SetProxyServer(u"127.0.0.1");
  http.ProxyParams().SetProxyPort(proxy.Port());
  EXPECT_EQ(ToUtf8(http.Get(u"https://secure.test/x")), "secret");
  auto* tls = dynamic_cast<TPassThroughTLS*>(http.IOHandler());
  ASSERT_NE(tls, nullptr);
  EXPECT_EQ(tls->Starts, 1);  // after the tunnel stood
  EXPECT_EQ(tls->StartedFor, u"https://secure.test/x");
  EXPECT_EQ(http.Request().UseProxy(), ctSSLProxy);
  ExpectPeerDone(proxy);
}

std::string ConnectRequest() {
  return "CONNECT secure.test:443 HTTP/1.1\r\nPragma: no-cache\r\nProxy-Connection: keep-alive\r\n"
         "Host: secure.test\r\n" + std::string(kDefaultHeaders) + "\r\n";
}

// A proxy that refuses the tunnel gets the CONNECT and nothing more: the connection is
// closed at once and the call ends with the proxy's answer, raised or (when error
// statuses do not raise) as the response. The next https request tunnels anew.
TEST(HTTPScriptedPeer, ProxyRefusingTheTunnelGetsNothingButTheConnect) {
  RegisterPassThroughTLS();
  const std::string refusal = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                              "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 4\r\n\r\nnope";
  for (const bool raises : {true, false}) {
    SCOPED_TRACE(raises ? "raising" : "hoNoProtocolErrorException");
    TScriptedPeer proxy;
    proxy.Expect(ConnectRequest()).Write(refusal).ReadUntilClose();
    proxy.AcceptNext().Expect(ConnectRequest()).Write(refusal).ReadUntilClose();
    proxy.Start();
    TIdHTTP http;
    http.SetReadTimeout(2000);
    http.ProxyParams().SetProxyServer(u"127.0.0.1");
    http.ProxyParams().SetProxyPort(proxy.Port());
    http.Request().CustomHeaders().Add(u"Authorization: Bearer secret-token");
    if (!raises) http.SetHTTPOptions(http.HTTPOptions() + TIdHTTPOptions{hoNoProtocolErrorException});
    for (int call = 0; call < 2; ++call) {
      try {
        http.Get(u"https://secure.test/x");
        EXPECT_FALSE(raises) << "no error";
        EXPECT_EQ(http.ResponseCode(), 407);
        EXPECT_EQ(http.ResponseText(), u"HTTP/1.1 407 Proxy Authentication Required");
      } catch (const EIdHTTPProtocolException& e) {
        EXPECT_TRUE(raises);
        EXPECT_EQ(e.ErrorCode(), 407);
        EXPECT_EQ(e.ErrorMessage(), u"nope");
      } catch (const EIdException& e) {
        ADD_FAILURE() << ToUtf8(e.ClassName()) << ": " << ToUtf8(e.Message());
      }
      EXPECT_FALSE(http.Connected());
    }
    ExpectPeerDone(proxy);
    EXPECT_EQ(proxy.Received(), ConnectRequest() + ConnectRequest());
  }
}

// A TLS handler whose session never starts: it stays in pass-through whatever it is told.
class TNoSessionTLS : public TPassThroughTLS {
public:
  void SetPassThrough(bool) override { TIdSSLIOHandlerSocketBase::SetPassThrough(true); }
};

// Whatever the road, an https request is not written to a connection without TLS.
TEST(HTTPScriptedPeer, HttpsRequestIsNeverWrittenWithoutARunningSession) {
  for (const bool proxied : {false, true}) {
    SCOPED_TRACE(proxied ? "through a proxy" : "direct");
    TScriptedPeer peer;
    if (proxied) peer.Expect(ConnectRequest()).Write("HTTP/1.1 200 Connection established\r\n\r\n");
    peer.ReadUntilClose();
    peer.Start();
    TNoSessionTLS tls;
    TIdHTTP http;
    http.SetIOHandler(&tls);
    http.SetReadTimeout(2000);
    String url = FromUtf8("https://127.0.0.1:" + std::to_string(peer.Port()) + "/x");
    if (proxied) {
      http.ProxyParams().SetProxyServer(u"127.0.0.1");
      http.ProxyParams().SetProxyPort(peer.Port());
      url = u"https://secure.test/x";
    }
    try {
      http.Get(url);
      ADD_FAILURE() << "no error";
    } catch (const EIdIOHandlerPropInvalid& e) {
      EXPECT_EQ(e.Message(), RSIOHandlerPropInvalid);
    }
    EXPECT_FALSE(http.Connected());
    ExpectPeerDone(peer);
    EXPECT_EQ(peer.Received(), proxied ? ConnectRequest() : "");
  }
}

// An error before anything is sent leaves the kept connection as it was: the next
// request goes out on it.
TEST(HTTPScriptedPeer, ErrorBeforeSendingKeepsTheConnection) {
  const struct {
    const char* Name;
    std::function<void(TIdHTTP&, uint16_t)> Call;
    std::string Message;
  } cases[] = {
      {"a method the protocol version refuses",
       [](TIdHTTP& h, uint16_t p) {
         h.SetProtocolVersion(pv1_0);
         h.Put(Url(p, "/put"), nullptr);
       },
       "Request method requires HTTP version 1.1"},
      {"a port out of range", [](TIdHTTP& h, uint16_t) { h.Get(u"http://127.0.0.1:99031/"); }, "Invalid port: 99031"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPeer peer;
    peer.Expect(GetRequest(peer.Port(), "/a"))
        .Write("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na")
        .Expect(GetRequest(peer.Port(), "/b"))
        .Write("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb");
    peer.Start();
    TIdHTTP http;
    http.SetReadTimeout(2000);
    EXPECT_EQ(ToUtf8(http.Get(Url(peer.Port(), "/a"))), "a");
    try {
      c.Call(http, peer.Port());
      ADD_FAILURE() << "no error";
    } catch (const EIdException& e) {
      EXPECT_EQ(ToUtf8(e.Message()), c.Message);
    }
    http.SetProtocolVersion(pv1_1);
    EXPECT_TRUE(http.Connected());
    EXPECT_EQ(ToUtf8(http.Get(Url(peer.Port(), "/b"))), "b");
    ExpectPeerDone(peer);
  }
}

// A port beyond 65535 would wrap into the range: the listener on the wrapped port sees
// no connection.
TEST(HTTPScriptedPeer, PortBeyond65535ReachesNoListener) {
  test::TLoopbackListener listener;
  TIdHTTP http;
  http.SetReadTimeout(500);
  const std::string port = std::to_string(listener.Port() + 65536);
  try {
    http.Get(FromUtf8("http://127.0.0.1:" + port + "/"));
    ADD_FAILURE() << "no error";
  } catch (const EIdUnknownProtocol& e) {
    EXPECT_EQ(ToUtf8(e.Message()), "Invalid port: " + port);
  } catch (const EIdException& e) {
    ADD_FAILURE() << ToUtf8(e.ClassName()) << ": " << ToUtf8(e.Message());
  }
  // A connect that had completed would be waiting in the accept queue by now.
  pollfd p{listener.Fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
}

TEST(HTTPScriptedPeer, BodyWithTheHeadersThenOneWritePerReceive) {
  TScriptedPeer peer;
  peer.Expect(GetRequest(peer.Port(), "/"))
      .Write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc")
      .Pause(60)
      .Write("defg")
      .Pause(60)
      .Write("hi");
  peer.Start();
  TIdHTTP http;
  TRecordingStream body;
  http.Get(Url(peer.Port(), "/"), &body);
  EXPECT_EQ(body.Writes, (std::vector<int64_t>{3, 4, 2}));
  EXPECT_EQ(body.Text(), "abcdefghi");
  ExpectPeerDone(peer);
}

// ---- Redirects -----------------------------------------------------------------------------------

struct HTTPRedirectNginx : ::testing::Test {
  TNginx nginx;
  TIdHTTP http;
  void SetUp() override {
    nginx.WriteFile("a.txt", "hello");
    nginx.AddServerConfig("absolute_redirect off;");
    for (const char* code : {"301", "302", "303", "307", "308"}) {
      nginx.AddServerConfig(std::string("location = /rel") + code + " { return " + code + " /a.txt; }");
      nginx.AddServerConfig(std::string("location = /abs") + code + " { return " + code +
                            " http://127.0.0.1:$server_port/a.txt; }");
    }
    nginx.AddServerConfig("location = /loop { return 302 /loop; }");
    ASSERT_TRUE(nginx.Start());
  }
  String Connection() { return http.Response().RawHeaders().GetValue(u"X-Connection"); }
};

TEST_F(HTTPRedirectNginx, EveryStatusWithRelativeAndAbsoluteLocationIsFollowed) {
  http.SetHandleRedirects(true);
  http.Get(Url(nginx.Port(), "/a.txt"));
  const String first = Connection();
  for (const char* code : {"301", "302", "303", "307", "308"}) {
    for (const char* kind : {"/rel", "/abs"}) {
      const std::string path = kind + std::string(code);
      EXPECT_EQ(ToUtf8(http.Get(Url(nginx.Port(), path))), "hello") << path;
      EXPECT_EQ(http.ResponseCode(), 200) << path;
      EXPECT_EQ(http.RedirectCount(), 1) << path;
      EXPECT_EQ(http.Request().Method(), u"GET") << path;
      // The redirect's page was read and dropped: the connection served both answers.
      EXPECT_EQ(Connection(), first) << path;
    }
  }
}

TEST_F(HTTPRedirectNginx, RedirectNotFollowedRaisesWithTheStatusLineAndKeepsTheConnection) {
  http.Get(Url(nginx.Port(), "/a.txt"));
  const String first = Connection();
  try {
    http.Get(Url(nginx.Port(), "/rel302"));
    ADD_FAILURE() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 302);
    EXPECT_EQ(ToUtf8(e.Message()), "HTTP/1.1 302 Moved Temporarily");
    EXPECT_NE(ToUtf8(e.ErrorMessage()).find("302 Found"), std::string::npos);  // nginx's page
  }
  EXPECT_EQ(http.Response().Location(), u"/a.txt");
  EXPECT_EQ(ToUtf8(http.Get(Url(nginx.Port(), "/a.txt"))), "hello");
  EXPECT_EQ(Connection(), first);
}

TEST_F(HTTPRedirectNginx, EndlessLoopEndsNormallyOnTheFifteenthAnswer) {
  http.SetHandleRedirects(true);
  http.Get(Url(nginx.Port(), "/a.txt"));
  const String first = Connection();
  TRecordingStream body;
  http.Get(Url(nginx.Port(), "/loop"), &body);
  EXPECT_EQ(http.RedirectCount(), 15);
  EXPECT_EQ(http.ResponseCode(), 302);
  EXPECT_EQ(http.Response().Location(), u"/loop");
  EXPECT_EQ(body.Text(), "");
  // Every dropped page was read whole: the next answer on the connection is its own.
  EXPECT_EQ(ToUtf8(http.Get(Url(nginx.Port(), "/a.txt"))), "hello");
  EXPECT_EQ(Connection(), first);

  http.SetRedirectMaximum(1);
  http.Get(Url(nginx.Port(), "/rel301"));
  EXPECT_EQ(http.ResponseCode(), 301);
  EXPECT_EQ(http.RedirectCount(), 1);
}

// The request a scripted peer received after its first one (the part after the first
// header block and its body of ABodyLength bytes).
std::string SecondRequest(const std::string& AReceived, size_t ABodyLength) {
  const size_t end = AReceived.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : AReceived.substr(end + 4 + ABodyLength);
}

TEST(HTTPRedirect, PostThrough303BecomesGetAndThrough307IsSentAgainWithItsBody) {
  struct TCase {
    const char* Status;
    std::string Expected;
  };
  const std::string body = "name=value&x=1";
  const TCase cases[] = {
      {"303 See Other", "GET /next HTTP/1.0\r\n"},
      {"307 Temporary Redirect", "POST /next HTTP/1.0\r\n"},
      {"302 Found", "POST /next HTTP/1.0\r\n"},
  };
  for (const TCase& c : cases) {
    const bool keepsBody = c.Expected.starts_with("POST");
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n")
        .Read(static_cast<int>(body.size()))
        .Write(std::string("HTTP/1.1 ") + c.Status + "\r\nLocation: /next\r\nContent-Length: 3\r\n\r\nold")
        .AcceptNext()  // an HTTP/1.0 answer without keep-alive ends its connection
        .ReadUntil("\r\n\r\n");
    if (keepsBody) peer.Read(static_cast<int>(body.size()));
    peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok").Close();
    peer.Start();
    TIdHTTP http;
    http.SetHandleRedirects(true);
    TStringStream source(FromUtf8(body));
    source.SetPosition(source.Size());  // sent from its start all the same
    TMemoryStream content;
    http.Post(Url(peer.Port(), "/form"), &source, &content);
    EXPECT_EQ(content.Size(), 2) << c.Status;
    ExpectPeerDone(peer);
    const std::string second = SecondRequest(peer.Received(), body.size());
    EXPECT_TRUE(second.starts_with(c.Expected)) << second;
    if (keepsBody) {
      EXPECT_NE(second.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << second;
      EXPECT_TRUE(second.ends_with("\r\n\r\n" + body)) << second;
    } else {
      EXPECT_EQ(second.find("Content-Length"), std::string::npos) << second;
      EXPECT_TRUE(second.ends_with("\r\n\r\n")) << second;
    }
  }
}

bool HasAuthorization(const std::string& ARequest) {
  std::string lower = ARequest;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower.find("\r\nauthorization:") != std::string::npos;
}

TEST(HTTPRedirect, CredentialsReachAnotherOriginOnlyWhenTrustedAndNeverLeavingTLS) {
  RegisterPassThroughTLS();
  struct TCase {
    const char* Scheme;
    bool Trusted;
    bool Arrive;
  };
  const TCase cases[] = {
      {"http", false, false},
      {"http", true, true},
      {"https", true, false},  // https to http
  };
  // The request's own Basic credentials and the application's own lines (a bearer token
  // as the component sends it, a session cookie, proxy credentials) go the same way; a
  // Basic answer would replace the custom line.
  for (const TCase& c : cases) {
    for (bool basic : {true, false}) {
      const std::string name = std::string(c.Scheme) + (c.Trusted ? " trusted" : "") + (basic ? " basic" : " bearer");
      const std::string value = basic ? "Basic dXNlcjpzZWNyZXQ=" : "Bearer token-1";
      const std::string custom[] = {"Cookie: sess=1", "Proxy-Authorization: Basic cDpx"};
      TScriptedPeer origin;
      TScriptedPeer other;
      origin.ReadUntil("\r\n\r\n")
          .Write("HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.1:" + std::to_string(other.Port()) +
                 "/elsewhere\r\nContent-Length: 0\r\n\r\n")
          .AcceptNext()  // the second call, back at the origin
          .ReadUntil("\r\n\r\n")
          .Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      other.ReadUntil("\r\n\r\n").Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok").Close();
      origin.Start();
      other.Start();
      TIdHTTP http;
      http.SetHandleRedirects(true);
      if (c.Trusted) http.SetHTTPOptions(http.HTTPOptions() + TIdHTTPOptions{hoTrustRedirectCredentials});
      if (basic) {
        http.Request().SetUsername(u"user");
        http.Request().SetPassword(u"secret");
        http.Request().SetBasicAuthentication(true);
      } else {
        http.Request().CustomHeaders().Add(u"Authorization: Bearer token-1");
      }
      for (const std::string& line : custom) http.Request().CustomHeaders().Add(FromUtf8(line));
      EXPECT_EQ(ToUtf8(http.Get(Url(origin.Port(), "/start", c.Scheme))), "ok") << name;
      ExpectPeerDone(other);
      EXPECT_EQ(HasAuthorization(other.Received()), c.Arrive) << name << "\n" << other.Received();
      EXPECT_EQ(other.Received().find(value) != std::string::npos, c.Arrive) << name;
      for (const std::string& line : custom)
        EXPECT_EQ(other.Received().find("\r\n" + line + "\r\n") != std::string::npos, c.Arrive) << name << line;

      // The application's credentials stay for its next call, which sends them home.
      http.Get(Url(origin.Port(), "/again", c.Scheme));
      ExpectPeerDone(origin);
      const std::string home = origin.Received();
      const std::string line = "\r\nAuthorization: " + value + "\r\n";
      EXPECT_NE(home.find(line), home.rfind(line)) << name << "\n" << home;
      for (const std::string& own : custom)
        EXPECT_NE(home.find("\r\n" + own + "\r\n"), home.rfind("\r\n" + own + "\r\n")) << name << own;
    }
  }
}

// A redirect's body that the engine does not read whole must not stay on a connection
// that serves the next request: the peer sends it only after the engine stopped
// waiting, or the options leave it unread.
TEST(HTTPRedirect, BodyNotReadWholeNeverStaysOnTheConnection) {
  struct TCase {
    const char* Name;
    bool Follow;
    int32_t Maximum;
    TIdHTTPOptions Options;
    std::string Head;
    int Pause;
    std::string Body;
    int32_t Raises;  // status of the expected error, 0 for none
  };
  const std::string lengthHead = "HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 10\r\n\r\n";
  const std::string chunkedHead = "HTTP/1.1 302 Found\r\nLocation: /next\r\nTransfer-Encoding: chunked\r\n\r\n";
  const TCase cases[] = {
      {"limit reached, slow body", true, 1, {}, lengthHead, 5500, "0123456789", 0},
      {"declined, slow body", false, 15, {}, lengthHead, 5500, "0123456789", 302},
      {"followed, chunks left unread", true, 15, {hoNoReadChunked}, chunkedHead, 300, "a\r\n0123456789\r\n0\r\n\r\n", 0},
      {"limit reached, chunks left unread", true, 1, {hoNoReadChunked}, chunkedHead, 300,
       "a\r\n0123456789\r\n0\r\n\r\n", 0},
  };
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  for (const TCase& c : cases) {
    const bool followed = c.Follow && c.Maximum > 1;
    TScriptedPeer peer;
    peer.StepTimeout(8000).ReadUntil("\r\n\r\n").Write(c.Head).Pause(c.Pause).Write(c.Body).AcceptNext();
    if (followed) peer.ReadUntil("\r\n\r\n").Write(ok);
    peer.ReadUntil("\r\n\r\n").Write(ok).ReadUntilClose();
    peer.Start();
    TIdHTTP http;
    http.SetHandleRedirects(c.Follow);
    http.SetRedirectMaximum(c.Maximum);
    http.SetHTTPOptions(c.Options);
    try {
      const String first = http.Get(Url(peer.Port(), "/start"));
      EXPECT_EQ(c.Raises, 0) << c.Name;
      EXPECT_EQ(http.ResponseCode(), followed ? 200 : 302) << c.Name;
      EXPECT_EQ(ToUtf8(first), followed ? "ok" : "") << c.Name;
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ErrorCode(), c.Raises) << c.Name;
    }
    EXPECT_EQ(ToUtf8(http.Get(Url(peer.Port(), "/second"))), "ok") << c.Name;
    EXPECT_EQ(http.ResponseCode(), 200) << c.Name;
    http.Disconnect();
    ExpectPeerDone(peer);
  }
}

// The requests a scripted peer received, split at their request lines.
std::vector<std::string> Requests(const std::string& AReceived) {
  std::vector<std::string> requests;
  for (size_t at = 0; at < AReceived.size();) {
    const size_t end = AReceived.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    requests.push_back(AReceived.substr(at, end + 4 - at));
    at = end + 4;
  }
  return requests;
}

std::string AuthorizationOf(const std::string& ARequest) {
  const size_t at = ARequest.find("\r\nAuthorization: ");
  return at == std::string::npos ? "(none)" : ARequest.substr(at + 17, ARequest.find("\r\n", at + 17) - at - 17);
}

// A redirect's Location is followed only to http and https, and goes into the next
// request line as it may stand there: bytes outside the URL syntax and non-ASCII text as
// escapes, escapes already there as they are.
TEST(HTTPRedirect, LocationIsRefusedOrSentAsARequestLineCanCarryIt) {
  struct TCase {
    const char* Name;
    std::string Location;
    std::string NextLine;  // the request line sent to it; empty: refused
    const char16_t* Scheme = nullptr;
  };
  const TCase cases[] = {
      {"a file URL", "file:///etc/passwd", "", u"file"},
      {"an ftp URL naming this server", "ftp://127.0.0.1:PORT/", "", u"ftp"},
      {"a mail address", "mailto:a@b.test", "", u"mailto"},
      // No well-formed scheme name, but a scheme: never plain HTTP to the host named.
      {"a scheme that begins with a sign", "+ftp://127.0.0.1:PORT/", "", u"+ftp"},
      {"https behind a sign", "+https://127.0.0.1:PORT/", "", u"+https"},
      {"blank, tab and NUL", std::string("/a b\tc\0d", 8), "GET /a%20b%09c%00d HTTP/1.1"},
      {"UTF-8 text", "/\xC3\xA9t\xC3\xA9?q=\xE2\x82\xAC", "GET /%C3%A9t%C3%A9?q=%E2%82%AC HTTP/1.1"},
      {"a Latin-1 byte", "/caf\xE9", "GET /caf%E9 HTTP/1.1"},
      {"quotes and angle brackets", "/q?a=\"<b>\"", "GET /q?a=%22%3Cb%3E%22 HTTP/1.1"},
      {"escapes", "/a%20b?c=%E2%82%AC&d=%zz", "GET /a%20b?c=%E2%82%AC&d=%25zz HTTP/1.1"},
      {"an absolute http URL", "HTTP://127.0.0.1:PORT/x y", "GET /x%20y HTTP/1.1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPeer peer;
    std::string location = c.Location;
    if (const size_t at = location.find("PORT"); at != std::string::npos)
      location.replace(at, 4, std::to_string(peer.Port()));
    peer.ReadUntil("\r\n\r\n").Write("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
    if (c.Scheme)
      peer.ReadUntilClose();
    else
      peer.ReadUntil("\r\n\r\n").Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok").Close();
    peer.Start();
    TIdHTTP http;
    http.SetReadTimeout(2000);
    http.SetHandleRedirects(true);
    if (c.Scheme) {
      try {
        http.Get(Url(peer.Port(), "/start"));
        ADD_FAILURE() << "no error";
      } catch (const EIdUnknownProtocol& e) {
        EXPECT_EQ(e.Message(), u"Redirect to unsupported protocol refused: " + String(c.Scheme));
      }
      http.Disconnect();
    } else {
      EXPECT_EQ(ToUtf8(http.Get(Url(peer.Port(), "/start"))), "ok");
    }
    ExpectPeerDone(peer);
    const std::vector<std::string> requests = Requests(peer.Received());
    ASSERT_EQ(requests.size(), c.Scheme ? 1u : 2u) << peer.Received();
    if (!c.Scheme) {
      EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")), c.NextLine);
    }
  }
}

// Credentials written into a Location are not taken: the next request carries the
// application's (to the same origin) or none, and the request record keeps its own.
TEST(HTTPRedirect, CredentialsInALocationAreNeverTaken) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "with the application's credentials" : "without");
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n")
        .Write("HTTP/1.1 302 Found\r\nLocation: http://mallory:evil@127.0.0.1:" + std::to_string(peer.Port()) +
               "/next\r\nContent-Length: 0\r\n\r\n")
        .ReadUntil("\r\n\r\n")
        .Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
        .Close();
    peer.Start();
    TIdHTTP http;
    http.SetHandleRedirects(true);
    if (own) {
      http.Request().SetUsername(u"user");
      http.Request().SetPassword(u"secret");
      http.Request().SetBasicAuthentication(true);
    }
    EXPECT_EQ(ToUtf8(http.Get(Url(peer.Port(), "/start"))), "ok");
    ExpectPeerDone(peer);
    const std::vector<std::string> requests = Requests(peer.Received());
    ASSERT_EQ(requests.size(), 2u) << peer.Received();
    EXPECT_TRUE(requests[1].starts_with("GET /next HTTP/1.1\r\n")) << requests[1];
    EXPECT_EQ(AuthorizationOf(requests[1]), own ? "Basic dXNlcjpzZWNyZXQ=" : "(none)");
    EXPECT_EQ(http.Request().Username(), own ? u"user" : u"");
    EXPECT_EQ(http.Request().Password(), own ? u"secret" : u"");
    EXPECT_EQ(http.URL().Username(), own ? u"user" : u"");
  }
}

// A URL given as text reaches the request line as the escapes of its UTF-8 bytes, and a
// relative URL resolves against the escaped path.
TEST(HTTPScriptedPeer, URLTextGoesIntoTheRequestLineAsUTF8Escapes) {
  TScriptedPeer peer;
  peer.Expect("GET /%C3%A9t%C3%A9/x%20y?q=%E2%82%AC&r=a%20b%22 HTTP/1.1\r\n")
      .ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
      .Expect("GET /%C3%A9t%C3%A9/%F0%9F%98%80 HTTP/1.1\r\n")
      .ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
      .Close();
  peer.Start();
  TIdHTTP http;
  EXPECT_EQ(ToUtf8(http.Get(FromUtf8("http://127.0.0.1:" + std::to_string(peer.Port()) +
                                   "/\xC3\xA9t\xC3\xA9/x y?q=\xE2\x82\xAC&r=a b\""))),
            "ok");
  EXPECT_EQ(ToUtf8(http.Get(u"\U0001F600")), "ok");
  ExpectPeerDone(peer);
}

// ---- Authentication challenges ----------------------------------------------------------------

// nginx with /private/ behind Basic for "user" with the password "secret".
struct HTTPAuthNginx : ::testing::Test {
  TNginx nginx;
  TIdHTTP http;
  void SetUp() override {
    nginx.WriteFile("private/events.txt", "data: one\n\n");
    nginx.WriteFile("htpasswd", "user:{PLAIN}secret\n");
    nginx.AddServerConfig("location /private/ { auth_basic \"test\"; auth_basic_user_file " + nginx.Root() +
                          "/htpasswd; }");
    ASSERT_TRUE(nginx.Start());
  }
  String Private() { return Url(nginx.Port(), "/private/events.txt"); }
};

TEST_F(HTTPAuthNginx, InProcessAuthAnswersTheChallengeWithinTheCall) {
  http.SetHTTPOptions(http.HTTPOptions() + TIdHTTPOptions{hoInProcessAuth});
  http.Request().SetUsername(u"user");
  http.Request().SetPassword(u"secret");
  EXPECT_EQ(ToUtf8(http.Get(Private())), "data: one\n\n");
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.AuthRetries(), 1);
  ASSERT_NE(dynamic_cast<TIdBasicAuthentication*>(http.Request().Authentication()), nullptr);
  EXPECT_EQ(http.Request().Authentication()->Params().GetValue(u"Username"), u"user");
}

TEST_F(HTTPAuthNginx, WithoutCredentialsTheChallengeRaises) {
  for (bool inProcess : {false, true}) {
    http.SetHTTPOptions(inProcess ? TIdHTTPOptions{hoInProcessAuth} : TIdHTTPOptions{});
    try {
      http.Get(Private());
      ADD_FAILURE() << "no error, inProcess " << inProcess;
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ErrorCode(), 401);
      EXPECT_NE(ToUtf8(e.ErrorMessage()).find("401 Authorization Required"), std::string::npos);
    }
    EXPECT_EQ(http.AuthRetries(), 1);
    // Nothing is kept that would send empty credentials with the next call.
    EXPECT_EQ(http.Request().Authentication(), nullptr);
  }
}

// Without hoInProcessAuth the challenge ends the call as the error it is (its page is
// never the body asked for), and what it made ready goes with the next call from its
// first request, also over a new connection.
TEST_F(HTTPAuthNginx, WithoutInProcessAuthTheNextCallCarriesTheCredentials) {
  http.Request().SetUsername(u"user");
  http.Request().SetPassword(u"secret");
  TRecordingStream body;
  try {
    http.Get(Private(), &body);
    ADD_FAILURE() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
    EXPECT_EQ(ToUtf8(e.Message()), "HTTP/1.1 401 Unauthorized");
    EXPECT_NE(ToUtf8(e.ErrorMessage()).find("401 Authorization Required"), std::string::npos);
  }
  EXPECT_EQ(body.Text(), "");
  http.Disconnect();
  EXPECT_EQ(ToUtf8(http.Get(Private())), "data: one\n\n");
  EXPECT_EQ(http.AuthRetries(), 0);
}

const std::string BasicChallenge =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 4\r\n\r\ndeny";

TEST(HTTPAuth, WrongPasswordEndsAfterFourRequestsWith401) {
  TScriptedPeer peer;
  for (int i = 0; i < 4; ++i) peer.ReadUntil("\r\n\r\n").Write(BasicChallenge);
  peer.ReadUntilClose();
  peer.Start();
  TIdHTTP http;
  http.SetHTTPOptions(TIdHTTPOptions{hoInProcessAuth});
  http.Request().SetUsername(u"user");
  http.Request().SetPassword(u"wrong");
  try {
    http.Get(Url(peer.Port(), "/sse"));
    ADD_FAILURE() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 401);
    EXPECT_EQ(ToUtf8(e.ErrorMessage()), "deny");
  }
  EXPECT_EQ(http.AuthRetries(), 3);
  http.Disconnect();
  ExpectPeerDone(peer);
  const std::vector<std::string> requests = Requests(peer.Received());
  ASSERT_EQ(requests.size(), 4u) << peer.Received();
  EXPECT_EQ(AuthorizationOf(requests[0]), "(none)");
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(AuthorizationOf(requests[i]), "Basic dXNlcjp3cm9uZw==") << i;
}

// A proxy's challenge is answered with the proxy's credentials, in Proxy-Authorization,
// and the server's own Authorization is left alone; without credentials it raises 407.
TEST(HTTPAuth, ProxyChallengeIsAnsweredWithTheProxysCredentials) {
  for (bool credentials : {true, false}) {
    SCOPED_TRACE(credentials ? "with the proxy's credentials" : "without");
    TScriptedPeer proxy;
    proxy.ReadUntil("\r\n\r\n")
        .Write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
               "Content-Length: 4\r\n\r\ndeny");
    if (credentials)
      proxy.ReadUntil("\r\n\r\n").Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    proxy.ReadUntilClose();
    proxy.Start();
    TIdHTTP http;
    http.SetHTTPOptions(TIdHTTPOptions{hoInProcessAuth});
    http.ProxyParams().SetProxyServer(u"127.0.0.1");
    http.ProxyParams().SetProxyPort(proxy.Port());
    if (credentials) {
      http.ProxyParams().SetProxyUsername(u"proxyuser");
      http.ProxyParams().SetProxyPassword(u"proxypass");
    }
    if (credentials) {
      EXPECT_EQ(ToUtf8(http.Get(u"http://origin.test/sse")), "ok");
      EXPECT_EQ(http.AuthProxyRetries(), 1);
    } else {
      try {
        http.Get(u"http://origin.test/sse");
        ADD_FAILURE() << "no error";
      } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.ErrorCode(), 407);
      }
    }
    http.Disconnect();
    ExpectPeerDone(proxy);
    const std::vector<std::string> requests = Requests(proxy.Received());
    ASSERT_EQ(requests.size(), credentials ? 2u : 1u) << proxy.Received();
    EXPECT_EQ(requests[0].find("Proxy-Authorization"), std::string::npos) << requests[0];
    if (credentials) {
      // "proxyuser:proxypass"
      EXPECT_NE(requests[1].find("\r\nProxy-Authorization: Basic cHJveHl1c2VyOnByb3h5cGFzcw==\r\n"), std::string::npos)
          << requests[1];
      EXPECT_EQ(AuthorizationOf(requests[1]), "(none)");
    }
  }
}

// A scheme the registry does not know is passed over for the next line the server
// offers, whatever the registry's own order.
TEST(HTTPAuth, FirstRegisteredSchemeInTheServersOrderIsAnswered) {
  ASSERT_FALSE(FindAuthScheme(u"Bearer"));
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
             "Content-Length: 0\r\n\r\n")
      .ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
      .Close();
  peer.Start();
  TIdHTTP http;
  http.SetHTTPOptions(TIdHTTPOptions{hoInProcessAuth});
  http.Request().SetUsername(u"user");
  http.Request().SetPassword(u"secret");
  TIdAuthenticationClass offered;
  http.OnSelectAuthorization = [&](TObject*, TIdAuthenticationClass& AClass, const TIdHeaderList& AInfo) {
    offered = AClass;
    EXPECT_EQ(AInfo.Count(), 2);
  };
  EXPECT_EQ(ToUtf8(http.Get(Url(peer.Port(), "/sse"))), "ok");
  ExpectPeerDone(peer);
  EXPECT_EQ(offered.ClassName(), u"TIdBasicAuthentication");
  const std::vector<std::string> requests = Requests(peer.Received());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(AuthorizationOf(requests[1]), "Basic dXNlcjpzZWNyZXQ=");
}

// The program is asked for what the request lacks; what it gives stays on the request,
// which from then on sends Basic at once.
TEST(HTTPAuth, AuthorizationHandlerFillsTheCredentialsIn) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write(BasicChallenge)
      .ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
      .ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
      .Close();
  peer.Start();
  TIdHTTP http;
  http.SetHTTPOptions(TIdHTTPOptions{hoInProcessAuth});
  int asked = 0;
  http.OnAuthorization = [&](TObject*, TIdAuthentication& AAuth, bool& Handled) {
    ++asked;
    AAuth.SetUsername(u"user");
    AAuth.SetPassword(u"secret");
    Handled = true;
  };
  EXPECT_EQ(ToUtf8(http.Get(Url(peer.Port(), "/sse"))), "ok");
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(http.Request().BasicAuthentication());
  EXPECT_EQ(http.Request().Username(), u"user");
  EXPECT_EQ(http.Request().Password(), u"secret");
  EXPECT_EQ(ToUtf8(http.Get(Url(peer.Port(), "/sse"))), "ok");
  ExpectPeerDone(peer);
  const std::vector<std::string> requests = Requests(peer.Received());
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(AuthorizationOf(requests[0]), "(none)");
  EXPECT_EQ(AuthorizationOf(requests[1]), "Basic dXNlcjpzZWNyZXQ=");
  EXPECT_EQ(AuthorizationOf(requests[2]), "Basic dXNlcjpzZWNyZXQ=");

  // A handler that declines leaves the challenge unanswered.
  TScriptedPeer declined;
  declined.ReadUntil("\r\n\r\n").Write(BasicChallenge).ReadUntilClose();
  declined.Start();
  TIdHTTP other;
  other.SetHTTPOptions(TIdHTTPOptions{hoInProcessAuth});
  other.OnAuthorization = [](TObject*, TIdAuthentication&, bool&) {};
  EXPECT_THROW(other.Get(Url(declined.Port(), "/sse")), EIdHTTPProtocolException);
  other.Disconnect();
  ExpectPeerDone(declined);
}

// The answer to a challenge is sent to the URL the caller asked for, which may
// redirect again.
TEST(HTTPAuth, ChallengeAfterARedirectGoesBackToTheCallersURL) {
  TScriptedPeer peer;
  const std::string moved = "HTTP/1.1 302 Found\r\nLocation: /login\r\nContent-Length: 0\r\n\r\n";
  peer.ReadUntil("\r\n\r\n")
      .Write(moved)
      .ReadUntil("\r\n\r\n")
      .Write(BasicChallenge)
      .ReadUntil("\r\n\r\n")
      .Write(moved)
      .ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
      .Close();
  peer.Start();
  TIdHTTP http;
  http.SetHandleRedirects(true);
  http.SetHTTPOptions(TIdHTTPOptions{hoInProcessAuth});
  http.Request().SetUsername(u"user");
  http.Request().SetPassword(u"secret");
  EXPECT_EQ(ToUtf8(http.Get(Url(peer.Port(), "/start"))), "ok");
  ExpectPeerDone(peer);
  const std::vector<std::string> requests = Requests(peer.Received());
  ASSERT_EQ(requests.size(), 4u);
  const char* const expected[] = {"GET /start ", "GET /login ", "GET /start ", "GET /login "};
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(requests[i].starts_with(expected[i])) << requests[i];
  EXPECT_EQ(AuthorizationOf(requests[2]), "Basic dXNlcjpzZWNyZXQ=");
  EXPECT_EQ(AuthorizationOf(requests[3]), "Basic dXNlcjpzZWNyZXQ=");
}

// A target behind a redirect that always asks again ends the call with its 401: at
// once where it is not to have the credentials, after MaxAuthRetries answers where it
// is, although every answer goes back through the caller's URL and its redirect.
TEST(HTTPAuth, RedirectTargetThatAlwaysChallengesEndsTheCallWithIt) {
  for (const bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "credentials trusted to the other origin" : "other origin");
    const size_t rounds = trusted ? 4 : 1;
    TScriptedPeer origin;
    TScriptedPeer other;
    for (size_t i = 0; i < rounds; ++i) {
      if (i) origin.AcceptNext();
      origin.ReadUntil("\r\n\r\n")
          .Write("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(other.Port()) +
                 "/login\r\nContent-Length: 0\r\n\r\n");
      if (i) other.AcceptNext();
      other.ReadUntil("\r\n\r\n").Write(BasicChallenge);
    }
    other.ReadUntilClose();
    origin.Start();
    other.Start();
    TIdHTTP http;
    http.SetReadTimeout(2000);
    http.SetHandleRedirects(true);
    http.SetHTTPOptions(TIdHTTPOptions{hoInProcessAuth} + (trusted ? TIdHTTPOptions{hoTrustRedirectCredentials}
                                                                   : TIdHTTPOptions{}));
    http.Request().SetUsername(u"user");
    http.Request().SetPassword(u"secret");
    try {
      http.Get(Url(origin.Port(), "/start"));
      ADD_FAILURE() << "no error";
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.ErrorCode(), 401);
      EXPECT_EQ(ToUtf8(e.Message()), "HTTP/1.1 401 Unauthorized");
      EXPECT_EQ(ToUtf8(e.ErrorMessage()), "deny");
    }
    http.Disconnect();
    ExpectPeerDone(origin);
    ExpectPeerDone(other);
    const std::vector<std::string> asked = Requests(other.Received());
    ASSERT_EQ(asked.size(), rounds) << other.Received();
    EXPECT_EQ(AuthorizationOf(asked.back()), trusted ? "Basic dXNlcjpzZWNyZXQ=" : "(none)");
  }
}

// A scheme whose handshake completes with its one answer.
class TOneStepAuthentication : public TIdAuthentication {
public:
  int32_t Steps() const override { return 1; }
  String Authentication() override { return u"One " + Username(); }

protected:
  TIdAuthWhatsNext DecideNext() override {
    if (FCurrentStep != 0) return wnFail;
    FCurrentStep = 1;
    return wnDoRequest;
  }
};

// A completed handshake belongs to the connection that carried it: when that closes the
// manager receives it and the request starts over; Basic, never complete, stays.
TEST(HTTPAuth, CompletedHandshakeGoesToTheManagerWhenTheConnectionCloses) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: One\r\nContent-Length: 0\r\n\r\n")
      .ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
      .ReadUntilClose();
  peer.Start();
  TIdHTTP http;
  TIdAuthenticationManager manager;
  http.SetAuthenticationManager(&manager);
  http.SetHTTPOptions(TIdHTTPOptions{hoInProcessAuth});
  http.Request().SetUsername(u"user");
  http.OnSelectAuthorization = [](TObject*, TIdAuthenticationClass& AClass, const TIdHeaderList&) {
    AClass = TIdAuthenticationClass::Of<TOneStepAuthentication>();
  };
  EXPECT_EQ(ToUtf8(http.Get(Url(peer.Port(), "/sse"))), "ok");
  EXPECT_NE(http.Request().Authentication(), nullptr);
  EXPECT_EQ(manager.Authentications().Count(), 0);
  http.Disconnect();
  ExpectPeerDone(peer);
  EXPECT_EQ(AuthorizationOf(Requests(peer.Received()).at(1)), "One user");
  EXPECT_EQ(http.Request().Authentication(), nullptr);
  ASSERT_EQ(manager.Authentications().Count(), 1);
  EXPECT_GE(manager.Authentications()[0].Params().IndexOf(u"Username: user"), 0);
  EXPECT_EQ(manager.Authentications()[0].URL().Document(), u"sse");
}

}  // namespace
}  // namespace vyn
