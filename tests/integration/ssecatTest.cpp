// ssecat as a user runs it: the body's bytes on standard output exactly, failures with
// the library's message, and Ctrl-C ending a stream that sends nothing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vynBuildTree.h"
#include "vynChildProcess.h"
#include "vynHexBytes.h"
#include "vynNginx.h"
#include "vynScriptedPeer.h"
#include "vynTrafficLog.h"

namespace vyn::test {
namespace {


TEST(ssecat, WritesEveryByteOfTheBodyAndExitsWithZero) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
      .Write("5\r\nid: 1\r\n")
      .Pause(20)
      .Write("4\r\n\n\xC3\xA9\n\r\n0\r\n\r\n")
      .Close();
  peer.Start();
  TChildProcess cat(VYN_SSECAT, {"--header", "X-Test: yes", peer.URL()});
  EXPECT_EQ(cat.WaitForExit(5000), 0) << cat.Stderr();
  EXPECT_EQ(cat.Stdout(), "id: 1\n\xC3\xA9\n");
  EXPECT_TRUE(peer.Join());
  EXPECT_NE(peer.Received().find("\r\nX-Test: yes\r\n"), std::string::npos);
  EXPECT_NE(peer.Received().find("\r\nAccept: text/event-stream;charset=UTF-8\r\n"), std::string::npos);
}

// The system libraries behind TLS and the platform's authentication cost a start-up some
// milliseconds each: a plain stream loads none of them, a challenge the security
// interface could answer loads it (then, not earlier). ssecat under strace, so that the
// files it opens are seen.
TEST(ssecat, LoadsSystemLibrariesOnlyWhenTheStreamNeedsThem) {
  ASSERT_TRUE(RequireProgram("strace", "strace"));
  const struct {
    const char* Name;
    const char* Answer;
    std::vector<std::string> Options;
    std::vector<std::string> Loaded, NotLoaded;
  } cases[] = {
      {"a plain stream",
       "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 7\r\n\r\ndata: 1",
       {},
       {},
       {"libgssapi", "libssl.so", "libcrypto.so", "libgnutls"}},
      {"an NTLM challenge", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n",
       {"-u", "user:secret"},
       {"libgssapi"},
       {"libssl.so", "libgnutls"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    TScriptedPeer peer;
    // The answer keeps the connection: a challenge's answer comes on it, then the end.
    peer.ReadUntil("\r\n\r\n").Write(k.Answer).ReadUntil("\r\n\r\n").Close();
    peer.Start();
    TLogFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string log = folder.File("opened.log");
    std::vector<std::string> args = {"strace", "-f", "-qq", "-e", "trace=open,openat", "-o", log, "env", "-u", "VYN_NTLM"};
    // The sanitizer build's leak check cannot run under ptrace and would fail the program.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    args.push_back(std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0");
    args.push_back(VYN_SSECAT);
    args.insert(args.end(), k.Options.begin(), k.Options.end());
    args.push_back(peer.URL());
    std::string out;
    RunProgram(args, &out);
    peer.Join();
    const std::string opened = ReadWholeFile(log);
    ASSERT_NE(opened.find("openat"), std::string::npos) << out;
    for (const std::string& name : k.Loaded) EXPECT_NE(opened.find(name), std::string::npos) << name << "\n" << out;
    for (const std::string& name : k.NotLoaded) EXPECT_EQ(opened.find(name), std::string::npos) << name << "\n" << opened;
  }
}

// The values of every header line of ARequest named AName, in any case.
std::vector<std::string> HeaderValues(const std::string& ARequest, const std::string& AName) {
  std::vector<std::string> values;
  auto lower = [](std::string AText) {
    for (char& c : AText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return AText;
  };
  size_t start = ARequest.find("\r\n");  // after the request line
  while (start != std::string::npos) {
    start += 2;
    const size_t end = ARequest.find("\r\n", start);
    const std::string line = ARequest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos && lower(line.substr(0, colon)) == lower(AName)) {
      const size_t from = line.find_first_not_of(' ', colon + 1);
      values.push_back(from == std::string::npos ? std::string() : line.substr(from));
    }
    start = end;
  }
  return values;
}

// A header the user gives replaces the one the client sends by itself, GetSSE's own
// included; given without a value, it is not sent at all.
TEST(ssecat, UserHeadersReplaceTheClientsOwn) {
  struct TCase {
    std::vector<std::string> Args;
    std::string Name;
    std::vector<std::string> Sent;
  };
  const TCase cases[] = {
      {{"--header", "User-Agent: probe/1"}, "User-Agent", {"probe/1"}},
      {{"-A", "probe/2"}, "User-Agent", {"probe/2"}},
      {{"-H", "accept: text/plain"}, "Accept", {"text/plain"}},
      {{"-H", "Cache-Control:"}, "Cache-Control", {}},
      {{"-H", "User-Agent:"}, "User-Agent", {}},
      {{"-H", "X-Test: yes"}, "X-Test", {"yes"}},
  };
  for (const TCase& c : cases) {
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n").Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n").Close();
    peer.Start();
    std::vector<std::string> args = c.Args;
    args.push_back(peer.URL());
    TChildProcess cat(VYN_SSECAT, args);
    EXPECT_EQ(cat.WaitForExit(5000), 0) << c.Args[1] << ": " << cat.Stderr();
    EXPECT_TRUE(peer.Join());
    EXPECT_EQ(HeaderValues(peer.Received(), c.Name), c.Sent) << c.Args[1] << "\n" << peer.Received();
  }
}

TEST(ssecat, FailuresAndBadUsageHaveTheirOwnStatus) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n").Close();
  peer.Start();
  TChildProcess missing(VYN_SSECAT, {peer.URL()});
  EXPECT_EQ(missing.WaitForExit(5000), 1);
  EXPECT_EQ(missing.Stderr(), "ssecat: HTTP/1.1 404 Not Found (" + peer.URL() + ")\n");
  TChildProcess usage(VYN_SSECAT, {"--read-timeout", "soon", "http://127.0.0.1:1/"});
  EXPECT_EQ(usage.WaitForExit(5000), 2);
  EXPECT_NE(usage.Stderr().find("usage: ssecat"), std::string::npos);
}

// A server that closes without a whole status line gave no answer: status 52.
TEST(ssecat, EmptyReplyFailsWithItsOwnStatus) {
  const struct {
    const char* Sent;
    const char* Told;
  } cases[] = {
      {"", "ssecat: Empty reply from server\n"},
      {"HTTP/1.1 2", "ssecat: The server closed the connection inside the status line\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sent);
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n").Write(c.Sent).Close();
    peer.Start();
    TChildProcess cat(VYN_SSECAT, {peer.URL()});
    EXPECT_EQ(cat.WaitForExit(5000), 52);
    EXPECT_EQ(cat.Stderr(), c.Told);
    EXPECT_EQ(cat.Stdout(), "");
    EXPECT_TRUE(peer.Join());
  }
}

TEST(ssecat, LocationFollowsARedirectToTheStream) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 302 Found\r\nLocation: /moved\r\nContent-Length: 5\r\n\r\nmoved")
      .ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\ndata: 1\n\n")
      .Close();
  peer.Start();
  TChildProcess cat(VYN_SSECAT, {"-L", peer.URL()});
  EXPECT_EQ(cat.WaitForExit(5000), 0) << cat.Stderr();
  EXPECT_EQ(cat.Stdout(), "data: 1\n\n");
  EXPECT_TRUE(peer.Join());
  const std::string second = peer.Received().substr(peer.Received().find("\r\n\r\n") + 4);
  EXPECT_TRUE(second.starts_with("GET /moved HTTP/1.1\r\n")) << second;
  EXPECT_EQ(HeaderValues(second, "Accept"), std::vector<std::string>{"text/event-stream;charset=UTF-8"});
}

// A redirect that is not followed, or one beyond --max-redirs, fails with the status
// line and the Location, so that the user sees where the stream moved.
TEST(ssecat, RedirectNotFollowedNamesItsLocation) {
  struct TCase {
    std::vector<std::string> Args;
    int Answers;  // redirects the peer sends
    std::string Error;
  };
  const TCase cases[] = {
      {{}, 1, "ssecat: HTTP/1.1 301 Moved Permanently; Location: /elsewhere\n"},
      {{"--location", "--max-redirs", "2"}, 3,
       "ssecat: maximum (2) redirects followed; HTTP/1.1 301 Moved Permanently; Location: /elsewhere\n"},
      {{"-L", "--max-redirs", "0"}, 1,
       "ssecat: maximum (0) redirects followed; HTTP/1.1 301 Moved Permanently; Location: /elsewhere\n"},
  };
  for (const TCase& c : cases) {
    TScriptedPeer peer;
    for (int i = 0; i < c.Answers; ++i)
      peer.ReadUntil("\r\n\r\n").Write("HTTP/1.1 301 Moved Permanently\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
    peer.ReadUntilClose();
    peer.Start();
    std::vector<std::string> args = c.Args;
    args.push_back(peer.URL());
    TChildProcess cat(VYN_SSECAT, args);
    EXPECT_EQ(cat.WaitForExit(5000), 1) << cat.Stderr();
    EXPECT_EQ(cat.Stderr(), c.Error);
    EXPECT_EQ(cat.Stdout(), "");
    EXPECT_TRUE(peer.Join());
  }
  // A redirect without a Location cannot be followed: it is an error answer, not the limit.
  TScriptedPeer nowhere;
  nowhere.ReadUntil("\r\n\r\n").Write("HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n").ReadUntilClose();
  nowhere.Start();
  TChildProcess lost(VYN_SSECAT, {"-L", nowhere.URL()});
  EXPECT_EQ(lost.WaitForExit(5000), 1) << lost.Stderr();
  EXPECT_EQ(lost.Stderr(), "ssecat: HTTP/1.1 302 Found (" + nowhere.URL() + ")\n");
  EXPECT_TRUE(nowhere.Join());
  TChildProcess usage(VYN_SSECAT, {"--max-redirs", "-2", "http://127.0.0.1:1/"});
  EXPECT_EQ(usage.WaitForExit(5000), 2);
  EXPECT_NE(usage.Stderr().find("--max-redirs needs a number of redirects (-1: no limit), not '-2'"), std::string::npos);
}

// Credentials from -u or from the URL answer the challenge of a stream behind Basic.
TEST(ssecat, CredentialsAnswerTheChallengeOfAStreamBehindBasic) {
  TNginx nginx;
  nginx.WriteFile("private/sse", "data: one\n\n");
  nginx.WriteFile("htpasswd", "user:{PLAIN}secret\n");
  nginx.AddServerConfig("location /private/ { default_type text/event-stream; auth_basic \"test\"; "
                        "auth_basic_user_file " + nginx.Root() + "/htpasswd; }");
  ASSERT_TRUE(nginx.Start());
  const std::string hostPath = "127.0.0.1:" + std::to_string(nginx.Port()) + "/private/sse";
  struct TCase {
    std::vector<std::string> Args;
    int Status;
    std::string Error;
  };
  const TCase cases[] = {
      {{"-u", "user:secret", "http://" + hostPath}, 0, ""},
      {{"--user", "user:secret", "http://someone:else@" + hostPath}, 0, ""},  // -u wins
      {{"http://us%65r:s%65cret@" + hostPath}, 0, ""},
      {{"http://" + hostPath}, 1, "ssecat: HTTP/1.1 401 Unauthorized (http://" + hostPath + ")\n"},
      {{"-u", "user:wrong", "http://" + hostPath}, 1, "ssecat: HTTP/1.1 401 Unauthorized (http://" + hostPath + ")\n"},
      // Sent at once, a wrong password is refused all the same: the page that says so is
      // no stream.
      {{"--basic", "-u", "user:secret", "http://" + hostPath}, 0, ""},
      {{"--basic", "-u", "user:wrong", "http://" + hostPath}, 1, "ssecat: HTTP/1.1 401 Unauthorized (http://" + hostPath + ")\n"},
  };
  for (const TCase& c : cases) {
    TChildProcess cat(VYN_SSECAT, c.Args);
    EXPECT_EQ(cat.WaitForExit(5000), c.Status) << c.Args.back() << cat.Stderr();
    EXPECT_EQ(cat.Stdout(), c.Status == 0 ? "data: one\n\n" : "") << c.Args.back();
    EXPECT_EQ(cat.Stderr(), c.Error) << c.Args.back();
  }
}

TEST(ssecat, BasicSendsTheCredentialsWithTheFirstRequest) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\ndata: 1\n\n").Close();
  peer.Start();
  TChildProcess cat(VYN_SSECAT, {"--basic", "-u", "user:secret", peer.URL()});
  EXPECT_EQ(cat.WaitForExit(5000), 0) << cat.Stderr();
  EXPECT_EQ(cat.Stdout(), "data: 1\n\n");
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(HeaderValues(peer.Received(), "Authorization"), std::vector<std::string>{"Basic dXNlcjpzZWNyZXQ="});
}

// The application's own Cookie and Authorization headers stay with the origin they were
// given for: a redirect to another port leaves them behind.
TEST(ssecat, HeadersWithCredentialsDoNotFollowARedirectToAnotherOrigin) {
  TScriptedPeer origin;
  TScriptedPeer other;
  origin.ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 302 Found\r\nLocation: " + other.URL() + "\r\nContent-Length: 0\r\n\r\n")
      .ReadUntilClose();
  other.ReadUntil("\r\n\r\n").Write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\ndata: 1\n\n").Close();
  origin.Start();
  other.Start();
  TChildProcess cat(VYN_SSECAT, {"-L", "-H", "Cookie: sess=1", "-H", "Authorization: Bearer t", origin.URL()});
  EXPECT_EQ(cat.WaitForExit(5000), 0) << cat.Stderr();
  EXPECT_EQ(cat.Stdout(), "data: 1\n\n");
  EXPECT_TRUE(origin.Join());
  EXPECT_TRUE(other.Join());
  EXPECT_EQ(HeaderValues(origin.Received(), "Cookie"), std::vector<std::string>{"sess=1"});
  EXPECT_EQ(HeaderValues(other.Received(), "Cookie"), std::vector<std::string>{});
  EXPECT_EQ(HeaderValues(other.Received(), "Authorization"), std::vector<std::string>{});
}

// A user name alone asks for the password on the terminal; without one it is a usage error.
TEST(ssecat, UserWithoutPasswordNeedsATerminal) {
  TChildProcess cat("setsid", {"-w", VYN_SSECAT, "-u", "user", "http://127.0.0.1:1/"});
  EXPECT_EQ(cat.WaitForExit(5000), 2) << cat.Stderr();
  EXPECT_NE(cat.Stderr().find("ssecat: no terminal to ask for the password of user: give -u USER:PASSWORD\n"),
            std::string::npos)
      << cat.Stderr();
}

TEST(ssecat, CtrlCEndsAQuietStreamAtOnce) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nfirst\n\r\n7\r\nsecond\n\r\n")
      .Pause(5000)
      .StepTimeout(1000);
  peer.Start();
  TChildProcess cat(VYN_SSECAT, {peer.URL()});
  // Both events of the one receive are written while the stream waits.
  ASSERT_TRUE(cat.WaitForOutput("first\nsecond\n", 5000)) << cat.Stderr();
  const auto start = std::chrono::steady_clock::now();
  cat.Signal(SIGINT);
  EXPECT_EQ(cat.WaitForExit(2000), 0) << cat.Stderr();
  EXPECT_LT(MsSince(start), 1000);
  peer.Stop();
}

