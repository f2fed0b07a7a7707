// Stand-in for the platform's security interface with its TLS provider, over GnuTLS
// (libgnutls.so.30, loaded at run time on first use, never linked) driven entirely on
// memory buffers: the caller moves every byte between the socket and these calls, the
// provider never touches a socket.
//
// What a caller can rely on, as with the platform's provider:
// - InitializeSecurityContextW takes the bytes received so far as a TOKEN buffer and
//   consumes whole TLS records only: bytes of a record not yet complete give
//   SEC_E_INCOMPLETE_MESSAGE (nothing consumed), bytes behind the records it needed come
//   back in the second input buffer as SECBUFFER_EXTRA. The token to send is allocated
//   by the provider (freed with FreeContextBuffer), also with a failure status when an
//   alert was produced.
// - DecryptMessage decrypts one record in place: buffers HEADER, DATA, TRAILER and,
//   for the bytes behind the record, EXTRA. A close notify gives SEC_I_CONTEXT_EXPIRED;
//   a post-handshake message (a session ticket, a key update) SEC_I_RENEGOTIATE, after
//   which InitializeSecurityContextW on the established context answers SEC_E_OK. A
//   server's request for a new handshake (TLS 1.2) gives SEC_I_RENEGOTIATE too; then
//   InitializeSecurityContextW runs that handshake as it ran the first one, from
//   SEC_I_CONTINUE_NEEDED to SEC_E_OK, and decryption goes on with its keys. A fatal
//   alert from the peer fails with an ALERT buffer holding its two bytes (level,
//   description).
// - EncryptMessage encrypts one record of at most cbMaximumMessage bytes in place.
// - A server's certificate request while the credentials hold no certificate gives
//   SEC_I_INCOMPLETE_CREDENTIALS; the caller acquires new credentials and calls again
//   with them and the same input.
// - The provider never judges the server's certificate itself, whatever the credential
//   flags say: the caller checks it with the chain policy of the certificate stand-in.
#pragma once

#include <cstdint>

#include "vynCertStore.h"
#include "vynSecurityRecords.h"
#include "vynSystem.h"

