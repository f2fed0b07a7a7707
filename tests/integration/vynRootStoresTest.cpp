// The stores of trusted roots behind the OpenSSL handler's contexts, against openssl
// s_server on 127.0.0.1: contexts given the same root file share one store while the
// file stays the same, and the system's roots are looked up in its hashed folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "vynBuildTree.h"
#include "vynChildProcess.h"
#include "vynIdSSLOpenSSL.h"
#include "vynOpenSSLPeer.h"
#include "vynTrafficLog.h"

namespace vyn {
namespace {

using test::TLogFolder;
using test::TOpenSSLServer;
using test::TTestCertificates;

const String kRefused = u"Error connecting with SSL.\r\nerror:0A000086:SSL routines::certificate verify failed\r\n";

// A reference of the test's own on a context's store, so that a store freed and another
// made at its address cannot pass for the same one.
class THeldStore {
public:
  explicit THeldStore(X509_STORE* AStore) : FStore(AStore) {
    if (FStore && X509_STORE_up_ref(FStore) != 1) FStore = nullptr;
  }
  ~THeldStore() {
    if (FStore) X509_STORE_free(FStore);
  }
  THeldStore(const THeldStore&) = delete;
  THeldStore& operator=(const THeldStore&) = delete;
  X509_STORE* Get() const { return FStore; }

private:
  X509_STORE* FStore;
};

// A reference of the test's own on a handler's library context, for the same reason.
struct THeldContext {
  explicit THeldContext(SSL_CTX* AContext) : Context(AContext && SSL_CTX_up_ref(AContext) == 1 ? AContext : nullptr) {}
  ~THeldContext() {
    if (Context) SSL_CTX_free(Context);
  }
  THeldContext(const THeldContext&) = delete;
  THeldContext& operator=(const THeldContext&) = delete;
  SSL_CTX* Context;
};

struct THandshake {
  String Error;  // empty: verified
  std::unique_ptr<THeldStore> Store;
  std::unique_ptr<THeldContext> Context;
};

// A verifying handshake with localhost at APort, trusting the roots of AFile and the
// hashed folders ADirs besides the system's; AMore sets further options.
THandshake Handshake(uint16_t APort, const std::string& AFile, const std::string& ADirs = "",
                     const std::function<void(TIdSSLOptions&)>& AMore = nullptr) {
  TIdSSLIOHandlerSocketOpenSSL h;
  h.SetHost(u"127.0.0.1");
  h.SetPort(APort);
  h.SSLOptions()->SetSSLVersions({sslvTLSv1_2, sslvTLSv1_3});
  h.SSLOptions()->SetMode(sslmClient);
  h.SSLOptions()->SetVerifyMode({sslvrfPeer});
  h.SSLOptions()->SetRootCertFile(FromUtf8(AFile));
  h.SSLOptions()->SetVerifyDirs(FromUtf8(ADirs));
  h.SetURIToCheck(u"https://localhost:" + IntToStr(APort) + u"/");
  h.SetPassThrough(false);
  h.SetReadTimeout(5000);
  if (AMore) AMore(*h.SSLOptions());
  THandshake result;
  try {
    h.Open();
  } catch (const EIdOSSLConnectError& e) {
    result.Error = e.Message();
  }
  if (h.SSLContext()) {
    result.Store = std::make_unique<THeldStore>(SSL_CTX_get_cert_store(h.SSLContext()->Context()));
    result.Context = std::make_unique<THeldContext>(h.SSLContext()->Context());
  }
  h.Close();
  return result;
}

void WriteFile(const std::string& APath, const std::string& AText) {
  std::ofstream(APath, std::ios::binary | std::ios::trunc) << AText;
}

TEST(RootStores, ContextsGivenTheSameFileShareOneStore) {
  const TTestCertificates& c = TTestCertificates::Get();
  TOpenSSLServer server;
  ASSERT_TRUE(server.Ready());
  const THandshake first = Handshake(server.Port(), c.CACert);
  const THandshake second = Handshake(server.Port(), c.CACert);
  const THandshake otherFile = Handshake(server.Port(), c.TwoRoots);
  for (const THandshake* h : {&first, &second, &otherFile}) {
    EXPECT_EQ(h->Error, u"");
    ASSERT_TRUE(h->Store && h->Store->Get());
  }
  EXPECT_EQ(first.Store->Get(), second.Store->Get());
  EXPECT_NE(first.Store->Get(), otherFile.Store->Get());
  EXPECT_NE(first.Store->Get(), SSLSharedDefaultRoots());
}

// Clients set up alike share one library context; any setting of their own, a client
// certificate above all, gives a context of its own. Each still verifies as set up.
TEST(RootStores, ClientsSetUpAlikeShareOneContext) {
  const TTestCertificates& c = TTestCertificates::Get();
  TOpenSSLServer server;
  ASSERT_TRUE(server.Ready());
  const THandshake first = Handshake(server.Port(), c.CACert);
  ASSERT_EQ(first.Error, u"");
  ASSERT_TRUE(first.Context && first.Context->Context);
  const struct {
    const char* Name;
    std::string File;
    std::function<void(TIdSSLOptions&)> More;
    bool Shared;
    bool Verified;
  } cases[] = {
      {"the same settings", c.CACert, nullptr, true, true},
      {"another root file", c.TwoRoots, nullptr, false, true},
      {"the system's roots alone", "", nullptr, false, false},
      {"a cipher list", c.CACert, [](TIdSSLOptions& O) { O.SetCipherList(u"ECDHE+AESGCM"); }, false, true},
      {"a verify depth", c.CACert, [](TIdSSLOptions& O) { O.SetVerifyDepth(5); }, false, true},
      {"TLS 1.2 only", c.CACert, [](TIdSSLOptions& O) { O.SetSSLVersions({sslvTLSv1_2}); }, false, true},
      {"a client certificate", c.CACert,
       [&c](TIdSSLOptions& O) {
         O.SetCertFile(FromUtf8(c.ClientCert));
         O.SetKeyFile(FromUtf8(c.ClientKey));
       },
       false, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    const THandshake h = Handshake(server.Port(), k.File, "", k.More);
    EXPECT_EQ(h.Error.empty(), k.Verified) << ToUtf8(h.Error);
    ASSERT_TRUE(h.Context && h.Context->Context);
    EXPECT_EQ(h.Context->Context == first.Context->Context, k.Shared);
  }
}

TEST(RootStores, AChangedFileIsReadAgain) {
  const TTestCertificates& c = TTestCertificates::Get();
  TOpenSSLServer server;
  ASSERT_TRUE(server.Ready());
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string roots = folder.File("roots.pem");
  const std::string ca = test::ReadWholeFile(c.CACert), otherCA = test::ReadWholeFile(c.OtherCACert);
  const String untrusted = kRefused + u"unable to get local issuer certificate (depth 0, subject /O=vyn/CN=localhost)";
  const struct {
    const char* Name;
    std::string Text;
    bool Renamed;  // written beside and moved over the file, else rewritten in place
    String Error;
  } steps[] = {
      {"the test CA", ca, false, u""},
      {"rewritten with another CA", otherCA, false, untrusted},
      {"replaced by the test CA", ca, true, u""},
      {"replaced by another CA", otherCA, true, untrusted},
      {"rewritten with the test CA", ca, false, u""},
  };
  std::vector<std::unique_ptr<THeldStore>> stores;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.Name);
    if (s.Renamed) {
      WriteFile(roots + ".new", s.Text);
      std::filesystem::rename(roots + ".new", roots);
    } else {
      WriteFile(roots, s.Text);
    }
    THandshake h = Handshake(server.Port(), roots);
    EXPECT_EQ(h.Error, s.Error);
    ASSERT_TRUE(h.Store && h.Store->Get());
    for (const auto& earlier : stores) EXPECT_NE(earlier->Get(), h.Store->Get());
    stores.push_back(std::move(h.Store));
  }
}

// The process's resident memory in bytes.
int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

struct TCost {
  double Seconds;
  int64_t Bytes;
};

// The time and memory of AContexts client contexts made and held at once.
TCost ContextsCost(size_t AContexts, const std::string& ARoots) {
  std::vector<std::unique_ptr<TIdSSLContext>> held;
  const int64_t before = ResidentBytes();
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < AContexts; ++i) {
    auto ctx = std::make_unique<TIdSSLContext>();
    ctx->SetMode(sslmClient);
    ctx->SetSSLVersions({sslvTLSv1_2, sslvTLSv1_3});
    ctx->SetVerifyMode({sslvrfPeer});
    ctx->SetRootCertFile(FromUtf8(ARoots));
    ctx->SetUpContext(sslCtxClient);
    held.push_back(std::move(ctx));
  }
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          ResidentBytes() - before};
}

