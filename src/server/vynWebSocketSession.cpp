#include "vynWebSocketSession.h"

#include <algorithm>
#include <string>

#include "vynIdException.h"
#include "vynWebSocketHandshake.h"

namespace vyn {

namespace {

// Bytes a failed connection takes from the client while waiting for it to close.
constexpr size_t kCloseLingerMaxBytes = 256 * 1024;

// Milliseconds left of ATimeout since AStart; a negative ATimeout (no limit) stays.
int32_t Remaining(uint64_t AStart, int32_t ATimeout) {
  if (ATimeout < 0) return ATimeout;
  const uint64_t elapsed = TicksSince(AStart);
  return elapsed >= static_cast<uint64_t>(ATimeout) ? 0 : ATimeout - static_cast<int32_t>(elapsed);
}

// The first AMax bytes of UTF-8 text at most, not cutting a character.
std::string Utf8Prefix(std::string AText, size_t AMax) {
  if (AText.size() <= AMax) return AText;
  size_t end = AMax;
  while (end > 0 && (static_cast<uint8_t>(AText[end]) & 0xC0) == 0x80) --end;
  AText.resize(end);
  return AText;
}

TIdBytesView BytesOf(const std::string& AText) {
  return TIdBytesView(reinterpret_cast<const uint8_t*>(AText.data()), AText.size());
}

}  // namespace

TvynWSSession::TvynWSSession(TIdContext& AContext, const TvynWSSessionOptions& AOptions)
    : FContext(AContext), FOptions(AOptions) {
  FReader.OnMessageData = [this](TvynWSOpcode AType, TIdBytesView APiece, bool ALast) {
    FPartial.Type = AType;
    FPartial.Data.insert(FPartial.Data.end(), APiece.begin(), APiece.end());
    if (!ALast) return;
    FReceived.push_back(std::move(FPartial));
    FPartial = TvynWSMessage();
  };
  FReader.OnControl = [this](TvynWSOpcode AOpcode, TIdBytesView APayload) {
    // Nothing but the close is due once a close has gone out.
    if (AOpcode == wsoPing && FState == ssOpen) FWriter.Control(FOut, wsoPong, APayload);
  };
  FReader.OnClose = [this](uint16_t ACode, TIdBytesView) {
    FPeerClosed = true;
    FPeerCloseCode = ACode;
    if (FState == ssClosing) FState = ssClosed;
  };
}

TvynWSSession::~TvynWSSession() = default;

bool TvynWSSession::Accept(const TIdHTTPRequestInfo& ARequest, TIdHTTPResponseInfo& AResponse) {
  if (FState != ssNew) EIdException::Toss(RSWSSessionAcceptedTwice);
  TvynWSUpgrade upgrade;
  try {
    upgrade = WSCheckUpgradeRequest(ARequest.Command(), ARequest.Version(), ARequest.RawHeaders(), FOptions.Deflate);
  } catch (const EvynWSUpgradeError& e) {
    FState = ssClosed;
    AResponse.SetResponseNo(e.Status());
    AResponse.SetContentText(e.Message() + u"\r\n");
    if (e.Status() == 426) AResponse.CustomHeaders().AddValue(u"Sec-WebSocket-Version", u"13");
    // A client that meant to switch may send frames next, which are no request.
    AResponse.SetCloseConnection(true);
    return false;
  }
  TIdHeaderList& headers = AResponse.CustomHeaders();
  headers.AddValue(u"Upgrade", u"websocket");
  headers.AddValue(u"Connection", u"Upgrade");
  headers.AddValue(u"Sec-WebSocket-Accept", upgrade.Accept);
  if (upgrade.Deflate) {
    headers.AddValue(u"Sec-WebSocket-Extensions", upgrade.Deflate->Text);
    // The server compresses within its own window; what the client sends inflates with
    // the largest one whatever window it keeps to. Per message, or per frame for
    // deflate-frame.
    const TvynWSDeflateParams& params = upgrade.Deflate->Params;
    FDeflater = std::make_unique<TvynWSDeflater>(params.ServerMaxWindowBits, params.ServerNoContextTakeover);
    FInflater = std::make_unique<TvynWSInflater>(params.ClientNoContextTakeover);
    FWriter.SetDeflater(FDeflater.get(), params.PerFrame);
    FReader.SetInflater(FInflater.get(), params.PerFrame);
    FDeflateParams = params;
  }
  FReader.SetLimits(FOptions.MaxFrameSize, FOptions.MaxMessageSize);
  if (!AResponse.SwitchProtocols()) {
    FState = ssClosed;
    return false;
  }
  FState = ssOpen;
  return true;
}

bool TvynWSSession::Receive(TvynWSMessage& VMessage, int32_t ATimeout) {
  const uint64_t start = TickCount64();
  for (;;) {
    if (!FReceived.empty()) {
      VMessage = std::move(FReceived.front());
      FReceived.pop_front();
      return true;
    }
    if (FState != ssOpen) return false;
    if (FPeerClosed) {
      AnswerClose();
      return false;
    }
    if (FContext.Stopping()) {
      FState = ssClosed;
      return false;
    }
    if (!ReadSome(Remaining(start, ATimeout))) return false;
  }
}

void TvynWSSession::Send(TvynWSOpcode AType, TIdBytesView AData) {
  if (FState != ssOpen) EIdException::Toss(RSWSSessionNotOpen);
  if (AType != wsoText && AType != wsoBinary)
    EIdException::Toss(FormatInvariant(RSWSSessionNotAMessage, {unsigned(AType)}));
  FWriter.Message(FOut, AType, AData);
  Flush();
}

void TvynWSSession::Send(StringView AText) {
  const std::string text = ToUtf8(AText);
  Send(wsoText, BytesOf(text));
}

void TvynWSSession::Close(uint16_t ACode, StringView AReason) {
  if (FState != ssOpen) return;
  if (FPeerClosed) {
    AnswerClose();
    FReceived.clear();
    return;
  }
  const std::string reason = ToUtf8(AReason);
  FWriter.Close(FOut, ACode, BytesOf(reason));
  FState = ssClosing;
  Flush();
  const uint64_t start = TickCount64();
  while (FState == ssClosing) {
    const int32_t left = Remaining(start, FOptions.CloseTimeout);
    if (left == 0 || !ReadSome(left)) break;
  }
  FState = ssClosed;
  FReceived.clear();
}

bool TvynWSSession::ReadSome(int32_t ATimeout) {
  TIdIOHandlerStack& io = *FContext.Connection();
  try {
    if (io.InputBufferIsEmpty()) {
      if (io.FillInputBuffer(false, ATimeout, false) < 0) return false;
      if (io.InputBufferIsEmpty()) {
        // The client closed the connection: expected only while closing, or when the
        // server shut it down.
        const bool expected = FState == ssClosing || FContext.Stopping();
        FState = ssClosed;
        if (!expected) EIdConnClosedGracefully::Toss(RSWSClosedWithoutCloseFrame);
        return true;
      }
    }
    // Appended to an emptied array: the extract without appending keeps a longer tail.
    FIn.clear();
    io.InputBuffer()->ExtractToBytes(FIn);
    FReader.Feed(FIn);
  } catch (const EvynWSError& e) {
    Fail(e);
    throw;
  } catch (...) {
    FState = ssClosed;
    throw;
  }
  Flush();
  return true;
}

void TvynWSSession::AnswerClose() {
  // The client's code goes back; a close without one is answered without one.
  FWriter.Close(FOut, FPeerCloseCode);
  FState = ssClosed;
  try {
    Flush();
  } catch (const EIdException&) {
    // A client may leave right after its close frame without waiting for the answer:
    // the handshake is over either way.
  }
}

void TvynWSSession::Fail(const EvynWSError& AError) {
  const bool closeSent = FState == ssClosing;
  FState = ssClosed;
  FOut.clear();
  TIdIOHandlerStack& io = *FContext.Connection();
  try {
    if (!closeSent) {
      FWriter.Close(FOut, AError.CloseCode(), BytesOf(Utf8Prefix(ToUtf8(AError.Message()), wsMaxControlPayload - 2)));
      Flush();
    }
    // Closing with the client's bytes unread would reset the connection, and the reset
    // may discard the close frame before the client read it: end the sending side, then
    // take what the client still sends until it closes, for a while.
    if (TIdSocketHandle* binding = io.Binding()) binding->Shutdown(Id_SD_Send);
    const uint64_t start = TickCount64();
    for (size_t drained = 0; drained < kCloseLingerMaxBytes && !FContext.Stopping();) {
      const int32_t left = Remaining(start, FOptions.CloseTimeout);
      io.InputBuffer()->Clear();
      if (left == 0 || io.FillInputBuffer(false, left, false) <= 0) break;
      drained += static_cast<size_t>(io.InputBuffer()->Size());
    }
  } catch (const std::exception&) {
    // The client's fault is what the caller hears of (the error being raised); a
    // connection already gone can take no close frame.
  }
  io.InputBuffer()->Clear();
}

void TvynWSSession::Flush() {
  if (FOut.empty()) return;
  try {
    FContext.Connection()->Write(FOut);
  } catch (...) {
    FOut.clear();
    FState = ssClosed;
    throw;
  }
  FOut.clear();
}

}  // namespace vyn
