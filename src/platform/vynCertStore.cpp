/*
 * Provides, over GnuTLS and folders of certificate files, the Windows CryptoAPI certificate calls
 * of the same names, which CertFunctions hands out by name. A store is a reference-counted TStore:
 * its handle and every certificate context taken from it hold one reference each, and the last
 * Release deletes it. System stores map to a folder under CertStoreRootFolder and reread their
 * files whenever a search starts from the beginning; memory stores made from PKCS#12 data or
 * encoded certificates never reread. Chains wrap contexts for CertVerifyCertificateChainPolicy,
 * which verifies them against the system roots plus both Root folders and maps the GnuTLS result
 * to a policy error code.
 */
#include "vynCertStore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "vynGnuTLS.h"
#include "vynSystem.h"

namespace vyn {

namespace {

// Frees a private key through the loaded GnuTLS; TKey lets one key be shared by a store entry and
// every context copied from it.
struct TKeyDeleter {
  void operator()(gnutls_x509_privkey_int* AKey) const { GnuTLS().gnutls_x509_privkey_deinit(AKey); }
};
using TKey = std::shared_ptr<gnutls_x509_privkey_int>;

struct TEntry {
  std::vector<uint8_t> Der;
  TKey Key;  // null when the store holds no key for the certificate
};

// A store: its certificates in file order. Open handles and contexts count as references.
// A system store reads its folder afresh whenever a search starts, so that a store
// opened once for the process sees certificates added later.
struct TStore {
  // Starts at 1 for the handle the opener receives.
  int Refs = 1;
  std::vector<TEntry> Entries;
  std::filesystem::path Folder;  // empty for a memory store
};

// A context is a copy of one entry; it keeps its store alive.
struct TContext : CERT_CONTEXT {
  // The owning store, kept alive by the reference NewContext took; CertFreeCertificateContext
  // drops it.
  TStore* Store;
  // Position in Store->Entries when the context was made, used to resume a search after this
  // context.
  size_t Index;
  // The context's own copy of the DER, which pbCertEncoded points into, so the context stays valid
  // when the store rereads its entries.
  std::vector<uint8_t> Der;
  TKey Key;
};

struct TChain : CERT_CHAIN_CONTEXT {
  CERT_SIMPLE_CHAIN Simple{};
  CERT_SIMPLE_CHAIN* SimpleList[1]{};
  // Sized once in NewChain before ElementList takes element addresses; growing it afterwards would
  // leave those pointers dangling.
  std::vector<CERT_CHAIN_ELEMENT> Elements;
  std::vector<CERT_CHAIN_ELEMENT*> ElementList;
  std::vector<std::string> Usages;
  bool UsageAny = true;  // OR over Usages
};

// Called when the handle closes and for every freed context; the store is deleted on the last of
// these.
void Release(TStore* AStore) {
  if (--AStore->Refs == 0) delete AStore;
}

// Builds from a DER copy and a shared key rather than from the entry, so
// CertDuplicateCertificateContext can copy a context from its own data. pCertInfo stays null:
// callers get only the encoded bytes.
TContext* NewContext(TStore* AStore, size_t AIndex, const std::vector<uint8_t>& ADer, const TKey& AKey) {
  auto* c = new TContext{};
  c->dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  c->Der = ADer;
  c->pbCertEncoded = c->Der.data();
  c->cbCertEncoded = static_cast<uint32_t>(c->Der.size());
  c->pCertInfo = nullptr;
  c->hCertStore = AStore;
  c->Store = AStore;
  c->Index = AIndex;
  c->Key = AKey;
  // Each context adds one reference, so a store closed while contexts are open lives until the
  // last of them is freed.
  ++AStore->Refs;
  return c;
}

TContext* NewContext(TStore* AStore, size_t AIndex) {
  const TEntry& e = AStore->Entries[AIndex];
  return NewContext(AStore, AIndex, e.Der, e.Key);
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  // A file that cannot be opened yields no bytes, which the importers below then reject.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

gnutls_datum_t Datum(const std::vector<uint8_t>& ABytes) {
  return {const_cast<unsigned char*>(ABytes.data()), static_cast<unsigned>(ABytes.size())};
}

std::vector<uint8_t> ExportDer(gnutls_x509_crt_t ACert) {
  gnutls_datum_t out{};
  std::vector<uint8_t> der;
  // A failed export leaves the DER empty; the callers still append the entry.
  if (GnuTLS().gnutls_x509_crt_export2(ACert, GNUTLS_X509_FMT_DER, &out) == 0) {
    der.assign(out.data, out.data + out.size);
    GnuTLS().gnutls_free(out.data);
  }
  return der;
}

TKey ImportKey(const std::vector<uint8_t>& ABytes) {
  gnutls_x509_privkey_t key = nullptr;
  if (GnuTLS().gnutls_x509_privkey_init(&key) != 0) return nullptr;
  TKey owned(key, TKeyDeleter());
  const gnutls_datum_t d = Datum(ABytes);
  // PEM is tried first, then DER; only unencrypted keys import, and failure of both yields a null
  // key, not an error.
  if (GnuTLS().gnutls_x509_privkey_import2(key, &d, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN) != 0 &&
      GnuTLS().gnutls_x509_privkey_import2(key, &d, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN) != 0)
    return nullptr;
  return owned;
}

// Appends the certificates of PEM or DER bytes; a key in the same bytes (or AKeyBytes)
// goes to the first of them.
void AddCertificates(TStore& AStore, const std::vector<uint8_t>& ABytes, const std::vector<uint8_t>& AKeyBytes) {
  gnutls_x509_crt_t* list = nullptr;
  unsigned count = 0;
  const gnutls_datum_t d = Datum(ABytes);
  // The same PEM-then-DER fallback as for keys; bytes that are neither add nothing.
  if (GnuTLS().gnutls_x509_crt_list_import2(&list, &count, &d, GNUTLS_X509_FMT_PEM, 0) != 0 &&
      GnuTLS().gnutls_x509_crt_list_import2(&list, &count, &d, GNUTLS_X509_FMT_DER, 0) != 0)
    return;
  // With no separate key file the certificate bytes themselves are searched for a key, as in a PEM
  // file holding both.
  TKey key = ImportKey(AKeyBytes.empty() ? ABytes : AKeyBytes);
  for (unsigned i = 0; i < count; ++i) {
    // Only the first certificate gets the key; a file with leaf, intermediate and root yields
    // three entries, of which only the leaf can be found by CertFindChainInStore.
    AStore.Entries.push_back({ExportDer(list[i]), i == 0 ? key : nullptr});
    GnuTLS().gnutls_x509_crt_deinit(list[i]);
  }
  GnuTLS().gnutls_free(list);
}

// The certificates and the key of a PKCS#12 file; false when the password does not
// open it.
bool AddPKCS12(TStore& AStore, const std::vector<uint8_t>& ABytes, const char* APassword) {
  gnutls_pkcs12_t p12 = nullptr;
  if (GnuTLS().gnutls_pkcs12_init(&p12) != 0) return false;
  const gnutls_datum_t d = Datum(ABytes);
  bool ok = GnuTLS().gnutls_pkcs12_import(p12, &d, GNUTLS_X509_FMT_DER, 0) == 0;
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t* chain = nullptr;
  unsigned chainSize = 0;
  // A wrong password makes the parse fail, and nothing is appended.
  if (ok) ok = GnuTLS().gnutls_pkcs12_simple_parse(p12, APassword, &key, &chain, &chainSize, nullptr, nullptr, nullptr, 0) == 0;
  GnuTLS().gnutls_pkcs12_deinit(p12);
  if (!ok) return false;
  TKey owned(key, TKeyDeleter());
  for (unsigned i = 0; i < chainSize; ++i) {
    // As with PEM files, the key goes to the first certificate of the parsed chain only.
    AStore.Entries.push_back({ExportDer(chain[i]), i == 0 ? owned : nullptr});
    GnuTLS().gnutls_x509_crt_deinit(chain[i]);
  }
  GnuTLS().gnutls_free(chain);
  // True only when at least one certificate was added.
  return chainSize > 0;
}

bool HasExtension(const std::filesystem::path& APath, std::initializer_list<const char*> AExtensions) {
  std::string ext = APath.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(AExtensions.begin(), AExtensions.end(), [&](const char* e) { return ext == e; });
}

void LoadFolder(TStore& AStore, const std::filesystem::path& AFolder) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // Errors of the directory walk go to ec and end it quietly; only regular files are kept.
  for (const auto& entry : std::filesystem::directory_iterator(AFolder, ec))
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  // Sorting by path makes the entry order, and so which certificate a search finds first,
  // independent of the directory's listing order.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    if (HasExtension(file, {".pem", ".crt", ".cer"})) {
      std::filesystem::path keyFile = file;
      // A certificate's key lies beside it with the same stem, e.g. "client.pem" with
      // "client.key"; key files are never loaded as certificates themselves.
      keyFile.replace_extension(".key");
      AddCertificates(AStore, ReadFile(file), std::filesystem::exists(keyFile, ec) ? ReadFile(keyFile)
                                                                                     : std::vector<uint8_t>());
    } else if (HasExtension(file, {".p12", ".pfx"})) {
      // A file is tried first with no password and then with the empty one; a file that needs any
      // other password adds nothing.
      AddPKCS12(AStore, ReadFile(file), nullptr) || AddPKCS12(AStore, ReadFile(file), "");
    }
  }
}

