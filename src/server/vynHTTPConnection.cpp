/*
 * Runs one HTTP/1.x server connection. OnData passes bytes through the head parser and the body
 * decoder, StartRequest routes each request, and RunHandler calls the route's handler with a
 * response guard. The response methods build and send the answer; each takes the sequence number
 * issued for its request and does nothing once FSeq has moved on, the answer has ended or the
 * connection has closed. Answer state lives under the recursive FLock because handlers may answer
 * from other threads; Emit sends directly on the reactor thread and posts the bytes otherwise.
 * After End, FinishResponse either closes the connection or resets it for the next pipelined
 * request.
 */
#include "vynHTTPConnection.h"

#include <time.h>

#include <cstdio>
#include <cstring>

namespace vyn {

namespace {

// The Date field's value, made once a second per thread.
std::string_view HTTPDate() {
  // Each thread keeps its own cache and reformats only when the second changes. The returned view
  // points into this thread's buffer.
  thread_local time_t last = 0;
  thread_local char text[40];
  const time_t now = time(nullptr);
  if (now != last) {
    last = now;
    tm parts{};
    gmtime_r(&now, &parts);
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  }
  return text;
}

// Rejects an empty name, controls, space, DEL, bytes of 0x80 and above, and the colon; "X Id"
// fails on its space.
bool ValidFieldName(std::string_view AName) {
  if (AName.empty()) return false;
  for (unsigned char c : AName) {
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  }
  return true;
}

// Tab is allowed, but CR, LF and the other controls are refused, so a value cannot start a new
// header line.
bool ValidFieldValue(std::string_view AValue) {
  for (unsigned char c : AValue) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Removes the lines of AName from "Name: value\r\n" lines.
void RemoveField(std::string& VLines, std::string_view AName) {
  // Names compare case-insensitively. After an erase, pos stays where it is, because the next line
  // has moved up to it: removing "a" from "A: 1\r\nB: 2\r\n" leaves "B: 2\r\n".
  size_t pos = 0;
  while (pos < VLines.size()) {
    const size_t end = VLines.find("\r\n", pos);
    const size_t colon = VLines.find(':', pos);
    if (colon < end && SameText(std::string_view(VLines).substr(pos, colon - pos), AName)) {
      VLines.erase(pos, end + 2 - pos);
    } else {
      pos = end + 2;
    }
  }
}

bool HasField(const std::string& ALines, std::string_view AName) {
  size_t pos = 0;
  while (pos < ALines.size()) {
    const size_t end = ALines.find("\r\n", pos);
    const size_t colon = ALines.find(':', pos);
    if (colon < end && SameText(std::string_view(ALines).substr(pos, colon - pos), AName)) return true;
    pos = end + 2;
  }
  return false;
}

// BuildHead writes no framing fields for these statuses, and the write methods send no body bytes
// for them.
bool StatusHasNoBody(int AStatus) { return (AStatus >= 100 && AStatus < 200) || AStatus == 204 || AStatus == 304; }

}  // namespace

size_t TvynHTTP1Connection::TPieces::Size() const {
  size_t n = Shared ? Shared->size() : 0;
  for (int i = 0; i < Count; ++i) n += Views[i].size();
  return n;
}

TvynHTTP1Connection::TvynHTTP1Connection(std::shared_ptr<TvynHTTPServerShared> AServer)
    : FServer(std::move(AServer)), FParser(FServer->Options.Limits) {
  // The request reads the parser's head in place, so each parsed head is seen without a copy.
  FRequest.FHead = &FParser.Head();
}

TvynHTTP1Connection::~TvynHTTP1Connection() = default;

// ---- Reading ------------------------------------------------------------------------------

void TvynHTTP1Connection::OnOpen(TvynStreamConnection& AConnection) {
  FStream = &AConnection;
  // FStreamHold keeps the stream object for QueuedBytes, while FStream is the raw pointer that
  // OnClosed clears to mark the connection gone.
  FStreamHold = AConnection.shared_from_this();
  FReactor = AConnection.ReactorPtr();
  FRequest.FPeer = &AConnection.Peer();
  const auto& options = FServer->Options;
  AConnection.SetMaxInput(options.Limits.MaxHeaderBytes + 16 * 1024);
  AConnection.SetDrainMark(options.MaxQueuedBytes / 2);
  AConnection.SetWriteTimeout(options.WriteTimeoutMs);
  FServer->Connections.fetch_add(1, std::memory_order_relaxed);
  // Until the first byte of a request arrives, the idle timeout applies; OnData then switches to
  // the head timeout.
  AConnection.SetDeadline(FReactor->NowMs() + options.IdleTimeoutMs);
}

size_t TvynHTTP1Connection::OnData(TvynStreamConnection&, const char* AData, size_t ASize) {
  size_t used = 0;
  // Returns the number of bytes used. Bytes that are left over stay buffered, and NextRequest
  // reprocesses them once the current answer has ended.
  while (used < ASize && FStream && FState != sClosed) {
    if (FState == sHead) {
      if (!FHeadStarted) {
        FHeadStarted = true;
        FStream->SetDeadline(FReactor->NowMs() + FServer->Options.HeadTimeoutMs);
      }
      size_t consumed = 0;
      const TvynParseResult result = FParser.Parse(std::string_view(AData + used, ASize - used), consumed);
      used += consumed;
      if (result == TvynParseResult::Error) {
        SendError(FParser.ErrorStatus());
        // Claiming all of ASize drops the rest of the input, since SendError closes after writing.
        return ASize;
      }
      if (result == TvynParseResult::Incomplete) {
        // The parser took bytes without finishing the head, so parsing goes on; when it took none,
        // more data is needed.
        if (consumed > 0) continue;  // empty lines before the request line
        break;
      }
      StartRequest();
    } else if (FState == sBody) {
      const size_t took = FeedBody(AData + used, ASize - used);
      used += took;
      if (took == 0) break;
    } else {
      break;  // sWaitResponse: a pipelined request waits for the answer before it
    }
  }
  return used;
}

void TvynHTTP1Connection::StartRequest() {
  FServer->Requests.fetch_add(1, std::memory_order_relaxed);
  const TvynHTTPRequestHead& head = FParser.Head();
  FRequest.Reset();
  // Routing works on the decoded path.
  PercentDecode(head.Path, FRequest.FPath);
  FDiscardBody = false;
  TvynHTTPRouter::TMatch match = FServer->Router.Find(head.Method, FRequest.FPath);
  FRoute = match.Route;
  FAllow = std::move(match.Allow);
  FPrefixLength = match.PrefixLength;
  // The fallback handles only paths that no method matches; a path known under other methods gets
  // a 405 from RunHandler instead.
  if (!FRoute && FAllow.empty() && FServer->Router.Fallback().Handler) FRoute = &FServer->Router.Fallback();
  // For a matched prefix "/static" (7) and the path "/static/a.css", the rest is "/a.css". The min
  // guards a prefix longer than the decoded path.
  FRequest.FPathRest = std::string_view(FRequest.FPath).substr(std::min(FPrefixLength, FRequest.FPath.size()));

  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // The new sequence number makes every handle of the previous request fail from here on.
    FSeq.fetch_add(1);
    ResetResponse();
    FHeadOnly = head.Method == "HEAD";
    FVersionMinor = head.VersionMinor;
    // A peer that has already closed its sending side gets no keep-alive.
    FRequestKeepAlive = head.KeepAlive && !FPeerClosed;
    FKeepAlive = FRequestKeepAlive;
  }

