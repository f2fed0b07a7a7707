/*
 * Runs the proxy handshakes hop by hop over one I/O handler. Connect has this proxy tunnel to the
 * enabled chained proxy, or else to the target. It then clears what the proxy sent past its answer
 * and hands the rest to the chained proxy, which repeats the same steps. ReadAnswerLine and
 * WaitForAnswer read answers with waits that AnswerWait bounds by ReadTimeout and the deadline
 * stored at the start of Connect. Datagram and listening calls raise in this base, and
 * SetChainedProxy keeps the chain free of cycles.
 */
#include "vynIdCustomTransparentProxy.h"

#include <algorithm>
#include <cstdint>

#include "vynIdBuffer.h"
#include "vynIdIOHandler.h"
#include "vynIdResourceStrings.h"
#include "vynIdStack.h"

namespace vyn {

TIdCustomTransparentProxy::TIdCustomTransparentProxy(TComponent* AOwner) : TIdComponent(AOwner) {}

// Unlinking through SetChainedProxy drops the free notification on the chained proxy, which is not
// owned and not freed here.
TIdCustomTransparentProxy::~TIdCustomTransparentProxy() { SetChainedProxy(nullptr); }

void TIdCustomTransparentProxy::Assign(const TPersistent* ASource) {
  if (auto source = dynamic_cast<const TIdCustomTransparentProxy*>(ASource)) {
    FHost = source->FHost;
    FPassword = source->FPassword;
    FPort = source->FPort;
    FIPVersion = source->FIPVersion;
    FUsername = source->FUsername;
    return;
  }
  TIdComponent::Assign(ASource);
}

namespace {

constexpr char16_t kAnswerConnectTimeout[] = u"Connect timed out while waiting for the proxy's answer to %s.";
constexpr char16_t kAnswerReadTimeout[] = u"Read timed out while waiting for the proxy's answer to %s.";

void RequirePlainHost(const String& AHost) {
  // A non-negative result marks a control character; the check runs before any byte is sent.
  if (const int c = FirstControlChar(AHost); c >= 0)
    EIdTransparentProxyHostError::Toss(FormatInvariant(RSHostNameControlChar, {c}));
}

}  // namespace

void TIdCustomTransparentProxy::Connect(TIdIOHandler* AIOHandler, const String& AHost, uint16_t APort,
                                        TIdIPVersion AIPVersion, uint64_t ADeadline) {
  RequirePlainHost(AHost);
  // Cleared on every call, so a reopen reported during an earlier Connect cannot cut this one
  // short.
  FReopened = false;
  FDeadline = ADeadline;
  // A disabled chained proxy is passed over: this proxy tunnels straight to the target, and the
  // proxies after it go unused.
  if (FChainedProxy && FChainedProxy->Enabled()) {
    RequirePlainHost(FChainedProxy->Host());
    OpenTunnel(AIOHandler, FChainedProxy->Host(), FChainedProxy->Port(), Id_IPv4);
    DropAnswerSurplus(*AIOHandler);
    // A hop that connected anew has run the whole chain again from its first proxy.
    if (FReopened) return;
    // The chained proxy runs its own Connect over the same handler, now tunnelled to it, with the
    // same deadline.
    FChainedProxy->Connect(AIOHandler, AHost, APort, AIPVersion, ADeadline);
  } else {
    OpenTunnel(AIOHandler, AHost, APort, AIPVersion);
    DropAnswerSurplus(*AIOHandler);
  }
}

void TIdCustomTransparentProxy::DropAnswerSurplus(TIdIOHandler& AIOHandler) {
  // The next hop (or the target) has not been sent a byte yet, so whatever came in
  // after the proxy's answer is the proxy's own and must not be read as theirs.
  AIOHandler.InputBuffer()->Clear();
}

int TIdCustomTransparentProxy::AnswerWait(const TIdIOHandler& AIOHandler, bool& VAtDeadline) const {
  // A ReadTimeout of 0 or below waits without limit.
  int wait = AIOHandler.ReadTimeout() > 0 ? AIOHandler.ReadTimeout() : TimeoutInfinite;
  VAtDeadline = false;
  // The deadline replaces the wait only when it comes sooner or the wait is unlimited. With
  // ReadTimeout 5000 and 2000 ms left, the wait is 2000 and VAtDeadline is true; with 8000 left it
  // stays 5000 and false. A deadline already passed gives 0.
  if (FDeadline != 0) {
    const uint64_t now = TickCount64();
    const uint64_t left = now >= FDeadline ? 0 : FDeadline - now;
    if (wait == TimeoutInfinite || left <= static_cast<uint64_t>(wait)) {
      wait = static_cast<int>(std::min<uint64_t>(left, INT32_MAX));
      VAtDeadline = true;
    }
  }
  return wait;
}

void TIdCustomTransparentProxy::RaiseAnswerTimeout(bool AAtDeadline, StringView AStep) {
  const String step(AStep);
  // A wait ended by the deadline raises a connect timeout; any other raises a read timeout.
  if (AAtDeadline) EIdConnectTimeout::Toss(FormatInvariant(kAnswerConnectTimeout, {step}));
  EIdReadTimeout::Toss(FormatInvariant(kAnswerReadTimeout, {step}));
}

String TIdCustomTransparentProxy::ReadAnswerLine(TIdIOHandler& AIOHandler, StringView AStep) const {
  bool atDeadline = false;
  // An explicit wait is a limit for the whole line: a proxy that sends it a byte at a
  // time does not stretch it.
  String line = AIOHandler.ReadLn(u"\n", AnswerWait(AIOHandler, atDeadline));
  if (AIOHandler.ReadLnTimedout()) RaiseAnswerTimeout(atDeadline, AStep);
  return line;
}

bool TIdCustomTransparentProxy::WaitForAnswer(TIdIOHandler& AIOHandler, int ACount, StringView AStep) const {
  while (AIOHandler.InputBuffer()->Size() < ACount) {
    bool atDeadline = false;
    // A negative count is treated as a timeout and 0 as a close. Each round gets a fresh wait, so
    // a proxy that answers in pieces can take more than one ReadTimeout in all, bounded only by
    // the deadline when one is set.
    const int got = AIOHandler.FillInputBuffer(false, AnswerWait(AIOHandler, atDeadline), false);
    if (got < 0) RaiseAnswerTimeout(atDeadline, AStep);
    if (got == 0) return false;
  }
  return true;
}

String TIdCustomTransparentProxy::WireHostName(const String& AHost) {
  TIdStack* stack = GStack();
  // Without a global stack the host goes out as given.
  return stack ? stack->HostNameToASCII(AHost) : AHost;
}

void TIdCustomTransparentProxy::OpenUDP(TIdSocketHandle*, const String&, uint16_t, TIdIPVersion) {
  EIdTransparentProxyUDPNotSupported::Toss(RSTransparentProxyUDPNotSupported);
}

void TIdCustomTransparentProxy::CloseUDP(TIdSocketHandle*) {
  EIdTransparentProxyUDPNotSupported::Toss(RSTransparentProxyUDPNotSupported);
}

int TIdCustomTransparentProxy::RecvFromUDP(TIdSocketHandle*, TIdBytes&, String&, uint16_t&, TIdIPVersion&, int) {
  EIdTransparentProxyUDPNotSupported::Toss(RSTransparentProxyUDPNotSupported);
}

void TIdCustomTransparentProxy::SendToUDP(TIdSocketHandle*, const String&, uint16_t, TIdIPVersion,
                                          const TIdBytes&) {
  EIdTransparentProxyUDPNotSupported::Toss(RSTransparentProxyUDPNotSupported);
}

void TIdCustomTransparentProxy::Bind(TIdIOHandler* AIOHandler, uint16_t APort) {
  // Binds to the IPv4 any-address through the virtual overload, so a class that overrides it
  // serves both overloads.
  Bind(AIOHandler, u"0.0.0.0", APort, Id_IPv4);
}

void TIdCustomTransparentProxy::Bind(TIdIOHandler*, const String&, uint16_t, TIdIPVersion) {
  EIdTransparentProxyCantBind::Toss(RSTransparentProxyCannotBind);
}

bool TIdCustomTransparentProxy::Listen(TIdIOHandler*, int) {
  EIdTransparentProxyCantBind::Toss(RSTransparentProxyCannotBind);
}

void TIdCustomTransparentProxy::SetChainedProxy(TIdCustomTransparentProxy* AValue) {
  if (AValue == FChainedProxy) return;
  // The walk from AValue catches a cycle of any length: with A chained to B, calling
  // B.SetChainedProxy(A) reaches B through A and raises. The walk ends because every existing link
  // passed this same check.
  for (TIdCustomTransparentProxy* link = AValue; link; link = link->FChainedProxy)
    if (link == this) EIdTransparentProxyCircularLink::Toss(FormatInvariant(RSCircularLink, {ClassName()}));
  if (FChainedProxy) RemoveFreeNotification(FChainedProxy);
  FChainedProxy = AValue;
  if (FChainedProxy) FreeNotification(FChainedProxy);
}

void TIdCustomTransparentProxy::Notification(TComponent* AComponent, TOperation AOperation) {
  // The chained proxy is not owned, so its pointer is dropped when it is freed.
  if (AOperation == opRemove && AComponent == FChainedProxy) FChainedProxy = nullptr;
  TIdComponent::Notification(AComponent, AOperation);
}

}  // namespace vyn
