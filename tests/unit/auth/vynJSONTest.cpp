#include "vynJSON.h"

#include <gtest/gtest.h>

#include <cmath>
#include <locale>
#include <memory>

namespace vyn {
namespace {

IvynJSONRef ReadJSON(const String& AText) {
  IvynJSONRef doc = NewJSON();
  doc->Read(AText);
  return doc;
}

// What reading keeps and how it writes back: the lenient forms, the stop at the first
// fault with the items before it, and strings exactly as written.
TEST(JSON, ReadThenWriteTable) {
  const struct {
    String In;
    String Out;
    int32_t Count;
  } cases[] = {
      {u"{\"a\":1,\"b\":\"x\"}", u"{\"a\":1,\"b\":\"x\"}", 2},
      {u"{\"a\":1 \"b\":\"x\"}", u"{\"a\":1,\"b\":\"x\"}", 2},                 // no comma
      {u"{ \"a\" : 1 , \"b\" : 2 , }", u"{\"a\":1,\"b\":2}", 2},               // trailing comma
      {u"[1 2,3,]", u"[1,2,3]", 3},
      {u"{\"q\":\"say \\\"hi\\\"\"}", u"{\"q\":\"say \\\"hi\\\"\"}", 1},       // escape kept
      {u"{\"u\":\"\\u00e9\\n\"}", u"{\"u\":\"\\u00e9\\n\"}", 1},
      {u"{\"p\":\"c:\\\\\" \"q\":1}", u"{\"p\":\"c:\\\\\",\"q\":1}", 2},       // escaped backslash ends
      {u"{\"n\":1.5e3,\"m\":-0.25E-2}", u"{\"n\":1.5e3,\"m\":-0.25E-2}", 2},
      {u"{\"t\":TRUE,\"f\":False,\"z\":NULL}", u"{\"t\":true,\"f\":false,\"z\":null}", 3},
      {u"{\n# a comment \"x\":0\n\"a\":1 # another\n}", u"{\"a\":1}", 1},
      {u"{\"a\":[1,{\"b\":[]}],\"c\":{}}", u"{\"a\":[1,{\"b\":[]}],\"c\":{}}", 2},
      {u"{\"\":[true]}", u"{\"\":[true]}", 1},
      {u"{\"a\":1,\"b\":x,\"c\":2}", u"{\"a\":1}", 1},                          // stops at x
      {u"{\"a\":1,\"b\":{\"c\":2,\"d\"", u"{\"a\":1,\"b\":{\"c\":2}}", 2},     // cut short
      {u"{\"a\":1.}", u"{}", 0},
      {u"{\"a\":tru}", u"{}", 0},
      {u"{\"a\":\"open", u"{}", 0},
      {u"{\"a\":\"\\u12\"}", u"{}", 0},
      {u" [1]", u"{}", 0},                                                      // blank before [
      {u"", u"{}", 0},
      {u"[", u"[]", 0},
  };
  for (const auto& c : cases) {
    const IvynJSONRef doc = ReadJSON(c.In);
    EXPECT_EQ(doc->Text(), c.Out) << ToUtf8(c.In);
    EXPECT_EQ(doc->Count(), c.Count) << ToUtf8(c.In);
  }
}

TEST(JSON, ValuesAreTheTextAsWritten) {
  const IvynJSONRef doc = ReadJSON(u"{\"q\":\"a\\\"b\",\"n\":1.5e3,\"t\":TRUE,\"l\":[1, 2],\"o\":{\"k\" : \"v\"}}");
  EXPECT_EQ(doc->GetNode(u"q")->Value(), u"a\\\"b");
  EXPECT_EQ(doc->GetNode(u"n")->Value(), u"1.5e3");
  EXPECT_EQ(doc->GetNode(u"n")->JSONType(), vynJSONNumber);
  EXPECT_EQ(doc->GetNode(u"t")->Value(), u"true");
  EXPECT_EQ(doc->GetNode(u"l")->Value(), u"[1,2]");
  EXPECT_EQ(doc->GetNode(u"o")->Value(), u"{\"k\":\"v\"}");
  EXPECT_EQ(doc->GetNode(u"o")->GetNode(u"k")->Value(), u"v");
  EXPECT_EQ(doc->GetNode(u"l")->GetItem(1)->Value(), u"2");
  EXPECT_FALSE(doc->GetNode(u"Q"));  // names compare exactly
  EXPECT_FALSE(doc->GetNode(u"k"));  // one level only
  EXPECT_FALSE(doc->GetItem(5));
  EXPECT_FALSE(doc->GetItem(-1));
}

// Nesting deeper than the reader allows stops the reading like any other fault.
TEST(JSON, DeepNestingStopsReading) {
  const String deep = String(100000, u'[') + String(100000, u']');
  const IvynJSONRef doc = ReadJSON(deep);
  EXPECT_TRUE(doc->IsArray());
  EXPECT_EQ(doc->Count(), 1);
  const IvynJSONRef shallow = ReadJSON(String(20, u'[') + String(20, u']'));
  EXPECT_EQ(shallow->Text(), String(20, u'[') + String(20, u']'));
}

TEST(JSON, WritesCompactText) {
  const IvynJSONRef doc = NewJSON();
  EXPECT_EQ(doc->Text(), u"{}");
  doc->SetIsArray(true);
  EXPECT_EQ(doc->Text(), u"[]");
  doc->SetIsArray(false);
  doc->AddPair(u"s", u"x y");
  doc->AddPair(u"i", 42);
  doc->AddPair(u"l", int64_t{-9007199254740993});
  doc->AddPair(u"d", 0.1);
  doc->AddPair(u"b", true);
  doc->AddPair(u"z");
  doc->AddArray(u"a", u"[1, \"two\"]");
  doc->AddObject(u"o", u"{\"k\": false}");
  EXPECT_EQ(doc->Text(),
            u"{\"s\":\"x y\",\"i\":42,\"l\":-9007199254740993,\"d\":0.1,\"b\":true,\"z\":null,"
            u"\"a\":[1,\"two\"],\"o\":{\"k\":false}}");
}

// Elements added to an array document without a value are null, and names are not
// written inside an array.
TEST(JSON, ArrayDocumentWritesElements) {
  const IvynJSONRef doc = NewJSON();
  doc->SetIsArray(true);
  doc->AddPair(u"");
  doc->AddPair(u"x", 1);
  doc->AddArray(u"y", u"[2]");
  EXPECT_EQ(doc->Text(), u"[null,1,[2]]");
}

// A decimal comma of the program's locale must not reach the text.
TEST(JSON, DoubleIsWrittenWithAPoint) {
  struct TCommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new TCommaDecimal));
  const IvynJSONRef doc = NewJSON();
  doc->AddPair(u"d", 1.5);
  doc->AddPair(u"e", 1e300);
  doc->AddPair(u"inf", HUGE_VAL);
  std::locale::global(saved);
  EXPECT_EQ(doc->Text(), u"{\"d\":1.5,\"e\":1e+300,\"inf\":null}");
  EXPECT_EQ(ReadJSON(doc->Text())->GetNode(u"e")->Value(), u"1e+300");
}

