#include "vynWebSocket.h"

#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <typeinfo>

#include "vynHTTP.h"
#include "vynIdGlobalProtocols.h"
#include "vynIdIOHandlerSocket.h"
#include "vynIdSSL.h"
#include "vynIdURI.h"
#include "vynRequestHeaders.h"
#include "vynRequestSetup.h"
#include "vynRunThread.h"
#include "vynWakeup.h"
#include "vynWebSocketHandshake.h"
#include "vynWebSocketReader.h"
#include "vynWebSocketUTF8.h"
#include "vynWebSocketWriter.h"

namespace vyn {

namespace {

// The handshake's own header lines, taken off the component's custom headers afterwards.
constexpr const char16_t* kHandshakeLines[] = {u"Upgrade",
                                               u"Connection",
                                               u"Sec-WebSocket-Key",
                                               u"Sec-WebSocket-Version",
                                               u"Sec-WebSocket-Protocol",
                                               u"Sec-WebSocket-Extensions",
                                               u"Origin"};

// A message collected from several pieces keeps at most this much storage between
// messages, so one large message does not hold its memory for the connection's life.
constexpr size_t kKeptMessageStorage = size_t(1) << 20;

// A receive that found part of a TLS record waits this long for the rest before the loop
// looks at its clocks and queue again.
constexpr int kReceiveSliceMs = 1000;

// The http or https URL that makes a ws or wss connection.
String HandshakeURL(const String& AURL) {
  const String scheme = URIScheme(AURL);
  if (TextEqualsIgnoreCase(scheme, u"ws")) return u"http" + AURL.substr(2);
  if (TextEqualsIgnoreCase(scheme, u"wss")) return u"https" + AURL.substr(3);
  if (TextEqualsIgnoreCase(scheme, u"http") || TextEqualsIgnoreCase(scheme, u"https")) return AURL;
  EIdUnknownProtocol::Toss(u"A WebSocket URL begins with ws:// or wss://, not \"" + EscapedControls(AURL) + u"\".");
}

// The ws or wss URL of a handshake made over http or https.
String WebSocketURL(const String& AURL) {
  const String scheme = URIScheme(AURL);
  if (TextEqualsIgnoreCase(scheme, u"http")) return u"ws" + AURL.substr(4);
  if (TextEqualsIgnoreCase(scheme, u"https")) return u"wss" + AURL.substr(5);
  return AURL;
}

String Seconds(int64_t AMs) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(AMs) / 1000);
  return FromUtf8(text);
}

TIdBytesView Utf8View(const std::string& AText) {
  return {reinterpret_cast<const uint8_t*>(AText.data()), AText.size()};
}

}  // namespace

// ---- The core: the state shared with the thread that runs the connection --------------------

class TvynWebSocket::TCore : public TvynWebSocketHandlers, public std::enable_shared_from_this<TCore> {
public:
  explicit TCore(TvynIdHTTP* AClient);

  TvynWebSocketEnd Run();
  void Open();
  void Send(TvynWSOpcode AType, TIdBytesView AData);
  void Close(uint16_t ACode, const String& AReason);
  void Abort();
  // The WebSocket is going (TvynRunThread::Release).
  void Release() { FRun.Release([this] { Abort(); }); }

  std::unique_ptr<TvynIdHTTP> FOwnedClient;
  TvynIdHTTP* FClient;
  TvynWebSocketRequest FRequest;
  TvynWebSocketOptions FOptions;
  std::atomic<TvynWebSocketState> FState{wssIdle};

private:
  // How a connection ended.
  struct TOutcome {
    std::exception_ptr Failure;
    std::optional<TvynWebSocketClose> Close;
    bool Opened = false;
    bool GotMessages = false;
  };

