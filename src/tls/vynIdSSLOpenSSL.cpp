/*
 * Runs TLS through OpenSSL libraries that are loaded at run time, so every optional entry point is
 * null-checked before use. File loaders read certificates, keys, roots and DH parameters with the
 * system's own file calls into memory buffers, and TIdSSLContext builds an SSL_CTX from them:
 * method, protocol bounds, roots, verification, ALPN, and shared client contexts and root stores.
 * TIdSSLSocket drives one non-blocking session (handshake, read, write, shutdown), waiting on the
 * socket up to a deadline and holding SIGPIPE back. The library's callbacks reach the handler
 * through the session's app data. TIdSSLIOHandlerSocketOpenSSL first makes its context
 * (EnsureContext), then starts a session on the connected socket (StartTLSSession), switching
 * between clear text and TLS through PassThrough.
 */
#include "vynIdSSLOpenSSL.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "vynIdHash.h"
#include "vynIdIPAddress.h"
#include "vynIdResourceStrings.h"
#include "vynIdStack.h"
#include "vynIdURI.h"

namespace vyn {

// Declared ahead because the loaders in the anonymous namespace pass it to the PEM readers, with
// the TIdSSLContext as userdata, before its definition further down.
int SSLPasswordCallback(char* buf, int size, int rwflag, void* userdata);

namespace {

// Library constants (the documented values, the same in every generation used here).
constexpr long SSL_OP_NO_SSLv2 = 0x01000000L;
constexpr long SSL_OP_NO_SSLv3 = 0x02000000L;
constexpr long SSL_OP_NO_TLSv1 = 0x04000000L;
constexpr long SSL_OP_NO_TLSv1_2 = 0x08000000L;
constexpr long SSL_OP_NO_TLSv1_1 = 0x10000000L;
constexpr long SSL_OP_NO_TLSv1_3 = 0x20000000L;
constexpr long SSL_MODE_AUTO_RETRY = 4;
constexpr long SSL_MODE_RELEASE_BUFFERS = 0x10;
// Protocol numbers that ApplyProtocolSwitches passes to the library as the minimum and maximum
// versions on 1.x libraries.
constexpr long TLS1_VERSION = 0x0301;
constexpr long TLS1_1_VERSION = 0x0302;
constexpr long TLS1_2_VERSION = 0x0303;
constexpr long TLS1_3_VERSION = 0x0304;
constexpr int X509_FILETYPE_PEM = 1;
constexpr int X509_FILETYPE_ASN1 = 2;
constexpr int SSL_TLSEXT_ERR_OK = 0;
constexpr int SSL_TLSEXT_ERR_NOACK = 3;
// Verification results that SSLVerifyCallback falls back on when it rejects a certificate the
// library itself did not fault, and that NoteVerifyFailure tests for name mismatches.
constexpr int X509_V_OK = 0;
constexpr int X509_V_ERR_CERT_CHAIN_TOO_LONG = 22;
constexpr int X509_V_ERR_APPLICATION_VERIFICATION = 50;
constexpr int X509_V_ERR_HOSTNAME_MISMATCH = 62;
constexpr int X509_V_ERR_IP_ADDRESS_MISMATCH = 64;
// Set on a store only when a PEM root file also carries revocation lists (AddPEMFileToStore).
constexpr unsigned long X509_V_FLAG_CRL_CHECK = 0x4;

// Error reasons and the functions the loaders report under.
constexpr int ERR_R_SYS_LIB = 2;
constexpr int ERR_R_BUF_LIB = 7;
constexpr int ERR_R_PEM_LIB = 9;
constexpr int ERR_R_ASN1_LIB = 13;
constexpr int ERR_R_PKCS12_LIB = 35;
constexpr int ERR_R_MALLOC_FAILURE = 65;
constexpr int SSL_R_BAD_SSL_FILETYPE = 124;
constexpr int PEM_R_NO_START_LINE = 108;
constexpr int kFuncLoadCertCrlFile = 132;
constexpr int kFuncUseCertificateFile = 173;
constexpr int kFuncUsePrivateKeyFile = 176;
constexpr int kFuncLoadClientCAFile = 185;
constexpr int kFuncSetTmpDH = 213;
constexpr int kFuncUseCertificateChainFile = 220;

// The library's error for a peer that closed its socket without the TLS close (3.x).
constexpr unsigned long kUnexpectedEOF = 0x0A000126;

// The library's read buffer when it reads ahead: four records of the largest size.
constexpr size_t kReadAheadBytes = 4 * (16384 + 2048);

// Writes to a peer that has gone raise SIGPIPE inside the library's socket writes;
// the signal is held back for this thread while a session call runs. A write that
// fails with EPIPE has left it pending, and it is taken off again before the mask is
// restored. When the thread holds the signal back already, nothing changes. Sessions
// whose sends cannot raise it (SSLSocketMethodWithoutSignal) pass ANeeded false and
// spend no system call here.
class TSigPipeGuard {
public:
  // Blocks SIGPIPE for this thread only and saves the previous mask in FOld; FWasBlocked records
  // whether the caller already held it back, in which case the destructor leaves the mask and any
  // pending signal to that caller.
  explicit TSigPipeGuard(bool ANeeded) : FNeeded(ANeeded) {
    if (!FNeeded) return;
    sigemptyset(&FPipe);
    sigaddset(&FPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &FPipe, &FOld);
    // sigismember gives 1 for a member and 0 or -1 otherwise, so only a clear 1 counts as already
    // blocked.
    FWasBlocked = sigismember(&FOld, SIGPIPE) == 1;
  }
  // Runs after the guarded library call: errno still holds that call's result, which is what tells
  // whether a write hit a closed peer.
  ~TSigPipeGuard() {
    if (!FNeeded || FWasBlocked) return;
    // Saved and put back at the end, because sigtimedwait and pthread_sigmask may change errno and
    // the caller reads it after the guard.
    const int saved = errno;
    if (saved == EPIPE) {
      timespec zero{0, 0};
      // A zero timeout takes the pending SIGPIPE without waiting; left pending, it would be
      // delivered the moment the mask is restored, and the default action ends the process.
      sigtimedwait(&FPipe, nullptr, &zero);
    }
    // Restores the exact mask the thread had, not just SIGPIPE, so other signals the caller
    // blocked stay as they were.
    pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    errno = saved;
  }
  TSigPipeGuard(const TSigPipeGuard&) = delete;
  TSigPipeGuard& operator=(const TSigPipeGuard&) = delete;

private:
  bool FNeeded;
  sigset_t FPipe;
  sigset_t FOld;
  bool FWasBlocked = false;
};

// The library did its own socket calls: its errno becomes the stack's last socket
// error, which the socket error checks read.
void NoteSocketError(int AErrno) {
  // An errno of 0 clears the stack's last error; any other value is translated to the stack's own
  // codes, so a later CheckForSocketError reports the library's failure as a socket error.
  if (TIdStack* stack = GStack()) stack->WSSetLastError(AErrno ? stack->WSTranslateSystemError(AErrno) : 0);
}

// A library callback's frame: the thread's last socket error is kept and its lock held
// for the callback's whole body.
class TCallbackScope {
public:
  // Takes the snapshot before locking, and the destructor unlocks before restoring it, so the
  // library call that invoked the callback finds errno and the stack's last error as it left them,
  // whatever the handler's code did in between. A null lock means no locking.
  explicit TCallbackScope(std::mutex* ALock) : FLock(ALock) {
    FErrno = errno;
    if (TIdStack* stack = GStack()) FSocketError = stack->WSGetLastError();
    if (FLock) FLock->lock();
  }
  ~TCallbackScope() {
    if (FLock) FLock->unlock();
    if (TIdStack* stack = GStack()) stack->WSSetLastError(FSocketError);
    errno = FErrno;
  }
  TCallbackScope(const TCallbackScope&) = delete;
  TCallbackScope& operator=(const TCallbackScope&) = delete;

private:
  std::mutex* FLock;
  int FErrno = 0;
  int32_t FSocketError = 0;
};

// Maps each byte to the UTF-16 unit of the same value (Latin-1), so the UTF-8 bytes 0xC3 0xA9
// become two characters; a null text gives an empty string.
String Text8Bit(const char* AText) {
  String out;
  if (AText)
    for (const char* p = AText; *p; ++p) out += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return out;
}

// Inverse of Text8Bit: units up to 0xFF become one byte each, anything above becomes '?', so the
// result is never longer than the input in units.
std::string Bytes8Bit(const String& AText) {
  std::string out;
  out.reserve(AText.size());
  for (char16_t c : AText) out += static_cast<char>(c <= 0xFF ? c : u'?');
  return out;
}

// Two lower-case digits per byte, colons only between bytes: {0x0A, 0xFF} gives "0a:ff" with
// AColons and "0aff" without.
String HexText(const uint8_t* AData, size_t ALength, bool AColons) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  String out;
  for (size_t i = 0; i < ALength; ++i) {
    if (AColons && i > 0) out += u':';
    out += kDigits[AData[i] >> 4];
    out += kDigits[AData[i] & 0xF];
  }
  return out;
}

// ---- Reading files into the library ----------------------------------------------------------

bool ReadWholeFile(const String& AFileName, std::string& VData) {
  // The name goes to the system as UTF-8, so the library never sees it; an unreadable file gives
  // false, an empty file true with no data.
  std::ifstream in(std::filesystem::path(ToUtf8(AFileName)), std::ios::binary);
  if (!in) return false;
  VData.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching the end of the stream is expected here; only a hard read error (badbit) fails.
  return !in.bad();
}

using TPutError = void (*)(int AFunction, int AReason);

// A file's bytes with a read-only memory buffer of the library over them. A failure
// puts (function, reason 2) when the file cannot be read and (function, ABufferReason)
// when the buffer cannot be made.
class TFileBuffer {
public:
  // On failure the error is already queued and Bio() is null, which every caller checks first.
  TFileBuffer(const String& AFileName, TPutError APut, int AFunction, int ABufferReason) {
    if (!ReadWholeFile(AFileName, FData)) {
      APut(AFunction, ERR_R_SYS_LIB);
      return;
    }
    // The memory BIO reads FData in place, so FData must outlive FBio; it is declared first and
    // therefore destroyed after the destructor has freed the BIO.
    FBio = BIO_new_mem_buf(FData.data(), static_cast<int>(FData.size()));
    if (!FBio) APut(AFunction, ABufferReason);
  }
  ~TFileBuffer() {
    if (FBio) BIO_free(FBio);
  }
  TFileBuffer(const TFileBuffer&) = delete;
  TFileBuffer& operator=(const TFileBuffer&) = delete;
  BIO* Bio() const { return FBio; }

private:
  std::string FData;
  BIO* FBio = nullptr;
};

// Certificates and revocation lists of a PEM file into a store; the count added.
int AddPEMFileToStore(X509_STORE* AStore, const String& AFileName) {
  // Both certificates and revocation lists are counted, so a file holding only a list still counts
  // as loaded; 0 means nothing was read or the PEM parse failed.
  TFileBuffer file(AFileName, X509err, kFuncLoadCertCrlFile, ERR_R_SYS_LIB);
  if (!file.Bio()) return 0;
  OPENSSL_STACK* items = PEM_X509_INFO_read_bio(file.Bio(), nullptr, nullptr, nullptr);
  if (!items) {
    X509err(kFuncLoadCertCrlFile, ERR_R_PEM_LIB);
    return 0;
  }
  int count = 0;
  // Each record may carry a certificate, a list, or both.
  for (int i = 0; i < sk_num(items); ++i) {
    auto* item = static_cast<X509_INFO*>(sk_value(items, i));
    if (item->x509) {
      X509_STORE_add_cert(AStore, item->x509);
      ++count;
    }
    if (item->crl) {
      X509_STORE_add_crl(AStore, item->crl);
      // Revocation lists among the trusted certificates are there to be used: the
      // peer's certificate is then checked against its issuer's list.
      if (X509_STORE_set_flags) X509_STORE_set_flags(AStore, X509_V_FLAG_CRL_CHECK);
      ++count;
    }
  }
  // Frees the parsed records and what they hold; the store took its own references to what was
  // added. The double cast turns the typed free function into the stack's generic item-free type.
  sk_pop_free(items, reinterpret_cast<TStackItemFree>(reinterpret_cast<void*>(X509_INFO_free)));
  return count;
}

// Certificates of a file into a store by type (PEM: every certificate in it; ASN.1: one
// DER certificate); the count added, 0 on failure.
int AddCertificatesFileToStore(X509_STORE* AStore, const String& AFileName, int AType) {
  constexpr int kFuncLoadCertFile = 111;
  constexpr int X509_R_BAD_X509_FILETYPE = 100;
  // An empty name counts as success with nothing loaded.
  if (AFileName.empty()) return 1;
  TFileBuffer file(AFileName, X509err, kFuncLoadCertFile, ERR_R_SYS_LIB);
  if (!file.Bio()) return 0;
  if (AType == X509_FILETYPE_PEM) {
    int count = 0;
    // Reads certificates until the reader fails; the store takes its own reference, so each parsed
    // one is freed here, and a certificate the store refuses fails the whole file.
    while (X509* cert = PEM_read_bio_X509_AUX(file.Bio(), nullptr, nullptr, nullptr)) {
      const int added = X509_STORE_add_cert(AStore, cert);
      X509_free(cert);
      if (!added) return 0;
      ++count;
    }
    // The end of the certificates shows as "no start line".
    if (count > 0 && ERR_GET_REASON(static_cast<uint32_t>(ERR_peek_last_error())) == PEM_R_NO_START_LINE) {
      ERR_clear_error();
      return count;
    }
    X509err(kFuncLoadCertFile, ERR_R_PEM_LIB);
    return 0;
  }
  if (AType == X509_FILETYPE_ASN1) {
    // A DER file holds exactly one certificate.
    X509* cert = d2i_X509_bio(file.Bio(), nullptr);
    if (!cert) {
      X509err(kFuncLoadCertFile, ERR_R_ASN1_LIB);
      return 0;
    }
    const int added = X509_STORE_add_cert(AStore, cert);
    X509_free(cert);
    return added;
  }
  X509err(kFuncLoadCertFile, X509_R_BAD_X509_FILETYPE);
  return 0;
}

// The 1.0 API's lookup records, for the generation that has no accessors.
struct TLookupMethod0 {
  const char* name;
  int (*new_item)(X509_LOOKUP*);
  void (*free)(X509_LOOKUP*);
  int (*init)(X509_LOOKUP*);
  int (*shutdown)(X509_LOOKUP*);
  TX509LookupCtrl ctrl;
  void* get_by_subject;
  void* get_by_issuer_serial;
  void* get_by_fingerprint;
  void* get_by_alias;
};
// Mirrors the 1.0 lookup record; only store_ctx is read, by LookupStore.
struct TLookup0 {
  int init;
  int skip;
  X509_LOOKUP_METHOD* method;
  char* method_data;
  X509_STORE* store_ctx;
};

// The 1.1 accessor when loaded; otherwise the store is read straight from the 1.0 record.
X509_STORE* LookupStore(X509_LOOKUP* ALookup) {
  if (X509_LOOKUP_get_store) return X509_LOOKUP_get_store(ALookup);
  return reinterpret_cast<TLookup0*>(ALookup)->store_ctx;
}

// The lookup's one operation: command 1 loads the file named by argc, which is the
// system's own UTF-16 text, so that the name never passes through the library.
int FileLookupCtrl(X509_LOOKUP* ALookup, int ACmd, const char* AArgc, long AArgl, char**) {
  constexpr int X509_L_FILE_LOAD = 1;
  constexpr int X509_FILETYPE_DEFAULT = 3;
  constexpr int kFuncByFileCtrl = 101;
  constexpr int X509_R_LOADING_DEFAULTS = 104;
  // Every other command reports failure.
  if (ACmd != X509_L_FILE_LOAD) return 0;
  try {
    X509_STORE* store = LookupStore(ALookup);
    // LoadStoreLocations passes a String's UTF-16 buffer disguised as char*, so it is read back as
    // char16_t without conversion.
    const String name = AArgc ? String(reinterpret_cast<const char16_t*>(AArgc)) : String();
    if (AArgl == X509_FILETYPE_PEM) return AddPEMFileToStore(store, name) > 0 ? 1 : 0;
    // The default file is the one named by the library's environment variable when that is set and
    // non-empty, else the library's built-in path; nothing loaded from it queues an error.
    if (AArgl == X509_FILETYPE_DEFAULT) {
      const char* variable = X509_get_default_cert_file_env();
      const char* fromEnvironment = variable ? std::getenv(variable) : nullptr;
      const String file = FromUtf8(fromEnvironment && *fromEnvironment ? fromEnvironment : X509_get_default_cert_file());
      const int added = AddPEMFileToStore(store, file);
      if (added < 1) X509err(kFuncByFileCtrl, X509_R_LOADING_DEFAULTS);
      return added > 0 ? 1 : 0;
    }
    // Other file types (DER) go through the typed loader; 0 or less means failure.
    return AddCertificatesFileToStore(store, name, static_cast<int>(AArgl)) > 0 ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

// "Load file into cache": a lookup method whose only operation is FileLookupCtrl. Made
// once for the loaded library (the 1.1 API builds it through its accessors; the 1.0
// API takes the record as it is).
X509_LOOKUP_METHOD* FileLookupMethod() {
  // The method is made once per loaded library: madeFor holds the library it was made for, and a
  // different library causes a rebuild. method0 and name are static because the library keeps
  // pointers into them after the call.
  static std::mutex lock;
  static TLibHandle madeFor = nullptr;
  static X509_LOOKUP_METHOD* method = nullptr;
  static const std::string name = ToUtf8(RSOSSLCertificateLookup);
  static TLookupMethod0 method0{name.c_str(), nullptr, nullptr, nullptr, nullptr, FileLookupCtrl,
                                nullptr, nullptr, nullptr, nullptr};
  std::lock_guard<std::mutex> guard(lock);
  if (madeFor == GetSSLCryptoLibrary() && method) return method;
  madeFor = GetSSLCryptoLibrary();
  method = nullptr;
  // The 1.1 API builds the method through its accessors; the 1.0 API (loaded version 0) takes the
  // static record as is; any other library without the accessors gets null, and LoadStoreLocations
  // then fails.
  if (X509_LOOKUP_meth_new && X509_LOOKUP_meth_set_ctrl) {
    method = X509_LOOKUP_meth_new(name.c_str());
    if (method) X509_LOOKUP_meth_set_ctrl(method, FileLookupCtrl);
  } else if (SSLLoadedAPIVersion() == 0) {
    method = reinterpret_cast<X509_LOOKUP_METHOD*>(&method0);
  }
  return method;
}

// The trusted roots of a file and the hashed folders of ADirs into a store: 1 when
// anything was given and all of it loaded, else 0. The file is read by the system, not
// by the library, so that any name the platform accepts works.
int LoadStoreLocations(X509_STORE* AStore, const String& AFile, const String& ADirs) {
  if (!AStore) return 0;
  if (!AFile.empty()) {
    X509_LOOKUP_METHOD* method = FileLookupMethod();
    // The store creates the lookup and keeps it; a null method or lookup fails the whole load.
    X509_LOOKUP* lookup = method ? X509_STORE_add_lookup(AStore, method) : nullptr;
    if (!lookup) return 0;
    // AFile stays alive across the call, so the pointer FileLookupCtrl casts back to UTF-16 stays
    // valid.
    if (X509_LOOKUP_load_file(lookup, reinterpret_cast<const char*>(AFile.c_str()), X509_FILETYPE_PEM) != 1)
      return 0;
  }
  // The hashed folders are left to the library and go to it as UTF-8.
  if (!ADirs.empty() && X509_STORE_load_locations(AStore, nullptr, ToUtf8(ADirs).c_str()) != 1) return 0;
  // Nothing given at all also gives 0: both names empty means no locations loaded, even though
  // nothing failed.
  return (!AFile.empty() || !ADirs.empty()) ? 1 : 0;
}

namespace {

// Compares the text from the last dot case-insensitively: "server.PFX" is PKCS#12, a name without
// a dot never is.
bool IsPKCS12File(const String& AFileName) {
  const auto dot = AFileName.rfind(u'.');
  if (dot == String::npos) return false;
  const String ext = AFileName.substr(dot);
  return SameText(ext, u".p12") || SameText(ext, u".pfx");
}

// The context takes its own reference to the certificate, so the parsed copy is freed whatever the
// result.
int UseCertificateFile(TIdSSLContext& ACtx, const String& AFileName, int AType) {
  TFileBuffer file(AFileName, SSLerr, kFuncUseCertificateFile, ERR_R_BUF_LIB);
  if (!file.Bio()) return 0;
  X509* cert = nullptr;
  if (AType == X509_FILETYPE_PEM) {
    cert = PEM_read_bio_X509(file.Bio(), nullptr, SSLPasswordCallback, &ACtx);
    if (!cert) SSLerr(kFuncUseCertificateFile, ERR_R_PEM_LIB);
  } else if (AType == X509_FILETYPE_ASN1) {
    cert = d2i_X509_bio(file.Bio(), nullptr);
    if (!cert) SSLerr(kFuncUseCertificateFile, ERR_R_ASN1_LIB);
  } else {
    SSLerr(kFuncUseCertificateFile, SSL_R_BAD_SSL_FILETYPE);
  }
  if (!cert) return 0;
  const int r = SSL_CTX_use_certificate(ACtx.Context(), cert);
  X509_free(cert);
  return r;
}

// The first certificate of a PEM file as the context's, the rest as its chain.
int UseCertificateChainFile(TIdSSLContext& ACtx, const String& AFileName) {
  // Cleared first because the check after SSL_CTX_use_certificate treats any queued error as
  // failure.
  ERR_clear_error();
  TFileBuffer file(AFileName, SSLerr, kFuncUseCertificateChainFile, ERR_R_BUF_LIB);
  if (!file.Bio()) return 0;
  X509* first = PEM_read_bio_X509_AUX(file.Bio(), nullptr, SSLPasswordCallback, &ACtx);
  if (!first) {
    SSLerr(kFuncUseCertificateChainFile, ERR_R_PEM_LIB);
    return 0;
  }
  int r = SSL_CTX_use_certificate(ACtx.Context(), first);
  // An error left in the queue by the call fails the load even when it reported success.
  if (ERR_peek_error() != 0) r = 0;
  if (r != 0) {
    // Replaces any chain from an earlier load rather than adding to it.
    SSL_CTX_clear_chain_certs(ACtx.Context());
    while (X509* ca = PEM_read_bio_X509(file.Bio(), nullptr, SSLPasswordCallback, &ACtx)) {
      // add0 takes ownership only on success; a certificate the context refuses is freed here and
      // fails the load. The loop ends at the first entry that does not read, normally the end of
      // the file.
      if (!SSL_CTX_add0_chain_cert(ACtx.Context(), ca)) {
        X509_free(ca);
        r = 0;
        break;
      }
    }
  }
  X509_free(first);
  return r;
}

// Parses a PKCS#12 file with the password the context's callback gives; true with the
// key and certificate (and chain) when it parsed.
struct TPKCS12Parts {
  EVP_PKEY* Key = nullptr;
  X509* Cert = nullptr;
  OPENSSL_STACK* Chain = nullptr;
  PKCS12* Container = nullptr;
  ~TPKCS12Parts() {
    if (Chain) sk_pop_free(Chain, reinterpret_cast<TStackItemFree>(reinterpret_cast<void*>(X509_free)));
    if (Cert) X509_free(Cert);
    if (Key) EVP_PKEY_free(Key);
    if (Container) PKCS12_free(Container);
  }
};

bool ParsePKCS12(TIdSSLContext& ACtx, const String& AFileName, int AFunction, TPKCS12Parts& VParts) {
  TFileBuffer file(AFileName, SSLerr, AFunction, ERR_R_BUF_LIB);
  if (!file.Bio()) return false;
  // Zero-filled with room for a terminator: the callback gets 128 bytes, and when no handler
  // supplies a password the parse is tried with an empty one.
  char password[129] = {};
  SSLPasswordCallback(password, 128, 0, &ACtx);
  VParts.Container = d2i_PKCS12_bio(file.Bio(), nullptr);
  if (!VParts.Container) {
    SSLerr(AFunction, ERR_R_PKCS12_LIB);
    return false;
  }
  // Parsing decrypts with the password and fills key, certificate and chain; a wrong password
  // fails here.
  if (PKCS12_parse(VParts.Container, password, &VParts.Key, &VParts.Cert, &VParts.Chain) != 1) {
    SSLerr(AFunction, ERR_R_PKCS12_LIB);
    return false;
  }
  return true;
}

// Each call parses the file anew, so the certificate file and the key file may name the same
// PKCS#12 file.
int UsePKCS12Certificate(TIdSSLContext& ACtx, const String& AFileName) {
  TPKCS12Parts parts;
  if (!ParsePKCS12(ACtx, AFileName, kFuncUseCertificateFile, parts)) return 0;
  return SSL_CTX_use_certificate(ACtx.Context(), parts.Cert);
}

int UsePKCS12PrivateKey(TIdSSLContext& ACtx, const String& AFileName) {
  TPKCS12Parts parts;
  if (!ParsePKCS12(ACtx, AFileName, kFuncUsePrivateKeyFile, parts)) return 0;
  return SSL_CTX_use_PrivateKey(ACtx.Context(), parts.Key);
}

// Same shape as UseCertificateFile: PEM may ask for a password through the context's callback, DER
// cannot; any other type fails with a bad file type.
int UsePrivateKeyFile(TIdSSLContext& ACtx, const String& AFileName, int AType) {
  TFileBuffer file(AFileName, SSLerr, kFuncUsePrivateKeyFile, ERR_R_BUF_LIB);
  if (!file.Bio()) return 0;
  EVP_PKEY* key = nullptr;
  if (AType == X509_FILETYPE_PEM) {
    key = PEM_read_bio_PrivateKey(file.Bio(), nullptr, SSLPasswordCallback, &ACtx);
    if (!key) SSLerr(kFuncUsePrivateKeyFile, ERR_R_PEM_LIB);
  } else if (AType == X509_FILETYPE_ASN1) {
    key = d2i_PrivateKey_bio(file.Bio(), nullptr);
    if (!key) SSLerr(kFuncUsePrivateKeyFile, ERR_R_ASN1_LIB);
  } else {
    SSLerr(kFuncUsePrivateKeyFile, SSL_R_BAD_SSL_FILETYPE);
  }
  if (!key) return 0;
  const int r = SSL_CTX_use_PrivateKey(ACtx.Context(), key);
  EVP_PKEY_free(key);
  return r;
}

int UseDHParamsFile(TIdSSLContext& ACtx, const String& AFileName, int AType) {
  TFileBuffer file(AFileName, SSLerr, kFuncSetTmpDH, ERR_R_BUF_LIB);
  if (!file.Bio()) return 0;
  // Only PEM parameters, and only when the loaded library has the PEM reader.
  if (AType != X509_FILETYPE_PEM || !PEM_read_bio_DHparams) {
    SSLerr(kFuncSetTmpDH, SSL_R_BAD_SSL_FILETYPE);
    return 0;
  }
  DH* dh = PEM_read_bio_DHparams(file.Bio(), nullptr, SSLPasswordCallback, &ACtx);
  if (!dh) {
    SSLerr(kFuncSetTmpDH, ERR_R_PEM_LIB);
    return 0;
  }
  // The context keeps its own copy of the parameters, so the parsed ones are freed here.
  const int r = static_cast<int>(SSL_CTX_set_tmp_dh(ACtx.Context(), dh));
  DH_free(dh);
  return r;
}

// Comparator for a stack of names: the stack hands over pointers to its elements, which are
// themselves X509_NAME pointers.
int CompareNames(const void* A, const void* B) {
  return X509_NAME_cmp(*static_cast<X509_NAME* const*>(A), *static_cast<X509_NAME* const*>(B));
}

// ---- Library callbacks ---------------------------------------------------------------------

void SSLInfoCallback(const SSL* ssl, int where, int ret) {
  // Every library callback catches everything: an exception unwinding through the library's C code
  // would leave it in an undefined state.
  try {
    TCallbackScope scope(SSLInfoCallbackLock());
    auto* socket = static_cast<TIdSSLSocket*>(SSL_get_app_data(ssl));
    if (socket && socket->Parent()) {
      // Reported only for sessions created by a TIdSSLSocket that has a parent handler.
      const String text = Format(RSOSSLStatusString, {Text8Bit(SSL_state_string_long(ssl))});
      socket->Parent()->ReportStatus(ssl, where, ret, text);
    }
  } catch (...) {
  }
}

int SSLVerifyCallback(int preverify_ok, X509_STORE_CTX* store_ctx) {
  try {
    TCallbackScope scope(SSLVerifyCallbackLock());
    SSL* ssl = nullptr;
    // The 1.0 library keeps the session in the store context's app data, later ones under a
    // dedicated ex-data index.
    if (SSLLoadedAPIVersion() == 0)
      ssl = static_cast<SSL*>(X509_STORE_CTX_get_app_data(store_ctx));
    else
      ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store_ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    // A session not made by this code, or one without a context, keeps the library's verdict.
    if (!ssl) return preverify_ok;
    auto* socket = static_cast<TIdSSLSocket*>(SSL_get_app_data(ssl));
    TIdSSLContext* context = socket ? socket->SSLContext() : nullptr;
    if (!context) return preverify_ok;
    X509* current = X509_STORE_CTX_get_current_cert(store_ctx);
    int error = X509_STORE_CTX_get_error(store_ctx);
    const int depth = X509_STORE_CTX_get_error_depth(store_ctx);
    // A positive depth limit counts every certificate of the chain, the trusted root
    // included; 0 or less leaves the library's own limit.
    const bool withinDepth = context->VerifyDepth() <= 0 || depth <= context->VerifyDepth();
    int result = preverify_ok > 0 && withinDepth ? 1 : 0;
    // VerifyOn is set only when the handler has OnVerifyPeer; its answer then replaces the
    // verdict, given the library's result, the depth and the error. Without a parent the
    // certificate is accepted.
    if (context->VerifyOn()) {
      // false: the certificate belongs to the store context and must not be freed by the wrapper.
      TIdX509 certificate(current, false);
      result = !socket->Parent() || socket->Parent()->ApprovePeer(&certificate, result == 1, depth, error) ? 1 : 0;
    }
    // A rejection with no library error came from the depth limit or from the application, and is
    // given a reason of its own so the handshake message names one.
    if (result == 0) {
      if (error == X509_V_OK)
        error = withinDepth ? X509_V_ERR_APPLICATION_VERIFICATION : X509_V_ERR_CERT_CHAIN_TOO_LONG;
      socket->NoteVerifyFailure(error, depth, current);
    }
    return result;
  } catch (...) {
    return 0;
  }
}

int SSLALPNSelectCallback(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                          unsigned int inlen, void*) {
  *outlen = 0;
  // Without a protocol chosen, ALPN is declined and the handshake goes on without it.
  int result = SSL_TLSEXT_ERR_NOACK;
  try {
    auto* socket = static_cast<TIdSSLSocket*>(SSL_get_app_data(ssl));
    if (!socket || inlen == 0) return result;
    TStringList offers;
    // The offer list is a length byte followed by that many bytes, repeated:
    // {2,'h','2',8,'h','t','t','p','/','1','.','1'} with inlen 12 gives "h2" and "http/1.1". A
    // zero length or one running past inlen stops the parse, keeping what was read.
    for (unsigned int i = 0; i < inlen;) {
      const unsigned int n = in[i++];
      if (n == 0 || i + n > inlen) break;
      String p;
      for (unsigned int k = 0; k < n; ++k) p += static_cast<char16_t>(in[i + k]);
      offers.Add(p);
      i += n;
    }
    String protocol;
    // The handler sets protocol to one of the offers; left empty, the selection is declined.
    if (socket->OnALPNSelect) socket->OnALPNSelect(socket, &offers, protocol);
    if (offers.Count() > 0) {
      // A protocol name's length must fit in one byte.
      std::string chosen = Bytes8Bit(protocol);
      if (chosen.size() > 255) chosen.resize(255);
      *outlen = static_cast<unsigned char>(chosen.size());
      if (!chosen.empty()) {
        // The library reads *out after the callback returns, so the bytes are kept on the socket
        // rather than in a local that would be gone by then.
        socket->SetALPNProtocol(chosen);
        *out = reinterpret_cast<const unsigned char*>(socket->ALPNProtocol().data());
        result = SSL_TLSEXT_ERR_OK;
      }
    }
  } catch (...) {
    *outlen = 0;
    // Any exception declines the selection instead of escaping into the library.
    result = SSL_TLSEXT_ERR_NOACK;
  }
  return result;
}

// A failed handshake: the session's error as the handshake's own class (the queue's
// text for a protocol error, such as a certificate that does not verify).
template <class E>
[[noreturn]] void RaiseHandshakeError(SSL* ASSL, int ARetCode, const String& AMsg) {
  // Read before anything else touches the error queue, because SSL_get_error depends on it.
  const int error = SSL_get_error(ASSL, ARetCode);
  // A protocol error carries the queue's first error text and, when the verify callback noted one,
  // which certificate failed and why.
  if (error == SSL_ERROR_SSL) {
    const uint32_t code = ERR_get_error ? static_cast<uint32_t>(ERR_get_error()) : 0;
    String text = AMsg + u"\r\n" + SSLErrorCodeText(code);
    const auto* socket = static_cast<const TIdSSLSocket*>(SSL_get_app_data(ASSL));
    if (socket && !socket->VerifyFailure().empty()) text += u"\r\n" + socket->VerifyFailure();
    throw E(text, error, ARetCode);
  }
  // Other errors (a closed socket, a system failure) are raised by their code alone.
  E::RaiseExceptionCode(error, ARetCode, AMsg);
}

// Switches the descriptor between blocking and non-blocking through the stack.
void SetSocketBlocking(TIdStackSocketHandle AHandle, bool ABlocking) {
  // FIONBIO with 1 makes the descriptor non-blocking, 0 blocking again; a failure raises through
  // the stack's socket error check.
  TIdStack* stack = GStack();
  uint32_t arg = ABlocking ? 0 : 1;
  stack->CheckForSocketError(stack->IOControl(AHandle, Id_FIONBIO, arg));
}


}  // namespace

// userdata is the TIdSSLContext. The password goes out as UTF-8, cut to the buffer
// with a zero in its last byte; the length returned is what the buffer holds, so that
// the library never reads past it.
int SSLPasswordCallback(char* buf, int size, int rwflag, void* userdata) {
  // A null or empty buffer gets no password at all.
  if (!buf || size <= 0) return 0;
  try {
    // The lock keeps password prompts from different sessions from running at the same time.
    TCallbackScope scope(SSLPasswordCallbackLock());
    auto* ctx = static_cast<TIdSSLContext*>(userdata);
    String password;
    // A positive rwflag means the password is wanted for writing, which the handler's extended
    // event is told.
    if (ctx && ctx->Parent()) password = ctx->Parent()->AskPassword(rwflag > 0);
    // Cleared first so no bytes from an earlier use of the buffer remain after a short password.
    std::memset(buf, 0, static_cast<size_t>(size));
    const std::string encoded = ToUtf8(password);
    const size_t n = std::min(encoded.size(), static_cast<size_t>(size));
    std::memcpy(buf, encoded.data(), n);
    buf[size - 1] = 0;
    // With size 10 and a 12-byte password, 10 bytes are copied, buf[9] is zeroed and 9 is
    // returned; a 4-byte password is copied whole and 4 is returned.
    return static_cast<int>(std::min(encoded.size(), static_cast<size_t>(size - 1)));
  } catch (...) {
    std::memset(buf, 0, static_cast<size_t>(size));
    return 0;
  }
}

// ---- Options -------------------------------------------------------------------------------------

void TIdSSLOptions::SetMethod(TIdSSLVersion AValue) {
  // SSLv23 stands for every version; any other method allows just that one.
  fMethod = AValue;
  fSSLVersions = AValue == sslvSSLv23 ? kAllSSLVersions : TIdSSLVersions{AValue};
}

// One version alone fixes the method to it: {TLSv1_2} gives method TLSv1_2. Several give the
// flexible SSLv23 method, with SSLv23 itself dropped from the set, and {SSLv23} alone becomes
// every version.
void TIdSSLOptions::SetSSLVersions(TIdSSLVersions AValue) {
  fSSLVersions = AValue;
  int count = 0;
  TIdSSLVersion single = sslvSSLv23;
  for (TIdSSLVersion v : {sslvSSLv2, sslvSSLv3, sslvTLSv1, sslvTLSv1_1, sslvTLSv1_2, sslvTLSv1_3})
    if (AValue.Contains(v)) {
      ++count;
      single = v;
    }
  if (count == 1 && !AValue.Contains(sslvSSLv23)) {
    fMethod = single;
    return;
  }
  fMethod = sslvSSLv23;
  if (fSSLVersions.Contains(sslvSSLv23)) {
    fSSLVersions.Exclude(sslvSSLv23);
    if (fSSLVersions.Empty()) fSSLVersions = kAllSSLVersions;
  }
}

// SetSSLVersions runs after SetMethod and sets the method again from the versions, so the source's
// version set decides both. A source of another class goes to the base Assign.
void TIdSSLOptions::Assign(const TPersistent* ASource) {
  const auto* source = dynamic_cast<const TIdSSLOptions*>(ASource);
  if (!source) {
    TPersistent::Assign(ASource);
    return;
  }
  fsRootCertFile = source->fsRootCertFile;
  fsCertFile = source->fsCertFile;
  fsKeyFile = source->fsKeyFile;
  fsDHParamsFile = source->fsDHParamsFile;
  SetMethod(source->fMethod);
  SetSSLVersions(source->fSSLVersions);
  fMode = source->fMode;
  fVerifyMode = source->fVerifyMode;
  fVerifyDepth = source->fVerifyDepth;
  fVerifyDirs = source->fVerifyDirs;
  fCipherList = source->fCipherList;
}

// ---- Context -------------------------------------------------------------------------------------

TIdSSLContext::TIdSSLContext() {
  // A library that cannot be loaded raises at construction; when entry points failed to resolve,
  // the message adds the library path, its version and those failures.
  if (!OpenSSLStartup()) {
    String msg = RSOSSLCouldNotLoadSSLLibrary;
    const String failures = GetSSLLoadFailures();
    if (!failures.empty()) {
      msg += u"\r\n***PATH*** " + GetSSLLibPath();
      msg += u"\r\n***VERSION*** " + GetSSLLibVersionText();
      msg += u"\r\n***METHODS*** " + failures;
    }
    EIdOSSLCouldNotLoadSSLLibrary::Toss(msg);
  }
}

// The ALPN list is released before the library context.
TIdSSLContext::~TIdSSLContext() {
  FALPNProtocols.reset();
  FreeContext();
}

// The free function is null-checked since the library may never have loaded.
void TIdSSLContext::FreeContext() {
  if (fContext && SSL_CTX_free) SSL_CTX_free(fContext);
  fContext = nullptr;
}

TStrings* TIdSSLContext::ALPNProtocols() {
  if (!FALPNProtocols) FALPNProtocols = std::make_unique<TStringList>();
  return FALPNProtocols.get();
}

// Copies the listed settings only; the clone has no library context until its own SetUpContext
// builds one.
std::unique_ptr<TIdSSLContext> TIdSSLContext::Clone() const {
  auto c = std::make_unique<TIdSSLContext>();
  c->fStatusInfoOn = fStatusInfoOn;
  c->fVerifyOn = fVerifyOn;
  c->fMethod = fMethod;
  c->fSSLVersions = fSSLVersions;
  c->fMode = fMode;
  c->fsRootCertFile = fsRootCertFile;
  c->fsCertFile = fsCertFile;
  c->fsKeyFile = fsKeyFile;
  c->fVerifyMode = fVerifyMode;
  c->fVerifyDepth = fVerifyDepth;
  return c;
}

void TIdSSLContext::ChooseMethod(const SSL_METHOD*& AMethod) {
  // The mode must be set (SetUpContext sets it from the context mode when unassigned) before a
  // method can be chosen.
  if (fMode == sslmUnassigned) EIdOSSLModeNotSet::Toss(RSOSSLModeNotSet);
  TIdSSLVersion method = fMethod;
  const bool generation1x = IsOpenSSL_1x_OrLater();
  // 1.x libraries have no SSLv2 or SSLv3: those requests fall to the TLS 1.2 method.
  if (generation1x && (method == sslvSSLv2 || method == sslvSSLv3)) method = sslvTLSv1_2;
  // Several versions: from the 1.1 API on only the version-flexible method lets the
  // protocol bounds below choose among them (a version's own method fixes it).
  if (generation1x && method == sslvSSLv23) method = TLS_method ? sslvTLSv1_3 : sslvTLSv1_2;
  // 0 server, 1 client, 2 either; pick returns the method constructor of that role.
  const int role = fMode == sslmServer ? 0 : fMode == sslmClient ? 1 : 2;
  auto pick = [role](TSSLMethodFunc AServer, TSSLMethodFunc AClient, TSSLMethodFunc AGeneral) {
    return role == 0 ? AServer : role == 1 ? AClient : AGeneral;
  };
  TSSLMethodFunc tls1 = pick(TLSv1_server_method, TLSv1_client_method, TLSv1_method);
  TSSLMethodFunc f = nullptr;
  switch (method) {
    case sslvSSLv2: f = pick(SSLv2_server_method, SSLv2_client_method, SSLv2_method); break;
    case sslvSSLv23: f = pick(SSLv23_server_method, SSLv23_client_method, SSLv23_method); break;
    case sslvSSLv3: f = pick(SSLv3_server_method, SSLv3_client_method, SSLv3_method); break;
    case sslvTLSv1: f = tls1; break;
    case sslvTLSv1_1: f = pick(TLSv1_1_server_method, TLSv1_1_client_method, TLSv1_1_method); break;
    case sslvTLSv1_2: f = pick(TLSv1_2_server_method, TLSv1_2_client_method, TLSv1_2_method); break;
    // TLS 1.3 has only the version-flexible method, the same for every role.
    case sslvTLSv1_3: f = TLS_method; break;
  }
  // A version method the loaded library lacks, from TLS 1.1 up, falls back to the TLS 1.0 method
  // of the same role; relies on the enum's order of versions.
  if (!f && method >= sslvTLSv1_1) f = tls1;
  AMethod = f ? f() : nullptr;
  // No constructor, or one that returned null, raises.
  if (!AMethod) EIdOSSLGetMethodError::Toss(RSOSSLGetMethodError);
}

void TIdSSLContext::ApplyProtocolSwitches() {
  const struct {
    bool Available;
    TIdSSLVersion Version;
    long Option;
  } switches[] = {
      {IsOpenSSL_SSLv2_Available(), sslvSSLv2, SSL_OP_NO_SSLv2},
      {IsOpenSSL_SSLv3_Available(), sslvSSLv3, SSL_OP_NO_SSLv3},
      {IsOpenSSL_TLSv1_0_Available(), sslvTLSv1, SSL_OP_NO_TLSv1},
      {IsOpenSSL_TLSv1_1_Available(), sslvTLSv1_1, SSL_OP_NO_TLSv1_1},
      {IsOpenSSL_TLSv1_2_Available(), sslvTLSv1_2, SSL_OP_NO_TLSv1_2},
      {IsOpenSSL_1x_OrLater(), sslvTLSv1_3, SSL_OP_NO_TLSv1_3},
  };
  // A version outside the set is always switched off; a version in it is switched back on only
  // under the flexible method, where several may be negotiated. Versions the library does not
  // offer are skipped.
  for (const auto& s : switches) {
    if (!s.Available) continue;
    if (!fSSLVersions.Contains(s.Version))
      SSL_CTX_set_options(fContext, s.Option);
    else if (fMethod == sslvSSLv23)
      SSL_CTX_clear_options(fContext, s.Option);
  }
  // Example: a set of {TLSv1_1} alone gives minimum TLS 1.1, {TLSv1} alone TLS 1.0. The maximum is
  // TLS 1.3 when the library's version number reaches the threshold below, else TLS 1.2.
  if (IsOpenSSL_1x_OrLater()) {
    long minimum = TLS1_VERSION;
    if (fSSLVersions.Contains(sslvTLSv1_3) || fSSLVersions.Contains(sslvTLSv1_2))
      minimum = TLS1_2_VERSION;
    else if (fSSLVersions.Contains(sslvTLSv1_1))
      minimum = TLS1_1_VERSION;
    SSL_CTX_set_min_proto_version(fContext, minimum);
    SSL_CTX_set_max_proto_version(fContext, SSLLibraryVersion() >= 0x1010100FU ? TLS1_3_VERSION : TLS1_2_VERSION);
  }
}

// Only files that are named are loaded, each one raising its own error on failure; the key is
// loaded after the certificate because LoadKey checks that the two match.
void TIdSSLContext::LoadFiles() {
  if (!fsCertFile.empty() && !LoadCert()) EIdOSSLLoadingCertError::RaiseException(RSOSSLLoadingCertError);
  if (!fsKeyFile.empty() && !LoadKey()) EIdOSSLLoadingKeyError::RaiseException(RSOSSLLoadingKeyError);
  if (!fsDHParamsFile.empty() && !LoadDHParams())
    EIdOSSLLoadingDHParamsError::RaiseException(RSOSSLLoadingDHParamsError);
}

void TIdSSLContext::SetUpContext(TIdSSLCtxMode ACtxMode) {
  // Any context from an earlier setup is released first.
  FreeContext();
  fCtxMode = ACtxMode;
  if (fMode == sslmUnassigned) fMode = ACtxMode == sslCtxServer ? sslmServer : sslmClient;
  // This reference is released when the function returns; UseRoots takes a separate one for the
  // context.
  X509_STORE* roots = AcquireSharedRoots();
  TScopeExit release([roots] {
    if (roots) X509_STORE_free(roots);
  });
  // A client context without files of its own holds nothing but its settings and roots:
  // handlers with the same ones share it, so that many streams do not each hold one.
  if (roots && ACtxMode == sslCtxClient && fsCertFile.empty() && fsKeyFile.empty() && fsDHParamsFile.empty()) {
    // The factory runs only when no shared context with this key exists; a null result falls
    // through to a context of this object's own.
    fContext = SSLAcquireSharedContext(SharingKey(roots), [&] { return NewContext(ACtxMode, roots, true); });
    if (fContext) return;
  }
  fContext = NewContext(ACtxMode, roots, false);
}

SSL_CTX* TIdSSLContext::NewContext(TIdSSLCtxMode ACtxMode, X509_STORE* ARoots, bool AShared) {
  const SSL_METHOD* method = nullptr;
  ChooseMethod(method);
  // Built in fContext because the helpers below all work on it; the exchange at the end hands it
  // to the caller and leaves fContext null.
  fContext = SSL_CTX_new(method);
  if (!fContext) EIdOSSLCreatingContextError::RaiseException(RSOSSLCreatingContextError);
  ApplyProtocolSwitches();
  // An idle connection gives its record buffers back (some 34 KiB each): many streams
  // that wait for events would otherwise hold them all the time.
  SSL_CTX_set_mode(fContext, SSL_MODE_AUTO_RETRY | SSL_MODE_RELEASE_BUFFERS);
  // A shared context loads no key, and would outlive this object.
  if (!AShared) {
    // The callback receives this object as userdata, so the password is asked of this context's
    // parent handler.
    SSL_CTX_set_default_passwd_cb(fContext, SSLPasswordCallback);
    SSL_CTX_set_default_passwd_cb_userdata(fContext, this);
  }
  // Roots go in before the files, and the files before the cipher list and verify settings.
  UseRoots(ARoots);
  LoadFiles();
  // The info callback is installed only when the handler has a status event.
  if (fStatusInfoOn && SSL_CTX_set_info_callback) SSL_CTX_set_info_callback(fContext, SSLInfoCallback);
  if (!fCipherList.empty() && SSL_CTX_set_cipher_list(fContext, ToUtf8(fCipherList).c_str()) < 1)
    EIdOSSLSettingCipherError::Toss(RSOSSLSettingCipherError);
  if (!fVerifyMode.Empty()) ApplyVerifyMode();
  if (ACtxMode == sslCtxServer) {
    // Servers need a session id context to resume sessions; its four bytes are copied from
    // fSessionId.
    unsigned char id[4];
    std::memcpy(id, &fSessionId, sizeof id);
    SSL_CTX_set_session_id_context(fContext, id, sizeof id);
  }
  // The names a server asks client certificates to be issued by; a client sends none.
  if (ACtxMode == sslCtxServer && !fsRootCertFile.empty()) {
    // The context takes the list; an unreadable file leaves the client CA list unset.
    if (OPENSSL_STACK* names = ReadClientCANames(fsRootCertFile)) SSL_CTX_set_client_CA_list(fContext, names);
  }
  // A client sends its protocol list; a server answers offers through SSLALPNSelectCallback, which
  // finds its socket through the session rather than the argument.
  if (ACtxMode == sslCtxClient)
    ApplyALPNProtocols();
  else if (SSL_CTX_set_alpn_select_cb)
    SSL_CTX_set_alpn_select_cb(fContext, SSLALPNSelectCallback, this);
  return std::exchange(fContext, nullptr);
}

// Everything a shared client context is made from, each field with its length.
std::string TIdSSLContext::SharingKey(const X509_STORE* ARoots) const {
  std::string key;
  // Each field is prefixed with its length, so fields cannot run together: "ab" becomes "2:ab",
  // and ("a","bc") never matches ("ab","c").
  const auto add = [&key](const std::string& AField) { key += std::to_string(AField.size()) + ':' + AField; };
  // The root store's address identifies the shared store the context uses.
  add(std::to_string(reinterpret_cast<uintptr_t>(ARoots)));
  add(std::to_string(fMode) + ',' + std::to_string(fMethod) + ',' + std::to_string(fSSLVersions.Bits()) + ',' +
      std::to_string(fVerifyMode.Bits()) + ',' + std::to_string(fVerifyDepth) + ',' + (fStatusInfoOn ? "1" : "0"));
  add(ToUtf8(fCipherList));
  // ALPN protocols are in the key in their wire form.
  const TIdBytes alpn = FALPNProtocols ? ALPNWireList(*FALPNProtocols) : TIdBytes();
  add(std::string(alpn.begin(), alpn.end()));
  return key;
}

void TIdSSLContext::ApplyVerifyMode() {
  int flags = 0;
  // Each verify option in the set adds its flag; an empty set never reaches here, and the
  // library's default then applies.
  if (fVerifyMode.Contains(sslvrfPeer)) flags |= 1;
  if (fVerifyMode.Contains(sslvrfFailIfNoPeerCert)) flags |= 2;
  if (fVerifyMode.Contains(sslvrfClientOnce)) flags |= 4;
  // The callback is there also without the application's own check: it notes which
  // certificate failed and why, for the handshake's error message.
  SSL_CTX_set_verify(fContext, flags, SSLVerifyCallback);
  // 0 or less keeps the library's depth.
  if (fVerifyDepth > 0) SSL_CTX_set_verify_depth(fContext, fVerifyDepth);
}

// Each protocol goes out as a length byte and its UTF-8 bytes: {"h2","http/1.1"} gives 12 bytes.
// Names that are empty or longer than 255 bytes are not written.
TIdBytes TIdSSLContext::ALPNWireList(const TStrings& AProtocols) {
  std::vector<std::string> names;
  size_t size = 0;
  for (int i = 0; i < AProtocols.Count(); ++i) {
    names.push_back(ToUtf8(AProtocols.Get(i)));
    size += names.back().size() + 1;
  }
  TIdBytes out(size, 0);
  size_t at = 0;
  for (const std::string& p : names) {
    if (p.empty() || p.size() > 255) continue;
    out[at++] = static_cast<uint8_t>(p.size());
    std::memcpy(out.data() + at, p.data(), std::min(p.size(), out.size() - at));
    at += p.size();
  }
  return out;
}

// An empty or missing list sends no ALPN; the library call returns 0 on success, so any other
// result, or a library without it, raises.
void TIdSSLContext::ApplyALPNProtocols() {
  if (!FALPNProtocols || FALPNProtocols->Count() == 0) return;
  const TIdBytes list = ALPNWireList(*FALPNProtocols);
  if (!SSL_CTX_set_alpn_protos ||
      SSL_CTX_set_alpn_protos(fContext, list.data(), static_cast<unsigned int>(list.size())) != 0)
    throw Exception(RSOSSLUpdatingALPNError);
}

namespace {

// The system's roots first, then the given file and folders; true only when the given ones loaded.
bool LoadSystemAndGivenRoots(X509_STORE* AStore, const String& AFile, const String& ADirs) {
  SSLAddSystemRoots(AStore);
  return LoadStoreLocations(AStore, AFile, ADirs) > 0;
}

}  // namespace

// Contexts share their stores: one of the system's roots, and one per root file and
// folders given, so that many streams do not each read and hold the same roots. Null where
// the library cannot share a store: the context then loads a store of its own.
X509_STORE* TIdSSLContext::AcquireSharedRoots() const {
  // Given roots come from a store shared by everything with the same file and folders; otherwise
  // from the shared system store, with one more reference for the caller, which SetUpContext
  // releases. A failed reference gives null.
  if (!fsRootCertFile.empty() || !fVerifyDirs.empty())
    return SSLAcquireRootStore(fsRootCertFile, fVerifyDirs, LoadSystemAndGivenRoots);
  X509_STORE* roots = SSLSharedDefaultRoots();
  return roots && X509_STORE_up_ref(roots) == 1 ? roots : nullptr;
}

void TIdSSLContext::UseRoots(X509_STORE* ARoots) {
  // The context takes over one reference when given a store, so a further reference is taken for
  // it; without a store, the context's own store gets the default paths and then any given roots,
  // which must load.
  if (ARoots && X509_STORE_up_ref(ARoots) == 1) {
    SSL_CTX_set_cert_store(fContext, ARoots);
    return;
  }
  SSL_CTX_set_default_verify_paths(fContext);
  if ((!fsRootCertFile.empty() || !fVerifyDirs.empty()) && !LoadRootCert())
    EIdOSSLLoadingRootCertError::RaiseException(RSOSSLLoadingRootCertError);
}

// Loads the file and folders into the context's own store; used only when no shared store was
// available.
bool TIdSSLContext::LoadRootCert() {
  return LoadStoreLocations(SSL_CTX_get_cert_store(fContext), fsRootCertFile, fVerifyDirs) > 0;
}

// PKCS#12 by file extension; otherwise the chain loader when the loaded library has the chain
// function, else the first PEM certificate alone.
bool TIdSSLContext::LoadCert() {
  if (IsPKCS12File(fsCertFile)) return UsePKCS12Certificate(*this, fsCertFile) > 0;
  if (SSL_CTX_use_certificate_chain_file) return UseCertificateChainFile(*this, fsCertFile) > 0;
  return UseCertificateFile(*this, fsCertFile, X509_FILETYPE_PEM) > 0;
}

// Fails also when the key loads but does not match the certificate already in the context.
bool TIdSSLContext::LoadKey() {
  const int r = IsPKCS12File(fsKeyFile) ? UsePKCS12PrivateKey(*this, fsKeyFile)
                                         : UsePrivateKeyFile(*this, fsKeyFile, X509_FILETYPE_PEM);
  return r > 0 && SSL_CTX_check_private_key(fContext) > 0;
}

bool TIdSSLContext::LoadDHParams() { return UseDHParamsFile(*this, fsDHParamsFile, X509_FILETYPE_PEM) > 0; }

// Subject names of the PEM certificates in the file, each distinct name once, in file order. seen
// is a sorted set for finding duplicates and shares its names with result; only result owns them,
// which the caller hands to the context. Returns null for an unreadable or empty file.
OPENSSL_STACK* ReadClientCANames(const String& AFileName) {
  OPENSSL_STACK* seen = sk_new(CompareNames);
  if (!seen) return nullptr;
  OPENSSL_STACK* result = nullptr;
  bool failed = false;
  {
    TFileBuffer file(AFileName, SSLerr, kFuncLoadClientCAFile, ERR_R_BUF_LIB);
    if (!file.Bio()) failed = true;
    // The loop ends at the first entry that does not read as a certificate, normally the end of
    // the file.
    while (!failed) {
      X509* cert = PEM_read_bio_X509(file.Bio(), nullptr, nullptr, nullptr);
      if (!cert) break;
      if (!result) {
        result = sk_new_null();
        if (!result) {
          SSLerr(kFuncLoadClientCAFile, ERR_R_MALLOC_FAILURE);
          X509_free(cert);
          failed = true;
          break;
        }
      }
      X509_NAME* subject = X509_get_subject_name(cert);
      X509_NAME* copy = subject ? X509_NAME_dup(subject) : nullptr;
      X509_free(cert);
      if (!copy) {
        failed = true;
        break;
      }
      // sk_find on a stack with a comparator sorts it first, so lookups go by name comparison, not
      // pointer.
      if (sk_find(seen, copy) >= 0) {
        X509_NAME_free(copy);
      } else {
        sk_push(seen, copy);
        sk_push(result, copy);
      }
    }
  }
  // Frees the stack only: its names stay owned by result.
  sk_free(seen);  // the names belong to the result
  if (failed) {
    if (result) sk_pop_free(result, reinterpret_cast<TStackItemFree>(reinterpret_cast<void*>(X509_NAME_free)));
    return nullptr;
  }
  // Reading to the end of the file leaves an error in the queue, which is cleared once any name
  // was read.
  if (result) ERR_clear_error();
  return result;
}

// ---- Session -------------------------------------------------------------------------------------

TIdSSLSocket::TIdSSLSocket(TIdSSLIOHandlerSocketOpenSSL* Parent) : fParent(Parent) {}

// Destroying the socket shuts down and frees its session.
TIdSSLSocket::~TIdSSLSocket() { FreeSession(); }

void TIdSSLSocket::FreeSession() {
  if (fSSL) {
    // The close notification is sent when FIO is unset or the handshake finished; the call goes
    // through the SIGPIPE guard since it writes to the socket.
    if (SSL_shutdown && (!FIO || FIOSSL_HandShake)) {
      if (ERR_clear_error) ERR_clear_error();
      TSigPipeGuard guard(FSendsRaiseSignal);
      SSL_shutdown(fSSL);
    }
    if (SSL_free) SSL_free(fSSL);
    fSSL = nullptr;
  }
  // Cached cipher, peer certificate and failure text belong to the session and go with it.
  fSSLCipher.reset();
  fPeerCert.reset();
  fVerifyFailure.clear();
}

SSL* TIdSSLSocket::NewSession(TIdStackSocketHandle pHandle) {
  FreeSession();
  if (!fSSLContext || !fSSLContext->Context()) EIdOSSLCreatingSessionError::Toss(RSOSSLCreatingSessionError);
  fSSL = SSL_new(fSSLContext->Context());
  if (!fSSL) EIdOSSLCreatingSessionError::Toss(RSOSSLCreatingSessionError);
  // Callbacks find this socket, and through it the context and handler, from the session's app
  // data.
  int r = SSL_set_app_data(fSSL, this);
  if (r < 1) EIdOSSLDataBindingError::RaiseException(fSSL, r, RSOSSLDataBindingError);
  // A socket attached through the signal-free BIO cannot raise SIGPIPE; otherwise the library's
  // own descriptor BIO is used, and every session call needs the guard.
  FSendsRaiseSignal = !AttachSocket(pHandle);
  if (FSendsRaiseSignal) {
    r = SSL_set_fd(fSSL, static_cast<int>(pHandle));
    if (r < 1) EIdOSSLFDSetError::RaiseException(fSSL, r, RSOSSLFDSetError);
  }
  FHandle = pHandle;
  // Non-blocking, so each session call returns instead of blocking and Drive does the waiting
  // against its deadline.
  SetSocketBlocking(pHandle, false);
  // Reading ahead, the library takes what the socket holds, several records at a time,
  // in one system call instead of a header read and a body read per record. Only with
  // a library that tells of the bytes it holds undecrypted: Readable must see them.
  if (SSL_set_read_ahead && SSL_has_pending) {
    SSL_set_read_ahead(fSSL, 1);
    if (SSL_set_default_read_buffer_len) SSL_set_default_read_buffer_len(fSSL, kReadAheadBytes);
  }
  return fSSL;
}

bool TIdSSLSocket::AttachSocket(TIdStackSocketHandle AHandle) {
  BIO_METHOD* method = SSLSocketMethodWithoutSignal();
  BIO* bio = method ? BIO_new(method) : nullptr;
  if (!bio) return false;
  int fd = static_cast<int>(AHandle);
  // BIO_NOCLOSE: freeing the session leaves the descriptor open for the binding, which owns it.
  constexpr int BIO_C_SET_FD = 104, BIO_NOCLOSE = 0;
  BIO_ctrl(bio, BIO_C_SET_FD, BIO_NOCLOSE, &fd);
  SSL_set_bio(fSSL, bio, bio);  // the session takes the one reference for both directions
  return true;
}

// Repeats a session call until it makes progress: while the library wants the socket readable or
// writable, waits for that until the deadline, then retries. Other errors note errno as the socket
// error and return at once; a deadline that ran out returns the last result, which
// TranslateIOError turns into a time-out.
template <typename TCall>
int TIdSSLSocket::Drive(TCall ACall, uint64_t ADeadline) {
  for (;;) {
    // Cleared so that SSLErrorOf sees only this call's errors.
    ERR_clear_error();
    int r;
    int err;
    {
      TSigPipeGuard guard(FSendsRaiseSignal);
      r = ACall();
      // Taken inside the guard, right after the call, before anything else can set it.
      err = errno;
    }
    if (r > 0) return r;
    const int e = SSLErrorOf(r);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
      NoteSocketError(err);
      return r;
    }
    if (!GStack()->WaitForSocket(FHandle, e == SSL_ERROR_WANT_WRITE, TimeLeft(ADeadline))) return r;
  }
}

template <class E>
void TIdSSLSocket::Handshake(int (*AStep)(SSL*), int32_t ATimeout, const String& AMsg) {
  // The deadline covers the whole handshake, all its round trips included.
  const int r = Drive([&] { return AStep(fSSL); }, DeadlineAfter(ATimeout));
  if (r >= 1) {
    FIOSSL_HandShake = true;
    return;
  }
  const int e = SSLErrorOf(r);
  // Still waiting on the socket when Drive gave up means the time ran out; the message gives
  // ATimeout in milliseconds.
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
    throw E(AMsg + u"\r\n" + FormatInvariant(RSOSSLHandshakeTimedOut, {ATimeout}), e, r);
  RaiseHandshakeError<E>(fSSL, r, AMsg);
}

void TIdSSLSocket::Connect(TIdStackSocketHandle pHandle, int32_t ATimeout) {
  // A handler cloned from another has an owner whose finished session can be resumed here.
  TIdSSLIOHandlerSocketOpenSSL* owner = fParent ? fParent->OwnerIOHandler() : nullptr;
  NewSession(pHandle);
  if (owner && owner->SSLSocket() && owner->SSLSocket() != this && owner->SSLSocket()->SSLSession())
    SSL_copy_session_id(fSSL, owner->SSLSocket()->SSLSession());
  // Sends the peer's name (SNI) before the handshake starts.
  SSL_set_tlsext_host_name(fSSL, fHostName);
  // The host check is set up only when the peer is verified and there is a name to check.
  if (fSSLContext->VerifyMode().Contains(sslvrfPeer) && !fHostName.empty()) SetUpHostNameCheck();
  Handshake<EIdOSSLConnectError>(SSL_connect, ATimeout, RSOSSLConnectError);
  // Reports the negotiated cipher through the owner's status event once the handshake succeeded.
  if (owner) {
    TIdSSLCipher* cipher = Cipher();
    owner->NotifyStatusInfo(u"Cipher: name = " + cipher->Name() + u"; description = " + cipher->Description() +
                            u"; bits = " + IntToStr(cipher->Bits()) + u"; version = " + cipher->Version() + u"; ");
  }
}

// A verified certificate must also be the host's: without this check any valid
// certificate of any host would be accepted. A library without the means to check
// (older generations) ends the connection here rather than let it go on unchecked.
void TIdSSLSocket::SetUpHostNameCheck() {
  fCheckedName = fHostName;
  // An IPv6 literal in brackets is checked without them: "[::1]" becomes "::1".
  if (fCheckedName.size() > 2 && fCheckedName.front() == u'[' && fCheckedName.back() == u']')
    fCheckedName = fCheckedName.substr(1, fCheckedName.size() - 2);
  const std::string name = ToUtf8(fCheckedName);
  int set = 0;
  if (X509_VERIFY_PARAM* param = SSL_get0_param ? SSL_get0_param(fSSL) : nullptr) {
    // IP addresses are matched against the certificate's address entries, anything else against
    // its host names.
    if (TIdStack::IsIP(fCheckedName) || !CanonicalIPv6Text(fCheckedName).empty())
      set = X509_VERIFY_PARAM_set1_ip_asc ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) : 0;
    else
      set = X509_VERIFY_PARAM_set1_host ? X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) : 0;
  }
  // set stays 0 without the parameter object or the needed function, and the connection fails
  // here.
  if (set != 1)
    EIdOSSLConnectError::Toss(String(RSOSSLConnectError) + u"\r\n" +
                              Format(RSOSSLHostCheckUnavailable, {fCheckedName}));
}

