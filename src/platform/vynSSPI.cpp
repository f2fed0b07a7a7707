#include "vynSSPI.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "vynGnuTLS.h"
#include "vynSystem.h"

namespace vyn {

namespace {

constexpr size_t kRecordHeader = 5;

// What AcquireCredentialsHandleW made: the GnuTLS credentials, the protocol and
// algorithm choice as a priority text, and the client certificate when one was given.
// Shared: a context keeps the credentials it started with alive after the caller
// freed their handle.
struct TCredential {
  gnutls_certificate_credentials_t Creds = nullptr;
  std::string Priority;
  gnutls_pcert_st Cert{};
  bool HasCert = false;
  gnutls_privkey_t Key = nullptr;

  ~TCredential() {
    if (HasCert) GnuTLS().gnutls_pcert_deinit(&Cert);
    if (Key) GnuTLS().gnutls_privkey_deinit(Key);
    if (Creds) GnuTLS().gnutls_certificate_free_credentials(Creds);
  }
};
using TCredentialRef = std::shared_ptr<TCredential>;

// The handshake runs on a thread of its own, one step per InitializeSecurityContextW:
// when the server asks for a certificate the credentials lack, GnuTLS asks for it in
// the middle of processing the request and cannot be left there. The handshake thread
// waits inside that request while the caller brings new credentials, and goes on with
// them on the next step. The caller's thread and the handshake thread never run at the
// same time.
class THandshakeThread {
public:
  // AStep runs on the handshake thread, once per Step(), until it returns true.
  explicit THandshakeThread(std::function<bool()> AStep) : FStep(std::move(AStep)) {}
  ~THandshakeThread() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FQuit = true;
      FTurn = kWorker;
    }
    FSignal.notify_all();
    if (FThread.joinable()) FThread.join();
  }
  // Runs the handshake until it yields back.
  void Step() {
    std::unique_lock<std::mutex> lock(FLock);
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
    FTurn = kWorker;
    FSignal.notify_all();
    FSignal.wait(lock, [this] { return FTurn == kCaller; });
  }
  // On the handshake thread: hands control back to the caller and waits for the next
  // step; false when the context is going away instead.
  bool Yield() {
    std::unique_lock<std::mutex> lock(FLock);
    FTurn = kCaller;
    FSignal.notify_all();
    FSignal.wait(lock, [this] { return FTurn == kWorker; });
    return !FQuit;
  }

private:
  enum TTurn { kCaller, kWorker };
  void Run() {
    {
      std::unique_lock<std::mutex> lock(FLock);
      FSignal.wait(lock, [this] { return FTurn == kWorker; });
      if (FQuit) return;
    }
    for (;;) {
      if (FStep()) {
        // A finished handshake: nothing more runs here.
        std::lock_guard<std::mutex> lock(FLock);
        FTurn = kCaller;
        FSignal.notify_all();
        return;
      }
      if (!Yield()) return;
    }
  }

  std::function<bool()> FStep;
  std::mutex FLock;
  std::condition_variable FSignal;
  TTurn FTurn = kCaller;
  bool FQuit = false;
  std::thread FThread;
};

struct TSecurityContext {
  gnutls_session_t Session = nullptr;
  TCredentialRef Credential;
  bool Established = false;
  // The server asked for a new handshake on the established session (TLS 1.2): the
  // next InitializeSecurityContextW steps run it.
  bool Renegotiating = false;
  // The input of the current call: the transport reads it up to InEnd, one record at a
  // time, and never past the record it is in.
  const uint8_t* In = nullptr;
  size_t InEnd = 0;
  size_t InPos = 0;
  // What the session produced to send.
  std::vector<uint8_t> Out;
  // The issuers the server named in its certificate request.
  std::vector<std::vector<uint8_t>> Issuers;
  // The caller was told once that its credentials hold no certificate; the handshake
  // thread is waiting for it to bring new ones.
  bool CredentialsAsked = false;
  bool AwaitingCredentials = false;
  int HandshakeResult = GNUTLS_E_AGAIN;
  std::unique_ptr<THandshakeThread> Handshake;

  ~TSecurityContext() {
    Handshake.reset();  // ends a handshake still waiting on its thread
    if (Session) GnuTLS().gnutls_deinit(Session);
  }
};

TCredentialRef* CredentialOf(const CredHandle* AHandle) {
  return AHandle ? reinterpret_cast<TCredentialRef*>(AHandle->dwLower) : nullptr;
}

TSecurityContext* ContextOf(const CtxtHandle* AHandle) {
  return AHandle ? reinterpret_cast<TSecurityContext*>(AHandle->dwLower) : nullptr;
}

size_t RecordLength(const uint8_t* AData) {
  return kRecordHeader + (static_cast<size_t>(AData[3]) << 8 | AData[4]);
}

