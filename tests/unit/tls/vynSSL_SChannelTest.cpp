/*
 * Checks the SChannel engine's pure helpers: how the ALPN offer block is built and bounded, how
 * the older and newer credential structures are filled from a TLS version and a cipher list, and
 * how algorithm and protocol identifiers map to names. It also checks how the handler's
 * certificate and ALPN settings are copied, and how the stream block loads data. No test opens a
 * session, so all of them run without a network or a certificate store.
 */
#include "vynSSL_SChannel.h"

#include <gtest/gtest.h>

#include "vynSSL_SChannel_Orva.h"

namespace vyn {
namespace {

// Each pair of hex digits becomes one byte, and spaces before a pair are skipped, so the expected
// blocks can be written in groups.
TIdBytes Hex(const char* AText) {
  TIdBytes bytes;
  for (const char* p = AText; p[0] && p[1]; p += 2) {
    while (*p == ' ') ++p;
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  return bytes;
}

TEST(SChannelEngine, ALPNOfferBlock) {
  const TIdBytes expected = Hex("12000000 02000000 0C00 026832 08687474702F312E31");
  TStringList list;
  // An empty list and a null list give the same result: no block, so nothing is offered.
  EXPECT_TRUE(SChannelALPNBlock(&list).empty());
  EXPECT_TRUE(SChannelALPNBlock(nullptr).empty());
  list.Add(u"h2");
  list.Add(u"");  // skipped entirely
  list.Add(u"http/1.1");
  EXPECT_EQ(SChannelALPNBlock(&list), expected);
  // 118 bytes of list fill the 128-byte block; one more is not offered at all.
  TStringList full;
  full.Add(String(117, u'a'));
  // The 117 characters and their length byte are the 118 list bytes, and the 10 bytes ahead of the
  // list bring the block to exactly 128.
  EXPECT_EQ(SChannelALPNBlock(&full).size(), 128u);
  full.Clear();
  full.Add(String(118, u'a'));
  // One character more overflows the block, and the whole offer is dropped rather than truncated.
  EXPECT_TRUE(SChannelALPNBlock(&full).empty());
}

// The true argument selects the older, version-4 structure. Cipher names may be split by colons,
// blanks or tabs; their order is kept, and unknown or lower-case names are dropped.
TEST(SChannelEngine, OlderCredentialsCarryVersionsAndTheCipherList) {
  const struct {
    TwsTLSVersions Version;
    String CipherList;
    uint32_t Protocols;
    std::vector<ALG_ID> Algorithms;
  } cases[] = {
      {tlsUndefined, u"", 0xC00, {}},  // nothing older than TLS 1.2 unless asked for
      {tls1_0, u"", 0x0F0, {}},
      {tls1_1, u"", 0x300, {}},
      {tls1_2, u"", 0xC00, {}},
      {tls1_3, u"", 0xC00, {}},  // older systems stop at TLS 1.2
      {tls1_2, u"CALG_AES_128:CALG_SHA_256:NOT_A_NAME", 0xC00, {0x660E, 0x800C}},
      {tls1_2, u" CALG_SHA_256\tCALG_AES_128 :calg_rc4", 0xC00, {0x800C, 0x660E}},
      {tls1_2, u"NOT_A_NAME:ALSO_NOT", 0xC00, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(ToUtf8(k.CipherList) + " " + std::to_string(k.Version));
    TSSLInfo info;
    info.Version = k.Version;
    info.CipherList = k.CipherList;
    SChannelBuildCredentials(info, true);
    // The pointer handed on to the provider must point at the structure that was filled, here the
    // older one.
    ASSERT_EQ(info.CredentialsPtr, &info.CredentialsLegacy);
    const SCHANNEL_CRED& c = info.CredentialsLegacy;
    EXPECT_EQ(c.dwVersion, 4u);
    EXPECT_EQ(c.dwFlags, 0x18u);
    EXPECT_EQ(c.grbitEnabledProtocols, k.Protocols);
    EXPECT_EQ(std::vector<ALG_ID>(c.palgSupportedAlgs, c.palgSupportedAlgs + c.cSupportedAlgs), k.Algorithms);
  }
}

// With false the version-5 structure is filled. It has a single TLS-parameter entry, and the
// requested version appears only as the mask of protocols to disable.
TEST(SChannelEngine, NewerCredentialsExpressTheVersionAsDisabledProtocols) {
  const struct {
    TwsTLSVersions Version;
    uint32_t Disabled;
  } cases[] = {{tlsUndefined, 0x02A0}, {tls1_0, 0x2A20}, {tls1_2, 0x22A0}, {tls1_3, 0x0AA0}};
  for (const auto& k : cases) {
    TSSLInfo info;
    info.Version = k.Version;
    info.CipherList = u"CALG_AES_128";
    SChannelBuildCredentials(info, false);
    ASSERT_EQ(info.CredentialsPtr, &info.Credentials);
    EXPECT_EQ(info.Credentials.dwVersion, 5u);
    EXPECT_EQ(info.Credentials.dwFlags, 0x18u);
    ASSERT_EQ(info.Credentials.cTlsParameters, 1u);
    EXPECT_EQ(info.Credentials.pTlsParameters->dwFlags, 0x18u);
    EXPECT_EQ(info.Credentials.pTlsParameters->grbitDisabledProtocols, k.Disabled);
  }
}

TEST(SChannelEngine, AlgorithmNames) {
  const struct {
    const char16_t* Name;
    ALG_ID Id;
  } rows[] = {{u"CALG_AES_128", 0x660E},           {u"CALG_AES_256", 0x6610},
              {u"CALG_ECDH_EPHEM", 0xAE06},        {u"CALG_SHA_256", 0x800C},
              {u"CALG_SHA", 0x8004},               {u"CALG_SHA1", 0x8004},
              {u"CALG_OID_INFO_CNG_ONLY", 0xFFFFFFFF}, {u"CALG_OID_INFO_PARAMETERS", 0xFFFFFFFE},
              {u"CALG_TLS1PRF", 0x800A},           {u"calg_aes_128", 0},
              {u"", 0},                            {u"CALG_CHACHA20_POLY1305", 0}};
  // Lookup is exact and case-sensitive: lower case, empty or unlisted names all give 0.
  for (const auto& r : rows) EXPECT_EQ(CipherNameToAlgId(r.Name), r.Id) << ToUtf8(r.Name);

  TvynSChannelConnectionInfo info;
  info.SetHashValue(0x8004);
  // CALG_SHA and CALG_SHA1 share one identifier, and the reverse lookup returns the name listed
  // first.
  EXPECT_EQ(info.Hash(), u"CALG_SHA");  // the first name of the identifier
  info.SetCipherValue(0x1234);
  EXPECT_EQ(info.Cipher(), u"");
  // The provider's own identifier has a name, though no cipher list takes it.
  info.SetCipherValue(CALG_CHACHA20_POLY1305);
  EXPECT_EQ(info.Cipher(), u"CALG_CHACHA20_POLY1305");
  const struct {
    uint32_t Code;
    TwsTLSVersions Protocol;
  } protocols[] = {{0x80, tls1_0}, {0x200, tls1_1}, {0x800, tls1_2}, {0x2000, tls1_3}, {0x40, tlsUndefined}};
  for (const auto& p : protocols) {
    info.SetProtocolValue(p.Code);
    EXPECT_EQ(info.Protocol(), p.Protocol) << p.Code;
  }
}

TEST(SChannelHandler, SettingsAndTheirCopies) {
  TvynIdSSLIOHandlerSocketSChannel h;
  EXPECT_TRUE(h.PassThrough());
  EXPECT_EQ(h.TLSVersion(), tlsUndefined);
  EXPECT_FALSE(h.Certificate()->VerifyCertificate());
  EXPECT_EQ(h.Certificate()->CertStoreName(), scsnMY);
  EXPECT_EQ(h.Certificate()->CertStorePath(), scspStoreCurrentUser);

  TvynSChannelCertificate source;
  source.SetVerifyCertificate(true);
  source.SetCertHash(u"AB");
  source.SetCertFile(u"c.p12");
  source.SetCertFilePassword(u"pw");
  source.SetCertStoreName(scsnCA);
  source.SetCertStorePath(scspStoreLocalMachine);
  TvynSChannelCertificate* own = h.Certificate();
  // SetCertificate copies each field into the handler's own object and keeps that object, so the
  // source may be destroyed afterwards.
  h.SetCertificate(&source);
  EXPECT_EQ(h.Certificate(), own);
  EXPECT_TRUE(own->VerifyCertificate());
  EXPECT_EQ(own->CertHash(), u"AB");
  EXPECT_EQ(own->CertFile(), u"c.p12");
  EXPECT_EQ(own->CertFilePassword(), u"pw");
  EXPECT_EQ(own->CertStoreName(), scsnCA);
  EXPECT_EQ(own->CertStorePath(), scspStoreLocalMachine);
  TStringList other;
  try {
    // Assign accepts only another certificate object; anything else raises EConvertError naming
    // both classes.
    own->Assign(&other);
    ADD_FAILURE() << "assigned";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Cannot assign a TStringList to a TvynSChannelCertificate");
  }

  // The ALPN list takes lines only once it exists.
  TStringList lines;
  lines.Add(u"h2");
  TvynIdSSLIOHandlerSocketSChannel fresh;
  // The first call only creates the list and copies no lines; the lines arrive on the second call.
  fresh.SetALPNProtocols(&lines);
  EXPECT_EQ(fresh.ALPNProtocols()->Count(), 0);
  fresh.SetALPNProtocols(&lines);
  EXPECT_EQ(fresh.ALPNProtocols()->Count(), 1);

  // Nothing is copied into a clone; without a session nothing is asked.
  auto clone = h.Clone();
  auto* copy = dynamic_cast<TvynIdSSLIOHandlerSocketSChannel*>(clone.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Certificate()->CertHash(), u"");
  EXPECT_EQ(h.GetInfo(), nullptr);
  EXPECT_EQ(h.GetALPNProtocol(), u"");
}

TEST(SChannelStream, LoadsWhatIsLeftOfAStream) {
  TMemoryStream source;
  source.Write("abcdef", 6);
  source.SetPosition(2);
  TvynSChannelStream block;
  // Loading starts at the stream's current position, so the two bytes before it are left out.
  block.LoadFromStream(source);
  ASSERT_EQ(block.DataSize(), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.Data()), 4), "cdef");
  block.Clear();
  EXPECT_EQ(block.Data(), nullptr);
  EXPECT_EQ(block.DataSize(), 0);
  // A file that cannot be opened raises EFOpenError instead of leaving an empty block.
  EXPECT_THROW(block.LoadFromFile(u"/nonexistent/file.p12"), EFOpenError);
}

}  // namespace
}  // namespace vyn
