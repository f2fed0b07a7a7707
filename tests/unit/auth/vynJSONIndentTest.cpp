// JSON laid out for reading: exact layouts of valid text, refusals of everything else.
#include <gtest/gtest.h>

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
    const std::optional<String> indented = IndentedJSON(c.Text);
    if (c.Indented == nullptr) {
      EXPECT_FALSE(indented) << ToUtf8(c.Text);
    } else {
      ASSERT_TRUE(indented) << ToUtf8(c.Text);
      EXPECT_EQ(ToUtf8(*indented), ToUtf8(c.Indented)) << ToUtf8(c.Text);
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

}  // namespace
}  // namespace vyn
