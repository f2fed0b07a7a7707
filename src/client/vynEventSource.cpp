#include "vynEventSource.h"

#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>

#include "vynHTTP.h"
#include "vynIdGlobalProtocols.h"
#include "vynIdHTTPDates.h"
#include "vynIdSSLOpenSSLHeaders.h"
#include "vynIdStack.h"
#include "vynRequestHeaders.h"
#include "vynRequestSetup.h"
#include "vynRunThread.h"
#include "vynThreads.h"

namespace vyn {

// ---- TvynReconnectPolicy -------------------------------------------------------------------

int64_t TvynReconnectPolicy::NextDelay(int64_t AServerRetryMs, bool AGotEvents) {
  if (AGotEvents) FAttempts = 0;
  if (FMaxRetries >= 0 && FAttempts >= FMaxRetries) return -1;
  int64_t delay = std::min(FMaxBackoffMs, AServerRetryMs >= 0 ? AServerRetryMs : FDefaultRetryMs);
  const int doublings = FAttempts++;
  if (doublings == 0) return delay;
  for (int i = 0; i < doublings && delay < FMaxBackoffMs; ++i) delay = std::min(FMaxBackoffMs, delay * 2);
  static thread_local std::minstd_rand random{std::random_device{}()};
  return delay - std::uniform_int_distribution<int64_t>(0, delay / 4)(random);
}

// ---- TvynIdleWatch -------------------------------------------------------------------------

int64_t TvynIdleWatch::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TvynEventSourceClock::now() - FStart).count();
}

void TvynIdleWatch::Connecting() {
  FGap = false;
  FLastMs = NowMs();
}

void TvynIdleWatch::Block() {
  const int64_t now = NowMs();
  if (FFixedMs == Learnt && FGap && now <= kLearnMs)
    FLongestGapMs = std::max<int64_t>({FLongestGapMs.load(), now - FLastMs, 1});
  FLastMs = now;
  FGap = true;
}

int64_t TvynIdleWatch::AllowedMs() const {
  if (FFixedMs != Learnt) return FFixedMs;
  if (FLongestGapMs == 0) return 0;
  return std::max(kMinimumMs, kFactor * FLongestGapMs.load());
}

bool TvynIdleWatch::Expired() const {
  const int64_t allowed = AllowedMs();
  return allowed > 0 && NowMs() - FLastMs >= allowed;
}

String TvynIdleWatch::Reason() const {
  char text[160];
  if (FFixedMs != Learnt) {
    std::snprintf(text, sizeof text, "no data for %.3f s: the connection looks dead",
                  static_cast<double>(FFixedMs) / 1000);
  } else {
    std::snprintf(text, sizeof text,
                  "no data for %.3f s, %d times the longest gap between blocks seen (%.3f s): the connection "
                  "looks dead",
                  static_cast<double>(AllowedMs()) / 1000, kFactor, static_cast<double>(FLongestGapMs) / 1000);
  }
  return FromUtf8(text);
}

// ---- DescribeFailure -----------------------------------------------------------------------

namespace {

// The library's message on one line: the line breaks some of them carry (a TLS failure
// and its reason) become blanks.
String TrimmedMessage(const Exception& AError) {
  String text = Trim(AError.Message());
  for (size_t at = text.find(u"\r\n"); at != String::npos; at = text.find(u"\r\n", at)) text.replace(at, 2, u" ");
  return text;
}

// The text of a socket error after its "Socket Error # N" line.
String SocketErrorText(const EIdSocketError& AError) {
  const String& message = AError.Message();
  const size_t end = message.find(u'\n');
  String text = end == String::npos ? message : Trim(StringView(message).substr(end + 1));
  if (!text.empty() && text.back() == u'.') text.pop_back();  // the number follows
  return text;
}

String PortText(TIdURI& AURI) {
  if (!AURI.Port().empty()) return AURI.Port();
  return TextEqualsIgnoreCase(AURI.Protocol(), u"https") ? u"443" : u"80";
}

}  // namespace

