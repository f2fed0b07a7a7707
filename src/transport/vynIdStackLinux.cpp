/*
 * Implements the socket stack and its readiness set on Linux over the POSIX socket calls, poll,
 * getaddrinfo/getnameinfo and libidn2. Each failing call turns errno or a resolver code into the
 * Windows Sockets numbering through TranslateErrno or TranslateResolverError, stores it as the
 * calling thread's last error and raises it through the stack's virtual RaiseSocketError, so
 * callers test the same codes on every platform. Accept, the receive and send calls and the poll
 * waits are repeated after an interrupting signal; Connect waits for the kernel's outcome instead,
 * and close is never repeated. Addresses pass in and out as text: MakeSockAddr builds a socket
 * address from it and ReadSockAddr gives it back, both through the base class's translation. The
 * readiness set keeps its handles in a vector under a mutex and polls a copy of them.
 */
#include "vynIdStackLinux.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <idn2.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "vynIdResourceStrings.h"

namespace vyn {

// The library's platform constants are this platform's own numbers.
static_assert(Id_SOCK_STREAM == SOCK_STREAM && Id_SOCK_DGRAM == SOCK_DGRAM && Id_SOCK_RAW == SOCK_RAW);
static_assert(Id_IPPROTO_IP == IPPROTO_IP && Id_IPPROTO_TCP == IPPROTO_TCP && Id_IPPROTO_UDP == IPPROTO_UDP &&
              Id_IPPROTO_IPV6 == IPPROTO_IPV6);
static_assert(Id_SOL_SOCKET == SOL_SOCKET && Id_SO_REUSEADDR == SO_REUSEADDR && Id_SO_TYPE == SO_TYPE &&
              Id_SO_ERROR == SO_ERROR && Id_SO_BROADCAST == SO_BROADCAST && Id_SO_SNDBUF == SO_SNDBUF &&
              Id_SO_RCVBUF == SO_RCVBUF && Id_SO_KEEPALIVE == SO_KEEPALIVE);
static_assert(Id_SO_RCVTIMEO == SO_RCVTIMEO && Id_SO_SNDTIMEO == SO_SNDTIMEO);
static_assert(Id_TCP_NODELAY == TCP_NODELAY && Id_IP_TTL == IP_TTL && Id_IPV6_UNICAST_HOPS == IPV6_UNICAST_HOPS);
static_assert(Id_SD_Recv == SHUT_RD && Id_SD_Send == SHUT_WR && Id_SD_Both == SHUT_RDWR);
// The control codes are checked as well, since IOControl hands ACmd to ioctl unchanged.
static_assert(Id_FIONREAD == FIONREAD && Id_FIONBIO == FIONBIO);

namespace {

// The calling thread's last socket error, in the Windows Sockets numbering. Captured
// right at each failing call, so that nothing run afterwards (a destructor, an
// allocation) can change it before it is reported.
thread_local int32_t GLastSocketError = 0;

// Handles above INT_MAX, Id_INVALID_SOCKET among them, become -1, so the call made with them fails
// with EBADF, which TranslateErrno reports as 10038.
int Fd(TIdStackSocketHandle AHandle) {
  return AHandle > static_cast<TIdStackSocketHandle>(INT_MAX) ? -1 : static_cast<int>(AHandle);
}

// The code is stored before raising, so WSGetLastError in a handler returns the code of this
// exception.
[[noreturn]] void RaiseCode(TIdStack& AStack, int32_t ACode) {
  GLastSocketError = ACode;
  AStack.RaiseSocketError(ACode);
  throw EIdSocketError(ACode, AStack.WSTranslateSocketErrorMsg(ACode));  // only for an override that returns
}

[[noreturn]] void RaiseErrno(TIdStack& AStack) { RaiseCode(AStack, TIdStackLinux::TranslateErrno(errno)); }

// Used where no stack reference is at hand (the poll waits): raises through the current instance
// when there is one, otherwise with the stack error text and an empty message part.
[[noreturn]] void RaiseCodeNoStack(int32_t ACode) {
  if (TIdStack* stack = GStack()) RaiseCode(*stack, ACode);
  GLastSocketError = ACode;
  throw EIdSocketError(ACode, FormatInvariant(RSStackError, {ACode, u""}));
}

// Any version other than the two raises, so callers can test for AF_INET and take the other branch
// as IPv6.
int Family(TIdIPVersion AIPVersion) {
  switch (AIPVersion) {
    case Id_IPv4: return AF_INET;
    case Id_IPv6: return AF_INET6;
  }
  EIdIPVersionUnsupported::Toss(RSIPVersionUnsupported);
}

// Length starts at the full storage size so that the struct can be handed to accept, recvfrom,
// getpeername and getsockname as an in/out length; MakeSockAddr narrows it to the family's size.
struct TSockAddr {
  sockaddr_storage Storage{};
  socklen_t Length = sizeof(sockaddr_storage);
  sockaddr* Addr() { return reinterpret_cast<sockaddr*>(&Storage); }
};

// AIP (any address when empty) and APort as a socket address of the version's family.
TSockAddr MakeSockAddr(TIdStackBSDBase& AStack, const String& AIP, uint16_t APort, TIdIPVersion AIPVersion) {
  TSockAddr a;
  if (Family(AIPVersion) == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&a.Storage);
    in->sin_family = AF_INET;
    // Ports go into the address in network byte order; ReadSockAddr turns them back with ntohs.
    in->sin_port = htons(APort);
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    if (!AIP.empty()) AStack.TranslateStringToTInAddr(AIP, &in->sin_addr, Id_IPv4);
    a.Length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.Storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(APort);
    in6->sin6_addr = in6addr_any;
    if (!AIP.empty()) AStack.TranslateStringToTInAddr(AIP, &in6->sin6_addr, Id_IPv6);
    a.Length = sizeof(sockaddr_in6);
  }
  return a;
}

// Fills all three outputs from an address the kernel returned; any family but IPv4 or IPv6 raises
// EIdIPVersionUnsupported without setting them.
void ReadSockAddr(TIdStackBSDBase& AStack, const sockaddr_storage& AStorage, String& VIP, uint16_t& VPort,
                  TIdIPVersion& VIPVersion) {
  if (AStorage.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&AStorage);
    VIP = AStack.TranslateTInAddrToString(&in->sin_addr, Id_IPv4);
    VPort = ntohs(in->sin_port);
    VIPVersion = Id_IPv4;
  } else if (AStorage.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&AStorage);
    VIP = AStack.TranslateTInAddrToString(&in6->sin6_addr, Id_IPv6);
    VPort = ntohs(in6->sin6_port);
    VIPVersion = Id_IPv6;
  } else {
    EIdIPVersionUnsupported::Toss(RSIPVersionUnsupported);
  }
}

