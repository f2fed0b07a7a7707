// Run-time access to the certificate functions of the platform's crypt32 module. Each
// wrapper finds its function by name on its first call and keeps where the module
// holds it; a function the module does not offer raises Exception naming it instead of
// calling a missing address. The module is part of the program here: there is nothing
// to load, and a missing function is the only failure.
#pragma once

#include "vynCertStore.h"

namespace vyn::winsspi {

bool CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
bool CertGetCertificateChain(void* hChainEngine, PCCERT_CONTEXT pCertContext, const void* pTime,
                             HCERTSTORE hAdditionalStore, const CERT_CHAIN_PARA* pChainPara, uint32_t dwFlags,
                             void* pvReserved, PCCERT_CHAIN_CONTEXT* ppChainContext);
bool CertVerifyCertificateChainPolicy(uintptr_t pszPolicyOID, PCCERT_CHAIN_CONTEXT pChainContext,
                                      const CERT_CHAIN_POLICY_PARA* pPolicyPara,
                                      CERT_CHAIN_POLICY_STATUS* pPolicyStatus);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);
HCERTSTORE CertOpenStore(uintptr_t lpszStoreProvider, uint32_t dwEncodingType, uintptr_t hCryptProv,
                         uint32_t dwFlags, const char16_t* pvPara);
HCERTSTORE CertOpenSystemStoreW(uintptr_t hProv, const char16_t* szSubsystemProtocol);
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, uint32_t dwCertEncodingType,
                                          uint32_t dwFindFlags, uint32_t dwFindType, const void* pvFindPara,
                                          PCCERT_CONTEXT pPrevCertContext);
PCCERT_CHAIN_CONTEXT CertFindChainInStore(HCERTSTORE hCertStore, uint32_t dwCertEncodingType, uint32_t dwFindFlags,
                                          uint32_t dwFindType, const void* pvFindPara,
                                          PCCERT_CHAIN_CONTEXT pPrevChainContext);
bool CertCloseStore(HCERTSTORE hCertStore, uint32_t dwFlags);
HCERTSTORE PFXImportCertStore(const CRYPT_DATA_BLOB* pPFX, const char16_t* szPassword, uint32_t dwFlags);
bool CryptStringToBinaryW(const char16_t* pszString, uint32_t cchString, uint32_t dwFlags, uint8_t* pbBinary,
                          uint32_t* pcbBinary, uint32_t* pdwSkip, uint32_t* pdwFlags);

}  // namespace vyn::winsspi
