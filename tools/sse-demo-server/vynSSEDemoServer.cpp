// sse-demo-server: the demonstration event-stream endpoint /sse.php on 127.0.0.1,
// over http and (when a TLS handler is built in) https with a certificate signed by a
// local CA, both made on first start, plus endpoints for benchmarks, for debugging
// clients and two WebSocket endpoints (an echo and a feed).
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "vynDemoCertificate.h"
#include "vynWSHTTPServer.h"
#include "vynWebSocketSession.h"

using namespace vyn;

namespace {

// Printed only by --help. The defaults and ranges stated here are the ones ParseOptions and the
// Param calls in the handlers enforce, so a change to either side needs a change to this text.
const char kUsage[] =
    "Usage: sse-demo-server [options]\n"
    "Serves a Server-Sent Events and WebSocket demonstration on 127.0.0.1.\n"
    "\n"
    "  --http-port N     http port (default 8090; 0 picks a free one)\n"
    "  --https-port N    https port (default 8443; 0 picks a free one)\n"
    "  --no-https        serve http only\n"
    "  --interval-ms N   time between two events of /sse.php and messages of /ws/feed (default 1000)\n"
    "  --count N         end each /sse.php stream and /ws/feed after N (default: never)\n"
    "  --cert-dir DIR    where the certificate and its CA (sse-demo-server-ca.pem) are kept\n"
    "                    (default $XDG_CACHE_HOME/vyn or ~/.cache/vyn)\n"
    "  --help            this text\n"
    "\n"
    "Endpoints:\n"
    "  /sse.php                    one event per interval: id, event and data lines\n"
    "  /stream?bytes=N&chunk=M     N bytes in chunks of M, as fast as possible\n"
    "  /until-close?bytes=N        N bytes without length or chunked coding, ended by the close\n"
    "  /events?count=N&batch=K&gap_us=G\n"
    "                              N small events, each with a monotonic time stamp in microseconds,\n"
    "                              K to a write (default 1), G microseconds between writes (default 0)\n"
    "  /events?count=N&rate=R      the same events, R a second on a fixed schedule\n"
    "  /echo (POST)                one event per line of the request body, one per interval\n"
    "  /malformed                  a stream with the mistakes ssecat --validate reports\n"
    "  /drop                       two events, then the stream ends inside the third\n"
    "  /resume?count=N             retry: 2000, then N events (default 3) with ids that\n"
    "                              go on after the Last-Event-ID sent, then the end\n"
    "  /ws/echo (WebSocket)        every message back as it came, text as text, binary as binary\n"
    "  /ws/feed (WebSocket)        one text message per interval: JSON with the server time and a\n"
    "                              counter; after --count messages the server closes (1000)\n"
    "  /                           a short description\n"
    "\n"
    "The WebSocket endpoints answer on both ports (ws:// and wss://) and accept permessage-deflate,\n"
    "or deflate-frame from a client that offers only that.\n";

// Filled once by ParseOptions in main and only read after that. NewServer's handler refers to it
// by reference, so it must outlive both servers, as main's const local does.
struct TOptions {
  // Zero lets the system pick a free port; main then reads the port actually bound from the
  // server's first binding.
  int HttpPort = 8090;
  int HttpsPort = 8443;
  bool Https = true;
  int IntervalMs = 1000;
  // ParseOptions accepts --count only from 1 upward, so zero arises only when the option is left
  // out.
  long long Count = 0;  // 0: endless
  // Empty after parsing only when no nonempty --cert-dir was given and neither XDG_CACHE_HOME nor
  // HOME names a folder. EnsureDemoCertificate then raises, and main serves http only.
  std::string CertDir;
};

// Status 2 marks bad usage. Fail is called only while options are parsed, before any server
// exists.
[[noreturn]] void Fail(const std::string& AText) {
  std::fprintf(stderr, "sse-demo-server: %s\n", AText.c_str());
  std::exit(2);
}

// Consumes the option's value by advancing AIndex past it, so the caller's loop resumes after the
// value. Only a whole decimal text is taken: '12x', an empty text and values beyond long long
// (errno set) are refused, as is anything outside AMin..AMax. For example, --http-port 70000 fails
// with "is not a number from 0 to 65535".
long long NumberOption(int& AIndex, int AArgc, char** AArgv, long long AMin, long long AMax) {
  const std::string name = AArgv[AIndex];
  // An option given as the last argument has no value to read.
  if (AIndex + 1 >= AArgc) Fail(name + " needs a value");
  const char* text = AArgv[++AIndex];
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < AMin || value > AMax)
    Fail(name + ": '" + text + "' is not a number from " + std::to_string(AMin) + " to " + std::to_string(AMax));
  return value;
}