// poll() on AFds until one is ready or ATimeout milliseconds pass (negative: no limit),
// going on with the time left after an interrupting signal; a failure raises.
void PollFor(std::vector<pollfd>& AFds, int32_t ATimeout) {
  // The limit is measured from the first call, so retries after signals never extend the total
  // wait.
  const uint64_t start = TickCount64();
  for (;;) {
    int wait = -1;
    if (ATimeout >= 0) {
      const uint64_t elapsed = TicksSince(start);
      // Example: ATimeout 500 and a signal after 200 ms elapsed: the next poll waits the remaining
      // 300 ms; once the time is used up it polls with 0.
      wait = elapsed >= static_cast<uint64_t>(ATimeout) ? 0 : static_cast<int>(ATimeout - elapsed);
    }
    // A result of 0 (time ran out) also returns here, leaving every revents at 0, which callers
    // read as not ready.
    if (::poll(AFds.data(), AFds.size(), wait) >= 0) return;
    if (errno != EINTR) RaiseCodeNoStack(TIdStackLinux::TranslateErrno(errno));
  }
}

// Opens and closes a throwaway stream socket on every call, so the answer reflects the system at
// that moment and is never cached.
bool CanCreate(int AFamily) {
  int fd = ::socket(AFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Milliseconds to whole seconds for the keep-alive options: rounded up, within the
// range the kernel accepts.
int KeepAliveSeconds(int32_t AMilliseconds) {
  // Example: 1500 ms gives (1500 + 999) / 1000 = 2 s; 0 or a negative value rounds to 0 or below
  // and is raised to 1.
  int64_t s = (static_cast<int64_t>(AMilliseconds) + 999) / 1000;
  return static_cast<int>(std::clamp<int64_t>(s, 1, 32767));
}

}  // namespace

// ---- Error codes ------------------------------------------------------------------------

int32_t TIdStackLinux::TranslateErrno(int AErrno) {
  // Maps a Linux errno to the Windows Sockets code; several errno values share one code where that
  // numbering has only one.
  switch (AErrno) {
    case 0: return 0;
    case EINTR: return Id_WSAEINTR;
    // A handle that is not an open descriptor is what the platform the codes come from
    // reports as "not a socket".
    case EBADF: return Id_WSAENOTSOCK;
    case EACCES:
    case EPERM: return Id_WSAEACCES;
    case EFAULT: return Id_WSAEFAULT;
    case EINVAL: return Id_WSAEINVAL;
    case EMFILE:
    case ENFILE: return Id_WSAEMFILE;
    case EAGAIN: return Id_WSAEWOULDBLOCK;  // also EWOULDBLOCK
    case EINPROGRESS: return Id_WSAEINPROGRESS;
    case EALREADY: return Id_WSAEALREADY;
    case ENOTSOCK: return Id_WSAENOTSOCK;
    case EDESTADDRREQ: return Id_WSAEDESTADDRREQ;
    case EMSGSIZE: return Id_WSAEMSGSIZE;
    case EPROTOTYPE: return Id_WSAEPROTOTYPE;
    case ENOPROTOOPT: return Id_WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return Id_WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return Id_WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return Id_WSAEOPNOTSUPP;  // also ENOTSUP
    case EPFNOSUPPORT: return Id_WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return Id_WSAEAFNOSUPPORT;
    case EADDRINUSE: return Id_WSAEADDRINUSE;
    case EADDRNOTAVAIL: return Id_WSAEADDRNOTAVAIL;
    case ENETDOWN: return Id_WSAENETDOWN;
    case ENETUNREACH: return Id_WSAENETUNREACH;
    case ENETRESET: return Id_WSAENETRESET;
    case ECONNABORTED:
    case EPROTO: return Id_WSAECONNABORTED;
    case ECONNRESET: return Id_WSAECONNRESET;
    case ENOBUFS:
    case ENOSR: return Id_WSAENOBUFS;
    case EISCONN: return Id_WSAEISCONN;
    case ENOTCONN: return Id_WSAENOTCONN;
    // Sending after this end shut down, or after the peer reset the connection and
    // the reset was already reported once.
    case EPIPE:
    case ESHUTDOWN: return Id_WSAESHUTDOWN;
    case ETOOMANYREFS: return Id_WSAETOOMANYREFS;
    case ETIMEDOUT: return Id_WSAETIMEDOUT;
    case ECONNREFUSED: return Id_WSAECONNREFUSED;
    case ELOOP: return Id_WSAELOOP;
    case ENAMETOOLONG: return Id_WSAENAMETOOLONG;
    case EHOSTDOWN: return Id_WSAEHOSTDOWN;
    case EHOSTUNREACH: return Id_WSAEHOSTUNREACH;
    case ENOTEMPTY: return Id_WSAENOTEMPTY;
    case EUSERS: return Id_WSAEUSERS;
    case EDQUOT: return Id_WSAEDQUOT;
    case ESTALE: return Id_WSAESTALE;
    case EREMOTE: return Id_WSAEREMOTE;
    case ENOMEM: return Id_WSA_NOT_ENOUGH_MEMORY;
    // Unmapped values are returned unchanged, so such an error appears as its raw errno number,
    // well below the 10000 range.
    default: return AErrno;
  }
}

// AErrno must be the errno read right after the resolver call, as only EAI_SYSTEM uses it; unknown
// resolver codes become 11003.
int32_t TIdStackLinux::TranslateResolverError(int AGaiError, int AErrno) {
  switch (AGaiError) {
    case 0: return 0;
    case EAI_NONAME: return Id_WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return Id_WSATRY_AGAIN;
    case EAI_FAIL: return Id_WSANO_RECOVERY;
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return Id_WSANO_DATA;  // the name exists, but not for this family
    case EAI_BADFLAGS: return Id_WSAEINVAL;
    case EAI_FAMILY: return Id_WSAEAFNOSUPPORT;
    case EAI_MEMORY: return Id_WSA_NOT_ENOUGH_MEMORY;
    case EAI_SERVICE: return Id_WSATYPE_NOT_FOUND;
    case EAI_SOCKTYPE: return Id_WSAESOCKTNOSUPPORT;
    case EAI_OVERFLOW: return Id_WSAEFAULT;
    case EAI_SYSTEM: return TranslateErrno(AErrno);
    default: return Id_WSANO_RECOVERY;
  }
}

// Per thread, because GLastSocketError is thread_local: a failure on one thread never changes
// another thread's last error.
int32_t TIdStackLinux::WSGetLastError() { return GLastSocketError; }
void TIdStackLinux::WSSetLastError(int32_t AErr) { GLastSocketError = AErr; }

// ---- Lifecycle --------------------------------------------------------------------------

// Nothing to load or start here: the socket calls are part of the C library and the
// IDN converter is linked.
TIdStackLinux::TIdStackLinux() = default;
TIdStackLinux::~TIdStackLinux() = default;

// ---- Sockets ----------------------------------------------------------------------------

TIdStackSocketHandle TIdStackLinux::NewSocketHandle(int32_t ASocketType, int32_t AProtocol,
                                                    TIdIPVersion AIPVersion, bool ANonBlocking) {
  // SOCK_CLOEXEC keeps the descriptor out of programs started by exec; SOCK_NONBLOCK makes it
  // non-blocking from creation without a separate fcntl call.
  const int type = ASocketType | SOCK_CLOEXEC | (ANonBlocking ? SOCK_NONBLOCK : 0);
  // Family raises for an unsupported version before any descriptor is created, so nothing is left
  // to close.
  int fd = ::socket(Family(AIPVersion), type, AProtocol);
  if (fd < 0) RaiseErrno(*this);
  return static_cast<TIdStackSocketHandle>(fd);
}

int32_t TIdStackLinux::WSCloseSocket(TIdStackSocketHandle ASocket) {
  // close() is never repeated: the descriptor is released even when it reports EINTR.
  if (::close(Fd(ASocket)) < 0 && errno != EINTR) {
    GLastSocketError = TranslateErrno(errno);
    return Id_SOCKET_ERROR;
  }
  // An EINTR from close also counts as success here.
  return 0;
}

int32_t TIdStackLinux::WSShutdown(TIdStackSocketHandle ASocket, int32_t AHow) {
  // AHow passes straight to shutdown; the static_asserts above guarantee the Id_SD_ values are the
  // platform's.
  if (::shutdown(Fd(ASocket), AHow) < 0) {
    GLastSocketError = TranslateErrno(errno);
    return Id_SOCKET_ERROR;
  }
  return 0;
}

// LingerState is the process-wide value set through SetLingerState.
void TIdStackLinux::Disconnect(TIdStackSocketHandle ASocket) { Disconnect(ASocket, LingerState()); }

// Raises at most one code: a failure to set the linger option is reported in preference to a
// failure of the close that follows it.
void TIdStackLinux::Disconnect(TIdStackSocketHandle ASocket, int32_t ALingerState) {
  const int fd = Fd(ASocket);
  int32_t failure = 0;
  if (ALingerState < 0) {
    // Orderly end: the peer reads the end of stream. A socket that never connected
    // has nothing to shut down, which is no fault.
    ::shutdown(fd, SHUT_WR);
  } else {
    // Linger on with ALingerState seconds; example: 0 makes close reset the connection, 5 lets
    // close wait up to five seconds for unsent data.
    linger l{1, ALingerState};
    if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) < 0) failure = TranslateErrno(errno);
  }
  // The handle is closed whatever happened before, so that it never leaks.
  if (WSCloseSocket(ASocket) == Id_SOCKET_ERROR && failure == 0) failure = GLastSocketError;
  // The socket is already closed when this raises, so a handler must not close the handle again.
  if (failure != 0) RaiseCode(*this, failure);
}

