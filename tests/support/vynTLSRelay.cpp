/*
 * Runs the relay on one background thread that waits for a single client, connects it to the
 * server port and passes bytes both ways until a bounded deadline. The client's bytes go to the
 * server unchanged and at once, after NoteClientBytes has listed their record headers under the
 * lock. The server's bytes collect in a pending buffer, and ForwardToClient lets them out under
 * the split, gather and hold settings. The test thread changes those settings through atomics
 * while the relay runs.
 */
#include "vynTLSRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "vynScriptedPeer.h"

namespace vyn::test {

namespace {

// Bounds the whole run, the wait for a client included, so the destructor's join cannot hang on a
// test that never connects or never ends.
constexpr int kLifetimeMs = 30000;

int ConnectLoopback(uint16_t APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(APort);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

bool SendAll(int AFd, const uint8_t* AData, size_t ALength) {
  while (ALength > 0) {
    const ssize_t n = ::send(AFd, AData, ALength, MSG_NOSIGNAL);
    // A send error or a zero result stops the write, and the rest of the buffer is dropped.
    if (n <= 0) return false;
    AData += n;
    ALength -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TTLSRelay::TTLSRelay(uint16_t AServerPort) : FServerPort(AServerPort) {
  FListener = ListenOnLoopback(1, FPort);
  // The thread starts only after the listener exists, since Run polls it at once.
  FThread = std::thread([this] { Run(); });
}

TTLSRelay::~TTLSRelay() {
  // Run checks FStop between polls. The listener is closed only after the join, so Run never polls
  // a closed descriptor.
  FStop = true;
  if (FThread.joinable()) FThread.join();
  ::close(FListener);
}

void TTLSRelay::SplitServerBytes(size_t ASize, int APauseMs) {
  FPause = APauseMs;
  FSegment = ASize;
}

void TTLSRelay::GatherServerBytes(int AQuietMs) { FQuiet = AQuietMs; }

// ForwardToClient counts the allowance down: HoldServerBytes(10) with 25 bytes pending sends 10
// and keeps 15 until ReleaseServerBytes.
void TTLSRelay::HoldServerBytes(size_t AAfter) { FAllowance = AAfter; }

void TTLSRelay::ReleaseServerBytes() { FAllowance = SIZE_MAX; }

void TTLSRelay::EndClient(bool AReset) { FEndClient = AReset ? 2 : 1; }

// Returns a copy taken under the lock, because the relay thread appends while the test reads.
std::vector<TTLSRelay::TRecord> TTLSRelay::ClientRecords() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRecords;
}

// Tracks TLS records across any recv boundaries. Five header bytes gather in FHeader, then
// FBodyLeft skips the body: the header 17 03 03 00 20 lists type 0x17 with length 32, and the next
// 32 bytes are skipped.
void TTLSRelay::NoteClientBytes(const uint8_t* AData, size_t ALength) {
  std::lock_guard<std::mutex> lock(FLock);
  while (ALength > 0) {
    if (FBodyLeft > 0) {
      const size_t n = std::min(FBodyLeft, ALength);
      FBodyLeft -= n;
      AData += n;
      ALength -= n;
      continue;
    }
    FHeader.push_back(*AData++);
    --ALength;
    if (FHeader.size() == 5) {
      // Header bytes 3 and 4 hold the body length, big-endian.
      const auto length = static_cast<uint16_t>(FHeader[3] << 8 | FHeader[4]);
      FRecords.push_back({FHeader[0], length});
      FBodyLeft = length;
      FHeader.clear();
    }
  }
}

void TTLSRelay::ForwardToClient(int AClient, std::vector<uint8_t>& APending) {
  size_t allowance = FAllowance;
  const size_t count = std::min(APending.size(), allowance);
  // A release in between wins.
  if (allowance != SIZE_MAX) FAllowance.compare_exchange_strong(allowance, allowance - count);
  // With no segment size set, all count bytes go in one send.
  const size_t segment = FSegment ? FSegment.load() : std::max<size_t>(count, 1);
  // With count 10 and segment 4, the sends are 4, 4 and 2, with a pause between them but not
  // before the first.
  for (size_t pos = 0; pos < count; pos += segment) {
    if (pos > 0 && FPause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(FPause));
    if (!SendAll(AClient, APending.data() + pos, std::min(segment, count - pos))) break;
  }
  // The bytes are dropped even after a failed send, so a dead client leaves nothing pending.
  APending.erase(APending.begin(), APending.begin() + static_cast<std::ptrdiff_t>(count));
}

void TTLSRelay::Run() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLifetimeMs);
  pollfd listening{FListener, POLLIN, 0};
  // The accept waits in 100 ms polls so that FStop and the deadline are checked.
  while (!FStop && ::poll(&listening, 1, 100) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return;
  }
  if (FStop) return;
  const int client = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
  // A failed accept or connect gives -1, and the loop below then does not run.
  const int server = ConnectLoopback(FServerPort);
  std::vector<uint8_t> pending;
  auto lastServerBytes = std::chrono::steady_clock::now();
  bool serverOpen = server >= 0, clientOpen = client >= 0;
  uint8_t buffer[65536];
  // The loop goes on after the server closes while bytes are still pending, so held or gathered
  // bytes can still reach the client.
  while (!FStop && FEndClient == 0 && (serverOpen || !pending.empty()) && clientOpen &&
         std::chrono::steady_clock::now() < deadline) {
    // poll ignores a negative descriptor, so a closed server side is no longer watched.
    pollfd fds[2] = {{client, POLLIN, 0}, {serverOpen ? server : -1, POLLIN, 0}};
    ::poll(fds, 2, 20);
    if (fds[0].revents) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) {
        clientOpen = false;
      } else {
        NoteClientBytes(buffer, static_cast<size_t>(n));
        if (serverOpen) SendAll(server, buffer, static_cast<size_t>(n));
      }
    }
    if (fds[1].revents) {
      const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
      if (n <= 0) {
        serverOpen = false;
      } else {
        pending.insert(pending.end(), buffer, buffer + n);
        lastServerBytes = std::chrono::steady_clock::now();
      }
    }
    // When gathering, e.g. FQuiet 50 with server bytes at 0 and 30 ms, both go out together after
    // 80 ms, or at once when the server closes.
    const bool quietEnough = FQuiet == 0 || !serverOpen ||
                             std::chrono::steady_clock::now() - lastServerBytes > std::chrono::milliseconds(FQuiet);
    if (!pending.empty() && quietEnough) ForwardToClient(client, pending);
  }
  if (client >= 0 && FEndClient == 2) {
    // Linger on with a zero timeout makes the close below send a reset.
    const linger abort{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  } else if (client >= 0 && FEndClient == 1 && clientOpen) {
    // An orderly end: closing with bytes of the client not yet read would reset the
    // connection instead, so the relay reads the client out until it closes too.
    ::shutdown(client, SHUT_WR);
    // The drain is bounded by a 5 s wait and does not check FStop.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    pollfd fd{client, POLLIN, 0};
    while (std::chrono::steady_clock::now() < until && ::poll(&fd, 1, 100) >= 0) {
      if (fd.revents && ::recv(client, buffer, sizeof buffer, 0) <= 0) break;
    }
  }
  if (client >= 0) ::close(client);
  if (server >= 0) ::close(server);
}

}  // namespace vyn::test
