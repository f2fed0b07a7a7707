// The crypto hook table as a test needs it: the hooks the OpenSSL binding installed at
// start, replaced for one test and put back afterwards, with the binding shut down
// again so that the next test finds the process as a program does.
#pragma once

#include "vynIdHash.h"
#include "vynIdSSLOpenSSLHeaders.h"

namespace vyn::test {

class TCryptoHooksScope {
public:
  TCryptoHooksScope() : FSaved(CryptoHooks()) {}
  ~TCryptoHooksScope() {
    CryptoHooks() = FSaved;
    OpenSSLShutdown();
  }
  TCryptoHooksScope(const TCryptoHooksScope&) = delete;
  TCryptoHooksScope& operator=(const TCryptoHooksScope&) = delete;

  // The hooks as the binding installed them.
  const TIdCryptoHooks& Installed() const { return FSaved; }
  // No crypto library: every hook reports it absent, so the own code computes.
  void UseNoLibrary() { CryptoHooks() = DefaultCryptoHooks(); }
  // The installed hooks with the library started; false when it cannot be.
  bool UseOpenSSL() {
    CryptoHooks() = FSaved;
    return OpenSSLStartup();
  }
  // The installed hooks, answering that the library runs in FIPS mode.
  void UseFIPSMode() {
    CryptoHooks() = FSaved;
    CryptoHooks().FIPSMode = [] { return true; };
  }

private:
  TIdCryptoHooks FSaved;
};

}  // namespace vyn::test