void TIdStackLinux::Bind(TIdStackSocketHandle ASocket, const String& AIP, uint16_t APort,
                         TIdIPVersion AIPVersion) {
  // MakeSockAddr raises for an unsupported version before bind is attempted.
  TSockAddr a = MakeSockAddr(*this, AIP, APort, AIPVersion);
  if (::bind(Fd(ASocket), a.Addr(), a.Length) < 0) RaiseErrno(*this);
}

void TIdStackLinux::Connect(TIdStackSocketHandle ASocket, const String& AIP, uint16_t APort,
                            TIdIPVersion AIPVersion) {
  const int fd = Fd(ASocket);
  TSockAddr a = MakeSockAddr(*this, AIP, APort, AIPVersion);
  // A blocking connect normally finishes here, successfully or with its errno.
  if (::connect(fd, a.Addr(), a.Length) == 0) return;
  const int err = errno;
  // A non-blocking connect that has started reports "would block", as callers of
  // WouldBlock expect.
  if (err == EINPROGRESS) RaiseCode(*this, Id_WSAEWOULDBLOCK);
  if (err != EINTR) RaiseCode(*this, TranslateErrno(err));
  // Interrupted by a signal: the attempt goes on in the kernel; wait for its outcome.
  for (;;) {
    // No time limit: the connect already under way in the kernel ends by itself in success or
    // failure.
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, -1) >= 0) break;
    if (errno != EINTR) RaiseErrno(*this);
  }
  int soError = 0;
  socklen_t len = sizeof soError;
  // The outcome of the interrupted connect is in SO_ERROR; 0 means the connection is made.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) < 0) RaiseErrno(*this);
  if (soError != 0) RaiseCode(*this, TranslateErrno(soError));
}

