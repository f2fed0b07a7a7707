// vyn_scale_curl: bench/scale's comparison, the same streams through one libcurl multi
// handle on one thread. Counts the events of each stream by their blank line: the first
// opens it, the second is the burst's. Prints bench/scale's line (vynScaleProbe.h).
#include <curl/curl.h>

#include <thread>
#include <vector>

#include "vynScaleProbe.h"

using namespace vynscale;

namespace {

struct TStream {
  std::atomic<long>* Opened;
  std::atomic<long>* Reached;
  int Events = 0;
  char Last = 0;  // the byte before this block, for a blank line split between two
};

size_t Received(char* AData, size_t ASize, size_t ACount, void* AStream) {
  auto& s = *static_cast<TStream*>(AStream);
  const size_t n = ASize * ACount;
  for (size_t i = 0; i < n; ++i) {
    if (AData[i] == '\n' && s.Last == '\n') {
      if (++s.Events == 1) ++*s.Opened;
      else if (s.Events == 2) ++*s.Reached;
    }
    s.Last = AData[i];
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  RaiseFileLimit();
  const long base = StatusKib("VmRSS");
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM* multi = curl_multi_init();
  std::atomic<long> opened{0}, reached{0};
  std::vector<TStream> streams(static_cast<size_t>(options.Streams), TStream{&opened, &reached});
  std::vector<CURL*> handles;
  const std::string url = StreamURL(options);
  const auto pump = [multi] {
    int running = 0;
    curl_multi_perform(multi, &running);
    curl_multi_poll(multi, nullptr, 0, 10, nullptr);
  };

  const Clock::time_point start = Clock::now();
  StartPaced(options, opened, [&](long AIndex) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Received);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &streams[static_cast<size_t>(AIndex)]);
    if (!options.CAFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.CAFile.c_str());
    curl_multi_add_handle(multi, easy);
    handles.push_back(easy);
  }, pump);
  const double openSeconds = Seconds(start, WaitFor(opened, options.Streams, options.OpenSeconds, pump));
  const long idleRss = StatusKib("VmRSS");
  const TMemory idle = MemoryBreakdown();
  const long idlePte = StatusKib("VmPTE");

  // The server is asked from another thread, so that this one keeps reading meanwhile.
  const Clock::time_point burst = Clock::now();
  std::atomic<long> asked{-2};
  std::thread ask([&] { asked = AskForBurst(options.ControlPort); });
  Clock::time_point end = WaitFor(reached, opened.load(), options.BurstSeconds, pump);
  ask.join();
  Report(options, base, opened.load(), openSeconds, idleRss, idle, idlePte, asked >= 0 ? Seconds(burst, end) : -1, reached.load());
  for (CURL* easy : handles) {
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
  }
  curl_multi_cleanup(multi);
  curl_global_cleanup();
  return 0;
}
