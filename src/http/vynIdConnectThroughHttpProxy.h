// HTTP CONNECT as a transparent proxy: the proxy is asked to open a tunnel to the
// target. Credentials (Basic) go out only after the proxy has asked for them with a
// 407, and only once.
#pragma once

#include "vynIdCustomTransparentProxy.h"

namespace vyn {

class TIdConnectThroughHttpProxy : public TIdCustomTransparentProxy {
public:
  explicit TIdConnectThroughHttpProxy(TComponent* AOwner = nullptr);

  // Also copies Enabled.
  void Assign(const TPersistent* ASource) override;
  TIdCustomTransparentProxy* CreateOfSameClass(TComponent* AOwner) const override;

  bool Enabled() const override { return FEnabled; }
  void SetEnabled(bool AValue) override { FEnabled = AValue; }

protected:
  void OpenTunnel(TIdIOHandler* AIOHandler, const String& AHost, uint16_t APort, TIdIPVersion AIPVersion) override;
  // One CONNECT exchange, with Proxy-Authorization when ALogin. A 407 is answered once
  // with the credentials: on the same connection when the proxy keeps it open and the
  // answer's end is known, otherwise on a new one (AIOHandler is closed and opened
  // again, which comes back here with ALogin). Any other answer than 200 raises
  // EIdHttpProxyError with the status line after its version; an empty status line
  // counts as an open tunnel.
  virtual void SendConnectRequest(TIdIOHandler* AIOHandler, const String& AHost, uint16_t APort, bool ALogin);

private:
  // True only while the handler is opened again to answer a 407.
  bool FAuthorizationRequired = false;
  bool FEnabled = false;
};

}  // namespace vyn
