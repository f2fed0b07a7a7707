// The HTTP client component against scripted loopback servers: the event-stream
// request, block delivery, cancelling, error answers and the token step.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <thread>
#include <typeinfo>

#include "vynHTTP.h"
#include "vynHTTP_JWT_Client.h"
#include "vynHTTP_OAuth_Client.h"
#include "vynIdSSLOpenSSL.h"
#include "vynNginx.h"
#include "vynOpenSSLPeer.h"
#include "vynScriptedPeer.h"
#include "vynWSHTTPServer.h"

namespace vyn {
namespace {

using test::TScriptedPeer;

const char* const ChunkedHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";


// Records every block the component hands out, through the text event or (AsBytes)
// the byte event, a byte as the character of the same code; cancels on block CancelAt
// (1-based).
struct TMessages {
  std::vector<String> Blocks;
  size_t CancelAt = 0;
  void Attach(TvynIdHTTP& AClient, bool AsBytes = false) {
    if (AsBytes) {
      AClient.OnSSEBytes = [this](TObject*, TIdBytesView aBytes, bool& Cancel) {
        Blocks.emplace_back(aBytes.begin(), aBytes.end());
        Cancel = Blocks.size() == CancelAt;
      };
    } else {
      AClient.OnSSEMessage = [this](TObject*, const String& aMessage, bool& Cancel) {
        Blocks.push_back(aMessage);
        Cancel = Blocks.size() == CancelAt;
      };
    }
  }
};

std::string Lower(std::string AText) {
  for (char& c : AText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return AText;
}

// The value of header AName (any case) in the raw request text, or "(none)".
std::string HeaderOf(const std::string& ARequest, const std::string& AName) {
  const std::string key = "\r\n" + Lower(AName) + ": ";
  const size_t at = Lower(ARequest).find(key);
  if (at == std::string::npos) return "(none)";
  const size_t start = at + key.size();
  return ARequest.substr(start, ARequest.find("\r\n", start) - start);
}

TEST(HTTPComponent, EventStreamRequestHeaders) {
  const struct {
    const char16_t* Charset;
    const char* Accept;
  } cases[] = {
      {u"UTF-8", "text/event-stream;charset=UTF-8"},
      {u"", "text/event-stream"},
      {u"ISO-8859-1", "text/event-stream;charset=UTF-8"},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n").Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n").Close();
    peer.Start();
    TvynHTTP1Client client;
    client.GetSSE(FromUtf8(peer.URL()), c.Charset);
    ASSERT_TRUE(peer.Join());
    EXPECT_TRUE(peer.Errors().empty());
    const std::string request = peer.Received();
    EXPECT_EQ(request.substr(0, 17), "GET /sse HTTP/1.1");
    EXPECT_EQ(HeaderOf(request, "Accept"), c.Accept) << ToUtf8(c.Charset);
    EXPECT_EQ(HeaderOf(request, "Cache-Control"), "no-store");
    EXPECT_EQ(HeaderOf(request, "User-Agent"), "Mozilla/5.0 (vynWebSockets 2023.2.0)");
  }
}

// A stream asked for with another method and a body: the same event-stream headers and
// block delivery as GetSSE; a POST keeps the engine's protocol-version rule.
TEST(HTTPComponent, RequestSSESendsMethodAndBodyAndDeliversBlocksLikeGetSSE) {
  const struct {
    const char16_t* Method;
    bool KeepProtocol;
    const char* RequestLine;
  } cases[] = {
      {u"POST", false, "POST /sse HTTP/1.0\r\n"},
      {u"POST", true, "POST /sse HTTP/1.1\r\n"},
      {u"PUT", false, "PUT /sse HTTP/1.1\r\n"},
  };
  const std::string body = "{\"q\":1}\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.RequestLine);
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n")
        .Read(static_cast<int>(body.size()))
        .Write(ChunkedHead)
        .Write("9\r\ndata: 1\n\n\r\n")
        .Pause(30)
        .Write("9\r\ndata: 2\n\n\r\n0\r\n\r\n")
        .Close();
    peer.Start();
    TvynHTTP1Client client;
    if (c.KeepProtocol) client.SetHTTPOptions(client.HTTPOptions() + TIdHTTPOptions{hoKeepOrigProtocol});
    TMessages messages;
    messages.Attach(client, true);
    TStringStream source(FromUtf8(body));
    client.RequestSSE(c.Method, FromUtf8(peer.URL()), &source, u"UTF-8");
    ASSERT_TRUE(peer.Join());
    EXPECT_TRUE(peer.Errors().empty());
    const std::string request = peer.Received();
    EXPECT_TRUE(request.starts_with(c.RequestLine)) << request;
    EXPECT_EQ(HeaderOf(request, "Accept"), "text/event-stream;charset=UTF-8");
    EXPECT_EQ(HeaderOf(request, "Cache-Control"), "no-store");
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), body);
    EXPECT_EQ(messages.Blocks, (std::vector<String>{u"data: 1\n\n", u"data: 2\n\n"}));
    EXPECT_EQ(client.ProtocolVersion(), pv1_1);  // the POST rule's version is given back
  }
}

