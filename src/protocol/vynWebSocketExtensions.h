// The Sec-WebSocket-Extensions header (RFC 6455 section 9.1) and the negotiation of
// permessage-deflate (RFC 7692 section 7.1) and of the older deflate-frame (also named
// x-webkit-deflate-frame) from the client's side: the offer it sends and the parameters
// a server's answer settles, refusing answers the RFC says a client must fail the
// connection on. deflate-frame compresses each data frame on its own; its parameters,
// no_context_takeover and max_window_bits, each ask the other end, so the server's
// answer settles the client's side and its own side is as the client asked.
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
// PerFrame offers deflate-frame and x-webkit-deflate-frame too, after permessage-deflate,
// with the server's parameters.
struct TvynWSDeflateOffer {
  bool ClientNoContextTakeover = false;
  bool ServerNoContextTakeover = false;
  int ClientMaxWindowBits = 0;
  int ServerMaxWindowBits = 0;
  bool PerFrame = false;
};

// What both ends keep to: each side's window (8 to 15) and whether it starts each unit
// (message, or frame when PerFrame) afresh.
struct TvynWSDeflateParams {
  bool ClientNoContextTakeover = false;
  bool ServerNoContextTakeover = false;
  int ClientMaxWindowBits = 15;
  int ServerMaxWindowBits = 15;
  bool PerFrame = false;  // deflate-frame was accepted
};

// "permessage-deflate; client_max_window_bits" and the parameters AOffer asks for, and
// the deflate-frame offers when it asks for them.
String WSDeflateOfferText(const TvynWSDeflateOffer& AOffer);
// Whether AName is one of the deflate extensions AOffer offers.
bool WSDeflateOffered(const TvynWSDeflateOffer& AOffer, StringView AName);
// The parameters of the deflate extension among the server's answered extensions, or
// nothing when it accepted none. Raises EvynWSExtensionError for an answer the offer
// does not allow: two deflate extensions, a parameter unknown, repeated or with a wrong
// value, a client window not offered, a window larger than asked, or a server context
// takeover or window asked for and not granted (permessage-deflate only: deflate-frame
// has no parameter to grant them with).
std::optional<TvynWSDeflateParams> WSDeflateAccept(const TvynWSDeflateOffer& AOffer,
                                                   const std::vector<TvynWSExtension>& AAnswer);

inline constexpr char16_t RSWSExtensionSyntax[] = u"The extension list \"%s\" is malformed at position %d.";
inline constexpr char16_t RSWSDeflateTwice[] = u"The server accepted %s after %s; only one compression can be used.";
inline constexpr char16_t RSWSDeflateUnknownParam[] = u"The server answered %s with the unknown parameter \"%s\".";
inline constexpr char16_t RSWSDeflateRepeatedParam[] = u"The server answered %s with \"%s\" twice.";
inline constexpr char16_t RSWSDeflateBadValue[] = u"The server answered %s with %s=\"%s\"; %s.";
inline constexpr char16_t RSWSDeflateNotGranted[] = u"The server accepted permessage-deflate without the %s asked for.";

}  // namespace vyn
