/*
 * Carries out both sides of the WebSocket opening handshake on header text. A client makes a key
 * with WSNewKey, sends it, and checks the server's 101 answer with WSCheckHandshakeAnswer. A
 * server checks a request with WSCheckUpgradeRequest and answers with the returned Accept value.
 * Both checks read headers through JoinedValues, so repeated headers count as one comma-separated
 * list. Both derive the accept value through WSAcceptFor from the same key, and deflate
 * negotiation goes to the extension functions only after the base headers pass.
 */
#include "vynWebSocketHandshake.h"

#include <algorithm>

#include "vynIdCoderMIME.h"
#include "vynIdHashSHA.h"

namespace vyn {

namespace {

// Appended to the key before hashing; both sides' WSAcceptFor depend on it, so any change makes
// every handshake with another peer fail the accept check.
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
  // The loop runs while start may equal the size, so the last item, with no comma after it, is
  // tested too; items are trimmed, so "keep-alive, Upgrade" holds "upgrade".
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

// 16 bytes in Base64: 22 characters, the last with its two low bits clear (they hold no
// byte), and the padding.
bool IsWSKey(StringView AKey) {
  auto base64 = [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
  };
  // 16 bytes take 22 Base64 characters (132 bits, 4 of them spare) plus "==", so any other length
  // or ending is no key.
  if (AKey.size() != 24 || AKey.substr(22) != u"==") return false;
  if (!std::all_of(AKey.begin(), AKey.begin() + 22, base64)) return false;
  // The 22nd character carries only the last 2 bits of the 16th byte, so its value must be 0, 16,
  // 32 or 48, the characters "A", "Q", "g" and "w".
  return String(u"AQgw").find(AKey[21]) != String::npos;
}

}  // namespace

String WSNewKey() { return TIdEncoderMIME::EncodeBytes(RandomBytes(16)); }

String WSAcceptFor(const String& AKey) {
  // The key is hashed as given, with no trimming or decoding; SHA-1 yields 20 bytes, which Base64
  // turns into 28 characters.
  const std::string text = ToUtf8(AKey + kGUID);
  return TIdEncoderMIME::EncodeBytes(TIdHashSHA1().HashBytes(TIdBytes(text.begin(), text.end())));
}

TvynWSHandshakeAnswer WSCheckHandshakeAnswer(int AStatus, const TIdHeaderList& AHeaders, const String& AKey,
                                             const std::vector<String>& ASubprotocols,
                                             const std::optional<TvynWSDeflateOffer>& ADeflate) {
  // The checks run in this order and the first failure throws, so the message names only the first
  // problem found.
  if (AStatus != 101) EvynWSHandshakeError::Toss(FormatInvariant(RSWSHandshakeStatus, {AStatus}));
  RequireToken(AHeaders, u"Upgrade", u"websocket");
  RequireToken(AHeaders, u"Connection", u"Upgrade");
  const String accept = Trim(AHeaders.GetValue(u"Sec-WebSocket-Accept"));
  const String expected = WSAcceptFor(AKey);
  if (accept != expected) EvynWSHandshakeError::Toss(FormatInvariant(RSWSHandshakeAccept, {accept, expected}));

  TvynWSHandshakeAnswer answer;
  // Repeated protocol headers join into one list such as "a, b", which matches no single offered
  // name and is refused.
  answer.Subprotocol = Trim(JoinedValues(AHeaders, u"Sec-WebSocket-Protocol"));
  if (!answer.Subprotocol.empty() &&
      std::find(ASubprotocols.begin(), ASubprotocols.end(), answer.Subprotocol) == ASubprotocols.end())
    EvynWSHandshakeError::Toss(FormatInvariant(RSWSHandshakeSubprotocol, {answer.Subprotocol}));

  const auto extensions = WSParseExtensions(JoinedValues(AHeaders, u"Sec-WebSocket-Extensions"));
  // Every extension in the answer must be a deflate extension of the offer; without an offer any
  // extension at all is refused, and only then does WSDeflateAccept read the parameters.
  for (const TvynWSExtension& extension : extensions)
    if (!ADeflate || !WSDeflateOffered(*ADeflate, extension.Name))
      EvynWSHandshakeError::Toss(FormatInvariant(RSWSHandshakeExtension, {extension.Name}));
  if (ADeflate) answer.Deflate = WSDeflateAccept(*ADeflate, extensions);
  return answer;
}

TvynWSUpgrade WSCheckUpgradeRequest(StringView AMethod, StringView AVersion, const TIdHeaderList& AHeaders,
                                    const std::optional<TvynWSDeflateServerOptions>& ADeflate) {
  // Every refusal throws, so each check below runs only once all earlier ones have passed.
  auto refuse = [](int AStatus, const String& AMessage) { throw EvynWSUpgradeError(AStatus, AMessage); };
  if (AMethod != u"GET") refuse(400, FormatInvariant(RSWSUpgradeMethod, {String(AMethod)}));
  // Accepts "HTTP/1.1" to "HTTP/1.9" only; "HTTP/1.0", "HTTP/2" or a longer string gets 400.
  if (AVersion.size() != 8 || AVersion.substr(0, 7) != u"HTTP/1." || AVersion[7] < u'1' || AVersion[7] > u'9')
    refuse(400, FormatInvariant(RSWSUpgradeHTTPVersion, {String(AVersion)}));
  const struct {
    const char16_t* Name;
    const char16_t* Token;
  } required[] = {{u"Upgrade", u"websocket"}, {u"Connection", u"Upgrade"}};
  for (const auto& r : required)
    if (!HasToken(JoinedValues(AHeaders, r.Name), r.Token))
      refuse(400, FormatInvariant(RSWSUpgradeHeader, {r.Name, r.Token}));
  const String version = Trim(JoinedValues(AHeaders, u"Sec-WebSocket-Version"));
  // A missing version is a malformed request (400); a present but different one gets 426 so the
  // caller can name version 13 in its answer.
  if (version.empty()) refuse(400, FormatInvariant(RSWSUpgradeHeader, {u"Sec-WebSocket-Version", u"13"}));
  if (version != u"13") refuse(426, FormatInvariant(RSWSUpgradeVersion, {version}));
  // Joined, a repeated key is no longer a key.
  const String key = Trim(JoinedValues(AHeaders, u"Sec-WebSocket-Key"));
  if (key.empty()) refuse(400, RSWSUpgradeNoKey);
  if (!IsWSKey(key)) refuse(400, RSWSUpgradeBadKey);

  TvynWSUpgrade upgrade;
  upgrade.Accept = WSAcceptFor(key);
  if (ADeflate) {
    try {
      // Extension header errors come back as 400 with the extension code's own message; without
      // ADeflate the header is not read at all, so any offer is ignored.
      upgrade.Deflate = WSDeflateAnswer(WSParseExtensions(JoinedValues(AHeaders, u"Sec-WebSocket-Extensions")),
                                        *ADeflate);
    } catch (const EvynWSExtensionError& e) {
      refuse(400, e.Message());
    }
  }
  return upgrade;
}

}  // namespace vyn
