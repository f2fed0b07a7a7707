/*
 * Tunnels a connection through a SOCKS 4, 4a or 5 proxy. The local helpers encode ports,
 * length-counted texts and target addresses, and map reply codes to exceptions. OpenTunnel sends
 * each request with WriteDirect and takes each reply through ReadReply, which reads exactly the
 * expected byte count. A close by the proxy at any step is raised as a SOCKS error that names the
 * step. The UDP overrides accept SOCKS 5 only and otherwise defer to the base proxy.
 */
#include "vynIdSocks.h"

#include "vynIdIOHandler.h"
#include "vynIdIPAddress.h"
#include "vynIdResourceStrings.h"
#include "vynIdStack.h"

namespace vyn {

namespace {

constexpr uint8_t kSocksConnect = 1;
constexpr uint8_t kSocks5NoAuthentication = 0;
constexpr uint8_t kSocks5UsernamePassword = 2;

void AppendPort(TIdBytes& ABytes, uint16_t APort) {
  // Network byte order, high byte first: port 1080 (0x0438) appends 0x04 then 0x38.
  ABytes.push_back(static_cast<uint8_t>(APort >> 8));
  ABytes.push_back(static_cast<uint8_t>(APort & 0xFF));
}

// At most 255 bytes of ATexts in ASCII, after their length byte.
void AppendCounted(TIdBytes& ABytes, const String& AText) {
  TIdBytes text = BytesFromText(AText, EncodingASCII());
  // A longer text is cut so that its count still fits the single length byte.
  if (text.size() > 255) text.resize(255);
  ABytes.push_back(static_cast<uint8_t>(text.size()));
  AppendBytesTo(ABytes, text);
}

constexpr char16_t kSocks4Request[] = u"the SOCKS 4 request";
constexpr char16_t kSocks5Negotiation[] = u"the SOCKS 5 method negotiation";
constexpr char16_t kSocks5Login[] = u"the SOCKS 5 login";
constexpr char16_t kSocks5Request[] = u"the SOCKS 5 connect request";

String Socks4Unreachable(const String& AHost) {
  return FormatInvariant(u"SOCKS 4 reaches IPv4 addresses only, and %s has none.", {AHost});
}

// The IPv4 address SOCKS 4 names the target by.
TIdBytes Socks4Address(const String& AHost) {
  // Built before the lookup so that a resolution error and a null address object end with the same
  // message.
  const String failure = Socks4Unreachable(AHost);
  std::unique_ptr<TIdIPAddress> address;
  try {
    address = TIdIPAddress::MakeAddressObject(GStack()->ResolveHost(AHost, Id_IPv4), Id_IPv4);
  } catch (const EIdSocketError&) {
    // A socket error from resolution becomes a SOCKS error, with the original exception kept as
    // its cause.
    throw EIdSocksError(failure, std::current_exception());
  }
  if (!address) EIdSocksError::Toss(failure);
  return address->HToNBytes();
}

// The address type and address of a SOCKS 5 request: an IPv6 or IPv4 address as such,
// anything else as a name. A name longer than the 255 bytes its length byte can count
// is refused: cut short it would name another host.
TIdBytes Socks5Address(const String& AHost) {
  if (std::unique_ptr<TIdIPAddress> address = TIdIPAddress::MakeAddressObject(AHost)) {
    // The address type comes first: 4 for IPv6 and 1 for IPv4, followed by the address in network
    // order.
    TIdBytes bytes{static_cast<uint8_t>(address->AddrType() == Id_IPv6 ? 4 : 1)};
    AppendBytesTo(bytes, address->HToNBytes());
    return bytes;
  }
  const TIdBytes name = BytesFromText(TIdCustomTransparentProxy::WireHostName(AHost), EncodingASCII());
  if (name.size() > 255)
    EIdSocksError::Toss(
        FormatInvariant(u"The host name is too long for SOCKS 5 (%d bytes, at most 255).", {static_cast<int>(name.size())}));
  // Type 3 is a domain name, given as its length byte and then its ASCII bytes.
  TIdBytes bytes{3, static_cast<uint8_t>(name.size())};
  AppendBytesTo(bytes, name);
  return bytes;
}

[[noreturn]] void RaiseSocks4Reply(uint8_t ACode) {
  switch (ACode) {
    case 91: EIdSocksRequestFailed::Toss(RSSocksRequestFailed);
    case 92: EIdSocksRequestServerFailed::Toss(RSSocksRequestServerFailed);
    case 93: EIdSocksRequestIdentFailed::Toss(RSSocksRequestIdentFailed);
    default: EIdSocksUnknownError::Toss(RSSocksUnknownError);
  }
}

[[noreturn]] void RaiseSocks5Reply(uint8_t ACode) {
  switch (ACode) {
    case 1: EIdSocksServerGeneralError::Toss(RSSocksServerGeneralError);
    case 2: EIdSocksServerPermissionError::Toss(RSSocksServerPermissionError);
    case 3: EIdSocksServerNetUnreachableError::Toss(RSSocksServerNetUnreachableError);
    case 4: EIdSocksServerHostUnreachableError::Toss(RSSocksServerHostUnreachableError);
    case 5: EIdSocksServerConnectionRefusedError::Toss(RSSocksServerConnectionRefusedError);
    case 6: EIdSocksServerTTLExpiredError::Toss(RSSocksServerTTLExpiredError);
    case 7: EIdSocksServerCommandError::Toss(RSSocksServerCommandError);
    case 8: EIdSocksServerAddressError::Toss(RSSocksServerAddressError);
    default: EIdSocksUnknownError::Toss(RSSocksUnknownError);
  }
}

}  // namespace

// Defaults to the usual SOCKS port.
TIdSocksInfo::TIdSocksInfo(TComponent* AOwner) : TIdCustomTransparentProxy(AOwner) { FPort = 1080; }

void TIdSocksInfo::Assign(const TPersistent* ASource) {
  // The SOCKS fields are copied only from another TIdSocksInfo; the base Assign copies the rest
  // for any source.
  if (auto source = dynamic_cast<const TIdSocksInfo*>(ASource)) {
    FAuthentication = source->FAuthentication;
    FVersion = source->FVersion;
  }
  TIdCustomTransparentProxy::Assign(ASource);
}

TIdCustomTransparentProxy* TIdSocksInfo::CreateOfSameClass(TComponent* AOwner) const {
  return CreateOwned<TIdSocksInfo>(AOwner);
}

void TIdSocksInfo::OpenTunnel(TIdIOHandler* AIOHandler, const String& AHost, uint16_t APort, TIdIPVersion) {
  switch (FVersion) {
    case svNoSocks: return;
    case svSocks4:
    // Both SOCKS 4 variants share one builder, which branches on FVersion for the 4a parts.
    case svSocks4A: return MakeSocks4Request(*AIOHandler, AHost, APort, kSocksConnect);
    case svSocks5: return MakeSocks5Request(*AIOHandler, AHost, APort, kSocksConnect);
  }
}

TIdBytes TIdSocksInfo::ReadReply(TIdIOHandler& AIOHandler, int ACount, StringView AStep, int AHad,
                                 StringView AAnswered) const {
  // A proxy that closes is a SOCKS error, never the quiet end of a connection: the
  // tunnel was not made.
  if (!WaitForAnswer(AIOHandler, ACount, AStep)) {
    // Counts the bytes that came before this read plus those already buffered; for the
    // bound-address read with AHad 5, three buffered bytes of five give "8 of 10 bytes".
    const int got = AHad + AIOHandler.InputBuffer()->Size();
    if (got == 0 && !AAnswered.empty())
      EIdSocksServerRespondError::Toss(FormatInvariant(
          u"Socks server closed the connection after its answer to %s, without answering %s.", {AAnswered, AStep}));
    if (got == 0) EIdSocksServerRespondError::Toss(RSSocksServerRespondError);
    EIdSocksServerRespondError::Toss(FormatInvariant(u"Socks server closed the connection in the middle of its reply (%d of %d bytes).",
                                                   {got, AHad + ACount}));
  }
  TIdBytes reply;
  AIOHandler.ReadBytes(reply, ACount, false);
  return reply;
}

void TIdSocksInfo::MakeSocks4Request(TIdIOHandler& AIOHandler, const String& AHost, uint16_t APort,
                                     uint8_t ARequest) {
  // A SOCKS 4a server would take the address for a name, and what it then does with it
  // is its own affair: the request would be a guess.
  if (TIdIPAddress::MakeAddressObject(AHost, Id_IPv6)) EIdSocksError::Toss(Socks4Unreachable(AHost));
  // Layout: version 4, command, port, IPv4 address, then the user id and, for 4a, the host name,
  // each ended by a zero byte.
  TIdBytes request{4, ARequest};
  AppendPort(request, APort);
  // SOCKS 4a names the target after the user: the address 0.0.0.1 says that it does.
  AppendBytesTo(request, FVersion == svSocks4A ? TIdBytes{0, 0, 0, 1} : Socks4Address(AHost));
  AppendBytesTo(request, BytesFromText(FUsername, AIOHandler.DefStringEncoding()));
  request.push_back(0);
  if (FVersion == svSocks4A) {
    AppendBytesTo(request, BytesFromText(WireHostName(AHost), AIOHandler.DefStringEncoding()));
    request.push_back(0);
  }
  AIOHandler.WriteDirect(request);
  // The reply is always 8 bytes, and byte 1 is the status; only 90 grants the request.
  const TIdBytes reply = ReadReply(AIOHandler, 8, kSocks4Request);
  if (reply[1] != 90) RaiseSocks4Reply(reply[1]);
}

void TIdSocksInfo::MakeSocks5Request(TIdIOHandler& AIOHandler, const String& AHost, uint16_t APort,
                                     uint8_t ARequest) {
  // Checked before anything is sent.
  TIdBytes request{5, ARequest, 0};
  // Socks5Address may raise for an overlong name, and it does so before the negotiation starts.
  AppendBytesTo(request, Socks5Address(AHost));
  AppendPort(request, APort);

  const uint8_t method = FAuthentication == saUsernamePassword ? kSocks5UsernamePassword : kSocks5NoAuthentication;
  // Exactly one method is offered, so the server must choose that one; any other answer, including
  // a refusal, raises EIdSocksAuthMethodError.
  AIOHandler.WriteDirect(TIdBytes{5, 1, method});
  TIdBytes reply = ReadReply(AIOHandler, 2, kSocks5Negotiation);
  if (reply[1] != method) EIdSocksAuthMethodError::Toss(RSSocksAuthMethodError);

  if (method == kSocks5UsernamePassword) {
    // Login subnegotiation version 1, then the user name and the password, each preceded by its
    // length.
    TIdBytes login{1};
    AppendCounted(login, FUsername);
    AppendCounted(login, FPassword);
    AIOHandler.WriteDirect(login);
    // The negotiation is passed as the answered step, so a close at this point names both steps.
    reply = ReadReply(AIOHandler, 2, kSocks5Login, 0, kSocks5Negotiation);
    if (reply[1] != 0) EIdSocksAuthError::Toss(RSSocksAuthError);
  }

  AIOHandler.WriteDirect(request);
  // Five bytes are read first: version, status, reserved, address type, and the first byte of the
  // address (the length byte for a name).
  reply = ReadReply(AIOHandler, 5, kSocks5Request, 0,
                    method == kSocks5UsernamePassword ? kSocks5Login : kSocks5Negotiation);
  if (reply[1] != 0) RaiseSocks5Reply(reply[1]);
  // The bound address and port, read so that none of it is taken for the target's
  // bytes: 5 bytes have come, the first of the address among them.
  int rest = 0;
  switch (reply[3]) {
    // IPv4 has 4 address bytes and 2 port bytes, one of which is already read, so 5 remain.
    case 1: rest = 4 + 2 - 1; break;
    // For a name, reply[4] is its length, so a 10-byte name leaves 10 + 2 = 12 bytes.
    case 3: rest = reply[4] + 2; break;
    // IPv6 has 16 address bytes and 2 port bytes, less the one already read, so 17 remain.
    case 4: rest = 16 + 2 - 1; break;
    default:
      EIdSocksError::Toss(
          FormatInvariant(u"Socks server answered with an unknown address type (%d).", {static_cast<int>(reply[3])}));
  }
  // AHad 5 keeps the byte counts in any close message relative to the whole reply.
  ReadReply(AIOHandler, rest, kSocks5Request, 5);
}

void TIdSocksInfo::RequireSocks5ForUDP() const {
  // Every UDP override calls this first, so every version other than SOCKS 5 fails before the base
  // is reached.
  if (FVersion != svSocks5) EIdSocksUDPNotSupportedBySOCKSVersion::Toss(RSSocksUDPNotSupported);
}

void TIdSocksInfo::OpenUDP(TIdSocketHandle* AHandle, const String& AHost, uint16_t APort, TIdIPVersion AIPVersion) {
  RequireSocks5ForUDP();
  TIdCustomTransparentProxy::OpenUDP(AHandle, AHost, APort, AIPVersion);
}

void TIdSocksInfo::CloseUDP(TIdSocketHandle* AHandle) {
  RequireSocks5ForUDP();
  TIdCustomTransparentProxy::CloseUDP(AHandle);
}

int TIdSocksInfo::RecvFromUDP(TIdSocketHandle* AHandle, TIdBytes& ABuffer, String& VPeerIP, uint16_t& VPeerPort,
                              TIdIPVersion& VIPVersion, int ATimeOut) {
  RequireSocks5ForUDP();
  return TIdCustomTransparentProxy::RecvFromUDP(AHandle, ABuffer, VPeerIP, VPeerPort, VIPVersion, ATimeOut);
}

void TIdSocksInfo::SendToUDP(TIdSocketHandle* AHandle, const String& AHost, uint16_t APort, TIdIPVersion AIPVersion,
                             const TIdBytes& ABuffer) {
  RequireSocks5ForUDP();
  TIdCustomTransparentProxy::SendToUDP(AHandle, AHost, APort, AIPVersion, ABuffer);
}

}  // namespace vyn