void TIdStackLinux::Listen(TIdStackSocketHandle ASocket, int32_t ABackLog) {
  // ABackLog passes through unchanged; the kernel caps it at its own limit.
  if (::listen(Fd(ASocket), ABackLog) < 0) RaiseErrno(*this);
}

TIdStackSocketHandle TIdStackLinux::Accept(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort,
                                           TIdIPVersion& VIPVersion) {
  TSockAddr a;
  int fd;
  for (;;) {
    // Reset before each try because accept4 overwrites the length with the size it filled.
    a.Length = sizeof a.Storage;
    // SOCK_CLOEXEC gives the accepted descriptor the same exec behaviour as sockets from
    // NewSocketHandle.
    fd = ::accept4(Fd(ASocket), a.Addr(), &a.Length, SOCK_CLOEXEC);
    if (fd >= 0) break;
    if (errno != EINTR) RaiseErrno(*this);
  }
  // The peer's address may be of a family ReadSockAddr rejects; the accepted descriptor is closed
  // then so it is not leaked.
  try {
    ReadSockAddr(*this, a.Storage, VIP, VPort, VIPVersion);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return static_cast<TIdStackSocketHandle>(fd);
}

int32_t TIdStackLinux::Receive(TIdStackSocketHandle ASocket, TIdBytesSpan VBuffer) {
  // Clamped so that the count always fits the int32_t result; an empty span asks for 0 bytes, so a
  // result of 0 can also mean that.
  const size_t want = std::min<size_t>(VBuffer.size(), INT32_MAX);
  for (;;) {
    ssize_t n = ::recv(Fd(ASocket), VBuffer.data(), want, 0);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno != EINTR) RaiseErrno(*this);
  }
}

