// NTLM through the platform security interface: the interface's loader and its errors,
// the thin object layer over it (package, credentials, context, the NTLM client), and
// the scheme that lets the interface's "NTLM" package make the handshake's tokens. The
// interface is the stand-in of vynSecurityInterface; it counts as available only when
// its table holds every operation the NTLM client may call.
#pragma once

#include <cstdint>
#include <memory>

#include "vynIdAuthentication.h"
#include "vynSecurityInterface.h"
#include "vynSysUtils.h"

namespace vyn {

// A failure of the security interface (a plain error of the platform layer).
class ESSPIException : public Exception {
public:
  using Exception::Exception;
  [[noreturn]] static void Toss(const String& AMsg) { throw ESSPIException(AMsg); }
  // "SSPI <function> returns error #<code>(0x<CODE>): <text>"; for code 0 the function
  // name alone.
  static ESSPIException CreateError(gss::SECURITY_STATUS AErrorNo, const String& AFailedFuncName);
  // The fixed description of a status code; "Unknown error" for a code not in the table.
  static String GetErrorMessageByNo(gss::SECURITY_STATUS AErrorNo);
};

VYN_EXCEPTION_CLASS(ESSPIInterfaceInitFailed, ESSPIException);

inline constexpr char16_t RSSSPIInterfaceInitFailed[] = u"SSPI interface has failed to initialise properly";

// Loads the interface once, on the first IsAvailable, and keeps the answer.
class TSSPIInterface {
public:
  using TLoader = gss::SecurityFunctionTableW* (*)();
  // ALoader gives the table, or null when there is no interface.
  explicit TSSPIInterface(TLoader ALoader = gss::InitSecurityInterfaceW) : fLoader(ALoader) {}
  bool IsAvailable();
  // A copy of the table; ESSPIInterfaceInitFailed when the interface is not available.
  gss::SecurityFunctionTableW FunctionTable();
  // ESSPIException.CreateError(AStatus, AFunctionName) for a negative status.
  static void RaiseIfError(gss::SECURITY_STATUS AStatus, const String& AFunctionName);

private:
  TLoader fLoader;
  bool fLoadPending = true;
  bool fIsAvailable = false;
  gss::SecurityFunctionTableW* fPFunctionTable = nullptr;
};

// The process-wide interface, created at start-up.
TSSPIInterface& SSPIInterface();

inline constexpr char16_t RSSSPINoPkgInfo[] = u"No PSecPkgInfo specified";
inline constexpr char16_t RSSSPICredentialsAcquired[] = u"Can not change credentials after handle aquired. Use Release first";
inline constexpr char16_t RSSSPINoCredentialHandle[] = u"No credential handle acquired";
inline constexpr char16_t RSSSPIUnknownCredentialsUse[] = u"Unknown credentials use";
inline constexpr char16_t RSSSPIAcquireFirst[] = u"Do AcquireCredentialsHandle first";
inline constexpr char16_t RSSSPICompleteAuthTokenUnsupported[] = u"CompleteAuthToken is not supported";

enum TSSPICredentialsUse { scuInBound, scuOutBound, scuBoth };

// A read-only view of a package description.
class TSSPIPackage {
public:
  virtual ~TSSPIPackage() = default;
  // ESSPIException "No PSecPkgInfo specified" without a description.
  String Name() const;
  uint32_t MaxToken() const;

protected:
  const gss::SecPkgInfoW& Info() const;
  gss::SecPkgInfoW* fPSecPkginfo = nullptr;
};

// The description of the package of that name, released when the object goes.
class TCustomSSPIPackage : public TSSPIPackage {
public:
  explicit TCustomSSPIPackage(const String& aPkgName);
  ~TCustomSSPIPackage() override;
  TCustomSSPIPackage(const TCustomSSPIPackage&) = delete;
  TCustomSSPIPackage& operator=(const TCustomSSPIPackage&) = delete;
};

class TSSPINTLMPackage : public TCustomSSPIPackage {
public:
  TSSPINTLMPackage() : TCustomSSPIPackage(u"NTLM") {}
};

// A credential handle of a package. Released when the object goes.
class TSSPICredentials {
public:
  explicit TSSPICredentials(TSSPIPackage& aPackage) : fPackage(aPackage) {}
  virtual ~TSSPICredentials();
  TSSPICredentials(const TSSPICredentials&) = delete;
  TSSPICredentials& operator=(const TSSPICredentials&) = delete;

  TSSPIPackage& Package() const { return fPackage; }
  TSSPICredentialsUse Use() const { return fUse; }
  // Only while nothing is acquired.
  void SetUse(TSSPICredentialsUse aUse);
  bool Acquired() const { return fAcquired; }
  gss::CredHandle& Handle();
  gss::TimeStamp Expiry() const { return fExpiry; }
  void Release();

protected:
  // Releases a held handle, then acquires one for Use with aAuthData (none: the
  // logged-on user).
  void DoAcquire(gss::SEC_WINNT_AUTH_IDENTITY_W* aAuthData);

private:
  TSSPIPackage& fPackage;
  gss::CredHandle fHandle{static_cast<uintptr_t>(-1), static_cast<uintptr_t>(-1)};
  TSSPICredentialsUse fUse = scuOutBound;
  bool fAcquired = false;
  gss::TimeStamp fExpiry = 0;
};

class TSSPIWinNTCredentials : public TSSPICredentials {
public:
  using TSSPICredentials::TSSPICredentials;
  // With a domain and a user name, that identity; otherwise the logged-on user.
  void Acquire(TSSPICredentialsUse aUse, const String& aDomain, const String& aUserName, const String& aPassword);
  void Acquire(TSSPICredentialsUse aUse);
};

// A security context over credentials. Deleted when the object goes.
class TSSPIContext {
public:
  explicit TSSPIContext(TSSPICredentials& aCredentials) : fCredentials(aCredentials) {}
  virtual ~TSSPIContext();
  TSSPIContext(const TSSPIContext&) = delete;
  TSSPIContext& operator=(const TSSPIContext&) = delete;