void TIdSSLSocket::NoteVerifyFailure(int32_t AError, int32_t ADepth, X509* ACertificate) {
  // The library's reason text when it has one, else the bare error number.
  String reason = X509_verify_cert_error_string ? Text8Bit(X509_verify_cert_error_string(AError))
                                                : u"certificate verify error " + IntToStr(AError);
  // A name or address mismatch adds the name that was checked.
  if (AError == X509_V_ERR_HOSTNAME_MISMATCH || AError == X509_V_ERR_IP_ADDRESS_MISMATCH)
    reason += u" for " + fCheckedName;
  const String subject = ACertificate ? TIdX509Name(X509_get_subject_name(ACertificate)).OneLine() : String();
  fVerifyFailure = reason + u" (depth " + IntToStr(ADepth) + u", subject " + subject + u")";
}

void TIdSSLSocket::Accept(TIdStackSocketHandle pHandle, int32_t ATimeout) {
  NewSession(pHandle);
  Handshake<EIdOSSLAcceptError>(SSL_accept, ATimeout, RSOSSLAcceptError);
}

// ADeadline comes from Readable's wait when one preceded, else from the read time-out.
int TIdSSLSocket::Recv(TIdBytesSpan ABuffer, uint64_t ADeadline) {
  if (!fSSL) return 0;
  const int r = Drive([&] { return SSL_read(fSSL, ABuffer.data(), static_cast<int>(ABuffer.size())); }, ADeadline);
  if (r > 0) return r;
  // The end of the data is the peer's TLS close, or its socket's close without one (many
  // event-stream servers end so): libraries before 3.0 report that as a system-call
  // error without a socket error, 3.x as an unexpected end of file. Anything else (an
  // alert from the peer, a failed socket) fails the read, also when the library said 0.
  const int e = SSLErrorOf(r);
  // 0 tells the caller the peer ended the stream, -1 that the read failed.
  const bool ended = e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && r == 0) ||
                     (e == SSL_ERROR_SSL && ERR_peek_error && ERR_peek_error() == kUnexpectedEOF);
  return ended ? 0 : -1;
}

