// The reactor's HTTP/1.1 server against real clients: curl (plain requests, -N for a
// stream, chunked uploads, Expect: 100-continue), the project's ssecat on an SSE route, and
// raw loopback sockets for pipelining and the hostile-client table (slow heads, header
// floods, long targets, large bodies, malformed requests), each of which must end bounded
// in time while another client's stream and requests go on unharmed.
#include "vynHTTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "vynBuildTree.h"
#include "vynChildProcess.h"
#include "vynLoopbackPeer.h"
#include "vynSSEBroadcast.h"

namespace vyn {
namespace {

using test::TChildProcess;
using test::TFd;
using test::MsSince;
using Clock = std::chrono::steady_clock;

// A raw client: what it has read so far, and whether the server closed.
struct TRawClient {
  // Owned socket; a failed connect leaves it empty, which the tests catch with ASSERT_TRUE(c.Fd)
  // before using the client.
  TFd Fd;
  // Every byte received so far; ReadUntil only appends to it, so later waits also see data that
  // arrived during earlier ones.
  std::string Got;
  // Set once recv reports end of stream or an error; after that ReadUntil reads no more.
  bool Closed = false;

  // Connects to the loopback port before returning; a positive ARecvBuffer shrinks the receive
  // buffer before connect, so a client that reads little fills the server's send queue sooner
  // (4096 for the slow subscriber, 8192 for /big).
  explicit TRawClient(uint16_t APort, int ARecvBuffer = 0) {
    Fd = TFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (ARecvBuffer > 0) setsockopt(Fd.Get(), SOL_SOCKET, SO_RCVBUF, &ARecvBuffer, sizeof ARecvBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(APort);
    if (::connect(Fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fd.Reset();
  }
  // Its result is used by the hostile cases to stop sending once the server no longer takes data.
  bool Send(const std::string& AData) { return test::SendAll(Fd.Get(), AData); }
  // Reads until ADone holds, the server closes, or ATimeoutMs pass; whether ADone holds.
  bool ReadUntil(const std::function<bool(const std::string&)>& ADone, int ATimeoutMs = 5000) {
    // The deadline is taken once, so ATimeoutMs bounds all polls together, not each one.
    const auto start = Clock::now();
    while (!ADone(Got) && !Closed) {
      // Remaining budget for this poll, e.g. 5000 ms allowed with 4900 elapsed gives a 100 ms
      // poll; at zero or below the loop ends.
      const int left = ATimeoutMs - static_cast<int>(MsSince(start));
      if (left <= 0) break;
      pollfd p{Fd.Get(), POLLIN, 0};
      // A poll timeout or error reads nothing and loops back to recompute the budget, which then
      // ends the loop.
      if (poll(&p, 1, left) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::recv(Fd.Get(), buf, sizeof buf, 0);
      // Zero (orderly close) and a negative result (e.g. a reset after the server's error answer)
      // both count as closed.
      if (n <= 0) {
        Closed = true;
        break;
      }
      Got.append(buf, static_cast<size_t>(n));
    }
    // Checked again on the final buffer, so bytes that arrived just before a close still count as
    // success.
    return ADone(Got);
  }
  bool ReadUntilText(const std::string& AText, int ATimeoutMs = 5000) {
    return ReadUntil([&](const std::string& s) { return s.find(AText) != std::string::npos; }, ATimeoutMs);
  }
  // Reads until the server closes; whether it did within the time.
  bool ReadUntilClosed(int ATimeoutMs = 5000) {
    // The predicate is never true, so only a close or the timeout ends the read; the result is
    // false on timeout.
    ReadUntil([](const std::string&) { return false; }, ATimeoutMs);
    return Closed;
  }
  // Text up to the first CRLF; with nothing received find gives npos and this is the empty string,
  // which the hostile table uses for a close without an answer.
  std::string StatusLine() const { return Got.substr(0, Got.find("\r\n")); }
};

// Counts overlapping matches because the search resumes one past each hit, e.g. Count("aaa", "aa")
// is 2.
size_t Count(const std::string& AText, const std::string& AWhat) {
  size_t n = 0;
  for (size_t at = AText.find(AWhat); at != std::string::npos; at = AText.find(AWhat, at + 1)) ++n;
  return n;
}

// Tests that need curl return early, and so pass, when this is false.
bool CurlInstalled() { return test::RequireProgram("curl", "curl"); }

// One curl run: exit code (-1 until it is waited for), stdout and stderr.
struct TCurl {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

TCurl Curl(const std::vector<std::string>& AArgs) {
  TCurl r;
  // -sS hides the progress meter but keeps errors on stderr; curl's own 10 s limit ends it before
  // the 15 s wait below runs out.
  std::vector<std::string> args{"-sS", "--max-time", "10"};
  args.insert(args.end(), AArgs.begin(), AArgs.end());
  TChildProcess curl("curl", args);
  // EXPECT rather than ASSERT because gtest's fatal assertions can only be used in functions
  // returning void.
  EXPECT_TRUE(curl.Started()) << curl.StartError();
  r.Exit = curl.WaitForExit(15000);
  r.Out = curl.Stdout();
  r.Err = curl.Stderr();
  return r;
}

// One server per test, started in SetUp on a kernel-chosen loopback port with short timeouts so
// the timeout cases finish within seconds.
struct THTTPServerTest : ::testing::Test {
  TvynHTTPServer server;
  // Broadcaster whose subscribers are the /events streams; its Count is what WaitForSubscribers
  // polls.
  TvynSSEBroadcaster events;
  uint16_t port = 0;
  // /stream: the handler writes "part 1" and leaves the rest to the test.
  std::mutex lock;
  // The /stream response, handed from the server thread that ran the handler to the test thread;
  // lock guards it and heldSet announces it.
  TvynHTTPResponse held;
  std::condition_variable heldSet;
  // Written by /big's pump on server threads while the test reads them, hence atomic: refused
  // writes, and the largest QueuedBytes seen after an accepted block.
  std::atomic<int> refusals{0};
  std::atomic<size_t> maxQueued{0};

  // Options and routes are all set before Listen and Start.
  void SetUp() override {
    auto& o = server.Options();
    o.Threads = 2;
    // The hostile table's MaxMs values sit above these: a slow head is expected to get 408 within
    // 3000 ms with HeadTimeoutMs 1000, and a stalled body within 3000 ms with BodyTimeoutMs 1000.
    o.HeadTimeoutMs = 1000;
    o.IdleTimeoutMs = 2000;
    o.BodyTimeoutMs = 1000;
    o.LingerMs = 500;
    // 64 KiB: the hostile bodies (100000 announced, 100 chunks of 4096) and the 1000000-byte
    // Expect request exceed it; /upload sets its own 64 MiB limit so the 300000-byte uploads pass.
    o.Limits.MaxBodySize = 64 * 1024;
    // The /big test writes 4 MiB, sixteen times this bound, and expects the queue to stay within
    // it plus one 64 KiB block.
    o.MaxQueuedBytes = 256 * 1024;
    auto& r = server.Router();
    // With ?name=a%20b the body is "hello a b\n", 10 bytes, which the first test expects as
    // Content-Length; with no name it is "hello \n", 7 bytes.
    r.Get("/hello", [](TvynHTTPRequest& req, TvynHTTPResponse res) {
      res.SetHeader("X-Path", req.Path());
      res.Send(200, "hello " + req.QueryParam("name") + "\n", "text/plain");
    });
    // Only POST is registered here, so DELETE on /echo is expected to get 405 with Allow: POST.
    r.Post("/echo", [](TvynHTTPRequest& req, TvynHTTPResponse res) { res.Send(200, req.Body()); });
    r.Add(
        "PUT", "/upload",
        [](TvynHTTPRequest& req, TvynHTTPResponse res) {
          // Shared so the counts outlive the handler; the body callbacks run after it returns.
          auto count = std::make_shared<size_t>(0);
          auto pieces = std::make_shared<size_t>(0);
          // With StreamBody the body arrives in pieces; summing their sizes gives the total, e.g.
          // the pipelined chunk "3\r\nabc" gives "3 bytes".
          req.OnBodyData([count, pieces](std::string_view AData) {
            *count += AData.size();
            ++*pieces;
          });
          // The response copy is captured and answered only once the body has ended; mutable lets
          // the lambda call Send on its captured copy.
          req.OnBodyEnd([count, res]() mutable { res.Send(200, std::to_string(*count) + " bytes\n"); });
        },
        TvynRouteOptions{.StreamBody = true, .MaxBodySize = 64 * 1024 * 1024});
    // Writes the first part, then parks the still open response in held under the lock; the test
    // writes the rest and ends it.
    r.Get("/stream", [this](TvynHTTPRequest&, TvynHTTPResponse res) {
      res.SetContentType("text/plain");
      res.Write("part 1\n");
      std::lock_guard<std::mutex> guard(lock);
      held = std::move(res);
      heldSet.notify_all();
    });
    // Answers from a detached thread after 50 ms on a copy of the response; the pipelining test
    // checks that this late answer still comes out in request order.
    r.Get("/later", [](TvynHTTPRequest&, TvynHTTPResponse res) {
      std::thread([res]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        res.Send(202, "answered from another thread\n");
      }).detach();
    });
    // The SSE writer sends ": welcome\n\n" first, which ssecat's expected output starts with, then
    // the stream joins the broadcaster.
    r.Get("/events", [this](TvynHTTPRequest&, TvynHTTPResponse res) {
      TvynSSEWriter sse(std::move(res));
      sse.Comment("welcome");
      events.Subscribe(sse);
    });
    // The test expects at least three ": keep-alive" comments within 3 s on this otherwise silent
    // stream.
    r.Get("/keepalive", [](TvynHTTPRequest&, TvynHTTPResponse res) {
      TvynSSEWriter sse(std::move(res));
      sse.KeepAlive(100);
      // Kept by its own close callback until the client goes.
      auto keep = std::make_shared<TvynSSEWriter>(sse);
      sse.OnClose([keep]() mutable { keep.reset(); });
    });
    // Writes 64 KiB blocks until the queue refuses one, then again on each drain: the
    // client reads everything, and the queue never passes its bound by more than a block.
    r.Get("/big", [this](TvynHTTPRequest& req, TvynHTTPResponse res) {
      // The raw query is the byte count, e.g. "/big?4194304" gives 4194304.
      const size_t total = std::stoul(std::string(req.Query()));
      // Bytes written so far and the response copy, shared by every run of the pump.
      auto state = std::make_shared<std::pair<size_t, TvynHTTPResponse>>(0, res);
      // Shared so OnDrain and OnClose reach the same function; OnClose empties it, releasing state
      // and its response copy.
      auto pump = std::make_shared<std::function<void()>>();
      *pump = [this, state, total] {
        const std::string block(64 * 1024, 'z');
        // The count advances only after an accepted block, so a refused block is written again on
        // the next drain.
        while (state->first < total) {
          if (!state->second.Write(block)) {
            ++refusals;
            return;  // OnDrain calls again
          }
          state->first += block.size();
          maxQueued = std::max<size_t>(maxQueued, state->second.QueuedBytes());
        }
        // All bytes are in; the copy is then replaced by an empty response so state no longer
        // holds the connection's response.
        state->second.End();
        state->second = TvynHTTPResponse();
      };
      // The length is announced up front, so the test can tell the body is complete when exactly
      // total bytes follow the head.
      res.SetContentLength(total);
      res.OnDrain([pump] { (*pump)(); });
      res.OnClose([pump] { *pump = nullptr; });
      (*pump)();
    });
    // The first test expects a 500 answer when a handler throws.
    r.Get("/throws", [](TvynHTTPRequest&, TvynHTTPResponse) { throw std::runtime_error("handler failed"); });
    // Runs for any path no route matches, e.g. /nowhere gets "no route for /nowhere".
    r.SetFallback([](TvynHTTPRequest& req, TvynHTTPResponse res) {
      res.Send(404, "no route for " + std::string(req.Path()) + "\n");
    });
    // Port 0 lets the kernel choose; Listen returns the port actually bound, which Url uses.
    port = server.Listen("127.0.0.1", 0);
    server.Start();
  }
  // Releases any /stream response the test never took before stopping the server.
  void TearDown() override {
    {
      std::lock_guard<std::mutex> guard(lock);
      held = TvynHTTPResponse();
    }
    server.Stop();
  }
  std::string Url(const std::string& APath) const { return "http://127.0.0.1:" + std::to_string(port) + APath; }
  // True only when Count equals ACount exactly, so it serves both for joining (1, 2, 200) and for
  // leaving (0); polls every 5 ms.
  bool WaitForSubscribers(size_t ACount, int ATimeoutMs = 3000) {
    const auto start = Clock::now();
    while (events.Count() != ACount && MsSince(start) < ATimeoutMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return events.Count() == ACount;
  }
  // Waits up to 5 s; if the handler never ran, held is still empty and the caller's
  // ASSERT_TRUE(res) fails.
  TvynHTTPResponse WaitForHeld() {
    std::unique_lock<std::mutex> guard(lock);
    heldSet.wait_for(guard, std::chrono::seconds(5), [&] { return static_cast<bool>(held); });
    return std::move(held);
  }
};

TEST_F(THTTPServerTest, AnswersCurlsOrdinaryRequests) {
  if (!CurlInstalled()) return;
  // %20 in the query is expected back decoded as a space.
  TCurl r = Curl({"-i", Url("/hello?name=a%20b")});
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Content-Length: 10\r\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("X-Path: /hello\r\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("\r\n\r\nhello a b\n"), std::string::npos) << r.Out;

  // -I sends HEAD; the GET route answers it with the head only but keeps the 7-byte length of
  // "hello \n".
  r = Curl({"-I", Url("/hello")});  // HEAD on the GET route: the head only, with the length
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Out.find("Content-Length: 7\r\n"), std::string::npos) << r.Out;

  r = Curl({"--data-binary", "some body", Url("/echo")});
  EXPECT_EQ(r.Out, "some body");

  r = Curl({"-i", "-X", "DELETE", Url("/echo")});
  EXPECT_NE(r.Out.find("HTTP/1.1 405"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Allow: POST\r\n"), std::string::npos) << r.Out;

  r = Curl({"-i", Url("/nowhere")});
  EXPECT_NE(r.Out.find("HTTP/1.1 404"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("no route for /nowhere"), std::string::npos) << r.Out;

  r = Curl({"-i", Url("/later")});
  EXPECT_NE(r.Out.find("HTTP/1.1 202"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("answered from another thread"), std::string::npos) << r.Out;

  r = Curl({"-i", Url("/throws")});
  EXPECT_NE(r.Out.find("HTTP/1.1 500"), std::string::npos) << r.Out;

  // Several requests on one connection (curl reuses it), HTTP/1.0 too.
  r = Curl({"-v", Url("/hello"), Url("/hello"), Url("/hello")});
  EXPECT_EQ(Count(r.Out, "hello"), 3u);
  EXPECT_NE(r.Err.find("Re-using existing connection"), std::string::npos) << r.Err;
  // An HTTP/1.0 request also gets a Content-Length rather than chunked framing.
  r = Curl({"-i", "--http1.0", Url("/hello")});
  EXPECT_NE(r.Out.find("Content-Length: 7"), std::string::npos) << r.Out;
}

TEST_F(THTTPServerTest, CurlSeesAStreamAsItIsWritten) {
  if (!CurlInstalled()) return;
  // -N turns off curl's output buffering, so each part shows in its stdout as soon as the server
  // sends it.
  TChildProcess curl("curl", {"-sSN", "--max-time", "10", Url("/stream")});
  ASSERT_TRUE(curl.WaitForOutput("part 1\n", 5000)) << curl.Stderr();
  TvynHTTPResponse res = WaitForHeld();
  ASSERT_TRUE(res);
  // For 200 ms nothing beyond part 1 may arrive, because the test has not yet written part 2.
  EXPECT_FALSE(curl.WaitForOutput("part 2", 200));  // nothing more until it is written
  EXPECT_TRUE(res.Write("part 2\n"));
  ASSERT_TRUE(curl.WaitForOutput("part 2\n", 5000));
  // End sends the last data and closes the body, after which curl exits with 0.
  EXPECT_TRUE(res.End("end\n"));
  EXPECT_EQ(curl.WaitForExit(5000), 0);
  EXPECT_EQ(curl.Stdout(), "part 1\npart 2\nend\n");
  // After End the response reports closed and refuses further writes.
  EXPECT_FALSE(res.IsOpen());
  EXPECT_FALSE(res.Write("too late"));
}

TEST_F(THTTPServerTest, AnswersPipelinedRequestsInOrder) {
  TRawClient c(port);
  ASSERT_TRUE(c.Fd);
  // Five requests in one send: fixed length, a chunked upload, the off-thread /later answer, and a
  // final Connection: close so the server closes and ReadUntilClosed returns.
  c.Send(
      "GET /hello?name=1 HTTP/1.1\r\nHost: h\r\n\r\n"
      "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 6\r\n\r\nsecond"
      "PUT /upload HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
      "GET /later HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /hello?name=5 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(c.ReadUntilClosed(5000));
  // A missing reply gives npos, the largest size_t, so the ordering checks after it fail rather
  // than pass.
  const size_t a = c.Got.find("hello 1"), b = c.Got.find("second"), d = c.Got.find("3 bytes"),
               e = c.Got.find("answered from another thread"), f = c.Got.find("hello 5");
  ASSERT_NE(f, std::string::npos) << c.Got;
  EXPECT_LT(a, b);
  EXPECT_LT(b, d);
  EXPECT_LT(d, e);
  EXPECT_LT(e, f);
  EXPECT_EQ(Count(c.Got, "HTTP/1.1 "), 5u);
  // Only the last request asked to close, so only one answer carries Connection: close.
  EXPECT_EQ(Count(c.Got, "Connection: close"), 1u);
}

TEST_F(THTTPServerTest, TakesChunkedUploadsAndAnswersExpectContinue) {
  if (!CurlInstalled()) return;
  // The pid in the name keeps concurrent runs from sharing one file.
  const auto file = std::filesystem::temp_directory_path() / ("vyn-upload-" + std::to_string(getpid()));
  {
    std::ofstream out(file, std::ios::binary);
    // 300000 bytes, above the server's 64 KiB default body limit but within /upload's own.
    for (int i = 0; i < 300000; ++i) out << static_cast<char>('a' + i % 26);
  }
  // -T uploads the file with PUT; the header makes curl send it chunked.
  TCurl r = Curl({"-T", file.string(), "-H", "Transfer-Encoding: chunked", Url("/upload")});
  EXPECT_EQ(r.Out, "300000 bytes\n") << r.Err;
  // With Expect: 100-continue curl waits for the interim answer, which -v shows on stderr.
  r = Curl({"-v", "-T", file.string(), "-H", "Expect: 100-continue", Url("/upload")});
  EXPECT_EQ(r.Out, "300000 bytes\n") << r.Err;
  EXPECT_NE(r.Err.find("HTTP/1.1 100 Continue"), std::string::npos) << r.Err;
  std::filesystem::remove(file);

  // A client that waits for the 100 before its body; and one refused before it sends one.
  TRawClient c(port);
  // Only the head is sent; the body follows after the 100 Continue arrives.
  c.Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_TRUE(c.ReadUntilText("HTTP/1.1 100 Continue\r\n\r\n", 3000)) << c.Got;
  c.Send("body");
  ASSERT_TRUE(c.ReadUntilText("\r\n\r\nbody", 3000)) << c.Got;
  TRawClient big(port);
  // The announced length exceeds the 64 KiB limit, so the test expects 413 and a close, and no 100
  // Continue first.
  big.Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_TRUE(big.ReadUntilClosed(3000));
  EXPECT_EQ(big.StatusLine(), "HTTP/1.1 413 Content Too Large");
  EXPECT_EQ(big.Got.find("100 Continue"), std::string::npos);
}

TEST_F(THTTPServerTest, SsecatFollowsAnSSERoute) {
  // VYN_SSECAT is the path of the project's ssecat program, given by the build.
  TChildProcess cat(VYN_SSECAT, {Url("/events")});
  ASSERT_TRUE(cat.Started()) << cat.StartError();
  ASSERT_TRUE(WaitForSubscribers(1)) << cat.Output();
  // Broadcast's result is the number of subscribers reached, here the one ssecat; its arguments
  // are data, event name and id, which appear as event, id and data lines.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(events.Broadcast("line " + std::to_string(i), "tick", std::to_string(i)), 1u);
  ASSERT_TRUE(cat.WaitForOutput("data: line 3\n\n", 5000)) << cat.Output();
  EXPECT_EQ(cat.Stdout(),
            ": welcome\n\n"
            "event: tick\nid: 1\ndata: line 1\n\n"
            "event: tick\nid: 2\ndata: line 2\n\n"
            "event: tick\nid: 3\ndata: line 3\n\n");
  // Stopping ssecat closes its connection, and the subscriber is expected to leave the
  // broadcaster.
  cat.Stop();
  EXPECT_TRUE(WaitForSubscribers(0)) << "the subscriber did not leave when ssecat went";
}

TEST_F(THTTPServerTest, KeepAliveCommentsFillSilence) {
  TRawClient c(port);
  c.Send("GET /keepalive HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(c.ReadUntil([](const std::string& s) { return Count(s, ": keep-alive\n\n") >= 3; }, 3000)) << c.Got;
  EXPECT_NE(c.Got.find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(c.Got.find("Transfer-Encoding: chunked"), std::string::npos);
}

TEST_F(THTTPServerTest, BroadcastsOneEventToManySubscribers) {
  // All 200 streams are open before one broadcast; RecordProperty stores the fan-out time in
  // gtest's result output.
  constexpr int subscribers = 200;
  std::vector<std::unique_ptr<TRawClient>> clients;
  for (int i = 0; i < subscribers; ++i) {
    clients.push_back(std::make_unique<TRawClient>(port));
    ASSERT_TRUE(clients.back()->Fd);
    clients.back()->Send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n");
  }
  ASSERT_TRUE(WaitForSubscribers(subscribers));
  const auto start = Clock::now();
  EXPECT_EQ(events.Broadcast("to all", "news", "42"), static_cast<size_t>(subscribers));
  for (auto& c : clients) ASSERT_TRUE(c->ReadUntilText("event: news\nid: 42\ndata: to all\n\n", 5000)) << c->Got;
  RecordProperty("fan_out_ms", static_cast<int>(MsSince(start)));
  // Destroying the clients closes their sockets, and every subscriber is expected to leave.
  clients.clear();
  EXPECT_TRUE(WaitForSubscribers(0));
}

// A subscriber that does not read is dropped once its queue passes the bound; one that
// reads gets every event, and the server's memory for the slow one stays bounded.
TEST_F(THTTPServerTest, DropsASubscriberTooSlowForTheStream) {
  TRawClient fast(port);
  // A 4096-byte receive buffer and no reads, so data for this subscriber piles up on the server.
  TRawClient slow(port, 4096);
  fast.Send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n");
  slow.Send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(WaitForSubscribers(2));
  std::atomic<bool> done{false};
  std::atomic<size_t> fastEvents{0};
  // Drains the fast client in 50 ms slices and recounts its events after each, so the main thread
  // can watch progress.
  std::thread reader([&] {
    while (!done) {
      fast.ReadUntil([](const std::string&) { return false; }, 50);
      fastEvents = Count(fast.Got, "event: big");
    }
  });
  const std::string payload(16 * 1024, 'x');
  // One 16 KiB event is made once and broadcast repeatedly.
  const auto event = TvynSSEEvent::Make(payload, "big");
  int sent = 0;
  const auto start = Clock::now();
  // Broadcasts every 2 ms until one of the two subscribers is gone or 20 s pass.
  while (events.Count() == 2 && MsSince(start) < 20000) {
    events.Broadcast(event);
    ++sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(events.Count(), 1u) << "the slow subscriber was not dropped after " << sent << " events";
  const auto waitStart = Clock::now();
  // Gives the fast client up to 10 s to read every event sent.
  while (fastEvents < static_cast<size_t>(sent) && MsSince(waitStart) < 10000)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  done = true;
  reader.join();
  // The fast client got exactly as many events as were sent: none was lost when the slow one was
  // dropped.
  EXPECT_EQ(fastEvents.load(), static_cast<size_t>(sent));
  EXPECT_TRUE(slow.ReadUntilClosed(10000)) << "the slow subscriber's connection stayed open";
}

// One hostile client: what it does after connecting, the status line expected, and the time within
// which its connection must close.
struct THostileCase {
  const char* Name;
  std::function<void(TRawClient&)> Act;
  const char* Status;  // the status line expected, empty: a close without an answer
  int MaxMs;           // the case ends within this
};

// Every hostile case runs while another client holds an SSE stream and asks for /hello;
// each ends in time with its status, and the other client notices nothing.
TEST_F(THTTPServerTest, HostileClientsEndBoundedWithoutHarmingOthers) {
  // A 9000-character target, which the test expects to be refused with 414.
  const std::string longTarget = "/" + std::string(9000, 'a');
  std::string fieldFlood = "GET /hello HTTP/1.1\r\nHost: h\r\n";
  // 150 short fields, each like "X-Flood-149: v\r\n" at 16 bytes, so the head stays near 2.4 KB
  // while the field count is large.
  for (int i = 0; i < 150; ++i) fieldFlood += "X-Flood-" + std::to_string(i) + ": v\r\n";
  const std::vector<THostileCase> cases = {
      {"slow head",
       [](TRawClient& c) {
         // The head never ends; one byte more is sent per round, then up to 100 ms is spent
         // waiting for any answer.
         const std::string head = "GET /hello HTTP/1.1\r\nHost: h\r\nX-Slow: ";
         c.Send(head);
         // At most 30 rounds, about 3 s, well past HeadTimeoutMs, so the 408 arrives while bytes
         // are still trickling in; a close or failed send ends the loop.
         for (int i = 0; i < 30 && !c.Closed; ++i) {
           if (!c.Send("v")) break;
           c.ReadUntil([](const std::string& s) { return !s.empty(); }, 100);
         }
       },
       "HTTP/1.1 408 Request Timeout", 3000},
      {"silent after connecting", [](TRawClient&) {}, "", 3500},
      {"endless header", [](TRawClient& c) { c.Send("GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(40000, 'v')); },
       "HTTP/1.1 431 Request Header Fields Too Large", 2000},
      {"header count flood", [&](TRawClient& c) { c.Send(fieldFlood + "\r\n"); },
       "HTTP/1.1 431 Request Header Fields Too Large", 2000},
      {"long target", [&](TRawClient& c) { c.Send("GET " + longTarget + " HTTP/1.1\r\nHost: h\r\n\r\n"); },
       "HTTP/1.1 414 URI Too Long", 2000},
      {"long target still coming", [&](TRawClient& c) { c.Send("GET " + longTarget); }, "HTTP/1.1 414 URI Too Long",
       2000},
      {"announced body too large",
       [](TRawClient& c) { c.Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n" + std::string(20000, 'b')); },
       "HTTP/1.1 413 Content Too Large", 2000},
      {"chunked body too large",
       [](TRawClient& c) {
         c.Send("POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n");
         for (int i = 0; i < 100 && !c.Closed; ++i) {
           // Chunk size 1000 is hex for 4096, matching each payload; up to 100 chunks, 409600
           // bytes, well above the 64 KiB limit.
           if (!c.Send("1000\r\n" + std::string(4096, 'c') + "\r\n")) break;
         }
       },
       "HTTP/1.1 413 Content Too Large", 2000},
      {"body stalls",
       [](TRawClient& c) { c.Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc"); },
       "HTTP/1.1 408 Request Timeout", 3000},
      {"malformed request line", [](TRawClient& c) { c.Send("GET /a b HTTP/1.1\r\nHost: h\r\n\r\n"); },
       "HTTP/1.1 400 Bad Request", 2000},
      {"no Host", [](TRawClient& c) { c.Send("GET / HTTP/1.1\r\n\r\n"); }, "HTTP/1.1 400 Bad Request", 2000},
      {"smuggling framing",
       [](TRawClient& c) {
         // Both Content-Length and Transfer-Encoding are given, and the test expects 400 for this
         // framing.
         c.Send("POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
       },
       "HTTP/1.1 400 Bad Request", 2000},
      {"bad chunk", [](TRawClient& c) { c.Send("POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"); },
       "HTTP/1.1 400 Bad Request", 2000},
      {"unknown coding",
       [](TRawClient& c) { c.Send("POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n"); },
       "HTTP/1.1 501 Not Implemented", 2000},
      {"TLS to a plain port", [](TRawClient& c) { c.Send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(500, '\x01')); },
       "HTTP/1.1 400 Bad Request", 2000},
      {"HTTP/2 preface", [](TRawClient& c) { c.Send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"); },
       "HTTP/1.1 505 HTTP Version Not Supported", 2000},
  };

  // Holds an SSE stream through the whole table to show the hostile cases leave other connections
  // working.
  TRawClient watcher(port);
  watcher.Send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(WaitForSubscribers(1));
  int round = 0;
  for (const auto& hostile : cases) {
    SCOPED_TRACE(hostile.Name);
    // Each case gets a fresh connection.
    TRawClient c(port);
    ASSERT_TRUE(c.Fd);
    const auto start = Clock::now();
    hostile.Act(c);
    // The read waits one second past MaxMs, so an overrun shows up in the timing check below
    // rather than only as a timeout.
    EXPECT_TRUE(c.ReadUntilClosed(hostile.MaxMs + 1000)) << "still open; read: " << c.Got.substr(0, 200);
    const int64_t took = MsSince(start);
    EXPECT_LE(took, hostile.MaxMs);
    EXPECT_EQ(c.StatusLine(), hostile.Status);
    // Only answered cases are expected to announce Connection: close.
    if (std::string(hostile.Status).size() > 0) {
      EXPECT_NE(c.Got.find("Connection: close\r\n"), std::string::npos);
    }
    // The other client: its stream goes on and a request of it is answered.
    const std::string id = "round-" + std::to_string(++round);
    events.Broadcast("still here", "check", id);
    EXPECT_TRUE(watcher.ReadUntilText("id: " + id + "\n", 2000));
    TRawClient other(port);
    // A new client's request is answered after each case too.
    other.Send("GET /hello?name=ok HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(other.ReadUntilText("hello ok\n", 2000)) << other.Got;
  }
  // The watcher's stream stayed open through all cases.
  EXPECT_FALSE(watcher.Closed);
}

TEST_F(THTTPServerTest, AWriterRefusedByAFullQueueGoesOnWhenItDrains) {
  // 64 blocks of 64 KiB is 4194304 bytes.
  const size_t total = 64 * 1024 * 64;  // 4 MiB, 16 times the queue's bound
  // A small receive buffer so the server's queue fills while the client waits.
  TRawClient c(port, 8192);
  c.Send("GET /big?" + std::to_string(total) + " HTTP/1.1\r\nHost: h\r\n\r\n");
  // 300 ms without reading lets the pump reach the queue bound and get refused at least once.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the client reads nothing yet
  ASSERT_TRUE(c.ReadUntil([&](const std::string& s) {
    const size_t head = s.find("\r\n\r\n");
    // The body is everything after the blank line, e.g. a head ending at index 100 means the body
    // starts at 104 and must be total bytes long.
    return head != std::string::npos && s.size() - head - 4 == total;
  }, 20000)) << c.Got.size();
  EXPECT_GT(refusals.load(), 0);
  // The queue may pass its bound by at most one 64 KiB block.
  EXPECT_LE(maxQueued.load(), server.Options().MaxQueuedBytes + 64 * 1024);
}

TEST_F(THTTPServerTest, HTTP10StreamsEndWithTheConnectionAndIdleConnectionsClose) {
  TRawClient c(port);
  // An HTTP/1.0 request without Host; the stream is expected without chunked framing and ended by
  // closing the connection.
  c.Send("GET /keepalive HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(c.ReadUntilText(": keep-alive\n\n", 3000)) << c.Got;
  EXPECT_EQ(c.Got.find("Transfer-Encoding"), std::string::npos);
  EXPECT_NE(c.Got.find("Connection: close"), std::string::npos);
  TRawClient idle(port);
  idle.Send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
  // With no name the body is "hello \n".
  ASSERT_TRUE(idle.ReadUntilText("hello \n", 2000));
  const auto start = Clock::now();
  // IdleTimeoutMs is 2000, so the close is expected no earlier than 1500 ms after the answer and
  // within 5 s.
  EXPECT_TRUE(idle.ReadUntilClosed(5000));  // IdleTimeoutMs: 2000
  EXPECT_GE(MsSince(start), 1500);
  // The idle close sends no second answer: only the /hello status line is there.
  EXPECT_EQ(Count(idle.Got, "HTTP/1.1"), 1u);  // closed without an answer
}

// Two hundred slow heads at once (slowloris) hold no thread: other clients are answered
// at once meanwhile, and every slow one gets its 408 when its time is up.
TEST_F(THTTPServerTest, ManySlowHeadsAtOnceHoldNoThread) {
  std::vector<std::unique_ptr<TRawClient>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<TRawClient>(port));
    ASSERT_TRUE(slow.back()->Fd);
    // Each of the 200 clients sends part of a head and then nothing more.
    slow.back()->Send("GET /hello HTTP/1.1\r\nHost: h\r\nX-Slow: ");
  }
  // Five fresh clients, each expected to be answered within 500 ms while the slow heads are
  // pending.
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    TRawClient other(port);
    other.Send("GET /hello?name=quick HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(other.ReadUntilText("hello quick\n", 2000)) << other.Got;
    EXPECT_LT(MsSince(start), 500);
  }
  // The slow heads' timeouts run together, so each close is expected within 3 s of this loop
  // reaching it, with 408 as its status.
  for (auto& c : slow) {
    EXPECT_TRUE(c->ReadUntilClosed(3000));
    EXPECT_EQ(c->StatusLine(), "HTTP/1.1 408 Request Timeout");
  }
}

TEST_F(THTTPServerTest, StoppingEndsOpenStreams) {
  TRawClient c(port);
  c.Send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(WaitForSubscribers(1));
  // Connected but sends nothing.
  TRawClient idle(port);
  const auto start = Clock::now();
  server.Stop();
  // Stop must return within 2 s despite an open stream and an idle connection.
  EXPECT_LT(MsSince(start), 2000);
  EXPECT_TRUE(c.ReadUntilClosed(2000));
  // The last five bytes must be the terminating zero-length chunk, showing the stream was ended
  // rather than cut off.
  EXPECT_EQ(c.Got.substr(c.Got.size() - 5), "0\r\n\r\n") << "the stream did not end with its last chunk";
  EXPECT_TRUE(idle.ReadUntilClosed(2000));
  // No connection remains after Stop.
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

// The example program as a user runs it: curl -N and ssecat on its event stream, an upload,
// and a clean exit at the end of its input.
TEST(EventServerExample, ServesItsStreamToCurlAndSsecat) {
  if (!CurlInstalled()) return;
  TChildProcess server(VYN_EVENT_SERVER_EXAMPLE, {"0", "2"});
  ASSERT_TRUE(server.WaitForOutput("/\n", 5000)) << server.Output();
  const std::string first = server.Stdout().substr(0, server.Stdout().find('\n'));
  const std::string base = first.substr(first.find("http://"));
  // The base already ends with "/", so paths are appended without one; from=7 is expected to come
  // back in the hello event as "starting at 7".
  TChildProcess curl("curl", {"-sSN", "--max-time", "10", base + "events?from=7"});
  TChildProcess cat(VYN_SSECAT, {base + "events"});
  EXPECT_TRUE(curl.WaitForOutput("event: hello\ndata: starting at 7\n\n", 5000)) << curl.Output();
  EXPECT_TRUE(curl.WaitForOutput("event: tick\n", 5000)) << curl.Output();
  EXPECT_TRUE(cat.WaitForOutput("event: tick\n", 5000)) << cat.Output();
  EXPECT_NE(curl.Stdout().find("retry: 2000\n\n"), std::string::npos);
  // "twelve bytes" is 12 bytes, sent chunked with PUT.
  TCurl r = Curl({"-X", "PUT", "-H", "Transfer-Encoding: chunked", "--data-binary", "twelve bytes", base + "upload"});
  EXPECT_EQ(r.Out, "12 bytes\n") << r.Err;
  r = Curl({"--data-binary", "echo me", base + "echo"});
  EXPECT_EQ(r.Out, "echo me");
  // Closing the program's input is expected to make it exit with code 0.
  server.CloseInput();
  EXPECT_EQ(server.WaitForExit(5000), 0);
  // Its subscribers' streams end with it.
  EXPECT_EQ(curl.WaitForExit(5000), 0) << curl.Stderr();
}

}  // namespace
}  // namespace vyn
