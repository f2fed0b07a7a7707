#include "vynSSEBroadcast.h"

#include <algorithm>

namespace vyn {

TvynSSEBroadcaster::TvynSSEBroadcaster()
    : FCount(std::make_shared<std::atomic<size_t>>(0)), FSkipped(std::make_shared<std::atomic<uint64_t>>(0)) {}

TvynSSEBroadcaster::~TvynSSEBroadcaster() {
  // The buckets may still be in tasks on the reactors; they let go of their writers there.
  std::lock_guard<std::mutex> lock(FLock);
  for (auto& [reactor, bucket] : FBuckets) {
    bucket->Reactor->Post([bucket = bucket] { bucket->Subscribers.clear(); });
  }
}

void TvynSSEBroadcaster::RemoveFromBucket(TBucket& ABucket, uint64_t AId) {
  auto& subs = ABucket.Subscribers;
  auto it = std::find_if(subs.begin(), subs.end(), [AId](const TSubscriber& s) { return s.Id == AId; });
  if (it == subs.end()) return;
  if (it != subs.end() - 1) *it = std::move(subs.back());
  subs.pop_back();
}

uint64_t TvynSSEBroadcaster::Subscribe(const TvynSSEWriter& AWriter) {
  const auto& exchange = AWriter.Response().Exchange();
  if (!exchange || !AWriter.IsOpen()) return 0;
  const std::shared_ptr<TvynReactor>& reactor = exchange->Loop();
  const uint64_t id = FNextId.fetch_add(1);
  std::shared_ptr<TBucket> bucket;
  {
    std::lock_guard<std::mutex> lock(FLock);
    auto& slot = FBuckets[reactor.get()];
    if (!slot) {
      slot = std::make_shared<TBucket>();
      slot->Reactor = reactor;
    }
    bucket = slot;
  }
  FCount->fetch_add(1);
  TvynSSEWriter writer = AWriter;
  std::weak_ptr<TBucket> weak = bucket;
  auto count = FCount;
  // Gone: leave the bucket (on the reactor's thread, where the bucket lives).
  writer.OnClose([weak, id, count] {
    if (auto b = weak.lock()) {
      const size_t before = b->Subscribers.size();
      RemoveFromBucket(*b, id);
      if (b->Subscribers.size() < before) count->fetch_sub(1);
    }
  });
  if (!exchange->RunInLoop([bucket, id, count, writer = std::move(writer)]() mutable {
        if (writer.IsOpen()) bucket->Subscribers.push_back({id, std::move(writer)});
        else count->fetch_sub(1);
      })) {
    FCount->fetch_sub(1);
    return 0;
  }
  return id;
}

void TvynSSEBroadcaster::Unsubscribe(uint64_t AId) {
  // The subscriber is in one of the buckets: each reactor looks in its own.
  std::vector<std::shared_ptr<TBucket>> buckets;
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto& [reactor, bucket] : FBuckets) buckets.push_back(bucket);
  }
  auto count = FCount;
  for (auto& bucket : buckets) {
    auto task = [bucket, AId, count] {
      const size_t before = bucket->Subscribers.size();
      RemoveFromBucket(*bucket, AId);
      if (bucket->Subscribers.size() < before) count->fetch_sub(1);
    };
    if (bucket->Reactor->InLoopThread()) task();
    else bucket->Reactor->Post(task);
  }
}

size_t TvynSSEBroadcaster::Broadcast(const TvynSSEEvent& AEvent) {
  if (AEvent.Empty()) return 0;
  std::vector<std::shared_ptr<TBucket>> buckets;
  {
    std::lock_guard<std::mutex> lock(FLock);
    buckets.reserve(FBuckets.size());
    for (auto& [reactor, bucket] : FBuckets) buckets.push_back(bucket);
  }
  const size_t count = FCount->load();
  auto skipped = FSkipped;
  for (auto& bucket : buckets) {
    auto task = [bucket, event = AEvent, skipped] {
      // A write may close its connection; the subscriber leaves after this batch (OnClose
      // runs deferred), so the list does not change under the loop.
      for (auto& s : bucket->Subscribers) {
        if (!s.Writer.Send(event) && s.Writer.IsOpen()) skipped->fetch_add(1);
      }
    };
    if (bucket->Reactor->InLoopThread()) task();
    else bucket->Reactor->Post(std::move(task));
  }
  return count;
}

}  // namespace vyn
