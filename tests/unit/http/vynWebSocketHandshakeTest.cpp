#include "vynWebSocketHandshake.h"

#include <gtest/gtest.h>

#include <string>

#include "vynIdCoderMIME.h"

namespace vyn {
namespace {

TEST(WebSocketHandshake, MakesKeysAndTheAcceptValueOfRfc6455) {
  EXPECT_EQ(WSAcceptFor(u"dGhlIHNhbXBsZSBub25jZQ=="), u"s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  const String key = WSNewKey();
  EXPECT_EQ(TIdDecoderMIME::DecodeBytes(key).size(), 16u);
  EXPECT_NE(WSNewKey(), key);
}

TEST(WebSocketHandshake, ChecksTheServersAnswer) {
  const String key = u"dGhlIHNhbXBsZSBub25jZQ==";
  const std::vector<String> subprotocols = {u"chat", u"superchat"};
  const TvynWSDeflateOffer offer;
  struct TCase {
    int Status;
    std::vector<const char16_t*> Lines;
    bool Deflate;
    const char* Expected;
  };
  const std::vector<const char16_t*> good = {u"Upgrade: WebSocket", u"Connection: keep-alive, Upgrade",
                                             u"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="};
  auto with = [&](std::initializer_list<const char16_t*> AMore) {
    std::vector<const char16_t*> lines = good;
    lines.insert(lines.end(), AMore);
    return lines;
  };
  const TCase cases[] = {
      {101, good, false, "| none"},
      {101, with({u"Sec-WebSocket-Protocol: superchat"}), false, "superchat| none"},
      {101, with({u"Sec-WebSocket-Extensions: permessage-deflate", u"Sec-WebSocket-Extensions: "}), true, "| 15"},
      {101, good, true, "| none"},
      {200, good, false, "The server answered the WebSocket handshake with status 200, not 101."},
      {101, {good[1], good[2]}, false, "The server's handshake answer lacks \"Upgrade: websocket\"."},
      {101, {good[0], u"Connection: keep-alive", good[2]}, false,
       "The server's handshake answer lacks \"Connection: Upgrade\"."},
      {101, {good[0], good[1], u"Sec-WebSocket-Accept: AAAA"}, false,
       "The server's Sec-WebSocket-Accept \"AAAA\" does not match the key sent (expected "
       "\"s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\")."},
      {101, with({u"Sec-WebSocket-Protocol: other"}), false,
       "The server chose the subprotocol \"other\", which was not offered."},
      {101, with({u"Sec-WebSocket-Extensions: permessage-deflate"}), false,
       "The server answered with the extension \"permessage-deflate\", which was not offered."},
      {101, with({u"Sec-WebSocket-Extensions: x-webkit-deflate-frame"}), true,
       "The server answered with the extension \"x-webkit-deflate-frame\", which was not offered."},
  };
  for (const TCase& c : cases) {
    TIdHeaderList headers(QuoteHTTP);
    for (const char16_t* line : c.Lines) headers.Add(line);
    std::string result;
    try {
      const auto answer = WSCheckHandshakeAnswer(c.Status, headers, key, subprotocols,
                                                 c.Deflate ? std::optional(offer) : std::nullopt);
      result = ToUtf8(answer.Subprotocol) + "| " +
               (answer.Deflate ? std::to_string(answer.Deflate->ServerMaxWindowBits) : "none");
    } catch (const EvynWSHandshakeError& e) {
      result = ToUtf8(e.Message());
    }
    EXPECT_EQ(result, c.Expected);
  }
}

}  // namespace
}  // namespace vyn
