/*
 * Checks that every certificate-module wrapper in winsspi raises an Exception naming its function
 * when that function's entry in the CertFunctions table is empty. It also checks that the engine
 * reaches those functions only through the wrappers. TMissingFunction empties one entry for a
 * scope and puts the saved address back on destruction, so later cases and tests see the table
 * intact.
 */
#include "vynSSL_WinSSPI.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "vynSSL_SChannel.h"
#include "vynSystem.h"

namespace vyn {
namespace {

// Empties one entry of the module's export table for the life of the object.
class TMissingFunction {
public:
  explicit TMissingFunction(const char* AName) {
    // The whole table is scanned by exact name; with no match FEntry stays null and the destructor
    // restores nothing.
    for (TCertFunction& f : CertFunctions()) {
      if (std::strcmp(f.Name, AName) != 0) continue;
      FEntry = &f;
      FSaved = f.Address;
      f.Address = nullptr;
    }
  }
  ~TMissingFunction() {
    if (FEntry) FEntry->Address = FSaved;
  }
  TMissingFunction(const TMissingFunction&) = delete;
  TMissingFunction& operator=(const TMissingFunction&) = delete;
  bool Found() const { return FEntry != nullptr; }

private:
  TCertFunction* FEntry = nullptr;
  TCertProc FSaved = nullptr;
};

String MissingText(const char* AName) {
  return u"The function " + FromUtf8(AName) + u" is missing from the certificate module";
}

TEST(WinSSPI, AMissingFunctionIsAnErrorNamingIt) {
  const struct {
    const char* Name;
    std::function<void()> Call;
  } cases[] = {
      {"CertFreeCertificateContext", [] { winsspi::CertFreeCertificateContext(nullptr); }},
      {"CertDuplicateCertificateContext", [] { winsspi::CertDuplicateCertificateContext(nullptr); }},
      {"CertGetCertificateChain",
       [] { winsspi::CertGetCertificateChain(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr); }},
      {"CertVerifyCertificateChainPolicy",
       [] { winsspi::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, nullptr, nullptr, nullptr); }},
      {"CertFreeCertificateChain", [] { winsspi::CertFreeCertificateChain(nullptr); }},
      {"CertOpenStore", [] { winsspi::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, 0, u"MY"); }},
      {"CertOpenSystemStoreW", [] { winsspi::CertOpenSystemStoreW(0, u"MY"); }},
      {"CertFindCertificateInStore",
       [] { winsspi::CertFindCertificateInStore(nullptr, 0, 0, CERT_FIND_ANY, nullptr, nullptr); }},
      {"CertFindChainInStore",
       [] { winsspi::CertFindChainInStore(nullptr, 0, 0, CERT_CHAIN_FIND_BY_ISSUER, nullptr, nullptr); }},
      {"CertCloseStore", [] { winsspi::CertCloseStore(nullptr, 0); }},
      {"PFXImportCertStore", [] { winsspi::PFXImportCertStore(nullptr, nullptr, 0); }},
      {"CryptStringToBinaryW",
       [] { winsspi::CryptStringToBinaryW(u"00", 2, CRYPT_STRING_HEX, nullptr, nullptr, nullptr, nullptr); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    TMissingFunction missing(k.Name);
    // The run stops here if the name is not in the table, since the call would otherwise reach the
    // real function.
    ASSERT_TRUE(missing.Found());
    try {
      k.Call();
      ADD_FAILURE() << "the missing function was called";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), MissingText(k.Name));
    }
  }
  // Put back, the functions are reached again.
  uint8_t bytes[2] = {};
  uint32_t size = sizeof bytes;
  EXPECT_TRUE(winsspi::CryptStringToBinaryW(u"0A0b", 4, CRYPT_STRING_HEX, bytes, &size, nullptr, nullptr));
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(bytes[0], 0x0A);
  EXPECT_EQ(bytes[1], 0x0B);
}

// The engine reaches the module through the wrappers: a client certificate by
// thumbprint with the store function missing fails with its error, not a crash.
TEST(WinSSPI, TheEngineReportsAMissingFunction) {
  TMissingFunction missing("CertOpenStore");
  TSSLInfo info;
  // A 40-character hash has the length of a thumbprint, so the lookup goes on to open a store and
  // hits the emptied entry.
  info.CertHash = String(40, u'A');
  try {
    SChannelCertificateByHash(&info);
    ADD_FAILURE() << "the missing function was called";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), MissingText("CertOpenStore"));
  }
}

}  // namespace
}  // namespace vyn
