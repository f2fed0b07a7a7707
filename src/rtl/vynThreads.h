// Threads with a chosen stack. The library starts a few threads of its own (an event
// source's Open and its idle watch, a connect with a time-out, the timers); a program
// that holds thousands of them gives each a small stack with SetThreadStackSize, and can
// start its own request threads the same way with TThread.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#include "vynSysUtils.h"

namespace vyn {

// A thread could not be started, joined or detached.
VYN_EXCEPTION_CLASS(EThread, Exception);

// The stack of the threads the library starts from now on, in bytes (rounded up to the
// platform's least and to whole pages); 0: the platform's default (on Linux the main
// thread's stack limit, usually 8 MiB of address space). Only the pages a thread
// touches are resident, but each stack keeps its own page-table page and a large
// address range. The default is kDefaultThreadStackSize.
constexpr size_t kDefaultThreadStackSize = 256 * 1024;
void SetThreadStackSize(size_t ABytes);
size_t ThreadStackSize();

// A thread like std::thread, started with AStackSize bytes of stack (0: the platform's
// default). A thread still joinable when it is destroyed ends the program, as with
// std::thread.
class TThread {
public:
  TThread() = default;
  explicit TThread(std::function<void()> AWork, size_t AStackSize = ThreadStackSize());
  ~TThread();
  TThread(TThread&& AOther) noexcept;
  TThread& operator=(TThread&& AOther) noexcept;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  bool Joinable() const { return FStarted; }
  void Join();
  void Detach();
  // The calling thread is this one.
  bool IsCurrent() const;

private:
  pthread_t FHandle{};
  bool FStarted = false;
};

}  // namespace vyn