  template <class THandler, class... TArgs>
  void Call(const THandler& AHandler, TArgs&&... AArgs) {
    FRun.Call(AHandler, std::forward<TArgs>(AArgs)...);
  }
  TvynWSHandshakeAnswer Handshake();
  void Serve(TOutcome& VOutcome);
  void Flush(TIdIOHandler& AHandler);
  void EndSending();
  String RefusalText(const EIdHTTPProtocolException& AError);
  std::optional<TvynWebSocketEnd> Judge(TOutcome& AOutcome, TvynReconnectPolicy& APolicy, int64_t& VDelay);
  bool Wait(int64_t AMs);
  void SetState(TvynWebSocketState AState);
  bool Aborted();

  // The run: guarded by FLock.
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  bool FAborting = false;
  TvynRunThread FRun{FLock, u"The WebSocket is already running."};

  // What goes out: guarded by FSendLock. Frames are made by the sending thread and
  // written by the connection's, in the order they were made.
  std::mutex FSendLock;
  std::condition_variable FSendRoom;
  bool FCanSend = false;
  bool FCloseSent = false;
  TvynWebSocketClock::time_point FCloseDeadline;
  std::optional<TvynWSFrameWriter> FWriter;
  std::optional<TvynWSDeflater> FDeflater;
  TIdBytes FQueue;
  TIdBytes FWriting;  // the connection's thread's: what it is writing now
  TvynWakeup FWakeup;
};

TvynWebSocket::TCore::TCore(TvynIdHTTP* AClient) {
  if (!AClient) {
    FOwnedClient = std::make_unique<TvynHTTP1Client>();
    AClient = FOwnedClient.get();
  }
  FClient = AClient;
  // Messages are small and answered: Nagle would hold each back for the peer's
  // acknowledgement of the one before.
  FClient->SetUseNagle(false);
}

void TvynWebSocket::TCore::SetState(TvynWebSocketState AState) {
  {
    std::lock_guard lock(FLock);
    FState = AState;
  }
  FChanged.notify_all();
}

bool TvynWebSocket::TCore::Aborted() {
  std::lock_guard lock(FLock);
  return FAborting;
}

void TvynWebSocket::TCore::Open() {
  std::lock_guard lock(FLock);
  FRun.Start([self = shared_from_this()] { self->Run(); }, FOptions.StackSize);
}

void TvynWebSocket::TCore::Abort() {
  {
    std::lock_guard lock(FLock);
    FAborting = true;
    if (FState == wssConnecting || FState == wssOpen || FState == wssClosing) FClient->Abort();
  }
  FChanged.notify_all();
  FWakeup.Signal();
}

bool TvynWebSocket::TCore::Wait(int64_t AMs) {
  std::unique_lock lock(FLock);
  FState = wssWaiting;
  FChanged.notify_all();
  return !FChanged.wait_for(lock, std::chrono::milliseconds(AMs), [this] { return FAborting; });
}

// ---- Sending, from any thread -----------------------------------------------------------------

void TvynWebSocket::TCore::Send(TvynWSOpcode AType, TIdBytesView AData) {
  // The connection's own thread writes what is queued before it waits again: it needs no
  // wake-up and never waits for room, since it is the one that makes room.
  const bool own = FRun.OnRunThread();
  std::unique_lock lock(FSendLock);
  if (!FCanSend) EIdException::Toss(u"The WebSocket is not open.");
  if (FCloseSent) EIdException::Toss(u"The WebSocket is closing: nothing more can be sent.");
  if (!own) {
    FSendRoom.wait(lock, [this] { return FQueue.size() < FOptions.MaxSendQueue || !FCanSend; });
    if (!FCanSend) EIdException::Toss(u"The WebSocket is not open.");
  }
  const bool wasEmpty = FQueue.empty();
  if (AType == wsoPing)
    FWriter->Control(FQueue, wsoPing, AData);
  else
    FWriter->Message(FQueue, AType, AData, FOptions.FragmentSize);
  if (wasEmpty && !own) FWakeup.Signal();
}