// The length of the whole records at the start of the bytes.
size_t CompleteRecords(const uint8_t* AData, size_t ALength) {
  size_t pos = 0;
  while (ALength - pos >= kRecordHeader && ALength - pos >= RecordLength(AData + pos)) pos += RecordLength(AData + pos);
  return pos;
}

ssize_t Pull(gnutls_transport_ptr_t APtr, void* ABuffer, size_t ASize) {
  auto* c = static_cast<TSecurityContext*>(APtr);
  size_t available = c->InEnd - c->InPos;
  // Never past the end of the current record: bytes behind it belong to the caller.
  if (available >= kRecordHeader) available = std::min(available, RecordLength(c->In + c->InPos));
  if (available == 0) {
    GnuTLS().gnutls_transport_set_errno(c->Session, EAGAIN);
    return -1;
  }
  const size_t n = std::min(ASize, available);
  std::memcpy(ABuffer, c->In + c->InPos, n);
  c->InPos += n;
  return static_cast<ssize_t>(n);
}

ssize_t Push(gnutls_transport_ptr_t APtr, const void* AData, size_t ASize) {
  auto* c = static_cast<TSecurityContext*>(APtr);
  const auto* p = static_cast<const uint8_t*>(AData);
  c->Out.insert(c->Out.end(), p, p + ASize);
  return static_cast<ssize_t>(ASize);
}

// The client certificate, asked for by the server.
int RetrieveCertificate(gnutls_session_t ASession, const gnutls_datum_t* AIssuers, int AIssuerCount,
                        const gnutls_pk_algorithm_t*, int, gnutls_pcert_st** VCerts, unsigned int* VCertCount,
                        gnutls_privkey_t* VKey) {
  auto* c = static_cast<TSecurityContext*>(GnuTLS().gnutls_session_get_ptr(ASession));
  c->Issuers.clear();
  for (int i = 0; i < AIssuerCount; ++i) c->Issuers.emplace_back(AIssuers[i].data, AIssuers[i].data + AIssuers[i].size);
  if (!c->Credential->HasCert && !c->CredentialsAsked) {
    c->CredentialsAsked = c->AwaitingCredentials = true;
    if (!c->Handshake->Yield()) return GNUTLS_E_USER_ERROR;  // the context is being deleted
  }
  // The credentials of the step that resumed here.
  TCredential& cred = *c->Credential;
  if (!cred.HasCert) {
    *VCerts = nullptr;
    *VCertCount = 0;
    *VKey = nullptr;
    return 0;
  }
  *VCerts = &cred.Cert;
  *VCertCount = 1;
  *VKey = cred.Key;
  return 0;
}

std::string VersionPriority(uint32_t AEnabled) {
  if (AEnabled == 0) return "NORMAL";  // the provider's default protocols
  std::string p = "NORMAL:-VERS-ALL";
  if (AEnabled & (SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_0_SERVER)) p += ":+VERS-TLS1.0";
  if (AEnabled & (SP_PROT_TLS1_1_CLIENT | SP_PROT_TLS1_1_SERVER)) p += ":+VERS-TLS1.1";
  if (AEnabled & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_2_SERVER)) p += ":+VERS-TLS1.2";
  if (AEnabled & (SP_PROT_TLS1_3_CLIENT | SP_PROT_TLS1_3_SERVER)) p += ":+VERS-TLS1.3";
  return p;
}

// Restricts the ciphers and the MACs of the CBC suites to the algorithms listed; the
// other algorithm kinds are not restricted.
std::string AlgorithmPriority(const ALG_ID* AAlgs, uint32_t ACount) {
  std::string ciphers, macs;
  for (uint32_t i = 0; i < ACount; ++i) {
    switch (AAlgs[i]) {
      case 0x660E: ciphers += ":+AES-128-GCM:+AES-128-CCM:+AES-128-CBC"; break;  // CALG_AES_128
      case 0x660F: ciphers += ":+AES-192-CBC"; break;                             // CALG_AES_192
      case 0x6610: ciphers += ":+AES-256-GCM:+AES-256-CCM:+AES-256-CBC"; break;  // CALG_AES_256
      case 0x6611: ciphers += ":+AES-128-GCM:+AES-256-GCM:+AES-128-CBC:+AES-256-CBC"; break;  // CALG_AES
      case 0x6603: ciphers += ":+3DES-CBC"; break;                                // CALG_3DES
      case 0x6801: ciphers += ":+ARCFOUR-128"; break;                             // CALG_RC4
      case 0x8004: macs += ":+SHA1"; break;                                       // CALG_SHA1
      case 0x800C: macs += ":+SHA256"; break;                                     // CALG_SHA_256
      case 0x800D: macs += ":+SHA384"; break;                                     // CALG_SHA_384
      case 0x8003: macs += ":+MD5"; break;                                        // CALG_MD5
      default: break;
    }
  }
  std::string p;
  if (!ciphers.empty()) p += ":-CIPHER-ALL" + ciphers;
  if (!macs.empty()) p += ":-MAC-ALL:+AEAD" + macs;
  return p;
}

