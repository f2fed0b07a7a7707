// vynws as a user runs it, against real WebSocket servers (python3-websockets,
// tests/peers/ws_server.py, and one that breaks the protocol, tests/peers/ws_hostile.py):
// what it sends and prints, its JSON lines, --echo checked by the server, and the message
// and exit status of every way a connection ends.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vynBuildTree.h"
#include "vynChildProcess.h"
#include "vynOpenSSLPeer.h"
#include "vynScriptedPeer.h"
#include "vynTrafficLog.h"
#include "vynWSServer.h"

namespace vyn::test {
namespace {

// Lines of AText with every JSON time ("t":1.234567) made "t":T, so that lines compare.
std::vector<std::string> TimelessLines(const std::string& AText) {
  static const std::regex time("^\\{\"t\":[0-9]+\\.[0-9]{6},");
  std::vector<std::string> lines;
  std::istringstream in(AText);
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(std::regex_search(line, time)) << line;
    lines.push_back(std::regex_replace(line, time, "{\"t\":T,"));
  }
  return lines;
}

// A file holding every byte value from 0 to 3 and 255, for --send-file.
std::string BinaryFile(const TLogFolder& AFolder) {
  const std::string path = AFolder.File("binary");
  std::ofstream(path, std::ios::binary) << std::string("\x00\x01\x02\xFF", 4);
  return path;
}

// What --send, --send-file and standard input send comes back through the echo path,
// text as it is and binary in the form asked for; the end of the input closes with 1000.
TEST(vynws, SendsArgumentsFilesAndInputLinesAndPrintsWhatComesBack) {
  TWSServer server;
  ASSERT_TRUE(server.Start());
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  const struct {
    std::vector<std::string> Options;
    std::string Binary;
  } cases[] = {
      {{}, "000102ff"},
      {{"--binary", "hex"}, "000102ff"},
      {{"--binary", "base64"}, "AAEC/w=="},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--send", "hello", "--send-file", BinaryFile(folder), "-"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    args.push_back(server.Base() + "/echo");
    SCOPED_TRACE(c.Binary);
    TChildProcess ws(VYN_VYNWS, args);
    ASSERT_TRUE(ws.Write("gr\xC3\xBC\xC3\x9F" "e\r\nsecond line\n"));
    // The server answers a close at once, so the input ends once all came back.
    ASSERT_TRUE(ws.WaitForOutput("second line\n", 5000)) << ws.Output();
    ws.CloseInput();
    EXPECT_EQ(ws.WaitForExit(5000), 0) << ws.Stderr();
    EXPECT_EQ(ws.Stdout(), "hello\n" + c.Binary + "\ngr\xC3\xBC\xC3\x9F" "e\nsecond line\n");
    EXPECT_EQ(ws.Stderr(), "");
  }
}

// --json: one object a line for the handshake's answer, every message each way and both
// close frames, text as a JSON string and binary in base64.
TEST(vynws, JsonWritesOneLinePerFrameAndEvent) {
  TWSServer server({"--subprotocol", "chat"});
  ASSERT_TRUE(server.Start());
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  TChildProcess ws(VYN_VYNWS, {"--json", "--stdin", "--subprotocol", "other", "--subprotocol", "chat", "--send",
                               "tab\t\"quoted\" gr\xC3\xBC\xC3\x9F" "e", "--send-file", BinaryFile(folder),
                               server.Base() + "/echo"});
  ASSERT_TRUE(ws.WaitForOutput("\"direction\":\"in\",\"type\":\"binary\"", 5000)) << ws.Output();
  ws.CloseInput();
  EXPECT_EQ(ws.WaitForExit(5000), 0) << ws.Stderr();
  const std::string text = "\"tab\\t\\\"quoted\\\" gr\xC3\xBC\xC3\x9F" "e\"";
  const std::vector<std::string> expected = {
      R"({"t":T,"direction":"in","type":"open","subprotocol":"chat","extensions":""})",
      R"({"t":T,"direction":"out","type":"text","size":20,"data":)" + text + "}",
      R"({"t":T,"direction":"out","type":"binary","size":4,"data":"AAEC/w=="})",
      R"({"t":T,"direction":"in","type":"text","size":20,"data":)" + text + "}",
      R"({"t":T,"direction":"in","type":"binary","size":4,"data":"AAEC/w=="})",
      R"({"t":T,"direction":"out","type":"close","code":1000,"reason":""})",
      R"({"t":T,"direction":"in","type":"close","code":1000,"reason":""})",
  };
  EXPECT_EQ(TimelessLines(ws.Stdout()), expected);
}

// --echo sends every message back as it came: the server sends text (empty, beyond ASCII,
// with a line break), binary (every byte value, empty, 200 kB) and checks each answer,
// closing with 1000 "verified" only when all came back unchanged. With --compress both
// directions go through permessage-deflate.
TEST(vynws, EchoSendsEveryMessageBackUnchanged) {
  TWSServer server;
  ASSERT_TRUE(server.Start());
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--compress"}}) {
    SCOPED_TRACE(options.empty() ? "plain" : options[0]);
    std::vector<std::string> args = {"--echo", "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(server.Base() + "/verify-echo");
    TChildProcess ws(VYN_VYNWS, args);
    // Standard input stays open: with --echo it closes nothing.
    EXPECT_EQ(ws.WaitForExit(10000), 0) << ws.Stderr();
    EXPECT_EQ(ws.Stderr(), "vynws: the server closed the connection with 1000 verified\n");
    EXPECT_EQ(ws.Stdout(), "");
  }
}

// wss:// verifies the server with the CA given by --ca, and refuses it without.
TEST(vynws, SecureConnectionsVerifyTheServer) {
  const TTestCertificates& certs = TTestCertificates::Get();
  ASSERT_TRUE(certs.Ok);
  TWSServer server({"--tls", certs.ServerCert, certs.ServerKey});
  ASSERT_TRUE(server.Start());
  TChildProcess verified(VYN_VYNWS, {"--ca", certs.CACert, "--compress", server.Base() + "/extensions"});
  EXPECT_EQ(verified.WaitForExit(5000), 0) << verified.Stderr();
  EXPECT_EQ(verified.Stdout(), "permessage-deflate\n");
  TChildProcess refused(VYN_VYNWS, {server.Base() + "/extensions"});
  EXPECT_EQ(refused.WaitForExit(5000), 1) << refused.Stderr();
  EXPECT_TRUE(refused.Stderr().starts_with("vynws: TLS with localhost port " + std::to_string(server.Port()) +
                                           " failed: "))
      << refused.Stderr();
}

// Without -x the proxy is the environment's for the scheme the URL is reached by:
// https_proxy for wss://, http_proxy for ws://; --noproxy names hosts reached without it.
TEST(vynws, EnvironmentProxyFollowsTheScheme) {
  TWSServer server;
  ASSERT_TRUE(server.Start());
  uint16_t closedPort = 0;
  {
    TScriptedPeer closed;
    closedPort = closed.Port();
  }
  const std::string proxy = "http://127.0.0.1:" + std::to_string(closedPort);
  const std::string unreachable = "vynws: cannot connect to proxy 127.0.0.1 port " + std::to_string(closedPort) +
                                  ": Connection refused (Socket Error # 10061)\n";
  const std::string wsURL = server.Base() + "/feed?n=1";
  const std::string wssURL = "wss://127.0.0.1:" + std::to_string(server.Port()) + "/";
  const struct {
    std::vector<std::string> Settings;  // environment entries, then options
    int Status;
    std::string Told;
  } cases[] = {
      {{"http_proxy=" + proxy, wsURL}, 7, unreachable},
      {{"https_proxy=" + proxy, wssURL}, 7, unreachable},
      {{"https_proxy=" + proxy, wsURL}, 0, "vynws: the server closed the connection with 1000 done\n"},
      {{"http_proxy=" + proxy, "--noproxy", "127.0.0.1", wsURL}, 0,
       "vynws: the server closed the connection with 1000 done\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Settings[0] + " " + c.Settings.back());
    std::vector<std::string> args = {"env",         "-u", "http_proxy", "-u", "https_proxy", "-u", "HTTPS_PROXY",
                                     "-u",          "all_proxy", "-u", "ALL_PROXY", "-u", "no_proxy", "-u",
                                     "NO_PROXY",    c.Settings[0], VYN_VYNWS};
    args.insert(args.end(), c.Settings.begin() + 1, c.Settings.end());
    TChildProcess ws(args);
    EXPECT_EQ(ws.WaitForExit(5000), c.Status) << ws.Stderr();
    EXPECT_EQ(ws.Stderr(), c.Told);
  }
}

// --compress offers permessage-deflate and the server agrees to it; without it, none.
TEST(vynws, CompressIsAgreedWithTheServer) {
  TWSServer server;
  ASSERT_TRUE(server.Start());
  const struct {
    std::vector<std::string> Options;
    std::string Agreed;
  } cases[] = {{{"--compress"}, "permessage-deflate\n"}, {{}, "none\n"}};
  for (const auto& c : cases) {
    std::vector<std::string> args = c.Options;
    args.push_back(server.Base() + "/extensions");
    TChildProcess ws(VYN_VYNWS, args);
    EXPECT_EQ(ws.WaitForExit(5000), 0) << ws.Stderr();
    EXPECT_EQ(ws.Stdout(), c.Agreed);
  }
}

// The handshake carries the subprotocols offered, the Origin and the header lines given.
TEST(vynws, HandshakeCarriesSubprotocolsOriginAndHeaders) {
  TWSServer server;
  ASSERT_TRUE(server.Start());
  TChildProcess ws(VYN_VYNWS, {"--subprotocol", "chat", "--subprotocol", "superchat", "--origin",
                               "https://app.example", "-H", "X-Test: yes", "-A", "probe/1",
                               server.Base() + "/headers"});
  ASSERT_TRUE(ws.WaitForOutput("}\n", 5000)) << ws.Output();
  ws.CloseInput();
  EXPECT_EQ(ws.WaitForExit(5000), 0) << ws.Stderr();
  const std::string headers = ws.Stdout();
  for (const char* line : {R"("Sec-WebSocket-Protocol": "chat, superchat")", R"("Origin": "https://app.example")",
                           R"("X-Test": "yes")", R"("User-Agent": "probe/1")"})
    EXPECT_NE(headers.find(line), std::string::npos) << line << "\n" << headers;
}

// Each way a connection ends has its message on standard error and its exit status.
TEST(vynws, EveryEndHasItsMessageAndStatus) {
  TWSServer server;
  ASSERT_TRUE(server.Start());
  uint16_t closedPort = 0;
  {
    TScriptedPeer closed;
    closedPort = closed.Port();
  }
  const std::string base = server.Base();
  const std::string port = std::to_string(server.Port());
  const struct {
    std::string URL;
    int Status;
    std::string Stdout, Stderr;
  } cases[] = {
      {base + "/feed?n=1", 0, "message 0\n", "vynws: the server closed the connection with 1000 done\n"},
      {base + "/close?code=4001", 3, "", "vynws: the server closed the connection with 4001 bye\n"},
      {base + "/drop", 56, "one\n", "vynws: the connection was closed without a close frame\n"},
      {base + "/refuse", 22, "", "vynws: HTTP/1.1 403 Forbidden (ws://127.0.0.1:" + port + "/refuse)\n"},
      {"ws://127.0.0.1:" + std::to_string(closedPort) + "/", 7, "",
       "vynws: cannot connect to 127.0.0.1 port " + std::to_string(closedPort) +
           ": Connection refused (Socket Error # 10061)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.URL);
    // Standard input stays open, so that the end is the server's.
    TChildProcess ws(VYN_VYNWS, {c.URL});
    EXPECT_EQ(ws.WaitForExit(5000), c.Status) << ws.Stderr();
    EXPECT_EQ(ws.Stdout(), c.Stdout);
    EXPECT_EQ(ws.Stderr(), c.Stderr);
  }
}

// A server that breaks the protocol hears the close code the fault calls for, which the
// message names; a wrong handshake answer is a refusal; a close the server never answers
// ends after --close-timeout (tests/peers/ws_hostile.py).
TEST(vynws, ProtocolFaultsWrongAnswersAndUnansweredClosesHaveTheirStatus) {
  TWSServer server({}, "ws_hostile.py");
  ASSERT_TRUE(server.Start());
  const struct {
    std::string Path;
    int Status;
    std::string Told;   // the end of the message on standard error
    std::string Heard;  // what the server reports of our close
  } cases[] = {
      {"/unknown-opcode", 8, "(closed with 1002)\n", "CLOSE /unknown-opcode 1002"},
      {"/bad-utf8", 8, "(closed with 1007)\n", "CLOSE /bad-utf8 1007"},
      {"/wrong-accept", 22, "does not match the key sent (expected \"", ""},
      {"/no-close-answer", 28, "The server did not answer the close within 0.300 s.\n", "CLOSE /no-close-answer 1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    TChildProcess ws(VYN_VYNWS, {"--close-timeout", "0.3", server.Base() + c.Path});
    // The one message before the silence; the end of the input then closes.
    if (c.Path == "/no-close-answer") {
      ASSERT_TRUE(ws.WaitForOutput("hi\n", 5000)) << ws.Output();
      ws.CloseInput();
    }
    EXPECT_EQ(ws.WaitForExit(5000), c.Status) << ws.Stderr();
    EXPECT_TRUE(ws.Stderr().starts_with("vynws: ")) << ws.Stderr();
    EXPECT_NE(ws.Stderr().find(c.Told), std::string::npos) << ws.Stderr();
    if (!c.Heard.empty()) {
      EXPECT_TRUE(server.WaitForOutput(c.Heard)) << server.Output();
    }
  }
}

// Ctrl-C and --max-time close an open connection with 1000 and end after the server's
// answer, with status 0. With --send, the end of standard input closes nothing: the echo
// still arrives before --max-time.
TEST(vynws, CtrlCAndMaxTimeCloseWithNormalClosure) {
  TWSServer server;
  ASSERT_TRUE(server.Start());
  const std::string open = R"({"t":T,"direction":"in","type":"open","subprotocol":"","extensions":""})";
  const std::string closeOut = R"({"t":T,"direction":"out","type":"close","code":1000,"reason":""})";
  const std::string closeIn = R"({"t":T,"direction":"in","type":"close","code":1000,"reason":""})";
  {
    TChildProcess ws(VYN_VYNWS, {"--json", server.Base() + "/echo"});
    ASSERT_TRUE(ws.WaitForOutput("\"type\":\"open\"", 5000)) << ws.Output();
    ws.Signal(SIGINT);
    EXPECT_EQ(ws.WaitForExit(5000), 0) << ws.Stderr();
    EXPECT_EQ(TimelessLines(ws.Stdout()), (std::vector<std::string>{open, closeOut, closeIn}));
  }
  {
    TChildProcess ws(VYN_VYNWS, {"--json", "--send", "hi", "--max-time", "1", server.Base() + "/echo"});
    ws.CloseInput();
    EXPECT_EQ(ws.WaitForExit(5000), 0) << ws.Stderr();
    EXPECT_EQ(TimelessLines(ws.Stdout()),
              (std::vector<std::string>{open, R"({"t":T,"direction":"out","type":"text","size":2,"data":"hi"})",
                                        R"({"t":T,"direction":"in","type":"text","size":2,"data":"hi"})", closeOut,
                                        closeIn}));
  }
}

// --reconnect connects again after the server's close, telling both, until --max-retries
// connections in a row brought no message.
TEST(vynws, ReconnectsAfterAServerCloseUntilItGivesUp) {
  TWSServer server;
  ASSERT_TRUE(server.Start());
  TChildProcess ws(VYN_VYNWS, {"--reconnect", "--max-retries", "1", server.Base() + "/close?code=1001"});
  EXPECT_EQ(ws.WaitForExit(5000), 1) << ws.Stderr();
  EXPECT_TRUE(std::regex_match(ws.Stderr(), std::regex("vynws: the server closed the connection with 1001 bye\n"
                                                        "vynws: connecting again in [0-9.]+ s\n"
                                                        "vynws: the server closed the connection with 1001 bye\n"
                                                        "vynws: gave up after 2 connections in a row without a message\n")))
      << ws.Stderr();
}

TEST(vynws, BadUsageHasItsStatus) {
  const std::vector<std::string> cases[] = {
      {},
      {"--binary", "octal", "ws://127.0.0.1:1/"},
      {"--send-file", "/nonexistent/file", "ws://127.0.0.1:1/"},
      {"--send", "\xFF", "ws://127.0.0.1:1/"},
      {"--ping-interval", "0", "ws://127.0.0.1:1/"},
  };
  for (const std::vector<std::string>& args : cases) {
    TChildProcess ws(VYN_VYNWS, args);
    EXPECT_EQ(ws.WaitForExit(5000), 2) << ws.Stderr();
    EXPECT_NE(ws.Stderr().find("usage: vynws"), std::string::npos) << ws.Stderr();
  }
}

}  // namespace
}  // namespace vyn::test
