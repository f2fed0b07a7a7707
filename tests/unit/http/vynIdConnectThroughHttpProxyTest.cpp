#include "vynIdConnectThroughHttpProxy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vynIdSocks.h"
#include "vynRaised.h"
#include "vynTestIOHandler.h"

namespace vyn {
namespace {

using test::Raised;

using test::TTestIOHandler;

using TOpenHandler = test::TOpenTestIOHandler;

struct TProxy : TIdConnectThroughHttpProxy {
  explicit TProxy(const char16_t* AUser = u"", const char16_t* APassword = u"") {
    SetEnabled(true);
    SetUsername(AUser);
    SetPassword(APassword);
  }
};

std::vector<std::string> SendsOf(const TTestIOHandler& AHandler) {
  std::vector<std::string> sends;
  for (const TIdBytes& s : AHandler.Sends()) sends.emplace_back(s.begin(), s.end());
  return sends;
}

std::string ManyHeaderLines(int ACount) {
  std::string lines;
  for (int i = 0; i < ACount; ++i) lines += "X-Line-" + std::to_string(i) + ": v\r\n";
  return lines;
}

TEST(ConnectThroughHttpProxy, RequestNamesTheTargetAsAnAuthority) {
  struct TCase {
    const char16_t* Host;
    uint16_t Port;
    std::string Sent;
  };
  const TCase cases[] = {
      {u"example.test", 443, "CONNECT example.test:443 HTTP/1.0\r\n\r\n"},
      {u"127.0.0.1", 80, "CONNECT 127.0.0.1:80 HTTP/1.0\r\n\r\n"},
      // Brackets keep an IPv6 address apart from the port.
      {u"::1", 8443, "CONNECT [::1]:8443 HTTP/1.0\r\n\r\n"},
      {u"b\u00FCcher.test", 443, "CONNECT xn--bcher-kva.test:443 HTTP/1.0\r\n\r\n"},
  };
  for (const TCase& c : cases) {
    TProxy proxy;
    TOpenHandler h;
    h.AddSegment("HTTP/1.1 200 Connection established\r\n\r\n");
    EXPECT_EQ(Raised([&] { proxy.Connect(&h, c.Host, c.Port); }), "(none)");
    EXPECT_EQ(SendsOf(h), std::vector<std::string>{c.Sent});
  }
}

// Whatever the proxy's answer carries beyond its head never reaches the target's
// reader: a counted body is discarded, and what came with it is dropped.
TEST(ConnectThroughHttpProxy, AnswersThatOpenTheTunnel) {
  struct TCase {
    std::vector<std::string_view> Segments;
    int Split;
    int Pending;  // target bytes still on their way afterwards
  };
  const TCase cases[] = {
      {{"HTTP/1.1 200 Connection established\r\nContent-Length: 5\r\n\r\nABCDE"}, 0, 0},
      {{"HTTP/1.1 200 Connection established\r\nContent-Length: 5\r\n\r\nABC", "DE"}, 0, 0},
      {{"HTTP/1.0 200 OK\r\n\r\n<html>no length</html>"}, 0, 0},
      {{"HTTP/1.1 200 Connection established\r\nContent-Length: 5\r\n\r\nABCDEsurplus"}, 1, 7},
      // An empty line for an answer: the tunnel is taken as open.
      {{"\r\n"}, 0, 0},
      {{"HTTP/1.1 200\r\n\r\n"}, 0, 0},
  };
  for (const TCase& c : cases) {
    TProxy proxy;
    TOpenHandler h;
    h.SetSplit(c.Split);
    for (std::string_view s : c.Segments) h.AddSegment(s);
    EXPECT_EQ(Raised([&] { proxy.Connect(&h, u"example.test", 443); }), "(none)") << c.Segments[0];
    EXPECT_TRUE(h.InputBufferIsEmpty()) << c.Segments[0];
    EXPECT_EQ(h.Pending(), c.Pending) << c.Segments[0];
  }
}

TEST(ConnectThroughHttpProxy, RefusalsRaiseTheStatusLineAfterItsVersion) {
  struct TCase {
    std::string Answer;
    bool Closes;
    std::string Error;
  };
  const TCase cases[] = {
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false, "EIdHttpProxyError: 403 Forbidden"},
      {"HTTP/1.0 502 Bad Gateway\r\n\r\n", true, "EIdHttpProxyError: 502 Bad Gateway"},
      // No credentials to answer with.
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n",
       false, "EIdHttpProxyError: 407 Proxy Authentication Required"},
      {"HTTP/1.1 201 Created\r\n\r\n", false, "EIdHttpProxyError: 201 Created"},
      // What cannot be a proxy's answer ends at once with an error, not as an open tunnel.
      {"SSH-2.0-OpenSSH_9.2\r\n", false, "EIdHttpProxyError: The proxy's answer is not HTTP: SSH-2.0-OpenSSH_9.2"},
      {"HTTP/1.1 abc Fine\r\n\r\n", false, "EIdHttpProxyError: The proxy's answer is not HTTP: HTTP/1.1 abc Fine"},
      {std::string("\x05\x00", 2) + "\r\n", false,
       "EIdHttpProxyError: The proxy's answer is not HTTP: " + std::string("\x05", 1) + std::string(1, '\0')},
      // A proxy that closes before it answers: an error, not the quiet end of a stream.
      {"", true, "EIdHttpProxyError: The proxy closed the connection without an answer."},
      {"HTTP/1.1 200 Connection established\r\n", true,
       "EIdHttpProxyError: The proxy closed the connection in the middle of its answer."},
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 10\r\n\r\nshort", true,
       "EIdHttpProxyError: The proxy closed the connection in the middle of its answer."},
      // One that says nothing: the read time-out, not an empty line.
      {"", false, "EIdReadTimeout: Read timed out while waiting for the proxy's answer to the CONNECT request."},
      {"HTTP/1.1 200 Connection established\r\n", false,
       "EIdReadTimeout: Read timed out while waiting for the proxy's answer to the CONNECT request."},
      // The header block is bounded as a server's answer is, however the lines come.
      {"HTTP/1.1 200 Connection established\r\n" + ManyHeaderLines(256) + "\r\n", false,
       "EIdException: Max header lines exceeded."},
      {"HTTP/1.1 200 Connection established\r\n" + ManyHeaderLines(100000), false,
       "EIdException: Max header lines exceeded."},
      {"HTTP/1.1 200 Connection established\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n", false,
       "EIdReadLnMaxLineLengthExceeded: Max line length exceeded."},
  };
  for (const TCase& c : cases) {
    TProxy proxy;
    TOpenHandler h;
    h.AddSegment(c.Answer);
    if (c.Closes) h.ClosePeer();
    EXPECT_EQ(Raised([&] { proxy.Connect(&h, u"example.test", 443); }), c.Error) << c.Answer;
  }
}