String DescribeFailure(const std::exception& AError, TvynIdHTTP& AClient) {
  const auto* error = dynamic_cast<const Exception*>(&AError);
  if (!error) return FromUtf8(AError.what());
  TIdURI& uri = AClient.URL();
  // A connection through a proxy is made to the proxy.
  const bool proxied = AClient.Proxy()->Enabled();
  // A name from a redirect is the server's text.
  const String host = EscapedControls(proxied ? AClient.Proxy()->Host() : uri.Host());
  const String port = proxied ? IntToStr(AClient.Proxy()->Port()) : PortText(uri);
  const String where = (proxied ? u"proxy " : u"") + host + u" port " + port;
  if (auto* status = dynamic_cast<const EIdHTTPProtocolException*>(error)) {
    const String line = EscapedControls(TrimmedMessage(*status));
    const int32_t code = status->ErrorCode();
    const String& location = AClient.Response().Location();
    if (code / 100 == 3 && code != 304 && !location.empty()) return line + u"; Location: " + EscapedControls(location);
    return line + u" (" + EscapedControls(uri.GetFullURI({})) + u")";
  }
  if (auto* socket = dynamic_cast<const EIdSocketError*>(error)) {
    const String number = u" (Socket Error # " + IntToStr(socket->LastError()) + u")";
    switch (socket->LastError()) {
      case Id_WSAHOST_NOT_FOUND:
      case Id_WSANO_DATA:
        return host + u": name not found" + number;
      case Id_WSATRY_AGAIN:
        return host + u": temporary failure in name resolution, try again" + number;
      case Id_WSAECONNREFUSED:
      case Id_WSAETIMEDOUT:
      case Id_WSAEHOSTUNREACH:
      case Id_WSAENETUNREACH:
        return u"cannot connect to " + where + u": " + SocketErrorText(*socket) + number;
      default:
        return where + u": " + SocketErrorText(*socket) + number;
    }
  }
  if (dynamic_cast<const EIdConnectTimeout*>(error)) return u"cannot connect to " + where + u": " + TrimmedMessage(*error);
  if (dynamic_cast<const EIdOpenSSLError*>(error))
    return u"TLS with " + EscapedControls(uri.Host()) + u" port " + PortText(uri) + u" failed: " + EscapedControls(TrimmedMessage(*error));
  return EscapedControls(TrimmedMessage(*error));
}

// ---- TvynEventSource -----------------------------------------------------------------------

class TvynEventSource::TCore : public TvynEventSourceHandlers, public std::enable_shared_from_this<TCore> {
public:
  explicit TCore(TvynIdHTTP* AClient);

  TvynEventSourceEnd Run();
  void Open();
  void Close();
  // The source is going (TvynRunThread::Release).
  void Release() { FRun.Release([this] { Close(); }); }

  std::unique_ptr<TvynIdHTTP> FOwnedClient;
  TvynIdHTTP* FClient;
  TvynEventSourceRequest FRequest;
  TvynEventSourceOptions FOptions;
  TvynEventStreamParser FParser;
  std::atomic<TvynEventSourceState> FState{essIdle};

private:
  template <class THandler, class... TArgs>
  void Call(const THandler& AHandler, TArgs&&... AArgs) {
    FRun.Call(AHandler, std::forward<TArgs>(AArgs)...);
  }
  // One request; the failure it ended with, if any.
  std::exception_ptr Attempt(int64_t AStartPosition);
  // What follows the attempt: an end, or the wait before the next one.
  std::optional<TvynEventSourceEnd> Judge(std::exception_ptr AFailure, TvynReconnectPolicy& APolicy,
                                          bool AGotEvents, int64_t& VDelay);
  // The end of a run: the watchdog joined, the component's handlers let go.
  void Stop(TThread& AWatchdog);
  void Report(TvynEventSourceEnd& AEnd, int64_t ADelay, String AMessage);
  // Waits AMs; false when closed meanwhile.
  bool Wait(int64_t AMs);
  void SetState(TvynEventSourceState AState);
  void Watchdog(TvynIdleWatch& AWatch);
  void Block(TIdBytesView ABytes, bool& Cancel);

  TvynIdleWatch* FIdle = nullptr;  // while Run runs with a watch
  TvynEventSourceClock::time_point FBlockTime;
  int64_t FAttemptEvents = 0;
  bool FAnswered = false;  // this attempt had an answer (a close before one is a failure)
  bool FOpened = false;    // this attempt's answer was an event stream
  bool FSentLastEventId = false;  // the Last-Event-ID line is the source's

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  bool FClosing = false;
  TvynRunThread FRun{FLock, u"The event source is already running."};
  std::atomic<bool> FIdleExpired{false};
  uint64_t FAttemptCount = 0;  // the watchdog's way of telling attempts apart
};