// Walks argv once, so a later option overrides an earlier one. --help exits before the certificate
// folder is looked up.
TOptions ParseOptions(int AArgc, char** AArgv) {
  TOptions o;
  for (int i = 1; i < AArgc; ++i) {
    const std::string a = AArgv[i];
    // The range check inside NumberOption keeps the value within int before the cast.
    if (a == "--http-port") o.HttpPort = static_cast<int>(NumberOption(i, AArgc, AArgv, 0, 65535));
    else if (a == "--https-port") o.HttpsPort = static_cast<int>(NumberOption(i, AArgc, AArgv, 0, 65535));
    else if (a == "--no-https") o.Https = false;
    else if (a == "--interval-ms") o.IntervalMs = static_cast<int>(NumberOption(i, AArgc, AArgv, 0, 86400000));
    else if (a == "--count") o.Count = NumberOption(i, AArgc, AArgv, 1, INT64_MAX);
    else if (a == "--cert-dir") {
      // The folder text is taken as given, without any check; EnsureDemoCertificate reports a
      // folder it cannot create.
      if (i + 1 >= AArgc) Fail("--cert-dir needs a value");
      o.CertDir = AArgv[++i];
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      Fail("unknown option " + a + " (--help lists them)");
    }
  }
  // The default folder is looked up only when no folder was given, because an explicit one must
  // win.
  if (o.CertDir.empty()) o.CertDir = demo::DefaultCertificateFolder();
  return o;
}

// Microseconds on CLOCK_MONOTONIC, which clock changes do not move. It is used for the /events
// stamps, the pacing and the feed's deadlines; only the difference between two values has a
// meaning.
int64_t MonotonicMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Local wall-clock time with milliseconds and the %z offset, in the form
// YYYY-MM-DDTHH:MM:SS.mmm+hhmm. localtime_r is the reentrant form of the conversion.
std::string LocalTimeText() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  char text[64];
  // strftime returns the count of characters it wrote, so the milliseconds and the zone are
  // appended exactly at the end of the seconds.
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &local);
  // tv_nsec / 1000000 lies from 0 to 999 and is padded to three digits: 5000000 ns becomes ".005".
  std::snprintf(text + n, sizeof text - n, ".%03ld%s", ts.tv_nsec / 1000000, zone);
  return text;
}

// A query parameter the benchmark endpoints cannot use: answered 400.
class EBadParameter : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Returns ADefault when the parameter is absent. A present parameter that is not an integer, or
// that lies outside AMin..AMax, raises EBadParameter, which Handle turns into a 400 with this text
// as the body. For example, /stream?chunk=0 gets "must be a number from 1 to 1048576".
int64_t Param(const TIdHTTPRequestInfo& ARequest, const String& AName, int64_t ADefault, int64_t AMin, int64_t AMax) {
  const TStrings& params = ARequest.Params();
  const int i = params.IndexOfName(AName);
  if (i < 0) return ADefault;
  int64_t value = 0;
  if (!TryStrToInt64(params.ValueFromIndex(i), value) || value < AMin || value > AMax)
    throw EBadParameter(ToUtf8(u"The parameter " + AName + u" must be a number from " + IntToStr(AMin) + u" to " +
                               IntToStr(AMax) + u".\r\n"));
  return value;
}