void TvynWebSocket::TCore::Close(uint16_t ACode, const String& AReason) {
  {
    std::unique_lock lock(FSendLock);
    if (FCanSend) {
      if (FCloseSent) return;
      const std::string reason = ToUtf8(AReason);
      FWriter->Close(FQueue, ACode, Utf8View(reason));
      FCloseSent = true;
      FCloseDeadline = TvynWebSocketClock::now() + std::chrono::milliseconds(FOptions.CloseTimeoutMs);
      SetState(wssClosing);
      FWakeup.Signal();
      return;
    }
  }
  Abort();
}

void TvynWebSocket::TCore::EndSending() {
  {
    std::lock_guard lock(FSendLock);
    FCanSend = false;
    FCloseSent = false;
    FQueue.clear();
    FWriter.reset();
    FDeflater.reset();
  }
  FSendRoom.notify_all();
}

void TvynWebSocket::TCore::Flush(TIdIOHandler& AHandler) {
  {
    std::lock_guard lock(FSendLock);
    if (FQueue.empty()) return;
    std::swap(FQueue, FWriting);
  }
  FSendRoom.notify_all();
  AHandler.Write(FWriting);
  FWriting.clear();
}

// ---- One connection -------------------------------------------------------------------------

TvynWSHandshakeAnswer TvynWebSocket::TCore::Handshake() {
  const String url = HandshakeURL(FRequest.URL);
  CheckAbsoluteURL(url);
  if (FOptions.EnvironmentProxy) UseProxy(*FClient, pcEnvironment, String(), url);
  TIdHeaderList& headers = FClient->Request().CustomHeaders();
  TScopeExit removeLines([&] {
    for (const char16_t* name : kHandshakeLines) headers.SetValues(name, String());
  });
  const String key = WSNewKey();
  headers.SetValues(u"Upgrade", u"websocket");
  headers.SetValues(u"Connection", u"Upgrade");
  headers.SetValues(u"Sec-WebSocket-Key", key);
  headers.SetValues(u"Sec-WebSocket-Version", u"13");
  String protocols;
  for (const String& protocol : FRequest.Subprotocols) protocols += (protocols.empty() ? u"" : u", ") + protocol;
  if (!protocols.empty()) headers.SetValues(u"Sec-WebSocket-Protocol", protocols);
  std::optional<TvynWSDeflateOffer> offer;
  if (FOptions.Compress && (FOptions.Deflate.PerMessage || FOptions.Deflate.PerFrame)) {
    offer = FOptions.Deflate;
    headers.SetValues(u"Sec-WebSocket-Extensions", WSDeflateOfferText(*offer));
  }
  if (!FRequest.Origin.empty()) headers.SetValues(u"Origin", FRequest.Origin);
  const bool redirects = FClient->HandleRedirects();
  const TIdHTTPOptions options = FClient->HTTPOptions();
  FClient->SetHandleRedirects(FOptions.FollowRedirects);
  // An HTTP proxy would take a plain ws:// request as one to forward, not a connection
  // to hand over: it is asked for a tunnel, as for wss://.
  FClient->SetHTTPOptions(options + TIdHTTPOptions{hoKeepOrigProtocol, hoNonSSLProxyUseConnectVerb});
  // A redirect to a ws:// or wss:// URL is one to the same connection over http or https.
  const TIdHTTPOnRedirectEvent onRedirect = FClient->OnRedirect;
  FClient->OnRedirect = [&onRedirect](TObject* ASender, String& ALocation, int& ACount, bool& AHandled,
                                      String& AMethod) {
    const String scheme = URIScheme(ALocation);
    if (TextEqualsIgnoreCase(scheme, u"ws") || TextEqualsIgnoreCase(scheme, u"wss")) ALocation = HandshakeURL(ALocation);
    if (onRedirect) onRedirect(ASender, ALocation, ACount, AHandled, AMethod);
  };
  TScopeExit restore([&] {
    FClient->SetHandleRedirects(redirects);
    FClient->SetHTTPOptions(options);
    FClient->OnRedirect = onRedirect;
  });
  FClient->PerformRequest(u"GET", url, nullptr, nullptr, {});
  TIdHTTPResponse& response = FClient->Response();
  return WSCheckHandshakeAnswer(response.ResponseCode(), response.RawHeaders(), key, FRequest.Subprotocols, offer);
}

