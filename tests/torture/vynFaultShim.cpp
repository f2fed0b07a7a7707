// A preloaded library that makes one of a program's socket calls fail, for the torture
// harness (vynTortureTest.cpp). It sits between the program (and every library the
// program loads at run time, such as the TLS libraries doing their own reads) and the
// C library's socket calls, so that a fault reaches the program exactly as the
// system would report it.
//
// Steps are the calls on the program's own TCP sockets (the descriptors socket()
// returned) and its name lookups, counted in the order they happen, in five kinds:
// connect, receive (recv, recvfrom, recvmsg, read, readv), send (send, sendto, sendmsg,
// write, writev), wait (poll, ppoll, select) and resolve (getaddrinfo). Controlled by
// the environment:
//   VYN_FAULT         none (count only), reset, epipe, timeout, eintr, short or eai_again
//   VYN_FAULT_STEP    the step (1-based, among the kinds the fault applies to) that fails
//   VYN_FAULT_REPORT  a file that gets, when the program ends, one line:
//                     "connect=C receive=R send=S wait=W resolve=N fired=0|1 open=K"
//                     with K the program's TCP sockets still open at that moment.
// The faults:
//   reset    a connect is refused (ECONNREFUSED); a receive or send fails with ECONNRESET
//   epipe    a send fails with EPIPE
//   timeout  a connect, receive or send fails with ETIMEDOUT
// After such a failure the connection is dead the way the system leaves it once it
// has reported the error: receives find the end of the stream, sends fail with EPIPE,
// waits find it ready at once.
//   eintr    a connect, receive, send or wait is interrupted once (EINTR); an interrupted
//            connect goes on in the background, as the system's does
//   short    no step fails; every receive returns at most one byte
//   eai_again  a lookup fails with a temporary error (EAI_AGAIN)
// Only the program's calls are touched: the peers it talks to run in other processes.
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum TKind { kConnect, kReceive, kSend, kWait, kResolve, kKinds };
enum TFault { fNone, fReset, fEpipe, fTimeout, fEintr, fShort, fEaiAgain };
enum TSocket { sNotOurs, sOpen, sDead };

constexpr int kMaxFd = 4096;

struct TState {
  TFault Fault = fNone;
  long Step = 0;
  const char* Report = nullptr;
  std::atomic<long> Counts[kKinds]{};
  std::atomic<long> Eligible{0};
  std::atomic<bool> Fired{false};
  std::atomic<int> Sockets[kMaxFd]{};  // TSocket by descriptor
};

TState& State() {
  static TState state;
  return state;
}