// Each caller runs this before its first WriteChunk or QueueChunk, after all its Param calls.
void StartEventStream(TIdHTTPResponseInfo& AResponse) {
  AResponse.SetContentType(u"text/event-stream");
  AResponse.CustomHeaders().AddValue(u"Cache-Control", u"no-store");
}

// For debugging clients: every line a client ignores or that is likely a mistake, behind
// headers that let proxies buffer the stream.
void ServeMalformed(TIdContext& AContext, TIdHTTPResponseInfo& AResponse) {
  using namespace std::string_literals;
  // The content type is set directly rather than through StartEventStream, so no Cache-Control
  // header goes with this stream.
  AResponse.SetContentType(u"text/event-stream");
  AResponse.CustomHeaders().AddValue(u"X-Accel-Buffering", u"yes");
  // The NUL event needs the s suffix: as a plain C string it would end at the NUL and lose the
  // rest of the event. The literals are split so that the "2" after \0 and the "a" after \xBF are
  // not read as part of the escapes.
  const std::string events[] = {
      ": every event below has a mistake in it\n\n",
      "data:no blank after the colon\n\n",
      "colour: red\ndata: an unknown field above\n\n",
      "retry: soon\ndata: a retry that is not a number above\n\n",
      "id: 4\0" "2\ndata: an id containing NUL above\n\n"s,
      "data: \xEF\xBB\xBF" "a byte order mark inside\n\n",
      "data: lines ending in CR alone\r\r",
  };
  // Each event goes in its own chunk, 100 ms apart, so a client sees them one at a time. A failed
  // write or a false Wait ends the handler.
  for (const std::string& event : events)
    if (!AResponse.WriteChunk(event) || !AContext.Wait(100)) return;
}

// Two events, then the stream ends inside the third.
void ServeDrop(TIdContext& AContext, TIdHTTPResponseInfo& AResponse) {
  StartEventStream(AResponse);
  // The third piece has no blank line after it, so the response ends with an event that was never
  // completed.
  const char* const pieces[] = {"id: 1\ndata: first\n\n", "id: 2\ndata: second\n\n", "id: 3\ndata: the third, cut"};
  for (const char* piece : pieces)
    if (!AResponse.WriteChunk(std::string_view(piece)) || !AContext.Wait(100)) return;
}

// Reconnection: the retry interval first, then events numbered on from Last-Event-ID.
void ServeResume(TIdContext& AContext, const TIdHTTPRequestInfo& ARequest, TIdHTTPResponseInfo& AResponse) {
  // Parsed before any header is set, so that a bad count can still be answered with a 400.
  const int64_t count = Param(ARequest, u"count", 3, 1, 1000000);
  StartEventStream(AResponse);
  // A missing or non-numeric Last-Event-ID gives 0, and so do negative ones. For example,
  // Last-Event-ID: 7 with count 3 gives the ids 8, 9 and 10.
  long long last = StrToInt64Def(ARequest.RawHeaders().GetValue(u"Last-Event-ID"), 0);
  if (last < 0) last = 0;
  // The retry line goes out at once. Every event after it waits 100 ms first, unlike /sse.php,
  // whose first event is immediate.
  if (!AResponse.WriteChunk(std::string_view("retry: 2000\n\n"))) return;
  for (int64_t i = 1; i <= count; ++i) {
    const std::string event = "id: " + std::to_string(last + i) + "\ndata: event " + std::to_string(last + i) + "\n\n";
    if (!AContext.Wait(100) || !AResponse.WriteChunk(event)) return;
  }
}

