// ssecat: streams one URL as an event stream and writes every block to standard output
// byte for byte, the moment it arrives. Ctrl-C ends the stream (exit status 0); a second
// Ctrl-C ends the program at once.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vynEventSource.h"
#include "vynHTTP.h"
#include "vynIdCompressorZLib.h"
#include "vynIdGlobal.h"
#include "vynToolOptions.h"
#include "vynToolSignals.h"
#include "ssecatModes.h"

using namespace vyn;

namespace {

const std::string Usage =
    "usage: ssecat [options] URL\n"
    "Streams URL as Server-Sent Events and writes every block to standard output as it arrives.\n"
    "  --read-timeout MS     fail when nothing arrives for MS milliseconds (default: wait forever)\n"
    + std::string(tool::ConnectTimeoutHelp) +
    "  --charset NAME        character set named in the Accept header (default UTF-8; empty: none)\n"
    + tool::HeaderHelp +
    "  -X, --request METHOD  ask with this method (default GET; POST when a body is given)\n"
    "  -d, --data DATA       send DATA as the request body, with POST and Content-Type\n"
    "                        application/x-www-form-urlencoded; @FILE sends the file without\n"
    "                        its line ends (CR, LF), @- standard input; given again, the\n"
    "                        pieces are joined with '&'\n"
    "  --data-binary DATA    the same, but @FILE sends the file's bytes exactly\n"
    "  --json TEXT           send TEXT (or @FILE, @-) as it is, with POST, Content-Type and\n"
    "                        Accept application/json; given again, the pieces are joined\n"
    "                        (a --header for either field replaces it)\n"
    "  --compressed          ask for a gzip or deflate body and inflate it block by block as it\n"
    "                        arrives (without it, a compressed body is written as it comes)\n"
    + tool::ConnectionHelp +
    "  --quiet               write nothing to standard output (for measurements)\n"
    "  --events              write one JSON object a line for every event dispatched:\n"
    "                        {\"t\": seconds since start, \"id\", \"event\", \"data\", \"retry\"}\n"
    "                        instead of the body\n"
    "  --timing              write to standard error when each block arrived (seconds since\n"
    "                        start), the gap since the block before and its size, and\n"
    "                        before the first block when the connection was being made\n"
    "                        (resolving, connecting, connected: TLS handshake included)\n"
    "  --timing=summary      at the end, the count of blocks and bytes and the gaps between\n"
    "                        blocks (p50, p99, max) instead\n"
    "  --validate            report on standard error every line a client ignores or that\n"
    "                        looks like a mistake, and headers that keep a stream from\n"
    "                        arriving as sent; a count at the end, exit status 3 when any\n"
    "  --max-time SECONDS    end the stream after SECONDS (exit status 0)\n"
    "  --reconnect           when the stream ends or fails on the way, connect again after\n"
    "                        the server's retry interval (default 3 s), sending Last-Event-ID\n"
    "                        with the last id seen; attempts that bring no event wait twice as\n"
    "                        long each time. 204 No Content, error statuses and an answer\n"
    "                        that is not text/event-stream end it\n"
    "  --max-retries N       with --reconnect, give up after N attempts in a row that brought\n"
    "                        no event (default: never)\n"
    "  --max-backoff SECONDS with --reconnect, the longest wait between attempts (default 60)\n"
    "  --idle-timeout auto|SECONDS  count the connection as dead (a peer gone without\n"
    "                        closing) after SECONDS without data, or with auto after 3 times\n"
    "                        the longest gap between blocks seen over the first 2 minutes\n"
    "                        (at least 1 s); then connect again with --reconnect, else fail\n"
    "Exit status: 0 when the stream ended or was cancelled, 1 on failure, 2 on bad usage,\n"
    "3 when --validate found a problem, 52 when the server closed without an answer.\n";

std::atomic<bool> GCancel{false};

// Standard output gathered across the blocks of one receive: a stream of small
// events costs one write per receive instead of one per event. A large block goes out
// as it is, uncopied. Flush runs before every receive, so nothing that arrived is held
// back while the stream waits.
class TGatheredOutput {
public:
  void Add(TIdBytesView ABytes) {
    if (FUsed + ABytes.size() > FBytes.size()) Flush();
    if (ABytes.size() >= kDirectBytes) {
      Flush();
      if (!FGone) FGone = !tool::WriteAll(ABytes.data(), ABytes.size());
      return;
    }
    std::copy(ABytes.begin(), ABytes.end(), FBytes.begin() + static_cast<std::ptrdiff_t>(FUsed));
    FUsed += ABytes.size();
  }
  void Flush() {
    if (FUsed > 0 && !FGone) FGone = !tool::WriteAll(FBytes.data(), FUsed);
    FUsed = 0;
  }
  // Standard output was closed or failed: the stream is of no more use.
  bool Gone() const { return FGone; }

private:
  static constexpr size_t kDirectBytes = 4096;
  TIdBytes FBytes = TIdBytes(64 * 1024);
  size_t FUsed = 0;
  bool FGone = false;
};

bool IsRedirect(int32_t ACode) { return ACode / 100 == 3 && ACode != 304; }

// The status of a failed stream: 52 when a server that closed without an answer ended
// it, as curl has it, so that scripts can tell it apart; 1 otherwise (giving up included).
int FailureStatus(const TvynEventSourceEnd& AEnd) {
  if (AEnd.Reason != eseFailed || !AEnd.Error) return 1;
  try {
    std::rethrow_exception(AEnd.Error);
  } catch (const EIdHTTPEmptyReply&) {
    return 52;
  } catch (...) {
    return 1;
  }
}

// --data, --data-binary, --json: "@FILE" the file's bytes ("@-" standard input), anything
// else the text itself.
std::string DataArgument(const std::string& AOption, const std::string& AText) {
  if (!AText.starts_with('@')) return AText;
  const std::string name = AText.substr(1);
  std::ifstream file;
  if (name != "-") {
    file.open(name, std::ios::binary);
    if (!file.is_open()) tool::Fail(AOption + ": cannot read the file '" + name + "'", tool::ExitUsage);
  }
  std::ostringstream bytes;
  bytes << (name == "-" ? std::cin : file).rdbuf();
  return bytes.str();
}

// The request body the data options build, piece by piece.
struct TRequestBody {
  TMemoryStream Bytes;
  bool Given = false;
  bool Json = false;