TEST(ssecat, TraceWritesTheTrafficLogOfTheStream) {
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  const std::string chunks = "5\r\nid: 1\r\n4\r\n\n\xC3\xA9\n\r\n0\r\n\r\n";
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(head).Pause(20).Write(chunks).Close();
  peer.Start();
  const std::string trace = folder.File("trace.log");
  TChildProcess cat(VYN_SSECAT, {"--trace", trace, peer.URL()});
  EXPECT_EQ(cat.WaitForExit(5000), 0) << cat.Stderr();
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(cat.Stdout(), "id: 1\n\xC3\xA9\n");
  const std::vector<TLogEntry> entries = ParseTrafficLog(ReadWholeFile(trace));
  EXPECT_EQ(LogShape(entries), (std::vector<std::string>{"Stat Connected.", "Sent", "Recv", "Stat Disconnected."}));
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[1].Data, peer.Received());
  EXPECT_EQ(JoinedData(entries, "Recv"), head + chunks);
  struct stat st {};
  ASSERT_EQ(::stat(trace.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A trace that the disk refuses stops with one word on standard error; the stream goes on.
TEST(ssecat, TraceOnAFullDiskSaysSoOnceAndTheStreamGoesOn) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
      .Write("5\r\nid: 1\r\n")
      .Pause(20)
      .Write("4\r\n\n\xC3\xA9\n\r\n0\r\n\r\n")
      .Close();
  peer.Start();
  TChildProcess cat(VYN_SSECAT, {"--trace", "/dev/full", peer.URL()});
  EXPECT_EQ(cat.WaitForExit(5000), 0) << cat.Stderr();
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(cat.Stdout(), "id: 1\n\xC3\xA9\n");
  EXPECT_EQ(cat.Stderr(), "ssecat: the trace stopped here, the stream goes on: /dev/full: No space left on device\n");
}

// Text from the server reaches the terminal with its control characters escaped.
TEST(ssecat, ServerTextInMessagesHasItsControlCharactersEscaped) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 301 Gone\x1b]0;owned\x07 now\r\nLocation: /x\x1b[2J\r\nContent-Length: 0\r\n\r\n")
      .Close();
  peer.Start();
  TChildProcess cat(VYN_SSECAT, {peer.URL()});
  EXPECT_EQ(cat.WaitForExit(5000), 1);
  EXPECT_EQ(cat.Stderr(), "ssecat: HTTP/1.1 301 Gone\\x1B]0;owned\\x07 now; Location: /x\\x1B[2J\n");
  EXPECT_TRUE(peer.Join());

  // The values --validate reports.
  TScriptedPeer headers;
  headers.ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 200 OK\r\nContent-Type: text/x\x1b[2J\r\nContent-Encoding: x\x07y\r\n"
             "X-Accel-Buffering: y\x1b]0;t\x07z\r\nCache-Control: no-cache\r\nContent-Length: 0\r\n\r\n")
      .Close();
  headers.Start();
  TChildProcess validate(VYN_SSECAT, {"--validate", headers.URL()});
  validate.WaitForExit(5000);
  EXPECT_EQ(validate.Stderr().find('\x1b'), std::string::npos) << validate.Stderr();
  EXPECT_EQ(validate.Stderr().find('\x07'), std::string::npos) << validate.Stderr();
  for (const char* shown : {"Content-Type text/x\\x1B[2J ", "Content-Encoding x\\x07y:", "X-Accel-Buffering: y\\x1B]0;t\\x07z:"})
    EXPECT_NE(validate.Stderr().find(shown), std::string::npos) << shown << " in " << validate.Stderr();
  EXPECT_TRUE(headers.Join());

  // A redirect to a host name holding escape sequences: refused before any lookup, and
  // shown escaped (--timing reports the steps).
  TScriptedPeer redirect;
  redirect.ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 302 Found\r\nLocation: http://evil\x1b[31m.test\x07:80/\r\nContent-Length: 0\r\n\r\n")
      .ReadUntilClose();
  redirect.Start();
  TChildProcess followed(VYN_SSECAT, {"-L", "--timing", redirect.URL()});
  EXPECT_EQ(followed.WaitForExit(5000), 1);
  const std::string err = followed.Stderr();
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
  EXPECT_EQ(err.find("Resolving"), std::string::npos) << err;
  EXPECT_NE(err.find("ssecat: The host name contains a control character (code 27).\n"), std::string::npos) << err;
  EXPECT_TRUE(redirect.Join());
}

