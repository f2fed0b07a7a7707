// SOCKS 4, 4a and 5 as a transparent proxy. The object is enabled exactly when a
// SOCKS version is chosen; a new one (svNoSocks) is disabled, which is what a socket
// I/O handler hands out when no proxy was set.
#pragma once

#include "vynIdCustomTransparentProxy.h"

namespace vyn {

enum TSocksAuthentication { saNoAuthentication, saUsernamePassword };
enum TSocksVersion { svNoSocks, svSocks4, svSocks4A, svSocks5 };

class TIdSocksInfo : public TIdCustomTransparentProxy {
public:
  explicit TIdSocksInfo(TComponent* AOwner = nullptr);

  // Also copies Authentication and Version.
  void Assign(const TPersistent* ASource) override;
  TIdCustomTransparentProxy* CreateOfSameClass(TComponent* AOwner) const override;

  bool Enabled() const override { return FVersion == svSocks4 || FVersion == svSocks4A || FVersion == svSocks5; }
  // Enabled follows Version alone.
  void SetEnabled(bool) override {}

  TSocksAuthentication Authentication() const { return FAuthentication; }
  void SetAuthentication(TSocksAuthentication AValue) { FAuthentication = AValue; }
  TSocksVersion Version() const { return FVersion; }
  void SetVersion(TSocksVersion AValue) { FVersion = AValue; }

  // Datagrams go through SOCKS 5 only: other versions raise
  // EIdSocksUDPNotSupportedBySOCKSVersion. The association itself is not offered
  // (the client never needs it): with SOCKS 5 they fail as in the base.
  void OpenUDP(TIdSocketHandle* AHandle, const String& AHost = String(), uint16_t APort = 0,
               TIdIPVersion AIPVersion = ID_DEFAULT_IP_VERSION) override;
  void CloseUDP(TIdSocketHandle* AHandle) override;
  int RecvFromUDP(TIdSocketHandle* AHandle, TIdBytes& ABuffer, String& VPeerIP, uint16_t& VPeerPort,
                  TIdIPVersion& VIPVersion, int ATimeOut = TimeoutInfinite) override;
  void SendToUDP(TIdSocketHandle* AHandle, const String& AHost, uint16_t APort, TIdIPVersion AIPVersion,
                 const TIdBytes& ABuffer) override;

protected:
  // The SOCKS 4 or 4a exchange, or the SOCKS 5 one, for a CONNECT; nothing without a
  // version. Every reply is read exactly, the bound address of SOCKS 5 included.
  void OpenTunnel(TIdIOHandler* AIOHandler, const String& AHost, uint16_t APort, TIdIPVersion AIPVersion) override;

private:
  void MakeSocks4Request(TIdIOHandler& AIOHandler, const String& AHost, uint16_t APort, uint8_t ARequest);
  void MakeSocks5Request(TIdIOHandler& AIOHandler, const String& AHost, uint16_t APort, uint8_t ARequest);
  void RequireSocks5ForUDP() const;
  // Exactly ACount bytes of the reply to AStep, of which AHad came before; AAnswered is
  // the step the server answered last (none before the first). A close before the first
  // byte raises EIdSocksServerRespondError: "Socks server did not respond." for the
  // first step, naming both steps for a later one; a close in the middle the same class
  // with how much came.
  TIdBytes ReadReply(TIdIOHandler& AIOHandler, int ACount, StringView AStep, int AHad = 0,
                     StringView AAnswered = {}) const;

  TSocksAuthentication FAuthentication = saNoAuthentication;
  TSocksVersion FVersion = svNoSocks;
};

}  // namespace vyn
