// The demo server program as a user runs it: started on a free port, read with curl,
// ssecat and real WebSocket clients (python3-websockets, npm ws), stopped with a signal.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>

#include "vynBuildTree.h"
#include "vynChildProcess.h"

namespace vyn {
namespace {

using test::TChildProcess;
using test::MsSince;
using Clock = std::chrono::steady_clock;

struct TDemoServer : ::testing::Test {
  std::filesystem::path certDir =
      std::filesystem::temp_directory_path() / ("vyn-demo-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::unique_ptr<TChildProcess> server;
  std::string base;  // http://127.0.0.1:port

  void TearDown() override {
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(certDir, ec);
  }
  // Starts the program with AArgs (a free http port added) and reads its http address.
  void Start(std::vector<std::string> AArgs) {
    AArgs.insert(AArgs.begin(), {"--http-port", "0", "--cert-dir", certDir.string()});
    server = std::make_unique<TChildProcess>(VYN_SSE_DEMO_SERVER, AArgs);
    ASSERT_TRUE(server->Started()) << server->StartError();
    ASSERT_TRUE(server->WaitForOutput("Ctrl-C stops", 10000)) << server->Stdout() << server->Stderr();
    std::smatch m;
    const std::string out = server->Stdout();
    ASSERT_TRUE(std::regex_search(out, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/sse\\.php"))) << out;
    base = "http://127.0.0.1:" + m[1].str();
  }
  // The port of the first start-up line matching APattern ("wss://127\\.0\\.0\\.1:([0-9]+)/ws/echo").
  std::string PortOf(const std::string& APattern) {
    std::smatch m;
    const std::string out = server->Stdout();
    if (!std::regex_search(out, m, std::regex(APattern))) {
      ADD_FAILURE() << APattern << " not in:\n" << out;
      return "0";
    }
    return m[1].str();
  }
  std::unique_ptr<TChildProcess> Curl(const std::vector<std::string>& AArgs) {
    if (!test::RequireProgram("curl", "curl")) return nullptr;
    std::vector<std::string> args{"-sS", "--max-time", "10"};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    return std::make_unique<TChildProcess>("curl", args);
  }
};

// /echo streams one event per line of a POST body, one per interval: ssecat shows the
// first before the last is sent. A GET is refused with the method to use.
TEST_F(TDemoServer, EchoStreamsTheLinesOfAPostBody) {
  Start({"--no-https", "--interval-ms", "400"});
  TChildProcess cat(VYN_SSECAT, {"--data-binary", "@-", base + "/echo"});
  cat.Write("one\r\ntwo\nthree");
  cat.CloseInput();
  ASSERT_TRUE(cat.WaitForOutput("data: one\n\n", 5000)) << cat.Stderr();
  EXPECT_EQ(cat.Stdout(), "id: 1\ndata: one\n\n");
  EXPECT_EQ(cat.WaitForExit(5000), 0) << cat.Stderr();
  EXPECT_EQ(cat.Stdout(), "id: 1\ndata: one\n\nid: 2\ndata: two\n\nid: 3\ndata: three\n\n");
  TChildProcess get(VYN_SSECAT, {base + "/echo"});
  EXPECT_EQ(get.WaitForExit(5000), 1);
  EXPECT_EQ(get.Stderr(), "ssecat: HTTP/1.1 405 Method Not Allowed (" + base + "/echo)\n");
}

TEST_F(TDemoServer, SSEEndpointSendsNumberedEventsOverTimeAndEndsAfterCount) {
  Start({"--no-https", "--interval-ms", "200", "--count", "3"});
  auto curl = Curl({"-N", "-i", base + "/sse.php"});
  ASSERT_TRUE(curl);
  ASSERT_TRUE(curl->WaitForOutput("id: 1\n", 5000)) << curl->Stderr();
  const auto first = Clock::now();
  ASSERT_TRUE(curl->WaitForOutput("id: 3\n", 5000)) << curl->Stderr();
  EXPECT_GE(MsSince(first), 300);  // two intervals, not one burst
  EXPECT_EQ(curl->WaitForExit(5000), 0) << curl->Stderr();
  const std::string out = curl->Stdout();
  EXPECT_NE(out.find("Content-Type: text/event-stream\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Cache-Control: no-store\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << out;
  const std::regex event(
      "id: ([0-9]+)\nevent: tick\ndata: \\{\"time\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+[+-][0-9]{4}\",\"counter\":([0-9]+)\\}\n\n");
  int count = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), event); it != std::sregex_iterator(); ++it) {
    ++count;
    EXPECT_EQ((*it)[1].str(), std::to_string(count));
    EXPECT_EQ((*it)[2].str(), std::to_string(count));
  }
  EXPECT_EQ(count, 3) << out;

  // A client that reconnects with Last-Event-ID continues after it.
  auto again = Curl({"-N", "-H", "Last-Event-ID: 41", base + "/sse.php"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->WaitForExit(5000), 0);
  EXPECT_EQ(again->Stdout().find("id: 42\n"), 0u) << again->Stdout();
}

TEST_F(TDemoServer, IndexBenchEndpointsAndUnknownPaths) {
  Start({"--no-https"});
  auto index = Curl({"-i", base + "/"});
  ASSERT_TRUE(index);
  EXPECT_EQ(index->WaitForExit(5000), 0);
  EXPECT_NE(index->Stdout().find("/sse.php is a Server-Sent Events endpoint"), std::string::npos) << index->Stdout();

  auto bytes = Curl({"-o", "/dev/null", "-w", "%{size_download} %{http_code}", base + "/stream?bytes=1000000&chunk=7000"});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->WaitForExit(10000), 0);
  EXPECT_EQ(bytes->Stdout(), "1000000 200");

  auto events = Curl({base + "/events?count=50"});
  ASSERT_TRUE(events);
  EXPECT_EQ(events->WaitForExit(10000), 0);
  const std::string out = events->Stdout();
  const std::regex event("id: ([0-9]+)\ndata: t_us=([0-9]+)\n\n");
  long long previous = -1;
  int count = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), event); it != std::sregex_iterator(); ++it) {
    ++count;
    const long long t = std::stoll((*it)[2].str());
    EXPECT_GE(t, previous);  // a monotonic clock
    previous = t;
  }
  EXPECT_EQ(count, 50);