TEST(HTTPComponent, ChunksInSeparateReceivesAreSeparateMessagesDecodedBytePerCharacter) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write(ChunkedHead)
      .Pause(30)
      .Write("6\r\ndata: \r\n")
      .Pause(30)
      .Write("2\r\n\xC3\xA9\r\n")
      .Pause(30)
      .Write("2\r\n\n\n\r\n")
      .Pause(30)
      .Write("0\r\n\r\n")
      .Close();
  peer.Start();
  TvynHTTP1Client client;
  TMessages messages;
  messages.Attach(client);
  client.GetSSE(FromUtf8(peer.URL()), u"UTF-8");
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(messages.Blocks, (std::vector<String>{u"data: ", u"\u00C3\u00A9", u"\n\n"}));
}

// The types whose character set a plain Get looks for are handed on block by block
// too, while the stream is still open: each chunk reaches the handler before the
// server sends the next.
TEST(HTTPComponent, HtmlAndXmlStreamsAreHandedOnAsTheyArrive) {
  for (const std::string type : {"text/html", "application/xml", "application/atom+xml"}) {
    SCOPED_TRACE(type);
    std::atomic<size_t> seen{0};
    std::vector<size_t> seenBeforeNext;
    // Waits (bounded) for the handler to have seen AWant blocks, and notes what it saw.
    auto awaitBlocks = [&](size_t AWant) {
      return [&, AWant] {
        for (int i = 0; i < 200 && seen < AWant; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seenBeforeNext.push_back(seen);
      };
    };
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n")
        .Write("HTTP/1.1 200 OK\r\nContent-Type: " + type +
               "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
        .Write("6\r\n<?xml \r\n")
        .Do(awaitBlocks(1))
        .Write("9\r\nversion=1\r\n")
        .Do(awaitBlocks(2))
        .Write("0\r\n\r\n")
        .Close();
    peer.Start();
    TvynHTTP1Client client;
    TMessages messages;
    client.OnSSEMessage = [&](TObject*, const String& aMessage, bool&) {
      messages.Blocks.push_back(aMessage);
      ++seen;
    };
    client.GetSSE(FromUtf8(peer.URL()), u"UTF-8");
    EXPECT_TRUE(peer.Join());
    EXPECT_EQ(messages.Blocks, (std::vector<String>{u"<?xml ", u"version=1"}));
    EXPECT_EQ(seenBeforeNext, (std::vector<size_t>{1, 2}));
  }
}

// The event-stream request hands every body on as it comes for its own call only: a Get
// after it, also after one that failed, collects an HTML page and takes its charset.
TEST(HTTPComponent, GetAfterAnEventStreamStillLooksForTheCharset) {
  const std::string page = "<html><head><meta charset=\"windows-1251\"></head></html>";
  for (const bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "after a failed stream" : "after a stream");
    TvynHTTP1Client client;
    TScriptedPeer stream;
    stream.ReadUntil("\r\n\r\n")
        .Write(std::string(failed ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
               "\r\nContent-Type: text/html\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        .Close();
    stream.Start();
    if (failed)
      EXPECT_THROW(client.GetSSE(FromUtf8(stream.URL()), u"UTF-8"), EIdHTTPProtocolException);
    else
      client.GetSSE(FromUtf8(stream.URL()), u"UTF-8");
    EXPECT_TRUE(stream.Join());

    TScriptedPeer server;
    server.ReadUntil("\r\n\r\n")
        .Write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + page.substr(0, 20))
        .Pause(30)
        .Write(page.substr(20))
        .Close();
    server.Start();
    TIdEventStream sink;
    int writes = 0;
    sink.OnWrite = [&](TIdBytesView, int, int ACount, int& VResult) {
      ++writes;
      VResult = ACount;
    };
    client.Get(FromUtf8(server.URL("/page")), &sink);
    EXPECT_EQ(client.Response().CharSet(), u"windows-1251");
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(server.Join());
  }
}

// Each body framing through the byte event: exactly the body's bytes, any value, one
// block per receive, nothing of the framing and nothing past a counted length; the
// text event, assigned as well, gets the same blocks.
TEST(HTTPComponent, ByteEventHandsExactlyTheBodyBytesOfEveryFraming) {
  const std::string binary("\x00\xFF\r\n\xC3", 5);
  const struct {
    const char* Name;
    std::vector<std::string> Writes;  // after the request, 30 ms apart
    std::vector<std::string> Blocks;
  } cases[] = {
      {"chunked",
       {ChunkedHead, "5\r\n" + binary + "\r\n", "3\r\nabc\r\n", "0\r\n\r\n"},
       {binary, "abc"}},
      {"until close",
       {"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\nfirst", binary},
       {"first", binary}},
      {"content length",
       {"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 9\r\nConnection: close\r\n\r\n" +
            binary,
        "abcdEXTRA"},
       {binary, "abcd"}},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n");
    for (const std::string& w : c.Writes) peer.Write(w).Pause(30);
    peer.Close();
    peer.Start();
    TvynHTTP1Client client;
    std::vector<std::string> blocks;
    client.OnSSEBytes = [&](TObject* Sender, TIdBytesView aBytes, bool&) {
      EXPECT_EQ(Sender, &client);
      blocks.emplace_back(aBytes.begin(), aBytes.end());
    };
    TMessages texts;
    texts.Attach(client);
    EXPECT_NO_THROW(client.GetSSE(FromUtf8(peer.URL()), u"UTF-8")) << c.Name;
    peer.Stop();
    EXPECT_EQ(blocks, c.Blocks) << c.Name;
    std::vector<String> expectedTexts;
    for (const std::string& b : c.Blocks) expectedTexts.push_back(TextFromBytes8Bit(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
    EXPECT_EQ(texts.Blocks, expectedTexts) << c.Name;
  }
}

TEST(HTTPComponent, CancelClosesAtOnceButDeliversWhatCameInTheSameReceive) {
  // Cancel on the second of three chunks, from either event: separate receives end the
  // stream there; when the third came with the second it is still delivered.
  for (const bool asBytes : {false, true}) {
    for (const bool together : {false, true}) {
      TScriptedPeer peer;
      peer.ReadUntil("\r\n\r\n").Write(ChunkedHead).Pause(30).Write("1\r\nA\r\n").Pause(30);
      if (together) {
        peer.Write("1\r\nB\r\n1\r\nC\r\n");
      } else {
        peer.Write("1\r\nB\r\n").Pause(100).Write("1\r\nC\r\n");
      }
      peer.Pause(100).Write("0\r\n\r\n").StepTimeout(2000).Close();
      peer.Start();
      TvynHTTP1Client client;
      TMessages messages;
      messages.CancelAt = 2;
      messages.Attach(client, asBytes);
      EXPECT_NO_THROW(client.GetSSE(FromUtf8(peer.URL()), u"UTF-8"));
      EXPECT_FALSE(client.Connected());
      peer.Stop();
      const std::vector<String> expected =
          together ? std::vector<String>{u"A", u"B", u"C"} : std::vector<String>{u"A", u"B"};
      EXPECT_EQ(messages.Blocks, expected) << (together ? "together" : "apart") << (asBytes ? ", bytes" : ", text");
    }
  }
}

TEST(HTTPComponent, StreamUntilCloseEndsQuietlyAndUnassignedHandlerDiscards) {
  for (const bool assigned : {true, false}) {
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n")
        .Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\nfirst")
        .Pause(30)
        .Write("second")
        .Pause(30)
        .Close();
    peer.Start();
    TvynHTTP1Client client;
    TMessages messages;
    if (assigned) messages.Attach(client);
    EXPECT_NO_THROW(client.GetSSE(FromUtf8(peer.URL()), u"UTF-8"));
    EXPECT_TRUE(peer.Join());
    EXPECT_EQ(messages.Blocks, assigned ? (std::vector<String>{u"first", u"second"}) : std::vector<String>{});
  }
}

TEST(HTTPComponent, ErrorStatusRaisesWithStatusLineAndBodyAndNoMessage) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 404 Not Here\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n\r\nmissing")
      .Close();
  peer.Start();
  TvynHTTP1Client client;
  TMessages messages;
  messages.Attach(client);
  try {
    client.GetSSE(FromUtf8(peer.URL()), u"UTF-8");
    ADD_FAILURE() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.Message(), u"HTTP/1.1 404 Not Here");
    EXPECT_EQ(e.ErrorCode(), 404);
    EXPECT_EQ(e.ErrorMessage(), u"missing");
  }
  EXPECT_TRUE(messages.Blocks.empty());
}

TEST(HTTPComponent, FailuresOtherThanAClosedStreamReachTheCaller) {
  TvynHTTP1Client client;
  try {
    client.GetSSE(u"", u"UTF-8");
    ADD_FAILURE() << "no error";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), u"Unknown Protocol");
  }
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(ChunkedHead).Pause(1000).Close();
  peer.Start();
  client.SetReadTimeout(100);
  EXPECT_THROW(client.GetSSE(FromUtf8(peer.URL()), u"UTF-8"), EIdReadTimeout);
  peer.Stop();
}

