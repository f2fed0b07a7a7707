// What a program shows of an event stream beyond its bytes: an event as one line of
// JSON, what a parser notice means, and the answer's headers that keep a stream from
// arriving as it is sent.
//
// Threads: the functions keep no state and may be called from any thread at once.
#pragma once

#include <string>
#include <vector>

#include "vynEventStreamParser.h"
#include "vynIdHTTP.h"

namespace vyn {

// {"t":ASeconds,"id":..,"event":..,"data":..,"retry":..} and a line feed, in UTF-8 with
// every character beyond ASCII escaped; retry is null while the stream set none.
std::string EventJSONLine(const TvynEventStreamEvent& AEvent, double ASeconds);

// What the notice means, for a person.
const char* DescribeNotice(TvynEventStreamNotice ANotice);

// A line as printable text for a diagnosis: bytes outside printable ASCII and the
// backslash as `\xNN`, cut after 80 bytes with "...".
std::string PrintableLine(TIdBytesView ALine);

// "line N: what it means: the line", as one notice is reported.
std::string NoticeText(TvynEventStreamNotice ANotice, int64_t ALine, TIdBytesView ALineBytes);

// The problems of an event stream's answer headers, one text each: not
// text/event-stream, compressed, no Cache-Control, a proxy told to buffer.
std::vector<std::string> EventStreamHeaderProblems(const TIdHTTPResponse& AResponse);

}  // namespace vyn
