#include "vynIdAuthenticationNTLM.h"

#include <gtest/gtest.h>

#include "vynCryptoHooks.h"
#include "vynIdCoderMIME.h"
#include "vynIdHash.h"
#include "vynIdSSLOpenSSLHeaders.h"
#include "vynRaised.h"

namespace vyn {
namespace {

using test::Raised;
using test::TCryptoHooksScope;

TIdBytes Hex(const std::string& AHex) {
  TIdBytes out;
  for (size_t i = 0; i + 1 < AHex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(AHex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string HexOf(const TIdBytes& ABytes) { return ToUtf8(BytesToHexLower(ABytes)); }

// The nonce of the published examples.
constexpr TIdNTLMNonce kNonce{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

uint32_t LE(const TIdBytes& AMessage, size_t AAt, size_t ACount) {
  uint32_t value = 0;
  for (size_t i = 0; i < ACount; ++i) value |= static_cast<uint32_t>(AMessage.at(AAt + i)) << (8 * i);
  return value;
}

// A field of a message by its descriptor: checks that both length words agree.
TIdBytes Field(const TIdBytes& AMessage, size_t AAt) {
  const uint32_t length = LE(AMessage, AAt, 2);
  EXPECT_EQ(LE(AMessage, AAt + 2, 2), length) << "field at " << AAt;
  const uint32_t offset = LE(AMessage, AAt + 4, 4);
  EXPECT_LE(offset + length, AMessage.size()) << "field at " << AAt;
  return TIdBytes(AMessage.begin() + offset, AMessage.begin() + offset + length);
}

TIdBytes UTF16(const String& AText) { return BytesFromText(AText, EncodingUTF16LE()); }

// MS-NLMP 4.2.2: user "User", domain "Domain", password "Password", server challenge
// 0123456789abcdef. The NT hash is the same by the own MD4 and by the library's.
TEST(NTLMResponses, PublishedKnownAnswers) {
  TCryptoHooksScope hooks;
  ASSERT_TRUE(hooks.UseOpenSSL());
  EXPECT_EQ(HexOf(NTLMLMHash(u"Password")), "e52cac67419a9a224a3b108f3fa6cb6d");
  EXPECT_EQ(HexOf(NTLMNTHash(u"Password")), "a4f49c406510bdcab6824ee7c30fd852");
  EXPECT_EQ(HexOf(NTLMNTResponse(u"Password", kNonce)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
  EXPECT_EQ(HexOf(NTLMLMResponse(u"Password", kNonce)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
  hooks.UseNoLibrary();
  EXPECT_EQ(HexOf(NTLMNTHash(u"Password")), "a4f49c406510bdcab6824ee7c30fd852");
}

// The LM side sees the first 14 bytes of the upper-cased password only, the NT side all
// of it, with its case.
TEST(NTLMResponses, LMCutsAt14BytesAndIgnoresCaseNTDoesNeither) {
  TCryptoHooksScope hooks;
  ASSERT_TRUE(hooks.UseOpenSSL());
  EXPECT_EQ(NTLMLMHash(u"abcdefghijklmnOP"), NTLMLMHash(u"ABCDEFGHIJKLMNxy"));
  EXPECT_NE(NTLMNTHash(u"abcdefghijklmnOP"), NTLMNTHash(u"abcdefghijklmnxy"));
  EXPECT_NE(NTLMNTHash(u"password"), NTLMNTHash(u"Password"));
  EXPECT_NE(NTLMLMHash(u"ABCDEFGHIJKLM"), NTLMLMHash(u"ABCDEFGHIJKLMN"));
}

TEST(NTLMResponses, NTHashRefusedInFIPSMode) {
  TCryptoHooksScope hooks;
  hooks.UseFIPSMode();
  EXPECT_EQ(Raised([] { NTLMNTHash(u"Password"); }),
            "EIdFIPSAlgorithmNotAllowed: Algorithm MD4 not permitted in FIPS mode");
}

// The 56 key bits in order, 7 to a byte in its high bits (the low bit is parity's).
TEST(NTLMResponses, DESKeySpreadsSevenBitsPerByte) {
  struct Case {
    std::string Seven, HighBits;
  };
  for (const Case& c : {Case{"0123456789abcd", "0090d0ac784cae9a"}, Case{"ffffffffffffff", "fefefefefefefefe"},
                        Case{"80000000000001", "8000000000000002"}}) {
    const TIdBytes seven = Hex(c.Seven);
    auto key = NTLMDESKeyFrom7(seven.data());
    for (uint8_t& b : key) b &= 0xfe;
    EXPECT_EQ(HexOf(TIdBytes(key.begin(), key.end())), c.HighBits) << c.Seven;
  }
}

// Type 1 to the byte: header, flags 0xB207, domain at 32, host after it, upper case, in
// the code page of the message's OEM form.
TEST(NTLMMessages, Type1Layout) {
  struct Case {
    String Domain, Host;
    std::string Bytes;
  };
  const Case cases[] = {
      // An empty domain and a four-letter host: 36 bytes.
      {u"", u"abcd",
       "4e544c4d5353500001000000" "07b20000" "0000000020000000" "0400040020000000" "41424344"},
      {u"testDom", u"Host",
       "4e544c4d5353500001000000" "07b20000" "0700070020000000" "0400040027000000" "54455354444f4d" "484f5354"},
      // Beyond ASCII: the platform's code page, UTF-8, not "?".
      {u"\u0414\u041E\u041C", u"H",
       "4e544c4d5353500001000000" "07b20000" "0600060020000000" "0100010026000000" "d094d09ed09c" "48"},
  };
  for (const Case& c : cases) EXPECT_EQ(HexOf(TIdDecoderMIME::DecodeBytes(MakeNTLMType1(c.Domain, c.Host))), c.Bytes);
}

// Type 3: 64-byte header, then LM, NT, domain, user, host, each right after the other;
// domain and host upper-cased, the user as typed, all UTF-16LE; no session key.
TEST(NTLMMessages, Type3Layout) {
  TCryptoHooksScope hooks;
  ASSERT_TRUE(hooks.UseOpenSSL());
  const TIdBytes m = TIdDecoderMIME::DecodeBytes(MakeNTLMType3(u"Domain", u"Computer", u"User", kNonce, u"Password"));
  EXPECT_EQ(HexOf(TIdBytes(m.begin(), m.begin() + 12)), "4e544c4d5353500003000000");
  EXPECT_EQ(LE(m, 60, 4), 0x00018205u);
  EXPECT_EQ(LE(m, 16, 4), 64u);
  EXPECT_EQ(HexOf(Field(m, 12)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
  EXPECT_EQ(HexOf(Field(m, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
  EXPECT_EQ(Field(m, 28), UTF16(u"DOMAIN"));
  EXPECT_EQ(Field(m, 36), UTF16(u"User"));
  EXPECT_EQ(Field(m, 44), UTF16(u"COMPUTER"));
  // Each field starts where the one before it ends; the session key is empty at the end.
  for (size_t at = 20; at <= 52; at += 8) EXPECT_EQ(LE(m, at + 4, 4), LE(m, at - 8 + 4, 4) + LE(m, at - 8, 2)) << at;
  EXPECT_EQ(LE(m, 52, 2), 0u);
  EXPECT_EQ(LE(m, 56, 4), m.size());
}

TEST(NTLMMessages, SplitDomainUser) {
  struct Case {
    String Name, User, Domain;
  };
  for (const Case& c : {Case{u"TESTDOM\\alice", u"alice", u"TESTDOM"}, Case{u"alice", u"alice", u""},
                        Case{u"a\\b\\c", u"b\\c", u"a"}, Case{u"\\alice", u"alice", u""}, Case{u"", u"", u""}}) {
    String user = u"x", domain = u"y";
    SplitDomainUser(c.Name, user, domain);
    EXPECT_EQ(user, c.User) << ToUtf8(c.Name);
    EXPECT_EQ(domain, c.Domain) << ToUtf8(c.Name);
  }
}

TEST(NTLMMessages, LocalComputerNameIsAShortUpperCaseLabel) {
  const String name = LocalComputerName();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  EXPECT_EQ(name.find(u'.'), String::npos);
  EXPECT_EQ(name, UpperCase(name));
}

// A name that its 16-bit length words cannot hold is refused, not cut or wrapped.
TEST(NTLMMessages, AFieldTooLongForItsLengthWords) {
  EXPECT_EQ(Raised([] { MakeNTLMType1(String(0x10000, u'd'), u"H"); }),
            "EIdNTLMChallengeError: NTLM domain is too long for the message: 65536 bytes");
  TCryptoHooksScope hooks;
  ASSERT_TRUE(hooks.UseOpenSSL());
  EXPECT_EQ(Raised([] { MakeNTLMType3(u"D", u"H", String(0x8000, u'u'), kNonce, u"p"); }),
            "EIdNTLMChallengeError: NTLM user is too long for the message: 65536 bytes");
}

// ---- Type 2 -------------------------------------------------------------------------------

// A Type 2 message: 48-byte header with target name and target information fields
// pointing at the given places, and APayload after the header.
TIdBytes Type2(uint16_t ANameLength, uint32_t ANameOffset, uint16_t AInfoLength, uint32_t AInfoOffset,
               const TIdBytes& APayload = {}) {
  TIdBytes m = Hex("4e544c4d5353500002000000");
  m.resize(48);
  const auto put = [&](size_t AAt, uint32_t AValue, size_t ACount) {
    for (size_t i = 0; i < ACount; ++i) m[AAt + i] = static_cast<uint8_t>(AValue >> (8 * i));
  };
  put(12, ANameLength, 2);
  put(14, ANameLength, 2);
  put(16, ANameOffset, 4);
  put(20, 0x0282b205, 4);
  std::copy(kNonce.begin(), kNonce.end(), m.begin() + 24);
  put(40, AInfoLength, 2);
  put(42, AInfoLength, 2);
  put(44, AInfoOffset, 4);
  m.insert(m.end(), APayload.begin(), APayload.end());
  return m;
}

// A well-formed challenge: the target name "TD" (its flags name a target of type server).
TIdBytes Challenge() { return Type2(4, 48, 0, 0, Hex("54004400")); }

TEST(NTLMType2, ReadsNonceFlagsAndFields) {
  const TIdNTLMType2 t = ParseNTLMType2(Type2(4, 48, 10, 52, Hex("54004400" "020002004100" "00000000")));
  EXPECT_EQ(t.Flags, 0x0282b205u);
  EXPECT_EQ(t.Nonce, kNonce);
  EXPECT_EQ(HexOf(t.TargetName), "54004400");
  EXPECT_EQ(HexOf(t.TargetInfo), "020002004100" "00000000");
  // Bytes after the end-of-list entry are not entries.
  EXPECT_EQ(HexOf(ParseNTLMType2(Type2(2, 48, 6, 50, Hex("5400" "00000000" "ffff"))).TargetInfo), "00000000ffff");
  // Empty fields may point anywhere; nothing is read for them. (Without a target type
  // or target information in the flags, a target name is not called for.)
  TIdBytes emptyFields = Type2(0, 0xffffffff, 0, 0xffffffff);
  emptyFields[22] = 0;
  const TIdNTLMType2 empty = ParseNTLMType2(emptyFields);
  EXPECT_TRUE(empty.TargetName.empty());
  EXPECT_TRUE(empty.TargetInfo.empty());
}

// Every malformed challenge ends with its own message, at the step that reads it, and
// puts the scheme back to its first step.
TEST(NTLMType2, EveryMalformedShapeIsRefused) {
  TCryptoHooksScope hooks;
  ASSERT_TRUE(hooks.UseOpenSSL());
  TIdBytes wrongSignature = Type2(0, 0, 0, 0);
  wrongSignature[7] = 'X';
  TIdBytes wrongType = Type2(0, 0, 0, 0);
  wrongType[8] = 3;
  TIdBytes short47 = Type2(0, 0, 0, 0);
  short47.pop_back();
  const String outside = u"EIdNTLMChallengeError: NTLM challenge field target information lies outside the ";
  struct Case {
    const char* What;
    String Text;
    String Error;
  };
  const Case cases[] = {
      {"47 bytes", TIdEncoderMIME::EncodeBytes(short47),
       u"EIdNTLMChallengeError: NTLM challenge message is too short: 47 bytes, at least 48 expected"},
      {"no bytes", u"====", u"EIdNTLMChallengeError: NTLM challenge is not valid Base64 text"},
      {"a character outside the alphabet", u"TlRM*VNT", u"EIdNTLMChallengeError: NTLM challenge is not valid Base64 text"},
      {"a partial group", u"TlRMTVNTUA", u"EIdNTLMChallengeError: NTLM challenge is not valid Base64 text"},
      {"a fill character inside", u"TlR=TVNT", u"EIdNTLMChallengeError: NTLM challenge is not valid Base64 text"},
      {"three fill characters", u"TlRMT===", u"EIdNTLMChallengeError: NTLM challenge is not valid Base64 text"},
      {"another signature", TIdEncoderMIME::EncodeBytes(wrongSignature),
       u"EIdNTLMChallengeError: NTLM challenge is not an NTLMSSP challenge (Type 2) message"},
      {"another message type", TIdEncoderMIME::EncodeBytes(wrongType),
       u"EIdNTLMChallengeError: NTLM challenge is not an NTLMSSP challenge (Type 2) message"},
      {"target information past the end", TIdEncoderMIME::EncodeBytes(Type2(0, 0, 6, 50, Hex("0200020041"))),
       outside + u"53-byte message"},
      {"target information offset past the end", TIdEncoderMIME::EncodeBytes(Type2(0, 0, 1, 48)),
       outside + u"48-byte message"},
      {"offset and length wrapping 32 bits", TIdEncoderMIME::EncodeBytes(Type2(0, 0, 0x20, 0xfffffff0)),
       outside + u"48-byte message"},
      {"target name past the end", TIdEncoderMIME::EncodeBytes(Type2(0xffff, 40, 0, 0)),
       u"EIdNTLMChallengeError: NTLM challenge field target name lies outside the 48-byte message"},
      // 60 bytes: the domain "TE" and the end of the list, but no target name.
      {"target information without a target name",
       TIdEncoderMIME::EncodeBytes(Type2(0, 0, 12, 48, Hex("0200040054004500" "00000000"))),
       u"EIdNTLMChallengeError: NTLM challenge has target information or a target type but no target name"},
      // 48 bytes: no target information, but the flags name a target of type server.
      {"a target type without a target name", TIdEncoderMIME::EncodeBytes(Type2(0, 0, 0, 0)),
       u"EIdNTLMChallengeError: NTLM challenge has target information or a target type but no target name"},
      {"target information without its end", TIdEncoderMIME::EncodeBytes(Type2(2, 48, 6, 50, Hex("5400" "020002004100"))),
       u"EIdNTLMChallengeError: NTLM challenge target information has no end-of-list entry"},
      {"an entry header cut off", TIdEncoderMIME::EncodeBytes(Type2(2, 48, 6, 50, Hex("5400" "020000000000"))),
       u"EIdNTLMChallengeError: NTLM challenge target information has no end-of-list entry"},
      {"an entry longer than the field", TIdEncoderMIME::EncodeBytes(Type2(2, 48, 12, 50, Hex("5400" "010000000200080041000000"))),
       u"EIdNTLMChallengeError: NTLM challenge target information entry at byte 4 lies outside the 12-byte field"},
      {"the end-of-list entry longer than the field", TIdEncoderMIME::EncodeBytes(Type2(2, 48, 4, 50, Hex("5400" "00000100"))),
       u"EIdNTLMChallengeError: NTLM challenge target information entry at byte 0 lies outside the 4-byte field"},
  };
  for (const Case& c : cases) {
    TIdNTLMAuthentication ntlm;
    ntlm.SetUsername(u"TESTDOM\\alice");
    ntlm.AuthParams().Add(u"NTLM");
    ASSERT_EQ(ntlm.Next(), wnDoRequest);
    ntlm.Authentication();
    ntlm.AuthParams().Clear();
    ntlm.AuthParams().Add(u"NTLM " + c.Text);
    ASSERT_EQ(ntlm.Next(), wnDoRequest);
    EXPECT_EQ(Raised([&] { ntlm.Authentication(); }), ToUtf8(c.Error)) << c.What;
    EXPECT_EQ(ntlm.CurrentStep(), 0) << c.What;
  }
}

// The strings of a Type 3 in the encoding the server chose in its Type 2: Unicode
// (UTF-16LE) or the OEM form (the Type 1's code page), each flagged as such; never "?".
TEST(NTLMType2, Type3InTheServersChoiceOfEncoding) {
  TCryptoHooksScope hooks;
  ASSERT_TRUE(hooks.UseOpenSSL());
  const String user = u"\u0438\u0432\u0430\u043D";
  struct Case {
    uint32_t Type2Flags;
    uint32_t Type3Flags;
    TIdBytes User, Domain;
  };
  const Case cases[] = {
      {0x0282b205, 0x00018205, UTF16(user), UTF16(u"\u0414\u041E\u041C")},
      {0x00028206, 0x00018206, BytesFromText(user, EncodingUTF8()), Hex("d094d09ed09c")},
  };
  for (const Case& c : cases) {
    TIdNTLMAuthentication ntlm;
    ntlm.SetUsername(u"\u0414\u041E\u041C\\" + user);
    ntlm.SetPassword(u"\u043F\u0430\u0440\u043E\u043B\u044C");
    ntlm.AuthParams().Add(u"NTLM");
    ASSERT_EQ(ntlm.Next(), wnDoRequest);
    ntlm.Authentication();
    TIdBytes type2 = Challenge();
    for (size_t i = 0; i < 4; ++i) type2[20 + i] = static_cast<uint8_t>(c.Type2Flags >> (8 * i));
    ntlm.AuthParams().Clear();
    ntlm.AuthParams().Add(u"NTLM " + TIdEncoderMIME::EncodeBytes(type2));
    ASSERT_EQ(ntlm.Next(), wnDoRequest);
    const TIdBytes type3 = TIdDecoderMIME::DecodeBytes(ntlm.Authentication().substr(5));
    EXPECT_EQ(LE(type3, 60, 4), c.Type3Flags);
    EXPECT_EQ(Field(type3, 36), c.User) << std::hex << c.Type2Flags;
    EXPECT_EQ(Field(type3, 28), c.Domain) << std::hex << c.Type2Flags;
    EXPECT_EQ(HexOf(Field(type3, 20)), HexOf(NTLMNTResponse(u"\u043F\u0430\u0440\u043E\u043B\u044C", kNonce)));
  }
}

// ---- The scheme -----------------------------------------------------------------------------

// The steps as the engine drives them: 401 -> Type 1, 401 with Type 2 -> Type 3, a
// further 401 -> no header, and then failure.
TEST(NTLMAuthentication, StepsOfAHandshake) {
  TCryptoHooksScope hooks;
  ASSERT_TRUE(hooks.UseOpenSSL());
  TIdNTLMAuthentication ntlm;
  EXPECT_EQ(ntlm.Steps(), 3);
  EXPECT_TRUE(ntlm.KeepAlive());
  ntlm.AuthParams().Add(u"NTLM");
  EXPECT_EQ(ntlm.Next(), wnAskTheProgram);
  EXPECT_EQ(ntlm.CurrentStep(), 0);

  ntlm.SetUsername(u"Domain\\User");
  ntlm.SetPassword(u"Password");
  ASSERT_EQ(ntlm.Next(), wnDoRequest);
  const TIdBytes type1 = TIdDecoderMIME::DecodeBytes(ntlm.Authentication().substr(5));
  EXPECT_EQ(Field(type1, 16), BytesFromText(u"DOMAIN", EncodingASCII()));
  EXPECT_EQ(Field(type1, 24), BytesFromText(LocalComputerName(), EncodingASCII()));

  ntlm.AuthParams().Clear();
  ntlm.AuthParams().Add(u"Negotiate");
  ntlm.AuthParams().Add(u"NTLM " + TIdEncoderMIME::EncodeBytes(Challenge()));
  ASSERT_EQ(ntlm.Next(), wnDoRequest);
  EXPECT_EQ(ntlm.CurrentStep(), 2);
  const String header = ntlm.Authentication();
  ASSERT_EQ(header.substr(0, 5), u"NTLM ");
  const TIdBytes type3 = TIdDecoderMIME::DecodeBytes(header.substr(5));
  EXPECT_EQ(HexOf(Field(type3, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
  EXPECT_EQ(Field(type3, 28), UTF16(u"DOMAIN"));
  EXPECT_EQ(Field(type3, 36), UTF16(u"User"));
  EXPECT_EQ(ntlm.CurrentStep(), 2);

  ASSERT_EQ(ntlm.Next(), wnDoRequest);
  EXPECT_EQ(ntlm.CurrentStep(), 3);
  EXPECT_EQ(ntlm.Authentication(), u"");
  EXPECT_EQ(ntlm.Next(), wnFail);
  EXPECT_EQ(ntlm.CurrentStep(), 0);
}

// A user name without a domain sends empty domain fields; no NTLM challenge at step 2
// ends the request silently.
TEST(NTLMAuthentication, NoDomainAndNoChallenge) {
  TCryptoHooksScope hooks;
  ASSERT_TRUE(hooks.UseOpenSSL());
  TIdNTLMAuthentication ntlm;
  ntlm.SetUsername(u"alice");
  ASSERT_EQ(ntlm.Next(), wnDoRequest);
  const TIdBytes type1 = TIdDecoderMIME::DecodeBytes(ntlm.Authentication().substr(5));
  EXPECT_EQ(LE(type1, 16, 2), 0u);
  EXPECT_EQ(LE(type1, 20, 4), 32u);
  ntlm.AuthParams().Add(u"NTLM " + TIdEncoderMIME::EncodeBytes(Challenge()));
  ASSERT_EQ(ntlm.Next(), wnDoRequest);
  const TIdBytes type3 = TIdDecoderMIME::DecodeBytes(ntlm.Authentication().substr(5));
  EXPECT_EQ(LE(type3, 28, 2), 0u);
  EXPECT_EQ(LE(type3, 32, 4), 64u + 48u);
  EXPECT_EQ(Field(type3, 36), UTF16(u"alice"));

  TIdNTLMAuthentication other;
  other.SetUsername(u"alice");
  other.AuthParams().Add(u"Basic realm=x");
  ASSERT_EQ(other.Next(), wnDoRequest);
  other.Authentication();
  ASSERT_EQ(other.Next(), wnDoRequest);
  EXPECT_EQ(Raised([&] { other.Authentication(); }), "EIdSilentException: Operation aborted");
  EXPECT_EQ(other.CurrentStep(), 0);
}

// Without a crypto library for DES the scheme cannot be made.
TEST(NTLMAuthentication, NoCryptoLibrary) {
  TCryptoHooksScope hooks;
  OpenSSLShutdown();
  SetSSLLibPath(u"/nonexistent");
  EXPECT_EQ(Raised([] { TIdNTLMAuthentication ntlm; }),
            "EIdOSSLCouldNotLoadSSLLibrary: Could not load SSL library.");
  SetSSLLibPath(String());
  hooks.UseNoLibrary();
  EXPECT_EQ(Raised([] { TIdNTLMAuthentication ntlm; }), "EIdException: Could not load SSL library.");
}

}  // namespace
}  // namespace vyn