TvynEventSource::TCore::TCore(TvynIdHTTP* AClient) {
  if (!AClient) {
    FOwnedClient = std::make_unique<TvynHTTP1Client>();
    AClient = FOwnedClient.get();
  }
  FClient = AClient;
  // An event stream's request is small and its answer awaited: Nagle would hold the
  // request back for the server's delayed acknowledgement of what went before (the
  // end of a TLS handshake).
  FClient->SetUseNagle(false);
  FParser.OnEvent = [this](const TvynEventStreamEvent& AEvent) {
    ++FAttemptEvents;
    Call(OnEvent, AEvent, FBlockTime);
  };
  FParser.OnComment = [this](TIdBytesView AText) { Call(OnComment, AText); };
  FParser.OnNotice = [this](TvynEventStreamNotice ANotice, int64_t ALine, TIdBytesView ALineBytes) {
    Call(OnNotice, ANotice, ALine, ALineBytes);
  };
}

void TvynEventSource::TCore::SetState(TvynEventSourceState AState) {
  {
    std::lock_guard lock(FLock);
    FState = AState;
  }
  FChanged.notify_all();
}

void TvynEventSource::TCore::Open() {
  std::lock_guard lock(FLock);
  FRun.Start([self = shared_from_this()] { self->Run(); }, FOptions.StackSize);
}

void TvynEventSource::TCore::Close() {
  {
    std::lock_guard lock(FLock);
    FClosing = true;
    if (FState == essConnecting || FState == essOpen) FClient->Abort();
  }
  FChanged.notify_all();
}

bool TvynEventSource::TCore::Wait(int64_t AMs) {
  std::unique_lock lock(FLock);
  FState = essWaiting;
  FChanged.notify_all();
  return !FChanged.wait_for(lock, std::chrono::milliseconds(AMs), [this] { return FClosing; });
}

void TvynEventSource::TCore::Block(TIdBytesView ABytes, bool& Cancel) {
  FBlockTime = TvynEventSourceClock::now();
  if (FIdle) FIdle->Block();
  Call(OnBlock, ABytes, Cancel);
  if (Cancel) {
    std::lock_guard lock(FLock);
    FClosing = true;
    return;
  }
  // Events are parsed only from an event stream, and only for someone: the stream's place
  // is kept for reconnecting.
  if (FOpened && (FOptions.Reconnect || OnEvent || OnComment || OnNotice)) FParser.Feed(ABytes);
}

std::exception_ptr TvynEventSource::TCore::Attempt(int64_t AStartPosition) {
  // Header lines go out one character per byte: the id goes as its UTF-8 bytes. Once the
  // source has sent an id the line is its own, and an id the server emptied takes it away;
  // a line the application added stays until then.
  const std::string& id = FParser.LastEventIdBytes();
  if (!id.empty() || FSentLastEventId)
    FClient->Request().CustomHeaders().SetValues(
        u"Last-Event-ID", TextFromBytes8Bit(reinterpret_cast<const uint8_t*>(id.data()), id.size()));
  FSentLastEventId = !id.empty();
  if (FRequest.Body) FRequest.Body->SetPosition(AStartPosition);
  // A stream is asked for in HTTP/1.1 whatever the method: the engine would send a POST
  // as HTTP/1.0.
  const TIdHTTPOptions options = FClient->HTTPOptions();
  FClient->SetHTTPOptions(options + TIdHTTPOptions{hoKeepOrigProtocol});
  TScopeExit restore([&] { FClient->SetHTTPOptions(options); });
  FAttemptEvents = 0;
  FAnswered = false;
  FOpened = false;
  std::exception_ptr failure;
  try {
    CheckAbsoluteURL(FRequest.URL);
    if (FOptions.EnvironmentProxy) UseProxy(*FClient, pcEnvironment, String(), FRequest.URL);
    FClient->RequestSSE(FRequest.Method, FRequest.URL, FRequest.Body, FRequest.Charset);
  } catch (...) {
    failure = std::current_exception();
  }
  return failure;
}

void TvynEventSource::TCore::Report(TvynEventSourceEnd& AEnd, int64_t ADelay, String AMessage) {
  if (!OnError || FRun.Released()) return;
  TvynEventSourceError error;
  error.Error = AEnd.Error;
  error.Message = std::move(AMessage);
  error.WillRetry = ADelay >= 0;
  error.RetryInMs = ADelay;
  OnError(error);
}