  TSSPICredentials& Credentials() const { return fCredentials; }
  gss::CtxtHandle& Handle();
  gss::TimeStamp Expiry() const;
  virtual void Release();

protected:
  TSSPICredentials& fCredentials;
  gss::CtxtHandle fHandle{static_cast<uintptr_t>(-1), static_cast<uintptr_t>(-1)};
  bool fHasHandle = false;
  gss::TimeStamp fExpiry = 0;
};

// One step of the token exchange.
class TCustomSSPIConnectionContext : public TSSPIContext {
public:
  using TSSPIContext::TSSPIContext;
  void Release() override;
  bool Authenticated() const { return fStatus == 0; }
  // Feeds the peer's token (none on the first step) and gives the reply; false when
  // there is nothing to send (aToPeerToken is then left as it was).
  bool UpdateAndGenerateReply(const TIdBytes& aFromPeerToken, TIdBytes& aToPeerToken);

protected:
  // The platform's step with these buffers; the status.
  virtual gss::SECURITY_STATUS Step(gss::SecBufferDesc* aInput, gss::SecBufferDesc& aOutput) = 0;
  int32_t fStatus = gss::SEC_E_INVALID_HANDLE;
};

class TSSPIClientConnectionContext : public TCustomSSPIConnectionContext {
public:
  using TCustomSSPIConnectionContext::TCustomSSPIConnectionContext;
  // A fresh context for aTargetName, and its first token.
  bool GenerateInitialChallenge(const String& aTargetName, TIdBytes& aToPeerToken);
  uint32_t ReqEstablished() const { return fReqEstablished; }

protected:
  gss::SECURITY_STATUS Step(gss::SecBufferDesc* aInput, gss::SecBufferDesc& aOutput) override;

private:
  String fTargetName;
  uint32_t fReqReguested = 0;
  uint32_t fReqEstablished = 0;
};

// The package, credentials and context one client of a package needs.
class TSSPIPackageClient {
public:
  explicit TSSPIPackageClient(const String& aPackageName)
      : fPackage(aPackageName), fCredentials(fPackage), fContext(fCredentials) {}
  void SetCredentials(const String& aDomain, const String& aUserName, const String& aPassword);
  void SetCredentialsAsCurrentUser();
  // A fresh context for aTargetName ("HTTP/host"; empty when the package needs none) and
  // its first token.
  TIdBytes InitialToken(const String& aTargetName);
  // The answer to the peer's token; empty when there is nothing to send.
  TIdBytes Reply(const TIdBytes& aPeerToken);

private:
  TCustomSSPIPackage fPackage;
  TSSPIWinNTCredentials fCredentials;
  TSSPIClientConnectionContext fContext;
};

// The client of the "NTLM" package, in the handshake's terms.
class TOrvaSSPINTLMClient : public TSSPIPackageClient {
public:
  TOrvaSSPINTLMClient() : TSSPIPackageClient(u"NTLM") {}
  TIdBytes InitAndBuildType1Message() { return InitialToken(String()); }
  TIdBytes UpdateAndBuildType3Message(const TIdBytes& aServerType2Message) { return Reply(aServerType2Message); }
};

// NTLM with tokens from the interface's "NTLM" package; also registered for Negotiate,
// where it reads the NTLM challenge and answers with "NTLM " all the same. A server
// that offers Negotiate without NTLM is answered with "Negotiate " and tokens of the
// interface's "Negotiate" package (Kerberos), for the service "HTTP/" and the Params
// value "Host", the host the engine names for the request.
class TIdSSPINTLMAuthentication : public TIdAuthentication {
public:
  TIdSSPINTLMAuthentication();
  int32_t Steps() const override { return 3; }
  bool KeepAlive() const override { return FCurrentStep > 0; }
  // "DOMAIN\user" sets Domain too; a name without a backslash leaves it.
  void SetUsername(const String& AValue) override;
  String Domain() const { return Params().GetValue(u"Domain"); }
  void SetDomain(const String& AValue) { Params().SetValue(u"Domain", AValue); }
  String Authentication() override;

protected:
  TIdAuthWhatsNext DecideNext() override;

private:
  // The token after "Negotiate" in the challenge; empty when there is none.
  TIdBytes NegotiateToken() const;
  // Forgets the credentials after a refusal; asks the program when there were none.
  TIdAuthWhatsNext GiveUp();

  String FNTLMInfo;
  std::unique_ptr<TOrvaSSPINTLMClient> FSSPIClient;
  std::unique_ptr<TSSPIPackageClient> FNegotiateClient;  // made when first needed
  bool FNegotiate = false;  // from step 1: the "Negotiate" package answers
};

// Whether start-up lets the security interface serve NTLM and Negotiate: it is
// available and the environment variable VYN_NTLM does not say "own".
bool SSPINTLMWanted();

}  // namespace vyn