// E.g. location local machine and name "My" give "<root>/LocalMachine/My"; any location other than
// local machine maps to CurrentUser.
std::filesystem::path StoreFolder(uint32_t ALocation, const std::string& AName) {
  return std::filesystem::path(CertStoreRootFolder()) /
         (ALocation == CERT_SYSTEM_STORE_LOCAL_MACHINE ? "LocalMachine" : "CurrentUser") / AName;
}

// Compared without case, so "ROOT" and "Root" both count.
bool IsRootStore(const std::string& AName) {
  std::string lower = AName;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "root";
}

TStore* OpenSystemStore(uint32_t ALocation, const std::string& AName, bool AMustExist) {
  const std::filesystem::path folder = StoreFolder(ALocation, AName);
  std::error_code ec;
  const bool exists = std::filesystem::is_directory(folder, ec);
  // The root stores always exist: they fall back to the system's trusted roots, which
  // the policy check adds itself.
  if (!exists && AMustExist && !IsRootStore(AName)) return nullptr;
  // Every later search needs GnuTLS, so a failed load opens nothing.
  if (!LoadGnuTLS()) return nullptr;
  auto* store = new TStore;
  // The folder is only recorded here; its files are read at the first search, through Refresh.
  store->Folder = folder;
  return store;
}

void Refresh(TStore& AStore) {
  if (AStore.Folder.empty()) return;
  // Entries are dropped before rereading, so certificates removed from the folder vanish; contexts
  // already handed out keep their own DER and key.
  AStore.Entries.clear();
  std::error_code ec;
  // A folder that does not exist, such as a Root store opened without one, leaves the store empty.
  if (std::filesystem::is_directory(AStore.Folder, ec)) LoadFolder(AStore, AStore.Folder);
}

