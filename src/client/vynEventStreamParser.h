// The event-stream interpretation above the component's byte delivery: blocks of a
// text/event-stream body in, dispatched events out. Blocks may be cut anywhere (inside a
// line, a CR LF pair or a UTF-8 sequence); the events are those of the whole body.
//
//   TvynEventStreamParser parser;
//   parser.OnEvent = [](const TvynEventStreamEvent& AEvent) { ... };
//   client.OnSSEBytes = [&](TObject*, TIdBytesView ABytes, bool&) { parser.Feed(ABytes); };
//   client.GetSSE(url, u"UTF-8");
//   parser.Finish();
//
// Memory stays bounded: an event whose data and current line together pass
// MaxEventSize bytes raises EvynEventStreamTooLarge instead of growing without end.
//
// Threads: distinct parsers may be used on different threads at once; one parser is used
// by one thread at a time (Feed, Finish and its settings). Its handlers run inside Feed and
// Finish, on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "vynIdException.h"
#include "vynIdGlobal.h"

namespace vyn {

VYN_EXCEPTION_CLASS(EvynEventStreamTooLarge, EIdException);

struct TvynEventStreamEvent {
  String EventType;  // "message" when the event named none
  String Data;
  String LastEventId;
  // The reconnection time in milliseconds the stream set last; -1 while it set none.
  int64_t Retry = -1;
};

// Lines the interpretation ignores or that look like a server's mistake.
enum TvynEventStreamNotice {
  esnUnknownField,      // a field name other than data, event, id and retry (ignored)
  esnNoSpaceAfterColon, // "data:x": legal, but most servers write "data: x"
  esnBOMInside,         // a byte order mark after the start of the stream (kept as text)
  esnCROnlyLineEnds,    // a CR not followed by LF ends lines; reported once per stream
  esnNulInId,           // an id containing NUL (ignored)
  esnRetryNotDigits,    // a retry value that is not all ASCII digits (ignored)
  esnUnterminatedEvent  // at Finish: an event not ended by a blank line (discarded)
};

// ALine counts lines from 1; ALineBytes is the line without its end, valid only during
// the call (empty for esnCROnlyLineEnds, noticed only at the next byte, and for
// esnUnterminatedEvent).
using TvynEventStreamNoticeEvent =
    std::function<void(TvynEventStreamNotice ANotice, int64_t ALine, TIdBytesView ALineBytes)>;
using TvynEventStreamDispatchEvent = std::function<void(const TvynEventStreamEvent& AEvent)>;
// A comment line's text after the colon, as received (often a keep-alive); valid only
// during the call.
using TvynEventStreamCommentEvent = std::function<void(TIdBytesView AText)>;

class TvynEventStreamParser {
public:
  static constexpr size_t DefaultMaxEventSize = 1 << 20;

  explicit TvynEventStreamParser(size_t AMaxEventSize = DefaultMaxEventSize) : FMaxEventSize(AMaxEventSize) {}

  // Interprets the next block of the body; OnEvent runs for every event it completes.
  void Feed(TIdBytesView ABytes);
  // The body has ended: an event still open is discarded (esnUnterminatedEvent), its id
  // with it, and the parser takes a new stream from its start. LastEventId and Retry stay:
  // the events of the next stream carry the id until an id field changes it.
  void Finish();

  const String& LastEventId() const { return FLastEventId; }
  // The same as the UTF-8 bytes it came as, to be sent back exactly.
  const std::string& LastEventIdBytes() const { return FLastIdBytes; }
  // Resumes a stream after the event with this id; its events carry it until an id
  // field changes it.
  void SetLastEventId(const String& AValue);
  int64_t Retry() const { return FRetry; }
  size_t MaxEventSize() const { return FMaxEventSize; }

  TvynEventStreamDispatchEvent OnEvent;
  TvynEventStreamCommentEvent OnComment;
  TvynEventStreamNoticeEvent OnNotice;

private:
  void FeedBytes(const uint8_t* AData, size_t ALength);
  void ProcessLine(std::string_view ALine);
  void Dispatch();
  void CheckSize(size_t ALineLength) const;
  void Notice(TvynEventStreamNotice ANotice, std::string_view ALine);

  size_t FMaxEventSize;
  size_t FBOMMatched = 0;     // bytes of a leading byte order mark seen so far
  bool FStarted = false;      // past the place where a byte order mark may stand
  bool FAfterCR = false;      // the last line ended with CR: an LF next belongs to it
  bool FCROnlyReported = false;
  bool FFieldsPending = false;  // a field arrived since the last blank line
  int64_t FLineNumber = 0;
  std::string FLine;          // an incomplete line carried to the next block
  std::string FData;          // raw UTF-8, decoded when the event is dispatched
  std::string FEventType;
  std::string FIdBuffer;       // the id the next event gets
  std::string FLastIdBytes;    // the id of the last event dispatched, as received
  String FLastEventId;
  int64_t FRetry = -1;
};

}  // namespace vyn
