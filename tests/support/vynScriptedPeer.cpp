/*
 * Implements the scripted loopback peer. The builder methods only append steps to FSteps, and
 * Start launches one worker thread that accepts a connection and walks those steps in order, so
 * the whole script must be built before Start. Only the worker uses the sockets. Received and
 * Errors copy FReceived and FErrors under FLock, so a test thread can read them while the script
 * runs. FStop is set by Stop and the destructor, and the wait helpers and Pause check it between
 * short slices. The file also holds descriptor and thread counters read from /proc/self, and the
 * chunk encoder that goes with kStreamHead.
 */
#include "vynScriptedPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vyn::test {

// Binding port 0 lets the kernel pick a free port, and getsockname then reads the chosen number
// back into VPort. errno is copied before close, because close may overwrite it, and the
// descriptor is closed before the throw so a failure leaks nothing.
int ListenOnLoopback(int ABacklog, uint16_t& VPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, ABacklog) != 0) {
    const std::string err = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("bind/listen: " + err);
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  VPort = ntohs(addr.sin_port);
  return fd;
}

// The listener exists from construction, so a client may connect before Start; its connection
// waits in the backlog until Run accepts it.
TScriptedPeer::TScriptedPeer(int ABacklog) { FListener = ListenOnLoopback(ABacklog, FPort); }

// Stop joins the worker first, so the descriptors are not closed under a step that is still using
// them.
TScriptedPeer::~TScriptedPeer() {
  Stop();
  if (FConnection >= 0) ::close(FConnection);
  if (FListener >= 0) ::close(FListener);
}

// Each builder only records a step and returns *this for chaining; nothing touches the socket
// until Run reaches that step.
TScriptedPeer& TScriptedPeer::Expect(std::string_view ABytes) {
  FSteps.push_back(TStep{TStep::skExpect, std::string(ABytes), 0});
  return *this;
}
TScriptedPeer& TScriptedPeer::Read(int ACount) {
  FSteps.push_back(TStep{TStep::skRead, {}, ACount});
  return *this;
}
TScriptedPeer& TScriptedPeer::ReadUntilClose() {
  FSteps.push_back(TStep{TStep::skReadUntilClose, {}, 0});
  return *this;
}
TScriptedPeer& TScriptedPeer::ReadUntil(std::string_view AEnd) {
  FSteps.push_back(TStep{TStep::skReadUntil, std::string(AEnd), 0});
  return *this;
}
TScriptedPeer& TScriptedPeer::Write(std::string_view ABytes) {
  FSteps.push_back(TStep{TStep::skWrite, std::string(ABytes), 0});
  return *this;
}
TScriptedPeer& TScriptedPeer::WriteRepeated(std::string_view ABytes, int ACount) {
  FSteps.push_back(TStep{TStep::skWriteRepeated, std::string(ABytes), ACount});
  return *this;
}
TScriptedPeer& TScriptedPeer::Pause(int AMSec) {
  FSteps.push_back(TStep{TStep::skPause, {}, AMSec});
  return *this;
}
TScriptedPeer& TScriptedPeer::Close() {
  FSteps.push_back(TStep{TStep::skClose, {}, 0});
  return *this;
}
TScriptedPeer& TScriptedPeer::Reset() {
  FSteps.push_back(TStep{TStep::skReset, {}, 0});
  return *this;
}

TScriptedPeer& TScriptedPeer::AcceptNext() {
  FSteps.push_back(TStep{TStep::skAccept, {}, 0});
  return *this;
}

TScriptedPeer& TScriptedPeer::Do(std::function<void()> AAction) {
  FSteps.push_back(TStep{TStep::skDo, {}, 0, std::move(AAction)});
  return *this;
}
TScriptedPeer& TScriptedPeer::StepTimeout(int AMSec) {
  FStepTimeout = AMSec;
  return *this;
}

// A second Start is ignored while the thread is joinable. The worker sets FDone after Run returns,
// which is what Join polls, since std::thread has no timed join.
void TScriptedPeer::Start() {
  if (FThread.joinable()) return;
  FThread = std::thread([this] {
    Run();
    FDone = true;
  });
}

// Polls FDone every 5 ms until the deadline. On false the thread keeps running and stays joinable,
// so a later Join, Stop or the destructor can still join it. Without Start this returns true at
// once.
bool TScriptedPeer::Join(int AMSec) {
  if (!FThread.joinable()) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMSec);
  while (!FDone && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!FDone) return false;
  FThread.join();
  return true;
}