int32_t TIdStackLinux::Send(TIdStackSocketHandle ASocket, const TIdBytes& ABuffer, int32_t AOffset,
                            int32_t ASize) {
  // Example for the clamping: a 10-byte array with AOffset 4 and ASize -1 sends 6 bytes; ASize 20
  // also sends 6; AOffset 15 becomes 10 and sends 0; AOffset -3 becomes 0.
  const size_t size = std::min<size_t>(ABuffer.size(), INT32_MAX);
  const size_t offset = std::clamp<int64_t>(AOffset, 0, static_cast<int64_t>(size));
  const size_t count = ASize < 0 ? size - offset : std::min<size_t>(ASize, size - offset);
  for (;;) {
    // MSG_NOSIGNAL makes a send on a closed connection fail with EPIPE (reported as 10058) instead
    // of raising SIGPIPE in the process. Fewer bytes than asked may be sent; the result says how
    // many.
    ssize_t n = ::send(Fd(ASocket), ABuffer.data() + offset, count, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno != EINTR) RaiseErrno(*this);
  }
}

int32_t TIdStackLinux::ReceiveFrom(TIdStackSocketHandle ASocket, TIdBytes& VBuffer, String& VIP,
                                   uint16_t& VPort, TIdIPVersion& VIPVersion) {
  // The buffer is not resized: its current size is the limit, and on a datagram socket the part of
  // a datagram beyond it is lost. The result is the count stored.
  const size_t want = std::min<size_t>(VBuffer.size(), INT32_MAX);
  TSockAddr a;
  ssize_t n;
  for (;;) {
    a.Length = sizeof a.Storage;
    n = ::recvfrom(Fd(ASocket), VBuffer.data(), want, 0, a.Addr(), &a.Length);
    if (n >= 0) break;
    if (errno != EINTR) RaiseErrno(*this);
  }
  // The sender's address is read only after a successful receive; an address of another family
  // raises although the bytes were already taken.
  ReadSockAddr(*this, a.Storage, VIP, VPort, VIPVersion);
  return static_cast<int32_t>(n);
}

int32_t TIdStackLinux::SendTo(TIdStackSocketHandle ASocket, const TIdBytes& ABuffer, int32_t AOffset,
                              int32_t ASize, const String& AIP, uint16_t APort, TIdIPVersion AIPVersion) {
  // The destination is built first, so an unsupported version or bad address raises before
  // anything is sent.
  TSockAddr a = MakeSockAddr(*this, AIP, APort, AIPVersion);
  const size_t size = std::min<size_t>(ABuffer.size(), INT32_MAX);
  const size_t offset = std::clamp<int64_t>(AOffset, 0, static_cast<int64_t>(size));
  const size_t count = ASize < 0 ? size - offset : std::min<size_t>(ASize, size - offset);
  for (;;) {
    ssize_t n = ::sendto(Fd(ASocket), ABuffer.data() + offset, count, MSG_NOSIGNAL, a.Addr(), a.Length);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno != EINTR) RaiseErrno(*this);
  }
}

int32_t TIdStackLinux::IOControl(TIdStackSocketHandle ASocket, uint32_t ACmd, uint32_t& VArg) {
  // VArg travels as an int, which fits commands such as FIONREAD and FIONBIO that take an int
  // pointer; VArg is written back only on success.
  int arg = static_cast<int>(VArg);
  int r = ::ioctl(Fd(ASocket), ACmd, &arg);
  if (r < 0) {
    GLastSocketError = TranslateErrno(errno);
    return Id_SOCKET_ERROR;
  }
  VArg = static_cast<uint32_t>(arg);
  return r;
}

bool TIdStackLinux::WaitForSocket(TIdStackSocketHandle ASocket, bool AForWriting, int32_t ATimeout) {
  // Fd maps an out-of-range handle to -1, which poll skips, so such a handle only times out.
  std::vector<pollfd> fds{pollfd{Fd(ASocket), static_cast<short>(AForWriting ? POLLOUT : POLLIN), 0}};
  PollFor(fds, ATimeout);
  // POLLNVAL means the descriptor is not open; it is reported as 10038, as TranslateErrno does for
  // EBADF.
  if (fds[0].revents & POLLNVAL) RaiseCode(*this, Id_WSAENOTSOCK);
  // Any revents counts, including POLLHUP and POLLERR, which poll sets even when not asked for;
  // this is what makes a closed or failed socket count as ready.
  return fds[0].revents != 0;
}