// Loops until every byte is written; each write has its own deadline of ATimeout, so 100 bytes
// written as 60 and then 40 may take up to twice ATimeout.
int TIdSSLSocket::Send(const TIdBytes& ABuffer, int AOffset, int ALength, int32_t ATimeout) {
  if (!fSSL || ALength <= 0) return 0;
  int total = 0;
  while (ALength > 0) {
    const int r = Drive([&] { return SSL_write(fSSL, ABuffer.data() + AOffset, ALength); }, DeadlineAfter(ATimeout));
    // A failure the library reports as 0 is a failure all the same.
    if (r <= 0) return SSLErrorOf(r) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    ALength -= r;
    total += r;
    AOffset += r;
  }
  return total;
}

void TIdSSLSocket::Shutdown(int32_t ATimeout) {
  if (!fSSL) return;
  ERR_clear_error();
  int r;
  {
    TSigPipeGuard guard(FSendsRaiseSignal);
    r = SSL_shutdown(fSSL);
  }
  // 0 means this side's close was sent but the peer's not yet received; the second call waits for
  // the peer's until the deadline, and its result is not used.
  if (r == 0) Drive([&] { return SSL_shutdown(fSSL); }, DeadlineAfter(ATimeout));
}

TIdX509* TIdSSLSocket::PeerCert() {
  // The library hands out a reference of its own, which the object releases.
  if (!fPeerCert && fSSL) {
    // Made once per session and cached; FreeSession drops it.
    if (X509* x = SSL_get_peer_certificate(fSSL)) fPeerCert = std::make_unique<TIdX509>(x, true);
  }
  return fPeerCert.get();
}

