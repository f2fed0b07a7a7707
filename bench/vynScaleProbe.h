// What both scale clients (the library's and the libcurl multi one) share: the command
// line, the file limit, the resident memory, the burst command and the report line, so
// that the two measure the same things the same way.
#pragma once

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace vynscale {

using Clock = std::chrono::steady_clock;

struct TOptions {
  long Streams = 100;
  std::string Scheme = "http";
  int StreamPort = 0;         // the server's port for the streams (http or https)
  int ControlPort = 0;        // the server's http port, where the burst is asked for
  std::string CAFile;         // https: the root the server's certificate is checked against
  double OpenSeconds = 300;   // the longest wait for every stream to open
  double BurstSeconds = 120;  // the longest wait for the burst to reach every stream
  long Opening = 0;           // at most this many streams opening at once (0: all at once)
};

[[noreturn]] inline void Usage(const char* AProgram) {
  std::fprintf(stderr,
               "usage: %s --streams N --port PORT --control-port PORT [--https --ca FILE]\n"
               "          [--open-seconds S] [--burst-seconds S] [--opening K]\n"
               "Opens N event streams to 127.0.0.1:PORT (bench/scale_server.py), asks the server on\n"
               "CONTROL-PORT for one event to every stream and prints one line of figures.\n"
               "--opening K starts a stream only while fewer than K wait for their first event.\n",
               AProgram);
  std::exit(2);
}

inline TOptions ParseOptions(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage(argv[0]);
      return argv[++i];
    };
    if (a == "--streams") o.Streams = std::atol(value());
    else if (a == "--port") o.StreamPort = std::atoi(value());
    else if (a == "--control-port") o.ControlPort = std::atoi(value());
    else if (a == "--https") o.Scheme = "https";
    else if (a == "--ca") o.CAFile = value();
    else if (a == "--open-seconds") o.OpenSeconds = std::atof(value());
    else if (a == "--burst-seconds") o.BurstSeconds = std::atof(value());
    else if (a == "--opening") o.Opening = std::atol(value());
    else Usage(argv[0]);
  }
  if (o.Streams <= 0 || o.StreamPort <= 0 || o.ControlPort <= 0) Usage(argv[0]);
  return o;
}

// Where the resident memory is, from /proc/self/smaps, in KiB: thread stacks (a mapping
// right above its guard page), the malloc arenas of threads (mappings aligned to the
// 64 MiB a glibc arena heap reserves), the main heap, and the rest.
// InUse: the bytes malloc has handed out and not had back (mallinfo2), resident or not.
struct TMemory {
  long Stacks = 0, Arenas = 0, Heap = 0, Other = 0, InUse = 0;
};

inline TMemory MemoryBreakdown() {
  TMemory m;
  m.InUse = static_cast<long>((mallinfo2().uordblks + mallinfo2().hblkhd) / 1024);
  std::ifstream smaps("/proc/self/smaps");
  std::string line, perms, path, previousPerms;
  unsigned long start = 0, end = 0, previousEnd = 0;
  bool previousAnonymous = false, anonymous = false;
  long* bucket = nullptr;
  while (std::getline(smaps, line)) {
    unsigned long a, b;
    char p[8];
    if (std::sscanf(line.c_str(), "%lx-%lx %7s", &a, &b, p) == 3 && line.find(':') > line.find(' ')) {
      previousEnd = end, previousPerms = perms, previousAnonymous = anonymous;
      start = a, end = b, perms = p;
      const size_t slash = line.find_first_of("/[");
      path = slash == std::string::npos ? "" : line.substr(slash);
      anonymous = path.empty();
      const bool guardBelow = previousAnonymous && previousPerms == "---p" && previousEnd == start;
      if (path == "[heap]") bucket = &m.Heap;
      else if (anonymous && perms == "rw-p" && start % (64ul << 20) == 0) bucket = &m.Arenas;
      else if (anonymous && perms == "rw-p" && guardBelow) bucket = &m.Stacks;
      else bucket = &m.Other;
    } else if (bucket && line.compare(0, 4, "Rss:") == 0) {
      *bucket += std::atol(line.c_str() + 4);
    }
  }
  return m;
}

