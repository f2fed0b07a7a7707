// The reactor, its timers and its worker pool, without sockets of their own: tasks posted
// from other threads, timers in order and cancelled, a descriptor's events, stopping with
// handlers registered.
#include "vynReactor.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "vynTimerQueue.h"
#include "vynWorkerPool.h"

namespace vyn {
namespace {

TEST(TimerQueue, RunsDueTimersInDeadlineOrderAndSkipsCancelledOnes) {
  TvynTimerQueue timers;
  std::vector<int> ran;
  timers.Add(30, [&] { ran.push_back(3); });
  const uint64_t cancelled = timers.Add(20, [&] { ran.push_back(2); });
  timers.Add(10, [&] { ran.push_back(1); });
  timers.Add(10, [&] { ran.push_back(11); });  // same deadline: in the order added
  timers.Add(100, [&] { ran.push_back(100); });
  EXPECT_TRUE(timers.Cancel(cancelled));
  EXPECT_FALSE(timers.Cancel(cancelled));
  EXPECT_EQ(timers.NextDeadline(), 10);
  EXPECT_EQ(timers.RunDue(50), 3u);
  EXPECT_EQ(ran, (std::vector<int>{1, 11, 3}));
  EXPECT_EQ(timers.NextDeadline(), 100);
  EXPECT_EQ(timers.Count(), 1u);
}

TEST(TimerQueue, ATimerAddedByACallbackThatIsDueRunsInTheSameCall) {
  TvynTimerQueue timers;
  int ran = 0;
  timers.Add(5, [&] {
    ++ran;
    timers.Add(5, [&] { ++ran; });
  });
  EXPECT_EQ(timers.RunDue(5), 2u);
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(timers.NextDeadline(), -1);
}

struct TLoopThread {
  TvynReactor Reactor;
  std::thread Thread{[this] { Reactor.Run(); }};
  ~TLoopThread() {
    Reactor.Stop();
    Thread.join();
  }
};

TEST(Reactor, RunsPostedTasksInOrderOnItsThread) {
  TLoopThread loop;
  std::promise<std::thread::id> where;
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) loop.Reactor.Post([&order, i] { order.push_back(i); });
  loop.Reactor.Post([&] { where.set_value(std::this_thread::get_id()); });
  EXPECT_EQ(where.get_future().get(), loop.Thread.get_id());
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(Reactor, TimersFireAfterTheirDelayAndCancelledOnesDoNot) {
  TLoopThread loop;
  std::promise<int64_t> fired;
  std::atomic<bool> cancelledRan{false};
  const int64_t start = MonotonicMs();
  loop.Reactor.Post([&] {
    const uint64_t id = loop.Reactor.AddTimer(10, [&] { cancelledRan = true; });
    loop.Reactor.AddTimer(50, [&] { fired.set_value(MonotonicMs()); });
    loop.Reactor.CancelTimer(id);
  });
  const int64_t at = fired.get_future().get();
  EXPECT_GE(at - start, 50);
  EXPECT_LT(at - start, 1000);
  EXPECT_FALSE(cancelledRan);
}

struct TCountingHandler : TvynEventHandler {
  int Fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::atomic<int> Events{0};
  std::atomic<bool> Stopping{false};
  std::promise<void> Seen;
  void OnEvents(uint32_t) override {
    uint64_t value;
    [[maybe_unused]] ssize_t n = read(Fd, &value, sizeof value);
    if (++Events == 1) Seen.set_value();
  }
  void OnReactorStopping() override { Stopping = true; }
  ~TCountingHandler() { close(Fd); }
};

TEST(Reactor, DeliversADescriptorsEventsAndTellsItsHandlersWhenItStops) {
  TCountingHandler handler;
  {
    TLoopThread loop;
    loop.Reactor.Post([&] { loop.Reactor.Add(handler.Fd, EPOLLIN, &handler); });
    const uint64_t one = 1;
    ASSERT_EQ(write(handler.Fd, &one, sizeof one), 8);
    ASSERT_EQ(handler.Seen.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }
  EXPECT_TRUE(handler.Stopping);
}

TEST(Reactor, RefusesPostsOnceStopped) {
  TvynReactor reactor;
  std::thread thread([&] { reactor.Run(); });
  reactor.Stop();
  thread.join();
  EXPECT_TRUE(reactor.Stopped());
  EXPECT_FALSE(reactor.Post([] {}));
}

TEST(WorkerPool, SpreadsWorkOverItsThreadsInTurn) {
  TvynWorkerPool pool;
  pool.Start(3);
  ASSERT_EQ(pool.Count(), 3);
  std::vector<const TvynReactor*> seen;
  for (int i = 0; i < 6; ++i) seen.push_back(pool.Next().get());
  EXPECT_EQ(seen[0], seen[3]);
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_NE(seen[1], seen[2]);
  std::vector<std::promise<std::thread::id>> ids(3);
  for (int i = 0; i < 3; ++i) pool.Reactor(i)->Post([&ids, i] { ids[i].set_value(std::this_thread::get_id()); });
  const auto a = ids[0].get_future().get(), b = ids[1].get_future().get(), c = ids[2].get_future().get();
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_NE(a, c);
  pool.Stop();
  EXPECT_FALSE(pool.Running());
}

}  // namespace
}  // namespace vyn
