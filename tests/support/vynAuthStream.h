// One GetSSE through a client that answers the server's challenge in the call: the
// stream's bytes (one per character of the blocks), and the status code and error text
// when the server refuses.
#pragma once

#include <string>

#include "vynHTTP.h"

namespace vyn::test {

struct TAuthStreamed {
  std::string Body;  // every block, joined
  int32_t Code = 0;
  String Error;
};

inline TAuthStreamed StreamWithCredentials(TvynHTTP1Client& AClient, const std::string& AURL, const String& AUser,
                                           const String& APassword) {
  AClient.SetHTTPOptions(AClient.HTTPOptions() + TIdHTTPOptions{hoInProcessAuth});
  AClient.Request().SetUsername(AUser);
  AClient.Request().SetPassword(APassword);
  TAuthStreamed out;
  AClient.OnSSEMessage = [&](TObject*, const String& aMessage, bool&) {
    for (char16_t c : aMessage) out.Body += static_cast<char>(c);
  };
  try {
    AClient.GetSSE(FromUtf8(AURL), u"UTF-8");
  } catch (const EIdHTTPProtocolException& e) {
    out.Error = e.Message();
  }
  out.Code = AClient.ResponseCode();
  return out;
}

}  // namespace vyn::test
