/*
 * Checks both sides of the WebSocket opening handshake. WSNewKey makes the key a client sends, and
 * WSAcceptFor the value a server must answer with. WSCheckHandshakeAnswer checks a server's status
 * and headers against the key, subprotocols and deflate offer sent. WSCheckUpgradeRequest checks a
 * client's request on the server side, and its error carries the HTTP status to answer with. Each
 * case's result, success or error, is flattened into one string so both compare the same way.
 */
#include "vynWebSocketHandshake.h"

#include <gtest/gtest.h>

#include <string>

#include "vynIdCoderMIME.h"

namespace vyn {
namespace {

TEST(WebSocketHandshake, MakesKeysAndTheAcceptValueOfRfc6455) {
  // A fixed key must give its fixed accept value. A new key must decode to 16 bytes and differ
  // from the next one made.
  EXPECT_EQ(WSAcceptFor(u"dGhlIHNhbXBsZSBub25jZQ=="), u"s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  const String key = WSNewKey();
  EXPECT_EQ(TIdDecoderMIME::DecodeBytes(key).size(), 16u);
  EXPECT_NE(WSNewKey(), key);
}

TEST(WebSocketHandshake, ChecksTheServersAnswer) {
  const String key = u"dGhlIHNhbXBsZSBub25jZQ==";
  const std::vector<String> subprotocols = {u"chat", u"superchat"};
  // offer keeps the defaults, which accept permessage-deflate; perFrame also accepts
  // x-webkit-deflate-frame, and perFrameOnly accepts only that.
  const TvynWSDeflateOffer offer;
  TvynWSDeflateOffer perFrame;
  perFrame.PerFrame = true;
  TvynWSDeflateOffer perFrameOnly = perFrame;
  perFrameOnly.PerMessage = false;
  struct TCase {
    int Status;
    std::vector<const char16_t*> Lines;
    const TvynWSDeflateOffer* Deflate;  // nullptr: none offered
    const char* Expected;
  };
  // Upgrade matches without regard to case, and Connection may list other tokens besides Upgrade.
  const std::vector<const char16_t*> good = {u"Upgrade: WebSocket", u"Connection: keep-alive, Upgrade",
                                             u"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="};
  auto with = [&](std::initializer_list<const char16_t*> AMore) {
    std::vector<const char16_t*> lines = good;
    lines.insert(lines.end(), AMore);
    return lines;
  };
  // Expected is "subprotocol| bits", with "frame " marking per-frame deflate, or else the error
  // text. An empty extensions line adds nothing, and an offer the server does not take up gives no
  // deflate. 15 is the server window bits when the answer names no size.
  const TCase cases[] = {
      {101, good, nullptr, "| none"},
      {101, with({u"Sec-WebSocket-Protocol: superchat"}), nullptr, "superchat| none"},
      {101, with({u"Sec-WebSocket-Extensions: permessage-deflate", u"Sec-WebSocket-Extensions: "}), &offer, "| 15"},
      {101, good, &offer, "| none"},
      {101, with({u"Sec-WebSocket-Extensions: x-webkit-deflate-frame"}), &perFrame, "| frame 15"},
      {200, good, nullptr, "The server answered the WebSocket handshake with status 200, not 101."},
      {101, {good[1], good[2]}, nullptr, "The server's handshake answer lacks \"Upgrade: websocket\"."},
      {101, {good[0], u"Connection: keep-alive", good[2]}, nullptr,
       "The server's handshake answer lacks \"Connection: Upgrade\"."},
      {101, {good[0], good[1], u"Sec-WebSocket-Accept: AAAA"}, nullptr,
       "The server's Sec-WebSocket-Accept \"AAAA\" does not match the key sent (expected "
       "\"s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\")."},
      {101, with({u"Sec-WebSocket-Protocol: other"}), nullptr,
       "The server chose the subprotocol \"other\", which was not offered."},
      {101, with({u"Sec-WebSocket-Extensions: permessage-deflate"}), nullptr,
       "The server answered with the extension \"permessage-deflate\", which was not offered."},
      {101, with({u"Sec-WebSocket-Extensions: x-webkit-deflate-frame"}), &offer,
       "The server answered with the extension \"x-webkit-deflate-frame\", which was not offered."},
      {101, with({u"Sec-WebSocket-Extensions: permessage-deflate"}), &perFrameOnly,
       "The server answered with the extension \"permessage-deflate\", which was not offered."},
  };
  for (const TCase& c : cases) {
    // Headers are built one "Name: value" line at a time.
    TIdHeaderList headers(QuoteHTTP);
    for (const char16_t* line : c.Lines) headers.Add(line);
    std::string result;
    try {
      const auto answer = WSCheckHandshakeAnswer(c.Status, headers, key, subprotocols,
                                                 c.Deflate ? std::optional(*c.Deflate) : std::nullopt);
      result = ToUtf8(answer.Subprotocol) + "| ";
      result += answer.Deflate ? (answer.Deflate->PerFrame ? "frame " : "") +
                                     std::to_string(answer.Deflate->ServerMaxWindowBits)
                               : "none";
    } catch (const EvynWSHandshakeError& e) {
      result = ToUtf8(e.Message());
    }
    EXPECT_EQ(result, c.Expected);
  }
}

// The server's check of a request: what it accepts with the accept value and the
// permessage-deflate answer, what it refuses with the status and the reason.
TEST(WebSocketHandshake, ChecksTheClientsRequest) {
  // A minimal valid request. without drops the line at AIndex and appends replacements, and with
  // appends extra lines.
  const std::vector<const char16_t*> good = {u"Host: h", u"Upgrade: WebSocket", u"Connection: keep-alive, Upgrade",
                                             u"Sec-WebSocket-Version: 13", u"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};
  auto without = [&](size_t AIndex, std::initializer_list<const char16_t*> AInstead = {}) {
    std::vector<const char16_t*> lines = good;
    lines.erase(lines.begin() + static_cast<long>(AIndex));
    lines.insert(lines.end(), AInstead);
    return lines;
  };
  auto with = [&](std::initializer_list<const char16_t*> AMore) {
    std::vector<const char16_t*> lines = good;
    lines.insert(lines.end(), AMore);
    return lines;
  };
  struct TCase {
    const char16_t* Method;
    const char16_t* Version;
    std::vector<const char16_t*> Lines;
    const char* Expected;
  };
  // Accepted requests give 101, the accept value for the key, and the deflate extension chosen.
  // From "x-other, permessage-deflate" the known one is taken and x-other passed over. A trailing
  // ";" is malformed at 19, the length of that text, where a parameter should follow.
  const char* accepted = "101 s3pPLMBiTxaQ9kYGzzhZRbK+xOo= | none";
  const TCase cases[] = {
      {u"GET", u"HTTP/1.1", good, accepted},
      {u"GET", u"HTTP/1.1", with({u"Sec-WebSocket-Extensions: x-other, permessage-deflate; client_max_window_bits"}),
       "101 s3pPLMBiTxaQ9kYGzzhZRbK+xOo= | permessage-deflate"},
      {u"GET", u"HTTP/1.1", with({u"Sec-WebSocket-Extensions: x-webkit-deflate-frame; max_window_bits=10"}),
       "101 s3pPLMBiTxaQ9kYGzzhZRbK+xOo= | x-webkit-deflate-frame"},
      {u"GET", u"HTTP/1.1", with({u"Sec-WebSocket-Extensions: permessage-deflate;"}),
       "400 The extension list \"permessage-deflate;\" is malformed at position 19."},
      {u"POST", u"HTTP/1.1", good, "400 A WebSocket handshake is a GET request, not POST."},
      {u"GET", u"HTTP/1.0", good, "400 A WebSocket handshake needs HTTP/1.1 or later, not HTTP/1.0."},
      {u"GET", u"HTTP/1.1", without(1, {u"Upgrade: h2c"}),
       "400 The WebSocket handshake request lacks \"Upgrade: websocket\"."},
      {u"GET", u"HTTP/1.1", without(2, {u"Connection: keep-alive"}),
       "400 The WebSocket handshake request lacks \"Connection: Upgrade\"."},
      {u"GET", u"HTTP/1.1", without(3), "400 The WebSocket handshake request lacks \"Sec-WebSocket-Version: 13\"."},
      {u"GET", u"HTTP/1.1", without(3, {u"Sec-WebSocket-Version: 8"}),
       "426 The WebSocket handshake asks for version \"8\"; this server speaks version 13."},
      {u"GET", u"HTTP/1.1", without(4), "400 The WebSocket handshake request has no Sec-WebSocket-Key."},
  };
  // Four altered keys, plus the valid key sent twice, must all give this same 400.
  const char* badKey =
      "400 The Sec-WebSocket-Key is not 16 bytes in Base64 (22 characters of the Base64 alphabet and \"==\").";
  std::vector<TCase> all(std::begin(cases), std::end(cases));
  for (const char16_t* key : {u"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZR==", u"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25j",
                              u"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub2!jZQ==", u"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==="})
    all.push_back({u"GET", u"HTTP/1.1", without(4, {key}), badKey});
  all.push_back({u"GET", u"HTTP/1.1", with({good[4]}), badKey});  // sent twice
  for (const TCase& c : all) {
    TIdHeaderList headers(QuoteHTTP);
    for (const char16_t* line : c.Lines) headers.Add(line);
    std::string result;
    try {
      // The default server options accept both deflate forms, as the two accepted extension cases
      // show.
      const TvynWSUpgrade upgrade = WSCheckUpgradeRequest(c.Method, c.Version, headers, TvynWSDeflateServerOptions{});
      result = "101 " + ToUtf8(upgrade.Accept) + " | " + (upgrade.Deflate ? ToUtf8(upgrade.Deflate->Text) : "none");
    } catch (const EvynWSUpgradeError& e) {
      result = std::to_string(e.Status()) + " " + ToUtf8(e.Message());
    }
    // The last header line is printed on failure to tell the cases apart.
    EXPECT_EQ(result, c.Expected) << ToUtf8(c.Lines.back());
  }
}

}  // namespace
}  // namespace vyn
