#include "vynRequestFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vynRaised.h"

namespace vyn {
namespace {

using TEntries = std::vector<TvynRequestFileEntry>;

std::string Error(const std::function<void()>& AAction) {
  const std::string raised = test::Raised(AAction);
  const std::string prefix = "EvynRequestFileError: ";
  return raised.starts_with(prefix) ? raised.substr(prefix.size()) : raised;
}

TEST(RequestFile, ReadsRequestsInTheSharedForm) {
  const TvynRequestFileEntry post{u"", u"POST", u"https://h.test/sse", {{u"Content-Type", u"application/json"}}, u"{\"a\": 1}"};
  const struct {
    const char* Name;
    std::string Text;
    TEntries Entries;
  } cases[] = {
      {"a URL alone is a GET", "http://h.test/\n", {{u"", u"GET", u"http://h.test/", {}, u""}}},
      {"no line end at the end", "GET http://h.test/", {{u"", u"GET", u"http://h.test/", {}, u""}}},
      {"version and blanks", "  PATCH \t http://h.test/x  HTTP/1.1 \n", {{u"", u"PATCH", u"http://h.test/x", {}, u""}}},
      {"URL and version", "http://h.test/ HTTP/1.0\n", {{u"", u"GET", u"http://h.test/", {}, u""}}},
      {"comments and blank lines before the request line",
       "# one\n// two\n\n   # three\nPOST https://h.test/sse\nContent-Type: application/json\n\n{\"a\": 1}\n",
       {post}},
      {"CR LF, byte order mark, trailing blank lines of the body",
       "\xEF\xBB\xBFPOST https://h.test/sse\r\nContent-Type:application/json  \r\n\r\n{\"a\": 1}\r\n\r\n\r\n",
       {post}},
      {"several requests, named, a body of several lines",
       "### first one \nGET http://a.test/\nX-A: 1\nX-B:\n\n### second\nPUT http://b.test/\n\nline 1\n\n  line 3\n###\n"
       "# nothing but a comment\n###\nhttp://c.test/",
       {{u"first one", u"GET", u"http://a.test/", {{u"X-A", u"1"}, {u"X-B", u""}}, u""},
        {u"second", u"PUT", u"http://b.test/", {}, u"line 1\n\n  line 3"},
        {u"", u"GET", u"http://c.test/", {}, u""}}},
      {"comments between the header lines, indented or not",
       "GET http://a.test/\n# one\nX-A: 1\n   // two\n  ######Hhttp://h.test\nX-B: 2\n\nbody",
       {{u"", u"GET", u"http://a.test/", {{u"X-A", u"1"}, {u"X-B", u"2"}}, u"body"}}},
      {"a comment after the request line is body", "http://a.test/\n\n# not a comment\n// nor this",
       {{u"", u"GET", u"http://a.test/", {}, u"# not a comment\n// nor this"}}},
      {"UTF-8", "### \xC3\xA9t\xC3\xA9\nPOST http://a.test/caf\xC3\xA9\nX-Name: \xE2\x82\xAC\n\n\xF0\x9F\x98\x80",
       {{u"\u00e9t\u00e9", u"POST", u"http://a.test/caf\u00e9", {{u"X-Name", u"\u20ac"}}, u"\U0001F600"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TEntries entries = ParseRequestFile(c.Text);
    ASSERT_EQ(entries.size(), c.Entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(ToUtf8(entries[i].Name), ToUtf8(c.Entries[i].Name));
      EXPECT_EQ(ToUtf8(entries[i].Method), ToUtf8(c.Entries[i].Method));
      EXPECT_EQ(ToUtf8(entries[i].URL), ToUtf8(c.Entries[i].URL));
      EXPECT_EQ(entries[i].Headers, c.Entries[i].Headers);
      EXPECT_EQ(ToUtf8(entries[i].Body), ToUtf8(c.Entries[i].Body));
    }
  }
}

TEST(RequestFile, RefusesWhatIsNoRequestNamingTheLine) {
  const struct {
    std::string Text;
    std::string Error;
  } cases[] = {
      {"", "The file holds no request (a line with the URL)"},
      {"# only\n// comments\n###\n", "The file holds no request (a line with the URL)"},
      {"POST http://a.test/\nContent-Type: application/json\n{\"a\": 1}\n",
       "Line 3: a header line is 'Name: value', not '{\"a\": 1}' (a blank line goes between the headers and the body)"},
      {"GET http://a.test/\nno colon here\n",
       "Line 2: a header line is 'Name: value', not 'no colon here' (a blank line goes between the headers and the body)"},
      {"GET http://a.test/\r\nBad Name: x\r\n", "Line 2: a header line is 'Name: value', not 'Bad Name: x' (a blank line goes between the headers and the body)"},
      {"GET http://a.test/\nX: a\x01" "b\n", "Line 2: the header line holds a control character"},
      {"###\n\nGET http://a.test/ extra words\n", "Line 3: a request line is [METHOD] URL [HTTP/1.1], not 'GET http://a.test/ extra words'"},
      {"G(T http://a.test/\n", "Line 1: the method 'G(T' is not a method name"},
      {"GET http://a.test/\x7F\n", "Line 1: the request line holds a control character"},
      {"GET http://a.test/\n\nok\n\xC3\x28\n", "Line 4: the file is not UTF-8 text"},
      {"GET http://a.test/\xED\xA0\x80\n", "Line 1: the file is not UTF-8 text"},  // a surrogate
      {"GET http://a.test/\xC0\xAF\n", "Line 1: the file is not UTF-8 text"},      // overlong
      {std::string(MaxRequestFileBytes + 1, 'a'), "The file is larger than 1024 KiB: it is not a request file"},
  };
  for (const auto& c : cases) EXPECT_EQ(Error([&] { ParseRequestFile(c.Text); }), c.Error) << c.Text.substr(0, 60);
  // The largest file is read.
  std::string largest = "http://a.test/\n\n";
  largest.resize(MaxRequestFileBytes, 'b');
  EXPECT_EQ(ParseRequestFile(largest)[0].Body.size(), MaxRequestFileBytes - 16);
}

TEST(RequestFile, WritesWhatItReadsBack) {
  const TEntries entries = {
      {u"", u"GET", u"http://a.test/", {}, u""},
      {u"stream \u00e9", u"POST", u"https://b.test/sse?x=1", {{u"Content-Type", u"application/json"}, {u"X-Empty", u""}},
       u"{\n  \"a\": \"\u20ac\"\n}\n\n  # not a comment\n"},
      {u"", u"DELETE", u"http://c.test/", {{u"Authorization", u"Bearer t"}}, u"\n\nafter blank lines"},
      {u"", u"GET", u"#//like-a-comment", {}, u""},
      {u"", u"GET", u"HTTP/2", {}, u""},  // a URL that reads as a version
  };
  const std::string text = FormatRequestFile(entries);
  TEntries back = ParseRequestFile(text);
  TEntries expected = entries;
  expected[1].Body = u"{\n  \"a\": \"\u20ac\"\n}\n\n  # not a comment";  // its ending line breaks aside
  EXPECT_EQ(back, expected) << text;
  EXPECT_EQ(FormatRequestFile(back), text);

  const struct {
    TvynRequestFileEntry Entry;
    std::string Error;
  } refused[] = {
      {{u"", u"GET", u"", {}, u""}, "The URL '' cannot be written in a request file (empty, or with blanks or control characters)"},
      {{u"", u"GET", u"http://a.test/a b", {}, u""},
       "The URL 'http://a.test/a b' cannot be written in a request file (empty, or with blanks or control characters)"},
      {{u"", u"GE T", u"http://a.test/", {}, u""}, "The method 'GE T' is not a method name"},
      {{u"a\nb", u"GET", u"http://a.test/", {}, u""}, "A request's name cannot hold a line break"},
      {{u"", u"GET", u"http://a.test/", {{u"X Y", u"1"}}, u""}, "The header name 'X Y' is not a token"},
      {{u"", u"GET", u"http://a.test/", {{u"#X", u"1"}}, u""},
       "The header name '#X' cannot be written in a request file: it would read as a comment"},
      {{u"", u"GET", u"http://a.test/", {{u"X", u"1\r\nY: 2"}}, u""}, "The value of the header X holds a line break or control character"},
      {{u"", u"POST", u"http://a.test/", {}, u"a\n### b"}, "A body line cannot begin with ###: it would begin a new request"},
      {{u"", u"POST", u"http://a.test/", {}, u"a\r\nb"}, "A body line cannot end with a carriage return in a request file"},
      {{u"", u"POST", u"http://a.test/", {}, u"a\r"}, "A body line cannot end with a carriage return in a request file"},
  };
  for (const auto& r : refused) EXPECT_EQ(Error([&] { FormatRequestFile({r.Entry}); }), r.Error);
}

}  // namespace
}  // namespace vyn
