// An event stream that outlives its connections: TvynEventSource asks for the stream
// with a component, hands on every block as it arrives and the events parsed from it,
// and, when the connection drops, asks again after the retry interval with the id of the
// last event, as a browser's event source does.
//
//   TvynEventSource source;
//   source.Request().URL = u"https://host/stream";
//   source.OnEvent = [](const TvynEventStreamEvent& AEvent, TvynEventSourceClock::time_point) { ... };
//   source.Run();  // until Close (from any thread), or until the stream ends for good
//
// Every attempt is a whole request of the component: its proxy, TLS, credentials and
// token settings apply to each (set them on Client()).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "vynEventStreamParser.h"
#include "vynHTTP_Client.h"

namespace vyn {

// The connection was silent for longer than the idle watch allows.
VYN_EXCEPTION_CLASS(EvynIdleTimeout, EIdReadTimeout);

using TvynEventSourceClock = std::chrono::steady_clock;

// How long to wait before the next attempt. After a stream that brought events, the
// server's retry interval (the default before it set one); after each further attempt
// that brought none, twice as long as before, up to the maximum, less a random quarter
// so that many clients cut off at once do not all come back at once.
class TvynReconnectPolicy {
public:
  TvynReconnectPolicy(int AMaxRetries, int64_t AMaxBackoffMs, int64_t ADefaultRetryMs)
      : FMaxRetries(AMaxRetries), FMaxBackoffMs(AMaxBackoffMs), FDefaultRetryMs(ADefaultRetryMs) {}
  // The wait in milliseconds before the next attempt, or -1 when AMaxRetries attempts in
  // a row brought no event (AMaxRetries < 0: no limit). AServerRetryMs -1: none set.
  int64_t NextDelay(int64_t AServerRetryMs, bool AGotEvents);
  // Attempts in a row that brought no event.
  int Attempts() const { return FAttempts; }

private:
  int FMaxRetries;
  int64_t FMaxBackoffMs;
  int64_t FDefaultRetryMs;
  int FAttempts = 0;
};

// How long a connection may stay silent before it counts as dead (a peer gone without a
// close leaves a receive waiting for ever): a fixed time, or learnt, several times the
// longest gap between blocks seen over the first minutes, and no limit before the first
// gap. The time runs from the start of each attempt, so the connect, the proxy's and
// the TLS handshakes count as silence too. Block runs on the stream's thread; AllowedMs
// and Expired on any.
class TvynIdleWatch {
public:
  static constexpr int64_t Learnt = -1;
  static constexpr int kFactor = 3;
  static constexpr int64_t kLearnMs = 120000;
  static constexpr int64_t kMinimumMs = 1000;

  // AFixedMs Learnt: learnt; 0: no watch.
  explicit TvynIdleWatch(int64_t AFixedMs) : FFixedMs(AFixedMs) {}
  // An attempt starts: the wait before its first block is not a gap.
  void Connecting();
  void Block();
  // The silence allowed now in milliseconds; 0: no limit.
  int64_t AllowedMs() const;
  // Whether the silence since the last block (or the attempt's start) has passed it.
  bool Expired() const;
  // Why a silence of AllowedMs ended the connection.
  String Reason() const;

private:
  int64_t NowMs() const;

