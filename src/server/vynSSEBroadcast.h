// One event to many SSE subscribers. The event is formatted once into a shared buffer
// (TvynSSEEvent) and every subscriber's connection queues a reference to it, so memory
// and formatting do not grow with the subscribers, only the queue entries do.
//
// Subscribers are kept per reactor, in a list only that reactor's thread touches: a
// broadcast posts one task to each reactor that has subscribers, and that task writes the
// event to each of its subscribers in turn. No lock is taken per subscriber, and a
// broadcast from any thread returns at once.
//
// A subscriber leaves when its client goes (or Unsubscribe); one too slow for the stream
// (its queue over the bound) is dropped by its writer's ofClose policy, or, with
// ofRefuse, misses the events that do not fit (counted in Skipped).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "vynSSEWriter.h"

namespace vyn {

class TvynSSEBroadcaster {
public:
  TvynSSEBroadcaster();
  ~TvynSSEBroadcaster();
  TvynSSEBroadcaster(const TvynSSEBroadcaster&) = delete;
  TvynSSEBroadcaster& operator=(const TvynSSEBroadcaster&) = delete;

  // Adds a stream; its id for Unsubscribe (0 when the stream is not open). Any thread.
  uint64_t Subscribe(const TvynSSEWriter& AWriter);
  void Unsubscribe(uint64_t AId);
  // Sends the event to every subscriber; the number of subscribers it was sent to (as
  // counted when the broadcast started; the writes happen on the reactors right after).
  size_t Broadcast(const TvynSSEEvent& AEvent);
  size_t Broadcast(std::string_view AData, std::string_view AEvent = {}, std::string_view AId = {}) {
    return Broadcast(TvynSSEEvent::Make(AData, AEvent, AId));
  }
  size_t Count() const { return FCount->load(); }
  // Events a subscriber did not take (its queue was full with ofRefuse).
  uint64_t Skipped() const { return FSkipped->load(); }

private:
  struct TSubscriber {
    uint64_t Id;
    TvynSSEWriter Writer;
  };
  struct TBucket {
    std::shared_ptr<TvynReactor> Reactor;
    std::vector<TSubscriber> Subscribers;  // the reactor's thread only
  };
  static void RemoveFromBucket(TBucket& ABucket, uint64_t AId);

  std::mutex FLock;
  std::unordered_map<const TvynReactor*, std::shared_ptr<TBucket>> FBuckets;
  std::shared_ptr<std::atomic<size_t>> FCount;
  std::shared_ptr<std::atomic<uint64_t>> FSkipped;
  std::atomic<uint64_t> FNextId{1};
};

}  // namespace vyn
