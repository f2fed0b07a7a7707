// The client's side of the WebSocket opening handshake (RFC 6455 section 4): the key it
// sends, the accept value the key calls for, and the check of the server's answer. It
// lives here rather than beside the frame codec because it needs Base64 and SHA-1 of
// the authentication layer.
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
// when given, permessage-deflate as ADeflate: status 101, Upgrade: websocket,
// Connection: Upgrade, the accept value, a subprotocol among those offered and only
// extensions offered. Raises EvynWSHandshakeError (EvynWSExtensionError for a
// permessage-deflate answer the offer does not allow) saying which of these failed.
TvynWSHandshakeAnswer WSCheckHandshakeAnswer(int AStatus, const TIdHeaderList& AHeaders, const String& AKey,
                                             const std::vector<String>& ASubprotocols,
                                             const std::optional<TvynWSDeflateOffer>& ADeflate);

inline constexpr char16_t RSWSHandshakeStatus[] = u"The server answered the WebSocket handshake with status %d, not 101.";
inline constexpr char16_t RSWSHandshakeHeader[] = u"The server's handshake answer lacks \"%s: %s\".";
inline constexpr char16_t RSWSHandshakeAccept[] =
    u"The server's Sec-WebSocket-Accept \"%s\" does not match the key sent (expected \"%s\").";
inline constexpr char16_t RSWSHandshakeSubprotocol[] = u"The server chose the subprotocol \"%s\", which was not offered.";
inline constexpr char16_t RSWSHandshakeExtension[] = u"The server answered with the extension \"%s\", which was not offered.";

}  // namespace vyn
