#include "vynIdHash.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "vynCryptoHooks.h"
#include "vynIdHMAC.h"
#include "vynIdHashMessageDigest.h"
#include "vynIdHashSHA.h"
#include "vynIdSSLOpenSSL.h"
#include "vynTestBytes.h"

namespace vyn {
namespace {

using test::TCryptoHooksScope;

// By doubling: the tables are built when every test process starts, a million bytes among them.
TIdBytes Repeat(const std::string& AText, int ACount) {
  TIdBytes out(AText.begin(), AText.end());
  out.resize(AText.size() * ACount);
  for (size_t have = AText.size(); have < out.size(); have *= 2)
    std::copy_n(out.begin(), std::min(have, out.size() - have), out.begin() + have);
  return out;
}

using test::Bytes;

String Lower(const TIdBytes& ADigest) { return BytesToHexLower(ADigest); }

struct TVector {
  TIdBytes Input;
  const char* Digest;
};

// RFC 1320 appendix A.5.
const TVector kMD4[] = {
    {Bytes(""), "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {Bytes("a"), "bde52cb31de33e46245e05fbdbd6fb24"},
    {Bytes("abc"), "a448017aaf21d8525fc10ae87aa6729d"},
    {Bytes("message digest"), "d9130a8164549fe818874806e1c7014b"},
    {Bytes("abcdefghijklmnopqrstuvwxyz"), "d79e1c308aa5bbcdeea8ed63df412da9"},
    {Bytes("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"), "043f8582f241db351ce627e153e7f0e4"},
    {Repeat("1234567890", 8), "e33b4ddc9c38f2199c3e7b164fcc0536"},
};
// RFC 1321 appendix A.5.
const TVector kMD5[] = {
    {Bytes(""), "d41d8cd98f00b204e9800998ecf8427e"},
    {Bytes("a"), "0cc175b9c0f1b6a831c399e269772661"},
    {Bytes("abc"), "900150983cd24fb0d6963f7d28e17f72"},
    {Bytes("message digest"), "f96b697d7cb7938d525a2f31aaf161d0"},
    {Bytes("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b"},
    {Bytes("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"), "d174ab98d277d9f5a5611c2c9f419d9f"},
    {Repeat("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a"},
};
// FIPS 180 examples.
const TVector kSHA1[] = {
    {Bytes(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {Bytes("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"), "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {Repeat("a", 1000000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

template <class THash, size_t N>
void ExpectVectors(const TVector (&AVectors)[N], const char* AWhere) {
  for (const TVector& v : AVectors) {
    THash hash;
    EXPECT_EQ(Lower(hash.HashBytes(v.Input)), FromUtf8(v.Digest)) << AWhere << ", " << v.Input.size() << " bytes";
  }
}

// The library's own MD4, MD5 and SHA-1 and the crypto library's give the published
// digests.
TEST(Hash, PublishedVectorsThroughTheOwnCodeAndTheHooks) {
  TCryptoHooksScope hooks;
  hooks.UseNoLibrary();
  ExpectVectors<TIdHashMessageDigest4>(kMD4, "own code");
  ExpectVectors<TIdHashMessageDigest5>(kMD5, "own code");
  ExpectVectors<TIdHashSHA1>(kSHA1, "own code");
  ASSERT_TRUE(hooks.UseOpenSSL()) << ToUtf8(GetSSLLoadFailures());
  ExpectVectors<TIdHashMessageDigest5>(kMD5, "hooks");
  ExpectVectors<TIdHashSHA1>(kSHA1, "hooks");
  if (TIdHashIntF::IsIntfAvailable(haMD4)) ExpectVectors<TIdHashMessageDigest4>(kMD4, "hooks");  // legacy provider
}

// Every length around the block boundaries (55, 56, 63, 64, 119, 120, 128 ...) gives
// the same digest from the own code as from the crypto library.
TEST(Hash, OwnCodeAgreesWithTheLibraryForEveryLength) {
  TCryptoHooksScope hooks;
  ASSERT_TRUE(hooks.UseOpenSSL()) << ToUtf8(GetSSLLoadFailures());
  const TIdCryptoHooks library = CryptoHooks();
  const bool md4 = TIdHashIntF::IsIntfAvailable(haMD4);
  for (int length = 0; length <= 130; ++length) {
    TIdBytes input(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) input[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + length);
    const auto digests = [&] {
      std::vector<String> out{TIdHashMessageDigest5().HashBytesAsHex(input), TIdHashSHA1().HashBytesAsHex(input)};
      if (md4) out.push_back(TIdHashMessageDigest4().HashBytesAsHex(input));
      return out;
    };
    CryptoHooks() = library;
    const auto fromLibrary = digests();
    hooks.UseNoLibrary();
    EXPECT_EQ(digests(), fromLibrary) << length << " bytes";
  }
}

// The hook path feeds the library in pieces of at most 2048 bytes and finishes the
// context also when the stream fails; HashStream takes the stream's rest, or the range
// it is given.
TEST(Hash, StreamsThroughTheHooksInPiecesAndRanges) {
  TCryptoHooksScope hooks;
  ASSERT_TRUE(hooks.UseOpenSSL());
  static std::vector<size_t> pieces;
  static int finals;
  static TIdCryptoHooks library;
  library = CryptoHooks();
  pieces.clear();
  finals = 0;
  CryptoHooks().HashUpdate = [](TIdHashContext c, const uint8_t* d, size_t n) {
    pieces.push_back(n);
    library.HashUpdate(c, d, n);
  };
  CryptoHooks().HashFinal = [](TIdHashContext c) {
    ++finals;
    return library.HashFinal(c);
  };
  const TIdBytes data = Repeat("0123456789", 500);  // 5000 bytes
  TMemoryStream stream;
  stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  stream.SetPosition(0);
  TIdHashMessageDigest5 md5;
  const TIdBytes whole = md5.HashStream(stream);
  EXPECT_EQ(pieces, (std::vector<size_t>{2048, 2048, 904}));
  EXPECT_EQ(finals, 1);
  EXPECT_EQ(whole, md5.HashBytes(data));
  EXPECT_EQ(md5.HashStream(stream, 10, 20), md5.HashBytes(Repeat("0123456789", 2)));
  EXPECT_EQ(stream.Position(), 30);
  EXPECT_EQ(md5.HashStream(stream, 4990, 100), md5.HashBytes(Bytes("0123456789")));

  // A stream that fails on its second read.
  class TFailingStream : public TMemoryStream {
  public:
    int64_t Read(void* ABuffer, int64_t ACount) override {
      if (++FReads == 2) EIdException::Toss(u"read failed");
      return TMemoryStream::Read(ABuffer, ACount);
    }
    int FReads = 0;
  } failing;
  failing.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  failing.SetPosition(0);
  finals = 0;
  EXPECT_THROW(md5.HashStream(failing), EIdException);
  EXPECT_EQ(finals, 1);
}

// SHA-2 is computed only through the hooks; asking for it starts the library.
TEST(Hash, SHA2ThroughTheHooksOnly) {
  TCryptoHooksScope hooks;
  hooks.UseNoLibrary();
  EXPECT_FALSE(TIdHashSHA256::IsAvailable());
  CryptoHooks() = hooks.Installed();
  OpenSSLShutdown();
  ASSERT_TRUE(TIdHashSHA256::IsAvailable()) << ToUtf8(GetSSLLoadFailures());
  EXPECT_TRUE(SSLLibraryLoaded());
  const TIdBytes abc = Bytes("abc");
  EXPECT_EQ(Lower(TIdHashSHA256().HashBytes(abc)), u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Lower(TIdHashSHA256().HashBytes(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            u"248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(Lower(TIdHashSHA384().HashBytes(abc)),
            u"cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  EXPECT_EQ(Lower(TIdHashSHA512().HashBytes(abc)),
            u"ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(Lower(TIdHashSHA512_256().HashBytes(abc)), u"53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23");
}

// The hash classes' hexadecimal form is upper case; text is hashed as ASCII unless an
// encoding is given.
TEST(Hash, HexFormsAndTextEncodings) {
  TCryptoHooksScope hooks;
  hooks.UseNoLibrary();
  TIdHashMessageDigest5 md5;
  EXPECT_EQ(md5.HashStringAsHex(u""), u"D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(BytesToHexLower(md5.HashString(u"")), u"d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(TIdHashSHA1().HashStringAsHex(u"abc"), u"A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(md5.HashString(u"\u00e9"), md5.HashBytes(Bytes("?")));
  EXPECT_EQ(md5.HashString(u"\u00e9", EncodingUTF8()), md5.HashBytes(Bytes("\xc3\xa9")));
}

// RFC 4231 test cases 1, 2, 5 (truncated to 128 bits) and 6 (a key longer than a
// block), through the library's HMAC and through the construction over the hash.
TEST(HMAC, RFC4231VectorsWithTruncation) {
  struct TCase {
    TIdBytes Key, Data;
    int32_t Truncate;
    const char *SHA256, *SHA384, *SHA512;
  };
  const TCase cases[] = {
      {TIdBytes(20, 0x0b), Bytes("Hi There"), -1,
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
      {Bytes("Jefe"), Bytes("what do ya want for nothing?"), -1,
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {TIdBytes(20, 0x0c), Bytes("Test With Truncation"), 16, "a3b6167473100ee06e0c796c2955552b",
       "3abf34c3503b2a23a46efc619baef897", "415fad6271580a531d4179bc891d87a6"},
      {TIdBytes(131, 0xaa), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"), -1,
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
  };
  TCryptoHooksScope hooks;
  for (const bool libraryHMAC : {true, false}) {
    ASSERT_TRUE(hooks.UseOpenSSL());
    if (!libraryHMAC) CryptoHooks().HMACIntfAvailable = [] { return false; };
    for (const TCase& c : cases) {
      TIdHMACSHA256 sha256;
      TIdHMACSHA384 sha384;
      TIdHMACSHA512 sha512;
      for (TIdHMAC* h : {static_cast<TIdHMAC*>(&sha256), static_cast<TIdHMAC*>(&sha384), static_cast<TIdHMAC*>(&sha512)}) {
        EXPECT_EQ(h->IsHMACIntfAvailable(), libraryHMAC);
        h->SetKey(c.Key);
      }
      const std::string where = std::string(libraryHMAC ? "library HMAC, " : "own HMAC, ") + c.SHA256;
      EXPECT_EQ(Lower(sha256.HashValue(c.Data, c.Truncate)), FromUtf8(c.SHA256)) << where;
      EXPECT_EQ(Lower(sha384.HashValue(c.Data, c.Truncate)), FromUtf8(c.SHA384)) << where;
      EXPECT_EQ(Lower(sha512.HashValue(c.Data, c.Truncate)), FromUtf8(c.SHA512)) << where;
    }
  }
}

// Sizes and names; a truncation beyond the size does not lengthen; an empty key is
// replaced by a random one of the hash size, kept for the next value.
TEST(HMAC, SizesTruncationAndRandomKey) {
  TCryptoHooksScope hooks;
  ASSERT_TRUE(hooks.UseOpenSSL());
  TIdHMACSHA384 sha384;
  EXPECT_EQ(sha384.HashSize(), 48);
  EXPECT_EQ(sha384.BlockSize(), 128);
  EXPECT_EQ(sha384.HashName(), u"SHA384");
  TIdHMACSHA256 sha256;
  EXPECT_EQ(sha256.HashValue(Bytes("x"), 16).size(), 16u);
  EXPECT_EQ(sha256.Key().size(), 32u);
  const TIdBytes full = sha256.HashValue(Bytes("x"), -1);
  EXPECT_EQ(full.size(), 32u);
  EXPECT_EQ(sha256.HashValue(Bytes("x"), 100), full);
  EXPECT_NE(TIdHMACSHA256().HashValue(Bytes("x")), full);
}

// Without a crypto library HMAC cannot be built and says which hash it lacks.
TEST(HMAC, WithoutTheLibraryNamesTheMissingHash) {
  TCryptoHooksScope hooks;
  hooks.UseNoLibrary();
  try {
    TIdHMACSHA512 h;
    FAIL() << "created";
  } catch (const EIdHMACHashNotAvailable& e) {
    EXPECT_EQ(e.Message(), u"HMAC hash algorithm \"SHA-512\" is not available");
  }
}

// The binding fills the slots at start; they answer by what the loaded library offers,
// so nothing is available before it is started.
TEST(CryptoHooks, TheBindingFillsTheSlotsAndAnswersByTheLoadedLibrary) {
  TCryptoHooksScope hooks;
  const TIdCryptoHooks& installed = hooks.Installed();
  EXPECT_NE(installed.HashAlgInit, DefaultCryptoHooks().HashAlgInit);
  EXPECT_NE(installed.HMACAlgInit, DefaultCryptoHooks().HMACAlgInit);
  OpenSSLShutdown();
  EXPECT_FALSE(installed.HashIntfAvailable());
  EXPECT_FALSE(installed.HashAlgAvailable(haMD5));
  EXPECT_FALSE(installed.HMACIntfAvailable());
  ASSERT_TRUE(installed.StartLibrary());
  EXPECT_TRUE(installed.HashIntfAvailable());
  for (TIdHashAlgorithm a : {haMD5, haSHA1, haSHA256, haSHA384, haSHA512, haSHA512_256})
    EXPECT_TRUE(installed.HashAlgAvailable(a)) << int(a);
  EXPECT_TRUE(installed.HMACIntfAvailable());
  EXPECT_FALSE(installed.FIPSMode());
}

// In FIPS mode MD4 and MD5 are refused by name, the certificate's MD5 fingerprint too;
// its SHA fingerprints are not.
TEST(CryptoHooks, FIPSModeRefusesMD4AndMD5) {
  TCryptoHooksScope hooks;
  EXPECT_NO_THROW(CheckMD5Permitted());
  hooks.UseFIPSMode();
  const auto message = [](void (*ACheck)()) {
    try {
      ACheck();
    } catch (const EIdFIPSAlgorithmNotAllowed& e) {
      return e.Message();
    }
    return String(u"no error");
  };
  EXPECT_EQ(message(CheckMD4Permitted), u"Algorithm MD4 not permitted in FIPS mode");
  EXPECT_EQ(message(CheckMD5Permitted), u"Algorithm MD5 not permitted in FIPS mode");
  TIdX509Fingerprints fingerprints(nullptr);
  EXPECT_THROW(fingerprints.MD5(), EIdFIPSAlgorithmNotAllowed);
  EXPECT_THROW(fingerprints.MD5AsString(), EIdFIPSAlgorithmNotAllowed);
  EXPECT_NO_THROW(fingerprints.SHA256AsString());
}

}  // namespace
}  // namespace vyn