// A refused connection names the host and port.
TEST(ssecat, ConnectFailuresNameTheHostAndPort) {
  uint16_t port = 0;
  {
    TScriptedPeer closed;
    port = closed.Port();
  }
  TChildProcess refused(VYN_SSECAT, {"http://127.0.0.1:" + std::to_string(port) + "/sse"});
  EXPECT_EQ(refused.WaitForExit(5000), 1);
  EXPECT_EQ(refused.Stderr(), "ssecat: cannot connect to 127.0.0.1 port " + std::to_string(port) +
                                  ": Connection refused (Socket Error # 10061)\n");
}

// One Ctrl-C ends the program at once, also in the middle of an endless redirect chain.
TEST(ssecat, CtrlCEndsARedirectChain) {
  TScriptedPeer peer;
  for (int i = 0; i < 400; ++i)
    peer.ReadUntil("\r\n\r\n").Write("HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n").Pause(5);
  peer.StepTimeout(1000);
  peer.Start();
  TChildProcess cat(VYN_SSECAT, {"-L", "--max-redirs", "-1", peer.URL()});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  cat.Signal(SIGINT);
  EXPECT_EQ(cat.WaitForExit(2000), 0) << cat.Stderr();
  EXPECT_LT(MsSince(start), 300);
  peer.Stop();
}