void TIdStackLinux::GetPeerName(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort,
                                TIdIPVersion& VIPVersion) {
  TSockAddr a;
  // a.Length starts at the full storage size, as getpeername needs.
  if (::getpeername(Fd(ASocket), a.Addr(), &a.Length) < 0) {
    int error = errno;
    // A peer that reset the connection leaves the socket unconnected: the reset, still
    // pending on the socket, is the reason to report.
    int pending = 0;
    socklen_t length = sizeof pending;
    if (error == ENOTCONN && ::getsockopt(Fd(ASocket), SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0)
      error = pending;
    RaiseCode(*this, TranslateErrno(error));
  }
  ReadSockAddr(*this, a.Storage, VIP, VPort, VIPVersion);
}

void TIdStackLinux::GetSocketName(TIdStackSocketHandle ASocket, String& VIP, uint16_t& VPort,
                                  TIdIPVersion& VIPVersion) {
  TSockAddr a;
  if (::getsockname(Fd(ASocket), a.Addr(), &a.Length) < 0) RaiseErrno(*this);
  ReadSockAddr(*this, a.Storage, VIP, VPort, VIPVersion);
}

// Reads the option as an int-sized value and returns it unchanged; the level and name pass
// straight through.
int32_t TIdStackLinux::GetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName) {
  int value = 0;
  socklen_t len = sizeof value;
  if (::getsockopt(Fd(ASocket), ALevel, AOptName, &value, &len) < 0) RaiseErrno(*this);
  return value;
}

void TIdStackLinux::SetSocketOption(TIdStackSocketHandle ASocket, int32_t ALevel, int32_t AOptName,
                                    int32_t AOptVal) {
  // The time-outs are taken in milliseconds but the kernel expects a timeval.
  if (ALevel == SOL_SOCKET && (AOptName == SO_RCVTIMEO || AOptName == SO_SNDTIMEO)) {
    const int32_t ms = AOptVal < 0 ? 0 : AOptVal;
    // Example: 2500 ms gives 2 s and 500000 µs; a negative value was turned into 0 above, which
    // the kernel reads as no time-out.
    timeval t{ms / 1000, (ms % 1000) * 1000};
    if (::setsockopt(Fd(ASocket), ALevel, AOptName, &t, sizeof t) < 0) RaiseErrno(*this);
    return;
  }
  int value = AOptVal;
  if (::setsockopt(Fd(ASocket), ALevel, AOptName, &value, sizeof value) < 0) RaiseErrno(*this);
}

// The interval and the idle time are given in milliseconds and each is rounded up to whole seconds
// by KeepAliveSeconds, e.g. 30000 ms gives 30 s.
void TIdStackLinux::SetKeepAliveValues(TIdStackSocketHandle ASocket, bool AEnabled, int32_t ATimeMS,
                                       int32_t AInterval) {
  if (AEnabled) {
    // Each step raises on its own, so a failure on a later option leaves the earlier ones already
    // applied.
    SetSocketOption(ASocket, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetSocketOption(ASocket, IPPROTO_TCP, TCP_KEEPIDLE, KeepAliveSeconds(ATimeMS));
    SetSocketOption(ASocket, IPPROTO_TCP, TCP_KEEPINTVL, KeepAliveSeconds(AInterval));
  } else {
    SetSocketOption(ASocket, SOL_SOCKET, SO_KEEPALIVE, 0);
  }
}

void TIdStackLinux::SetBlocking(TIdStackSocketHandle ASocket, bool ABlocking) {
  const int fd = Fd(ASocket);
  // Read, change one flag, write back, so the other status flags of the descriptor are kept.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) RaiseErrno(*this);
  flags = ABlocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) < 0) RaiseErrno(*this);
}

// Each call creates and closes a test socket; see CanCreate.
bool TIdStackLinux::SupportsIPv4() { return CanCreate(AF_INET); }
bool TIdStackLinux::SupportsIPv6() { return CanCreate(AF_INET6); }

// Shared by joining and leaving, which differ only in the option name chosen by AJoin.
void TIdStackLinux::Membership(TIdStackSocketHandle ASocket, const String& AGroupIP, const String& ALocalIP,
                               TIdIPVersion AIPVersion, bool AJoin) {
  int r;
  if (Family(AIPVersion) == AF_INET) {
    ip_mreq m{};
    TranslateStringToTInAddr(AGroupIP, &m.imr_multiaddr, Id_IPv4);
    // An empty ALocalIP leaves the interface as any address, letting the kernel choose it.
    m.imr_interface.s_addr = htonl(INADDR_ANY);
    if (!ALocalIP.empty()) TranslateStringToTInAddr(ALocalIP, &m.imr_interface, Id_IPv4);
    r = ::setsockopt(Fd(ASocket), IPPROTO_IP, AJoin ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &m, sizeof m);
  } else {
    ipv6_mreq m{};
    TranslateStringToTInAddr(AGroupIP, &m.ipv6mr_multiaddr, Id_IPv6);
    m.ipv6mr_interface = 0;  // the system's choice, as the local address names no interface here
    r = ::setsockopt(Fd(ASocket), IPPROTO_IPV6, AJoin ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP, &m,
                     sizeof m);
  }
  if (r < 0) RaiseErrno(*this);
}

void TIdStackLinux::AddMulticastMembership(TIdStackSocketHandle ASocket, const String& AGroupIP,
                                           const String& ALocalIP, TIdIPVersion AIPVersion) {
  Membership(ASocket, AGroupIP, ALocalIP, AIPVersion, true);
}

