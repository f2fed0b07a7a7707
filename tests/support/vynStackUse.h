// The stack a thread has, seen from inside it, and a handler's use of it.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace vyn::test {

// The size of the calling thread's stack.
inline size_t OwnStackSize() {
  pthread_attr_t attributes;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
  }
  return size;
}

// Touches ABytes of the calling thread's stack, as a handler with large locals or deep
// recursion does (past the stack's end: a crash); returns 0.
template <size_t ABytes>
[[gnu::noinline]] int UseStack() {
  volatile char block[ABytes];
  for (size_t i = 0; i < ABytes; i += 512) block[i] = 0;
  block[ABytes - 1] = 0;
  return block[0] + block[ABytes - 1];
}

}  // namespace vyn::test
