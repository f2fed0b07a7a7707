// The event source's parts that need no peer: the waits between attempts, the idle
// watch's learnt limit, and server text made safe for a terminal.
#include <gtest/gtest.h>

#include <thread>

#include "vynEventSource.h"
#include "vynHTTP.h"
#include "vynIdStack.h"

namespace vyn {
namespace {

// After a stream with events the server's interval; then each empty attempt doubles it
// (less at most a quarter) up to the maximum, and the limit of empty attempts ends it.
TEST(ReconnectPolicy, DoublesWithJitterUpToTheMaximumAndGivesUp) {
  TvynReconnectPolicy policy(4, 1000, 3000);
  EXPECT_EQ(policy.NextDelay(-1, true), 1000);  // the default, capped
  TvynReconnectPolicy server(4, 60000, 3000);
  EXPECT_EQ(server.NextDelay(200, true), 200);
  const int64_t second = server.NextDelay(200, false);
  EXPECT_GE(second, 300);
  EXPECT_LE(second, 400);
  const int64_t third = server.NextDelay(200, false);
  EXPECT_GE(third, 600);
  EXPECT_LE(third, 800);
  EXPECT_GT(server.NextDelay(200, false), 0);
  EXPECT_EQ(server.NextDelay(200, false), -1);
  EXPECT_EQ(server.Attempts(), 4);
  // An attempt with events starts the count again.
  EXPECT_EQ(server.NextDelay(200, true), 200);
}

TEST(IdleWatch, FixedAllowsItsTimeFromTheStartOfTheAttempt) {
  TvynIdleWatch watch(50);
  watch.Connecting();
  EXPECT_EQ(watch.AllowedMs(), 50);
  EXPECT_FALSE(watch.Expired());
  std::this_thread::sleep_for(std::chrono::milliseconds(70));
  EXPECT_TRUE(watch.Expired());
  watch.Block();
  EXPECT_FALSE(watch.Expired());
  EXPECT_EQ(ToUtf8(watch.Reason()), "no data for 0.050 s: the connection looks dead");
  EXPECT_EQ(TvynIdleWatch(0).AllowedMs(), 0);
}

// Learnt: no limit before the first gap; the wait before an attempt's first block is no gap.
TEST(IdleWatch, LearntFromTheLongestGapButNotFromTheWaitForTheFirstBlock) {
  TvynIdleWatch watch(TvynIdleWatch::Learnt);
  watch.Connecting();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  watch.Block();
  EXPECT_EQ(watch.AllowedMs(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  watch.Block();
  EXPECT_EQ(watch.AllowedMs(), TvynIdleWatch::kMinimumMs);
  watch.Connecting();
  EXPECT_EQ(watch.AllowedMs(), TvynIdleWatch::kMinimumMs);  // kept across attempts
}

TEST(EscapedControls, ControlCharactersAndBackslashBecomeHex) {
  const struct {
    String In;
    String Out;
  } cases[] = {
      {u"plain text: é", u"plain text: é"},
      {u"\x1b[2J", u"\\x1B[2J"},
      {u"a\r\nb\tc", u"a\\x0D\\x0Ab\\x09c"},
      {u"\u009b31m\u007f", u"\\x9B31m\\x7F"},
      {u"back\\slash", u"back\\x5Cslash"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf8(EscapedControls(c.In)), ToUtf8(c.Out)) << ToUtf8(c.Out);
}

// A lookup's failure says which kind it was; the name, perhaps a redirect's, is shown
// with its control characters escaped.
TEST(DescribeFailure, NameResolutionFailuresSayWhatHappened) {
  const struct {
    const char16_t* URL;
    int32_t Code;
    const char* Message;
  } cases[] = {
      {u"http://h.test/", Id_WSAHOST_NOT_FOUND, "h.test: name not found (Socket Error # 11001)"},
      {u"http://h.test/", Id_WSANO_DATA, "h.test: name not found (Socket Error # 11004)"},
      {u"https://h.test/", Id_WSATRY_AGAIN,
       "h.test: temporary failure in name resolution, try again (Socket Error # 11002)"},
      {u"http://a\x1b[2Jb.test/", Id_WSAHOST_NOT_FOUND, "a\\x1B[2Jb.test: name not found (Socket Error # 11001)"},
  };
  for (const auto& c : cases) {
    TvynHTTP1Client client;
    client.URL().SetURI(c.URL);
    const EIdSocketError error(c.Code, u"Socket Error");
    EXPECT_EQ(ToUtf8(DescribeFailure(error, client)), c.Message);
  }
}

TEST(EventStreamParser, CommentsAreHandedOnWithoutTheColon) {
  TvynEventStreamParser parser;
  std::vector<std::string> comments;
  parser.OnComment = [&](TIdBytesView AText) { comments.emplace_back(AText.begin(), AText.end()); };
  const std::string body = ": keep-alive\n:\ndata: x\n\n";
  parser.Feed({reinterpret_cast<const uint8_t*>(body.data()), body.size()});
  EXPECT_EQ(comments, (std::vector<std::string>{" keep-alive", ""}));
}

}  // namespace
}  // namespace vyn
