// Streams the URL given as the only argument and prints one line per event:
// ID<TAB>TYPE<TAB>DATA, with the data's line breaks written as \n. When the connection
// drops, the stream is asked for again after the server's retry interval, resuming
// after the last id; "# reconnecting in N ms" on standard error tells when. The proxy
// is the environment's (https_proxy, http_proxy, all_proxy, no_proxy).
#include <cstdio>
#include <string>

#include <vyn/vynEventSource.h>

using namespace vyn;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  TvynEventSource source;
  source.Request().URL = FromUtf8(argv[1]);
  source.Options().EnvironmentProxy = true;
  source.OnEvent = [](const TvynEventStreamEvent& AEvent, TvynEventSourceClock::time_point) {
    std::string data = ToUtf8(AEvent.Data);
    for (size_t at = 0; (at = data.find('\n', at)) != std::string::npos; at += 2) data.replace(at, 1, "\\n");
    std::printf("%s\t%s\t%s\n", ToUtf8(AEvent.LastEventId).c_str(), ToUtf8(AEvent.EventType).c_str(), data.c_str());
    std::fflush(stdout);
  };
  source.OnError = [](const TvynEventSourceError& AError) {
    if (AError.WillRetry) std::fprintf(stderr, "# reconnecting in %lld ms\n", static_cast<long long>(AError.RetryInMs));
  };
  const TvynEventSourceEnd end = source.Run();
  if (end.Message.empty()) return 0;  // closed, or ended by the server
  std::fprintf(stderr, "%s\n", ToUtf8(end.Message).c_str());
  return 1;
}
