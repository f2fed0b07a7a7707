/*
 * Starts POSIX threads with a chosen stack size and wraps them in TThread, which behaves like
 * std::thread. The constructor moves the work into a heap-allocated std::function and hands its
 * pointer to the new thread; RunWork takes ownership of it, runs it and deletes it. A process-wide
 * atomic holds the stack size that TThread uses by default. Join, Detach and moving clear the
 * started flag; destroying or move-assigning over a thread that is still started terminates the
 * program. Any failing pthread call raises EThread with the strerror text.
 */
#include "vynThreads.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

namespace vyn {

namespace {

// Read each time a TThread is constructed with the default argument, so a change affects only
// threads started after it.
std::atomic<size_t> GThreadStackSize{kDefaultThreadStackSize};

void* RunWork(void* AWork) {
  const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(AWork));
  (*work)();  // an escaping exception ends the program, as with std::thread
  return nullptr;
}

[[noreturn]] void Fail(const char* AWhat, int AError) {
  EThread::Toss(FromUtf8(std::string(AWhat) + ": " + std::strerror(AError)));
}

// Raises the size to the platform minimum, then rounds it up to whole pages. With 4096-byte pages
// and a minimum below it, 300000 becomes (300000+4095)/4096 = 74 pages, which is 303104 bytes.
size_t WholeStack(size_t ABytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t least = static_cast<size_t>(PTHREAD_STACK_MIN);
  const size_t bytes = ABytes < least ? least : ABytes;
  return (bytes + page - 1) / page * page;
}

}  // namespace

void SetThreadStackSize(size_t ABytes) { GThreadStackSize = ABytes; }

size_t ThreadStackSize() { return GThreadStackSize; }

TThread::TThread(std::function<void()> AWork, size_t AStackSize) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // A size of 0 keeps the platform default. A failing setstacksize skips pthread_create, and its
  // error is reported instead.
  int error = AStackSize ? pthread_attr_setstacksize(&attributes, WholeStack(AStackSize)) : 0;
  auto work = std::make_unique<std::function<void()>>(std::move(AWork));
  // Until creation succeeds the unique_ptr still owns the work, so the exception that Fail throws
  // frees it.
  if (error == 0) error = pthread_create(&FHandle, &attributes, RunWork, work.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) Fail("Cannot start a thread", error);
  work.release();  // the thread owns it now
  FStarted = true;
}

// A thread that was never joined or detached ends the program, as std::thread does.
TThread::~TThread() {
  if (FStarted) std::terminate();
}

TThread::TThread(TThread&& AOther) noexcept : FHandle(AOther.FHandle), FStarted(AOther.FStarted) {
  AOther.FStarted = false;
}

TThread& TThread::operator=(TThread&& AOther) noexcept {
  if (FStarted) std::terminate();
  FHandle = AOther.FHandle;
  FStarted = AOther.FStarted;
  AOther.FStarted = false;
  return *this;
}

void TThread::Join() {
  // Joining a thread that was never started, or was already joined, reports EINVAL through Fail.
  const int error = FStarted ? pthread_join(FHandle, nullptr) : EINVAL;
  if (error != 0) Fail("Cannot join the thread", error);
  FStarted = false;
}

void TThread::Detach() {
  const int error = FStarted ? pthread_detach(FHandle) : EINVAL;
  if (error != 0) Fail("Cannot detach the thread", error);
  FStarted = false;
}

// Joining from the thread itself could not succeed, so that case detaches and the work ends by
// returning.
void TThread::Finish() {
  if (IsCurrent())
    Detach();
  else if (FStarted)
    Join();
}

// The handle is checked only when started, because FHandle has no meaning before a start or after
// a join or detach.
bool TThread::IsCurrent() const { return FStarted && pthread_equal(FHandle, pthread_self()); }

}  // namespace vyn
