// The WebSocket opening handshake (RFC 6455 section 4) on text alone: the key a client
// sends, the accept value the key calls for, the client's check of the server's answer
// and the server's check of the client's request. It lives here rather than beside the
// frame codec because it needs Base64 and SHA-1 of the authentication layer.
#pragma once

#include <optional>
#include <vector>

#include "vynIdHeaderList.h"
#include "vynWebSocketExtensions.h"

namespace vyn {

VYN_EXCEPTION_CLASS(EvynWSHandshakeError, EIdException);

// A Sec-WebSocket-Key: 16 random bytes in Base64.
String WSNewKey();
// The Sec-WebSocket-Accept a server answers AKey with: Base64 of the SHA-1 of the key
// and the protocol's GUID.
String WSAcceptFor(const String& AKey);

struct TvynWSHandshakeAnswer {
  String Subprotocol;  // empty when the server chose none
  std::optional<TvynWSDeflateParams> Deflate;
};

// Checks the server's answer to a handshake sent with AKey, offering ASubprotocols and,
// when given, the deflate extensions as ADeflate: status 101, Upgrade: websocket,
// Connection: Upgrade, the accept value, a subprotocol among those offered and only
// extensions offered. Raises EvynWSHandshakeError (EvynWSExtensionError for a
// deflate answer the offer does not allow) saying which of these failed.
TvynWSHandshakeAnswer WSCheckHandshakeAnswer(int AStatus, const TIdHeaderList& AHeaders, const String& AKey,
                                             const std::vector<String>& ASubprotocols,
                                             const std::optional<TvynWSDeflateOffer>& ADeflate);

// A handshake request a server refuses; Status is its answer: 400, or 426 for a
// Sec-WebSocket-Version other than 13 (answered with "Sec-WebSocket-Version: 13").
class EvynWSUpgradeError : public EvynWSHandshakeError {
public:
  EvynWSUpgradeError(int AStatus, const String& AMsg) : EvynWSHandshakeError(AMsg), FStatus(AStatus) {}
  int Status() const { return FStatus; }

private:
  int FStatus;
};

struct TvynWSUpgrade {
  String Accept;  // the Sec-WebSocket-Accept to answer with
  std::optional<TvynWSDeflateAnswer> Deflate;  // the deflate offer accepted, if any
};

// The server's check of a client's handshake request (AMethod, AVersion as "HTTP/1.1"
// and the headers): a GET of HTTP/1.1 or later with "Upgrade: websocket", "Connection:
// Upgrade", "Sec-WebSocket-Version: 13" and a Sec-WebSocket-Key of 16 bytes in Base64.
// With ADeflate, the deflate offer WSDeflateAnswer picks with those choices is taken. Raises EvynWSUpgradeError saying which of these failed (also for a
// Sec-WebSocket-Extensions header outside the grammar).
TvynWSUpgrade WSCheckUpgradeRequest(StringView AMethod, StringView AVersion, const TIdHeaderList& AHeaders,
                                    const std::optional<TvynWSDeflateServerOptions>& ADeflate);

inline constexpr char16_t RSWSHandshakeStatus[] = u"The server answered the WebSocket handshake with status %d, not 101.";
inline constexpr char16_t RSWSHandshakeHeader[] = u"The server's handshake answer lacks \"%s: %s\".";
inline constexpr char16_t RSWSHandshakeAccept[] =
    u"The server's Sec-WebSocket-Accept \"%s\" does not match the key sent (expected \"%s\").";
inline constexpr char16_t RSWSHandshakeSubprotocol[] = u"The server chose the subprotocol \"%s\", which was not offered.";
inline constexpr char16_t RSWSHandshakeExtension[] = u"The server answered with the extension \"%s\", which was not offered.";

inline constexpr char16_t RSWSUpgradeMethod[] = u"A WebSocket handshake is a GET request, not %s.";
inline constexpr char16_t RSWSUpgradeHTTPVersion[] = u"A WebSocket handshake needs HTTP/1.1 or later, not %s.";
inline constexpr char16_t RSWSUpgradeHeader[] = u"The WebSocket handshake request lacks \"%s: %s\".";
inline constexpr char16_t RSWSUpgradeVersion[] =
    u"The WebSocket handshake asks for version \"%s\"; this server speaks version 13.";
inline constexpr char16_t RSWSUpgradeNoKey[] = u"The WebSocket handshake request has no Sec-WebSocket-Key.";
inline constexpr char16_t RSWSUpgradeBadKey[] =
    u"The Sec-WebSocket-Key is not 16 bytes in Base64 (22 characters of the Base64 alphabet and \"==\").";

}  // namespace vyn
