// An HTTP/1.1 server on the reactor serving events to any number of subscribers:
//   GET  /            a line of text
//   GET  /events      an event stream: a "tick" event every second to every subscriber
//                     (one formatted event, shared by all), ": keep-alive" after 15 s of
//                     silence; "?from=N" starts the count at N for this subscriber only
//   POST /echo        the request body back (whole bodies, up to the server's limit)
//   PUT  /upload      counts the body's bytes as they arrive (a streamed body)
// Usage: vyn-event-server-example [PORT] [THREADS]   (port 8080, threads 2 by default;
// the port printed on the first line is the one bound: 0 takes a free one). Stops on
// end of input (Ctrl-D) or SIGINT/SIGTERM.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vyn/vynHTTPServer.h>
#include <vyn/vynSSEBroadcast.h>

using namespace vyn;

namespace {
// Set by the signal handler and the input thread, read by the ticker: a lock-free atomic
// (safe in a signal handler, and between threads).
std::atomic<bool> GStop{false};
void OnSignal(int) { GStop = true; }
}  // namespace

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 8080;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 2;

  TvynHTTPServer server;
  server.Options().Threads = threads;
  TvynSSEBroadcaster ticks;

  server.Router().Get("/", [](TvynHTTPRequest&, TvynHTTPResponse res) {
    res.Send(200, "vyn event server: GET /events for the stream\n", "text/plain; charset=utf-8");
  });
  server.Router().Get("/events", [&ticks](TvynHTTPRequest& req, TvynHTTPResponse res) {
    TvynSSEWriter sse(std::move(res));
    sse.Retry(2000);
    const std::string from = req.QueryParam("from");
    if (!from.empty()) sse.Send("starting at " + from, "hello");
    sse.KeepAlive(15000);
    ticks.Subscribe(sse);  // the broadcaster keeps the stream until the client goes
  });
  server.Router().Post("/echo", [](TvynHTTPRequest& req, TvynHTTPResponse res) {
    std::string type(req.Header("Content-Type"));
    res.Send(200, req.Body(), type.empty() ? "application/octet-stream" : type);
  });
  server.Router().Add(
      "PUT", "/upload",
      [](TvynHTTPRequest& req, TvynHTTPResponse res) {
        auto count = std::make_shared<uint64_t>(0);
        req.OnBodyData([count](std::string_view AData) { *count += AData.size(); });
        req.OnBodyEnd([count, res]() mutable { res.Send(200, std::to_string(*count) + " bytes\n", "text/plain"); });
      },
      TvynRouteOptions{.StreamBody = true, .MaxBodySize = 1ull << 30});

  const uint16_t bound = server.Listen("127.0.0.1", static_cast<uint16_t>(port));
  server.Start();
  std::printf("listening on http://127.0.0.1:%u/\n", bound);
  std::fflush(stdout);

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  // The ticker: one event a second, formatted once for every subscriber.
  std::thread ticker([&ticks] {
    for (uint64_t n = 1; !GStop; ++n) {
      for (int i = 0; i < 10 && !GStop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!GStop) ticks.Broadcast(TvynSSEEvent::Make(std::to_string(n), "tick", std::to_string(n)));
    }
  });
  // End of input stops the server too (handy under a test or a supervisor).
  std::thread input([] {
    while (std::getchar() != EOF) {
    }
    GStop = true;
  });
  input.detach();
  ticker.join();
  server.Stop();
  return 0;
}