TIdSSLCipher* TIdSSLSocket::Cipher() {
  // Cached until FreeSession; reads the current cipher of whichever session the socket has.
  if (!fSSLCipher && fSSL) fSSLCipher = std::make_unique<TIdSSLCipher>(this);
  return fSSLCipher.get();
}

TIdSSLByteArray TIdSSLSocket::GetSessionID() const {
  TIdSSLByteArray out;
  if (fSSL && SSL_get_session && SSL_SESSION_get_id) {
    if (SSL_SESSION* session = SSL_get_session(fSSL)) {
      unsigned int length = 0;
      // Points into the session's memory: valid only while the session lives.
      out.Data = SSL_SESSION_get_id(session, &length);
      out.Length = static_cast<int32_t>(length);
    }
  }
  return out;
}

String TIdSSLSocket::GetSessionIDAsString() const {
  const TIdSSLByteArray id = GetSessionID();
  // Plain lower-case hex without colons; empty when there is no session.
  return id.Data ? HexText(id.Data, static_cast<size_t>(id.Length), false) : String();
}

// ---- Handler -------------------------------------------------------------------------------------

namespace {
// Registered when the library starts, so that an engine asking the registry for a TLS
// handler gets this one.
const bool GOpenSSLHandlerRegistered = [] {
  // Runs during static initialization; OpenSSLIOHandlerRegistered refers to the result, which
  // keeps this unit linked into any program that uses a TLS handler.
  const TIdIOHandlerClass handler = TIdIOHandlerClass::Of<TIdSSLIOHandlerSocketOpenSSL>();
  TIdIOHandler::RegisterIOHandler(handler);
  TIdSSLRegistry::Add({u"OpenSSL", u"The OpenSSL Project", u"Apache License 2.0",
                       u"TLS client and server sessions through the OpenSSL libraries, loaded at run time",
                       u"https://www.openssl.org/", handler, handler});
  return true;
}();
}  // namespace