  // --json pieces are joined as they are, the others with '&'.
  void Add(const std::string& APiece, bool AJson) {
    if (Given && !AJson) Bytes.WriteBuffer("&", 1);
    Bytes.WriteBuffer(APiece.data(), static_cast<int64_t>(APiece.size()));
    Given = true;
    Json = Json || AJson;
  }
};

// Ends the stream from another thread (Ctrl-C, --max-time).
void EndStream(TvynEventSource& ASource) {
  GCancel = true;
  ASource.Close();
}

}  // namespace

int main(int argc, char** argv) {
  tool::TTerminationSignals signals;

  tool::SetProgram("ssecat", Usage);
  // Declared before the client, which refers to it until it is destroyed.
  TIdCompressorZLib zlib;
  tool::TConnectionOptions connection;
  tool::TToolClient& client = connection.Client;
  TvynEventSource source(&client);
  String url;
  String charset = u"UTF-8";
  bool quiet = false;
  std::optional<String> method;
  TRequestBody body;
  ssecat::TModeOptions modeOptions;
  double maxTime = 0;
  TvynEventSourceOptions& sourceOptions = source.Options();
  sourceOptions.Reconnect = false;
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
    } else if (arg == "--read-timeout") {
      client.SetReadTimeout(tool::ParseInt(arg, value()));
    } else if (arg == "--charset") {
      charset = FromUtf8(value());
    } else if (arg == "-X" || arg == "--request") {
      const std::string name = value();
      // A token: anything else would change the request line.
      const bool token = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
      });
      if (!token) tool::Fail(arg + " takes a method name, not '" + name + "'", tool::ExitUsage);
      method = FromUtf8(name);
    } else if (arg == "-d" || arg == "--data") {
      const std::string text = value();
      std::string data = DataArgument(arg, text);
      if (text.starts_with('@')) std::erase_if(data, [](char c) { return c == '\r' || c == '\n'; });
      body.Add(data, false);
    } else if (arg == "--data-binary") {
      body.Add(DataArgument(arg, value()), false);
    } else if (arg == "--json") {
      body.Add(DataArgument(arg, value()), true);
    } else if (arg == "--compressed") {
      client.SetCompressor(&zlib);
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--events") {
      modeOptions.Events = true;
    } else if (arg == "--timing") {
      modeOptions.Timing = ssecat::TTiming::PerBlock;
    } else if (arg == "--timing=summary") {
      modeOptions.Timing = ssecat::TTiming::Summary;
    } else if (arg == "--validate") {
      modeOptions.Validate = true;
    } else if (arg == "--max-time") {
      maxTime = tool::ParseSeconds(arg, value());
    } else if (arg == "--reconnect") {
      sourceOptions.Reconnect = true;
    } else if (arg == "--max-retries") {
      sourceOptions.MaxRetries = tool::ParseInt(arg, value(), 0, "a number of attempts");
    } else if (arg == "--max-backoff") {
      sourceOptions.MaxBackoffMs = static_cast<int64_t>(tool::ParseSeconds(arg, value()) * 1000);
    } else if (arg == "--idle-timeout") {
      const std::string text = value();
      sourceOptions.IdleTimeoutMs =
          text == "auto" ? TvynIdleWatch::Learnt : std::max<int64_t>(1, static_cast<int64_t>(tool::ParseSeconds(arg, text.c_str()) * 1000));
    } else if (connection.Take(args, i)) {
    } else if (arg.size() > 1 && arg[0] == '-') {
      tool::Fail("unknown option " + arg, tool::ExitUsage);
    } else if (url.empty()) {
      url = FromUtf8(arg);
    } else {
      tool::Fail("only one URL can be streamed", tool::ExitUsage);
    }
  }
  if (url.empty()) tool::Fail("no URL given", tool::ExitUsage);
  connection.Apply(url, url);
  body.Bytes.SetPosition(0);
  if (body.Json) {
    client.AddImpliedHeader("Content-Type", "application/json");
    client.AddImpliedHeader("Accept", "application/json");
  } else if (body.Given) {
    client.AddImpliedHeader("Content-Type", "application/x-www-form-urlencoded");
  }

  signals.Watch([&source, &connection] {
    EndStream(source);
    connection.OAuth2.Abort();
  });

  TGatheredOutput output;
  ssecat::TModes modes(modeOptions, [&](TIdBytesView aBytes) {
    if (!quiet) output.Add(aBytes);
  });
  modes.Attach(source);
  source.OnBlock = [&](TIdBytesView aBytes, bool& Cancel) {
    modes.Block(aBytes, client.Response());
    if (!quiet && modes.PassesBody()) output.Add(aBytes);
    Cancel = output.Gone();
  };
  source.OnError = [&](const TvynEventSourceError& AError) {
    output.Flush();
    modes.AttemptEnded();
    if (!AError.WillRetry) return;
    const String lastId = source.LastEventId();
    std::fprintf(stderr, "ssecat: %s; connecting again in %.3f s%s\n",
                 AError.Error ? ToUtf8(AError.Message).c_str() : "the stream ended",
                 static_cast<double>(AError.RetryInMs) / 1000,
                 lastId.empty() ? "" : (" with Last-Event-ID " + ToUtf8(EscapedControls(lastId))).c_str());
  };
  client.OnStatus = [&](TObject*, TIdStatus AStatus, const String& AText) {
    if (AStatus == hsResolving || AStatus == hsConnecting || AStatus == hsConnected)
      modes.Step(ToUtf8(EscapedControls(AText)));
  };
  client.OnBeforeReceive = [&](TObject*) { output.Flush(); };
  // The stream matters more than its trace.
  client.OnLogFailed = [](TObject*, const String& AMessage) {
    std::fprintf(stderr, "ssecat: the trace stopped here, the stream goes on: %s\n", ToUtf8(AMessage).c_str());
  };
  // Larger receives than the library's default: a fast stream then costs a quarter of
  // the system calls, and a slow one still arrives block by block as it is sent.
  client.OnConnected = [&](TObject*) { client.IOHandler()->SetRecvBufferSize(128 * 1024); };
  std::optional<tool::TDeadline> deadline;
  if (maxTime > 0) deadline.emplace(maxTime, [&source] { EndStream(source); });
  TvynEventSourceRequest& request = source.Request();
  request.Method = method.value_or(body.Given ? u"POST" : u"GET");
  request.URL = url;
  request.Body = body.Given ? &body.Bytes : nullptr;
  request.Charset = charset;
  if (GCancel) source.Close();  // a Ctrl-C that came before the stream started
  const TvynEventSourceEnd end = source.Run();
  output.Flush();
  // The client outlives the output and the modes its handlers use: its closing, when main
  // returns, must not reach them.
  client.OnBeforeReceive = nullptr;
  client.OnStatus = nullptr;
  if (GCancel) return modes.Finish(client.Response(), false);
  switch (end.Reason) {
    case eseClosed:
    case eseEnded:
    case eseNoContent:
      return modes.Finish(client.Response(), true);
    case eseHTTPError:
      // The limit ends the call with the last redirect as its answer; one without a
      // Location was never followed.
      if (client.HandleRedirects() && IsRedirect(client.ResponseCode()) && !client.Response().Location().empty())
        tool::Fail("maximum (" + std::to_string(connection.MaxRedirs()) + ") redirects followed; " + ToUtf8(end.Message), 1);
      [[fallthrough]];
    default:
      tool::Fail(ToUtf8(end.Message), FailureStatus(end));
  }
}
