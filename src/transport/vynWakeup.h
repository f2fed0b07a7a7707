// An eventfd that a thread waits on beside its sockets (in poll or epoll), so that other
// threads can wake it: Signal from any thread, Drain on the waiting thread once woken.
#pragma once

namespace vyn {

class TvynWakeup {
public:
  TvynWakeup();  // raises EIdException when the eventfd cannot be made
  ~TvynWakeup();
  TvynWakeup(const TvynWakeup&) = delete;
  TvynWakeup& operator=(const TvynWakeup&) = delete;

  int Handle() const { return FHandle; }
  void Signal();
  void Drain();

private:
  int FHandle;
};

}  // namespace vyn
