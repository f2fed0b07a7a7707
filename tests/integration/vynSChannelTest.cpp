// The platform TLS handler and its engine against openssl s_server on 127.0.0.1: versions,
// SNI, ALPN, the server-certificate check, client certificates, record boundaries, the
// peer's close, and an event stream through the component and ssecat. The certificate
// stores are folders made from the test PKI.
#include "vynBuildTree.h"
#include "vynSSL_SChannel_Orva.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "vynChildProcess.h"
#include "vynHTTP.h"
#include "vynIdSocketHandle.h"
#include "vynNginx.h"
#include "vynOpenSSLPeer.h"
#include "vynScriptedPeer.h"
#include "vynTLSRelay.h"

namespace vyn {
namespace {

using test::TChildProcess;
using test::TOpenSSLServer;
using test::TTestCertificates;

// Store folders for the platform provider, made once per process: the test CA in
// CurrentUser/Root, the client certificate with its key in CurrentUser/MY. The
// environment points the provider at them.
struct TPlatformStores {
  bool Ok = false;
  String Thumbprint;       // of the client certificate, 40 hexadecimal digits
  std::string ClientP12NoPassword;

  static const TPlatformStores& Get() {
    static const TPlatformStores stores = Make();
    return stores;
  }

private:
  static TPlatformStores Make() {
    TPlatformStores s;
    const TTestCertificates& c = TTestCertificates::Get();
    if (!c.Ok) return s;
    const std::filesystem::path root = std::filesystem::path(c.Dir) / "stores";
    std::filesystem::create_directories(root / "CurrentUser" / "Root");
    std::filesystem::create_directories(root / "CurrentUser" / "MY");
    std::filesystem::copy_file(c.CACert, root / "CurrentUser" / "Root" / "test-ca.pem",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(c.ClientCert, root / "CurrentUser" / "MY" / "client.pem",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(c.ClientKey, root / "CurrentUser" / "MY" / "client.key",
                               std::filesystem::copy_options::overwrite_existing);
    ::setenv("VYN_CERT_STORE_ROOT", root.c_str(), 1);
    s.ClientP12NoPassword = c.Dir + "/client-nopass.p12";
    TChildProcess p12("openssl", {"pkcs12", "-export", "-in", c.ClientCert, "-inkey", c.ClientKey, "-out",
                                  s.ClientP12NoPassword, "-passout", "pass:"});
    TChildProcess fingerprint("openssl", {"x509", "-noout", "-fingerprint", "-sha1", "-in", c.ClientCert});
    if (p12.WaitForExit(10000) != 0 || fingerprint.WaitForExit(10000) != 0) return s;
    const std::string out = fingerprint.Stdout();
    for (size_t i = out.find('=') + 1; i < out.size(); ++i)
      if (std::isxdigit(static_cast<unsigned char>(out[i]))) s.Thumbprint += static_cast<char16_t>(out[i]);
    s.Ok = s.Thumbprint.size() == 40;
    return s;
  }
};

// openssl s_server -WWW serving the files of ADir on 127.0.0.1: each response ends with
// the server's TLS close and the end of the connection.
std::unique_ptr<TChildProcess> FileServer(const std::string& ADir, uint16_t& VPort) {
  const TTestCertificates& c = TTestCertificates::Get();
  VPort = test::FreeLoopbackPort();
  auto server = std::make_unique<TChildProcess>(std::vector<std::string>{
      "sh", "-c",
      "cd '" + ADir + "' && exec openssl s_server -accept 127.0.0.1:" + std::to_string(VPort) + " -cert '" +
          c.ServerCert + "' -key '" + c.ServerKey + "' -WWW"});
  EXPECT_TRUE(server->WaitForOutput("ACCEPT")) << server->Output();
  return server;
}

class SChannel : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(TPlatformStores::Get().Ok) << "the test PKI needs openssl (Debian: openssl)"; }

  // A handler as the HTTP engine drives it: TLS on, connecting to 127.0.0.1.
  static std::unique_ptr<TvynIdSSLIOHandlerSocketSChannel> Client(uint16_t APort, TwsTLSVersions AVersion = tlsUndefined,
                                                                  const String& AHost = u"localhost") {
    auto h = std::make_unique<TvynIdSSLIOHandlerSocketSChannel>();
    h->SetHost(u"127.0.0.1");
    h->SetPort(APort);
    h->SetTLSVersion(AVersion);
    h->SetURIToCheck(u"https://" + AHost + u":" + IntToStr(APort) + u"/");
    h->SetPassThrough(false);
    h->SetReadTimeout(5000);
    return h;
  }

  // A plain connection for driving the engine directly.
  static std::unique_ptr<TvynIdSSLIOHandlerSocketSChannel> PlainConnection(uint16_t APort) {
    auto h = std::make_unique<TvynIdSSLIOHandlerSocketSChannel>();
    h->SetHost(u"127.0.0.1");
    h->SetPort(APort);
    h->Open();
    return h;
  }

