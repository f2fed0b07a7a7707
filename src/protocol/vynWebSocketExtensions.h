// The Sec-WebSocket-Extensions header (RFC 6455 section 9.1) and the negotiation of
// permessage-deflate (RFC 7692 section 7.1) and of the older deflate-frame (also named
// x-webkit-deflate-frame) from both sides: the offer a client sends and the parameters a
// server's answer settles, refusing answers the RFC says a client must fail the
// connection on; and the server's choice among a client's offers with the answer it
// sends back.
//
// deflate-frame compresses each data frame on its own. Its two parameters,
// no_context_takeover and max_window_bits, each ask the other end: an offer's ask the
// server, an answer's the client. No end can tell whether the other keeps to what was
// asked, so each reads the other's frames with the largest window, kept from frame to
// frame (which reads frames started afresh too).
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
// always offered to permessage-deflate (the client can keep to any window), with its
// value when not 0. PerFrame offers deflate-frame and x-webkit-deflate-frame too, with
// the server's parameters, after permessage-deflate, for servers that know only the
// older extension; without PerMessage they are offered alone.
struct TvynWSDeflateOffer {
  bool ClientNoContextTakeover = false;
  bool ServerNoContextTakeover = false;
  int ClientMaxWindowBits = 0;
  int ServerMaxWindowBits = 0;
  bool PerFrame = false;
  bool PerMessage = true;
};

// What both ends keep to: each side's window (8 to 15) and whether it starts each unit
// afresh, a unit being a message, or a frame when PerFrame (deflate-frame was accepted).
struct TvynWSDeflateParams {
  bool ClientNoContextTakeover = false;
  bool ServerNoContextTakeover = false;
  int ClientMaxWindowBits = 15;
  int ServerMaxWindowBits = 15;
  bool PerFrame = false;
};

// The extensions AOffer asks for, with their parameters: "permessage-deflate;
// client_max_window_bits" and the rest, then the deflate-frame offers; empty when it
// asks for none.
String WSDeflateOfferText(const TvynWSDeflateOffer& AOffer);
// Whether AName is one of the deflate extensions AOffer offers.
bool WSDeflateOffered(const TvynWSDeflateOffer& AOffer, StringView AName);
// The parameters of the deflate extension among the server's answered extensions (those
// AOffer did not offer are passed over), or nothing when it accepted none. Raises
// EvynWSExtensionError for an answer the offer does not allow: two deflate extensions,
// a parameter unknown, repeated or with a wrong value, a window larger than offered, or
// a server context takeover or window asked for and not granted (permessage-deflate
// only: deflate-frame has no parameter to grant them with).
std::optional<TvynWSDeflateParams> WSDeflateAccept(const TvynWSDeflateOffer& AOffer,
                                                   const std::vector<TvynWSExtension>& AAnswer);

// What a server is willing to do beyond what a client asks: the largest window it
// compresses with (8 to 15; a client asking for less gets less), whether it starts
// every unit afresh even when not asked to (less memory per connection, less
// compression), and whether it takes deflate-frame when no permessage-deflate offer
// can be taken.
struct TvynWSDeflateServerOptions {
  int ServerMaxWindowBits = 15;
  bool ServerNoContextTakeover = false;
  bool PerFrame = true;
};

// The server's acceptance: what both ends keep to, and the extension text of its
// Sec-WebSocket-Extensions answer.
struct TvynWSDeflateAnswer {
  TvynWSDeflateParams Params;
  String Text;
};

// The first of the client's permessage-deflate offers (in AOffers, in the client's
// order of preference) that the server can accept, else with AOptions.PerFrame the
// first deflate-frame or x-webkit-deflate-frame offer it can accept, or nothing. An
// offer with a parameter unknown, repeated or with a wrong value is declined, and the
// next one tried: the RFC has the server decline such offers rather than fail the
// handshake. A permessage-deflate answer grants server_no_context_takeover and
// server_max_window_bits when asked for (the window no larger than asked), repeats
// client_no_context_takeover and a client_max_window_bits value offered, and never names
// a client window the client did not say it can keep to. A deflate-frame answer is the
// name alone: the server keeps to the offer's no_context_takeover and max_window_bits
// and asks nothing of the client.
std::optional<TvynWSDeflateAnswer> WSDeflateAnswer(const std::vector<TvynWSExtension>& AOffers,
                                                   const TvynWSDeflateServerOptions& AOptions = {});

inline constexpr char16_t RSWSExtensionSyntax[] = u"The extension list \"%s\" is malformed at position %d.";
inline constexpr char16_t RSWSDeflateTwice[] = u"The server accepted %s after %s; only one compression can be used.";
inline constexpr char16_t RSWSDeflateUnknownParam[] = u"The server answered %s with the unknown parameter \"%s\".";
inline constexpr char16_t RSWSDeflateRepeatedParam[] = u"The server answered %s with \"%s\" twice.";
inline constexpr char16_t RSWSDeflateBadValue[] = u"The server answered %s with %s=\"%s\"; %s.";
inline constexpr char16_t RSWSDeflateNotGranted[] = u"The server accepted permessage-deflate without the %s asked for.";

}  // namespace vyn