SECURITY_STATUS StatusOf(int AError) {
  switch (AError) {
    case GNUTLS_E_DECRYPTION_FAILED:
      return SEC_E_DECRYPT_FAILURE;
    case GNUTLS_E_NO_PRIORITIES_WERE_SET:
    case GNUTLS_E_UNSUPPORTED_VERSION_PACKET:
    case GNUTLS_E_NO_CIPHER_SUITES:
    case GNUTLS_E_INSUFFICIENT_SECURITY:
    case GNUTLS_E_UNKNOWN_CIPHER_SUITE:
      return SEC_E_ALGORITHM_MISMATCH;
    case GNUTLS_E_MEMORY_ERROR:
      return SEC_E_INSUFFICIENT_MEMORY;
    case GNUTLS_E_INTERNAL_ERROR:
      return SEC_E_INTERNAL_ERROR;
    default:
      // Alerts, unexpected or malformed messages, a premature end.
      return SEC_E_ILLEGAL_MESSAGE;
  }
}

// Hands the produced bytes to the caller as a provider-allocated token (none when
// nothing was produced).
void GiveToken(TSecurityContext& AContext, SecBufferDesc* AOutput) {
  if (!AOutput || AOutput->cBuffers == 0) return;
  SecBuffer& token = AOutput->pBuffers[0];
  token.BufferType = SECBUFFER_TOKEN;
  token.cbBuffer = 0;
  token.pvBuffer = nullptr;
  if (AContext.Out.empty()) return;
  void* p = std::malloc(AContext.Out.size());
  if (!p) return;
  std::memcpy(p, AContext.Out.data(), AContext.Out.size());
  token.pvBuffer = p;
  token.cbBuffer = static_cast<uint32_t>(AContext.Out.size());
  AContext.Out.clear();
}

// Reports the bytes behind what was consumed in the second input buffer.
void ReportExtra(SecBufferDesc* AInput, size_t AExtra) {
  if (!AInput || AInput->cBuffers < 2) return;
  SecBuffer& b = AInput->pBuffers[1];
  if (AExtra > 0) {
    b.BufferType = SECBUFFER_EXTRA;
    b.cbBuffer = static_cast<uint32_t>(AExtra);
  } else {
    b.BufferType = SECBUFFER_EMPTY;
    b.cbBuffer = 0;
  }
}

SecBuffer* FindBuffer(SecBufferDesc* ADesc, uint32_t AType) {
  if (!ADesc) return nullptr;
  for (uint32_t i = 0; i < ADesc->cBuffers; ++i)
    if (ADesc->pBuffers[i].BufferType == AType) return &ADesc->pBuffers[i];
  return nullptr;
}

// The ALPN offer: the platform's block of protocol lists (32-bit total size, 32-bit
// extension, 16-bit list size, then length-prefixed names).
bool SetALPN(gnutls_session_t ASession, const SecBuffer& ABuffer) {
  const auto* p = static_cast<const uint8_t*>(ABuffer.pvBuffer);
  if (!p || ABuffer.cbBuffer < 10) return false;
  const uint32_t ext = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
  const size_t listSize = p[8] | p[9] << 8;
  if (ext != SecApplicationProtocolNegotiationExt_ALPN || 10 + listSize > ABuffer.cbBuffer) return false;
  std::vector<gnutls_datum_t> names;
  for (size_t pos = 10; pos < 10 + listSize;) {
    const size_t n = p[pos];
    if (n == 0 || pos + 1 + n > 10 + listSize) return false;
    names.push_back({const_cast<unsigned char*>(p + pos + 1), static_cast<unsigned>(n)});
    pos += 1 + n;
  }
  return names.empty() ||
         GnuTLS().gnutls_alpn_set_protocols(ASession, names.data(), static_cast<unsigned>(names.size()), 0) == 0;
}

bool IsAddress(const std::string& AHost) {
  return !AHost.empty() && (AHost.find(':') != std::string::npos ||
                            AHost.find_first_not_of("0123456789.") == std::string::npos);
}

SECURITY_STATUS NewSession(TCredentialRef ACredential, const char16_t* ATarget, SecBufferDesc* AInput,
                           std::unique_ptr<TSecurityContext>& VContext) {
  auto c = std::make_unique<TSecurityContext>();
  c->Credential = std::move(ACredential);
  if (GnuTLS().gnutls_init(&c->Session, GNUTLS_CLIENT) != 0) return SEC_E_INTERNAL_ERROR;
  GnuTLS().gnutls_session_set_ptr(c->Session, c.get());
  GnuTLS().gnutls_transport_set_ptr(c->Session, c.get());
  GnuTLS().gnutls_transport_set_pull_function(c->Session, Pull);
  GnuTLS().gnutls_transport_set_push_function(c->Session, Push);
  if (GnuTLS().gnutls_priority_set_direct(c->Session, c->Credential->Priority.c_str(), nullptr) != 0)
    return SEC_E_ALGORITHM_MISMATCH;
  if (GnuTLS().gnutls_credentials_set(c->Session, GNUTLS_CRD_CERTIFICATE, c->Credential->Creds) != 0)
    return SEC_E_INTERNAL_ERROR;
  // Names only: a literal address is no server name.
  const std::string host = ATarget ? ToUtf8(ATarget) : std::string();
  if (!host.empty() && !IsAddress(host)) GnuTLS().gnutls_server_name_set(c->Session, GNUTLS_NAME_DNS, host.data(), host.size());
  if (const SecBuffer* alpn = FindBuffer(AInput, SECBUFFER_APPLICATION_PROTOCOLS))
    if (!SetALPN(c->Session, *alpn)) return SEC_E_INVALID_TOKEN;
  VContext = std::move(c);
  return SEC_E_OK;
}