  static TSSLInfo* Engine(TIdIOHandlerSocket& AConnection, TwsTLSVersions AVersion) {
    TvynSChannelCertificate certificate;
    TSSLInfo* info = SChannelCreate(AConnection.Binding()->Handle(), certificate, "localhost", u"", nullptr, AVersion);
    EXPECT_NE(info, nullptr) << ToUtf8(SChannelLastError().Text);
    return info;
  }
};

TEST_F(SChannel, VersionsServerNameAndDataBothWays) {
  const TTestCertificates& c = TTestCertificates::Get();
  const struct {
    TwsTLSVersions Asked, Agreed;
  } cases[] = {{tls1_2, tls1_2}, {tls1_3, tls1_3}, {tlsUndefined, tls1_3}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Asked);
    TOpenSSLServer server({"-servername", "localhost", "-cert2", c.ServerCert, "-key2", c.ServerKey});
    ASSERT_TRUE(server.Ready());
    auto h = Client(server.Port(), k.Asked);
    EXPECT_EQ(h->GetInfo(), nullptr);
    h->Open();
    EXPECT_TRUE(server.Process().WaitForOutput("Hostname in TLS extension: \"localhost\""));
    TvynSChannelConnectionInfo* info = h->GetInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(h->GetInfo(), info);
    EXPECT_EQ(info->Protocol(), k.Agreed);
    const bool aes128 = info->Cipher() == u"CALG_AES_128" && info->CiperStrength() == 128;
    const bool aes256 = info->Cipher() == u"CALG_AES_256" && info->CiperStrength() == 256;
    EXPECT_TRUE(aes128 || aes256) << ToUtf8(info->Cipher());
    EXPECT_EQ(info->Exchange(), u"CALG_ECDH_EPHEM");

    h->WriteLn(u"hello from vyn");
    EXPECT_TRUE(server.Process().WaitForOutput("hello from vyn\r\n"));
    ASSERT_TRUE(server.Process().Write("hello from s_server\n"));
    EXPECT_EQ(h->ReadLn(), u"hello from s_server");
    h->Close();
    EXPECT_EQ(h->GetInfo(), nullptr);
  }
}

TEST_F(SChannel, ALPNOfferedAndChosen) {
  TOpenSSLServer server({"-alpn", "http/1.1"});
  ASSERT_TRUE(server.Ready());
  auto h = Client(server.Port());
  h->ALPNProtocols()->Add(u"h2");
  h->ALPNProtocols()->Add(u"");
  h->ALPNProtocols()->Add(u"http/1.1");
  h->Open();
  EXPECT_EQ(h->GetALPNProtocol(), u"http/1.1");
  h->Close();

  auto plain = Client(server.Port());
  plain->Open();
  EXPECT_EQ(plain->GetALPNProtocol(), u"");
}

// The policy's status for each fault of the server's chain, in CertStatus and the text;
// without verification every one of them connects.
TEST_F(SChannel, ServerCertificateStatuses) {
  const TTestCertificates& c = TTestCertificates::Get();
  const struct {
    const char* Name;
    const test::TTestIdentity& Identity;
    String Host;
    uint32_t Status;
  } cases[] = {
      {"trusted chain", c.Chain, u"localhost", 0},
      {"trusted chain, address", c.Chain, u"127.0.0.1", 0},
      {"another host asked for", c.Chain, u"wrong.example", 0x800B010F},
      {"certificate for another host", c.OtherHost, u"localhost", 0x800B010F},
      {"expired", c.Expired, u"localhost", 0x800B0101},
      {"self-signed", c.SelfSigned, u"localhost", 0x800B0109},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    TOpenSSLServer server(k.Identity, {"-cert_chain", c.IntermediateCert});
    ASSERT_TRUE(server.Ready());
    auto h = Client(server.Port(), tlsUndefined, k.Host);
    h->Certificate()->SetVerifyCertificate(true);
    try {
      h->Open();
      EXPECT_EQ(k.Status, 0u);
    } catch (const SChannelError& e) {
      EXPECT_EQ(e.CertStatus(), k.Status);
      EXPECT_EQ(e.Message(), u"SChannel initialization error: CertVerifyCertificateChainPolicy.vStatus = " +
                                 IntToHex(k.Status, 8));
    }
    h->Close();
    auto unchecked = Client(server.Port(), tlsUndefined, k.Host);
    EXPECT_NO_THROW(unchecked->Open());
  }
}

TEST_F(SChannel, ClientCertificateByThumbprintFileAndIssuer) {
  const TTestCertificates& c = TTestCertificates::Get();
  const TPlatformStores& stores = TPlatformStores::Get();
  const struct {
    const char* Name;
    String Hash, File, Password;
    bool ByIssuer;
  } cases[] = {
      {"thumbprint", stores.Thumbprint, u"", u"", false},
      {"thumbprint before file", stores.Thumbprint, u"/nonexistent.p12", u"", false},
      {"PKCS#12 with password", u"", FromUtf8(c.ClientP12), u"secret", false},
      {"PKCS#12 without password", u"", FromUtf8(stores.ClientP12NoPassword), u"", false},
      {"issuer list", u"", u"", u"", true},
  };
  for (TwsTLSVersions version : {tls1_2, tls1_3}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.Name) + (version == tls1_2 ? " over TLS 1.2" : " over TLS 1.3"));
      TOpenSSLServer server({"-Verify", "1", "-CAfile", c.CACert, "-verify_return_error"});
      ASSERT_TRUE(server.Ready());
      auto h = Client(server.Port(), version);
      h->Certificate()->SetCertHash(k.Hash);
      h->Certificate()->SetCertFile(k.File);
      h->Certificate()->SetCertFilePassword(k.Password);
      int asked = 0;
      h->SetOnCredentials([&](TObject* ASender) {
        EXPECT_EQ(ASender, h.get());
        ++asked;
      });
      h->Open();
      EXPECT_EQ(asked, k.ByIssuer ? 1 : 0);
      h->WriteLn(u"with certificate");
      EXPECT_TRUE(server.Process().WaitForOutput("with certificate\r\n"));
      EXPECT_NE(server.Process().Output().find("vyn test client"), std::string::npos);
    }
  }
}

// A server that asks for a certificate of another CA: nothing in the personal store fits,
// and the handshake goes on without one.
TEST_F(SChannel, NoFittingCertificateInTheStoreGoesOnWithoutOne) {
  const TTestCertificates& c = TTestCertificates::Get();
  TOpenSSLServer server({"-verify", "1", "-CAfile", c.OtherCACert});
  ASSERT_TRUE(server.Ready());
  auto h = Client(server.Port());
  ASSERT_NO_THROW(h->Open());
  EXPECT_EQ(SChannelLastError().Text, u"CertFindChainInStore returns nil");
  h->WriteLn(u"without certificate");
  EXPECT_TRUE(server.Process().WaitForOutput("without certificate\r\n"));
  EXPECT_EQ(server.Process().Output().find("vyn test client"), std::string::npos);
}

