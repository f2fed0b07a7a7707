// The platform TLS engine: a client TLS session over the platform's security
// interface on an already connected socket. The engine does every receive and send
// on the socket itself; the security interface only turns bytes into bytes.
// Also the client-certificate settings, the connection information and the
// certificate handling of the handshake (presenting a client certificate, checking
// the server's certificate).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vynClasses.h"
#include "vynIdGlobal.h"
#include "vynIdSSL.h"
#include "vynIdStack.h"
#include "vynSSPI.h"
#include "vynSet.h"
#include "vynWebSocket_Types.h"

namespace vyn {

// Client-certificate and verification settings of the handler.
class TvynSChannelCertificate : public TPersistent {
public:
  // From another TvynSChannelCertificate: every field; anything else fails.
  void Assign(const TPersistent* ASource) override;

  const String& CertFilePassword() const { return FCertFilePassword; }
  void SetCertFilePassword(const String& AValue) { FCertFilePassword = AValue; }
  // SHA-1 thumbprint, 40 hexadecimal characters.
  const String& CertHash() const { return FCertHash; }
  void SetCertHash(const String& AValue) { FCertHash = AValue; }
  // A PKCS#12 file with the certificate and its key.
  const String& CertFile() const { return FCertFile; }
  void SetCertFile(const String& AValue) { FCertFile = AValue; }
  TvynSChannelCertStoreName CertStoreName() const { return FCertStoreName; }
  void SetCertStoreName(TvynSChannelCertStoreName AValue) { FCertStoreName = AValue; }
  TvynSChannelCertStorePath CertStorePath() const { return FCertStorePath; }
  void SetCertStorePath(TvynSChannelCertStorePath AValue) { FCertStorePath = AValue; }
  bool VerifyCertificate() const { return FVerifyCertificate; }
  void SetVerifyCertificate(bool AValue) { FVerifyCertificate = AValue; }

private:
  String FCertFilePassword;
  String FCertHash;
  String FCertFile;
  TvynSChannelCertStoreName FCertStoreName = scsnMY;
  TvynSChannelCertStorePath FCertStorePath = scspStoreCurrentUser;
  bool FVerifyCertificate = false;
};

// The negotiated parameters of a session.
class TvynSChannelConnectionInfo : public TObject {
public:
  virtual void SetProtocolValue(uint32_t ACode);
  virtual void SetCipherValue(ALG_ID AId);
  virtual void SetHashValue(ALG_ID AId);
  virtual void SetExchangeValue(ALG_ID AId);