// One handshake step over the whole records of the input.
// The handshake on its thread over the records handed in, until it needs more input,
// ends, fails, or waits for credentials. True when it ended or failed.
bool RunHandshake(TSecurityContext& c) {
  int rc;
  for (;;) {
    rc = GnuTLS().gnutls_handshake(c.Session);
    // A warning alert, or a record that was read while more wait: go on with them.
    if (rc == GNUTLS_E_WARNING_ALERT_RECEIVED || rc == GNUTLS_E_INTERRUPTED) continue;
    if (rc == GNUTLS_E_AGAIN && c.InPos < c.InEnd) continue;
    break;
  }
  c.HandshakeResult = rc;
  return rc != GNUTLS_E_AGAIN;
}

// One handshake step over the whole records of the input.
SECURITY_STATUS HandshakeStep(TSecurityContext& c, const uint8_t* AData, size_t ALength, SecBufferDesc* AInput,
                              SecBufferDesc* AOutput) {
  const size_t complete = CompleteRecords(AData, ALength);
  // A handshake not started yet (a renegotiation's) first sends its hello, whatever the
  // input holds.
  if (ALength > 0 && complete == 0 && !c.AwaitingCredentials && c.Handshake) return SEC_E_INCOMPLETE_MESSAGE;
  c.In = AData;
  c.InEnd = complete;
  c.InPos = 0;
  c.AwaitingCredentials = false;
  if (!c.Handshake) c.Handshake = std::make_unique<THandshakeThread>([&c] { return RunHandshake(c); });
  c.Handshake->Step();
  c.In = nullptr;
  ReportExtra(AInput, ALength - c.InPos);
  GiveToken(c, AOutput);
  if (c.AwaitingCredentials) return SEC_I_INCOMPLETE_CREDENTIALS;
  const int rc = c.HandshakeResult;
  if (rc == GNUTLS_E_AGAIN) return SEC_I_CONTINUE_NEEDED;
  c.Handshake.reset();
  c.Renegotiating = false;
  if (rc == 0) {
    c.Established = true;
    return SEC_E_OK;
  }
  return StatusOf(rc);
}

// ---- The function table ------------------------------------------------------------------------

SECURITY_STATUS AcquireCredentialsHandle(const char16_t*, const char16_t* pszPackage, uint32_t fCredentialUse,
                                         void*, void* pAuthData, void*, void*, CredHandle* phCredential,
                                         TimeStamp* ptsExpiry) {
  if (!pszPackage || String(pszPackage) != UNISP_NAME_W) return SEC_E_SECPKG_NOT_FOUND;
  if (fCredentialUse != SECPKG_CRED_OUTBOUND || !phCredential) return SEC_E_UNSUPPORTED_FUNCTION;
  auto cred = std::make_shared<TCredential>();
  if (GnuTLS().gnutls_certificate_allocate_credentials(&cred->Creds) != 0) return SEC_E_INSUFFICIENT_MEMORY;
  GnuTLS().gnutls_certificate_set_retrieve_function2(cred->Creds, RetrieveCertificate);
  uint32_t enabled = 0;
  uint32_t certCount = 0;
  PCCERT_CONTEXT* certs = nullptr;
  std::string algorithms;
  if (pAuthData) {
    const uint32_t version = *static_cast<const uint32_t*>(pAuthData);
    if (version == SCHANNEL_CRED_VERSION) {
      const auto* legacy = static_cast<const SCHANNEL_CRED*>(pAuthData);
      enabled = legacy->grbitEnabledProtocols;
      algorithms = AlgorithmPriority(legacy->palgSupportedAlgs, legacy->cSupportedAlgs);
      certCount = legacy->cCreds;
      certs = legacy->paCred;
    } else if (version == SCH_CREDENTIALS_VERSION) {
      const auto* newer = static_cast<const SCH_CREDENTIALS*>(pAuthData);
      uint32_t disabled = 0;
      for (uint32_t i = 0; i < newer->cTlsParameters; ++i) disabled |= newer->pTlsParameters[i].grbitDisabledProtocols;
      if (disabled) enabled = ~disabled & (SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT | SP_PROT_TLS1_2_CLIENT |
                                           SP_PROT_TLS1_3_CLIENT);
      certCount = newer->cCreds;
      certs = newer->paCred;
    } else {
      return SEC_E_UNSUPPORTED_FUNCTION;
    }
  }
  cred->Priority = VersionPriority(enabled) + algorithms;
  if (certCount > 0 && certs && certs[0]) {
    auto* key = static_cast<gnutls_x509_privkey_t>(CertContextPrivateKey(certs[0]));
    if (!key) return SEC_E_NO_CREDENTIALS;
    const gnutls_datum_t der{certs[0]->pbCertEncoded, certs[0]->cbCertEncoded};
    if (GnuTLS().gnutls_pcert_import_x509_raw(&cred->Cert, &der, GNUTLS_X509_FMT_DER, 0) != 0) return SEC_E_NO_CREDENTIALS;
    cred->HasCert = true;
    if (GnuTLS().gnutls_privkey_init(&cred->Key) != 0 ||
        GnuTLS().gnutls_privkey_import_x509(cred->Key, key, GNUTLS_PRIVKEY_IMPORT_COPY) != 0)
      return SEC_E_NO_CREDENTIALS;
  }
  phCredential->dwLower = reinterpret_cast<uintptr_t>(new TCredentialRef(std::move(cred)));
  phCredential->dwUpper = 0;
  if (ptsExpiry) *ptsExpiry = 0;
  return SEC_E_OK;
}