// A name that exists gets the new value in its place; the kind follows the new value so
// the text stays well-formed.
TEST(JSON, AddPairReplacesByName) {
  const IvynJSONRef doc = ReadJSON(u"{\"a\":1,\"b\":2}");
  const IvynObjectJSONRef first = doc->GetNode(u"a");
  const IvynObjectJSONRef replaced = doc->AddPair(u"a", u"x");
  EXPECT_EQ(replaced, first);
  EXPECT_EQ(doc->Count(), 2);
  EXPECT_EQ(doc->Text(), u"{\"a\":\"x\",\"b\":2}");
  doc->AddObject(u"b", u"{\"c\":[]}");
  EXPECT_EQ(doc->Text(), u"{\"a\":\"x\",\"b\":{\"c\":[]}}");
  doc->AddPair(u"b", false);
  EXPECT_EQ(doc->Text(), u"{\"a\":\"x\",\"b\":false}");
}

TEST(JSON, PreparedFragmentIsEmbedded) {
  const IvynJSONRef doc = NewJSON();
  doc->AddPair(u"o", u"{\"k\":1}");
  doc->AddPair(u"l", u"[true]");
  doc->AddPair(u"q", u"\"already quoted\"");
  doc->AddPair(u"s", u"plain {");
  EXPECT_EQ(doc->Text(), u"{\"o\":{\"k\":1},\"l\":[true],\"q\":\"already quoted\",\"s\":\"plain {\"}");
  EXPECT_EQ(doc->GetNode(u"o")->JSONType(), vynJSONString);
}