  uint64_t maxBody = FServer->Options.Limits.MaxBodySize;
  if (FRoute && FRoute->Options.MaxBodySize) maxBody = FRoute->Options.MaxBodySize;
  // A declared length over the limit is refused before any body byte is read; a chunked body is
  // limited by the decoder through maxBody.
  if (head.ContentLength >= 0 && static_cast<uint64_t>(head.ContentLength) > maxBody) {
    SendError(413);
    return;
  }
  if (head.HasBody()) {
    FDecoder.Start(head.Chunked, head.ContentLength > 0 ? static_cast<uint64_t>(head.ContentLength) : 0, maxBody,
                   FServer->Options.Limits.MaxHeaderBytes);
    // The 100 Continue goes only to HTTP/1.1 clients that asked for it, and it is flushed at once.
    // FStream is checked again because the flush may have left the connection closed.
    if (head.ExpectContinue && head.VersionMinor >= 1) {
      FStream->Send("HTTP/1.1 100 Continue\r\n\r\n");
      FStream->Flush();
      if (!FStream) return;
    }
    FState = sBody;
    FStream->SetDeadline(FReactor->NowMs() + FServer->Options.BodyTimeoutMs);
    // A streaming route runs its handler now, so that it can set FOnBodyData before body bytes
    // arrive; other routes run in BodyDone with the whole FBody.
    if (FRoute && FRoute->Options.StreamBody) RunHandler();
  } else {
    FRequest.FBodyComplete = true;
    FState = sWaitResponse;
    FStream->SetDeadline(0);
    RunHandler();
  }
}

void TvynHTTP1Connection::RunHandler() {
  // The catch compares against this seq to tell whether the failed request's answer is still the
  // current one.
  const uint64_t seq = FSeq.load();
  // The guard holds the answer open while the handler runs, so that a handler that
  // throws after dropping its handle still gets its 500 instead of an empty 200.
  TvynHTTPResponse guard(shared_from_this(), seq);
  if (!FRoute) {
    if (!FAllow.empty()) {
      guard.SetHeader("Allow", FAllow);
      guard.Send(405, "Method Not Allowed\n", "text/plain; charset=utf-8");
    } else {
      guard.Send(404, "Not Found\n", "text/plain; charset=utf-8");
    }
    return;
  }
  try {
    FRoute->Handler(FRequest, guard);
  } catch (...) {
    // If the head is not out yet, the answer is reset to a 500 and the handle count is kept. If
    // the head has been sent, its status can no longer change, so the connection is closed and the
    // client sees a cut answer.
    std::unique_lock<std::recursive_mutex> lock(FLock);
    if (FSeq.load() == seq && !FEnded) {
      if (!FHeadSent) {
        const int refs = FRefs;
        ResetResponse();
        FRefs = refs;
        lock.unlock();
        guard.Send(500, "Internal Server Error\n", "text/plain; charset=utf-8");
      } else {
        lock.unlock();
        CloseStream();
      }
    }
  }
}

size_t TvynHTTP1Connection::FeedBody(const char* AData, size_t ASize) {
  size_t used = 0;
  while (used < ASize && FState == sBody && FStream) {
    size_t consumed = 0;
    const char* data = nullptr;
    size_t size = 0;
    const auto result = FDecoder.Feed(AData + used, ASize - used, consumed, data, size);
    used += consumed;
    if (result == TvynHTTPBodyDecoder::brError) {
      // Once a head has been sent, no error status can follow it, so the connection is only
      // closed.
      bool headSent;
      {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        headSent = FHeadSent || FEnded;
      }
      if (headSent) CloseStream();
      else SendError(FDecoder.ErrorStatus());
      return ASize;
    }
    // After an early answer, FDiscardBody makes the rest of the body be decoded and dropped.
    if (size > 0 && !FDiscardBody) {
      if (FRoute && FRoute->Options.StreamBody) {
        if (FRequest.FOnBodyData) FRequest.FOnBodyData(std::string_view(data, size));
      } else {
        FRequest.FBody.append(data, size);
      }
    }
    if (result == TvynHTTPBodyDecoder::brDone) {
      BodyDone();
      break;
    }
    if (consumed == 0) break;
  }
  // Each batch of body bytes renews the body timeout.
  if (FState == sBody && FStream) FStream->SetDeadline(FReactor->NowMs() + FServer->Options.BodyTimeoutMs);
  return used;
}

void TvynHTTP1Connection::BodyDone() {
  FRequest.FBodyComplete = true;
  FState = sWaitResponse;
  if (FStream) FStream->SetDeadline(0);
  // FinishResponse set FDiscardBody when the answer ended before the body; now that the body has
  // been read, the next request may start.
  if (FDiscardBody) {
    // The answer has ended already.
    FDiscardBody = false;
    NextRequest();
    return;
  }
  if (FRoute && FRoute->Options.StreamBody) {
    // The end callback is moved out first, so that it runs only once; no data callback follows it.
    auto onEnd = std::move(FRequest.FOnBodyEnd);
    FRequest.FOnBodyData = nullptr;
    if (onEnd) onEnd();
  } else {
    RunHandler();
  }
}

void TvynHTTP1Connection::FinishResponse(uint64_t ASeq) {
  // Runs after End, either deferred or in the posted task; a stale seq is ignored. The per-answer
  // callbacks and the heartbeat are dropped here.
  if (!FStream || ASeq != FSeq.load()) return;
  bool keepAlive;
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    keepAlive = FKeepAlive;
    FOnClose.clear();
    FOnDrain = nullptr;
    if (FHeartbeatTimer) FReactor->CancelTimer(FHeartbeatTimer);
    FHeartbeatTimer = 0;
  }
  FStream->Flush();
  if (!FStream) return;
  if (!keepAlive || FPeerClosed) {
    FState = sClosed;
    FStream->CloseAfterWrite(FServer->Options.LingerMs);
    return;
  }
  // The handler answered while the body was still arriving.
  if (FState == sBody) {
    // The handler answered before the body was in: read it and drop it, then go on.
    FDiscardBody = true;
    FRequest.FOnBodyData = nullptr;
    FRequest.FOnBodyEnd = nullptr;
    return;
  }
  NextRequest();
}

