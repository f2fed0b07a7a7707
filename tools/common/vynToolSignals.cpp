/*
 * Turns SIGINT and SIGTERM into calls on one waiting thread: the constructor blocks both for the
 * calling thread and the threads it starts later, and Watch's detached thread collects them with
 * sigwait.
 */
#include "vynToolSignals.h"

#include <pthread.h>
#include <unistd.h>

#include <thread>

namespace tool {

TTerminationSignals::TTerminationSignals() {
  sigemptyset(&FSignals);
  sigaddset(&FSignals, SIGINT);
  sigaddset(&FSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &FSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void TTerminationSignals::Watch(std::function<void()> AOnFirst) {
  std::thread([signals = FSignals, onFirst = std::move(AOnFirst)] {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) return;
    onFirst();
    sigwait(&signals, &signal);
    _exit(130);
  }).detach();
}

}  // namespace tool