TEST(JSON, EscapeStringsEscapesNamesAndValues) {
  IvynJSONRef doc = NewJSON();
  static_cast<TvynJSON*>(doc.Get())->SetEscapeStrings(true);
  doc->AddPair(u"caf\u00e9/", u"a/b \"q\" \\ \t\x01\u20ac");
  EXPECT_EQ(doc->GetItem(0)->Name(), u"caf\\u00E9\\/");
  EXPECT_EQ(doc->GetItem(0)->Value(), u"a\\/b \\\"q\\\" \\\\ \\t\\u0001\\u20AC");
  EXPECT_EQ(doc->Text(), u"{\"caf\\u00E9\\/\":\"a\\/b \\\"q\\\" \\\\ \\t\\u0001\\u20AC\"}");
  // Adding under the same name again finds the item by its escaped name.
  doc->AddPair(u"caf\u00e9/", 1);
  EXPECT_EQ(doc->Count(), 1);
}

// What the escapes of a string value stand for; malformed ones stay as written. And
// what EscapeText writes reads back as the text it came from.
TEST(JSON, UnescapeTextTable) {
  const struct {
    const char16_t* Written;
    const char16_t* Text;
  } cases[] = {
      {u"acc\\/ess", u"acc/ess"},
      {u"\\\"q\\\" \\\\ \\b\\f\\n\\r\\t", u"\"q\" \\ \b\f\n\r\t"},
      {u"\\u20ac\\u00E9\\ud83d\\ude00", u"\u20ac\u00e9\U0001F600"},
      {u"\\\\/", u"\\/"},                        // an escaped backslash, then a plain slash
      {u"a\\x \\u12 \\u12g4 end\\", u"a\\x \\u12 \\u12g4 end\\"},  // malformed: kept
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TvynJSON::UnescapeText(c.Written), c.Text) << ToUtf8(c.Written);
    EXPECT_EQ(TvynJSON::UnescapeText(TvynJSON::EscapeText(c.Text)), c.Text) << ToUtf8(c.Text);
  }
}

TEST(JSON, SetNodeAndSetItemPutAnItemInPlace) {
  const IvynJSONRef doc = ReadJSON(u"{\"a\":1,\"b\":2}");
  const IvynJSONRef other = ReadJSON(u"{\"c\":3}");
  doc->SetNode(u"b", other->GetNode(u"c"));
  doc->SetNode(u"missing", other->GetNode(u"c"));
  EXPECT_EQ(doc->Text(), u"{\"a\":1,\"c\":3}");
  doc->SetItem(0, other->GetItem(0));
  doc->SetItem(2, other->GetItem(0));
  EXPECT_EQ(doc->Text(), u"{\"c\":3,\"c\":3}");
}

// Item references outlive the document and the document outlives its owner's release
// while referenced; everything is freed once (the sanitizer build checks both).
TEST(JSON, ReferencesKeepObjectsAlive) {
  IvynObjectJSONRef item;
  IvynObjectJSONRef nestedItem;
  {
    const IvynJSONRef doc = ReadJSON(u"{\"a\":{\"b\":[7]}}");
    item = doc->GetNode(u"a");
    nestedItem = item->GetNode(u"b")->GetItem(0);
  }
  EXPECT_EQ(item->Value(), u"{\"b\":[7]}");
  item->Clear();
  EXPECT_EQ(nestedItem->Value(), u"7");

  auto owner = std::make_unique<TComponent>();
  auto* owned = CreateOwned<TvynJSON>(owner.get());
  IvynJSONRef held(owned);
  owned->AddPair(u"k", 1);
  owner.reset();  // frees what it owns; the reference postpones that
  EXPECT_EQ(held->Text(), u"{\"k\":1}");
  EXPECT_EQ(owned->Owner(), nullptr);
  held.Reset();  // frees it

  std::unique_ptr<TvynJSON, TComponentFree> plain(new TvynJSON());
  plain->AddPair(u"x", u"y");
  IvynObjectJSONRef x = plain->GetNode(u"x");
  plain->Clear();
  EXPECT_EQ(x->Value(), u"y");
}

// An object item's value set as text is read into its nested document.
TEST(JSON, ObjectItemValueReadsText) {
  const IvynJSONRef doc = ReadJSON(u"{\"o\":{\"a\":1}}");
  doc->GetNode(u"o")->SetValue(u"{\"b\":2}");
  EXPECT_EQ(doc->Text(), u"{\"o\":{\"b\":2}}");
  const IvynObjectJSONRef s = doc->AddPair(u"s", u"v");
  EXPECT_EQ(s->Count(), 0);
  s->JSONObject();  // first access makes it an object
  EXPECT_EQ(s->JSONType(), vynJSONObject);
}

}  // namespace
}  // namespace vyn
