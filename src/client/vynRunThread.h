// The run of an object that calls its handlers on the run's thread (an event source, a
// WebSocket): on the caller's thread (Run) or on one of the object's own (Open). A handler
// may delete the object, or Open it again from OnEnd; the run's state lives in a core the
// run's thread holds, so the object may go before its run has ended.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "vynThreads.h"

namespace vyn {

// Threads: the owner's lock (given to the constructor) guards the run's state with the
// owner's own: Enter, Start, Leave and Running are called under it. Released, Call and
// OnRunThread take no lock; Release takes it itself.
class TvynRunThread {
public:
  // ALock: the owner's lock. ABusy: the message of the EIdException a second run meets.
  TvynRunThread(std::mutex& ALock, String ABusy) : FLock(ALock), FBusy(std::move(ABusy)) {}

  // A run begins on the calling thread (Run, or the thread of Start); raises EIdException
  // while another runs.
  void Enter();
  // A run begins on a thread of its own with AStackSize bytes of stack (0: ThreadStackSize()),
  // which calls ARun (and Enter). Raises EIdException while another runs. From a handler
  // of the run before (its OnEnd) it does not wait for that thread, which ends when the
  // handler returns.
  void Start(std::function<void()> ARun, size_t AStackSize);
  // The run has ended: the next may begin.
  void Leave();
  bool Running() const { return FRunning; }

  // The calling thread is the run's.
  bool OnRunThread() const { return FRunThread.load() == std::this_thread::get_id(); }
  // The owner is gone: no handler is called any more.
  bool Released() const { return FReleased; }
  // Calls a handler unless it is unset or the owner is gone.
  template <class THandler, class... TArgs>
  void Call(const THandler& AHandler, TArgs&&... AArgs) const {
    if (AHandler && !Released()) AHandler(std::forward<TArgs>(AArgs)...);
  }

  // The owner is going: AStop (without the lock) ends the run, whose thread is then waited
  // for, unless this is that thread (a handler deleting its owner): the run then ends
  // after the handler returns, calling no handler again.
  void Release(const std::function<void()>& AStop);

private:
  std::mutex& FLock;
  const String FBusy;
  bool FRunning = false;
  std::atomic<std::thread::id> FRunThread;
  std::atomic<bool> FReleased{false};
  TThread FThread;
};

}  // namespace vyn