  // Until close: the bytes themselves, no length and no chunked coding, then the close.
  auto raw = Curl({"-i", base + "/until-close?bytes=300000"});
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->WaitForExit(10000), 0) << raw->Stderr();
  const std::string whole = raw->Stdout();
  const size_t bodyAt = whole.find("\r\n\r\n") + 4;
  const std::string head = whole.substr(0, bodyAt);
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head;
  EXPECT_EQ(whole.size() - bodyAt, 300000u);
  EXPECT_EQ(whole.compare(bodyAt, 6, "data: "), 0);

  // Batched and paced events: all of them, in order, and no faster than the gaps allow.
  const auto started = Clock::now();
  auto paced = Curl({base + "/events?count=20&batch=4&gap_us=50000"});
  ASSERT_TRUE(paced);
  EXPECT_EQ(paced->WaitForExit(10000), 0);
  EXPECT_GE(MsSince(started), 200);  // four gaps of 50 ms between five writes
  EXPECT_NE(paced->Stdout().find("id: 20\ndata: t_us="), std::string::npos) << paced->Stdout();

  // At a rate: every event, none made before its time on the schedule, and the whole
  // stream not much later than the schedule ends.
  const auto scheduled = Clock::now();
  auto rated = Curl({base + "/events?count=300&rate=1000"});
  ASSERT_TRUE(rated);
  EXPECT_EQ(rated->WaitForExit(10000), 0);
  EXPECT_GE(MsSince(scheduled), 299);
  EXPECT_LT(MsSince(scheduled), 3000);
  const std::string stream = rated->Stdout();
  long long first = -1;
  int made = 0;
  for (auto it = std::sregex_iterator(stream.begin(), stream.end(), event); it != std::sregex_iterator(); ++it) {
    const long long id = std::stoll((*it)[1].str());
    const long long t = std::stoll((*it)[2].str());
    EXPECT_EQ(id, ++made);
    if (first < 0) first = t;
    EXPECT_GE(t - first, (id - 1) * 1000) << "event " << id;
  }
  EXPECT_EQ(made, 300);