void TIdStackLinux::DropMulticastMembership(TIdStackSocketHandle ASocket, const String& AGroupIP,
                                            const String& ALocalIP, TIdIPVersion AIPVersion) {
  Membership(ASocket, AGroupIP, ALocalIP, AIPVersion, false);
}

void TIdStackLinux::SetMulticastTTL(TIdStackSocketHandle ASocket, uint8_t AValue, TIdIPVersion AIPVersion) {
  if (Family(AIPVersion) == AF_INET) {
    // The one-byte TTL goes through SetSocketOption as an int.
    SetSocketOption(ASocket, IPPROTO_IP, IP_MULTICAST_TTL, AValue);
  } else {
    SetSocketOption(ASocket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, AValue);
  }
}

void TIdStackLinux::SetLoopBack(TIdStackSocketHandle ASocket, bool AValue, TIdIPVersion AIPVersion) {
  if (Family(AIPVersion) == AF_INET) {
    SetSocketOption(ASocket, IPPROTO_IP, IP_MULTICAST_LOOP, AValue ? 1 : 0);
  } else {
    SetSocketOption(ASocket, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, AValue ? 1 : 0);
  }
}

// Appends to AAddresses without clearing it; entries already present are not added a second time.
void TIdStackLinux::AddLocalAddressesToList(TStrings& AAddresses) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) < 0) RaiseErrno(*this);
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // Skips entries without an address and every family but IPv4.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;  // loopback is no address of the machine's
    String ip = TranslateTInAddrToString(&in->sin_addr, Id_IPv4);
    if (AAddresses.IndexOf(ip) < 0) AAddresses.Add(ip);
  }
  ::freeifaddrs(list);
}

// ---- Names ------------------------------------------------------------------------------

bool TIdStackLinux::HostNameToAscii(const String& AHostName, std::string& VAscii) {
  // Returns false when no ASCII form can be made; VAscii is written only on success.
  std::string utf8 = ToUtf8(AHostName);
  if (utf8.find('\0') != std::string::npos) return false;  // would cut the name short
  // Pure ASCII names pass through unchanged, without lowercasing or checks.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    VAscii = std::move(utf8);
    return true;
  }
  char* out = nullptr;
  // IDN2_NFC_INPUT normalizes the name to NFC before it is converted.
  int rc = ::idn2_to_ascii_8z(utf8.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) {
    // Names valid only under the older rules still have an ASCII form there.
    rc = ::idn2_to_ascii_8z(utf8.c_str(), &out, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
  }
  if (rc != IDN2_OK) return false;
  // The result is copied into VAscii before libidn2's buffer is released with its own free
  // function.
  VAscii = out;
  ::idn2_free(out);
  return true;
}

String TIdStackLinux::HostNameToASCII(const String& AHostName) {
  std::string ascii;
  // A name that cannot be converted is returned as given.
  return HostNameToAscii(AHostName, ascii) ? FromUtf8(ascii) : AHostName;
}

String TIdStackLinux::HostByName(const String& AHostName, TIdIPVersion AIPVersion) {
  const int family = Family(AIPVersion);
  std::string name;
  // A name without an ASCII form is reported as an unknown host (11001), the code an unfound name
  // gives.
  if (!HostNameToAscii(AHostName, name)) RaiseCode(*this, Id_WSAHOST_NOT_FOUND);
  addrinfo hints{};
  hints.ai_family = family;
  // Restricting the socket type leaves one entry per address instead of one per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
  // errno is read right after getaddrinfo, for the EAI_SYSTEM case.
  if (rc != 0) RaiseCode(*this, TranslateResolverError(rc, errno));
  // Made after the return code is checked, so the list is freed on every later return or raise and
  // nothing is freed after a failed call.
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(result, ::freeaddrinfo);
  for (addrinfo* ai = result; ai; ai = ai->ai_next) {
    if (ai->ai_family != family || !ai->ai_addr) continue;
    if (family == AF_INET) {
      return TranslateTInAddrToString(&reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, Id_IPv4);
    }
    return TranslateTInAddrToString(&reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr, Id_IPv6);
  }
  // The resolver answered but gave no address of this family: 11004.
  RaiseCode(*this, Id_WSANO_DATA);
}