SECURITY_STATUS FreeCredentialsHandle(CredHandle* phCredential) {
  TCredentialRef* cred = CredentialOf(phCredential);
  if (!cred) return SEC_E_INVALID_HANDLE;
  delete cred;
  phCredential->dwLower = 0;
  return SEC_E_OK;
}

SECURITY_STATUS InitializeSecurityContext(CredHandle* phCredential, CtxtHandle* phContext,
                                          const char16_t* pszTargetName, uint32_t, uint32_t, uint32_t,
                                          SecBufferDesc* pInput, uint32_t, CtxtHandle* phNewContext,
                                          SecBufferDesc* pOutput, uint32_t* pfContextAttr, TimeStamp* ptsExpiry) {
  if (pfContextAttr) *pfContextAttr = 0;
  if (ptsExpiry) *ptsExpiry = 0;
  TCredentialRef* cred = CredentialOf(phCredential);
  TSecurityContext* c = ContextOf(phContext);
  if (!c) {
    if (!cred || !phNewContext) return SEC_E_INVALID_HANDLE;
    std::unique_ptr<TSecurityContext> created;
    const SECURITY_STATUS status = NewSession(*cred, pszTargetName, pInput, created);
    if (status != SEC_E_OK) return status;
    c = created.release();
    phNewContext->dwLower = reinterpret_cast<uintptr_t>(c);
    phNewContext->dwUpper = 0;
    return HandshakeStep(*c, nullptr, 0, nullptr, pOutput);
  }
  // New credentials (a client certificate) take effect for the rest of the handshake.
  if (cred && *cred != c->Credential) {
    c->Credential = *cred;
    GnuTLS().gnutls_credentials_set(c->Session, GNUTLS_CRD_CERTIFICATE, c->Credential->Creds);
  }
  SecBuffer* token = FindBuffer(pInput, SECBUFFER_TOKEN);
  const auto* data = token ? static_cast<const uint8_t*>(token->pvBuffer) : nullptr;
  const size_t length = data ? token->cbBuffer : 0;
  if (c->Established && !c->Renegotiating) {
    // After a post-handshake message: the answer it produced (if any) goes out, the
    // input is not the handshake's.
    ReportExtra(pInput, length);
    GiveToken(*c, pOutput);
    return SEC_E_OK;
  }
  return HandshakeStep(*c, data, length, pInput, pOutput);
}

SECURITY_STATUS DeleteSecurityContext(CtxtHandle* phContext) {
  TSecurityContext* c = ContextOf(phContext);
  if (!c) return SEC_E_INVALID_HANDLE;
  delete c;
  phContext->dwLower = 0;
  return SEC_E_OK;
}

ALG_ID CipherAlgId(gnutls_cipher_algorithm_t ACipher) {
  switch (ACipher) {
    case GNUTLS_CIPHER_AES_128_GCM:
    case GNUTLS_CIPHER_AES_128_CCM:
    case GNUTLS_CIPHER_AES_128_CBC:
      return 0x660E;  // CALG_AES_128
    case GNUTLS_CIPHER_AES_192_CBC:
      return 0x660F;  // CALG_AES_192
    case GNUTLS_CIPHER_AES_256_GCM:
    case GNUTLS_CIPHER_AES_256_CCM:
    case GNUTLS_CIPHER_AES_256_CBC:
      return 0x6610;  // CALG_AES_256
    case GNUTLS_CIPHER_3DES_CBC:
      return 0x6603;  // CALG_3DES
    case GNUTLS_CIPHER_ARCFOUR_128:
      return 0x6801;  // CALG_RC4
    case GNUTLS_CIPHER_CHACHA20_POLY1305:
      return CALG_CHACHA20_POLY1305;
    default:
      return 0;  // no identifier
  }
}

