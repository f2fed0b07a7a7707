// HTTP CONNECT as a transparent proxy: the proxy is asked to open a tunnel to the
// target. Credentials go out only after the proxy has asked for them with a 407, in the
// registered scheme the proxy offers first (Basic when it names none); a scheme with a
// handshake (NTLM) takes its steps on the one connection.
#pragma once

#include <memory>

#include "vynIdAuthentication.h"
#include "vynIdCustomTransparentProxy.h"
#include "vynIdHeaderBlock.h"

namespace vyn {

class TIdConnectThroughHttpProxy : public TIdCustomTransparentProxy {
public:
  explicit TIdConnectThroughHttpProxy(TComponent* AOwner = nullptr);

  // Also copies Enabled.
  void Assign(const TPersistent* ASource) override;
  TIdCustomTransparentProxy* CreateOfSameClass(TComponent* AOwner) const override;

  bool Enabled() const override { return FEnabled; }
  void SetEnabled(bool AValue) override { FEnabled = AValue; }
  // The most header lines an answer may have; 0 or below: no limit.
  int32_t MaxHeaderLines() const { return FMaxHeaderLines; }
  void SetMaxHeaderLines(int32_t AValue) { FMaxHeaderLines = AValue; }

  // Of a refusal's page, the error keeps at most this many bytes.
  static constexpr int64_t MaxPageBytes = 64 * 1024;

protected:
  void OpenTunnel(TIdIOHandler* AIOHandler, const String& AHost, uint16_t APort, TIdIPVersion AIPVersion) override;
  // The CONNECT exchange; ALogin on a connection opened again to answer a 407, whose
  // first request carries the answer prepared on the old one. A 407 is answered with
  // the credentials while the scheme has steps left: on the same connection when the
  // proxy keeps it open and the answer's end is known; otherwise, for the first answer
  // only, on a new one (AIOHandler is closed and opened again, which comes back here
  // with ALogin). Any other answer than 200, and a 407 that is not answered, raises
  // EIdHttpProxyError with the status line after its version, its code, challenge lines
  // and the first MaxPageBytes of its page; an empty status line counts as an open tunnel.
  virtual void SendConnectRequest(TIdIOHandler* AIOHandler, const String& AHost, uint16_t APort, bool ALogin);

private:
  // The scheme's next Proxy-Authorization value for a 407 with these headers; empty
  // when it cannot answer (no step left, or it gives up).
  String AnswerChallenge(const String& AAuthority, const TIdHeaderList& AHeaders);
  // Reads the ALength bytes of an answer's body; the first AKeep of them as UTF-8 text.
  String DrainAnswerBody(TIdIOHandler& AIOHandler, int64_t ALength, int64_t AKeep) const;

  // True only while the handler is opened again to answer a 407.
  bool FAuthorizationRequired = false;
  // While a tunnel is being opened: the scheme answering the proxy, how often it has
  // answered, and the answer that waits for the reopened connection.
  std::unique_ptr<TIdAuthentication> FAuthentication;
  int32_t FAnswers = 0;
  String FAuthorization;
  bool FEnabled = false;
  int32_t FMaxHeaderLines = IdDefaultMaxHeaderLines;
};

}  // namespace vyn
