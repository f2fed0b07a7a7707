// The WebSocket frame reader: any bytes as a connection's frames, read as a client or a
// server, with or without permessage-deflate or deflate-frame (the window kept or not)
// and with small or default limits, fed in blocks the input cuts.
//
// Properties: what is read (messages, control frames, the close; a message that ended in
// an error counts not at all) and the close code and message of an error are the same in
// every split as for the bytes fed at once; text messages handed on are valid UTF-8; no
// message passes the message limit.
#include <algorithm>
#include <string>
#include <vector>

#include "vynFuzz.h"
#include "vynWebSocketReader.h"
#include "vynWebSocketUTF8.h"

using namespace vyn;
using namespace vyn::fuzz;

namespace {

struct TRun {
  std::string Log;
  std::string Error;
};

struct TSetup {
  TvynWSRole Role;
  bool Deflate;
  bool PerFrame;
  bool NoContextTakeover;
  uint64_t Limit;
};

TRun Run(TIdBytes ABytes, const std::vector<size_t>& ACuts, const TSetup& ASetup) {
  TRun run;
  TvynWSInflater inflater(ASetup.NoContextTakeover);
  TvynWSFrameReader reader(ASetup.Role);
  reader.SetLimits(ASetup.Limit, ASetup.Limit);
  if (ASetup.Deflate) reader.SetInflater(&inflater, ASetup.PerFrame);
  std::string message;
  reader.OnMessageData = [&](TvynWSOpcode AType, TIdBytesView APiece, bool ALast) {
    message.append(APiece.begin(), APiece.end());
    FUZZ_CHECK(message.size() <= ASetup.Limit, "message over the limit");
    if (!ALast) return;
    if (AType == wsoText) {
      TvynUTF8Validator check;
      FUZZ_CHECK(check.Feed({reinterpret_cast<const uint8_t*>(message.data()), message.size()}) ==
                         TvynUTF8Validator::Valid && check.Complete(),
                 "text handed on that is not UTF-8");
    }
    run.Log += std::to_string(AType) + ":" + message + ";";
    message.clear();
  };
  reader.OnControl = [&](TvynWSOpcode AOpcode, TIdBytesView APayload) {
    run.Log += std::to_string(AOpcode) + ":" + std::string(APayload.begin(), APayload.end()) + ";";
  };
  reader.OnClose = [&](uint16_t ACode, TIdBytesView AReason) {
    run.Log += "close " + std::to_string(ACode) + ":" + std::string(AReason.begin(), AReason.end()) + ";";
  };
  size_t from = 0;
  try {
    for (size_t cut : ACuts) {
      reader.Feed(TIdBytesSpan(ABytes).subspan(from, cut - from));
      from = cut;
    }
    reader.Feed(TIdBytesSpan(ABytes).subspan(from));
  } catch (const EvynWSError& e) {
    // The message too: of two faults of one message (bad deflate data, bad UTF-8 or the
    // limit passed in what inflated before it) the earlier is raised, wherever the input
    // was cut.
    run.Error = std::to_string(e.CloseCode()) + " " + ToUtf8(e.Message());
  }
  // A message cut off by the end of the input counts as far as it came. One that ended in
  // an error does not: what of it was handed on before the bad byte depends on where the
  // input was cut.
  if (run.Error.empty()) run.Log += message;
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TFuzzInput in(AData, ASize);
  TSetup setup;
  setup.Role = in.Bool() ? wsrServer : wsrClient;
  const uint8_t compression = in.Byte();
  setup.Deflate = (compression & 1) != 0;
  setup.PerFrame = (compression & 2) != 0;
  setup.NoContextTakeover = (compression & 4) != 0;
  setup.Limit = in.Bool() ? static_cast<uint64_t>(in.Range(0, 300)) : TvynWSFrameReader::DefaultMaxMessageSize;
  const int cutCount = in.Range(0, 16);
  std::vector<int> cutChoices;
  for (int i = 0; i < cutCount; ++i) cutChoices.push_back(in.Range(0, 65535));
  const TIdBytes bytes = in.Rest();
  std::vector<size_t> cuts;
  for (int c : cutChoices) cuts.push_back(bytes.empty() ? 0 : static_cast<size_t>(c) % (bytes.size() + 1));
  std::sort(cuts.begin(), cuts.end());

  const TRun whole = Run(bytes, {}, setup);
  const TRun split = Run(bytes, cuts, setup);
  FUZZ_CHECK(split.Log == whole.Log && split.Error == whole.Error,
             "role " + std::to_string(setup.Role) + ", deflate " + std::to_string(setup.Deflate) + ", per frame " +
                 std::to_string(setup.PerFrame) + ", no context takeover " + std::to_string(setup.NoContextTakeover) +
                 ", limit " + std::to_string(setup.Limit) + ", bytes " + Show(bytes) +
                 "\nwhole: " + Show(TIdBytes(whole.Log.begin(), whole.Log.end())) + " / " + whole.Error +
                 "\nsplit: " + Show(TIdBytes(split.Log.begin(), split.Log.end())) + " / " + split.Error);
  return 0;
}