struct TCertDeleter {
  void operator()(gnutls_x509_crt_int* ACert) const { GnuTLS().gnutls_x509_crt_deinit(ACert); }
};
using TCert = std::unique_ptr<gnutls_x509_crt_int, TCertDeleter>;

// Returns null when allocation or DER parsing fails; the unique_ptr frees the certificate on the
// parse failure path.
TCert ImportDer(const uint8_t* AData, size_t ASize) {
  gnutls_x509_crt_t cert = nullptr;
  if (GnuTLS().gnutls_x509_crt_init(&cert) != 0) return nullptr;
  TCert owned(cert);
  const gnutls_datum_t d{const_cast<unsigned char*>(AData), static_cast<unsigned>(ASize)};
  if (GnuTLS().gnutls_x509_crt_import(cert, &d, GNUTLS_X509_FMT_DER) != 0) return nullptr;
  return owned;
}

// The policy's one status for a GnuTLS verification result: a broken signature first,
// then revocation, trust, dates, usage and the name, as far as the caller checks them.
uint32_t PolicyStatus(unsigned AStatus, uint32_t AChecks) {
  // Signature and revocation failures come first and no check flag hides them; a status of expired
  // plus unknown signer, with SECURITY_FLAG_IGNORE_UNKNOWN_CA set, yields CERT_E_EXPIRED.
  if (AStatus & GNUTLS_CERT_SIGNATURE_FAILURE) return TRUST_E_CERT_SIGNATURE;
  if (AStatus & GNUTLS_CERT_REVOKED) return CRYPT_E_REVOKED;
  if ((AStatus & (GNUTLS_CERT_SIGNER_NOT_FOUND | GNUTLS_CERT_SIGNER_NOT_CA | GNUTLS_CERT_INSECURE_ALGORITHM)) &&
      !(AChecks & SECURITY_FLAG_IGNORE_UNKNOWN_CA))
    return CERT_E_UNTRUSTEDROOT;
  if ((AStatus & (GNUTLS_CERT_EXPIRED | GNUTLS_CERT_NOT_ACTIVATED)) &&
      !(AChecks & SECURITY_FLAG_IGNORE_CERT_DATE_INVALID))
    return CERT_E_EXPIRED;
  if ((AStatus & GNUTLS_CERT_PURPOSE_MISMATCH) && !(AChecks & SECURITY_FLAG_IGNORE_WRONG_USAGE))
    return CERT_E_WRONG_USAGE;
  if ((AStatus & GNUTLS_CERT_UNEXPECTED_OWNER) && !(AChecks & SECURITY_FLAG_IGNORE_CERT_CN_INVALID))
    return CERT_E_CN_NO_MATCH;
  // Zero means the chain passed every check the caller did not waive.
  return 0;
}

