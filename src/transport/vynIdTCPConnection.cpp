/*
 * The connection core: ownership of the I/O handler and intercept, disconnect, and the command and
 * response exchange. FIOHandler is the handler in use, FManagedIOHandler owns it when the
 * connection does, and FSocket is the same handler seen as a socket handler, or null.
 * AssignIOHandler keeps these three in step, and Notification clears them when the component is
 * freed elsewhere. Commands go out with WriteLn; GetInternalResponse reads lines into
 * FLastCmdResult up to its end marker, and CheckResponse raises the reply's error when the code is
 * not among those allowed.
 */
#include "vynIdTCPConnection.h"

#include <algorithm>

#include "vynIdResourceStrings.h"

namespace vyn {

TIdTCPConnection::TIdTCPConnection(TComponent* AOwner)
    : TIdComponent(AOwner), FGreeting(std::make_unique<TIdReplyRFC>()),
      FLastCmdResult(std::make_unique<TIdReplyRFC>()) {}

TIdTCPConnection::~TIdTCPConnection() {
  if (FIOHandler) {
    try {
      // Close errors are swallowed here; the handler is then detached, and freed when managed.
      FIOHandler->Close();
    } catch (...) {
    }
  }
  AssignIOHandler(nullptr, nullptr);
  if (FIntercept) RemoveFreeNotification(FIntercept);
  FIntercept = nullptr;
}

void TIdTCPConnection::AssignIOHandler(TIdIOHandler* AValue, std::unique_ptr<TIdIOHandler> AOwned) {
  if (AValue == FIOHandler) {
    // Handing over the handler already in use makes it managed.
    if (AOwned) FManagedIOHandler = std::move(AOwned);
    // With no AOwned, any ownership already held is kept.
    return;
  }
  // Refused before anything changes, so a failed assignment leaves the old handler fully in place.
  if (AValue && FIntercept && AValue->Intercept() && AValue->Intercept() != FIntercept)
    EIdException::Toss(RSInterceptIsDifferent);
  TIdIOHandler* old = FIOHandler;
  std::unique_ptr<TIdIOHandler> oldOwned = std::move(FManagedIOHandler);
  // The fields are cleared before the old handler is freed, so anything it notifies during its
  // destruction finds no handler on the connection.
  FIOHandler = nullptr;
  FSocket = nullptr;
  if (old) {
    old->SetWorkTarget(nullptr);
    old->OnBeforeReceive = nullptr;
    RemoveFreeNotification(old);
  }
  // Frees only a managed handler; an unmanaged one stays with its owner.
  oldOwned.reset();
  if (AValue) {
    FreeNotification(AValue);
    AValue->SetWorkTarget(this);  // the handler's work events surface on the connection
    AValue->OnBeforeReceive = [this](TObject*) {
      if (OnBeforeReceive) OnBeforeReceive(this);
    };
    if (FIntercept) AValue->SetIntercept(FIntercept);
  }
  FIOHandler = AValue;
  FManagedIOHandler = std::move(AOwned);
  // Null for any handler that is not a socket handler, which makes the client skip its socket
  // settings.
  FSocket = dynamic_cast<TIdIOHandlerSocket*>(AValue);
}

void TIdTCPConnection::CreateIOHandler(const TIdIOHandlerClass& ABaseType) {
  // Refused while connected. An unassigned class means the default class; a null result raises an
  // error naming TIdIOHandler.
  if (Connected()) EIdException::Toss(RSIOHandlerCannotChange);
  std::unique_ptr<TIdIOHandler> handler =
      ABaseType.Assigned() ? TIdIOHandler::MakeIOHandler(ABaseType) : TIdIOHandler::MakeDefaultIOHandler();
  if (!handler) EIdException::Toss(FormatInvariant(RSIOHandlerTypeNotInstalled, {String(u"TIdIOHandler")}));
  SetIOHandler(std::move(handler));
}

TIdConnectionIntercept* TIdTCPConnection::Intercept() const {
  return FIOHandler ? FIOHandler->Intercept() : FIntercept;
}

void TIdTCPConnection::SetIntercept(TIdConnectionIntercept* AValue) {
  // An intercept the handler got from elsewhere is not replaced behind its owner's back;
  // the connection's own may be replaced or removed.
  if (FIOHandler && AValue && FIOHandler->Intercept() && FIOHandler->Intercept() != AValue &&
      FIOHandler->Intercept() != FIntercept)
    EIdException::Toss(RSInterceptIsDifferent);
  // Example: handler carries the connection's intercept A; SetIntercept(B) passes and replaces it.
  // Handler carries C from elsewhere; SetIntercept(B) raises, while SetIntercept(nullptr) passes
  // and removes C too.
  if (FIntercept != AValue) {
    if (FIntercept) RemoveFreeNotification(FIntercept);
    FIntercept = AValue;
    if (FIntercept) FreeNotification(FIntercept);
  }
  // Passed on even when unchanged, so a null value also clears the handler's intercept.
  if (FIOHandler) FIOHandler->SetIntercept(AValue);
}

void TIdTCPConnection::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent) {
    if (AComponent == FIntercept) FIntercept = nullptr;
    if (AComponent == FIOHandler) {
      FIOHandler = nullptr;
      FSocket = nullptr;
      // Destroyed by someone else while managed: it is gone already.
      if (FManagedIOHandler.get() == AComponent) (void)FManagedIOHandler.release();
    }
  }
  TIdComponent::Notification(AComponent, AOperation);
}

bool TIdTCPConnection::Connected() { return FIOHandler && FIOHandler->Connected(); }