void TvynHTTP1Connection::NextRequest() {
  if (!FStream) return;
  FState = sHead;
  FHeadStarted = false;
  FParser.Reset();
  FRequest.FOnBodyData = nullptr;
  FRequest.FOnBodyEnd = nullptr;
  FStream->SetDeadline(FReactor->NowMs() + FServer->Options.IdleTimeoutMs);
  // Pipelined bytes that are already buffered will not arrive again as new data, so they are fed
  // to OnData once more.
  if (FStream->InputBytes() > 0) FStream->Reprocess();
}

// Writes a plain error answer without BuildHead. The answer is marked ended and not keep-alive
// under the lock, so the handler's calls for this request fail. Content-Length counts the phrase
// plus its newline: a 9-byte phrase gives 10. AExtraHeaders must be whole lines that end in CRLF.
void TvynHTTP1Connection::SendError(int AStatus, std::string_view AExtraHeaders) {
  if (!FStream) return;
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FEnded = true;
    FKeepAlive = false;
  }
  FState = sClosed;
  std::string_view reason = HTTPReasonPhrase(AStatus);
  char head[256];
  const int n = std::snprintf(head, sizeof head,
                              "HTTP/1.1 %d %.*s\r\nServer: %s\r\nDate: %s\r\nContent-Type: text/plain; "
                              "charset=utf-8\r\nContent-Length: %zu\r\nConnection: close\r\n",
                              AStatus, static_cast<int>(reason.size()), reason.data(),
                              FServer->Options.ServerName.c_str(), HTTPDate().data(), reason.size() + 1);
  FStream->Send(std::string_view(head, static_cast<size_t>(n)));
  FStream->Send(AExtraHeaders);
  FStream->Send("\r\n");
  FStream->Send(reason);
  FStream->Send("\n");
  FStream->CloseAfterWrite(FServer->Options.LingerMs);
}

