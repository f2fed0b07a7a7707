// A fixed pool of threads, each running one reactor. Work is spread by handing each new
// descriptor to one reactor (Next: round robin), which then owns it for its whole life,
// so that a connection's handlers always run on the same thread and never race. The
// number of threads is fixed at Start (default: the number of processors, at least 1).
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "vynReactor.h"

namespace vyn {

class TvynWorkerPool {
public:
  TvynWorkerPool() = default;
  ~TvynWorkerPool();  // Stop
  TvynWorkerPool(const TvynWorkerPool&) = delete;
  TvynWorkerPool& operator=(const TvynWorkerPool&) = delete;

  // Makes AThreads reactors (0: one per processor) and starts a thread on each.
  void Start(int AThreads = 0);
  // Stops every reactor and joins the threads; their handlers are told (OnReactorStopping)
  // on their own threads. The reactors stay alive while anyone holds them.
  void Stop();
  bool Running() const { return !FThreads.empty(); }
  int Count() const { return static_cast<int>(FReactors.size()); }
  const std::shared_ptr<TvynReactor>& Reactor(int AIndex) const { return FReactors[AIndex]; }
  // The next reactor in turn, for a new descriptor.
  const std::shared_ptr<TvynReactor>& Next();

private:
  std::vector<std::shared_ptr<TvynReactor>> FReactors;
  std::vector<std::thread> FThreads;
  std::atomic<unsigned> FNext{0};
};

}  // namespace vyn