void WriteFile(const std::string& APath, const std::string& ABytes) {
  std::ofstream(APath, std::ios::binary) << ABytes;
}

// The body of the request ARequest (what follows its header block).
std::string BodyOf(const std::string& ARequest) { return ARequest.substr(ARequest.find("\r\n\r\n") + 4); }

// A POST stream: the file's bytes arrive exactly as the body, and every event is shown
// as it arrives, before the server has sent the next.
TEST(ssecat, PostStreamSendsTheBodyIntactAndShowsEventsLive) {
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string body("{\"prompt\":\"a\r\nb\"}\0\xff\n", 21);
  WriteFile(folder.File("body"), body);
  std::atomic<bool> shown{false};
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Read(static_cast<int>(body.size()))
      .Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
             "9\r\ndata: 1\n\n\r\n")
      .Do([&] {
        for (int i = 0; i < 500 && !shown; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      })
      .Write("9\r\ndata: 2\n\n\r\n0\r\n\r\n")
      .Close();
  peer.Start();
  TChildProcess cat(VYN_SSECAT, {"--data-binary", "@" + folder.File("body"), peer.URL()});
  EXPECT_TRUE(cat.WaitForOutput("data: 1\n\n", 5000)) << cat.Stderr();
  EXPECT_EQ(cat.Stdout(), "data: 1\n\n");
  shown = true;
  EXPECT_EQ(cat.WaitForExit(5000), 0) << cat.Stderr();
  EXPECT_EQ(cat.Stdout(), "data: 1\n\ndata: 2\n\n");
  EXPECT_TRUE(peer.Join());
  const std::string request = peer.Received();
  EXPECT_TRUE(request.starts_with("POST /sse HTTP/1.1\r\n")) << request;
  EXPECT_EQ(HeaderValues(request, "Content-Length"), std::vector<std::string>{"21"});
  EXPECT_EQ(HeaderValues(request, "Content-Type"), std::vector<std::string>{"application/x-www-form-urlencoded"});
  EXPECT_EQ(HeaderValues(request, "Accept"), std::vector<std::string>{"text/event-stream;charset=UTF-8"});
  EXPECT_EQ(BodyOf(request), body);
}

