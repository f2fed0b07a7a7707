#include "vynEventStreamParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyn {
namespace {

const char* const kNoticeNames[] = {"unknown-field", "no-space", "bom-inside", "cr-only",
                                    "nul-in-id",     "retry",    "unterminated"};

// What a parser reported, in order: "type|data|id|retry" per event and "!notice@line"
// per notice, so that a whole run compares as one list.
struct TRecorder {
  std::vector<std::string> Log;
  void Attach(TvynEventStreamParser& AParser) {
    AParser.OnEvent = [this](const TvynEventStreamEvent& AEvent) {
      Log.push_back(ToUtf8(AEvent.EventType + u"|" + AEvent.Data + u"|" + AEvent.LastEventId) + "|" +
                    std::to_string(AEvent.Retry));
    };
    AParser.OnNotice = [this](TvynEventStreamNotice ANotice, int64_t ALine, TIdBytesView) {
      Log.push_back(std::string("!") + kNoticeNames[ANotice] + "@" + std::to_string(ALine));
    };
  }
};

TIdBytesView View(const std::string& AText, size_t AFrom = 0, size_t ACount = std::string::npos) {
  const std::string_view part = std::string_view(AText).substr(AFrom, ACount);
  return {reinterpret_cast<const uint8_t*>(part.data()), part.size()};
}

// The body fed in the pieces that ACuts (ascending offsets) marks, then finished.
std::vector<std::string> Parse(const std::string& ABody, const std::vector<size_t>& ACuts) {
  TvynEventStreamParser parser;
  TRecorder recorder;
  recorder.Attach(parser);
  size_t from = 0;
  for (size_t cut : ACuts) {
    parser.Feed(View(ABody, from, cut - from));
    from = cut;
  }
  parser.Feed(View(ABody, from));
  parser.Finish();
  return recorder.Log;
}

struct TCase {
  const char* Name;
  std::string Body;
  std::vector<std::string> Expected;
};

// The interpretation rules, each case fed whole, cut in two at every offset and one
// byte at a time: the events and notices never depend on where the blocks end.
TEST(TvynEventStreamParser, InterpretsTheBodyTheSameInAnySplit) {
  using namespace std::string_literals;
  const TCase cases[] = {
      {"LF", "data: a\n\n", {"message|a||-1"}},
      {"CR LF", "data: a\r\n\r\ndata: b\r\n\r\n", {"message|a||-1", "message|b||-1"}},
      {"CR only", "data: a\r\rdata: b\r\r", {"!cr-only@1", "message|a||-1", "message|b||-1"}},
      {"mixed ends", "data: a\r\n\ndata: b\r\rdata: c\n\r\n", {"message|a||-1", "!cr-only@3", "message|b||-1", "message|c||-1"}},
      {"CR then LF is one end", "data: a\r\n\r\n", {"message|a||-1"}},
      {"data lines joined", "data: a\ndata\ndata:  b\n\n", {"message|a\n\n b||-1"}},
      {"empty data still dispatches", "data\n\n", {"message|||-1"}},
      {"leading BOM dropped", "\xEF\xBB\xBF" "data: a\n\n", {"message|a||-1"}},
      {"second BOM is text", "\xEF\xBB\xBF\xEF\xBB\xBF" "data: a\n\n", {"!bom-inside@1", "!unknown-field@1"}},
      {"partial BOM is text", "\xEF\xBB" "data: a\n\ndata: b\n\n", {"!unknown-field@1", "message|b||-1"}},
      {"BOM inside a value", "data: \xEF\xBB\xBFx\n\n", {"!bom-inside@1", "message|\xEF\xBB\xBFx||-1"}},
      {"invalid UTF-8 replaced", "data: \xC3\xA9\xFF\xE2\x82\n\n", {"message|\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD||-1"}},
      {"event type and comments", ": hi\nevent: add\ndata: x\n\nevent: gone\n\ndata: y\n\n",
       {"add|x||-1", "message|y||-1"}},
      {"id persists until changed", "id: 7\ndata: a\n\ndata: b\n\nid\ndata: c\n\n",
       {"message|a|7|-1", "message|b|7|-1", "message|c||-1"}},
      {"id with NUL ignored", "id: 1\ndata: a\n\nid: 2\0x\ndata: b\n\n"s,
       {"message|a|1|-1", "!nul-in-id@4", "message|b|1|-1"}},
      {"retry digits only", "retry: 1500\ndata: a\n\nretry: 15x\nretry:\nretry: -1\ndata: b\n\n",
       {"message|a||1500", "!retry@4", "!retry@5", "!retry@6", "message|b||1500"}},
      {"retry beyond 64 bits", "retry: 99999999999999999999999\ndata: a\n\n", {"message|a||9223372036854775807"}},
      {"unknown fields ignored", "foo: bar\nfoo\nDATA: x\ndata: a\n\n",
       {"!unknown-field@1", "!unknown-field@2", "!unknown-field@3", "message|a||-1"}},
      {"no space after colon", "data:a\nevent:e\n\n", {"!no-space@1", "!no-space@2", "e|a||-1"}},
      {"last event without blank line discarded", "data: a\n\ndata: b\n", {"message|a||-1", "!unterminated@3"}},
      {"last line without end discarded", "data: a\n\ndata: b", {"message|a||-1", "!unterminated@3"}},
      {"a closing comment leaves nothing open", "data: a\n\n: bye\n", {"message|a||-1"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(Parse(c.Body, {}), c.Expected);
    for (size_t cut = 1; cut < c.Body.size(); ++cut) ASSERT_EQ(Parse(c.Body, {cut}), c.Expected) << "cut at " << cut;
    std::vector<size_t> everyByte;
    for (size_t cut = 1; cut < c.Body.size(); ++cut) everyByte.push_back(cut);
    ASSERT_EQ(Parse(c.Body, everyByte), c.Expected);
  }
}

// The source's last event id follows every dispatch, also one without data.
TEST(TvynEventStreamParser, AnEventWithoutDataStillSetsTheLastEventId) {
  TvynEventStreamParser parser;
  parser.Feed(View("id: 9\n\n"));
  EXPECT_EQ(parser.LastEventId(), u"9");
  parser.Finish();
  EXPECT_EQ(parser.LastEventId(), u"9");
}

// The last event id outlives the stream it came in: the events of the next stream carry
// it until an id field changes it. An id given from outside counts the same; the id of
// an event the end of its stream cut off never counts.
TEST(TvynEventStreamParser, TheLastEventIdCarriesOverToTheNextStream) {
  const struct {
    const char* Name;
    const char* Preset;  // nullptr: none
    std::string First;
    std::string Second;
    std::vector<std::string> Expected;
  } cases[] = {
      {"from the stream before", nullptr, "id: 1\ndata: a\n\n", "data: b\n\nid\ndata: c\n\n",
       {"message|a|1|-1", "message|b|1|-1", "message|c||-1"}},
      {"given before the first", "7", "data: a\n\n", "data: b\n\n", {"message|a|7|-1", "message|b|7|-1"}},
      {"after a cut event", nullptr, "id: 1\ndata: a\n\nid: 2\ndata: cut", "data: b\n\n",
       {"message|a|1|-1", "!unterminated@5", "message|b|1|-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvynEventStreamParser parser;
    TRecorder recorder;
    recorder.Attach(parser);
    if (c.Preset) parser.SetLastEventId(FromUtf8(c.Preset));
    parser.Feed(View(c.First));
    parser.Finish();
    parser.Feed(View(c.Second));
    parser.Finish();
    EXPECT_EQ(recorder.Log, c.Expected);
  }
}

// One event may not grow past the limit, whether its data gathers over many lines or one
// line never ends; events that stay under it come however long the stream runs.
TEST(TvynEventStreamParser, AnEventPastTheLimitRaises) {
  const struct {
    const char* Name;
    std::vector<std::string> Blocks;
  } cases[] = {
      {"data over many lines", {"data: 0123456789\n", "data: 0123456789\n", "data: 0123456789\n"}},
      {"a line that never ends", {"data: 0123", "4567890123", "4567890123", "4567890123"}},
      {"one long line in one block", {"data: 012345678901234567890123456789\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TvynEventStreamParser parser(32);
    try {
      for (const std::string& block : c.Blocks) parser.Feed(View(block));
      FAIL() << "no error";
    } catch (const EvynEventStreamTooLarge& e) {
      EXPECT_EQ(e.Message(), u"Event stream event exceeds 32 bytes");
    }
  }
  TvynEventStreamParser parser(32);
  int events = 0;
  parser.OnEvent = [&](const TvynEventStreamEvent&) { ++events; };
  for (int i = 0; i < 1000; ++i) parser.Feed(View("data: 0123456789012345678901234\n\n"));
  EXPECT_EQ(events, 1000);
}

}  // namespace
}  // namespace vyn
