// Synchronisation objects beyond what the standard library offers.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "vynSystem.h"

namespace vyn {

// Many readers or one writer. The writing thread may take the write lock again and may
// also take the read lock (both count as nested writes); every Begin needs its End on
// the same thread. A reader must not ask for the write lock while it reads: two readers
// doing so would wait for each other for ever.
//
// A waiting writer keeps new readers out, so a steady flow of readers cannot starve it.
class TMultiReadExclusiveWriteSynchronizer : public TObject {
public:
  void BeginRead();
  void EndRead();
  void BeginWrite();
  void EndWrite();

private:
  bool HeldForWriting() const { return FWriteDepth > 0 && FWriter == std::this_thread::get_id(); }

  std::mutex FLock;
  std::condition_variable FChanged;
  int FReaders = 0;
  int FWaitingWriters = 0;
  int FWriteDepth = 0;
  std::thread::id FWriter;
};

}  // namespace vyn