// A token source of the test's own: reports Token (numbered by how often it was asked)
// at once, from another thread after DelayMs, or an error.
class TTestJWTSource : public TvynHTTPComponentClient_JWT {
public:
  using TvynHTTPComponentClient_JWT::TvynHTTPComponentClient_JWT;
  void Start() override {
    ++Starts;
    if (!Error.empty()) return FireAuthTokenError(Error, u"no key", {});
    FireAuthToken(u"Bearer", u"token" + IntToStr(Starts), {});
  }
  int Starts = 0;
  String Error;
};

class TTestOAuthSource : public TvynHTTPComponentClient_OAuth {
public:
  using TvynHTTPComponentClient_OAuth::TvynHTTPComponentClient_OAuth;
  ~TTestOAuthSource() override {
    if (FThread.joinable()) FThread.join();
  }
  void Start() override {
    ++Starts;
    if (FThread.joinable()) FThread.join();
    FThread = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
      if (!Error.empty()) return FireAuthTokenError(Error, u"user said no", {});
      FireAuthToken(u"Bearer", u"late", {});
    });
  }
  int Starts = 0;
  int DelayMs = 50;
  String Error;

protected:
  void HandleRedirect(TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo*) override {}

private:
  std::thread FThread;
};

// Runs one request of AClient against a peer that answers 200 and returns the request.
std::string OneRequest(TvynIdHTTP& AClient) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n").Close();
  peer.Start();
  AClient.Get(FromUtf8(peer.URL("/")), static_cast<TStream*>(nullptr));
  EXPECT_TRUE(peer.Join());
  return peer.Received();
}