// The automatic search offers only a certificate for client authentication whose issuer
// the server named: a server that names no issuer gets none, and a certificate made
// for servers only is passed over (it sorts first in the personal store here).
TEST_F(SChannel, TheSearchOffersOnlyAClientCertificateOfANamedIssuer) {
  const TTestCertificates& c = TTestCertificates::Get();
  const std::filesystem::path my = std::filesystem::path(c.Dir) / "stores" / "CurrentUser" / "MY";
  std::filesystem::copy_file(c.ServerCert, my / "a-server-only.pem", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(c.ServerKey, my / "a-server-only.key", std::filesystem::copy_options::overwrite_existing);
  struct TRemove {
    std::filesystem::path Dir;
    ~TRemove() {
      std::filesystem::remove(Dir / "a-server-only.pem");
      std::filesystem::remove(Dir / "a-server-only.key");
    }
  } remove{my};
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    bool Presented;
  } cases[] = {
      {"the test CA named", {"-verify", "1", "-CAfile", c.CACert}, true},
      {"no issuer named", {"-verify", "1"}, false},
  };
  for (TwsTLSVersions version : {tls1_2, tls1_3}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(k.Name) + (version == tls1_2 ? " over TLS 1.2" : " over TLS 1.3"));
      TOpenSSLServer server(k.Args);
      ASSERT_TRUE(server.Ready());
      auto h = Client(server.Port(), version);
      ASSERT_NO_THROW(h->Open());
      h->WriteLn(u"done");
      EXPECT_TRUE(server.Process().WaitForOutput("done\r\n"));
      const std::string out = server.Process().Output();
      EXPECT_EQ(out.find("vyn test client") != std::string::npos, k.Presented) << out;
      EXPECT_EQ(out.find("CN=localhost"), std::string::npos) << out;
      EXPECT_EQ(out.find("CN = localhost"), std::string::npos) << out;
    }
  }
}

// A server that speaks TLS 1.0 only: by default neither provider goes below TLS 1.2;
// asked for TLS 1.0, the platform one connects with it.
TEST_F(SChannel, NeitherProviderGoesBelowTLS12UnlessAsked) {
  TOpenSSLServer server({"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"});
  ASSERT_TRUE(server.Ready());
  for (TwsTLSIOHandler provider : {iohOpenSSL, iohSChannel}) {
    SCOPED_TRACE(provider);
    TvynHTTP1Client client;
    client.TLSOptions()->SetIOHandler(provider);
    client.SetReadTimeout(5000);
    EXPECT_ANY_THROW(client.Get(u"https://localhost:" + IntToStr(server.Port()) + u"/"));
  }
  auto h = Client(server.Port());
  EXPECT_THROW(h->Open(), SChannelError);
  h->Close();
  auto asked = Client(server.Port(), tls1_0);
  ASSERT_NO_THROW(asked->Open());
  ASSERT_NE(asked->GetInfo(), nullptr);
  EXPECT_EQ(asked->GetInfo()->Protocol(), tls1_0);
}

TEST_F(SChannel, ClientCertificateFailuresNameTheirCause) {
  const TTestCertificates& c = TTestCertificates::Get();
  TOpenSSLServer server({"-tls1_2", "-Verify", "1", "-CAfile", c.CACert, "-verify_return_error"});
  ASSERT_TRUE(server.Ready());
  const String zeros(40, u'0');
  const struct {
    const char* Name;
    String Hash, File, Password;
    TvynSChannelCertStoreName Store;
    String Text;
  } cases[] = {
      {"39 characters", String(39, u'A'), u"", u"", scsnMY, u"Invalid Certificate Hash Length, must be 40."},
      {"41 characters", String(41, u'A'), u"", u"", scsnMY, u"Invalid Certificate Hash Length, must be 40."},
      {"store missing before the length", String(39, u'A'), u"", u"", scsnTrust, u"Cannot Open Certificate Store."},
      {"not hexadecimal", String(40, u'Z'), u"", u"", scsnMY, u"Error calling method CryptStringToBinary."},
      {"unknown thumbprint", zeros, u"", u"", scsnMY, u"Certificate not found in Store MY with Hash " + zeros},
      {"wrong password", u"", FromUtf8(c.ClientP12), u"wrong", scsnMY, u"Cannot import the certificate."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    auto h = Client(server.Port());
    h->Certificate()->SetCertHash(k.Hash);
    h->Certificate()->SetCertFile(k.File);
    h->Certificate()->SetCertFilePassword(k.Password);
    h->Certificate()->SetCertStoreName(k.Store);
    try {
      h->Open();
      ADD_FAILURE() << "connected";
    } catch (const SChannelError& e) {
      EXPECT_EQ(e.Message(), u"SChannel initialization error: " + k.Text);
      EXPECT_EQ(e.CertStatus(), 0u);
    }
    EXPECT_FALSE(h->Connected());
    h->Close();
  }
  // A file that cannot be opened raises the file's own error.
  auto h = Client(server.Port());
  h->Certificate()->SetCertFile(u"/nonexistent/client.p12");
  EXPECT_THROW(h->Open(), EFOpenError);
}

// The server's handshake flight in 7-byte segments: every partial record is kept and the
// next receive is appended behind it.
TEST_F(SChannel, HandshakeOverSmallSegments) {
  for (TwsTLSVersions version : {tls1_2, tls1_3}) {
    SCOPED_TRACE(version);
    TOpenSSLServer server;
    ASSERT_TRUE(server.Ready());
    test::TTLSRelay relay(server.Port());
    relay.SplitServerBytes(7, 1);
    auto h = Client(relay.Port(), version);
    h->Open();
    ASSERT_TRUE(server.Process().Write("after the handshake\n"));
    EXPECT_EQ(h->ReadLn(), u"after the handshake");
  }
}

// Application data in the same segment as the server's last handshake message waits in
// the receive buffer and is the first read's input.
TEST_F(SChannel, DataBehindTheLastHandshakeMessageIsReadWithoutAReceive) {
  // TLS 1.2: the server's Finished is its last message and comes after the client's.
  for (TwsTLSVersions version : {tls1_2}) {
    TOpenSSLServer server;
    ASSERT_TRUE(server.Ready());
    // s_server sends it as soon as its handshake is done.
    ASSERT_TRUE(server.Process().Write("early\n"));
    test::TTLSRelay relay(server.Port());
    relay.GatherServerBytes(300);
    auto connection = PlainConnection(relay.Port());
    TSSLInfo* info = Engine(*connection, version);
    ASSERT_NE(info, nullptr);
    ASSERT_GT(info->RecvCount, 0);
    uint8_t buffer[64];
    const int n = SChannelRead(info, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(n)), "early\n");
    SChannelFree(info);
  }
}

