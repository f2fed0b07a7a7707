// The embedded HTTP/1.1 server on the reactor: a fixed pool of reactor threads
// (TvynWorkerPool), listening sockets accepted on the first reactor and each connection
// handed to the next reactor in turn, which then owns it. Routes (Router()) are set before
// Start; handlers run on the connection's reactor thread and must not block it: a handler
// that has work to wait for keeps its TvynHTTPResponse and answers later, from any thread.
//
//   TvynHTTPServer server;
//   server.Router().Get("/hello", [](TvynHTTPRequest&, TvynHTTPResponse res) { res.Send(200, "hi\n"); });
//   server.Listen("127.0.0.1", 8080);
//   server.Start();
//
// Not the small listener of the demo server (TvynWSHTTPServer, a thread per connection):
// this one serves many connections on a few threads. TLS, HTTP/2 and WebSocket come later
// on the same connections (their protocol object is replaced after an upgrade).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vynHTTPConnection.h"
#include "vynHTTPRouter.h"
#include "vynTCPListener.h"
#include "vynWorkerPool.h"

namespace vyn {

class TvynHTTPServer {
public:
  TvynHTTPServer();
  ~TvynHTTPServer();  // Stop
  TvynHTTPServer(const TvynHTTPServer&) = delete;
  TvynHTTPServer& operator=(const TvynHTTPServer&) = delete;

  // Before Start.
  TvynHTTPServerOptions& Options() { return FShared->Options; }
  TvynHTTPRouter& Router() { return FShared->Router; }
  // Binds a listening socket now (AHost numeric, empty: every IPv4 address; APort 0: a
  // free port); the port bound. Raises EIdException when it cannot.
  uint16_t Listen(const std::string& AHost, uint16_t APort);

  // Starts the reactor threads and accepting. Raises when nothing was bound.
  void Start();
  // Closes the listeners and every connection (subscribers see their streams end) and
  // joins the threads. Handles kept by the program afterwards do nothing.
  void Stop();
  bool Running() const { return FPool.Running(); }

  size_t ConnectionCount() const { return FShared->Connections.load(); }
  uint64_t RequestCount() const { return FShared->Requests.load(); }
  const std::vector<uint16_t>& Ports() const { return FPorts; }

private:
  void Accept(int AFd, const std::string& APeer);

  std::shared_ptr<TvynHTTPServerShared> FShared;
  TvynWorkerPool FPool;
  std::vector<std::unique_ptr<TvynTCPListener>> FListeners;
  std::vector<uint16_t> FPorts;
};

}  // namespace vyn