// What the data options and -X send: method, body and the header fields they imply,
// which the user's own header replaces.
TEST(ssecat, DataOptionsChooseMethodBodyAndContentType) {
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string file = folder.File("lines");
  WriteFile(file, "x=1\r\ny=2\n");
  struct TCase {
    std::vector<std::string> Args;
    std::string Method;
    std::string Body;
    std::vector<std::string> ContentType;
    std::string Accept;
  };
  const std::string sse = "text/event-stream;charset=UTF-8";
  const std::string form = "application/x-www-form-urlencoded";
  const TCase cases[] = {
      {{"-d", "a=1", "--data", "b=2"}, "POST", "a=1&b=2", {form}, sse},
      {{"-d", "@" + file}, "POST", "x=1y=2", {form}, sse},
      {{"--data-binary", "@" + file, "-d", "z"}, "POST", "x=1\r\ny=2\n&z", {form}, sse},
      {{"--json", "{\"a\":", "--json", "1}"}, "POST", "{\"a\":1}", {"application/json"}, "application/json"},
      {{"-H", "Accept: text/event-stream", "--json", "{}", "-H", "content-type: application/x-ndjson"},
       "POST", "{}", {"application/x-ndjson"}, "text/event-stream"},
      {{"-X", "PUT", "--data-binary", "@" + file}, "PUT", "x=1\r\ny=2\n", {form}, sse},
      {{"-X", "GET", "-d", "q=1"}, "GET", "q=1", {form}, sse},
      {{"--request", "PATCH", "--data-binary", ""}, "PATCH", "", {form}, sse},
      {{"-X", "DELETE"}, "DELETE", "", {}, sse},
  };
  for (const TCase& c : cases) {
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n");
    if (!c.Body.empty()) peer.Read(static_cast<int>(c.Body.size()));
    peer.Write("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\ndata:\n\n").Close();
    peer.Start();
    std::vector<std::string> args = c.Args;
    args.push_back(peer.URL());
    TChildProcess cat(VYN_SSECAT, args);
    EXPECT_EQ(cat.WaitForExit(5000), 0) << c.Args[1] << ": " << cat.Stderr();
    EXPECT_EQ(cat.Stdout(), "data:\n\n") << c.Args[1];
    EXPECT_TRUE(peer.Join());
    const std::string request = peer.Received();
    EXPECT_TRUE(request.starts_with(c.Method + " /sse HTTP/1.1\r\n")) << request;
    EXPECT_EQ(BodyOf(request), c.Body) << request;
    EXPECT_EQ(HeaderValues(request, "Content-Type"), c.ContentType) << request;
    EXPECT_EQ(HeaderValues(request, "Accept"), std::vector<std::string>{c.Accept}) << request;
  }
  TChildProcess badMethod(VYN_SSECAT, {"-X", "GET / HTTP/1.0\r\nX-A: 1", "http://127.0.0.1:1/"});
  EXPECT_EQ(badMethod.WaitForExit(5000), 2);
  EXPECT_TRUE(badMethod.Stderr().starts_with("ssecat: -X takes a method name, not 'GET / HTTP/1.0\r\nX-A: 1'\n"))
      << badMethod.Stderr();
  TChildProcess missing(VYN_SSECAT, {"--json", "@" + folder.File("none"), "http://127.0.0.1:1/"});
  EXPECT_EQ(missing.WaitForExit(5000), 2);
  EXPECT_TRUE(missing.Stderr().starts_with("ssecat: --json: cannot read the file '" + folder.File("none") + "'\n"))
      << missing.Stderr();
}