String TIdStackLinux::HostByAddress(const String& AAddress, TIdIPVersion AIPVersion) {
  // An empty AAddress builds the any address, which is then looked up like any other.
  TSockAddr a = MakeSockAddr(*this, AAddress, 0, AIPVersion);
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail (reported as 11001) instead of returning the
  // numeric text.
  int rc = ::getnameinfo(a.Addr(), a.Length, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  if (rc != 0) RaiseCode(*this, TranslateResolverError(rc, errno));
  return FromUtf8(host);
}

String TIdStackLinux::ReadHostName() {
  char name[256] = {};
  // One byte less than the buffer is passed, so the last byte stays zero and the name is
  // terminated even when gethostname truncates it.
  if (::gethostname(name, sizeof name - 1) < 0) RaiseErrno(*this);
  return FromUtf8(name);
}

// A port number for a service given as a number or a name.
uint16_t TIdStackLinux::WSGetServByName(const String& AServiceName) {
  const int32_t numeric = TrimmedStrToInt(AServiceName, -1);
  // Numeric text is taken without a lookup: example " 80 " gives 80; 70000 is out of range and
  // goes on to the name lookup.
  if (numeric >= 0 && numeric <= 0xFFFF) return static_cast<uint16_t>(numeric);
  std::string name = ToUtf8(AServiceName);
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  if (name.find('\0') == std::string::npos &&
      ::getservbyname_r(name.c_str(), nullptr, &entry, buffer, sizeof buffer, &found) == 0 && found) {
    // s_port holds the port in network byte order.
    return ntohs(static_cast<uint16_t>(found->s_port));
  }
  EIdInvalidServiceName::Toss(FormatInvariant(RSInvalidServiceName, {AServiceName}));
}

// ---- Readiness set ----------------------------------------------------------------------

void TIdSocketListLinux::Add(TIdStackSocketHandle AHandle) {
  std::lock_guard<std::mutex> lock(FLock);
  // Checked before the capacity, so adding a handle already present never raises, even when the
  // list is full.
  if (std::find(FHandles.begin(), FHandles.end(), AHandle) != FHandles.end()) return;
  if (static_cast<int>(FHandles.size()) >= MaxHandles) EIdStackSetSizeExceeded::Toss(RSStackSetSizeExceeded);
  FHandles.push_back(AHandle);
}

void TIdSocketListLinux::Remove(TIdStackSocketHandle AHandle) {
  std::lock_guard<std::mutex> lock(FLock);
  // Removes every occurrence; a handle not in the list is no error.
  FHandles.erase(std::remove(FHandles.begin(), FHandles.end(), AHandle), FHandles.end());
}

void TIdSocketListLinux::Clear() {
  std::lock_guard<std::mutex> lock(FLock);
  FHandles.clear();
}

int TIdSocketListLinux::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int>(FHandles.size());
}

TIdStackSocketHandle TIdSocketListLinux::Item(int AIndex) const {
  std::lock_guard<std::mutex> lock(FLock);
  // Both negative and too-large indexes raise EListError with the index in the message.
  if (AIndex < 0 || AIndex >= static_cast<int>(FHandles.size())) {
    EListError::Toss(FormatInvariant(u"List index out of bounds (%d)", {AIndex}));
  }
  return FHandles[AIndex];
}

bool TIdSocketListLinux::ContainsSocket(TIdStackSocketHandle AHandle) const {
  std::lock_guard<std::mutex> lock(FLock);
  return std::find(FHandles.begin(), FHandles.end(), AHandle) != FHandles.end();
}

std::unique_ptr<TIdSocketList> TIdSocketListLinux::Clone() const {
  // The new list is made before the lock is taken, so the allocation is outside the locked part.
  auto copy = std::make_unique<TIdSocketListLinux>();
  std::lock_guard<std::mutex> lock(FLock);
  copy->FHandles = FHandles;
  return copy;
}

// Returns the readable handles, in the list's order; empty when the time ran out.
std::vector<TIdStackSocketHandle> TIdSocketListLinux::WaitReadable(int32_t ATimeout) {
  std::vector<pollfd> fds;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // A copy is taken under the lock and polled without it, so other threads can Add or Remove
    // during a long wait; a handle removed meanwhile may still be reported.
    for (TIdStackSocketHandle h : FHandles) fds.push_back(pollfd{Fd(h), POLLIN, 0});
  }
  PollFor(fds, ATimeout);
  std::vector<TIdStackSocketHandle> readable;
  for (const pollfd& p : fds) {
    // One handle that is not an open descriptor raises for the whole call, even when others are
    // readable.
    if (p.revents & POLLNVAL) RaiseCodeNoStack(Id_WSAENOTSOCK);
    // POLLHUP and POLLERR count as readable, so the next receive reports the close or the failure.
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) readable.push_back(static_cast<TIdStackSocketHandle>(p.fd));
  }
  return readable;
}

// Only whether the list of readable handles is empty.
bool TIdSocketListLinux::SelectRead(int32_t ATimeout) { return !WaitReadable(ATimeout).empty(); }

bool TIdSocketListLinux::SelectReadList(std::unique_ptr<TIdSocketList>& VSocketList, int32_t ATimeout) {
  std::vector<TIdStackSocketHandle> readable = WaitReadable(ATimeout);
  if (readable.empty()) {
    // Any earlier list in VSocketList is released; the caller gets nullptr rather than an empty
    // list.
    VSocketList.reset();
    return false;
  }
  // The new list holds only the ready handles and is independent of this one.
  auto list = std::make_unique<TIdSocketListLinux>();
  list->FHandles = std::move(readable);
  VSocketList = std::move(list);
  return true;
}

}  // namespace vyn
