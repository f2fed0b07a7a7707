/*
 * Timers are kept as a min-heap of (deadline, id) entries, with the callbacks in a map, and the
 * map alone decides whether a timer is live. Stale heap entries are discarded only when they reach
 * the top.
 */
#include "vynTimerQueue.h"

#include <time.h>

#include <algorithm>

namespace vyn {

int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint64_t TvynTimerQueue::Add(int64_t ADeadlineMs, TCallback ACallback) {
  const uint64_t id = FNextId++;
  FCallbacks.emplace(id, std::move(ACallback));
  FHeap.push_back({ADeadlineMs, id});
  // std::greater makes the front the earliest entry, and the Id tie-break runs equal deadlines in
  // the order they were added.
  std::push_heap(FHeap.begin(), FHeap.end(), std::greater<TEntry>());
  return id;
}

// The heap entry stays in place until DropCancelledTop meets it at the top.
bool TvynTimerQueue::Cancel(uint64_t AId) { return FCallbacks.erase(AId) > 0; }

void TvynTimerQueue::DropCancelledTop() {
  while (!FHeap.empty() && !FCallbacks.count(FHeap.front().Id)) {
    std::pop_heap(FHeap.begin(), FHeap.end(), std::greater<TEntry>());
    FHeap.pop_back();
  }
}

int64_t TvynTimerQueue::NextDeadline() {
  DropCancelledTop();
  return FHeap.empty() ? -1 : FHeap.front().Deadline;
}

size_t TvynTimerQueue::RunDue(int64_t ANowMs) {
  size_t ran = 0;
  for (;;) {
    DropCancelledTop();
    if (FHeap.empty() || FHeap.front().Deadline > ANowMs) break;
    const uint64_t id = FHeap.front().Id;
    std::pop_heap(FHeap.begin(), FHeap.end(), std::greater<TEntry>());
    FHeap.pop_back();
    auto it = FCallbacks.find(id);
    // The callback is moved out and erased before it runs, so it may Add or Cancel freely;
    // cancelling its own id returns false.
    TCallback callback = std::move(it->second);
    FCallbacks.erase(it);
    callback();
    ++ran;
  }
  return ran;
}

void TvynTimerQueue::Clear() {
  FHeap.clear();
  FCallbacks.clear();
}

}  // namespace vyn