TEST_F(SChannel, SmallReadsAreServedFromTheDecryptedRecord) {
  TOpenSSLServer server;
  ASSERT_TRUE(server.Ready());
  auto connection = PlainConnection(server.Port());
  TSSLInfo* info = Engine(*connection, tls1_3);
  ASSERT_NE(info, nullptr);
  const std::string record = std::string(99, 'r') + "\n";  // one line, one record
  ASSERT_TRUE(server.Process().Write(record));
  std::string got;
  for (int i = 0; i < 10; ++i) {
    uint8_t buffer[10];
    ASSERT_EQ(SChannelRead(info, buffer, sizeof buffer), 10);
    got.append(reinterpret_cast<char*>(buffer), sizeof buffer);
    // The whole record was decrypted by the first read; the rest comes from it.
    EXPECT_EQ(info->DataCount, 100);
    EXPECT_EQ(info->DataStart, 10 * (i + 1));
    EXPECT_EQ(info->RecvCount, 0);
  }
  EXPECT_EQ(got, record);
  SChannelFree(info);
}

TEST_F(SChannel, A40000ByteWriteGoesAsThreeRecords) {
  TOpenSSLServer server;
  ASSERT_TRUE(server.Ready());
  test::TTLSRelay relay(server.Port());
  auto connection = PlainConnection(relay.Port());
  TSSLInfo* info = Engine(*connection, tls1_3);
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->BuffSizes.cbMaximumMessage, 16384u);
  const std::string data = std::string(39999, 'w') + "\n";
  EXPECT_EQ(SChannelWrite(info, reinterpret_cast<const uint8_t*>(data.data()), 40000), 40000);
  EXPECT_TRUE(server.Process().WaitForOutput(std::string(200, 'w') + "\n"));
  // The client's last three records, each the data plus the same overhead.
  const auto records = relay.ClientRecords();
  ASSERT_GE(records.size(), 3u);
  const size_t first = records.size() - 3;
  const int overhead = records[first].Length - 16384;
  EXPECT_GT(overhead, 0);
  EXPECT_LE(overhead, 256);
  EXPECT_EQ(records[first + 1].Length, 16384 + overhead);
  EXPECT_EQ(records[first + 2].Length, 7232 + overhead);
  SChannelFree(info);
}

TEST_F(SChannel, ThePeersTLSCloseEndsReading) {
  ASSERT_TRUE(test::RequireProgram("openssl", "openssl"));
  const std::string dir = TTestCertificates::Get().Dir + "/close";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/f.txt") << "last line\n";
  uint16_t port = 0;
  auto server = FileServer(dir, port);
  auto connection = PlainConnection(port);
  TSSLInfo* info = Engine(*connection, tlsUndefined);
  ASSERT_NE(info, nullptr);
  const std::string request = "GET /f.txt HTTP/1.0\r\n\r\n";
  ASSERT_EQ(SChannelWrite(info, reinterpret_cast<const uint8_t*>(request.data()), static_cast<int>(request.size())),
            static_cast<int>(request.size()));
  std::string got;
  uint8_t buffer[256];
  int n;
  while ((n = SChannelRead(info, buffer, sizeof buffer)) > 0) got.append(reinterpret_cast<char*>(buffer), n);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(SChannelLastError().Text, u"DecryptMessage returns SEC_I_CONTEXT_EXPIRED");
  EXPECT_EQ(SChannelLastError().Status, 0x00090317u);
  EXPECT_NE(got.find("\r\n\r\nlast line\n"), std::string::npos) << got;
  SChannelFree(info);
  connection->Close();  // the server takes the next connection once this one is gone

  // Through the handler the TLS close ends the stream as a socket close does.
  auto h = Client(port);
  h->Open();
  h->Write(u"GET /f.txt HTTP/1.0\r\n\r\n");
  String line;
  while ((line = h->ReadLn()) != u"last line") {
  }
  EXPECT_THROW(h->ReadLn(), EIdConnClosedGracefully);
}

TEST_F(SChannel, ASocketClosedDuringTheHandshake) {
  test::TScriptedPeer peer;
  peer.Read(5).Close();
  peer.Start();
  auto h = Client(peer.Port());
  try {
    h->Open();
    ADD_FAILURE() << "connected";
  } catch (const SChannelError& e) {
    EXPECT_EQ(e.Message().rfind(u"SChannel initialization error: QueryContextAttributes(SECPKG_ATTR_STREAM_SIZES) "
                                u"returns ",
                                0),
              0u)
        << ToUtf8(e.Message());
    EXPECT_EQ(e.CertStatus(), 0u);
  }
  EXPECT_FALSE(h->Connected());
  EXPECT_NO_THROW(h->Close());
  EXPECT_TRUE(peer.Join());
}

