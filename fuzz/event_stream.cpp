// The event-stream parser: any body, fed in blocks the input cuts, with an event size
// limit the input chooses (or a large one).
//
// Properties: the events, comments, notices and a too-large error are the same in every split as
// for the whole body fed at once; without the error, the events are those of a model
// that decodes the whole body first (leading byte order mark dropped, U+FFFD for
// invalid UTF-8) and then applies the line and field rules to the text.
#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include "vynEventStreamParser.h"
#include "vynFuzz.h"

using namespace vyn;
using namespace vyn::fuzz;

namespace {

struct TRun {
  std::vector<String> Log;     // events and notices in order
  std::vector<String> Events;  // the events alone
  String Error;                // the too-large message, when raised
};

String Describe(const String& AType, const String& AData, const String& AId, int64_t ARetry) {
  return AType + u'|' + AData + u'|' + AId + u'|' + FromUtf8(std::to_string(ARetry));
}

TRun Run(const TIdBytes& ABody, std::vector<size_t> ACuts, size_t ALimit) {
  TRun run;
  TvynEventStreamParser parser(ALimit);
  parser.OnEvent = [&](const TvynEventStreamEvent& AEvent) {
    run.Events.push_back(Describe(AEvent.EventType, AEvent.Data, AEvent.LastEventId, AEvent.Retry));
    run.Log.push_back(run.Events.back());
  };
  // Comments split across blocks come out whole too.
  parser.OnComment = [&](TIdBytesView AText) { run.Log.push_back(u"#" + TextFromBytes8Bit(AText.data(), AText.size())); };
  parser.OnNotice = [&](TvynEventStreamNotice ANotice, int64_t ALine, TIdBytesView) {
    run.Log.push_back(u"!" + FromUtf8(std::to_string(ANotice) + "@" + std::to_string(ALine)));
  };
  ACuts.push_back(ABody.size());
  size_t from = 0;
  try {
    for (size_t cut : ACuts) {
      parser.Feed(TIdBytesView(ABody).subspan(from, cut - from));
      from = cut;
    }
    parser.Finish();
  } catch (const EvynEventStreamTooLarge& e) {
    run.Error = e.Message();
  }
  return run;
}

// The rules applied to the decoded text of the whole body: only the events.
std::vector<String> Model(const TIdBytes& ABody) {
  std::string raw(ABody.begin(), ABody.end());
  if (raw.starts_with("\xEF\xBB\xBF")) raw.erase(0, 3);
  const String text = FromUtf8(raw);
  std::vector<String> events;
  String data, type, idBuffer;
  bool dataSeen = false;
  int64_t retry = -1;
  size_t pos = 0;
  while (true) {
    const size_t end = text.find_first_of(u"\r\n", pos);
    if (end == String::npos) break;  // the last line without an end is never read
    const String line = text.substr(pos, end - pos);
    pos = end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
    if (line.empty()) {
      if (dataSeen) {
        data.pop_back();
        events.push_back(Describe(type.empty() ? String(u"message") : type, data, idBuffer, retry));
      }
      data.clear();
      type.clear();
      dataSeen = false;
      continue;
    }
    if (line[0] == u':') continue;
    const size_t colon = line.find(u':');
    const String name = line.substr(0, colon);
    String value = colon == String::npos ? String() : line.substr(colon + 1);
    if (!value.empty() && value[0] == u' ') value.erase(0, 1);
    if (name == u"data") {
      data += value + u'\n';
      dataSeen = true;
    } else if (name == u"event") {
      type = value;
    } else if (name == u"id") {
      if (value.find(u'\0') == String::npos) idBuffer = value;
    } else if (name == u"retry" && !value.empty() && value.find_first_not_of(u"0123456789") == String::npos) {
      // Beyond 64 bits the value saturates.
      const std::string digits = ToUtf8(value);
      if (std::from_chars(digits.data(), digits.data() + digits.size(), retry).ec == std::errc::result_out_of_range)
        retry = std::numeric_limits<int64_t>::max();
    }
  }
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TFuzzInput in(AData, ASize);
  const bool limited = in.Bool();
  const size_t limit = limited ? static_cast<size_t>(in.Range(1, 300)) : TvynEventStreamParser::DefaultMaxEventSize;
  const int cutCount = in.Range(0, 16);
  std::vector<int> cutChoices;
  for (int i = 0; i < cutCount; ++i) cutChoices.push_back(in.Range(0, 65535));
  const TIdBytes body = in.Rest();
  std::vector<size_t> cuts;
  for (int c : cutChoices) cuts.push_back(body.empty() ? 0 : static_cast<size_t>(c) % (body.size() + 1));
  std::sort(cuts.begin(), cuts.end());

  const TRun whole = Run(body, {}, limit);
  const TRun split = Run(body, cuts, limit);
  const auto context = [&] {
    std::string text = "limit " + std::to_string(limit) + ", cuts";
    for (size_t c : cuts) text += " " + std::to_string(c);
    return text + ", body " + Show(body);
  };
  FUZZ_CHECK(split.Log == whole.Log && split.Error == whole.Error, context());
  if (!whole.Error.empty()) return 0;
  FUZZ_CHECK(whole.Events == Model(body), context());
  return 0;
}