  for (const std::string path : {"/nothing-here", "/stream?bytes=-1", "/events?count=x", "/events?batch=0",
                                 "/events?gap_us=-5", "/events?rate=-1", "/until-close?bytes=z"}) {
    auto c = Curl({"-o", "/dev/null", "-w", "%{http_code}", base + path});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->WaitForExit(5000), 0);
    EXPECT_EQ(c->Stdout(), path == "/nothing-here" ? "404" : "400") << path;
  }
}

TEST_F(TDemoServer, ASignalStopsTheServerPromptlyWhileAStreamIsOpen) {
  Start({"--no-https", "--interval-ms", "5000"});
  auto curl = Curl({"-N", base + "/sse.php"});
  ASSERT_TRUE(curl);
  ASSERT_TRUE(curl->WaitForOutput("id: 1\n", 5000));
  const auto start = Clock::now();
  server->Signal(SIGINT);
  EXPECT_EQ(server->WaitForExit(3000), 0) << server->Stderr();
  EXPECT_LT(MsSince(start), 2000);
  EXPECT_NE(server->Stderr().find("stopping (SIGINT)"), std::string::npos) << server->Stderr();
  // The client sees its stream end (unfinished: curl reports the missing last chunk).
  EXPECT_NE(curl->WaitForExit(3000), -1);
}

TEST_F(TDemoServer, HttpsAskedForMakesTheCertificateOnceAndSaysWhatItServes) {
  // A self-signed pair from an older start, which no client could verify, is replaced.
  std::filesystem::create_directories(certDir);
  for (const char* name : {"sse-demo-server-cert.pem", "sse-demo-server-key.pem"})
    std::ofstream(certDir / name) << "old self-signed\n";
  Start({"--https-port", "0"});
  const auto cert = certDir / "sse-demo-server-cert.pem";
  const auto key = certDir / "sse-demo-server-key.pem";
  const auto ca = certDir / "sse-demo-server-ca.pem";
  ASSERT_TRUE(std::filesystem::exists(ca)) << server->Stderr();
  ASSERT_TRUE(std::filesystem::exists(key));
  EXPECT_NE(server->Stderr().find("made a certificate and the local CA that signed it"), std::string::npos)
      << server->Stderr();
  // The CA's key is not kept: nothing else can be signed with it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(certDir), std::filesystem::directory_iterator()), 3);
  EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
  // Until the build has a TLS handler, https is reported missing, not faked.
  const bool https = server->Stdout().find("https://127.0.0.1:") != std::string::npos;
  if (!https) {
    EXPECT_NE(server->Stderr().find("https is not available"), std::string::npos) << server->Stderr();
  }

  ASSERT_TRUE(test::RequireProgram("openssl", "openssl"));
  TChildProcess x509("openssl", {"x509", "-in", cert.string(), "-noout", "-ext", "subjectAltName"});
  ASSERT_TRUE(x509.Started()) << x509.StartError();
  EXPECT_EQ(x509.WaitForExit(20000), 0) << x509.Stderr();
  EXPECT_NE(x509.Stdout().find("DNS:localhost"), std::string::npos) << x509.Stdout();
  EXPECT_NE(x509.Stdout().find("IP Address:127.0.0.1"), std::string::npos) << x509.Stdout();
  TChildProcess verify("openssl", {"verify", "-CAfile", ca.string(), "-purpose", "sslserver", cert.string()});
  EXPECT_EQ(verify.WaitForExit(20000), 0) << verify.Output();

  // A second start keeps the certificate it finds.
  const auto written = std::filesystem::last_write_time(cert);
  server->Signal(SIGTERM);
  EXPECT_EQ(server->WaitForExit(20000), 0);
  Start({"--https-port", "0"});
  EXPECT_EQ(std::filesystem::last_write_time(cert), written);
  EXPECT_EQ(server->Stderr().find("made a certificate"), std::string::npos) << server->Stderr();
}

