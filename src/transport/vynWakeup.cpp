/*
 * Wraps a non-blocking eventfd used as a cross-thread wake-up counter.
 */
#include "vynWakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "vynIdException.h"

namespace vyn {

TvynWakeup::TvynWakeup() : FHandle(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (FHandle < 0) EIdException::Toss(u"Could not make a wake-up handle.");
}

TvynWakeup::~TvynWakeup() { ::close(FHandle); }

void TvynWakeup::Signal() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(FHandle, &one, sizeof one);
}

void TvynWakeup::Drain() {
  // One 8-byte read resets the counter, so one Drain clears any number of Signals; with none
  // pending, the read fails without blocking.
  uint64_t count;
  [[maybe_unused]] const ssize_t read = ::read(FHandle, &count, sizeof count);
}

}  // namespace vyn