// Called from the base handler's constructor, so constructing any TLS handler ensures the
// registration ran.
bool OpenSSLIOHandlerRegistered() { return GOpenSSLHandlerRegistered; }

TIdSSLIOHandlerSocketOpenSSL::TIdSSLIOHandlerSocketOpenSSL(TComponent* AOwner)
    : TIdSSLIOHandlerSocketBase(AOwner), fxSSLOptions(std::make_unique<TIdSSLOptions_Internal>(this)) {
  (void)GOpenSSLHandlerRegistered;
  // Not the server side until AfterAccept marks it so.
  SetIsPeer(false);
}

// The session goes first, while the context it was made from still exists.
TIdSSLIOHandlerSocketOpenSSL::~TIdSSLIOHandlerSocketOpenSSL() {
  FreeSession();
  FreeContext();
}

TStrings* TIdSSLIOHandlerSocketOpenSSL::ALPNProtocols() {
  if (!FALPNProtocols) FALPNProtocols = std::make_unique<TStringList>();
  return FALPNProtocols.get();
}

// Destroying the socket shuts the session down and frees it.
void TIdSSLIOHandlerSocketOpenSSL::FreeSession() { fSSLSocket.reset(); }

void TIdSSLIOHandlerSocketOpenSSL::FreeContext() {
  // Only a context this handler made (its parent is this handler) is destroyed; one that came from
  // elsewhere is only let go.
  if (fSSLContext && fSSLContext->Parent() == this) FOwnedContext.reset();
  fSSLContext = nullptr;
}