void TvynWebSocket::TCore::Serve(TOutcome& VOutcome) {
  const TvynWSHandshakeAnswer answer = Handshake();
  TIdIOHandler& handler = *FClient->IOHandler();
  // A handler without a socket of its own (an application's) is read without waiting on
  // it; what others send then goes out after the next receive.
  auto* socketHandler = dynamic_cast<TIdIOHandlerSocket*>(&handler);
  TIdSocketHandle* binding = socketHandler ? socketHandler->Binding() : nullptr;
  const int socket = binding && binding->HandleAllocated() ? static_cast<int>(binding->Handle()) : -1;
  // A plain socket that poll found readable gives its bytes at once: the receive skips its
  // own readiness test, a system call per message. A TLS layer may find only part of a
  // record there and waits a slice for the rest, and so do an intercept that may keep a
  // whole block and a handler of the application's. Asked at each receive: a handler may
  // leave pass-through.
  auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(&handler);
  const bool stack = typeid(handler) == typeid(TIdIOHandlerStack);
  const auto plain = [&] { return (stack || (tls && tls->PassThrough())) && !handler.Intercept(); };

  TvynWSFrameReader reader(wsrClient);
  reader.SetLimits(FOptions.MaxFrameSize, FOptions.MaxMessageSize);
  std::optional<TvynWSInflater> inflater;
  {
    std::lock_guard lock(FSendLock);
    FWriter.emplace(wsrClient);
    if (answer.Deflate) {
      // Per message, or per frame when the server took deflate-frame.
      const TvynWSDeflateParams& params = *answer.Deflate;
      FDeflater.emplace(params.ClientMaxWindowBits, params.ClientNoContextTakeover, FOptions.CompressionLevel);
      FWriter->SetDeflater(&*FDeflater, params.PerFrame);
      inflater.emplace(params.ServerNoContextTakeover);
      reader.SetInflater(&*inflater, params.PerFrame);
    }
    FCanSend = true;
  }
  TScopeExit stopSending([this] { EndSending(); });

  // A message of one piece is handed on where it lies; one of several is collected.
  TIdBytes message;
  bool collecting = false;
  reader.OnMessageData = [&](TvynWSOpcode AType, TIdBytesView APiece, bool ALast) {
    if (ALast && !collecting) {
      VOutcome.GotMessages = true;
      Call(OnMessage, TvynWebSocketMessage{AType, APiece, TvynWebSocketClock::now()});
      return;
    }
    message.insert(message.end(), APiece.begin(), APiece.end());
    collecting = !ALast;
    if (!ALast) return;
    VOutcome.GotMessages = true;
    Call(OnMessage, TvynWebSocketMessage{AType, message, TvynWebSocketClock::now()});
    message.clear();
    if (message.capacity() > kKeptMessageStorage) TIdBytes().swap(message);
  };
  reader.OnControl = [&](TvynWSOpcode AOpcode, TIdBytesView APayload) {
    if (AOpcode == wsoPing) {
      {
        std::lock_guard lock(FSendLock);
        if (!FCloseSent) FWriter->Control(FQueue, wsoPong, APayload);
      }
      Call(OnPing, APayload);
    } else {
      Call(OnPong, APayload);
    }
  };
  reader.OnClose = [&](uint16_t ACode, TIdBytesView AReason) {
    TvynWebSocketClose close;
    close.Code = ACode;
    close.Reason = FromUtf8(std::string_view(reinterpret_cast<const char*>(AReason.data()), AReason.size()));
    std::lock_guard lock(FSendLock);
    close.ByServer = !FCloseSent;
    if (!FCloseSent) {
      // The server's code goes back to it, as the close handshake asks.
      FWriter->Close(FQueue, ACode == wscNoStatus || !WSCloseCodeAllowed(ACode) ? wscNoStatus : ACode);
      FCloseSent = true;
    }
    VOutcome.Close = close;
  };

  VOutcome.Opened = true;
  SetState(wssOpen);
  TvynWebSocketOpen open{FClient->Response(), answer.Subprotocol,
                         FClient->Response().RawHeaders().Values(u"Sec-WebSocket-Extensions")};
  Call(OnOpen, open);

  using namespace std::chrono;
  auto lastFrame = TvynWebSocketClock::now();
  auto nextPing = lastFrame + milliseconds(FOptions.PingIntervalMs);
  TIdBuffer& input = *handler.InputBuffer();
  try {
    for (;;) {
      Flush(handler);
      if (VOutcome.Close) break;
      if (Aborted()) return;
      if (input.Size() > 0) {
        // Bytes that came with the handshake's answer, or with the last receive.
        const TIdBytesSpan bytes = input.PeekSpan();
        reader.Feed(bytes);
        input.Remove(static_cast<int>(bytes.size()));
        lastFrame = TvynWebSocketClock::now();
        continue;
      }
      const auto now = TvynWebSocketClock::now();
      std::optional<TvynWebSocketClock::time_point> due;
      auto soonest = [&](TvynWebSocketClock::time_point AWhen) { due = due ? std::min(*due, AWhen) : AWhen; };
      bool closing;
      TvynWebSocketClock::time_point closeDeadline;
      {
        std::lock_guard lock(FSendLock);
        closing = FCloseSent;
        closeDeadline = FCloseDeadline;
      }
      if (closing) {
        if (now >= closeDeadline)
          EvynWSCloseTimeout::Toss(u"The server did not answer the close within " + Seconds(FOptions.CloseTimeoutMs) +
                                   u".");
        soonest(closeDeadline);
      } else if (FOptions.PingIntervalMs > 0) {
        if (now >= nextPing) {
          Send(wsoPing, {});
          nextPing = now + milliseconds(FOptions.PingIntervalMs);
          continue;
        }
        soonest(nextPing);
      }
      if (FOptions.WatchdogMs > 0) {
        const auto limit = lastFrame + milliseconds(FOptions.WatchdogMs);
        if (now >= limit)
          EvynWSWatchdog::Toss(u"no frame from the server for " + Seconds(FOptions.WatchdogMs) +
                               u": the connection looks dead");
        soonest(limit);
      }
      // The handshake's last receive may have met the server's close already, which
      // closed the socket: there is nothing to wait on then.
      handler.CheckForDisconnect(true, false);
      const bool polled = socket >= 0 && !handler.InputPending();
      if (polled) {
        pollfd waits[2] = {{socket, POLLIN, 0}, {FWakeup.Handle(), POLLIN, 0}};
        const int timeout = due ? static_cast<int>(std::max<int64_t>(
                                      1, duration_cast<milliseconds>(*due - now).count() + 1))
                                : -1;
        if (::poll(waits, 2, timeout) < 0 && errno != EINTR) handler.RaiseIOError(errno);
        if (waits[1].revents) FWakeup.Drain();
        if (!waits[0].revents) continue;
      }
      if (polled && plain()) handler.SourceFoundReadable();
      handler.FillInputBuffer(true, kReceiveSliceMs, false);
    }
  } catch (const EvynWSError& e) {
    // The server broke the protocol: it hears why, as far as the connection still takes it.
    if (!Aborted()) {
      try {
        {
          std::lock_guard lock(FSendLock);
          if (!FCloseSent) {
            const std::string reason = ToUtf8(e.Message()).substr(0, 123);
            FWriter->Close(FQueue, e.CloseCode(), Utf8View(reason));
            FCloseSent = true;
          }
        }
        Flush(handler);
      } catch (const EIdException&) {
        // The connection is gone already; the protocol fault is what is reported.
      }
    }
    throw;
  }
}

