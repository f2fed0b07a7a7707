// vynws: a WebSocket client on the command line. It writes every message that arrives to
// standard output and sends what it is given (arguments, files, lines of standard input),
// or sends every message back (--echo). Ctrl-C closes the connection with 1000; a second
// Ctrl-C ends the program at once.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vynEventSource.h"
#include "vynIdCoderMIME.h"
#include "vynIdHTTP.h"
#include "vynIdHash.h"
#include "vynJSON.h"
#include "vynToolOptions.h"
#include "vynToolSignals.h"
#include "vynWebSocket.h"
#include "vynWebSocketUTF8.h"

using namespace vyn;

namespace {

// Exit statuses beyond 0 (closed normally), 1 (any other failure) and 2 (bad usage).
constexpr int ExitServerClosed = 3;  // the server closed with a code other than 1000
constexpr int ExitHostNotFound = 6;
constexpr int ExitCannotConnect = 7;
constexpr int ExitProtocolError = 8;
constexpr int ExitRefused = 22;
constexpr int ExitTimedOut = 28;
constexpr int ExitEmptyReply = 52;
constexpr int ExitLost = 56;

const std::string Usage =
    "usage: vynws [options] URL\n"
    "Connects to URL (ws:// or wss://) as a WebSocket client and writes every message to\n"
    "standard output as it arrives, one a line: text as it is, binary in hexadecimal.\n"
    "The lines of standard input are sent as text messages when it is not a terminal and\n"
    "no --send, --send-file or --echo is given; when it ends, the connection is closed with\n"
    "1000 and the program ends after the server's answer.\n"
    "  -, --stdin            send the lines of standard input in any case\n"
    "  --send TEXT           send TEXT (UTF-8) as a text message once connected (repeatable;\n"
    "                        with --send-file in the order given, before standard input;\n"
    "                        again on every connection of --reconnect)\n"
    "  --send-file FILE      send the bytes of FILE as a binary message once connected\n"
    "                        (repeatable)\n"
    "  --echo                send every message that arrives back unchanged, text as text and\n"
    "                        binary as binary; the end of standard input (read with -)\n"
    "                        then closes nothing\n"
    "  --binary hex|base64   how binary messages are written (default hex)\n"
    "  --json                write one JSON object a line for every frame and event instead:\n"
    "                        {\"t\": seconds since start, \"direction\": \"in\" or \"out\",\n"
    "                        \"type\": open, text, binary, ping, pong or close, \"size\" in\n"
    "                        bytes, \"data\": text as a string, binary and pings in base64};\n"
    "                        open has \"subprotocol\" and \"extensions\", close \"code\" and \"reason\"\n"
    "  --quiet               write no messages to standard output\n"
    "  --subprotocol P       offer the subprotocol P (repeatable, the preferred first)\n"
    "  --origin ORIGIN       send Origin: ORIGIN with the handshake\n"
    "  --compress            offer permessage-deflate; when the server accepts it, messages\n"
    "                        go compressed both ways\n"
    "  --ping-interval SECONDS  send a ping every SECONDS while connected\n"
    "  --watchdog SECONDS    count the connection as dead when no frame at all came for\n"
    "                        SECONDS (with --ping-interval below it, a live server answers)\n"
    "  --close-timeout SECONDS  how long a close waits for the server's (default 5)\n"
    "  --max-time SECONDS    close the connection with 1000 after SECONDS\n"
    "  --reconnect           connect again after a lost connection, a close by the server or\n"
    "                        a failed connect, after 1 s, then twice as long each time a\n"
    "                        connection brought no message; not after a handshake the server\n"
    "                        refused with a 4xx status, nor after our own close\n"
    "  --max-retries N       with --reconnect, give up after N connections in a row that\n"
    "                        brought no message (default: never)\n"
    "  --max-backoff SECONDS with --reconnect, the longest wait between connections (default 60)\n" +
    std::string(tool::ConnectTimeoutHelp) + tool::HeaderHelp + tool::ConnectionHelp +
    "Exit status: 0 when either end closed with 1000 (or a close without a code), or after\n"
    "Ctrl-C; 1 on another failure; 2 on bad usage; 3 when the server closed with another\n"
    "code; 6 when the host name was not found; 7 when no connection could be made; 8 when the\n"
    "server broke the protocol; 22 when the server refused the handshake; 28 when the\n"
    "watchdog or the close time-out ended the connection; 52 when the server closed without\n"
    "answering the handshake; 56 when the connection was lost without a close frame.\n";

std::atomic<bool> GCancel{false};

enum class TBinaryForm { Hex, Base64 };

// What is sent once connected: --send and --send-file, in the order given.
struct TPreset {
  TvynWSOpcode Type;
  std::string Bytes;
};

TIdBytesView ViewOf(const std::string& AText) { return {reinterpret_cast<const uint8_t*>(AText.data()), AText.size()}; }

bool IsUTF8(TIdBytesView ABytes) {
  TvynUTF8Validator check;
  return check.Feed(ABytes) == TvynUTF8Validator::Valid && check.Complete();
}

std::string Base64(TIdBytesView ABytes) {
  return ToUtf8(TIdEncoderMIME::EncodeBytes(TIdBytes(ABytes.begin(), ABytes.end())));
}

// Text in a JSON string, UTF-8 as it is and control characters escaped.
std::string JSONString(const String& AText) { return '"' + ToUtf8(TvynJSON::EscapeText(AText, u'\uFFFF')) + '"'; }

std::string JSONString(TIdBytesView AUTF8) {
  return JSONString(FromUtf8(std::string_view(reinterpret_cast<const char*>(AUTF8.data()), AUTF8.size())));
}

// The exit status a failure calls for; AWasOpen when it ended an open connection.
int StatusOf(const std::exception_ptr& AError, bool AWasOpen) {
  if (!AError) return 1;
  try {
    std::rethrow_exception(AError);
  } catch (const EIdSocketError& e) {
    // A reset (or any socket failure) of an open connection lost it without a close.
    if (AWasOpen) return ExitLost;
    switch (e.LastError()) {
      case Id_WSAHOST_NOT_FOUND:
      case Id_WSANO_DATA:
      case Id_WSATRY_AGAIN:
        return ExitHostNotFound;
      case Id_WSAECONNREFUSED:
      case Id_WSAETIMEDOUT:
      case Id_WSAEHOSTUNREACH:
      case Id_WSAENETUNREACH:
        return ExitCannotConnect;
      default:
        return 1;
    }
  } catch (const EIdConnectTimeout&) {
    return ExitCannotConnect;
  } catch (const EIdHTTPEmptyReply&) {
    return ExitEmptyReply;
  } catch (const EIdConnClosedGracefully&) {
    // Only a close during the handshake comes here: after it, the end is wseLost.
    return ExitEmptyReply;
  } catch (const EvynWSWatchdog&) {
    return ExitTimedOut;
  } catch (const EvynWSCloseTimeout&) {
    return ExitTimedOut;
  } catch (...) {
    return 1;
  }
}

// Standard output, written by the connection's thread and the thread of standard input.
class TOutput {
public:
  TOutput(bool AJson, bool AQuiet, TBinaryForm ABinary) : FJson(AJson), FQuiet(AQuiet), FBinary(ABinary) {}

