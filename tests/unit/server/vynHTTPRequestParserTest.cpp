// The reactor server's request parser and body decoder: every status of the hostile table
// from the parser's side, the head in any split, and chunked bodies in any split.
#include "vynHTTPRequestParser.h"

#include <gtest/gtest.h>

#include <string>

namespace vyn {
namespace {

// Outcome of ParseAll: the last Parse result, the parser's error status, and the bytes consumed
// over all calls.
struct TParsed {
  TvynParseResult Result = TvynParseResult::Incomplete;
  int Status = 0;
  size_t Consumed = 0;
};

// Feeds AInput as a server does: all that arrived, again with more after Incomplete.
TParsed ParseAll(TvynHTTPRequestParser& AParser, const std::string& AInput, size_t AStep = 0) {
  std::string buffer;
  size_t given = 0;
  TParsed out;
  // A step of 0 hands the whole input over in one piece.
  if (AStep == 0) AStep = AInput.size();
  while (given < AInput.size()) {
    buffer.append(AInput, given, AStep);
    given += std::min(AStep, AInput.size() - given);
    // Parse is called again while it makes progress, as a server would with bytes already
    // buffered. Consumed bytes are erased, so the buffer holds only what is still unparsed.
    for (;;) {
      size_t consumed = 0;
      out.Result = AParser.Parse(buffer, consumed);
      out.Consumed += consumed;
      buffer.erase(0, consumed);
      // A call that consumes nothing and stays Incomplete needs more bytes, so the outer loop
      // appends the next step.
      if (out.Result != TvynParseResult::Incomplete || consumed == 0) break;
    }
    if (out.Result != TvynParseResult::Incomplete) break;
  }
  out.Status = AParser.ErrorStatus();
  return out;
}

TEST(HTTPRequestParser, ParsesAHeadInAnySplit) {
  // The leading empty line is skipped and counted as consumed. The five body bytes after the head
  // are not consumed.
  const std::string request =
      "\r\nPOST /a%20b/c?x=1&y=two HTTP/1.1\r\nHost: example\r\nContent-Length: 5\r\nX-Empty:\r\n"
      "X-Spaces:   v  \r\nConnection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n\r\nhello";
  // Each step size from single bytes up to the whole request puts a split at every point of the
  // head.
  for (size_t step = 1; step <= request.size(); ++step) {
    TvynHTTPRequestParser parser;
    const TParsed parsed = ParseAll(parser, request, step);
    ASSERT_EQ(parsed.Result, TvynParseResult::Done) << "step " << step;
    EXPECT_EQ(parsed.Consumed, request.size() - 5) << "step " << step;
    const auto& head = parser.Head();
    EXPECT_EQ(head.Method, "POST");
    EXPECT_EQ(head.Target, "/a%20b/c?x=1&y=two");
    // The path keeps its percent escapes, and the query is what follows the question mark.
    EXPECT_EQ(head.Path, "/a%20b/c");
    EXPECT_EQ(head.Query, "x=1&y=two");
    EXPECT_EQ(head.VersionMinor, 1);
    EXPECT_EQ(head.ContentLength, 5);
    EXPECT_FALSE(head.Chunked);
    EXPECT_TRUE(head.KeepAlive);
    EXPECT_TRUE(head.Upgrade);
    // Header lookup ignores case and trims spaces around values. The found flag tells an empty
    // field apart from a missing one.
    EXPECT_EQ(head.Header("host"), "example");
    bool found = false;
    EXPECT_EQ(head.Header("X-EMPTY", &found), "");
    EXPECT_TRUE(found);
    EXPECT_EQ(head.Header("x-spaces"), "v");
    EXPECT_EQ(head.Header("missing", &found), "");
    EXPECT_FALSE(found);
  }
}

TEST(HTTPRequestParser, TakesBareLineFeedsAndOtherTargetForms) {
  TvynHTTPRequestParser parser;
  // Bare line feeds end lines as CRLF does, and an absolute-form target yields the path and query
  // after the authority.
  ASSERT_EQ(ParseAll(parser, "GET http://h:1/p?q HTTP/1.1\nHost: h\n\n").Result, TvynParseResult::Done);
  EXPECT_EQ(parser.Head().Path, "/p");
  EXPECT_EQ(parser.Head().Query, "q");
  parser.Reset();
  ASSERT_EQ(ParseAll(parser, "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n").Result, TvynParseResult::Done);
  EXPECT_EQ(parser.Head().Path, "*");
  parser.Reset();
  // HTTP/1.0 needs no Host and defaults to closing, unless Connection asks for keep-alive in any
  // letter case.
  ASSERT_EQ(ParseAll(parser, "GET / HTTP/1.0\r\n\r\n").Result, TvynParseResult::Done);
  EXPECT_FALSE(parser.Head().KeepAlive);
  parser.Reset();
  ASSERT_EQ(ParseAll(parser, "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n").Result, TvynParseResult::Done);
  EXPECT_TRUE(parser.Head().KeepAlive);
  parser.Reset();
  // Token values match regardless of case, and Connection: close turns off the HTTP/1.1 keep-alive
  // default.
  ASSERT_EQ(ParseAll(parser, "PUT /u HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\nExpect: 100-Continue\r\n"
                             "Connection: close\r\n\r\n")
                .Result,
            TvynParseResult::Done);
  EXPECT_TRUE(parser.Head().Chunked);
  EXPECT_TRUE(parser.Head().ExpectContinue);
  EXPECT_FALSE(parser.Head().KeepAlive);
}

TEST(HTTPRequestParser, RefusesWithTheRightStatus) {
  struct TCase {
    std::string Input;
    int Status;
  };
  // A 9000-byte target is over the target limit and gives 414 whether or not the request line has
  // ended.
  const std::string longTarget(9000, 'a');
  std::string manyFields = "GET / HTTP/1.1\r\nHost: h\r\n";
  // Host plus 101 numbered fields makes 102 fields. That is over the count limit and is answered
  // with 431, as an over-long field is.
  for (int i = 0; i < 101; ++i) manyFields += "X-" + std::to_string(i) + ": v\r\n";
  // 400 covers malformed syntax and conflicting framing such as Content-Length with chunked, or
  // chunked under HTTP/1.0. 505 is for HTTP/2.0 and 0.9, 501 for a coding besides chunked, 414 for
  // long targets, and 431 for too many or too long fields. Inputs marked still coming have no end
  // of head, so the limits must trip instead of the parser waiting.
  const TCase cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", 400},                                     // no Host
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},                // two
      {"GET /\x01 HTTP/1.1\r\nHost: h\r\n\r\n", 400},                        // control in target
      {"GET /\xc3\xa9 HTTP/1.1\r\nHost: h\r\n\r\n", 400},                    // not ASCII
      {"GET  / HTTP/1.1\r\nHost: h\r\n\r\n", 400},                           // two spaces
      {"GET / HTTP/1.1 \r\nHost: h\r\n\r\n", 400},
      {"GET / http/1.1\r\nHost: h\r\n\r\n", 400},
      {"G(T / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505},
      {"GET / HTTP/0.9\r\nHost: h\r\n\r\n", 505},
      {"GET / HTTP/1.1\r\nHost : h\r\n\r\n", 400},                           // space before colon
      {"GET / HTTP/1.1\r\nHost: h\r\nNoColon\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n", 400},               // obsolete folding
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\rb\r\n\r\n", 400},                  // bare CR
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x01\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1x\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1, 2\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", 400},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"GET " + longTarget + " HTTP/1.1\r\nHost: h\r\n\r\n", 414},
      {"GET /" + longTarget, 414},                                            // still coming
      {manyFields + "\r\n", 431},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(17000, 'v') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(17000, 'v'), 431},   // still coming
      {std::string(9000, '\x16'), 400},                                      // not HTTP (a TLS hello)
      {"\r\r\n", 400},
  };
  for (const auto& c : cases) {
    TvynHTTPRequestParser parser;
    const TParsed parsed = ParseAll(parser, c.Input);
    EXPECT_EQ(parsed.Result, TvynParseResult::Error) << c.Input.substr(0, 80);
    EXPECT_EQ(parsed.Status, c.Status) << c.Input.substr(0, 80) << " (" << parser.ErrorText() << ")";
  }
}

