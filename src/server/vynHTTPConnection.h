// One HTTP/1.1 connection of the reactor's server: the protocol object its stream
// connection feeds. It parses one request at a time (TvynHTTPRequestParser), reads its
// body (TvynHTTPBodyDecoder), runs the route's handler and writes the answer the handler
// gives through its TvynHTTPResponse. Pipelined requests wait in the stream's input until
// the answer before them has ended, so answers go out in order; while they wait, reading
// stops once the input holds MaxHeaderBytes and a block more.
//
// Time limits (the server's options): the head must be whole within HeadTimeoutMs of its
// first byte (else 408), an idle kept-alive connection is closed after IdleTimeoutMs, a body
// must keep arriving (BodyTimeoutMs between pieces, else 408), and queued output must make
// progress within WriteTimeoutMs. A refused request (400, 408, 413, 414, 431, 501, 505) is
// answered with Connection: close, and the connection lingers to read what the client still
// sends before it closes, so the client reads the answer instead of a reset.
//
// Everything but the exchange's methods runs on the connection's reactor; the exchange's
// methods (through TvynHTTPResponse) may come from any thread and are ordered by a lock
// and by the reactor's task queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vynHTTPRequest.h"
#include "vynHTTPRequestParser.h"
#include "vynHTTPResponse.h"
#include "vynHTTPRouter.h"
#include "vynStreamConnection.h"