ALG_ID HashAlgId(gnutls_digest_algorithm_t AHash) {
  switch (AHash) {
    case GNUTLS_DIG_MD5: return 0x8003;     // CALG_MD5
    case GNUTLS_DIG_SHA1: return 0x8004;    // CALG_SHA1
    case GNUTLS_DIG_SHA256: return 0x800C;  // CALG_SHA_256
    case GNUTLS_DIG_SHA384: return 0x800D;  // CALG_SHA_384
    case GNUTLS_DIG_SHA512: return 0x800E;  // CALG_SHA_512
    default: return 0;
  }
}

uint32_t ProtocolBits(gnutls_protocol_t AVersion) {
  switch (AVersion) {
    case GNUTLS_TLS1_0: return SP_PROT_TLS1_0_CLIENT;
    case GNUTLS_TLS1_1: return SP_PROT_TLS1_1_CLIENT;
    case GNUTLS_TLS1_2: return SP_PROT_TLS1_2_CLIENT;
    case GNUTLS_TLS1_3: return SP_PROT_TLS1_3_CLIENT;
    default: return 0;
  }
}

void ConnectionInfo(gnutls_session_t ASession, SecPkgContext_ConnectionInfo& VInfo) {
  VInfo = {};
  VInfo.dwProtocol = ProtocolBits(GnuTLS().gnutls_protocol_get_version(ASession));
  const gnutls_cipher_algorithm_t cipher = GnuTLS().gnutls_cipher_get(ASession);
  VInfo.aiCipher = CipherAlgId(cipher);
  VInfo.dwCipherStrength = static_cast<uint32_t>(GnuTLS().gnutls_cipher_get_key_size(cipher) * 8);
  const gnutls_mac_algorithm_t mac = GnuTLS().gnutls_mac_get(ASession);
  // AEAD suites have no MAC of their own: the handshake's hash stands for it.
  const gnutls_digest_algorithm_t hash =
      mac == GNUTLS_MAC_AEAD ? GnuTLS().gnutls_prf_hash_get(ASession) : static_cast<gnutls_digest_algorithm_t>(mac);
  VInfo.aiHash = HashAlgId(hash);
  VInfo.dwHashStrength = static_cast<uint32_t>(GnuTLS().gnutls_hash_get_len(hash) * 8);
  const gnutls_group_t group = GnuTLS().gnutls_group_get(ASession);
  const gnutls_kx_algorithm_t kx = GnuTLS().gnutls_kx_get(ASession);
  const bool ecdh = kx == GNUTLS_KX_ECDHE_RSA || kx == GNUTLS_KX_ECDHE_ECDSA ||
                    (group >= GNUTLS_GROUP_SECP192R1 && group <= GNUTLS_GROUP_X448 && group != GNUTLS_GROUP_INVALID);
  if (kx == GNUTLS_KX_RSA) {
    VInfo.aiExch = 0xA400;  // CALG_RSA_KEYX
  } else if (ecdh) {
    VInfo.aiExch = 0xAE06;  // CALG_ECDH_EPHEM
  } else if (group != GNUTLS_GROUP_INVALID || kx == GNUTLS_KX_DHE_RSA || kx == GNUTLS_KX_DHE_DSS) {
    VInfo.aiExch = 0xAA02;  // CALG_DH_EPHEM
  }
  switch (group) {
    case GNUTLS_GROUP_SECP256R1: VInfo.dwExchStrength = 256; break;
    case GNUTLS_GROUP_SECP384R1: VInfo.dwExchStrength = 384; break;
    case GNUTLS_GROUP_SECP521R1: VInfo.dwExchStrength = 521; break;
    case GNUTLS_GROUP_X25519: VInfo.dwExchStrength = 255; break;
    case GNUTLS_GROUP_X448: VInfo.dwExchStrength = 448; break;
    case GNUTLS_GROUP_FFDHE2048: VInfo.dwExchStrength = 2048; break;
    case GNUTLS_GROUP_FFDHE3072: VInfo.dwExchStrength = 3072; break;
    case GNUTLS_GROUP_FFDHE4096: VInfo.dwExchStrength = 4096; break;
    default: break;
  }
}

