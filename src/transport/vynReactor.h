// One event loop: epoll over non-blocking file descriptors, an eventfd that wakes it for
// tasks posted from other threads, and a timer queue. Everything registered on a reactor
// runs on the one thread that calls Run, so the handlers of one descriptor never race with
// each other; other threads talk to it only through Post (and Stop).
//
// Lifetime: a handler stays registered until it calls Remove; a handler removed while
// events of the same batch are still to be delivered gets none of them. Objects that a
// handler frees on a close are freed through Defer, which runs after the current batch,
// so that no event of the batch reaches freed memory. When Run returns (after Stop), every
// handler still registered is told with OnReactorStopping, once, and the posted tasks
// not yet run are dropped; Post after that is refused.
//
// The reactor knows no protocol: the HTTP server uses it today, and the client can use it
// for an event-loop mode later. It is the second place (after TIdStackLinux) that calls
// the system directly, because it works on descriptors below the socket stack's
// blocking operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "vynTimerQueue.h"
#include "vynWakeup.h"

namespace vyn {

// What a descriptor registered on a reactor implements. AEvents are epoll's bits
// (EPOLLIN, EPOLLOUT, EPOLLERR, EPOLLHUP, EPOLLRDHUP).
class TvynEventHandler {
public:
  virtual void OnEvents(uint32_t AEvents) = 0;
  // The reactor's Run ends with this handler still registered: close and let go.
  virtual void OnReactorStopping() {}

protected:
  ~TvynEventHandler() = default;
};

class TvynReactor {
public:
  using TTask = std::function<void()>;

  TvynReactor();  // raises EIdException when epoll or the eventfd cannot be made
  ~TvynReactor();
  TvynReactor(const TvynReactor&) = delete;
  TvynReactor& operator=(const TvynReactor&) = delete;

  // Runs the loop on the calling thread until Stop.
  void Run();
  // From any thread: Run returns after the batch it is in.
  void Stop();
  bool Stopped() const { return FStopped.load(std::memory_order_acquire); }
  bool InLoopThread() const { return FLoopThread.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

  // From any thread: ATask runs on the loop's thread, in the order posted. False (the
  // task dropped) once the reactor has stopped.
  bool Post(TTask ATask);
  // On the loop's thread: ATask runs after the current batch of events.
  void Defer(TTask ATask);

  // On the loop's thread (or before Run): registers, changes or removes a descriptor.
  // Registration is edge-triggered when AEvents has EPOLLET.
  bool Add(int AFd, uint32_t AEvents, TvynEventHandler* AHandler);
  bool Modify(int AFd, uint32_t AEvents, TvynEventHandler* AHandler);
  void Remove(int AFd, TvynEventHandler* AHandler);
  size_t HandlerCount() const { return FHandlers.size(); }

  // On the loop's thread: a timer in ADelayMs; its id for CancelTimer.
  uint64_t AddTimer(int64_t ADelayMs, TTask ATask);
  uint64_t AddTimerAt(int64_t ADeadlineMs, TTask ATask);
  bool CancelTimer(uint64_t AId);
  // The loop's clock (milliseconds, monotonic), read once per batch.
  int64_t NowMs() const { return FNowMs; }

private:
  void Wake();
  void RunPosted();
  void RunDeferred();

  int FEpoll = -1;
  TvynWakeup FWakeup;
  std::atomic<std::thread::id> FLoopThread{};
  std::atomic<bool> FStopped{false};
  std::atomic<bool> FWakePending{false};
  std::mutex FPostLock;
  std::vector<TTask> FPosted;        // guarded by FPostLock
  std::vector<TTask> FRunning;       // the batch being run (loop thread)
  std::vector<TTask> FDeferred;      // loop thread
  std::unordered_set<TvynEventHandler*> FHandlers;  // registered (loop thread)
  std::unordered_set<TvynEventHandler*> FRemovedInBatch;
  TvynTimerQueue FTimers;
  int64_t FNowMs = 0;
};

}  // namespace vyn
