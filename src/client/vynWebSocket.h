// A WebSocket client: TvynWebSocket opens a ws:// or wss:// URL with a component's
// request (so its proxy, TLS, credentials, token source, cookies, custom headers and
// traffic log apply to the opening handshake), then reads and writes frames on the same
// connection until either end closes it.
//
//   TvynWebSocket ws;
//   ws.Request().URL = u"wss://host/socket";
//   ws.OnMessage = [&](const TvynWebSocketMessage& AMessage) { ... };
//   ws.OnOpen = [&](const TvynWebSocketOpen&) { ws.SendText(u"hello"); };
//   ws.Run();  // until the connection is closed, by either end, for good
//
// Threads: distinct WebSockets may run on different threads at once. Of one, Run (or the
// thread of Open) drives the connection and calls every handler. Sending, Close, Abort
// and State are safe from any thread, a handler included: what is sent is framed at once
// and written by the connection's thread, in the order sent. The settings (Client,
// Request, Options, the handlers) are made before a run, by one thread. A handler may
// delete its WebSocket: the run ends as after Abort and calls no handler again; OnEnd may
// also Open it again.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vynEventSource.h"
#include "vynWebSocketExtensions.h"
#include "vynWebSocketFrame.h"

namespace vyn {

using TvynWebSocketClock = std::chrono::steady_clock;

// A connection ended by the watchdog: no frame came for the time it allows.
VYN_EXCEPTION_CLASS(EvynWSWatchdog, EvynIdleTimeout);
// The server did not answer our close frame in time.
VYN_EXCEPTION_CLASS(EvynWSCloseTimeout, EIdReadTimeout);
// The connection was lost without a close frame.
VYN_EXCEPTION_CLASS(EvynWSConnectionLost, EIdException);

enum TvynWebSocketState {
  wssIdle,        // never run
  wssConnecting,  // the connection and the opening handshake are under way
  wssOpen,        // messages go both ways
  wssClosing,     // a close was sent or received; waiting for the other end's
  wssWaiting,     // between two connections (reconnecting)
  wssClosed       // the run has ended
};

struct TvynWebSocketRequest {
  String URL;  // ws://, wss:// (or http://, https://: the same connections)
  // Offered in Sec-WebSocket-Protocol, in this order; the server picks one or none.
  std::vector<String> Subprotocols;
  String Origin;  // empty: no Origin line
};

struct TvynWebSocketOptions {
  // Offer permessage-deflate with these parameters; messages are then sent compressed
  // when the server accepted it. Deflate.PerFrame offers deflate-frame too (each frame
  // compressed on its own), after permessage-deflate or, without Deflate.PerMessage,
  // alone.
  bool Compress = false;
  TvynWSDeflateOffer Deflate;
  // zlib's level for what we send: 1 (fastest) to 9 (smallest); -1 zlib's default (6),
  // which searches the kept window hardest and costs the most CPU on small messages.
  int CompressionLevel = -1;
  // A server frame or message larger than these ends the connection with 1009.
  uint64_t MaxFrameSize = uint64_t(16) << 20;
  uint64_t MaxMessageSize = uint64_t(64) << 20;
  // Messages are sent in frames of at most this many payload bytes (with deflate-frame,
  // bytes of the message before each frame is compressed); 0: one frame each.
  size_t FragmentSize = 0;
  // A ping every this many milliseconds while open; 0: none.
  int64_t PingIntervalMs = 0;
  // The connection ends (EvynWSWatchdog) when no frame at all came for this long; 0: no
  // watch. With a ping interval below it, a live server answers in time.
  int64_t WatchdogMs = 0;
  // How long a close we sent waits for the server's before the connection is dropped.
  int64_t CloseTimeoutMs = 5000;
  // Follow redirects of the opening handshake (with the component's redirect rules:
  // credentials never go to another host).
  bool FollowRedirects = false;
  // The proxy the environment names for the URL (https_proxy for wss, http_proxy for ws,
  // all_proxy, no_proxy), as the event source's option.
  bool EnvironmentProxy = false;
  // Reconnect after a lost connection, a close by the server or a failed connect, with
  // the event source's backoff and jitter; not after our Close, a handshake the server
  // refused with a 4xx status or a handshake answer that is wrong.
  bool Reconnect = false;
  int64_t RetryMs = 1000;
  int64_t MaxBackoffMs = 60000;
  int MaxRetries = -1;  // connections in a row that brought no message; -1: no limit
  // Sends wait while this many bytes are queued for the connection (from a thread other
  // than the connection's), so a fast sender cannot fill memory.
  size_t MaxSendQueue = size_t(16) << 20;
  // The stack of the thread of Open, where the handlers run, in bytes; 0: the library's
  // choice (ThreadStackSize(), 8 MiB unless the program set another).
  size_t StackSize = 0;
};

struct TvynWebSocketOpen {
  const TIdHTTPResponse& Response;  // the 101's status line and headers
  String Subprotocol;               // the server's choice, empty for none
  String Extensions;                // the Sec-WebSocket-Extensions it answered
};

struct TvynWebSocketMessage {
  TvynWSOpcode Type;                        // wsoText (UTF-8, checked) or wsoBinary
  TIdBytesView Data;                        // valid only during the call
  TvynWebSocketClock::time_point Arrival;   // when its last frame was read
};

struct TvynWebSocketClose {
  uint16_t Code = wscNoStatus;  // 1005: the close frame had none
  String Reason;
  bool ByServer = false;  // the server's close came first
};

enum TvynWebSocketEndReason {
  wseClosed,     // closed by either end with the close handshake, or by Abort
  wseLost,       // the connection went without a close and reconnecting is off
  wseRefused,    // the handshake was answered with another status or a wrong answer
  wseProtocol,   // the server broke the protocol; we closed with the code it called for
  wseGaveUp,     // MaxRetries connections in a row brought no message
  wseFailed      // anything else: connect, TLS, proxy, watchdog, close time-out
};

struct TvynWebSocketError {
  std::exception_ptr Error;
  String Message;  // for a person, naming the host and port
  bool WillRetry = false;
  int64_t RetryInMs = -1;
};

struct TvynWebSocketEnd {
  TvynWebSocketEndReason Reason = wseClosed;
  std::exception_ptr Error;
  String Message;
  // The close handshake's, when there was one.
  std::optional<TvynWebSocketClose> Close;
};

struct TvynWebSocketHandlers {
  std::function<void(const TvynWebSocketOpen& AOpen)> OnOpen;
  std::function<void(const TvynWebSocketMessage& AMessage)> OnMessage;
  std::function<void(TIdBytesView APayload)> OnPing;  // answered already
  std::function<void(TIdBytesView APayload)> OnPong;
  std::function<void(const TvynWebSocketClose& AClose)> OnClose;
  std::function<void(const TvynWebSocketError& AError)> OnError;
  // A new connection is about to be made after ADelayMs (attempt 1 is the first retry).
  std::function<void(int AAttempt, int64_t ADelayMs)> OnReconnect;
  std::function<void(const TvynWebSocketEnd& AEnd)> OnEnd;
};

class TvynWebSocket {
  class TCore;
  std::shared_ptr<TCore> FCore;

public:
  // AClient: the component that makes the opening handshake (not owned); none: one of
  // the WebSocket's own.
  explicit TvynWebSocket(TvynIdHTTP* AClient = nullptr);
  // Aborts and waits for the thread of Open (from one of its handlers: does not wait).
  ~TvynWebSocket();
  TvynWebSocket(const TvynWebSocket&) = delete;
  TvynWebSocket& operator=(const TvynWebSocket&) = delete;

