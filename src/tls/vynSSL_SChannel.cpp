/*
 * Runs a TLS client over an already connected socket through the platform's security provider.
 * SChannelCreate loads the function table and the personal certificate store once per process,
 * copies the caller's settings into a TSSLInfo and runs SChannelConnect. SChannelConnect builds
 * the credentials, sends the first token, runs the handshake loop, optionally checks the server's
 * chain and sizes the record buffers. SChannelRead and SChannelWrite then decrypt and encrypt
 * records through RecvBuffer, DataBuffer and SendBuffer, and SChannelFree releases whatever
 * handles Init records. Failures come back as false, nullptr or a count of zero or less, with the
 * detail in the calling thread's SChannelLastError.
 */
#include "vynSSL_SChannel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "vynIdException.h"
#include "vynIdResourceStrings.h"
#include "vynSSL_WinSSPI.h"
#include "vynStreams.h"
#include "vynSysUtils.h"
#include "vynSystem.h"

namespace vyn {

// ---- Settings and information records ----------------------------------------------------------

void TvynSChannelCertificate::Assign(const TPersistent* ASource) {
  // Only a source of the same type is copied, all six settings fields at once; any other source
  // goes to the base class's Assign.
  if (auto source = dynamic_cast<const TvynSChannelCertificate*>(ASource)) {
    FVerifyCertificate = source->FVerifyCertificate;
    FCertStoreName = source->FCertStoreName;
    FCertStorePath = source->FCertStorePath;
    FCertHash = source->FCertHash;
    FCertFile = source->FCertFile;
    FCertFilePassword = source->FCertFilePassword;
    return;
  }
  TPersistent::Assign(ASource);
}

namespace {

// One entry of the cipher list: the name as written in a list, and the identifier handed to the
// provider.
struct TAlgName {
  const char16_t* Name;
  ALG_ID Id;
};

// In the platform's order; the reverse lookup takes the first name of an identifier.
constexpr TAlgName kAlgorithms[] = {
    {u"CALG_3DES", 0x6603},
    {u"CALG_3DES_112", 0x6609},
    {u"CALG_AES", 0x6611},
    {u"CALG_AES_128", 0x660E},
    {u"CALG_AES_192", 0x660F},
    {u"CALG_AES_256", 0x6610},
    {u"CALG_AGREEDKEY_ANY", 0xAA03},
    {u"CALG_CYLINK_MEK", 0x660C},
    {u"CALG_DES", 0x6601},
    {u"CALG_DESX", 0x6604},
    {u"CALG_DH_EPHEM", 0xAA02},
    {u"CALG_DH_SF", 0xAA01},
    {u"CALG_DSS_SIGN", 0x2200},
    {u"CALG_ECDH", 0xAA05},
    {u"CALG_ECDH_EPHEM", 0xAE06},
    {u"CALG_ECDSA", 0x2203},
    {u"CALG_ECMQV", 0xA001},
    {u"CALG_HASH_REPLACE_OWF", 0x800B},
    {u"CALG_HUGHES_MD5", 0xA003},
    {u"CALG_HMAC", 0x8009},
    {u"CALG_KEA_KEYX", 0xAA04},
    {u"CALG_MAC", 0x8005},
    {u"CALG_MD2", 0x8001},
    {u"CALG_MD4", 0x8002},
    {u"CALG_MD5", 0x8003},
    {u"CALG_NO_SIGN", 0x2000},
    {u"CALG_OID_INFO_CNG_ONLY", 0xFFFFFFFF},
    {u"CALG_OID_INFO_PARAMETERS", 0xFFFFFFFE},
    {u"CALG_PCT1_MASTER", 0x4C04},
    {u"CALG_RC2", 0x6602},
    {u"CALG_RC4", 0x6801},
    {u"CALG_RC5", 0x660D},
    {u"CALG_RSA_KEYX", 0xA400},
    {u"CALG_RSA_SIGN", 0x2400},
    {u"CALG_SCHANNEL_ENC_KEY", 0x4C07},
    {u"CALG_SCHANNEL_MAC_KEY", 0x4C03},
    {u"CALG_SCHANNEL_MASTER_HASH", 0x4C02},
    {u"CALG_SEAL", 0x6802},
    {u"CALG_SHA", 0x8004},
    {u"CALG_SHA1", 0x8004},
    {u"CALG_SHA_256", 0x800C},
    {u"CALG_SHA_384", 0x800D},
    {u"CALG_SHA_512", 0x800E},
    {u"CALG_SKIPJACK", 0x660A},
    {u"CALG_SSL2_MASTER", 0x4C05},
    {u"CALG_SSL3_MASTER", 0x4C01},
    {u"CALG_SSL3_SHAMD5", 0x8008},
    {u"CALG_TEK", 0x660B},
    {u"CALG_TLS1_MASTER", 0x4C06},
    {u"CALG_TLS1PRF", 0x800A},
};

}  // namespace

// Linear scan for an exact name; 0 means the name is unknown, and SChannelBuildCredentials drops
// such names from the list it builds. Example: "CALG_AES_256" gives 0x6610, "aes" gives 0.
ALG_ID CipherNameToAlgId(const String& AName) {
  for (const auto& a : kAlgorithms)
    if (AName == a.Name) return a.Id;
  return 0;
}

// The first entry with the identifier wins, so 0x8004 comes back as "CALG_SHA", never "CALG_SHA1";
// an identifier that is in neither the table nor the check below gives an empty String.
String AlgIdToCipherName(ALG_ID AId) {
  for (const auto& a : kAlgorithms)
    if (a.Id == AId) return a.Name;
  // Reported by the provider, not taken by a cipher list.
  if (AId == CALG_CHACHA20_POLY1305) return u"CALG_CHACHA20_POLY1305";
  return String();
}

// Only a single client protocol flag maps to a version; any other value, a combination of flags
// included, becomes tlsUndefined.
void TvynSChannelConnectionInfo::SetProtocolValue(uint32_t ACode) {
  switch (ACode) {
    case SP_PROT_TLS1_0_CLIENT: FProtocol = tls1_0; break;
    case SP_PROT_TLS1_1_CLIENT: FProtocol = tls1_1; break;
    case SP_PROT_TLS1_2_CLIENT: FProtocol = tls1_2; break;
    case SP_PROT_TLS1_3_CLIENT: FProtocol = tls1_3; break;
    default: FProtocol = tlsUndefined; break;
  }
}

// Keeps both the identifier and its name; the name is empty when AlgIdToCipherName does not know
// the identifier.
void TvynSChannelConnectionInfo::SetCipherValue(ALG_ID AId) {
  FCipherId = AId;
  FCipher = AlgIdToCipherName(AId);
}

void TvynSChannelConnectionInfo::SetHashValue(ALG_ID AId) {
  FHashId = AId;
  FHash = AlgIdToCipherName(AId);
}

void TvynSChannelConnectionInfo::SetExchangeValue(ALG_ID AId) {
  FExchangeId = AId;
  FExchange = AlgIdToCipherName(AId);
}

// The previous buffer is dropped before the new one is made; for a size of zero no buffer is
// allocated.
void TvynSChannelStream::Allocate(int32_t ASize) {
  FData.reset();
  FDataSize = ASize;
  if (ASize > 0) FData = std::make_unique<uint8_t[]>(static_cast<size_t>(ASize));
}

void TvynSChannelStream::Clear() {
  FData.reset();
  FDataSize = 0;
}

void TvynSChannelStream::LoadFromStream(TStream& ASource) {
  // Takes only the bytes from the current position to the end, not the whole stream.
  Allocate(static_cast<int32_t>(ASource.Size() - ASource.Position()));
  if (FDataSize > 0) ASource.ReadBuffer(FData.get(), FDataSize);
}

void TvynSChannelStream::LoadFromFile(const String& AFileName) {
  // The file is opened for reading and others may not write it meanwhile; it closes when this
  // method returns.
  TFileStream file(AFileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

// ---- Process-wide state ------------------------------------------------------------------------

TSChannelLastError& SChannelLastError() {
  // One record per thread, so connections running on different threads do not overwrite each
  // other's error text or status.
  static thread_local TSChannelLastError last;
  return last;
}

namespace {

// The security interface is linked in: it loads once and is never unloaded, so every
// engine alive keeps a valid function table.
const SecurityFunctionTableW* gTable = nullptr;
// The current user's personal store, opened once with the function table;
// SChannelCertificateByIssuer searches it for a client certificate.
HCERTSTORE gPersonalStore = nullptr;

// Zero-padded to eight hex digits, so a status of 0x80090308 reads "80090308".
String Hex8(uint32_t AValue) { return IntToHex(AValue, 8); }

// A TLS alert's description by its number, as the protocol names it, with the number.
String TLSAlertText(int ADescription) {
  static constexpr struct {
    int Number;
    const char16_t* Name;
  } kAlerts[] = {
      {0, u"close notify"},
      {10, u"unexpected message"},
      {20, u"bad record mac"},
      {21, u"decryption failed"},
      {22, u"record overflow"},
      {30, u"decompression failure"},
      {40, u"handshake failure"},
      {41, u"no certificate"},
      {42, u"bad certificate"},
      {43, u"unsupported certificate"},
      {44, u"certificate revoked"},
      {45, u"certificate expired"},
      {46, u"certificate unknown"},
      {47, u"illegal parameter"},
      {48, u"unknown ca"},
      {49, u"access denied"},
      {50, u"decode error"},
      {51, u"decrypt error"},
      {70, u"protocol version"},
      {71, u"insufficient security"},
      {80, u"internal error"},
      {86, u"inappropriate fallback"},
      {90, u"user canceled"},
      {100, u"no renegotiation"},
      {109, u"missing extension"},
      {110, u"unsupported extension"},
      {112, u"unrecognized name"},
      {113, u"bad certificate status response"},
      {115, u"unknown psk identity"},
      {116, u"certificate required"},
      {120, u"no application protocol"},
  };
  // The number is appended whether or not it is known: 40 gives "handshake failure (40)" and 7
  // gives "unknown (7)".
  const String number = u" (" + IntToStr(ADescription) + u")";
  for (const auto& a : kAlerts)
    if (a.Number == ADescription) return a.Name + number;
  return u"unknown" + number;
}

// Sets only the text and leaves Status as it was; returning false lets callers write return
// Fail(...).
bool Fail(const String& AText) {
  SChannelLastError().Text = AText;
  return false;
}

// Records the status and appends it in hex to the text.
bool Fail(const String& AText, uint32_t AStatus) {
  SChannelLastError().Status = AStatus;
  return Fail(AText + Hex8(AStatus));
}

// Status is reset on every call; the loading is skipped only when both the table and the store are
// there, so a store that failed to open is retried, table included, on the next call.
bool LoadSecurityInterface() {
  SChannelLastError().Status = 0;
  if (gTable && gPersonalStore) return true;
  gTable = InitSecurityInterfaceW();
  if (!gTable) return Fail(u"InitSecurityInterface() returns nil: " + SecurityInterfaceLoadError());
  gPersonalStore = winsspi::CertOpenSystemStoreW(0, u"MY");
  if (!gPersonalStore) return Fail(u"CertOpenSystemStore(0, 'MY') returns 0");
  return true;
}

// scsnMY falls through to the default, so it and any other value give "MY".
const char16_t* StoreName(TvynSChannelCertStoreName AName) {
  switch (AName) {
    case scsnRoot: return u"Root";
    case scsnTrust: return u"Trust";
    case scsnCA: return u"CA";
    case scsnMY: break;
  }
  return u"MY";
}

uint32_t StoreLocation(TvynSChannelCertStorePath APath) {
  // Anything other than the local machine opens the current user's stores.
  return APath == scspStoreLocalMachine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
}

// ---- Socket traffic ----------------------------------------------------------------------------

// Whether the socket has bytes (or its end) before the read's deadline.
bool SChannelWaitForBytes(const TSSLInfo& AInfo) {
  // With no deadline the wait is skipped and Receive blocks until bytes or the end arrive.
  if (AInfo.RecvDeadline == kNoDeadline) return true;
  return GStack()->WaitForSocket(AInfo.Socket, false, TimeLeft(AInfo.RecvDeadline));
}

int SChannelRecv(TSSLInfo& AInfo) {
  // The free room is what lies behind the RecvCount bytes already held; the read appends there.
  const auto free = static_cast<size_t>(static_cast<int32_t>(AInfo.RecvBuffer.size()) - AInfo.RecvCount);
  int n = -1;
  uint32_t error = 0;
  // The wait ran out: the read's or the handshake's deadline. A failure the socket
  // reports, its own time-out included, stays the socket's error.
  bool waitRanOut = false;
  try {
    if (SChannelWaitForBytes(AInfo)) {
      n = GStack()->Receive(AInfo.Socket, TIdBytesSpan(AInfo.RecvBuffer.data() + AInfo.RecvCount, free));
    } else {
      error = Id_WSAETIMEDOUT;
      waitRanOut = true;
    }
  } catch (const EIdSocketError& e) {
    n = -1;
    error = static_cast<uint32_t>(e.LastError());
  }
  // Received bytes extend the buffered input, and their count is returned.
  if (n > 0) {
    AInfo.RecvCount += n;
    return n;
  }
  // Here n is 0 when the peer closed or -1 after a socket error. The handshake time-out text is
  // used only while HandshakeTimeout is set, which SChannelCreate clears after the handshake, so
  // later time-outs read "recv returns".
  AInfo.Error = error;
  SChannelLastError().Status = 0;
  SChannelLastError().Text = waitRanOut && AInfo.HandshakeTimeout > 0
                                 ? FormatInvariant(RSOSSLHandshakeTimedOut, {AInfo.HandshakeTimeout})
                                 : u"recv returns " + Hex8(error);
  // Interruption and deadline come back as their negated codes, so callers can tell them from an
  // orderly close (0) and other socket errors (-1).
  if (error == Id_WSAEINTR) return -Id_WSAEINTR;
  return waitRanOut ? -Id_WSAETIMEDOUT : n;
}

// Sends until all ALength bytes are out, continuing after partial sends from AOffset + total. On 0
// or an error it returns that value and the count already sent is lost to the caller.
int SChannelSendAll(TIdStackSocketHandle ASocket, const TIdBytes& ABuffer, int AOffset, int ALength) {
  int total = 0;
  while (total < ALength) {
    int n;
    int32_t error = 0;
    try {
      n = GStack()->Send(ASocket, ABuffer, AOffset + total, ALength - total);
    } catch (const EIdSocketError& e) {
      n = -1;
      error = e.LastError();
    }
    if (n <= 0) {
      SChannelLastError().Status = 0;
      SChannelLastError().Text = u"send returns " + IntToStr(error);
      return n;
    }
    total += n;
  }
  return total;
}

// Sends the provider's token, then frees it.
bool SChannelSendToken(TIdStackSocketHandle ASocket, SecBuffer& AToken) {
  // An empty token is nothing to send, counts as success and frees nothing.
  if (AToken.cbBuffer == 0 || !AToken.pvBuffer) return true;
  const auto* p = static_cast<const uint8_t*>(AToken.pvBuffer);
  const TIdBytes bytes(p, p + AToken.cbBuffer);
  const int sent = SChannelSendAll(ASocket, bytes, 0, static_cast<int>(bytes.size()));
  // The provider's buffer is freed whether or not the send worked, and the pointer is cleared so
  // it cannot be freed twice.
  gTable->FreeContextBuffer(AToken.pvBuffer);
  AToken.pvBuffer = nullptr;
  return sent > 0;
}

// ---- Handshake ---------------------------------------------------------------------------------

constexpr uint32_t kContextRequest = ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY |
                                     ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;
// Room in the application-protocol buffer; SChannelALPNBlock offers nothing that would not fit.
constexpr size_t kALPNBlockSize = 128;

// Drives InitializeSecurityContext on bytes in RecvBuffer until the provider reports success.
// Returns 0 on success, the value of SChannelRecv when a read gives 0 or less, and -1 on other
// failures. AFirstRead is true from SChannelConnect; from SChannelRead after a renegotiation it is
// false, because input is already buffered.
int SChannelHandshakeLoop(TSSLInfo& AInfo, bool AFirstRead) {
  bool read = AFirstRead;
  for (;;) {
    if (read) {
      read = false;
      const int n = SChannelRecv(AInfo);
      if (n <= 0) return n;
    }
    // All buffered bytes go in as one token; the empty second buffer is where the provider reports
    // unused trailing bytes as SECBUFFER_EXTRA.
    SecBuffer in[2] = {{static_cast<uint32_t>(AInfo.RecvCount), SECBUFFER_TOKEN, AInfo.RecvBuffer.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc input{SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc output{SECBUFFER_VERSION, 1, out};
    uint32_t attributes = 0;
    const SECURITY_STATUS status =
        gTable->InitializeSecurityContextW(&AInfo.CredentialsHandle, &AInfo.Context, nullptr, kContextRequest, 0,
                                           SECURITY_NATIVE_DREP, &input, 0, nullptr, &output, &attributes, nullptr);
    AInfo.Error = status;
    // Also with a failure: an alert the provider produced must reach the peer.
    if (!SChannelSendToken(AInfo.Socket, out[0])) return -1;
    // Unused bytes sit at the end of the input and move to the front. Example: with RecvCount 1500
    // and 300 extra, bytes 1200 to 1499 move to 0 and RecvCount becomes 300.
    if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0) {
      const auto n = static_cast<int32_t>(in[1].cbBuffer);
      std::memmove(AInfo.RecvBuffer.data(), AInfo.RecvBuffer.data() + AInfo.RecvCount - n, static_cast<size_t>(n));
      AInfo.RecvCount = n;
    } else if (status != SEC_E_INCOMPLETE_MESSAGE) {
      AInfo.RecvCount = 0;
    }
    switch (status) {
      // Both mean more bytes from the server before the next call.
      case SEC_E_INCOMPLETE_MESSAGE:
      case SEC_I_CONTINUE_NEEDED:
        read = true;
        continue;
      // The server asked for a client certificate. The source follows the settings: a hash first,
      // then a file, otherwise the issuer list. The loop then calls again without reading, so the
      // provider retries with the new credentials.
      case SEC_I_INCOMPLETE_CREDENTIALS:
        if (!AInfo.CertHash.empty()) {
          if (!SChannelCertificateByHash(&AInfo)) return -1;
        } else if (!AInfo.CertFile.empty()) {
          if (!SChannelCertificateFromFile(&AInfo, AInfo.CertFile, AInfo.CertFilePassword)) return -1;
        } else {
          SChannelCertificateByIssuer(&AInfo);  // without one the handshake goes on without a certificate
        }
        continue;
      case SEC_E_OK:
        return 0;
      default:
        // A status with the error bit set ends the handshake; any other informational status loops
        // straight back without a read.
        if (status & 0x80000000u) {
          Fail(u"InitializeSecurityContext returns ", status);
          return -1;
        }
        continue;
    }
  }
}

// Acquires the credentials first and records iCredentials in Init, so that SChannelFree releases
// them even when a later step fails.
bool SChannelConnect(TSSLInfo& AInfo) {
  SChannelBuildCredentials(AInfo, IsLegacySchannel());
  const SECURITY_STATUS acquired =
      gTable->AcquireCredentialsHandleW(nullptr, UNISP_NAME_W, SECPKG_CRED_OUTBOUND, nullptr, AInfo.CredentialsPtr,
                                        nullptr, nullptr, &AInfo.CredentialsHandle, nullptr);
  if (acquired != SEC_E_OK) return Fail(u"AcquireCredentialsHandle returns ", acquired);
  AInfo.Init = TSSLInit{iCredentials};

  TIdBytes alpn = SChannelALPNBlock(AInfo.ALPNProtocols);
  SecBuffer offer{static_cast<uint32_t>(alpn.size()), SECBUFFER_APPLICATION_PROTOCOLS, alpn.data()};
  // The application-protocol buffer is passed only when the block is not empty; otherwise the
  // input has no buffers and a null pointer.
  SecBufferDesc input{SECBUFFER_VERSION, alpn.empty() ? 0u : 1u, alpn.empty() ? nullptr : &offer};
  SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
  SecBufferDesc output{SECBUFFER_VERSION, 1, out};
  uint32_t attributes = 0;
  // The server name goes in as the target of the first call, the one that starts the context.
  const String target = FromUtf8(AInfo.Servername);
  const SECURITY_STATUS first = gTable->InitializeSecurityContextW(
      &AInfo.CredentialsHandle, nullptr, target.c_str(), kContextRequest, 0, SECURITY_NATIVE_DREP, &input, 0,
      &AInfo.Context, &output, &attributes, nullptr);
  // A first call must ask to continue; any other status, success included, is a failure here.
  if (first != SEC_I_CONTINUE_NEEDED) {
    // A token the provider allocated despite the failure is still freed.
    if (out[0].pvBuffer) gTable->FreeContextBuffer(out[0].pvBuffer);
    return Fail(u"First call to InitializeSecurityContext returns ", first);
  }
  AInfo.Init = AInfo.Init + TSSLInit{iContext};
  if (!SChannelSendToken(AInfo.Socket, out[0])) return false;

  // A 64 KiB input buffer for the handshake; it is resized to one record once the handshake is
  // done.
  AInfo.RecvBuffer.assign(65536, 0);
  AInfo.RecvCount = 0;
  if (SChannelHandshakeLoop(AInfo, true) < 0) return false;
  // The credentials carry SCH_CRED_MANUAL_CRED_VALIDATION, so the server's chain is checked only
  // here, and only when CertVerify is set.
  if (AInfo.CertVerify && !SChannelVerifyServerCertificate(&AInfo)) return false;

  const SECURITY_STATUS sized = gTable->QueryContextAttributesW(&AInfo.Context, SECPKG_ATTR_STREAM_SIZES,
                                                                &AInfo.BuffSizes);
  if (sized != SEC_E_OK) return Fail(u"QueryContextAttributes(SECPKG_ATTR_STREAM_SIZES) returns ", sized);
  // Room for one whole record: header, largest message and trailer.
  const auto record = static_cast<size_t>(AInfo.BuffSizes.cbHeader) + AInfo.BuffSizes.cbMaximumMessage +
                      AInfo.BuffSizes.cbTrailer;
  // Bytes that came behind the handshake stay: they are the first input of decryption.
  AInfo.RecvBuffer.resize(std::max(record, static_cast<size_t>(AInfo.RecvCount)));
  // SendBuffer holds one record; SChannelWrite encrypts in place inside it.
  AInfo.SendBuffer.assign(record, 0);
  // No decrypted data is held yet.
  AInfo.DataCount = AInfo.DataStart = 0;
  return true;
}

// New credentials with the certificate in place of the current ones. Takes the
// context.
bool RenewClientCredentials(TSSLInfo& AInfo, PCCERT_CONTEXT ACertificate) {
  // The old certificate is released, and the new one is owned from here on, whether or not the
  // acquire below works.
  if (AInfo.ClientCertificate) winsspi::CertFreeCertificateContext(AInfo.ClientCertificate);
  AInfo.ClientCertificate = ACertificate;
  // Both descriptions carry it: the newer one would otherwise present nothing.
  AInfo.CredentialsLegacy.dwVersion = SCHANNEL_CRED_VERSION;
  AInfo.CredentialsLegacy.cCreds = 1;
  AInfo.CredentialsLegacy.paCred = &AInfo.ClientCertificate;
  AInfo.Credentials.cCreds = 1;
  AInfo.Credentials.paCred = &AInfo.ClientCertificate;
  CredHandle renewed{};
  // The new handle replaces the old one only after it was acquired; on failure the old handle
  // stays and false is returned.
  if (gTable->AcquireCredentialsHandleW(nullptr, UNISP_NAME_W, SECPKG_CRED_OUTBOUND, nullptr, AInfo.CredentialsPtr,
                                        nullptr, nullptr, &renewed, nullptr) != SEC_E_OK)
    return false;
  gTable->FreeCredentialsHandle(&AInfo.CredentialsHandle);
  AInfo.CredentialsHandle = renewed;
  return true;
}

// Frees a store on every way out.
struct TStoreGuard {
  HCERTSTORE Store;
  // Closes the store when the guard goes out of scope; a null store is skipped.
  ~TStoreGuard() {
    try {
      if (Store) winsspi::CertCloseStore(Store, 0);
    } catch (const Exception&) {
      // A module without the function: the store stays open rather than the program ending here.
    }
  }
};

}  // namespace

// The environment is read once per process, and only the exact value "1" selects the older
// credentials description; later changes to the variable have no effect.
bool IsLegacySchannel() {
  static const bool legacy = [] {
    const char* forced = std::getenv("VYN_SCHANNEL_LEGACY");
    return forced && std::strcmp(forced, "1") == 0;
  }();
  return legacy;
}

// Fills one of the two descriptions and points CredentialsPtr at it; both carry manual validation
// and no default credentials. The pointers set here refer to members of AInfo itself.
void SChannelBuildCredentials(TSSLInfo& AInfo, bool ALegacy) {
  constexpr uint32_t kFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  if (ALegacy) {
    AInfo.CredentialsLegacy = {};
    AInfo.CredentialsLegacy.dwVersion = SCHANNEL_CRED_VERSION;
    switch (AInfo.Version) {
      case tls1_0: AInfo.CredentialsLegacy.grbitEnabledProtocols = 0x0F0; break;
      case tls1_1: AInfo.CredentialsLegacy.grbitEnabledProtocols = 0x300; break;
      // Without a choice, nothing older than TLS 1.2; older systems stop at 1.2.
      case tlsUndefined:
      case tls1_2:
      case tls1_3: AInfo.CredentialsLegacy.grbitEnabledProtocols = 0xC00; break;
    }
    AInfo.CredentialsLegacy.dwFlags = kFlags;
    // Cipher names are split at ':' and at any character up to space, and unknown names are
    // dropped. Example: "CALG_AES_256:CALG_SHA_256 foo" gives {0x6610, 0x800C}.
    AInfo.SupportedAlgs.clear();
    String name;
    const auto flush = [&] {
      // A zero identifier, from an empty or unknown name, is not added, so consecutive separators
      // are harmless.
      if (const ALG_ID id = CipherNameToAlgId(name)) AInfo.SupportedAlgs.push_back(id);
      name.clear();
    };
    for (char16_t ch : AInfo.CipherList) {
      if (ch == u':' || ch <= u' ') flush();
      else name += ch;
    }
    flush();
    // With no known name the algorithm fields stay zero from the reset above, and no list is
    // passed.
    if (!AInfo.SupportedAlgs.empty()) {
      AInfo.CredentialsLegacy.cSupportedAlgs = static_cast<uint32_t>(AInfo.SupportedAlgs.size());
      AInfo.CredentialsLegacy.palgSupportedAlgs = AInfo.SupportedAlgs.data();
    }
    AInfo.CredentialsPtr = &AInfo.CredentialsLegacy;
    return;
  }
  // The newer description states the protocols switched off rather than those switched on.
  AInfo.Credentials = {};
  AInfo.Credentials.dwVersion = SCH_CREDENTIALS_VERSION;
  AInfo.Credentials.dwFlags = kFlags;
  AInfo.TlsParameters = {};
  AInfo.TlsParameters.dwFlags = kFlags;
  // The version choice, as the protocols switched off; tlsUndefined leaves TLS 1.2 and
  // newer on (an older version only when asked for).
  constexpr uint32_t kAll = SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT | SP_PROT_TLS1_2_CLIENT |
                            SP_PROT_TLS1_3_CLIENT | SP_PROT_SSL3_CLIENT;
  switch (AInfo.Version) {
    case tlsUndefined:
      AInfo.TlsParameters.grbitDisabledProtocols = SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
      break;
    // Each explicit version switches off every protocol in kAll but itself; for tls1_2 that leaves
    // exactly TLS 1.2.
    case tls1_0: AInfo.TlsParameters.grbitDisabledProtocols = kAll & ~SP_PROT_TLS1_0_CLIENT; break;
    case tls1_1: AInfo.TlsParameters.grbitDisabledProtocols = kAll & ~SP_PROT_TLS1_1_CLIENT; break;
    case tls1_2: AInfo.TlsParameters.grbitDisabledProtocols = kAll & ~SP_PROT_TLS1_2_CLIENT; break;
    case tls1_3: AInfo.TlsParameters.grbitDisabledProtocols = kAll & ~SP_PROT_TLS1_3_CLIENT; break;
  }
  AInfo.Credentials.cTlsParameters = 1;
  AInfo.Credentials.pTlsParameters = &AInfo.TlsParameters;
  AInfo.CredentialsPtr = &AInfo.Credentials;
}

// Builds the provider's protocol-list buffer: a four-byte little-endian length of what follows, a
// four-byte extension field, a two-byte list length, then each name preceded by its length byte.
// Example: {"h2", "http/1.1"} gives a 12-byte list, a length field of 18 and a 22-byte block.
TIdBytes SChannelALPNBlock(const TStrings* AProtocols) {
  if (!AProtocols) return {};
  TIdBytes list;
  for (int i = 0; i < AProtocols->Count(); ++i) {
    const std::string name = ToUtf8(AProtocols->Get(i));
    // Empty names are skipped rather than offered with a zero length.
    if (name.empty()) continue;
    // A name longer than a length byte holds cannot be offered.
    if (name.size() > 255) return {};
    list.push_back(static_cast<uint8_t>(name.size()));
    list.insert(list.end(), name.begin(), name.end());
  }
  // The block is 128 bytes: a longer list is not offered at all rather than cut.
  if (list.empty() || 10 + list.size() > kALPNBlockSize) return {};
  const auto l = static_cast<uint32_t>(list.size());
  // The leading length counts the extension field and the list length, but not itself.
  const uint32_t total = l + 6;
  TIdBytes block = {static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total >> 16),
                    static_cast<uint8_t>(total >> 24), 2, 0, 0, 0, static_cast<uint8_t>(l),
                    static_cast<uint8_t>(l >> 8)};
  block.insert(block.end(), list.begin(), list.end());
  return block;
}

// The caller owns the result and frees it with SChannelFree; nullptr means failure, with the
// detail in SChannelLastError. AALPNProtocols is kept as a pointer and read during the connect.
TSSLInfo* SChannelCreate(TIdStackSocketHandle ASocket, const TvynSChannelCertificate& ACertificate,
                         const std::string& AServername, const String& ACipherList, const TStrings* AALPNProtocols,
                         TwsTLSVersions AVersion, TCredentialsCallBack ACallBack, void* AUserData,
                         int32_t AHandshakeTimeout) {
  // The thread's error record starts empty for each connection attempt.
  SChannelLastError() = {};
  if (!LoadSecurityInterface()) return nullptr;
  auto info = std::make_unique<TSSLInfo>();
  info->Socket = ASocket;
  info->Servername = AServername;
  info->Version = AVersion;
  info->ALPNProtocols = AALPNProtocols;
  info->CertVerify = ACertificate.VerifyCertificate();
  info->CertHash = ACertificate.CertHash();
  info->CertFile = ACertificate.CertFile();
  info->CertFilePassword = ACertificate.CertFilePassword();
  info->CertStorePath = ACertificate.CertStorePath();
  info->CertStoreName = ACertificate.CertStoreName();
  info->CipherList = ACipherList;
  SChannelSetCredentialsCallBack(info.get(), ACallBack, AUserData);
  // One limit for the whole handshake, however its bytes trickle in.
  info->HandshakeTimeout = AHandshakeTimeout;
  // One absolute deadline: every read during the handshake waits only for the time left until it.
  info->RecvDeadline = DeadlineAfter(AHandshakeTimeout);
  bool connected = false;
  try {
    connected = SChannelConnect(*info);
  } catch (...) {
    SChannelFree(info.release());
    throw;
  }
  // After the handshake, reads have no deadline and time-outs no longer carry the handshake text.
  info->HandshakeTimeout = 0;
  info->RecvDeadline = kNoDeadline;
  if (!connected) {
    SChannelFree(info.release());
    return nullptr;
  }
  return info.release();
}

// Release policy: the credentials and the context are always released (the provider
// keeps nothing for a connection that is gone), and the security interface stays
// loaded for the life of the process.
void SChannelFree(TSSLInfo* AInfo) {
  // A null record is ignored; Init says which provider handles exist, and without a function table
  // none were made.
  if (!AInfo) return;
  if (gTable) {
    if (AInfo->Init.Contains(iCredentials)) gTable->FreeCredentialsHandle(&AInfo->CredentialsHandle);
    if (AInfo->Init.Contains(iContext)) gTable->DeleteSecurityContext(&AInfo->Context);
  }
  // Clearing Init before the delete keeps the flags from naming released handles.
  AInfo->Init = TSSLInit();
  if (AInfo->ClientCertificate) winsspi::CertFreeCertificateContext(AInfo->ClientCertificate);
  delete AInfo;
}

// Hands out buffered plaintext first; only when none is left does it decrypt records until one
// yields data. Returns the count copied, the value of SChannelRecv when a read gives 0 or less, or
// -1.
int SChannelRead(TSSLInfo* AInfo, uint8_t* ABuffer, int ALength) {
  if (!AInfo) return -1;
  TSSLInfo& s = *AInfo;
  if (s.DataCount - s.DataStart == 0) {
    s.DataCount = s.DataStart = 0;
    s.Error = 0;
    for (;;) {
      // Reads when nothing is buffered or when the last decrypt needed more bytes of the record.
      if (s.RecvCount == 0 || s.Error == SEC_E_INCOMPLETE_MESSAGE) {
        const int n = SChannelRecv(s);
        if (n <= 0) return n;
      }
      // All buffered bytes go in as one data buffer; the provider decrypts in place and reports
      // the pieces in the four buffers.
      SecBuffer b[4] = {{static_cast<uint32_t>(s.RecvCount), SECBUFFER_DATA, s.RecvBuffer.data()},
                        {0, SECBUFFER_EMPTY, nullptr},
                        {0, SECBUFFER_EMPTY, nullptr},
                        {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc message{SECBUFFER_VERSION, 4, b};
      s.Error = gTable->DecryptMessage(&s.Context, &message, 0, nullptr);
      // Loops back to read more, since Error still says the message is incomplete.
      if (s.Error == SEC_E_INCOMPLETE_MESSAGE) continue;
      // The peer closed the session; this is reported as a failure with its status recorded.
      if (s.Error == SEC_I_CONTEXT_EXPIRED) {
        SChannelLastError().Status = s.Error;
        SChannelLastError().Text = u"DecryptMessage returns SEC_I_CONTEXT_EXPIRED";
        return -1;
      }
      if (s.Error == SEC_E_DECRYPT_FAILURE) {
        SChannelLastError().Text = u"DecryptMessage returns SEC_E_DECRYPT_FAILURE";
        return -1;
      }
      // The input counts as consumed unless an extra buffer below says otherwise.
      s.RecvCount = 0;
      int alert = -1;
      for (int i = 1; i < 4; ++i) {
        // The second byte of an alert record is its description, which TLSAlertText names.
        if (b[i].BufferType == SECBUFFER_ALERT && b[i].cbBuffer >= 2) {
          alert = static_cast<const uint8_t*>(b[i].pvBuffer)[1];
        } else if (b[i].BufferType == SECBUFFER_DATA) {
          const auto size = static_cast<int32_t>(b[i].cbBuffer);
          // DataBuffer only grows; its capacity is reused across records.
          if (static_cast<int32_t>(s.DataBuffer.size()) < s.DataCount + size)
            s.DataBuffer.resize(static_cast<size_t>(s.DataCount + size));
          std::memcpy(s.DataBuffer.data() + s.DataCount, b[i].pvBuffer, static_cast<size_t>(size));
          s.DataCount += size;
        } else if (b[i].BufferType == SECBUFFER_EXTRA) {
          // Bytes of the next record move to the front for the next pass.
          std::memmove(s.RecvBuffer.data(), b[i].pvBuffer, b[i].cbBuffer);
          s.RecvCount = static_cast<int32_t>(b[i].cbBuffer);
        }
      }
      // Renegotiation runs the handshake on the bytes already buffered, without a read first.
      if (s.Error == SEC_I_RENEGOTIATE) {
        if (const int r = SChannelHandshakeLoop(s, false); r < 0) return r;
        s.Error = 0;
      } else if (s.Error != SEC_E_OK) {
        SChannelLastError().Status = s.Error;
        SChannelLastError().Text = u"DecryptMessage returns " + Hex8(s.Error);
        if (alert >= 0) SChannelLastError().Text += u", alert received: " + TLSAlertText(alert);
        return -1;
      }
      // A record can decrypt to no data, for instance after a renegotiation; then the loop
      // continues.
      if (s.DataCount > 0) break;
    }
  }
  // At most ALength bytes are copied; the rest stays for the next call.
  const int count = std::min(ALength, s.DataCount - s.DataStart);
  std::memcpy(ABuffer, s.DataBuffer.data() + s.DataStart, static_cast<size_t>(count));
  s.DataStart += count;
  return count;
}

bool SChannelPending(const TSSLInfo* AInfo) {
  // Also true when only an incomplete record is buffered, so a read may still have to wait for the
  // socket.
  return AInfo && (AInfo->DataCount > AInfo->DataStart || AInfo->RecvCount > 0);
}

// Splits the data into pieces of at most cbMaximumMessage, encrypts each in place in SendBuffer
// between header and trailer, and sends the record. Example: with 16384 and 40000 bytes, the
// pieces are 16384, 16384 and 7232.
int SChannelWrite(TSSLInfo* AInfo, const uint8_t* ABuffer, int ALength) {
  if (!AInfo) return -1;
  TSSLInfo& s = *AInfo;
  const SecPkgContext_StreamSizes& z = s.BuffSizes;
  int total = 0;
  while (total < ALength) {
    const int n = std::min(static_cast<int>(z.cbMaximumMessage), ALength - total);
    uint8_t* base = s.SendBuffer.data();
    std::memcpy(base + z.cbHeader, ABuffer + total, static_cast<size_t>(n));
    SecBuffer b[4] = {{z.cbHeader, SECBUFFER_STREAM_HEADER, base},
                      {static_cast<uint32_t>(n), SECBUFFER_DATA, base + z.cbHeader},
                      {z.cbTrailer, SECBUFFER_STREAM_TRAILER, base + z.cbHeader + n},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, b};
    s.Error = gTable->EncryptMessage(&s.Context, 0, &message, 0);
    if (s.Error & 0x80000000u) {
      Fail(u"EncryptMessage returns ", s.Error);
      return -1;
    }
    const int sent = SChannelSendAll(s.Socket, s.SendBuffer, 0,
                                     static_cast<int>(b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer));
    // A failed send returns 0 or -1, not the count of pieces already sent.
    if (sent <= 0) return sent;
    total += n;
  }
  return total;
}

String SChannelGetALPNProtocol(TSSLInfo* AInfo) {
  if (!AInfo) return String();
  AInfo->alpn_result = {};
  AInfo->Error = gTable->QueryContextAttributesW(&AInfo->Context, SECPKG_ATTR_APPLICATION_PROTOCOL, &AInfo->alpn_result);
  if (AInfo->Error != SEC_E_OK) {
    SChannelLastError().Text = u"QueryContextAttributes(SECPKG_ATTR_APPLICATION_PROTOCOL) returns " + Hex8(AInfo->Error);
    return String();
  }
  const auto& r = AInfo->alpn_result;
  // Empty when nothing was agreed or when the agreement was not made through ALPN.
  if (r.ProtoNegoStatus != SecApplicationProtocolNegotiationStatus_Success ||
      r.ProtoNegoExt != SecApplicationProtocolNegotiationExt_ALPN)
    return String();
  return FromUtf8(std::string_view(reinterpret_cast<const char*>(r.ProtocolId), r.ProtocolIdSize));
}

TvynSChannelConnectionInfo* SChannelGetConnectionInfo(TSSLInfo* AInfo) {
  if (!AInfo) return nullptr;
  // Built once on the first successful query and then served from AInfo; a failed query is not
  // remembered and is tried again on the next call.
  if (AInfo->ConnectionInfo) return AInfo->ConnectionInfo.get();
  SecPkgContext_ConnectionInfo c{};
  if (gTable->QueryContextAttributesW(&AInfo->Context, SECPKG_ATTR_CONNECTION_INFO, &c) != SEC_E_OK) return nullptr;
  auto info = std::make_unique<TvynSChannelConnectionInfo>();
  info->SetProtocolValue(c.dwProtocol);
  info->SetCipherValue(c.aiCipher);
  info->SetCiperStrength(c.dwCipherStrength);
  info->SetHashValue(c.aiHash);
  info->SetHashStrength(c.dwHashStrength);
  info->SetExchangeValue(c.aiExch);
  info->SetExchangeStrength(c.dwExchStrength);
  AInfo->ConnectionInfo = std::move(info);
  return AInfo->ConnectionInfo.get();
}

void SChannelSetCredentialsCallBack(TSSLInfo* AInfo, TCredentialsCallBack ACallBack, void* AUserData) {
  if (!AInfo) return;
  AInfo->CredentialsCallBack = ACallBack;
  AInfo->UserData = AUserData;
}

// ---- Certificates ------------------------------------------------------------------------------

bool SChannelCertificateByHash(TSSLInfo* AInfo) {
  // The hash is 40 hex characters that must decode to exactly 20 bytes; the store must already
  // exist.
  if (AInfo->CertHash.empty()) return false;
  const char16_t* storeName = StoreName(AInfo->CertStoreName);
  TStoreGuard store{winsspi::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                           StoreLocation(AInfo->CertStorePath) | CERT_STORE_OPEN_EXISTING_FLAG,
                                           storeName)};
  if (!store.Store) return Fail(u"Cannot Open Certificate Store.");
  constexpr int kHashLength = 40;
  if (AInfo->CertHash.size() != kHashLength)
    return Fail(Format(u"Invalid Certificate Hash Length, must be %d.", {kHashLength}));
  uint8_t hash[20];
  uint32_t size = sizeof hash;
  if (!winsspi::CryptStringToBinaryW(AInfo->CertHash.c_str(), kHashLength, CRYPT_STRING_HEX, hash, &size, nullptr,
                                     nullptr) ||
      size != sizeof hash)
    return Fail(u"Error calling method CryptStringToBinary.");
  const CRYPT_HASH_BLOB blob{size, hash};
  PCCERT_CONTEXT cert = winsspi::CertFindCertificateInStore(store.Store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                            0, CERT_FIND_HASH, &blob, nullptr);
  if (!cert)
    return Fail(Format(u"Certificate not found in Store %s with Hash %s", {String(storeName), AInfo->CertHash}));
  // The guard closes the store on return; RenewClientCredentials takes the found context.
  return RenewClientCredentials(*AInfo, cert);
}

bool SChannelCertificateFromFile(TSSLInfo* AInfo, const String& AFileName, const String& APassword) {
  TvynSChannelStream stream;
  stream.LoadFromFile(AFileName);
  const CRYPT_DATA_BLOB blob{static_cast<uint32_t>(stream.DataSize()), stream.Data()};
  // The file's bytes are imported with the password as given.
  TStoreGuard store{winsspi::PFXImportCertStore(&blob, APassword.c_str(), 0)};
  // With an empty password, the import is tried once more with a null password in place of the
  // empty one.
  if (!store.Store && APassword.empty()) store.Store = winsspi::PFXImportCertStore(&blob, nullptr, 0);
  if (!store.Store) return Fail(u"Cannot import the certificate.");
  PCCERT_CONTEXT cert = winsspi::CertFindCertificateInStore(store.Store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                            0, CERT_FIND_ANY, nullptr, nullptr);
  if (!cert) return Fail(u"Cannot import the certificate.");
  return RenewClientCredentials(*AInfo, cert);
}

bool SChannelCertificateByIssuer(TSSLInfo* AInfo) {
  // The callback runs first with the record and the caller's data, before the issuer list is
  // queried.
  if (AInfo->CredentialsCallBack) AInfo->CredentialsCallBack(AInfo, AInfo->UserData);
  SecPkgContext_IssuerListInfoEx issuers{};
  const SECURITY_STATUS status = gTable->QueryContextAttributesW(&AInfo->Context, SECPKG_ATTR_ISSUER_LIST_EX, &issuers);
  if (status != SEC_E_OK) return Fail(u"QueryContextAttributes(SECPKG_ATTR_ISSUER_LIST_EX) returns ", status);
  // A server that names no issuer would take any certificate: the user's identity is
  // not handed to whoever asks.
  if (issuers.cIssuers == 0) {
    if (issuers.aIssuers) gTable->FreeContextBuffer(issuers.aIssuers);
    SChannelLastError().Status = 0;
    return Fail(u"The server named no certificate issuers: no client certificate is offered.");
  }
  CERT_CHAIN_FIND_BY_ISSUER_PARA para{};
  para.cbSize = 40;
  para.pszUsageIdentifier = "1.3.6.1.5.5.7.3.2";  // client authentication
  para.cIssuer = issuers.cIssuers;
  para.rgIssuer = issuers.aIssuers;
  uint32_t chainIndex = 0, elementIndex = 0;
  para.pdwIssuerChainIndex = &chainIndex;
  para.pdwIssuerElementIndex = &elementIndex;
  bool presented = false;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // Each search starts after the previous chain, and the library frees the chain it is passed. The
  // loop ends when new credentials are acquired or no chain is left.
  while (!presented) {
    chain =
        winsspi::CertFindChainInStore(gPersonalStore, X509_ASN_ENCODING, 0, CERT_CHAIN_FIND_BY_ISSUER, &para, chain);
    if (!chain) {
      SChannelLastError().Status = 0;
      Fail(u"CertFindChainInStore returns nil");
      break;
    }
    // The leaf of the first simple chain is duplicated, so RenewClientCredentials owns its own
    // reference apart from the chain.
    presented = RenewClientCredentials(
        *AInfo, winsspi::CertDuplicateCertificateContext(chain->rgpChain[0]->rgpElement[0]->pCertContext));
  }
  // A chain is still held only when the loop ended with presented set.
  if (chain) winsspi::CertFreeCertificateChain(chain);
  if (issuers.aIssuers) gTable->FreeContextBuffer(issuers.aIssuers);
  return presented;
}

// Builds the server certificate's chain for any of three server usages, then checks it against the
// SSL policy with the server's name. The policy's error code goes to CertStatus, and anything but
// zero fails.
bool SChannelVerifyServerCertificate(TSSLInfo* AInfo) {
  PCCERT_CONTEXT cert = nullptr;
  const SECURITY_STATUS status = gTable->QueryContextAttributesW(&AInfo->Context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert);
  if (status != SEC_E_OK) {
    AInfo->Error = status;
    return Fail(u"QueryCredentialsAttributes returns ", status);
  }
  char serverAuth[] = "1.3.6.1.5.5.7.3.1";
  char serverGated[] = "1.3.6.1.4.1.311.10.3.3";
  char netscapeGated[] = "2.16.840.1.113730.4.1";
  char* usages[] = {serverAuth, serverGated, netscapeGated};
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = 16;
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chainPara.RequestedUsage.Usage = {3, usages};
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  bool ok =
      winsspi::CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &chainPara, 0, nullptr, &chain);
  if (ok) {
    const String server = FromUtf8(AInfo->Servername);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{16, AUTHTYPE_SERVER, 0, server.c_str()};
    CERT_CHAIN_POLICY_PARA policy{12, 0, &ssl};
    CERT_CHAIN_POLICY_STATUS result{};
    result.cbSize = sizeof result;
    ok = winsspi::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result);
    if (ok) {
      SChannelLastError().CertStatus = result.dwError;
      if (result.dwError != 0) ok = Fail(u"CertVerifyCertificateChainPolicy.vStatus = ", result.dwError);
    }
    winsspi::CertFreeCertificateChain(chain);
  }
  // The server certificate is released on every path after a successful query.
  winsspi::CertFreeCertificateContext(cert);
  return ok;
}

}  // namespace vyn
