// Torture runs: ssecat's whole path (name lookup, connect, proxy handshake, TLS,
// authentication, request, body, reconnect) and vynws's (the same up to the WebSocket
// handshake, then frames) with one socket call failing at every step.
//
// For each scenario the request runs once undisturbed, through the fault library
// (vynFaultShim.cpp) in counting mode, to count its steps and keep its output; then
// once for every step N with step N failing, for each fault. The outcome must be one of
//   - a clean error: an error status of the program's (1 for ssecat), a message on
//     standard error that names the failure
//     (its socket error number), and standard output a prefix of the undisturbed one;
//   - the undisturbed result, byte for byte (a fault the path rides over, and always
//     for an interruption or one-byte receives);
//   - for a scenario that reconnects, the undisturbed result after a part of it, with
//     the failure reported and the connection made again;
// never a crash, a sanitizer report, a hang past the time-outs, a success with data
// lost, or a socket left open (none after a success, at most the failed one after an
// error, since the programs end then without tearing their clients down).
//
// Environment:
//   VYN_TORTURE_STRIDE  run every Nth step only (default: the CI table below)
//   VYN_TORTURE_FAULTS  comma-separated faults to run (default: all)
// One line per scenario goes to standard output:
//   torture <scenario>: <steps> steps, <c> clean errors, <i> identical results, <f> failures
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "vynBuildTree.h"
#include "vynChildProcess.h"
#include "vynDaemon.h"
#include "vynDigestServers.h"
#include "vynNginx.h"
#include "vynOpenSSLPeer.h"
#include "vynSquid.h"
#include "vynWSServer.h"

namespace vyn::test {
namespace {

// The faults, with the socket errors a clean error must name: in the library's
// numbering, as "Socket Error # N" or, from the platform TLS provider's handshake, as
// "send returns N" and "recv returns" with the number in hexadecimal.
struct TFault {
  const char* Name;
  const char* Errors;  // a pattern over ssecat's message; empty: only the undisturbed result passes
  int CIStride;        // every how many steps the default run takes
};
const TFault kFaults[] = {
    {"reset", "(Socket Error # |returns )(10054|10061|00002746|0000274D)\\b", 1},
    {"epipe", "(Socket Error # |returns )(10054|10058|00002746|0000274A)\\b", 1},
    {"timeout", "(Socket Error # |returns )(10060|0000274C)\\b", 2},
    {"eintr", "", 3},
    {"eai_again", "Socket Error # 11002\\b", 1},
};

// The step counts of one run, from the fault library's report.
struct TReport {
  long Connect = 0, Receive = 0, Send = 0, Wait = 0, Resolve = 0;
  bool Fired = false;
  int Open = -1;
  bool Read = false;

  long StepsFor(const std::string& AFault) const {
    if (AFault == "reset" || AFault == "timeout") return Connect + Receive + Send;
    if (AFault == "epipe") return Send;
    if (AFault == "eintr") return Connect + Receive + Send + Wait;
    if (AFault == "eai_again") return Resolve;
    return 0;
  }
  long Steps() const { return Connect + Receive + Send + Wait + Resolve; }
};

TReport ReadReport(const std::string& APath) {
  TReport r;
  std::ifstream in(APath);
  std::string line;
  if (!std::getline(in, line)) return r;
  int fired = 0;
  r.Read = std::sscanf(line.c_str(), "connect=%ld receive=%ld send=%ld wait=%ld resolve=%ld fired=%d open=%d",
                       &r.Connect, &r.Receive, &r.Send, &r.Wait, &r.Resolve, &fired, &r.Open) == 7;
  r.Fired = fired != 0;
  return r;
}

struct TRun {
  int Exit = -1;
  std::string Out, Err;
  TReport Report;
};

// The peers and the command line of one scenario.
struct TSetup {
  std::vector<std::shared_ptr<void>> Peers;
  std::string Program = VYN_SSECAT;
  std::string Name = "ssecat";        // the start of its messages
  std::vector<int> ErrorStatuses{1};  // the statuses of a clean error
  std::vector<std::string> Env;  // "NAME=value" for the program
  std::vector<std::string> Args;
  bool Reconnects = false;
  bool LooksUp = true;  // the scenario looks a name up
  std::function<std::string()> PeerLog;  // what the server logged, shown when the undisturbed run fails
};

// No run waits for a peer that went silent: one that has not ended after this hangs.
// ssecat runs without a read time-out, so that a failure cannot hide behind one.
constexpr int kRunLimitMs = 20000;

class TTortureRun {
public:
  explicit TTortureRun(const TSetup& ASetup) : FSetup(ASetup) {
    std::string dir = (std::filesystem::temp_directory_path() / "vyn-torture-XXXXXX").string();
    if (::mkdtemp(dir.data())) FReport = dir + "/report";
    FDir = dir;
  }
  ~TTortureRun() {
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
  }

