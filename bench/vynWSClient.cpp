// vyn_ws_client: the library's side of bench/ws, the echo loop as an application writes
// it on TvynWebSocket: OnOpen sends the first text message, OnMessage checks each echo
// and sends the next, both on the connection's thread (Run), then Close. With
// --compress it offers permessage-deflate with the library's defaults.
#include "vynWSBench.h"
#include "vynWebSocket.h"

using namespace vyn;
using namespace vynwsbench;

int main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  const std::string corpus = Corpus(options.Size);
  const auto bytes = [](std::string_view AText) {
    return TIdBytesView(reinterpret_cast<const uint8_t*>(AText.data()), AText.size());
  };

  TvynWebSocket ws;
  ws.Request().URL = FromUtf8("ws://" + options.Host + ":" + options.Port + "/");
  ws.Options().Compress = options.Compress;
  long sent = 0, echoed = 0;
  bool deflate = false, differs = false;
  Clock::time_point start, stop;
  ws.OnOpen = [&](const TvynWebSocketOpen& AOpen) {
    deflate = ToUtf8(AOpen.Extensions).find("permessage-deflate") != std::string::npos;
    start = Clock::now();
    ws.SendText(bytes(Message(corpus, options.Size, sent++)));
  };
  ws.OnMessage = [&](const TvynWebSocketMessage& AMessage) {
    const std::string_view expected = Message(corpus, options.Size, echoed);
    if (AMessage.Data.size() != expected.size() ||
        std::memcmp(AMessage.Data.data(), expected.data(), expected.size()) != 0) {
      differs = true;
      ws.Abort();
      return;
    }
    if (++echoed == options.Messages) {
      stop = Clock::now();
      ws.Close();
      return;
    }
    ws.SendText(bytes(Message(corpus, options.Size, sent++)));
  };
  const TvynWebSocketEnd end = ws.Run();
  if (differs) {
    std::fprintf(stderr, "vyn_ws_client: echo %ld differs from the message sent\n", echoed);
    return 1;
  }
  if (end.Reason != wseClosed || end.Error || echoed != options.Messages) {
    std::fprintf(stderr, "vyn_ws_client: the connection ended after %ld echoes: %s\n", echoed,
                 ToUtf8(end.Message).c_str());
    return 1;
  }
  Report(start, stop, deflate);
  return 0;
}
