/*
 * Turns blocks of an event-stream body into events. Feed drops a leading byte order mark.
 * FeedBytes cuts lines, carrying a partial line and a trailing CR across blocks. ProcessLine
 * applies each field to the event being built in FData, FEventType and FIdBuffer, and a blank line
 * makes Dispatch hand that event on. Finish resets everything but the last id and retry, so one
 * parser can take each connection's body in turn.
 */
#include "vynEventStreamParser.h"

#include <algorithm>
#include <limits>

namespace vyn {

namespace {

constexpr uint8_t kBOM[] = {0xEF, 0xBB, 0xBF};
constexpr std::string_view kBOMText("\xEF\xBB\xBF", 3);

TIdBytesView ViewOf(std::string_view AText) {
  return {reinterpret_cast<const uint8_t*>(AText.data()), AText.size()};
}

// Values are kept as the bytes received and decoded only when dispatched: line ends,
// colons and blanks are ASCII and never part of a UTF-8 sequence, so decoding the pieces
// gives exactly the text of decoding the whole body.
bool AllDigits(std::string_view AText) {
  // Empty is rejected, so a bare "retry:" is noticed and ignored rather than read as 0.
  return !AText.empty() && std::all_of(AText.begin(), AText.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A retry beyond what 64 bits hold is as good as never.
int64_t SaturatedDecimal(std::string_view ADigits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (char c : ADigits) {
    const int digit = c - '0';
    // Checked before multiplying, so nothing overflows: past (max - digit) / 10, value * 10 +
    // digit would exceed the maximum, so a value of twenty nines gives the maximum.
    if (value > (kMax - digit) / 10) return kMax;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

void TvynEventStreamParser::Feed(TIdBytesView ABytes) {
  const uint8_t* data = ABytes.data();
  size_t length = ABytes.size();
  // A byte order mark that starts the body is dropped, even when cut across blocks.
  while (!FStarted && length > 0) {
    // Each byte that continues the mark advances FBOMMatched. If two bytes of it end one block and
    // the next block starts otherwise, those two bytes are fed as text before the rest.
    if (*data == kBOM[FBOMMatched]) {
      ++data;
      --length;
      FStarted = ++FBOMMatched == sizeof kBOM;
      continue;
    }
    FStarted = true;
    FeedBytes(kBOM, FBOMMatched);  // the start of a mark, but not a whole one: text after all
  }
  FeedBytes(data, length);
}

void TvynEventStreamParser::FeedBytes(const uint8_t* AData, size_t ALength) {
  const char* const text = reinterpret_cast<const char*>(AData);
  size_t pos = 0;
  // The previous block ended with CR. An LF opening this block completes that line end instead of
  // being an empty line that would dispatch: "data: a\r" then "\nb" skips the LF.
  if (FAfterCR && ALength > 0) {
    FAfterCR = false;
    if (text[0] == '\n') {
      pos = 1;
    } else {
      Notice(esnCROnlyLineEnds, {});
    }
  }
  while (pos < ALength) {
    const char* const start = text + pos;
    const char* const end = std::find_if(start, text + ALength, [](char c) { return c == '\n' || c == '\r'; });
    const size_t count = static_cast<size_t>(end - start);
    // No line end in the rest, so the bytes wait in FLine for the next block, checked against the
    // size limit before they are stored.
    if (end == text + ALength) {
      CheckSize(FLine.size() + count);
      FLine.append(start, count);
      return;
    }
    if (FLine.empty()) {
      CheckSize(count);
      ProcessLine({start, count});
    } else {
      CheckSize(FLine.size() + count);
      FLine.append(start, count);
      ProcessLine(FLine);
      FLine.clear();
    }
    pos += count + 1;
    if (*end == '\r') {
      if (pos == ALength) {
        FAfterCR = true;
      } else if (text[pos] == '\n') {
        ++pos;
      } else {
        Notice(esnCROnlyLineEnds, {});
      }
    }
  }
}

void TvynEventStreamParser::CheckSize(size_t ALineLength) const {
  // The limit counts the data already gathered for the event plus the line being read, so a long
  // line without an end raises before it grows further.
  if (FData.size() + ALineLength > FMaxEventSize)
    EvynEventStreamTooLarge::Toss(u"Event stream event exceeds " + FromUtf8(std::to_string(FMaxEventSize)) +
                                  u" bytes");
}

void TvynEventStreamParser::Notice(TvynEventStreamNotice ANotice, std::string_view ALine) {
  if (ANotice == esnCROnlyLineEnds) {
    if (FCROnlyReported) return;
    FCROnlyReported = true;
  }
  if (OnNotice) OnNotice(ANotice, FLineNumber, ViewOf(ALine));
}

void TvynEventStreamParser::ProcessLine(std::string_view ALine) {
  ++FLineNumber;
  if (ALine.empty()) {
    Dispatch();
    return;
  }
  if (ALine.find(kBOMText) != std::string_view::npos) Notice(esnBOMInside, ALine);
  if (ALine.front() == ':') {
    if (OnComment) OnComment({reinterpret_cast<const uint8_t*>(ALine.data()) + 1, ALine.size() - 1});
    return;
  }
  // A line without a colon is a field name with an empty value; only one space after the colon is
  // dropped.
  const size_t colon = ALine.find(':');
  const std::string_view name = ALine.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : ALine.substr(colon + 1);
  const bool spaced = !value.empty() && value.front() == ' ';
  if (spaced) value.remove_prefix(1);
  if (name == "data") {
    // Each data line adds its value and an LF, and Dispatch drops the last LF. So "data: a" and
    // "data: b" give "a\nb", and a lone "data:" gives an event with empty but present data.
    FData.append(value);
    FData.push_back('\n');
    FFieldsPending = true;
  } else if (name == "event") {
    FEventType.assign(value);
    FFieldsPending = true;
  } else if (name == "id") {
    if (value.find('\0') != std::string_view::npos) {
      Notice(esnNulInId, ALine);
      return;
    }
    FIdBuffer.assign(value);
    FFieldsPending = true;
  } else if (name == "retry") {
    if (!AllDigits(value)) {
      Notice(esnRetryNotDigits, ALine);
      return;
    }
    // A retry sets no pending field, so a stream that ends just after one is not reported as
    // unterminated.
    FRetry = SaturatedDecimal(value);
  } else {
    Notice(esnUnknownField, ALine);
    return;
  }
  if (!spaced && !value.empty()) Notice(esnNoSpaceAfterColon, ALine);
}

void TvynEventStreamParser::SetLastEventId(const String& AValue) {
  FLastEventId = AValue;
  FLastIdBytes = ToUtf8(AValue);
  FIdBuffer = FLastIdBytes;
}

void TvynEventStreamParser::Dispatch() {
  FFieldsPending = false;
  // The id is taken over at every blank line, also one with no data, so an id field alone still
  // changes LastEventId.
  if (FIdBuffer != FLastIdBytes) {
    FLastIdBytes = FIdBuffer;
    FLastEventId = FromUtf8(FIdBuffer);
  }
  // No data line since the last dispatch: no event goes out, and the event type is dropped with
  // it.
  if (FData.empty()) {
    FEventType.clear();
    return;
  }
  FData.pop_back();  // the LF after the last data line
  TvynEventStreamEvent event;
  event.EventType = FEventType.empty() ? String(u"message") : FromUtf8(FEventType);
  event.Data = FromUtf8(FData);
  event.LastEventId = FLastEventId;
  event.Retry = FRetry;
  FData.clear();
  FEventType.clear();
  if (OnEvent) OnEvent(event);
}

void TvynEventStreamParser::Finish() {
  if (FFieldsPending || !FLine.empty() || (!FStarted && FBOMMatched > 0)) {
    if (!FLine.empty()) ++FLineNumber;
    Notice(esnUnterminatedEvent, {});
  }
  FBOMMatched = 0;
  FStarted = false;
  FAfterCR = false;
  FCROnlyReported = false;
  FFieldsPending = false;
  FLineNumber = 0;
  FLine.clear();
  FData.clear();
  FEventType.clear();
  FIdBuffer = FLastIdBytes;
}

}  // namespace vyn