TEST(HTTPRequestParser, KeepsItsViewsInItsOwnStorage) {
  TvynHTTPRequestParser parser;
  std::string input = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_EQ(ParseAll(parser, input).Result, TvynParseResult::Done);
  input.assign(input.size(), 'z');  // the input buffer is reused for other bytes
  // Head is read after ParseAll's own buffer is gone and the input has been overwritten, so these
  // values must live in the parser's storage.
  EXPECT_EQ(parser.Head().Path, "/x");
  EXPECT_EQ(parser.Head().Header("Host"), "h");
}

// Outcome of Decode: the last result, the decoded body gathered across calls, the input bytes
// consumed, and the error status.
struct TDecoded {
  TvynHTTPBodyDecoder::TResult Result = TvynHTTPBodyDecoder::brMore;
  std::string Body;
  size_t Consumed = 0;
  int Status = 0;
};

TDecoded Decode(TvynHTTPBodyDecoder& ADecoder, const std::string& AInput, size_t AStep) {
  TDecoded out;
  std::string pending;
  size_t given = 0;
  // Feeding stops once the decoder reports done or an error, so later bytes are never offered.
  while (given < AInput.size() && out.Result == TvynHTTPBodyDecoder::brMore) {
    pending.append(AInput, given, AStep);
    given += std::min(AStep, AInput.size() - given);
    for (;;) {
      size_t consumed = 0;
      const char* data = nullptr;
      size_t size = 0;
      // Feed returns decoded bytes through data and size. Data may be null, and an empty string
      // then stands in for the append.
      out.Result = ADecoder.Feed(pending.data(), pending.size(), consumed, data, size);
      out.Body.append(data ? data : "", size);
      out.Consumed += consumed;
      pending.erase(0, consumed);
      // The inner loop ends when a call makes no progress or nothing is pending; the outer loop
      // then appends the next step.
      if (out.Result != TvynHTTPBodyDecoder::brMore || consumed == 0 || pending.empty()) break;
    }
  }
  out.Status = ADecoder.ErrorStatus();
  return out;
}