// The system's bundle with the test CA after it: a root file as large as a real one.
TEST(RootStores, ManyContextsWithALargeRootFileCostLittleMoreThanWithTheSystemsRoots) {
  const TTestCertificates& c = TTestCertificates::Get();
  const std::string bundle = "/etc/ssl/certs/ca-certificates.crt";
  ASSERT_TRUE(std::filesystem::exists(bundle)) << "no system bundle: install the Debian package \"ca-certificates\"";
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string roots = folder.File("bundle-and-test-ca.pem");
  WriteFile(roots, test::ReadWholeFile(bundle) + test::ReadWholeFile(c.CACert));
  constexpr size_t kContexts = 200;
  ContextsCost(2, roots);  // both stores made once, the library warmed up
  ContextsCost(2, "");
  const TCost systemRoots = ContextsCost(kContexts, "");
  const TCost rootFile = ContextsCost(kContexts, roots);
  // A context that read and held the file on its own took 0.3 s and 1 MiB here.
  EXPECT_LT(rootFile.Seconds, 3 * systemRoots.Seconds + 2.0) << "with the system's roots: " << systemRoots.Seconds;
  EXPECT_LT(rootFile.Bytes, 2 * systemRoots.Bytes + (32 << 20)) << "with the system's roots: " << systemRoots.Bytes;

  TOpenSSLServer server;
  ASSERT_TRUE(server.Ready());
  constexpr int kHandshakes = 50;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kHandshakes; ++i) ASSERT_EQ(Handshake(server.Port(), roots).Error, u"") << "handshake " << i;
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0);
}