// Credentials go out only after a 407, once. The retry uses the same connection only
// when the proxy keeps it and the 407's end is known; otherwise the handler connects anew.
TEST(ConnectThroughHttpProxy, ProxyAuthenticationRequiredIsAnsweredOnce) {
  const std::string withLogin = "CONNECT example.test:443 HTTP/1.0\r\nProxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n";
  const std::string plain = "CONNECT example.test:443 HTTP/1.0\r\n\r\n";
  const std::string challenge = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n";
  struct TCase {
    std::string Answer;
    bool SameConnection;
  };
  const TCase cases[] = {
      {challenge + "Content-Length: 3\r\n\r\nabc", true},
      {challenge + "Connection: keep-alive\r\nContent-Length: 0\r\n\r\n", true},
      {"HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Connection: keep-alive\r\nContent-Length: 0\r\n\r\n", true},
      {challenge + "Proxy-Connection: close\r\nContent-Length: 3\r\n\r\nabc", false},
      {challenge + "Connection: CLOSE\r\nContent-Length: 3\r\n\r\nabc", false},
      // The body's end is not known: it cannot be told from the next answer.
      {challenge + "\r\n<html>", false},
      {challenge + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false},
      {"HTTP/1.0 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", false},
  };
  for (const TCase& c : cases) {
    TProxy proxy(u"alice", u"s3cret");
    TOpenHandler h;
    h.AddSegment(c.Answer);
    if (c.SameConnection) h.AddSegment("HTTP/1.1 200 Connection established\r\n\r\n");
    EXPECT_EQ(Raised([&] { proxy.Connect(&h, u"example.test", 443); }), "(none)") << c.Answer;
    // Here the handler's Open stands for the new connection (a socket handler's runs
    // the handshake again, with the credentials).
    const std::vector<std::string> sent =
        c.SameConnection ? std::vector<std::string>{plain, withLogin} : std::vector<std::string>{plain};
    EXPECT_EQ(SendsOf(h), sent) << c.Answer;
    EXPECT_EQ(h.OpenCalls(), c.SameConnection ? 1 : 2) << c.Answer;
  }
  // A second 407 ends it.
  TProxy proxy(u"alice", u"s3cret");
  TOpenHandler h;
  h.AddSegment(challenge + "Content-Length: 0\r\n\r\n");
  h.AddSegment(challenge + "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(Raised([&] { proxy.Connect(&h, u"example.test", 443); }),
            "EIdHttpProxyError: 407 Proxy Authentication Required");
  EXPECT_EQ(h.Sends().size(), 2u);
}

