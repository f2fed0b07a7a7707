// ssecat's modes on a stream whose bytes and pauses a scripted peer controls: the events
// as JSON lines, the arrival of every block, and --max-time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "vynBuildTree.h"
#include "vynChildProcess.h"
#include "vynScriptedPeer.h"

namespace vyn::test {
namespace {


std::vector<std::smatch> Matches(const std::string& AText, const std::regex& APattern) {
  return {std::sregex_iterator(AText.begin(), AText.end(), APattern), std::sregex_iterator()};
}

// Events cut across blocks come out whole, one JSON line each, timed by the block that
// completed them; comments, and the event the close cuts off, write nothing.
TEST(ssecatModes, EventsWritesOneJSONLinePerDispatchedEvent) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write(kStreamHead)
      .Write(Chunk("retry: 1500\nid: 7\nevent: add\ndata: a\"b\n"))
      .Pause(300)
      .Write(Chunk("data: \xC3\xA9/\xE2\x80\xA8\xE2\x80\xA9\n\n: a comment\n\ndata: second\n\ndata: never ended\n"))
      .Write("0\r\n\r\n")
      .Close();
  peer.Start();
  TChildProcess cat(VYN_SSECAT, {"--events", peer.URL()});
  EXPECT_EQ(cat.WaitForExit(5000), 0) << cat.Stderr();
  const std::regex line(
      R"re(\{"t":([0-9]+\.[0-9]{6}),"id":"7","event":"([a-z]+)","data":"([^\n]*)","retry":1500\}\n)re");
  const std::string out = cat.Stdout();
  const auto events = Matches(out, line);
  ASSERT_EQ(events.size(), 2u) << out;
  EXPECT_EQ(events[0].position(), 0);
  EXPECT_EQ(static_cast<size_t>(events[1].position() + events[1].length()), out.size()) << out;
  EXPECT_GE(std::stod(events[0][1]), 0.3);
  EXPECT_EQ(events[0][2], "add");
  // Line and paragraph separators escaped too: readers that split lines on them would
  // cut the object in two.
  EXPECT_EQ(events[0][3], "a\\\"b\\n\xC3\xA9\\/\\u2028\\u2029");
  EXPECT_EQ(events[1][2], "message");
  EXPECT_EQ(events[1][3], "second");
  EXPECT_TRUE(peer.Join());
}

// An event that never ends cannot fill the memory: it fails with the parser's message.
TEST(ssecatModes, EventsStopAnEventPastTheLimit) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\ndata: ")
      .WriteRepeated(std::string(4096, 'x'), 1024)
      .Close();
  peer.Start();
  TChildProcess cat(VYN_SSECAT, {"--events", peer.URL()});
  EXPECT_EQ(cat.WaitForExit(10000), 1) << cat.Stderr();
  EXPECT_EQ(cat.Stderr(), "ssecat: Event stream event exceeds 1048576 bytes\n");
  EXPECT_EQ(cat.Stdout(), "");
  peer.Stop();
}

