// Server-sent events (the WHATWG event stream) over a streaming answer. The writer sets
// the head (200, text/event-stream, no caching, no proxy buffering) and sends it at once,
// so the client sees the stream open; then each event goes out as it is written (or, with
// AFlush false, with the next flush). Field values with line breaks are handled as the
// format wants: data over several lines becomes several data lines; an event name or id
// is cut at its first line break (a line break there would start another field).
//
// A subscriber too slow for the stream is dropped (the answer's ofClose) unless the
// program chooses ofRefuse; IsOpen and OnClose tell when it has gone. Copyable; every
// copy is the same stream. Any thread may write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vynHTTPResponse.h"

namespace vyn {

// One event, formatted once and shared: written to any number of streams without a copy.
class TvynSSEEvent {
public:
  TvynSSEEvent() = default;
  static TvynSSEEvent Make(std::string_view AData, std::string_view AEvent = {}, std::string_view AId = {},
                           int64_t ARetryMs = -1);
  static TvynSSEEvent Comment(std::string_view AText);
  const std::shared_ptr<const std::string>& Bytes() const { return FBytes; }
  bool Empty() const { return !FBytes || FBytes->empty(); }

private:
  std::shared_ptr<const std::string> FBytes;
};

// Appends the event's lines to VOut (the format, without sending).
void FormatSSEEvent(std::string& VOut, std::string_view AData, std::string_view AEvent = {},
                    std::string_view AId = {}, int64_t ARetryMs = -1);
void FormatSSEComment(std::string& VOut, std::string_view AText);

class TvynSSEWriter {
public:
  TvynSSEWriter() = default;
  // Takes over the answer: sets the head and sends it (ofClose unless AOverflow says otherwise).
  explicit TvynSSEWriter(TvynHTTPResponse AResponse, TvynOverflow AOverflow = ofClose);

  // One event; false when the subscriber has gone or the write was refused.
  bool Send(std::string_view AData, std::string_view AEvent = {}, std::string_view AId = {}, bool AFlush = true);
  bool Send(const TvynSSEEvent& AEvent, bool AFlush = true);
  // "retry: <ms>" alone, for the client's reconnection delay.
  bool Retry(int64_t AMs, bool AFlush = true);
  // ": text" (a comment the client ignores).
  bool Comment(std::string_view AText, bool AFlush = true);
  bool Flush() { return FResponse.Flush(); }
  // A comment (": keep-alive") whenever nothing was sent for AIntervalMs; 0 stops it.
  void KeepAlive(int64_t AIntervalMs, std::string_view AText = "keep-alive");
  // Ends the stream (the last chunk); the connection may serve another request.
  bool Close() { return FResponse.End(); }

  bool IsOpen() const { return FResponse.IsOpen(); }
  // Once, on the connection's reactor, when the subscriber has gone.
  void OnClose(std::function<void()> ACallback) { FResponse.OnClose(std::move(ACallback)); }
  TvynHTTPResponse& Response() { return FResponse; }
  const TvynHTTPResponse& Response() const { return FResponse; }

private:
  TvynHTTPResponse FResponse;
};

}  // namespace vyn