// ---- The run --------------------------------------------------------------------------------

String TvynWebSocket::TCore::RefusalText(const EIdHTTPProtocolException& AError) {
  // The status line and the URL as the user wrote it (ws:// or wss://), or where a
  // redirect not followed points.
  String text = DescribeFailure(AError, *FClient);
  const String asked = FClient->URL().GetFullURI({});
  const size_t at = text.rfind(u" (" + EscapedControls(asked) + u")");
  if (at != String::npos) text = text.substr(0, at) + u" (" + EscapedControls(WebSocketURL(asked)) + u")";
  return text;
}

std::optional<TvynWebSocketEnd> TvynWebSocket::TCore::Judge(TOutcome& AOutcome, TvynReconnectPolicy& APolicy,
                                                            int64_t& VDelay) {
  TvynWebSocketEnd end;
  end.Error = AOutcome.Failure;
  end.Close = AOutcome.Close;
  bool retry = FOptions.Reconnect;
  if (AOutcome.Close) {
    end.Reason = wseClosed;
    // Our close is the end; the server's may be a restart.
    retry = retry && AOutcome.Close->ByServer;
  } else if (AOutcome.Failure) {
    try {
      std::rethrow_exception(AOutcome.Failure);
    } catch (const EIdHTTPProtocolException& e) {
      end.Reason = wseRefused;
      end.Message = RefusalText(e);
      retry = retry && (e.ErrorCode() >= 500 || e.ErrorCode() == 429);
    } catch (const EvynWSHandshakeError& e) {
      end.Reason = wseRefused;
      end.Message = EscapedControls(e.Message());
      retry = false;
    } catch (const EvynWSExtensionError& e) {
      end.Reason = wseRefused;
      end.Message = EscapedControls(e.Message());
      retry = false;
    } catch (const EvynWSError& e) {
      end.Reason = wseProtocol;
      end.Message = EscapedControls(e.Message()) + u" (closed with " + IntToStr(e.CloseCode()) + u")";
    } catch (const EIdConnClosedGracefully&) {
      end.Reason = AOutcome.Opened ? wseLost : wseFailed;
      end.Message = AOutcome.Opened ? u"the connection was closed without a close frame"
                                    : u"the server closed the connection during the handshake";
    } catch (const EIdSocketError& e) {
      // A reset of an open connection loses it as a close without a frame does.
      end.Reason = AOutcome.Opened ? wseLost : wseFailed;
      end.Message = (AOutcome.Opened ? u"the connection was lost without a close frame: " : u"") +
                    DescribeFailure(e, *FClient);
    } catch (const std::exception& e) {
      end.Reason = wseFailed;
      end.Message = DescribeFailure(e, *FClient);
      if (dynamic_cast<const EIdUnknownProtocol*>(&e) || dynamic_cast<const EvynRequestSetting*>(&e)) retry = false;
    }
  }
  if (!retry) {
    if (AOutcome.Failure) Call(OnError, TvynWebSocketError{AOutcome.Failure, end.Message, false, -1});
    return end;
  }
  VDelay = APolicy.NextDelay(-1, AOutcome.GotMessages);
  if (VDelay < 0) {
    end.Reason = wseGaveUp;
    // The policy counts the retries; this connection is one more.
    end.Message = u"gave up after " + IntToStr(APolicy.Attempts() + 1) + u" connections in a row without a message" +
                  (end.Message.empty() ? String() : u": " + end.Message);
    Call(OnError, TvynWebSocketError{AOutcome.Failure, end.Message, false, -1});
    return end;
  }
  if (AOutcome.Failure) Call(OnError, TvynWebSocketError{AOutcome.Failure, end.Message, true, VDelay});
  Call(OnReconnect, APolicy.Attempts(), VDelay);
  return std::nullopt;
}

