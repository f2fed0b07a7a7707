/*
 * Builds HTTP NTLM and Negotiate authentication on the platform security interface, whose function
 * table is loaded once and shared through SSPIInterface. A package description feeds a credential
 * handle, and the credential handle feeds a security context; each wrapper frees what it holds
 * when it is destroyed. TSSPIPackageClient bundles the three, and its context exchanges tokens
 * through UpdateAndGenerateReply, with the platform call made in the virtual Step.
 * TIdSSPINTLMAuthentication tracks the handshake in FCurrentStep. Authentication turns each step
 * into a header value, and DecideNext advances the step or gives up.
 */
#include "vynIdAuthenticationSSPI.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "vynIdAuthenticationNTLM.h"
#include "vynIdCoderMIME.h"

namespace vyn {

// This unit speaks the security interface's own names throughout.
using namespace gss;

namespace {

// One entry of the status-text table: a status code taken as unsigned, and its fixed description.
struct TStatusText {
  uint32_t Code;
  const char16_t* Text;
};

// Sorted by code, for a binary search.
constexpr TStatusText kStatusTexts[] = {
    {0x00000000, u"Successfull API call"},
    {0x00090312, u"The function completed successfully, but must be called again to complete the context"},
    {0x00090313, u"The function completed successfully, but CompleteToken must be called"},
    {0x00090314, u"The function completed successfully, but both CompleteToken and this function must be called to "
                 u"complete the context"},
    {0x00090315, u"The logon was completed, but no network authority was available. The logon was made using "
                 u"locally known information"},
    {0x00090320, u"The context has expired and can no longer be used."},
    {0x00090321, u"The context data must be renegotiated with the peer."},
    {0x00090323, u"There is no LSA mode context associated with this context."},
    {0x0009035C, u"A signature operation must be performed before the user can authenticate."},
    {0x00090360, u"The recipient rejected the renegotiation request."},
    {0x80090300, u"Not enough memory is available to complete this request"},
    {0x80090301, u"The handle specified is invalid"},
    {0x80090302, u"The function requested is not supported"},
    {0x80090303, u"The specified target is unknown or unreachable"},
    {0x80090304, u"The Local Security Authority cannot be contacted"},
    {0x80090305, u"The requested security package does not exist"},
    {0x80090306, u"The caller is not the owner of the desired credentials"},
    {0x80090307, u"The security package failed to initialize, and cannot be installed"},
    {0x80090308, u"The token supplied to the function is invalid"},
    {0x80090309, u"The security package is not able to marshall the logon buffer, so the logon attempt has failed"},
    {0x8009030A, u"The per-message Quality of Protection is not supported by the security package"},
    {0x8009030B, u"The security context does not allow impersonation of the client"},
    {0x8009030C, u"The logon attempt failed"},
    {0x8009030D, u"The credentials supplied to the package were not recognized"},
    {0x8009030E, u"No credentials are available in the security package"},
    {0x8009030F, u"The message or signature supplied for verification has been altered"},
    {0x80090310, u"The message supplied for verification is out of sequence"},
    {0x80090311, u"No authority could be contacted for authentication."},
    {0x80090316, u"The requested security package does not exist"},
    {0x80090317, u"The context has expired and can no longer be used."},
    {0x80090318, u"The supplied message is incomplete. The signature was not verified."},
    {0x80090320, u"The credentials supplied were not complete, and could not be verified. The context could not be "
                 u"initialized."},
    {0x80090321, u"The buffers supplied to a function was too small."},
    {0x80090322, u"The target principal name is incorrect."},
    {0x80090324, u"The clocks on the client and server machines are skewed."},
    {0x80090325, u"The certificate chain was issued by an authority that is not trusted."},
    {0x80090326, u"The message received was unexpected or badly formatted."},
    {0x80090327, u"An unknown error occurred while processing the certificate."},
    {0x80090328, u"The received certificate has expired."},
    {0x80090329, u"The specified data could not be encrypted."},
    {0x80090330, u"The specified data could not be decrypted."},
    {0x80090331, u"The client and server cannot communicate, because they do not possess a common algorithm."},
    {0x80090332, u"The security context could not be established due to a failure in the requested quality of "
                 u"service (e.g. mutual authentication or delegation)."},
    {0x80090333, u"A security context was deleted before the context was completed. This is considered a logon "
                 u"failure."},
    {0x80090334, u"The client is trying to negotiate a context and the server requires user-to-user but didn't send "
                 u"a TGT reply."},
    {0x80090335, u"Unable to accomplish the requested task because the local machine does not have any IP "
                 u"addresses."},
    {0x80090336, u"The supplied credential handle does not match the credential associated with the security "
                 u"context."},
    {0x80090337, u"The crypto system or checksum function is invalid because a required function is unavailable."},
    {0x80090338, u"The number of maximum ticket referrals has been exceeded."},
    {0x80090339, u"The local machine must be a Kerberos KDC (domain controller) and it is not."},
    {0x8009033A, u"The other end of the security negotiation is requires strong crypto but it is not supported on "
                 u"the local machine."},
    {0x8009033B, u"The KDC reply contained more than one principal name."},
    {0x8009033C, u"Expected to find PA data for a hint of what etype to use, but it was not found."},
    {0x8009033D, u"The client certificate does not contain a valid UPN, or does not match the client name in the "
                 u"logon request. Please contact your administrator."},
    {0x8009033E, u"Smartcard logon is required and was not used."},
    {0x8009033F, u"A system shutdown is in progress."},
    {0x80090340, u"An invalid request was sent to the KDC."},
    {0x80090341, u"The KDC was unable to generate a referral for the service requested."},
    {0x80090342, u"The encryption type requested is not supported by the KDC."},
    {0x80090343, u"An unsupported preauthentication mechanism was presented to the Kerberos package."},
    {0x80090345, u"The requested operation cannot be completed. The computer must be trusted for delegation and the "
                 u"current user account must be configured to allow delegation."},
    {0x80090346, u"Client's supplied SSPI channel bindings were incorrect."},
    {0x80090347, u"The received certificate was mapped to multiple accounts."},
    {0x80090348, u"SEC_E_NO_KERB_KEY"},
    {0x80090349, u"The certificate is not valid for the requested usage."},
    {0x80090350, u"The system detected a possible attempt to compromise security. Please ensure that you can "
                 u"contact the server that authenticated you."},
    {0x80090351, u"The smartcard certificate used for authentication has been revoked. Please contact your system "
                 u"administrator. There may be additional information in the event log."},
    {0x80090352, u"An untrusted certificate authority was detected while processing the smartcard certificate used "
                 u"for authentication. Please contact your system administrator."},
    {0x80090353, u"The revocation status of the smartcard certificate used for authentication could not be "
                 u"determined. Please contact your system administrator."},
    {0x80090354, u"The smartcard certificate used for authentication was not trusted. Please contact your system "
                 u"administrator."},
    {0x80090355, u"The smartcard certificate used for authentication has expired. Please contact your system "
                 u"administrator."},
    {0x80090356, u"The Kerberos subsystem encountered an error. A service for user protocol request was made "
                 u"against a domain controller which does not support service for user."},
    {0x80090357, u"An attempt was made by this server to make a Kerberos constrained delegation request for a target "
                 u"outside of the server's realm. This is not supported, and indicates a misconfiguration on this "
                 u"server's allowed to delegate to list. Please contact your administrator."},
    {0x80090358, u"The revocation status of the domain controller certificate used for smartcard authentication "
                 u"could not be determined. There is additional information in the system event log. Please "
                 u"contact your system administrator."},
    {0x80090359, u"An untrusted certificate authority was detected while processing the domain controller "
                 u"certificate used for authentication. There is additional information in the system event log. "
                 u"Please contact your system administrator."},
    {0x8009035A, u"The domain controller certificate used for smartcard logon has expired. Please contact your "
                 u"system administrator with the contents of your system event log."},
    {0x8009035B, u"The domain controller certificate used for smartcard logon has been revoked. Please contact your "
                 u"system administrator with the contents of your system event log."},
    {0x8009035D, u"One or more of the parameters passed to the function was invalid."},
    {0x8009035E, u"Client policy does not allow credential delegation to target server."},
    {0x8009035F, u"Client policy does not allow credential delegation to target server with NLTM only "
                 u"authentication."},
    {0x80090361, u"The required security context does not exist."},
    {0x80090362, u"The PKU2U protocol encountered an error while attempting to utilize the associated "
                 u"certificates."},
    {0x80090363, u"The identity of the server computer could not be verified."},
};

static_assert(std::size(kStatusTexts) == 83);

}  // namespace

// Binary search on the sorted table. For example, 0x80090312 has no entry, so lower_bound lands on
// 0x80090316; the codes differ, and the result is "Unknown error".
String ESSPIException::GetErrorMessageByNo(SECURITY_STATUS AErrorNo) {
  // The cast makes negative statuses compare as the large unsigned values the table is sorted by.
  const uint32_t code = static_cast<uint32_t>(AErrorNo);
  const auto found = std::lower_bound(std::begin(kStatusTexts), std::end(kStatusTexts), code,
                                      [](const TStatusText& AEntry, uint32_t ACode) { return AEntry.Code < ACode; });
  // lower_bound gives the first entry not below the code; an exact match is still required, and
  // the end iterator means the code is above every entry.
  return found != std::end(kStatusTexts) && found->Code == code ? String(found->Text) : String(u"Unknown error");
}

// A failing status prints twice, once in signed decimal and once in hex from the unsigned cast, so
// 0x8009030C shows a negative decimal next to "0x8009030c".
ESSPIException ESSPIException::CreateError(SECURITY_STATUS AErrorNo, const String& AFailedFuncName) {
  // Status 0 carries no error number, so the message is only the function name.
  if (AErrorNo == 0) return ESSPIException(AFailedFuncName);
  return ESSPIException(Format(u"SSPI %s returns error #%d(0x%x): %s",
                               {AFailedFuncName, AErrorNo, static_cast<uint32_t>(AErrorNo),
                                GetErrorMessageByNo(AErrorNo)}));
}

bool TSSPIInterface::IsAvailable() {
  // The flag is cleared before the loader runs, so the loader runs at most once, even if it throws
  // or returns null.
  if (fLoadPending) {
    fLoadPending = false;
    fPFunctionTable = fLoader();
    // Every operation the client may call must be there; a table without them counts
    // as no interface, and nothing of it is touched.
    const SecurityFunctionTableW* t = fPFunctionTable;
    // CompleteAuthToken is not in this list because it is optional; UpdateAndGenerateReply checks
    // it when it needs it.
    fIsAvailable = t && t->QuerySecurityPackageInfoW && t->FreeContextBuffer && t->DeleteSecurityContext &&
                   t->FreeCredentialsHandle && t->AcquireCredentialsHandleW && t->InitializeSecurityContextW &&
                   t->AcceptSecurityContext && t->ImpersonateSecurityContext && t->RevertSecurityContext &&
                   t->QueryContextAttributesW && t->MakeSignature && t->VerifySignature;
  }
  // After the first call this returns the stored answer without touching the loader again.
  return fIsAvailable;
}

// Returns the table by value, so each caller gets its own copy of the entry pointers.
SecurityFunctionTableW TSSPIInterface::FunctionTable() {
  // Callers reach the platform only through here, so every operation throws
  // ESSPIInterfaceInitFailed when the interface is missing.
  if (!IsAvailable()) ESSPIInterfaceInitFailed::Toss(RSSSPIInterfaceInitFailed);
  return *fPFunctionTable;
}

void TSSPIInterface::RaiseIfError(SECURITY_STATUS AStatus, const String& AFunctionName) {
  // Only negative statuses are errors; informational codes such as 0x00090312 (call again) are
  // positive and pass through to the caller.
  if (AStatus < 0) throw ESSPIException::CreateError(AStatus, AFunctionName);
}

// A function-local static, so it is built on the first call, and C++ makes that initialisation
// thread-safe.
TSSPIInterface& SSPIInterface() {
  static TSSPIInterface instance;
  return instance;
}

bool SSPINTLMWanted() {
  const char* choice = std::getenv("VYN_NTLM");
  // The environment check comes first, so when VYN_NTLM is "own" IsAvailable is never called and
  // the loader never runs.
  return !(choice && SameText(FromUtf8(choice), u"own")) && SSPIInterface().IsAvailable();
}

// ---- Package -----------------------------------------------------------------------------

const SecPkgInfoW& TSSPIPackage::Info() const {
  // Throws when no package description is held, so Name and MaxToken never dereference null.
  if (!fPSecPkginfo) ESSPIException::Toss(RSSSPINoPkgInfo);
  return *fPSecPkginfo;
}

// Copies the package name out of the description.
String TSSPIPackage::Name() const { return Info().Name; }
// cbMaxToken sizes the output buffer that UpdateAndGenerateReply allocates for each step.
uint32_t TSSPIPackage::MaxToken() const { return Info().cbMaxToken; }

TCustomSSPIPackage::TCustomSSPIPackage(const String& aPkgName) {
  // A failing query throws from the constructor, and it also throws when the interface is
  // unavailable.
  TSSPIInterface::RaiseIfError(SSPIInterface().FunctionTable().QuerySecurityPackageInfoW(aPkgName.c_str(), &fPSecPkginfo),
                               u"QuerySecurityPackageInfoW");
}

// A destructor cannot report the release's status; the description is gone either way.
TCustomSSPIPackage::~TCustomSSPIPackage() {
  if (fPSecPkginfo) SSPIInterface().FunctionTable().FreeContextBuffer(fPSecPkginfo);
}

// ---- Credentials -------------------------------------------------------------------------

TSSPICredentials::~TSSPICredentials() {
  // The status of the release is ignored here, as a destructor cannot report it.
  if (fAcquired) SSPIInterface().FunctionTable().FreeCredentialsHandle(&fHandle);
}

void TSSPICredentials::SetUse(TSSPICredentialsUse aUse) {
  // Setting the same use is allowed even while a handle is held; only an actual change is refused.
  if (fUse == aUse) return;
  if (fAcquired) ESSPIException::Toss(RSSSPICredentialsAcquired);
  fUse = aUse;
}

CredHandle& TSSPICredentials::Handle() {
  if (!fAcquired) ESSPIException::Toss(RSSSPINoCredentialHandle);
  return fHandle;
}

void TSSPICredentials::Release() {
  if (!fAcquired) return;
  TSSPIInterface::RaiseIfError(SSPIInterface().FunctionTable().FreeCredentialsHandle(&fHandle),
                               u"FreeCredentialsHandle");
  // Restores the same sentinel the header gives a fresh handle.
  fHandle.dwLower = fHandle.dwUpper = static_cast<uintptr_t>(-1);
  // Set only after a successful free; if FreeCredentialsHandle fails, the handle still counts as
  // acquired.
  fAcquired = false;
}

void TSSPICredentials::DoAcquire(SEC_WINNT_AUTH_IDENTITY_W* aAuthData) {
  // Any held handle is released first, and if that release throws, no new handle is acquired.
  Release();
  uint32_t use;
  switch (fUse) {
    case scuInBound: use = SECPKG_CRED_INBOUND; break;
    case scuOutBound: use = SECPKG_CRED_OUTBOUND; break;
    case scuBoth: use = SECPKG_CRED_BOTH; break;
    // Toss does not return, so use is never read uninitialised.
    default: ESSPIException::Toss(RSSSPIUnknownCredentialsUse);
  }
  // Held in a local so that the pointer from c_str stays valid for the whole call.
  const String package = fPackage.Name();
  TSSPIInterface::RaiseIfError(SSPIInterface().FunctionTable().AcquireCredentialsHandleW(
                                   nullptr, package.c_str(), use, nullptr, aAuthData, nullptr, nullptr, &fHandle,
                                   &fExpiry),
                               u"AcquireCredentialsHandleW");
  // Set only after success; a failed acquire leaves the object unacquired, because Release already
  // cleared the flag.
  fAcquired = true;
}

void TSSPIWinNTCredentials::Acquire(TSSPICredentialsUse aUse, const String& aDomain, const String& aUserName,
                                    const String& aPassword) {
  SetUse(aUse);
  // Both names are required: domain "CORP" with an empty user name falls back to the logged-on
  // user, and the password is then ignored.
  if (aDomain.empty() || aUserName.empty()) return DoAcquire(nullptr);
  // Lengths are counted in char16_t units from size(), not in bytes. The structure points into the
  // caller's strings, which outlive the call.
  SEC_WINNT_AUTH_IDENTITY_W identity{aUserName.c_str(), static_cast<uint32_t>(aUserName.size()),
                                     aDomain.c_str(),   static_cast<uint32_t>(aDomain.size()),
                                     aPassword.c_str(), static_cast<uint32_t>(aPassword.size()),
                                     SEC_WINNT_AUTH_IDENTITY_UNICODE};
  DoAcquire(&identity);
}

void TSSPIWinNTCredentials::Acquire(TSSPICredentialsUse aUse) {
  SetUse(aUse);
  DoAcquire(nullptr);
}

// ---- Contexts ----------------------------------------------------------------------------

TSSPIContext::~TSSPIContext() {
  // The delete status is ignored, as in the other destructors.
  if (fHasHandle) SSPIInterface().FunctionTable().DeleteSecurityContext(&fHandle);
}

CtxtHandle& TSSPIContext::Handle() {
  if (!fHasHandle) ESSPIException::Toss(RSSSPINoCredentialHandle);
  return fHandle;
}

TimeStamp TSSPIContext::Expiry() const {
  if (!fHasHandle) ESSPIException::Toss(RSSSPINoCredentialHandle);
  return fExpiry;
}

void TSSPIContext::Release() {
  // Releasing without a handle does nothing, so repeated Release calls do no harm.
  if (!fHasHandle) return;
  TSSPIInterface::RaiseIfError(SSPIInterface().FunctionTable().DeleteSecurityContext(&fHandle),
                               u"DeleteSecurityContext");
  // fHandle keeps its old value, but Step passes it as the existing context only while fHasHandle
  // is set.
  fHasHandle = false;
}

void TCustomSSPIConnectionContext::Release() {
  TSSPIContext::Release();
  // Resetting the status makes Authenticated false until a new exchange succeeds.
  fStatus = SEC_E_INVALID_HANDLE;
}

bool TCustomSSPIConnectionContext::UpdateAndGenerateReply(const TIdBytes& aFromPeerToken, TIdBytes& aToPeerToken) {
  // Credentials must be acquired before the first step, because Step dereferences their handle.
  if (!fCredentials.Acquired()) ESSPIException::Toss(RSSSPIAcquireFirst);
  // Copied because SecBuffer needs a writable pointer, while the peer's token is const.
  TIdBytes input = aFromPeerToken;
  SecBuffer inBuffer{static_cast<uint32_t>(input.size()), SECBUFFER_TOKEN, input.data()};
  SecBufferDesc inDesc{0, 1, &inBuffer};
  // The buffer is sized to the package's largest token, and the platform reports the real length
  // in cbBuffer.
  TIdBytes output(fCredentials.Package().MaxToken());
  SecBuffer outBuffer{static_cast<uint32_t>(output.size()), SECBUFFER_TOKEN, output.data()};
  SecBufferDesc outDesc{0, 1, &outBuffer};
  // On the first step there is no context yet, so no input is passed and aFromPeerToken is
  // ignored.
  fStatus = Step(fHasHandle ? &inDesc : nullptr, outDesc);
  TSSPIInterface::RaiseIfError(fStatus, u"InitializeSecurityContextW");
  // The handle is marked only after a non-negative status, so a failed first step leaves nothing
  // for Release or the destructor to delete.
  fHasHandle = true;
  if (fStatus == SEC_I_COMPLETE_NEEDED || fStatus == SEC_I_COMPLETE_AND_CONTINUE) {
    const SecurityFunctionTableW table = SSPIInterface().FunctionTable();
    // CompleteAuthToken is optional in the table, so its absence is reported only when the status
    // asks for it.
    if (!table.CompleteAuthToken) ESSPIException::Toss(RSSSPICompleteAuthTokenUnsupported);
    fStatus = table.CompleteAuthToken(&fHandle, &outDesc);
    TSSPIInterface::RaiseIfError(fStatus, u"CompleteAuthToken");
  }
  // False only when the exchange is finished and produced no bytes; for example, status 0 with
  // cbBuffer 0 leaves aToPeerToken untouched.
  if (fStatus != SEC_I_CONTINUE_NEEDED && fStatus != SEC_I_COMPLETE_AND_CONTINUE && outBuffer.cbBuffer == 0)
    return false;
  // Shrinks the buffer to the length actually written; min keeps a reported length above the
  // buffer from growing it.
  output.resize(std::min<size_t>(outBuffer.cbBuffer, output.size()));
  aToPeerToken = std::move(output);
  return true;
}

bool TSSPIClientConnectionContext::GenerateInitialChallenge(const String& aTargetName, TIdBytes& aToPeerToken) {
  // Deleting the old context clears fHasHandle, so the next step starts a new exchange without
  // input.
  Release();
  fTargetName = aTargetName;
  // An empty token stands for the peer's input, which the first step ignores anyway.
  return UpdateAndGenerateReply({}, aToPeerToken);
}

SECURITY_STATUS TSSPIClientConnectionContext::Step(SecBufferDesc* aInput, SecBufferDesc& aOutput) {
  // Sends fReqReguested as the requested flags, and stores the granted flags in fReqEstablished
  // and the lifetime in fExpiry. An empty target name is passed as an empty string.
  return SSPIInterface().FunctionTable().InitializeSecurityContextW(
      &fCredentials.Handle(), fHasHandle ? &fHandle : nullptr, fTargetName.c_str(), fReqReguested, 0,
      SECURITY_NATIVE_DREP, aInput, 0, &fHandle, &aOutput, &fReqEstablished, &fExpiry);
}

// ---- Package clients ---------------------------------------------------------------------

void TSSPIPackageClient::SetCredentials(const String& aDomain, const String& aUserName, const String& aPassword) {
  // Client credentials are always outbound.
  fCredentials.Acquire(scuOutBound, aDomain, aUserName, aPassword);
}

void TSSPIPackageClient::SetCredentialsAsCurrentUser() { fCredentials.Acquire(scuOutBound); }

TIdBytes TSSPIPackageClient::InitialToken(const String& aTargetName) {
  TIdBytes token;
  // The bool result is dropped; when nothing is to be sent, the returned token stays empty.
  fContext.GenerateInitialChallenge(aTargetName, token);
  return token;
}

TIdBytes TSSPIPackageClient::Reply(const TIdBytes& aPeerToken) {
  TIdBytes token;
  // As in InitialToken, an empty result means there is nothing to send.
  fContext.UpdateAndGenerateReply(aPeerToken, token);
  return token;
}

// ---- The scheme ----------------------------------------------------------------------------

TIdSSPINTLMAuthentication::TIdSSPINTLMAuthentication() : FSSPIClient(std::make_unique<TOrvaSSPINTLMClient>()) {
  // The domain starts as the local computer name until a user name or SetDomain changes it.
  SetDomain(LocalComputerName());
}

void TIdSSPINTLMAuthentication::SetUsername(const String& AValue) {
  // Only the first backslash splits, so "a\b\c" gives domain "a" and user name "b\c"; "CORP\alice"
  // gives "CORP" and "alice".
  const size_t slash = AValue.find(u'\\');
  if (slash == String::npos) return TIdAuthentication::SetUsername(AValue);
  SetDomain(AValue.substr(0, slash));
  TIdAuthentication::SetUsername(AValue.substr(slash + 1));
}

TIdAuthWhatsNext TIdSSPINTLMAuthentication::DecideNext() {
  // Step 0 moves to 1. Step 1 moves to 2, unless a Negotiate server sent no token. Step 3 moves to
  // 4. Step 4 gives up, and any other step, including 2, asks for another request unchanged.
  switch (FCurrentStep) {
    case 0:
      ++FCurrentStep;
      return wnDoRequest;
    case 1:
      // A Negotiate answer without a token of the server's is its refusal.
      if (FNegotiate && NegotiateToken().empty()) return GiveUp();
      ++FCurrentStep;
      return wnDoRequest;
    case 3:
      FCurrentStep = 4;
      return wnDoRequest;
    case 4:
      return GiveUp();
    default:
      return wnDoRequest;
  }
}

TIdAuthWhatsNext TIdSSPINTLMAuthentication::GiveUp() {
  // Back to step 0, so the next attempt starts with a new first token.
  FCurrentStep = 0;
  // Without a user name, the logged-on user's credentials were refused, so the program is asked
  // for some.
  if (Username().empty()) return wnAskTheProgram;
  SetUsername(String());
  SetPassword(String());
  // The credentials are cleared and the domain reset, so the next failure after this one asks the
  // program instead of retrying.
  SetDomain(LocalComputerName());
  return wnFail;
}

TIdBytes TIdSSPINTLMAuthentication::NegotiateToken() const {
  // The header text is split at its first space and trimmed, and what remains is MIME-decoded; an
  // absent challenge gives an empty result.
  String line = FindChallenge(u"Negotiate");
  SplitOffToken(line, u" ");
  return TIdDecoderMIME::DecodeBytes(Trim(line));
}

String TIdSSPINTLMAuthentication::Authentication() {
  switch (FCurrentStep) {
    case 1: {
      // Negotiate is used only when the server offers Negotiate but not NTLM; when it offers both,
      // NTLM is chosen.
      FNegotiate = FindChallenge(u"NTLM").empty() && !FindChallenge(u"Negotiate").empty();
      // The Negotiate client is created once and then kept for later rounds.
      if (FNegotiate && !FNegotiateClient) FNegotiateClient = std::make_unique<TSSPIPackageClient>(u"Negotiate");
      TSSPIPackageClient& client = FNegotiate ? *FNegotiateClient : *FSSPIClient;
      // A non-empty user name uses the explicit identity with the current Domain; otherwise the
      // logged-on user's credentials are used.
      if (!Username().empty()) client.SetCredentials(Domain(), Username(), Password());
      else client.SetCredentialsAsCurrentUser();
      // Cleared so that a challenge from an earlier round cannot be reused at step 2.
      FNTLMInfo.clear();
      if (FNegotiate)
        return u"Negotiate " + TIdEncoderMIME::EncodeBytes(client.InitialToken(u"HTTP/" + Params().GetValue(u"Host")));
      // This path always uses FSSPIClient, which is the same object that client points to when
      // FNegotiate is false.
      return u"NTLM " + TIdEncoderMIME::EncodeBytes(FSSPIClient->InitAndBuildType1Message());
    }
    case 2: {
      if (FNegotiate) {
        // The server's token from the latest response goes to the same context that made the first
        // token.
        const TIdBytes reply = FNegotiateClient->Reply(NegotiateToken());
        FCurrentStep = 3;
        // An empty reply gives an empty header value, since there is nothing to send.
        return reply.empty() ? String() : u"Negotiate " + TIdEncoderMIME::EncodeBytes(reply);
      }
      // A challenge that cannot be taken resets the scheme before the silent exception.
      if (!TakeNTLMChallenge(FNTLMInfo, FindChallenge(u"NTLM"))) {
        Reset();
        EIdSilentException::Toss(RSNTLMAborted);
      }
      TIdBytes type2;
      try {
        type2 = DecodeNTLMMessage(FNTLMInfo);
        ParseNTLMType2(type2);
      } catch (const EIdNTLMChallengeError&) {
        // Reset before rethrowing, so a bad Type 2 message leaves no half-finished state.
        Reset();
        throw;
      }
      // The header is built before the step changes, so a throw from the platform leaves
      // FCurrentStep at 2.
      const String header = u"NTLM " + TIdEncoderMIME::EncodeBytes(FSSPIClient->UpdateAndBuildType3Message(type2));
      FCurrentStep = 3;
      return header;
    }
    case 3:
      // From step 3 no header is sent, and the next DecideNext at step 4 gives up.
      FCurrentStep = 4;
      return {};
    default:
      return {};
  }
}

}  // namespace vyn
