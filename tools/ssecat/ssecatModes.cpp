/*
 * Implements ssecat's extra modes around a stream. TModes installs its own handlers on an event
 * source for the events and notices modes. It counts each block and its bytes, times the gaps
 * between blocks, and checks the response headers once per attempt. Notices and header findings
 * both go through Problem, which counts them. Finish is called once at the end: it writes the
 * timing summary and the problem count and returns the exit status.
 */
#include "ssecatModes.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "vynEventStreamReport.h"

using namespace vyn;

namespace ssecat {

void TGapHistogram::Add(double ASeconds) {
  const double micros = ASeconds * 1e6;
  // The bucket is the base-1.02 log of the gap in microseconds. For example, 1 ms is 1000 us,
  // which gives ln(1000)/ln(1.02) ≈ 348.8, so bucket 348. Gaps of 1 us or less go to bucket 0, and
  // very long gaps are clamped into the last bucket.
  const size_t bucket =
      micros <= 1 ? 0 : std::min(kBuckets - 1, static_cast<size_t>(std::log(micros) / std::log(kRatio)));
  ++FBuckets[bucket];
  ++FCount;
  FMax = std::max(FMax, ASeconds);
}

double TGapHistogram::Percentile(double AFraction) const {
  // Nearest rank is ceil(fraction × count), with at least 1. For example, p99 of 200 gaps is rank
  // 198. An AFraction above 1 would walk past the last bucket.
  const uint64_t rank = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(AFraction * static_cast<double>(FCount))));
  uint64_t seen = 0;
  size_t bucket = 0;
  while ((seen += FBuckets[bucket]) < rank) ++bucket;
  // The bucket's middle stands for its values.
  return std::min(FMax, std::pow(kRatio, static_cast<double>(bucket) + 0.5) / 1e6);
}

TModes::TModes(const TModeOptions& AOptions, std::function<void(TIdBytesView)> AWrite)
    : FOptions(AOptions), FWrite(std::move(AWrite)) {}

void TModes::Attach(TvynEventSource& ASource) {
  if (FOptions.Events)
    ASource.OnEvent = [this](const TvynEventStreamEvent& AEvent, std::chrono::steady_clock::time_point AArrival) {
      Event(AEvent, AArrival);
    };
  if (FOptions.Validate)
    ASource.OnNotice = [this](TvynEventStreamNotice ANotice, int64_t ALine, TIdBytesView ALineBytes) {
      Notice(ANotice, ALine, ALineBytes);
    };
}

double TModes::Seconds(std::chrono::steady_clock::time_point ATime) const {
  return std::chrono::duration<double>(ATime - FStart).count();
}

void TModes::Block(TIdBytesView ABytes, const TIdHTTPResponse& AResponse) {
  // The clock is read only for timing: a busy stream brings many blocks.
  if (FOptions.Timing != TTiming::None) {
    const double now = Seconds(std::chrono::steady_clock::now());
    // The first block's gap is measured from construction. The summary leaves it out, so
    // connection time is not counted as a gap.
    const double gap = now - (FLastBlock < 0 ? 0 : FLastBlock);
    if (FOptions.Timing == TTiming::PerBlock)
      std::fprintf(stderr, "%12.6f s %+11.6f s %8zu bytes\n", now, gap, ABytes.size());
    if (FOptions.Timing == TTiming::Summary && FLastBlock >= 0) FGaps.Add(gap);
    FLastBlock = now;
  }
  ++FBlocks;
  FBytes += static_cast<int64_t>(ABytes.size());
  // Headers are checked on the first block of each attempt, and again after AttemptEnded.
  if (FOptions.Validate && !FHeadersChecked) CheckHeaders(AResponse);
}

void TModes::Step(const std::string& AText) const {
  if (FOptions.Timing == TTiming::PerBlock)
    std::fprintf(stderr, "%12.6f s %s\n", Seconds(std::chrono::steady_clock::now()), AText.c_str());
}

void TModes::Event(const TvynEventStreamEvent& AEvent, std::chrono::steady_clock::time_point AArrival) {
  const std::string line = EventJSONLine(AEvent, Seconds(AArrival));
  FWrite({reinterpret_cast<const uint8_t*>(line.data()), line.size()});
}

void TModes::Problem(const std::string& AText) {
  ++FProblems;
  std::fprintf(stderr, "ssecat: %s\n", AText.c_str());
}

void TModes::Notice(TvynEventStreamNotice ANotice, int64_t ALine, TIdBytesView ALineBytes) {
  Problem(NoticeText(ANotice, ALine, ALineBytes));
}

void TModes::CheckHeaders(const TIdHTTPResponse& AResponse) {
  FHeadersChecked = true;
  for (const std::string& problem : EventStreamHeaderProblems(AResponse)) Problem(problem);
}

int TModes::Finish(TIdHTTPResponse& AResponse, bool AByServer) {
  // An answer without a body is checked too, unless it is the server's "no more".
  if (FOptions.Validate && !FHeadersChecked && AByServer && AResponse.ResponseCode() != 204)
    CheckHeaders(AResponse);
  if (FOptions.Timing == TTiming::Summary) {
    std::string line = "ssecat: " + std::to_string(FBlocks) + " blocks, " + std::to_string(FBytes) + " bytes";
    if (!FGaps.Empty()) {
      char gaps[128];
      std::snprintf(gaps, sizeof gaps, "; gaps p50 %.6f s, p99 %.6f s, max %.6f s", FGaps.Percentile(0.5),
                    FGaps.Percentile(0.99), FGaps.Max());
      line += gaps;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  // Without validation the status is 0 whatever was seen.
  if (!FOptions.Validate) return 0;
  std::fprintf(stderr, "ssecat: %" PRId64 " problem%s found\n", FProblems, FProblems == 1 ? "" : "s");
  return FProblems > 0 ? ExitProblemsFound : 0;
}

}  // namespace ssecat