// ssecat verifies by default: the demo server is refused until its CA is trusted, or
// verification is turned off.
TEST_F(TDemoServer, ssecatVerifiesItThroughTheCAItKeeps) {
  Start({"--https-port", "0", "--interval-ms", "10", "--count", "1"});
  std::smatch m;
  const std::string out = server->Stdout();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("https://127\\.0\\.0\\.1:([0-9]+)/sse\\.php"))) << out;
  const std::string port = m[1].str();
  const std::string ca = (certDir / "sse-demo-server-ca.pem").string();
  EXPECT_NE(out.find("ssecat --ca " + ca), std::string::npos) << out;
  const struct {
    std::vector<std::string> Args;
    const char* Host;
    bool Accepted;
  } cases[] = {
      {{}, "127.0.0.1", false},
      {{"--verify"}, "127.0.0.1", false},
      {{"--ca", ca}, "127.0.0.1", true},
      {{"--verify", "--ca", ca}, "localhost", true},
      {{"-k"}, "127.0.0.1", true},
      {{"--insecure"}, "localhost", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.Args;
    args.push_back(std::string("https://") + c.Host + ":" + port + "/sse.php");
    TChildProcess cat(VYN_SSECAT, args);
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(cat.WaitForExit(5000), c.Accepted ? 0 : 1) << cat.Stderr();
    if (c.Accepted) {
      EXPECT_NE(cat.Stdout().find("id: 1\n"), std::string::npos) << cat.Stderr();
    } else {
      EXPECT_EQ(cat.Stdout(), "");
      EXPECT_EQ(cat.Stderr().rfind("ssecat: TLS with " + std::string(c.Host) + " port " + port +
                                       " failed: Error connecting with SSL. ",
                                   0),
                0u)
          << cat.Stderr();
      EXPECT_NE(cat.Stderr().find("certificate verify failed"), std::string::npos) << cat.Stderr();
    }
  }
}

// --reconnect over https: when the stream ends, ssecat waits the server's retry interval,
// makes the whole connection again (TCP, TLS with verification) and asks to go on after
// the last id it saw.
TEST_F(TDemoServer, ssecatReconnectsOverHttpsWithTheLastEventId) {
  Start({"--https-port", "0"});
  std::smatch m;
  const std::string out = server->Stdout();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("https://127\\.0\\.0\\.1:([0-9]+)/sse\\.php"))) << out;
  const std::string ca = (certDir / "sse-demo-server-ca.pem").string();
  TChildProcess cat(VYN_SSECAT, {"--reconnect", "--events", "--ca", ca, "--max-time", "6",
                                 "https://127.0.0.1:" + m[1].str() + "/resume?count=2"});
  EXPECT_EQ(cat.WaitForExit(15000), 0) << cat.Stderr();
  std::vector<std::string> ids;
  const std::string events = cat.Stdout();
  const std::regex id(R"re("id":"([0-9]+)")re");
  for (auto i = std::sregex_iterator(events.begin(), events.end(), id); i != std::sregex_iterator(); ++i)
    ids.push_back((*i)[1].str());
  ASSERT_GE(ids.size(), 4u) << events << cat.Stderr();
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 4), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_NE(cat.Stderr().find("ssecat: the stream ended; connecting again in 2.000 s with Last-Event-ID 2\n"),
            std::string::npos)
      << cat.Stderr();
}

