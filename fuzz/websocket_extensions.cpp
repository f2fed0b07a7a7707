// The Sec-WebSocket-Extensions grammar and the deflate negotiation: any text as a
// server's answer to an offer the input chooses (permessage-deflate, deflate-frame or
// both).
//
// Properties: parsing fails only with EvynWSExtensionError; names and parameter names
// are tokens; an accepted answer keeps to the offer (an extension offered, windows of 8
// to 15 bits; of permessage-deflate no larger than asked and server_no_context_takeover
// when asked for). The same text read as a client's offers: the server's answer
// never raises, is one element that parses back, names deflate-frame only when allowed
// and no permessage-deflate offer could be taken, and keeps to the server's own window
// and context choice.
#include "vynFuzz.h"
#include "vynWebSocketExtensions.h"

using namespace vyn;
using namespace vyn::fuzz;

namespace {

// The offer's choices double as the server's own: its largest window and whether it
// always starts afresh.
void CheckServerAnswer(const TvynWSDeflateOffer& AOffer, const std::vector<TvynWSExtension>& AOffers,
                       const TIdBytes& AInput) {
  TvynWSDeflateServerOptions options;
  options.ServerMaxWindowBits = AOffer.ServerMaxWindowBits ? AOffer.ServerMaxWindowBits : 15;
  options.ServerNoContextTakeover = AOffer.ServerNoContextTakeover;
  options.PerFrame = AOffer.PerFrame;
  const auto answer = WSDeflateAnswer(AOffers, options);
  if (!answer) return;
  if (answer->Params.PerFrame) {
    TvynWSDeflateServerOptions perMessageOnly = options;
    perMessageOnly.PerFrame = false;
    FUZZ_CHECK(options.PerFrame && !WSDeflateAnswer(AOffers, perMessageOnly),
               "deflate-frame taken though not allowed or permessage-deflate could be answering " + Show(AInput));
  }
  const auto& p = answer->Params;
  FUZZ_CHECK(p.ClientMaxWindowBits >= 8 && p.ClientMaxWindowBits <= 15 && p.ServerMaxWindowBits >= 8 &&
                 p.ServerMaxWindowBits <= options.ServerMaxWindowBits,
             "a window outside the server's choice answering " + Show(AInput));
  FUZZ_CHECK(p.ServerNoContextTakeover || !options.ServerNoContextTakeover,
             "server context takeover kept though the server wants none answering " + Show(AInput));
  std::vector<TvynWSExtension> echoed;
  try {
    echoed = WSParseExtensions(answer->Text);
  } catch (const EvynWSExtensionError&) {
    FUZZ_CHECK(false, "an answer that does not parse for " + Show(AInput));
  }
  const bool perFrameName = echoed.size() == 1 && (echoed[0].Name == u"deflate-frame" ||
                                                    echoed[0].Name == u"x-webkit-deflate-frame");
  FUZZ_CHECK(echoed.size() == 1 && (answer->Params.PerFrame ? perFrameName && echoed[0].Params.empty()
                                                            : echoed[0].Name == u"permessage-deflate"),
             "an answer that is not one element of the extension taken for " + Show(AInput));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TFuzzInput in(AData, ASize);
  TvynWSDeflateOffer offer;
  const uint8_t first = in.Byte();
  offer.ClientNoContextTakeover = (first & 1) != 0;
  offer.PerFrame = (first & 2) != 0;
  offer.PerMessage = (first & 4) == 0;
  offer.ServerNoContextTakeover = in.Bool();
  offer.ClientMaxWindowBits = in.Bool() ? in.Range(8, 15) : 0;
  offer.ServerMaxWindowBits = in.Bool() ? in.Range(8, 15) : 0;
  const TIdBytes rest = in.Rest();
  const String answer = FromUtf8(std::string(rest.begin(), rest.end()));
  try {
    const auto extensions = WSParseExtensions(answer);
    for (const TvynWSExtension& extension : extensions) {
      FUZZ_CHECK(!extension.Name.empty() && extension.Name.find_first_of(u" \t,;=\"") == String::npos,
                 "a name that is not a token in " + Show(rest));
      for (const auto& param : extension.Params)
        FUZZ_CHECK(!param.first.empty() && param.first.find_first_of(u" \t,;=\"") == String::npos,
                   "a parameter name that is not a token in " + Show(rest));
    }
    CheckServerAnswer(offer, extensions, rest);
    const auto params = WSDeflateAccept(offer, extensions);
    if (!params) return 0;
    FUZZ_CHECK(params->PerFrame ? offer.PerFrame : offer.PerMessage,
               "an extension not offered accepted from " + Show(rest));
    for (int bits : {params->ClientMaxWindowBits, params->ServerMaxWindowBits})
      FUZZ_CHECK(bits >= 8 && bits <= 15, "a window outside 8 to 15 bits from " + Show(rest));
    FUZZ_CHECK(!offer.ClientMaxWindowBits || params->ClientMaxWindowBits <= offer.ClientMaxWindowBits,
               "a client window larger than offered from " + Show(rest));
    FUZZ_CHECK(!offer.ServerMaxWindowBits || params->PerFrame || params->ServerMaxWindowBits <= offer.ServerMaxWindowBits,
               "a server window larger than asked from " + Show(rest));
    FUZZ_CHECK(!offer.ServerNoContextTakeover || params->PerFrame || params->ServerNoContextTakeover,
               "server context takeover kept though asked off from " + Show(rest));
  } catch (const EvynWSExtensionError&) {
  }
  return 0;
}
