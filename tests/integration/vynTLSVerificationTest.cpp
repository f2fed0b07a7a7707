// Certificate verification end to end: HTTP GETs over the OpenSSL handler against
// openssl s_server (-www) serving the chains of the test PKI, with verification on and
// off. Names are looked up through the loopback resolver.
#include <gtest/gtest.h>

#include <stdexcept>

#include "vynIdCustomTransparentProxy.h"
#include "vynIdHTTP.h"
#include "vynIdSSLOpenSSL.h"
#include "vynLoopbackResolver.h"
#include "vynOpenSSLPeer.h"
#include "vynRecordingStream.h"

namespace vyn {
namespace {

using test::TOpenSSLServer;
using test::TTestCertificates;
using test::TTestIdentity;

// The fixed prefix of every refusal caused by a failed verification. Each case appends the reason,
// depth and subject.
const String kRefused = u"Error connecting with SSL.\r\nerror:0A000086:SSL routines::certificate verify failed\r\n";

struct TFetch {
  std::string Body;
  // ConnectError tells which of the two kinds of error set this text.
  String Error;  // the text of an EIdOSSLConnectError, else of any other error
  bool ConnectError = false;
};

struct TFetchOptions {
  bool Verify = true;
  // The path of the trusted-roots file handed to SetRootCertFile.
  std::string Roots;
  int32_t Depth = 0;
  // It returns the library's own verdict unchanged. The outcome should therefore match that of a
  // run without it.
  bool ApplicationChecks = false;  // an OnVerifyPeer that follows the library
};

TFetch Fetch(uint16_t APort, const String& AHost, const TFetchOptions& AOptions) {
  TIdHTTP http;
  auto h = std::make_unique<TIdSSLIOHandlerSocketOpenSSL>();
  // Only TLS 1.2 and 1.3 are offered.
  h->SSLOptions()->SetSSLVersions({sslvTLSv1_2, sslvTLSv1_3});
  h->SSLOptions()->SetMode(sslmClient);
  // The peer is verified only when Verify is set. Otherwise the roots and depth are still set but
  // do not refuse the connection.
  if (AOptions.Verify) h->SSLOptions()->SetVerifyMode({sslvrfPeer});
  h->SSLOptions()->SetRootCertFile(FromUtf8(AOptions.Roots));
  h->SSLOptions()->SetVerifyDepth(AOptions.Depth);
  if (AOptions.ApplicationChecks) h->OnVerifyPeer = [](TIdX509*, bool AOk, int32_t, int32_t) { return AOk; };
  h->SetReadTimeout(5000);
  http.SetIOHandler(std::move(h));
  test::TRecordingStream body;
  TFetch result;
  try {
    http.Get(u"https://" + AHost + u":" + IntToStr(APort) + u"/", &body);
  } catch (const EIdOSSLConnectError& e) {
    result.Error = e.Message();
    result.ConnectError = true;
  } catch (const Exception& e) {
    result.Error = e.Message();
  }
  // The body is kept even after an error, so tests can check that nothing arrived.
  result.Body = body.Text();
  return result;
}

// The loopback resolver, before anything of the test looks a name up.
class TLSVerification : public ::testing::Test {
protected:
  void SetUp() override {
    try {
      FResolver = std::make_unique<test::TLoopbackResolver>();
    } catch (const std::runtime_error& e) {
      // FAIL returns from SetUp at once, so no host is added and no certificate check runs.
      FAIL() << e.what();
    }
    FResolver->AddHost("xn--bcher-kva.test", "127.0.0.1", "");
    ASSERT_TRUE(TTestCertificates::Get().Ok);
  }
  std::unique_ptr<test::TLoopbackResolver> FResolver;
};

TEST_F(TLSVerification, EachFaultOfTheServersChainIsNamed) {
  const TTestCertificates& c = TTestCertificates::Get();
  // Makes s_server send the intermediate along with its leaf certificate. Cases without it present
  // an incomplete chain.
  const std::vector<std::string> sendsIntermediate = {"-cert_chain", c.IntermediateCert};
  const struct {
    const char* Name;
    TTestIdentity Server;
    std::vector<std::string> ServerArgs;
    std::string Roots;
    String Host;
    String Error;  // with verification on; empty: connects
  } cases[] = {
      {"valid chain through an intermediate", c.Chain, sendsIntermediate, c.CACert, u"localhost", u""},
      {"expired", c.Expired, sendsIntermediate, c.CACert, u"localhost",
       kRefused + u"certificate has expired (depth 0, subject /O=vyn/CN=expired)"},
      {"not yet valid", c.NotYetValid, sendsIntermediate, c.CACert, u"localhost",
       kRefused + u"certificate is not yet valid (depth 0, subject /O=vyn/CN=not-yet-valid)"},
      {"wrong host", c.OtherHost, sendsIntermediate, c.CACert, u"localhost",
       kRefused + u"hostname mismatch for localhost (depth 0, subject /O=vyn/CN=other-host)"},
      {"self-signed", c.SelfSigned, {}, c.CACert, u"localhost",
       kRefused + u"self-signed certificate (depth 0, subject /O=vyn/CN=self-signed)"},
      {"untrusted root", c.Chain, {"-cert_chain", c.IntermediateAndRoot}, c.OtherCACert, u"localhost",
       kRefused + u"self-signed certificate in certificate chain (depth 2, subject /CN=vyn test CA)"},
      {"incomplete chain", c.Chain, {}, c.CACert, u"localhost",
       kRefused + u"unable to get local issuer certificate (depth 0, subject /O=vyn/CN=chain)"},
      {"revoked, revocation list loaded", c.Revoked, sendsIntermediate, c.CAWithCRL, u"localhost",
       kRefused + u"certificate revoked (depth 0, subject /O=vyn/CN=revoked)"},
      {"valid, revocation list loaded", c.Chain, sendsIntermediate, c.CAWithCRL, u"localhost", u""},
      {"internationalised host name", c.Chain, sendsIntermediate, c.CACert, u"b\u00fccher.test", u""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    // With -www, s_server answers a GET with an HTML page, which is why the body is searched for
    // "<HTML>".
    std::vector<std::string> args = {"-www"};
    args.insert(args.end(), k.ServerArgs.begin(), k.ServerArgs.end());
    TOpenSSLServer server(k.Server, args);
    ASSERT_TRUE(server.Ready());
    TFetch verified = Fetch(server.Port(), k.Host, {true, k.Roots});
    EXPECT_EQ(verified.Error, k.Error);
    // The connect-error flag must be set exactly when a refusal is expected.
    EXPECT_EQ(verified.ConnectError, !k.Error.empty());
    if (k.Error.empty()) {
      EXPECT_NE(verified.Body.find("<HTML>"), std::string::npos) << verified.Body;
    } else {
      EXPECT_EQ(verified.Body, "");
    }

    // With verification off, every server in the list must serve its page, even one with an
    // expired, mismatched, untrusted or revoked certificate.
    TFetch unverified = Fetch(server.Port(), k.Host, {false, k.Roots});
    EXPECT_EQ(unverified.Error, u"");
    EXPECT_NE(unverified.Body.find("<HTML>"), std::string::npos) << unverified.Body;
  }
}

TEST_F(TLSVerification, DepthLimit) {
  const TTestCertificates& c = TTestCertificates::Get();
  // The chain is leaf (depth 0), intermediate (depth 1) and root (depth 2).
  TOpenSSLServer server(c.Chain, {"-www", "-cert_chain", c.IntermediateCert});
  ASSERT_TRUE(server.Ready());
  const String tooLong = kRefused + u"certificate chain too long (depth 2, subject /CN=vyn test CA)";
  const struct {
    int32_t Depth;
    bool ApplicationChecks;
    String Error;
  } cases[] = {
      {0, false, u""}, {-1, false, u""}, {2, false, u""}, {1, false, tooLong},
      {0, true, u""},  {-1, true, u""},  {2, true, u""},  {1, true, tooLong},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << k.Depth << (k.ApplicationChecks ? ", OnVerifyPeer" : ""));
    TFetch f = Fetch(server.Port(), u"localhost", {true, c.CACert, k.Depth, k.ApplicationChecks});
    EXPECT_EQ(f.Error, k.Error);
    // The page arrives exactly when no error is expected.
    EXPECT_EQ(f.Body.empty(), !k.Error.empty());
  }
}

// A client handler that verifies against the test CA.
void SetUpVerifyingClient(TIdSSLIOHandlerSocketOpenSSL& AHandler, const String& AHost, uint16_t APort) {
  AHandler.SetHost(AHost);
  AHandler.SetPort(APort);
  AHandler.SSLOptions()->SetSSLVersions({sslvTLSv1_2, sslvTLSv1_3});
  AHandler.SSLOptions()->SetMode(sslmClient);
  // Verification is always on here, with the test CA as the only trusted root.
  AHandler.SSLOptions()->SetVerifyMode({sslvrfPeer});
  AHandler.SSLOptions()->SetRootCertFile(FromUtf8(TTestCertificates::Get().CACert));
  // TLS is turned on for the connection, so Open performs the handshake and the verification.
  AHandler.SetPassThrough(false);
  AHandler.SetReadTimeout(5000);
}

// s_server names the SNI it gets when it has a second name of its own to compare with.
std::vector<std::string> ReportingSNI(const std::vector<std::string>& AArgs) {
  const TTestCertificates& c = TTestCertificates::Get();
  // The second name, certificate and key go first, and the caller's arguments follow.
  std::vector<std::string> args = {"-servername", "unused.example", "-cert2", c.ServerCert, "-key2", c.ServerKey};
  args.insert(args.end(), AArgs.begin(), AArgs.end());
  return args;
}

TEST_F(TLSVerification, AnInternationalisedNameGoesOutAndIsCheckedInASCII) {
  const TTestCertificates& c = TTestCertificates::Get();
  TOpenSSLServer server(c.Chain, ReportingSNI({"-cert_chain", c.IntermediateCert}));
  ASSERT_TRUE(server.Ready());
  TIdSSLIOHandlerSocketOpenSSL h;
  SetUpVerifyingClient(h, u"b\u00fccher.test", server.Port());
  // The name to verify is given as a URI in its Unicode form.
  h.SetURIToCheck(u"https://b\u00fccher.test:" + IntToStr(server.Port()) + u"/");
  ASSERT_NO_THROW(h.Open());
  // The SNI on the wire is the ASCII form, and the certificate check passed against it, because
  // Open did not throw.
  EXPECT_TRUE(server.Process().WaitForOutput("Hostname in TLS extension: \"xn--bcher-kva.test\""));
  h.Close();
}

// A tunnel that is already there: the connection to the proxy's address is the
// connection to the target.
class TDirectTunnel : public TIdCustomTransparentProxy {
public:
  using TIdCustomTransparentProxy::TIdCustomTransparentProxy;
  // Keeps copies of the proxy as TDirectTunnel, so they also open no tunnel.
  TIdCustomTransparentProxy* CreateOfSameClass(TComponent* AOwner) const override {
    return new TDirectTunnel(AOwner);
  }
  // Always enabled, so the handler always connects to the proxy's host and port.
  bool Enabled() const override { return true; }

protected:
  // Does nothing, so the TLS handshake starts at once on the socket opened to the proxy's address.
  void OpenTunnel(TIdIOHandler*, const String&, uint16_t, TIdIPVersion) override {}
};

TEST_F(TLSVerification, ThroughAProxyTheTargetsNameIsSentAndChecked) {
  const TTestCertificates& c = TTestCertificates::Get();
  TOpenSSLServer server(c.OtherHost, ReportingSNI({"-cert_chain", c.IntermediateCert}));
  ASSERT_TRUE(server.Ready());
  TDirectTunnel proxy;
  proxy.SetHost(u"127.0.0.1");
  // The real connection goes to the server through the proxy's address, while the handler names
  // other.example:443.
  proxy.SetPort(server.Port());
  TIdSSLIOHandlerSocketOpenSSL h;
  SetUpVerifyingClient(h, u"other.example", 443);
  h.SetTransparentProxy(&proxy);
  // Open succeeds with verification on, so the certificate was checked against other.example and
  // not against the proxy's 127.0.0.1.
  ASSERT_NO_THROW(h.Open());
  EXPECT_TRUE(server.Process().WaitForOutput("Hostname in TLS extension: \"other.example\""));
  h.Close();
}

TEST_F(TLSVerification, ALibraryThatCannotCheckTheHostNameRefusesToConnect) {
  TOpenSSLServer server;
  ASSERT_TRUE(server.Ready());
  TIdSSLIOHandlerSocketOpenSSL h;
  SetUpVerifyingClient(h, u"127.0.0.1", server.Port());
  // The name to check differs from the host the socket connects to, so the check needs
  // X509_VERIFY_PARAM_set1_host.
  h.SetURIToCheck(u"https://localhost/");
  // As an older library without the entry would leave it (once the table is loaded).
  ASSERT_TRUE(OpenSSLStartup());
  // Clears the entry for the guard's lifetime and restores it in the destructor. This runs even
  // when Open throws, so the other tests keep host checking.
  struct TWithoutHostCheck {
    decltype(X509_VERIFY_PARAM_set1_host) Saved = X509_VERIFY_PARAM_set1_host;
    TWithoutHostCheck() { X509_VERIFY_PARAM_set1_host = nullptr; }
    ~TWithoutHostCheck() { X509_VERIFY_PARAM_set1_host = Saved; }
  };
  try {
    // Declared inside the try, so the entry is restored before the catch runs.
    TWithoutHostCheck without;
    h.Open();
    // Reached only if Open connected without any check of the host name.
    ADD_FAILURE() << "connected without checking the host name";
  } catch (const EIdOSSLConnectError& e) {
    // Open must refuse with a message that names the host it could not check. An exception of any
    // other type escapes and fails the test.
    EXPECT_EQ(e.Message(), u"Error connecting with SSL.\r\nThe loaded OpenSSL library cannot check the "
                           u"certificate against the host name \"localhost\".");
  }
}

}  // namespace
}  // namespace vyn
