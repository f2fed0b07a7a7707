/*
 * Tests the SSPI layer in three parts: the table that turns status codes into text and the
 * exception forms built from it, whether a security function table counts as available, and the
 * SSPI-backed NTLM scheme's user, domain and handshake steps. The error tests check single rows,
 * then sweep two 256-code blocks against an explicit range list and a row count, so a table change
 * must update both. The interface tests take the real table from InitSecurityInterfaceW and feed a
 * loader that returns no table or a partial one. The scheme tests build a Type 2 challenge by hand
 * and alternate Next, which picks the step, with Authentication, which yields the header.
 */
#include "vynIdAuthenticationSSPI.h"

#include <gtest/gtest.h>

#include "vynIdAuthenticationNTLM.h"
#include "vynIdCoderMIME.h"
#include "vynRaised.h"

namespace vyn {

// The security interface's own names throughout.
using namespace gss;
namespace {

using test::Raised;

// The cast makes codes with the high bit set negative, e.g. 0x8009030C becomes -2146893044, the
// decimal shown in error messages.
SECURITY_STATUS Status(uint32_t ACode) { return static_cast<SECURITY_STATUS>(ACode); }

TEST(SSPIErrors, TellingRowsAndUnknownCodes) {
  struct Case {
    uint32_t Code;
    String Text;
  };
  // Besides sample rows, 0x00000001 and 0x80090364 sit just outside covered ranges and must fall
  // back to "Unknown error"; texts are compared verbatim.
  const Case cases[] = {
      {0x00000000, u"Successfull API call"},
      {0x00090312, u"The function completed successfully, but must be called again to complete the context"},
      {0x80090308, u"The token supplied to the function is invalid"},
      {0x8009030C, u"The logon attempt failed"},
      {0x8009030D, u"The credentials supplied to the package were not recognized"},
      {0x80090348, u"SEC_E_NO_KERB_KEY"},
      {0x8009035F, u"Client policy does not allow credential delegation to target server with NLTM only authentication."},
      {0x80090363, u"The identity of the server computer could not be verified."},
      {0x00000001, u"Unknown error"},
      {0x80090364, u"Unknown error"},
  };
  for (const Case& c : cases) EXPECT_EQ(ESSPIException::GetErrorMessageByNo(Status(c.Code)), c.Text) << std::hex << c.Code;
}

// Exactly the codes of the table's ranges have a text of their own.
TEST(SSPIErrors, TheTableCoversItsRangesAndNothingBetween) {
  // Inclusive low/high pairs; they must list exactly the codes that have rows in the table.
  const std::pair<uint32_t, uint32_t> ranges[] = {
      {0x00000000, 0x00000000}, {0x00090312, 0x00090315}, {0x00090320, 0x00090321}, {0x00090323, 0x00090323},
      {0x0009035C, 0x0009035C}, {0x00090360, 0x00090360}, {0x80090300, 0x80090311}, {0x80090316, 0x80090318},
      {0x80090320, 0x80090322}, {0x80090324, 0x80090329}, {0x80090330, 0x80090343}, {0x80090345, 0x80090349},
      {0x80090350, 0x8009035B}, {0x8009035D, 0x8009035F}, {0x80090361, 0x80090363}};
  const auto inRanges = [&](uint32_t ACode) {
    for (const auto& [low, high] : ranges)
      if (ACode >= low && ACode <= high) return true;
    return false;
  };
  int known = 0;
  // Covers 0x00090300–0x000903FF and 0x80090300–0x800903FF; code 0 lies outside both blocks and is
  // added by hand below.
  for (uint32_t base : {0x00090300u, 0x80090300u})
    for (uint32_t code = base; code < base + 0x100; ++code) {
      const bool has = ESSPIException::GetErrorMessageByNo(Status(code)) != u"Unknown error";
      EXPECT_EQ(has, inRanges(code)) << std::hex << code;
      known += has;
    }
  // The ranges hold 9 codes in the first block and 73 in the second, 82 in all, plus code 0 gives
  // 83 rows.
  EXPECT_EQ(known + 1, 83);  // and code 0
}

TEST(SSPIErrors, MessageForms) {
  // A nonzero code yields "SSPI <function> returns error #<signed decimal>(<hex>): <text>"; with
  // code 0 the message is only the function name.
  EXPECT_EQ(ESSPIException::CreateError(Status(0x8009030C), u"InitializeSecurityContextW").Message(),
            u"SSPI InitializeSecurityContextW returns error #-2146893044(0x8009030C): The logon attempt failed");
  EXPECT_EQ(ESSPIException::CreateError(0, u"FreeContextBuffer").Message(), u"FreeContextBuffer");
  EXPECT_EQ(Raised([] { TSSPIInterface::RaiseIfError(Status(0x80090305), u"QuerySecurityPackageInfoW"); }),
            "ESSPIException: SSPI QuerySecurityPackageInfoW returns error #-2146893051(0x80090305): The requested "
            "security package does not exist");
  // SEC_I_CONTINUE_NEEDED is a continuation status, not an error, so nothing is expected to be
  // raised.
  EXPECT_EQ(Raised([] { TSSPIInterface::RaiseIfError(SEC_I_CONTINUE_NEEDED, u"InitializeSecurityContextW"); }),
            "(none)");
}

// The stand-in serves the whole table where gss-ntlmssp is installed.
TEST(SSPIInterface, AvailableWithTheNTLMMechanism) {
  TSSPIInterface sspi;
  ASSERT_TRUE(sspi.IsAvailable()) << "no security interface: install gss-ntlmssp and libgssapi-krb5-2";
  EXPECT_TRUE(sspi.FunctionTable().InitializeSecurityContextW);
  // Availability does not need every entry: a null CompleteAuthToken still counts as available.
  EXPECT_EQ(sspi.FunctionTable().CompleteAuthToken, nullptr);
}

// Without a table, or with one that lacks an operation the client may call, there is
// no interface: nothing of it is used, and asking for it raises ESSPIInterfaceInitFailed.
TEST(SSPIInterface, UnavailableWithoutTheWholeTable) {
  // Static so that a captureless lambda can return its address; it copies the real table and then
  // clears one entry the client may call.
  static SecurityFunctionTableW partial;
  ASSERT_TRUE(InitSecurityInterfaceW()) << "no security interface: install gss-ntlmssp and libgssapi-krb5-2";
  partial = *InitSecurityInterfaceW();
  partial.VerifySignature = nullptr;
  // Unary + turns each captureless lambda into a plain TLoader function pointer.
  for (const TSSPIInterface::TLoader loader : {+[]() -> SecurityFunctionTableW* { return nullptr; },
                                               +[]() -> SecurityFunctionTableW* { return &partial; }}) {
    TSSPIInterface sspi(loader);
    EXPECT_FALSE(sspi.IsAvailable());
    EXPECT_EQ(Raised([&] { sspi.FunctionTable(); }),
              "ESSPIInterfaceInitFailed: SSPI interface has failed to initialise properly");
  }
}

// "DOMAIN\\user" sets the domain; a plain name keeps it (the computer's name at first).
TEST(SSPINTLMAuthentication, UsernameAndDomain) {
  TIdSSPINTLMAuthentication a;
  // The domain starts as the computer's name and a name without a backslash leaves it as it was.
  EXPECT_EQ(a.Domain(), LocalComputerName());
  a.SetUsername(u"TESTDOM\\alice");
  EXPECT_EQ(a.Username(), u"alice");
  EXPECT_EQ(a.Domain(), u"TESTDOM");
  a.SetUsername(u"bob");
  EXPECT_EQ(a.Username(), u"bob");
  EXPECT_EQ(a.Domain(), u"TESTDOM");
}

// A server's challenge: the 48-byte header and the version its flags announce, target
// name "TESTDOM" and target information naming the domain, then the end entry.
String Type2() {
  const TIdBytes name = BytesFromText(u"TESTDOM", EncodingUTF16LE());
  TIdBytes info = {2, 0, static_cast<uint8_t>(name.size()), 0};
  info.insert(info.end(), name.begin(), name.end());
  info.insert(info.end(), {0, 0, 0, 0});
  // Layout: 48-byte header, 8 version bytes, then the name at offset 56 and the information right
  // after; with the 14-byte name and 22-byte information that is offset 70 and 92 bytes in all.
  TIdBytes m = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0};
  m.insert(m.end(), {static_cast<uint8_t>(name.size()), 0, static_cast<uint8_t>(name.size()), 0, 56, 0, 0, 0});
  m.insert(m.end(), {0x05, 0xb2, 0x82, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0});
  m.insert(m.end(), {static_cast<uint8_t>(info.size()), 0, static_cast<uint8_t>(info.size()), 0,
                     static_cast<uint8_t>(56 + name.size()), 0, 0, 0});
  // Version bytes, present because the flags announce a version; they push the payload from 48 to
  // 56.
  m.insert(m.end(), {6, 1, 0xb1, 0x1d, 0, 0, 0, 15});
  m.insert(m.end(), name.begin(), name.end());
  m.insert(m.end(), info.begin(), info.end());
  return TIdEncoderMIME::EncodeBytes(m);
}

// 0 -> 1 (Type 1) -> 2 (Type 3, then 3); a further challenge goes to 4 and then fails,
// forgetting the credentials.
TEST(SSPINTLMAuthentication, Steps) {
  TIdSSPINTLMAuthentication a;
  EXPECT_EQ(a.Steps(), 3);
  // KeepAlive is false before the handshake starts and true once Next has moved to step 1.
  EXPECT_FALSE(a.KeepAlive());
  a.SetUsername(u"TESTDOM\\alice");
  a.SetPassword(u"s3cret");
  a.AuthParams().Add(u"Negotiate");
  a.AuthParams().Add(u"NTLM");
  ASSERT_EQ(a.Next(), wnDoRequest);
  EXPECT_TRUE(a.KeepAlive());
  const TIdBytes type1 = TIdDecoderMIME::DecodeBytes(a.Authentication().substr(5));
  // Signature with its zero terminator, then message type 1.
  EXPECT_EQ(std::string(type1.begin(), type1.begin() + 9), std::string("NTLMSSP\0\1", 9));

  a.AuthParams().Clear();
  a.AuthParams().Add(u"Negotiate");
  a.AuthParams().Add(u"NTLM " + Type2());
  ASSERT_EQ(a.Next(), wnDoRequest);
  EXPECT_EQ(a.CurrentStep(), 2);
  const String header = a.Authentication();
  ASSERT_EQ(header.substr(0, 5), u"NTLM ");
  const TIdBytes type3 = TIdDecoderMIME::DecodeBytes(header.substr(5));
  EXPECT_EQ(std::string(type3.begin(), type3.begin() + 9), std::string("NTLMSSP\0\3", 9));
  // Producing the Type 3 moves the scheme to step 3 by itself.
  EXPECT_EQ(a.CurrentStep(), 3);

  EXPECT_EQ(a.Next(), wnDoRequest);
  EXPECT_EQ(a.CurrentStep(), 4);
  EXPECT_EQ(a.Authentication(), u"");
  EXPECT_EQ(a.Next(), wnFail);
  EXPECT_EQ(a.CurrentStep(), 0);
  // On failure the credentials are forgotten: the user name empties and the domain returns to the
  // computer's name.
  EXPECT_EQ(a.Username(), u"");
  EXPECT_EQ(a.Domain(), LocalComputerName());
}

}  // namespace
}  // namespace vyn
