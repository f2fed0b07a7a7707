/*
 * Formats server-sent events and comments and writes them to a streaming HTTP response.
 * FormatSSEEvent and FormatSSEComment only append text to a caller's string. TvynSSEEvent::Make
 * and Comment format once into a shared string, which Send(const TvynSSEEvent&) passes to
 * WriteShared. The string-based Send and Comment format into a per-thread buffer and then call
 * Write. The constructor sets the head and flushes it before any event is written.
 */
#include "vynSSEWriter.h"

namespace vyn {

namespace {
// The value up to its first line break.
std::string_view FirstLine(std::string_view AText) { return AText.substr(0, AText.find_first_of("\r\n")); }
}  // namespace

void FormatSSEEvent(std::string& VOut, std::string_view AData, std::string_view AEvent, std::string_view AId,
                    int64_t ARetryMs) {
  // The name and id are cut at their first line break by FirstLine.
  if (!AEvent.empty()) VOut.append("event: ").append(FirstLine(AEvent)).append("\n");
  // An id with a NUL is ignored by clients; drop it rather than send one they refuse.
  if (!AId.empty() && AId.find('\0') == std::string_view::npos) VOut.append("id: ").append(FirstLine(AId)).append("\n");
  if (ARetryMs >= 0) VOut.append("retry: ").append(std::to_string(ARetryMs)).append("\n");
  // Every line of the data is a data line: CRLF, CR and LF all end a line.
  size_t pos = 0;
  for (;;) {
    const size_t brk = AData.find_first_of("\r\n", pos);
    VOut.append("data: ").append(AData.substr(pos, brk == std::string_view::npos ? std::string_view::npos : brk - pos));
    VOut.append("\n");
    if (brk == std::string_view::npos) break;
    // A CRLF pair is skipped as one break, so "a\r\nb" gives two data lines, not three. A trailing
    // break gives an empty last line: "a\n" becomes "data: a" and "data: ".
    pos = brk + ((AData[brk] == '\r' && brk + 1 < AData.size() && AData[brk + 1] == '\n') ? 2 : 1);
  }
  // The blank line ends the event; until it arrives, the client does not dispatch it.
  VOut.append("\n");
}

void FormatSSEComment(std::string& VOut, std::string_view AText) {
  size_t pos = 0;
  for (;;) {
    const size_t brk = AText.find_first_of("\r\n", pos);
    VOut.append(": ").append(AText.substr(pos, brk == std::string_view::npos ? std::string_view::npos : brk - pos));
    VOut.append("\n");
    if (brk == std::string_view::npos) break;
    pos = brk + ((AText[brk] == '\r' && brk + 1 < AText.size() && AText[brk + 1] == '\n') ? 2 : 1);
  }
  VOut.append("\n");
}

TvynSSEEvent TvynSSEEvent::Make(std::string_view AData, std::string_view AEvent, std::string_view AId,
                                int64_t ARetryMs) {
  auto bytes = std::make_shared<std::string>();
  FormatSSEEvent(*bytes, AData, AEvent, AId, ARetryMs);
  TvynSSEEvent event;
  event.FBytes = std::move(bytes);
  return event;
}

TvynSSEEvent TvynSSEEvent::Comment(std::string_view AText) {
  auto bytes = std::make_shared<std::string>();
  FormatSSEComment(*bytes, AText);
  TvynSSEEvent event;
  event.FBytes = std::move(bytes);
  return event;
}

TvynSSEWriter::TvynSSEWriter(TvynHTTPResponse AResponse, TvynOverflow AOverflow) : FResponse(std::move(AResponse)) {
  FResponse.SetStatus(200);
  FResponse.SetHeader("Content-Type", "text/event-stream; charset=utf-8");
  FResponse.SetHeader("Cache-Control", "no-store");
  FResponse.SetHeader("X-Accel-Buffering", "no");
  FResponse.SetOverflow(AOverflow);
  // Status, headers and overflow policy must all be set before this flush sends the head.
  FResponse.Flush();
}

bool TvynSSEWriter::Send(std::string_view AData, std::string_view AEvent, std::string_view AId, bool AFlush) {
  // The buffer is reused by every call on the same thread, so it is cleared first and keeps its
  // capacity.
  thread_local std::string buffer;
  buffer.clear();
  FormatSSEEvent(buffer, AData, AEvent, AId);
  return FResponse.Write(buffer, AFlush);
}

bool TvynSSEWriter::Send(const TvynSSEEvent& AEvent, bool AFlush) {
  // An empty event writes nothing and only reports whether the stream is still open.
  if (AEvent.Empty()) return IsOpen();
  return FResponse.WriteShared(AEvent.Bytes(), AFlush);
}

bool TvynSSEWriter::Retry(int64_t AMs, bool AFlush) {
  // A negative delay is sent as 0, for example "retry: 0" followed by a blank line.
  return FResponse.Write("retry: " + std::to_string(AMs < 0 ? 0 : AMs) + "\n\n", AFlush);
}

bool TvynSSEWriter::Comment(std::string_view AText, bool AFlush) {
  thread_local std::string buffer;
  buffer.clear();
  FormatSSEComment(buffer, AText);
  return FResponse.Write(buffer, AFlush);
}

// The comment is formatted once here, and Heartbeat keeps those bytes for every beat.
void TvynSSEWriter::KeepAlive(int64_t AIntervalMs, std::string_view AText) {
  std::string bytes;
  FormatSSEComment(bytes, AText);
  FResponse.Heartbeat(AIntervalMs, std::move(bytes));
}

}  // namespace vyn