// The debugging endpoints through ssecat's modes: every mistake of /malformed and the
// cut event of /drop reported with the line it is on, and /resume's events numbered on
// from the Last-Event-ID sent, with its retry interval.
TEST_F(TDemoServer, DebuggingEndpointsShowEachDiagnosisInssecat) {
  Start({"--no-https"});
  const struct {
    const char* Path;
    std::vector<std::string> Args;
    int Status;
    std::vector<std::string> Stderr;  // each in order
    std::string Stdout;
  } cases[] = {
      {"/malformed",
       {"--validate", "--quiet"},
       3,
       {"ssecat: no Cache-Control: a cache or proxy on the way may hold the stream (send no-cache)\n",
        "ssecat: X-Accel-Buffering: yes: the proxy in front buffers the stream\n",
        "ssecat: line 3: no blank after the colon (most servers write 'field: value'): data:no blank after the colon\n",
        "ssecat: line 5: unknown field, ignored: colour: red\n",
        "ssecat: line 8: retry that is not all digits, ignored: retry: soon\n",
        "ssecat: line 11: id containing NUL, ignored: id: 4\\x002\n",
        "ssecat: line 14: byte order mark inside the stream, kept as text: data: \\xEF\\xBB\\xBFa byte order mark inside\n",
        "ssecat: line 16: lines end with CR alone (clients that split on LF see one long line)\n",
        "ssecat: 8 problems found\n"},
       ""},
      {"/drop",
       {"--validate", "--events"},
       3,
       {"ssecat: line 8: the stream ended inside an event (no blank line after it): the event is discarded\n",
        "ssecat: 1 problem found\n"},
       R"({"t":T,"id":"1","event":"message","data":"first","retry":null})" "\n"
       R"({"t":T,"id":"2","event":"message","data":"second","retry":null})" "\n"},
      {"/resume",
       {"--events", "--validate", "-H", "Last-Event-ID: 41"},
       0,
       {"ssecat: 0 problems found\n"},
       R"({"t":T,"id":"42","event":"message","data":"event 42","retry":2000})" "\n"
       R"({"t":T,"id":"43","event":"message","data":"event 43","retry":2000})" "\n"
       R"({"t":T,"id":"44","event":"message","data":"event 44","retry":2000})" "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    std::vector<std::string> args = c.Args;
    args.push_back(base + c.Path);
    TChildProcess cat(VYN_SSECAT, args);
    EXPECT_EQ(cat.WaitForExit(5000), c.Status) << cat.Stderr();
    const std::string err = cat.Stderr();
    size_t at = 0;
    for (const std::string& line : c.Stderr) {
      const size_t found = err.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "in:\n" << err;
      if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_EQ(at, err.size()) << err;  // nothing else
    EXPECT_EQ(std::regex_replace(cat.Stdout(), std::regex(R"("t":[0-9]+\.[0-9]{6})"), "\"t\":T"), c.Stdout);
  }
}

TEST_F(TDemoServer, BadOptionsAreRefusedWithAMessage) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--http-port", "70000"}, {"--count", "0"}, {"--interval-ms"}, {"--bogus"}}) {
    TChildProcess p(VYN_SSE_DEMO_SERVER, args);
    ASSERT_TRUE(p.Started());
    EXPECT_EQ(p.WaitForExit(5000), 2) << args[0];
    EXPECT_NE(p.Stderr().find("sse-demo-server: "), std::string::npos) << args[0];
  }
}

// ---- WebSocket --------------------------------------------------------------------------

enum class TWSPeer { Python, Node };

const char* Name(TWSPeer APeer) { return APeer == TWSPeer::Python ? "python3-websockets" : "npm ws"; }

// The client of APeer (tests/peers/ws_client.py or node/ws_client.mjs, which say what
// the steps do and print) with AArgs; nothing after failing the test with the package
// to install when the peer is missing.
std::unique_ptr<TChildProcess> WSClient(TWSPeer APeer, const std::vector<std::string>& AArgs) {
  std::vector<std::string> command;
  if (APeer == TWSPeer::Python) {
    std::string probe;
    if (test::RunProgram({"/usr/bin/python3", "-c", "import websockets"}, &probe) != 0) {
      ADD_FAILURE() << "websockets is not usable by /usr/bin/python3: install the Debian package python3-websockets\n"
                    << probe;
      return nullptr;
    }
    command = {"/usr/bin/python3", test::SourceFile("tests/peers/ws_client.py")};
  } else {
    const std::string peers = test::SourceFile("tests/peers/node");
    if (!std::filesystem::exists(peers + "/node_modules/ws")) {
      ADD_FAILURE() << "the npm package ws is not installed in " << peers << ": run scripts/install-deps";
      return nullptr;
    }
    if (!test::RequireProgram("node", "nodejs")) return nullptr;
    command = {"node", peers + "/ws_client.mjs"};
  }
  command.insert(command.end(), AArgs.begin(), AArgs.end());
  auto client = std::make_unique<TChildProcess>(command);
  EXPECT_TRUE(client->Started()) << client->StartError();
  return client;
}