// The trusted roots: the system's and those of both Root store folders.
gnutls_x509_trust_list_t TrustedRoots() {
  gnutls_x509_trust_list_t list = nullptr;
  if (GnuTLS().gnutls_x509_trust_list_init(&list, 0) != 0) return nullptr;
  // Its result is not checked, so a system without a root bundle still gets the Root folder
  // certificates.
  GnuTLS().gnutls_x509_trust_list_add_system_trust(list, 0, 0);
  for (uint32_t location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
    // A temporary store read afresh on every verification, so certificates added to a Root folder
    // count at once.
    TStore store;
    std::error_code ec;
    const auto folder = StoreFolder(location, "Root");
    if (std::filesystem::is_directory(folder, ec)) LoadFolder(store, folder);
    for (const TEntry& e : store.Entries) {
      const gnutls_datum_t d = Datum(e.Der);
      GnuTLS().gnutls_x509_trust_list_add_trust_mem(list, &d, nullptr, GNUTLS_X509_FMT_DER, 0, 0);
    }
  }
  return list;
}

// The raw DER bytes of the issuer name, compared byte for byte against the server's list; empty
// when the certificate does not parse.
std::vector<uint8_t> IssuerOf(const std::vector<uint8_t>& ADer) {
  std::vector<uint8_t> issuer;
  TCert cert = ImportDer(ADer.data(), ADer.size());
  gnutls_datum_t dn{};
  if (cert && GnuTLS().gnutls_x509_crt_get_raw_issuer_dn(cert.get(), &dn) == 0) {
    issuer.assign(dn.data, dn.data + dn.size);
    GnuTLS().gnutls_free(dn.data);
  }
  return issuer;
}

// Whether the certificate may be used for AUsage (an extended key usage identifier): a
// certificate without the extension may be used for anything.
bool HasUsage(const std::vector<uint8_t>& ADer, const char* AUsage) {
  TCert cert = ImportDer(ADer.data(), ADer.size());
  if (!cert) return false;
  for (unsigned i = 0;; ++i) {
    char oid[128];
    size_t size = sizeof oid;
    const int rc = GnuTLS().gnutls_x509_crt_get_key_purpose_oid(cert.get(), i, oid, &size, nullptr);
    // Running out at index 0 means the certificate has no extended key usage and may serve any
    // purpose; running out later means none matched.
    if (rc == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) return i == 0;
    if (rc < 0) return false;
    // The any-purpose identifier also counts as a match.
    if (std::strcmp(oid, AUsage) == 0 || std::strcmp(oid, GNUTLS_KP_ANY) == 0) return true;
  }
}

}  // namespace

std::string CertStoreRootFolder() {
  // Precedence: VYN_CERT_STORE_ROOT, then XDG_CONFIG_HOME/vyn/certstores, then
  // HOME/.config/vyn/certstores; empty variables are skipped, and with no HOME the path starts at
  // "/.config".
  if (const char* root = std::getenv("VYN_CERT_STORE_ROOT"); root && *root) return root;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    return std::string(config) + "/vyn/certstores";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/vyn/certstores";
}

