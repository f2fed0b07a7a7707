#include "vynHTTPServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "vynIdException.h"

namespace vyn {

TvynHTTPServer::TvynHTTPServer() : FShared(std::make_shared<TvynHTTPServerShared>()) {}

TvynHTTPServer::~TvynHTTPServer() { Stop(); }

uint16_t TvynHTTPServer::Listen(const std::string& AHost, uint16_t APort) {
  if (Running()) throw EIdException(u"the server is running: listen before Start");
  auto listener = std::make_unique<TvynTCPListener>();
  listener->Bind(AHost, APort);
  FPorts.push_back(listener->Port());
  FListeners.push_back(std::move(listener));
  return FPorts.back();
}

void TvynHTTPServer::Start() {
  if (Running()) return;
  if (FListeners.empty()) throw EIdException(u"the server has no listening socket");
  FPool.Start(FShared->Options.Threads);
  // Accepting runs on the first reactor; each connection goes to the next reactor in turn.
  const auto& first = FPool.Reactor(0);
  std::promise<void> registered;
  first->Post([this, &first, &registered] {
    for (auto& listener : FListeners) {
      listener->Start(first.get(), [this](int AFd, const std::string& APeer) { Accept(AFd, APeer); });
    }
    registered.set_value();
  });
  registered.get_future().wait();
}

void TvynHTTPServer::Accept(int AFd, const std::string& APeer) {
  if (FShared->Connections.load() >= FShared->Options.MaxConnections) {
    static const char busy[] =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\nRetry-After: 1\r\n\r\n";
    [[maybe_unused]] ssize_t n = ::send(AFd, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(AFd);
    return;
  }
  const auto& reactor = FPool.Next();
  auto connection = TvynStreamConnection::Create(reactor, AFd, APeer);
  auto protocol = std::make_shared<TvynHTTP1Connection>(FShared);
  auto open = [connection, protocol] { connection->Open(protocol); };
  if (reactor->InLoopThread()) {
    open();
  } else if (!reactor->Post(std::move(open))) {
    // Stopping: the connection is dropped (its destructor closes the descriptor).
  }
}

void TvynHTTPServer::Stop() {
  if (!Running()) return;
  // The listeners close on their reactor as it stops (OnReactorStopping); every
  // connection closes on its own reactor.
  FPool.Stop();
  for (auto& listener : FListeners) listener->Close();
  FListeners.clear();
  FPorts.clear();
}

}  // namespace vyn