std::vector<std::string> OutputLines(const std::string& AText) {
  std::vector<std::string> lines;
  std::istringstream in(AText);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every message comes back as it went, text as text and binary as binary, through both
// clients, over ws and wss, with and without permessage-deflate; a ping is answered and
// the client's close code comes back. With permessage-deflate the server really
// compresses: the echo of a megabyte of words arrives in far fewer bytes.
TEST_F(TDemoServer, WebSocketEchoSendsEveryMessageBackToRealClients) {
  Start({"--https-port", "0"});
  const std::string ws = "ws://127.0.0.1:" + PortOf("ws://127\\.0\\.0\\.1:([0-9]+)/ws/echo") + "/ws/echo";
  const std::string wss = "wss://127.0.0.1:" + PortOf("wss://127\\.0\\.0\\.1:([0-9]+)/ws/echo") + "/ws/echo";
  const std::string ca = (certDir / "sse-demo-server-ca.pem").string();
  constexpr int kMiB = 1 << 20;
  for (TWSPeer peer : {TWSPeer::Python, TWSPeer::Node})
    for (const std::string& url : {ws, wss})
      for (bool deflate : {true, false}) {
        SCOPED_TRACE(std::string(Name(peer)) + " " + url + (deflate ? " with" : " without") + " permessage-deflate");
        std::vector<std::string> args = {"--ca", ca};
        if (!deflate) args.push_back("--no-deflate");
        args.insert(args.end(), {url, "text:h\u00e9llo \u2713 \U0001D11E", "all-bytes", "ping", "wire", "mib-text",
                                 "wire", "mib-binary", "close:4001"});
        auto client = WSClient(peer, args);
        if (!client) return;
        EXPECT_EQ(client->WaitForExit(60000), 0) << client->Stderr();
        std::vector<std::string> lines = OutputLines(client->Stdout());
        ASSERT_EQ(lines.size(), 9u) << client->Output();
        const long long wire = std::stoll(lines[6].substr(lines[6].find(' ') + 1));
        if (deflate) EXPECT_LT(wire, kMiB / 4) << "the echo of a megabyte of words came uncompressed";
        else EXPECT_GT(wire, kMiB);
        lines[4] = lines[6] = "wire";
        EXPECT_EQ(lines, (std::vector<std::string>{
                             deflate ? "extensions: permessage-deflate" : "extensions: none", "echo text 15 same",
                             "echo binary 256 same", "pong", "wire", "echo text 1048576 same", "wire",
                             "echo binary 1048576 same", "closed 4001 "}));
      }
}

// /ws/feed sends what /sse.php sends as events, one text message per interval, and
// after --count messages closes with 1000.
TEST_F(TDemoServer, WebSocketFeedSendsAMessagePerIntervalThenCloses) {
  Start({"--https-port", "0", "--interval-ms", "200", "--count", "3"});
  const std::string ca = (certDir / "sse-demo-server-ca.pem").string();
  const std::pair<TWSPeer, std::string> runs[] = {
      {TWSPeer::Python, "ws://127.0.0.1:" + PortOf("ws://127\\.0\\.0\\.1:([0-9]+)/ws/feed") + "/ws/feed"},
      {TWSPeer::Node, "wss://127.0.0.1:" + PortOf("wss://127\\.0\\.0\\.1:([0-9]+)/ws/feed") + "/ws/feed"},
  };
  const std::regex message(
      "message ([0-9]+) text \\{\"time\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}T([0-9]{2}):([0-9]{2}):([0-9.]+)[+-][0-9]{4}\",\"counter\":([0-9]+)\\}");
  for (const auto& [peer, url] : runs) {
    SCOPED_TRACE(std::string(Name(peer)) + " " + url);
    auto client = WSClient(peer, {"--ca", ca, url, "receive:3", "wait-close"});
    if (!client) return;
    EXPECT_EQ(client->WaitForExit(10000), 0) << client->Stderr();
    const std::vector<std::string> lines = OutputLines(client->Stdout());
    ASSERT_EQ(lines.size(), 5u) << client->Output();
    // Spaced by the server's clock in the messages: a client slowed down by a busy machine
    // may read the first late and the others at once.
    std::vector<double> times;
    for (int i = 1; i <= 3; ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(lines[i], m, message)) << lines[i];
      EXPECT_EQ(m[5].str(), std::to_string(i));
      times.push_back(((std::stoi(m[2].str()) * 60 + std::stoi(m[3].str())) * 60 + std::stod(m[4].str())) * 1000);
    }
    const double apart = times[2] - times[0] + (times[2] < times[0] ? 86400 * 1000.0 : 0);
    EXPECT_GE(apart, 390) << "two intervals, not one burst";
    EXPECT_EQ(lines[4], "closed 1000 the feed ended");
  }
}