int CountOf(const std::string& AText, const std::string& APiece) {
  int n = 0;
  for (size_t at = AText.find(APiece); at != std::string::npos; at = AText.find(APiece, at + 1)) ++n;
  return n;
}

TEST(HTTPComponent, JWTTokenIsReusedUntilItsTimeAndReplacesTheApplicationsAuthorization) {
  TTestJWTSource jwt;
  TvynHTTP1Client client;
  client.Authentication()->Token()->SetJWT(&jwt);
  client.Request().CustomHeaders().Add(u"Authorization: Basic abc");
  client.Request().CustomHeaders().Add(u"authorizationX: other");

  jwt.JWTOptions()->SetRefreshTokenAfter(600);
  std::string first = OneRequest(client);
  std::string second = OneRequest(client);
  EXPECT_EQ(jwt.Starts, 1);
  for (const std::string& request : {first, second}) {
    EXPECT_EQ(CountOf(request, "uthorization"), 1) << request;
    EXPECT_EQ(HeaderOf(request, "Authorization"), "Bearer token1");
  }
  // With no time to live every request signs anew.
  jwt.JWTOptions()->SetRefreshTokenAfter(0);
  client.SetAuthToken(u"", u"", 0);
  OneRequest(client);
  EXPECT_EQ(HeaderOf(OneRequest(client), "Authorization"), "Bearer token3");
}