void TvynHTTP1Connection::OnDrain(TvynStreamConnection&) {
  std::function<void()> callback;
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // The drain callback fires only after Emit refused a write. The flag is cleared first, so it
    // fires once per refusal, and it runs outside the lock.
    if (!FDrainWanted) return;
    FDrainWanted = false;
    callback = FOnDrain;
  }
  if (callback) callback();
}

void TvynHTTP1Connection::OnPeerClosed(TvynStreamConnection& AConnection) {
  FPeerClosed = true;
  bool streaming;
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FKeepAlive = false;
    streaming = FHeadSent && !FEnded;
  }
  // A client that has gone while its answer streams is a subscriber gone; one that only
  // closed its sending side after a whole request still gets its answer.
  if (FState == sWaitResponse && !streaming) return;
  // The answer is already closing, so the connection is closed without lingering.
  if (FState == sClosed) {
    AConnection.CloseAfterWrite(0);
    return;
  }
  CloseStream();
}

void TvynHTTP1Connection::OnDeadline(TvynStreamConnection&) {
  if (FState == sHead) {
    // Bytes of a head have arrived, so 408; with none, it is an idle keep-alive connection and is
    // closed quietly.
    if (FHeadStarted) SendError(408);
    else CloseStream();  // idle keep-alive
  } else if (FState == sBody) {
    bool headSent;
    {
      std::lock_guard<std::recursive_mutex> lock(FLock);
      headSent = FHeadSent;
    }
    if (headSent) CloseStream();
    else SendError(408);
  }
}