// Does nothing when a context exists, so the options in force are those at first use. Verification
// callbacks are on only when OnVerifyPeer is set; status info when either status event is.
// SetSSLVersions comes after SetMethod and decides the method. SetUpContext may raise, and then no
// context is kept and the next call tries again.
void TIdSSLIOHandlerSocketOpenSSL::EnsureContext(TIdSSLCtxMode ACtxMode) {
  if (fSSLContext) return;
  auto ctx = std::make_unique<TIdSSLContext>();
  ctx->SetParent(this);
  const TIdSSLOptions& o = *fxSSLOptions;
  ctx->SetRootCertFile(o.RootCertFile());
  ctx->SetCertFile(o.CertFile());
  ctx->SetKeyFile(o.KeyFile());
  ctx->SetDHParamsFile(o.DHParamsFile());
  ctx->SetVerifyDepth(o.VerifyDepth());
  ctx->SetVerifyMode(o.VerifyMode());
  ctx->SetVerifyDirs(o.VerifyDirs());
  ctx->SetCipherList(o.CipherList());
  ctx->SetVerifyOn(static_cast<bool>(OnVerifyPeer));
  ctx->SetStatusInfoOn(static_cast<bool>(OnStatusInfo) || static_cast<bool>(OnStatusInfoEx));
  ctx->SetMethod(o.Method());
  ctx->SetSSLVersions(o.SSLVersions());
  ctx->SetMode(o.Mode());
  if (FALPNProtocols) ctx->ALPNProtocols()->Assign(FALPNProtocols.get());
  ctx->SetUpContext(ACtxMode);
  FOwnedContext = std::move(ctx);
  fSSLContext = FOwnedContext.get();
}

int32_t TIdSSLIOHandlerSocketOpenSSL::SessionTimeout() const {
  // A read time-out below 1 ms gives handshakes and writes the default: 0 gives 30000 ms.
  return ReadTimeout() < 1 ? kDefaultTLSTimeout : ReadTimeout();
}