// Endless unless --count is set. The first event goes out at once and each later one after
// IntervalMs; the Wait ends the loop early once it returns false.
void ServeSSE(const TOptions& AOptions, TIdContext& AContext, const TIdHTTPRequestInfo& ARequest,
              TIdHTTPResponseInfo& AResponse) {
  StartEventStream(AResponse);
  // A client that reconnects with the last id it saw continues after it.
  long long counter = StrToInt64Def(ARequest.RawHeaders().GetValue(u"Last-Event-ID"), 0);
  // For example, Last-Event-ID: 41 makes the first event carry id 42.
  if (counter < 0) counter = 0;
  for (long long sent = 0; AOptions.Count == 0 || sent < AOptions.Count; ++sent) {
    if (sent > 0 && !AContext.Wait(AOptions.IntervalMs)) return;
    ++counter;
    // Every event has the name tick, and its data is JSON holding the local time and the same
    // number as the id.
    const std::string event = "id: " + std::to_string(counter) + "\nevent: tick\ndata: {\"time\":\"" +
                              LocalTimeText() + "\",\"counter\":" + std::to_string(counter) + "}\n\n";
    if (!AResponse.WriteChunk(event)) return;
  }
}

// Chunks are queued up to this many bytes and then sent in one write, so that the
// sender stays ahead of any client even with tiny chunks.
constexpr size_t kSendBlock = 256 * 1024;

// ATotal bytes of event-stream lines in pieces of AChunk: chunks of that size, or with
// a close-delimited answer the same bytes unframed.
void SendBytes(TIdHTTPResponseInfo& AResponse, int64_t ATotal, int64_t AChunk) {
  // One buffer of event-stream lines, made once: every piece is a slice of it.
  const std::string line = "data: 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXY\n\n";
  // Built once: the line is repeated until at least AChunk bytes, then cut, so a piece may end
  // mid-line. With the 69-byte line and a chunk of 100, two lines (138 bytes) are cut to 100,
  // leaving 31 bytes of the second line.
  std::string block;
  // The loop can overshoot AChunk by less than one line, so this reserve avoids any reallocation.
  block.reserve(static_cast<size_t>(AChunk) + line.size());
  while (block.size() < static_cast<size_t>(AChunk)) block += line;
  block.resize(static_cast<size_t>(AChunk));
  size_t queued = 0;
  // Each piece is the start of the block, so the last one is shorter. For example, a total of
  // 40000 with chunk 16384 gives 16384, 16384 and 7232. A total of 0 queues nothing.
  for (int64_t left = ATotal; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, AChunk));
    if (!AResponse.QueueChunk(std::string_view(block.data(), n))) return;
    left -= static_cast<int64_t>(n);
    queued += n;
    // Flushes once at least kSendBlock bytes are queued. With 16384-byte pieces that is every 16th
    // piece, 262144 bytes.
    if (queued >= kSendBlock) {
      if (!AResponse.Flush()) return;
      queued = 0;
    }
  }
  // Sends whatever is left below kSendBlock. Its result is not needed, because nothing follows it.
  AResponse.Flush();
}

void ServeBytes(const TIdHTTPRequestInfo& ARequest, TIdHTTPResponseInfo& AResponse) {
  // The defaults are 1 MiB in 16384-byte chunks. The chunk is capped at 1 MiB because SendBytes
  // holds one block of that size.
  const int64_t total = Param(ARequest, u"bytes", 1 << 20, 0, INT64_MAX);
  const int64_t chunk = Param(ARequest, u"chunk", 16384, 1, 1 << 20);
  StartEventStream(AResponse);
  SendBytes(AResponse, total, chunk);
}

void ServeUntilClose(const TIdHTTPRequestInfo& ARequest, TIdHTTPResponseInfo& AResponse) {
  const int64_t total = Param(ARequest, u"bytes", 1 << 20, 0, INT64_MAX);
  StartEventStream(AResponse);
  // No Content-Length and no chunked coding, so the client can tell the end only by the close.
  AResponse.SetCloseDelimited(true);
  // Pieces of kSendBlock fill the queue to its limit each time, so every piece becomes one 256 KiB
  // write.
  SendBytes(AResponse, total, kSendBlock);
}

// Sleeps AMicroseconds; false when the client went away or the server stops meanwhile.
bool Pause(TIdContext& AContext, int64_t AMicroseconds) {
  // From 1 ms upward the wait is in whole milliseconds, and the rest is dropped: 2500 us waits 2
  // ms.
  if (AMicroseconds >= 1000) return AContext.Wait(static_cast<int32_t>(AMicroseconds / 1000));
  // Only pauses below 1000 us reach this branch, so the nanoseconds stay below one second as
  // timespec requires. Afterwards only Stopping is checked, not whether the client left.
  const timespec pause{0, static_cast<long>(AMicroseconds * 1000)};
  nanosleep(&pause, nullptr);
  return !AContext.Stopping();
}