TEST(HTTPComponent, OAuthTokenFromAnotherThreadIsAwaitedAndKept) {
  TvynHTTP1Client client;
  TTestOAuthSource oauth;
  TTestJWTSource jwt;
  client.Authentication()->Token()->SetOAuth(&oauth);
  client.Authentication()->Token()->SetJWT(&jwt);  // OAuth wins
  EXPECT_EQ(HeaderOf(OneRequest(client), "Authorization"), "Bearer late");
  client.Authentication()->Token()->SetJWT(nullptr);
  EXPECT_EQ(HeaderOf(OneRequest(client), "Authorization"), "Bearer late");
  EXPECT_EQ(oauth.Starts, 1);
  EXPECT_EQ(jwt.Starts, 0);
}

TEST(HTTPComponent, TokenThatNeverComesSendsWithoutOneAfterTheWait) {
  TvynHTTP1Client client;  // outlives the source, whose late report still reaches it
  TTestOAuthSource oauth;
  oauth.DelayMs = 400;
  client.Authentication()->Token()->SetOAuth(&oauth);
  client.Authentication()->Token()->SetReadTimeout(50);
  client.Request().CustomHeaders().Add(u"Authorization: Basic abc");
  const uint64_t start = TickCount64();
  const std::string request = OneRequest(client);
  EXPECT_LT(TicksSince(start), 350u);
  EXPECT_EQ(HeaderOf(request, "Authorization"), "Basic abc");
}

TEST(HTTPComponent, TokenErrorEndsTheRequestBeforeAnythingIsSent) {
  TTestJWTSource jwt;
  jwt.Error = u"invalid_key";
  TvynHTTP1Client client;
  client.Authentication()->Token()->SetJWT(&jwt);
  TScriptedPeer peer;
  peer.Start();
  try {
    client.Get(FromUtf8(peer.URL("/")), static_cast<TStream*>(nullptr));
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Error invalid_key. no key");
  }
  peer.Stop();
  EXPECT_FALSE(peer.Accepted());
}

TEST(HTTPComponent, TokenErrorFromTheSourcesOwnThreadFailsTheWaitingRequest) {
  TvynHTTP1Client client;
  TTestOAuthSource oauth;  // joins its thread when it goes
  oauth.Error = u"access_denied";
  client.Authentication()->Token()->SetOAuth(&oauth);
  client.Authentication()->Token()->SetReadTimeout(5000);
  TScriptedPeer peer;
  peer.Start();
  const uint64_t start = TickCount64();
  try {
    client.Get(FromUtf8(peer.URL("/")), static_cast<TStream*>(nullptr));
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_TRUE(typeid(e) == typeid(Exception)) << ToUtf8(e.ClassName());
    EXPECT_EQ(e.Message(), u"Error access_denied. user said no");
  }
  EXPECT_LT(TicksSince(start), 4000u) << "the error did not end the wait";
  peer.Stop();
  EXPECT_FALSE(peer.Accepted());
}

