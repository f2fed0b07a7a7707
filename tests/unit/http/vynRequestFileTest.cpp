/*
 * Checks the reader and writer of request files. ParseRequestFile turns UTF-8 text into entries:
 * name, method, URL, headers and body, plus variables, option tags, response handlers and
 * WebSocket messages, several of which record the line they came from. FormatRequestFile writes
 * entries back so that reading its output gives equal entries. Faults on either side are raised as
 * EvynRequestFileError, whose message names the line when there is one. VariablesFor gives the
 * file variables in force for one entry.
 */
#include "vynRequestFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vynRaised.h"

namespace vyn {
namespace {

using TEntries = std::vector<TvynRequestFileEntry>;

// Returns the text test::Raised reports for AAction with the "EvynRequestFileError: " prefix cut;
// any other text is returned whole, so an exception of another type still fails the comparison.
std::string Error(const std::function<void()>& AAction) {
  const std::string raised = test::Raised(AAction);
  const std::string prefix = "EvynRequestFileError: ";
  return raised.starts_with(prefix) ? raised.substr(prefix.size()) : raised;
}

// Each case pairs a text with the entries it must give. A URL alone means GET, and a trailing HTTP
// version, extra blanks, CR LF, a byte order mark and blank lines after the body are all dropped.
// Comment lines count only before the request line or among the headers, even when indented; after
// the blank line they are body text.
TEST(RequestFile, ReadsRequestsInTheSharedForm) {
  // Two cases share this entry. Their texts differ in comments, line ends, byte order mark and the
  // blanks around the header colon, and both must come down to this one value.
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
    // The sizes are checked with ASSERT first, so the indexing below stays in range.
    const TEntries entries = ParseRequestFile(c.Text);
    ASSERT_EQ(entries.size(), c.Entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      // Strings are compared as UTF-8 so that a mismatch prints readable text; Headers are
      // compared whole.
      EXPECT_EQ(ToUtf8(entries[i].Name), ToUtf8(c.Entries[i].Name));
      EXPECT_EQ(ToUtf8(entries[i].Method), ToUtf8(c.Entries[i].Method));
      EXPECT_EQ(ToUtf8(entries[i].URL), ToUtf8(c.Entries[i].URL));
      EXPECT_EQ(entries[i].Headers, c.Entries[i].Headers);
      EXPECT_EQ(ToUtf8(entries[i].Body), ToUtf8(c.Entries[i].Body));
    }
  }
}

// The forms beyond the plain request: variables, names and option tags before the request
// line, the URL going on in indented lines, response handlers, WebSocket messages.
TEST(RequestFile, ReadsVariablesHandlersAndWebSocketMessages) {
  // Line numbers checked below count from 1 in this text: the GET line is 8, X-A is 13, "<
  // ./body.json" is 15, ">> ./out.json" is 20, and "second" is 36.
  const std::string text =
      "@host = h.test\n"
      "### first\n"
      "@url = http://{{host}}\n"
      "# @name named\n"
      "# @no-redirect\n"
      "// @timeout 5\n"
      "# @author someone\n"
      "GET {{url}}/api\n"
      "    ?a=1\n"
      "    &b={{ x }} HTTP/1.1\n"
      "Accept: */*\n"
      "# comment\n"
      "X-A: {{x}}\n"
      "\n"
      "< ./body.json\n"
      "\n"
      "> {%\n"
      "  client.test(\"ok\", function() {});\n"
      "%}\n"
      ">> ./out.json\n"
      "\n"
      "###\n"
      "@b = 2\n"
      "###\n"
      "POST http://b.test/\n"
      ">>! ./again.json\n"
      "<> ./previous.json\n"
      "> ./check.js\n"
      "###\n"
      "WEBSOCKET ws://h.test/ws\n"
      "Origin: http://h.test\n"
      "\n"
      "{\"first\": 1}\n"
      "=== wait-for-server\n"
      "=== wait-for-server\n"
      "second\n"
      "\n"
      "line three\n"
      "===\n"
      "< ./third.json\n"
      "=== wait-for-server\n";
  const TEntries entries = ParseRequestFile(text);
  ASSERT_EQ(entries.size(), 3u);
  TvynRequestFileEntry first{u"named", u"GET", u"{{url}}/api?a=1&b={{ x }}", {{u"Accept", u"*/*"}, {u"X-A", u"{{x}}"}},
                             u"< ./body.json"};
  first.Variables = {{u"host", u"h.test"}, {u"url", u"http://{{host}}"}};
  // Tags keep the text after "@" from both "#" and "//" lines. The @author line gives no expected
  // tag, and @name became Name rather than a tag.
  first.Tags = {{u"no-redirect"}, {u"timeout 5"}};
  first.Handlers = {{u"> {%\n  client.test(\"ok\", function() {});\n%}"}, {u">> ./out.json"}};
  EXPECT_EQ(entries[0], first);
  EXPECT_EQ(entries[0].Line, 8u);
  EXPECT_EQ(entries[0].Headers[1].Line, 13u);
  EXPECT_EQ(entries[0].BodyLine, 15u);
  EXPECT_EQ(entries[0].Handlers[1].Line, 20u);

  // Only name, method and URL are given. There are no headers or body, because ">>!" starts the
  // handlers right after the request line.
  TvynRequestFileEntry second{u"", u"POST", u"http://b.test/"};
  second.Variables = {{u"b", u"2"}};  // carried over the "###" of a section without a request
  second.Handlers = {{u">>! ./again.json"}, {u"<> ./previous.json"}, {u"> ./check.js"}};
  EXPECT_EQ(entries[1], second);

  TvynRequestFileEntry socket{u"", u"WEBSOCKET", u"ws://h.test/ws", {{u"Origin", u"http://h.test"}}};
  // Each pair is the count of "=== wait-for-server" lines before a message, then its text. Two
  // waits come before "second"; a bare "===" separates with no wait; a last wait with empty text
  // ends the list.
  socket.Messages = {{0, u"{\"first\": 1}"}, {2, u"second\n\nline three"}, {0, u"< ./third.json"}, {1, u""}};
  EXPECT_EQ(entries[2], socket);
  EXPECT_TRUE(entries[2].IsWebSocket());
  EXPECT_EQ(entries[2].Messages[1].Line, 36u);

  const std::vector<TvynRequestFileVariable> all = {{u"host", u"h.test"}, {u"url", u"http://{{host}}"}, {u"b", u"2"}};
  // Variables add up in file order. Entry 0 sees the two defined above it, and entry 2 sees those
  // plus @b from the section that has no request.
  EXPECT_EQ(VariablesFor(entries, 0), std::vector<TvynRequestFileVariable>(all.begin(), all.begin() + 2));
  EXPECT_EQ(VariablesFor(entries, 2), all);

  // Round trip: formatting these entries and reading the text back gives equal entries, including
  // tags, handlers and messages.
  EXPECT_EQ(ParseRequestFile(FormatRequestFile(entries)), entries);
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
      {"@ = x\nGET http://a.test/\n", "Line 1: a variable line is '@name = value', not '@ = x'"},
      {"@a 1\nGET http://a.test/\n", "Line 1: a variable line is '@name = value', not '@a 1'"},
      {"@a = 1\x01\nGET http://a.test/\n", "Line 1: the variable line holds a control character"},
      {"GET http://a.test/\n> {%\nclient.log(1)\n", "Line 2: the response handler that begins here has no closing %}"},
      {"GET http://a.test/\n\nbody\n> {%\n###\nGET http://b.test/\n", "Line 4: the response handler that begins here has no closing %}"},
      {"GET http://a.test/\n>> out.json\nmore body\n",
       "Line 3: only response handlers ('> {% ... %}', '> script.js', '>> file') may follow a response handler, not 'more body'"},
      {"GET http://a.test/\n  ?a=1 b\n", "Line 2: a line that goes on with the URL holds blanks: '?a=1 b'"},
  };
  // The trace prints only the first 60 characters, since one case is a text one byte over the
  // limit.
  for (const auto& c : cases) EXPECT_EQ(Error([&] { ParseRequestFile(c.Text); }), c.Error) << c.Text.substr(0, 60);
  // The largest file is read.
  std::string largest = "http://a.test/\n\n";
  largest.resize(MaxRequestFileBytes, 'b');
  EXPECT_EQ(ParseRequestFile(largest)[0].Body.size(), MaxRequestFileBytes - 16);
}

