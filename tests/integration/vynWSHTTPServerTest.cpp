// The listener against real clients: curl for the ordinary HTTP paths, raw loopback
// sockets for malformed and stalled requests, deactivation with connections open, and
// a TLS handler stand-in for the TLS wiring.
#include "vynWSHTTPServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "vynChildProcess.h"
#include "vynIdException.h"
#include "vynLoopbackPeer.h"
#include "vynScriptedPeer.h"

namespace vyn {
namespace {

using test::ConnectLoopback;
using test::ReadUntilEnd;
using test::SendAll;
using test::TChildProcess;
using test::TFd;
using test::MsSince;
using Clock = std::chrono::steady_clock;

// Outcome of one curl run. Exit keeps -1 when curl was not run; Out and Err hold what it wrote to
// stdout and stderr.
struct TCurlResult {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

// Each Curl call, and each test that launches curl itself, checks this first and returns early
// when it is false.
bool CurlInstalled() { return test::RequireProgram("curl", "curl"); }

// Puts silent-but-show-errors flags and a 10-second curl-side limit ahead of the caller's
// arguments, so each call only adds its own options and URLs; ATimeoutMs separately bounds how
// long the test waits for the process. Example: Curl({"-i", url}) runs "curl -sS --max-time 10 -i
// url".
TCurlResult Curl(const std::vector<std::string>& AArgs, int ATimeoutMs = 10000) {
  TCurlResult r;
  // Without curl the result comes back untouched, so a caller asserting Exit == 0 sees -1.
  if (!CurlInstalled()) return r;
  std::vector<std::string> args{"-sS", "--max-time", "10"};
  args.insert(args.end(), AArgs.begin(), AArgs.end());
  TChildProcess curl("curl", args);
  // A failed start is recorded as a test failure, but the wait and the output reads below still
  // run.
  EXPECT_TRUE(curl.Started()) << curl.StartError();
  r.Exit = curl.WaitForExit(ATimeoutMs);
  r.Out = curl.Stdout();
  r.Err = curl.Stderr();
  return r;
}

// One raw request on a new connection; everything the server sent until it closed.
test::TPeerEnd RawExchange(uint16_t APort, const std::string& ARequest, int ATimeoutMs = 5000) {
  // Each call opens its own connection, so requests made in separate calls never share keep-alive
  // state with one another.
  TFd fd = ConnectLoopback(APort);
  EXPECT_TRUE(fd) << "connect failed";
  // On a failed connect an empty TPeerEnd comes back, so callers compare against empty Data
  // instead of using an invalid descriptor.
  if (!fd) return {};
  SendAll(fd.Get(), ARequest);
  // The whole request goes out before anything is read. ReadUntilEnd then collects until the
  // server closes or ATimeoutMs passes, so a request that leaves the connection open costs the
  // full timeout.
  return ReadUntilEnd(fd.Get(), ATimeoutMs);
}

// Returns everything before the first CRLF. With no CRLF, find gives npos and substr returns the
// whole string, so an empty response yields "" and fails the comparison with a real status line.
std::string StatusLine(const std::string& AResponse) { return AResponse.substr(0, AResponse.find("\r\n")); }

// Each test gets a fresh server. A test sets its handler and options first and then calls Start,
// because Start activates the server.
struct TServerFixture : ::testing::Test {
  // Held through a pointer so a test can still reach the same server after deactivating and
  // reactivating it.
  std::unique_ptr<TvynWSHTTPServer> server = std::make_unique<TvynWSHTTPServer>();
  uint16_t port = 0;

