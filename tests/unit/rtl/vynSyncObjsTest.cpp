/*
 * Exercises the multi-read exclusive-write synchronizer from several threads. Writes nest, and the
 * lock opens to others only at the last EndWrite; the writing thread may also read without
 * blocking on itself. Readers share the lock, and a writer waits until every reader has ended.
 * Each test sleeps 50 ms to give a wrongly admitted thread time to show.
 */
#include "vynSyncObjs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vyn {
namespace {

using namespace std::chrono_literals;

TEST(MultiReadExclusiveWrite, TheWriterTakesItAgainAndKeepsOthersOutUntilTheLastEnd) {
  TMultiReadExclusiveWriteSynchronizer lock;
  lock.BeginWrite();
  lock.BeginWrite();
  lock.BeginRead();  // the writing thread reads without waiting for itself
  std::atomic<bool> readerIn{false};
  std::thread reader([&] {
    lock.BeginRead();
    readerIn = true;
    lock.EndRead();
  });
  lock.EndRead();
  lock.EndWrite();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(readerIn) << "a reader got in while the write lock was still held once";
  lock.EndWrite();
  reader.join();
  EXPECT_TRUE(readerIn);
}

TEST(MultiReadExclusiveWrite, ReadersShareAndAWriterWaitsForAllOfThem) {
  TMultiReadExclusiveWriteSynchronizer lock;
  lock.BeginRead();
  std::atomic<bool> secondReaderIn{false}, writerIn{false};
  std::thread second([&] {
    lock.BeginRead();
    secondReaderIn = true;
    while (!writerIn && secondReaderIn) std::this_thread::sleep_for(1ms);
    // The second reader gets here only after the main thread clears secondReaderIn, since the
    // writer cannot enter while this read lock is held.
    lock.EndRead();
  });
  while (!secondReaderIn) std::this_thread::sleep_for(1ms);  // got in beside the first
  std::thread writer([&] {
    lock.BeginWrite();
    writerIn = true;
    lock.EndWrite();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(writerIn);
  lock.EndRead();
  secondReaderIn = false;  // lets the second reader end
  writer.join();
  second.join();
  EXPECT_TRUE(writerIn);
}

}  // namespace
}  // namespace vyn
