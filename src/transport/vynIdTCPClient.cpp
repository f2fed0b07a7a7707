/*
 * The TCP client's settings and its connect path. Each setter stores its value in a field and
 * forwards it at once to the current handler (FIOHandler) or socket handler (FSocket) when there
 * is one. CopySettingsToIOHandler pushes every field again when a new handler is assigned and at
 * each Connect, so values set before any handler existed still reach it. Connect checks the
 * client's state, makes an implicit handler when none is set, opens it, then runs the intercept's
 * connect, the status report and OnConnected. Abort and AssignIOHandler share FHandlerLock, and
 * FAborted makes later Connects fail until ClearAbort.
 */
#include "vynIdTCPClient.h"

#include "vynIdIOHandlerStack.h"
#include "vynIdResourceStrings.h"

namespace vyn {

TIdTCPClientCustom::TIdTCPClientCustom(TComponent* AOwner) : TIdTCPConnection(AOwner) {}

// MakeDefaultIOHandler can return null; a TIdIOHandlerStack is then the fallback.
std::unique_ptr<TIdIOHandler> TIdTCPClientCustom::MakeImplicitHandler() {
  std::unique_ptr<TIdIOHandler> handler = TIdIOHandler::MakeDefaultIOHandler();
  if (!handler) handler = std::make_unique<TIdIOHandlerStack>();
  return handler;
}

void TIdTCPClientCustom::CopySettingsToIOHandler() {
  if (!FIOHandler) return;
  // An empty destination is not copied, so the handler keeps its own destination unless the client
  // has one.
  if (!FDestination.empty()) FIOHandler->SetDestination(FDestination);
  FIOHandler->SetPort(FPort);
  FIOHandler->SetHost(FHost);
  FIOHandler->SetConnectTimeout(FConnectTimeout);
  FIOHandler->SetReadTimeout(FReadTimeout);
  // Bind, IP version, reuse, Nagle and linger settings exist only on socket handlers; for any
  // other handler FSocket is null and these values stay on the client alone.
  if (FSocket) {
    FSocket->SetBoundIP(FBoundIP);
    FSocket->SetBoundPort(FBoundPort);
    FSocket->SetBoundPortMin(FBoundPortMin);
    FSocket->SetBoundPortMax(FBoundPortMax);
    FSocket->SetIPVersion(FIPVersion);
    FSocket->SetReuseSocket(FReuseSocket);
    FSocket->SetUseNagle(FUseNagle);
    FSocket->SetLingerState(FLingerState);
    FSocket->OnBeforeBind = OnBeforeBind;
    FSocket->OnAfterBind = OnAfterBind;
    // A socket made after an Abort took its look at the handler is given up here: the
    // abort either finds this socket to shut down or is seen now.
    FSocket->OnSocketAllocated = [this](TObject* ASender) {
      CheckAborted();
      // Reached only when CheckAborted did not raise, so the client's event never fires for a
      // socket made after an Abort.
      if (OnSocketAllocated) OnSocketAllocated(ASender);
    };
  }
}

void TIdTCPClientCustom::AssignIOHandler(TIdIOHandler* AValue, std::unique_ptr<TIdIOHandler> AOwned) {
  // Compared before the base call, which replaces FIOHandler; settings are copied only on a real
  // change, and outside the lock.
  const bool changed = AValue != FIOHandler;
  {
    std::lock_guard lock(FHandlerLock);
    TIdTCPConnection::AssignIOHandler(AValue, std::move(AOwned));
  }
  if (changed) CopySettingsToIOHandler();
}

void TIdTCPClientCustom::Abort() {
  // The flag is set before waiting for the lock, so a Connect that starts meanwhile already fails.
  // With no socket handler or no binding, the flag alone stops the work.
  FAborted = true;
  std::lock_guard lock(FHandlerLock);
  if (FSocket && FSocket->Binding()) FSocket->Binding()->Shutdown(Id_SD_Both);
}

void TIdTCPClientCustom::CheckAborted() const {
  if (FAborted) EIdConnectionAborted::Toss(RSConnectionAborted);
}

void TIdTCPClientCustom::Connect() {
  // The abort check comes first, then the already-connected, host and port checks, so an aborted
  // client reports the abort even when it has no host.
  CheckAborted();
  if (Connected()) EIdAlreadyConnected::Toss(RSAlreadyConnected);
  if (FHost.empty()) EIdHostRequired::Toss(RSHostRequired);
  if (FPort == 0) EIdPortRequired::Toss(RSPortRequired);
  if (!FIOHandler) {
    std::unique_ptr<TIdIOHandler> handler = MakeImplicitHandler();
    // The implicit handler gets the client's OnStatus before it is installed; installing it goes
    // through AssignIOHandler, which copies the settings.
    handler->OnStatus = OnStatus;
    SetIOHandler(std::move(handler));
  }
  try {
    // Copied again right before Open, so the handler opens with the client's current values even
    // if it was changed since it was assigned.
    CopySettingsToIOHandler();
    FIOHandler->Open();
    // An exception from the intercept's Connect or from OnConnected is handled exactly like a
    // failed Open.
    if (TIdConnectionIntercept* intercept = FIOHandler->Intercept()) intercept->Connect(this);
    ReportStatus(hsConnected, {FHost});
    FireConnected();
  } catch (...) {
    if (FIOHandler) {
      try {
        FIOHandler->Close();
      } catch (...) {
        // The connect's own error is the one to report.
      }
      // An implicit handler goes; the next Connect makes a fresh one.
      if (ManagedIOHandler()) SetIOHandler(nullptr);
    }
    // The original exception goes on after the cleanup.
    throw;
  }
}

void TIdTCPClientCustom::Connect(const String& AHost) {
  SetHost(AHost);
  Connect();
}

void TIdTCPClientCustom::Connect(const String& AHost, uint16_t APort) {
  SetHost(AHost);
  SetPort(APort);
  Connect();
}

String TIdTCPClientCustom::ConnectAndGetAll() {
  Connect();
  String all;
  try {
    // AllData reads until the peer closes; Disconnect runs on both paths. A failing Connect above
    // has already cleaned up, so it is not followed by Disconnect.
    all = FIOHandler->AllData();
  } catch (...) {
    Disconnect();
    throw;
  }
  Disconnect();
  return all;
}

void TIdTCPClientCustom::FireConnected() {
  if (OnConnected) OnConnected(this);
}

void TIdTCPClientCustom::SetBoundIP(const String& AValue) {
  FBoundIP = AValue;
  if (FSocket) FSocket->SetBoundIP(AValue);
}

void TIdTCPClientCustom::SetBoundPort(uint16_t AValue) {
  FBoundPort = AValue;
  if (FSocket) FSocket->SetBoundPort(AValue);
}

void TIdTCPClientCustom::SetBoundPortMax(uint16_t AValue) {
  FBoundPortMax = AValue;
  if (FSocket) FSocket->SetBoundPortMax(AValue);
}

void TIdTCPClientCustom::SetBoundPortMin(uint16_t AValue) {
  FBoundPortMin = AValue;
  if (FSocket) FSocket->SetBoundPortMin(AValue);
}

void TIdTCPClientCustom::SetConnectTimeout(int32_t AValue) {
  FConnectTimeout = AValue;
  if (FIOHandler) FIOHandler->SetConnectTimeout(AValue);
}

void TIdTCPClientCustom::SetHost(const String& AValue) {
  FHost = AValue;
  if (FIOHandler) FIOHandler->SetHost(AValue);
}

void TIdTCPClientCustom::SetIPVersion(TIdIPVersion AValue) {
  FIPVersion = AValue;
  if (FSocket) FSocket->SetIPVersion(AValue);
}

void TIdTCPClientCustom::SetPort(uint16_t AValue) {
  FPort = AValue;
  if (FIOHandler) FIOHandler->SetPort(AValue);
}

int32_t TIdTCPClientCustom::ReadTimeout() const { return FIOHandler ? FIOHandler->ReadTimeout() : FReadTimeout; }

void TIdTCPClientCustom::SetReadTimeout(int32_t AValue) {
  FReadTimeout = AValue;
  if (FIOHandler) FIOHandler->SetReadTimeout(AValue);
}

TIdReuseSocket TIdTCPClientCustom::ReuseSocket() const { return FSocket ? FSocket->ReuseSocket() : FReuseSocket; }

void TIdTCPClientCustom::SetReuseSocket(TIdReuseSocket AValue) {
  FReuseSocket = AValue;
  if (FSocket) FSocket->SetReuseSocket(AValue);
}

bool TIdTCPClientCustom::UseNagle() const { return FSocket ? FSocket->UseNagle() : FUseNagle; }

void TIdTCPClientCustom::SetUseNagle(bool AValue) {
  FUseNagle = AValue;
  if (FSocket) FSocket->SetUseNagle(AValue);
}

void TIdTCPClientCustom::SetLingerState(int32_t AValue) {
  FLingerState = AValue;
  if (FSocket) FSocket->SetLingerState(AValue);
}

}  // namespace vyn
