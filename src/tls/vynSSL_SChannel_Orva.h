// The platform TLS I/O handler: the socket I/O handler with the platform TLS engine
// switched in once PassThrough goes off. A client only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "vynIdSSL.h"
#include "vynSSL_SChannel.h"
#include "vynSysUtils.h"

namespace vyn {

// A failed start of the session; CertStatus is the server-certificate check's status
// (0 when the check did not run or passed).
class SChannelError : public Exception {
public:
  SChannelError(const String& AMsg, uint32_t AStatus) : Exception(AMsg), FCertStatus(AStatus) {}
  uint32_t CertStatus() const { return FCertStatus; }

private:
  uint32_t FCertStatus;
};

using TCredentialsEvent = std::function<void(TObject* Sender)>;

class TvynIdSSLIOHandlerSocketSChannel : public TIdSSLIOHandlerSocketBase {
public:
  explicit TvynIdSSLIOHandlerSocketSChannel(TComponent* AOwner = nullptr);
  ~TvynIdSSLIOHandlerSocketSChannel() override;

  // Created on first read.
  TStrings* ALPNProtocols();
  // Copies the lines only into a list that already exists.
  void SetALPNProtocols(const TStrings* AValue);
  TvynSChannelCertificate* Certificate() const { return FCertificate.get(); }
  void SetCertificate(const TvynSChannelCertificate* AValue) { FCertificate->Assign(AValue); }
  // Cipher names (CALG_...) separated by ":"; only the older credential form uses them.
  const String& CipherList() const { return FCipherList; }
  void SetCipherList(const String& AValue) { FCipherList = AValue; }
  TwsTLSVersions TLSVersion() const { return FTLSVersion; }
  void SetTLSVersion(TwsTLSVersions AValue) { FTLSVersion = AValue; }
  // Raised before the personal store is searched for a client certificate by the
  // server's issuer list.
  const TCredentialsEvent& OnCredentials() const { return FOnCredentials; }
  void SetOnCredentials(const TCredentialsEvent& AValue);

  // The protocol the server chose through ALPN; empty without a session or a choice.
  String GetALPNProtocol();
  // The session's parameters, owned by the session; null without one.
  TvynSChannelConnectionInfo* GetInfo();

  void SetPassThrough(bool Value) override;
  void ConnectClientSocket() override;
  void StartSSL() override;
  bool Connected() override;
  bool Readable(int AMSec = TimeoutInfinite) override;
  bool InputPending() override;
  // The peer's TLS close gives 0, as its socket close does; a failure of the session
  // itself (an alert from the peer) raises SChannelError with what the engine recorded.
  int RecvEncrypted(TIdBytesSpan VBuffer) override;
  int SendEncrypted(const TIdBytes& ABuffer, int AOffset, int ALength) override;
  // A read whose wait ran out is a time-out, whatever the socket reports.
  int TranslateIOError(int AResult) override;
  // Closes the socket, then frees the session; no TLS close is sent.
  void Close() override;
  // A new handler without owner; nothing is copied.
  std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone() override;

private:
  void StartSChannelSession();
  static void HandlerCredentialsCallBack(TSSLInfo* AInfo, void* AUserData);

  std::unique_ptr<TStringList> FALPNProtocols;
  TSSLInfo* FSSL = nullptr;  // the engine of the current connection, owned
  TCredentialsEvent FOnCredentials;
  std::unique_ptr<TvynSChannelCertificate> FCertificate;
  String FCipherList;
  TwsTLSVersions FTLSVersion = tlsUndefined;  // TLS 1.2 and newer
};

}  // namespace vyn
