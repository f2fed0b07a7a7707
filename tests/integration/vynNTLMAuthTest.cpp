// Event streams behind NTLM: apache2 with mod_auth_gssapi and the gss-ntlmssp mechanism
// checks the password of "TESTDOM\alice". The server binds the three-message handshake
// to its connection, so a stream that arrives was authenticated on one kept-open
// connection. The component answers in GetSSE with hoInProcessAuth, through the own
// scheme and through the security interface's; ssecat -u and --ntlm do the same.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vynAuthStream.h"
#include "vynBuildTree.h"
#include "vynChildProcess.h"
#include "vynDigestServers.h"
#include "vynHTTP.h"
#include "vynIdAuthenticationNTLM.h"
#include "vynIdAuthenticationSSPI.h"
#include "vynRaised.h"
#include "vynScriptedPeer.h"

namespace vyn {
namespace {

using test::DigestStreamBody;
using test::TChildProcess;
using test::TDaemon;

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

// The own scheme: version 1 responses.
TEST_F(NTLMServer, OwnSchemeRightAndWrongPassword) {
  const auto own = TIdAuthenticationClass::Of<TIdNTLMAuthentication>();
  const test::TLoggedStream right = test::StreamLogged(URL(FPort), u"TESTDOM\\alice", u"s3cret", own);
  EXPECT_EQ(right.Code, 200) << ToUtf8(right.Error) << FApache.ReadFile("error.log");
  EXPECT_EQ(right.Body, DigestStreamBody);
  // Type 1 and Type 3 on the connection that then carries the stream.
  EXPECT_EQ(test::Exchange(right.Log), (std::vector<std::string>{"Connected.", "Authorization: NTLM",
                                                           "Authorization: NTLM", "Disconnected."}));

  const test::TLoggedStream wrong = test::StreamLogged(URL(FPort), u"TESTDOM\\alice", u"wrong", own);
  EXPECT_EQ(wrong.Code, 401);
  EXPECT_EQ(wrong.Error, u"HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(wrong.Body, "");

  // Without the domain the server refuses the handshake, and the scheme gives up: the
  // call ends with the refusal, not as a stream that ended.
  const test::TLoggedStream refused = test::StreamLogged(URL(FPort), u"alice", u"s3cret", own);
  EXPECT_EQ(refused.Code, 401);
  EXPECT_EQ(refused.Error, u"HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(refused.Body, "");
}

// The server offers Negotiate before NTLM: the security interface's scheme takes the
// Negotiate line and answers with "NTLM " headers, tokens from the mechanism.
TEST_F(NTLMServer, SecurityInterfaceAnswersNegotiateWithNTLM) {
  ASSERT_EQ(FindAuthScheme(u"Negotiate"), TIdAuthenticationClass::Of<TIdSSPINTLMAuthentication>())
      << "no security interface: install gss-ntlmssp and libgssapi-krb5-2";
  const test::TLoggedStream right = test::StreamLogged(URL(FPort), u"TESTDOM\\alice", u"s3cret");
  EXPECT_EQ(right.Code, 200) << ToUtf8(right.Error) << FApache.ReadFile("error.log");
  EXPECT_EQ(right.Body, DigestStreamBody);
  EXPECT_EQ(test::Exchange(right.Log), (std::vector<std::string>{"Connected.", "Authorization: NTLM",
                                                           "Authorization: NTLM", "Disconnected."}));
  const test::TLoggedStream wrong = test::StreamLogged(URL(FPort), u"TESTDOM\\alice", u"wrong");
  EXPECT_EQ(wrong.Code, 401);
  EXPECT_EQ(wrong.Error, u"HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(wrong.Body, "");
}

// A password beyond ASCII, through either scheme: its hash is taken over its Unicode
// form, as the server's UTF-8 user file gives it. (The server does not take a user name
// beyond ASCII from that file, whoever the client.)
TEST_F(NTLMServer, NonASCIIPassword) {
  const String user = u"TESTDOM\\bob", password = u"\u043F\u0430\u0440\u043E\u043B\u044C";
  for (const auto scheme : {TIdAuthenticationClass::Of<TIdNTLMAuthentication>(),
                            TIdAuthenticationClass::Of<TIdSSPINTLMAuthentication>()}) {
    const test::TLoggedStream right = test::StreamLogged(URL(FPort), user, password, scheme);
    EXPECT_EQ(right.Code, 200) << ToUtf8(scheme.ClassName()) << ": " << ToUtf8(right.Error)
                               << FApache.ReadFile("error.log");
    EXPECT_EQ(right.Body, DigestStreamBody) << ToUtf8(scheme.ClassName());
    const test::TLoggedStream wrong = test::StreamLogged(URL(FPort), user, u"??????", scheme);
    EXPECT_EQ(wrong.Code, 401) << ToUtf8(scheme.ClassName());
  }
}

// Without a user name the security interface's scheme authenticates as the current
// user: the mechanism's user file and the user and domain it is told in the environment.
TEST_F(NTLMServer, SecurityInterfaceAsTheCurrentUser) {
  ::setenv("NTLM_USER_FILE", FApache.Path("ntlm_users").c_str(), 1);
  ::setenv("NTLMUSER", "alice", 1);
  ::setenv("NETBIOS_DOMAIN_NAME", "TESTDOM", 1);
  const test::TLoggedStream current = test::StreamLogged(URL(FPort), u"", u"");
  ::unsetenv("NTLM_USER_FILE");
  ::unsetenv("NTLMUSER");
  ::unsetenv("NETBIOS_DOMAIN_NAME");
  EXPECT_EQ(current.Code, 200) << ToUtf8(current.Error) << FApache.ReadFile("error.log");
  EXPECT_EQ(current.Body, DigestStreamBody);
}

// With either implementation (VYN_NTLM=own chooses the library's own).
TEST_F(NTLMServer, SSECat) {
  for (const char* implementation : {"", "own"}) {
    ::setenv("VYN_NTLM", implementation, 1);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-u", "TESTDOM\\alice:s3cret"}, {"--ntlm", "-u", "TESTDOM\\alice:s3cret"}}) {
      std::vector<std::string> args = options;
      args.push_back(URL(FPort));
      TChildProcess cat(VYN_SSECAT, args);
      EXPECT_EQ(cat.WaitForExit(10000), 0) << cat.Stderr();
      EXPECT_EQ(cat.Stdout(), DigestStreamBody) << options[0] << " " << implementation;
    }
  }
  ::unsetenv("VYN_NTLM");
  TChildProcess wrong(VYN_SSECAT, {"--ntlm", "-u", "TESTDOM\\alice:wrong", URL(FPort)});
  EXPECT_EQ(wrong.WaitForExit(10000), 1);
  EXPECT_NE(wrong.Stderr().find("401"), std::string::npos) << wrong.Stderr();
  // A user name without its domain, which the own scheme gives up on.
  ::setenv("VYN_NTLM", "own", 1);
  TChildProcess refused(VYN_SSECAT, {"-u", "alice:s3cret", URL(FPort)});
  const int status = refused.WaitForExit(10000);
  ::unsetenv("VYN_NTLM");
  EXPECT_EQ(status, 1) << refused.Stderr();
  EXPECT_EQ(refused.Stderr(), "ssecat: HTTP/1.1 401 Unauthorized (" + URL(FPort) + ")\n");
  EXPECT_EQ(refused.Stdout(), "");
}

// Without the GSSAPI library, or without its NTLM mechanism, there is no security
// interface: the own scheme serves, without an error (its Type 1 goes out, flags 0xB207).
TEST_F(NTLMServer, WithoutTheSecurityInterfaceTheOwnSchemeServes) {
  FApache.WriteFile("no-mechanisms.conf", "");
  test::TLogFolder folder;
  for (const auto& [name, value] : {std::pair{"VYN_GSSAPI_LIBRARY", FApache.Path("missing/libgssapi_krb5.so.2")},
                                    std::pair{"GSS_MECH_CONFIG", FApache.Path("no-mechanisms.conf")}}) {
    ::setenv(name, value.c_str(), 1);
    const std::string trace = folder.File(std::string(name) + ".log");
    TChildProcess cat(VYN_SSECAT, {"--trace", trace, "-u", "TESTDOM\\alice:s3cret", URL(FPort)});
    const int status = cat.WaitForExit(10000);
    ::unsetenv(name);
    EXPECT_EQ(status, 0) << name << ": " << cat.Stderr();
    EXPECT_EQ(cat.Stderr(), "") << name;
    EXPECT_EQ(cat.Stdout(), DigestStreamBody) << name;
    EXPECT_NE(test::ReadWholeFile(trace).find("Authorization: NTLM TlRMTVNTUAABAAAAB7IAAA"), std::string::npos)
        << name;
  }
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

// 60 bytes: flags 0x00810205, the target information "NbDomainName TE" and its end, but
// an empty target name. The NTLM mechanism cannot take it (it crashes the process).
constexpr char kNoTargetName[] = "TlRMTVNTUAACAAAAAAAAADAAAAAFAoEAASNFZ4mrze8AAAAAAAAAAAwADAAwAAAAAgAEAFQARQAAAAAA";
// 48 bytes: flags 0x00810205 (a target of type domain, target information) with both
// fields empty. The mechanism crashes on it too.
constexpr char kTargetTypeWithoutName[] = "TlRMTVNTUAACAAAAAAAAADAAAAAFAoEAASNFZ4mrze8AAC0AAAAAAAAAAAAAADAAAAAABABUAEUAAAAAAA==";
constexpr char kNoTargetNameError[] = "NTLM challenge has target information or a target type but no target name";

// A malformed challenge ends the request with its own error before anything more is
// sent, whatever its shape and whichever scheme reads it.
TEST(NTLMMalformedChallenge, EndsTheRequestWithItsError) {
  struct Case {
    std::string Challenge, Error;
  };
  const Case cases[] = {
      {"TlRM*VNT", "EIdNTLMChallengeError: NTLM challenge is not valid Base64 text"},
      {kNoTargetName, "EIdNTLMChallengeError: " + std::string(kNoTargetNameError)},
      // "NTLMSSP", 0, type 2 and nothing more: 12 bytes.
      {"TlRMTVNTUAACAAAA", "EIdNTLMChallengeError: NTLM challenge message is too short: 12 bytes, at least 48 expected"},
  };
  for (const auto scheme : {TIdAuthenticationClass::Of<TIdNTLMAuthentication>(),
                            TIdAuthenticationClass::Of<TIdSSPINTLMAuthentication>()}) {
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
        client.OnSelectAuthorization = [&](TObject*, TIdAuthenticationClass& AClass, const TIdHeaderList&) {
          AClass = scheme;
        };
        const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/sse";
        EXPECT_EQ(test::Raised([&] { client.GetSSE(FromUtf8(url), u"UTF-8"); }), c.Error) << ToUtf8(scheme.ClassName());
      }
      EXPECT_TRUE(peer.Join());
      EXPECT_TRUE(peer.Errors().empty());
      // The Type 1 message went with the second request.
      const std::string sent = peer.Received();
      EXPECT_NE(sent.find("Authorization: NTLM TlRMTVNTUAABAAAA"), std::string::npos) << sent;
    }
  }
}

// A Type 2 that the NTLM mechanism cannot take never reaches it: ssecat, with the
// mechanism serving NTLM, ends with the challenge's error, from a server's 401 and from
// a proxy's 407 alike.
TEST(NTLMMalformedChallenge, NeverReachesTheMechanism) {
  ASSERT_EQ(FindAuthScheme(u"NTLM"), TIdAuthenticationClass::Of<TIdSSPINTLMAuthentication>())
      << "no security interface: install gss-ntlmssp and libgssapi-krb5-2";
  for (const bool proxy : {false, true}) {
    for (const char* challenge : {kNoTargetName, kTargetTypeWithoutName}) {
      const std::string status = proxy ? "407 Proxy Authentication Required" : "401 Unauthorized";
      const std::string head = "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\n" +
                               (proxy ? "Proxy-Authenticate" : "WWW-Authenticate") + ": NTLM";
      test::TScriptedPeer peer;
      peer.ReadUntil("\r\n\r\n").Write(head + "\r\n\r\n").ReadUntil("\r\n\r\n");
      peer.Write(head + " " + challenge + "\r\n\r\n").ReadUntilClose();
      peer.Start();
      const std::string port = std::to_string(peer.Port());
      const std::vector<std::string> args =
          proxy ? std::vector<std::string>{"--proxy", "http://127.0.0.1:" + port, "--proxy-user", "TESTDOM\\alice:s3cret",
                                           "http://127.0.0.1:1/sse"}
                : std::vector<std::string>{"-u", "TESTDOM\\alice:s3cret", "http://127.0.0.1:" + port + "/sse"};
      TChildProcess cat(VYN_SSECAT, args);
      EXPECT_EQ(cat.WaitForExit(10000), 1) << (proxy ? "proxy: " : "server: ") << cat.Stderr();
      EXPECT_NE(cat.Stderr().find(kNoTargetNameError), std::string::npos) << cat.Stderr();
      EXPECT_TRUE(peer.Join());
      EXPECT_NE(peer.Received().find("Authorization: NTLM TlRMTVNTUAABAAAA"), std::string::npos) << peer.Received();
    }
  }
}

}  // namespace
}  // namespace vyn
