// Transparent proxies over real sockets against scripted proxies: the reconnect that
// answers a closing 407, a chain whose first hop has to connect anew, the request a
// tunnelled http request sends, and a proxy that closes during the handshake.
#include <gtest/gtest.h>

#include <functional>
#include <string>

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
  };
  const TCase cases[] = {
      {pxyHTTP, u"", 0, "EIdHttpProxyError: The proxy closed the connection without an answer."},
      {pxySocks4, u"", 9, "EIdSocksServerRespondError: Socks server did not respond."},
      {pxySocks5, u"", 3, "EIdSocksServerRespondError: Socks server did not respond."},
  };
  for (const TCase& c : cases) {
    TScriptedPeer peer;
    if (c.Read > 0)
      peer.Read(c.Read);
    else
      peer.ReadUntil("\r\n\r\n");
    peer.Close();
    peer.Start();
    TvynHTTP1Client client;
    UseProxy(client, c.Type, peer.Port(), c.User);
    EXPECT_EQ(Raised([&] { client.GetSSE(u"http://127.0.0.1:8080/sse", u"UTF-8"); }), c.Error);
    EXPECT_TRUE(peer.Join());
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

}  // namespace
}  // namespace vyn