inline std::string StreamURL(const TOptions& AOptions) {
  return AOptions.Scheme + "://127.0.0.1:" + std::to_string(AOptions.StreamPort) + "/stream";
}

// One descriptor per stream (and a few): the soft limit raised as far as the hard one.
inline void RaiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// A "Name:   N kB" line of /proc/self/status, in KiB.
inline long StatusKib(const char* AName) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(AName);
  while (std::getline(status, line))
    if (line.compare(0, n, AName) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  return -1;
}

// Asks the server for one event to every stream; the count of streams it sent to, or -1.
inline long AskForBurst(int AControlPort) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(AControlPort));
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  std::string answer;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const char request[] = "GET /burst HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (write(fd, request, sizeof request - 1) == static_cast<ssize_t>(sizeof request - 1)) {
      char block[512];
      for (ssize_t r; (r = read(fd, block, sizeof block)) > 0;) answer.append(block, static_cast<size_t>(r));
    }
  }
  close(fd);
  const size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? -1 : std::atol(answer.c_str() + body + 4);
}

inline double Seconds(Clock::time_point AFrom, Clock::time_point ATo) {
  return std::chrono::duration<double>(ATo - AFrom).count();
}

// Calls APump (one step of the client's own work, or a short sleep) until ACount reaches
// ATarget or ASeconds pass; the moment it stopped.
template <typename TPump>
Clock::time_point WaitFor(const std::atomic<long>& ACount, long ATarget, double ASeconds, TPump APump) {
  const Clock::time_point limit =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ASeconds));
  while (ACount.load() < ATarget && Clock::now() < limit) APump();
  return Clock::now();
}

// Starts AStreams streams through AStart(i), each only while fewer than AOptions.Opening
// of those started wait for their first event (counted by AOpened); pumps meanwhile. Ends
// early when the open time runs out.
template <class TStart, class TPump>
void StartPaced(const TOptions& AOptions, const std::atomic<long>& AOpened, TStart AStart, TPump APump) {
  const Clock::time_point limit = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(AOptions.OpenSeconds));
  for (long i = 0; i < AOptions.Streams; ++i) {
    while (AOptions.Opening > 0 && i - AOpened.load() >= AOptions.Opening) {
      if (Clock::now() >= limit) return;
      APump();
    }
    AStart(i);
  }
}

// The figures of one run, one line that bench/scale reads:
//   streams N opened N open_s S base_kib K rss_kib K stacks_kib K arenas_kib K heap_kib K
//   other_kib K inuse_kib K pte_kib K hwm_kib K burst_s S lost N
// base: resident before the first stream; rss and its parts: with every stream open and
// idle; pte: the page tables then; hwm: the peak over the whole run; lost: streams the
// burst's event did not reach in time (or that never opened).
inline void Report(const TOptions& AOptions, long ABaseKib, long AOpened, double AOpenSeconds, long AIdleRssKib,
                   const TMemory& AIdle, long AIdlePteKib, double ABurstSeconds, long AReached) {
  std::printf("streams %ld opened %ld open_s %.3f base_kib %ld rss_kib %ld stacks_kib %ld arenas_kib %ld heap_kib %ld "
              "other_kib %ld inuse_kib %ld pte_kib %ld hwm_kib %ld burst_s %.3f lost %ld\n",
              AOptions.Streams, AOpened, AOpenSeconds, ABaseKib, AIdleRssKib, AIdle.Stacks, AIdle.Arenas, AIdle.Heap,
              AIdle.Other, AIdle.InUse, AIdlePteKib, StatusKib("VmHWM"), ABurstSeconds, AOptions.Streams - AReached);
  std::fflush(stdout);
}

}  // namespace vynscale
