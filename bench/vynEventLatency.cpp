// vyn_event_latency: how long an event takes from the server's write to OnSSEMessage.
// Streams a URL whose events carry "t_us=" followed by the server's CLOCK_MONOTONIC
// time in microseconds (the demo server's /events), and compares each stamp with the
// same clock the moment the block holding it reaches OnSSEMessage. Both processes
// must run on one machine. With --socket it reads an http URL through a plain blocking
// socket instead, without the library: what the machine itself allows for the same
// measurement. Prints one line:
//   events N p50 X us p99 Y us max Z us
// With --socket --discard it only receives: recv into 16 KiB and discard, the least a
// reader of the stream costs (bench/run's floor). Prints "bytes N".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "vynHTTP.h"

using namespace vyn;

namespace {

const char kUsage[] =
    "usage: vyn_event_latency [--skip N] [--socket [--discard]] URL\n"
    "Streams URL and reports the time from each event's t_us= stamp to its arrival in OnSSEMessage.\n"
    "  --skip N   leave the first N events out of the figures (default 10: the stream's start)\n"
    "  --socket   read an http://ADDRESS:PORT/PATH URL (numeric IPv4) through a plain socket,\n"
    "             without the library: the floor the machine sets\n"
    "  --discard  with --socket: only receive, into 16 KiB, and discard; prints the byte count\n";

int64_t MonotonicNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double Percentile(const std::vector<double>& ASorted, double AFraction) {
  if (ASorted.empty()) return 0;
  const size_t i = std::min(ASorted.size() - 1, static_cast<size_t>(AFraction * static_cast<double>(ASorted.size())));
  return ASorted[i];
}

// Finds the stamps of the "data:" lines in the blocks as they come, an unfinished line
// carried to the next block, and keeps each event's latency in microseconds.
class TStampScanner {
public:
  explicit TStampScanner(long ASkip) : FSkip(ASkip) { FLatencies.reserve(1 << 20); }

  template <typename TChar>
  void Add(const TChar* ABlock, size_t ACount, int64_t ANow) {
    for (size_t i = 0; i < ACount; ++i) FPending.push_back(static_cast<char>(ABlock[i]));
    size_t from = 0;
    for (size_t end; (end = FPending.find('\n', from)) != std::string::npos; from = end + 1) {
      if (FPending.compare(from, 5, "data:") != 0) continue;
      const size_t stamp = FPending.find("t_us=", from);
      if (stamp == std::string::npos || stamp > end) continue;
      const long long sent = std::strtoll(FPending.c_str() + stamp + 5, nullptr, 10);
      if (++FSeen > FSkip) FLatencies.push_back(static_cast<double>(ANow - sent * 1000) / 1000.0);
    }
    FPending.erase(0, from);
  }

  // Prints the figures; false when no stamped event came.
  bool Report() {
    if (FLatencies.empty()) {
      std::fprintf(stderr, "vyn_event_latency: no time-stamped events came (%ld seen)\n", FSeen);
      return false;
    }
    std::sort(FLatencies.begin(), FLatencies.end());
    std::printf("events %zu p50 %.1f us p99 %.1f us max %.1f us\n", FLatencies.size(), Percentile(FLatencies, 0.50),
                Percentile(FLatencies, 0.99), FLatencies.back());
    return true;
  }

private:
  long FSkip;
  long FSeen = 0;
  std::string FPending;
  std::vector<double> FLatencies;
};

bool StreamThroughLibrary(const std::string& AUrl, TStampScanner& AScanner) {
  TvynHTTP1Client client;
  client.OnSSEMessage = [&](TObject*, const String& aMessage, bool&) {
    AScanner.Add(aMessage.data(), aMessage.size(), MonotonicNanoseconds());
  };
  try {
    client.GetSSE(FromUtf8(AUrl), u"UTF-8");
  } catch (const Exception& e) {
    std::fprintf(stderr, "vyn_event_latency: %s\n", ToUtf8(e.Message()).c_str());
    return false;
  }
  return true;
}

// The same stream read with blocking reads of a plain socket into ABlock, each read
// handed to AConsume as it comes.
template <typename TConsume>
bool StreamThroughSocket(const std::string& AUrl, std::span<char> ABlock, TConsume AConsume) {
  const std::string prefix = "http://";
  const size_t colon = AUrl.find(':', prefix.size());
  const size_t slash = AUrl.find('/', prefix.size());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  const bool shaped = AUrl.compare(0, prefix.size(), prefix) == 0 && colon < slash && slash != std::string::npos;
  const std::string host = shaped ? AUrl.substr(prefix.size(), colon - prefix.size()) : std::string();
  if (!shaped || inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    std::fprintf(stderr, "vyn_event_latency: --socket takes http://ADDRESS:PORT/PATH with a numeric IPv4 address\n");
    return false;
  }
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(AUrl.c_str() + colon + 1)));
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "vyn_event_latency: cannot connect: %s\n", std::strerror(errno));
    if (fd >= 0) close(fd);
    return false;
  }
  const std::string request = "GET " + AUrl.substr(slash) + " HTTP/1.1\r\nHost: " +
                              AUrl.substr(prefix.size(), slash - prefix.size()) + "\r\nConnection: close\r\n\r\n";
  bool ok = write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
  for (ssize_t n; ok && (n = recv(fd, ABlock.data(), ABlock.size(), 0)) != 0;) {
    if (n < 0) ok = errno == EINTR;
    else AConsume(static_cast<size_t>(n));
  }
  if (!ok) std::fprintf(stderr, "vyn_event_latency: %s\n", std::strerror(errno));
  close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  long skip = 10;
  bool plainSocket = false;
  bool discard = false;
  std::string url;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--skip" && i + 1 < argc) {
      skip = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--socket") {
      plainSocket = true;
    } else if (a == "--discard") {
      discard = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (url.empty() && a[0] != '-') {
      url = a;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (url.empty() || (discard && !plainSocket)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (discard) {
    static char block[16384];
    unsigned long long bytes = 0;
    if (!StreamThroughSocket(url, block, [&](size_t ACount) { bytes += ACount; })) return 1;
    std::printf("bytes %llu\n", bytes);
    return 0;
  }
  TStampScanner scanner(skip);
  // The chunk-size lines pass through the scanner unseen: they never start with "data:".
  static char block[65536];
  const bool streamed =
      plainSocket ? StreamThroughSocket(url, block,
                                        [&](size_t ACount) { scanner.Add(block, ACount, MonotonicNanoseconds()); })
                  : StreamThroughLibrary(url, scanner);
  return streamed && scanner.Report() ? 0 : 1;
}
