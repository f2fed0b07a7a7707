/*
 * Wraps certificate functions that are reached through a table of named addresses. Each wrapper,
 * on its first call, searches CertFunctions() for the entry with its own name and keeps a pointer
 * to that entry's address slot. Every later call reads the slot, converts the address to the
 * matching function type and forwards the arguments and result unchanged. A missing entry or an
 * empty address raises Exception naming the function rather than calling through null.
 */
#include "vynSSL_WinSSPI.h"

#include <cstring>

#include "vynSysUtils.h"
#include "vynSystem.h"

namespace vyn::winsspi {

namespace {

// One function of the module: where the module holds its address, found by name once.
class TModuleFunction {
public:
  // The whole table is scanned with no early exit, so with duplicate names the last matching entry
  // wins. No match leaves FSlot null.
  explicit TModuleFunction(const char* AName) : FName(AName) {
    for (TCertFunction& f : CertFunctions())
      if (std::strcmp(f.Name, AName) == 0) FSlot = &f.Address;
  }
  template <typename F>
  F* Get() const {
    // The slot is read on every call, not only at construction. An address filled into the table
    // after the first lookup is therefore still used, and a null slot or null address raises
    // before anything is called.
    if (!FSlot || !*FSlot)
      throw Exception(Format(u"The function %s is missing from the certificate module", {FromUtf8(FName)}));
    // The target type F comes from the macro, so the cast matches the declaration of the same
    // name.
    return reinterpret_cast<F*>(*FSlot);
  }

private:
  const char* FName;
  // Points at the table entry's address field, not at a copy, which is why later changes to the
  // table are seen.
  TCertProc* FSlot = nullptr;
};

}  // namespace

// #AName stringizes the token, so CertOpenStore is looked up as "CertOpenStore". The
// function-local static runs that lookup once per wrapper, on its first call, and C++11 makes that
// first initialization thread-safe. decltype(vyn::AName) types the call by the declaration of that
// name in namespace vyn.
#define VYN_MODULE_CALL(AName, ...)                      \
  static const TModuleFunction function(#AName);         \
  return function.Get<decltype(vyn::AName)>()(__VA_ARGS__)

// Each wrapper holds its own static lookup, separate from every other wrapper's.
bool CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
  VYN_MODULE_CALL(CertFreeCertificateContext, pCertContext);
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
  VYN_MODULE_CALL(CertDuplicateCertificateContext, pCertContext);
}

bool CertGetCertificateChain(void* hChainEngine, PCCERT_CONTEXT pCertContext, const void* pTime,
                             HCERTSTORE hAdditionalStore, const CERT_CHAIN_PARA* pChainPara, uint32_t dwFlags,
                             void* pvReserved, PCCERT_CHAIN_CONTEXT* ppChainContext) {
  VYN_MODULE_CALL(CertGetCertificateChain, hChainEngine, pCertContext, pTime, hAdditionalStore, pChainPara, dwFlags,
                  pvReserved, ppChainContext);
}

bool CertVerifyCertificateChainPolicy(uintptr_t pszPolicyOID, PCCERT_CHAIN_CONTEXT pChainContext,
                                      const CERT_CHAIN_POLICY_PARA* pPolicyPara,
                                      CERT_CHAIN_POLICY_STATUS* pPolicyStatus) {
  VYN_MODULE_CALL(CertVerifyCertificateChainPolicy, pszPolicyOID, pChainContext, pPolicyPara, pPolicyStatus);
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
  VYN_MODULE_CALL(CertFreeCertificateChain, pChainContext);
}

HCERTSTORE CertOpenStore(uintptr_t lpszStoreProvider, uint32_t dwEncodingType, uintptr_t hCryptProv,
                         uint32_t dwFlags, const char16_t* pvPara) {
  VYN_MODULE_CALL(CertOpenStore, lpszStoreProvider, dwEncodingType, hCryptProv, dwFlags, pvPara);
}

HCERTSTORE CertOpenSystemStoreW(uintptr_t hProv, const char16_t* szSubsystemProtocol) {
  VYN_MODULE_CALL(CertOpenSystemStoreW, hProv, szSubsystemProtocol);
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, uint32_t dwCertEncodingType,
                                          uint32_t dwFindFlags, uint32_t dwFindType, const void* pvFindPara,
                                          PCCERT_CONTEXT pPrevCertContext) {
  VYN_MODULE_CALL(CertFindCertificateInStore, hCertStore, dwCertEncodingType, dwFindFlags, dwFindType, pvFindPara,
                  pPrevCertContext);
}

PCCERT_CHAIN_CONTEXT CertFindChainInStore(HCERTSTORE hCertStore, uint32_t dwCertEncodingType, uint32_t dwFindFlags,
                                          uint32_t dwFindType, const void* pvFindPara,
                                          PCCERT_CHAIN_CONTEXT pPrevChainContext) {
  VYN_MODULE_CALL(CertFindChainInStore, hCertStore, dwCertEncodingType, dwFindFlags, dwFindType, pvFindPara,
                  pPrevChainContext);
}

bool CertCloseStore(HCERTSTORE hCertStore, uint32_t dwFlags) { VYN_MODULE_CALL(CertCloseStore, hCertStore, dwFlags); }

HCERTSTORE PFXImportCertStore(const CRYPT_DATA_BLOB* pPFX, const char16_t* szPassword, uint32_t dwFlags) {
  VYN_MODULE_CALL(PFXImportCertStore, pPFX, szPassword, dwFlags);
}

bool CryptStringToBinaryW(const char16_t* pszString, uint32_t cchString, uint32_t dwFlags, uint8_t* pbBinary,
                          uint32_t* pcbBinary, uint32_t* pdwSkip, uint32_t* pdwFlags) {
  VYN_MODULE_CALL(CryptStringToBinaryW, pszString, cchString, dwFlags, pbBinary, pcbBinary, pdwSkip, pdwFlags);
}

#undef VYN_MODULE_CALL

}  // namespace vyn::winsspi