void TvynHTTP1Connection::OnStopping(TvynStreamConnection& AConnection) {
  // The server stops: a chunked stream in progress gets its last chunk, so that its client
  // sees a stream that ended rather than one cut off.
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (FHeadSent && !FEnded && FChunked) AConnection.Send("0\r\n\r\n");
  // Marking the answer ended stops any write from following the last chunk.
  FEnded = true;
  FKeepAlive = false;
}

void TvynHTTP1Connection::CloseStream() {
  if (FStream) FStream->Close();
}

void TvynHTTP1Connection::OnClosed(TvynStreamConnection&) {
  FStream = nullptr;
  FState = sClosed;
  // From here on, FClosed makes every response call fail, whatever its seq.
  FClosed.store(true);
  FServer->Connections.fetch_sub(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (FHeartbeatTimer) FReactor->CancelTimer(FHeartbeatTimer);
    FHeartbeatTimer = 0;
    FOnDrain = nullptr;
  }
  FRequest.FOnBodyData = nullptr;
  FRequest.FOnBodyEnd = nullptr;
  // The callbacks run after the reactor's batch, outside any handler of this connection.
  FReactor->Defer([self = shared_from_this()] { self->RunCloseCallbacks(); });
}

void TvynHTTP1Connection::RunCloseCallbacks() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // The callbacks are swapped out under the lock and called outside it, so that they may call
    // back into the connection.
    callbacks.swap(FOnClose);
  }
  for (auto& callback : callbacks) callback();
}

// ---- The answer ---------------------------------------------------------------------------

void TvynHTTP1Connection::ResetResponse() {
  // The caller holds FLock. FContentLength -1 means unknown, which leaves BuildHead to choose the
  // framing.
  FEnded = false;
  FHeadSent = false;
  FChunked = false;
  FStatus = 200;
  FReason.clear();
  FHeaderLines.clear();
  FContentLength = -1;
  FRefs = 0;
  FOverflow = ofRefuse;
  FDrainWanted = false;
  FOnDrain = nullptr;
  FOnClose.clear();
  FHeartbeatMs = 0;
}

bool TvynHTTP1Connection::SetStatus(uint64_t ASeq, int AStatus, std::string_view AReason) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // The status may change only before the head is out, within 100 to 999; the reason is checked
  // like a field value.
  if (ASeq != FSeq.load() || FEnded || FHeadSent || AStatus < 100 || AStatus > 999) return false;
  if (!ValidFieldValue(AReason)) return false;
  FStatus = AStatus;
  FReason.assign(AReason);
  return true;
}

bool TvynHTTP1Connection::SetHeader(uint64_t ASeq, std::string_view AName, std::string_view AValue, bool AReplace) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (ASeq != FSeq.load() || FEnded || FHeadSent) return false;
  if (!ValidFieldName(AName) || !ValidFieldValue(AValue)) return false;
  // The server writes the framing fields itself in BuildHead.
  if (SameText(AName, "content-length") || SameText(AName, "transfer-encoding")) return false;
  if (SameText(AName, "connection")) {
    // The server's framing decides; a handler may only ask to close.
    if (AValue.find("close") != std::string_view::npos) FKeepAlive = false;
    return true;
  }
  // With AReplace, earlier lines of the same name, in any case, are dropped, so that only the new
  // value remains.
  if (AReplace) RemoveField(FHeaderLines, AName);
  FHeaderLines.append(AName).append(": ").append(AValue).append("\r\n");
  return true;
}

bool TvynHTTP1Connection::SetContentLength(uint64_t ASeq, uint64_t ALength) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (ASeq != FSeq.load() || FEnded || FHeadSent) return false;
  FContentLength = static_cast<int64_t>(ALength);
  return true;
}