  // A message as it arrived.
  void Message(const TvynWebSocketMessage& AMessage) {
    if (FQuiet) return;
    if (FJson) {
      Event("in", AMessage.Type, AMessage.Data, AMessage.Arrival);
      return;
    }
    std::string line;
    if (AMessage.Type == wsoText)
      line.assign(reinterpret_cast<const char*>(AMessage.Data.data()), AMessage.Data.size());
    else if (FBinary == TBinaryForm::Hex)
      line = ToUtf8(BytesToHexLower(TIdBytes(AMessage.Data.begin(), AMessage.Data.end())));
    else
      line = Base64(AMessage.Data);
    Write(line + '\n');
  }
  // A frame that went or came (--json only): a message, a ping or a pong.
  void Event(const char* ADirection, TvynWSOpcode AType, TIdBytesView AData,
             TvynWebSocketClock::time_point AWhen = TvynWebSocketClock::now()) {
    if (!FJson || FQuiet) return;
    const char* type = AType == wsoText ? "text" : AType == wsoBinary ? "binary" : AType == wsoPing ? "ping" : "pong";
    Write(Head(ADirection, type, AWhen) + ",\"size\":" + std::to_string(AData.size()) +
          ",\"data\":" + (AType == wsoText ? JSONString(AData) : '"' + Base64(AData) + '"') + "}\n");
  }
  void Open(const TvynWebSocketOpen& AOpen) {
    if (FJson && !FQuiet)
      Write(Head("in", "open", TvynWebSocketClock::now()) + ",\"subprotocol\":" + JSONString(AOpen.Subprotocol) +
            ",\"extensions\":" + JSONString(AOpen.Extensions) + "}\n");
  }
  void Close(const char* ADirection, uint16_t ACode, const String& AReason) {
    if (FJson && !FQuiet)
      Write(Head(ADirection, "close", TvynWebSocketClock::now()) + ",\"code\":" + std::to_string(ACode) +
            ",\"reason\":" + JSONString(AReason) + "}\n");
  }
  // Standard output was closed or failed.
  bool Gone() {
    std::lock_guard lock(FLock);
    return FGone;
  }

private:
  std::string Head(const char* ADirection, const char* AType, TvynWebSocketClock::time_point AWhen) const {
    char time[32];
    std::snprintf(time, sizeof time, "%.6f", std::chrono::duration<double>(AWhen - FStart).count());
    return std::string("{\"t\":") + time + ",\"direction\":\"" + ADirection + "\",\"type\":\"" + AType + '"';
  }
  void Write(const std::string& AText) {
    std::lock_guard lock(FLock);
    if (!FGone) FGone = !tool::WriteAll(reinterpret_cast<const uint8_t*>(AText.data()), AText.size());
  }