template <typename TFn>
TFn Real(TFn& ASlot, const char* AName) {
  if (!ASlot) ASlot = reinterpret_cast<TFn>(::dlsym(RTLD_NEXT, AName));
  return ASlot;
}
#define REAL(name)                           \
  static decltype(&::name) real_##name;      \
  Real(real_##name, #name)

bool Applies(TFault AFault, TKind AKind) {
  switch (AFault) {
    case fReset:
    case fTimeout: return AKind == kConnect || AKind == kReceive || AKind == kSend;
    case fEpipe: return AKind == kSend;
    case fEintr: return AKind != kResolve;
    case fEaiAgain: return AKind == kResolve;
    default: return false;
  }
}

bool Ours(int AFd) { return AFd >= 0 && AFd < kMaxFd && State().Sockets[AFd].load() != sNotOurs; }

bool Dead(int AFd) { return AFd >= 0 && AFd < kMaxFd && State().Sockets[AFd].load() == sDead; }

// Counts one step of AKind and tells whether it is the one to fail.
bool Fails(TKind AKind) {
  TState& s = State();
  s.Counts[AKind]++;
  if (!Applies(s.Fault, AKind)) return false;
  if (++s.Eligible != s.Step) return false;
  s.Fired = true;
  return true;
}

// The errno of the failing step; the connection is dead after it unless the fault is
// an interruption.
int Inject(int AFd, TKind AKind) {
  TState& s = State();
  int error = 0;
  switch (s.Fault) {
    case fReset: error = AKind == kConnect ? ECONNREFUSED : ECONNRESET; break;
    case fEpipe: error = EPIPE; break;
    case fTimeout: error = ETIMEDOUT; break;
    default: return EINTR;
  }
  if (AKind != kConnect) s.Sockets[AFd] = sDead;
  return error;
}

// The common path of a receive or send on AFd: 1 to go on to the system; else the
// call's result, with errno set.
int Before(int AFd, TKind AKind) {
  if (!Ours(AFd)) return 1;
  if (Dead(AFd)) {
    State().Counts[AKind]++;
    if (AKind == kReceive) return 0;
    errno = EPIPE;
    return -1;
  }
  if (Fails(AKind)) {
    errno = Inject(AFd, AKind);
    return -1;
  }
  return 1;
}

size_t Capped(int AFd, size_t ALength) {
  return State().Fault == fShort && Ours(AFd) && ALength > 1 ? 1 : ALength;
}

// The first byte of a vector's room, for a receive cut to one byte; false when it has none.
bool FirstByte(const iovec* AVec, size_t ACount, iovec& VOne) {
  for (size_t i = 0; i < ACount; ++i) {
    if (AVec[i].iov_len > 0) {
      VOne = iovec{AVec[i].iov_base, 1};
      return true;
    }
  }
  return false;
}

TFault ParseFault(const char* AText) {
  if (!AText) return fNone;
  const struct {
    const char* Name;
    TFault Fault;
  } names[] = {{"reset", fReset}, {"epipe", fEpipe}, {"timeout", fTimeout},
               {"eintr", fEintr}, {"short", fShort}, {"eai_again", fEaiAgain}};
  for (const auto& n : names)
    if (std::strcmp(AText, n.Name) == 0) return n.Fault;
  return fNone;
}

__attribute__((constructor)) void Load() {
  TState& s = State();
  s.Fault = ParseFault(std::getenv("VYN_FAULT"));
  const char* step = std::getenv("VYN_FAULT_STEP");
  s.Step = step ? std::atol(step) : 0;
  s.Report = std::getenv("VYN_FAULT_REPORT");
}

__attribute__((destructor)) void Unload() {
  TState& s = State();
  if (!s.Report) return;
  int open = 0;
  for (int fd = 0; fd < kMaxFd; ++fd)
    if (s.Sockets[fd].load() != sNotOurs) ++open;
  char line[256];
  const int n = std::snprintf(line, sizeof line, "connect=%ld receive=%ld send=%ld wait=%ld resolve=%ld fired=%d open=%d\n",
                              s.Counts[kConnect].load(), s.Counts[kReceive].load(), s.Counts[kSend].load(),
                              s.Counts[kWait].load(), s.Counts[kResolve].load(), s.Fired.load() ? 1 : 0, open);
  REAL(open);
  REAL(write);
  REAL(close);
  const int fd = real_open(s.Report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (real_write(fd, line, static_cast<size_t>(n)) != n) std::fputs("vyn fault shim: report not written\n", stderr);
  real_close(fd);
}

}  // namespace

extern "C" {

int socket(int ADomain, int AType, int AProtocol) {
  REAL(socket);
  const int fd = real_socket(ADomain, AType, AProtocol);
  if (fd >= 0 && fd < kMaxFd && (ADomain == AF_INET || ADomain == AF_INET6) && (AType & 0xf) == SOCK_STREAM)
    State().Sockets[fd] = sOpen;
  return fd;
}

int close(int AFd) {
  REAL(close);
  if (AFd >= 0 && AFd < kMaxFd) State().Sockets[AFd] = sNotOurs;
  return real_close(AFd);
}

int connect(int AFd, const sockaddr* AAddr, socklen_t ALength) {
  REAL(connect);
  if (!Ours(AFd) || !Fails(kConnect)) return real_connect(AFd, AAddr, ALength);
  const int error = Inject(AFd, kConnect);
  if (error == EINTR) {
    // The attempt goes on in the kernel; the caller learns of it only later.
    const int r = real_connect(AFd, AAddr, ALength);
    if (r < 0 && errno != EINPROGRESS) return r;
  }
  errno = error;
  return -1;
}

ssize_t recv(int AFd, void* ABuffer, size_t ALength, int AFlags) {
  REAL(recv);
  if (const int r = Before(AFd, kReceive); r <= 0) return r;
  return real_recv(AFd, ABuffer, Capped(AFd, ALength), AFlags);
}

ssize_t recvfrom(int AFd, void* ABuffer, size_t ALength, int AFlags, sockaddr* AAddr, socklen_t* ALength2) {
  REAL(recvfrom);
  if (const int r = Before(AFd, kReceive); r <= 0) return r;
  return real_recvfrom(AFd, ABuffer, Capped(AFd, ALength), AFlags, AAddr, ALength2);
}

ssize_t read(int AFd, void* ABuffer, size_t ALength) {
  REAL(read);
  if (const int r = Before(AFd, kReceive); r <= 0) return r;
  return real_read(AFd, ABuffer, Capped(AFd, ALength));
}

ssize_t readv(int AFd, const iovec* AVec, int ACount) {
  REAL(readv);
  if (const int r = Before(AFd, kReceive); r <= 0) return r;
  iovec one;
  if (Capped(AFd, 2) == 1 && ACount > 0 && FirstByte(AVec, static_cast<size_t>(ACount), one))
    return real_readv(AFd, &one, 1);
  return real_readv(AFd, AVec, ACount);
}

ssize_t recvmsg(int AFd, msghdr* AMessage, int AFlags) {
  REAL(recvmsg);
  if (const int r = Before(AFd, kReceive); r <= 0) return r;
  iovec first;
  if (Capped(AFd, 2) == 1 && FirstByte(AMessage->msg_iov, AMessage->msg_iovlen, first)) {
    msghdr one = *AMessage;
    one.msg_iov = &first;
    one.msg_iovlen = 1;
    const ssize_t n = real_recvmsg(AFd, &one, AFlags);
    AMessage->msg_flags = one.msg_flags;
    AMessage->msg_controllen = one.msg_controllen;
    return n;
  }
  return real_recvmsg(AFd, AMessage, AFlags);
}

ssize_t send(int AFd, const void* ABuffer, size_t ALength, int AFlags) {
  REAL(send);
  if (const int r = Before(AFd, kSend); r <= 0) return r;
  return real_send(AFd, ABuffer, ALength, AFlags);
}

ssize_t sendto(int AFd, const void* ABuffer, size_t ALength, int AFlags, const sockaddr* AAddr, socklen_t ALength2) {
  REAL(sendto);
  if (const int r = Before(AFd, kSend); r <= 0) return r;
  return real_sendto(AFd, ABuffer, ALength, AFlags, AAddr, ALength2);
}

ssize_t sendmsg(int AFd, const msghdr* AMessage, int AFlags) {
  REAL(sendmsg);
  if (const int r = Before(AFd, kSend); r <= 0) return r;
  return real_sendmsg(AFd, AMessage, AFlags);
}

ssize_t write(int AFd, const void* ABuffer, size_t ALength) {
  REAL(write);
  if (const int r = Before(AFd, kSend); r <= 0) return r;
  return real_write(AFd, ABuffer, ALength);
}

ssize_t writev(int AFd, const iovec* AVec, int ACount) {
  REAL(writev);
  if (const int r = Before(AFd, kSend); r <= 0) return r;
  return real_writev(AFd, AVec, ACount);
}

int poll(pollfd* AFds, nfds_t ACount, int ATimeout) {
  REAL(poll);
  bool any = false;
  for (nfds_t i = 0; i < ACount; ++i) any = any || Ours(AFds[i].fd);
  if (!any) return real_poll(AFds, ACount, ATimeout);
  if (Fails(kWait)) {
    errno = EINTR;
    return -1;
  }
  // A dead connection is ready at once.
  int dead = 0;
  for (nfds_t i = 0; i < ACount; ++i)
    if (Dead(AFds[i].fd)) ++dead;
  if (dead == 0) return real_poll(AFds, ACount, ATimeout);
  int ready = 0;
  for (nfds_t i = 0; i < ACount; ++i) {
    AFds[i].revents = 0;
    if (Dead(AFds[i].fd)) {
      AFds[i].revents = static_cast<short>((AFds[i].events & (POLLIN | POLLOUT)) | POLLHUP);
      ++ready;
    } else if (AFds[i].fd >= 0) {
      pollfd one = AFds[i];
      if (real_poll(&one, 1, 0) > 0) {
        AFds[i].revents = one.revents;
        ++ready;
      }
    }
  }
  return ready;
}

int ppoll(pollfd* AFds, nfds_t ACount, const timespec* ATimeout, const sigset_t* AMask) {
  REAL(ppoll);
  for (nfds_t i = 0; i < ACount; ++i) {
    if (Ours(AFds[i].fd)) {
      // Only the plain wait is modelled; the callers here use poll.
      const int timeout = ATimeout ? static_cast<int>(ATimeout->tv_sec * 1000 + ATimeout->tv_nsec / 1000000) : -1;
      return poll(AFds, ACount, timeout);
    }
  }
  return real_ppoll(AFds, ACount, ATimeout, AMask);
}

int select(int ACount, fd_set* ARead, fd_set* AWrite, fd_set* AExcept, timeval* ATimeout) {
  REAL(select);
  bool any = false;
  for (int fd = 0; fd < ACount && fd < kMaxFd && !any; ++fd)
    any = Ours(fd) && ((ARead && FD_ISSET(fd, ARead)) || (AWrite && FD_ISSET(fd, AWrite)));
  if (any && Fails(kWait)) {
    errno = EINTR;
    return -1;
  }
  return real_select(ACount, ARead, AWrite, AExcept, ATimeout);
}

int getaddrinfo(const char* ANode, const char* AService, const addrinfo* AHints, addrinfo** AResult) {
  REAL(getaddrinfo);
  if (Fails(kResolve)) return EAI_AGAIN;
  return real_getaddrinfo(ANode, AService, AHints, AResult);
}

}  // extern "C"