// Three blocks 200 ms apart: each one's arrival, gap and size on standard error while
// the body still goes to standard output unchanged; or only the summary at the end.
TEST(ssecatModes, TimingShowsWhenEveryBlockArrived) {
  const std::string blocks[] = {"data: one\n\n", "data: two two\n\n", "data: three three three\n\n"};
  for (const char* mode : {"--timing", "--timing=summary"}) {
    SCOPED_TRACE(mode);
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n").Write(kStreamHead).Write(Chunk(blocks[0]));
    for (int i = 1; i < 3; ++i) peer.Pause(200).Write(Chunk(blocks[i]));
    peer.Write("0\r\n\r\n").Close();
    peer.Start();
    TChildProcess cat(VYN_SSECAT, {mode, peer.URL()});
    EXPECT_EQ(cat.WaitForExit(5000), 0) << cat.Stderr();
    EXPECT_EQ(cat.Stdout(), blocks[0] + blocks[1] + blocks[2]);
    const std::string err = cat.Stderr();
    if (std::string(mode) == "--timing") {
      // The steps of the connection come first, on the same clock.
      const std::regex steps(R"(^ *[0-9.]+ s Connecting to 127\.0\.0\.1\.\n *[0-9.]+ s Connected\.\n)"
                             R"( *[0-9.]+ s +\+)");
      EXPECT_TRUE(std::regex_search(err, steps)) << err;
      const auto lines = Matches(err, std::regex(R"( *([0-9.]+) s +\+([0-9.]+) s +([0-9]+) bytes\n)"));
      ASSERT_EQ(lines.size(), 3u) << err;
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::stoul(lines[i][3]), blocks[i].size());
        if (i > 0) {
          EXPECT_GE(std::stod(lines[i][2]), 0.18);
          EXPECT_NEAR(std::stod(lines[i][1]) - std::stod(lines[i - 1][1]), std::stod(lines[i][2]), 2e-6);
        }
      }
    } else {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(
          err, m, std::regex(R"(ssecat: 3 blocks, 51 bytes; gaps p50 ([0-9.]+) s, p99 ([0-9.]+) s, max ([0-9.]+) s\n)")))
          << err;
      EXPECT_GE(std::stod(m[1]), 0.18);
      EXPECT_LE(std::stod(m[1]), std::stod(m[2]));
      // Of two gaps, the 99th percentile is the longer, within the summary's 2 %.
      EXPECT_NEAR(std::stod(m[2]), std::stod(m[3]), 0.02 * std::stod(m[3]));
    }
    EXPECT_TRUE(peer.Join());
  }
}

// --max-time ends a stream that is still open, inside an event, with status 0: what
// arrived is written, and the event the limit cut off is not the server's mistake.
TEST(ssecatModes, MaxTimeEndsTheStreamCleanly) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write(kStreamHead)
      .Write(Chunk("data: first\n\ndata: open"))
      .Pause(5000)
      .StepTimeout(1000);
  peer.Start();
  const auto start = std::chrono::steady_clock::now();
  TChildProcess cat(VYN_SSECAT, {"--max-time", "0.5", "--validate", peer.URL()});
  EXPECT_EQ(cat.WaitForExit(3000), 0) << cat.Stderr();
  EXPECT_GE(MsSince(start), 500);
  EXPECT_LT(MsSince(start), 2000);
  EXPECT_EQ(cat.Stdout(), "data: first\n\ndata: open");
  EXPECT_EQ(cat.Stderr(), "ssecat: 0 problems found\n");
  peer.Stop();
}

