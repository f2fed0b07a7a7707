// Event streams behind NTLM: apache2 with mod_auth_gssapi and the gss-ntlmssp mechanism
// checks the password of "TESTDOM\alice". The server binds the three-message handshake
// to its connection, so a stream that arrives was authenticated on one kept-open
// connection. The component answers in GetSSE with hoInProcessAuth; ssecat -u and
// --ntlm do the same.
#include <gtest/gtest.h>

#include "vynChildProcess.h"
#include "vynDigestServers.h"
#include "vynHTTP.h"

namespace vyn {
namespace {

using test::DigestStreamBody;
using test::TChildProcess;
using test::TDaemon;

struct TStreamed {
  std::string Body;
  int32_t Code = 0;
  String Error;
};

TStreamed Stream(const std::string& AURL, const String& AUser, const String& APassword) {
  TvynHTTP1Client client;
  client.SetHTTPOptions(client.HTTPOptions() + TIdHTTPOptions{hoInProcessAuth});
  client.Request().SetUsername(AUser);
  client.Request().SetPassword(APassword);
  TStreamed out;
  client.OnSSEMessage = [&](TObject*, const String& aMessage, bool&) {
    for (char16_t c : aMessage) out.Body += static_cast<char>(c);
  };
  try {
    client.GetSSE(FromUtf8(AURL), u"UTF-8");
  } catch (const EIdHTTPProtocolException& e) {
    out.Error = e.Message();
  }
  out.Code = client.ResponseCode();
  return out;
}

std::string URL(uint16_t APort) { return "http://127.0.0.1:" + std::to_string(APort) + "/ntlm/sse"; }

class NTLMServer : public ::testing::Test {
protected:
  void SetUp() override {
    FPort = test::StartApacheNTLM(FApache);
    ASSERT_NE(FPort, 0) << FApache.Output();
  }
  TDaemon FApache{"apache2"};
  uint16_t FPort = 0;
};

// The server offers Negotiate before NTLM; the own scheme answers the NTLM line.
TEST_F(NTLMServer, OwnSchemeRightAndWrongPassword) {
  const TStreamed right = Stream(URL(FPort), u"TESTDOM\\alice", u"s3cret");
  EXPECT_EQ(right.Code, 200) << ToUtf8(right.Error) << FApache.ReadFile("error.log");
  EXPECT_EQ(right.Body, DigestStreamBody);

  const TStreamed wrong = Stream(URL(FPort), u"TESTDOM\\alice", u"wrong");
  EXPECT_EQ(wrong.Code, 401);
  EXPECT_EQ(wrong.Error, u"HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(wrong.Body, "");
}

TEST_F(NTLMServer, SSECat) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-u", "TESTDOM\\alice:s3cret"}, {"--ntlm", "-u", "TESTDOM\\alice:s3cret"}}) {
    std::vector<std::string> args = options;
    args.push_back(URL(FPort));
    TChildProcess cat(VYN_SSECAT, args);
    EXPECT_EQ(cat.WaitForExit(10000), 0) << cat.Stderr();
    EXPECT_EQ(cat.Stdout(), DigestStreamBody) << options[0];
  }
  TChildProcess wrong(VYN_SSECAT, {"--ntlm", "-u", "TESTDOM\\alice:wrong", URL(FPort)});
  EXPECT_EQ(wrong.WaitForExit(10000), 1);
  EXPECT_NE(wrong.Stderr().find("401"), std::string::npos) << wrong.Stderr();
}

}  // namespace
}  // namespace vyn
