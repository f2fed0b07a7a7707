// The TLS provider stand-in's record handling: what a server sends, as bytes the client
// context takes through InitializeSecurityContextW and DecryptMessage, on memory only.
//
// Input: a mode byte. Even: the rest is what a server answers to the client's hello,
// given to InitializeSecurityContextW in segments the input chooses (a segment size
// byte, then the segment), as the handler's handshake loop gives it. Odd: a real
// handshake with a GnuTLS server in this process (TLS 1.3 or 1.2, by bit 1 of the mode),
// then a script of what the server's side of the connection carries, one operation per
// byte: application data of a length the input gives (its bytes from the input), a key
// update, a close notify, bytes of the input put between the records, a byte of the
// records so far changed, the records so far cut short. The client reads them in
// segments the input chooses, as the handler's read does: DecryptMessage over what it
// has received, SECBUFFER_EXTRA kept for the next call, a partial record waiting for
// the next segment, SEC_I_RENEGOTIATE answered through InitializeSecurityContextW.
//
// Properties: every call ends with a status of the provider's (success, incomplete,
// continue, credentials, renegotiate, context expired, or an error) and never reads
// outside what it was given (the sanitizer sees that); SEC_E_INCOMPLETE_MESSAGE names
// the bytes missing; the data, trailer and extra buffers lie inside the record handed
// in and add up to it; the plaintext the client receives is always a prefix of what
// the server sent (records are authenticated), and all of it when nothing was changed.
#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "vynFuzz.h"
#include "vynSSPI.h"

using namespace vyn;
using namespace vyn::fuzz;

namespace {

constexpr uint32_t kRequest = ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY |
                              ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;

const SecurityFunctionTableW& Table() { return *InitSecurityInterfaceW(); }

bool KnownStatus(SECURITY_STATUS AStatus) {
  switch (AStatus) {
    case SEC_E_OK:
    case SEC_I_CONTINUE_NEEDED:
    case SEC_I_CONTEXT_EXPIRED:
    case SEC_I_INCOMPLETE_CREDENTIALS:
    case SEC_I_RENEGOTIATE:
    case SEC_E_INCOMPLETE_MESSAGE:
      return true;
    default:
      return (AStatus & 0x80000000u) != 0;
  }
}

std::string Status(SECURITY_STATUS AStatus) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", AStatus);
  return text;
}

// The server's certificate and key, made once: a self-signed P-256 certificate.
gnutls_certificate_credentials_t ServerCredentials() {
  static gnutls_certificate_credentials_t creds = [] {
    gnutls_x509_privkey_t key;
    gnutls_x509_crt_t crt;
    gnutls_x509_privkey_init(&key);
    gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
    gnutls_x509_crt_init(&crt);
    gnutls_x509_crt_set_version(crt, 3);
    const unsigned char serial = 1;
    gnutls_x509_crt_set_serial(crt, &serial, 1);
    gnutls_x509_crt_set_activation_time(crt, std::time(nullptr) - 3600);
    gnutls_x509_crt_set_expiration_time(crt, std::time(nullptr) + 86400);
    gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, "localhost", 9);
    gnutls_x509_crt_set_key(crt, key);
    gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0);
    gnutls_certificate_credentials_t c;
    gnutls_certificate_allocate_credentials(&c);
    gnutls_certificate_set_x509_key(c, &crt, 1, key);
    gnutls_x509_crt_deinit(crt);
    gnutls_x509_privkey_deinit(key);
    return c;
  }();
  return creds;
}

// The server's side on memory: what the client sent waits in In, what the server sends
// collects in Out.
struct TServer {
  gnutls_session_t Session = nullptr;
  std::vector<uint8_t> In, Out;
  size_t InPos = 0;