// A stream that ends is asked for again after the server's retry interval, with the last
// id seen; 204 No Content ends it for good, and an error status with its message.
TEST(ssecatModes, ReconnectResumesAfterTheRetryIntervalWithTheLastId) {
  for (const bool endsWithError : {false, true}) {
    SCOPED_TRACE(endsWithError ? "error status" : "204");
    std::chrono::steady_clock::time_point closed, accepted;
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n")
        .Write(kStreamHead)
        .Write(Chunk("retry: 400\nid: 5\ndata: a\n\nid: 6\ndata: cut off"))
        .Write("0\r\n\r\n")
        .Do([&] { closed = std::chrono::steady_clock::now(); })
        .AcceptNext()
        .Do([&] { accepted = std::chrono::steady_clock::now(); })
        .ReadUntil("\r\n\r\n")
        .Write(endsWithError ? "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"
                             : "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n")
        .Close();
    peer.Start();
    TChildProcess cat(VYN_SSECAT, {"--reconnect", "--events", peer.URL()});
    EXPECT_EQ(cat.WaitForExit(5000), endsWithError ? 1 : 0) << cat.Stderr();
    ASSERT_TRUE(peer.Join());
    EXPECT_GE(accepted - closed, std::chrono::milliseconds(380));
    const std::string received = peer.Received();
    const size_t second = received.find("\r\n\r\n") + 4;
    EXPECT_EQ(received.find("Last-Event-ID"), received.find("\r\nLast-Event-ID: 5\r\n", second) + 2) << received;
    EXPECT_NE(cat.Stderr().find("ssecat: the stream ended; connecting again in 0.400 s with Last-Event-ID 5\n"),
              std::string::npos)
        << cat.Stderr();
    if (endsWithError) {
      EXPECT_NE(cat.Stderr().find("ssecat: HTTP/1.1 503 Busy"), std::string::npos) << cat.Stderr();
    }
    const std::string out = cat.Stdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
}

// An answer that is not an event stream is not asked for again.
TEST(ssecatModes, ReconnectDoesNotAskAgainForSomethingElse) {
  TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 6\r\n\r\n<html>")
      .Close();
  peer.Start();
  TChildProcess cat(VYN_SSECAT, {"--reconnect", peer.URL()});
  EXPECT_EQ(cat.WaitForExit(5000), 1) << cat.Stderr();
  EXPECT_EQ(cat.Stderr(), "ssecat: not connecting again: the answer was text/html, not text/event-stream\n");
  EXPECT_TRUE(peer.Join());
}

// Attempts that fail on the way are repeated, each waiting longer, until --max-retries of
// them in a row brought no event.
TEST(ssecatModes, ReconnectGivesUpAfterMaxRetries) {
  std::vector<std::chrono::steady_clock::time_point> accepted;
  TScriptedPeer peer;
  // Each connection closes before its answer ends.
  peer.ReadUntil("\r\n\r\n").Write(kStreamHead).Write(Chunk("retry: 200\n\n"));
  for (int i = 0; i < 2; ++i)
    peer.AcceptNext().Do([&] { accepted.push_back(std::chrono::steady_clock::now()); }).ReadUntil("\r\n\r\n");
  peer.Close();
  peer.Start();
  TChildProcess cat(VYN_SSECAT, {"--reconnect", "--max-retries", "2", peer.URL()});
  EXPECT_EQ(cat.WaitForExit(5000), 1) << cat.Stderr();
  ASSERT_TRUE(peer.Join());
  ASSERT_EQ(accepted.size(), 2u);
  // The second wait doubles the first, less at most a quarter.
  EXPECT_GE(accepted[1] - accepted[0], std::chrono::milliseconds(290));
  EXPECT_NE(cat.Stderr().find("ssecat: gave up after 2 attempts without an event"), std::string::npos)
      << cat.Stderr();
}

// A peer that stops sending without closing: the watchdog ends the wait after the time
// given, or after three times the longest gap it saw (at least a second), and says why.
TEST(ssecatModes, IdleTimeoutNoticesAPeerThatFellSilent) {
  const struct {
    const char* Value;
    const char* Reason;
    int MinMs, MaxMs;  // after the last block
  } cases[] = {
      {"0.6", "ssecat: no data for 0.600 s: the connection looks dead\n", 550, 1800},
      {"auto",
       "ssecat: no data for 1\\.000 s, 3 times the longest gap between blocks seen \\(0\\.[123][0-9]{2} s\\): the "
       "connection looks dead\n",
       950, 2500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    std::chrono::steady_clock::time_point last;
    TScriptedPeer peer;
    peer.ReadUntil("\r\n\r\n").Write(kStreamHead).Write(Chunk("data: 1\n\n"));
    peer.Pause(100).Write(Chunk("data: 2\n\n")).Pause(200).Write(Chunk("data: 3\n\n"));
    peer.Do([&] { last = std::chrono::steady_clock::now(); }).Pause(4000).StepTimeout(1000);
    peer.Start();
    TChildProcess cat(VYN_SSECAT, {"--idle-timeout", c.Value, peer.URL()});
    EXPECT_EQ(cat.WaitForExit(4000), 1) << cat.Stderr();
    EXPECT_GE(MsSince(last), c.MinMs);
    EXPECT_LT(MsSince(last), c.MaxMs);
    EXPECT_TRUE(std::regex_match(cat.Stderr(), std::regex(c.Reason))) << cat.Stderr();
    EXPECT_EQ(cat.Stdout(), "data: 1\n\ndata: 2\n\ndata: 3\n\n");
    peer.Stop();
  }
}

}  // namespace
}  // namespace vyn::test