// The framing is chosen in this order: no body for the status; a single-shot End with unknown
// length gets its body's size (End("hello") gives "Content-Length: 5"); a set length; chunked for
// HTTP/1.1; otherwise the connection is closed to end the body.
void TvynHTTP1Connection::BuildHead(bool AEnding, size_t ABodySize) {
  FHeadBuf.clear();
  char line[64];
  std::string_view reason = FReason.empty() ? HTTPReasonPhrase(FStatus) : std::string_view(FReason);
  std::snprintf(line, sizeof line, "HTTP/1.1 %d ", FStatus);
  FHeadBuf.append(line).append(reason).append("\r\n");
  // The Server field is added only when the handler has not set one.
  if (!HasField(FHeaderLines, "server") && !FServer->Options.ServerName.empty())
    FHeadBuf.append("Server: ").append(FServer->Options.ServerName).append("\r\n");
  FHeadBuf.append("Date: ").append(HTTPDate()).append("\r\n");
  FHeadBuf.append(FHeaderLines);
  FChunked = false;
  if (StatusHasNoBody(FStatus)) {
    // No body and no framing fields.
  } else if (AEnding && FContentLength < 0) {
    std::snprintf(line, sizeof line, "Content-Length: %zu\r\n", ABodySize);
    FHeadBuf.append(line);
  } else if (FContentLength >= 0) {
    std::snprintf(line, sizeof line, "Content-Length: %lld\r\n", static_cast<long long>(FContentLength));
    FHeadBuf.append(line);
  } else if (FVersionMinor >= 1) {
    FHeadBuf.append("Transfer-Encoding: chunked\r\n");
    // For HEAD the chunked field is announced, but FChunked stays false, so no chunk framing is
    // written.
    FChunked = !FHeadOnly;
  } else {
    FKeepAlive = false;  // HTTP/1.0: the body ends with the connection
  }
  if (FClosed.load() || !FServer) FKeepAlive = false;
  if (!FKeepAlive) FHeadBuf.append("Connection: close\r\n");
  else if (FVersionMinor == 0) FHeadBuf.append("Connection: keep-alive\r\n");
  FHeadBuf.append("\r\n");
  FHeadSent = true;
}

bool TvynHTTP1Connection::Emit(uint64_t ASeq, TPieces& APieces, bool AFlush, bool AEnd) {
  const size_t size = APieces.Size();
  const size_t queued = QueuedBytes();
  // A write is refused only when bytes are already queued, so a single large write on an empty
  // queue goes through. With a 1 MiB limit, a 4 MiB write on an empty queue is accepted, and the
  // next one is refused until the queue drains. End is never refused.
  if (!AEnd && queued > 0 && queued + size > FServer->Options.MaxQueuedBytes) {
    if (FOverflow == ofClose) {
      RunInLoop([self = shared_from_this()] { self->CloseStream(); });
    } else {
      FDrainWanted = true;
    }
    return false;
  }
  FLastWriteMs = MonotonicMs();
  // The direct path is used only on the reactor thread with no posted writes pending; otherwise
  // these bytes could overtake earlier posted ones.
  if (InLoop() && FPendingPosts.load() == 0) {
    if (!FStream) return false;
    EmitInLoop(APieces);
    if (AFlush || AEnd) FStream->Flush();
    if (AEnd) {
      // After the lock: FinishResponse may start the next request.
      FReactor->Defer([self = shared_from_this(), ASeq] { self->FinishResponse(ASeq); });
    }
    return true;
  }
  // From another thread (or behind posted writes): one task with the bytes before the
  // shared buffer, the buffer (held, not copied) and the bytes after it.
  std::string before, after;
  for (int i = 0; i < APieces.Count; ++i) {
    if (APieces.SharedAt >= 0 && i >= APieces.SharedAt) after.append(APieces.Views[i]);
    else before.append(APieces.Views[i]);
  }
  FPendingPosts.fetch_add(1);
  // Posted bytes count in QueuedBytes, so backpressure sees them before they reach the stream.
  FPostedBytes.fetch_add(size);
  const bool posted_ok = FReactor->Post([self = shared_from_this(), ASeq, before = std::move(before),
                                         shared = APieces.Shared, after = std::move(after), size, AFlush, AEnd] {
    self->FPendingPosts.fetch_sub(1);
    self->FPostedBytes.fetch_sub(size);
    if (!self->FStream) return;
    self->FStream->Send(before);
    if (shared) self->FStream->Send(shared);
    self->FStream->Send(after);
    if (AFlush || AEnd) self->FStream->Flush();
    if (AEnd) self->FinishResponse(ASeq);
  });
  // When the post fails, the counters are undone and the write reports failure.
  if (!posted_ok) {
    FPendingPosts.fetch_sub(1);
    FPostedBytes.fetch_sub(size);
    return false;
  }
  return true;
}