// A scheme with a handshake answers the proxy step by step on the kept connection, asking
// to keep it; it ends with the 407 (never quietly) when the proxy refuses the last step,
// sends no challenge to answer, or drops the connection in the middle of the handshake,
// which another connection cannot resume.
// Digest answers for the tunnel's authority.
TEST(ConnectThroughHttpProxy, MultiStepSchemesAnswerOnTheKeptConnection) {
  const std::string head = "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n";
  // A server's Type 2 message.
  const std::string type2 =
      "Proxy-Authenticate: NTLM TlRMTVNTUAACAAAABAAEADgAAAAFgoqitBD+ndt+uO4AAAAAAAAAAEIAQgA8AAAABgIAAAAAAA9WAE0AAQAE"
      "AFYATQACABYAVwBPAFIASwBTAFQAQQBUAEkATwBOAAMABAB2AG0ABgAEAAAAAAAHAAgAdp3LpAKL3QEAAAAA\r\n";
  const std::string refused = "EIdHttpProxyError: 407 Proxy Authentication Required";
  struct TCase {
    const char16_t* User;
    std::vector<std::string> Answers;
    std::string Error;
    std::vector<std::string> Authorizations;  // how each request's Proxy-Authorization starts ("": none)
  };
  const TCase cases[] = {
      {u"TESTDOM\\alice",
       {head + "Proxy-Authenticate: NTLM\r\n\r\n", head + type2 + "\r\n", "HTTP/1.1 200 OK\r\n\r\n"},
       "(none)",
       {"", "NTLM TlRMTVNTUAAB", "NTLM TlRMTVNTUAAD"}},
      {u"TESTDOM\\alice",
       {head + "Proxy-Authenticate: NTLM\r\n\r\n", head + type2 + "\r\n", head + "Proxy-Authenticate: NTLM\r\n\r\n"},
       refused,
       {"", "NTLM TlRMTVNTUAAB", "NTLM TlRMTVNTUAAD"}},
      {u"TESTDOM\\alice",
       {head + "Proxy-Authenticate: NTLM\r\n\r\n", head + type2 + "Connection: close\r\n\r\n"},
       refused,
       {"", "NTLM TlRMTVNTUAAB"}},
      // A Type 1 answered without a Type 2.
      {u"TESTDOM\\alice",
       {head + "Proxy-Authenticate: NTLM\r\n\r\n", head + "Proxy-Authenticate: NTLM\r\n\r\n"},
       refused,
       {"", "NTLM TlRMTVNTUAAB"}},
      {u"alice",
       {head + "Proxy-Authenticate: Digest realm=\"p\", nonce=\"n1\", qop=\"auth\"\r\n\r\n",
        head + "Proxy-Authenticate: Digest realm=\"p\", nonce=\"n1\", qop=\"auth\"\r\n\r\n"},
       refused,
       {"", "Digest username=\"alice\", realm=\"p\", nonce=\"n1\", algorithm=\"MD5\", uri=\"example.test:443\""}},
  };
  for (const TCase& c : cases) {
    TProxy proxy(c.User, u"s3cret");
    TOpenHandler h;
    for (const std::string& a : c.Answers) h.AddSegment(a);
    EXPECT_EQ(Raised([&] { proxy.Connect(&h, u"example.test", 443); }), c.Error) << c.Answers.back();
    std::vector<std::string> authorizations;
    for (const std::string& sent : SendsOf(h)) {
      const size_t at = sent.find("Proxy-Authorization: ");
      authorizations.push_back(at == std::string::npos ? "" : sent.substr(at + 21, c.Authorizations[1].size()));
      // Only a request in a handshake asks to keep the connection.
      EXPECT_EQ(sent.find("Connection: Keep-Alive\r\n") != std::string::npos, sent.find("NTLM") != std::string::npos);
    }
    EXPECT_EQ(authorizations, c.Authorizations) << c.Answers.back();
    EXPECT_EQ(h.OpenCalls(), 1);
  }
}