SECURITY_STATUS QueryContextAttributes(CtxtHandle* phContext, uint32_t ulAttribute, void* pBuffer) {
  TSecurityContext* c = ContextOf(phContext);
  if (!c || !pBuffer) return SEC_E_INVALID_HANDLE;
  switch (ulAttribute) {
    case SECPKG_ATTR_STREAM_SIZES: {
      if (!c->Established) return SEC_E_INVALID_HANDLE;
      auto& sizes = *static_cast<SecPkgContext_StreamSizes*>(pBuffer);
      sizes.cbHeader = kRecordHeader;
      sizes.cbMaximumMessage = static_cast<uint32_t>(GnuTLS().gnutls_record_get_max_size(c->Session));
      // The most a record adds behind its data: explicit nonce, tag, padding, type.
      sizes.cbTrailer = static_cast<uint32_t>(GnuTLS().gnutls_record_overhead_size(c->Session));
      sizes.cBuffers = 4;
      sizes.cbBlockSize = 16;
      return SEC_E_OK;
    }
    case SECPKG_ATTR_APPLICATION_PROTOCOL: {
      auto& alpn = *static_cast<SecPkgContext_ApplicationProtocol*>(pBuffer);
      alpn = {};
      alpn.ProtoNegoExt = SecApplicationProtocolNegotiationExt_ALPN;
      gnutls_datum_t chosen{};
      if (c->Established && GnuTLS().gnutls_alpn_get_selected_protocol(c->Session, &chosen) == 0 && chosen.size <= 255) {
        alpn.ProtoNegoStatus = SecApplicationProtocolNegotiationStatus_Success;
        alpn.ProtocolIdSize = static_cast<uint8_t>(chosen.size);
        std::memcpy(alpn.ProtocolId, chosen.data, chosen.size);
      }
      return SEC_E_OK;
    }
    case SECPKG_ATTR_REMOTE_CERT_CONTEXT: {
      unsigned count = 0;
      const gnutls_datum_t* peers = GnuTLS().gnutls_certificate_get_peers(c->Session, &count);
      if (!peers || count == 0) return SEC_E_NO_CREDENTIALS;
      std::vector<CRYPT_DATA_BLOB> blobs;
      for (unsigned i = 0; i < count; ++i) blobs.push_back({peers[i].size, peers[i].data});
      HCERTSTORE store = CertStoreFromEncoded(blobs.data(), count);
      PCCERT_CONTEXT leaf = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr);
      CertCloseStore(store, 0);  // the context keeps it
      *static_cast<PCCERT_CONTEXT*>(pBuffer) = leaf;
      return leaf ? SEC_E_OK : SEC_E_INTERNAL_ERROR;
    }
    case SECPKG_ATTR_ISSUER_LIST_EX: {
      auto& list = *static_cast<SecPkgContext_IssuerListInfoEx*>(pBuffer);
      list = {};
      if (c->Issuers.empty()) return SEC_E_OK;
      // One allocation: the blobs, then the names they point at.
      size_t total = c->Issuers.size() * sizeof(CERT_NAME_BLOB);
      for (const auto& i : c->Issuers) total += i.size();
      auto* block = static_cast<uint8_t*>(std::malloc(total));
      if (!block) return SEC_E_INSUFFICIENT_MEMORY;
      auto* blobs = reinterpret_cast<CERT_NAME_BLOB*>(block);
      uint8_t* names = block + c->Issuers.size() * sizeof(CERT_NAME_BLOB);
      for (size_t k = 0; k < c->Issuers.size(); ++k) {
        std::memcpy(names, c->Issuers[k].data(), c->Issuers[k].size());
        blobs[k] = {static_cast<uint32_t>(c->Issuers[k].size()), names};
        names += c->Issuers[k].size();
      }
      list.aIssuers = blobs;
      list.cIssuers = static_cast<uint32_t>(c->Issuers.size());
      return SEC_E_OK;
    }
    case SECPKG_ATTR_CONNECTION_INFO:
      if (!c->Established) return SEC_E_INVALID_HANDLE;
      ConnectionInfo(c->Session, *static_cast<SecPkgContext_ConnectionInfo*>(pBuffer));
      return SEC_E_OK;
    default:
      return SEC_E_UNSUPPORTED_FUNCTION;
  }
}

SECURITY_STATUS FreeContextBuffer(void* pvContextBuffer) {
  std::free(pvContextBuffer);
  return SEC_E_OK;
}

