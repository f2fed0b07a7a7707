// A WebSocket connection (RFC 6455) on the listener: the server's side of the opening
// handshake, then messages both ways on the connection's thread until the close.
//
//   server.OnCommandGet = [](TIdContext* AContext, TIdHTTPRequestInfo* ARequest,
//                            TIdHTTPResponseInfo* AResponse) {
//     TvynWSSession session(*AContext);
//     if (!session.Accept(*ARequest, *AResponse)) return;  // AResponse holds the refusal
//     TvynWSMessage message;
//     while (session.Receive(message)) session.Send(message.Type, message.Data);
//   };
//
// Reading answers pings with pongs and a close frame with a close frame of the same
// code; a client's fault (an unmasked frame, invalid UTF-8 in a text, a frame or message
// over the limits, ...) is answered with a close frame of the code it calls for, and
// then raised. permessage-deflate is accepted when offered (and allowed by the options),
// else deflate-frame (each frame compressed on its own) when offered and allowed.
//
// Threads: the session belongs to the handler's thread, one call at a time. A
// deactivating server shuts the connection down: Receive then ends as after a close,
// without a close frame (there is no socket left to send one on).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "vynWSHTTPServer.h"
#include "vynWebSocketExtensions.h"
#include "vynWebSocketReader.h"
#include "vynWebSocketWriter.h"

namespace vyn {

struct TvynWSSessionOptions {
  // A frame's payload and a message's data (inflated, when compressed) at most; more
  // is answered with close code 1009.
  uint64_t MaxFrameSize = uint64_t(16) << 20;
  uint64_t MaxMessageSize = uint64_t(16) << 20;
  // The server's choices for permessage-deflate and deflate-frame; nothing: neither is
  // ever accepted.
  std::optional<TvynWSDeflateServerOptions> Deflate = TvynWSDeflateServerOptions{};
  // Milliseconds a close the server sends waits for the client's close frame, and a
  // connection failed for a fault waits for the client to close.
  int32_t CloseTimeout = 5000;
};

// One whole message: text (UTF-8, checked) or binary.
struct TvynWSMessage {
  TvynWSOpcode Type = wsoText;
  TIdBytes Data;
};

class TvynWSSession {
public:
  // AContext: the connection of the request to be answered; it outlives the session.
  explicit TvynWSSession(TIdContext& AContext, const TvynWSSessionOptions& AOptions = {});
  ~TvynWSSession();
  TvynWSSession(const TvynWSSession&) = delete;
  TvynWSSession& operator=(const TvynWSSession&) = delete;

  // Checks the request as an opening handshake and answers it: 101 with the accept
  // value (and the deflate extension's answer), after which the session is open. A
  // request that is no handshake leaves its refusal in AResponse (400, or 426 with
  // "Sec-WebSocket-Version: 13"; the connection then closes) and gives false, as does a
  // client that went away before the 101 reached it.
  bool Accept(const TIdHTTPRequestInfo& ARequest, TIdHTTPResponseInfo& AResponse);
  // From Accept until the close: messages can be sent.
  bool Open() const { return FState == ssOpen; }
  // The deflate parameters in force (PerFrame for deflate-frame); nothing when not
  // negotiated.
  const std::optional<TvynWSDeflateParams>& Deflate() const { return FDeflateParams; }

  // The next message, waiting at most ATimeout milliseconds (TimeoutInfinite: until one
  // comes). False when none came in time or the session has closed (Open tells which):
  // after the client's close frame, answered once the messages before it were taken,
  // and when the server stops. Raises EvynWSError for a fault of the client, after
  // answering it with its close code, and EIdConnClosedGracefully when the client
  // closes the connection without a close frame; the session is closed after either.
  bool Receive(TvynWSMessage& VMessage, int32_t ATimeout = TimeoutInfinite);

  // Sends one message in one frame, compressed when a deflate extension is in force. A
  // session that is not open raises EIdException; a failed write raises as the
  // connection does (and closes the session).
  void Send(TvynWSOpcode AType, TIdBytesView AData);
  // A text message of AText's UTF-8.
  void Send(StringView AText);

  // Starts the close handshake: a close frame with ACode and AReason (UTF-8, at most 123
  // bytes), then waits up to CloseTimeout for the client's close frame, dropping the
  // messages that still arrive. After the client's own close, answers that instead.
  // Nothing when the session is not open; a code that may not be sent raises
  // EIdException, and a fault of the client while waiting raises as in Receive.
  void Close(uint16_t ACode = wscNormal, StringView AReason = {});

private:
  enum TState { ssNew, ssOpen, ssClosing, ssClosed };

  // Reads what the connection has, waiting at most ATimeout: false on a time-out. Feeds
  // the reader and sends what it answered.
  bool ReadSome(int32_t ATimeout);
  // Answers the client's close frame and ends the session.
  void AnswerClose();
  // Answers a fault of the client with its close code, lets the client close, ends.
  void Fail(const EvynWSError& AError);
  void Flush();

  TIdContext& FContext;
  TvynWSSessionOptions FOptions;
  TState FState = ssNew;
  TvynWSFrameReader FReader{wsrServer};
  TvynWSFrameWriter FWriter{wsrServer};
  std::optional<TvynWSDeflateParams> FDeflateParams;
  std::unique_ptr<TvynWSDeflater> FDeflater;
  std::unique_ptr<TvynWSInflater> FInflater;

  TvynWSMessage FPartial;               // the message being read
  std::deque<TvynWSMessage> FReceived;  // whole messages not taken yet
  bool FPeerClosed = false;             // the client's close frame has been read
  uint16_t FPeerCloseCode = wscNoStatus;
  TIdBytes FIn;   // the bytes being read, unmasked in place
  TIdBytes FOut;  // frames to send
};

inline constexpr char16_t RSWSSessionNotOpen[] = u"The WebSocket session is not open.";
inline constexpr char16_t RSWSSessionNotAMessage[] = u"Only a text or a binary message can be sent, not opcode 0x%x.";
inline constexpr char16_t RSWSSessionAcceptedTwice[] = u"The WebSocket session has answered its handshake already.";
inline constexpr char16_t RSWSClosedWithoutCloseFrame[] =
    u"The client closed the connection without a WebSocket close frame.";

}  // namespace vyn