HCERTSTORE CertOpenStore(uintptr_t lpszStoreProvider, uint32_t, uintptr_t, uint32_t dwFlags, const char16_t* pvPara) {
  // Only the system-store provider with a store name is served; encoding type and crypto provider
  // are ignored.
  if (lpszStoreProvider != CERT_STORE_PROV_SYSTEM_W || !pvPara) return nullptr;
  // Only the current-user and local-machine bits of dwFlags choose the location; the open-existing
  // flag makes a missing folder fail, except for Root.
  return OpenSystemStore(dwFlags & (CERT_SYSTEM_STORE_CURRENT_USER | CERT_SYSTEM_STORE_LOCAL_MACHINE),
                         ToUtf8(pvPara), (dwFlags & CERT_STORE_OPEN_EXISTING_FLAG) != 0);
}

HCERTSTORE CertOpenSystemStoreW(uintptr_t, const char16_t* szSubsystemProtocol) {
  if (!szSubsystemProtocol) return nullptr;
  // Always the current user's store, never required to exist.
  return OpenSystemStore(CERT_SYSTEM_STORE_CURRENT_USER, ToUtf8(szSubsystemProtocol), false);
}

bool CertCloseStore(HCERTSTORE hCertStore, uint32_t) {
  // Drops the handle's reference only; the store lives on while contexts from it are open.
  if (hCertStore) Release(static_cast<TStore*>(hCertStore));
  return true;
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, uint32_t, uint32_t, uint32_t dwFindType,
                                          const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext) {
  auto* store = static_cast<TStore*>(hCertStore);
  size_t from = 0;
  // Passing the previous context continues after it and frees it, so the caller must not free it
  // again.
  if (pPrevCertContext) {
    from = static_cast<const TContext*>(pPrevCertContext)->Index + 1;
    CertFreeCertificateContext(pPrevCertContext);
  }
  if (!store) return nullptr;
  // Only a search from the start rereads a system store; continuing keeps the same entries, so
  // indexes stay consistent across one enumeration.
  if (from == 0) Refresh(*store);
  for (size_t i = from; i < store->Entries.size(); ++i) {
    // CERT_FIND_ANY returns each entry in turn; find types other than these two find nothing.
    if (dwFindType == CERT_FIND_ANY) return NewContext(store, i);
    if (dwFindType == CERT_FIND_SHA1_HASH && pvFindPara && LoadGnuTLS()) {
      const auto* hash = static_cast<const CRYPT_HASH_BLOB*>(pvFindPara);
      uint8_t digest[20];
      const std::vector<uint8_t>& der = store->Entries[i].Der;
      // The blob must be exactly 20 bytes, the SHA-1 size, and is compared against a hash of the
      // stored DER.
      if (GnuTLS().gnutls_hash_fast(GNUTLS_DIG_SHA1, der.data(), der.size(), digest) == 0 && hash->cbData == sizeof digest &&
          std::memcmp(digest, hash->pbData, sizeof digest) == 0)
        return NewContext(store, i);
    }
  }
  return nullptr;
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
  if (!pCertContext) return nullptr;
  const auto* c = static_cast<const TContext*>(pCertContext);
  // A new context with its own DER copy and the shared key, holding one more store reference.
  return NewContext(c->Store, c->Index, c->Der, c->Key);
}

bool CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
  if (!pCertContext) return true;
  const auto* c = static_cast<const TContext*>(pCertContext);
  TStore* store = c->Store;
  // The store pointer is read before deleting the context; dropping the context's reference may
  // then delete the store.
  delete c;
  Release(store);
  return true;
}

HCERTSTORE PFXImportCertStore(const CRYPT_DATA_BLOB* pPFX, const char16_t* szPassword, uint32_t) {
  // Empty or missing data, or no GnuTLS, opens nothing.
  if (!pPFX || !pPFX->pbData || pPFX->cbData == 0 || !LoadGnuTLS()) return nullptr;
  auto* store = new TStore;
  const std::string password = szPassword ? ToUtf8(szPassword) : std::string();
  // A null password passes null to GnuTLS, unlike an empty one; here only the form the caller gave
  // is tried.
  if (!AddPKCS12(*store, std::vector<uint8_t>(pPFX->pbData, pPFX->pbData + pPFX->cbData),
                 szPassword ? password.c_str() : nullptr)) {
    // Refs is 1 here, so this release deletes the store.
    Release(store);
    return nullptr;
  }
  return store;
}