void TScriptedPeer::Stop() {
  FStop = true;
  if (FThread.joinable()) FThread.join();
}

std::string TScriptedPeer::Received() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FReceived;
}

std::vector<std::string> TScriptedPeer::Errors() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FErrors;
}

// Failures are collected rather than thrown, because an exception escaping the worker thread would
// call std::terminate.
void TScriptedPeer::Error(const std::string& AText) {
  std::lock_guard<std::mutex> guard(FLock);
  FErrors.push_back(AText);
}

// Waits in short slices so that Stop is noticed quickly.
bool TScriptedPeer::WaitReadable(int AFd, int AMSec) {
  // The deadline is checked only after each 20 ms poll, so the wait may run up to one slice past
  // AMSec. A poll error other than EINTR counts as not ready. A positive result can also be a
  // hang-up or error event, which the caller's recv then reports.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMSec);
  while (!FStop) {
    pollfd p{AFd, POLLIN, 0};
    const int r = ::poll(&p, 1, 20);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return false;
}

// The same bounded, stoppable wait for room to send; used by the non-blocking sends of
// WriteRepeated.
bool TScriptedPeer::WaitWritable(int AFd, int AMSec) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMSec);
  while (!FStop) {
    pollfd p{AFd, POLLOUT, 0};
    const int r = ::poll(&p, 1, 20);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return false;
}