  const bool FJson;
  const bool FQuiet;
  const TBinaryForm FBinary;
  const TvynWebSocketClock::time_point FStart = TvynWebSocketClock::now();
  std::mutex FLock;
  bool FGone = false;
};

// The connections that are open for sending, for the thread of standard input: it waits
// for one (for the next after a reconnect) and stops when the run is over.
class TOpenGate {
public:
  void Opened() {
    {
      std::lock_guard lock(FLock);
      ++FNumber;
      FOpen = true;
    }
    FChanged.notify_all();
  }
  void Closed() {
    std::lock_guard lock(FLock);
    FOpen = false;
  }
  void End() {
    {
      std::lock_guard lock(FLock);
      FEnded = true;
    }
    FChanged.notify_all();
  }
  // Waits for an open connection other than the one numbered ANot: its number, or 0 when
  // the run ended first.
  uint64_t WaitOpen(uint64_t ANot = 0) {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return (FOpen && FNumber != ANot) || FEnded; });
    return FEnded ? 0 : FNumber;
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  uint64_t FNumber = 0;
  bool FOpen = false;
  bool FEnded = false;
};

// Lines of standard input, read on a thread of their own and sent as text messages.
// Stop wakes a read that waits, so the thread can be joined.
class TInputLines {
public:
  TInputLines(TvynWebSocket& AWebSocket, TOutput& AOutput, TOpenGate& AGate, bool ACloseAtEnd)
      : FWebSocket(AWebSocket), FOutput(AOutput), FGate(AGate), FCloseAtEnd(ACloseAtEnd) {
    if (::pipe2(FWake, O_CLOEXEC) != 0) tool::Fail("cannot make a pipe: " + std::string(std::strerror(errno)), 1);
    FThread = std::thread([this] { Run(); });
  }
  ~TInputLines() {
    Stop();
    ::close(FWake[0]);
    ::close(FWake[1]);
  }
  TInputLines(const TInputLines&) = delete;
  TInputLines& operator=(const TInputLines&) = delete;