// One event of /events: its number and the monotonic time it was made.
std::string_view TimedEvent(char (&ABuffer)[96], int64_t ANumber) {
  // The longest text, with two 20-character numbers, is 58 bytes, so it fits in 96 and n is the
  // full length. The view points into ABuffer and holds only until the next call reuses it.
  const int n = std::snprintf(ABuffer, sizeof ABuffer, "id: %lld\ndata: t_us=%lld\n\n", static_cast<long long>(ANumber),
                              static_cast<long long>(MonotonicMicroseconds()));
  return std::string_view(ABuffer, static_cast<size_t>(n));
}

// ARate events a second on a fixed schedule (event i is due i/ARate seconds after the
// start), so that the rate holds however long each write takes: the events due at a
// wake-up go out in one write, and the sender wakes at most once a millisecond.
void SendPacedEvents(TIdContext& AContext, TIdHTTPResponseInfo& AResponse, int64_t ACount, int64_t ARate) {
  char event[96];
  const int64_t start = MonotonicMicroseconds();
  for (int64_t sent = 0; sent < ACount;) {
    // The count of events due so far, capped at ACount. The +1 sends event 1 at start. For
    // example, at rate 1000 and 2500 us elapsed: 2500*1000/1000000 + 1 = 3 events in total.
    const int64_t due = std::min(ACount, (MonotonicMicroseconds() - start) * ARate / 1000000 + 1);
    for (; sent < due; ++sent)
      if (!AResponse.QueueChunk(TimedEvent(event, sent + 1))) return;
    if (!AResponse.Flush()) return;
    if (sent < ACount) {
      // The time at which the first event not yet sent is due. For example, at rate 100 with 3
      // sent, it is start + 30000 us.
      const int64_t next = start + sent * 1000000 / ARate;
      // At least 1000 us even when that time has already passed, so the loop wakes at most once a
      // millisecond and Pause always takes its Wait path.
      if (!Pause(AContext, std::max<int64_t>(next - MonotonicMicroseconds(), 1000))) return;
    }
  }
}

void ServeTimedEvents(TIdContext& AContext, const TIdHTTPRequestInfo& ARequest, TIdHTTPResponseInfo& AResponse) {
  // A count of 0 is allowed and sends only the headers. A rate of 0 selects the batch and gap
  // mode.
  const int64_t count = Param(ARequest, u"count", 1000, 0, INT64_MAX);
  const int64_t batch = Param(ARequest, u"batch", 1, 1, 1 << 20);
  const int64_t gap = Param(ARequest, u"gap_us", 0, 0, 10000000);
  const int64_t rate = Param(ARequest, u"rate", 0, 0, 10000000);
  StartEventStream(AResponse);
  // With a rate, batch and gap are still parsed, so a bad value still gets a 400, but they are not
  // used.
  if (rate > 0) return SendPacedEvents(AContext, AResponse, count, rate);
  char event[96];
  for (int64_t i = 1; i <= count; ++i) {
    // The stamp is taken as the event is made, so a batch's first events carry the wait
    // for the rest of their batch.
    if (!AResponse.QueueChunk(TimedEvent(event, i))) return;
    // Writes after every batch-th event and after the last one. For example, count 10 with batch 4
    // writes after events 4, 8 and 10.
    if (i % batch != 0 && i != count) continue;
    if (!AResponse.Flush()) return;
    // No pause follows the last write, so the response ends right away.
    if (gap > 0 && i != count && !Pause(AContext, gap)) return;
  }
}