// Any previous connection is closed first, which is how AcceptNext replaces it. Waiting on the
// listener bounds the accept by the step time-out and lets Stop interrupt it; a wait ended by Stop
// is not recorded as an error. TCP_NODELAY stops small sends from being held back to merge with
// later ones.
bool TScriptedPeer::AcceptConnection() {
  if (FConnection >= 0) {
    ::close(FConnection);
    FConnection = -1;
  }
  if (!WaitReadable(FListener, FStepTimeout)) {
    if (!FStop) Error("no connection within the step time-out");
    return false;
  }
  FConnection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
  if (FConnection < 0) {
    Error("accept: " + std::string(std::strerror(errno)));
    return false;
  }
  FAccepted = true;
  const int one = 1;
  ::setsockopt(FConnection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

// Each step either completes or records an error and returns, so nothing after a failed step runs.
// Close and Reset also return, ending the script even if steps remain.
void TScriptedPeer::Run() {
  if (!AcceptConnection()) return;
  for (const TStep& step : FSteps) {
    if (FStop) return;
    switch (step.Kind) {
      case TStep::skExpect:
      case TStep::skRead: {
        // Expect wants the size of its bytes and Read wants Count. Each recv is capped at what is
        // still wanted, so bytes meant for the next step stay in the socket. For example,
        // Expect("GET\r\n") wants 5; if the client sends "GET\r\nX", only 5 bytes are taken and X
        // is left.
        const size_t want = step.Kind == TStep::skExpect ? step.Bytes.size() : static_cast<size_t>(step.Count);
        std::string got;
        while (got.size() < want) {
          if (!WaitReadable(FConnection, FStepTimeout)) {
            if (!FStop) Error("timed out reading " + std::to_string(want) + " bytes, got '" + got + "'");
            return;
          }
          char buf[4096];
          const ssize_t n = ::recv(FConnection, buf, std::min(sizeof buf, want - got.size()), 0);
          // A return of 0 (orderly close) and a negative return (error) are both reported as the
          // client closing.
          if (n <= 0) {
            Error("client closed while " + std::to_string(want) + " bytes were expected, got '" + got + "'");
            return;
          }
          got.append(buf, static_cast<size_t>(n));
        }
        {
          std::lock_guard<std::mutex> guard(FLock);
          FReceived += got;
        }
        // The bytes are added to Received before the comparison, so a mismatch is still visible
        // there.
        if (step.Kind == TStep::skExpect && got != step.Bytes) Error("expected '" + step.Bytes + "', got '" + got + "'");
        break;
      }
      case TStep::skReadUntilClose:
        // A close or an error from recv ends this step normally and the script continues; only a
        // time-out with the connection still open is an error.
        for (;;) {
          if (!WaitReadable(FConnection, FStepTimeout)) {
            if (!FStop) Error("client did not close");
            return;
          }
          char buf[4096];
          const ssize_t n = ::recv(FConnection, buf, sizeof buf, 0);
          if (n <= 0) break;
          std::lock_guard<std::mutex> guard(FLock);
          FReceived.append(buf, static_cast<size_t>(n));
        }
        break;
      case TStep::skReadUntil: {
        // One byte at a time, so that nothing after the terminator is taken from the
        // next step.
        std::string got;
        // Loops until got ends with the terminator. For example, with AEnd "\r\n\r\n" and got
        // "X\r\n\r\n", the last four bytes match and the loop stops. An empty AEnd ends the step
        // at once.
        while (got.size() < step.Bytes.size() || got.compare(got.size() - step.Bytes.size(), step.Bytes.size(), step.Bytes) != 0) {
          if (!WaitReadable(FConnection, FStepTimeout)) {
            if (!FStop) Error("timed out waiting for '" + step.Bytes + "', got '" + got + "'");
            return;
          }
          char c;
          if (::recv(FConnection, &c, 1, 0) != 1) {
            Error("client closed while waiting for '" + step.Bytes + "', got '" + got + "'");
            return;
          }
          got += c;
        }
        std::lock_guard<std::mutex> guard(FLock);
        FReceived += got;
        break;
      }
      case TStep::skWrite: {
        // Loops over partial sends. MSG_NOSIGNAL turns a send to a closed client into an EPIPE
        // error instead of a SIGPIPE that would kill the process.
        size_t done = 0;
        while (done < step.Bytes.size()) {
          const ssize_t n = ::send(FConnection, step.Bytes.data() + done, step.Bytes.size() - done, MSG_NOSIGNAL);
          if (n <= 0) {
            Error("send failed: " + std::string(std::strerror(errno)));
            return;
          }
          done += static_cast<size_t>(n);
        }
        break;
      }
      case TStep::skWriteRepeated: {
        // Whole pieces of about 64 KiB, so that the sends stay few.
        const int perPiece = std::max<int>(1, static_cast<int>(65536 / std::max<size_t>(step.Bytes.size(), 1)));
        std::string piece;
        for (int i = 0; i < perPiece; ++i) piece += step.Bytes;
        for (int left = step.Count; left > 0 && !FStop;) {
          const int n = std::min(left, perPiece);
          const std::string_view block(piece.data(), step.Bytes.size() * static_cast<size_t>(n));
          for (size_t done = 0; done < block.size();) {
            if (!WaitWritable(FConnection, FStepTimeout)) {
              if (!FStop) Error("timed out sending a repeated write");
              return;
            }
            // MSG_DONTWAIT together with WaitWritable keeps each send bounded and stoppable.
            // EAGAIN and EINTR are retried; any other failure ends the script without recording an
            // error.
            const ssize_t sent = ::send(FConnection, block.data() + done, block.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (sent <= 0) return;  // the client has had enough and closed
            done += static_cast<size_t>(sent);
          }
          left -= n;
        }
        break;
      }
      case TStep::skPause: {
        // Sleeps in 2 ms slices so that Stop cuts the pause short.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.Count);
        while (!FStop && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        break;
      }
      case TStep::skClose:
        ::shutdown(FConnection, SHUT_WR);
        // Hold the socket until the client closes too, so that nothing the client still
        // sends turns into a reset.
        WaitReadable(FConnection, FStepTimeout);
        ::close(FConnection);
        // Marking the descriptor closed keeps the destructor from closing it a second time.
        FConnection = -1;
        return;
      // The action runs on the worker thread between the neighbouring steps and is not bounded by
      // the step time-out.
      case TStep::skDo:
        step.Action();
        break;
      case TStep::skAccept:
        if (!AcceptConnection()) return;
        break;
      case TStep::skReset: {
        // Lingering on with a time of 0 makes close drop any unsent data and send RST instead of
        // FIN.
        linger l{1, 0};
        ::setsockopt(FConnection, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(FConnection);
        FConnection = -1;
        return;
      }
    }
  }
}

// The directory iteration holds its own descriptor while it runs, and that descriptor is counted
// too, so only compare counts taken this same way. An error ends the count early with what was
// counted.
int OpenFileDescriptorCount() {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

// Each entry of /proc/self/task is one thread of this process.
int ThreadCount() {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// The size is hexadecimal: "hello" gives "5\r\nhello\r\n", and 26 bytes give a "1a" size line.
// Chunk("") yields "0\r\n\r\n", the terminating zero-size chunk.
std::string Chunk(const std::string& ABytes) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", ABytes.size());
  return size + ABytes + "\r\n";
}

}  // namespace vyn::test
