// JSON laid out for reading: exact layouts of valid text, refusals of everything else.
#include <gtest/gtest.h>

#include <cstdint>

#include "vynJSONIndent.h"

namespace vyn {
namespace {

struct TIndentCase {
  const char16_t* Text;
  const char16_t* Indented;  // nullptr: refused
};

TEST(IndentedJSON, LaysOutValidTextAndRefusesTheRest) {
  const TIndentCase cases[] = {
      // Names, strings and numbers stay as written, members in their order.
      {u" {\"b\":1,\"a\" : [true,false ,null,-0.5e+10,\"x\\\"y\\u00E9\"],\"e\":{},\"f\":[ ]}\n",
       u"{\n  \"b\": 1,\n  \"a\": [\n    true,\n    false,\n    null,\n    -0.5e+10,\n    \"x\\\"y\\u00E9\"\n  ],\n"
       u"  \"e\": {},\n  \"f\": []\n}"},
      {u"\"alone\"", u"\"alone\""},
      {u"12", u"12"},
      {u"[[1],{\"k\":[2]}]", u"[\n  [\n    1\n  ],\n  {\n    \"k\": [\n      2\n    ]\n  }\n]"},
      // Not JSON: the data is shown as it is.
      {u"", nullptr},
      {u"plain text", nullptr},
      {u"{\"a\":1,}", nullptr},
      {u"[1 2]", nullptr},
      {u"{\"a\" 1}", nullptr},
      {u"{a:1}", nullptr},
      {u"[1]]", nullptr},
      {u"[1", nullptr},
      {u"\"open", nullptr},
      {u"\"bad \\x escape\"", nullptr},
      {u"\"\\u12G4\"", nullptr},
      {u"\"line\nfeed\"", nullptr},
      {u"01", nullptr},
      {u"1.", nullptr},
      {u"-", nullptr},
      {u"1e", nullptr},
      {u"True", nullptr},
      {u"{} {}", nullptr},
      {u"# comment\n{}", nullptr},
  };
  for (const TIndentCase& c : cases) {
    const std::optional<TIndentedJSON> indented = IndentedJSON(c.Text);
    if (c.Indented == nullptr) {
      EXPECT_FALSE(indented) << ToUtf8(c.Text);
    } else {
      ASSERT_TRUE(indented) << ToUtf8(c.Text);
      EXPECT_EQ(ToUtf8(indented->Text), ToUtf8(c.Indented)) << ToUtf8(c.Text);
      EXPECT_FALSE(indented->Cut);
    }
  }
}

TEST(IndentedJSON, DeepNestingBeyondTheLimitIsRefused) {
  const String within = String(4, u'[') + String(4, u']');
  EXPECT_TRUE(IndentedJSON(within, 4));
  EXPECT_FALSE(IndentedJSON(String(5, u'[') + String(5, u']'), 4));
  // A hundred thousand levels cost no stack and no quadratic output.
  EXPECT_FALSE(IndentedJSON(String(100000, u'[') + String(100000, u']')));
}

// Each element of an array 256 levels deep takes a line of 512 blanks: the layout of a
// text is kept to its first characters, and the rest of the text is still checked.
TEST(IndentedJSON, LongLayoutIsCutAtTheLimit) {
  const String open(256, u'['), close(256, u']');
  String elements = u"1";
  for (int i = 0; i < 2000; ++i) elements += u",1";
  const String deep = open + elements + close;
  const std::optional<TIndentedJSON> whole = IndentedJSON(deep, 256, SIZE_MAX);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->Cut);
  ASSERT_GT(whole->Text.size(), 1000000u);
  for (const size_t limit : {size_t(1000), size_t(1000000)}) {
    const std::optional<TIndentedJSON> cut = IndentedJSON(deep, 256, limit);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->Cut);
    EXPECT_EQ(cut->Text, whole->Text.substr(0, limit));
  }
  // By default a few MiB of text, however long the layout would be.
  String many = elements;
  for (int i = 0; i < 5; ++i) many += u"," + many;  // 64 000 elements: 33 M characters laid out
  const std::optional<TIndentedJSON> bounded = IndentedJSON(open + many + close);
  ASSERT_TRUE(bounded);
  EXPECT_TRUE(bounded->Cut);
  EXPECT_EQ(bounded->Text.size(), size_t(4) << 20);
  // A fault after the limit is still a fault.
  EXPECT_FALSE(IndentedJSON(open + elements + u",]" + close, 256, 1000));
  // A layout exactly as long as the limit is whole.
  const std::optional<TIndentedJSON> exact = IndentedJSON(deep, 256, whole->Text.size());
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->Cut);
}

}  // namespace
}  // namespace vyn