SECURITY_STATUS EncryptMessage(CtxtHandle* phContext, uint32_t, SecBufferDesc* pMessage, uint32_t) {
  TSecurityContext* c = ContextOf(phContext);
  if (!c || !c->Established) return SEC_E_INVALID_HANDLE;
  SecBuffer* header = FindBuffer(pMessage, SECBUFFER_STREAM_HEADER);
  SecBuffer* data = FindBuffer(pMessage, SECBUFFER_DATA);
  SecBuffer* trailer = FindBuffer(pMessage, SECBUFFER_STREAM_TRAILER);
  if (!header || !data || !trailer || header->cbBuffer < kRecordHeader) return SEC_E_INVALID_TOKEN;
  if (data->cbBuffer > GnuTLS().gnutls_record_get_max_size(c->Session)) return SEC_E_INVALID_TOKEN;
  c->Out.clear();
  const ssize_t sent = GnuTLS().gnutls_record_send(c->Session, data->pvBuffer, data->cbBuffer);
  if (sent < 0) return StatusOf(static_cast<int>(sent));
  // The record goes back over the three buffers: header, then as much as the data
  // buffer holds, the rest into the trailer.
  const std::vector<uint8_t>& record = c->Out;
  if (record.size() < kRecordHeader + data->cbBuffer || record.size() - kRecordHeader - data->cbBuffer > trailer->cbBuffer)
    return SEC_E_INTERNAL_ERROR;
  std::memcpy(header->pvBuffer, record.data(), kRecordHeader);
  header->cbBuffer = kRecordHeader;
  std::memcpy(data->pvBuffer, record.data() + kRecordHeader, data->cbBuffer);
  trailer->cbBuffer = static_cast<uint32_t>(record.size() - kRecordHeader - data->cbBuffer);
  std::memcpy(trailer->pvBuffer, record.data() + kRecordHeader + data->cbBuffer, trailer->cbBuffer);
  c->Out.clear();
  return SEC_E_OK;
}

SECURITY_STATUS DecryptMessage(CtxtHandle* phContext, SecBufferDesc* pMessage, uint32_t, uint32_t* pfQOP) {
  if (pfQOP) *pfQOP = 0;
  TSecurityContext* c = ContextOf(phContext);
  if (!c || !c->Established) return SEC_E_INVALID_HANDLE;
  if (!pMessage || pMessage->cBuffers < 4 || pMessage->pBuffers[0].BufferType != SECBUFFER_DATA)
    return SEC_E_INVALID_TOKEN;
  SecBuffer* b = pMessage->pBuffers;
  auto* bytes = static_cast<uint8_t*>(b[0].pvBuffer);
  const size_t length = bytes ? b[0].cbBuffer : 0;
  if (length < kRecordHeader || length < RecordLength(bytes)) {
    b[1] = {static_cast<uint32_t>(length < kRecordHeader ? kRecordHeader - length : RecordLength(bytes) - length),
            SECBUFFER_MISSING, nullptr};
    return SEC_E_INCOMPLETE_MESSAGE;
  }
  const size_t record = RecordLength(bytes);
  c->In = bytes;
  c->InEnd = record;
  c->InPos = 0;
  // The plaintext is never longer than the record's body: it goes in place behind the
  // header (the session has taken the whole record before it writes).
  ssize_t rc;
  do {
    rc = GnuTLS().gnutls_record_recv(c->Session, bytes + kRecordHeader, record - kRecordHeader);
  } while ((rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) && c->InPos < c->InEnd);
  c->In = nullptr;
  const size_t plain = rc > 0 ? static_cast<size_t>(rc) : 0;
  b[0] = {kRecordHeader, SECBUFFER_STREAM_HEADER, bytes};
  b[1] = {static_cast<uint32_t>(plain), plain ? SECBUFFER_DATA : SECBUFFER_EMPTY, bytes + kRecordHeader};
  b[2] = {static_cast<uint32_t>(record - kRecordHeader - plain), SECBUFFER_STREAM_TRAILER, bytes + kRecordHeader + plain};
  b[3] = length > record ? SecBuffer{static_cast<uint32_t>(length - record), SECBUFFER_EXTRA, bytes + record}
                         : SecBuffer{0, SECBUFFER_EMPTY, nullptr};
  if (rc > 0) return SEC_E_OK;
  if (rc == 0) return SEC_I_CONTEXT_EXPIRED;  // the peer's close notify
  if (rc == GNUTLS_E_FATAL_ALERT_RECEIVED) {
    // The peer's alert, level and description, in place of the record's data.
    bytes[kRecordHeader] = 2;
    bytes[kRecordHeader + 1] = static_cast<uint8_t>(GnuTLS().gnutls_alert_get(c->Session));
    b[1] = {2, SECBUFFER_ALERT, bytes + kRecordHeader};
  }
  if (rc == GNUTLS_E_REHANDSHAKE) c->Renegotiating = true;
  // A record without application data (a ticket, a key update, a renegotiation
  // request, a warning alert): the caller hands anything the session answered to
  // InitializeSecurityContextW.
  if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED || rc == GNUTLS_E_REHANDSHAKE ||
      rc == GNUTLS_E_WARNING_ALERT_RECEIVED)
    return SEC_I_RENEGOTIATE;
  return StatusOf(static_cast<int>(rc));
}

const SecurityFunctionTableW kFunctionTable = {
    1,
    AcquireCredentialsHandle,
    FreeCredentialsHandle,
    InitializeSecurityContext,
    DeleteSecurityContext,
    QueryContextAttributes,
    FreeContextBuffer,
    EncryptMessage,
    DecryptMessage,
};

}  // namespace

const SecurityFunctionTableW* InitSecurityInterfaceW() { return LoadGnuTLS() ? &kFunctionTable : nullptr; }

String SecurityInterfaceLoadError() { return GnuTLSLoadError(); }

}  // namespace vyn
