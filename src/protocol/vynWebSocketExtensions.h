// The Sec-WebSocket-Extensions header (RFC 6455 section 9.1) and the negotiation of
// permessage-deflate (RFC 7692 section 7.1) from both sides: the offer a client sends and
// the parameters a server's answer settles, refusing answers the RFC says a client must
// fail the connection on; and the server's choice among a client's offers with the answer
// it sends back.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "vynIdException.h"

namespace vyn {

VYN_EXCEPTION_CLASS(EvynWSExtensionError, EIdException);

struct TvynWSExtension {
  String Name;
  std::vector<std::pair<String, String>> Params;  // a value-less parameter has an empty value
};

// The extensions of a header value in order; quoted values are unquoted. Raises
// EvynWSExtensionError on text outside the grammar.
std::vector<TvynWSExtension> WSParseExtensions(StringView AHeader);

// What the client offers. Window bits 0 leave a parameter out; ClientMaxWindowBits is
// always offered (the client can keep to any window), with its value when not 0.
struct TvynWSDeflateOffer {
  bool ClientNoContextTakeover = false;
  bool ServerNoContextTakeover = false;
  int ClientMaxWindowBits = 0;
  int ServerMaxWindowBits = 0;
};

// What both ends keep to: each side's window (8 to 15) and whether it starts each message
// afresh.
struct TvynWSDeflateParams {
  bool ClientNoContextTakeover = false;
  bool ServerNoContextTakeover = false;
  int ClientMaxWindowBits = 15;
  int ServerMaxWindowBits = 15;
};

// "permessage-deflate; client_max_window_bits" and the parameters AOffer asks for.
String WSDeflateOfferText(const TvynWSDeflateOffer& AOffer);
// The parameters of the permessage-deflate extension among the server's answered
// extensions, or nothing when it did not accept it. Raises EvynWSExtensionError for an
// answer the offer does not allow: the extension twice, a parameter unknown, repeated or
// with a wrong value, a client window not offered, a window larger than asked, or a
// server context takeover or window asked for and not granted.
std::optional<TvynWSDeflateParams> WSDeflateAccept(const TvynWSDeflateOffer& AOffer,
                                                   const std::vector<TvynWSExtension>& AAnswer);

// What a server is willing to do beyond what a client asks: the largest window it
// compresses with (8 to 15; a client asking for less gets less) and whether it starts
// every message afresh even when not asked to (less memory per connection, less
// compression).
struct TvynWSDeflateServerOptions {
  int ServerMaxWindowBits = 15;
  bool ServerNoContextTakeover = false;
};

// The server's acceptance: what both ends keep to, and the extension text of its
// Sec-WebSocket-Extensions answer.
struct TvynWSDeflateAnswer {
  TvynWSDeflateParams Params;
  String Text;
};

// The first of the client's permessage-deflate offers (in AOffers, in the client's
// order of preference) that the server can accept, or nothing. An offer with a
// parameter unknown, repeated or with a wrong value is declined, and the next one
// tried: the RFC has the server decline such offers rather than fail the handshake.
// The answer grants server_no_context_takeover and server_max_window_bits when asked
// for (the window no larger than asked), repeats client_no_context_takeover and a
// client_max_window_bits value offered, and never names a client window the client did
// not say it can keep to.
std::optional<TvynWSDeflateAnswer> WSDeflateAnswer(const std::vector<TvynWSExtension>& AOffers,
                                                   const TvynWSDeflateServerOptions& AOptions = {});

inline constexpr char16_t RSWSExtensionSyntax[] = u"The extension list \"%s\" is malformed at position %d.";
inline constexpr char16_t RSWSDeflateTwice[] = u"The server accepted permessage-deflate more than once.";
inline constexpr char16_t RSWSDeflateUnknownParam[] = u"The server answered permessage-deflate with the unknown parameter \"%s\".";
inline constexpr char16_t RSWSDeflateRepeatedParam[] = u"The server answered permessage-deflate with \"%s\" twice.";
inline constexpr char16_t RSWSDeflateBadValue[] = u"The server answered permessage-deflate with %s=\"%s\"; %s.";
inline constexpr char16_t RSWSDeflateNotGranted[] = u"The server accepted permessage-deflate without the %s asked for.";

}  // namespace vyn
