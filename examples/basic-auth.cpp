// GETs a URL with a user name and password sent as Basic credentials and prints the
// status line and the body.
//   vyn-basic-auth-example URL USER PASSWORD
#include <cstdio>

#include <vyn/vynHTTP.h>

using namespace vyn;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL USER PASSWORD\n", argv[0]);
    return 2;
  }
  TvynHTTP1Client client;
  client.Request().SetUsername(FromUtf8(argv[2]));
  client.Request().SetPassword(FromUtf8(argv[3]));
  // With the first request, before any challenge. To answer whichever scheme the
  // server's 401 offers (Basic, Digest, NTLM) instead, leave this off and add
  // hoInProcessAuth to HTTPOptions.
  client.Request().SetBasicAuthentication(true);
  try {
    const String body = client.Get(FromUtf8(argv[1]));
    // The status line as received, then the body decoded by its character set.
    std::printf("%s\n%s", ToUtf8(client.ResponseText()).c_str(), ToUtf8(body).c_str());
  } catch (const EIdHTTPProtocolException& e) {
    // An error status (a 401 for wrong credentials, say) with the server's text.
    std::fprintf(stderr, "%d: %s\n", e.ErrorCode(), ToUtf8(e.Message()).c_str());
    return 1;
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", ToUtf8(e.Message()).c_str());
    return 1;
  }
  return 0;
}
