// vyn_scale: many event streams in one process through the library, one TvynEventSource
// per stream, each on the thread its Open starts. Opens every stream, waits until each
// has its first event, takes the resident memory, asks the server for one event to every
// stream and waits for all of them. Prints bench/scale's line (vynScaleProbe.h).
// Like a program that holds thousands of streams, it gives the library's threads 256 KiB
// of stack (their handlers are small); --stack-kib K gives them K KiB instead (0: the
// platform's default).
#include <memory>
#include <thread>
#include <vector>

#include "vynEventSource.h"
#include "vynScaleProbe.h"
#include "vynThreads.h"

using namespace vyn;
using namespace vynscale;

int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  SetThreadStackSize(256 * 1024);
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--stack-kib" && i + 1 < argc) SetThreadStackSize(std::strtoul(argv[++i], nullptr, 10) * 1024);
    else rest.push_back(argv[i]);
  }
  const TOptions options = ParseOptions(static_cast<int>(rest.size()), rest.data());
  RaiseFileLimit();
  const long base = StatusKib("VmRSS");
  std::atomic<long> opened{0}, reached{0};
  std::vector<std::unique_ptr<TvynEventSource>> sources;
  sources.reserve(static_cast<size_t>(options.Streams));
  const String url = FromUtf8(StreamURL(options));
  const auto nap = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };

  const Clock::time_point start = Clock::now();
  StartPaced(options, opened, [&](long) {
    auto source = std::make_unique<TvynEventSource>();
    source->Request().URL = url;
    source->Options().Reconnect = false;
    if (!options.CAFile.empty()) source->Client().TLSOptions()->SetRootCertFile(FromUtf8(options.CAFile));
    source->OnEvent = [&](const TvynEventStreamEvent& AEvent, TvynEventSourceClock::time_point) {
      ++(AEvent.EventType == u"burst" ? reached : opened);
    };
    source->OnError = [](const TvynEventSourceError& AError) {
      std::fprintf(stderr, "vyn_scale: %s\n", ToUtf8(AError.Message).c_str());
    };
    source->Open();
    sources.push_back(std::move(source));
  }, nap);
  const double openSeconds = Seconds(start, WaitFor(opened, options.Streams, options.OpenSeconds, nap));
  const long idleRss = StatusKib("VmRSS");
  const TMemory idle = MemoryBreakdown();
  const long idlePte = StatusKib("VmPTE");

  const Clock::time_point burst = Clock::now();
  double burstSeconds = -1;
  if (AskForBurst(options.ControlPort) >= 0)
    burstSeconds = Seconds(burst, WaitFor(reached, opened.load(), options.BurstSeconds, nap));
  Report(options, base, opened.load(), openSeconds, idleRss, idle, idlePte, burstSeconds, reached.load());
  for (auto& s : sources) s->Close();
  sources.clear();  // each joins its thread
  return 0;
}