void TvynHTTP1Connection::EmitInLoop(const TPieces& APieces) {
  for (int i = 0; i < APieces.Count; ++i) {
    // SharedAt is the index of the view that the shared buffer goes before; equal to Count, it
    // goes after them all.
    if (i == APieces.SharedAt) FStream->Send(APieces.Shared);
    FStream->Send(APieces.Views[i]);
  }
  if (APieces.SharedAt >= APieces.Count) FStream->Send(APieces.Shared);
}

bool TvynHTTP1Connection::WriteLocked(uint64_t ASeq, std::string_view ABytes,
                                      const std::shared_ptr<const std::string>* AShared, bool AFlush) {
  // The caller holds FLock. A null shared buffer counts as an empty body.
  if (ASeq != FSeq.load() || FEnded || FClosed.load()) return false;
  const size_t bodySize = AShared ? (*AShared ? (*AShared)->size() : 0) : ABytes.size();
  TPieces pieces;
  if (!FHeadSent) {
    BuildHead(false, 0);
    pieces.Views[pieces.Count++] = FHeadBuf;
  }
  char chunkHead[24];
  const bool body = bodySize > 0 && !FHeadOnly && !StatusHasNoBody(FStatus);
  if (body && FChunked) {
    // The chunk size is written in hex: 300 bytes give "12c\r\n".
    const int n = std::snprintf(chunkHead, sizeof chunkHead, "%zx\r\n", bodySize);
    pieces.Views[pieces.Count++] = std::string_view(chunkHead, static_cast<size_t>(n));
  }
  if (body) {
    if (AShared) {
      pieces.Shared = *AShared;
      pieces.SharedAt = pieces.Count;
    } else {
      pieces.Views[pieces.Count++] = ABytes;
    }
    if (FChunked) pieces.Views[pieces.Count++] = "\r\n";
  }
  // When the head is already out and there is no body, the call succeeds without emitting
  // anything.
  if (pieces.Count == 0 && !pieces.Shared) return true;
  const bool ok = Emit(ASeq, pieces, AFlush, false);
  return ok;
}

bool TvynHTTP1Connection::Write(uint64_t ASeq, std::string_view ABytes, bool AFlush) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return WriteLocked(ASeq, ABytes, nullptr, AFlush);
}

bool TvynHTTP1Connection::WriteShared(uint64_t ASeq, const std::shared_ptr<const std::string>& ABytes, bool AFlush) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return WriteLocked(ASeq, {}, &ABytes, AFlush);
}

bool TvynHTTP1Connection::Flush(uint64_t ASeq) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (ASeq != FSeq.load() || FEnded || FClosed.load()) return false;
  TPieces pieces;
  if (!FHeadSent) {
    BuildHead(false, 0);
    pieces.Views[pieces.Count++] = FHeadBuf;
  }
  return Emit(ASeq, pieces, true, false);
}

bool TvynHTTP1Connection::End(uint64_t ASeq, std::string_view ABody) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (ASeq != FSeq.load() || FEnded || FClosed.load()) return false;
  TPieces pieces;
  const bool noBody = FHeadOnly || StatusHasNoBody(FStatus);
  char chunkHead[24];
  if (!FHeadSent) {
    BuildHead(true, ABody.size());
    pieces.Views[pieces.Count++] = FHeadBuf;
    if (!noBody) pieces.Views[pieces.Count++] = ABody;
  } else if (!noBody) {
    // The last chunk and the terminator go in one emit: "hi" becomes "2\r\nhi\r\n0\r\n\r\n".
    if (FChunked) {
      if (!ABody.empty()) {
        const int n = std::snprintf(chunkHead, sizeof chunkHead, "%zx\r\n", ABody.size());
        pieces.Views[pieces.Count++] = std::string_view(chunkHead, static_cast<size_t>(n));
        pieces.Views[pieces.Count++] = ABody;
        pieces.Views[pieces.Count++] = "\r\n0\r\n\r\n";
      } else {
        pieces.Views[pieces.Count++] = "0\r\n\r\n";
      }
    } else {
      pieces.Views[pieces.Count++] = ABody;
    }
  }
  FEnded = true;
  // Off the reactor thread the timer is not touched here; FinishResponse cancels it on the loop.
  if (FHeartbeatTimer && InLoop()) {
    FReactor->CancelTimer(FHeartbeatTimer);
    FHeartbeatTimer = 0;
  }
  return Emit(ASeq, pieces, true, true);
}