  uint32_t CiperStrength() const { return FCiperStrength; }
  void SetCiperStrength(uint32_t AValue) { FCiperStrength = AValue; }
  const String& Cipher() const { return FCipher; }
  void SetCipher(const String& AValue) { FCipher = AValue; }
  const String& Exchange() const { return FExchange; }
  void SetExchange(const String& AValue) { FExchange = AValue; }
  uint32_t ExchangeStrength() const { return FExchangeStrength; }
  void SetExchangeStrength(uint32_t AValue) { FExchangeStrength = AValue; }
  const String& Hash() const { return FHash; }
  void SetHash(const String& AValue) { FHash = AValue; }
  uint32_t HashStrength() const { return FHashStrength; }
  void SetHashStrength(uint32_t AValue) { FHashStrength = AValue; }
  TwsTLSVersions Protocol() const { return FProtocol; }
  void SetProtocol(TwsTLSVersions AValue) { FProtocol = AValue; }

private:
  uint32_t FCiperStrength = 0;
  String FCipher;
  uint32_t FCipherId = 0;
  String FExchange;
  uint32_t FExchangeId = 0;
  uint32_t FExchangeStrength = 0;
  String FHash;
  uint32_t FHashId = 0;
  uint32_t FHashStrength = 0;
  TwsTLSVersions FProtocol = tlsUndefined;
};

// A block of bytes read whole from a stream or a file.
class TvynSChannelStream : public TObject {
public:
  ~TvynSChannelStream() override { Clear(); }
  void Allocate(int32_t ASize);
  void Clear();
  void LoadFromStream(TStream& ASource);
  // The file's open error propagates.
  void LoadFromFile(const String& AFileName);
  uint8_t* Data() const { return FData.get(); }
  int32_t DataSize() const { return FDataSize; }

private:
  std::unique_ptr<uint8_t[]> FData;
  int32_t FDataSize = 0;
};

// The platform's algorithm identifier of a CALG_ name; 0 for a name not in the table.
ALG_ID CipherNameToAlgId(const String& AName);
// The first CALG_ name with that identifier, also CALG_CHACHA20_POLY1305; empty for none.
String AlgIdToCipherName(ALG_ID AId);

enum TSSLInitItem { iCredentials, iContext };
using TSSLInit = TSet<TSSLInitItem>;

struct TSSLInfo;
using TCredentialsCallBack = void (*)(TSSLInfo* AInfo, void* AUserData);

// One connection. The engine allocates and frees it; callers only hold the pointer.
struct TSSLInfo {
  TSSLInit Init;
  uint32_t Error = 0;
  TCredentialsCallBack CredentialsCallBack = nullptr;
  void* UserData = nullptr;
  TIdStackSocketHandle Socket = Id_INVALID_SOCKET;  // not owned
  std::string Servername;
  void* CredentialsPtr = nullptr;  // at CredentialsLegacy or Credentials
  SCHANNEL_CRED CredentialsLegacy{};
  SCH_CREDENTIALS Credentials{};
  TLS_PARAMETERS TlsParameters{};
  std::vector<ALG_ID> SupportedAlgs;   // what CredentialsLegacy points at
  PCCERT_CONTEXT ClientCertificate = nullptr;  // what the credentials point at; owned
  CredHandle CredentialsHandle{};
  CtxtHandle Context{};
  TIdBytes RecvBuffer;
  int32_t RecvCount = 0;
  // The tick count (TickCount64) past which receives do not wait: the read's, or the
  // end of the handshake's time.
  uint64_t RecvDeadline = kNoDeadline;
  // While the first handshake runs, its whole limit in milliseconds; 0 after.
  int32_t HandshakeTimeout = 0;
  TIdBytes DataBuffer;
  int32_t DataCount = 0;
  int32_t DataStart = 0;
  SecPkgContext_StreamSizes BuffSizes{};
  TIdBytes SendBuffer;
  TwsTLSVersions Version = tlsUndefined;
  const TStrings* ALPNProtocols = nullptr;  // the handler's list, not owned
  SecPkgContext_ApplicationProtocol alpn_result{};
  bool CertVerify = false;
  String CertHash;
  String CertFile;
  String CertFilePassword;
  TvynSChannelCertStorePath CertStorePath = scspStoreCurrentUser;
  TvynSChannelCertStoreName CertStoreName = scsnMY;
  String CipherList;
  std::unique_ptr<TvynSChannelConnectionInfo> ConnectionInfo;
};

// Why the last creation on this thread failed: a text, the failing status and the
// status of the server-certificate check (0 when it did not run).
struct TSChannelLastError {
  String Text;
  uint32_t Status = 0;
  uint32_t CertStatus = 0;
};
// Kept per thread: connections made on several threads at once each read their own.
TSChannelLastError& SChannelLastError();

// Whether the older credential description is used: this platform answers no, unless
// the environment variable VYN_SCHANNEL_LEGACY is "1". Read once per process.
bool IsLegacySchannel();
// Fills the credential description of AInfo (older or newer form) from its version
// and cipher list, and points CredentialsPtr at it.
void SChannelBuildCredentials(TSSLInfo& AInfo, bool ALegacy);
// The ALPN offer block for the protocol lines (empty lines skipped); empty without
// lines, and for lists longer than the block holds.
TIdBytes SChannelALPNBlock(const TStrings* AProtocols);

// Connects a session on ASocket; null on failure, with the reason in
// SChannelLastError. An exception while a certificate file is read passes through.
// ACallBack (with AUserData) is in place before the handshake, so that a certificate
// request of this very handshake reaches it. The whole handshake takes at most
// AHandshakeTimeout milliseconds; running out fails the creation with that text.
TSSLInfo* SChannelCreate(TIdStackSocketHandle ASocket, const TvynSChannelCertificate& ACertificate,
                         const std::string& AServername, const String& ACipherList, const TStrings* AALPNProtocols,
                         TwsTLSVersions AVersion, TCredentialsCallBack ACallBack = nullptr,
                         void* AUserData = nullptr, int32_t AHandshakeTimeout = kDefaultTLSTimeout);
// Null is allowed. Sends nothing to the peer.
void SChannelFree(TSSLInfo* AInfo);
// Bytes copied (> 0), 0 when the peer closed the socket, Id_WSAEINTR negated for an
// interrupted receive, Id_WSAETIMEDOUT negated when RecvDeadline passed first (the
// bytes received so far stay for the next read), another negative value on failure.
int SChannelRead(TSSLInfo* AInfo, uint8_t* ABuffer, int ALength);
// Whether the session holds bytes a read can start on without waiting for the socket:
// decrypted bytes not handed out yet, or received bytes not decrypted yet.
bool SChannelPending(const TSSLInfo* AInfo);
// Plaintext bytes consumed, or the failing result (0 or below).
int SChannelWrite(TSSLInfo* AInfo, const uint8_t* ABuffer, int ALength);
String SChannelGetALPNProtocol(TSSLInfo* AInfo);
// Created on first request and owned by the record; null for null or before the
// handshake.
TvynSChannelConnectionInfo* SChannelGetConnectionInfo(TSSLInfo* AInfo);
void SChannelSetCredentialsCallBack(TSSLInfo* AInfo, TCredentialsCallBack ACallBack, void* AUserData);

bool SChannelCertificateByHash(TSSLInfo* AInfo);
bool SChannelCertificateFromFile(TSSLInfo* AInfo, const String& AFileName, const String& APassword);
bool SChannelCertificateByIssuer(TSSLInfo* AInfo);
bool SChannelVerifyServerCertificate(TSSLInfo* AInfo);

}  // namespace vyn
