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
};

// Exit status when --validate found anything.
constexpr int ExitProblemsFound = 3;

class TModes {
public:
  // AWrite takes what goes to standard output.
  TModes(const TModeOptions& AOptions, std::function<void(vyn::TIdBytesView)> AWrite);

  // The body's bytes go to standard output as they are (all modes but --events).
  bool PassesBody() const { return !FOptions.Events; }
  // Every block as it arrives, with the answer it belongs to.
  void Block(vyn::TIdBytesView ABytes, const vyn::TIdHTTPResponse& AResponse);
  // The stream has ended: AByServer when the server ended it (not a cancel). Writes the
  // summaries and gives the exit status.
  int Finish(const vyn::TIdHTTPResponse& AResponse, bool AByServer);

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
  std::vector<double> FGaps;  // between blocks, for --timing=summary
  bool FHeadersChecked = false;
  int64_t FProblems = 0;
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
