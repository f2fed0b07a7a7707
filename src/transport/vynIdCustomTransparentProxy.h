// The base of the transparent proxies: a connection to a proxy server that is turned
// into a tunnel to the real target before any protocol bytes flow. A socket I/O
// handler with an enabled proxy connects to the proxy's Host and Port and then calls
// Connect with the real target.
#pragma once

#include "vynIdComponent.h"
#include "vynIdException.h"
#include "vynIdGlobal.h"

namespace vyn {

class TIdIOHandler;
class TIdSocketHandle;

// A target host that cannot be named to a proxy.
VYN_EXCEPTION_CLASS(EIdTransparentProxyHostError, EIdException);

class TIdCustomTransparentProxy : public TIdComponent {
public:
  explicit TIdCustomTransparentProxy(TComponent* AOwner = nullptr);
  ~TIdCustomTransparentProxy() override;

  // Copies Host, Password, Port, IPVersion and Username (not the chain).
  void Assign(const TPersistent* ASource) override;
  // A new proxy of this object's class, owned by AOwner (the owner frees it).
  virtual TIdCustomTransparentProxy* CreateOfSameClass(TComponent* AOwner) const = 0;

  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool) {}

  // Runs the handshake over AIOHandler's fresh connection to this proxy, through the
  // chained proxies, so that the connection ends at AHost:APort. Bytes a proxy sends
  // beyond its answer are dropped: the target's first byte is never one of them. A host
  // with a control character (CR and LF among them) is refused before anything is
  // sent: it could end a request line and start another. ADeadline (a TickCount64
  // value; 0: none) is when the time for the connection ends: no wait for an answer
  // lasts beyond it.
  void Connect(TIdIOHandler* AIOHandler, const String& AHost, uint16_t APort,
               TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION, uint64_t ADeadline = 0);

  // Datagrams: "UDP Not supported by this proxy." in the base.
  virtual void OpenUDP(TIdSocketHandle* AHandle, const String& AHost = String(), uint16_t APort = 0,
                       TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION);
  virtual void CloseUDP(TIdSocketHandle* AHandle);
  virtual int RecvFromUDP(TIdSocketHandle* AHandle, TIdBytes& ABuffer, String& VPeerIP, uint16_t& VPeerPort,
                          TIdIPVersion& VIPVersion, int ATimeOut = TimeoutInfinite);
  virtual void SendToUDP(TIdSocketHandle* AHandle, const String& AHost, uint16_t APort, TIdIPVersion AIPVersion,
                         const TIdBytes& ABuffer);
  // Listening through the proxy: "Transparent proxy cannot bind." in the base.
  void Bind(TIdIOHandler* AIOHandler, uint16_t APort);
  virtual void Bind(TIdIOHandler* AIOHandler, const String& AHost, uint16_t APort,
                    TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION);
  virtual bool Listen(TIdIOHandler* AIOHandler, int ATimeOut);

  const String& Host() const { return FHost; }
  void SetHost(const String& AValue) { FHost = AValue; }
  const String& Password() const { return FPassword; }
  void SetPassword(const String& AValue) { FPassword = AValue; }
  uint16_t Port() const { return FPort; }
  void SetPort(uint16_t AValue) { FPort = AValue; }
  TIdIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIdIPVersion AValue) { FIPVersion = AValue; }
  const String& Username() const { return FUsername; }
  void SetUsername(const String& AValue) { FUsername = AValue; }
  // AHost as it is named to a proxy: a name in the ASCII form it is resolved by, an
  // address unchanged.
  static String WireHostName(const String& AHost);

  // The next proxy of a chain; not owned, forgotten when destroyed. A link that leads
  // back to this proxy raises EIdTransparentProxyCircularLink.
  TIdCustomTransparentProxy* ChainedProxy() const { return FChainedProxy; }
  void SetChainedProxy(TIdCustomTransparentProxy* AValue);

protected:
  // The tunnel of this one hop. A hop that has to connect to the first proxy anew
  // (AIOHandler's Open runs the whole chain again) calls TunnelReopened afterwards.
  virtual void OpenTunnel(TIdIOHandler* AIOHandler, const String& AHost, uint16_t APort,
                          TIdIPVersion AIPVersion) = 0;
  void TunnelReopened() { FReopened = true; }

  // Reading the proxy's answer. Each wait lasts at most the handler's ReadTimeout and
  // never beyond the connection's deadline; running out raises EIdReadTimeout, or
  // EIdConnectTimeout at the deadline, naming AStep (what the proxy was asked, as in
  // "the CONNECT request"). A reset or other socket failure is raised as it is.
  // One line of the answer; a close raises EIdConnClosedGracefully.
  String ReadAnswerLine(TIdIOHandler& AIOHandler, StringView AStep) const;
  // Waits until ACount bytes of the answer are buffered; false when the proxy closes
  // before, with what did come left in the input buffer.
  bool WaitForAnswer(TIdIOHandler& AIOHandler, int ACount, StringView AStep) const;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  String FHost;
  String FPassword;
  uint16_t FPort = 0;
  TIdIPVersion FIPVersion = ID_DEFAULT_IP_VERSION;
  String FUsername;
  TIdCustomTransparentProxy* FChainedProxy = nullptr;

private:
  static void DropAnswerSurplus(TIdIOHandler& AIOHandler);
  // The wait for the next piece of an answer, and whether it ends at the deadline.
  int AnswerWait(const TIdIOHandler& AIOHandler, bool& VAtDeadline) const;
  [[noreturn]] static void RaiseAnswerTimeout(bool AAtDeadline, StringView AStep);
  bool FReopened = false;
  uint64_t FDeadline = 0;
};

}  // namespace vyn