TvynWebSocketEnd TvynWebSocket::TCore::Run() {
  {
    std::lock_guard lock(FLock);
    FRun.Enter();
  }
  auto stop = [this] {
    EndSending();
    try {
      FClient->Disconnect();
    } catch (const EIdException&) {
      // A connection that failed is closed all the same.
    }
    FClient->ClearAbort();
    std::lock_guard lock(FLock);
    FRun.Leave();
    FState = wssClosed;
    FAborting = false;  // an Abort is for the run it ended
  };
  TvynReconnectPolicy policy(FOptions.MaxRetries, FOptions.MaxBackoffMs, FOptions.RetryMs);
  TvynWebSocketEnd end;
  try {
    for (;;) {
      {
        std::lock_guard lock(FLock);
        if (FAborting) break;
        FClient->ClearAbort();
        FState = wssConnecting;
      }
      FChanged.notify_all();
      TOutcome outcome;
      try {
        Serve(outcome);
      } catch (const Exception&) {
        // The library's failures end the connection; a handler's own (of another class)
        // reaches the caller.
        outcome.Failure = std::current_exception();
      }
      try {
        FClient->Disconnect();
      } catch (const EIdException&) {
        // Closing a connection that already failed adds nothing to its failure.
      }
      if (outcome.Close) Call(OnClose, *outcome.Close);
      if (Aborted()) break;
      int64_t delay = -1;
      if (std::optional<TvynWebSocketEnd> final = Judge(outcome, policy, delay)) {
        end = *final;
        break;
      }
      if (!Wait(delay)) break;
    }
  } catch (...) {
    // A handler's own failure ends the connection and reaches the caller.
    stop();
    throw;
  }
  {
    std::lock_guard lock(FLock);
    if (FAborting) end = TvynWebSocketEnd{};
  }
  stop();
  FChanged.notify_all();
  Call(OnEnd, end);
  return end;
}