// One event per line of a POST body (CR LF, LF or a last line without end), at the
// interval of /sse.php, so that a client shows each as it comes.
void ServeEcho(const TOptions& AOptions, TIdContext& AContext, const TIdHTTPRequestInfo& ARequest,
               TIdHTTPResponseInfo& AResponse) {
  // Any method other than POST gets 405 with an Allow header and a plain text body, before any
  // event-stream header is set.
  if (ARequest.Command() != u"POST") {
    AResponse.SetResponseNo(405);
    AResponse.CustomHeaders().AddValue(u"Allow", u"POST");
    AResponse.SetContentText(u"POST the lines to echo.\r\n");
    return;
  }
  StartEventStream(AResponse);
  const std::string_view body(reinterpret_cast<const char*>(ARequest.Body().data()), ARequest.Body().size());
  int64_t number = 0;
  // For example, the body "a\r\nb\n\nc" gives four events: a, b, an empty data line, and c. A body
  // ending in LF yields no empty last event, because start then equals the size. An empty body
  // yields only the headers.
  for (size_t start = 0; start < body.size();) {
    size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;
    // The first event goes out at once, and each later one after the interval.
    if (number > 0 && !AContext.Wait(AOptions.IntervalMs)) return;
    ++number;
    std::string event = "id: " + std::to_string(number) + "\ndata: ";
    event += line;
    event += "\n\n";
    if (!AResponse.WriteChunk(event)) return;
  }
}

// /ws/echo: every message back unchanged, as conformance test clients expect of an echo.
void ServeWebSocketEcho(TIdContext& AContext, const TIdHTTPRequestInfo& ARequest, TIdHTTPResponseInfo& AResponse) {
  // When Accept refuses the upgrade, the handler returns at once without sending anything itself.
  TvynWSSession session(AContext);
  if (!session.Accept(ARequest, AResponse)) return;
  TvynWSMessage message;
  while (session.Receive(message)) session.Send(message.Type, message.Data);
}

