// Ctrl-C and SIGTERM for the command-line programs: taken by one thread with sigwait, so
// that a run can be ended at once whatever the other threads wait for (a receive, a
// connect, a token). Made first thing in main, before any thread starts, so that every
// thread after it inherits the blocked signals; SIGPIPE is ignored too (a closed standard
// output or socket is told as an error instead).
#pragma once

#include <signal.h>

#include <functional>

namespace tool {

class TTerminationSignals {
public:
  TTerminationSignals();
  // Starts the thread: the first signal calls AOnFirst, the second ends the program with
  // status 130.
  void Watch(std::function<void()> AOnFirst);

private:
  sigset_t FSignals;
};

}  // namespace tool
