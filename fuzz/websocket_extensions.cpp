// The Sec-WebSocket-Extensions grammar and the permessage-deflate negotiation: any text
// as a server's answer to an offer the input chooses.
//
// Properties: parsing fails only with EvynWSExtensionError; names and parameter names
// are tokens; an accepted answer keeps to the offer (windows of 8 to 15 bits, no larger
// than asked, server_no_context_takeover when asked for). The same text read as a
// client's offers: the server's answer never raises, is one permessage-deflate element
// that parses back, and keeps to the server's own window and context choice.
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
  const auto answer = WSDeflateAnswer(AOffers, options);
  if (!answer) return;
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
  FUZZ_CHECK(echoed.size() == 1 && echoed[0].Name == u"permessage-deflate",
             "an answer that is not one permessage-deflate element for " + Show(AInput));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TFuzzInput in(AData, ASize);
  TvynWSDeflateOffer offer;
  offer.ClientNoContextTakeover = in.Bool();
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
    for (int bits : {params->ClientMaxWindowBits, params->ServerMaxWindowBits})
      FUZZ_CHECK(bits >= 8 && bits <= 15, "a window outside 8 to 15 bits from " + Show(rest));
    FUZZ_CHECK(!offer.ClientMaxWindowBits || params->ClientMaxWindowBits <= offer.ClientMaxWindowBits,
               "a client window larger than offered from " + Show(rest));
    FUZZ_CHECK(!offer.ServerMaxWindowBits || params->ServerMaxWindowBits <= offer.ServerMaxWindowBits,
               "a server window larger than asked from " + Show(rest));
    FUZZ_CHECK(!offer.ServerNoContextTakeover || params->ServerNoContextTakeover,
               "server context takeover kept though asked off from " + Show(rest));
  } catch (const EvynWSExtensionError&) {
  }
  return 0;
}
