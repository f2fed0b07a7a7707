/*
 * Each pass of the loop computes a wait from the next timer and any pending posts, then waits on
 * epoll and dispatches the events. It then runs deferred tasks, due timers and posted tasks,
 * draining the deferred tasks after each stage. Wakes from other threads are coalesced by a flag,
 * so the eventfd is signalled at most once per drain. On stop, registered handlers are told one by
 * one, and posts are refused under the same lock that Post takes.
 */
#include "vynReactor.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vynIdException.h"

namespace vyn {

namespace {
// The eventfd's registration carries no handler: its data is this marker.
TvynEventHandler* const WakeMarker = nullptr;
constexpr int MaxEventsPerBatch = 256;
}  // namespace

TvynReactor::TvynReactor() {
  FEpoll = epoll_create1(EPOLL_CLOEXEC);
  if (FEpoll < 0) throw EIdException(u"epoll_create1 failed");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = WakeMarker;
  // The eventfd is registered level-triggered, so it keeps waking epoll_wait until Drain empties
  // it.
  epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWakeup.Handle(), &ev);
  FNowMs = MonotonicMs();
}

TvynReactor::~TvynReactor() { close(FEpoll); }

void TvynReactor::Wake() {
  // Only the first Wake since the loop last drained signals the eventfd; later ones find the flag
  // set and return.
  if (FWakePending.exchange(true, std::memory_order_acq_rel)) return;
  FWakeup.Signal();
}

void TvynReactor::Stop() {
  FStopped.store(true, std::memory_order_release);
  // Clearing the flag first makes Wake signal even when a wake is already pending.
  FWakePending.store(false);
  Wake();
}

bool TvynReactor::Post(TTask ATask) {
  {
    std::lock_guard<std::mutex> lock(FPostLock);
    if (FStopped.load(std::memory_order_acquire)) return false;
    FPosted.push_back(std::move(ATask));
  }
  Wake();
  return true;
}

void TvynReactor::Defer(TTask ATask) { FDeferred.push_back(std::move(ATask)); }

bool TvynReactor::Add(int AFd, uint32_t AEvents, TvynEventHandler* AHandler) {
  epoll_event ev{};
  ev.events = AEvents;
  ev.data.ptr = AHandler;
  if (epoll_ctl(FEpoll, EPOLL_CTL_ADD, AFd, &ev) != 0) return false;
  FHandlers.insert(AHandler);
  // A handler removed and re-added within one batch gets its later events in that batch again.
  FRemovedInBatch.erase(AHandler);
  return true;
}

bool TvynReactor::Modify(int AFd, uint32_t AEvents, TvynEventHandler* AHandler) {
  epoll_event ev{};
  ev.events = AEvents;
  ev.data.ptr = AHandler;
  return epoll_ctl(FEpoll, EPOLL_CTL_MOD, AFd, &ev) == 0;
}

void TvynReactor::Remove(int AFd, TvynEventHandler* AHandler) {
  epoll_ctl(FEpoll, EPOLL_CTL_DEL, AFd, nullptr);
  // Only a handler that was registered is marked, so its remaining events in this batch are
  // skipped.
  if (FHandlers.erase(AHandler)) FRemovedInBatch.insert(AHandler);
}

uint64_t TvynReactor::AddTimer(int64_t ADelayMs, TTask ATask) {
  return FTimers.Add(MonotonicMs() + (ADelayMs < 0 ? 0 : ADelayMs), std::move(ATask));
}

uint64_t TvynReactor::AddTimerAt(int64_t ADeadlineMs, TTask ATask) { return FTimers.Add(ADeadlineMs, std::move(ATask)); }

bool TvynReactor::CancelTimer(uint64_t AId) { return FTimers.Cancel(AId); }

void TvynReactor::RunPosted() {
  {
    std::lock_guard<std::mutex> lock(FPostLock);
    // Tasks are swapped out under the lock and run without it, so a task may Post again; those
    // tasks wait for the next pass.
    FRunning.swap(FPosted);
  }
  for (auto& task : FRunning) task();
  FRunning.clear();
}

void TvynReactor::RunDeferred() {
  // A deferred task may defer another: run until none is left.
  while (!FDeferred.empty()) {
    std::vector<TTask> batch;
    batch.swap(FDeferred);
    for (auto& task : batch) task();
  }
}

void TvynReactor::Run() {
  FLoopThread.store(std::this_thread::get_id());
  epoll_event events[MaxEventsPerBatch];
  while (!FStopped.load(std::memory_order_acquire)) {
    FNowMs = MonotonicMs();
    int timeout = -1;
    const int64_t next = FTimers.NextDeadline();
    // -1 with no timers, 0 once a deadline has passed, otherwise the time to the deadline capped
    // at 60000 ms; a timer due in 1500 ms waits 1500.
    if (next >= 0) timeout = next <= FNowMs ? 0 : static_cast<int>(std::min<int64_t>(next - FNowMs, 60000));
    {
      std::lock_guard<std::mutex> lock(FPostLock);
      // Pending posts make the wait non-blocking, since their wake may already have been drained.
      if (!FPosted.empty()) timeout = 0;
    }
    const int n = epoll_wait(FEpoll, events, MaxEventsPerBatch, timeout);
    // On EINTR n is negative, so no event is dispatched and the pass continues; any other failure
    // ends the loop.
    if (n < 0 && errno != EINTR) break;
    FNowMs = MonotonicMs();
    FRemovedInBatch.clear();
    for (int i = 0; i < n; ++i) {
      auto* handler = static_cast<TvynEventHandler*>(events[i].data.ptr);
      if (handler == WakeMarker) {
        FWakeup.Drain();
        FWakePending.store(false, std::memory_order_release);
        continue;
      }
      if (FRemovedInBatch.count(handler)) continue;
      handler->OnEvents(events[i].events);
    }
    RunDeferred();
    FTimers.RunDue(MonotonicMs());
    RunDeferred();
    RunPosted();
    RunDeferred();
  }
  // Stopping: every handler still registered closes; tasks not run are dropped.
  {
    std::lock_guard<std::mutex> lock(FPostLock);
    // Set under the lock, so a Post racing with shutdown is refused rather than cleared away.
    FStopped.store(true);
    FPosted.clear();
  }
  while (!FHandlers.empty()) {
    TvynEventHandler* handler = *FHandlers.begin();
    // Erased before the call, so a handler that calls Remove from OnReactorStopping is already
    // gone from the set.
    FHandlers.erase(FHandlers.begin());
    handler->OnReactorStopping();
  }
  RunDeferred();
  FTimers.Clear();
  FLoopThread.store(std::thread::id());
}

}  // namespace vyn
