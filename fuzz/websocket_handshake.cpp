// The check of a server's answer to the WebSocket opening handshake: any bytes as the
// answer's head (status line, then header lines up to an empty one), checked against a
// fixed key with subprotocols and deflate extensions offered or not as the input chooses.
//
// Properties: the check fails only with its own errors; an accepted answer has status 101,
// the accept value of the key, Upgrade and Connection headers, a subprotocol among those
// offered (or none), and a deflate extension only when offered (permessage-deflate,
// deflate-frame or both), with windows of 8 to 15 bits.
#include <algorithm>

#include "vynFuzz.h"
#include "vynIdHTTP.h"
#include "vynWebSocketHandshake.h"

using namespace vyn;
using namespace vyn::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TFuzzInput in(AData, ASize);
  const uint8_t choice = in.Byte();
  std::vector<String> subprotocols;
  if (choice & 1) subprotocols = {u"chat", u"superchat"};
  std::optional<TvynWSDeflateOffer> deflate;
  if (choice & 2) {
    deflate.emplace();
    deflate->PerFrame = (choice & 4) != 0;
    deflate->PerMessage = (choice & 8) == 0;
  }
  const TIdBytes rest = in.Rest();
  const String text = FromUtf8(std::string(rest.begin(), rest.end()));

  // The head as the engine splits it: lines at LF, a CR before it dropped, up to an empty one.
  TIdHTTPResponse response(nullptr);
  size_t start = 0;
  bool statusLine = true;
  while (start < text.size()) {
    const size_t lf = text.find(u'\n', start);
    String line = text.substr(start, lf == String::npos ? String::npos : lf - start);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    if (line.empty()) break;
    if (statusLine) {
      response.SetResponseText(line);
      statusLine = false;
    } else {
      response.RawHeaders().Add(line);
    }
    if (lf == String::npos) break;
    start = lf + 1;
  }

  const String key = u"dGhlIHNhbXBsZSBub25jZQ==";
  const TIdHeaderList& headers = response.RawHeaders();
  try {
    const TvynWSHandshakeAnswer answer =
        WSCheckHandshakeAnswer(response.ResponseCode(), headers, key, subprotocols, deflate);
    FUZZ_CHECK(response.ResponseCode() == 101, "accepted with another status from " + Show(rest));
    FUZZ_CHECK(Trim(headers.GetValue(u"Sec-WebSocket-Accept")) == WSAcceptFor(key),
               "accepted without the key's accept value from " + Show(rest));
    FUZZ_CHECK(headers.IndexOfName(u"Upgrade") >= 0 && headers.IndexOfName(u"Connection") >= 0,
               "accepted without Upgrade or Connection from " + Show(rest));
    FUZZ_CHECK(answer.Subprotocol.empty() ||
                   std::find(subprotocols.begin(), subprotocols.end(), answer.Subprotocol) != subprotocols.end(),
               "a subprotocol not offered from " + Show(rest));
    if (!answer.Deflate) return 0;
    FUZZ_CHECK(deflate && (answer.Deflate->PerFrame ? deflate->PerFrame : deflate->PerMessage),
               "a deflate extension not offered from " + Show(rest));
    for (int bits : {answer.Deflate->ClientMaxWindowBits, answer.Deflate->ServerMaxWindowBits})
      FUZZ_CHECK(bits >= 8 && bits <= 15, "a window outside 8 to 15 bits from " + Show(rest));
  } catch (const EvynWSHandshakeError&) {
  } catch (const EvynWSExtensionError&) {
  }
  return 0;
}