  explicit TServer(bool ATLS13) {
    gnutls_init(&Session, GNUTLS_SERVER);
    gnutls_priority_set_direct(Session, ATLS13 ? "NORMAL" : "NORMAL:-VERS-TLS1.3", nullptr);
    gnutls_credentials_set(Session, GNUTLS_CRD_CERTIFICATE, ServerCredentials());
    gnutls_transport_set_ptr(Session, this);
    gnutls_transport_set_push_function(Session, [](gnutls_transport_ptr_t p, const void* d, size_t n) -> ssize_t {
      auto* s = static_cast<TServer*>(p);
      s->Out.insert(s->Out.end(), static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
      return static_cast<ssize_t>(n);
    });
    gnutls_transport_set_pull_function(Session, [](gnutls_transport_ptr_t p, void* d, size_t n) -> ssize_t {
      auto* s = static_cast<TServer*>(p);
      if (s->InPos == s->In.size()) {
        gnutls_transport_set_errno(s->Session, EAGAIN);
        return -1;
      }
      n = std::min(n, s->In.size() - s->InPos);
      std::memcpy(d, s->In.data() + s->InPos, n);
      s->InPos += n;
      return static_cast<ssize_t>(n);
    });
  }
  ~TServer() { gnutls_deinit(Session); }
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;
};

// A client context with its credentials, released at the end.
struct TClient {
  CredHandle Credentials{};
  CtxtHandle Context{};
  bool HasContext = false;

  TClient() {
    SCH_CREDENTIALS cred{};
    cred.dwVersion = SCH_CREDENTIALS_VERSION;
    cred.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    const SECURITY_STATUS s = Table().AcquireCredentialsHandleW(nullptr, UNISP_NAME_W, SECPKG_CRED_OUTBOUND, nullptr,
                                                                &cred, nullptr, nullptr, &Credentials, nullptr);
    FUZZ_CHECK(s == SEC_E_OK, Status(s));
  }
  ~TClient() {
    if (HasContext) Table().DeleteSecurityContext(&Context);
    Table().FreeCredentialsHandle(&Credentials);
  }
  TClient(const TClient&) = delete;
  TClient& operator=(const TClient&) = delete;

  // The first call: the hello to send.
  std::vector<uint8_t> Start() {
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc output{SECBUFFER_VERSION, 1, &out};
    uint32_t attributes = 0;
    const SECURITY_STATUS s = Table().InitializeSecurityContextW(&Credentials, nullptr, u"localhost", kRequest, 0,
                                                                 SECURITY_NATIVE_DREP, nullptr, 0, &Context, &output,
                                                                 &attributes, nullptr);
    FUZZ_CHECK(s == SEC_I_CONTINUE_NEEDED, Status(s));
    HasContext = true;
    return Token(out);
  }

