// What a handler answers through: TvynHTTPResponse, a small copyable handle to the
// exchange (the request being answered on its connection). Any thread may use it; calls
// from other threads than the connection's reactor are queued to it in order.
//
//   res.Send(200, "hello\n");                       // whole answer, Content-Length
//   res.SetHeader("Content-Type", "text/plain");    // or stream it:
//   res.Write("part 1\n"); res.Write("part 2\n");   // chunked (HTTP/1.1), flushed as written
//   res.End();
//
// The answer ends with End (or Send), or by itself when the last handle to it goes away
// (a handler that keeps no handle and wrote nothing has answered 200 with an empty body).
// A handle to an answer that has ended, or whose connection has closed, does nothing and
// its calls return false.
//
// Backpressure: the bytes a connection has queued and not yet sent are bounded
// (MaxQueuedBytes of the server). A write over the bound either fails and leaves the
// connection as it is (ofRefuse, the default: wait for OnDrain and write again) or closes
// the connection (ofClose: a subscriber too slow for the stream is dropped). Memory per
// connection stays bounded either way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vynReactor.h"

namespace vyn {

enum TvynOverflow { ofRefuse, ofClose };

// The exchange a response handle points to: implemented by the HTTP/1.1 connection (and,
// later, by an HTTP/2 stream). ASeq names the answer on its connection; a call for an
// answer that is not the current one is refused.
class TvynHTTPExchange {
public:
  virtual ~TvynHTTPExchange() = default;
  virtual bool SetStatus(uint64_t ASeq, int AStatus, std::string_view AReason) = 0;
  virtual bool SetHeader(uint64_t ASeq, std::string_view AName, std::string_view AValue, bool AReplace) = 0;
  virtual bool SetContentLength(uint64_t ASeq, uint64_t ALength) = 0;
  virtual bool Write(uint64_t ASeq, std::string_view ABytes, bool AFlush) = 0;
  virtual bool WriteShared(uint64_t ASeq, const std::shared_ptr<const std::string>& ABytes, bool AFlush) = 0;
  virtual bool Flush(uint64_t ASeq) = 0;
  virtual bool End(uint64_t ASeq, std::string_view ABody) = 0;
  virtual bool IsOpen(uint64_t ASeq) const = 0;
  virtual bool HeadSent(uint64_t ASeq) const = 0;
  virtual size_t QueuedBytes() const = 0;
  virtual void SetOverflow(uint64_t ASeq, TvynOverflow APolicy) = 0;
  virtual void OnClose(uint64_t ASeq, std::function<void()> ACallback) = 0;
  virtual void OnDrain(uint64_t ASeq, std::function<void()> ACallback) = 0;
  virtual void Heartbeat(uint64_t ASeq, int64_t AIntervalMs, std::string ABytes) = 0;
  virtual void Ref(uint64_t ASeq) = 0;
  virtual void Unref(uint64_t ASeq) = 0;
  // The reactor the exchange's connection runs on.
  virtual const std::shared_ptr<TvynReactor>& Loop() const = 0;
  // Runs ATask on the connection's reactor (at once when already there); false once closed.
  virtual bool RunInLoop(std::function<void()> ATask) = 0;
  virtual bool InLoop() const = 0;
};

class TvynHTTPResponse {
public:
  TvynHTTPResponse() = default;
  TvynHTTPResponse(std::shared_ptr<TvynHTTPExchange> AExchange, uint64_t ASeq);
  TvynHTTPResponse(const TvynHTTPResponse& AOther);
  TvynHTTPResponse(TvynHTTPResponse&& AOther) noexcept;
  TvynHTTPResponse& operator=(TvynHTTPResponse AOther) noexcept;
  ~TvynHTTPResponse();
  explicit operator bool() const { return static_cast<bool>(FExchange); }

  // Before the head is sent (the first Write, Flush, End or Send sends it).
  bool SetStatus(int AStatus, std::string_view AReason = {});
  // Replaces every field of the name (AddHeader adds one more). Content-Length,
  // Transfer-Encoding and Connection are the server's: set them through SetContentLength
  // and the server's keep-alive rules.
  bool SetHeader(std::string_view AName, std::string_view AValue);
  bool AddHeader(std::string_view AName, std::string_view AValue);
  bool SetContentType(std::string_view AValue) { return SetHeader("Content-Type", AValue); }
  // Announces the body's length: the body then goes out as it is, not chunked.
  bool SetContentLength(uint64_t ALength);

  // Body bytes; sent now unless AFlush is false (then with the next flushing call).
  bool Write(std::string_view ABytes, bool AFlush = true);
  // A shared, immutable buffer, queued by reference (no copy per connection).
  bool WriteShared(const std::shared_ptr<const std::string>& ABytes, bool AFlush = true);
  bool Flush();
  // Ends the answer, ABody its last bytes; before anything was written, ABody is the
  // whole body with a Content-Length.
  bool End(std::string_view ABody = {});
  // SetStatus, Content-Type (when given) and End(ABody).
  bool Send(int AStatus, std::string_view ABody = {}, std::string_view AContentType = {});

  // Whether the answer can still be written to: not ended, the connection open.
  bool IsOpen() const;
  bool HeadSent() const;
  // Bytes the connection has queued and not yet sent.
  size_t QueuedBytes() const;
  void SetOverflow(TvynOverflow APolicy);
  // Called once, on the connection's reactor, when the connection closes (the client
  // has gone, the server stops, a write failed or the queue overflowed with ofClose).
  void OnClose(std::function<void()> ACallback);
  // Called on the connection's reactor when the queue has drained to half the bound
  // after a write was refused.
  void OnDrain(std::function<void()> ACallback);
  // While the answer streams: writes ABytes (as body) whenever nothing was written for
  // AIntervalMs (0 stops it). The SSE writer's keep-alive comments are this.
  void Heartbeat(int64_t AIntervalMs, std::string ABytes);

  const std::shared_ptr<TvynHTTPExchange>& Exchange() const { return FExchange; }
  uint64_t Seq() const { return FSeq; }

private:
  std::shared_ptr<TvynHTTPExchange> FExchange;
  uint64_t FSeq = 0;
};

// The usual reason phrase of a status ("OK", "Not Found"), "Unknown" for others.
std::string_view HTTPReasonPhrase(int AStatus);

}  // namespace vyn
