// Transparent proxies over real sockets against scripted proxies: the reconnect that
// answers a closing 407, a chain whose first hop has to connect anew, the request a
// tunnelled http request sends, a proxy that fails during the handshake, an IPv6
// target behind an IPv4 proxy, a target host no proxy may be asked for, and the
// connect time-out that bounds the whole set-up of the tunnel.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "vynBuildTree.h"
#include "vynChildProcess.h"
#include "vynHTTP.h"
#include "vynIdIOHandlerStack.h"
#include "vynLoopbackPeer.h"
#include "vynRaised.h"
#include "vynScriptedPeer.h"

namespace vyn {
namespace {

using test::Raised;

using test::TScriptedPeer;

const char* const kChallenge =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
    "Proxy-Connection: close\r\nContent-Length: 0\r\n\r\n";
const char* const kLogin = "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n";

void UseProxy(TvynIdHTTP& AClient, TwsProxy AType, uint16_t APort, const char16_t* AUser = u"",
              const char16_t* APassword = u"") {
  TvynHTTPProxy_Options* proxy = AClient.Proxy();
  proxy->SetEnabled(true);
  proxy->SetProxyType(AType);
  proxy->SetHost(u"127.0.0.1");
  proxy->SetPort(APort);
  proxy->SetUsername(AUser);
  proxy->SetPassword(APassword);
}

// The component asks the proxy without credentials, connects anew when the 407
// closes, asks again with them, and then sends the request as over a direct
// connection: the request line names the path, not the whole URL.
TEST(TransparentProxy, ClosingChallengeIsAnsweredOnANewConnectionAndTheRequestKeepsItsOriginForm) {
  TScriptedPeer peer;
  peer.Expect("CONNECT origin.test:8080 HTTP/1.0\r\n\r\n")
      .Write(kChallenge)
      .AcceptNext()
      .Expect(std::string("CONNECT origin.test:8080 HTTP/1.0\r\n") + kLogin + "\r\n")
      .Write("HTTP/1.1 200 Connection established\r\n\r\n")
      .ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\ndata: 1\n\n")
      .Close();
  peer.Start();
  TvynHTTP1Client client;
  UseProxy(client, pxyHTTP, peer.Port(), u"alice", u"s3cret");
  std::string stream;
  client.OnSSEMessage = [&](TObject*, const String& aMessage, bool&) { stream += ToUtf8(aMessage); };
  EXPECT_EQ(Raised([&] { client.GetSSE(u"http://origin.test:8080/sse?x=1", u"UTF-8"); }), "(none)");
  EXPECT_EQ(stream, "data: 1\n\n");
  EXPECT_TRUE(peer.Join());
  EXPECT_TRUE(peer.Errors().empty()) << peer.Errors().front();
  const std::string received = peer.Received();
  const std::string request = received.substr(received.find("GET "));
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /sse?x=1 HTTP/1.1");
  EXPECT_NE(request.find("\r\nHost: origin.test:8080\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.find("Proxy-"), std::string::npos) << request;
}

// A first hop that has to connect anew runs the whole chain again; the rest of the
// chain is not asked a second time over the finished tunnel.
TEST(TransparentProxy, ChainWhoseFirstHopReconnectsIsNegotiatedOnce) {
  TScriptedPeer peer;
  peer.Expect("CONNECT next.test:1080 HTTP/1.0\r\n\r\n")
      .Write(kChallenge)
      .AcceptNext()
      .Expect(std::string("CONNECT next.test:1080 HTTP/1.0\r\n") + kLogin + "\r\n")
      .Write("HTTP/1.1 200 Connection established\r\n\r\n")
      .Expect(std::string("\x05\x01\x00", 3))
      .Write(std::string("\x05\x00", 2))
      .Expect(std::string("\x05\x01\x00\x03\x0B" "target.test\x00\x50", 18))
      .Write(std::string("\x05\x00\x00\x01\x7F\x00\x00\x01\x04\x38", 10))
      .Expect("ping")
      .Close();
  peer.Start();
  // Owned proxies are used by reference, chain and all.
  TIdComponent owner;
  auto* first = CreateOwned<TIdConnectThroughHttpProxy>(&owner);
  first->SetEnabled(true);
  first->SetHost(u"127.0.0.1");
  first->SetPort(peer.Port());
  first->SetUsername(u"alice");
  first->SetPassword(u"s3cret");
  auto* second = CreateOwned<TIdSocksInfo>(&owner);
  second->SetVersion(svSocks5);
  second->SetHost(u"next.test");
  first->SetChainedProxy(second);
  TIdIOHandlerStack h;
  h.SetTransparentProxy(first);
  h.SetHost(u"target.test");
  h.SetPort(80);
  h.SetReadTimeout(5000);
  EXPECT_EQ(Raised([&] { h.Open(); }), "(none)");
  h.Write(String(u"ping"));
  h.Close();
  EXPECT_TRUE(peer.Join());
  EXPECT_TRUE(peer.Errors().empty()) << peer.Errors().front();
}

// Bytes a proxy sends beyond its answer never pass for the start of the response.
TEST(TransparentProxy, SurplusAfterTheProxysAnswerNeverReachesTheResponse) {
  struct TCase {
    TwsProxy Type;
    int Read;  // the handshake's length; 0: up to its empty line
    std::string Answer;
  };
  const TCase cases[] = {
      {pxyHTTP, 0, "HTTP/1.0 200 Connection established\r\n\r\n<html>A body without a length</html>"},
      {pxySocks4, 9, std::string("\x00\x5A\x00\x00\x00\x00\x00\x00", 8) + "HTTP/1.1 502 Bad Gateway\r\n\r\n"},
  };
  for (const TCase& c : cases) {
    TScriptedPeer peer;
    if (c.Read > 0)
      peer.Read(c.Read);
    else
      peer.ReadUntil("\r\n\r\n");
    peer.Write(c.Answer)
        .ReadUntil("\r\n\r\n")
        .Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\ndata: 1\n\n")
        .Close();
    peer.Start();
    TvynHTTP1Client client;
    UseProxy(client, c.Type, peer.Port());
    std::string stream;
    client.OnSSEMessage = [&](TObject*, const String& aMessage, bool&) { stream += ToUtf8(aMessage); };
    EXPECT_EQ(Raised([&] { client.GetSSE(u"http://127.0.0.1:8080/sse", u"UTF-8"); }), "(none)") << c.Answer;
    EXPECT_EQ(stream, "data: 1\n\n") << c.Answer;
    EXPECT_TRUE(peer.Join());
  }
}

// A proxy that closes before it has answered is an error of the request, never the
// quiet end of a stream that GetSSE takes it for.
TEST(TransparentProxy, ProxyClosingDuringTheHandshakeFailsTheStream) {
  struct TCase {
    TwsProxy Type;
    const char16_t* User;
    int Read;  // the request's length; 0: up to its empty line
    std::string Error;
    std::string Answer = "";  // before the close
    bool Resets = false;      // a reset instead of an orderly close
  };
  const TCase cases[] = {
      {pxyHTTP, u"", 0, "EIdHttpProxyError: The proxy closed the connection without an answer."},
      {pxySocks4, u"", 9, "EIdSocksServerRespondError: Socks server did not respond."},
      {pxySocks5, u"", 3, "EIdSocksServerRespondError: Socks server did not respond."},
      // Each failure is told as it happened.
      {pxySocks4, u"", 9, "EIdSocksServerRespondError: Socks server closed the connection in the middle of its reply (4 of 8 bytes).", std::string("\x00\x5A\x00\x50", 4)},
      {pxySocks5, u"", 3, "EIdSocketError: Socket Error # 10054\r\nConnection reset by peer.", "", true},
      {pxySocks5, u"bob", 3, "EIdSocketError: Socket Error # 10054\r\nConnection reset by peer.", std::string("\x05\x02", 2), true},
  };
  for (const TCase& c : cases) {
    TScriptedPeer peer;
    if (c.Read > 0)
      peer.Read(c.Read);
    else
      peer.ReadUntil("\r\n\r\n");
    if (!c.Answer.empty()) peer.Write(c.Answer);
    if (c.Resets)
      peer.Pause(50).Reset();
    else
      peer.Close();
    peer.Start();
    TvynHTTP1Client client;
    UseProxy(client, c.Type, peer.Port(), c.User);
    EXPECT_EQ(Raised([&] { client.GetSSE(u"http://127.0.0.1:8080/sse", u"UTF-8"); }), c.Error);
    EXPECT_TRUE(peer.Join());
  }
}

// A proxy that refuses the connection is the socket's error, for every kind.
TEST(TransparentProxy, RefusedProxyIsTheSocketsError) {
  test::TClosedPort closed;
  for (TwsProxy type : {pxyHTTP, pxySocks4, pxySocks5}) {
    TvynHTTP1Client client;
    UseProxy(client, type, closed.Port());
    EXPECT_EQ(Raised([&] { client.GetSSE(u"http://127.0.0.1:8080/sse", u"UTF-8"); }),
              "EIdSocketError: Socket Error # 10061\r\nConnection refused.")
        << static_cast<int>(type);
  }
}

// The component wires the proxy kind its options name, frees the other kind, and
// takes a switched-off proxy away from the TLS handler it keeps.
TEST(TransparentProxy, ComponentWiresTheChosenKindAndUnwiresWhenSwitchedOff) {
  const uint16_t port = test::FindFreePortRange(1);  // nobody listens: each request fails at once
  TvynHTTP1Client client;
  UseProxy(client, pxySocks4A, port, u"bob", u"pw");
  EXPECT_NE(Raised([&] { client.Get(u"https://127.0.0.1:1/"); }), "(none)");
  auto* socks = dynamic_cast<TIdSocksInfo*>(client.Socket()->CurrentTransparentProxy());
  ASSERT_NE(socks, nullptr);
  EXPECT_EQ(socks->Version(), svSocks4A);
  EXPECT_EQ(socks->Authentication(), saUsernamePassword);
  EXPECT_EQ(socks->Username(), u"bob");

  client.Proxy()->SetProxyType(pxyHTTP);
  EXPECT_NE(Raised([&] { client.Get(u"https://127.0.0.1:1/"); }), "(none)");
  auto* http = dynamic_cast<TIdConnectThroughHttpProxy*>(client.Socket()->CurrentTransparentProxy());
  ASSERT_NE(http, nullptr);
  EXPECT_TRUE(http->Enabled());
  EXPECT_EQ(http->Port(), port);
  EXPECT_EQ(http->Password(), u"pw");

  client.Proxy()->SetEnabled(false);
  EXPECT_NE(Raised([&] { client.Get(u"https://127.0.0.1:1/"); }), "(none)");
  EXPECT_EQ(client.Socket()->CurrentTransparentProxy(), nullptr);
}

// The target's address family is the proxy's business: an IPv6 target goes through
// an IPv4 proxy as CONNECT's bracketed authority or SOCKS 5's address type 4; SOCKS 4
// cannot name it and says so before the proxy hears anything.
TEST(TransparentProxy, IPv6TargetBehindAnIPv4Proxy) {
  const std::string grant5 = std::string("\x05\x00\x00\x01\x7F\x00\x00\x01\x04\x38", 10);
  struct TCase {
    TwsProxy Type;
    std::function<void(TScriptedPeer&)> Handshake;
    std::string Error;  // empty: the stream arrives
  };
  const TCase cases[] = {
      {pxyHTTP,
       [](TScriptedPeer& p) {
         p.Expect("CONNECT [::1]:8080 HTTP/1.0\r\n\r\n").Write("HTTP/1.1 200 Connection established\r\n\r\n");
       },
       ""},
      {pxySocks5,
       [&](TScriptedPeer& p) {
         p.Expect(std::string("\x05\x01\x00", 3))
             .Write(std::string("\x05\x00", 2))
             .Expect(std::string("\x05\x01\x00\x04", 4) + std::string(15, '\0') + std::string("\x01\x1F\x90", 3))
             .Write(grant5);
       },
       ""},
      {pxySocks4, nullptr, "EIdSocksError: SOCKS 4 reaches IPv4 addresses only, and ::1 has none."},
      {pxySocks4A, nullptr, "EIdSocksError: SOCKS 4 reaches IPv4 addresses only, and ::1 has none."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Type));
    TScriptedPeer peer;
    if (c.Handshake) {
      c.Handshake(peer);
      peer.ReadUntil("\r\n\r\n")
          .Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\ndata: 1\n\n")
          .Close();
    } else {
      peer.ReadUntilClose();
    }
    peer.Start();
    TvynHTTP1Client client;
    UseProxy(client, c.Type, peer.Port());
    client.SetReadTimeout(5000);
    std::string stream;
    client.OnSSEMessage = [&](TObject*, const String& aMessage, bool&) { stream += ToUtf8(aMessage); };
    EXPECT_EQ(Raised([&] { client.GetSSE(u"http://[::1]:8080/sse", u"UTF-8"); }), c.Error.empty() ? "(none)" : c.Error);
    EXPECT_EQ(stream, c.Error.empty() ? "data: 1\n\n" : "");
    EXPECT_TRUE(peer.Join());
    EXPECT_TRUE(peer.Errors().empty()) << peer.Errors().front();
    if (!c.Error.empty()) {
      EXPECT_EQ(peer.Received(), "");
    }
  }
}

// A host with a line break would end the CONNECT line and add lines of the caller's
// choosing: the proxy hears nothing at all.
TEST(TransparentProxy, HostWithALineBreakReachesNoProxy) {
  for (TSocksVersion version : {svNoSocks, svSocks4A, svSocks5}) {
    TScriptedPeer peer;
    peer.ReadUntilClose().Start();
    TIdIOHandlerStack h;
    TIdConnectThroughHttpProxy http;
    TIdSocksInfo socks;
    TIdCustomTransparentProxy* proxy = &http;
    if (version == svNoSocks) {
      http.SetEnabled(true);
    } else {
      socks.SetVersion(version);
      proxy = &socks;
    }
    proxy->SetHost(u"127.0.0.1");
    proxy->SetPort(peer.Port());
    h.SetTransparentProxy(proxy);
    h.SetHost(u"target.test:80 HTTP/1.0\r\nX-Injected: 1\r\n\r\nGET http://evil.test/");
    h.SetPort(80);
    h.SetReadTimeout(2000);
    EXPECT_EQ(Raised([&] { h.Open(); }),
              "EIdTransparentProxyHostError: The host name contains a control character (code 13).");
    h.Close();
    EXPECT_TRUE(peer.Join());
    EXPECT_EQ(peer.Received(), "");
  }
}

// ConnectTimeout bounds the whole set-up of the tunnel, not only the connect to the
// proxy: a proxy that says nothing, or that trickles an answer that never ends, fails
// on time with the step it was in, even without a read time-out.
TEST(TransparentProxy, ConnectTimeoutBoundsTheTunnelsSetUp) {
  struct TCase {
    TwsProxy Type;
    std::function<void(TScriptedPeer&)> Script;
    std::string Step;
  };
  const auto trickle = [](TScriptedPeer& p) {
    p.ReadUntil("\r\n\r\n").Write("HTTP/1.1 200 Connection established\r\n");
    for (int i = 0; i < 40; ++i) p.Write("X-Drop: " + std::to_string(i) + "\r\n").Pause(100);
  };
  const TCase cases[] = {
      {pxyHTTP, [](TScriptedPeer& p) { p.ReadUntil("\r\n\r\n").Pause(4000); }, "the CONNECT request"},
      {pxyHTTP, trickle, "the CONNECT request"},
      {pxySocks4, [](TScriptedPeer& p) { p.Read(9).Pause(4000); }, "the SOCKS 4 request"},
      {pxySocks5,
       [](TScriptedPeer& p) { p.Read(3).Write(std::string("\x05\x00", 2)).Read(10).Write(std::string("\x05", 1)).Pause(4000); },
       "the SOCKS 5 connect request"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Step);
    TScriptedPeer peer;
    c.Script(peer);
    peer.Start();
    TvynHTTP1Client client;
    UseProxy(client, c.Type, peer.Port());
    client.SetConnectTimeout(600);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Raised([&] { client.GetSSE(u"http://127.0.0.1:8080/sse", u"UTF-8"); }),
              "EIdConnectTimeout: Connect timed out while waiting for the proxy's answer to " + c.Step + ".");
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(elapsed, 550);
    EXPECT_LT(elapsed, 2500);
    peer.Stop();
  }
  // The connect to the proxy itself is bounded the same way, and named.
  test::TFullBacklogListener listener;
  TvynHTTP1Client client;
  UseProxy(client, pxySocks5, listener.Port());
  client.SetConnectTimeout(500);
  EXPECT_EQ(Raised([&] { client.GetSSE(u"http://127.0.0.1:8080/sse", u"UTF-8"); }),
            "EIdConnectTimeout: Connect timed out while connecting to the proxy 127.0.0.1:" +
                std::to_string(listener.Port()) + ".");
}

// ssecat's --connect-timeout is that limit.
TEST(TransparentProxy, SsecatConnectTimeoutEndsASilentProxysTunnel) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Pause(4000);
  peer.Start();
  test::TChildProcess cat(VYN_SSECAT, {"-x", "http://127.0.0.1:" + std::to_string(peer.Port()), "--connect-timeout",
                                       "500", "http://127.0.0.1:8080/sse"});
  EXPECT_EQ(cat.WaitForExit(5000), 1);
  EXPECT_EQ(cat.Stderr(), "ssecat: cannot connect to proxy 127.0.0.1 port " + std::to_string(peer.Port()) +
                              ": Connect timed out while waiting for the proxy's answer to the CONNECT request.\n");
  peer.Stop();
}

}  // namespace
}  // namespace vyn
