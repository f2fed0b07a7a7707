// TvynTimer: a timer with a thread of its own. Once enabled it calls OnTimer on that
// thread every Interval milliseconds until it is disabled; an error raised by OnTimer
// goes to OnException (without one it is dropped, the thread keeps running).
//
// Threads: distinct timers are independent. Enabled may be switched from any thread,
// OnTimer included; enabling again starts a
// new countdown of the current Interval. The destructor ends the thread and waits for
// a running OnTimer to return, unless it runs on the timer's own thread (from inside
// OnTimer): the thread then ends by itself once OnTimer returns, without touching the
// timer again.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "vynClasses.h"

namespace vyn {

using TvynTimerEvent = std::function<void(TObject* Sender)>;
using TvynTimerExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;

class TvynTimer : public TObject {
public:
  TvynTimer();
  ~TvynTimer() override;
  TvynTimer(const TvynTimer&) = delete;
  TvynTimer& operator=(const TvynTimer&) = delete;

  // Milliseconds between two calls of OnTimer (60000); takes effect at the next enabling.
  uint32_t Interval() const;
  void SetInterval(uint32_t AValue);
  bool Enabled() const;
  void SetEnabled(bool AValue);
  // The name of the thread, for debuggers (at most 15 characters are shown).
  const String& DebugName() const { return FDebugName; }
  void SetDebugName(const String& AValue) { FDebugName = AValue; }

  // Set before the first enabling; they are read on the timer's thread.
  TvynTimerEvent OnTimer;
  TvynTimerExceptionEvent OnException;

private:
  struct TState;
  void Run(const std::shared_ptr<TState>& AState);

  String FDebugName;
  // Shared with the thread, which may outlive the timer when the timer is destroyed
  // from within OnTimer.
  std::shared_ptr<TState> FState;
};

}  // namespace vyn