// /ws/feed: what /sse.php sends as events, as text messages at the same interval. What
// the client sends is read (its pings answered, its close noticed) and dropped.
void ServeWebSocketFeed(const TOptions& AOptions, TIdContext& AContext, const TIdHTTPRequestInfo& ARequest,
                        TIdHTTPResponseInfo& AResponse) {
  TvynWSSession session(AContext);
  if (!session.Accept(ARequest, AResponse)) return;
  TvynWSMessage ignored;
  // The counter starts at 1, and the loop runs only while the session is open.
  for (long long counter = 1; session.Open(); ++counter) {
    const std::string text = "{\"time\":\"" + LocalTimeText() + "\",\"counter\":" + std::to_string(counter) + "}";
    session.Send(wsoText, TIdBytesView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    // For example, --count 3 sends counters 1, 2 and 3, then a close with the normal code.
    if (AOptions.Count != 0 && counter >= AOptions.Count) {
      session.Close(wscNormal, u"the feed ended");
      return;
    }
    // Receive is called with the time left until the deadline, rounded up to whole milliseconds:
    // 1500 us left gives 2 ms. A message or ping that arrives early returns before the deadline,
    // so the loop calls Receive again until the deadline passes or the session closes.
    const int64_t due = MonotonicMicroseconds() + int64_t{AOptions.IntervalMs} * 1000;
    do {
      const int64_t left = std::max<int64_t>(due - MonotonicMicroseconds(), 0);
      session.Receive(ignored, static_cast<int32_t>((left + 999) / 1000));
    } while (session.Open() && MonotonicMicroseconds() < due);
  }
}

// Plain text served at both / and /index.html, with the interval from the options filled in.
String IndexPage(const TOptions& AOptions) {
  String text =
      u"sse-demo-server\r\n\r\n"
      u"/sse.php is a Server-Sent Events endpoint (text/event-stream): every " +
      IntToStr(AOptions.IntervalMs) +
      u" ms it sends one event with an id line, an event line and a data line holding the server time and a "
      u"counter.\r\n"
      u"Open it with an event-stream client, or: curl -N <this address>/sse.php\r\n\r\n"
      u"For benchmarks: /stream?bytes=N&chunk=M sends N bytes in chunks of M; /until-close?bytes=N sends N bytes "
      u"without length or chunked coding and closes; /events?count=N&batch=K&gap_us=G sends N small events, each "
      u"with a monotonic time stamp in microseconds, K to a write, G microseconds apart; with &rate=R instead "
      u"of K and G, R events a second on a fixed schedule.\r\n"
      u"/echo answers a POST with one event per line of its body.\r\n\r\n"
      u"For debugging clients: /malformed has a mistake in every event, /drop ends inside an event, "
      u"/resume?count=N sends a retry interval and N events numbered on from the Last-Event-ID sent.\r\n\r\n"
      u"WebSocket (ws:// on the http port, wss:// on the https port, permessage-deflate or deflate-frame when "
      u"offered): /ws/echo "
      u"sends every message back as it came, text as text and binary as binary; /ws/feed sends one text message "
      u"every " +
      IntToStr(AOptions.IntervalMs) + u" ms, JSON with the server time and a counter.\r\n";
  return text;
}

// Dispatches on the path alone; only /echo looks at the method. The four endpoints that read query
// parameters sit inside the try, so EBadParameter becomes a 400. Each of them calls Param before
// writing anything, so the status can still be changed.
void Handle(const TOptions& AOptions, TIdContext* AContext, TIdHTTPRequestInfo* ARequest,
            TIdHTTPResponseInfo* AResponse) {
  const String& doc = ARequest->Document();
  try {
    if (doc == u"/stream") ServeBytes(*ARequest, *AResponse);
    else if (doc == u"/until-close") ServeUntilClose(*ARequest, *AResponse);
    else if (doc == u"/events") ServeTimedEvents(*AContext, *ARequest, *AResponse);
    else if (doc == u"/resume") ServeResume(*AContext, *ARequest, *AResponse);
    // Returns once one of those four has served. Every other path falls through to the chain
    // below, outside the try.
    if (doc == u"/stream" || doc == u"/until-close" || doc == u"/events" || doc == u"/resume") return;
  } catch (const EBadParameter& E) {
    AResponse->SetResponseNo(400);
    // The message built in Param, with its CR LF, becomes the body.
    AResponse->SetContentText(FromUtf8(E.what()));
    return;
  }
  if (doc == u"/sse.php") {
    ServeSSE(AOptions, *AContext, *ARequest, *AResponse);
  } else if (doc == u"/ws/echo") {
    ServeWebSocketEcho(*AContext, *ARequest, *AResponse);
  } else if (doc == u"/ws/feed") {
    ServeWebSocketFeed(AOptions, *AContext, *ARequest, *AResponse);
  } else if (doc == u"/echo") {
    ServeEcho(AOptions, *AContext, *ARequest, *AResponse);
  } else if (doc == u"/malformed") {
    ServeMalformed(*AContext, *AResponse);
  } else if (doc == u"/drop") {
    ServeDrop(*AContext, *AResponse);
  } else if (doc == u"/" || doc == u"/index.html") {
    AResponse->SetContentText(IndexPage(AOptions));
  } else {
    AResponse->SetResponseNo(404);
    AResponse->SetContentText(u"Not found. The event stream is at /sse.php.\r\n");
  }
}

std::unique_ptr<TvynWSHTTPServer> NewServer(const TOptions& AOptions, int APort) {
  auto server = std::make_unique<TvynWSHTTPServer>();
  server->SetPort(APort);
  server->SSLOptions()->SetPort(APort);
  server->Bindings().Add(u"127.0.0.1", static_cast<uint16_t>(APort));
  server->OnCommandGet = [&AOptions](TIdContext* AContext, TIdHTTPRequestInfo* ARequest,
                                     TIdHTTPResponseInfo* AResponse) { Handle(AOptions, AContext, ARequest, AResponse); };
  return server;
}

}  // namespace