bool CryptStringToBinaryW(const char16_t* pszString, uint32_t cchString, uint32_t dwFlags, uint8_t* pbBinary,
                          uint32_t* pcbBinary, uint32_t* pdwSkip, uint32_t* pdwFlags) {
  // Only CRYPT_STRING_HEX is handled: pairs of hex digits in either case, with blanks, tabs and
  // line breaks allowed between bytes.
  if (!pszString || !pcbBinary || dwFlags != CRYPT_STRING_HEX) return false;
  std::vector<uint8_t> bytes;
  int high = -1;
  for (uint32_t i = 0; i < cchString; ++i) {
    const char16_t c = pszString[i];
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
      if (high >= 0) return false;  // a byte's two digits stay together
      continue;
    }
    int v;
    if (c >= u'0' && c <= u'9') v = c - u'0';
    else if (c >= u'a' && c <= u'f') v = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') v = c - u'A' + 10;
    else return false;
    if (high < 0) {
      high = v;
    } else {
      // Two digits make a byte, high nibble first: "0a 1B" gives 0x0A and 0x1B, while "0 a" fails
      // at the blank.
      bytes.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // An odd count of digits leaves half a byte and fails.
  if (high >= 0) return false;
  // With pbBinary null only the size is returned, so callers can ask for it first; a buffer too
  // small fails without setting the size.
  if (pbBinary) {
    if (*pcbBinary < bytes.size()) return false;
    std::memcpy(pbBinary, bytes.data(), bytes.size());
  }
  *pcbBinary = static_cast<uint32_t>(bytes.size());
  if (pdwSkip) *pdwSkip = 0;
  if (pdwFlags) *pdwFlags = CRYPT_STRING_HEX;
  return true;
}

// A memory store with an empty Folder, so Refresh never rereads it; its entries carry no keys.
HCERTSTORE CertStoreFromEncoded(const CRYPT_DATA_BLOB* pCerts, uint32_t cCerts) {
  auto* store = new TStore;
  for (uint32_t i = 0; i < cCerts; ++i)
    store->Entries.push_back({std::vector<uint8_t>(pCerts[i].pbData, pCerts[i].pbData + pCerts[i].cbData), nullptr});
  return store;
}

void* CertContextPrivateKey(PCCERT_CONTEXT pCertContext) {
  // The GnuTLS key itself, valid while the context lives, since the context shares ownership of
  // it.
  return pCertContext ? static_cast<const TContext*>(pCertContext)->Key.get() : nullptr;
}

namespace {

// A chain of the given contexts, which it owns.
TChain* NewChain(std::vector<PCCERT_CONTEXT> AContexts) {
  auto* chain = new TChain{};
  chain->cbSize = sizeof(CERT_CHAIN_CONTEXT);
  chain->Elements.resize(AContexts.size());
  for (size_t i = 0; i < AContexts.size(); ++i) chain->Elements[i] = {sizeof(CERT_CHAIN_ELEMENT), AContexts[i], {}};
  for (auto& e : chain->Elements) chain->ElementList.push_back(&e);
  // One simple chain holding every element, in the order the contexts were given.
  chain->Simple = {sizeof(CERT_SIMPLE_CHAIN), {}, static_cast<uint32_t>(AContexts.size()), chain->ElementList.data()};
  chain->SimpleList[0] = &chain->Simple;
  chain->cChain = 1;
  chain->rgpChain = chain->SimpleList;
  return chain;
}

}  // namespace

bool CertGetCertificateChain(void*, PCCERT_CONTEXT pCertContext, const void*, HCERTSTORE hAdditionalStore,
                             const CERT_CHAIN_PARA* pChainPara, uint32_t, void*, PCCERT_CHAIN_CONTEXT* ppChainContext) {
  if (!pCertContext || !ppChainContext) return false;
  // The leaf is duplicated because the chain owns and frees each of its contexts.
  std::vector<PCCERT_CONTEXT> contexts{CertDuplicateCertificateContext(pCertContext)};
  // The certificates the peer sent, after its own, in the order sent.
  const auto* leaf = static_cast<const TContext*>(pCertContext);
  if (auto* extra = static_cast<TStore*>(hAdditionalStore))
    for (size_t i = 0; i < extra->Entries.size(); ++i)
      if (!(extra == leaf->Store && i == leaf->Index)) contexts.push_back(NewContext(extra, i));
  TChain* chain = NewChain(std::move(contexts));
  if (pChainPara) {
    const CERT_USAGE_MATCH& usage = pChainPara->RequestedUsage;
    // Any match type other than OR is treated as AND; flags, time and chain engine arguments are
    // ignored.
    chain->UsageAny = usage.dwType == USAGE_MATCH_TYPE_OR;
    for (uint32_t i = 0; i < usage.Usage.cUsageIdentifier; ++i)
      chain->Usages.emplace_back(usage.Usage.rgpszUsageIdentifier[i]);
  }
  *ppChainContext = chain;
  return true;
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
  if (!pChainContext) return;
  const auto* chain = static_cast<const TChain*>(pChainContext);
  for (const auto& e : chain->Elements) CertFreeCertificateContext(e.pCertContext);
  delete chain;
}

bool CertVerifyCertificateChainPolicy(uintptr_t pszPolicyOID, PCCERT_CHAIN_CONTEXT pChainContext,
                                      const CERT_CHAIN_POLICY_PARA* pPolicyPara,
                                      CERT_CHAIN_POLICY_STATUS* pPolicyStatus) {
  if (pszPolicyOID != CERT_CHAIN_POLICY_SSL || !pChainContext || !pPolicyStatus || !LoadGnuTLS()) return false;
  const auto* chain = static_cast<const TChain*>(pChainContext);
  const auto* ssl =
      pPolicyPara ? static_cast<const SSL_EXTRA_CERT_CHAIN_POLICY_PARA*>(pPolicyPara->pvExtraPolicyPara) : nullptr;
  std::vector<TCert> certs;
  for (const auto& e : chain->Elements) {
    TCert cert = ImportDer(e.pCertContext->pbCertEncoded, e.pCertContext->cbCertEncoded);
    // Every element must parse, else the call fails without a status.
    if (!cert) return false;
    certs.push_back(std::move(cert));
  }
  std::vector<gnutls_x509_crt_t> list;
  for (auto& c : certs) list.push_back(c.get());
  gnutls_x509_trust_list_t roots = TrustedRoots();
  if (!roots) return false;
  std::vector<gnutls_typed_vdata_st> data;
  const std::string host = ssl && ssl->pwszServerName ? ToUtf8(ssl->pwszServerName) : std::string();
  // With no server name no hostname is passed to GnuTLS, so the name goes unchecked.
  if (!host.empty())
    data.push_back({GNUTLS_DT_DNS_HOSTNAME, reinterpret_cast<unsigned char*>(const_cast<char*>(host.c_str())), 0});
  unsigned status = 0;
  int rc = GnuTLS().gnutls_x509_trust_list_verify_crt2(roots, list.data(), static_cast<unsigned>(list.size()), data.data(),
                                              static_cast<unsigned>(data.size()), 0, &status, nullptr);
  // A usage is met when the certificate names it (or names no usage at all); with the
  // OR match one of the requested usages suffices.
  if (rc == 0 && !chain->Usages.empty()) {
    bool any = false, all = true;
    for (const std::string& oid : chain->Usages) {
      const gnutls_typed_vdata_st purpose{GNUTLS_DT_KEY_PURPOSE_OID,
                                          reinterpret_cast<unsigned char*>(const_cast<char*>(oid.c_str())), 0};
      unsigned purposeStatus = 0;
      // Each usage is verified on its own; a verification call that fails leaves that usage out of
      // both the OR and the AND result.
      if (GnuTLS().gnutls_x509_trust_list_verify_crt2(roots, list.data(), static_cast<unsigned>(list.size()),
                                             const_cast<gnutls_typed_vdata_st*>(&purpose), 1, 0, &purposeStatus,
                                             nullptr) != 0)
        continue;
      const bool met = !(purposeStatus & GNUTLS_CERT_PURPOSE_MISMATCH);
      any = any || met;
      all = all && met;
    }
    // E.g. server and client authentication requested with AND, from a certificate naming only
    // server authentication, sets the mismatch bit, which PolicyStatus reports unless wrong usage
    // is ignored.
    if (!(chain->UsageAny ? any : all)) status |= GNUTLS_CERT_PURPOSE_MISMATCH;
  }
  GnuTLS().gnutls_x509_trust_list_deinit(roots, 1);
  // False means verification itself could not run; a failed check returns true with a nonzero
  // dwError.
  if (rc != 0) return false;
  pPolicyStatus->dwError = PolicyStatus(status, ssl ? ssl->fdwChecks : 0);
  pPolicyStatus->lChainIndex = 0;
  // An error is laid on the first element; -1 marks none.
  pPolicyStatus->lElementIndex = pPolicyStatus->dwError ? 0 : -1;
  return true;
}

PCCERT_CHAIN_CONTEXT CertFindChainInStore(HCERTSTORE hCertStore, uint32_t, uint32_t, uint32_t dwFindType,
                                          const void* pvFindPara, PCCERT_CHAIN_CONTEXT pPrevChainContext) {
  size_t from = 0;
  if (pPrevChainContext) {
    const auto* prev = static_cast<const TChain*>(pPrevChainContext);
    // The previous chain's one element gives the index to continue after; that chain is then
    // freed, so the caller must not free it.
    from = static_cast<const TContext*>(prev->Elements[0].pCertContext)->Index + 1;
    CertFreeCertificateChain(pPrevChainContext);
  }
  auto* store = static_cast<TStore*>(hCertStore);
  // Only the find-by-issuer type is served.
  if (!store || dwFindType != CERT_CHAIN_FIND_BY_ISSUER || !pvFindPara || !LoadGnuTLS()) return nullptr;
  if (from == 0) Refresh(*store);
  const auto* para = static_cast<const CERT_CHAIN_FIND_BY_ISSUER_PARA*>(pvFindPara);
  for (size_t i = from; i < store->Entries.size(); ++i) {
    const TEntry& e = store->Entries[i];
    // Only entries holding a key can serve as client certificates.
    if (!e.Key) continue;
    if (para->pszUsageIdentifier && !HasUsage(e.Der, para->pszUsageIdentifier)) continue;
    const std::vector<uint8_t> issuer = IssuerOf(e.Der);
    // No issuer list from the server: any certificate with a key will do.
    bool match = para->cIssuer == 0;
    for (uint32_t k = 0; k < para->cIssuer && !match; ++k)
      match = para->rgIssuer[k].cbData == issuer.size() &&
              std::memcmp(para->rgIssuer[k].pbData, issuer.data(), issuer.size()) == 0;
    // Each match is a chain of that certificate alone.
    if (match) return NewChain({NewContext(store, i)});
  }
  return nullptr;
}

std::span<TCertFunction> CertFunctions() {
  // Every function is cast to the single pointer type TCertProc; a caller must cast an entry back
  // to the function's real signature before calling it.
  const auto entry = [](const char* AName, auto AFunction) {
    return TCertFunction{AName, reinterpret_cast<TCertProc>(AFunction)};
  };
  // Static, so the returned span stays valid for the whole process.
  static TCertFunction exports[] = {
      entry("CertCloseStore", &CertCloseStore),
      entry("CertDuplicateCertificateContext", &CertDuplicateCertificateContext),
      entry("CertFindCertificateInStore", &CertFindCertificateInStore),
      entry("CertFindChainInStore", &CertFindChainInStore),
      entry("CertFreeCertificateChain", &CertFreeCertificateChain),
      entry("CertFreeCertificateContext", &CertFreeCertificateContext),
      entry("CertGetCertificateChain", &CertGetCertificateChain),
      entry("CertOpenStore", &CertOpenStore),
      entry("CertOpenSystemStoreW", &CertOpenSystemStoreW),
      entry("CertVerifyCertificateChainPolicy", &CertVerifyCertificateChainPolicy),
      entry("CryptStringToBinaryW", &CryptStringToBinaryW),
      entry("PFXImportCertStore", &PFXImportCertStore),
  };
  return exports;
}

}  // namespace vyn
