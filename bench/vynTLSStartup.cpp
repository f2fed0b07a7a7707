// vyn_tls_startup: what TLS costs a program's start, step by step, in one fresh process:
// loading OpenSSL, the first client context (the library's start and the roots), and a
// second context set up alike (shared with the first). bench/run runs it once per start-up
// run and prints the medians.
//   vyn_tls_startup [--ca FILE]
// Prints "load_ms L first_context_ms F next_context_ms N".
#include <chrono>
#include <cstdio>
#include <cstring>

#include "vynIdSSLOpenSSL.h"
#include "vynIdSSLOpenSSLHeaders.h"

using namespace vyn;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point AStart) {
  return std::chrono::duration<double, std::milli>(Clock::now() - AStart).count();
}

// A client context as ssecat makes one for a verified https stream.
double SetUpContext(TIdSSLContext& AContext, const char* ACAFile) {
  const Clock::time_point start = Clock::now();
  AContext.SetMode(sslmClient);
  AContext.SetMethod(sslvSSLv23);
  AContext.SetSSLVersions({sslvTLSv1_2, sslvTLSv1_3});
  AContext.SetVerifyMode({sslvrfPeer});
  if (ACAFile) AContext.SetRootCertFile(FromUtf8(ACAFile));
  AContext.SetUpContext(sslCtxClient);
  return MsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  const char* ca = argc == 3 && std::strcmp(argv[1], "--ca") == 0 ? argv[2] : nullptr;
  if (argc != 1 && !ca) {
    std::fprintf(stderr, "usage: %s [--ca FILE]\n", argv[0]);
    return 2;
  }
  const Clock::time_point start = Clock::now();
  if (!OpenSSLStartup()) {
    std::fprintf(stderr, "vyn_tls_startup: OpenSSL does not load\n");
    return 1;
  }
  const double load = MsSince(start);
  TIdSSLContext first, next;
  const double firstMs = SetUpContext(first, ca);
  const double nextMs = SetUpContext(next, ca);
  std::printf("load_ms %.3f first_context_ms %.3f next_context_ms %.3f\n", load, firstMs, nextMs);
  return 0;
}