TEST(HTTPBodyDecoder, DecodesChunkedBodiesInAnySplit) {
  // The chunk extension and the trailer field are skipped, and sizes are hex, with A being 10,
  // giving 5 + 1 + 10 = 16 body bytes. The 4 bytes of NEXT follow the body and stay unconsumed.
  const std::string body = "5;ext=1\r\nhello\r\n1\r\n \r\nA\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\nNEXT";
  for (size_t step = 1; step <= body.size(); ++step) {
    TvynHTTPBodyDecoder decoder;
    // Chunked framing, no declared length, and a body limit of 1000 bytes.
    decoder.Start(true, 0, 1000);
    const TDecoded decoded = Decode(decoder, body, step);
    ASSERT_EQ(decoded.Result, TvynHTTPBodyDecoder::brDone) << "step " << step;
    EXPECT_EQ(decoded.Body, "hello 0123456789");
    EXPECT_EQ(decoded.Consumed, body.size() - 4) << "step " << step;  // stops before the next request
  }
}

TEST(HTTPBodyDecoder, LengthBodiesStopAtTheirEnd) {
  TvynHTTPBodyDecoder decoder;
  decoder.Start(false, 5, 1000);
  // Steps of 3 give hel, then loG, of which only lo is taken, because the 5-byte length ends the
  // body before the following bytes.
  const TDecoded decoded = Decode(decoder, "helloGET", 3);
  EXPECT_EQ(decoded.Result, TvynHTTPBodyDecoder::brDone);
  EXPECT_EQ(decoded.Body, "hello");
  EXPECT_EQ(decoded.Consumed, 5u);
}

TEST(HTTPBodyDecoder, RefusesBadChunksAndTooMuch) {
  struct TCase {
    std::string Input;
    int Status;
  };
  // 0x401 is 1025 and fails at once. 0x200 then 0x201 sums to 1025, so the limit covers the whole
  // body, not one chunk. An overflowing size also gives 413, while a trailer or size line that
  // never ends gives 400.
  const TCase cases[] = {
      {"x\r\n", 400},
      {"\r\n", 400},
      {"5\r\nhelloX", 400},
      {"5\r\nhello\r\nzz", 400},
      {"FFFFFFFFFFFFFFFFFF\r\n", 413},
      {"401\r\n", 413},  // one chunk over the limit of 1024
      {"200\r\n" + std::string(512, 'a') + "\r\n201\r\n", 413},
      {"1\r\na\r\n0\r\n" + std::string(20000, 'x'), 400},  // endless trailer
      {"0000000000000000000000000000000001\r\n", 400},     // endless size
  };
  for (const auto& c : cases) {
    TvynHTTPBodyDecoder decoder;
    decoder.Start(true, 0, 1024);
    const TDecoded decoded = Decode(decoder, c.Input, c.Input.size());
    EXPECT_EQ(decoded.Result, TvynHTTPBodyDecoder::brError) << c.Input.substr(0, 40);
    EXPECT_EQ(decoded.Status, c.Status) << c.Input.substr(0, 40);
  }
}

}  // namespace
}  // namespace vyn