namespace vyn {

using SECURITY_STATUS = uint32_t;

inline constexpr uint32_t SECBUFFER_EMPTY = 0;
inline constexpr uint32_t SECBUFFER_DATA = 1;
inline constexpr uint32_t SECBUFFER_MISSING = 4;
inline constexpr uint32_t SECBUFFER_EXTRA = 5;
inline constexpr uint32_t SECBUFFER_STREAM_TRAILER = 6;
inline constexpr uint32_t SECBUFFER_STREAM_HEADER = 7;
inline constexpr uint32_t SECBUFFER_ALERT = 17;
inline constexpr uint32_t SECBUFFER_APPLICATION_PROTOCOLS = 18;

inline constexpr SECURITY_STATUS SEC_E_OK = 0;
inline constexpr SECURITY_STATUS SEC_I_CONTINUE_NEEDED = 0x00090312;
inline constexpr SECURITY_STATUS SEC_I_CONTEXT_EXPIRED = 0x00090317;
inline constexpr SECURITY_STATUS SEC_I_INCOMPLETE_CREDENTIALS = 0x00090320;
inline constexpr SECURITY_STATUS SEC_I_RENEGOTIATE = 0x00090321;
inline constexpr SECURITY_STATUS SEC_E_INSUFFICIENT_MEMORY = 0x80090300;
inline constexpr SECURITY_STATUS SEC_E_INVALID_HANDLE = 0x80090301;
inline constexpr SECURITY_STATUS SEC_E_UNSUPPORTED_FUNCTION = 0x80090302;
inline constexpr SECURITY_STATUS SEC_E_INTERNAL_ERROR = 0x80090304;
inline constexpr SECURITY_STATUS SEC_E_SECPKG_NOT_FOUND = 0x80090305;
inline constexpr SECURITY_STATUS SEC_E_INVALID_TOKEN = 0x80090308;
inline constexpr SECURITY_STATUS SEC_E_NO_CREDENTIALS = 0x8009030E;
inline constexpr SECURITY_STATUS SEC_E_INCOMPLETE_MESSAGE = 0x80090318;
inline constexpr SECURITY_STATUS SEC_E_WRONG_PRINCIPAL = 0x80090322;
inline constexpr SECURITY_STATUS SEC_E_ILLEGAL_MESSAGE = 0x80090326;
inline constexpr SECURITY_STATUS SEC_E_CERT_EXPIRED = 0x80090328;
inline constexpr SECURITY_STATUS SEC_E_DECRYPT_FAILURE = 0x80090330;
inline constexpr SECURITY_STATUS SEC_E_ALGORITHM_MISMATCH = 0x80090331;
inline constexpr SECURITY_STATUS SEC_E_UNTRUSTED_ROOT = 0x80090325;

inline constexpr uint32_t ISC_REQ_REPLAY_DETECT = 0x4;
inline constexpr uint32_t ISC_REQ_SEQUENCE_DETECT = 0x8;
inline constexpr uint32_t ISC_REQ_CONFIDENTIALITY = 0x10;
inline constexpr uint32_t ISC_REQ_ALLOCATE_MEMORY = 0x100;
inline constexpr uint32_t ISC_REQ_EXTENDED_ERROR = 0x4000;
inline constexpr uint32_t ISC_REQ_STREAM = 0x8000;

inline constexpr uint32_t SECPKG_ATTR_STREAM_SIZES = 4;
inline constexpr uint32_t SECPKG_ATTR_APPLICATION_PROTOCOL = 35;
inline constexpr uint32_t SECPKG_ATTR_REMOTE_CERT_CONTEXT = 0x53;
inline constexpr uint32_t SECPKG_ATTR_ISSUER_LIST_EX = 0x59;
inline constexpr uint32_t SECPKG_ATTR_CONNECTION_INFO = 0x5A;

// The TLS provider's package name.
inline constexpr char16_t UNISP_NAME_W[] = u"Microsoft Unified Security Protocol Provider";

// Protocol bits (grbitEnabledProtocols, grbitDisabledProtocols, dwProtocol).
inline constexpr uint32_t SP_PROT_SSL3_SERVER = 0x10;
inline constexpr uint32_t SP_PROT_SSL3_CLIENT = 0x20;
inline constexpr uint32_t SP_PROT_TLS1_0_SERVER = 0x40;
inline constexpr uint32_t SP_PROT_TLS1_0_CLIENT = 0x80;
inline constexpr uint32_t SP_PROT_TLS1_1_SERVER = 0x100;
inline constexpr uint32_t SP_PROT_TLS1_1_CLIENT = 0x200;
inline constexpr uint32_t SP_PROT_TLS1_2_SERVER = 0x400;
inline constexpr uint32_t SP_PROT_TLS1_2_CLIENT = 0x800;
inline constexpr uint32_t SP_PROT_TLS1_3_SERVER = 0x1000;
inline constexpr uint32_t SP_PROT_TLS1_3_CLIENT = 0x2000;

inline constexpr uint32_t SCHANNEL_CRED_VERSION = 4;
inline constexpr uint32_t SCH_CREDENTIALS_VERSION = 5;
inline constexpr uint32_t SCH_CRED_MANUAL_CRED_VALIDATION = 0x8;
inline constexpr uint32_t SCH_CRED_NO_DEFAULT_CREDS = 0x10;

// The credential description of older systems.
struct SCHANNEL_CRED {
  uint32_t dwVersion;
  uint32_t cCreds;
  PCCERT_CONTEXT* paCred;
  HCERTSTORE hRootStore;
  uint32_t cMappers;
  void** aphMappers;
  uint32_t cSupportedAlgs;
  ALG_ID* palgSupportedAlgs;
  uint32_t grbitEnabledProtocols;
  uint32_t dwMinimumCipherStrength;
  uint32_t dwMaximumCipherStrength;
  uint32_t dwSessionLifespan;
  uint32_t dwFlags;
  uint32_t dwCredFormat;
};

struct TLS_PARAMETERS {
  uint32_t cAlpnIds;
  void* rgstrAlpnIds;
  uint32_t grbitDisabledProtocols;
  uint32_t cDisabledCrypto;
  void* pDisabledCrypto;
  uint32_t dwFlags;
};

// The credential description of newer systems.
struct SCH_CREDENTIALS {
  uint32_t dwVersion;
  uint32_t dwCredFormat;
  uint32_t cCreds;
  PCCERT_CONTEXT* paCred;
  HCERTSTORE hRootStore;
  uint32_t cMappers;
  void** aphMappers;
  uint32_t dwSessionLifespan;
  uint32_t dwFlags;
  uint32_t cTlsParameters;
  TLS_PARAMETERS* pTlsParameters;
};

struct SecPkgContext_StreamSizes {
  uint32_t cbHeader;
  uint32_t cbTrailer;
  uint32_t cbMaximumMessage;
  uint32_t cBuffers;
  uint32_t cbBlockSize;
};

inline constexpr uint32_t SecApplicationProtocolNegotiationStatus_None = 0;
inline constexpr uint32_t SecApplicationProtocolNegotiationStatus_Success = 1;
inline constexpr uint32_t SecApplicationProtocolNegotiationExt_ALPN = 2;

struct SecPkgContext_ApplicationProtocol {
  uint32_t ProtoNegoStatus;
  uint32_t ProtoNegoExt;
  uint8_t ProtocolIdSize;
  uint8_t ProtocolId[255];
};

// The cipher identifier the provider reports for ChaCha20-Poly1305, which the
// platform's algorithm constants do not name: the next free one of its stream ciphers.
inline constexpr ALG_ID CALG_CHACHA20_POLY1305 = 0x6803;

struct SecPkgContext_ConnectionInfo {
  uint32_t dwProtocol;
  ALG_ID aiCipher;
  uint32_t dwCipherStrength;
  ALG_ID aiHash;
  uint32_t dwHashStrength;
  ALG_ID aiExch;
  uint32_t dwExchStrength;
};

struct SecPkgContext_IssuerListInfoEx {
  CERT_NAME_BLOB* aIssuers;  // freed with FreeContextBuffer
  uint32_t cIssuers;
};

struct SecurityFunctionTableW {
  uint32_t dwVersion;
  SECURITY_STATUS (*AcquireCredentialsHandleW)(const char16_t* pszPrincipal, const char16_t* pszPackage,
                                               uint32_t fCredentialUse, void* pvLogonId, void* pAuthData,
                                               void* pGetKeyFn, void* pvGetKeyArgument, CredHandle* phCredential,
                                               TimeStamp* ptsExpiry);
  SECURITY_STATUS (*FreeCredentialsHandle)(CredHandle* phCredential);
  SECURITY_STATUS (*InitializeSecurityContextW)(CredHandle* phCredential, CtxtHandle* phContext,
                                                const char16_t* pszTargetName, uint32_t fContextReq,
                                                uint32_t Reserved1, uint32_t TargetDataRep, SecBufferDesc* pInput,
                                                uint32_t Reserved2, CtxtHandle* phNewContext, SecBufferDesc* pOutput,
                                                uint32_t* pfContextAttr, TimeStamp* ptsExpiry);
  SECURITY_STATUS (*DeleteSecurityContext)(CtxtHandle* phContext);
  // SECPKG_ATTR_REMOTE_CERT_CONTEXT gives a PCCERT_CONTEXT the caller frees with
  // CertFreeCertificateContext; its store holds every certificate the server sent.
  SECURITY_STATUS (*QueryContextAttributesW)(CtxtHandle* phContext, uint32_t ulAttribute, void* pBuffer);
  SECURITY_STATUS (*FreeContextBuffer)(void* pvContextBuffer);
  SECURITY_STATUS (*EncryptMessage)(CtxtHandle* phContext, uint32_t fQOP, SecBufferDesc* pMessage,
                                    uint32_t MessageSeqNo);
  SECURITY_STATUS (*DecryptMessage)(CtxtHandle* phContext, SecBufferDesc* pMessage, uint32_t MessageSeqNo,
                                    uint32_t* pfQOP);
};

// The provider's function table; null when GnuTLS, loaded on the first call, cannot be
// loaded or lacks an entry (SecurityInterfaceLoadError says why, naming the file).
const SecurityFunctionTableW* InitSecurityInterfaceW();
String SecurityInterfaceLoadError();

}  // namespace vyn