TEST(HTTPComponent, RequestStartedFromTheStreamsHandlerFailsAndTheStreamGoesOn) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write(ChunkedHead)
      .Pause(30)
      .Write("1\r\nA\r\n")
      .Pause(30)
      .Write("1\r\nB\r\n")
      .Pause(30)
      .Write("1\r\nC\r\n")
      .Pause(30)
      .Write("0\r\n\r\n")
      .Close();
  peer.Start();
  const String url = FromUtf8(peer.URL());
  TvynHTTP1Client client;
  client.SetReadTimeout(2000);  // a nested request that did go out would wait for nothing
  // One re-entrant call per block: each must fail without touching the running stream.
  const std::function<void()> calls[] = {
      [&] { client.Get(url); },
      [&] { client.GetSSE(url, u"UTF-8"); },
      [&] { client.Head(url); },
  };
  std::vector<String> blocks, errors;
  client.OnSSEMessage = [&](TObject*, const String& aMessage, bool&) {
    blocks.push_back(aMessage);
    try {
      calls[blocks.size() - 1]();
      errors.push_back(u"(none)");
    } catch (const EIdException& e) {
      errors.push_back(e.Message());
    }
  };
  EXPECT_NO_THROW(client.GetSSE(url, u"UTF-8"));
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(blocks, (std::vector<String>{u"A", u"B", u"C"}));
  EXPECT_EQ(errors, std::vector<String>(3, u"A request is already in progress on this component."));
  // Once the stream is over the component takes requests again.
  client.OnSSEMessage = nullptr;
  EXPECT_EQ(OneRequest(client).substr(0, 14), "GET / HTTP/1.1");
}

TEST(HTTPComponent, SocksProxyWithoutUserNeedsNoAuthentication) {
  TvynHTTP1Client client;
  client.Proxy()->SetEnabled(true);
  client.Proxy()->SetProxyType(pxySocks5);
  client.Proxy()->SetHost(u"127.0.0.1");
  client.Proxy()->SetPort(0x10000 + 1080);  // only the low 16 bits count
  EXPECT_ANY_THROW(client.Get(u"http://127.0.0.1:1/", static_cast<TStream*>(nullptr)));
  auto* socks = dynamic_cast<TIdSocksInfo*>(client.Socket()->TransparentProxy());
  ASSERT_NE(socks, nullptr);
  EXPECT_EQ(socks->Authentication(), saNoAuthentication);
  EXPECT_EQ(socks->Version(), svSocks5);
  EXPECT_EQ(socks->Port(), 1080);
}

// A listener on 127.0.0.1 answering every GET with its document; over TLS with the
// test server certificate when ATLS. With ARedirectTo it sends every GET there instead
// (302, the document appended).
class TEchoServer {
public:
  explicit TEchoServer(bool ATLS, const String& ARedirectTo = String()) {
    const test::TTestCertificates& certs = test::TTestCertificates::Get();
    FServer.SetSSL(ATLS);
    FServer.SSLOptions()->SetCertFile(FromUtf8(certs.ServerCert));
    FServer.SSLOptions()->SetKeyFile(FromUtf8(certs.ServerKey));
    // A binding without a port takes the mode's own (80, or the TLS port): any free one.
    FServer.SetPort(0);
    FServer.SSLOptions()->SetPort(0);
    FServer.OnCommandGet = [ARedirectTo](TIdContext*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* AResponse) {
      if (ARedirectTo.empty()) {
        AResponse->SetContentText(ARequest->Document());
        return;
      }
      AResponse->SetResponseNo(302);
      AResponse->CustomHeaders().Add(u"Location: " + ARedirectTo + ARequest->Document());
    };
    FServer.Bindings().Add(u"127.0.0.1", 0);
    FServer.SetActive(true);
  }
  String URL(const char* AScheme, const char* AHost = "127.0.0.1") {
    return FromUtf8(std::string(AScheme) + "://" + AHost + ":" + std::to_string(FServer.Bindings().Items(0)->Port()));
  }

private:
  TvynWSHTTPServer FServer;
};