// "data: 1\n\n" sync-flushed, then "data: 2\n\n" and the end, as gzip and as zlib data.
const std::string kGZip1 = FromHex("1f8b08000000000002034a492c49b45230e4e202000000ffff");
const std::string kGZip2 = FromHex("4b01338cb8b800062d008f12000000");
const std::string kZLib1 = FromHex("78da4a492c49b45230e4e202000000ffff");
const std::string kZLib2 = FromHex("4b01338cb8b80030b80474");

// A compressed stream from a slow peer is shown inflated and live: the first event is
// out while the peer still holds back the second. Without --compressed nothing is asked
// for and a compressed body is written as it comes; a broken one fails with the reason.
TEST(ssecat, CompressedStreamIsInflatedAsItArrives) {
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::string Coding, First, Second;
    std::string Out;
    int Exit;
    std::string Error;
  } cases[] = {
      {"gzip", {"--compressed"}, "gzip", kGZip1, kGZip2, "data: 1\n\ndata: 2\n\n", 0, ""},
      {"deflate", {"--compressed"}, "deflate", kZLib1, kZLib2, "data: 1\n\ndata: 2\n\n", 0, ""},
      {"not asked for", {}, "gzip", kGZip1, kGZip2, kGZip1 + kGZip2, 0, ""},
      {"corrupt", {"--compressed"}, "gzip", kGZip1, "\xff\xff\xff", "data: 1\n\n", 1,
       "ssecat: Invalid compressed data: invalid block type.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::atomic<bool> shown{false};
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n")
        .Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Encoding: " + c.Coding +
               "\r\nConnection: close\r\n\r\n" + c.First)
        .Do([&] {
          for (int i = 0; i < 500 && !shown; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        })
        .Write(c.Second)
        .Close();
    peer.Start();
    std::vector<std::string> args = c.Args;
    args.push_back(peer.URL());
    TChildProcess cat(VYN_SSECAT, args);
    const std::string first = c.Args.empty() ? c.First : "data: 1\n\n";
    EXPECT_TRUE(cat.WaitForOutput(first, 5000)) << cat.Stderr();
    EXPECT_EQ(cat.Stdout(), first);
    shown = true;
    EXPECT_EQ(cat.WaitForExit(5000), c.Exit) << cat.Stderr();
    EXPECT_EQ(cat.Stdout(), c.Out);
    EXPECT_EQ(cat.Stderr(), c.Error);
    EXPECT_TRUE(peer.Join());
    EXPECT_EQ(HeaderValues(peer.Received(), "Accept-Encoding"),
              c.Args.empty() ? std::vector<std::string>{} : std::vector<std::string>{"deflate, gzip, identity"});
  }
}