// The host of URIToCheck, else Host. Through transparent proxies the session still
// ends at Host (the proxies only tunnel to it), so a proxy's name is neither sent nor
// checked: the target would pick, and be held to, a certificate for the wrong name.
// A name with non-ASCII characters goes out in the ASCII form it was resolved by,
// which is the form certificates carry.
String TIdSSLIOHandlerSocketOpenSSL::PeerHostName() const {
  // A URI without a host gives an empty name, and then no host check is set up.
  const String host = URIToCheck().empty() ? Host() : TIdURI(URIToCheck()).Host();
  TIdStack* stack = GStack();
  return stack ? stack->HostNameToASCII(host) : host;
}

void TIdSSLIOHandlerSocketOpenSSL::SetPassThrough(bool Value) {
  // Only a change does anything: switching TLS on with a connection starts the handshake now (it
  // needs a context), and without one the flag alone changes and StartSSL begins TLS later.
  // Switching it off sends the close, then makes the socket blocking again.
  if (Value == PassThrough()) return;
  if (!Value) {
    if (BindingAllocated()) {
      if (!fSSLContext) EIdOSSLCouldNotLoadSSLLibrary::Toss(RSOSSLCouldNotLoadSSLLibrary);
      StartTLSSession();
    }
  } else if (fSSLSocket && fSSLSocket->SSLSession()) {
    fSSLSocket->Shutdown(SessionTimeout());
    if (BindingAllocated()) SetSocketBlocking(FBinding->Handle(), true);  // the clear text goes on as before TLS
  }
  TIdSSLIOHandlerSocketBase::SetPassThrough(Value);
}

void TIdSSLIOHandlerSocketOpenSSL::ConnectClientSocket() {
  try {
    // A library that cannot be loaded is fatal only when TLS is on: a pass-through handler still
    // connects in clear text.
    EnsureContext(sslCtxClient);
  } catch (const EIdOSSLCouldNotLoadSSLLibrary&) {
    if (!PassThrough()) throw;
  }
  ConnectInClearText();
  // The before-connect event runs between the TCP connect and the handshake, so it can still
  // switch TLS on or off.
  NotifyBeforeConnect();
  StartSSL();
}

void TIdSSLIOHandlerSocketOpenSSL::StartSSL() {
  if (!PassThrough()) StartTLSSession();
}

void TIdSSLIOHandlerSocketOpenSSL::StartTLSSession() {
  if (!BindingAllocated()) EIdNotConnected::Toss(RSNotConnected);
  // A socket whose session is finished is replaced, so a new handshake never reuses a spent
  // session.
  if (fSSLSocket && fSSLSocket->SSLSession()) fSSLSocket.reset();  // a finished session: start anew
  if (!fSSLSocket) fSSLSocket = std::make_unique<TIdSSLSocket>(this);
  fSSLSocket->SetSSLContext(fSSLContext);
  fSSLSocket->OnALPNSelect = OnALPNSelect;
  TIdSSLMode role = fSSLContext ? fSSLContext->Mode() : sslmUnassigned;
  // A context without a client or server mode takes its role from whether this end accepted the
  // connection.
  if (role != sslmClient && role != sslmServer) role = IsPeer() ? sslmServer : sslmClient;
  if (role == sslmClient) {
    // A client checks and names the host it connects to; a server names none.
    fSSLSocket->SetHostName(PeerHostName());
    fSSLSocket->Connect(FBinding->Handle(), SessionTimeout());
  } else {
    fSSLSocket->SetHostName(String());
    fSSLSocket->Accept(FBinding->Handle(), SessionTimeout());
  }
  // Set only after the handshake succeeded: a failed one raises and leaves PassThrough as it was.
  TIdSSLIOHandlerSocketBase::SetPassThrough(false);
}

bool TIdSSLIOHandlerSocketOpenSSL::Readable(int AMSec) {
  if (!PassThrough()) {
    // Without a session nothing can be read in TLS mode.
    if (!fSSLSocket || !fSSLSocket->SSLSession()) return false;
    // Bytes on the socket may be no application data at all (a session ticket) or only
    // part of a record: the receive that follows waits for the rest within this wait.
    BeginReadWait(AMSec);
    // Data the library already holds may satisfy the read without the socket being readable.
    if (InputPending()) return true;
  }
  return TIdSSLIOHandlerSocketBase::Readable(AMSec);
}

// True when the library holds decrypted bytes, or (with read-ahead) undecrypted bytes taken off
// the socket that the socket no longer shows.
bool TIdSSLIOHandlerSocketOpenSSL::InputPending() {
  if (PassThrough() || !fSSLSocket || !fSSLSocket->SSLSession()) return false;
  SSL* session = fSSLSocket->SSLSession();
  if (SSL_pending && SSL_pending(session) > 0) return true;
  return SSL_has_pending && SSL_has_pending(session) == 1;  // read ahead
}

int TIdSSLIOHandlerSocketOpenSSL::RecvEncrypted(TIdBytesSpan VBuffer) {
  if (!fSSLSocket) return 0;
  // Takes the deadline Readable started, so the receive waits only as long as that wait had left.
  return fSSLSocket->Recv(VBuffer, TakeReadDeadline());
}

int TIdSSLIOHandlerSocketOpenSSL::SendEncrypted(const TIdBytes& ABuffer, int AOffset, int ALength) {
  if (!fSSLSocket) EIdNotConnected::Toss(RSNotConnected);
  return fSSLSocket->Send(ABuffer, AOffset, ALength, SessionTimeout());
}

int TIdSSLIOHandlerSocketOpenSSL::TranslateIOError(int AResult) {
  // While TLS is on, results are the session's and are read through SSLErrorOf, not as socket
  // returns.
  if (!PassThrough() && fSSLSocket && fSSLSocket->SSLSession()) {
    const int e = fSSLSocket->SSLErrorOf(AResult);
    if (e == SSL_ERROR_NONE) return 0;
    // A system-call failure is reported as a socket error, from the stack's last error that Drive
    // noted.
    if (e == SSL_ERROR_SYSCALL) return TIdSSLIOHandlerSocketBase::TranslateIOError(-1);
    // The session still wants the socket: its wait for the peer ran out.
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return Id_WSAETIMEDOUT;
    // Any other session error raises with its code.
    EIdOpenSSLAPISSLError::RaiseExceptionCode(e, AResult, String());
  }
  return TIdSSLIOHandlerSocketBase::TranslateIOError(AResult);
}

void TIdSSLIOHandlerSocketOpenSSL::Open() { TIdSSLIOHandlerSocketBase::Open(); }

void TIdSSLIOHandlerSocketOpenSSL::Close() {
  // The session goes first so its close is sent while the socket is still open.
  FreeSession();
  FreeContext();
  TIdSSLIOHandlerSocketBase::Close();
}

// Any failure, including the handshake, closes the handler before the exception goes on, so no
// half-made session stays on the connection.
void TIdSSLIOHandlerSocketOpenSSL::AfterAccept() {
  try {
    TIdSSLIOHandlerSocketBase::AfterAccept();
    SetIsPeer(true);
    try {
      EnsureContext(sslCtxServer);
    } catch (const EIdOSSLCouldNotLoadSSLLibrary&) {
      // As with connecting: without the library a pass-through server still serves clear text.
      if (!PassThrough()) throw;
    }
    StartSSL();
  } catch (...) {
    try {
      Close();
    } catch (...) {
    }
    throw;
  }
}

// The binding accepts on the listener, then AfterAccept starts TLS for the new connection.
void TIdSSLIOHandlerSocketOpenSSL::AcceptConnection(TIdStackSocketHandle AListener) {
  Open();
  FBinding->Accept(AListener);
  AfterAccept();
}

std::unique_ptr<TIdSSLIOHandlerSocketBase> TIdSSLIOHandlerSocketOpenSSL::Clone() {
  // The clone's events forward to this handler, so this handler must outlive the clone.
  auto c = std::make_unique<TIdSSLIOHandlerSocketOpenSSL>();
  c->SSLOptions()->Assign(fxSSLOptions.get());
  c->OnStatusInfo = [this](const String& AMsg) { NotifyStatusInfo(AMsg); };
  c->OnGetPassword = [this](String& APassword) { QueryPassword(APassword); };
  c->OnVerifyPeer = [this](TIdX509* ACert, bool AOk, int32_t ADepth, int32_t AError) {
    return QueryVerifyPeer(ACert, AOk, ADepth, AError);
  };
  c->OnGetPasswordEx = OnGetPasswordEx;
  c->fSSLSocket = std::make_unique<TIdSSLSocket>(this);
  return c;
}

String TIdSSLIOHandlerSocketOpenSSL::GetALPNProtocol() const {
  if (!fSSLSocket || !fSSLSocket->SSLSession() || !SSL_get0_alpn_selected) return String();
  const unsigned char* data = nullptr;
  unsigned int length = 0;
  // The selected protocol's bytes, one character per byte; empty when none was chosen.
  SSL_get0_alpn_selected(fSSLSocket->SSLSession(), &data, &length);
  String out;
  for (unsigned int i = 0; data && i < length; ++i) out += static_cast<char16_t>(data[i]);
  return out;
}

String TIdSSLIOHandlerSocketOpenSSL::GetSSLVersion() const {
  if (!fSSLSocket || !fSSLSocket->SSLSession() || !SSL_get_version) return String();
  return Text8Bit(SSL_get_version(fSSLSocket->SSLSession()));
}

// The extended event is asked first; the plain one only when it left the password empty.
String TIdSSLIOHandlerSocketOpenSSL::AskPassword(bool AIsWrite) {
  String password;
  QueryPasswordEx(password, AIsWrite);
  if (password.empty()) QueryPassword(password);
  return password;
}

void TIdSSLIOHandlerSocketOpenSSL::ReportStatus(const SSL* AsslSocket, int32_t AWhere, int32_t ARet,
                                                const String& AStatusStr) {
  NotifyStatusInfo(AStatusStr);
  if (!OnStatusInfoEx) return;
  const String state = Text8Bit(SSL_state_string_long(AsslSocket));
  // A negative result is an error, 0 a failure, anything above an exit.
  const auto byResult = [ARet](const char16_t* AError, const char16_t* AFailed, const char16_t* AExit) {
    return String(ARet < 0 ? AError : ARet == 0 ? AFailed : AExit);
  };
  String type;
  String msg;
  // Each where value handled is given the label written beside it; others go out with empty texts.
  switch (AWhere) {
    case 0x10: type = u"Handshake Start"; msg = state; break;
    case 0x20: type = u"Handshake Done"; msg = state; break;
    case 0x1001: type = u"Connect Loop"; msg = state; break;
    case 0x1002: type = byResult(u"Connect Error", u"Connect Failed", u"Connect Exit"); msg = state; break;
    case 0x2001: type = u"Accept Loop"; msg = state; break;
    case 0x2002: type = byResult(u"Accept Error", u"Accept Failed", u"Accept Exit"); msg = state; break;
    case 0x4000:
    case 0x4004:
    // For alerts, ARet holds the alert, so its type and description are read from it.
    case 0x4008: {
      const String kind = Text8Bit(SSL_alert_type_string_long(ARet));
      type = kind + (AWhere == 0x4000 ? u" Alert" : AWhere == 0x4004 ? u" Read Alert" : u" Write Alert");
      msg = Text8Bit(SSL_alert_desc_string_long(ARet));
      break;
    }
    default: break;
  }
  OnStatusInfoEx(this, AsslSocket, AWhere, ARet, type, msg);
}

// Called from SSLVerifyCallback only when OnVerifyPeer is set (VerifyOn).
bool TIdSSLIOHandlerSocketOpenSSL::ApprovePeer(TIdX509* ACertificate, bool AOk, int32_t ADepth, int32_t AError) {
  return QueryVerifyPeer(ACertificate, AOk, ADepth, AError);
}

void TIdSSLIOHandlerSocketOpenSSL::NotifyBeforeConnect() {
  if (OnBeforeConnect) OnBeforeConnect(this);
}

void TIdSSLIOHandlerSocketOpenSSL::NotifyStatusInfo(const String& AMsg) {
  if (OnStatusInfo) OnStatusInfo(AMsg);
}

void TIdSSLIOHandlerSocketOpenSSL::QueryPassword(String& Password) {
  if (OnGetPassword) OnGetPassword(Password);
}

void TIdSSLIOHandlerSocketOpenSSL::QueryPasswordEx(String& VPassword, bool AIsWrite) {
  if (OnGetPasswordEx) OnGetPasswordEx(this, VPassword, AIsWrite);
}

