// POSTs a body with a bearer token and streams the answer as Server-Sent Events:
// every block is written to standard output the moment it arrives.
//   vyn-bearer-post-example URL TOKEN [LINE...]
// The body is the LINEs, one a line. Against the demo server:
//   vyn-bearer-post-example http://127.0.0.1:8090/echo secret one two
#include <cstdio>
#include <string>

#include <vyn/vynHTTP.h>

using namespace vyn;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s URL TOKEN [LINE...]\n", argv[0]);
    return 2;
  }
  std::string lines;
  for (int i = 3; i < argc; ++i) lines += std::string(argv[i]) + "\n";
  TMemoryStream body;
  body.WriteBuffer(lines.data(), static_cast<int64_t>(lines.size()));
  body.SetPosition(0);

  TvynHTTP1Client client;
  // A fixed token. A token that expires comes from a token source instead
  // (Authentication()->Token()->SetJWT or SetOAuth), which the client asks before
  // every request.
  client.Request().CustomHeaders().Add(u"Authorization: Bearer " + FromUtf8(argv[2]));
  client.Request().SetContentType(u"text/plain");
  // The bytes as received, valid during the call only; setting Cancel ends the stream.
  client.OnSSEBytes = [](TObject*, TIdBytesView aBytes, bool& /*Cancel*/) {
    std::fwrite(aBytes.data(), 1, aBytes.size(), stdout);
    std::fflush(stdout);
  };
  try {
    // Returns when the server ends the stream.
    client.RequestSSE(u"POST", FromUtf8(argv[1]), &body, u"UTF-8");
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", ToUtf8(e.Message()).c_str());
    return 1;
  }
  return 0;
}
