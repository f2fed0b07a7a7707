// Routes of the reactor server, and the SSE format.
#include "vynHTTPRouter.h"

#include <gtest/gtest.h>

#include "vynSSEWriter.h"

namespace vyn {
namespace {

// Makes a handler that only records ATag in *VTag, so a test can tell which route ran.
TvynHTTPHandler Tagged(std::string* VTag, std::string ATag) {
  return [VTag, ATag](TvynHTTPRequest&, TvynHTTPResponse) { *VTag = ATag; };
}

TEST(HTTPRouter, ExactBeforePrefixLongerPrefixFirstMethodsAndAllow) {
  TvynHTTPRouter router;
  std::string tag;
  // A trailing * makes a prefix route stored as /files/, 7 characters long. Exact routes win over
  // prefixes, and the longest prefix wins.
  router.Add("GET", "/files/*", Tagged(&tag, "files"));
  router.Add("GET", "/files/special", Tagged(&tag, "special"));
  router.Add("GET", "/files/deep/*", Tagged(&tag, "deep"));
  router.Add("POST", "/form", Tagged(&tag, "form"));
  router.Add("PUT", "/form", Tagged(&tag, "put"));
  router.Add("*", "/any", Tagged(&tag, "any"));

  auto m = router.Find("GET", "/files/special");
  ASSERT_TRUE(m.Route);
  EXPECT_EQ(m.Route->Path, "/files/special");
  m = router.Find("GET", "/files/a/b");
  ASSERT_TRUE(m.Route);
  EXPECT_EQ(m.Route->Path, "/files/");
  EXPECT_EQ(m.PrefixLength, 7u);
  m = router.Find("GET", "/files/deep/x");
  ASSERT_TRUE(m.Route);
  EXPECT_EQ(m.Route->Path, "/files/deep/");
  m = router.Find("HEAD", "/files/x");  // HEAD goes to GET
  ASSERT_TRUE(m.Route);
  EXPECT_EQ(m.Route->Method, "GET");
  // When the path matches but the method does not, Allow lists the path's methods, and a GET route
  // also allows HEAD.
  m = router.Find("DELETE", "/form");
  EXPECT_FALSE(m.Route);
  EXPECT_EQ(m.Allow, "POST, PUT");
  m = router.Find("PATCH", "/any");
  ASSERT_TRUE(m.Route);
  m = router.Find("GET", "/nothing");
  EXPECT_FALSE(m.Route);
  EXPECT_TRUE(m.Allow.empty());
  // /files lacks the prefix's trailing slash, so it matches nothing.
  m = router.Find("GET", "/files");  // the prefix is "/files/"
  EXPECT_FALSE(m.Route);
  m = router.Find("POST", "/files/x");
  EXPECT_FALSE(m.Route);
  EXPECT_EQ(m.Allow, "GET, HEAD");
}

TEST(SSEFormat, SplitsDataLinesAndCutsFieldsAtLineBreaks) {
  std::string out;
  // Data lines break at LF, CRLF or CR. The event name and id are cut at their first line break,
  // leaving up and 7.
  FormatSSEEvent(out, "a\nb\r\nc\rd", "up\ndate", "7\r8", 1500);
  EXPECT_EQ(out, "event: up\nid: 7\nretry: 1500\ndata: a\ndata: b\ndata: c\ndata: d\n\n");
  out.clear();
  // Empty data still yields one data line.
  FormatSSEEvent(out, "");
  EXPECT_EQ(out, "data: \n\n");
  out.clear();
  FormatSSEComment(out, "keep\nalive");
  EXPECT_EQ(out, ": keep\n: alive\n\n");
  const TvynSSEEvent shared = TvynSSEEvent::Make("x", "e");
  ASSERT_FALSE(shared.Empty());
  EXPECT_EQ(*shared.Bytes(), "event: e\ndata: x\n\n");
}

TEST(PercentDecode, DecodesEscapesAndPlusInQueries) {
  std::string out;
  // Malformed or cut-off escapes stay as written, and %2F decodes to a slash like any other
  // escape.
  PercentDecode("/a%20b%2Fc%zz%4", out);
  EXPECT_EQ(out, "/a b/c%zz%4");
  // With the query flag, + becomes a space, while an escaped %2B becomes a literal plus.
  PercentDecode("a+b%2B", out, true);
  EXPECT_EQ(out, "a b+");
}

}  // namespace
}  // namespace vyn