TEST(HTTPComponent, ApplicationIOHandlerCarriesEveryRequestAndStaysTheApplications) {
  const test::TTestCertificates& certs = test::TTestCertificates::Get();
  ASSERT_TRUE(certs.Ok);
  TEchoServer tls(true), plain(false);
  // The application's own TLS handler, verifying against the test CA.
  auto handler = std::make_unique<TIdSSLIOHandlerSocketOpenSSL>();
  handler->SSLOptions()->SetMode(sslmClient);
  handler->SSLOptions()->SetSSLVersions({sslvTLSv1_2, sslvTLSv1_3});
  handler->SSLOptions()->SetRootCertFile(FromUtf8(certs.CACert));
  handler->SSLOptions()->SetVerifyMode({sslvrfPeer});
  {
    TvynHTTP1Client client;
    client.SetIOHandler(handler.get());
    EXPECT_EQ(client.Get(plain.URL("http") + u"/one"), u"/one");
    EXPECT_EQ(client.IOHandler(), handler.get());
    EXPECT_EQ(client.Get(tls.URL("https", "localhost") + u"/two"), u"/two");
    EXPECT_EQ(client.IOHandler(), handler.get());
  }
  // Still alive and usable after the component is gone, and freed by the application.
  TIdHTTP other;
  other.SetIOHandler(handler.get());
  EXPECT_EQ(other.Get(tls.URL("https", "localhost") + u"/three"), u"/three");
  handler.reset();
  EXPECT_EQ(other.IOHandler(), nullptr);
}

TEST(HTTPComponent, RelativeURLTakesTheSchemeItResolvesTo) {
  const test::TTestCertificates& certs = test::TTestCertificates::Get();
  ASSERT_TRUE(certs.Ok);
  // After https: the kept TLS handler with the component's options, against a server
  // that speaks nothing below TLS 1.2.
  test::TOpenSSLServer server({"-www", "-min_protocol", "TLSv1.2"});
  ASSERT_TRUE(server.Ready());
  TvynHTTP1Client client;
  client.TLSOptions()->SetVerifyCertificate(true);
  client.TLSOptions()->SetRootCertFile(FromUtf8(certs.CACert));
  const String base = FromUtf8("https://localhost:" + std::to_string(server.Port()));
  EXPECT_NE(client.Get(base + u"/").find(u"New, TLSv1."), String::npos);
  auto* first = dynamic_cast<TIdSSLIOHandlerSocketOpenSSL*>(client.IOHandler());
  ASSERT_NE(first, nullptr);
  EXPECT_NE(client.Get(u"/again").find(u"New, TLSv1."), String::npos);
  EXPECT_EQ(client.IOHandler(), first);
  EXPECT_EQ(first->SSLOptions()->VerifyMode(), TIdSSLVerifyModeSet{sslvrfPeer});

  // After http: a relative name that merely starts with the letters stays plain.
  TEchoServer plain(false);
  EXPECT_EQ(client.Get(plain.URL("http") + u"/notes/"), u"/notes/");
  EXPECT_EQ(client.Get(u"https-notes.txt"), u"/notes/https-notes.txt");
  EXPECT_EQ(dynamic_cast<TIdSSLIOHandlerSocketBase*>(client.IOHandler()), nullptr);
}

TEST(HTTPComponent, TLSHandlerIsKeptForHttpsFreedByHttpAndMadeAgainFromTheCurrentOptions) {
  ASSERT_TRUE(test::TTestCertificates::Get().Ok);
  TEchoServer tls(true), plain(false);
  TvynHTTP1Client client;
  EXPECT_EQ(client.Get(tls.URL("https") + u"/one"), u"/one");
  TIdIOHandler* first = client.IOHandler();
  ASSERT_NE(dynamic_cast<TIdSSLIOHandlerSocketOpenSSL*>(first), nullptr);
  EXPECT_EQ(client.Get(tls.URL("HTTPS") + u"/two"), u"/two");  // any case takes the TLS path
  EXPECT_EQ(client.IOHandler(), first);

  EXPECT_EQ(client.Get(plain.URL("http") + u"/three"), u"/three");
  EXPECT_EQ(dynamic_cast<TIdSSLIOHandlerSocketBase*>(client.IOHandler()), nullptr);

  // The next TLS handler is made from the options as they are now: verification
  // against the test CA passes for localhost, and against another CA fails.
  client.TLSOptions()->SetVerifyCertificate(true);
  client.TLSOptions()->SetRootCertFile(FromUtf8(test::TTestCertificates::Get().CACert));
  EXPECT_EQ(client.Get(tls.URL("https", "localhost") + u"/four"), u"/four");
  auto* second = dynamic_cast<TIdSSLIOHandlerSocketOpenSSL*>(client.IOHandler());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->SSLOptions()->VerifyMode(), TIdSSLVerifyModeSet{sslvrfPeer});

  TvynHTTP1Client strict;
  strict.TLSOptions()->SetVerifyCertificate(true);
  strict.TLSOptions()->SetRootCertFile(FromUtf8(test::TTestCertificates::Get().OtherCACert));
  EXPECT_THROW(strict.Get(tls.URL("https", "localhost") + u"/five"), EIdOSSLConnectError);
}

