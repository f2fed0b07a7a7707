#include "vynWebSocketHandshake.h"

#include <algorithm>

#include "vynIdCoderMIME.h"
#include "vynIdHashSHA.h"

namespace vyn {

namespace {

constexpr char16_t kGUID[] = u"258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The non-empty values of every header named AName, joined as one comma-separated list.
String JoinedValues(const TIdHeaderList& AHeaders, const String& AName) {
  String joined;
  for (int i = 0; i < AHeaders.Count();) {
    if (!SameText(AHeaders.GetName(i), AName)) {
      ++i;
      continue;
    }
    const String value = AHeaders.GetValueFromLine(i);
    if (value.empty()) continue;
    if (!joined.empty()) joined += u", ";
    joined += value;
  }
  return joined;
}

// Whether the comma-separated list AList holds AToken, ignoring case.
bool HasToken(StringView AList, StringView AToken) {
  size_t start = 0;
  while (start <= AList.size()) {
    size_t end = AList.find(u',', start);
    if (end == StringView::npos) end = AList.size();
    if (SameText(Trim(AList.substr(start, end - start)), AToken)) return true;
    start = end + 1;
  }
  return false;
}

void RequireToken(const TIdHeaderList& AHeaders, const String& AName, StringView AToken) {
  if (!HasToken(JoinedValues(AHeaders, AName), AToken))
    EvynWSHandshakeError::Toss(FormatInvariant(RSWSHandshakeHeader, {AName, AToken}));
}

}  // namespace

String WSNewKey() { return TIdEncoderMIME::EncodeBytes(RandomBytes(16)); }

String WSAcceptFor(const String& AKey) {
  const std::string text = ToUtf8(AKey + kGUID);
  return TIdEncoderMIME::EncodeBytes(TIdHashSHA1().HashBytes(TIdBytes(text.begin(), text.end())));
}

TvynWSHandshakeAnswer WSCheckHandshakeAnswer(int AStatus, const TIdHeaderList& AHeaders, const String& AKey,
                                             const std::vector<String>& ASubprotocols,
                                             const std::optional<TvynWSDeflateOffer>& ADeflate) {
  if (AStatus != 101) EvynWSHandshakeError::Toss(FormatInvariant(RSWSHandshakeStatus, {AStatus}));
  RequireToken(AHeaders, u"Upgrade", u"websocket");
  RequireToken(AHeaders, u"Connection", u"Upgrade");
  const String accept = Trim(AHeaders.GetValue(u"Sec-WebSocket-Accept"));
  const String expected = WSAcceptFor(AKey);
  if (accept != expected) EvynWSHandshakeError::Toss(FormatInvariant(RSWSHandshakeAccept, {accept, expected}));

  TvynWSHandshakeAnswer answer;
  answer.Subprotocol = Trim(JoinedValues(AHeaders, u"Sec-WebSocket-Protocol"));
  if (!answer.Subprotocol.empty() &&
      std::find(ASubprotocols.begin(), ASubprotocols.end(), answer.Subprotocol) == ASubprotocols.end())
    EvynWSHandshakeError::Toss(FormatInvariant(RSWSHandshakeSubprotocol, {answer.Subprotocol}));

  const auto extensions = WSParseExtensions(JoinedValues(AHeaders, u"Sec-WebSocket-Extensions"));
  for (const TvynWSExtension& extension : extensions)
    if (!ADeflate || !SameText(extension.Name, u"permessage-deflate"))
      EvynWSHandshakeError::Toss(FormatInvariant(RSWSHandshakeExtension, {extension.Name}));
  if (ADeflate) answer.Deflate = WSDeflateAccept(*ADeflate, extensions);
  return answer;
}

}  // namespace vyn
