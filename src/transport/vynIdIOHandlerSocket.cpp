/*
 * The socket layer shared by socket handlers. Socket options (Nagle, reuse, linger, IO) live in
 * fields until a binding exists; setters then pass them straight to the binding, and getters read
 * from it. Open runs the base Open, creates or resets the binding, and binds a client socket when
 * a host and a positive port are set, firing before-bind, socket-allocated and after-bind in that
 * order. The transparent proxy is either borrowed from its owner under a free notification or kept
 * as an owned copy, and Notification forgets either one when it is destroyed.
 */
#include "vynIdIOHandlerSocket.h"

#include <filesystem>

#include "vynIdSocks.h"
#include "vynIdStack.h"

namespace vyn {

TIdIOHandlerSocket::TIdIOHandlerSocket(TComponent* AOwner) : TIdIOHandler(AOwner) {}

// The socket is closed here because the base destructor reaches only the base Close. A failure is
// swallowed so the proxy is still dropped.
TIdIOHandlerSocket::~TIdIOHandlerSocket() {
  try {
    if (FBinding) FBinding->CloseSocket();
  } catch (...) {
  }
  DropTransparentProxy();
}

String TIdIOHandlerSocket::Destination() const {
  // The port is shown only when set and not the default. With FDefaultPort 80, host "h" and port
  // 8080 give "h:8080", and port 80 gives "h".
  if (FPort > 0 && FPort != FDefaultPort) return FHost + u":" + IntToStr(FPort);
  return FHost;
}

void TIdIOHandlerSocket::SetDestination(const String& AValue) {
  // The split is at the last colon, so "h:8080" gives host "h" and port 8080. A value without a
  // colon leaves host and port unchanged. Port text that TrimmedStrToInt cannot read falls back to
  // FDefaultPort.
  const auto colon = AValue.rfind(u':');
  if (colon == String::npos) return;
  SetHost(AValue.substr(0, colon));
  const String port = Trim(StringView(AValue).substr(colon + 1, 255));
  SetPort(TrimmedStrToInt(port, FDefaultPort));
}

void TIdIOHandlerSocket::Open() {
  TIdIOHandler::Open();
  if (FBinding) {
    // A socket left over from an earlier connection is closed, not leaked.
    if (FBinding->HandleAllocated()) FBinding->CloseSocket();
    FBinding->Reset(true);
  } else {
    FBinding = std::make_unique<TIdSocketHandle>();
    FBinding->SetIO(FIO);
  }
  FBinding->SetClientPortMin(FBoundPortMin);
  FBinding->SetClientPortMax(FBoundPortMax);
  // Without a host or a positive port, Open leaves the binding unbound and unconnected.
  if (!FHost.empty() && FPort > 0) ConnectClientSocket();
}

void TIdIOHandlerSocket::ConnectClientSocket() {
  FireBeforeBind();
  // The socket reaches the proxy when there is one: the target's family is the
  // proxy's business.
  const TIdCustomTransparentProxy* proxy = ActiveProxy();
  FBinding->SetIPVersion(proxy ? proxy->IPVersion() : FIPVersion);
  FBinding->AllocateSocket(Id_SOCK_STREAM, 0);
  FireSocketAllocated();
  if (!FBoundIP.empty()) FBinding->SetIP(FBoundIP);
  FBinding->SetPort(FBoundPort);
  FBinding->SetClientPortMin(FBoundPortMin);
  FBinding->SetClientPortMax(FBoundPortMax);
  FBinding->SetReuseSocket(FReuseSocket);
  FBinding->Bind();
  FBinding->SetUseNagle(FUseNagle);
  FBinding->SetLingerState(FLingerState);
  FireAfterBind();
}

void TIdIOHandlerSocket::Close() {
  // The socket is closed before the base Close clears the opened state. The input buffer keeps its
  // bytes.
  if (FBinding) FBinding->CloseSocket();
  TIdIOHandler::Close();
}

bool TIdIOHandlerSocket::Connected() {
  // Stays true while buffered input remains, even with no socket, so bytes received before a close
  // can still be read.
  return (BindingAllocated() && TIdIOHandler::Connected()) || !InputBufferIsEmpty();
}

bool TIdIOHandlerSocket::SourceIsAvailable() { return BindingAllocated(); }

bool TIdIOHandlerSocket::BindingAllocated() const { return FBinding && FBinding->HandleAllocated(); }

int TIdIOHandlerSocket::TranslateIOError(int AResult) {
  // Only these four codes come back as results. Any other error code is raised by
  // CheckForSocketError.
  return GStack()->CheckForSocketError(AResult, {Id_WSAESHUTDOWN, Id_WSAECONNABORTED, Id_WSAECONNRESET,
                                                 Id_WSAETIMEDOUT});
}

void TIdIOHandlerSocket::RaiseIOError(int AError) {
  GStack()->RaiseSocketError(AError);
  throw EIdSocketError(AError, GStack()->WSTranslateSocketErrorMsg(AError));  // not reached
}

void TIdIOHandlerSocket::AfterAccept() {
  // Later connects use the IP version of the socket that was accepted.
  if (FBinding) FIPVersion = FBinding->IPVersion();
}

int64_t TIdIOHandlerSocket::WriteFile(const String& AFile, bool AEnableTransferFile) {
  std::error_code ec;
  // A missing file, or a failed existence check, sends nothing and returns 0 without raising.
  if (!std::filesystem::exists(std::filesystem::path(ToUtf8(AFile)), ec)) return 0;
  // The stack offers no whole-file send, so the file goes through the ordinary writes.
  return TIdIOHandler::WriteFile(AFile, AEnableTransferFile);
}

// Here and in the getters below, the binding's value wins once a binding exists.
bool TIdIOHandlerSocket::UseNagle() const { return FBinding ? FBinding->UseNagle() : FUseNagle; }

void TIdIOHandlerSocket::SetUseNagle(bool AValue) {
  FUseNagle = AValue;
  if (FBinding) FBinding->SetUseNagle(AValue);
}

TIdReuseSocket TIdIOHandlerSocket::ReuseSocket() const { return FBinding ? FBinding->ReuseSocket() : FReuseSocket; }

void TIdIOHandlerSocket::SetReuseSocket(TIdReuseSocket AValue) {
  FReuseSocket = AValue;
  if (FBinding) FBinding->SetReuseSocket(AValue);
}

bool TIdIOHandlerSocket::IO() const { return FBinding ? FBinding->IO() : FIO; }

void TIdIOHandlerSocket::SetIO(bool AValue) {
  FIO = AValue;
  if (FBinding) FBinding->SetIO(AValue);
}

void TIdIOHandlerSocket::SetLingerState(int32_t AValue) {
  FLingerState = AValue;
  if (FBinding) FBinding->SetLingerState(AValue);
}

void TIdIOHandlerSocket::FireBeforeBind() {
  if (OnBeforeBind) OnBeforeBind(this);
}

void TIdIOHandlerSocket::FireAfterBind() {
  if (OnAfterBind) OnAfterBind(this);
}

void TIdIOHandlerSocket::FireSocketAllocated() {
  if (OnSocketAllocated) OnSocketAllocated(this);
}

TIdCustomTransparentProxy* TIdIOHandlerSocket::TransparentProxy() {
  if (!FTransparentProxy) {
    // The first call creates a SOCKS proxy that this handler owns, so this getter never returns
    // null.
    FOwnedProxy.reset(CreateOwned<TIdSocksInfo>(this));
    FTransparentProxy = FOwnedProxy.get();
    FImplicitTransparentProxy = true;
  }
  return FTransparentProxy;
}

void TIdIOHandlerSocket::DropTransparentProxy() {
  // An owned proxy is freed. A borrowed one is only unregistered from free notification.
  if (FImplicitTransparentProxy) {
    FTransparentProxy = nullptr;
    FImplicitTransparentProxy = false;
    FOwnedProxy.reset();
  } else if (FTransparentProxy) {
    RemoveFreeNotification(FTransparentProxy);
    FTransparentProxy = nullptr;
  }
}

void TIdIOHandlerSocket::SetTransparentProxy(TIdCustomTransparentProxy* AValue) {
  if (AValue == FTransparentProxy) return;
  if (!AValue) {
    DropTransparentProxy();
    return;
  }
  if (AValue->Owner()) {
    // Someone else owns it: use it by reference.
    DropTransparentProxy();
    FTransparentProxy = AValue;
    FreeNotification(AValue);
    return;
  }
  // No owner: take a copy of its settings into a proxy of its class that this handler owns.
  if (!FImplicitTransparentProxy) DropTransparentProxy();
  // An owned copy of the same class is reused. One of another class is replaced, then Assign
  // copies the settings over.
  if (FImplicitTransparentProxy && FTransparentProxy->ClassName() != AValue->ClassName()) DropTransparentProxy();
  if (!FImplicitTransparentProxy) {
    FOwnedProxy.reset(AValue->CreateOfSameClass(this));
    FTransparentProxy = FOwnedProxy.get();
    FImplicitTransparentProxy = true;
  }
  FTransparentProxy->Assign(AValue);
}

void TIdIOHandlerSocket::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent && AComponent == FTransparentProxy) {
    // Either kind of proxy is forgotten here. An owned one is released without being freed, since
    // its destroyer frees it.
    FTransparentProxy = nullptr;
    // The owned proxy destroyed by someone else: it is gone already, do not free it again.
    if (FImplicitTransparentProxy) {
      FImplicitTransparentProxy = false;
      (void)FOwnedProxy.release();
    }
  }
  TIdIOHandler::Notification(AComponent, AOperation);
}

}  // namespace vyn