// A message over the server's limit is answered with 1009 and the reason, and the
// client reads the close frame before the connection ends.
TEST_F(TDemoServer, AWebSocketMessageOverTheLimitIsAnsweredWithItsCloseCode) {
  Start({"--no-https"});
  const std::string url = "ws://127.0.0.1:" + PortOf("ws://127\\.0\\.0\\.1:([0-9]+)/ws/echo") + "/ws/echo";
  for (TWSPeer peer : {TWSPeer::Python, TWSPeer::Node}) {
    SCOPED_TRACE(Name(peer));
    auto client = WSClient(peer, {url, "oversize", "wait-close"});
    if (!client) return;
    EXPECT_EQ(client->WaitForExit(30000), 0) << client->Stderr();
    EXPECT_EQ(client->Stdout(), "extensions: permessage-deflate\n"
                                "closed 1009 A message exceeds the message size limit of 16777216 bytes.\n");
  }
}

// A request that is no WebSocket handshake is refused with the reason, a version other
// than 13 with the version the server speaks.
TEST_F(TDemoServer, BadWebSocketHandshakesAreRefusedWithTheReason) {
  Start({"--no-https"});
  const std::vector<std::string> handshake = {"-H", "Upgrade: websocket", "-H", "Connection: Upgrade"};
  const struct {
    std::vector<std::string> Headers;
    const char* Status;
    const char* Body;
    bool NamesTheVersion;
  } cases[] = {
      {{"-H", "Sec-WebSocket-Version: 13"}, "HTTP/1.1 400 Bad Request",
       "The WebSocket handshake request has no Sec-WebSocket-Key.\r\n", false},
      {{"-H", "Sec-WebSocket-Version: 8", "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="},
       "HTTP/1.1 426 Upgrade Required", "The WebSocket handshake asks for version \"8\"; this server speaks version 13.\r\n",
       true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-i"};
    args.insert(args.end(), handshake.begin(), handshake.end());
    args.insert(args.end(), c.Headers.begin(), c.Headers.end());
    args.push_back(base + "/ws/echo");
    auto curl = Curl(args);
    ASSERT_TRUE(curl);
    EXPECT_EQ(curl->WaitForExit(5000), 0) << curl->Stderr();
    const std::string out = curl->Stdout();
    EXPECT_EQ(out.substr(0, out.find("\r\n")), c.Status);
    EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), c.Body);
    EXPECT_EQ(out.find("Sec-WebSocket-Version: 13\r\n") != std::string::npos, c.NamesTheVersion) << out;
  }
  // A plain GET, as a browser's address bar sends it.
  auto get = Curl({"-i", base + "/ws/feed"});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->WaitForExit(5000), 0);
  EXPECT_NE(get->Stdout().find("HTTP/1.1 400 Bad Request\r\n"), std::string::npos) << get->Stdout();
  EXPECT_NE(get->Stdout().find("lacks \"Upgrade: websocket\""), std::string::npos) << get->Stdout();
}

}  // namespace
}  // namespace vyn
