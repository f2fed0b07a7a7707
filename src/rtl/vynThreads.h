// Threads with a chosen stack. The library starts a few threads of its own (an event
// source's Open and its idle watch, a WebSocket's Open, a connect with a time-out, the
// timers); handlers run on some of them, so they get the stack a program's main thread
// has. A program that holds thousands of them may give each a smaller stack with
// SetThreadStackSize, and can start its own request threads the same way with TThread.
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
// thread's stack limit, which may be anything). Only the pages a thread touches are
// resident, but each stack keeps its own page tables and address range: 10 000 idle
// threads take about 41 MiB of page tables with 8 MiB stacks, 6 MiB with 256 KiB ones.
// The default is kDefaultThreadStackSize, what a main thread usually has, so that handler
// code that runs well on the main thread runs on the library's threads too.
constexpr size_t kDefaultThreadStackSize = size_t(8) << 20;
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
  // Joins, or, called on the thread itself (a handler destroying or restarting what owns
  // it), detaches: the thread then ends when its work returns. Nothing to do when not
  // joinable.
  void Finish();
  // The calling thread is this one.
  bool IsCurrent() const;

private:
  pthread_t FHandle{};
  bool FStarted = false;
};

}  // namespace vyn
