// Event streams behind Digest authentication: the component answers the challenge of
// each real server through GetSSE with hoInProcessAuth and streams the body, a wrong
// password ends in the 401 error; ssecat -u does the same. Scripted peers show the exact
// answer to qop=auth-int and to several Digest lines.
#include <gtest/gtest.h>

#include "vynAuthStream.h"
#include "vynBuildTree.h"
#include "vynChildProcess.h"
#include "vynDigestServers.h"
#include "vynHTTP.h"
#include "vynIdAuthenticationDigest.h"
#include "vynRaised.h"
#include "vynScriptedPeer.h"
#include "vynStreams.h"

namespace vyn {
namespace {

using test::DigestStreamBody;
using test::TChildProcess;
using test::TDaemon;

using TStreamed = test::TAuthStreamed;

// One GetSSE of AURL as user alice, answering the server's challenge in the call.
TStreamed Stream(TvynHTTP1Client& AClient, const std::string& AURL, const String& APassword) {
  return test::StreamWithCredentials(AClient, AURL, u"alice", APassword);
}

TStreamed Stream(const std::string& AURL, const String& APassword) {
  TvynHTTP1Client client;
  return Stream(client, AURL, APassword);
}

// The right password streams the whole body.
void ExpectStreams(const std::string& AURL) {
  const TStreamed right = Stream(AURL, u"s3cret");
  EXPECT_EQ(right.Code, 200) << AURL << ": " << ToUtf8(right.Error);
  EXPECT_EQ(right.Body, DigestStreamBody) << AURL;
}

// A wrong password ends in the 401 error once the retries are used up (lighttpd holds
// each refusal back for a second).
void ExpectRefused(const std::string& AURL) {
  const TStreamed wrong = Stream(AURL, u"wrong");
  EXPECT_EQ(wrong.Code, 401) << AURL;
  EXPECT_EQ(wrong.Error, u"HTTP/1.1 401 Unauthorized") << AURL;
  EXPECT_EQ(wrong.Body, "") << AURL;
}

// ssecat with these options before the URL: its output and exit status.
void ExpectSSECatStreams(std::vector<std::string> AArgs, const std::string& AURL) {
  AArgs.push_back(AURL);
  TChildProcess cat(VYN_SSECAT, AArgs);
  EXPECT_EQ(cat.WaitForExit(10000), 0) << AURL << ": " << cat.Stderr();
  EXPECT_EQ(cat.Stdout(), DigestStreamBody) << AURL;
}

std::string URL(uint16_t APort, const std::string& APath) {
  return "http://127.0.0.1:" + std::to_string(APort) + APath;
}

TEST(DigestServers, Apache2MD5WithQopAuth) {
  TDaemon apache("apache2");
  const uint16_t port = test::StartApacheDigest(apache);
  ASSERT_NE(port, 0);
  ExpectStreams(URL(port, "/digest/sse"));
  ExpectRefused(URL(port, "/digest/sse"));
  // A second stream on the same component obtains a fresh challenge for its answer.
  TvynHTTP1Client client;
  for (int i = 0; i < 2; ++i) {
    const TStreamed again = Stream(client, URL(port, "/digest/sse"), u"s3cret");
    EXPECT_EQ(again.Body, DigestStreamBody) << "stream " << i << ": " << ToUtf8(again.Error);
  }
  ExpectSSECatStreams({"-u", "alice:s3cret"}, URL(port, "/digest/sse"));
  ExpectSSECatStreams({"--digest", "-u", "alice:s3cret"}, URL(port, "/digest/sse"));
}

// Credentials beyond ASCII go as UTF-8, as the server's UTF-8 user files hold them:
// Basic as its Base64, Digest hashed. apache2 does not read "username*", the form a
// Digest user name beyond ASCII takes (lighttpd below does): here the Digest user name
// is ASCII, the password not.
TEST(DigestServers, Apache2NonASCIICredentials) {
  TDaemon apache("apache2");
  const uint16_t port = test::StartApacheDigest(apache);
  ASSERT_NE(port, 0);
  const String ivan = u"\u0438\u0432\u0430\u043D", parol = u"\u043F\u0430\u0440\u043E\u043B\u044C";
  struct Case {
    std::string Path;
    String User, Password;
    int32_t Code;
  };
  const Case cases[] = {
      {"/basic/sse", ivan, parol, 200},  {"/basic/sse", ivan, u"parol", 401},
      {"/basic/sse", u"alice", u"s3cret", 200}, {"/digest/sse", u"bob", parol, 200},
      {"/digest/sse", u"bob", u"?????", 401},
  };
  for (const Case& c : cases) {
    TvynHTTP1Client client;
    const TStreamed streamed = test::StreamWithCredentials(client, URL(port, c.Path), c.User, c.Password);
    EXPECT_EQ(streamed.Code, c.Code) << c.Path << " " << ToUtf8(c.User) << ":" << ToUtf8(c.Password) << " "
                                     << ToUtf8(streamed.Error) << apache.ReadFile("error.log");
    EXPECT_EQ(streamed.Body, c.Code == 200 ? DigestStreamBody : "") << c.Path;
  }
  ExpectSSECatStreams({"-u", "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD:\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"},
                      URL(port, "/basic/sse"));
  ExpectSSECatStreams({"--digest", "-u", "bob:\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"},
                      URL(port, "/digest/sse"));
}

TEST(DigestServers, LighttpdMD5SHA256AndSHA512_256) {
  TDaemon lighttpd("lighttpd");
  const uint16_t port = test::StartLighttpdDigest(lighttpd);
  ASSERT_NE(port, 0);
  // A user name beyond ASCII goes as "username*", hashed as UTF-8 with the password.
  for (const char* path : {"/md5/sse", "/sha256/sse"}) {
    for (const auto& [password, code] : {std::pair{u"\u043F\u0430\u0440\u043E\u043B\u044C", 200}, std::pair{u"??????", 401}}) {
      TvynHTTP1Client client;
      const TStreamed streamed = test::StreamWithCredentials(client, URL(port, path), u"\u0438\u0432\u0430\u043D", password);
      EXPECT_EQ(streamed.Code, code) << path << ": " << ToUtf8(streamed.Error) << lighttpd.ReadFile("error.log")
                                     << lighttpd.ReadFile("plain.user");
      EXPECT_EQ(streamed.Body, code == 200 ? DigestStreamBody : "") << path;
    }
  }
  ExpectSSECatStreams({"--digest", "-u", "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD:\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"},
                      URL(port, "/sha256/sse"));
  for (const char* path : {"/md5/sse", "/sha256/sse", "/sha512-256/sse", "/both/sse"}) ExpectStreams(URL(port, path));
  ExpectRefused(URL(port, "/sha256/sse"));
  ExpectSSECatStreams({"-u", "alice:s3cret"}, URL(port, "/sha256/sse"));
  ExpectSSECatStreams({"-u", "alice:s3cret"}, URL(port, "/both/sse"));
}

// MD5-sess without qop needs the client nonce sent for the session key.
TEST(DigestServers, HttpAuthMD5SessAndNoQop) {
  for (const char* mode : {"md5-sess", "no-qop", "md5-sess-no-qop"}) {
    TDaemon node("nodejs");
    const uint16_t port = test::StartHttpAuthDigest(node, mode);
    ASSERT_NE(port, 0) << mode;
    ExpectStreams(URL(port, "/sse"));
    ExpectRefused(URL(port, "/sse"));
    ExpectSSECatStreams({"-u", "alice:s3cret"}, URL(port, "/sse"));
  }
}

// Digest with the client nonce c0ffee, so that the exact answer can be checked.
class TFixedCNonceDigest : public TIdDigestAuthentication {
protected:
  String NewCNonce() override { return u"c0ffee"; }
};

// A scripted server: a 401 with AChallenges, then the stream to the answer. The
// second request's Authorization value.
std::string AnswerTo(const std::string& AChallenges) {
  test::TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 401 Unauthorized\r\n" + AChallenges + "Content-Length: 0\r\n\r\n")
      .ReadUntil("\r\n\r\n")
      .Write(std::string("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n") +
             DigestStreamBody)
      .Close();
  peer.Start();
  TvynHTTP1Client client;
  client.OnSelectAuthorization = [](TObject*, TIdAuthenticationClass& AClass, const TIdHeaderList&) {
    AClass = TIdAuthenticationClass::Of<TFixedCNonceDigest>();
  };
  const TStreamed streamed = Stream(client, URL(peer.Port(), "/sse"), u"s3cret");
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(streamed.Body, DigestStreamBody) << ToUtf8(streamed.Error);
  const std::string received = peer.Received();
  const std::string key = "\r\nAuthorization: ";
  const size_t at = received.find(key);
  if (at == std::string::npos) return "(none)";
  return received.substr(at + key.size(), received.find("\r\n", at + key.size()) - at - key.size());
}

// No packaged server offers qop=auth-int: the answer hashes the (empty) body of a GET
// into A2.
TEST(DigestScripted, QopAuthInt) {
  EXPECT_EQ(AnswerTo("WWW-Authenticate: Digest realm=\"test\", nonce=\"n1\", qop=\"auth-int\", opaque=\"op\"\r\n"),
            "Digest username=\"alice\", realm=\"test\", nonce=\"n1\", algorithm=\"MD5\", uri=\"/sse\", "
            "qop=\"auth-int\", nc=00000001, cnonce=\"c0ffee\", response=\"3c702ba9cc6851f31fd5ac46c98c43f5\", "
            "opaque=\"op\"");
}

// qop=auth-int over a POST: the answer hashes the body as it is sent, binary bytes and
// all (the expected response computed apart from the library).
TEST(DigestScripted, QopAuthIntHashesThePostedBody) {
  const std::string body("x=1&y=\xff+z");
  test::TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Read(9)
      .Write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"test\", nonce=\"n1\", "
             "qop=\"auth-int\"\r\nContent-Length: 0\r\n\r\n")
      .ReadUntil("\r\n\r\n")
      .Read(9)
      .Write(std::string("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n") +
             DigestStreamBody)
      .Close();
  peer.Start();
  TvynHTTP1Client client;
  // HTTP/1.1 for the POST too, so that the answer goes on the same connection.
  client.SetHTTPOptions(client.HTTPOptions() + TIdHTTPOptions{hoInProcessAuth, hoKeepOrigProtocol});
  client.Request().SetUsername(u"alice");
  client.Request().SetPassword(u"s3cret");
  client.OnSelectAuthorization = [](TObject*, TIdAuthenticationClass& AClass, const TIdHeaderList&) {
    AClass = TIdAuthenticationClass::Of<TFixedCNonceDigest>();
  };
  std::string streamed;
  client.OnSSEMessage = [&](TObject*, const String& aMessage, bool&) {
    for (char16_t c : aMessage) streamed += static_cast<char>(c);
  };
  client.SetReadTimeout(10000);
  TMemoryStream source;
  source.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  const std::string error = test::Raised([&] { client.RequestSSE(u"POST", FromUtf8(URL(peer.Port(), "/sse")), &source, u"UTF-8"); });
  EXPECT_EQ(error, "(none)");
  EXPECT_TRUE(peer.Join());
  EXPECT_TRUE(peer.Errors().empty()) << peer.Errors().front() << "\n" << peer.Received();
  EXPECT_EQ(streamed, DigestStreamBody);
  const std::string received = peer.Received();
  EXPECT_NE(received.find("\r\nAuthorization: Digest username=\"alice\", realm=\"test\", nonce=\"n1\", "
                          "algorithm=\"MD5\", uri=\"/sse\", qop=\"auth-int\", nc=00000001, cnonce=\"c0ffee\", "
                          "response=\"a0228cae6e60171e5227467e649a39e8\"\r\n"),
            std::string::npos)
      << received;
}

// A Digest challenge without a nonce is refused with its error; nothing more is sent.
TEST(DigestScripted, ChallengeWithoutNonceIsRefused) {
  test::TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"test\", qop=\"auth\"\r\n"
             "Content-Length: 0\r\n\r\n")
      .ReadUntilClose();
  peer.Start();
  TChildProcess cat(VYN_SSECAT, {"-u", "alice:s3cret", URL(peer.Port(), "/sse")});
  EXPECT_EQ(cat.WaitForExit(5000), 1);
  EXPECT_NE(cat.Stderr().find("Digest challenge has no nonce"), std::string::npos) << cat.Stderr();
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(peer.Received().find("Authorization"), std::string::npos) << peer.Received();
}

