// Stand-in for the platform's certificate stores and chain policy (crypt32), over
// GnuTLS, loaded on first use (vynGnuTLS.h): without it no store opens, no PKCS#12 file
// imports and no chain verifies. A system store is a folder of PEM and PKCS#12 files:
//   <root>/<location>/<store name>/
// with <location> "CurrentUser" or "LocalMachine" and the store name as given ("MY",
// "Root", ...). <root> is $VYN_CERT_STORE_ROOT, else $XDG_CONFIG_HOME/vyn/certstores,
// else ~/.config/vyn/certstores. The "Root" stores also hold the system's trusted roots.
// A PEM file holds certificates; a private key in the same file (or in a ".key" file of
// the same stem) belongs to its first certificate. PKCS#12 files in a store folder must
// have no password.
//
// Only the calls, records and values the TLS handler uses are offered. Records keep the
// platform's field names so that code written against the platform reads the same.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vyn {

using HCERTSTORE = void*;
using ALG_ID = uint32_t;

struct CRYPT_DATA_BLOB {
  uint32_t cbData = 0;
  uint8_t* pbData = nullptr;
};
using CRYPT_HASH_BLOB = CRYPT_DATA_BLOB;
using CERT_NAME_BLOB = CRYPT_DATA_BLOB;  // a DER-encoded distinguished name

struct CERT_CONTEXT {
  uint32_t dwCertEncodingType;
  uint8_t* pbCertEncoded;  // DER
  uint32_t cbCertEncoded;
  void* pCertInfo;         // not decoded here: always null
  HCERTSTORE hCertStore;   // the store the certificate came from
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

inline constexpr uint32_t X509_ASN_ENCODING = 0x1;
inline constexpr uint32_t PKCS_7_ASN_ENCODING = 0x10000;
inline constexpr uintptr_t CERT_STORE_PROV_SYSTEM_W = 10;
inline constexpr uint32_t CERT_SYSTEM_STORE_CURRENT_USER = 0x10000;
inline constexpr uint32_t CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x20000;
inline constexpr uint32_t CERT_STORE_OPEN_EXISTING_FLAG = 0x4000;
inline constexpr uint32_t CERT_FIND_ANY = 0;
inline constexpr uint32_t CERT_FIND_SHA1_HASH = 0x10000;
inline constexpr uint32_t CERT_FIND_HASH = CERT_FIND_SHA1_HASH;
inline constexpr uint32_t CRYPT_STRING_HEX = 4;
inline constexpr uint32_t CERT_CHAIN_FIND_BY_ISSUER = 1;
inline constexpr uint32_t USAGE_MATCH_TYPE_AND = 0;
inline constexpr uint32_t USAGE_MATCH_TYPE_OR = 1;
inline constexpr uintptr_t CERT_CHAIN_POLICY_SSL = 4;
inline constexpr uint32_t AUTHTYPE_CLIENT = 1;
inline constexpr uint32_t AUTHTYPE_SERVER = 2;
// Checks of the SSL policy that the caller may switch off (fdwChecks).
inline constexpr uint32_t SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x100;
inline constexpr uint32_t SECURITY_FLAG_IGNORE_WRONG_USAGE = 0x200;
inline constexpr uint32_t SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x1000;
inline constexpr uint32_t SECURITY_FLAG_IGNORE_CERT_DATE_INVALID = 0x2000;

// Policy statuses.
inline constexpr uint32_t CERT_E_EXPIRED = 0x800B0101;
inline constexpr uint32_t CERT_E_UNTRUSTEDROOT = 0x800B0109;
inline constexpr uint32_t CERT_E_CHAINING = 0x800B010A;
inline constexpr uint32_t CERT_E_CN_NO_MATCH = 0x800B010F;
inline constexpr uint32_t CERT_E_WRONG_USAGE = 0x800B0110;
inline constexpr uint32_t TRUST_E_CERT_SIGNATURE = 0x80096004;
inline constexpr uint32_t CRYPT_E_REVOKED = 0x80092010;
inline constexpr uint32_t CRYPT_E_NOT_FOUND = 0x80092004;
inline constexpr uint32_t E_INVALIDARG = 0x80070057;

struct CERT_TRUST_STATUS {
  uint32_t dwErrorStatus = 0;
  uint32_t dwInfoStatus = 0;
};

struct CERT_CHAIN_ELEMENT {
  uint32_t cbSize;
  PCCERT_CONTEXT pCertContext;
  CERT_TRUST_STATUS TrustStatus;
};

struct CERT_SIMPLE_CHAIN {
  uint32_t cbSize;
  CERT_TRUST_STATUS TrustStatus;
  uint32_t cElement;
  CERT_CHAIN_ELEMENT** rgpElement;
};

struct CERT_CHAIN_CONTEXT {
  uint32_t cbSize;
  CERT_TRUST_STATUS TrustStatus;
  uint32_t cChain;
  CERT_SIMPLE_CHAIN** rgpChain;
};
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;

struct CERT_ENHKEY_USAGE {
  uint32_t cUsageIdentifier = 0;
  char** rgpszUsageIdentifier = nullptr;
};

struct CERT_USAGE_MATCH {
  uint32_t dwType = USAGE_MATCH_TYPE_AND;
  CERT_ENHKEY_USAGE Usage;
};

struct CERT_CHAIN_PARA {
  uint32_t cbSize = 0;
  CERT_USAGE_MATCH RequestedUsage;
};

struct SSL_EXTRA_CERT_CHAIN_POLICY_PARA {
  uint32_t cbSize = 0;
  uint32_t dwAuthType = 0;
  uint32_t fdwChecks = 0;
  const char16_t* pwszServerName = nullptr;
};

struct CERT_CHAIN_POLICY_PARA {
  uint32_t cbSize = 0;
  uint32_t dwFlags = 0;
  void* pvExtraPolicyPara = nullptr;
};

struct CERT_CHAIN_POLICY_STATUS {
  uint32_t cbSize = 0;
  uint32_t dwError = 0;
  int32_t lChainIndex = 0;
  int32_t lElementIndex = 0;
  void* pvExtraPolicyStatus = nullptr;
};

struct CERT_CHAIN_FIND_BY_ISSUER_PARA {
  uint32_t cbSize = 0;
  const char* pszUsageIdentifier = nullptr;
  uint32_t dwKeySpec = 0;
  uint32_t dwAcquirePrivateKeyFlags = 0;
  uint32_t cIssuer = 0;
  CERT_NAME_BLOB* rgIssuer = nullptr;
  void* pfnFindCallback = nullptr;
  void* pvFindArg = nullptr;
  uint32_t* pdwIssuerChainIndex = nullptr;
  uint32_t* pdwIssuerElementIndex = nullptr;
};

// Stores. A store lives while it is open or a certificate context of it exists.
HCERTSTORE CertOpenStore(uintptr_t lpszStoreProvider, uint32_t dwEncodingType, uintptr_t hCryptProv,
                         uint32_t dwFlags, const char16_t* pvPara);
// The current user's store of that name (hProv is unused).
HCERTSTORE CertOpenSystemStoreW(uintptr_t hProv, const char16_t* szSubsystemProtocol);
bool CertCloseStore(HCERTSTORE hCertStore, uint32_t dwFlags);
// A new context of the next certificate after pPrevCertContext that matches (the
// previous context is freed); null when none is left.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, uint32_t dwCertEncodingType,
                                          uint32_t dwFindFlags, uint32_t dwFindType, const void* pvFindPara,
                                          PCCERT_CONTEXT pPrevCertContext);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
