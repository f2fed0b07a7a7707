/*
 * Builds the test PKI once per process with the openssl command and runs openssl s_server peers on
 * loopback. MakeCertificates creates a root CA, an unrelated CA, server and client leaves, an
 * encrypted key and PKCS#12 files. MakeIntermediateCertificates then adds an intermediate CA with
 * expired, not-yet-valid, wrong-host and revoked leaves plus a CRL. Get caches the result in a
 * function-local static and deletes the folder at exit; TOpenSSLServer takes an identity from it
 * and retries on fresh ports until s_server reports ACCEPT.
 */
#include "vynOpenSSLPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vyn::test {

namespace {

constexpr char kMissing[] = "the openssl command is missing: install the Debian package \"openssl\"";

// On failure the whole command line is echoed with its output, since a bare status does not say
// which openssl step broke.
bool Run(const std::vector<std::string>& AArgs) {
  std::string out;
  const int status = RunProgram(AArgs, &out);
  if (status != 0) {
    std::string line;
    for (const auto& a : AArgs) line += a + " ";
    ADD_FAILURE() << "failed (" << status << "): " << line << "\n" << out;
  }
  return status == 0;
}

// openssl req with a new P-256 key, stored unencrypted.
bool Req(const std::vector<std::string>& AArgs) {
  // Every key is a new P-256 key, and -nodes leaves it unencrypted, so servers load it without a
  // pass phrase.
  std::vector<std::string> args = {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                   "-nodes"};
  args.insert(args.end(), AArgs.begin(), AArgs.end());
  return Run(args);
}

// Writes the files' contents one after another into AOut; this is how the PEM bundles are formed.
void Concat(const std::vector<std::string>& AFiles, const std::string& AOut) {
  std::ofstream out(AOut, std::ios::binary);
  for (const auto& f : AFiles) out << std::ifstream(f, std::ios::binary).rdbuf();
}

// The intermediate CA and its leaves, signed with `openssl ca` so that validity
// dates can be set freely and a certificate revoked.
bool MakeIntermediateCertificates(TTestCertificates& C) {
  const auto path = [&](const std::string& AName) { return C.Dir + "/" + AName; };
  C.IntermediateCert = path("intermediate.pem");
  C.IntermediateAndRoot = path("intermediate-and-root.pem");
  C.CAWithCRL = path("ca-with-crl.pem");
  // openssl ca needs a database: an empty index.txt and starting serial and CRL numbers, found
  // through dir in the configuration below.
  const std::string db = path("ca-db");
  std::filesystem::create_directory(db);
  std::ofstream(db + "/index.txt");
  std::ofstream(db + "/serial") << "1000\n";
  std::ofstream(db + "/crlnumber") << "1000\n";
  const std::string config = path("intermediate.cnf");
  // The "any" policy makes only commonName required, and unique_subject = no lets two certificates
  // share a subject.
  std::ofstream(config) << "[ca]\ndefault_ca = intermediate\n[intermediate]\ndir = " << db
                        << "\ndatabase = $dir/index.txt\nserial = $dir/serial\ncrlnumber = $dir/crlnumber\n"
                           "new_certs_dir = $dir\ncertificate = " << C.IntermediateCert
                        << "\nprivate_key = " << path("intermediate.key")
                        << "\ndefault_md = sha256\ndefault_crl_days = 30\npolicy = any\nunique_subject = no\n"
                           "[any]\norganizationName = optional\ncommonName = supplied\n";
  // pathlen:0 lets the intermediate sign leaves but no further CA.
  std::ofstream(path("intermediate.ext")) << "basicConstraints=critical,CA:TRUE,pathlen:0\n"
                                             "keyUsage=critical,keyCertSign,cRLSign\n";
  // The intermediate itself is signed by the root with openssl x509, in the same way as the root's
  // direct leaves.
  bool ok = Req({"-keyout", path("intermediate.key"), "-out", path("intermediate.csr"), "-subj",
                 "/CN=vyn test intermediate CA"}) &&
            Run({"openssl", "x509", "-req", "-in", path("intermediate.csr"), "-CA", C.CACert, "-CAkey", C.CAKey,
                 "-CAcreateserial", "-out", C.IntermediateCert, "-days", "30", "-extfile",
                 path("intermediate.ext")});
  // Each leaf gets its own extension file with serverAuth and the given subject alternative names.
  // AValidity supplies either -days or explicit start and end dates.
  const auto leaf = [&](TTestIdentity& AId, const std::string& AName, const std::string& ASubjectAltName,
                        const std::vector<std::string>& AValidity) {
    AId = {path(AName + ".pem"), path(AName + ".key")};
    std::ofstream(path(AName + ".ext")) << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                           "extendedKeyUsage=serverAuth\nsubjectAltName="
                                        << ASubjectAltName << "\n";
    std::vector<std::string> sign = {"openssl", "ca", "-batch", "-notext", "-config", config, "-in",
                                     path(AName + ".csr"), "-out", AId.Cert, "-extfile", path(AName + ".ext")};
    sign.insert(sign.end(), AValidity.begin(), AValidity.end());
    return Req({"-keyout", AId.Key, "-out", path(AName + ".csr"), "-subj", "/O=vyn/CN=" + AName}) && Run(sign);
  };
  const std::string local = "DNS:localhost,IP:127.0.0.1";
  const std::vector<std::string> month = {"-days", "30"};
  // Order matters: the revoked leaf must exist before -revoke, and -gencrl then lists it in the
  // intermediate's CRL.
  ok = ok && leaf(C.Chain, "chain", local + ",DNS:xn--bcher-kva.test", month) &&
       leaf(C.Expired, "expired", local, {"-startdate", "20200101000000Z", "-enddate", "20200201000000Z"}) &&
       leaf(C.NotYetValid, "not-yet-valid", local, {"-startdate", "20990101000000Z", "-enddate", "20991231000000Z"}) &&
       leaf(C.OtherHost, "other-host", "DNS:other.example", month) && leaf(C.Revoked, "revoked", local, month) &&
       Run({"openssl", "ca", "-batch", "-config", config, "-revoke", C.Revoked.Cert}) &&
       Run({"openssl", "ca", "-batch", "-config", config, "-gencrl", "-out", path("intermediate.crl")});
  // A self-signed leaf outside both CAs, valid for the same local names.
  C.SelfSigned = {path("self-signed.pem"), path("self-signed.key")};
  ok = ok && Req({"-x509", "-keyout", C.SelfSigned.Key, "-out", C.SelfSigned.Cert, "-days", "30", "-subj",
                  "/O=vyn/CN=self-signed", "-addext", "subjectAltName=" + local});
  // The bundles are written only when every step succeeded, so a partial run leaves them absent.
  if (!ok) return false;
  Concat({C.IntermediateCert, C.CACert}, C.IntermediateAndRoot);
  Concat({C.CACert, path("intermediate.crl")}, C.CAWithCRL);
  return true;
}

bool MakeCertificates(TTestCertificates& C) {
  if (!ProgramInPath("openssl")) {
    ADD_FAILURE() << kMissing;
    return false;
  }
  char dirTemplate[] = "/tmp/vyn-tls-XXXXXX";
  // A folder that cannot be made returns false without a message; Get then reports "no test
  // certificates".
  if (!mkdtemp(dirTemplate)) return false;
  C.Dir = dirTemplate;
  const auto path = [&](const char* AName) { return C.Dir + "/" + AName; };
  C.CACert = path("ca.pem");
  C.CAKey = path("ca.key");
  C.CACertDer = path("ca.der");
  C.ServerCert = path("server.pem");
  C.ServerKey = path("server.key");
  C.ServerChain = path("server-chain.pem");
  C.ServerP12 = path("server.p12");
  C.ClientCert = path("client.pem");
  C.ClientKey = path("client.key");
  C.ClientKeyEncrypted = path("client-encrypted.key");
  C.ClientP12 = path("client.P12");  // the extension in capitals on purpose
  C.OtherCACert = path("other-ca.pem");
  C.TwoRoots = path("two-roots.pem");
  std::ofstream(path("server.ext"))
      << "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nbasicConstraints=CA:FALSE\n"
         "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
  std::ofstream(path("client.ext")) << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                       "extendedKeyUsage=clientAuth\n";
  // Server and client leaves are signed directly by the root for 30 days; -CAcreateserial creates
  // the serial file on first use.
  auto sign = [&](const std::string& ACsr, const std::string& AOut, const std::string& AExt) {
    return Run({"openssl", "x509", "-req", "-in", ACsr, "-CA", C.CACert, "-CAkey", C.CAKey, "-CAcreateserial",
                "-out", AOut, "-days", "30", "-extfile", AExt});
  };
  // The root must come first because sign uses its key; the first failing step ends the chain with
  // ok false.
  const bool ok =
      Req({"-x509", "-keyout", C.CAKey, "-out", C.CACert, "-days", "30", "-subj", "/CN=vyn test CA", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
      Run({"openssl", "x509", "-in", C.CACert, "-outform", "DER", "-out", C.CACertDer}) &&
      Req({"-x509", "-keyout", path("other-ca.key"), "-out", C.OtherCACert, "-days", "30", "-subj",
           "/CN=vyn other CA", "-addext", "basicConstraints=critical,CA:TRUE"}) &&
      Req({"-keyout", C.ServerKey, "-out", path("server.csr"), "-subj", "/O=vyn/CN=localhost"}) &&
      sign(path("server.csr"), C.ServerCert, path("server.ext")) &&
      Req({"-keyout", C.ClientKey, "-out", path("client.csr"), "-subj", "/CN=vyn test client"}) &&
      sign(path("client.csr"), C.ClientCert, path("client.ext")) &&
      Run({"openssl", "pkey", "-in", C.ClientKey, "-aes256", "-passout", "pass:secret", "-out",
           C.ClientKeyEncrypted}) &&
      Run({"openssl", "pkcs12", "-export", "-in", C.ClientCert, "-inkey", C.ClientKey, "-out", C.ClientP12,
           "-passout", "pass:secret"}) &&
      Run({"openssl", "pkcs12", "-export", "-in", C.ServerCert, "-inkey", C.ServerKey, "-out", C.ServerP12,
           "-passout", "pass:secret"});
  if (!ok) return false;
  // ServerChain is the leaf followed by the root; TwoRoots holds the test CA and the unrelated CA.
  Concat({C.ServerCert, C.CACert}, C.ServerChain);
  Concat({C.CACert, C.OtherCACert}, C.TwoRoots);
  return MakeIntermediateCertificates(C);
}

}  // namespace

const TTestCertificates& TTestCertificates::Get() {
  // Built on the first call only; later calls return the same object even when creation failed.
  static TTestCertificates certificates = [] {
    TTestCertificates c;
    c.Ok = MakeCertificates(c);
    return c;
  }();
  // Removed when the process ends.
  static struct TCleanup {
    // cleanup is constructed after certificates and is therefore destroyed before it, while Dir is
    // still valid.
    ~TCleanup() {
      std::error_code ec;
      if (!certificates.Dir.empty()) std::filesystem::remove_all(certificates.Dir, ec);
    }
  } cleanup;
  // This is reported on every call, so each test that needs the certificates fails on its own.
  if (!certificates.Ok) ADD_FAILURE() << "no test certificates";
  return certificates;
}

uint16_t FreeLoopbackPort() {
  // Binding with port 0 lets the kernel pick a free port, which getsockname reads back. Closing
  // the socket frees the port again; 0 is returned when bind or getsockname fails.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Uses the shared default server identity, with its certificate and key.
TOpenSSLServer::TOpenSSLServer(const std::vector<std::string>& AExtraArgs)
    : TOpenSSLServer({TTestCertificates::Get().ServerCert, TTestCertificates::Get().ServerKey}, AExtraArgs) {}

TOpenSSLServer::TOpenSSLServer(const TTestIdentity& AIdentity, const std::vector<std::string>& AExtraArgs) {
  // Without certificates nothing is started and FReady stays false; Get has already reported the
  // lack.
  if (!TTestCertificates::Get().Ok) return;
  // The port is free when chosen; another program may take it before s_server binds,
  // so a failed start is tried again on a new port.
  for (int attempt = 0; attempt < 5 && !FReady; ++attempt) {
    FPort = FreeLoopbackPort();
    std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(FPort),
                                     "-cert", AIdentity.Cert, "-key", AIdentity.Key};
    args.insert(args.end(), AExtraArgs.begin(), AExtraArgs.end());
    FProcess = std::make_unique<TChildProcess>(args);
    // A process that does not start at all means openssl is missing, so a retry could not help.
    if (!FProcess->Started()) {
      ADD_FAILURE() << kMissing;
      return;
    }
    // Waits for s_server's ACCEPT line; without it the loop tries again on another port, replacing
    // FProcess.
    FReady = FProcess->WaitForOutput("ACCEPT", 5000);
  }
  // After five failed attempts, the last process's output goes into the failure message.
  if (!FReady) ADD_FAILURE() << "openssl s_server did not start:\n" << (FProcess ? FProcess->Output() : "");
}

TOpenSSLServer::~TOpenSSLServer() = default;

}  // namespace vyn::test
