/*
 * Shows an event stream to a person: events as JSON lines, parser notices as text with the line
 * made printable, and checks on the answer headers that would hold a stream back. Each function
 * builds its result from its arguments alone.
 */
#include "vynEventStreamReport.h"

#include <algorithm>
#include <cstdio>

#include "vynIdGlobalProtocols.h"
#include "vynJSON.h"

namespace vyn {

namespace {

// Every JSON string value goes through this, so id, event and data are escaped and quoted the same
// way.
std::string JSONString(const String& AText) { return '"' + ToUtf8(TvynJSON::EscapeText(AText, u'\uFFFF')) + '"'; }

}  // namespace

std::string EventJSONLine(const TvynEventStreamEvent& AEvent, double ASeconds) {
  char time[32];
  // Six decimals, so 1.5 seconds is written 1.500000.
  std::snprintf(time, sizeof time, "%.6f", ASeconds);
  // -1 means the stream set no retry, written as JSON null instead of a number.
  const std::string retry = AEvent.Retry < 0 ? "null" : std::to_string(AEvent.Retry);
  return std::string("{\"t\":") + time + ",\"id\":" + JSONString(AEvent.LastEventId) +
         ",\"event\":" + JSONString(AEvent.EventType) + ",\"data\":" + JSONString(AEvent.Data) +
         ",\"retry\":" + retry + "}\n";
}

const char* DescribeNotice(TvynEventStreamNotice ANotice) {
  switch (ANotice) {
    case esnUnknownField:
      return "unknown field, ignored";
    case esnNoSpaceAfterColon:
      return "no blank after the colon (most servers write 'field: value')";
    case esnBOMInside:
      return "byte order mark inside the stream, kept as text";
    case esnCROnlyLineEnds:
      return "lines end with CR alone (clients that split on LF see one long line)";
    case esnNulInId:
      return "id containing NUL, ignored";
    case esnRetryNotDigits:
      return "retry that is not all digits, ignored";
    case esnUnterminatedEvent:
      return "the stream ended inside an event (no blank line after it): the event is discarded";
  }
  // Reached only for a value outside the enumeration.
  return "?";
}

std::string PrintableLine(TIdBytesView ALine) {
  constexpr size_t kShown = 80;
  std::string out;
  char hex[8];
  for (size_t i = 0; i < std::min(ALine.size(), kShown); ++i) {
    const uint8_t b = ALine[i];
    // The backslash is escaped too, so a shown \xNN always stands for a single byte.
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += static_cast<char>(b);
    } else {
      // hex holds the four characters of \xNN and its terminator.
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  // A 100-byte line shows its first 80 bytes, then "...".
  if (ALine.size() > kShown) out += "...";
  return out;
}

std::string NoticeText(TvynEventStreamNotice ANotice, int64_t ALine, TIdBytesView ALineBytes) {
  std::string text = "line " + std::to_string(ALine) + ": " + DescribeNotice(ANotice);
  // Empty line bytes, as the parser passes for CR-only line ends and an unterminated event, end
  // the text after the description.
  if (!ALineBytes.empty()) text += ": " + PrintableLine(ALineBytes);
  return text;
}

std::vector<std::string> EventStreamHeaderProblems(const TIdHTTPResponse& AResponse) {
  std::vector<std::string> problems;
  const String& type = AResponse.ContentType();
  if (!HasMediaType(type, u"text/event-stream"))
    problems.push_back(type.empty() ? "no Content-Type (an event stream is text/event-stream)"
                                    : "Content-Type " + ToUtf8(EscapedControls(type)) + " is not text/event-stream");
  const String& encoding = AResponse.ContentEncoding();
  // An absent encoding or identity, in any case of letters, passes.
  if (!encoding.empty() && !TextEqualsIgnoreCase(encoding, u"identity"))
    problems.push_back("Content-Encoding " + ToUtf8(EscapedControls(encoding)) +
                       ": a compressor holds events back until its block is full");
  if (AResponse.CacheControl().empty())
    problems.push_back("no Cache-Control: a cache or proxy on the way may hold the stream (send no-cache)");
  const String buffering = AResponse.RawHeaders().Values(u"X-Accel-Buffering");
  // Only a value other than no is reported; an absent header passes.
  if (!buffering.empty() && !TextEqualsIgnoreCase(buffering, u"no"))
    problems.push_back("X-Accel-Buffering: " + ToUtf8(EscapedControls(buffering)) + ": the proxy in front buffers the stream");
  return problems;
}

}  // namespace vyn