// These entries push on the format: a body with blank lines and a "#" line, a body that begins
// with blank lines, a URL starting like a comment, and a URL that reads as a version. Each must
// come back unchanged once written.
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
  // Formatting the read-back entries gives the same text again, so the text is stable after one
  // round trip.
  EXPECT_EQ(FormatRequestFile(back), text);

  // FormatRequestFile must refuse these, each because its text would not read back as the same
  // entry. A "###" body line would start a request, a ">" line would read as a handler, a "===
  // wait-for-server" line would split messages and a "#" header name would read as a comment; the
  // rest are names, values and tokens the format cannot hold.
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
      {{u"", u"POST", u"http://a.test/", {}, u"a\n> {% x %}"}, "A body line cannot be '> {% x %}': it would read as a response handler"},
      {{u"", u"POST", u"http://a.test/", {}, u">> out"}, "A body line cannot be '>> out': it would read as a response handler"},
      {{u"", u"WEBSOCKET", u"ws://a.test/", {}, u"hello"}, "A WebSocket request has messages, not a body"},
      {{u"", u"GET", u"http://a.test/", {}, u"", {{0, u"hi"}}}, "Only a WebSocket request has messages"},
      {{u"", u"WEBSOCKET", u"ws://a.test/", {}, u"", {{0, u"a\n=== wait-for-server"}}},
       "A message line cannot be '=== wait-for-server': it would separate messages"},
      {{u"", u"WEBSOCKET", u"ws://a.test/", {}, u"", {{0, u""}}},
       "A WebSocket message cannot be empty (only a last wait for the server has no text)"},
      {{u"", u"WEBSOCKET", u"ws://a.test/", {}, u"", {{1, u""}, {0, u"x"}}},
       "A WebSocket message cannot be empty (only a last wait for the server has no text)"},
      {{u"", u"GET", u"http://a.test/", {}, u"", {}, {{u"a b", u"1"}}}, "The variable name 'a b' is not a name of letters, digits, _, - and ."},
      {{u"", u"GET", u"http://a.test/", {}, u"", {}, {{u"a", u"1\n2"}}}, "The value of the variable a holds a line break or control character"},
      {{u"", u"GET", u"http://a.test/", {}, u"", {}, {}, {{u"author me"}}}, "The option tag 'author me' cannot be written in a request file"},
      {{u"", u"GET", u"http://a.test/", {}, u"", {}, {}, {}, {{u"> {%\nunclosed"}}},
       "The response handler '> {%\nunclosed' cannot be written in a request file"},
      {{u"", u"GET", u"http://a.test/", {}, u"", {}, {}, {}, {{u"plain text"}}},
       "The response handler 'plain text' cannot be written in a request file"},
  };
  // Each entry is written alone; these messages name no line, as there is no file to count in.
  for (const auto& r : refused) EXPECT_EQ(Error([&] { FormatRequestFile({r.Entry}); }), r.Error);
}

}  // namespace
}  // namespace vyn
