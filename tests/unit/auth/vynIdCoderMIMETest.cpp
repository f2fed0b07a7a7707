#include "vynIdCoderMIME.h"

#include <gtest/gtest.h>

#include "vynIdCharsets.h"

namespace vyn {
namespace {

TIdBytes B(std::initializer_list<int> AValues) {
  TIdBytes out;
  for (int v : AValues) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TIdBytes B(const char* AText) { return TIdBytes(AText, AText + std::char_traits<char>::length(AText)); }

// Every length modulo 3, with the bit patterns that reach both ends of the alphabet.
TEST(CoderMIME, EncodeTable) {
  const struct {
    TIdBytes In;
    String Out;
  } cases[] = {
      {{}, u""},
      {B("f"), u"Zg=="},
      {B("fo"), u"Zm8="},
      {B("foo"), u"Zm9v"},
      {B("foob"), u"Zm9vYg=="},
      {B("fooba"), u"Zm9vYmE="},
      {B("foobar"), u"Zm9vYmFy"},
      {B({0, 0, 0}), u"AAAA"},
      {B({0xFF, 0xFF, 0xFF}), u"////"},
      {B({0xFB, 0xEF, 0xBE}), u"++++"},
      {B({0xFF}), u"/w=="},
      {B({0xFF, 0xFF}), u"//8="},
  };
  for (const auto& c : cases) EXPECT_EQ(TIdEncoderMIME::EncodeBytes(c.In), c.Out) << ToUtf8(c.Out);
}

// Fill characters shorten only the last group; a partial group is dropped; blanks, line
// breaks and bytes outside the alphabet are not skipped but count as the value 63.
TEST(CoderMIME, DecodeTable) {
  const struct {
    String In;
    TIdBytes Out;
  } cases[] = {
      {u"", {}},
      {u"Zg==", B("f")},
      {u"Zm8=", B("fo")},
      {u"Zm9v", B("foo")},
      {u"Zm9vYmFy", B("foobar")},
      {u"Zg", {}},
      {u"Zm9", {}},
      {u"Zm9vYg", B("foo")},
      {u"====", B({0xFF})},
      {u"Zg==Zg==", B({'f', 0x0F, 0xFF, 'f'})},
      {u"Zm9v\r\nYmFy", B({'f', 'o', 'o', 0xFF, 0xF6, 0x26})},
      {u"/w==", B({0xFF})},
      {u"//8=", B({0xFF, 0xFF})},
      {String(u"\0AAA", 4), B({0xFC, 0, 0})},
      {u"\u0080AAA", B({0xFC, 0, 0})},
      {u"\u00FFAAA", B({0xFC, 0, 0})},
      {u"*AAA", B({0xFC, 0, 0})},
  };
  for (const auto& c : cases) EXPECT_EQ(TIdDecoderMIME::DecodeBytes(c.In), c.Out) << ToUtf8(c.In);
}

TEST(CoderMIME, RoundTripsEveryLength) {
  TIdBytes data;
  for (int n = 0; n < 200; ++n) {
    const String text = TIdEncoderMIME::EncodeBytes(data);
    ASSERT_EQ(text.size(), (data.size() + 2) / 3 * 4);
    ASSERT_EQ(TIdDecoderMIME::DecodeBytes(text), data) << n;
    data.push_back(static_cast<uint8_t>(n * 37 + 11));
  }
}

TEST(CoderMIME, DecodeTableHoldsAlphabetPositions) {
  const String alphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  TIdDecodeTable table;
  TIdDecoder4to3::ConstructDecodeTable(TIdEncoderMIME().CodingTable(), table);
  for (int c = 1; c <= 127; ++c) {
    const size_t at = alphabet.find(static_cast<char16_t>(c));
    EXPECT_EQ(table[c - 1], at == String::npos ? 255 : at) << c;
  }
}

// Text goes through the given encoding, 8-bit when none; decoded bytes come back the same way.
TEST(CoderMIME, TextForms) {
  EXPECT_EQ(TIdEncoderMIME::EncodeString(u"\u00E9"), u"6Q==");
  EXPECT_EQ(TIdEncoderMIME::EncodeString(u"\u00E9", EncodingUTF8()), u"w6k=");
  EXPECT_EQ(TIdEncoderMIME::EncodeString(u""), u"");
  EXPECT_EQ(TIdDecoderMIME::DecodeString(u"w6k=", EncodingUTF8()), u"\u00E9");
  EXPECT_EQ(TIdDecoderMIME::DecodeString(u"w6k="), u"\u00C3\u00A9");

  TStringList lines;
  lines.Add(u"old");
  TIdEncoderMIME::EncodeString(u"foobar", lines);
  ASSERT_EQ(lines.Count(), 1);
  EXPECT_EQ(lines[0], u"Zm9vYmFy");
}

// The stream forms start at the source's position and take the count asked for.
TEST(CoderMIME, StreamForms) {
  TMemoryStream source;
  source.WriteBuffer("xxfoobar", 8);
  source.SetPosition(2);
  EXPECT_EQ(TIdEncoderMIME::EncodeStream(&source, 3), u"Zm9v");
  EXPECT_EQ(source.Position(), 5);
  EXPECT_EQ(TIdEncoderMIME::EncodeStream(&source), u"YmFy");
  EXPECT_EQ(TIdEncoderMIME::EncodeStream(nullptr), u"");

  TMemoryStream dest;
  TIdEncoderMIME::EncodeBytes({}, dest);
  EXPECT_EQ(dest.Size(), 0);
  TIdDecoderMIME::DecodeStream(u"Zm9vYmFy", dest);
  EXPECT_EQ(dest.Bytes(), B("foobar"));

  // Without a destination the decoder reads its input and writes nowhere.
  TIdDecoderMIME decoder;
  decoder.Decode(u"Zm9v");
  decoder.DecodeBegin(dest);
  decoder.Decode(u"YQ==");
  decoder.DecodeEnd();
  decoder.Decode(u"Zm9v");
  EXPECT_EQ(dest.Bytes(), B("foobara"));
}

}  // namespace
}  // namespace vyn