int main(int argc, char** argv) {
  // The order matters: options first, then the certificate, which may run openssl, then the signal
  // mask before any server starts, then listening, then sigwait.
  const TOptions options = ParseOptions(argc, argv);

  // Stays null when https is off or cannot be served; the code below tests it before each use.
  std::unique_ptr<TvynWSHTTPServer> https;
  std::string caFile;
  if (options.Https) {
    // The certificate is made on the first start even while this build cannot serve
    // https yet, so that the first https start does not wait for it.
    try {
      bool made = false;
      // made tells only whether a new set was created during this call.
      const demo::TDemoCertificate cert = demo::EnsureDemoCertificate(options.CertDir, made);
      if (made)
        std::fprintf(stderr, "sse-demo-server: made a certificate and the local CA that signed it in %s\n",
                     options.CertDir.c_str());
      caFile = cert.CAFile;
      // An empty factory means no TLS handler is built in. The certificate is kept anyway.
      if (TvynWSHTTPServer::DefaultTLSIOHandlerFactory()) {
        https = NewServer(options, options.HttpsPort);
        https->SetSSL(true);
        // The paths are converted from UTF-8 because the SSL options take String.
        https->SSLOptions()->SetCertFile(FromUtf8(cert.CertFile));
        https->SSLOptions()->SetKeyFile(FromUtf8(cert.KeyFile));
      } else {
        std::fprintf(stderr,
                     "sse-demo-server: https is not available: this build has no TLS I/O handler; serving http "
                     "only\n");
      }
    } catch (const std::exception& E) {
      // Any failure with the certificate only drops https; the program goes on with http.
      std::fprintf(stderr, "sse-demo-server: https is not available: %s; serving http only\n", E.what());
    }
  }

  // Ctrl-C and SIGTERM are taken by the main thread alone: blocked before any server
  // thread starts, so that every thread inherits the mask, and then waited for.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Ignored, so that a write to a client that has closed fails as an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<TvynWSHTTPServer> http = NewServer(options, options.HttpPort);
  try {
    http->SetActive(true);
    // The port actually bound, read from the first binding; it differs from the option when 0
    // asked for a free port.
    const unsigned httpPort = http->Bindings().Items(0)->Port();
    std::printf("sse-demo-server: http://127.0.0.1:%u/sse.php\n", httpPort);
    std::printf("sse-demo-server: ws://127.0.0.1:%u/ws/echo and ws://127.0.0.1:%u/ws/feed\n", httpPort, httpPort);
    if (https) {
      try {
        // An https listen failure, such as a port in use, drops https alone; http stays active.
        https->SetActive(true);
        const unsigned httpsPort = https->Bindings().Items(0)->Port();
        std::printf("sse-demo-server: https://127.0.0.1:%u/sse.php\n", httpsPort);
        std::printf("sse-demo-server: wss://127.0.0.1:%u/ws/echo and wss://127.0.0.1:%u/ws/feed\n", httpsPort,
                    httpsPort);
        std::printf("sse-demo-server: its certificate verifies with ssecat --ca %s\n", caFile.c_str());
      } catch (const std::exception& E) {
        std::fprintf(stderr, "sse-demo-server: https is not available: %s; serving http only\n", E.what());
        https.reset();
      }
    }
  } catch (const std::exception& E) {
    // The requested port is reported, which is 0 when a free one was asked for.
    std::fprintf(stderr, "sse-demo-server: cannot listen on 127.0.0.1:%d: %s\n", options.HttpPort, E.what());
    // Status 1, as distinct from 2 for bad usage.
    return 1;
  }
  std::printf("sse-demo-server: Ctrl-C stops\n");
  // Flushed so that a script reading standard output through a pipe sees the addresses before the
  // main thread blocks in sigwait.
  std::fflush(stdout);

  int received = 0;
  // sigwait returns nonzero only on an error, so the loop retries until SIGINT or SIGTERM arrives.
  while (sigwait(&stopSignals, &received) != 0) {
  }
  std::fprintf(stderr, "sse-demo-server: stopping (%s)\n", received == SIGINT ? "SIGINT" : "SIGTERM");
  // https is deactivated before http, and both before main returns, while the options their
  // handlers refer to still exist.
  if (https) https->SetActive(false);
  http->SetActive(false);
  return 0;
}