namespace vyn {

struct TvynHTTPServerOptions {
  int Threads = 0;  // reactor threads (0: one per processor)
  TvynHTTPLimits Limits;
  int64_t HeadTimeoutMs = 10000;
  int64_t IdleTimeoutMs = 60000;
  int64_t BodyTimeoutMs = 30000;
  int64_t WriteTimeoutMs = 30000;
  int64_t LingerMs = 2000;
  size_t MaxConnections = 10000;   // more are answered 503 and closed
  size_t MaxQueuedBytes = 1 << 20;  // per connection (backpressure)
  std::string ServerName = "vyn";
};

// What the connections of one server share: read-only options and routes, and counters.
struct TvynHTTPServerShared {
  TvynHTTPServerOptions Options;
  TvynHTTPRouter Router;
  std::atomic<size_t> Connections{0};
  std::atomic<uint64_t> Requests{0};
};

class TvynHTTP1Connection final : public TvynProtocol,
                                  public TvynHTTPExchange,
                                  public std::enable_shared_from_this<TvynHTTP1Connection> {
public:
  explicit TvynHTTP1Connection(std::shared_ptr<TvynHTTPServerShared> AServer);
  ~TvynHTTP1Connection() override;

  // TvynProtocol (the reactor's thread).
  void OnOpen(TvynStreamConnection& AConnection) override;
  size_t OnData(TvynStreamConnection& AConnection, const char* AData, size_t ASize) override;
  void OnDrain(TvynStreamConnection& AConnection) override;
  void OnPeerClosed(TvynStreamConnection& AConnection) override;
  void OnDeadline(TvynStreamConnection& AConnection) override;
  void OnStopping(TvynStreamConnection& AConnection) override;
  void OnClosed(TvynStreamConnection& AConnection) override;

  // TvynHTTPExchange (any thread).
  bool SetStatus(uint64_t ASeq, int AStatus, std::string_view AReason) override;
  bool SetHeader(uint64_t ASeq, std::string_view AName, std::string_view AValue, bool AReplace) override;
  bool SetContentLength(uint64_t ASeq, uint64_t ALength) override;
  bool Write(uint64_t ASeq, std::string_view ABytes, bool AFlush) override;
  bool WriteShared(uint64_t ASeq, const std::shared_ptr<const std::string>& ABytes, bool AFlush) override;
  bool Flush(uint64_t ASeq) override;
  bool End(uint64_t ASeq, std::string_view ABody) override;
  bool IsOpen(uint64_t ASeq) const override;
  bool HeadSent(uint64_t ASeq) const override;
  size_t QueuedBytes() const override;
  void SetOverflow(uint64_t ASeq, TvynOverflow APolicy) override;
  void OnClose(uint64_t ASeq, std::function<void()> ACallback) override;
  void OnDrain(uint64_t ASeq, std::function<void()> ACallback) override;
  void Heartbeat(uint64_t ASeq, int64_t AIntervalMs, std::string ABytes) override;
  void Ref(uint64_t ASeq) override;
  void Unref(uint64_t ASeq) override;
  const std::shared_ptr<TvynReactor>& Loop() const override { return FReactor; }
  bool RunInLoop(std::function<void()> ATask) override;
  bool InLoop() const override { return FReactor && FReactor->InLoopThread(); }

private:
  enum TState { sHead, sBody, sWaitResponse, sClosed };
  // The bytes of one write: up to four views and one shared buffer among them.
  struct TPieces {
    std::string_view Views[4];
    int Count = 0;
    std::shared_ptr<const std::string> Shared;
    int SharedAt = -1;  // the shared buffer goes before Views[SharedAt] (Count: after all)
    size_t Size() const;
  };

  void StartRequest();
  void RunHandler();
  size_t FeedBody(const char* AData, size_t ASize);
  void BodyDone();
  void FinishResponse(uint64_t ASeq);
  void NextRequest();
  void SendError(int AStatus, std::string_view AExtraHeaders = {});
  void ResetResponse();
  void CloseStream();
  // Under FLock: the head for the answer, into FHeadBuf; FChunked and FKeepAlive set.
  void BuildHead(bool AEnding, size_t ABodySize);
  // Under FLock: checks the bound and queues APieces (directly on the loop, else posted).
  bool Emit(uint64_t ASeq, TPieces& APieces, bool AFlush, bool AEnd);
  void EmitInLoop(const TPieces& APieces);
  bool WriteLocked(uint64_t ASeq, std::string_view ABytes, const std::shared_ptr<const std::string>* AShared,
                   bool AFlush);
  void ArmHeartbeat();
  void RunCloseCallbacks();

  std::shared_ptr<TvynHTTPServerShared> FServer;
  std::shared_ptr<TvynReactor> FReactor;
  std::shared_ptr<TvynStreamConnection> FStreamHold;  // for OutputBytes from any thread
  TvynStreamConnection* FStream = nullptr;            // null once closed (reactor's thread)

  // Reading (the reactor's thread).
  TState FState = sHead;
  bool FHeadStarted = false;
  bool FPeerClosed = false;
  bool FDiscardBody = false;  // the answer ended before the body: read and drop it
  TvynHTTPRequestParser FParser;
  TvynHTTPBodyDecoder FDecoder;
  TvynHTTPRequest FRequest;
  const TvynHTTPRouter::TRoute* FRoute = nullptr;
  size_t FPrefixLength = 0;
  std::string FAllow;

  // The answer (FLock).
  mutable std::recursive_mutex FLock;
  std::atomic<uint64_t> FSeq{0};
  std::atomic<bool> FClosed{false};
  bool FEnded = true;
  bool FHeadSent = false;
  bool FHeadOnly = false;
  bool FChunked = false;
  bool FKeepAlive = true;
  bool FRequestKeepAlive = true;
  int FVersionMinor = 1;
  int FStatus = 200;
  std::string FReason;
  std::string FHeaderLines;  // "Name: value\r\n" each
  int64_t FContentLength = -1;
  int FRefs = 0;
  TvynOverflow FOverflow = ofRefuse;
  bool FDrainWanted = false;
  std::function<void()> FOnDrain;
  std::vector<std::function<void()>> FOnClose;
  std::string FHeadBuf;
  std::atomic<int> FPendingPosts{0};
  std::atomic<size_t> FPostedBytes{0};
  int64_t FLastWriteMs = 0;
  int64_t FHeartbeatMs = 0;
  std::string FHeartbeatBytes;
  uint64_t FHeartbeatTimer = 0;
};

}  // namespace vyn
