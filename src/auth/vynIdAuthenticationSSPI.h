// NTLM through the platform security interface: the interface's loader and its errors.
// The interface is the stand-in of vynSecurityInterface; it counts as available only
// when its table holds every operation the NTLM client may call.
#pragma once

#include <cstdint>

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
  static ESSPIException CreateError(SECURITY_STATUS AErrorNo, const String& AFailedFuncName);
  // The fixed description of a status code; "Unknown error" for a code not in the table.
  static String GetErrorMessageByNo(SECURITY_STATUS AErrorNo);
};

VYN_EXCEPTION_CLASS(ESSPIInterfaceInitFailed, ESSPIException);

inline constexpr char16_t RSSSPIInterfaceInitFailed[] = u"SSPI interface has failed to initialise properly";

// Loads the interface once, on the first IsAvailable, and keeps the answer.
class TSSPIInterface {
public:
  bool IsAvailable();
  // A copy of the table; ESSPIInterfaceInitFailed when the interface is not available.
  SecurityFunctionTableW FunctionTable();
  // ESSPIException.CreateError(AStatus, AFunctionName) for a negative status.
  static void RaiseIfError(SECURITY_STATUS AStatus, const String& AFunctionName);

private:
  bool fLoadPending = true;
  bool fIsAvailable = false;
  SecurityFunctionTableW* fPFunctionTable = nullptr;
};

}  // namespace vyn
