#include "vynSSL_SChannel_Orva.h"

#include "vynIdException.h"
#include "vynIdResourceStrings.h"
#include "vynIdURI.h"
#include "vynSystem.h"

namespace vyn {

TvynIdSSLIOHandlerSocketSChannel::TvynIdSSLIOHandlerSocketSChannel(TComponent* AOwner)
    : TIdSSLIOHandlerSocketBase(AOwner), FCertificate(std::make_unique<TvynSChannelCertificate>()) {}

TvynIdSSLIOHandlerSocketSChannel::~TvynIdSSLIOHandlerSocketSChannel() {
  // The base's destruction closes the socket but cannot reach this class's Close.
  try {
    Close();
  } catch (...) {
  }
}

TStrings* TvynIdSSLIOHandlerSocketSChannel::ALPNProtocols() {
  if (!FALPNProtocols) FALPNProtocols = std::make_unique<TStringList>();
  return FALPNProtocols.get();
}

void TvynIdSSLIOHandlerSocketSChannel::SetALPNProtocols(const TStrings* AValue) {
  if (FALPNProtocols) FALPNProtocols->Assign(AValue);
}

void TvynIdSSLIOHandlerSocketSChannel::SetOnCredentials(const TCredentialsEvent& AValue) {
  FOnCredentials = AValue;
  if (FSSL)
    SChannelSetCredentialsCallBack(FSSL, FOnCredentials ? HandlerCredentialsCallBack : nullptr,
                                   FOnCredentials ? this : nullptr);
}

void TvynIdSSLIOHandlerSocketSChannel::HandlerCredentialsCallBack(TSSLInfo*, void* AUserData) {
  auto* handler = static_cast<TvynIdSSLIOHandlerSocketSChannel*>(AUserData);
  if (handler->FOnCredentials) handler->FOnCredentials(handler);
}

String TvynIdSSLIOHandlerSocketSChannel::GetALPNProtocol() { return SChannelGetALPNProtocol(FSSL); }

TvynSChannelConnectionInfo* TvynIdSSLIOHandlerSocketSChannel::GetInfo() { return SChannelGetConnectionInfo(FSSL); }

void TvynIdSSLIOHandlerSocketSChannel::SetPassThrough(bool Value) {
  if (Value == PassThrough()) return;
  if (!Value && BindingAllocated()) StartSChannelSession();
  TIdSSLIOHandlerSocketBase::SetPassThrough(Value);
}

void TvynIdSSLIOHandlerSocketSChannel::ConnectClientSocket() {
  ConnectInClearText();
  StartSSL();
}

void TvynIdSSLIOHandlerSocketSChannel::StartSSL() {
  if (!PassThrough()) StartSChannelSession();
}

// The session is for the host of URIToCheck, else Host. Through transparent proxies it
// still ends at Host (the proxies only tunnel to it): a proxy's name is neither sent
// nor checked.
void TvynIdSSLIOHandlerSocketSChannel::StartSChannelSession() {
  String host = URIToCheck().empty() ? String() : TIdURI(URIToCheck()).Host();
  if (host.empty()) host = Host();
  // The server name goes out in the ASCII form it was resolved by.
  const String ascii = GStack() ? GStack()->HostNameToASCII(host) : host;
  SChannelFree(FSSL);
  FSSL = nullptr;
  // The handshake is bounded by the read time-out (or the default); afterwards Readable
  // bounds each wait. The event is wired before the handshake: the server asks for a
  // certificate during it.
  FSSL = SChannelCreate(FBinding->Handle(), *FCertificate, ToUtf8(ascii), FCipherList, ALPNProtocols(), FTLSVersion,
                        FOnCredentials ? HandlerCredentialsCallBack : nullptr, FOnCredentials ? this : nullptr,
                        ReadTimeout() < 1 ? kDefaultTLSTimeout : ReadTimeout());
  if (!FSSL) {
    const TSChannelLastError& last = SChannelLastError();
    throw SChannelError(u"SChannel initialization error: " + last.Text, last.CertStatus);
  }
}

bool TvynIdSSLIOHandlerSocketSChannel::Connected() {
  return PassThrough() ? TIdSSLIOHandlerSocketBase::Connected() : FSSL != nullptr;
}

bool TvynIdSSLIOHandlerSocketSChannel::Readable(int AMSec) {
  // Bytes the session already holds are ready at once; otherwise wait for the socket,
  // so that read time-outs hold while TLS is on. What is there may be part of a record
  // or no application data at all (a session ticket): the receive that follows waits
  // for the rest within this wait.
  if (FSSL && !PassThrough()) {
    BeginReadWait(AMSec);
    if (InputPending()) return true;
  }
  return TIdSSLIOHandlerSocketBase::Readable(AMSec);
}

bool TvynIdSSLIOHandlerSocketSChannel::InputPending() { return FSSL && !PassThrough() && SChannelPending(FSSL); }

int TvynIdSSLIOHandlerSocketSChannel::RecvEncrypted(TIdBytesSpan VBuffer) {
  if (!FSSL) return 0;
  FSSL->RecvDeadline = TakeReadDeadline();
  const int n = SChannelRead(FSSL, VBuffer.data(), static_cast<int>(VBuffer.size()));
  // The peer's TLS close ends the stream as the peer's socket close does: a body that
  // runs to the end of the connection is complete, not failed.
  if (n < 0 && FSSL->Error == SEC_I_CONTEXT_EXPIRED) return 0;
  // The session failed, not its socket (an alert from the peer, a record that does not
  // decrypt): the error says what the engine recorded.
  if (n < 0 && (FSSL->Error & 0x80000000u)) throw SChannelError(u"SChannel read error: " + SChannelLastError().Text, 0);
  return n == -Id_WSAEINTR ? 0 : n;
}

int TvynIdSSLIOHandlerSocketSChannel::SendEncrypted(const TIdBytes& ABuffer, int AOffset, int ALength) {
  if (!FSSL) EIdNotConnected::Toss(RSNotConnected);
  int total = 0;
  while (total < ALength) {
    const int n = SChannelWrite(FSSL, ABuffer.data() + AOffset + total, ALength - total);
    if (n <= 0) return n;
    total += n;
  }
  return total;
}

int TvynIdSSLIOHandlerSocketSChannel::TranslateIOError(int AResult) {
  return AResult == -Id_WSAETIMEDOUT ? Id_WSAETIMEDOUT : TIdSSLIOHandlerSocketBase::TranslateIOError(AResult);
}

void TvynIdSSLIOHandlerSocketSChannel::Close() {
  TIdSSLIOHandlerSocketBase::Close();
  SChannelFree(FSSL);
  FSSL = nullptr;
}

std::unique_ptr<TIdSSLIOHandlerSocketBase> TvynIdSSLIOHandlerSocketSChannel::Clone() {
  return std::make_unique<TvynIdSSLIOHandlerSocketSChannel>();
}

}  // namespace vyn
