// The OpenSSL handler against openssl s_server, and against itself in the server role,
// on 127.0.0.1.
#include "vynIdSSLOpenSSL.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "vynIdSocketHandle.h"
#include "vynOpenSSLPeer.h"

// Every change of a thread's signal mask made through this program's calls, counted
// per thread and passed on: a TLS session that needs no SIGPIPE guard makes none.
thread_local int GSignalMaskChanges = 0;

// Calls that the dynamic linker binds to the name pthread_sigmask reach this definition first, so
// calls made by the handler and the TLS library on this thread are counted before the real
// function runs. Only calls that pass a new set are counted. A null ASet only reads the mask back
// and changes nothing.
extern "C" int pthread_sigmask(int AHow, const sigset_t* ASet, sigset_t* AOld) noexcept {
  using TReal = int (*)(int, const sigset_t*, sigset_t*);
  // RTLD_NEXT looks up the next definition after this one, the C library's, so the mask really
  // changes as asked. The static local does that lookup once, on the first call, and C++ makes
  // that first initialisation thread-safe.
  static const auto real = reinterpret_cast<TReal>(dlsym(RTLD_NEXT, "pthread_sigmask"));
  // The counter is thread_local, so a test that compares it before and after its own writes sees
  // only the changes made on its own thread, not those of server threads running beside it.
  if (ASet) ++GSignalMaskChanges;
  return real(AHow, ASet, AOld);
}