void TIdTCPConnection::Disconnect(bool ANotifyPeer) {
  if (ANotifyPeer) {
    try {
      if (Connected()) DisconnectNotifyPeer();
    } catch (...) {
      // A goodbye that fails must not keep the connection open.
    }
  }
  // Only an opened handler is closed and reported, so a second Disconnect does nothing.
  if (FIOHandler && FIOHandler->Opened()) {
    ReportStatus(hsDisconnecting);
    FIOHandler->Close();
    HandleDisconnected();
    ReportStatus(hsDisconnected);
  }
}

void TIdTCPConnection::HandleDisconnected() {
  if (OnDisconnected) OnDisconnected(this);
}

void TIdTCPConnection::CheckForGracefulDisconnect(bool ARaiseExceptionIfDisconnected) {
  if (FIOHandler)
    FIOHandler->CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
  else if (ARaiseExceptionIfDisconnected)
    EIdException::Toss(RSNotConnected);
}

TIdIOHandler* TIdTCPConnection::RequireIOHandler() const {
  // Every I/O method goes through here, so a missing handler raises EIdNotConnected instead of
  // being dereferenced.
  if (!FIOHandler) EIdNotConnected::Toss(RSNotConnected);
  return FIOHandler;
}

int16_t TIdTCPConnection::SendCmd(String AOut, std::initializer_list<int16_t> AResponse,
                                  const IIdTextEncoding& AEncoding) {
  TIdIOHandler* handler = RequireIOHandler();
  // AOut is taken by value so PrepareCommand can change the line that is sent.
  PrepareCommand(AOut);
  handler->WriteLn(AOut, AEncoding);
  return GetResponse(AResponse, AEncoding);
}

int16_t TIdTCPConnection::SendCmd(const String& AOut, int16_t AResponse, const IIdTextEncoding& AEncoding) {
  // A negative code means any reply is accepted: SendCmd(x, 250) accepts only 250, SendCmd(x, -1)
  // accepts any code.
  if (AResponse < 0) return SendCmd(AOut, std::initializer_list<int16_t>{}, AEncoding);
  return SendCmd(AOut, {AResponse}, AEncoding);
}

void TIdTCPConnection::GetInternalResponse(const IIdTextEncoding& AEncoding) {
  TIdIOHandler* handler = RequireIOHandler();
  TStringList lines;
  String line;
  do {
    // Waits up to the largest int32 value for each line; every line, the end marker included,
    // becomes part of the reply. A reply without an end marker keeps the loop reading.
    line = handler->ReadLnWait(2147483647, AEncoding);
    lines.Add(line);
  } while (!FLastCmdResult->IsEndMarker(line));
  FLastCmdResult->SetFormattedReply(lines);
}

int16_t TIdTCPConnection::GetResponse(std::initializer_list<int16_t> AAllowedResponses,
                                      const IIdTextEncoding& AEncoding) {
  GetInternalResponse(AEncoding);
  return CheckResponse(static_cast<int16_t>(FLastCmdResult->NumericCode()), AAllowedResponses);
}

int16_t TIdTCPConnection::GetResponse(int16_t AAllowedResponse, const IIdTextEncoding& AEncoding) {
  if (AAllowedResponse < 0) return GetResponse(std::initializer_list<int16_t>{}, AEncoding);
  return GetResponse({AAllowedResponse}, AEncoding);
}

String TIdTCPConnection::GetResponse(std::initializer_list<String> AAllowedResponses,
                                     const IIdTextEncoding& AEncoding) {
  GetInternalResponse(AEncoding);
  return CheckResponse(FLastCmdResult->Code(), AAllowedResponses);
}

int16_t TIdTCPConnection::CheckResponse(int16_t AResponse, std::initializer_list<int16_t> AAllowedResponses) {
  // An empty list accepts any code, and -1 in the list acts as a wildcard: 550 against {200, -1}
  // returns 550, against {200} it raises.
  if (AAllowedResponses.size() > 0 &&
      std::find(AAllowedResponses.begin(), AAllowedResponses.end(), AResponse) == AAllowedResponses.end() &&
      std::find(AAllowedResponses.begin(), AAllowedResponses.end(), int16_t(-1)) == AAllowedResponses.end())
    RaiseExceptionForLastCmdResult();
  return AResponse;
}

String TIdTCPConnection::CheckResponse(const String& AResponse, std::initializer_list<String> AAllowedResponses) {
  if (AAllowedResponses.size() > 0 &&
      std::find(AAllowedResponses.begin(), AAllowedResponses.end(), AResponse) == AAllowedResponses.end())
    RaiseExceptionForLastCmdResult();
  return AResponse;
}

void TIdTCPConnection::RaiseExceptionForLastCmdResult() {
  FLastCmdResult->RaiseReplyError();
  // Makes sure the method never returns normally even if the reply raises nothing.
  EIdReplyError::Toss(FLastCmdResult->Text().Text());  // not reached
}

void TIdTCPConnection::WriteHeader(const TStrings& AHeader) {
  TIdIOHandler* handler = RequireIOHandler();
  // Buffered so the whole header goes out as one write; on error the buffer is cancelled and
  // nothing partial is sent.
  handler->WriteBufferOpen();
  try {
    for (int i = 0; i < AHeader.Count(); ++i) {
      String entry = AHeader.Get(i);
      const auto eq = entry.find(u'=');
      // Only the first '=' is replaced: "Host=a=b" becomes "Host: a=b"; lines without '=' are
      // written unchanged.
      if (eq != String::npos) entry.replace(eq, 1, u": ");
      handler->WriteLn(entry);
    }
    // The empty line ends the header block.
    handler->WriteLn();
  } catch (...) {
    handler->WriteBufferCancel();
    throw;
  }
  handler->WriteBufferClose();
}

void TIdTCPConnection::WriteRFCStrings(const TStrings& AStrings) { RequireIOHandler()->WriteRFCStrings(AStrings, true); }

}  // namespace vyn