  void Start() {
    // Port 0 on the server and on the binding leaves the choice of a free port to the system, so
    // tests do not depend on a fixed port.
    server->SetPort(0);
    // A loopback binding is added only when the test has not supplied bindings of its own.
    if (server->Bindings().Count() == 0) server->Bindings().Add(u"127.0.0.1", 0);
    server->SetActive(true);
    // Once activation has bound the socket, the binding reports the port the system assigned; the
    // assertion checks that one was filled in.
    port = server->Bindings().Items(0)->Port();
    // An ASSERT inside a void helper only returns from Start, so the calling test continues with
    // port 0.
    ASSERT_NE(port, 0);
  }
  std::string Url(const std::string& APath) const { return "http://127.0.0.1:" + std::to_string(port) + APath; }
  // Waits until the server serves exactly ACount connections.
  bool WaitForConnections(int ACount, int ATimeoutMs = 3000) {
    // Polls every 5 ms until the count matches exactly, and returns false once ATimeoutMs has
    // passed.
    const auto start = Clock::now();
    while (server->ConnectionCount() != ACount)
      if (MsSince(start) > ATimeoutMs) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  }
};

// ---- Ordinary answers through curl -----------------------------------------------------------

TEST_F(TServerFixture, HandlerGetsDocumentAndDecodedParametersInOrder) {
  String document, query;
  std::vector<String> params;
  // The handler records three views of one request: Document decoded, QueryParams as sent, and the
  // Params list.
  server->OnCommandGet = [&](TIdContext*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* AResponse) {
    document = ARequest->Document();
    query = ARequest->QueryParams();
    for (int i = 0; i < ARequest->Params().Count(); ++i) params.push_back(ARequest->Params()[i]);
    AResponse->SetContentText(u"h\u00e9llo");
  };
  Start();
  // The query carries a duplicate "code" key, '+' for a space, an encoded slash, a UTF-8 escape, a
  // bare "flag", an empty segment between "&&", and "empty=" with no value.
  const TCurlResult r = Curl({"-i", Url("/a%20dir/x.php?code=a%2Fb&state=1+2&code=%C3%A9&flag&&empty=")});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(StatusLine(r.Out), "HTTP/1.1 200 OK");
  EXPECT_NE(r.Out.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Content-Length: 6\r\n"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.substr(r.Out.size() - 6), "h\xc3\xa9llo");
  // The %20 in the path is decoded to a space in Document.
  EXPECT_EQ(document, u"/a dir/x.php");
  // QueryParams is kept exactly as it arrived, with its escapes left in place.
  EXPECT_EQ(query, u"code=a%2Fb&state=1+2&code=%C3%A9&flag&&empty=");
  // In Params, the empty segment between "&&" is dropped and a bare "flag" gains "=". Escapes and
  // '+' are decoded, and both "code" entries stay in arrival order.
  EXPECT_EQ(params, (std::vector<String>{u"code=a/b", u"state=1 2", u"code=\u00e9", u"flag=", u"empty="}));
}

// A POST body reaches the handler whole, in every split, and the connection then
// serves the next request after it.
TEST_F(TServerFixture, PostBodyReachesTheHandlerAndTheConnectionGoesOn) {
  // Handlers run on server threads while the test reads bodies on its own thread, so every access
  // goes through this lock.
  std::mutex lock;
  std::vector<std::string> bodies;
  server->OnCommandGet = [&](TIdContext*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* AResponse) {
    std::lock_guard<std::mutex> guard(lock);
    // The body is copied byte for byte into std::string, so the comparison below also covers the
    // NUL and 0xFF bytes.
    bodies.emplace_back(ARequest->Body().begin(), ARequest->Body().end());
    AResponse->SetContentText(ARequest->Command() + u" " + ARequest->Document());
  };
  Start();
  // The literal holds 16 written characters. Reading 17 also takes its terminating NUL, which
  // matches the Content-Length of 17 sent below.
  const std::string body("line 1\r\n\0binary\xff", 17);
  // Both requests go out in one send. The server has to stop the POST body after exactly 17 bytes
  // and parse what follows as the next request.
  const test::TPeerEnd end = RawExchange(
      port, "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n" + body +
                "GET /g HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // Each answer echoes command and document directly after its header block, so this match shows
  // the POST answer arrived whole.
  EXPECT_NE(end.Data.find("\r\n\r\nPOST /p"), std::string::npos) << end.Data;
  EXPECT_NE(end.Data.find("\r\n\r\nGET /g"), std::string::npos) << end.Data;
  // A larger body, sent by curl in its own pieces.
  const std::string large(100000, 'x');
  // --data-binary makes curl send a POST with the 100000 bytes unchanged, in whatever pieces it
  // writes them.
  const TCurlResult r = Curl({"--data-binary", large, Url("/large")});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  std::lock_guard<std::mutex> guard(lock);
  // Expected order: the raw POST body, then "" for GET /g (a request without a body yields an
  // empty Body), then curl's large body.
  EXPECT_EQ(bodies, (std::vector<std::string>{body, "", large}));
}

TEST_F(TServerFixture, StatusesOfHandlersThatSetNothingRaiseOrSetNoValidCode) {
  server->OnCommandGet = [](TIdContext*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* AResponse) {
    const String doc = ARequest->Document();
    // EIdException and a std::exception (next line) both escape the handler. The cases below
    // expect a 500 whose body is the exception's message.
    if (doc == u"/raise") EIdException::Toss(u"token exchange failed");
    if (doc == u"/std") throw std::runtime_error("out of range");
    // Zero is not a valid status code. The server answers 500 with a body naming the code.
    if (doc == u"/zero") AResponse->SetResponseNo(0);
    if (doc == u"/missing") {
      AResponse->SetResponseNo(404);
      AResponse->SetContentText(u"no such page");
      // One header entry holding CR and LF is used to check that it cannot become two header lines
      // in the output.
      AResponse->CustomHeaders().Add(u"X-Note: a\r\nInjected: yes");
    }
  };
  Start();
  struct TCase {
    std::string Path;
    std::string Status;
    std::string Body;
  };
  const TCase cases[] = {
      {"/nothing", "HTTP/1.1 200 OK", ""},
      {"/raise", "HTTP/1.1 500 Internal Server Error", "token exchange failed"},
      {"/std", "HTTP/1.1 500 Internal Server Error", "out of range"},
      {"/zero", "HTTP/1.1 500 Internal Server Error", "The request handler set no valid status code (0)."},
      {"/missing", "HTTP/1.1 404 Not Found", "no such page"},
  };
  for (const auto& c : cases) {
    const TCurlResult r = Curl({"-i", Url(c.Path)});
    ASSERT_EQ(r.Exit, 0) << c.Path << ": " << r.Err;
    EXPECT_EQ(StatusLine(r.Out), c.Status) << c.Path;
    // The body is whatever follows the first blank line of the response.
    const size_t bodyAt = r.Out.find("\r\n\r\n");
    ASSERT_NE(bodyAt, std::string::npos);
    EXPECT_EQ(r.Out.substr(bodyAt + 4), c.Body) << c.Path;
    if (c.Path == "/missing") {
      // A line break in a header value must not start a header of the handler's caller.
      EXPECT_NE(r.Out.find("X-Note: a  Injected: yes\r\n"), std::string::npos) << r.Out;
      EXPECT_EQ(r.Out.find("\r\nInjected:"), std::string::npos) << r.Out;
    }
  }
  // No handler at all: nothing is served.
  server->SetActive(false);
  // The handler is only replaced while the server is inactive.
  server->OnCommandGet = nullptr;
  server->SetActive(true);
  // With no OnCommandGet at all, the request is answered with 404.
  EXPECT_EQ(StatusLine(Curl({"-i", Url("/x")}).Out), "HTTP/1.1 404 Not Found");
}

TEST_F(TServerFixture, KeepAliveServesSeveralRequestsOnOneConnection) {
  std::mutex lock;
  std::vector<uint16_t> peers;
  server->OnCommandGet = [&](TIdContext* AContext, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* AResponse) {
    std::lock_guard<std::mutex> guard(lock);
    // PeerPort is the client's source port. Three equal values show that all three requests came
    // over one TCP connection.
    peers.push_back(AContext->PeerPort());
    AResponse->SetContentText(ARequest->Document());
  };
  Start();
  // curl reuses one connection for the URLs of one call when the server keeps it.
  const TCurlResult r = Curl({Url("/one"), Url("/two"), Url("/three")});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  // curl prints the bodies back to back, in request order.
  EXPECT_EQ(r.Out, "/one/two/three");
  ASSERT_EQ(peers.size(), 3u);
  EXPECT_EQ(peers[0], peers[1]);
  EXPECT_EQ(peers[1], peers[2]);

  // HEAD answers the headers a GET would, without the body, and keeps the connection.
  const TCurlResult head = Curl({"-I", Url("/four"), Url("/five")});
  ASSERT_EQ(head.Exit, 0) << head.Err;
  // The HEAD answer reports Content-Length 5, the length of "/four", even though no body follows.
  EXPECT_NE(head.Out.find("Content-Length: 5\r\n"), std::string::npos) << head.Out;
  // The body text itself must not appear in the HEAD output.
  EXPECT_EQ(head.Out.find("/four"), std::string::npos) << head.Out;
  // "Connection: close" from the client ends the connection after its answer.
  const test::TPeerEnd end = RawExchange(port, "GET /c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // EndOfStream means the server closed the connection; ReadUntilEnd did not just give up after
  // its timeout.
  EXPECT_TRUE(end.EndOfStream);
  EXPECT_NE(end.Data.find("Connection: close\r\n"), std::string::npos) << end.Data;
}

TEST_F(TServerFixture, PipelinedRequestsAreAnsweredInOrder) {
  server->OnCommandGet = [](TIdContext*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* AResponse) {
    AResponse->SetContentText(ARequest->Document());
  };
  Start();
  // The second request arrives in the same segment as the first; an HTTP/1.0 one
  // without keep-alive ends the connection.
  const test::TPeerEnd end =
      RawExchange(port, "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\nGET /c HTTP/1.0\r\n\r\n");
  // The final HTTP/1.0 request has no keep-alive, so the server closes after answering it. That
  // ends the read.
  EXPECT_TRUE(end.EndOfStream);
  // Each body directly follows its header block. The positions have to rise a < b < c, which shows
  // the answers kept the order of the requests.
  const size_t a = end.Data.find("\r\n\r\n/a"), b = end.Data.find("\r\n\r\n/b"), c = end.Data.find("\r\n\r\n/c");
  EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos && a < b && b < c)
      << end.Data;
}

TEST_F(TServerFixture, ConnectionsAreServedConcurrently) {
  constexpr int kClients = 4;
  std::mutex lock;
  std::condition_variable changed;
  // Counts handlers currently inside; it is guarded by the lock and changes only while the lock is
  // held.
  int inside = 0;
  server->OnCommandGet = [&](TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* AResponse) {
    std::unique_lock<std::mutex> guard(lock);
    ++inside;
    changed.notify_all();
    // Every handler waits until all clients are inside at once: served one after the
    // other they would never all be.
    const bool together = changed.wait_for(guard, std::chrono::seconds(5), [&] { return inside >= kClients; });
    AResponse->SetContentText(together ? u"together" : u"alone");
  };
  Start();
  // Start has already run, so a missing curl only skips the client side of the test.
  if (!CurlInstalled()) return;
  std::vector<std::unique_ptr<TChildProcess>> clients;
  for (int i = 0; i < kClients; ++i)
    clients.push_back(std::make_unique<TChildProcess>("curl", std::vector<std::string>{"-sS", Url("/c")}));
  for (auto& c : clients) {
    EXPECT_EQ(c->WaitForExit(10000), 0) << c->Stderr();
    EXPECT_EQ(c->Stdout(), "together");
  }
}

// ---- Streaming -----------------------------------------------------------------------------------

TEST_F(TServerFixture, StreamedEventsArriveOverTimeAndTheStreamEndsCleanly) {
  server->OnCommandGet = [](TIdContext* AContext, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* AResponse) {
    // No content length is set before the first WriteChunk. The response therefore goes out
    // chunked, as the checks below on Transfer-Encoding show.
    AResponse->SetContentType(u"text/event-stream");
    AResponse->CustomHeaders().AddValue(u"Cache-Control", u"no-store");
    for (int i = 1; i <= 3; ++i) {
      // The handler stops as soon as a write reports failure.
      if (!AResponse->WriteChunk("id: " + std::to_string(i) + "\ndata: x\n\n")) return;
      // The handler pauses 250 ms between events but not after the last one, and stops early when
      // Wait returns false.
      if (i < 3 && !AContext->Wait(250)) return;
    }
  };
  Start();
  if (!CurlInstalled()) return;
  // -N turns off curl's output buffering, so each event shows up in Stdout as soon as it arrives.
  TChildProcess curl("curl", {"-sSN", "-i", Url("/sse")});
  ASSERT_TRUE(curl.WaitForOutput("id: 1\n", 5000)) << curl.Stderr();
  const auto first = Clock::now();
  // This check runs right after event 1 shows up. Finding event 2 already there would mean the
  // events were sent together.
  EXPECT_EQ(curl.Stdout().find("id: 2"), std::string::npos) << "the second event came with the first";
  ASSERT_TRUE(curl.WaitForOutput("id: 3\n", 5000)) << curl.Stderr();
  // Two 250 ms pauses separate events 1 and 3 on the server. The test allows 400 ms because its
  // clock only starts once curl has printed event 1.
  EXPECT_GE(MsSince(first), 400);
  // The last chunk ends the body: curl finishes by itself, without an error.
  EXPECT_EQ(curl.WaitForExit(5000), 0) << curl.Stderr();
  const std::string& out = curl.Stdout();
  EXPECT_NE(out.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Content-Type: text/event-stream\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Cache-Control: no-store\r\n"), std::string::npos) << out;
}

TEST_F(TServerFixture, StreamingHandlerLearnsThatTheClientWentAway) {
  std::atomic<bool> ended{false};
  std::atomic<bool> sawFailure{false};
  server->OnCommandGet = [&](TIdContext* AContext, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* AResponse) {
    // The handler writes a tick every 20 ms until a write fails or Wait returns false.
    while (AResponse->WriteChunk("data: tick\n\n"))
      if (!AContext->Wait(20)) break;
    sawFailure = true;
    ended = true;
  };
  Start();
  {
    TFd fd = ConnectLoopback(port);
    ASSERT_TRUE(SendAll(fd.Get(), "GET /s HTTP/1.1\r\nHost: x\r\n\r\n"));
    char buf[256];
    // Receiving at least one byte shows the handler is already streaming before the client closes.
    ASSERT_GT(::recv(fd.Get(), buf, sizeof buf, 0), 0);
  }  // the client closes
  const auto start = Clock::now();
  while (!ended && MsSince(start) < 3000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(sawFailure);
  // The handler has to notice the closed client within a second; at 20 ms per tick, that allows
  // for many further writes.
  EXPECT_LT(MsSince(start), 1000);
  // The finished connection must also disappear from the server's count.
  EXPECT_TRUE(WaitForConnections(0));
}

TEST_F(TServerFixture, HTTP10ClientGetsTheStreamEndedByTheClose) {
  server->OnCommandGet = [](TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* AResponse) {
    AResponse->WriteChunk("one,");
    AResponse->WriteChunk("two");
  };
  Start();
  // An HTTP/1.0 client gets no chunked encoding. The body ends when the server closes the
  // connection.
  const test::TPeerEnd end = RawExchange(port, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(end.EndOfStream);
  EXPECT_EQ(end.Data.find("Transfer-Encoding"), std::string::npos) << end.Data;
  // Both written pieces arrive as plain bytes, with no chunk-size lines between them.
  EXPECT_EQ(end.Data.substr(end.Data.find("\r\n\r\n") + 4), "one,two");
}

TEST_F(TServerFixture, QueuedChunksWaitForTheFlushAndGoOutTogether) {
  std::mutex lock;
  std::condition_variable changed;
  bool flush = false;
  server->OnCommandGet = [&](TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* AResponse) {
    AResponse->QueueChunk("one,");
    AResponse->QueueChunk("two");
    std::unique_lock<std::mutex> guard(lock);
    // The handler waits until the test sets flush, so the test can inspect what arrived before
    // Flush was called.
    changed.wait_for(guard, std::chrono::seconds(5), [&] { return flush; });
    AResponse->Flush();
    AResponse->QueueChunk(",three");  // sent with the last chunk when the handler returns
  };
  Start();
  TFd fd = ConnectLoopback(port);
  ASSERT_TRUE(SendAll(fd.Get(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  // A 200 ms read is expected to time out with the headers only.
  const test::TPeerEnd before = ReadUntilEnd(fd.Get(), 200);
  EXPECT_TRUE(before.TimedOut);
  EXPECT_NE(before.Data.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << before.Data;
  // The header block already went out, but nothing follows it: the queued chunks were held back.
  EXPECT_EQ(before.Data.substr(before.Data.find("\r\n\r\n") + 4), "") << "a queued chunk went out unflushed";
  {
    std::lock_guard<std::mutex> guard(lock);
    // flush is set while holding the lock so the handler's predicate sees it, and the notify
    // follows after the lock is released.
    flush = true;
  }
  changed.notify_all();
  const test::TPeerEnd after = ReadUntilEnd(fd.Get(), 5000);
  EXPECT_TRUE(after.EndOfStream);
  // Chunk sizes are hex byte counts: 4 for "one,", 3 for "two", 6 for ",three". The final "0"
  // chunk closes the body, and each queued piece stays its own chunk.
  EXPECT_EQ(after.Data, "4\r\none,\r\n3\r\ntwo\r\n6\r\n,three\r\n0\r\n\r\n");
}

TEST_F(TServerFixture, AcceptedConnectionsSendSmallWritesAtOnce) {
  // With Nagle's rule on, an event written while the one before is unacknowledged
  // waits for the client's delayed acknowledgement.
  std::atomic<int> noDelay{-1};
  server->OnCommandGet = [&](TIdContext* AContext, TIdHTTPRequestInfo*, TIdHTTPResponseInfo*) {
    // The option is read on the accepted socket from inside the handler.
    noDelay = AContext->Binding()->GetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY);
  };
  Start();
  RawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // Any nonzero value counts as on.
  EXPECT_NE(noDelay, 0);
  // -1 is the initial value, so it remaining -1 means no reading was taken.
  EXPECT_NE(noDelay, -1) << "the handler did not run";
}

TEST_F(TServerFixture, ACloseDelimitedAnswerSendsTheBytesThemselvesAndCloses) {
  server->OnCommandGet = [](TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* AResponse) {
    // Set before the first write, so the headers go out without a length or chunked encoding.
    AResponse->SetCloseDelimited(true);
    AResponse->WriteChunk("one,");
    AResponse->QueueChunk("two");
  };
  Start();
  // Asked to keep the connection, the server still ends the answer by closing it.
  const test::TPeerEnd end = RawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(end.EndOfStream);
  // The +2 keeps the CRLF of the last header line, so a search for "Connection: close\r\n" also
  // matches when that header comes last.
  const std::string head = end.Data.substr(0, end.Data.find("\r\n\r\n") + 2);
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head;
  // The written piece and the queued piece both arrive as raw bytes; the close ends the body.
  EXPECT_EQ(end.Data.substr(end.Data.find("\r\n\r\n") + 4), "one,two");
}

// ---- Malformed and stalled requests ---------------------------------------------------------------

TEST_F(TServerFixture, MalformedRequestsAreRefusedWithoutReachingTheHandler) {
  // Atomic because the handler runs on server threads while the test reads the value.
  std::atomic<int> calls{0};
  server->OnCommandGet = [&](TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo*) { ++calls; };
  Start();
  std::string manyHeaders = "GET / HTTP/1.1\r\nHost: x\r\n";
  // With Host this makes 102 header lines, which the cases below expect the server to refuse with
  // 431.
  for (int i = 0; i < 101; ++i) manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
  manyHeaders += "\r\n";
  struct TCase {
    const char* What;
    std::string Request;
    std::string Status;
  };
  const TCase cases[] = {
      {"binary garbage", std::string("\x00\x01\x02\xff\xfe garbage\r\n\r\n", 17), "400"},
      {"no version", "GET /\r\n\r\n", "400"},
      {"two blanks in the line", "GET  / HTTP/1.1\r\nHost: x\r\n\r\n", "400"},
      {"no Host in HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", "400"},
      {"two Host headers", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "400"},
      {"unsupported version", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", "505"},
      {"header without colon", "GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n", "400"},
      {"folded header", "GET / HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n  folded\r\n\r\n", "400"},
      {"blank before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", "400"},
      {"control character in a value", std::string("GET / HTTP/1.1\r\nHost: x\r\nX-A: a\x01z\r\n\r\n"), "400"},
      {"request line beyond 8 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", "414"},
      {"header line beyond 8 KiB", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n",
       "431"},
      {"too many header lines", manyHeaders, "431"},
      {"a body with a GET", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "400"},
      {"a chunked body with a GET", "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "400"},
      {"another method", "PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", "501"},
      {"a POST without length", "POST / HTTP/1.1\r\nHost: x\r\n\r\n", "411"},
      {"a chunked POST", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "411"},
      {"a POST beyond 1 MiB", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n", "413"},
      {"a signed length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: +3\r\n\r\nabc", "400"},
      {"two lengths", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", "400"},
      {"asterisk target", "GET * HTTP/1.1\r\nHost: x\r\n\r\n", "400"},
  };
  for (const auto& c : cases) {
    const test::TPeerEnd end = RawExchange(port, c.Request);
    // The first 12 characters are "HTTP/1.1 " (9) plus the three-digit code, so the reason phrase
    // is not compared.
    EXPECT_EQ(StatusLine(end.Data).substr(0, 12), "HTTP/1.1 " + c.Status) << c.What << ": " << end.Data;
    // Every refusal has to close the connection; a connection left open would show up as a timeout
    // instead.
    EXPECT_TRUE(end.EndOfStream) << c.What << ": the connection stays open";
    EXPECT_NE(end.Data.find("Connection: close\r\n"), std::string::npos) << c.What;
  }
  // None of the malformed requests may reach the handler.
  EXPECT_EQ(calls, 0);
  // The listener still serves, and the absolute form of a target is accepted.
  const test::TPeerEnd ok = RawExchange(port, "GET http://x/abs?q=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusLine(ok.Data), "HTTP/1.1 200 OK");
  // Exactly one handler call: the absolute-form request.
  EXPECT_EQ(calls, 1);
  // Every refused connection must have left the server's count.
  EXPECT_TRUE(WaitForConnections(0));
}

TEST_F(TServerFixture, StalledClientsAreTimedOutWhileOthersAreServed) {
  // 300 ms for a client to deliver its request head.
  server->SetReadTimeout(300);
  server->OnCommandGet = [](TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* AResponse) {
    AResponse->SetContentText(u"ok");
  };
  Start();
  const auto start = Clock::now();
  // The three stalled clients: idle sends nothing, partial stops inside its headers, and trickle
  // sends slowly.
  TFd idle = ConnectLoopback(port);
  TFd partial = ConnectLoopback(port);
  ASSERT_TRUE(SendAll(partial.Get(), "GET / HTTP/1.1\r\nHost: x\r\n"));
  // A trickle of one header byte at a time does not stretch the limit either.
  TFd trickle = ConnectLoopback(port);
  // 20 bytes, one every 40 ms, take about 800 ms, far beyond the 300 ms limit. A 408 on this
  // connection therefore shows that steady arrival of bytes does not keep it open.
  std::thread dripper([&] {
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    SendAll(trickle.Get(), head);
    for (int i = 0; i < 20; ++i) {
      // The loop stops once the server has closed the connection and a send fails.
      if (!SendAll(trickle.Get(), "a")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });
  // Meanwhile the listener serves others.
  EXPECT_EQ(StatusLine(RawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").Data),
            "HTTP/1.1 200 OK");
  const test::TPeerEnd idleEnd = ReadUntilEnd(idle.Get(), 3000);
  const test::TPeerEnd partialEnd = ReadUntilEnd(partial.Get(), 3000);
  const test::TPeerEnd trickleEnd = ReadUntilEnd(trickle.Get(), 3000);
  dripper.join();
  // All three stalled connections ended well within 2 s, far short of the 3 s each read allowed.
  EXPECT_LT(MsSince(start), 2000);
  EXPECT_TRUE(idleEnd.EndOfStream);
  EXPECT_EQ(idleEnd.Data, "");  // an idle connection is closed without an answer
  EXPECT_EQ(StatusLine(partialEnd.Data), "HTTP/1.1 408 Request Timeout");
  EXPECT_EQ(StatusLine(trickleEnd.Data), "HTTP/1.1 408 Request Timeout");
  EXPECT_TRUE(WaitForConnections(0));
}

TEST_F(TServerFixture, ConnectionsBeyondTheLimitAreAnswered503) {
  server->SetMaxConnections(2);
  // An empty handler still yields an ordinary 200 with an empty body.
  server->OnCommandGet = [](TIdContext*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo*) {};
  Start();
  TFd a = ConnectLoopback(port);
  TFd b = ConnectLoopback(port);
  // Two connections that send nothing fill both slots.
  ASSERT_TRUE(WaitForConnections(2));
  // The third connection is refused: it is answered 503 and then closed.
  const test::TPeerEnd refused = RawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(StatusLine(refused.Data), "HTTP/1.1 503 Service Unavailable");
  EXPECT_TRUE(refused.EndOfStream);
  // Reset closes a. Once the count falls to 1, a slot is free again.
  a.Reset();
  ASSERT_TRUE(WaitForConnections(1));
  const test::TPeerEnd served = RawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusLine(served.Data), "HTTP/1.1 200 OK");
}

// ---- Activation and deactivation ---------------------------------------------------------------------

TEST(TvynWSHTTPServer, DeactivationClosesEveryConnectionPromptlyAndLeavesNothingBehind) {
  // Counted before the server exists and compared after it is destroyed, to show that nothing it
  // opened outlives it.
  const int fdsBefore = test::OpenFileDescriptorCount();
  const int threadsBefore = test::ThreadCount();
  std::atomic<int> streaming{0};
  {
    TvynWSHTTPServer server;
    server.SetPort(0);
    server.SetReadTimeout(30000);  // far beyond the test: only the deactivation ends them
    server.Bindings().Add(u"127.0.0.1", 0);
    server.OnCommandGet = [&](TIdContext* AContext, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* AResponse) {
      if (ARequest->Document() == u"/paced") {
        ++streaming;
        // The empty loop keeps the handler writing until a write fails or a 10-second Wait returns
        // false.
        while (AResponse->WriteChunk("data: x\n\n") && AContext->Wait(10000)) {
        }
      } else if (ARequest->Document() == u"/flood") {
        ++streaming;
        // The client reads nothing: this write blocks once the socket buffers are full.
        const std::string block(256 * 1024, 'f');
        while (AResponse->WriteChunk(block)) {
        }
      } else {
        AResponse->SetContentText(u"kept");
      }
    };
    server.SetActive(true);
    const uint16_t port = server.Bindings().Items(0)->Port();
    std::vector<TFd> clients;
    // Five connections in different states: silent, mid-header, kept alive after an answer, paced
    // streaming and blocked streaming.
    clients.push_back(ConnectLoopback(port));  // says nothing
    clients.push_back(ConnectLoopback(port));  // stops inside its headers
    SendAll(clients.back().Get(), "GET / HTTP/1.1\r\nHost: x\r\n");
    clients.push_back(ConnectLoopback(port));  // kept alive after an answer
    SendAll(clients.back().Get(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    clients.push_back(ConnectLoopback(port));
    SendAll(clients.back().Get(), "GET /paced HTTP/1.1\r\nHost: x\r\n\r\n");
    clients.push_back(ConnectLoopback(port));
    SendAll(clients.back().Get(), "GET /flood HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto wait = Clock::now();
    // Waits until both streaming handlers are running and all five connections are counted, or
    // until 3 s pass.
    while ((streaming < 2 || server.ConnectionCount() < 5) && MsSince(wait) < 3000)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(server.ConnectionCount(), 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the flood fill the buffers

    const auto start = Clock::now();
    // Deactivation has to return within a second even with a 30 s read timeout, a handler inside a
    // 10 s Wait and a handler blocked in a write.
    server.SetActive(false);
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_FALSE(server.Active());
    // The connection count is already zero when SetActive(false) returns.
    EXPECT_EQ(server.ConnectionCount(), 0);
    for (auto& c : clients) {
      // Each client sees its connection end (after whatever was sent before).
      const test::TPeerEnd end = ReadUntilEnd(c.Get(), 2000);
      // TimedOut false means the socket reached its end rather than ReadUntilEnd giving up after 2
      // s.
      EXPECT_FALSE(end.TimedOut);
    }
    // The listening socket is gone: a new connection is refused.
    EXPECT_FALSE(ConnectLoopback(port));
    // And the same server starts again on the same port.
    server.Bindings().Items(0)->SetPort(port);
    server.SetActive(true);
    EXPECT_EQ(StatusLine(RawExchange(port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").Data),
              "HTTP/1.1 200 OK");
  }
  // These checks run after the scope has destroyed the server.
  EXPECT_EQ(test::OpenFileDescriptorCount(), fdsBefore);
  EXPECT_EQ(test::ThreadCount(), threadsBefore);
}

TEST(TvynWSHTTPServer, AHandlerStopsItsOwnServerAndItsAnswerStillArrives) {
  const int threadsBefore = test::ThreadCount();
  const int fdsBefore = test::OpenFileDescriptorCount();
  {
    TvynWSHTTPServer server;
    server.SetPort(0);
    server.Bindings().Add(u"127.0.0.1", 0);
    std::atomic<bool> activeAfterStop{true};
    server.OnCommandGet = [&](TIdContext* AContext, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* AResponse) {
      if (ARequest->Document() != u"/stop") return;
      // The handler stops its own server from a server thread, and SetActive(false) still has to
      // return here.
      AContext->Server()->SetActive(false);
      AContext->Server()->SetActive(false);  // a second stop from the handler returns too
      // Recorded inside the handler, while its own request is still open.
      activeAfterStop = AContext->Server()->Active();
      // The status and body are set after the stop, and the answer must still reach the client.
      AResponse->SetResponseNo(500);
      AResponse->SetContentText(u"stopped");
    };
    server.SetActive(true);
    const uint16_t port = server.Bindings().Items(0)->Port();
    TFd other = ConnectLoopback(port);
    // This connection is kept alive after its answer, so only the stop can close it.
    SendAll(other.Get(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");  // then kept alive
    const test::TPeerEnd end = RawExchange(port, "GET /stop HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(StatusLine(end.Data), "HTTP/1.1 500 Internal Server Error");
    // The answer carries Connection: close because the server is shutting down.
    EXPECT_NE(end.Data.find("Connection: close\r\n"), std::string::npos) << end.Data;
    // The last 7 bytes are the body "stopped", which is 7 characters long.
    EXPECT_EQ(end.Data.substr(end.Data.size() - 7), "stopped");
    EXPECT_TRUE(end.EndOfStream);
    EXPECT_FALSE(activeAfterStop);
    EXPECT_FALSE(server.Active());
    // The kept-alive connection is closed by the stop, not left waiting.
    EXPECT_FALSE(ReadUntilEnd(other.Get(), 2000).TimedOut);
    // Started again, the same object serves again.
    server.SetActive(true);
    const test::TPeerEnd again =
        RawExchange(server.Bindings().Items(0)->Port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusLine(again.Data), "HTTP/1.1 200 OK");
  }
  EXPECT_EQ(test::ThreadCount(), threadsBefore);
  EXPECT_EQ(test::OpenFileDescriptorCount(), fdsBefore);
}

TEST(TvynWSHTTPServer, FailedActivationLeavesTheServerInactiveWithNothingOpen) {
  // The listener holds a port, so the second binding below cannot bind to it.
  test::TLoopbackListener taken;
  // Counted after taken is open, so the listener's own descriptor is not part of the comparison.
  const int fdsBefore = test::OpenFileDescriptorCount();
  {
    TvynWSHTTPServer server;
    server.Bindings().Add(u"127.0.0.1", 0);
    server.Bindings().Add(u"127.0.0.1", taken.Port());  // the second binding fails
    server.SetPort(0);
    // Activation fails as a whole with EIdCouldNotBindSocket even though the first binding uses a
    // free port.
    EXPECT_THROW(server.SetActive(true), EIdCouldNotBindSocket);
    EXPECT_FALSE(server.Active());
    // The bindings can be changed again, and the server starts after the fix.
    server.Bindings().Clear();
    server.Bindings().Add(u"127.0.0.1", 0);
    server.SetActive(true);
    EXPECT_TRUE(server.Active());
    // Changing bindings while active throws EIdHTTPServerError.
    EXPECT_THROW(server.Bindings().Clear(), EIdHTTPServerError);
  }
  EXPECT_EQ(test::OpenFileDescriptorCount(), fdsBefore);
}

TEST(TvynWSHTTPServer, SSLWithoutATLSHandlerFailsAtActivationNamingWhatIsMissing) {
  // Whatever TLS unit is linked in, this server finds no factory.
  const TvynWSTLSIOHandlerFactory registered = TvynWSHTTPServer::DefaultTLSIOHandlerFactory();
  TvynWSHTTPServer::SetDefaultTLSIOHandlerFactory(nullptr);
  // The destructor restores the factory on every exit: a normal return, FAIL or an exception.
  // Later tests therefore keep the original.
  struct TRestore {
    TvynWSTLSIOHandlerFactory F;
    ~TRestore() { TvynWSHTTPServer::SetDefaultTLSIOHandlerFactory(F); }
  } restore{registered};
  TvynWSHTTPServer server;
  server.SetSSL(true);
  server.SSLOptions()->SetPort(0);
  server.Bindings().Add(u"127.0.0.1", 0);
  try {
    server.SetActive(true);
    FAIL() << "activated without a TLS handler";
  } catch (const EIdHTTPServerError& E) {
    // The error message has to name the base class that a TLS handler derives from.
    EXPECT_NE(E.Message().find(u"TIdSSLIOHandlerSocketBase"), String::npos);
  }
  EXPECT_FALSE(server.Active());
}

// A stand-in TLS handler: its "session" turns every byte with XOR 0x5A, which is enough
// to show that the listener accepts into it, switches it to the accepting side and
// runs every byte of the exchange through RecvEncrypted and SendEncrypted.
class TXorTLSHandler : public TIdSSLIOHandlerSocketBase {
public:
  // Static, so every instance the server creates adds to the same counters that the test reads.
  static inline std::atomic<int> Handshakes{0};
  static inline std::atomic<bool> WrongRole{false};
  // After the base class's accept step, the handshake starts at once on the accepted connection.
  void AfterAccept() override {
    TIdSSLIOHandlerSocketBase::AfterAccept();
    StartSSL();
  }
  void StartSSL() override {
    // An accepted connection has to be on the peer side and not in pass-through; anything else
    // sets WrongRole.
    if (!IsPeer() || PassThrough()) WrongRole = true;
    ++Handshakes;
  }
  int RecvEncrypted(TIdBytesSpan VBuffer) override {
    // Reads raw bytes from the socket through the base stack and transforms them in place. A count
    // of zero or below skips the loop and is passed on unchanged.
    const int n = TIdIOHandlerStack::ReadDataFromSource(VBuffer);
    for (int i = 0; i < n; ++i) VBuffer[static_cast<size_t>(i)] ^= 0x5A;
    return n;
  }
  int SendEncrypted(const TIdBytes& ABuffer, int AOffset, int ALength) override {
    // Transforms a copy of the requested slice, so the caller's buffer stays unchanged, then
    // writes that copy from offset 0.
    TIdBytes out(ABuffer.begin() + AOffset, ABuffer.begin() + AOffset + ALength);
    for (auto& b : out) b ^= 0x5A;
    return TIdIOHandlerStack::WriteDataToTarget(out, 0, ALength);
  }
  // Each clone is a new instance and reports to the same static counters.
  std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone() override { return std::make_unique<TXorTLSHandler>(); }
};

// XOR with the same byte twice restores the input. The one helper therefore encodes the request
// and decodes the response.
std::string Xor(std::string AText) {
  for (auto& c : AText) c = static_cast<char>(c ^ 0x5A);
  return AText;
}

TEST(TvynWSHTTPServer, WithSSLEveryConnectionRunsThroughAHandlerFromTheFactory) {
  TvynWSHTTPServer server;
  server.SetSSL(true);
  server.SSLOptions()->SetPort(0);
  // The path only serves to check that the options reach the factory unchanged.
  server.SSLOptions()->SetCertFile(u"/tmp/cert.pem");
  server.Bindings().Add(u"127.0.0.1", 0);
  String certSeen;
  // The factory gets the server's SSL options and supplies the handler for connections.
  server.OnCreateTLSIOHandler = [&](const TvynWSSSL_Options& AOptions) -> std::unique_ptr<TIdSSLIOHandlerSocketBase> {
    certSeen = AOptions.CertFile();
    return std::make_unique<TXorTLSHandler>();
  };
  server.OnCommandGet = [](TIdContext*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* AResponse) {
    AResponse->SetContentText(ARequest->Document());
  };
  // The counter is static, so it is reset before use in this test.
  TXorTLSHandler::Handshakes = 0;
  server.SetActive(true);
  const uint16_t port = server.Bindings().Items(0)->Port();
  // The request is encoded before sending, and the server's raw reply is decoded with the same
  // helper.
  const test::TPeerEnd end = RawExchange(port, Xor("GET /secret HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  const std::string plain = Xor(end.Data);
  EXPECT_EQ(StatusLine(plain), "HTTP/1.1 200 OK");
  EXPECT_EQ(plain.substr(plain.size() - 7), "/secret");
  // One connection, one handshake.
  EXPECT_EQ(TXorTLSHandler::Handshakes, 1);
  EXPECT_FALSE(TXorTLSHandler::WrongRole);
  EXPECT_EQ(certSeen, u"/tmp/cert.pem");
  // A client that connects and never begins its handshake is not waited for forever.
  server.SetActive(false);
  // The read timeout is changed while the server is inactive and takes effect on the next
  // activation.
  server.SetReadTimeout(200);
  server.SetActive(true);
  TFd silent = ConnectLoopback(server.Bindings().Items(0)->Port());
  const auto start = Clock::now();
  EXPECT_TRUE(ReadUntilEnd(silent.Get(), 3000).EndOfStream);
  // The silent client has to be closed within 1.5 s under the 200 ms read timeout.
  EXPECT_LT(MsSince(start), 1500);
  // The count stays 1: the silent connection adds no StartSSL call.
  EXPECT_EQ(TXorTLSHandler::Handshakes, 1);
}

TEST_F(TServerFixture, TheLogHasOneLinePerRequestWithPeerRequestLineAndStatus) {
  // The directory name includes the process id, so concurrent test runs do not share a log.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vyn-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "listener.log";
  server->LogFile()->SetEnabled(true);
  server->LogFile()->SetFileName(FromUtf8(file.string()));
  server->OnCommandGet = [](TIdContext*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* AResponse) {
    if (ARequest->Document() == u"/missing") AResponse->SetResponseNo(404);
  };
  Start();
  RawExchange(port, "GET /a?x=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  RawExchange(port, "GET /missing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // The request line holds a quote, a control byte and a bare LF. The log has to escape them so
  // this request cannot start a line of its own.
  RawExchange(port, "GET /\"\x01\n");  // a request line that tries to forge a line
  // Deactivation comes before reading the file, so no connection is still being served while the
  // lines are counted.
  server->SetActive(false);
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Exactly three lines, one per request: the bare LF did not split the third entry.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(" 127.0.0.1:"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" \"GET /a?x=1 HTTP/1.1\" 200"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" \"GET /missing HTTP/1.1\" 404"), std::string::npos) << lines[1];
  // The quote and the control byte appear as \x22 and \x01, and the malformed line is logged with
  // status 400.
  EXPECT_NE(lines[2].find(" \"GET /\\x22\\x01\" 400"), std::string::npos) << lines[2];
  // Lines begin with the local date and time.
  EXPECT_EQ(lines[0].size() > 23 && lines[0][4] == '-' && lines[0][10] == ' ' && lines[0][19] == '.', true) << lines[0];
  // A log that cannot be opened shows at activation.
  server->LogFile()->SetFileName(FromUtf8((dir / "no-such-dir" / "x.log").string()));
  // An unopenable log path makes activation throw EFOpenError, and the server stays inactive.
  EXPECT_THROW(server->SetActive(true), EFOpenError);
  EXPECT_FALSE(server->Active());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vyn