// The test CA in a hashed folder of its own, as the system keeps its roots.
std::string HashedFolderWith(const TLogFolder& AFolder, const std::string& ACert) {
  const std::string dir = AFolder.File("roots");
  std::filesystem::create_directory(dir);
  std::filesystem::copy_file(ACert, dir + "/ca.pem");
  std::string out;
  EXPECT_EQ(test::RunProgram({"openssl", "rehash", dir}, &out), 0) << out;
  return dir;
}

TEST(RootStores, HashedFoldersGivenAreSearchedForTheIssuer) {
  const TTestCertificates& c = TTestCertificates::Get();
  TOpenSSLServer server(c.Chain, {"-cert_chain", c.IntermediateCert});
  ASSERT_TRUE(server.Ready());
  TLogFolder trusted, other;
  ASSERT_TRUE(trusted.Ok() && other.Ok());
  const struct {
    const char* Name;
    std::string Dirs;
    String Error;
  } cases[] = {
      {"the test CA's folder", HashedFolderWith(trusted, c.CACert), u""},
      {"another CA's folder", HashedFolderWith(other, c.OtherCACert),
       kRefused + u"unable to get local issuer certificate (depth 1, subject /CN=vyn test intermediate CA)"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    EXPECT_EQ(Handshake(server.Port(), "", k.Dirs).Error, k.Error);
  }
}

// ssecat in a process of its own, under strace, so that the files it opens are seen, with
// SSL_CERT_DIR and SSL_CERT_FILE naming the test CA's hashed folder or the system's bundle
// or a bundle elsewhere, or with neither.
TEST(RootStores, TheSystemsRootsAreLookedUpNotReadWhole) {
  ASSERT_TRUE(test::RequireProgram("strace", "strace"));
  ASSERT_TRUE(test::RequireProgram("openssl", "openssl"));
  const TTestCertificates& c = TTestCertificates::Get();
  TOpenSSLServer server(c.Chain, {"-www", "-cert_chain", c.IntermediateCert});
  ASSERT_TRUE(server.Ready());
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string dir = HashedFolderWith(folder, c.CACert);
  const std::string ownBundle = folder.File("own-bundle.pem");
  std::filesystem::copy_file(c.CACert, ownBundle);
  const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/";
  const std::string systemBundle = "/etc/ssl/certs/ca-certificates.crt";
  ASSERT_TRUE(std::filesystem::exists(systemBundle)) << "install the Debian package \"ca-certificates\"";
  // The system's bundle under each of its names: the library's default file, a link to it.
  std::string openSSLDir;
  ASSERT_EQ(test::RunProgram({"openssl", "version", "-d"}, &openSSLDir), 0) << openSSLDir;
  openSSLDir = openSSLDir.substr(openSSLDir.find('"') + 1);
  openSSLDir.erase(openSSLDir.find('"'));
  const std::string bundleNames[] = {systemBundle, openSSLDir + "/cert.pem",
                                     std::filesystem::canonical(systemBundle).string()};
  const std::string untrusted = "unable to get local issuer certificate (depth 1, subject /CN=vyn test intermediate CA)";
  const struct {
    const char* Name;
    std::vector<std::string> Environment;
    std::string Opened;  // where the test CA is found: the folder's hashed name, or the bundle
    bool Verified;
  } cases[] = {
      {"the test CA's folder in SSL_CERT_DIR", {"SSL_CERT_DIR=" + dir}, dir + "/", true},
      {"neither", {}, "", false},
      {"the system's bundle in SSL_CERT_FILE", {"SSL_CERT_FILE=" + systemBundle}, "", false},
      {"a bundle elsewhere in SSL_CERT_FILE", {"SSL_CERT_FILE=" + ownBundle}, ownBundle, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    const std::string log = folder.File("opened.log");
    std::vector<std::string> args = {"strace", "-f", "-qq", "-e", "trace=open,openat", "-o", log, "env", "-u",
                                     "SSL_CERT_FILE", "-u", "SSL_CERT_DIR"};
    args.insert(args.end(), k.Environment.begin(), k.Environment.end());
    // The sanitizer build's leak check cannot run under ptrace and would fail the program.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    args.push_back(std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0");
    args.insert(args.end(), {VYN_SSECAT, url});
    std::string out;
    const int status = test::RunProgram(args, &out);
    const std::string opened = test::ReadWholeFile(log);
    for (const std::string& name : bundleNames) EXPECT_EQ(opened.find(name), std::string::npos) << opened;
    if (!k.Opened.empty()) {
      EXPECT_NE(opened.find(k.Opened), std::string::npos) << opened;
    }
    if (k.Verified) {
      EXPECT_EQ(status, 0) << out;
      EXPECT_NE(out.find("<HTML>"), std::string::npos) << out;
    } else {
      EXPECT_NE(status, 0) << out;
      EXPECT_NE(out.find(untrusted), std::string::npos) << out;
    }
  }
}

}  // namespace
}  // namespace vyn