  int64_t FFixedMs;
  TvynEventSourceClock::time_point FStart = TvynEventSourceClock::now();
  std::atomic<int64_t> FLastMs{0};          // since FStart: last block or attempt start
  std::atomic<bool> FGap{false};            // FLastMs is a block, so the next block makes a gap
  std::atomic<int64_t> FLongestGapMs{0};    // 0: none seen yet
};

enum TvynEventSourceState {
  essIdle,        // never run
  essConnecting,  // an attempt is under way, before its answer
  essOpen,        // the answer was an event stream: blocks and events arrive
  essWaiting,     // between two attempts
  essClosed       // the run has ended
};

enum TvynEventSourceEndReason {
  eseClosed,          // Close, or a handler cancelled
  eseEnded,           // the server ended the stream and reconnecting is off
  eseNoContent,       // 204: the server has nothing more
  eseHTTPError,       // an error status, a redirect not followed, 401 and 407 included
  eseNotEventStream,  // with reconnecting on, an answer other than 200 with text/event-stream
  eseGaveUp,          // MaxRetries attempts in a row brought no event
  eseFailed           // a failure that is not asked again
};

// An attempt that ended otherwise than by Close.
struct TvynEventSourceError {
  std::exception_ptr Error;  // none when the server ended the stream
  String Message;            // for a person: what failed, naming the host, port or URL
  bool WillRetry = false;
  int64_t RetryInMs = -1;    // with WillRetry
};

struct TvynEventSourceEnd {
  TvynEventSourceEndReason Reason = eseClosed;
  std::exception_ptr Error;  // the failure that ended it, if one did
  String Message;            // for a person; empty for eseClosed, eseEnded and eseNoContent
};

struct TvynEventSourceRequest {
  String Method = u"GET";
  String URL;
  // Sent with every attempt from the position it had when the first began; not owned.
  TStream* Body = nullptr;
  // Non-empty: ";charset=UTF-8" is asked for.
  String Charset = u"UTF-8";
};

struct TvynEventSourceOptions {
  bool Reconnect = true;
  int64_t RetryMs = 3000;        // before the server sets one
  int64_t MaxBackoffMs = 60000;  // the longest wait between attempts
  int MaxRetries = -1;           // attempts in a row without an event; -1: no limit
  // 429 and 503 are asked again after their Retry-After (at least the usual wait, at
  // most MaxBackoffMs), instead of ending the stream as other error statuses do.
  bool RetryBusy = false;
  // TvynIdleWatch's: 0 none, TvynIdleWatch::Learnt, or milliseconds.
  int64_t IdleTimeoutMs = 0;
  // Each attempt goes through the proxy the environment names for the URL, or straight
  // to the server when it names none (ProxyFromEnvironment: https_proxy, http_proxy,
  // all_proxy, no_proxy); otherwise the component's own proxy settings apply.
  bool EnvironmentProxy = false;
  // The stack of the thread of Open, where the handlers run, in bytes; 0: the library's
  // choice (ThreadStackSize(), 8 MiB unless the program set another).
  size_t StackSize = 0;
};

// What went wrong, for a person: a refused or failed connection names the host and port
// ("cannot connect to HOST port PORT: Connection refused"), an unknown name the host, a
// TLS failure the host and the reason, an error status its status line and the URL. Text
// that came from the server has its control characters escaped.
String DescribeFailure(const std::exception& AError, TvynIdHTTP& AClient);

// What a source calls, all on the thread that runs it.
struct TvynEventSourceHandlers {
  // The answer is an event stream: its status and headers are in AResponse.
  std::function<void(const TIdHTTPResponse& AResponse)> OnOpen;
  // Every block of the body as it arrives, a view of the receive buffer valid only
  // during the call. Cancel ends the stream as Close does.
  std::function<void(TIdBytesView ABytes, bool& Cancel)> OnBlock;
  // The events parsed from the blocks, with the arrival of the block that completed each.
  std::function<void(const TvynEventStreamEvent& AEvent, TvynEventSourceClock::time_point AArrival)> OnEvent;
  TvynEventStreamCommentEvent OnComment;
  TvynEventStreamNoticeEvent OnNotice;
  std::function<void(const TvynEventSourceError& AError)> OnError;
  std::function<void(const TvynEventSourceEnd& AEnd)> OnEnd;
};

// Threads: distinct sources may run on different threads at once. Of one source, Run
// (or the thread of Open) drives the stream and calls every handler; Close and State are
// safe from any thread, a handler included; the settings (Client, Request, Options, the
// handlers, SetLastEventId) are made before a run, by one thread, and LastEventId is read
// on the run's thread or after the run. The destructor closes and waits for
// the thread of Open; a Run on another thread must have returned before. A handler may
// delete its source: the run then ends as after Close, calls no handler again and lets
// go of what it holds when it returns (an application's component must outlive it).
// OnEnd may also Open the source again.
class TvynEventSource {
  class TCore;
  // The state and the run, shared with the thread that runs it, so that the source may
  // go before its run has ended.
  std::shared_ptr<TCore> FCore;

public:
  // AClient: the component that makes the requests (not owned: an application's, with
  // its settings or a subclass of its own); none: one of the source's own.
  explicit TvynEventSource(TvynIdHTTP* AClient = nullptr);
  // Closes and waits for the source's thread (from one of its handlers: does not wait).
  ~TvynEventSource();
  TvynEventSource(const TvynEventSource&) = delete;
  TvynEventSource& operator=(const TvynEventSource&) = delete;

  TvynIdHTTP& Client();
  TvynEventSourceRequest& Request();
  TvynEventSourceOptions& Options();

  // Streams on the calling thread until the stream ends for good or Close is called.
  TvynEventSourceEnd Run();
  // Run on a thread of the source's own; OnEnd tells when it is over.
  void Open();
  // Ends the stream at once, whatever it is doing (resolving a name excepted, which
  // nothing interrupts): a request in progress is aborted, a wait ended; Run returns
  // (or the thread of Open ends) with eseClosed. Returns without waiting for that. A
  // Close while nothing runs ends the next run at its start.
  void Close();

  TvynEventSourceState State() const;
  // The id the next attempt resumes after; may be set before the first.
  String LastEventId() const;
  void SetLastEventId(const String& AValue);

  // The handlers (TvynEventSourceHandlers), set before a run.
  decltype(TvynEventSourceHandlers::OnOpen)& OnOpen;
  decltype(TvynEventSourceHandlers::OnBlock)& OnBlock;
  decltype(TvynEventSourceHandlers::OnEvent)& OnEvent;
  decltype(TvynEventSourceHandlers::OnComment)& OnComment;
  decltype(TvynEventSourceHandlers::OnNotice)& OnNotice;
  decltype(TvynEventSourceHandlers::OnError)& OnError;
  decltype(TvynEventSourceHandlers::OnEnd)& OnEnd;
};

}  // namespace vyn