  // Ends a wait for input and the thread.
  void Stop() {
    if (!FThread.joinable()) return;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(FWake[1], &byte, 1);
    FThread.join();
  }
  // Lines that could not be sent, once stopped.
  int Failures() const { return FFailures; }

private:
  // The next line without its end; nullopt at the end of the input or when stopped.
  std::optional<std::string> NextLine() {
    for (;;) {
      if (const size_t end = FPending.find('\n'); end != std::string::npos) {
        std::string line = FPending.substr(0, end);
        FPending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (FAtEnd) {
        if (FPending.empty()) return std::nullopt;
        return std::exchange(FPending, std::string());
      }
      pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {FWake[0], POLLIN, 0}};
      if (::poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        tool::Tell("cannot wait for standard input: " + std::string(std::strerror(errno)));
        ++FFailures;
        return std::nullopt;
      }
      if (waits[1].revents) return std::nullopt;
      char block[64 * 1024];
      const ssize_t n = ::read(STDIN_FILENO, block, sizeof block);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        tool::Tell("cannot read standard input: " + std::string(std::strerror(errno)));
        ++FFailures;
      }
      if (n <= 0)
        FAtEnd = true;
      else
        FPending.append(block, static_cast<size_t>(n));
    }
  }

  void Run() {
    uint64_t connection = FGate.WaitOpen();
    if (connection == 0) return;
    int64_t number = 0;
    while (std::optional<std::string> line = NextLine()) {
      ++number;
      if (!IsUTF8(ViewOf(*line))) {
        tool::Tell("line " + std::to_string(number) + " of standard input is not UTF-8: not sent");
        ++FFailures;
        continue;
      }
      // A line goes on the connection that is open; while a reconnect is under way, on
      // the next one.
      for (;;) {
        try {
          const auto handed = TvynWebSocketClock::now();
          FWebSocket.SendText(ViewOf(*line));
          FOutput.Event("out", wsoText, ViewOf(*line), handed);
          break;
        } catch (const EIdException&) {
          // Closing: what is left of the input has nowhere to go.
          if (FWebSocket.State() == wssClosing) return;
          if ((connection = FGate.WaitOpen(connection)) == 0) return;
        }
      }
    }
    if (!FCloseAtEnd || FWebSocket.State() != wssOpen) return;
    FOutput.Close("out", wscNormal, String());
    FWebSocket.Close(wscNormal);
  }

  TvynWebSocket& FWebSocket;
  TOutput& FOutput;
  TOpenGate& FGate;
  const bool FCloseAtEnd;
  int FWake[2] = {-1, -1};
  std::string FPending;
  bool FAtEnd = false;
  int FFailures = 0;
  std::thread FThread;
};

std::string ReadFileBytes(const std::string& AOption, const std::string& AName) {
  std::ifstream file(AName, std::ios::binary);
  if (!file.is_open()) tool::Fail(AOption + ": cannot read the file '" + AName + "'", tool::ExitUsage);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

int64_t Milliseconds(const std::string& AOption, const char* AText) {
  return std::max<int64_t>(1, static_cast<int64_t>(tool::ParseSeconds(AOption, AText) * 1000));
}

// The http or https URL a ws or wss URL is reached as, for the environment's proxy.
String ProxyChoiceURL(const String& AURL) {
  if (AURL.size() >= 5 && TextEqualsIgnoreCase(AURL.substr(0, 5), u"ws://")) return u"http" + AURL.substr(2);
  if (AURL.size() >= 6 && TextEqualsIgnoreCase(AURL.substr(0, 6), u"wss://")) return u"https" + AURL.substr(3);
  return AURL;
}

// Ends the run from another thread (Ctrl-C, --max-time): a close with 1000 once open,
// an abort before.
void EndRun(TvynWebSocket& AWebSocket, TOutput& AOutput) {
  const bool first = !GCancel.exchange(true);
  if (first && AWebSocket.State() == wssOpen) AOutput.Close("out", wscNormal, String());
  AWebSocket.Close(wscNormal);
}

}  // namespace