// ---- The WebSocket, over its core -----------------------------------------------------------

TvynWebSocket::TvynWebSocket(TvynIdHTTP* AClient)
    : FCore(std::make_shared<TCore>(AClient)),
      OnOpen(FCore->OnOpen),
      OnMessage(FCore->OnMessage),
      OnPing(FCore->OnPing),
      OnPong(FCore->OnPong),
      OnClose(FCore->OnClose),
      OnError(FCore->OnError),
      OnReconnect(FCore->OnReconnect),
      OnEnd(FCore->OnEnd) {}

TvynWebSocket::~TvynWebSocket() { FCore->Release(); }

TvynIdHTTP& TvynWebSocket::Client() { return *FCore->FClient; }

TvynWebSocketRequest& TvynWebSocket::Request() { return FCore->FRequest; }

TvynWebSocketOptions& TvynWebSocket::Options() { return FCore->FOptions; }

TvynWebSocketEnd TvynWebSocket::Run() {
  const std::shared_ptr<TCore> core = FCore;
  return core->Run();
}

void TvynWebSocket::Open() { FCore->Open(); }

void TvynWebSocket::SendText(const String& AText) {
  const std::string text = ToUtf8(AText);
  FCore->Send(wsoText, Utf8View(text));
}

void TvynWebSocket::SendText(TIdBytesView AUTF8) {
  // The server would close the connection on a text message that is not UTF-8.
  TvynUTF8Validator check;
  const size_t bad = check.Feed(AUTF8);
  if (bad != TvynUTF8Validator::Valid || !check.Complete())
    EIdException::Toss(u"A text message must be UTF-8; byte " +
                       IntToStr(static_cast<int64_t>(bad == TvynUTF8Validator::Valid ? AUTF8.size() : bad)) +
                       u" is not.");
  FCore->Send(wsoText, AUTF8);
}

void TvynWebSocket::SendBinary(TIdBytesView AData) { FCore->Send(wsoBinary, AData); }

void TvynWebSocket::Ping(TIdBytesView APayload) { FCore->Send(wsoPing, APayload); }

void TvynWebSocket::Close(uint16_t ACode, const String& AReason) { FCore->Close(ACode, AReason); }

void TvynWebSocket::Abort() { FCore->Abort(); }

TvynWebSocketState TvynWebSocket::State() const { return FCore->FState; }

}  // namespace vyn
