// One GetSSE through a client that answers the server's challenge in the call: the
// stream's bytes (one per character of the blocks), and the status code and error text
// when the server refuses; with StreamLogged, the traffic too.
#pragma once

#include <string>
#include <vector>

#include "vynHTTP.h"
#include "vynTrafficLog.h"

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

struct TLoggedStream : TAuthStreamed {
  std::vector<TLogEntry> Log;  // the traffic, with the connection's opening and close
};

// StreamWithCredentials of AURL with the traffic logged; AScheme, when given, answers
// whatever the server offers.
inline TLoggedStream StreamLogged(const std::string& AURL, const String& AUser, const String& APassword,
                                  const TIdAuthenticationClass& AScheme = {}) {
  TLogFolder folder;
  TLoggedStream out;
  {
    TvynHTTP1Client client;
    client.LogOptions()->SetFileName(FromUtf8(folder.File("traffic.log")));
    client.SetLog(true);
    if (AScheme)
      client.OnSelectAuthorization = [&](TObject*, TIdAuthenticationClass& AClass, const TIdHeaderList&) {
        AClass = AScheme;
      };
    static_cast<TAuthStreamed&>(out) = StreamWithCredentials(client, AURL, AUser, APassword);
  }
  out.Log = ParseTrafficLog(ReadWholeFile(folder.File("traffic.log")));
  return out;
}

// The connections and the Authorization headers' schemes ("Authorization: NTLM"), in the
// traffic's order.
inline std::vector<std::string> Exchange(const std::vector<TLogEntry>& ALog) {
  std::vector<std::string> out;
  for (const TLogEntry& e : ALog) {
    if (e.Kind == "Stat") out.push_back(e.Data);
    const size_t at = e.Kind == "Sent" ? e.Data.find("Authorization: ") : std::string::npos;
    if (at != std::string::npos) out.push_back(e.Data.substr(at, e.Data.find(' ', at + 15) - at));
  }
  return out;
}

}  // namespace vyn::test
