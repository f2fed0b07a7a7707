/*
 * Opens a listening TCP socket on a numeric address, registers it on a reactor and accepts
 * connections in batches when it becomes readable. Bind must run before Start: it stores the
 * descriptor and the bound port, and Start registers that descriptor for EPOLLIN. OnEvents hands
 * each accepted descriptor, with its peer text, to the callback, and backs off for a while when
 * descriptors or memory run out.
 */
#include "vynTCPListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vynIdException.h"
#include "vynSystem.h"

namespace vyn {

std::string SocketAddressText(const void* AAddress) {
  const auto* sa = static_cast<const sockaddr*>(AAddress);
  char text[INET6_ADDRSTRLEN] = "?";
  if (sa->sa_family == AF_INET) {
    const auto* in = static_cast<const sockaddr_in*>(AAddress);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = static_cast<const sockaddr_in6*>(AAddress);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "?";
}

TvynTCPListener::~TvynTCPListener() {
  if (FFd >= 0 && !FRegistered) ::close(FFd);
}

void TvynTCPListener::Bind(const std::string& AHost, uint16_t APort, int ABacklog) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = AF_INET;
  if (AHost.find(':') != std::string::npos) {
    family = AF_INET6;
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(APort);
    if (inet_pton(AF_INET6, AHost.c_str(), &in6->sin6_addr) != 1)
      throw EIdException(u"not an IPv6 address: " + FromUtf8(AHost));
    len = sizeof(sockaddr_in6);
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    in->sin_family = AF_INET;
    in->sin_port = htons(APort);
    if (AHost.empty()) {
      in->sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, AHost.c_str(), &in->sin_addr) != 1) {
      throw EIdException(u"not an IPv4 address: " + FromUtf8(AHost));
    }
    len = sizeof(sockaddr_in);
  }
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw EIdException(u"socket failed");
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, ABacklog) != 0) {
    // errno is saved before close, which may change it, so the message reports the bind or listen
    // error.
    const int err = errno;
    ::close(fd);
    throw EIdException(u"cannot listen on " + FromUtf8(AHost.empty() ? "0.0.0.0" : AHost) + u" port " +
                       FromUtf8(std::to_string(APort)) + u": " + FromUtf8(std::strerror(err)));
  }
  sockaddr_storage bound{};
  socklen_t boundLen = sizeof bound;
  // Reading the address back lets Port report the port the kernel picked when APort was 0.
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
  FPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  FFd = fd;
}

void TvynTCPListener::Start(TvynReactor* AReactor, TAcceptEvent AOnAccept) {
  FReactor = AReactor;
  FOnAccept = std::move(AOnAccept);
  if (FFd >= 0 && FReactor->Add(FFd, EPOLLIN, this)) FRegistered = true;
}

void TvynTCPListener::Close() {
  if (FFd < 0) return;
  if (FRegistered && FReactor) FReactor->Remove(FFd, this);
  FRegistered = false;
  ::close(FFd);
  FFd = -1;
}

void TvynTCPListener::OnEvents(uint32_t) {
  if (FPaused || FFd < 0) return;
  // At most 256 accepts per event, so one busy listener cannot hold the reactor's thread; the
  // remaining clients wait in the backlog.
  for (int i = 0; i < 256; ++i) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(FFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // An interrupted call or a client that reset before acceptance is skipped; EAGAIN and any
      // other error end the batch.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: stop listening for a while (the queue keeps the clients).
        FPaused = true;
        // Interest 0 keeps the socket registered but silent; the timer restores EPOLLIN after 100
        // ms unless Close has run (FFd < 0).
        FReactor->Modify(FFd, 0, this);
        FReactor->AddTimer(100, [this] {
          FPaused = false;
          if (FFd >= 0) FReactor->Modify(FFd, EPOLLIN, this);
        });
      }
      return;
    }
    if (FOnAccept) {
      FOnAccept(fd, SocketAddressText(&peer));
    } else {
      ::close(fd);
    }
  }
}

}  // namespace vyn