// Several Digest lines: the first one the library can answer is, keeping the header's
// layout with that algorithm's name.
TEST(DigestScripted, SeveralDigestLinesAnswerTheFirstUsable) {
  EXPECT_EQ(AnswerTo("WWW-Authenticate: Digest realm=\"test\", nonce=\"n2\", qop=\"auth\", algorithm=SHA-999\r\n"
                     "WWW-Authenticate: Digest realm=\"test\", nonce=\"n2\", qop=\"auth\", algorithm=SHA-256\r\n"
                     "WWW-Authenticate: Digest realm=\"test\", nonce=\"n2\", qop=\"auth\", algorithm=MD5\r\n"),
            "Digest username=\"alice\", realm=\"test\", nonce=\"n2\", algorithm=\"SHA-256\", uri=\"/sse\", "
            "qop=\"auth\", nc=00000001, cnonce=\"c0ffee\", "
            "response=\"d28cafb2987219fcd7615d0a26c8e0995969eb41fb1ab4e7103a35a0fa2c161d\"");
}

// --digest leaves a Basic challenge unanswered; -u answers it.
TEST(DigestScripted, SSECatDigestOnlyAnswersDigest) {
  test::TScriptedPeer peer;
  peer.ReadUntil("\r\n\r\n")
      .Write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n")
      .Close();
  peer.Start();
  TChildProcess cat(VYN_SSECAT, {"--digest", "-u", "alice:s3cret", URL(peer.Port(), "/sse")});
  EXPECT_EQ(cat.WaitForExit(5000), 1);
  EXPECT_EQ(cat.Stderr(), "ssecat: HTTP/1.1 401 Unauthorized (" + URL(peer.Port(), "/sse") + ")\n");
  EXPECT_TRUE(peer.Join());
  EXPECT_EQ(peer.Received().find("Authorization"), std::string::npos);
}

}  // namespace
}  // namespace vyn