// nginx compressing an event stream with gzip on: the client asks for it, gets it and
// shows the text.
TEST(ssecat, CompressedStreamFromNginx) {
  std::string events;
  for (int i = 1; i <= 200; ++i) events += "id: " + std::to_string(i) + "\ndata: tick " + std::to_string(i) + "\n\n";
  TNginx nginx;
  nginx.WriteFile("events/stream", events);
  nginx.AddServerConfig(
      "gzip on; gzip_types text/event-stream; gzip_min_length 1;"
      " location /events/ { types { } default_type text/event-stream; }");
  ASSERT_TRUE(nginx.Start());
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string url = "http://127.0.0.1:" + std::to_string(nginx.Port()) + "/events/stream";
  TChildProcess cat(VYN_SSECAT, {"--compressed", "--trace", folder.File("trace"), url});
  EXPECT_EQ(cat.WaitForExit(5000), 0) << cat.Stderr() << nginx.ErrorLog();
  EXPECT_EQ(cat.Stdout(), events);
  const std::string received = JoinedData(ParseTrafficLog(ReadWholeFile(folder.File("trace"))), "Recv");
  EXPECT_NE(received.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos) << received.substr(0, 400);
  EXPECT_EQ(received.find("tick 200"), std::string::npos);  // the text did not travel as it is
  // The same without --compressed: nginx sends the text itself.
  TChildProcess plain(VYN_SSECAT, {url});
  EXPECT_EQ(plain.WaitForExit(5000), 0) << plain.Stderr();
  EXPECT_EQ(plain.Stdout(), events);
}