bool TIdSSLIOHandlerSocketOpenSSL::QueryVerifyPeer(TIdX509* Certificate, bool AOk, int32_t ADepth, int32_t AError) {
  // Without an event, every certificate is approved.
  return OnVerifyPeer ? OnVerifyPeer(Certificate, AOk, ADepth, AError) : true;
}

// ---- Certificate information ---------------------------------------------------------------------

namespace {
// The 1.0 API's certificate records, read directly where that generation has no
// accessor: the certificate begins with its body, signature algorithm and signature;
// the body with version, serial number, signature algorithm, issuer and validity.
struct TX509Val0 {
  // Mirror the 1.0 library's certificate records; their field order must match exactly, since
  // fields are read through these layouts.
  ASN1_TIME* notBefore;
  ASN1_TIME* notAfter;
};
struct TX509Cinf0 {
  ASN1_INTEGER* version;
  ASN1_INTEGER* serialNumber;
  X509_ALGOR* signature;
  X509_NAME* issuer;
  TX509Val0* validity;
};
struct TX5090 {
  TX509Cinf0* cert_info;
  X509_ALGOR* sig_alg;
  ASN1_BIT_STRING* signature;
};

const TX5090* Generation0(const X509* AX509) { return reinterpret_cast<const TX5090*>(AX509); }

// Length stays 0 when there is no certificate, the digest is missing, or the digest fails.
TIdSSLEVP_MD Digest(X509* AX509, const EVP_MD* (*AMD)()) {
  TIdSSLEVP_MD out;
  if (!AX509 || !AMD || !X509_digest) return out;
  unsigned int length = 0;
  if (X509_digest(AX509, AMD(), out.MD.data(), &length) == 1) out.Length = static_cast<int32_t>(length);
  return out;
}

String DigestText(const TIdSSLEVP_MD& AMD) {
  // Clamped to the 64-byte buffer: a SHA-1 fingerprint (20 bytes) gives 59 characters, 40 digits
  // and 19 colons.
  return HexText(AMD.MD.data(), static_cast<size_t>(std::clamp(AMD.Length, 0, 64)), true);
}

// UTCTime (YYMMDDhhmmss, years 1950 to 2049) and GeneralizedTime (YYYYMMDDhhmmss),
// both in UTC, as local time.
TDateTime ASN1TimeToDateTime(const ASN1_TIME* ATime) {
  if (!ATime || !ATime->data) return 0;
  const std::string text(reinterpret_cast<const char*>(ATime->data), static_cast<size_t>(std::max(ATime->length, 0)));
  // Type 24, or text starting with 14 digits, has a four-digit year; the rest is UTCTime with two.
  const bool fourDigitYear = ATime->type == 24 || (text.size() >= 14 && text.find_first_not_of("0123456789") >= 14);
  const size_t yearDigits = fourDigitYear ? 4 : 2;
  // Every digit is checked before stoi runs, so malformed text returns 0 instead of raising.
  if (text.size() < yearDigits + 10) return 0;
  for (size_t i = 0; i < yearDigits + 10; ++i)
    if (text[i] < '0' || text[i] > '9') return 0;
  auto num = [&](size_t AAt, size_t ACount) { return std::stoi(text.substr(AAt, ACount)); };
  int year = num(0, yearDigits);
  // Two-digit years pivot at 50: "491231235959Z" is 2049, "500101000000Z" is 1950.
  if (!fourDigitYear) year += year < 50 ? 2000 : 1900;
  const size_t at = yearDigits;
  TDateTime date = 0;
  TDateTime time = 0;
  // An impossible date or time, such as month 13, gives 0.
  if (!TryEncodeDate(year, num(at, 2), num(at + 2, 2), date) ||
      !TryEncodeTime(num(at + 4, 2), num(at + 6, 2), num(at + 8, 2), 0, time))
    return 0;
  return UTCToLocalTime(ComposeDateTime(date, time));
}
}  // namespace

String TIdX509Name::OneLine() const {
  if (!fX509Name || !X509_NAME_oneline) return String();
  char buffer[2049] = {};
  // Longer names are cut to the buffer.
  X509_NAME_oneline(fX509Name, buffer, sizeof buffer);
  return Text8Bit(buffer);
}

TIdSSLULong TIdX509Name::Hash() const {
  TIdSSLULong out;
  out.L = static_cast<uint32_t>(X509NameHash(fX509Name));
  return out;
}

String TIdX509Name::HashAsString() const {
  const uint32_t h = Hash().L;
  // Most significant byte first: 0x1a2b3c4d gives "1a2b3c4d".
  const uint8_t bytes[4] = {uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)};
  return HexText(bytes, 4, false);
}

TIdSSLEVP_MD TIdX509Fingerprints::MD5() const {
  // May raise before the digest is computed.
  CheckMD5Permitted();
  return Digest(FX509, EVP_md5);
}
String TIdX509Fingerprints::MD5AsString() const { return DigestText(MD5()); }
TIdSSLEVP_MD TIdX509Fingerprints::SHA1() const { return Digest(FX509, EVP_sha1); }
String TIdX509Fingerprints::SHA1AsString() const { return DigestText(SHA1()); }
TIdSSLEVP_MD TIdX509Fingerprints::SHA224() const { return Digest(FX509, EVP_sha224); }
String TIdX509Fingerprints::SHA224AsString() const { return DigestText(SHA224()); }
TIdSSLEVP_MD TIdX509Fingerprints::SHA256() const { return Digest(FX509, EVP_sha256); }
String TIdX509Fingerprints::SHA256AsString() const { return DigestText(SHA256()); }
TIdSSLEVP_MD TIdX509Fingerprints::SHA384() const { return Digest(FX509, EVP_sha384); }
String TIdX509Fingerprints::SHA384AsString() const { return DigestText(SHA384()); }
TIdSSLEVP_MD TIdX509Fingerprints::SHA512() const { return Digest(FX509, EVP_sha512); }
String TIdX509Fingerprints::SHA512AsString() const { return DigestText(SHA512()); }

namespace {
void SignatureParts(const X509* AX509, const ASN1_BIT_STRING*& VSignature, const X509_ALGOR*& VAlgorithm) {
  VSignature = nullptr;
  VAlgorithm = nullptr;
  if (!AX509) return;
  // The accessor when the library has it, else the 1.0 record; any other library gives neither
  // part.
  if (X509_get0_signature) {
    X509_get0_signature(&VSignature, &VAlgorithm, AX509);
  } else if (SSLLoadedAPIVersion() == 0) {
    VSignature = Generation0(AX509)->signature;
    VAlgorithm = Generation0(AX509)->sig_alg;
  }
}
}  // namespace

String TIdX509SigInfo::Signature() const {
  const ASN1_BIT_STRING* signature;
  const X509_ALGOR* algorithm;
  SignatureParts(FX509, signature, algorithm);
  if (!signature || !signature->data) return String();
  // The signature's bytes in hex with colons; empty when unavailable.
  return HexText(signature->data, static_cast<size_t>(std::max(signature->length, 0)), true);
}

// The algorithm's own number: mapping it through EVP_PKEY_type, which knows key types
// only, would give "undefined" for every signature algorithm.
int32_t TIdX509SigInfo::SigType() const {
  const ASN1_BIT_STRING* signature;
  const X509_ALGOR* algorithm;
  SignatureParts(FX509, signature, algorithm);
  return algorithm && OBJ_obj2nid ? OBJ_obj2nid(algorithm->algorithm) : 0;
}

// The algorithm's long name; 0 from SigType gives the library's name for no object.
String TIdX509SigInfo::SigTypeAsString() const { return OBJ_nid2ln ? Text8Bit(OBJ_nid2ln(SigType())) : String(); }

// aCanFreeX509 says whether this object owns the certificate; the fingerprint and signature
// objects only borrow it.
TIdX509::TIdX509(X509* aX509, bool aCanFreeX509)
    : FFingerprints(std::make_unique<TIdX509Fingerprints>(aX509)),
      FSigInfo(std::make_unique<TIdX509SigInfo>(aX509)),
      FCanFreeX509(aCanFreeX509),
      FX509(aX509) {}

TIdX509::~TIdX509() {
  if (FCanFreeX509 && FX509 && X509_free) X509_free(FX509);
}

int32_t TIdX509::Version() const {
  if (!FX509) return 0;
  // The value as encoded, one below the version shown: 0 for a version 1 certificate. The 1.0 path
  // looks ASN1_INTEGER_get up by name.
  if (X509_get_version) return static_cast<int32_t>(X509_get_version(FX509));
  auto get = reinterpret_cast<long (*)(const ASN1_INTEGER*)>(GetSSLEntry("ASN1_INTEGER_get"));
  const TX509Cinf0* info = Generation0(FX509)->cert_info;
  return info && info->version && get ? static_cast<int32_t>(get(info->version)) : 0;
}

TIdX509Name* TIdX509::Subject() {
  // Made on first use and cached; the name stays owned by the certificate.
  if (!FSubject) FSubject = std::make_unique<TIdX509Name>(FX509 ? X509_get_subject_name(FX509) : nullptr);
  return FSubject.get();
}

TIdX509Name* TIdX509::Issuer() {
  if (!FIssuer) FIssuer = std::make_unique<TIdX509Name>(FX509 ? X509_get_issuer_name(FX509) : nullptr);
  return FIssuer.get();
}

TDateTime TIdX509::notBefore() const {
  if (!FX509) return 0;
  // The accessor when present, else the 1.0 validity record; 0 when absent or unreadable.
  if (X509_get0_notBefore) return ASN1TimeToDateTime(X509_get0_notBefore(FX509));
  const TX509Cinf0* info = Generation0(FX509)->cert_info;
  return info && info->validity ? ASN1TimeToDateTime(info->validity->notBefore) : 0;
}

TDateTime TIdX509::notAfter() const {
  if (!FX509) return 0;
  if (X509_get0_notAfter) return ASN1TimeToDateTime(X509_get0_notAfter(FX509));
  const TX509Cinf0* info = Generation0(FX509)->cert_info;
  return info && info->validity ? ASN1TimeToDateTime(info->validity->notAfter) : 0;
}

String TIdX509::SerialNumber() const {
  if (!FX509) return String();
  const ASN1_INTEGER* serial = X509_get_serialNumber(FX509);
  if (!serial || !serial->data) return String();
  // The serial's bytes in hex with colons, as stored.
  return HexText(serial->data, static_cast<size_t>(std::max(serial->length, 0)), true);
}

TStrings* TIdX509::DisplayInfo() {
  // Printed once and cached; later calls return the same lines.
  if (!FDisplayInfo) {
    FDisplayInfo = std::make_unique<TStringList>();
    if (FX509 && X509_print) {
      if (BIO* bio = BIO_new(BIO_s_mem())) {
        X509_print(bio, FX509);
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        const String text = data && length > 0 ? FromUtf8(std::string_view(data, static_cast<size_t>(length))) : String();
        size_t start = 0;
        while (start < text.size()) {
          size_t end = text.find(u'\n', start);
          if (end == String::npos) end = text.size();
          String line = text.substr(start, end - start);
          // Lines end at "\n", and a trailing "\r" is dropped, so both line ends give the same
          // lines.
          if (!line.empty() && line.back() == u'\r') line.pop_back();
          FDisplayInfo->Add(line);
          start = end + 1;
        }
        BIO_free(bio);
      }
    }
  }
  return FDisplayInfo.get();
}

const SSL_CIPHER* TIdSSLCipher::Current() const {
  // Null without a session, and every accessor below then gives an empty or zero value.
  return fSSLSocket && fSSLSocket->SSLSession() ? SSL_get_current_cipher(fSSLSocket->SSLSession()) : nullptr;
}

String TIdSSLCipher::Description() const {
  const SSL_CIPHER* c = Current();
  if (!c) return String();
  char buffer[1024] = {};
  // Cut to the buffer's size.
  SSL_CIPHER_description(c, buffer, sizeof buffer);
  return Text8Bit(buffer);
}

String TIdSSLCipher::Name() const {
  const SSL_CIPHER* c = Current();
  return c ? Text8Bit(SSL_CIPHER_get_name(c)) : String();
}

int32_t TIdSSLCipher::Bits() const {
  const SSL_CIPHER* c = Current();
  int bits = 0;
  // The cipher's secret bits; the algorithm's bits are not asked for.
  if (c) SSL_CIPHER_get_bits(c, &bits);
  return bits;
}

String TIdSSLCipher::Version() const {
  const SSL_CIPHER* c = Current();
  return c ? Text8Bit(SSL_CIPHER_get_version(c)) : String();
}

}  // namespace vyn