  // One handshake step over AReceived: the bytes not consumed stay in it, the token to
  // send goes to ASend.
  SECURITY_STATUS Step(std::vector<uint8_t>& AReceived, std::vector<uint8_t>& ASend) {
    SecBuffer in[2] = {{static_cast<uint32_t>(AReceived.size()), SECBUFFER_TOKEN, AReceived.data()},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc input{SECBUFFER_VERSION, 2, in};
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc output{SECBUFFER_VERSION, 1, &out};
    uint32_t attributes = 0;
    const SECURITY_STATUS s = Table().InitializeSecurityContextW(&Credentials, &Context, nullptr, kRequest, 0,
                                                                 SECURITY_NATIVE_DREP, &input, 0, nullptr, &output,
                                                                 &attributes, nullptr);
    FUZZ_CHECK(KnownStatus(s), Status(s));
    const std::vector<uint8_t> token = Token(out);
    ASend.insert(ASend.end(), token.begin(), token.end());
    if (in[1].BufferType == SECBUFFER_EXTRA) {
      FUZZ_CHECK(in[1].cbBuffer <= AReceived.size(), Status(s) + " extra " + std::to_string(in[1].cbBuffer));
      AReceived.erase(AReceived.begin(), AReceived.end() - in[1].cbBuffer);
    } else if (s != SEC_E_INCOMPLETE_MESSAGE) {
      AReceived.clear();
    }
    return s;
  }

private:
  static std::vector<uint8_t> Token(SecBuffer& AToken) {
    std::vector<uint8_t> bytes;
    if (AToken.pvBuffer) {
      const auto* p = static_cast<const uint8_t*>(AToken.pvBuffer);
      bytes.assign(p, p + AToken.cbBuffer);
      Table().FreeContextBuffer(AToken.pvBuffer);
    }
    return bytes;
  }
};

// The next segment of AWire (its size from the input), appended to AReceived.
bool Deliver(TFuzzInput& AInput, const std::vector<uint8_t>& AWire, size_t& AAt, std::vector<uint8_t>& AReceived) {
  if (AAt == AWire.size()) return false;
  const size_t n = std::min(AWire.size() - AAt, static_cast<size_t>(AInput.Range(1, 256)) * 37);
  AReceived.insert(AReceived.end(), AWire.begin() + static_cast<ptrdiff_t>(AAt),
                   AWire.begin() + static_cast<ptrdiff_t>(AAt + n));
  AAt += n;
  return true;
}

void HandshakeInput(TFuzzInput& AInput) {
  TClient client;
  client.Start();
  std::vector<uint8_t> received, sent;
  for (int step = 0; step < 64 && !AInput.Empty(); ++step) {
    const TIdBytes segment = AInput.Bytes(AInput.Byte() + 1u);
    received.insert(received.end(), segment.begin(), segment.end());
    SECURITY_STATUS s;
    do {
      s = client.Step(received, sent);
    } while (s == SEC_I_INCOMPLETE_CREDENTIALS);  // goes on without a certificate
    if (s != SEC_E_INCOMPLETE_MESSAGE && s != SEC_I_CONTINUE_NEEDED) return;
  }
}

// Client and server on memory until both finished; false when the handshake failed.
bool Handshake(TClient& AClient, TServer& AServer, std::vector<uint8_t>& AReceived) {
  AServer.In = AClient.Start();
  bool clientDone = false, serverDone = false;
  for (int round = 0; round < 16 && !(clientDone && serverDone); ++round) {
    if (!serverDone) {
      const int rc = gnutls_handshake(AServer.Session);
      if (rc == 0) serverDone = true;
      else if (rc != GNUTLS_E_AGAIN) return false;
    }
    AReceived.insert(AReceived.end(), AServer.Out.begin(), AServer.Out.end());
    AServer.Out.clear();
    if (!clientDone && !AReceived.empty()) {
      const SECURITY_STATUS s = AClient.Step(AReceived, AServer.In);
      if (s == SEC_E_OK) clientDone = true;
      else if (s != SEC_I_CONTINUE_NEEDED && s != SEC_E_INCOMPLETE_MESSAGE) return false;
    }
  }
  return clientDone && serverDone;
}

void RecordsAfterHandshake(TFuzzInput& AInput, bool ATLS13) {
  TServer server(ATLS13);
  TClient client;
  std::vector<uint8_t> received;  // what the client has taken off the wire and not used
  FUZZ_CHECK(Handshake(client, server, received), "the handshake failed");

  // The server's side of the connection, as the script makes it.
  std::string sentPlain;
  bool changed = false;
  std::vector<uint8_t>& wire = server.Out;
  for (int op = 0; op < 32 && !AInput.Empty(); ++op) {
    switch (AInput.Byte() % 6) {
      case 0: {
        // One record: at most the record size of the data goes.
        const TIdBytes data = AInput.Bytes(static_cast<size_t>(AInput.Range(1, 20000)));
        const ssize_t sent = data.empty() ? 0 : gnutls_record_send(server.Session, data.data(), data.size());
        if (sent > 0) sentPlain.append(data.begin(), data.begin() + sent);
        break;
      }
      case 1:
        if (ATLS13) gnutls_session_key_update(server.Session, AInput.Bool() ? GNUTLS_KU_PEER : 0);
        break;
      case 2:
        gnutls_bye(server.Session, GNUTLS_SHUT_WR);
        break;
      case 3: {
        const TIdBytes raw = AInput.Bytes(static_cast<size_t>(AInput.Range(1, 64)));
        wire.insert(wire.end(), raw.begin(), raw.end());
        changed = changed || !raw.empty();
        break;
      }
      case 4:
        if (!wire.empty()) {
          wire[static_cast<size_t>(AInput.Range(0, 65535)) % wire.size()] ^= AInput.Byte() | 1;
          changed = true;
        }
        break;
      case 5:
        if (!wire.empty()) {
          wire.resize(wire.size() - 1 - static_cast<size_t>(AInput.Range(0, 255)) % wire.size());
          changed = true;
        }
        break;
    }
  }

  // The client's reads, as the handler makes them.
  std::string plain;
  size_t at = 0;
  SECURITY_STATUS s = SEC_E_OK;
  for (int call = 0; call < 4096; ++call) {
    if ((received.empty() || s == SEC_E_INCOMPLETE_MESSAGE) && !Deliver(AInput, wire, at, received)) break;
    std::vector<uint8_t> handed = received;  // exactly what the call may read
    SecBuffer b[4] = {{static_cast<uint32_t>(handed.size()), SECBUFFER_DATA, handed.data()},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr},
                      {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, b};
    s = Table().DecryptMessage(&client.Context, &message, 0, nullptr);
    FUZZ_CHECK(KnownStatus(s), Status(s));
    if (s == SEC_E_INCOMPLETE_MESSAGE) {
      FUZZ_CHECK(b[1].BufferType == SECBUFFER_MISSING && b[1].cbBuffer > 0, "nothing named missing");
      continue;
    }
    if (s != SEC_E_OK && s != SEC_I_RENEGOTIATE && s != SEC_I_CONTEXT_EXPIRED) break;
    // Header, data and trailer are the record; the extra bytes follow it.
    const uint8_t* begin = handed.data();
    size_t record = 0;
    for (int i = 0; i < 3; ++i) {
      FUZZ_CHECK(static_cast<const uint8_t*>(b[i].pvBuffer) == begin + record, "buffer " + std::to_string(i));
      record += b[i].cbBuffer;
    }
    const size_t extra = b[3].BufferType == SECBUFFER_EXTRA ? b[3].cbBuffer : 0;
    FUZZ_CHECK(record + extra == handed.size(), std::to_string(record) + " + " + std::to_string(extra));
    if (b[1].BufferType == SECBUFFER_DATA)
      plain.append(static_cast<const char*>(b[1].pvBuffer), b[1].cbBuffer);
    received.assign(handed.end() - static_cast<ptrdiff_t>(extra), handed.end());
    if (s == SEC_I_CONTEXT_EXPIRED) break;
    if (s == SEC_I_RENEGOTIATE) {
      std::vector<uint8_t> answer;
      const SECURITY_STATUS r = client.Step(received, answer);
      FUZZ_CHECK(r == SEC_E_OK, "after a post-handshake message " + Status(r));
    }
  }
  FUZZ_CHECK(plain.size() <= sentPlain.size() && sentPlain.compare(0, plain.size(), plain) == 0,
             "received " + std::to_string(plain.size()) + " bytes that were not sent");
  if (!changed && at == wire.size() && received.empty())
    FUZZ_CHECK(plain == sentPlain, "received " + std::to_string(plain.size()) + " of " +
                                       std::to_string(sentPlain.size()) + " bytes, status " + Status(s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TFuzzInput input(AData, ASize);
  const uint8_t mode = input.Byte();
  if (mode & 1) RecordsAfterHandshake(input, (mode & 2) == 0);
  else HandshakeInput(input);
  return 0;
}