// A proxy URL that names no usable proxy is a usage error; a usable one is asked
// (here over SOCKS 5, with the user information percent-decoded).
TEST(ssecat, ProxyURLForms) {
  const std::pair<std::string, std::string> bad[] = {
      {"https://127.0.0.1:3128", "--proxy takes http://, socks4://, socks4a://, socks5:// or socks5h://"},
      {"socks5://:1080", "--proxy needs a host"},
      {"socks5://127.0.0.1:70000", "--proxy needs a port up to 65535"},
      {"127.0.0.1:port", "--proxy needs a port, not 'port'"},
  };
  for (const auto& [url, error] : bad) {
    TChildProcess cat(VYN_SSECAT, {"-x", url, "http://127.0.0.1:1/"});
    EXPECT_EQ(cat.WaitForExit(5000), 2) << url;
    EXPECT_NE(cat.Stderr().find(error), std::string::npos) << url << ": " << cat.Stderr();
  }
  TScriptedPeer proxy;
  proxy.Expect(std::string("\x05\x01\x02", 3))
      .Write(std::string("\x05\x02", 2))
      .Expect(std::string("\x01\x03" "b@b\x03" "p:w", 8))
      .Write(std::string("\x01\x01", 2))
      .Close();
  proxy.Start();
  TChildProcess cat(VYN_SSECAT, {"--proxy", "SOCKS5H://b%40b:p%3Aw@127.0.0.1:" + std::to_string(proxy.Port()),
                                 "http://example.test/sse"});
  EXPECT_EQ(cat.WaitForExit(5000), 1);
  EXPECT_EQ(cat.Stderr(), "ssecat: Authentication error to socks server.\n");
  EXPECT_TRUE(proxy.Join());
  EXPECT_TRUE(proxy.Errors().empty()) << proxy.Errors().front();
}

}  // namespace
}  // namespace vyn::test