  TvynIdHTTP& Client();
  TvynWebSocketRequest& Request();
  TvynWebSocketOptions& Options();

  // Connects and runs on the calling thread until the connection ends for good.
  TvynWebSocketEnd Run();
  // Run on a thread of the WebSocket's own; OnEnd tells when it is over.
  void Open();

  // A text message (UTF-8 from AText, or the bytes as given, which must be UTF-8),
  // a binary message, a ping. Raise EIdException when not open; wait while the send
  // queue is full (not on the connection's thread).
  void SendText(const String& AText);
  void SendText(TIdBytesView AUTF8);
  void SendBinary(TIdBytesView AData);
  void Ping(TIdBytesView APayload = {});
  // Starts the close handshake with ACode and AReason (at most 123 bytes of UTF-8); the
  // run ends when the server answers or CloseTimeoutMs has passed. Before the
  // connection is open, the same as Abort.
  void Close(uint16_t ACode = wscNormal, const String& AReason = String());
  // Ends at once, without a close handshake, whatever the state.
  void Abort();

  TvynWebSocketState State() const;

  decltype(TvynWebSocketHandlers::OnOpen)& OnOpen;
  decltype(TvynWebSocketHandlers::OnMessage)& OnMessage;
  decltype(TvynWebSocketHandlers::OnPing)& OnPing;
  decltype(TvynWebSocketHandlers::OnPong)& OnPong;
  decltype(TvynWebSocketHandlers::OnClose)& OnClose;
  decltype(TvynWebSocketHandlers::OnError)& OnError;
  decltype(TvynWebSocketHandlers::OnReconnect)& OnReconnect;
  decltype(TvynWebSocketHandlers::OnEnd)& OnEnd;
};

}  // namespace vyn