std::optional<TvynEventSourceEnd> TvynEventSource::TCore::Judge(std::exception_ptr AFailure, TvynReconnectPolicy& APolicy,
                                                         bool AGotEvents, int64_t& VDelay) {
  TvynEventSourceEnd end;
  end.Error = AFailure;
  int64_t atLeast = 0;  // a Retry-After
  bool retry = FOptions.Reconnect;
  const int32_t code = FClient->Response().ResponseCode();
  if (AFailure) {
    try {
      std::rethrow_exception(AFailure);
    } catch (const EIdHTTPProtocolException& e) {
      end.Reason = eseHTTPError;
      end.Message = DescribeFailure(e, *FClient);
      retry = retry && FOptions.RetryBusy && (e.ErrorCode() == 429 || e.ErrorCode() == 503);
      if (retry) {
        const String after = Trim(FClient->Response().RawHeaders().Values(u"Retry-After"));
        TDateTime date = 0;
        if (!after.empty() && std::all_of(after.begin(), after.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
          atLeast = std::min<int64_t>(StrToInt64Def(after, 0), INT32_MAX / 1000) * 1000;
        else if (!after.empty() && TryParseHttpDate(after, date))
          atLeast = std::max<int64_t>(0, DateTimeToUnixMSec(date) - DateTimeToUnixMSec(Now()));
      }
    } catch (const EvynEventStreamTooLarge& e) {
      end.Reason = eseFailed;
      end.Message = e.Message();
      retry = false;
    } catch (const std::exception& e) {
      end.Reason = eseFailed;
      end.Message = DescribeFailure(e, *FClient);
      // A URL of a scheme never fetched, or a proxy setting that cannot be used, fails the
      // same way every time.
      if (dynamic_cast<const EIdUnknownProtocol*>(&e) || dynamic_cast<const EvynRequestSetting*>(&e)) retry = false;
    }
  } else if (code / 100 == 3 && code != 304) {
    // The redirect limit ended the call with a redirect as its answer.
    end.Reason = eseHTTPError;
    end.Message = EscapedControls(FClient->ResponseText()) + u"; Location: " +
                  EscapedControls(FClient->Response().Location());
    retry = false;
  } else if (code == 204) {
    end.Reason = eseNoContent;
    retry = false;
  } else if (retry && FAnswered && !FOpened) {
    // Anything else would come back the same.
    end.Reason = eseNotEventStream;
    end.Message = code == 200 ? u"not connecting again: the answer was " +
                                    EscapedControls(FClient->Response().ContentType()) + u", not text/event-stream"
                              : u"not connecting again: the answer was " + EscapedControls(FClient->ResponseText()) +
                                    u", not 200 OK";
    retry = false;
  } else {
    end.Reason = eseEnded;
  }
  if (!retry) {
    if (end.Reason != eseEnded && end.Reason != eseNoContent) Report(end, -1, end.Message);
    return end;
  }
  VDelay = APolicy.NextDelay(FParser.Retry(), AGotEvents);
  if (VDelay < 0) {
    end.Reason = eseGaveUp;
    end.Message = u"gave up after " + IntToStr(APolicy.Attempts()) + u" attempts without an event" +
                  (end.Message.empty() ? String() : u": " + end.Message);
    Report(end, -1, end.Message);
    return end;
  }
  // A Retry-After far ahead (an HTTP date centuries away) waits no longer than any wait.
  VDelay = std::max(VDelay, std::min(atLeast, FOptions.MaxBackoffMs));
  Report(end, VDelay, end.Message);
  return std::nullopt;
}

void TvynEventSource::TCore::Stop(TThread& AWatchdog) {
  {
    std::lock_guard lock(FLock);
    FRun.Leave();
    FState = essClosed;
    // A Close is for the run it ended (or the next one, when it came before).
    FClosing = false;
  }
  FChanged.notify_all();
  if (AWatchdog.Joinable()) AWatchdog.Join();
  FIdle = nullptr;
  {
    // A stream closed here ends inside an event through no fault of the server's; the
    // next run reads its stream from the start.
    const TvynEventStreamNoticeEvent notice = std::move(FParser.OnNotice);
    FParser.OnNotice = nullptr;
    FParser.Finish();
    FParser.OnNotice = notice;
  }
  // An abort that came after the last request (the idle watch's) does not outlive the run.
  FClient->ClearAbort();
  FClient->OnSSEBytes = nullptr;
  FClient->OnHeadersAvailable = nullptr;
}

void TvynEventSource::TCore::Watchdog(TvynIdleWatch& AWatch) {
  std::unique_lock lock(FLock);
  uint64_t fired = 0;  // the attempt the watch ended last
  while (FRun.Running()) {
    const bool attempt = (FState == essConnecting || FState == essOpen) && fired != FAttemptCount;
    const int64_t allowed = AWatch.AllowedMs();
    if (attempt && allowed > 0 && AWatch.Expired()) {
      fired = FAttemptCount;
      FIdleExpired = true;
      FClient->Abort();
      continue;
    }
    // Woken by a change of state, else soon enough to see the silence pass its limit.
    FChanged.wait_for(lock, std::chrono::milliseconds(attempt && allowed > 0 ? std::min<int64_t>(allowed, 50) : 200));
  }
}

TvynEventSourceEnd TvynEventSource::TCore::Run() {
  {
    std::lock_guard lock(FLock);
    FRun.Enter();
  }
  FClient->OnSSEBytes = [this](TObject*, TIdBytesView ABytes, bool& Cancel) { Block(ABytes, Cancel); };
  FClient->OnHeadersAvailable = [this](TObject*, TIdHeaderList&, bool&) {
    TIdHTTPResponse& response = FClient->Response();
    FAnswered = true;
    // Only this is a stream: any other answer dispatches no event.
    if (response.ResponseCode() != 200 || !HasMediaType(response.ContentType(), u"text/event-stream")) return;
    FOpened = true;
    SetState(essOpen);
    Call(OnOpen, response);
  };
  std::optional<TvynIdleWatch> idle;
  TThread watchdog;
  if (FOptions.IdleTimeoutMs != 0) {
    idle.emplace(FOptions.IdleTimeoutMs);
    FIdle = &*idle;
    watchdog = TThread([this, &idle] { Watchdog(*idle); });
  }
  const int64_t startPosition = FRequest.Body ? FRequest.Body->Position() : 0;
  TvynReconnectPolicy policy(FOptions.MaxRetries, FOptions.MaxBackoffMs, FOptions.RetryMs);
  TvynEventSourceEnd end;
  try {
    for (;;) {
      {
        std::lock_guard lock(FLock);
        if (FClosing) break;
        // An abort meant for the attempt before (the idle watch's) is over.
        FClient->ClearAbort();
        FIdleExpired = false;
        ++FAttemptCount;
        if (idle) idle->Connecting();
        FState = essConnecting;
      }
      FChanged.notify_all();
      std::exception_ptr failure = Attempt(startPosition);
      {
        std::lock_guard lock(FLock);
        if (FClosing) break;
      }
      if (FIdleExpired) failure = std::make_exception_ptr(EvynIdleTimeout(idle->Reason()));
      // An event the stream left open is dropped; the next stream is read from its start.
      FParser.Finish();
      int64_t delay = -1;
      if (std::optional<TvynEventSourceEnd> final = Judge(failure, policy, FAttemptEvents > 0, delay)) {
        end = *final;
        break;
      }
      if (!Wait(delay)) break;
    }
  } catch (...) {
    // A handler's own failure ends the stream and reaches the caller.
    Stop(watchdog);
    throw;
  }
  {
    std::lock_guard lock(FLock);
    if (FClosing) end = TvynEventSourceEnd{};
  }
  Stop(watchdog);
  Call(OnEnd, end);
  return end;
}

// ---- The source, over its core --------------------------------------------------------------

TvynEventSource::TvynEventSource(TvynIdHTTP* AClient)
    : FCore(std::make_shared<TCore>(AClient)),
      OnOpen(FCore->OnOpen),
      OnBlock(FCore->OnBlock),
      OnEvent(FCore->OnEvent),
      OnComment(FCore->OnComment),
      OnNotice(FCore->OnNotice),
      OnError(FCore->OnError),
      OnEnd(FCore->OnEnd) {}

TvynEventSource::~TvynEventSource() { FCore->Release(); }

TvynIdHTTP& TvynEventSource::Client() { return *FCore->FClient; }

TvynEventSourceRequest& TvynEventSource::Request() { return FCore->FRequest; }

TvynEventSourceOptions& TvynEventSource::Options() { return FCore->FOptions; }

TvynEventSourceEnd TvynEventSource::Run() {
  // A handler may delete the source while the run goes on.
  const std::shared_ptr<TCore> core = FCore;
  return core->Run();
}

void TvynEventSource::Open() { FCore->Open(); }

void TvynEventSource::Close() { FCore->Close(); }

TvynEventSourceState TvynEventSource::State() const { return FCore->FState; }

String TvynEventSource::LastEventId() const { return FCore->FParser.LastEventId(); }

void TvynEventSource::SetLastEventId(const String& AValue) { FCore->FParser.SetLastEventId(AValue); }

}  // namespace vyn