  TRun Run(const std::string& AFault, long AStep) {
    std::filesystem::remove(FReport);
    std::vector<std::string> argv{"env", "LD_PRELOAD=" + VYN_TORTURE_PRELOAD, "VYN_FAULT=" + AFault,
                                  "VYN_FAULT_STEP=" + std::to_string(AStep), "VYN_FAULT_REPORT=" + FReport};
    argv.insert(argv.end(), FSetup.Env.begin(), FSetup.Env.end());
    argv.push_back(FSetup.Program);
    argv.insert(argv.end(), FSetup.Args.begin(), FSetup.Args.end());
    TChildProcess cat(argv);
    TRun run;
    run.Exit = cat.WaitForExit(kRunLimitMs);  // -1: a hang, which the destructor ends
    run.Out = cat.Stdout();
    run.Err = cat.Stderr();
    run.Report = ReadReport(FReport);
    return run;
  }

private:
  const TSetup& FSetup;
  std::string FDir, FReport;
};

std::string FirstLine(const std::string& AText) {
  std::string line = AText.substr(0, AText.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line.size() > 300 ? line.substr(0, 300) + "..." : line;
}

// Whether AOut is the undisturbed output AReference after a part of it: what a client
// that reconnects shows when the first attempt broke off and the server sent it all again.
bool ReferenceAfterPart(const std::string& AOut, const std::string& AReference) {
  if (AOut.size() < AReference.size() || AOut.compare(AOut.size() - AReference.size(), AReference.size(), AReference) != 0)
    return false;
  const size_t part = AOut.size() - AReference.size();
  return AReference.compare(0, part, AOut, 0, part) == 0;
}

// Judges one disturbed run: "" for a clean error or "identical"; else what went wrong.
std::string Judge(const TFault& AFault, const TRun& ARun, const TRun& AReference, const TSetup& ASetup, bool& VClean) {
  VClean = false;
  const bool AReconnects = ASetup.Reconnects;
  if (ARun.Exit < 0) return "no end within " + std::to_string(kRunLimitMs) + " ms: " + FirstLine(ARun.Err);
  const bool errorStatus =
      std::find(ASetup.ErrorStatuses.begin(), ASetup.ErrorStatuses.end(), ARun.Exit) != ASetup.ErrorStatuses.end();
  if (ARun.Exit != 0 && !errorStatus)
    return "exit status " + std::to_string(ARun.Exit) + ": " + FirstLine(ARun.Err.substr(ARun.Err.find("ERROR") == std::string::npos ? 0 : ARun.Err.find("ERROR")));
  if (!ARun.Report.Read) return "no report from the fault library";
  const std::regex names(AFault.Errors);
  if (ARun.Exit == 0) {
    if (ARun.Report.Open != 0) return "success with " + std::to_string(ARun.Report.Open) + " sockets left open";
    if (ARun.Out == AReference.Out) return "";
    // Only a failure is a reason to connect again: never an interruption.
    if (AReconnects && *AFault.Errors != 0 && ReferenceAfterPart(ARun.Out, AReference.Out) &&
        std::regex_search(ARun.Err, names) && ARun.Err.find("connecting again") != std::string::npos)
      return "";
    return "success with other output (" + std::to_string(ARun.Out.size()) + " bytes instead of " +
           std::to_string(AReference.Out.size()) + "): " + FirstLine(ARun.Err);
  }
  if (!ARun.Report.Fired) return "failed without the fault: " + FirstLine(ARun.Err);
  if (*AFault.Errors == 0) return "failed: " + FirstLine(ARun.Err);
  if (!ARun.Err.starts_with(ASetup.Name + ": ") || !std::regex_search(ARun.Err, names))
    return "an error that does not name the failure: " + FirstLine(ARun.Err);
  if (!AReference.Out.starts_with(ARun.Out)) return "an error after output that differs: " + FirstLine(ARun.Err);
  if (ARun.Report.Open > 1) return "error with " + std::to_string(ARun.Report.Open) + " sockets left open";
  VClean = true;
  return "";
}

long EnvNumber(const char* AName, long ADefault) {
  const char* text = std::getenv(AName);
  return text && *text ? std::atol(text) : ADefault;
}

bool FaultChosen(const std::string& AName) {
  const char* chosen = std::getenv("VYN_TORTURE_FAULTS");
  if (!chosen || !*chosen) return true;
  return ("," + std::string(chosen) + ",").find("," + AName + ",") != std::string::npos;
}

// Runs the whole table of one scenario and reports every failing step.
void RunTable(const std::string& AName, const TSetup& ASetup) {
  TTortureRun runner(ASetup);
  const TRun reference = runner.Run("none", 0);
  ASSERT_EQ(reference.Exit, 0) << "the undisturbed run fails: " << reference.Err
                               << (ASetup.PeerLog ? ASetup.PeerLog() : std::string());
  ASSERT_TRUE(reference.Report.Read) << "the fault library is not loaded";
  ASSERT_FALSE(reference.Out.empty());
  ASSERT_EQ(reference.Report.Resolve > 0, ASetup.LooksUp) << "name lookups: " << reference.Report.Resolve;
  ASSERT_EQ(reference.Report.Open, 0);

  // The one-byte receives: one run, with every receive short.
  long identical = 0, clean = 0;
  std::vector<std::string> failures;
  if (FaultChosen("short")) {
    const TRun shortRun = runner.Run("short", 0);
    if (shortRun.Exit == 0 && shortRun.Out == reference.Out && shortRun.Report.Open == 0) {
      ++identical;
    } else {
      failures.push_back("short: exit " + std::to_string(shortRun.Exit) + ", " + std::to_string(shortRun.Out.size()) +
                         " of " + std::to_string(reference.Out.size()) + " bytes: " + FirstLine(shortRun.Err));
    }
  }
  for (const TFault& fault : kFaults) {
    if (!FaultChosen(fault.Name)) continue;
    const long stride = EnvNumber("VYN_TORTURE_STRIDE", fault.CIStride);
    const long steps = reference.Report.StepsFor(fault.Name);
    for (long step = 1; step <= steps; step += std::max(1L, stride)) {
      const TRun run = runner.Run(fault.Name, step);
      bool isClean = false;
      const std::string problem = Judge(fault, run, reference, ASetup, isClean);
      if (!problem.empty()) {
        failures.push_back(std::string(fault.Name) + " at step " + std::to_string(step) + " of " +
                           std::to_string(steps) + ": " + problem);
      } else if (isClean) {
        ++clean;
      } else {
        ++identical;
      }
    }
  }
  std::printf("torture %s: %ld steps, %ld clean errors, %ld identical results, %zu failures\n", AName.c_str(),
              reference.Report.Steps(), clean, identical, failures.size());
  std::fflush(stdout);
  for (const std::string& f : failures) ADD_FAILURE() << AName << ": " << f;
}

// ---- Peers ----------------------------------------------------------------------------

// Host names the scenarios use: "127.1" is looked up (it is no dotted quad), without any
// query leaving the machine, so that every run has a lookup to fail.
constexpr char kHost[] = "127.1";

std::string Body(int AEvents) {
  std::string body;
  for (int i = 1; i <= AEvents; ++i) body += "id: " + std::to_string(i) + "\ndata: event " + std::to_string(i) + "\n\n";
  return body;
}

// nginx with a stream file and the locations the scenarios ask for.
std::shared_ptr<TNginx> StartNginx() {
  auto nginx = std::make_shared<TNginx>();
  nginx->WriteFile("sse", Body(4000));
  nginx->WriteFile("htpasswd", "user:{PLAIN}secret\n");
  nginx->WriteFile("final", Body(3));
  nginx->AddServerConfig(
      "location = /private { alias " + nginx->Root() + "/sse; auth_basic \"test\"; auth_basic_user_file " +
      nginx->Root() + "/htpasswd; }\n"
      "location = /start { add_header Set-Cookie \"first=1; Path=/\"; return 302 /next; }\n"
      "location = /next { if ($cookie_first != \"1\") { return 403; }"
      " add_header Set-Cookie \"second=2; Path=/\"; return 302 /final; }\n"
      "location = /final { if ($cookie_second != \"2\") { return 403; } }\n"
      "location = /zipped { alias " + nginx->Root() + "/sse; gzip on; gzip_types *; gzip_min_length 1; }\n"
      "location = /resume { alias " + nginx->Root() + "/final; types { } default_type text/event-stream;"
      " if ($http_last_event_id = \"3\") { return 204; } }");
  if (!nginx->Start()) return nullptr;
  return nginx;
}

// The demo server on free http and https ports, with its own certificate folder.
struct TDemoServer {
  std::string CertDir;
  std::unique_ptr<TChildProcess> Process;
  std::string HttpPort, HttpsPort;

  bool Start() {
    CertDir = (std::filesystem::temp_directory_path() / ("vyn-torture-demo-" + std::to_string(::getpid()))).string();
    Process = std::make_unique<TChildProcess>(
        VYN_SSE_DEMO_SERVER,
        std::vector<std::string>{"--http-port", "0", "--https-port", "0", "--cert-dir", CertDir, "--interval-ms", "1"});
    if (!Process->WaitForOutput("Ctrl-C stops", 20000)) {
      ADD_FAILURE() << "the demo server did not start: " << Process->Output();
      return false;
    }
    std::smatch http, https;
    const std::string out = Process->Stdout();
    if (!std::regex_search(out, http, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/")) ||
        !std::regex_search(out, https, std::regex("https://127\\.0\\.0\\.1:([0-9]+)/"))) {
      ADD_FAILURE() << "no ports in the demo server's output: " << out;
      return false;
    }
    HttpPort = http[1].str();
    HttpsPort = https[1].str();
    return true;
  }
  ~TDemoServer() {
    Process.reset();
    std::error_code ignored;
    std::filesystem::remove_all(CertDir, ignored);
  }
};

std::string At(uint16_t APort) { return std::string(kHost) + ":" + std::to_string(APort); }
// apache2 answers 400 to a Host that looks like an address and is no dotted quad: its
// scenarios name the address and have no lookup.
std::string ApacheAt(uint16_t APort) { return "127.0.0.1:" + std::to_string(APort); }

struct TScenario {
  const char* Name;
  std::function<bool(TSetup&)> Setup;
};
void PrintTo(const TScenario& AScenario, std::ostream* AOut) { *AOut << AScenario.Name; }

bool WithNginx(TSetup& VSetup, const std::vector<std::string>& AArgs, const std::string& APath) {
  auto nginx = StartNginx();
  if (!nginx) return false;
  VSetup.Peers.push_back(nginx);
  VSetup.Args = AArgs;
  VSetup.Args.push_back("http://" + At(nginx->Port()) + APath);
  return true;
}

bool WithDemo(TSetup& VSetup, const std::vector<std::string>& AArgs, bool AHttps, const std::string& APath) {
  auto demo = std::make_shared<TDemoServer>();
  if (!demo->Start()) return false;
  VSetup.Peers.push_back(demo);
  VSetup.Args = AArgs;
  VSetup.Args.push_back((AHttps ? "https://" : "http://") + std::string(kHost) + ":" +
                        (AHttps ? demo->HttpsPort : demo->HttpPort) + APath);
  return true;
}

// vynws against the python3-websockets server: a feed of messages, which the server ends
// with a close. Its clean errors: a failure (1), a name not resolved (6), a connect that
// failed (7), a handshake the server closed (52), a connection lost (56).
bool WithWebSocket(TSetup& VSetup, const std::vector<std::string>& AArgs, bool ATLS, const std::string& APath) {
  const TTestCertificates& certs = TTestCertificates::Get();
  std::vector<std::string> serverArgs;
  if (ATLS) serverArgs = {"--tls", certs.ServerCert, certs.ServerKey};
  auto server = std::make_shared<TWSServer>(serverArgs);
  if (!server->Start()) return false;
  VSetup.Peers.push_back(server);
  VSetup.Program = VYN_VYNWS;
  VSetup.Name = "vynws";
  VSetup.ErrorStatuses = {1, 6, 7, 52, 56};
  VSetup.PeerLog = [server] { return server->Output(); };
  // A message sent keeps standard input unread: the feed's close ends the run.
  VSetup.Args = AArgs;
  VSetup.Args.insert(VSetup.Args.end(), {"--send", "hello", "--ca", certs.CACert});
  // The certificate names localhost, which the library knows without a lookup.
  const std::string host = ATLS ? "localhost" : kHost;
  VSetup.LooksUp = !ATLS;
  VSetup.Args.push_back((ATLS ? "wss://" : "ws://") + host + ":" + std::to_string(server->Port()) + APath);
  return true;
}

const TScenario kScenarios[] = {
    {"http_length", [](TSetup& s) { return WithNginx(s, {}, "/sse"); }},
    {"http_chunked", [](TSetup& s) { return WithNginx(s, {}, "/chunked/sse"); }},
    {"http_until_close", [](TSetup& s) { return WithDemo(s, {}, false, "/until-close?bytes=300000"); }},
    {"https_openssl_until_close", [](TSetup& s) { return WithDemo(s, {"-k"}, true, "/until-close?bytes=300000"); }},
    {"https_openssl_chunked", [](TSetup& s) { return WithDemo(s, {"-k"}, true, "/stream?bytes=100000&chunk=20000"); }},
    {"https_platform_until_close",
     [](TSetup& s) { return WithDemo(s, {"-k", "--tls-provider", "platform"}, true, "/until-close?bytes=300000"); }},
    {"https_platform_chunked",
     [](TSetup& s) {
       return WithDemo(s, {"-k", "--tls-provider", "platform"}, true, "/stream?bytes=100000&chunk=20000");
     }},
    {"connect_tunnel",
     [](TSetup& s) {
       auto squid = std::make_shared<TSquid>(false);
       if (!squid->Start()) return false;
       s.Peers.push_back(squid);
       if (!WithDemo(s, {"-k", "-x", "http://" + At(squid->Port()), "--proxy-user", "alice:s3cret"}, true,
                     "/stream?bytes=100000&chunk=20000"))
         return false;
       // squid would ask a name server for a name that is no address: the target is one.
       s.Args.back() = std::regex_replace(s.Args.back(), std::regex("//127\\.1:"), "//127.0.0.1:");
       return true;
     }},
    {"socks5",
     [](TSetup& s) {
       if (!RequireProgram("microsocks", "microsocks")) return false;
       auto socks = std::make_shared<TDaemon>("microsocks");
       const uint16_t port = TDaemon::ReservePort();
       if (!socks->Start({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "bob", "-P", "pw123"},
                         port))
         return false;
       s.Peers.push_back(socks);
       return WithNginx(s, {"-x", "socks5://bob:pw123@" + At(port)}, "/sse");
     }},
    {"basic", [](TSetup& s) { return WithNginx(s, {"-u", "user:secret"}, "/private"); }},
    {"digest",
     [](TSetup& s) {
       auto apache = std::make_shared<TDaemon>("apache2");
       const uint16_t port = StartApacheDigest(*apache);
       if (port == 0) return false;
       s.Peers.push_back(apache);
       s.PeerLog = [apache] { return apache->ReadFile("error.log"); };
       s.LooksUp = false;
       s.Args = {"--digest", "-u", "alice:s3cret", "http://" + ApacheAt(port) + "/digest/sse"};
       return true;
     }},
    {"ntlm_own",
     [](TSetup& s) {
       auto apache = std::make_shared<TDaemon>("apache2");
       const uint16_t port = StartApacheNTLM(*apache);
       if (port == 0) return false;
       s.Peers.push_back(apache);
       s.PeerLog = [apache] { return apache->ReadFile("error.log"); };
       s.LooksUp = false;
       s.Env = {"VYN_NTLM=own"};
       s.Args = {"--ntlm", "-u", "TESTDOM\\alice:s3cret", "http://" + ApacheAt(port) + "/ntlm/sse"};
       return true;
     }},
    {"redirect_cookies", [](TSetup& s) { return WithNginx(s, {"-L"}, "/start"); }},
    {"post_stream",
     [](TSetup& s) { return WithDemo(s, {"--data-binary", "one\ntwo\nthree"}, false, "/echo"); }},
    {"compressed", [](TSetup& s) { return WithNginx(s, {"--compressed"}, "/zipped"); }},
    {"ws_feed", [](TSetup& s) { return WithWebSocket(s, {}, false, "/feed?n=100"); }},
    {"wss_feed_compressed", [](TSetup& s) { return WithWebSocket(s, {"--compress"}, true, "/feed?n=100"); }},
    {"reconnect",
     [](TSetup& s) {
       s.Reconnects = true;
       return WithNginx(s, {"--reconnect", "--max-retries", "3", "--max-backoff", "0.05"}, "/resume");
     }},
};

class Torture : public ::testing::TestWithParam<TScenario> {};

TEST_P(Torture, EveryStepFailsCleanlyOrLeavesTheResultIntact) {
  TSetup setup;
  ASSERT_TRUE(GetParam().Setup(setup));
  RunTable(GetParam().Name, setup);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Torture, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<TScenario>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
}  // namespace vyn::test
