#include "vynSecurityInterface.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "vynDynLibs.h"
#include "vynSysUtils.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vyn::gss {

namespace {

// The GSSAPI entries the stand-in calls; the declarations come from the GSSAPI header,
// the addresses from the library loaded at run time.
#define VYN_GSS_ENTRIES(X)             \
  X(gss_import_name)                   \
  X(gss_release_name)                  \
  X(gss_acquire_cred)                  \
  X(gss_acquire_cred_with_password)    \
  X(gss_set_neg_mechs)                 \
  X(gss_release_cred)                  \
  X(gss_init_sec_context)              \
  X(gss_delete_sec_context)            \
  X(gss_release_buffer)                \
  X(gss_indicate_mechs)                \
  X(gss_test_oid_set_member)           \
  X(gss_release_oid_set)

struct TGss {
#define VYN_GSS_FIELD(AName) decltype(&::AName) AName = nullptr;
  VYN_GSS_ENTRIES(VYN_GSS_FIELD)
#undef VYN_GSS_FIELD
};

TGss GGss;

// gss-ntlmssp fetches a digest from OpenSSL for every context and never frees it. Its
// allocations are not this program's to check, and cannot be told from ours by their
// stacks (OpenSSL keeps no frame pointers): a leak-checking build looks away while the
// mechanism makes credentials and tokens.
class TMechanismCall {
public:
#if defined(__SANITIZE_ADDRESS__)
  TMechanismCall() { __lsan_disable(); }
  ~TMechanismCall() { __lsan_enable(); }
#else
  ~TMechanismCall() {}
#endif
};

// 1.3.6.1.4.1.311.2.2.10, the NTLM mechanism; 1.3.6.1.5.5.2, SPNEGO; 1.2.840.113554.1.2.2,
// Kerberos 5; 1.2.840.113554.1.2.1.1, a user name.
gss_OID_desc GNTLMOid{10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};
gss_OID_desc GSPNEGOOid{6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_desc GKerberosOid{9, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02")};
gss_OID_desc GUserNameOid{10, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x01")};
// 1.2.840.113554.1.2.1.4, a service on a host ("HTTP@host").
gss_OID_desc GServiceNameOid{10, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04")};
gss_OID_set_desc GNTLMOnly{1, &GNTLMOid};
gss_OID_set_desc GSPNEGOOnly{1, &GSPNEGOOid};
gss_OID_set_desc GKerberosOnly{1, &GKerberosOid};

// The packages: "NTLM" over the NTLM mechanism, and "Negotiate", SPNEGO offering
// Kerberos 5. The largest tokens as the platform's packages state them.
struct TPackage {
  const char16_t* Name;
  const char16_t* Comment;
  uint32_t MaxToken;
  gss_OID Mechanism;
  gss_OID_set Mechanisms;  // what credentials are acquired for
  gss_OID_set Negotiated;  // what SPNEGO may offer; null for a plain mechanism
};

const TPackage kPackages[] = {
    {u"NTLM", u"NTLM Security Package", 2888, &GNTLMOid, &GNTLMOnly, nullptr},
    {u"Negotiate", u"Microsoft Package Negotiator", 48256, &GSPNEGOOid, &GSPNEGOOnly, &GKerberosOnly},
};

const TPackage* FindPackage(const char16_t* AName) {
  if (!AName) return nullptr;
  for (const TPackage& package : kPackages)
    if (SameText(String(AName), package.Name)) return &package;
  return nullptr;
}

struct TCredential {
  gss_cred_id_t Cred = GSS_C_NO_CREDENTIAL;
  const TPackage* Package = nullptr;
};

struct TContext {
  gss_ctx_id_t Context = GSS_C_NO_CONTEXT;
};

template <class T>
T* FromHandle(const SecHandle* AHandle) {
  if (!AHandle || AHandle->dwLower == 0 || AHandle->dwLower == static_cast<uintptr_t>(-1)) return nullptr;
  return reinterpret_cast<T*>(AHandle->dwLower);
}

void SetHandle(SecHandle* AHandle, void* ARecord) {
  AHandle->dwLower = reinterpret_cast<uintptr_t>(ARecord);
  AHandle->dwUpper = 0;
}

void ClearHandle(SecHandle* AHandle) { AHandle->dwLower = AHandle->dwUpper = static_cast<uintptr_t>(-1); }

std::string Utf8(const char16_t* AText, uint32_t ALength) {
  return AText ? ToUtf8(String(AText, ALength)) : std::string();
}

// The name a package's mechanism knows the user by: NTLM reads "DOMAIN\user", Kerberos
// "user@REALM" (a name that holds its realm already is taken as it is).
std::string Principal(const TPackage& APackage, const std::string& ADomain, const std::string& AUser) {
  if (ADomain.empty()) return AUser;
  if (!APackage.Negotiated) return ADomain + '\\' + AUser;
  return AUser.find('@') == std::string::npos ? AUser + '@' + ADomain : AUser;
}

// The token buffer of a descriptor, or null.
SecBuffer* TokenBuffer(SecBufferDesc* ADesc) {
  if (!ADesc) return nullptr;
  for (uint32_t i = 0; i < ADesc->cBuffers; ++i)
    if (ADesc->pBuffers[i].BufferType == SECBUFFER_TOKEN) return &ADesc->pBuffers[i];
  return nullptr;
}

SECURITY_STATUS StatusOf(OM_uint32 AMajor) {
  switch (GSS_ROUTINE_ERROR(AMajor)) {
    case GSS_S_DEFECTIVE_TOKEN:
    case GSS_S_BAD_SIG:
      return SEC_E_INVALID_TOKEN;
    case GSS_S_NO_CRED:
    case GSS_S_CREDENTIALS_EXPIRED:
      return SEC_E_NO_CREDENTIALS;
    case GSS_S_DEFECTIVE_CREDENTIAL:
      return SEC_E_UNKNOWN_CREDENTIALS;
    case GSS_S_NO_CONTEXT:
      return SEC_E_INVALID_HANDLE;
    case GSS_S_BAD_MECH:
      return SEC_E_SECPKG_NOT_FOUND;
    default:
      return SEC_E_LOGON_DENIED;
  }
}

SECURITY_STATUS QueryPackage(const char16_t* AName, SecPkgInfoW** AInfo) {
  if (!AInfo) return SEC_E_INTERNAL_ERROR;
  const TPackage* package = FindPackage(AName);
  if (!package) return SEC_E_SECPKG_NOT_FOUND;
  // One block, freed by FreeContextBuffer: the record, then both texts.
  const size_t nameSize = (std::char_traits<char16_t>::length(package->Name) + 1) * sizeof(char16_t);
  const size_t commentSize = (std::char_traits<char16_t>::length(package->Comment) + 1) * sizeof(char16_t);
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(SecPkgInfoW) + nameSize + commentSize));
  if (!block) return SEC_E_INSUFFICIENT_MEMORY;
  auto* info = new (block) SecPkgInfoW{};
  info->wVersion = 1;
  info->wRPCID = package->Negotiated ? 9 : 10;
  info->cbMaxToken = package->MaxToken;
  info->Name = reinterpret_cast<char16_t*>(block + sizeof(SecPkgInfoW));
  std::memcpy(info->Name, package->Name, nameSize);
  info->Comment = reinterpret_cast<char16_t*>(block + sizeof(SecPkgInfoW) + nameSize);
  std::memcpy(info->Comment, package->Comment, commentSize);
  *AInfo = info;
  return SEC_E_OK;
}

SECURITY_STATUS FreeBuffer(void* ABuffer) {
  std::free(ABuffer);
  return SEC_E_OK;
}

SECURITY_STATUS AcquireCredentials(const char16_t*, const char16_t* APackage, uint32_t AUse, void*, void* AAuthData,
                                   void*, void*, CredHandle* ACredential, TimeStamp* AExpiry) {
  if (!ACredential) return SEC_E_INTERNAL_ERROR;
  const TPackage* package = FindPackage(APackage);
  if (!package) return SEC_E_SECPKG_NOT_FOUND;
  if (AUse != SECPKG_CRED_OUTBOUND) return SEC_E_UNSUPPORTED_FUNCTION;
  OM_uint32 minor = 0;
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  OM_uint32 major;
  if (const auto* identity = static_cast<const SEC_WINNT_AUTH_IDENTITY_W*>(AAuthData)) {
    std::string user = Principal(*package, Utf8(identity->Domain, identity->DomainLength),
                                 Utf8(identity->User, identity->UserLength));
    std::string password = Utf8(identity->Password, identity->PasswordLength);
    gss_buffer_desc userText{user.size(), user.data()};
    gss_buffer_desc passwordText{password.size(), password.data()};
    gss_name_t name = GSS_C_NO_NAME;
    TMechanismCall call;
    major = GGss.gss_import_name(&minor, &userText, &GUserNameOid, &name);
    if (GSS_ERROR(major)) return SEC_E_UNKNOWN_CREDENTIALS;
    major = GGss.gss_acquire_cred_with_password(&minor, name, &passwordText, GSS_C_INDEFINITE, package->Mechanisms,
                                                GSS_C_INITIATE, &cred, nullptr, nullptr);
    GGss.gss_release_name(&minor, &name);
  } else {
    TMechanismCall call;
    major = GGss.gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, package->Mechanisms, GSS_C_INITIATE,
                                  &cred, nullptr, nullptr);
  }
  if (GSS_ERROR(major)) return SEC_E_NO_CREDENTIALS;
  if (package->Negotiated && GSS_ERROR(GGss.gss_set_neg_mechs(&minor, cred, package->Negotiated))) {
    GGss.gss_release_cred(&minor, &cred);
    return SEC_E_NO_CREDENTIALS;
  }
  SetHandle(ACredential, new TCredential{cred, package});
  if (AExpiry) *AExpiry = INT64_MAX;
  return SEC_E_OK;
}

SECURITY_STATUS FreeCredentials(CredHandle* ACredential) {
  TCredential* credential = FromHandle<TCredential>(ACredential);
  if (!credential) return SEC_E_INVALID_HANDLE;
  OM_uint32 minor = 0;
  GGss.gss_release_cred(&minor, &credential->Cred);
  delete credential;
  ClearHandle(ACredential);
  return SEC_E_OK;
}

// The mechanism wants a target even where NTLM does not use one: a principal name
// "HTTP/host" as "HTTP@host", and for none a service on this host.
gss_name_t TargetName(const char16_t* ATarget) {
  std::string target = ATarget && *ATarget ? ToUtf8(String(ATarget)) : std::string("HTTP/localhost");
  if (const size_t slash = target.find('/'); slash != std::string::npos) target[slash] = '@';
  gss_buffer_desc text{target.size(), target.data()};
  OM_uint32 minor = 0;
  gss_name_t name = GSS_C_NO_NAME;
  GGss.gss_import_name(&minor, &text, &GServiceNameOid, &name);
  return name;
}

SECURITY_STATUS InitializeContext(CredHandle* ACredential, CtxtHandle* AContext, const char16_t* ATarget, uint32_t,
                                  uint32_t, uint32_t, SecBufferDesc* AInput, uint32_t, CtxtHandle* ANewContext,
                                  SecBufferDesc* AOutput, uint32_t* AAttributes, TimeStamp* AExpiry) {
  TCredential* credential = FromHandle<TCredential>(ACredential);
  SecBuffer* out = TokenBuffer(AOutput);
  if (!credential || !ANewContext) return SEC_E_INVALID_HANDLE;
  if (!out) return SEC_E_INTERNAL_ERROR;
  TContext* context = FromHandle<TContext>(AContext);
  const bool fresh = context == nullptr;
  if (fresh) context = new TContext;
  gss_buffer_desc input{0, nullptr};
  if (const SecBuffer* in = TokenBuffer(AInput); in && !fresh) input = {in->cbBuffer, in->pvBuffer};
  OM_uint32 minor = 0, flags = 0;
  gss_buffer_desc output{0, nullptr};
  gss_name_t target = TargetName(ATarget);
  OM_uint32 major;
  {
    TMechanismCall call;
    major = GGss.gss_init_sec_context(&minor, credential->Cred, &context->Context, target,
                                      credential->Package->Mechanism, 0, GSS_C_INDEFINITE, GSS_C_NO_CHANNEL_BINDINGS,
                                      &input, nullptr, &output, &flags, nullptr);
  }
  if (target != GSS_C_NO_NAME) GGss.gss_release_name(&minor, &target);
  const auto fail = [&](SECURITY_STATUS AStatus) {
    if (output.value) GGss.gss_release_buffer(&minor, &output);
    if (fresh) {
      if (context->Context != GSS_C_NO_CONTEXT) GGss.gss_delete_sec_context(&minor, &context->Context, nullptr);
      delete context;
    }
    return AStatus;
  };
  if (GSS_ERROR(major)) return fail(StatusOf(major));
  // The token must fit the caller's buffer; a longer one is refused, never cut.
  if (output.length > out->cbBuffer) return fail(SEC_E_BUFFER_TOO_SMALL);
  if (output.length) std::memcpy(out->pvBuffer, output.value, output.length);
  out->cbBuffer = static_cast<uint32_t>(output.length);
  if (output.value) GGss.gss_release_buffer(&minor, &output);
  if (fresh) SetHandle(ANewContext, context);
  else *ANewContext = *AContext;
  if (AAttributes) *AAttributes = 0;
  if (AExpiry) *AExpiry = INT64_MAX;
  return (major & GSS_S_CONTINUE_NEEDED) ? SEC_I_CONTINUE_NEEDED : SEC_E_OK;
}

SECURITY_STATUS DeleteContext(CtxtHandle* AContext) {
  TContext* context = FromHandle<TContext>(AContext);
  if (!context) return SEC_E_INVALID_HANDLE;
  OM_uint32 minor = 0;
  if (context->Context != GSS_C_NO_CONTEXT) GGss.gss_delete_sec_context(&minor, &context->Context, nullptr);
  delete context;
  ClearHandle(AContext);
  return SEC_E_OK;
}

SECURITY_STATUS Unsupported(...) { return SEC_E_UNSUPPORTED_FUNCTION; }
SECURITY_STATUS UnsupportedOnContext(CtxtHandle*) { return SEC_E_UNSUPPORTED_FUNCTION; }
SECURITY_STATUS UnsupportedQuery(CtxtHandle*, uint32_t, void*) { return SEC_E_UNSUPPORTED_FUNCTION; }

SecurityFunctionTableW GTable{QueryPackage,     FreeBuffer,  AcquireCredentials,   FreeCredentials,
                              InitializeContext, DeleteContext, nullptr,            Unsupported,
                              UnsupportedOnContext, UnsupportedOnContext, UnsupportedQuery, Unsupported,
                              Unsupported,      Unsupported, Unsupported};

// Loads the library and checks that it offers the NTLM mechanism. VYN_GSSAPI_LIBRARY
// names another library file to load instead.
//
// The library stays loaded until the process ends, never unloaded at shutdown: krb5 and
// the mechanisms it loads (gss-ntlmssp) keep global state of their own, such as the
// mechanism list, thread-specific keys and OpenSSL's providers, which outlives this
// unit's contexts and which an unload would pull from under any that are still alive
// (another thread's request, a static object destroyed later).
bool LoadGss() {
  const TLibHandle library = LoadDynLibrary(DynLibraryFile("VYN_GSSAPI_LIBRARY", u"libgssapi_krb5.so.2"));
  if (!library) return false;
  bool complete = true;
#define VYN_GSS_LOAD(AName) complete = GetDynProc(library, #AName, GGss.AName) && complete;
  VYN_GSS_ENTRIES(VYN_GSS_LOAD)
#undef VYN_GSS_LOAD
  if (!complete) return false;
  OM_uint32 minor = 0;
  gss_OID_set mechs = GSS_C_NO_OID_SET;
  if (GSS_ERROR(GGss.gss_indicate_mechs(&minor, &mechs))) return false;
  int present = 0;
  GGss.gss_test_oid_set_member(&minor, &GNTLMOid, mechs, &present);
  GGss.gss_release_oid_set(&minor, &mechs);
  return present != 0;
}

}  // namespace

SecurityFunctionTableW* InitSecurityInterfaceW() {
  static std::once_flag once;
  static bool available = false;
  std::call_once(once, [] { available = LoadGss(); });
  return available ? &GTable : nullptr;
}

}  // namespace vyn::gss
