// ssecat's ways of looking at a stream beyond its bytes: the events it dispatches
// (--events), when each block arrived (--timing), and what in it a client ignores or a
// server likely got wrong (--validate).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vynEventSource.h"

namespace ssecat {

enum class TTiming { None, PerBlock, Summary };

struct TModeOptions {
  bool Events = false;
  TTiming Timing = TTiming::None;
  bool Validate = false;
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

  // Takes the events and notices of ASource's streams.
  void Attach(vyn::TvynEventSource& ASource);
  // The body's bytes go to standard output as they are (all modes but --events).
  bool PassesBody() const { return !FOptions.Events; }
  // Every block as it arrives, with the answer it belongs to.
  void Block(vyn::TIdBytesView ABytes, const vyn::TIdHTTPResponse& AResponse);
  // A step of making the connection (--timing): its time and text on standard error.
  void Step(const std::string& AText) const;
  // An attempt of several has ended (--reconnect): the next answer is checked anew.
  void AttemptEnded() { FHeadersChecked = false; }
  // The last stream has ended: AByServer when the server ended it (not a cancel). Writes
  // the summaries and gives the exit status.
  int Finish(vyn::TIdHTTPResponse& AResponse, bool AByServer);

private:
  double Seconds(std::chrono::steady_clock::time_point ATime) const;
  void Event(const vyn::TvynEventStreamEvent& AEvent, std::chrono::steady_clock::time_point AArrival);
  void Notice(vyn::TvynEventStreamNotice ANotice, int64_t ALine, vyn::TIdBytesView ALineBytes);
  void CheckHeaders(const vyn::TIdHTTPResponse& AResponse);
  void Problem(const std::string& AText);

  TModeOptions FOptions;
  std::function<void(vyn::TIdBytesView)> FWrite;
  std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
  double FLastBlock = -1;    // arrival of the block before; -1 before the first
  int64_t FBlocks = 0;
  int64_t FBytes = 0;
  TGapHistogram FGaps;
  bool FHeadersChecked = false;
  int64_t FProblems = 0;
};

}  // namespace ssecat
