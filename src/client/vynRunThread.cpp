/*
 * Lets an owner have one run at a time. Enter or Start claims the run under the owner's lock, and
 * Leave frees it. Release stops the run, marking it released when a handler on the run's thread
 * deletes the owner.
 */
#include "vynRunThread.h"

#include "vynIdException.h"

namespace vyn {

void TvynRunThread::Enter() {
  if (FRunning && !FThread.IsCurrent()) EIdException::Toss(FBusy);
  FRunning = true;
  FRunThread = std::this_thread::get_id();
}

void TvynRunThread::Start(std::function<void()> ARun, size_t AStackSize) {
  if (FRunning) EIdException::Toss(FBusy);
  FThread.Finish();  // the run before: over, or ending once its OnEnd returns
  FThread = TThread(std::move(ARun), AStackSize ? AStackSize : ThreadStackSize());
  FRunning = true;
}

void TvynRunThread::Leave() { FRunning = false; }

void TvynRunThread::Release(const std::function<void()>& AStop) {
  {
    std::lock_guard lock(FLock);
    if (FRunning && OnRunThread()) FReleased = true;
  }
  AStop();
  FThread.Finish();
}

}  // namespace vyn