namespace vyn {
namespace {

using test::TOpenSSLServer;
using test::TTestCertificates;

// Both roles set this range. ProtocolVersionBounds narrows it per case through SetMethod, and
// leaves it alone only for sslvSSLv23.
const TIdSSLVersions kTLSVersions{sslvTLSv1, sslvTLSv1_1, sslvTLSv1_2, sslvTLSv1_3};

// A client handler set up as the HTTP client component sets it: any TLS version, the
// client role, TLS on.
std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL> Client(uint16_t APort) {
  // Each call gives a fresh handler that owns nothing shared with earlier ones. Tests add roots,
  // verification, certificates or ALPN offers to it before Open.
  auto h = std::make_unique<TIdSSLIOHandlerSocketOpenSSL>();
  h->SetHost(u"127.0.0.1");
  h->SetPort(APort);
  h->SSLOptions()->SetSSLVersions(kTLSVersions);
  h->SSLOptions()->SetMode(sslmClient);
  // With PassThrough off, Open both connects and runs the TLS handshake. Tests that must begin in
  // clear text set it back to true before Open.
  h->SetPassThrough(false);
  // Five seconds per read, so a reply that never comes ends the test instead of blocking it.
  h->SetReadTimeout(5000);
  return h;
}

String Localhost(uint16_t APort) { return u"https://localhost:" + IntToStr(APort) + u"/"; }

TEST(OpenSSLClient, HandshakeVerifiedAndDataBothWays) {
  const TTestCertificates& c = TTestCertificates::Get();
  // With -servername and -cert2, s_server hands the localhost certificate only to a client that
  // names "localhost" in SNI. The subject checked below therefore also depends on SNI having been
  // sent.
  TOpenSSLServer server({"-servername", "localhost", "-cert2", c.ServerCert, "-key2", c.ServerKey});
  ASSERT_TRUE(server.Ready());
  auto h = Client(server.Port());
  h->SSLOptions()->SetRootCertFile(FromUtf8(c.CACert));
  h->SSLOptions()->SetVerifyMode({sslvrfPeer});
  h->SetURIToCheck(Localhost(server.Port()));
  std::vector<String> status, types;
  h->OnStatusInfo = [&](const String& AMsg) { status.push_back(AMsg); };
  // Each distinct handshake type is kept once, in the order it was first seen. The loop after Open
  // then only asks whether each expected type is present.
  h->OnStatusInfoEx = [&](TObject* ASender, const SSL*, int32_t, int32_t, const String& AType, const String&) {
    EXPECT_EQ(ASender, h.get());
    if (std::find(types.begin(), types.end(), AType) == types.end()) types.push_back(AType);
  };
  h->Open();
  for (const char16_t* t : {u"Handshake Start", u"Connect Loop", u"Handshake Done", u"Connect Exit"})
    EXPECT_NE(std::find(types.begin(), types.end(), String(t)), types.end()) << ToUtf8(t);
  // SNI: the host of URIToCheck, without the port.
  EXPECT_TRUE(server.Process().WaitForOutput("Hostname in TLS extension: \"localhost\""));
  // Any version lets the two agree on the newest.
  EXPECT_EQ(h->GetSSLVersion(), u"TLSv1.3");
  // ASSERT rather than EXPECT, since the next line dereferences the certificate.
  ASSERT_NE(h->SSLSocket()->PeerCert(), nullptr);
  EXPECT_EQ(h->SSLSocket()->PeerCert()->Subject()->OneLine(), u"/O=vyn/CN=localhost");
  // The session ID differs on each run, so only the parity of the string's length is checked.
  EXPECT_EQ(h->SSLSocket()->GetSessionIDAsString().size() % 2, 0u);
  ASSERT_FALSE(status.empty());
  // rfind with position 0 is the starts-with test. The last status line names the agreed cipher,
  // and a name starting with "TLS_" is a TLS 1.3 suite, as agreed above.
  EXPECT_EQ(status.back().rfind(u"Cipher: name = TLS_", 0), 0u) << ToUtf8(status.back());
  EXPECT_NE(std::find(status.begin(), status.end(), u"SSL status: \"SSL negotiation finished successfully\""),
            status.end());

  // The server's output shows a CRLF ending, so WriteLn sends one. s_server prints what it
  // receives, which is how the line is seen arriving.
  h->WriteLn(u"hello from vyn");
  EXPECT_TRUE(server.Process().WaitForOutput("hello from vyn\r\n"));
  ASSERT_TRUE(server.Process().Write("hello from s_server\n"));
  // s_server sends only "\n", and ReadLn hands back the line without it.
  EXPECT_EQ(h->ReadLn(), u"hello from s_server");

  // What one record brings is handed out at once, without waiting for more.
  ASSERT_TRUE(server.Process().Write("data: 1\n\n"));
  TIdBytes got;
  // A count of -1 takes what is already there. The nine bytes of one record come back in one call
  // rather than waiting for a buffer to fill.
  h->ReadBytes(got, -1);
  EXPECT_EQ(std::string(got.begin(), got.end()), "data: 1\n\n");
  h->Close();
}

TEST(OpenSSLClient, ProtocolVersionBounds) {
  const struct {
    const char* Name;
    std::vector<std::string> ServerArgs;
    TIdSSLVersion Method;  // sslvSSLv23: every TLS version
    const char16_t* Version;  // nullptr: the handshake fails
    const char* Reason;       // then: the library's reason, after the handler's text
  } cases[] = {
      {"any against 1.2", {"-tls1_2"}, sslvSSLv23, u"TLSv1.2", nullptr},
      {"1.3 against 1.2", {"-tls1_2"}, sslvTLSv1_3, nullptr, "tlsv1 alert protocol version"},
      {"1.2 against 1.3", {"-tls1_3"}, sslvTLSv1_2, nullptr, "tlsv1 alert protocol version"},
      {"1.2 against any", {}, sslvTLSv1_2, u"TLSv1.2", nullptr},
      {"1.3 against any", {}, sslvTLSv1_3, u"TLSv1.3", nullptr},
      // Below the library's security level.
      {"1.1 against any", {}, sslvTLSv1_1, nullptr, "tlsv1 alert internal error"},
      // Servers that speak only the old versions are refused whatever the client asks.
      {"any against 1.1 only", {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, sslvSSLv23, nullptr,
       "tlsv1 alert protocol version"},
      {"1.1 against 1.1 only", {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, sslvTLSv1_1, nullptr,
       "legacy sigalg disallowed or unsupported"},
      {"1.0 against 1.0 only", {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}, sslvTLSv1, nullptr,
       "legacy sigalg disallowed or unsupported"},
  };
  // Every case runs with and without peer verification. Version agreement fails or succeeds before
  // the certificate is checked, so both passes must give the same outcome.
  for (const auto& c : cases)
    for (bool verify : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (verify ? ", verified" : ", not verified"));
      // A new s_server per pass, since each run needs its own protocol flags.
      TOpenSSLServer server(c.ServerArgs);
      ASSERT_TRUE(server.Ready());
      auto h = Client(server.Port());
      // sslvSSLv23 keeps the whole range from Client. Any other value pins the handler to that one
      // version.
      if (c.Method != sslvSSLv23) h->SSLOptions()->SetMethod(c.Method);
      if (verify) {
        h->SSLOptions()->SetVerifyMode({sslvrfPeer});
        h->SSLOptions()->SetRootCertFile(FromUtf8(TTestCertificates::Get().CACert));
      }
      if (c.Version) {
        ASSERT_NO_THROW(h->Open());
        EXPECT_EQ(h->GetSSLVersion(), c.Version);
        // A case that connects is done. Only the cases with a Reason go on to the failure check.
        continue;
      }
      try {
        h->Open();
        ADD_FAILURE() << "connected";
      } catch (const EIdOSSLConnectError& e) {
        // "error:<code>:SSL routines::<reason>"; the code differs between library versions.
        const std::string message = ToUtf8(e.Message());
        // The handler's own line comes first, then the library's error string. Only the prefix and
        // the reason are compared, so the code in the middle may differ.
        EXPECT_EQ(message.rfind("Error connecting with SSL.\r\nerror:", 0), 0u) << message;
        EXPECT_TRUE(message.ends_with(std::string(":SSL routines::") + c.Reason)) << message;
      }
    }
}

TEST(OpenSSLClient, VerificationFailuresAndTheHostCheck) {
  const TTestCertificates& c = TTestCertificates::Get();
  // s_server ends after seven connections: one for each of the six table cases and one for the
  // OnVerifyPeer run at the end.
  TOpenSSLServer server({"-naccept", "7"});
  ASSERT_TRUE(server.Ready());
  const String port = IntToStr(server.Port());
  // The shared prefix of every refusal. The handler then appends the library's verify reason with
  // the depth and subject of the certificate that failed.
  const String refused = u"Error connecting with SSL.\r\nerror:0A000086:SSL routines::certificate verify failed\r\n";
  const struct {
    const char* Name;
    bool Root;
    String URI;
    String Error;  // empty: verified
  } cases[] = {
      {"untrusted CA", false, u"https://localhost:" + port + u"/",
       refused + u"unable to get local issuer certificate (depth 0, subject /O=vyn/CN=localhost)"},
      {"trusted, right host", true, u"https://localhost:" + port + u"/", u""},
      {"trusted, address in the certificate", true, u"https://127.0.0.1:" + port + u"/", u""},
      {"trusted, another host", true, u"https://wrong.example:" + port + u"/",
       refused + u"hostname mismatch for wrong.example (depth 0, subject /O=vyn/CN=localhost)"},
      {"trusted, IPv6 address in the certificate", true, u"https://[::1]:" + port + u"/", u""},
      // The contexts that trusted the CA kept it to themselves.
      {"untrusted CA again", false, u"https://localhost:" + port + u"/",
       refused + u"unable to get local issuer certificate (depth 0, subject /O=vyn/CN=localhost)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    auto h = Client(server.Port());
    h->SSLOptions()->SetVerifyMode({sslvrfPeer});
    // Without the CA file, the handler verifies against the system's roots, which do not include
    // the test CA. That is why the first and last cases fail at depth 0.
    if (k.Root) h->SSLOptions()->SetRootCertFile(FromUtf8(c.CACert));
    h->SetURIToCheck(k.URI);
    try {
      h->Open();
      EXPECT_TRUE(k.Error.empty());
    } catch (const EIdOSSLConnectError& e) {
      EXPECT_EQ(e.Message(), k.Error);
    }
    // The system's roots are read once and shared by every context without roots of
    // its own.
    ASSERT_NE(h->SSLContext(), nullptr);
    X509_STORE* store = SSL_CTX_get_cert_store(h->SSLContext()->Context());
    // A context given its own root file gets its own store, and one without gets the shared store.
    // The last table case repeats the first to show that the CA loaded by the earlier contexts
    // never reached the shared store.
    EXPECT_EQ(store == SSLSharedDefaultRoots(), !k.Root);
  }
  // The application's verification decides when it is given.
  auto h = Client(server.Port());
  h->SSLOptions()->SetVerifyMode({sslvrfPeer});
  std::vector<std::pair<int, int>> asked;  // depth, error
  String subject;
  // No root file is set here, so the library's own check fails at depth 0. The callback returns
  // true for every certificate, and that answer overrides the failure, which is why Open succeeds.
  h->OnVerifyPeer = [&](TIdX509* ACert, bool AOk, int32_t ADepth, int32_t AError) {
    if (asked.empty()) {
      EXPECT_FALSE(AOk);
      subject = ACert->Subject()->OneLine();
    }
    asked.emplace_back(ADepth, AError);
    return true;
  };
  ASSERT_NO_THROW(h->Open());
  ASSERT_FALSE(asked.empty());
  // Error 20 at depth 0: the leaf's issuer was not found, and this is the first call the callback
  // sees.
  EXPECT_EQ(asked.front(), std::make_pair(0, 20));  // unable to get the local issuer
  EXPECT_EQ(subject, u"/O=vyn/CN=localhost");
}

TEST(OpenSSLClient, VerificationHandlersOfTwoConnectionsNeverOverlap) {
  TOpenSSLServer first, second;
  ASSERT_TRUE(first.Ready() && second.Ready());
  // inside counts the callbacks running at this moment, most keeps the highest value seen, and
  // calls counts every callback.
  std::atomic<int> inside{0}, most{0}, calls{0};
  auto connect = [&](uint16_t APort) {
    auto h = Client(APort);
    h->SSLOptions()->SetVerifyMode({sslvrfPeer});
    h->OnVerifyPeer = [&](TIdX509*, bool, int32_t, int32_t) {
      const int now = ++inside;
      most = std::max(most.load(), now);
      // The 30 ms sleep keeps each callback open long enough that two running at the same time
      // would be seen, pushing most to 2.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      --inside;
      ++calls;
      return true;
    };
    EXPECT_NO_THROW(h->Open());
  };
  std::thread a(connect, first.Port());
  std::thread b(connect, second.Port());
  a.join();
  b.join();
  // Neither handler has roots, so each connection fails its check and calls the callback at least
  // once.
  EXPECT_GE(calls.load(), 2);
  // A peak of 1 means the callbacks of the two handlers, on two threads, ran one after the other
  // and never at the same time.
  EXPECT_EQ(most.load(), 1);
}

TEST(OpenSSLClient, ALPN) {
  // The server supports only http/1.1. The client offers h2 first, so the result shows that the
  // server's choice wins.
  TOpenSSLServer server({"-alpn", "http/1.1"});
  ASSERT_TRUE(server.Ready());
  auto h = Client(server.Port());
  h->ALPNProtocols()->Add(u"h2");
  h->ALPNProtocols()->Add(u"http/1.1");
  h->Open();
  EXPECT_EQ(h->GetALPNProtocol(), u"http/1.1");
  h->Close();

  // Without an offer nothing is chosen.
  TOpenSSLServer plain;
  ASSERT_TRUE(plain.Ready());
  auto p = Client(plain.Port());
  p->Open();
  EXPECT_EQ(p->GetALPNProtocol(), u"");
}

TEST(OpenSSLClient, ClientCertificates) {
  const TTestCertificates& c = TTestCertificates::Get();
  const struct {
    const char* Name;
    std::string Cert, Key, Password;
  } cases[] = {
      {"PEM", c.ClientCert, c.ClientKey, ""},
      {"encrypted key", c.ClientCert, c.ClientKeyEncrypted, "secret"},
      {"PKCS#12", c.ClientP12, c.ClientP12, "secret"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    // -Verify 1 makes a client certificate mandatory, and -verify_return_error ends the handshake
    // if that certificate fails to verify against the test CA.
    TOpenSSLServer server({"-Verify", "1", "-CAfile", c.CACert, "-verify_return_error"});
    ASSERT_TRUE(server.Ready());
    auto h = Client(server.Port());
    // For PKCS#12, the same file is given as both certificate and key, and the password unlocks
    // it.
    h->SSLOptions()->SetCertFile(FromUtf8(k.Cert));
    h->SSLOptions()->SetKeyFile(FromUtf8(k.Key));
    const String password = FromUtf8(k.Password);
    // The password is captured by value, so the callback keeps its own copy. In the PEM case the
    // key needs no password, and the empty string is unused.
    h->OnGetPassword = [password](String& APassword) { APassword = password; };
    h->Open();
    h->WriteLn(u"with certificate");
    EXPECT_TRUE(server.Process().WaitForOutput("with certificate\r\n"));
    // s_server prints the client certificate's subject, which here contains "vyn test client".
    EXPECT_NE(server.Process().Output().find("vyn test client"), std::string::npos);
  }
  // Without one the server refuses the handshake.
  TOpenSSLServer server({"-tls1_2", "-Verify", "1", "-CAfile", c.CACert, "-verify_return_error"});
  ASSERT_TRUE(server.Ready());
  auto h = Client(server.Port());
  EXPECT_THROW(h->Open(), EIdOSSLConnectError);
}

TEST(OpenSSLClient, ThePeersCloseEndsReading) {
  TOpenSSLServer server;
  ASSERT_TRUE(server.Ready());
  auto h = Client(server.Port());
  h->Open();
  ASSERT_TRUE(server.Process().Write("last line\n"));
  EXPECT_EQ(h->ReadLn(), u"last line");
  ASSERT_TRUE(server.Process().Write("Q\n"));  // s_server closes TLS and ends
  // After s_server's close, the next read raises EIdConnClosedGracefully rather than returning an
  // empty line.
  EXPECT_THROW(h->ReadLn(), EIdConnClosedGracefully);
}

// ---- Both roles -------------------------------------------------------------------------------

// A listening socket on 127.0.0.1 with a free port, through the library's own socket
// handle, as a server of the library listens.
struct TListener {
  TIdSocketHandle Socket;
  TListener() {
    Socket.AllocateSocket();
    // Port 0 lets the system choose a free port, and Port() reads it back after Bind. This lets
    // several tests run without fixed ports.
    Socket.SetBinding(u"127.0.0.1", 0);
    Socket.Bind();
    // A backlog of 4 is enough for the one client each test connects.
    Socket.Listen(4);
  }
  uint16_t Port() const { return Socket.Port(); }
};

// The server role with the test server's certificate and key files, TLS on.
void ServeWithTestCertificate(TIdSSLIOHandlerSocketOpenSSL& AHandler) {
  const TTestCertificates& c = TTestCertificates::Get();
  AHandler.SSLOptions()->SetMode(sslmServer);
  AHandler.SSLOptions()->SetSSLVersions(kTLSVersions);
  AHandler.SSLOptions()->SetCertFile(FromUtf8(c.ServerCert));
  AHandler.SSLOptions()->SetKeyFile(FromUtf8(c.ServerKey));
  AHandler.SetPassThrough(false);
}

TEST(OpenSSLServer, AcceptsWithCertificateFilesALPNAndClientCertificates) {
  const TTestCertificates& c = TTestCertificates::Get();
  TListener listener;
  std::atomic<bool> done{false};
  String serverSaw, peerSubject, chosenOffers;
  std::string serverError;
  std::thread server([&] {
    try {
      TIdSSLIOHandlerSocketOpenSSL s;
      s.SSLOptions()->SetMode(sslmServer);
      s.SSLOptions()->SetSSLVersions(kTLSVersions);
      // The server's certificate and key come from a single PKCS#12 file. OnGetPassword supplies
      // its password.
      s.SSLOptions()->SetCertFile(FromUtf8(c.ServerP12));
      s.SSLOptions()->SetKeyFile(FromUtf8(c.ServerP12));
      s.SSLOptions()->SetRootCertFile(FromUtf8(c.CACert));
      // FailIfNoPeerCert, together with Peer, makes the client's certificate required. The client
      // below gives one, and its subject is checked after join.
      s.SSLOptions()->SetVerifyMode({sslvrfPeer, sslvrfFailIfNoPeerCert});
      s.OnGetPassword = [](String& APassword) { APassword = u"secret"; };
      // AOffers holds the client's list in the order it was offered, so the joined text must be
      // "h2;http/1.1;". VProtocol is set to the server's choice.
      s.OnALPNSelect = [&](TObject*, TStrings* AOffers, String& VProtocol) {
        for (int i = 0; i < AOffers->Count(); ++i) chosenOffers += AOffers->Get(i) + u";";
        VProtocol = u"http/1.1";
      };
      s.SetPassThrough(false);
      s.SetReadTimeout(5000);
      // The accept is taken from the listening handle, and the TLS handshake runs on the new
      // connection.
      s.AcceptConnection(listener.Socket.Handle());
      EXPECT_TRUE(s.IsPeer());
      peerSubject = s.SSLSocket()->PeerCert() ? s.SSLSocket()->PeerCert()->Subject()->OneLine() : u"none";
      serverSaw = s.ReadLn();
      s.WriteLn(u"echo " + serverSaw);
      // The server's close is what makes the client's third ReadLn raise EIdConnClosedGracefully.
      s.Close();
    } catch (const std::exception& e) {
      serverError = e.what();
    }
    done = true;
  });
  auto h = Client(listener.Port());
  h->SSLOptions()->SetRootCertFile(FromUtf8(c.CACert));
  h->SSLOptions()->SetVerifyMode({sslvrfPeer});
  h->SSLOptions()->SetCertFile(FromUtf8(c.ClientCert));
  h->SSLOptions()->SetKeyFile(FromUtf8(c.ClientKey));
  // The URI carries no port. Only its host, localhost, is used for SNI and the name check.
  h->SetURIToCheck(u"https://localhost/");
  h->ALPNProtocols()->Add(u"h2");
  h->ALPNProtocols()->Add(u"http/1.1");
  try {
    h->Open();
    EXPECT_EQ(h->GetALPNProtocol(), u"http/1.1");
    h->WriteLn(u"ping");
    EXPECT_EQ(h->ReadLn(), u"echo ping");
    EXPECT_THROW(h->ReadLn(), EIdConnClosedGracefully);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  // join comes before the checks, because the strings are written on the server thread and are
  // read only after it has ended.
  server.join();
  EXPECT_EQ(serverError, "");
  EXPECT_EQ(serverSaw, u"ping");
  EXPECT_EQ(peerSubject, u"/CN=vyn test client");
  EXPECT_EQ(chosenOffers, u"h2;http/1.1;");
}

TEST(OpenSSLServer, AFailedHandshakeClosesTheAcceptingHandler) {
  TListener listener;
  std::string serverError;
  bool closed = false;
  std::thread server([&] {
    TIdSSLIOHandlerSocketOpenSSL s;
    ServeWithTestCertificate(s);
    try {
      s.AcceptConnection(listener.Socket.Handle());
    } catch (const EIdOSSLAcceptError& e) {
      serverError = e.what();
    } catch (const std::exception& e) {
      serverError = std::string("other: ") + e.what();
    }
    // BindingAllocated is false once the handler has closed its socket after the failed accept.
    closed = !s.BindingAllocated();
  });
  // A client that speaks no TLS at all.
  auto h = Client(listener.Port());
  // PassThrough on: the client sends plain HTTP bytes, and the server's handshake fails on them.
  h->SetPassThrough(true);
  h->Open();
  h->WriteLn(u"GET / HTTP/1.0");
  h->WriteLn();
  server.join();
  EXPECT_EQ(serverError.rfind("Error accepting connection with SSL.\r\n", 0), 0u) << serverError;
  EXPECT_TRUE(closed);
}

TEST(OpenSSLServer, WritingToAPeerThatHasGoneIsAnErrorNotASignal) {
  TListener listener;
  std::thread server([&] {
    TIdSSLIOHandlerSocketOpenSSL s;
    ServeWithTestCertificate(s);
    // A linger of 0 makes the close reset the connection, so the client's later writes hit a reset
    // peer.
    s.SetLingerState(0);  // the close resets the connection
    EXPECT_NO_THROW(s.AcceptConnection(listener.Socket.Handle()));
    s.Close();
  });
  auto h = Client(listener.Port());
  h->Open();
  server.join();
  // Gives the reset time to reach the client before it writes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const TIdBytes block(65536, 'x');
  std::string failure = "(none)";
  const int maskChangesBefore = GSignalMaskChanges;
  // At most 100 writes of 64 KiB. The loop stops at the first exception, and "(none)" stays only
  // if every write succeeded.
  for (int i = 0; i < 100 && failure == "(none)"; ++i) {
    try {
      h->Write(block);
    } catch (const EIdSocketError& e) {
      failure = "EIdSocketError " + std::to_string(e.LastError());
    } catch (const Exception& e) {
      failure = std::string("other: ") + e.what();
    }
  }
  // The peer's reset, or the broken pipe of a send after it.
  EXPECT_TRUE(failure == "EIdSocketError 10054" || failure == "EIdSocketError 10058") << failure;
  // This platform's library builds the socket BIO that sends without the signal; the
  // signal mask is left alone.
  ASSERT_NE(SSLSocketMethodWithoutSignal(), nullptr);
  // No change to the signal mask on this thread during the writes: the send itself avoids SIGPIPE,
  // so the handler never blocks and restores the signal around it.
  EXPECT_EQ(GSignalMaskChanges - maskChangesBefore, 0);
}

// The client reads ahead: records that came together sit in the library undecrypted
// while the socket is empty. Reading on must take them at once, not wait on the socket
// for the peer's next bytes (here its close, seconds later).
TEST(OpenSSLServer, RecordsReadAheadAreServedWithoutWaitingOnTheSocket) {
  TListener listener;
  std::atomic<bool> written{false}, read{false};
  std::thread server([&] {
    TIdSSLIOHandlerSocketOpenSSL s;
    ServeWithTestCertificate(s);
    try {
      s.AcceptConnection(listener.Socket.Handle());
      // Each WriteLn is sent as its own record, so the client receives three records in one burst.
      for (const char16_t* line : {u"one", u"two", u"three"}) s.WriteLn(line);  // a record each
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    written = true;
    // The server waits up to 3 s (300 × 10 ms) for the client to finish reading before closing. A
    // client that waited on the socket would wait until that close, past the one-second limit
    // below.
    for (int i = 0; i < 300 && !read; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    s.Close();
  });
  auto h = Client(listener.Port());
  h->Open();
  while (!written) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // After this pause, all three records have arrived before the first ReadLn.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all three are in the socket
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(h->ReadLn(), u"one");
  EXPECT_EQ(h->ReadLn(), u"two");
  EXPECT_EQ(h->ReadLn(), u"three");
  read = true;
  // Under 1000 ms. The server's close comes at about 3 s, so a read that waited for it would fail
  // here.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
            1000);
  server.join();
}

TEST(OpenSSLServer, TLSStartsOnAnOpenPlainConnection) {
  const TTestCertificates& c = TTestCertificates::Get();
  TListener listener;
  String afterTLS;
  std::string serverError;
  std::thread server([&] {
    try {
      TIdSSLIOHandlerSocketOpenSSL s;
      s.SSLOptions()->SetMode(sslmServer);
      s.SSLOptions()->SetSSLVersions(kTLSVersions);
      // The server's certificate chain file, used instead of the single certificate.
      s.SSLOptions()->SetCertFile(FromUtf8(c.ServerChain));
      s.SSLOptions()->SetKeyFile(FromUtf8(c.ServerKey));
      s.SetReadTimeout(5000);
      // The accept gives a plain connection. TLS begins only when PassThrough is turned off.
      s.AcceptConnection(listener.Socket.Handle());  // plain: PassThrough stays on
      // Order matters: "GO" goes out in clear text before the server switches. The client switches
      // only after reading it, so each side's handshake meets the other's.
      if (s.ReadLn() == u"STARTTLS") {
        s.WriteLn(u"GO");
        s.SetPassThrough(false);
        afterTLS = s.ReadLn();
        s.WriteLn(u"secret reply");
        s.SetPassThrough(true);  // both ends close TLS and go on in clear text
        if (s.ReadLn() == u"plain again") s.WriteLn(u"plain reply");
      }
    } catch (const std::exception& e) {
      serverError = e.what();
    }
  });
  auto h = Client(listener.Port());
  h->SSLOptions()->SetRootCertFile(FromUtf8(c.CACert));
  h->SSLOptions()->SetVerifyMode({sslvrfPeer});
  h->SetURIToCheck(u"https://localhost/");
  h->SetPassThrough(true);
  try {
    h->Open();
    h->WriteLn(u"STARTTLS");
    EXPECT_EQ(h->ReadLn(), u"GO");
    // Turning PassThrough off on the open connection runs the client's handshake. It meets the
    // server's, which began when the server turned PassThrough off after writing "GO".
    h->SetPassThrough(false);
    // A non-empty version shows that the handshake finished before any protected data was sent.
    EXPECT_FALSE(h->GetSSLVersion().empty());
    h->WriteLn(u"secret request");
    EXPECT_EQ(h->ReadLn(), u"secret reply");
    h->SetPassThrough(true);
    h->WriteLn(u"plain again");
    EXPECT_EQ(h->ReadLn(), u"plain reply");
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  server.join();
  EXPECT_EQ(serverError, "");
  EXPECT_EQ(afterTLS, u"secret request");
}

}  // namespace
}  // namespace vyn