TEST(ConnectThroughHttpProxy, CredentialsGoAsUTF8) {
  TProxy proxy(u"j\u00F6rg", u"\u20AC");
  TOpenHandler h;
  h.AddSegment("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
  h.AddSegment("HTTP/1.1 200 Connection established\r\n\r\n");
  EXPECT_EQ(Raised([&] { proxy.Connect(&h, u"example.test", 443); }), "(none)");
  ASSERT_EQ(h.Sends().size(), 2u);
  // "jörg:€" in UTF-8, in Base64: no character lost.
  EXPECT_NE(SendsOf(h)[1].find("Proxy-Authorization: Basic asO2cmc64oKs\r\n"), std::string::npos) << SendsOf(h)[1];
}

TEST(ConnectThroughHttpProxy, AssignAlsoCopiesEnabled) {
  TProxy source(u"alice", u"s3cret");
  source.SetHost(u"proxy.test");
  source.SetPort(3128);
  TIdConnectThroughHttpProxy target;
  EXPECT_FALSE(target.Enabled());
  EXPECT_EQ(target.Port(), 0);
  target.Assign(&source);
  EXPECT_TRUE(target.Enabled());
  EXPECT_EQ(target.Host(), u"proxy.test");
  EXPECT_EQ(target.Port(), 3128);
  EXPECT_EQ(target.Username(), u"alice");
  EXPECT_EQ(target.Password(), u"s3cret");
}

// The limits follow the engine's: the component hands its own on.
TEST(ConnectThroughHttpProxy, HeaderLinesUpToTheLimitOpenTheTunnel) {
  for (int32_t limit : {255, 10, 0}) {
    TProxy proxy;
    if (limit != 255) proxy.SetMaxHeaderLines(limit);
    const int lines = limit > 0 ? limit : 2000;
    TOpenHandler h;
    h.AddSegment("HTTP/1.1 200 Connection established\r\n" + ManyHeaderLines(lines) + "\r\n");
    EXPECT_EQ(Raised([&] { proxy.Connect(&h, u"example.test", 443); }), "(none)") << limit;
    if (limit > 0) {
      TOpenHandler over;
      over.AddSegment("HTTP/1.1 200 Connection established\r\n" + ManyHeaderLines(limit + 1) + "\r\n");
      EXPECT_EQ(Raised([&] { proxy.Connect(&over, u"example.test", 443); }), "EIdException: Max header lines exceeded.");
    }
  }
}

// The time the connection was given ends every wait for the answer, however the
// bytes come: one that is due names the step it ended in.
TEST(ConnectThroughHttpProxy, AnswerAfterTheConnectionsDeadlineIsAConnectTimeout) {
  for (int split : {0, 1}) {
    TProxy proxy;
    TTestIOHandler h;
    h.Open();
    h.SetSplit(split);
    h.AddSegment("HTTP/1.1 200 Connection established\r\nX-A: b\r\n");
    EXPECT_EQ(Raised([&] { proxy.Connect(&h, u"example.test", 443, Id_IPv4, TickCount64()); }),
              "EIdConnectTimeout: Connect timed out while waiting for the proxy's answer to the CONNECT request.");
  }
  // An answer at hand is taken, deadline or not.
  TProxy proxy;
  TTestIOHandler h;
  h.Open();
  h.AddSegment("HTTP/1.1 200 Connection established\r\n\r\n");
  EXPECT_EQ(Raised([&] { proxy.Connect(&h, u"example.test", 443, Id_IPv4, TickCount64()); }), "(none)");
}

// A control character in the target's name could end the request line and start
// lines of the client's choosing (or cut a SOCKS 4a name short): every kind refuses it
// before anything is sent, and so does a chain for its next hop.
TEST(TransparentProxyHost, ControlCharactersAreRefusedBeforeAnythingIsSent) {
  struct TCase {
    String Host;
    int Code;
  };
  const TCase cases[] = {
      {u"example.test\r\nX-Injected: 1", 13},
      {u"example.test\nHost: evil.test", 10},
      {String(u"a\0b.test", 8), 0},
      {u"a\tb.test", 9},
      {u"a\x7F.test", 127},
  };
  for (const TCase& c : cases) {
    const std::string expected =
        "EIdTransparentProxyHostError: The host name contains a control character (code " + std::to_string(c.Code) + ").";
    TProxy http;
    TIdSocksInfo socks4a, socks5;
    socks4a.SetVersion(svSocks4A);
    socks5.SetVersion(svSocks5);
    for (TIdCustomTransparentProxy* proxy : std::initializer_list<TIdCustomTransparentProxy*>{&http, &socks4a, &socks5}) {
      TOpenHandler h;
      h.AddSegment("HTTP/1.1 200 Connection established\r\n\r\n");
      EXPECT_EQ(Raised([&] { proxy->Connect(&h, c.Host, 443); }), expected) << ToUtf8(proxy->ClassName());
      EXPECT_TRUE(h.Sends().empty());
    }
    TIdSocksInfo next;
    next.SetVersion(svSocks5);
    next.SetHost(c.Host);
    http.SetChainedProxy(&next);
    TOpenHandler h;
    EXPECT_EQ(Raised([&] { http.Connect(&h, u"example.test", 443); }), expected);
    EXPECT_TRUE(h.Sends().empty());
  }
}

}  // namespace
}  // namespace vyn
