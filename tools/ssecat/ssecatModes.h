// ssecat's ways of looking at a stream beyond its bytes: the events it dispatches
// (--events), when each block arrived (--timing), and what in it a client ignores or a
// server likely got wrong (--validate).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vynEventStreamParser.h"
#include "vynIdHTTP.h"

namespace ssecat {

enum class TTiming { None, PerBlock, Summary };

struct TModeOptions {
  bool Events = false;
  TTiming Timing = TTiming::None;
  bool Validate = false;
  bool Reconnect = false;  // the last id and retry interval are followed
};

// Exit status when --validate found anything.
constexpr int ExitProblemsFound = 3;

// The gaps between blocks for --timing=summary, in logarithmic buckets 2 % wide: memory
// stays the same however long the stream runs, and percentiles are within 2 %.
class TGapHistogram {
public:
  void Add(double ASeconds);
  bool Empty() const { return FCount == 0; }
  // The nearest-rank percentile (AFraction 0.5 for the median), never above Max.
  double Percentile(double AFraction) const;
  double Max() const { return FMax; }

private:
  static constexpr double kRatio = 1.02;
  static constexpr size_t kBuckets = 1400;  // 1 us to beyond a week
  std::vector<uint64_t> FBuckets = std::vector<uint64_t>(kBuckets);
  uint64_t FCount = 0;
  double FMax = 0;
};

class TModes {
public:
  // AWrite takes what goes to standard output.
  TModes(const TModeOptions& AOptions, std::function<void(vyn::TIdBytesView)> AWrite);

  // The body's bytes go to standard output as they are (all modes but --events).
  bool PassesBody() const { return !FOptions.Events; }
  // Every block as it arrives, with the answer it belongs to.
  void Block(vyn::TIdBytesView ABytes, const vyn::TIdHTTPResponse& AResponse);
  // One stream of several has ended (--reconnect): an event it left open is dropped, and
  // the next stream is read from its start.
  void StreamEnded(bool AByServer);
  // The last stream has ended: AByServer when the server ended it (not a cancel). Writes
  // the summaries and gives the exit status.
  int Finish(vyn::TIdHTTPResponse& AResponse, bool AByServer);

  // What the streams read so far set: the id to resume after, and the server's
  // reconnection time in milliseconds (-1: none). Kept with --events, --validate and
  // --reconnect.
  vyn::String LastEventId() const { return FParser ? FParser->LastEventId() : vyn::String(); }
  int64_t Retry() const { return FParser ? FParser->Retry() : -1; }
  // Events dispatched since the last StreamEnded.
  int64_t StreamEvents() const { return FStreamEvents; }

private:
  double Seconds() const;
  void Event(const vyn::TvynEventStreamEvent& AEvent);
  void Notice(vyn::TvynEventStreamNotice ANotice, int64_t ALine, vyn::TIdBytesView ALineBytes);
  void CheckHeaders(const vyn::TIdHTTPResponse& AResponse);
  void Problem(const std::string& AText);

  TModeOptions FOptions;
  std::function<void(vyn::TIdBytesView)> FWrite;
  std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
  std::optional<vyn::TvynEventStreamParser> FParser;  // for --events and --validate
  double FBlockTime = 0;     // arrival of the block being read
  double FLastBlock = -1;    // arrival of the block before; -1 before the first
  int64_t FBlocks = 0;
  int64_t FBytes = 0;
  TGapHistogram FGaps;
  bool FHeadersChecked = false;
  int64_t FProblems = 0;
  int64_t FStreamEvents = 0;
};

// --reconnect: how long to wait before the next attempt. After a stream that brought
// events, the server's retry interval (3 s when it sent none); after each further attempt
// that brought none, twice as long as before, up to the maximum backoff, less a random
// quarter so that many clients cut off at once do not all come back at once.
class TReconnectPolicy {
public:
  static constexpr int64_t DefaultRetryMs = 3000;

  TReconnectPolicy(int AMaxRetries, double AMaxBackoffSeconds)
      : FMaxRetries(AMaxRetries), FMaxBackoffMs(static_cast<int64_t>(AMaxBackoffSeconds * 1000)) {}
  // The wait in milliseconds before the next attempt, or -1 when AMaxRetries attempts in a
  // row brought no event (AMaxRetries < 0: no limit).
  int64_t NextDelay(int64_t AServerRetryMs, bool AGotEvents);
  int Attempts() const { return FAttempts; }

private:
  int FMaxRetries;
  int64_t FMaxBackoffMs;
  int FAttempts = 0;  // in a row without an event
};

// --idle-timeout: how long the connection may stay silent before it counts as dead (a
// peer gone without a close leaves a receive waiting for ever). A fixed time, or learnt:
// several times the longest gap between blocks seen over the first minutes of the
// stream, and no limit before the first gap.
class TIdleWatch {
public:
  static constexpr int kFactor = 3;
  static constexpr int64_t kLearnMs = 120000;
  static constexpr int64_t kMinimumMs = 1000;

  // AFixedMs 0: learnt.
  explicit TIdleWatch(int64_t AFixedMs) : FFixedMs(AFixedMs) {}
  // A connection is made: the wait before its first block is not a gap.
  void Connected() { FLastBlock.reset(); }
  void Block();
  // The silence allowed now in milliseconds; 0: no limit.
  int32_t AllowedMs() const;
  // Why a silence of AllowedMs ended the connection.
  std::string Reason() const;

private:
  int64_t FFixedMs;
  std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> FLastBlock;
  int64_t FLongestGapMs = 0;  // 0: none seen yet
};

// --max-time: after ASeconds, AEnd runs, and again every 100 ms (a connection still
// being made has no socket to shut down yet) until the deadline is destroyed, which
// waits for the thread.
class TDeadline {
public:
  TDeadline(double ASeconds, std::function<void()> AEnd);
  ~TDeadline();
  TDeadline(const TDeadline&) = delete;
  TDeadline& operator=(const TDeadline&) = delete;

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FDone = false;
  std::thread FThread;
};

}  // namespace ssecat