int main(int argc, char** argv) {
  tool::TTerminationSignals signals;

  tool::SetProgram("vynws", Usage);
  tool::TConnectionOptions connection;
  tool::TToolClient& client = connection.Client;
  TvynWebSocket ws(&client);
  TvynWebSocketRequest& request = ws.Request();
  TvynWebSocketOptions& options = ws.Options();
  std::vector<TPreset> presets;
  bool stdinAsked = false;
  bool echo = false;
  bool json = false;
  bool quiet = false;
  TBinaryForm binary = TBinaryForm::Hex;
  double maxTime = 0;
  String url;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= args.size()) tool::Fail(arg + " needs a value", tool::ExitUsage);
      return args[++i].c_str();
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(Usage.c_str(), stdout);
      return 0;
    } else if (arg == "-" || arg == "--stdin") {
      stdinAsked = true;
    } else if (arg == "--send") {
      const std::string text = value();
      if (!IsUTF8(ViewOf(text))) tool::Fail("--send takes UTF-8 text; use --send-file for bytes", tool::ExitUsage);
      presets.push_back({wsoText, text});
    } else if (arg == "--send-file") {
      presets.push_back({wsoBinary, ReadFileBytes(arg, value())});
    } else if (arg == "--echo") {
      echo = true;
    } else if (arg == "--binary") {
      const std::string form = value();
      if (form != "hex" && form != "base64") tool::Fail("--binary takes hex or base64, not '" + form + "'", tool::ExitUsage);
      binary = form == "hex" ? TBinaryForm::Hex : TBinaryForm::Base64;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--subprotocol") {
      request.Subprotocols.push_back(FromUtf8(value()));
    } else if (arg == "--origin") {
      request.Origin = FromUtf8(value());
    } else if (arg == "--compress") {
      options.Compress = true;
    } else if (arg == "--ping-interval") {
      options.PingIntervalMs = Milliseconds(arg, value());
    } else if (arg == "--watchdog") {
      options.WatchdogMs = Milliseconds(arg, value());
    } else if (arg == "--close-timeout") {
      options.CloseTimeoutMs = Milliseconds(arg, value());
    } else if (arg == "--max-time") {
      maxTime = tool::ParseSeconds(arg, value());
    } else if (arg == "--reconnect") {
      options.Reconnect = true;
    } else if (arg == "--max-retries") {
      options.MaxRetries = tool::ParseInt(arg, value(), 0, "a number of connections");
    } else if (arg == "--max-backoff") {
      options.MaxBackoffMs = Milliseconds(arg, value());
    } else if (connection.Take(args, i)) {
    } else if (arg.size() > 1 && arg[0] == '-') {
      tool::Fail("unknown option " + arg, tool::ExitUsage);
    } else if (url.empty()) {
      url = FromUtf8(arg);
    } else {
      tool::Fail("only one URL can be opened", tool::ExitUsage);
    }
  }
  if (url.empty()) tool::Fail("no URL given", tool::ExitUsage);
  connection.Apply(url, ProxyChoiceURL(url));
  request.URL = url;
  options.FollowRedirects = client.HandleRedirects();
  // With --echo the messages come from the server, with --send and --send-file from the
  // arguments; standard input then only when asked for.
  const bool readInput = stdinAsked || (!echo && presets.empty() && !::isatty(STDIN_FILENO));

  TOutput output(json, quiet, binary);
  TOpenGate gate;
  signals.Watch([&ws, &output, &connection] {
    EndRun(ws, output);
    connection.OAuth2.Abort();
  });

  // A send refused because our close went out already (Ctrl-C, --max-time, the end of
  // standard input) is no failure: nothing more goes after a close.
  auto send = [&](TvynWSOpcode AType, TIdBytesView AData) {
    const auto handed = TvynWebSocketClock::now();
    try {
      if (AType == wsoText)
        ws.SendText(AData);
      else
        ws.SendBinary(AData);
    } catch (const EIdException&) {
      if (ws.State() == wssClosing) return;
      throw;
    }
    output.Event("out", AType, AData, handed);
  };
  // Whether the connection that ended last had been open: its socket failures lost it.
  bool open = false;
  bool endedOpen = false;
  ws.OnOpen = [&](const TvynWebSocketOpen& AOpen) {
    open = true;
    output.Open(AOpen);
    for (const TPreset& preset : presets) send(preset.Type, ViewOf(preset.Bytes));
    gate.Opened();
  };
  ws.OnMessage = [&](const TvynWebSocketMessage& AMessage) {
    output.Message(AMessage);
    if (output.Gone())
      EndRun(ws, output);
    else if (echo)
      send(AMessage.Type, AMessage.Data);
  };
  ws.OnPing = [&](TIdBytesView APayload) { output.Event("in", wsoPing, APayload); };
  ws.OnPong = [&](TIdBytesView APayload) { output.Event("in", wsoPong, APayload); };
  ws.OnClose = [&](const TvynWebSocketClose& AClose) {
    open = false;
    gate.Closed();
    output.Close("in", AClose.Code, AClose.Reason);
    if (AClose.ByServer)
      tool::Tell("the server closed the connection with " + std::to_string(AClose.Code) +
                 (AClose.Reason.empty() ? std::string() : " " + ToUtf8(EscapedControls(AClose.Reason))));
  };
  ws.OnError = [&](const TvynWebSocketError& AError) {
    endedOpen = std::exchange(open, false);
    gate.Closed();
    // The failure that ends the run is told at the end.
    if (AError.WillRetry) tool::Tell(ToUtf8(AError.Message));
  };
  ws.OnReconnect = [&](int, int64_t ADelayMs) {
    char text[64];
    std::snprintf(text, sizeof text, "connecting again in %.3f s", static_cast<double>(ADelayMs) / 1000);
    tool::Tell(text);
  };

  std::optional<tool::TDeadline> deadline;
  if (maxTime > 0) deadline.emplace(maxTime, [&] { EndRun(ws, output); });
  std::optional<TInputLines> input;
  if (readInput) input.emplace(ws, output, gate, !echo);
  if (GCancel) ws.Abort();  // a Ctrl-C that came before the run started
  TvynWebSocketEnd end;
  try {
    end = ws.Run();
  } catch (const std::exception& e) {
    // A handler's failure: a send refused on a connection that closed under it.
    gate.End();
    input.reset();
    tool::Fail(ToUtf8(DescribeFailure(e, client)), 1);
  }
  gate.End();
  deadline.reset();
  int inputFailures = 0;
  if (input) {
    input->Stop();
    inputFailures = input->Failures();
  }
  switch (end.Reason) {
    case wseClosed: {
      if (end.Close && end.Close->ByServer && end.Close->Code != wscNormal && end.Close->Code != wscNoStatus)
        return ExitServerClosed;
      return inputFailures > 0 ? 1 : 0;
    }
    case wseLost:
      tool::Fail(ToUtf8(end.Message), ExitLost);
    case wseRefused:
      tool::Fail(ToUtf8(end.Message), ExitRefused);
    case wseProtocol:
      tool::Fail(ToUtf8(end.Message), ExitProtocolError);
    case wseGaveUp:
    case wseFailed:
      tool::Fail(ToUtf8(end.Message), StatusOf(end.Error, endedOpen));
  }
  return 1;
}
