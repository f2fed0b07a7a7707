// The library's error tree. Every error the library raises is an EIdException or a
// descendant; EIdSilentException marks an orderly end that callers finish quietly.
#pragma once

#include <cstdint>
#include <vector>

#include "vynSysUtils.h"

namespace vyn {

VYN_EXCEPTION_CLASS(EIdException, Exception);
VYN_EXCEPTION_CLASS(EIdSilentException, EIdException);
VYN_EXCEPTION_CLASS(EIdConnClosedGracefully, EIdSilentException);
// The application aborted the connection's work (TIdTCPClientCustom::Abort).
VYN_EXCEPTION_CLASS(EIdConnectionAborted, EIdSilentException);

VYN_EXCEPTION_CLASS(EIdSocketHandleError, EIdException);
VYN_EXCEPTION_CLASS(EIdPackageSizeTooBig, EIdSocketHandleError);
VYN_EXCEPTION_CLASS(EIdNotAllBytesSent, EIdSocketHandleError);
VYN_EXCEPTION_CLASS(EIdCouldNotBindSocket, EIdSocketHandleError);
VYN_EXCEPTION_CLASS(EIdCanNotBindPortInRange, EIdSocketHandleError);
VYN_EXCEPTION_CLASS(EIdInvalidPortRange, EIdSocketHandleError);
VYN_EXCEPTION_CLASS(EIdCannotSetIPVersionWhenConnected, EIdSocketHandleError);

// A platform socket failure; LastError is its code in the Windows Sockets numbering.
class EIdSocketError : public EIdException {
public:
  using EIdException::EIdException;
  EIdSocketError(int32_t AErr, const String& AMsg) : EIdException(AMsg), FLastError(AErr) {}
  [[noreturn]] static void Toss(const String& AMsg) { throw EIdSocketError(AMsg); }
  static EIdSocketError CreateError(int32_t AErr, const String& AMsg) { return {AErr, AMsg}; }
  int32_t LastError() const { return FLastError; }

private:
  int32_t FLastError = 0;
};

class EIdNotASocket : public EIdSocketError {
public:
  using EIdSocketError::EIdSocketError;
  [[noreturn]] static void Toss(const String& AMsg) { throw EIdNotASocket(AMsg); }
};

VYN_EXCEPTION_CLASS(EIdStackError, EIdException);
VYN_EXCEPTION_CLASS(EIdIPVersionUnsupported, EIdStackError);
VYN_EXCEPTION_CLASS(EIdStackInitializationFailed, EIdStackError);
VYN_EXCEPTION_CLASS(EIdStackSetSizeExceeded, EIdStackError);
VYN_EXCEPTION_CLASS(EIdInvalidServiceName, EIdException);

// A failure to load or call the platform's socket library. The message is Title,
// followed by ": " and the system's text when Win32Error is not 0.
class EIdWinsockStubError : public EIdException {
public:
  using EIdException::EIdException;
  [[noreturn]] static void Toss(const String& AMsg) { throw EIdWinsockStubError(AMsg); }
  static EIdWinsockStubError Build(uint32_t AWin32Error, const String& ATitle,
                                   std::initializer_list<TVarRec> AArgs);
  uint32_t Win32Error() const { return FWin32Error; }
  const String& Win32ErrorMessage() const { return FWin32ErrorMessage; }
  const String& Title() const { return FTitle; }

private:
  uint32_t FWin32Error = 0;
  String FWin32ErrorMessage;
  String FTitle;
};

VYN_EXCEPTION_CLASS(EIdInvalidIPv6Address, EIdException);
VYN_EXCEPTION_CLASS(EIdEndOfStream, EIdException);
VYN_EXCEPTION_CLASS(EIdNotEnoughDataInBuffer, EIdException);
VYN_EXCEPTION_CLASS(EIdTooMuchDataInBuffer, EIdException);
VYN_EXCEPTION_CLASS(EIdAlreadyConnected, EIdException);
VYN_EXCEPTION_CLASS(EIdClosedSocket, EIdException);
VYN_EXCEPTION_CLASS(EIdReadTimeout, EIdException);
VYN_EXCEPTION_CLASS(EIdReadLnMaxLineLengthExceeded, EIdException);
VYN_EXCEPTION_CLASS(EIdReadLnWaitMaxAttemptsExceeded, EIdException);
VYN_EXCEPTION_CLASS(EIdPortRequired, EIdException);
VYN_EXCEPTION_CLASS(EIdHostRequired, EIdException);
// A host name holding a control character, refused before it is looked up.
VYN_EXCEPTION_CLASS(EIdInvalidHostName, EIdException);
VYN_EXCEPTION_CLASS(EIdTCPConnectionError, EIdException);
VYN_EXCEPTION_CLASS(EIdObjectTypeNotSupported, EIdTCPConnectionError);
VYN_EXCEPTION_CLASS(EIdIOHandlerPropInvalid, EIdTCPConnectionError);
VYN_EXCEPTION_CLASS(EIdNoDataToRead, EIdTCPConnectionError);
VYN_EXCEPTION_CLASS(EIdFileNotFound, EIdTCPConnectionError);
VYN_EXCEPTION_CLASS(EIdNotConnected, EIdException);
VYN_EXCEPTION_CLASS(EIdSSLProtocolReplyError, EIdException);
VYN_EXCEPTION_CLASS(EIdConnectTimeout, EIdException);
VYN_EXCEPTION_CLASS(EIdConnectException, EIdException);
VYN_EXCEPTION_CLASS(EIdTransparentProxyCantBind, EIdException);
// An HTTP proxy that did not open a tunnel. When it answered, the message is its status
// line after the version, and the error keeps what a person needs to see why: the code,
// the schemes' challenge lines (Proxy-Authenticate) and the start of its page.
class EIdHttpProxyError : public EIdException {
public:
  using EIdException::EIdException;
  EIdHttpProxyError(const String& AMsg, int32_t AErrorCode, std::vector<String> AChallenges, String APage)
      : EIdException(AMsg), FErrorCode(AErrorCode), FChallenges(std::move(AChallenges)), FPage(std::move(APage)) {}
  [[noreturn]] static void Toss(const String& AMsg) { throw EIdHttpProxyError(AMsg); }
  // 0 when the proxy gave no status (it closed, or its answer was no HTTP).
  int32_t ErrorCode() const { return FErrorCode; }
  const std::vector<String>& Challenges() const { return FChallenges; }
  const String& Page() const { return FPage; }

private:
  int32_t FErrorCode = 0;
  std::vector<String> FChallenges;
  String FPage;
};

VYN_EXCEPTION_CLASS(EIdSocksError, EIdException);
VYN_EXCEPTION_CLASS(EIdSocksRequestFailed, EIdSocksError);
VYN_EXCEPTION_CLASS(EIdSocksRequestServerFailed, EIdSocksError);
VYN_EXCEPTION_CLASS(EIdSocksRequestIdentFailed, EIdSocksError);
VYN_EXCEPTION_CLASS(EIdSocksUnknownError, EIdSocksError);
VYN_EXCEPTION_CLASS(EIdSocksServerRespondError, EIdSocksError);
VYN_EXCEPTION_CLASS(EIdSocksAuthMethodError, EIdSocksError);
VYN_EXCEPTION_CLASS(EIdSocksAuthError, EIdSocksError);
VYN_EXCEPTION_CLASS(EIdSocksServerGeneralError, EIdSocksError);
VYN_EXCEPTION_CLASS(EIdSocksServerPermissionError, EIdSocksError);
VYN_EXCEPTION_CLASS(EIdSocksServerNetUnreachableError, EIdSocksError);
VYN_EXCEPTION_CLASS(EIdSocksServerHostUnreachableError, EIdSocksError);
VYN_EXCEPTION_CLASS(EIdSocksServerConnectionRefusedError, EIdSocksError);
VYN_EXCEPTION_CLASS(EIdSocksServerTTLExpiredError, EIdSocksError);
VYN_EXCEPTION_CLASS(EIdSocksServerCommandError, EIdSocksError);
VYN_EXCEPTION_CLASS(EIdSocksServerAddressError, EIdSocksError);
VYN_EXCEPTION_CLASS(EIdSocksUDPNotSupportedBySOCKSVersion, EIdException);

VYN_EXCEPTION_CLASS(EIdTransparentProxyCircularLink, EIdException);
VYN_EXCEPTION_CLASS(EIdTransparentProxyUDPNotSupported, EIdException);
VYN_EXCEPTION_CLASS(EIdInterceptCircularLink, EIdException);

VYN_EXCEPTION_CLASS(EIdIOHandler, EIdException);
VYN_EXCEPTION_CLASS(EIdIOHandlerRequiresLargeStream, EIdIOHandler);
VYN_EXCEPTION_CLASS(EIdIOHandlerStreamDataTooLarge, EIdIOHandler);
VYN_EXCEPTION_CLASS(EIdMaxCaptureLineExceeded, EIdException);

VYN_EXCEPTION_CLASS(EIdReplyError, EIdException);

// An error answer of a line-based protocol; ErrorCode is its numeric reply code.
class EIdReplyRFCError : public EIdReplyError {
public:
  using EIdReplyError::EIdReplyError;
  EIdReplyRFCError(int32_t AErrorCode, const String& AReplyMessage)
      : EIdReplyError(AReplyMessage), FErrorCode(AErrorCode) {}
  [[noreturn]] static void Toss(const String& AMsg) { throw EIdReplyRFCError(AMsg); }
  static EIdReplyRFCError CreateError(int32_t AErrorCode, const String& AReplyMessage) {
    return {AErrorCode, AReplyMessage};
  }
  int32_t ErrorCode() const { return FErrorCode; }

private:
  int32_t FErrorCode = 0;
};

VYN_EXCEPTION_CLASS(EIdSchedulerException, EIdException);
VYN_EXCEPTION_CLASS(EIdSchedulerMaxThreadsExceeded, EIdSchedulerException);

// The listener: activation and configuration failures.
VYN_EXCEPTION_CLASS(EIdHTTPServerError, EIdException);

}  // namespace vyn
