// The records both security-interface stand-ins pass through their function tables:
// the TLS provider (vynSSPI.h) and the NTLM and Negotiate packages over GSSAPI
// (vynSecurityInterface.h, which takes them into vyn::gss). Each stand-in keeps its
// own status type, codes and function table.
#pragma once

#include <cstdint>

namespace vyn {

// A credential or context handle: two words whose meaning is the provider's.
struct SecHandle {
  uintptr_t dwLower = 0;
  uintptr_t dwUpper = 0;
};
using CredHandle = SecHandle;
using CtxtHandle = SecHandle;
using TimeStamp = int64_t;

struct SecBuffer {
  uint32_t cbBuffer = 0;
  uint32_t BufferType = 0;
  void* pvBuffer = nullptr;
};

struct SecBufferDesc {
  uint32_t ulVersion = 0;
  uint32_t cBuffers = 0;
  SecBuffer* pBuffers = nullptr;
};

inline constexpr uint32_t SECBUFFER_VERSION = 0;
inline constexpr uint32_t SECBUFFER_TOKEN = 2;
inline constexpr uint32_t SECURITY_NATIVE_DREP = 0x10;
inline constexpr uint32_t SECPKG_CRED_OUTBOUND = 2;

}  // namespace vyn