bool CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
// A PKCS#12 file as a memory store. A null password and an empty one are different
// passwords.
HCERTSTORE PFXImportCertStore(const CRYPT_DATA_BLOB* pPFX, const char16_t* szPassword, uint32_t dwFlags);
// Hexadecimal text (blanks between the bytes allowed) into *pcbBinary bytes.
bool CryptStringToBinaryW(const char16_t* pszString, uint32_t cchString, uint32_t dwFlags, uint8_t* pbBinary,
                          uint32_t* pcbBinary, uint32_t* pdwSkip, uint32_t* pdwFlags);

// Chains. The chain holds the certificate and the certificates of hAdditionalStore
// (what the peer sent); trust is judged by the policy.
bool CertGetCertificateChain(void* hChainEngine, PCCERT_CONTEXT pCertContext, const void* pTime,
                             HCERTSTORE hAdditionalStore, const CERT_CHAIN_PARA* pChainPara, uint32_t dwFlags,
                             void* pvReserved, PCCERT_CHAIN_CONTEXT* ppChainContext);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);
// The SSL policy: trust in the Root stores (and the system's roots), validity dates,
// the requested usage and the server name. pPolicyStatus->dwError gets the status.
bool CertVerifyCertificateChainPolicy(uintptr_t pszPolicyOID, PCCERT_CHAIN_CONTEXT pChainContext,
                                      const CERT_CHAIN_POLICY_PARA* pPolicyPara,
                                      CERT_CHAIN_POLICY_STATUS* pPolicyStatus);
// The next certificate of the store (after pPrevChainContext, which is freed) that has a
// private key and whose issuer is one of the given names, as a one-element chain.
PCCERT_CHAIN_CONTEXT CertFindChainInStore(HCERTSTORE hCertStore, uint32_t dwCertEncodingType, uint32_t dwFindFlags,
                                          uint32_t dwFindType, const void* pvFindPara,
                                          PCCERT_CHAIN_CONTEXT pPrevChainContext);

// The module's export table: the functions above by name, for callers that reach them
// at run time. A test may empty an entry to stand for a module without that function.
using TCertProc = void (*)();
struct TCertFunction {
  const char* Name;
  TCertProc Address;
};
std::span<TCertFunction> CertFunctions();

// The folder that holds the stores.
std::string CertStoreRootFolder();

// For the security interface: the private key of a store's certificate, as an opaque
// GnuTLS private key (gnutls_x509_privkey_t), or null when the store has none for it.
void* CertContextPrivateKey(PCCERT_CONTEXT pCertContext);
// A memory store made from DER certificates (the peer's chain); owned by the caller.
HCERTSTORE CertStoreFromEncoded(const CRYPT_DATA_BLOB* pCerts, uint32_t cCerts);

}  // namespace vyn
