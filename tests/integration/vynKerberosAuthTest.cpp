// Event streams behind Kerberos: apache2 with mod_auth_gssapi offers Negotiate alone and
// checks tickets of an MIT KDC's realm with its service keys. The security interface's
// "Negotiate" package answers, for the service HTTP@host of the URL, with the current
// user's ticket or with one got for a user name and password; so does ssecat
// --negotiate with -u : or -u USER@REALM:PASSWORD.
#include <gtest/gtest.h>

#include "vynAuthStream.h"
#include "vynBuildTree.h"
#include "vynChildProcess.h"
#include "vynDigestServers.h"
#include "vynHTTP.h"
#include "vynIdAuthenticationSSPI.h"
#include "vynKerberos.h"
#include "vynRaised.h"
#include "vynScriptedPeer.h"

namespace vyn {
namespace {

using test::DigestStreamBody;
using test::TChildProcess;

// No ticket in the cache, and a password the realm refuses: the errors of the calls that
// wanted a ticket.
constexpr char kNoCredentials[] =
    "ESSPIException: SSPI AcquireCredentialsHandleW returns error #-2146893042(0x8009030E): No credentials are "
    "available in the security package";
constexpr char kLogonFailed[] =
    "ESSPIException: SSPI InitializeSecurityContextW returns error #-2146893044(0x8009030C): The logon attempt failed";

class KerberosServer : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(FindAuthScheme(u"Negotiate"), TIdAuthenticationClass::Of<TIdSSPINTLMAuthentication>())
        << "no security interface: install gss-ntlmssp and libgssapi-krb5-2";
    ASSERT_TRUE(FRealm.Start());
    FPort = test::StartApacheKerberos(FApache, FRealm);
    ASSERT_NE(FPort, 0) << FApache.Output();
  }
  std::string URL(const std::string& AHost = "127.0.0.1") const {
    return "http://" + AHost + ":" + std::to_string(FPort) + "/krb/sse";
  }

  test::TKerberosRealm FRealm;
  test::TDaemon FApache{"apache2"};
  uint16_t FPort = 0;
};

// StreamLogged, and what it raised other than the server's refusal.
struct TStreamed {
  test::TLoggedStream Streamed;
  std::string Raised;
};

TStreamed Stream(const std::string& AURL, const String& AUser, const String& APassword) {
  TStreamed out;
  out.Raised = test::Raised([&] { out.Streamed = test::StreamLogged(AURL, AUser, APassword); });
  return out;
}

// One connection, and one request on it with a Negotiate token.
std::vector<std::string> OneToken() { return {"Connected.", "Authorization: Negotiate", "Disconnected."}; }

// The current user's ticket, for the service of either host name: one request with a
// Negotiate token, and the stream.
TEST_F(KerberosServer, CurrentUsersTicket) {
  ASSERT_TRUE(FRealm.Kinit("alice", "alice-pw"));
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const TStreamed s = Stream(URL(host), u"", u"");
    EXPECT_EQ(s.Raised, "(none)") << host;
    EXPECT_EQ(s.Streamed.Code, 200) << host << ToUtf8(s.Streamed.Error) << FApache.ReadFile("error.log");
    EXPECT_EQ(s.Streamed.Body, DigestStreamBody) << host;
    EXPECT_EQ(test::Exchange(s.Streamed.Log), OneToken()) << host;
  }
  // Without a ticket there is nothing to answer with.
  FRealm.Kdestroy();
  EXPECT_EQ(Stream(URL(), u"", u"").Raised, kNoCredentials);
}

// A user name and password get a ticket of their own, with no ticket in the cache; the
// realm refuses a wrong password.
TEST_F(KerberosServer, UserNameAndPassword) {
  for (const String& user : {String(u"alice@VYN.TEST"), String(u"VYN.TEST\\alice")}) {
    const TStreamed s = Stream(URL(), user, u"alice-pw");
    EXPECT_EQ(s.Raised, "(none)") << ToUtf8(user);
    EXPECT_EQ(s.Streamed.Code, 200) << ToUtf8(user) << ToUtf8(s.Streamed.Error) << FApache.ReadFile("error.log");
    EXPECT_EQ(s.Streamed.Body, DigestStreamBody);
  }
  EXPECT_EQ(Stream(URL(), u"alice@VYN.TEST", u"wrong").Raised, kLogonFailed);
}

// A server that answers the token with a bare Negotiate challenge has refused it: the
// request ends with the 401 after that one answer.
TEST_F(KerberosServer, RefusedTicketEndsWithThe401) {
  ASSERT_TRUE(FRealm.Kinit("alice", "alice-pw"));
  const std::string challenge =
      "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nWWW-Authenticate: Negotiate\r\n\r\n";
  test::TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n").Write(challenge).ReadUntil("\r\n\r\n").Write(challenge).ReadUntilClose();
  peer.Start();
  const TStreamed refused = Stream("http://127.0.0.1:" + std::to_string(peer.Port()) + "/sse", u"", u"");
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(refused.Raised, "(none)");
  EXPECT_EQ(refused.Streamed.Code, 401);
  EXPECT_EQ(test::Exchange(refused.Streamed.Log), OneToken());
}

TEST_F(KerberosServer, SSECat) {
  ASSERT_TRUE(FRealm.Kinit("alice", "alice-pw"));
  for (const std::vector<std::string>& options : {std::vector<std::string>{"--negotiate", "-u", ":"},
                                                  {"-u", ":"},
                                                  {"--negotiate", "-u", "alice@VYN.TEST:alice-pw"}}) {
    std::vector<std::string> args = options;
    args.push_back(URL("localhost"));
    TChildProcess cat(VYN_SSECAT, args);
    EXPECT_EQ(cat.WaitForExit(10000), 0) << cat.Stderr();
    EXPECT_EQ(cat.Stdout(), DigestStreamBody) << options[0] << " " << options.back();
  }
  // Negotiate is the only scheme offered: --ntlm answers nothing.
  TChildProcess ntlm(VYN_SSECAT, {"--ntlm", "-u", ":", URL()});
  EXPECT_EQ(ntlm.WaitForExit(10000), 1);
  EXPECT_NE(ntlm.Stderr().find("401"), std::string::npos) << ntlm.Stderr();
  FRealm.Kdestroy();
  TChildProcess wrong(VYN_SSECAT, {"--negotiate", "-u", "alice@VYN.TEST:wrong", URL()});
  EXPECT_EQ(wrong.WaitForExit(10000), 1);
  EXPECT_EQ(wrong.Stderr(), "ssecat: " + std::string(kLogonFailed).substr(16) + "\n");
}

}  // namespace
}  // namespace vyn
