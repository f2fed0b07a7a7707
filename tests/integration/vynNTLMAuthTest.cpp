// Event streams behind NTLM: apache2 with mod_auth_gssapi and the gss-ntlmssp mechanism
// checks the password of "TESTDOM\alice". The server binds the three-message handshake
// to its connection, so a stream that arrives was authenticated on one kept-open
// connection. The component answers in GetSSE with hoInProcessAuth; ssecat -u and
// --ntlm do the same.
#include <gtest/gtest.h>

#include "vynChildProcess.h"
#include "vynDigestServers.h"
#include "vynHTTP.h"
#include "vynRaised.h"
#include "vynScriptedPeer.h"
#include "vynTrafficLog.h"

namespace vyn {
namespace {

using test::DigestStreamBody;
using test::TChildProcess;
using test::TDaemon;

struct TStreamed {
  std::string Body;
  int32_t Code = 0;
  String Error;
  std::vector<test::TLogEntry> Log;  // the traffic, with the connection's opening and close
};

// One GetSSE of AURL answering the server's challenge in the call, with the traffic logged.
TStreamed Stream(const std::string& AURL, const String& AUser, const String& APassword) {
  test::TLogFolder folder;
  TStreamed out;
  {
    TvynHTTP1Client client;
    client.LogOptions()->SetFileName(FromUtf8(folder.File("traffic.log")));
    client.SetLog(true);
    client.SetHTTPOptions(client.HTTPOptions() + TIdHTTPOptions{hoInProcessAuth});
    client.Request().SetUsername(AUser);
    client.Request().SetPassword(APassword);
    client.OnSSEMessage = [&](TObject*, const String& aMessage, bool&) {
      for (char16_t c : aMessage) out.Body += static_cast<char>(c);
    };
    try {
      client.GetSSE(FromUtf8(AURL), u"UTF-8");
    } catch (const EIdHTTPProtocolException& e) {
      out.Error = e.Message();
    }
    out.Code = client.ResponseCode();
  }
  out.Log = test::ParseTrafficLog(test::ReadWholeFile(folder.File("traffic.log")));
  return out;
}

// The connections and the Authorization headers' schemes, in the traffic's order.
std::vector<std::string> Exchange(const std::vector<test::TLogEntry>& ALog) {
  std::vector<std::string> out;
  for (const test::TLogEntry& e : ALog) {
    if (e.Kind == "Stat") out.push_back(e.Data);
    const size_t at = e.Kind == "Sent" ? e.Data.find("Authorization: ") : std::string::npos;
    if (at != std::string::npos) out.push_back(e.Data.substr(at, e.Data.find(' ', at + 15) - at));
  }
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
  // Type 1 and Type 3 on the connection that then carries the stream.
  EXPECT_EQ(Exchange(right.Log), (std::vector<std::string>{"Connected.", "Authorization: NTLM",
                                                           "Authorization: NTLM", "Disconnected."}));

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

// A proxy asking NTLM with 407: the engine answers with Proxy-Authorization on one
// connection and the stream comes through; a wrong password ends in the 407 error.
TEST_F(NTLMServer, ProxyAsksWith407) {
  for (const auto& [password, code] : {std::pair{u"s3cret", 200}, std::pair{u"wrong", 407}}) {
    TvynHTTP1Client client;
    client.SetHTTPOptions(client.HTTPOptions() + TIdHTTPOptions{hoInProcessAuth});
    client.ProxyParams().SetProxyServer(u"127.0.0.1");
    client.ProxyParams().SetProxyPort(FPort);
    client.ProxyParams().SetProxyUsername(u"TESTDOM\\alice");
    client.ProxyParams().SetProxyPassword(password);
    std::string body;
    client.OnSSEMessage = [&](TObject*, const String& aMessage, bool&) {
      for (char16_t c : aMessage) body += static_cast<char>(c);
    };
    String error;
    try {
      client.GetSSE(FromUtf8("http://127.0.0.1:" + std::to_string(FPort) + "/open/sse"), u"UTF-8");
    } catch (const EIdHTTPProtocolException& e) {
      error = e.Message();
    }
    EXPECT_EQ(client.ResponseCode(), code) << ToUtf8(error) << FApache.ReadFile("error.log");
    EXPECT_EQ(body, code == 200 ? DigestStreamBody : "");
  }
}

// A malformed challenge ends the request with its own error before anything more is
// sent, whatever shape it has.
TEST(NTLMMalformedChallenge, EndsTheRequestWithItsError) {
  struct Case {
    std::string Challenge, Error;
  };
  const Case cases[] = {
      {"TlRM*VNT", "EIdNTLMChallengeError: NTLM challenge is not valid Base64 text"},
      // "NTLMSSP", 0, type 2 and nothing more: 12 bytes.
      {"TlRMTVNTUAACAAAA", "EIdNTLMChallengeError: NTLM challenge message is too short: 12 bytes, at least 48 expected"},
  };
  for (const Case& c : cases) {
    test::TScriptedPeer peer;
    const std::string head = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nWWW-Authenticate: NTLM";
    peer.ReadUntil("\r\n\r\n").Write(head + "\r\n\r\n").ReadUntil("\r\n\r\n");
    peer.Write(head + " " + c.Challenge + "\r\n\r\n").ReadUntilClose();
    peer.Start();
    {
      TvynHTTP1Client client;
      client.SetHTTPOptions(client.HTTPOptions() + TIdHTTPOptions{hoInProcessAuth});
      client.Request().SetUsername(u"TESTDOM\\alice");
      client.Request().SetPassword(u"s3cret");
      EXPECT_EQ(test::Raised([&] { client.GetSSE(FromUtf8("http://127.0.0.1:" + std::to_string(peer.Port()) + "/sse"),
                                                 u"UTF-8"); }),
                c.Error);
    }
    EXPECT_TRUE(peer.Join());
    EXPECT_TRUE(peer.Errors().empty());
    const std::string sent = peer.Received();
    EXPECT_NE(sent.find("Authorization: NTLM TlRMTVNTUAABAAAAB7IAAA"), std::string::npos) << sent;
  }
}

}  // namespace
}  // namespace vyn
