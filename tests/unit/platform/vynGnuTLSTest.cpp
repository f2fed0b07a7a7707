// The platform TLS provider and certificate stores when GnuTLS, loaded at run time, is
// missing or is not GnuTLS.
#include "vynSSPI.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vynCertStore.h"

namespace vyn {
namespace {

// What the provider and the stores answer when GnuTLS cannot be loaded, one word each.
std::string AnswersWithoutGnuTLS() {
  std::string out = InitSecurityInterfaceW() ? "table " : "no-table ";
  out += ToUtf8(SecurityInterfaceLoadError()) + " | ";
  out += CertOpenSystemStoreW(0, u"MY") ? "store " : "no-store ";
  out += CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"Root") ? "root " : "no-root ";
  uint8_t bytes[] = {0x30, 0x03, 0x02, 0x01, 0x03};
  const CRYPT_DATA_BLOB blob{sizeof bytes, bytes};
  out += PFXImportCertStore(&blob, u"", 0) ? "pfx " : "no-pfx ";
  // A store of encoded certificates needs no GnuTLS; finding by hash and verifying do.
  HCERTSTORE encoded = CertStoreFromEncoded(&blob, 1);
  uint8_t digest[20] = {};
  const CRYPT_HASH_BLOB hash{sizeof digest, digest};
  out += CertFindCertificateInStore(encoded, 0, 0, CERT_FIND_SHA1_HASH, &hash, nullptr) ? "found " : "not-found ";
  PCCERT_CONTEXT leaf = CertFindCertificateInStore(encoded, 0, 0, CERT_FIND_ANY, nullptr, nullptr);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  CertGetCertificateChain(nullptr, leaf, nullptr, nullptr, nullptr, 0, nullptr, &chain);
  CERT_CHAIN_POLICY_STATUS status{};
  out += CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, nullptr, &status) ? "verified" : "unverified";
  CertFreeCertificateChain(chain);
  CertFreeCertificateContext(leaf);
  CertCloseStore(encoded, 0);
  return out;
}

// GnuTLS is loaded once per process: each run starts a fresh one (the test binary again).
TEST(PlatformGnuTLS, WithoutTheLibraryNothingStartsAndNothingCrashes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* Library;
    const char* Answers;
  } cases[] = {
      {"/nonexistent/libgnutls.so.30",
       "no-table cannot load /nonexistent/libgnutls.so.30 \\(.*\\) \\| no-store no-root no-pfx not-found unverified"},
      {"libz.so.1", "no-table libz.so.1 has no gnutls_alert_get \\| no-store no-root no-pfx not-found unverified"},
  };
  for (const auto& k : cases) {
    EXPECT_EXIT(
        {
          ::setenv("VYN_GNUTLS_LIBRARY", k.Library, 1);
          std::fprintf(stderr, "%s\n", AnswersWithoutGnuTLS().c_str());
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), k.Answers);
  }
}

}  // namespace
}  // namespace vyn
