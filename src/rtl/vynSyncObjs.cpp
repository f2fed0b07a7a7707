/*
 * Guards the reader count, the waiting-writer count and the write depth with its owner thread
 * under one mutex. Every Begin waits on one condition variable, which is notified when the last
 * reader leaves or the outermost write ends. When the writing thread enters again it only changes
 * the depth, and new readers wait while any writer waits.
 */
#include "vynSyncObjs.h"

namespace vyn {

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
  std::unique_lock<std::mutex> lock(FLock);
  if (HeldForWriting()) {
    ++FWriteDepth;
    return;
  }
  FChanged.wait(lock, [this] { return FWriteDepth == 0 && FWaitingWriters == 0; });
  ++FReaders;
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
  std::lock_guard<std::mutex> lock(FLock);
  if (HeldForWriting()) {
    --FWriteDepth;
    return;
  }
  if (--FReaders == 0) FChanged.notify_all();
}

void TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
  std::unique_lock<std::mutex> lock(FLock);
  if (HeldForWriting()) {
    ++FWriteDepth;
    return;
  }
  ++FWaitingWriters;
  FChanged.wait(lock, [this] { return FWriteDepth == 0 && FReaders == 0; });
  --FWaitingWriters;
  FWriteDepth = 1;
  FWriter = std::this_thread::get_id();
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
  std::lock_guard<std::mutex> lock(FLock);
  if (--FWriteDepth == 0) {
    FWriter = std::thread::id();
    FChanged.notify_all();
  }
}

}  // namespace vyn
