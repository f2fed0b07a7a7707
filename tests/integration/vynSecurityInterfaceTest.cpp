// The platform security interface stand-in over GSSAPI and gss-ntlmssp: the packages'
// descriptions, and a whole NTLM handshake with apache2 on one connection, the tokens
// made by InitializeSecurityContextW; the server checks the password.
#include "vynSecurityInterface.h"

#include <gtest/gtest.h>

#include "vynDigestServers.h"
#include "vynIdCoderMIME.h"
#include "vynIdIOHandler.h"
#include "vynIdTCPClient.h"

// This unit speaks the security interface's own names throughout.
namespace vyn::gss {
namespace {

// Looks up the security function table on each call. When there is none, it records a failure and
// returns a static, all-null table. Callers then fail their ASSERT_TRUE on a function pointer
// instead of dereferencing null.
SecurityFunctionTableW& Table() {
  SecurityFunctionTableW* table = InitSecurityInterfaceW();
  if (!table) {
    ADD_FAILURE() << "no platform security interface: install gss-ntlmssp (and libgssapi-krb5-2)";
    static SecurityFunctionTableW none{};
    return none;
  }
  return *table;
}

TEST(SecurityInterface, PackageDescriptions) {
  SecurityFunctionTableW& t = Table();
  // Every later call goes through this pointer, so the test stops here if the table has no
  // entries.
  ASSERT_TRUE(t.QuerySecurityPackageInfoW);
  // Found ignoring case; a Kerberos ticket with its authenticator takes far more room
  // than an NTLM message.
  for (const auto& [name, maxToken] : {std::pair{u"NTLM", 2888u}, std::pair{u"negotiate", 48256u}}) {
    SecPkgInfoW* info = nullptr;
    // The names are matched ignoring case, so the lower-case "negotiate" is found too.
    ASSERT_EQ(t.QuerySecurityPackageInfoW(name, &info), SEC_E_OK);
    // The Name the package reports must equal the requested name, ignoring case.
    EXPECT_TRUE(TextEqualsIgnoreCase(info->Name, name)) << ToUtf8(info->Name);
    EXPECT_EQ(info->cbMaxToken, maxToken);
    // The info block belongs to the interface and is given back through FreeContextBuffer on each
    // pass of the loop.
    EXPECT_EQ(t.FreeContextBuffer(info), SEC_E_OK);
  }
  SecPkgInfoW* info = nullptr;
  // Kerberos is not offered as a package of its own, so looking it up fails with
  // SEC_E_SECPKG_NOT_FOUND rather than returning info.
  EXPECT_EQ(t.QuerySecurityPackageInfoW(u"Kerberos", &info), SEC_E_SECPKG_NOT_FOUND);
  // The table leaves CompleteAuthToken empty, so callers must not expect a completion step.
  EXPECT_EQ(t.CompleteAuthToken, nullptr);
}

// One exchange on the connection: the request with an NTLM token, the answer's status
// line and its NTLM challenge token (empty when none).
std::pair<String, String> Exchange(TIdTCPClient& AClient, const TIdBytes& AToken, std::string* ABody = nullptr) {
  // NTLM authenticates the connection, not the request, so both exchanges of one handshake go
  // through this same handler.
  TIdIOHandler& io = *AClient.IOHandler();
  io.Write(u"GET /ntlm/sse HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: NTLM " + TIdEncoderMIME::EncodeBytes(AToken) +
           u"\r\n\r\n");
  const String status = io.ReadLn();
  String challenge;
  int length = 0;
  for (String line = io.ReadLn(); !line.empty(); line = io.ReadLn()) {
    // Cuts off the 23 characters of "WWW-Authenticate: NTLM " and keeps only the base64 token.
    if (line.starts_with(u"WWW-Authenticate: NTLM ")) challenge = line.substr(23);
    // Cuts off the 16 characters of "Content-Length: ". Without this header, length stays 0 and no
    // body is read.
    if (TextHasPrefix(line, u"Content-Length: ")) length = std::stoi(ToUtf8(line.substr(16)));
  }
  // Reading the whole body keeps the stream aligned, so the next ReadLn returns the next answer's
  // status line and not leftover body bytes.
  const String body = io.ReadString(length);
  if (ABody) *ABody = ToUtf8(body);
  return {status, challenge};
}

// The token InitializeSecurityContextW gives for AInput (none on the first call).
SECURITY_STATUS Step(SecurityFunctionTableW& t, CredHandle& ACred, CtxtHandle& AContext, bool AFirst,
                     const TIdBytes& AInput, TIdBytes& AOutput) {
  // Copied because SecBuffer needs a non-const pointer to the data.
  TIdBytes in = AInput;
  SecBuffer inBuffer{static_cast<uint32_t>(in.size()), SECBUFFER_TOKEN, in.data()};
  SecBufferDesc inDesc{0, 1, &inBuffer};
  // 2888 bytes, the cbMaxToken that PackageDescriptions expects for NTLM, so any NTLM token fits.
  AOutput.assign(2888, 0);
  SecBuffer outBuffer{static_cast<uint32_t>(AOutput.size()), SECBUFFER_TOKEN, AOutput.data()};
  SecBufferDesc outDesc{0, 1, &outBuffer};
  uint32_t attributes = 0;
  TimeStamp expiry = 0;
  const SECURITY_STATUS status =
      t.InitializeSecurityContextW(&ACred, AFirst ? nullptr : &AContext, u"", 0, 0, SECURITY_NATIVE_DREP,
                                   AFirst ? nullptr : &inDesc, 0, &AContext, &outDesc, &attributes, &expiry);
  // A negative status is a failure and leaves AOutput empty. Otherwise AOutput is trimmed to the
  // length the call wrote into cbBuffer.
  AOutput.resize(status >= 0 ? outBuffer.cbBuffer : 0);
  return status;
}

TEST(SecurityInterface, HandshakeWithApacheRightAndWrongPassword) {
  SecurityFunctionTableW& t = Table();
  ASSERT_TRUE(t.InitializeSecurityContextW);
  test::TDaemon apache("apache2");
  // The port is 0 when apache could not be started.
  const uint16_t port = test::StartApacheNTLM(apache);
  ASSERT_NE(port, 0);
  // Both passwords go through a full handshake. Only the server's check of the type 3 answer
  // decides between 200 and 401.
  for (const auto& [password, status] : {std::pair{u"s3cret", u"HTTP/1.1 200 OK"},
                                         std::pair{u"wrong", u"HTTP/1.1 401 Unauthorized"}}) {
    // The identity holds pointers into these strings, so they must outlive
    // AcquireCredentialsHandleW.
    const String user = u"alice", domain = u"TESTDOM", secret = password;
    SEC_WINNT_AUTH_IDENTITY_W identity{user.c_str(),   static_cast<uint32_t>(user.size()),
                                       domain.c_str(), static_cast<uint32_t>(domain.size()),
                                       secret.c_str(), static_cast<uint32_t>(secret.size()),
                                       SEC_WINNT_AUTH_IDENTITY_UNICODE};
    CredHandle cred{};
    TimeStamp expiry = 0;
    ASSERT_EQ(t.AcquireCredentialsHandleW(nullptr, u"NTLM", SECPKG_CRED_OUTBOUND, nullptr, &identity, nullptr,
                                          nullptr, &cred, &expiry),
              SEC_E_OK);
    CtxtHandle context{};
    TIdBytes type1, type3;
    ASSERT_EQ(Step(t, cred, context, true, {}, type1), SEC_I_CONTINUE_NEEDED);
    // The type 1 token must be at least 40 bytes. Its first 9 bytes must be the NTLMSSP signature
    // with its NUL, followed by message type 1.
    ASSERT_GE(type1.size(), 40u);
    EXPECT_EQ(std::string(type1.begin(), type1.begin() + 9), std::string("NTLMSSP\0\1", 9));

    TIdTCPClient client;
    client.SetHost(u"127.0.0.1");
    client.SetPort(port);
    client.Connect();
    const auto [first, challenge] = Exchange(client, type1);
    // The first request always gets a 401 that carries the server's challenge.
    ASSERT_EQ(first, u"HTTP/1.1 401 Unauthorized");
    ASSERT_FALSE(challenge.empty());
    // Any non-negative status is accepted here, whether it is OK or CONTINUE_NEEDED.
    ASSERT_GE(Step(t, cred, context, false, TIdDecoderMIME::DecodeBytes(challenge), type3), 0);
    std::string body;
    EXPECT_EQ(Exchange(client, type3, &body).first, status);
    // Only the 200 answer's body is checked against DigestStreamBody. For a 401 the body is
    // compared with itself, so it is left unchecked.
    EXPECT_EQ(body, status == String(u"HTTP/1.1 200 OK") ? test::DigestStreamBody : body) << ToUtf8(status);
    EXPECT_EQ(t.DeleteSecurityContext(&context), SEC_E_OK);
    EXPECT_EQ(t.FreeCredentialsHandle(&cred), SEC_E_OK);
    // Freeing the credentials sets the handle's lower word to all ones.
    EXPECT_EQ(cred.dwLower, static_cast<uintptr_t>(-1));
  }
}

}  // namespace
}  // namespace vyn::gss