// The component's status events show the steps of making a connection alike over http
// and https: the handlers it makes report to it.
TEST(HTTPComponent, StatusShowsTheStepsOfEveryConnection) {
  ASSERT_TRUE(test::TTestCertificates::Get().Ok);
  TEchoServer tls(true), plain(false);
  const struct {
    const char* Name;
    String URL;
  } cases[] = {{"https", tls.URL("https", "localhost")}, {"http", plain.URL("http", "localhost")}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    TvynHTTP1Client client;
    std::vector<TIdStatus> steps;
    client.OnStatus = [&](TObject*, TIdStatus AStatus, const String&) { steps.push_back(AStatus); };
    EXPECT_EQ(client.Get(k.URL + u"/steps"), u"/steps");
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(std::vector<TIdStatus>(steps.begin(), steps.begin() + 3),
              (std::vector<TIdStatus>{hsResolving, hsConnecting, hsConnected}));
  }
}

// A redirect from http to https within one call goes through the component's TLS
// handler, with its verification, not through a handler without its options.
TEST(HTTPComponent, RedirectToHttpsTakesTheComponentsTLSOptions) {
  const test::TTestCertificates& certs = test::TTestCertificates::Get();
  ASSERT_TRUE(certs.Ok);
  TEchoServer tls(true);
  TEchoServer plain(false, tls.URL("https", "localhost"));
  for (bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "the server's CA" : "another CA");
    TvynHTTP1Client client;
    client.SetHandleRedirects(true);
    client.TLSOptions()->SetVerifyCertificate(true);
    client.TLSOptions()->SetRootCertFile(FromUtf8(trusted ? certs.CACert : certs.OtherCACert));
    if (trusted) {
      EXPECT_EQ(client.Get(plain.URL("http") + u"/moved"), u"/moved");
      EXPECT_NE(dynamic_cast<TIdSSLIOHandlerSocketOpenSSL*>(client.IOHandler()), nullptr);
    } else {
      EXPECT_THROW(client.Get(plain.URL("http") + u"/moved"), EIdOSSLConnectError);
    }
  }
}

TEST(HTTPComponent, EventStreamBehindBasicStreamsWithTheRequestsCredentials) {
  test::TNginx nginx;
  nginx.WriteFile("private/sse", "data: one\n\n");
  nginx.WriteFile("htpasswd", "user:{PLAIN}secret\n");
  nginx.AddServerConfig("location /private/ { default_type text/event-stream; auth_basic \"test\"; "
                        "auth_basic_user_file " + nginx.Root() + "/htpasswd; }");
  ASSERT_TRUE(nginx.Start());
  const String url = FromUtf8("http://127.0.0.1:" + std::to_string(nginx.Port()) + "/private/sse");
  TvynHTTP1Client client;
  EXPECT_THROW(client.GetSSE(url, u"UTF-8"), EIdHTTPProtocolException);
  EXPECT_EQ(client.ResponseCode(), 401);
  client.SetHTTPOptions(client.HTTPOptions() + TIdHTTPOptions{hoInProcessAuth});
  client.Request().SetUsername(u"user");
  client.Request().SetPassword(u"secret");
  TMessages messages;
  messages.Attach(client);
  client.GetSSE(url, u"UTF-8");
  EXPECT_EQ(client.ResponseCode(), 200);
  ASSERT_EQ(messages.Blocks.size(), 1u);
  EXPECT_EQ(messages.Blocks[0], u"data: one\n\n");
}

}  // namespace
}  // namespace vyn
