// The platform security interface (the Security Support Provider Interface) with its
// "NTLM" and "Negotiate" packages, as this platform stands in for it: the function table,
// status codes and records the authentication layer expects, served by GSSAPI (MIT
// libgssapi_krb5.so.2, loaded at run time, never linked). "NTLM" runs the gss-ntlmssp
// mechanism; "Negotiate" runs SPNEGO offering Kerberos 5, with the ticket cache of the
// current user (KRB5CCNAME) or a ticket got for a user name and password.
//
// InitSecurityInterfaceW gives the table only when the library loads and offers the NTLM
// mechanism; otherwise null, and callers fall back to the library's own NTLM. The
// environment variable VYN_GSSAPI_LIBRARY names another library file to load.
//
// Handles: a credential or context handle's first word points at this stand-in's own
// record of the GSSAPI object; both words are -1 once released.
//
// The TLS package has a stand-in of its own over GnuTLS (vynSSPI.h, namespace vyn); the
// handle and buffer records of both are those of vynSecurityRecords.h.
#pragma once

#include <cstdint>

#include "vynSecurityRecords.h"

namespace vyn::gss {

using SECURITY_STATUS = int32_t;
using vyn::CredHandle;
using vyn::CtxtHandle;
using vyn::SecBuffer;
using vyn::SecBufferDesc;
using vyn::SecHandle;
using vyn::TimeStamp;

struct SecPkgInfoW {
  uint32_t fCapabilities;
  uint16_t wVersion;
  uint16_t wRPCID;
  uint32_t cbMaxToken;
  char16_t* Name;
  char16_t* Comment;
};

// A user, domain and password; lengths in characters, without a terminator.
struct SEC_WINNT_AUTH_IDENTITY_W {
  const char16_t* User;
  uint32_t UserLength;
  const char16_t* Domain;
  uint32_t DomainLength;
  const char16_t* Password;
  uint32_t PasswordLength;
  uint32_t Flags;
};

inline constexpr SECURITY_STATUS SEC_E_OK = 0;
inline constexpr SECURITY_STATUS SEC_I_CONTINUE_NEEDED = 0x00090312;
inline constexpr SECURITY_STATUS SEC_I_COMPLETE_NEEDED = 0x00090313;
inline constexpr SECURITY_STATUS SEC_I_COMPLETE_AND_CONTINUE = 0x00090314;
inline constexpr SECURITY_STATUS SEC_E_INSUFFICIENT_MEMORY = static_cast<int32_t>(0x80090300);
inline constexpr SECURITY_STATUS SEC_E_INVALID_HANDLE = static_cast<int32_t>(0x80090301);
inline constexpr SECURITY_STATUS SEC_E_UNSUPPORTED_FUNCTION = static_cast<int32_t>(0x80090302);
inline constexpr SECURITY_STATUS SEC_E_INTERNAL_ERROR = static_cast<int32_t>(0x80090304);
inline constexpr SECURITY_STATUS SEC_E_SECPKG_NOT_FOUND = static_cast<int32_t>(0x80090305);
inline constexpr SECURITY_STATUS SEC_E_INVALID_TOKEN = static_cast<int32_t>(0x80090308);
inline constexpr SECURITY_STATUS SEC_E_LOGON_DENIED = static_cast<int32_t>(0x8009030C);
inline constexpr SECURITY_STATUS SEC_E_UNKNOWN_CREDENTIALS = static_cast<int32_t>(0x8009030D);
inline constexpr SECURITY_STATUS SEC_E_NO_CREDENTIALS = static_cast<int32_t>(0x8009030E);
inline constexpr SECURITY_STATUS SEC_E_BUFFER_TOO_SMALL = static_cast<int32_t>(0x80090321);

using vyn::SECBUFFER_TOKEN;
using vyn::SECPKG_CRED_OUTBOUND;
using vyn::SECURITY_NATIVE_DREP;
inline constexpr uint32_t SEC_WINNT_AUTH_IDENTITY_UNICODE = 2;
inline constexpr uint32_t SECPKG_CRED_INBOUND = 1;
inline constexpr uint32_t SECPKG_CRED_BOTH = 3;

// The table. CompleteAuthToken is null: the NTLM package never asks for it.
struct SecurityFunctionTableW {
  SECURITY_STATUS (*QuerySecurityPackageInfoW)(const char16_t* pszPackageName, SecPkgInfoW** ppPackageInfo);
  SECURITY_STATUS (*FreeContextBuffer)(void* pvContextBuffer);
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
  SECURITY_STATUS (*CompleteAuthToken)(CtxtHandle* phContext, SecBufferDesc* pToken);
  // Server-side and message operations: present, each answering SEC_E_UNSUPPORTED_FUNCTION.
  SECURITY_STATUS (*AcceptSecurityContext)(...);
  SECURITY_STATUS (*ImpersonateSecurityContext)(CtxtHandle* phContext);
  SECURITY_STATUS (*RevertSecurityContext)(CtxtHandle* phContext);
  SECURITY_STATUS (*QueryContextAttributesW)(CtxtHandle* phContext, uint32_t ulAttribute, void* pBuffer);
  SECURITY_STATUS (*MakeSignature)(...);
  SECURITY_STATUS (*VerifySignature)(...);
  SECURITY_STATUS (*EncryptMessage)(...);
  SECURITY_STATUS (*DecryptMessage)(...);
};

// The table, loading GSSAPI on the first call; null when the library or its NTLM
// mechanism is missing. The table and the library live until the process ends.
SecurityFunctionTableW* InitSecurityInterfaceW();

}  // namespace vyn::gss
