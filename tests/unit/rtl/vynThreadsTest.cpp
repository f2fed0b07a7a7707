#include "vynThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "vynStackUse.h"

namespace vyn {
namespace {

TEST(Threads, AThreadGetsTheStackAskedForOrTheProcessWideChoice) {
  const size_t before = ThreadStackSize();
  EXPECT_EQ(before, kDefaultThreadStackSize);
  struct Case {
    size_t Asked;       // 0: the process-wide choice
    size_t ProcessWide;
    size_t Expected;    // at least; 0: at least 1 MiB (the platform's default)
  } cases[] = {
      {192 * 1024, kDefaultThreadStackSize, 192 * 1024},
      {0, 128 * 1024, 128 * 1024},
      {100, kDefaultThreadStackSize, static_cast<size_t>(PTHREAD_STACK_MIN)},  // raised to the least
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    SetThreadStackSize(c.ProcessWide);
    size_t seen = 0;
    TThread t = c.Asked ? TThread([&] { seen = test::OwnStackSize(); }, c.Asked) : TThread([&] { seen = test::OwnStackSize(); });
    t.Join();
    // The C library may hand a joined thread's larger stack to the next one.
    if (c.Expected) {
      EXPECT_GE(seen, c.Expected) << "asked " << c.Asked << ", process-wide " << c.ProcessWide;
      EXPECT_LT(seen, 1024u * 1024) << "asked " << c.Asked << ", process-wide " << c.ProcessWide;
    } else {
      EXPECT_GE(seen, 1024u * 1024) << "the platform's default stack";
    }
  }
  SetThreadStackSize(before);
}

TEST(Threads, JoinWaitsIsCurrentTellsTheThreadAndAThreadMovesWithItsOwnership) {
  std::atomic<bool> insideIsCurrent{false};
  TThread* self = nullptr;
  std::atomic<bool> go{false};
  TThread t([&] {
    while (!go) {
    }
    insideIsCurrent = self->IsCurrent();
  });
  TThread moved = std::move(t);
  self = &moved;
  EXPECT_FALSE(t.Joinable());
  EXPECT_TRUE(moved.Joinable());
  EXPECT_FALSE(moved.IsCurrent());
  go = true;
  moved.Join();
  EXPECT_TRUE(insideIsCurrent);
  EXPECT_FALSE(moved.Joinable());
  EXPECT_THROW(moved.Join(), EThread);
  EXPECT_THROW(moved.Detach(), EThread);
}

// Finish joins a thread, or, on the thread itself (a handler destroying its owner), lets
// it go: no deadlock, no error, and the thread runs to its end.
TEST(Threads, FinishJoinsOrLetsTheThreadItselfGo) {
  std::atomic<bool> ran{false};
  TThread joined([&] { ran = true; });
  joined.Finish();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(joined.Joinable());
  joined.Finish();  // nothing to do

  // The thread goes on after the test has seen it finish: what it touches then is its own.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> go{false};
  TThread* self = nullptr;
  TThread own([&go, &self, finished] {
    while (!go) {
    }
    self->Finish();
    *finished = true;
    finished->notify_all();
  });
  self = &own;
  go = true;
  finished->wait(false);
  EXPECT_FALSE(own.Joinable());
}

}  // namespace
}  // namespace vyn