// A server that takes the connection and never answers: the handshake gives up after the
// read time-out.
TEST_F(SChannel, ASilentServerEndsTheHandshakeAfterTheReadTimeout) {
  test::TScriptedPeer peer;
  peer.Read(5).Pause(3000).Close();
  peer.Start();
  auto h = Client(peer.Port());
  h->SetReadTimeout(300);
  const auto start = std::chrono::steady_clock::now();
  try {
    h->Open();
    ADD_FAILURE() << "connected";
  } catch (const SChannelError& e) {
    EXPECT_EQ(e.Message(), u"SChannel initialization error: The TLS handshake timed out after 300 ms.");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  peer.Stop();
}

// A server that answers one byte at a time, slower than a handshake may take but each
// byte well within the read time-out: the whole handshake is bounded, not each receive.
TEST_F(SChannel, ATrickleOfBytesEndsTheHandshakeAtItsTimeout) {
  test::TScriptedPeer peer;
  peer.Read(5);
  for (const char byte : std::string("\x16\x03\x03\x40\x00\x02\x00\x3f\xff\x03\x03", 11)) peer.Write(std::string(1, byte)).Pause(300);
  peer.Close();
  peer.Start();
  auto h = Client(peer.Port());
  h->SetReadTimeout(1000);
  const auto start = std::chrono::steady_clock::now();
  try {
    h->Open();
    ADD_FAILURE() << "connected";
  } catch (const SChannelError& e) {
    EXPECT_EQ(e.Message(), u"SChannel initialization error: The TLS handshake timed out after 1000 ms.");
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  peer.Stop();
}

// A read that starts on bytes that are no application data yet (part of a record, or
// only the session tickets a TLS 1.3 server sends after the handshake) still ends at
// the read time-out; the line that comes later is read whole.
TEST_F(SChannel, AReadOnPartialOrTicketOnlyBytesEndsAtTheReadTimeout) {
  const struct {
    const char* Name;
    TwsTLSVersions Version;
    bool Partial;
  } cases[] = {{"part of a record", tls1_2, true}, {"session tickets only", tls1_3, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    TOpenSSLServer server;
    ASSERT_TRUE(server.Ready());
    test::TTLSRelay relay(server.Port());
    auto h = Client(relay.Port(), k.Version);
    h->Open();
    if (k.Partial) {
      relay.HoldServerBytes(10);
      ASSERT_TRUE(server.Process().Write("held back\n"));
    }
    ASSERT_TRUE(h->Readable(2000));
    // An unbounded receive would wait for these.
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      relay.ReleaseServerBytes();
      if (!k.Partial) server.Process().Write("held back\n");
    });
    h->SetReadTimeout(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(h->ReadLn(), u"");
    EXPECT_TRUE(h->ReadLnTimedout());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    h->SetReadTimeout(5000);
    String line;
    EXPECT_NO_THROW(line = h->ReadLn());
    EXPECT_EQ(line, u"held back");
    later.join();
  }
}

// A TLS 1.2 server's request for a new handshake (s_server's "r" command; "R" also asks
// for a client certificate, which the thumbprint presents): the handshake runs again
// inside the read that meets the request, and the stream goes on byte-exact both ways.
TEST_F(SChannel, TheServersRenegotiationRunsTheHandshakeAgain) {
  for (const char* command : {"r\n", "R\n"}) {
    const bool withCertificate = command[0] == 'R';
    SCOPED_TRACE(command);
    TOpenSSLServer server({"-tls1_2", "-msg"});
    ASSERT_TRUE(server.Ready());
    auto h = Client(server.Port(), tls1_2);
    if (withCertificate) h->Certificate()->SetCertHash(TPlatformStores::Get().Thumbprint);
    h->Open();
    const auto messages = [&](const std::string& AName) {
      const std::string out = server.Process().Output();
      size_t n = 0;
      for (size_t at = out.find(AName); at != std::string::npos; at = out.find(AName, at + 1)) ++n;
      return n;
    };
    ASSERT_TRUE(server.Process().Write("before\n"));
    EXPECT_EQ(h->ReadLn(), u"before");
    // The first handshake's Finished messages (one each way) may reach the trace after
    // the data; counted as the second handshake's they would let the data below go early.
    const auto t0 = std::chrono::steady_clock::now();
    while (messages(", Finished") < 2 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const size_t before = messages(", Finished");
    ASSERT_EQ(before, 2u) << server.Process().Output();
    ASSERT_TRUE(server.Process().Write(command));
    // The server writes again once the second handshake is done (each side's Finished).
    // Data written before that would meet the client inside the handshake; a sanitizer
    // build on a busy machine has taken over 5 s for the one with a certificate.
    bool renegotiated = false;
    std::thread answer([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!(renegotiated = messages(", Finished") >= before + 2) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      server.Process().Write(std::string(10000, 'a') + "\n");
    });
    String line;
    EXPECT_NO_THROW(line = h->ReadLn());
    answer.join();
    EXPECT_TRUE(renegotiated) << server.Process().Output();
    EXPECT_EQ(line, String(10000, u'a'));
    h->WriteLn(u"from the client");
    EXPECT_TRUE(server.Process().WaitForOutput("from the client\r\n"));
    // The client's certificate ("<<<": what the server received), only when asked for.
    std::istringstream trace(server.Process().Output());
    const std::string certificate = "], Certificate";
    bool presented = false;
    for (std::string l; std::getline(trace, l);)
      presented = presented || (l.rfind("<<< ", 0) == 0 && l.size() > certificate.size() &&
                                l.compare(l.size() - certificate.size(), certificate.size(), certificate) == 0);
    EXPECT_EQ(presented, withCertificate) << server.Process().Output();
  }
}

// The older credential description (forced through the environment) offers TLS 1.2 when
// TLS 1.3 is asked for; the newer one offers TLS 1.3.
TEST_F(SChannel, OlderSystemsOfferTLS12ForTLS13) {
  const struct {
    const char* Name;
    bool Legacy;
    const char* ServerVersion;
    int Exit;
  } cases[] = {
      {"older, TLS 1.2 server", true, "-tls1_2", 0},
      {"older, TLS 1.3 server", true, "-tls1_3", 1},
      {"newer, TLS 1.3 server", false, "-tls1_3", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    TOpenSSLServer server({k.ServerVersion, "-www"});
    ASSERT_TRUE(server.Ready());
    TChildProcess cat({"env", std::string("VYN_SCHANNEL_LEGACY=") + (k.Legacy ? "1" : "0"), VYN_SSECAT,
                       "--tls-provider", "platform", "-k", "--tls-version", "1.3", "--read-timeout", "5000",
                       "https://localhost:" + std::to_string(server.Port()) + "/"});
    EXPECT_EQ(cat.WaitForExit(10000), k.Exit) << cat.Stderr();
    if (k.Exit != 0) {
      EXPECT_EQ(cat.Stderr().rfind("ssecat: SChannel initialization error: InitializeSecurityContext returns ", 0), 0u)
          << cat.Stderr();
    }
  }
}

TEST_F(SChannel, ChaCha20Poly1305IsNamed) {
  const struct {
    TwsTLSVersions Version;
    std::vector<std::string> Server;
  } cases[] = {{tls1_2, {"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"}},
               {tls1_3, {"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Version);
    TOpenSSLServer server(k.Server);
    ASSERT_TRUE(server.Ready());
    auto h = Client(server.Port(), k.Version);
    ASSERT_NO_THROW(h->Open()) << server.Process().Output();
    TvynSChannelConnectionInfo* info = h->GetInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Cipher(), u"CALG_CHACHA20_POLY1305");
    EXPECT_EQ(info->CiperStrength(), 256u);
    EXPECT_EQ(info->Hash(), u"CALG_SHA_256");
  }
}

// The cipher list of the older credential description, as the server sees the offer:
// every suite offered uses what the list allows (the CBC suites only the MACs listed).
TEST_F(SChannel, TheCipherListLimitsTheSuitesOffered) {
  const struct {
    const char* Ciphers;
    const char* InEverySuite;
    std::vector<std::string> NoSuiteEndsWith;
    const char* InSomeSuite;
  } cases[] = {
      {"CALG_AES_128", "_AES_128_", {}, "_AES_128_GCM_"},
      {"CALG_AES_256:CALG_SHA_384", "_AES_256_", {"_CBC_SHA", "_CBC_SHA256"}, "_AES_256_CBC_SHA384"},
      {"", "", {}, "_CHACHA20_POLY1305_"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Ciphers);
    TOpenSSLServer server({"-tls1_2", "-trace", "-www"});
    ASSERT_TRUE(server.Ready());
    TChildProcess cat({"env", "VYN_SCHANNEL_LEGACY=1", VYN_SSECAT, "--tls-provider", "platform", "-k", "--ciphers",
                       k.Ciphers, "https://localhost:" + std::to_string(server.Port()) + "/"});
    EXPECT_EQ(cat.WaitForExit(10000), 0) << cat.Stderr();
    // s_server's trace lists the offer as "{0xC0, 0x2B} TLS_ECDHE_..." lines.
    const std::string output = server.Process().Output();
    const size_t list = output.find("cipher_suites (len=");
    ASSERT_NE(list, std::string::npos) << output;
    std::istringstream trace(output.substr(list));
    std::string line, offered;
    std::getline(trace, line);
    while (std::getline(trace, line) && line.find("{0x") != std::string::npos) {
      const std::string suite = line.substr(line.find('}') + 2);
      if (suite.find("_SCSV") != std::string::npos) continue;
      offered += suite + "\n";
      EXPECT_NE(suite.find(k.InEverySuite), std::string::npos) << suite;
      for (const std::string& end : k.NoSuiteEndsWith)
        EXPECT_FALSE(suite.size() >= end.size() && suite.compare(suite.size() - end.size(), end.size(), end) == 0)
            << suite;
    }
    EXPECT_NE(offered.find(k.InSomeSuite), std::string::npos) << offered;
  }
}

TEST_F(SChannel, ssecatTakesAClientCertificateFromTheStore) {
  const TTestCertificates& c = TTestCertificates::Get();
  TOpenSSLServer server({"-Verify", "1", "-CAfile", c.CACert, "-verify_return_error", "-www"});
  ASSERT_TRUE(server.Ready());
  const std::string url = "https://localhost:" + std::to_string(server.Port()) + "/";
  TChildProcess cat(VYN_SSECAT, {"--tls-provider", "platform", "--cert-store-hash",
                                 ToUtf8(TPlatformStores::Get().Thumbprint), url});
  EXPECT_EQ(cat.WaitForExit(10000), 0) << cat.Stderr();
  EXPECT_NE(cat.Stdout().find("vyn test client"), std::string::npos) << cat.Stdout();

  // Options only the other provider would use are refused, not ignored.
  const std::vector<std::vector<std::string>> refused = {
      {"--tls-provider", "schannel", url},
      {"--tls-provider", "platform", "--ca", c.CACert, url},
      {"--tls-provider", "platform", "--key", c.ClientKey, url},
      {"--cert-store-hash", ToUtf8(TPlatformStores::Get().Thumbprint), url},
      {"--ciphers", "CALG_AES_128", url},
  };
  for (const auto& args : refused) {
    TChildProcess bad(VYN_SSECAT, args);
    EXPECT_EQ(bad.WaitForExit(5000), 2) << testing::PrintToString(args);
  }
}

// GnuTLS is loaded when the platform provider first starts. Without it (a file that is
// not there, or a library without its entries) the provider fails to start, naming the
// file, and the program ends with its error; the OpenSSL provider never needs GnuTLS.
TEST_F(SChannel, WithoutGnuTLSThePlatformProviderFailsNamingTheFile) {
  const TTestCertificates& c = TTestCertificates::Get();
  TOpenSSLServer server({"-www"});
  ASSERT_TRUE(server.Ready());
  const std::string url = "https://localhost:" + std::to_string(server.Port()) + "/";
  const std::string missing = c.Dir + "/missing/libgnutls.so.30";
  struct TCase {
    std::string Library;
    std::string Reason;
  };
  for (const TCase& k : {TCase{missing, "cannot load " + missing + " ("},
                         TCase{"libz.so.1", "libz.so.1 has no gnutls_alert_get"}}) {
    ::setenv("VYN_GNUTLS_LIBRARY", k.Library.c_str(), 1);
    TChildProcess platform(VYN_SSECAT, {"--tls-provider", "platform", url});
    const int platformStatus = platform.WaitForExit(10000);
    TChildProcess openssl(VYN_SSECAT, {"--ca", c.CACert, url});
    const int opensslStatus = openssl.WaitForExit(10000);
    ::unsetenv("VYN_GNUTLS_LIBRARY");
    EXPECT_EQ(platformStatus, 1) << platform.Stderr();
    EXPECT_NE(platform.Stderr().find("SChannel initialization error: InitSecurityInterface() returns nil: " + k.Reason),
              std::string::npos)
        << platform.Stderr();
    EXPECT_EQ(opensslStatus, 0) << openssl.Stderr();
    EXPECT_NE(openssl.Stdout().find("s_server"), std::string::npos) << k.Library;
  }
}

// A program does not load GnuTLS at start: the OpenSSL provider never loads it, the
// platform provider loads it when it starts (the loader's own account of the files it
// loads says which).
TEST_F(SChannel, OnlyThePlatformProviderLoadsGnuTLS) {
  const TTestCertificates& c = TTestCertificates::Get();
  TOpenSSLServer server({"-www"});
  ASSERT_TRUE(server.Ready());
  const std::string url = "https://localhost:" + std::to_string(server.Port()) + "/";
  const struct {
    std::vector<std::string> Args;
    bool LoadsGnuTLS;
  } cases[] = {
      {{"--ca", c.CACert, url}, false},
      {{"--tls-provider", "platform", url}, true},
  };
  for (const auto& k : cases) {
    ::setenv("LD_DEBUG", "files", 1);
    TChildProcess cat(VYN_SSECAT, k.Args);
    ::unsetenv("LD_DEBUG");
    EXPECT_EQ(cat.WaitForExit(10000), 0) << cat.Stderr();
    EXPECT_EQ(cat.Stderr().find("file=libgnutls.so.30 [0];  needed by"), std::string::npos) << k.Args[1];
    EXPECT_EQ(cat.Stderr().find("file=libgnutls.so.30 [0];  dynamically loaded by") != std::string::npos,
              k.LoadsGnuTLS)
        << k.Args[1];
  }
}

// An event stream served by s_server -WWW (a body that ends with the connection) through
// ssecat with each provider, and through the component: the same bytes.
TEST_F(SChannel, EventStreamThroughSsecatAndTheComponent) {
  const TTestCertificates& c = TTestCertificates::Get();
  ASSERT_TRUE(test::RequireProgram("openssl", "openssl"));
  const std::string dir = c.Dir + "/www";
  std::filesystem::create_directories(dir);
  std::string events;
  for (int i = 1; i <= 300; ++i)
    events += "id: " + std::to_string(i) + "\ndata: caf\xC3\xA9 " + std::string(static_cast<size_t>(i % 97), 'x') + "\n\n";
  std::ofstream(dir + "/events.txt", std::ios::binary) << events;
  uint16_t port = 0;
  auto server = FileServer(dir, port);
  const std::string url = "https://localhost:" + std::to_string(port) + "/events.txt";

  TChildProcess withOpenSSL(VYN_SSECAT, {"--ca", c.CACert, url});
  ASSERT_EQ(withOpenSSL.WaitForExit(10000), 0) << withOpenSSL.Stderr();
  TChildProcess withPlatform(VYN_SSECAT, {"--tls-provider", "platform", url});
  ASSERT_EQ(withPlatform.WaitForExit(10000), 0) << withPlatform.Stderr();
  EXPECT_EQ(withPlatform.Stdout(), withOpenSSL.Stdout());
  EXPECT_NE(withOpenSSL.Stdout().find("id: 300\n"), std::string::npos);

  TvynHTTP1Client client;
  TvynIdHTTPTLS_Options* tls = client.TLSOptions();
  tls->SetIOHandler(iohSChannel);
  tls->SetVerifyCertificate(true);
  tls->SetVersion(tls1_2);
  tls->SetCertFile(u"client.p12");
  tls->SetPassword(u"pw");
  tls->SChannel_Options()->SetCertHash(u"AB");
  tls->SChannel_Options()->SetCertStoreName(scsnCA);
  tls->SChannel_Options()->SetCertStorePath(scspStoreLocalMachine);
  tls->SChannel_Options()->SetCipherList(u"CALG_AES_128");
  std::string received;
  client.OnSSEMessage = [&](TObject*, const String& AText, bool&) {
    for (char16_t ch : AText) received += static_cast<char>(ch);
  };
  client.GetSSE(FromUtf8(url), u"UTF-8");
  EXPECT_EQ(received, withOpenSSL.Stdout());
  // The handler the component made carries its options.
  auto* h = dynamic_cast<TvynIdSSLIOHandlerSocketSChannel*>(client.IOHandler());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->TLSVersion(), tls1_2);
  EXPECT_EQ(h->CipherList(), u"CALG_AES_128");
  const TvynSChannelCertificate* certificate = h->Certificate();
  EXPECT_TRUE(certificate->VerifyCertificate());
  EXPECT_EQ(certificate->CertHash(), u"AB");
  EXPECT_EQ(certificate->CertStoreName(), scsnCA);
  EXPECT_EQ(certificate->CertStorePath(), scspStoreLocalMachine);
  EXPECT_EQ(certificate->CertFile(), u"client.p12");
  EXPECT_EQ(certificate->CertFilePassword(), u"pw");
}

// nginx over TLS with the test server certificate (or another identity), serving an
// event stream as a chunked body (/chunked/events.txt), as a body that ends with the
// connection (/close/events.txt) and with a length (/events.txt).
struct TTLSNginx {
  test::TNginx Nginx;
  std::string Events;

  bool Start(const test::TTestIdentity& AIdentity, const std::string& AClientCA = "") {
    for (int i = 1; i <= 200; ++i)
      Events += "id: " + std::to_string(i) + "\ndata: " + std::string(static_cast<size_t>(i * 7 % 301), 'n') + "\n\n";
    Nginx.WriteFile("events.txt", Events);
    Nginx.AddServerConfig("location /close/ { alias " + Nginx.Root() +
                          "/; ssi on; ssi_types *; chunked_transfer_encoding off; }");
    Nginx.UseTLS(AIdentity.Cert, AIdentity.Key, AClientCA);
    return Nginx.Start();
  }
  String Url(const std::string& APath, const std::string& AHost = "localhost") const {
    return FromUtf8("https://" + AHost + ":" + std::to_string(Nginx.Port()) + APath);
  }
  // The access log's fields, one line per request, once it holds at least ACount lines
  // (nginx logs a request after its last byte has gone out, so the client may be first),
  // or after 5 s.
  std::vector<std::vector<std::string>> Requests(size_t ACount) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::vector<std::string>> lines;
    do {
      lines.clear();
      std::istringstream log(Nginx.AccessLog());
      for (std::string line; std::getline(log, line);) {
        lines.emplace_back();
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');) lines.back().push_back(field);
      }
      if (lines.size() >= ACount) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return lines;
  }
};

class SChannelNginx : public SChannel {
protected:
  TTLSNginx server;

  // The component with its own platform handler, checking the server's certificate.
  static void UsePlatform(TvynHTTP1Client& AClient, TwsTLSVersions AVersion) {
    AClient.TLSOptions()->SetIOHandler(iohSChannel);
    AClient.TLSOptions()->SetVerifyCertificate(true);
    AClient.TLSOptions()->SetVersion(AVersion);
    AClient.SetReadTimeout(5000);
  }
  static std::string Stream(TvynHTTP1Client& AClient, const String& AUrl) {
    std::string received;
    AClient.OnSSEMessage = [&](TObject*, const String& AText, bool&) {
      for (char16_t ch : AText) received += static_cast<char>(ch);
    };
    AClient.GetSSE(AUrl, u"UTF-8");
    return received;
  }
};

// Both versions: the event stream chunked and to the end of the connection, byte-exact;
// two requests on one kept connection; the version and the server name as nginx saw them.
TEST_F(SChannelNginx, EventStreamsAndAKeptConnectionOverTLS12And13) {
  ASSERT_TRUE(server.Start({TTestCertificates::Get().ServerCert, TTestCertificates::Get().ServerKey}));
  size_t made = 0;
  for (TwsTLSVersions version : {tls1_2, tls1_3}) {
    SCOPED_TRACE(version);
    const std::string name = version == tls1_2 ? "TLSv1.2" : "TLSv1.3";
    TvynHTTP1Client client;
    UsePlatform(client, version);
    EXPECT_EQ(Stream(client, server.Url("/chunked/events.txt")), server.Events);
    EXPECT_EQ(Stream(client, server.Url("/close/events.txt")), server.Events);
    EXPECT_EQ(ToUtf8(client.Get(server.Url("/events.txt"))), server.Events);
    const String connection = client.Response().RawHeaders().GetValue(u"X-Connection");
    EXPECT_EQ(ToUtf8(client.Get(server.Url("/events.txt"))), server.Events);
    EXPECT_EQ(client.Response().RawHeaders().GetValue(u"X-Connection"), connection);
    const auto requests = server.Requests(made += 4);
    ASSERT_GE(requests.size(), made);
    for (size_t i = requests.size() - 4; i < requests.size(); ++i) {
      ASSERT_EQ(requests[i].size(), 6u) << testing::PrintToString(requests[i]);
      EXPECT_EQ(requests[i][1], name);
      EXPECT_EQ(requests[i][2], "localhost");
      EXPECT_EQ(requests[i][3], "-");  // the component offers no ALPN on this path
    }
    EXPECT_EQ(requests[requests.size() - 2][0], requests.back()[0]);
  }
}

// An application handler with an ALPN list: nginx (without HTTP/2 here) picks
// http/1.1 and logs it; a literal address sends no server name.
TEST_F(SChannelNginx, ALPNAndServerNameAsNginxSeesThem) {
  ASSERT_TRUE(server.Start({TTestCertificates::Get().ServerCert, TTestCertificates::Get().ServerKey}));
  size_t made = 0;
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    TvynHTTP1Client client;
    auto* h = CreateOwned<TvynIdSSLIOHandlerSocketSChannel>(&client);
    h->ALPNProtocols()->Add(u"h2");
    h->ALPNProtocols()->Add(u"http/1.1");
    h->SetTLSVersion(tlsUndefined);
    h->Certificate()->SetVerifyCertificate(true);
    client.SetIOHandler(h);
    EXPECT_EQ(ToUtf8(client.Get(server.Url("/events.txt", host))), server.Events);
    EXPECT_EQ(h->GetALPNProtocol(), u"http/1.1");
    const auto requests = server.Requests(++made);
    ASSERT_EQ(requests.size(), made);
    ASSERT_EQ(requests.back().size(), 6u);
    EXPECT_EQ(requests.back()[1], "TLSv1.3");
    EXPECT_EQ(requests.back()[2], std::string(host) == "localhost" ? "localhost" : "-");
    EXPECT_EQ(requests.back()[3], "http/1.1");
  }
}

// nginx requires a client certificate of the test CA: presented by its thumbprint, and
// found in the personal store by the issuer nginx names, over both versions; nginx
// verifies it and logs its subject.
TEST_F(SChannelNginx, ClientCertificateNginxVerifies) {
  const TTestCertificates& c = TTestCertificates::Get();
  ASSERT_TRUE(server.Start({c.ServerCert, c.ServerKey}, c.CACert));
  size_t made = 0;
  for (TwsTLSVersions version : {tls1_2, tls1_3}) {
    for (const String& thumbprint : {TPlatformStores::Get().Thumbprint, String()}) {
      SCOPED_TRACE(testing::Message() << version << (thumbprint.empty() ? " by issuer" : " by thumbprint"));
      TvynHTTP1Client client;
      UsePlatform(client, version);
      client.TLSOptions()->SChannel_Options()->SetCertHash(thumbprint);
      EXPECT_EQ(Stream(client, server.Url("/chunked/events.txt")), server.Events);
      const auto requests = server.Requests(++made);
      ASSERT_EQ(requests.size(), made);
      ASSERT_EQ(requests.back().size(), 6u);
      EXPECT_NE(requests.back()[4].find("CN=vyn test client"), std::string::npos) << requests.back()[4];
    }
  }
}

// The server-certificate check against nginx: the policy's status in CertStatus, and a
// connection with the check off.
TEST_F(SChannelNginx, VerificationStatuses) {
  const TTestCertificates& c = TTestCertificates::Get();
  // nginx sends the chain from the certificate file: the leaf, then the intermediate.
  const std::string otherHostChain = c.Dir + "/other-host-chain.pem";
  {
    std::ofstream out(otherHostChain);
    out << std::ifstream(c.OtherHost.Cert).rdbuf() << std::ifstream(c.IntermediateCert).rdbuf();
  }
  const struct {
    const char* Name;
    test::TTestIdentity Identity;
    uint32_t Status;
  } cases[] = {
      {"trusted", {c.ServerCert, c.ServerKey}, 0},
      {"untrusted root", c.SelfSigned, 0x800B0109},
      {"wrong host", {otherHostChain, c.OtherHost.Key}, 0x800B010F},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    TTLSNginx peer;
    ASSERT_TRUE(peer.Start(k.Identity));
    TvynHTTP1Client client;
    UsePlatform(client, tlsUndefined);
    try {
      EXPECT_EQ(ToUtf8(client.Get(peer.Url("/events.txt"))), peer.Events);
      EXPECT_EQ(k.Status, 0u);
    } catch (const SChannelError& e) {
      EXPECT_EQ(e.CertStatus(), k.Status);
      EXPECT_EQ(e.Message(), u"SChannel initialization error: CertVerifyCertificateChainPolicy.vStatus = " +
                                 IntToHex(k.Status, 8));
    }
    TvynHTTP1Client unchecked;
    UsePlatform(unchecked, tlsUndefined);
    unchecked.TLSOptions()->SetVerifyCertificate(false);
    EXPECT_EQ(ToUtf8(unchecked.Get(peer.Url("/events.txt"))), peer.Events);
  }
}

}  // namespace
}  // namespace vyn
