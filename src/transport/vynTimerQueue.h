// The timers of one reactor: a binary heap of deadlines (milliseconds on the monotonic
// clock) with the callbacks in a table beside it, so that cancelling is a table erase and
// the heap entry of a cancelled timer is dropped when it comes to the top. Not thread-safe:
// the reactor that owns it uses it on its own thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace vyn {

// Milliseconds on the monotonic clock.
int64_t MonotonicMs();

class TvynTimerQueue {
public:
  using TCallback = std::function<void()>;

  // A timer due at ADeadlineMs; its id (never 0) for Cancel.
  uint64_t Add(int64_t ADeadlineMs, TCallback ACallback);
  // False when the timer has run or was cancelled already.
  bool Cancel(uint64_t AId);
  // The earliest deadline of a live timer, or -1 when there is none.
  int64_t NextDeadline();
  // Runs every timer due at ANowMs, in deadline order; a callback may add or cancel timers
  // (a timer it adds that is due already runs in the same call). The count run.
  size_t RunDue(int64_t ANowMs);
  size_t Count() const { return FCallbacks.size(); }
  void Clear();

private:
  struct TEntry {
    int64_t Deadline;
    uint64_t Id;
    bool operator>(const TEntry& AOther) const {
      return Deadline != AOther.Deadline ? Deadline > AOther.Deadline : Id > AOther.Id;
    }
  };
  void DropCancelledTop();
  std::vector<TEntry> FHeap;
  std::unordered_map<uint64_t, TCallback> FCallbacks;
  uint64_t FNextId = 1;
};

}  // namespace vyn
