/*
 * Runs one reactor per thread; Start builds all reactors before any thread starts, and Stop halts
 * and joins them.
 */
#include "vynWorkerPool.h"

#include <pthread.h>

#include <cstdio>

namespace vyn {

TvynWorkerPool::~TvynWorkerPool() { Stop(); }

void TvynWorkerPool::Start(int AThreads) {
  if (Running()) return;
  if (AThreads <= 0) AThreads = static_cast<int>(std::thread::hardware_concurrency());
  if (AThreads <= 0) AThreads = 1;
  FReactors.clear();
  for (int i = 0; i < AThreads; ++i) FReactors.push_back(std::make_shared<TvynReactor>());
  for (int i = 0; i < AThreads; ++i) {
    // Each thread keeps its own shared_ptr to its reactor; "vyn-loop-N" stays within the 16-byte
    // thread-name limit.
    FThreads.emplace_back([reactor = FReactors[i], i] {
      char name[16];
      std::snprintf(name, sizeof name, "vyn-loop-%d", i);
      pthread_setname_np(pthread_self(), name);
      reactor->Run();
    });
  }
}

void TvynWorkerPool::Stop() {
  // Every reactor is told to stop before any join, so they wind down together; FReactors is kept,
  // so Reactor and Count still answer.
  for (auto& reactor : FReactors) reactor->Stop();
  for (auto& thread : FThreads) {
    if (thread.joinable()) thread.join();
  }
  FThreads.clear();
}

const std::shared_ptr<TvynReactor>& TvynWorkerPool::Next() {
  return FReactors[FNext.fetch_add(1, std::memory_order_relaxed) % FReactors.size()];
}

}  // namespace vyn
