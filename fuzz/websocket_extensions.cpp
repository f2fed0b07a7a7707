// The Sec-WebSocket-Extensions grammar and the permessage-deflate negotiation: any text
// as a server's answer to an offer the input chooses.
//
// Properties: parsing fails only with EvynWSExtensionError; names and parameter names
// are tokens; an accepted answer keeps to the offer (windows of 8 to 15 bits, no larger
// than asked, server_no_context_takeover when asked for).
#include "vynFuzz.h"
#include "vynWebSocketExtensions.h"

using namespace vyn;
using namespace vyn::fuzz;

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
