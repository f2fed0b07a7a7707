#include "vynBase_Classes.h"

#include "vynThreads.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vyn {

struct TvynTimer::TState {
  std::mutex Lock;
  std::condition_variable Signal;
  uint32_t Interval = 60000;
  bool Enabled = false;
  bool Quit = false;
  // Counts every switch of Enabled, so that a countdown sees that it was restarted.
  uint64_t Generation = 0;
  TThread Thread;
};

TvynTimer::TvynTimer() : FState(std::make_shared<TState>()) {}

TvynTimer::~TvynTimer() {
  {
    std::lock_guard<std::mutex> guard(FState->Lock);
    FState->Quit = true;
  }
  FState->Signal.notify_all();
  FState->Thread.Finish();  // inside OnTimer: the thread ends once the handler returns
}

uint32_t TvynTimer::Interval() const {
  std::lock_guard<std::mutex> guard(FState->Lock);
  return FState->Interval;
}

void TvynTimer::SetInterval(uint32_t AValue) {
  std::lock_guard<std::mutex> guard(FState->Lock);
  FState->Interval = AValue;
}

bool TvynTimer::Enabled() const {
  std::lock_guard<std::mutex> guard(FState->Lock);
  return FState->Enabled;
}

void TvynTimer::SetEnabled(bool AValue) {
  {
    std::lock_guard<std::mutex> guard(FState->Lock);
    FState->Enabled = AValue;
    ++FState->Generation;
    if (AValue && !FState->Thread.Joinable()) FState->Thread = TThread([this, state = FState] { Run(state); });
  }
  FState->Signal.notify_all();
}

void TvynTimer::Run(const std::shared_ptr<TState>& AState) {
  const std::string name = ToUtf8(FDebugName).substr(0, 15);
  if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
  TState& state = *AState;
  std::unique_lock<std::mutex> lock(state.Lock);
  while (!state.Quit) {
    if (!state.Enabled) {
      state.Signal.wait(lock);
      continue;
    }
    const uint64_t generation = state.Generation;
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(state.Interval);
    if (state.Signal.wait_until(lock, due, [&] { return state.Quit || state.Generation != generation; })) continue;
    lock.unlock();
    std::exception_ptr error;
    try {
      if (OnTimer) OnTimer(this);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    // The handler may have destroyed the timer: nothing of it is touched then.
    if (!error || state.Quit) continue;
    lock.unlock();
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      try {
        if (OnException) OnException(this, e);
      } catch (...) {
        // An error of the error handler has nowhere to go on this thread.
      }
    } catch (...) {
      // Not an error object: nothing to report it with.
    }
    lock.lock();
  }
}

}  // namespace vyn