bool TvynHTTP1Connection::IsOpen(uint64_t ASeq) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return ASeq == FSeq.load() && !FEnded && !FClosed.load();
}

bool TvynHTTP1Connection::HeadSent(uint64_t ASeq) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return ASeq == FSeq.load() && FHeadSent;
}

size_t TvynHTTP1Connection::QueuedBytes() const {
  // The stream's unsent output plus the bytes posted but not yet handed to it.
  return (FStreamHold ? FStreamHold->OutputBytes() : 0) + FPostedBytes.load(std::memory_order_relaxed);
}

void TvynHTTP1Connection::SetOverflow(uint64_t ASeq, TvynOverflow APolicy) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (ASeq == FSeq.load()) FOverflow = APolicy;
}

void TvynHTTP1Connection::OnClose(uint64_t ASeq, std::function<void()> ACallback) {
  std::unique_lock<std::recursive_mutex> lock(FLock);
  // A callback registered after the answer ended is dropped.
  if (ASeq != FSeq.load() || FEnded) return;
  if (FClosed.load()) {
    lock.unlock();
    // Closed already: the callback still runs, once, on the reactor when it can.
    if (FReactor) FReactor->Post(std::move(ACallback));
    return;
  }
  FOnClose.push_back(std::move(ACallback));
}

void TvynHTTP1Connection::OnDrain(uint64_t ASeq, std::function<void()> ACallback) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (ASeq == FSeq.load()) FOnDrain = std::move(ACallback);
}

void TvynHTTP1Connection::Heartbeat(uint64_t ASeq, int64_t AIntervalMs, std::string ABytes) {
  // Applies on the reactor thread and restarts the interval from now, so the first beat comes a
  // full interval later; an interval of 0 only stops the beat.
  RunInLoop([self = shared_from_this(), ASeq, AIntervalMs, bytes = std::move(ABytes)]() mutable {
    std::lock_guard<std::recursive_mutex> lock(self->FLock);
    if (ASeq != self->FSeq.load() || self->FEnded || !self->FStream) return;
    self->FHeartbeatMs = AIntervalMs;
    self->FHeartbeatBytes = std::move(bytes);
    if (self->FHeartbeatTimer) self->FReactor->CancelTimer(self->FHeartbeatTimer);
    self->FHeartbeatTimer = 0;
    self->FLastWriteMs = MonotonicMs();
    if (AIntervalMs > 0) self->ArmHeartbeat();
  });
}

void TvynHTTP1Connection::ArmHeartbeat() {
  // The timer holds a weak_ptr, so it does not keep the connection alive. It beats only if nothing
  // was written for a whole interval, then re-arms from the latest write: with 15000 ms and a
  // write at 20000, the timer at 25000 sends nothing and re-arms for 35000.
  const int64_t due = FLastWriteMs + FHeartbeatMs;
  std::weak_ptr<TvynHTTP1Connection> weak = shared_from_this();
  FHeartbeatTimer = FReactor->AddTimerAt(due, [weak] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard<std::recursive_mutex> lock(self->FLock);
    self->FHeartbeatTimer = 0;
    if (self->FEnded || !self->FStream || self->FHeartbeatMs <= 0) return;
    if (MonotonicMs() - self->FLastWriteMs >= self->FHeartbeatMs) {
      self->WriteLocked(self->FSeq.load(), self->FHeartbeatBytes, nullptr, true);
    }
    if (!self->FEnded && self->FStream) self->ArmHeartbeat();
  });
}

void TvynHTTP1Connection::Ref(uint64_t ASeq) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (ASeq == FSeq.load()) ++FRefs;
}

void TvynHTTP1Connection::Unref(uint64_t ASeq) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (ASeq != FSeq.load()) return;
  // When the last handle of an open answer goes, the answer ends with an empty body.
  if (--FRefs == 0 && !FEnded && !FClosed.load()) End(ASeq, {});
}

// Runs the task at once on the reactor thread and posts it otherwise; returns false when there is
// no reactor or the post fails.
bool TvynHTTP1Connection::RunInLoop(std::function<void()> ATask) {
  if (!FReactor) return false;
  if (FReactor->InLoopThread()) {
    ATask();
    return true;
  }
  return FReactor->Post(std::move(ATask));
}

}  // namespace vyn
