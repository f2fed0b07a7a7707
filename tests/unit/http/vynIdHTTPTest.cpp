/*
 * Tests the HTTP client engine against an in-memory peer. Each test queues the server's answer
 * bytes on a TTestIOHandler, runs a request through TTestHTTP, then checks the bytes sent, the
 * writes into the body stream, the connection state and any exception raised. TExchange wires the
 * handler to the engine. Answers must be queued before the call that reads them. Several tests
 * queue the next answer between calls on one exchange, so that OpenCalls can show whether the
 * connection was reused. Sent accumulates every request made on the exchange, so later checks
 * slice it with find and substr.
 */
#include "vynIdHTTP.h"

#include <gtest/gtest.h>

#include "vynIdCharsets.h"
#include "vynIdCompressorZLib.h"
#include "vynIdResourceStrings.h"
#include "vynIdSSLOpenSSL.h"
#include "vynHexBytes.h"
#include "vynLoopbackPeer.h"
#include "vynRaised.h"
#include "vynRecordingStream.h"
#include "vynTestIOHandler.h"

namespace vyn {
namespace {

using test::Bytes;
using test::FromHex;
using test::Raised;
using test::TRecordingStream;
using test::TTestIOHandler;

// The Accept and User-Agent lines the engine sends when the request record is left alone. The
// tests splice them in right after the Host line, which pins the header order Host, Accept,
// User-Agent.
constexpr std::string_view kDefaultHeaders =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "User-Agent: Mozilla/3.0 (compatible; Orva Library)\r\n";

// The engine with the switch its subclasses use within reach.
class TTestHTTP : public TIdHTTP {
public:
  using TIdHTTP::TIdHTTP;
  using TIdCustomHTTP::SetBodyAsItArrives;
};

// An engine over the in-memory peer. The handler is not owned by the engine, so a
// failing connect cannot take it away from the test.
struct TExchange {
  // Declared before http, so it is built first and destroyed after the engine that points at it.
  TTestIOHandler io;
  TTestHTTP http;
  // Every request made through a TExchange therefore talks only to the queued segments; no socket
  // is ever opened.
  TExchange() { http.SetIOHandler(&io); }
  // The answer, handed out in pieces of ASplit bytes (0: as one receive).
  void Answer(std::string_view AText, int ASplit = 0) {
    // The split is set before the segment is queued. With ASplit 4, a 10-byte answer arrives as
    // receives of 4, 4 and 2 bytes; with 1, one byte per receive.
    io.SetSplit(ASplit);
    io.AddSegment(AText);
  }
  // Returns everything written since the exchange was made, over all requests, not just the last
  // one.
  std::string Sent() const { return io.WrittenText(); }
  // Gets AURL into an event stream; the blocks written, each checked to come before the
  // next receive.
  std::vector<std::string> GetBlocks(const String& AURL) {
    TIdEventStream events;
    std::vector<std::string> blocks;
    // Each block is copied out of the view at the offset it is given. The check requires the n-th
    // write to happen while exactly n receives have been made. The first receive carries the
    // headers together with the first block, so block 1 pairs with receive 1. A body that was
    // collected and written at the end would fail this check.
    events.OnWrite = [&](TIdBytesView ABuffer, int AOffset, int ACount, int& VResult) {
      blocks.emplace_back(ABuffer.begin() + AOffset, ABuffer.begin() + AOffset + ACount);
      EXPECT_EQ(io.ReceiveCalls(), static_cast<int>(blocks.size()));
      // Reports the whole block as taken, so the engine does not see a short write.
      VResult = ACount;
    };
    http.Get(AURL, &events);
    return blocks;
  }
};


// ---- The request on the wire --------------------------------------------------------------------

TEST(HTTPRequestWire, GetSendsRequestLineHostAndDefaultHeaders) {
  TExchange x;
  x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  TMemoryStream body;
  x.http.Get(u"http://example.test/a/b?x=1", &body);
  // The request line keeps the path and query exactly as given. Host comes next, then the
  // defaults, then the blank line that ends the head; a GET with no body ends there.
  EXPECT_EQ(x.Sent(), "GET /a/b?x=1 HTTP/1.1\r\nHost: example.test\r\n" + std::string(kDefaultHeaders) + "\r\n");
  // The whole request goes out in one send.
  EXPECT_EQ(x.io.Sends().size(), 1u);
  EXPECT_EQ(std::string(body.Bytes().begin(), body.Bytes().end()), "ok");
  EXPECT_EQ(x.http.ResponseCode(), 200);
  EXPECT_EQ(x.http.Host(), u"example.test");
  // No port in the URL, so the http scheme's 80 is used.
  EXPECT_EQ(x.http.Port(), 80);
}

TEST(HTTPRequestWire, HostHeaderCarriesThePortOnlyWhenItIsNotTheDefault) {
  const struct {
    const char16_t* URL;
    std::string Host;
    uint16_t Port;
  } cases[] = {
      {u"http://h.test:80/", "h.test", 80},
      {u"http://h.test:8080/", "h.test:8080", 8080},
      {u"http://[::1]:8080/", "[::1]:8080", 8080},
      {u"http://[::1]/", "[::1]", 80},
  };
  // A fresh exchange per case, so each URL is parsed on a new engine. Port 80 is left out of the
  // Host header and 8080 is kept. An IPv6 literal keeps its brackets in the header whether or not
  // a port follows it.
  for (const auto& c : cases) {
    TExchange x;
    x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    x.http.Get(String(c.URL));
    EXPECT_NE(x.Sent().find("\r\nHost: " + c.Host + "\r\n"), std::string::npos) << x.Sent();
    EXPECT_EQ(x.http.Port(), c.Port);
  }
}

TEST(HTTPRequestWire, RelativeURLResolvesAgainstTheLastRequestOnTheSameConnection) {
  TExchange x;
  x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  // This first request sets the base that the relative URL below resolves against.
  x.http.Get(u"http://[::1]:8080/a/b");
  x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  x.http.Get(u"c?q=1");
  const std::string sent = x.Sent();
  // The relative "c?q=1" replaces the last path segment of /a/b, giving /a/c?q=1. Host and port
  // are carried over from the previous request.
  EXPECT_NE(sent.find("GET /a/c?q=1 HTTP/1.1\r\nHost: [::1]:8080\r\n"), std::string::npos) << sent;
  // One open: the second request went out on the connection the first one left open.
  EXPECT_EQ(x.io.OpenCalls(), 1);
  // The version comes from the bracketed literal of the first URL and survives the relative
  // request.
  EXPECT_EQ(x.http.URL().IPVersion(), Id_IPv6);
}

TEST(HTTPRequestWire, PostGoesOutAsHTTP10OnAFreshConnectionUnlessTheProtocolIsKept) {
  TExchange x;
  x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  x.http.Get(u"http://h.test/");
  // The post's answer is 1.0 but asks for keep-alive, which leaves the connection open for the
  // second post below.
  x.Answer("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n");
  TStringStream source(u"abc");
  // The GET left a connection open, yet two opens are expected: the post closes it and reconnects
  // before sending.
  x.http.Post(u"http://h.test/form", &source);
  EXPECT_EQ(x.io.OpenCalls(), 2);  // the open connection was closed first
  // The post went out as HTTP/1.0, but the engine's own setting reads 1.1 afterwards, so the
  // switch lasts only for the call.
  EXPECT_EQ(x.http.ProtocolVersion(), pv1_1);
  const std::string sent = x.Sent();
  const std::string post = sent.substr(sent.find("POST"));
  // The 1.0 post carries Connection: keep-alive ahead of Content-Length. The length 3 counts the
  // bytes of "abc", which follow the blank line directly.
  EXPECT_EQ(post, "POST /form HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 3\r\nHost: h.test\r\n" +
                      std::string(kDefaultHeaders) + "\r\nabc");

  // The request record keeps the "Connection" it was given; a kept protocol sends 1.1
  // on the kept connection.
  x.http.Request().SetConnection(String());
  // Adds hoKeepOrigProtocol to the options already set rather than replacing them.
  x.http.SetHTTPOptions(x.http.HTTPOptions() + TIdHTTPOptions{hoKeepOrigProtocol});
  x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  // A null stream posts an empty body, announced as Content-Length 0.
  x.http.Post(u"http://h.test/form", static_cast<TStream*>(nullptr));
  // Still two opens. The previous answer kept the connection, and with the protocol kept no
  // reconnect is forced.
  EXPECT_EQ(x.io.OpenCalls(), 2);
  // sent holds only what was written before this post, so cutting at its size leaves just the
  // third request.
  const std::string again = x.Sent().substr(sent.size());
  EXPECT_EQ(again.substr(0, again.find("\r\nHost")), "POST /form HTTP/1.1\r\nContent-Length: 0");
}

// Head and body leave together, in sends of at most a send buffer: a small request is
// one send, which a peer's delayed acknowledgement cannot hold back.
TEST(HTTPRequestWire, HeadAndBodyGoOutInAsFewSendsAsFit) {
  // One body that fits in a single send, and one that needs several sends.
  for (const size_t size : {size_t(3), size_t(100000)}) {
    SCOPED_TRACE(size);
    TExchange x;
    x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    const std::string body(size, 'b');
    TStringStream source(String(body.begin(), body.end()));
    x.http.Post(u"http://h.test/form", &source);
    const std::string sent = x.Sent();
    EXPECT_EQ(sent.substr(sent.size() - size), body);
    // The ceiling of the total bytes over 32768. A 3-byte body plus a head of about a hundred
    // bytes gives 1 send. A 100000-byte body plus its head gives just over 98304 bytes, so 4
    // sends: three full ones and a remainder.
    const size_t sends = (sent.size() + 32767) / 32768;
    EXPECT_EQ(x.io.Sends().size(), sends);
    for (const TIdBytes& each : x.io.Sends()) EXPECT_LE(each.size(), 32768u);
  }
}

TEST(HTTPRequestWire, ProtocolVersionIsRestoredWhenThePostFails) {
  TExchange x;
  x.Answer("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n");
  EXPECT_THROW(x.http.Post(u"http://h.test/", static_cast<TStream*>(nullptr)), EIdHTTPProtocolException);
  // The 500 raised out of Post, and the 1.1 setting was still put back on the way out.
  EXPECT_EQ(x.http.ProtocolVersion(), pv1_1);
}

TEST(HTTPRequestWire, FormListIsPostedFormEncoded) {
  TExchange x;
  x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  TStringList form;
  form.Add(u"name=a b&c");
  form.Add(u"x=\u00e9");
  // The lines are joined with '&'. The space becomes '+', the '&' inside the value becomes %26,
  // and é becomes its UTF-8 bytes %C3%A9. That gives 12 + 1 + 8 = 21 bytes, matching the
  // Content-Length checked below.
  x.http.Post(u"http://h.test/f", &form, EncodingUTF8());
  const std::string sent = x.Sent();
  EXPECT_NE(sent.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("Content-Length: 21\r\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.substr(sent.size() - 21), "name=a+b%26c&x=%C3%A9");
}

// Line breaks the application puts into header values reach the wire as blanks inside
// their own line, whether they come through a field of the request, a custom header set
// by name or a custom line added whole: no line of the request is one the server could
// take for a header of its own, nor for the end of the headers.
TEST(HTTPRequestWire, LineBreaksInHeaderValuesStayInsideTheirLine) {
  TExchange x;
  x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  x.http.Request().SetUserAgent(u"agent\nX-Injected-LF: 1");
  x.http.Request().SetAccept(u"text/plain\rX-Injected-CR: 1");
  x.http.Request().SetReferer(u"http://r.test/\n\nGET /smuggled HTTP/1.1");
  x.http.Request().CustomHeaders().SetValue(u"X-Named", u"n\n\rX-Injected-LFCR: 1");
  x.http.Request().CustomHeaders().Add(u"X-Whole: w\r\nX-Injected-CRLF: 1");
  x.http.Get(u"http://h.test/");
  // Each CR and each LF becomes one blank, so "n\n\r" and "w\r\n" each leave two blanks. Custom
  // headers come first, in the order added. The request fields follow Host in the order Accept,
  // Referer, User-Agent, whatever order they were set in.
  EXPECT_EQ(x.Sent(),
            "GET / HTTP/1.1\r\n"
            "X-Named: n  X-Injected-LFCR: 1\r\n"
            "X-Whole: w  X-Injected-CRLF: 1\r\n"
            "Host: h.test\r\n"
            "Accept: text/plain X-Injected-CR: 1\r\n"
            "Referer: http://r.test/  GET /smuggled HTTP/1.1\r\n"
            "User-Agent: agent X-Injected-LF: 1\r\n"
            "\r\n");
}

TEST(HTTPFormEncoding, CharactersOutsideTheEncodingBecomeNumericReferences) {
  TIdHTTP http;
  // With no encoding given, letters and "*-._" stay, the blank becomes '+', and '~' and '?' are
  // percent-encoded.
  EXPECT_EQ(ToUtf8(TIdCustomHTTP::FormEncodeText(u"a b*-._~?", nullptr)), "a+b*-._%7E%3F");
  // Under ASCII, characters it cannot hold become decimal references of their code point: 233 for
  // é and 128512 for U+1F600, not its two UTF-16 units.
  EXPECT_EQ(ToUtf8(TIdCustomHTTP::FormEncodeText(u"\u00e9\U0001F600", EncodingASCII())), "&#233;&#128512;");
  // With no encoding, a character outside the BMP becomes its four UTF-8 bytes.
  EXPECT_EQ(ToUtf8(TIdCustomHTTP::FormEncodeText(u"\U0001F600", nullptr)), "%F0%9F%98%80");
  TStringList lines;
  lines.Add(u" k=v w ");
  // With the default options every blank is encoded, leading and trailing ones included, and '='
  // stays as it is.
  EXPECT_EQ(ToUtf8(http.FormEncodeLines(&lines)), "+k=v+w+");
  // An empty option set turns the line encoding off: the next call returns the line unchanged.
  http.SetHTTPOptions({});
  EXPECT_EQ(ToUtf8(http.FormEncodeLines(&lines)), "k=v w");
  // A null list gives an empty string rather than an error.
  EXPECT_EQ(http.FormEncodeLines(nullptr), u"");
}

TEST(HTTPRequestWire, ContentLengthIsSentForPostAndPutOnly) {
  TExchange x;
  x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  x.http.Put(u"http://h.test/p", nullptr);
  // For PUT, Content-Length: 0 comes right after the request line even with no body stream.
  EXPECT_NE(x.Sent().find("PUT /p HTTP/1.1\r\nContent-Length: 0\r\n"), std::string::npos) << x.Sent();
  x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  x.http.Delete(u"http://h.test/d");
  // The search starts at DELETE, so the PUT's header earlier in Sent is not counted.
  EXPECT_EQ(x.Sent().find("Content-Length", x.Sent().find("DELETE")), std::string::npos);
}

TEST(HTTPRequestWire, OptionsAsteriskTargetsTheServer) {
  TExchange x;
  x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  x.http.Options(u"http://h.test/*");
  EXPECT_EQ(x.Sent().substr(0, 21), "OPTIONS * HTTP/1.1\r\nH");
}

TEST(HTTPRequestErrors, RefusedBeforeAnythingIsSent) {
  const struct {
    std::function<void(TIdHTTP&)> Call;
    std::string Message;
  } cases[] = {
      {[](TIdHTTP& h) {
         // PUT and TRACE are refused under 1.0, before any connect.
         h.SetProtocolVersion(pv1_0);
         h.Put(u"http://h.test/", nullptr);
       },
       "Request method requires HTTP version 1.1"},
      {[](TIdHTTP& h) {
         h.SetProtocolVersion(pv1_0);
         h.Trace(u"http://h.test/");
       },
       "Request method requires HTTP version 1.1"},
      {[](TIdHTTP& h) { h.Get(u"ftp://h.test/"); }, "Unknown Protocol"},
      {[](TIdHTTP& h) { h.Get(u"h.test/x"); }, "Unknown Protocol"},
      // A TLS URL needs a TLS handler: the in-memory handler is none.
      {[](TIdHTTP& h) { h.Get(u"https://h.test/"); }, "IOHandler value is not valid"},
  };
  // Each case runs on a fresh exchange, so an error left over from one case cannot affect the
  // next.
  for (const auto& c : cases) {
    TExchange x;
    try {
      c.Call(x.http);
      ADD_FAILURE() << "no error for " << c.Message;
    } catch (const EIdException& e) {
      EXPECT_EQ(ToUtf8(e.Message()), c.Message);
    }
    // No open and no bytes written: every refusal happens while the request is still being
    // prepared.
    EXPECT_EQ(x.io.OpenCalls(), 0);
    EXPECT_EQ(x.Sent(), "");
  }
  // An engine without any handler refuses the same URL, and the exception has the narrower type
  // EIdUnknownProtocol.
  TIdHTTP http;
  EXPECT_THROW(http.Get(u"ftp://h.test/"), EIdUnknownProtocol);
}

TEST(HTTPRequestErrors, PortOutsideOneTo65535IsRefusedBeforeConnecting) {
  const struct {
    const char* Port;
    uint16_t Connected;  // 0: refused
  } cases[] = {
      {"0", 0},     {"65536", 0}, {"99031", 0}, {"-1", 0}, {"8o", 0}, {"1", 1}, {"65535", 65535},
      {"", 80},  // no port: the scheme's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Port);
    TExchange x;
    x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    const String url = FromUtf8("http://h.test:" + std::string(c.Port) + "/");
    if (c.Connected) {
      x.http.Get(url);
      EXPECT_EQ(x.http.Port(), c.Connected);
      EXPECT_EQ(x.io.OpenCalls(), 1);
      continue;
    }
    // The message repeats the port text exactly as written in the URL.
    try {
      x.http.Get(url);
      ADD_FAILURE() << "no error";
    } catch (const EIdUnknownProtocol& e) {
      EXPECT_EQ(ToUtf8(e.Message()), "Invalid port: " + std::string(c.Port));
    }
    EXPECT_EQ(x.io.OpenCalls(), 0);
    EXPECT_EQ(x.Sent(), "");
  }
}

TEST(HTTPRequestErrors, TLSWithoutHandlerMakesTheRegisteredTLSClass) {
  // The library's OpenSSL handler registers itself in every program that links the
  // engine: an https request on an engine without a handler makes one, owns it, gives
  // it the engine's status event and the URL to check. The connect to a
  // closed port then fails in the socket layer, not for want of a handler, and the
  // engine's handler goes with the failed connect.
  test::TClosedPort closed;
  const String url = FromUtf8("https://127.0.0.1:" + std::to_string(closed.Port()) + "/x");
  TIdHTTP http;
  bool connecting = false;
  // The status event comes from the handler the engine made. hsConnecting shows it was installed
  // and started its connect before the socket layer failed.
  http.OnStatus = [&](TObject* ASender, TIdStatus AStatus, const String&) {
    // Other statuses, such as the disconnect after the failure, are not checked here.
    if (AStatus != hsConnecting) return;
    connecting = true;
    auto* tls = dynamic_cast<TIdSSLIOHandlerSocketOpenSSL*>(ASender);
    ASSERT_NE(tls, nullptr);
    EXPECT_EQ(http.IOHandler(), tls);
    EXPECT_TRUE(http.ManagedIOHandler());
    EXPECT_EQ(tls->URIToCheck(), url);
  };
  try {
    http.Get(url);
    ADD_FAILURE() << "no error";
  } catch (const EIdSocketError& e) {
    // The error comes from the socket layer, not from a missing handler.
    EXPECT_EQ(e.LastError(), 10061);
  }
  // Without this flag, a failure raised before the connect could pass the catch above unnoticed.
  EXPECT_TRUE(connecting);
  // The handler the engine made and owned is gone once the connect has failed.
  EXPECT_EQ(http.IOHandler(), nullptr);
}

// ---- Framing -------------------------------------------------------------------------------------

struct TFramingCase {
  const char* Name;
  std::string Answer;
  std::string Body;
  // Set where the body ends only when the peer closes, or where the peer closes before the
  // announced end.
  bool ClosePeer = false;
  // Whether the engine still counts as connected after the answer.
  bool KeepAlive = true;
};

TEST(HTTPBodyFraming, EveryFramingReadsExactlyItsBodyWhateverTheSplit) {
  // "not hex ends" ends the body at a size line that is not hex. "A " reads as ten despite the
  // trailing blank. A multipart body ends at its closing boundary and drops the " tail" after it.
  // "length cut" ends at close with 3 of 10 bytes and no error. The 204 answer reads no body
  // despite its length.
  const TFramingCase cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
      {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ""},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "hello"},
      {"chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;a=b\r\nhello\r\n0\r\n\r\n",
       "hello"},
      {"hex size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\nA \r\n0123456789\r\n3\r\nabc\r\n0\r\n\r\n",
       "0123456789abc"},
      {"not hex ends", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n\r\n", ""},
      {"many chunks, trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "3\r\nabc\r\n2;x=y\r\nde\r\n1 \r\nf\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n",
       "abcdef0123456789"},
      {"long size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n2;" + std::string(300, 'x') +
                             "\r\nbc\r\n1\r\nd\r\n0\r\n\r\n",
       "abcd"},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nall of it", "all of it", true, false},
      {"multipart", "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=\"b 1\"\r\n\r\n"
                    "--b 1\r\n\r\npart\r\n--b 1-- tail\r\n",
       "--b 1\r\n\r\npart\r\n--b 1--"},
      {"multipart cut", "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\npart\r\n--",
       "--b\r\n\r\npart\r\n--", true, false},
      {"length cut", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhal", "hal", true, false},
      {"interim", "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok"},
      {"no content", "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\nxyz", ""},
  };
  for (const auto& c : cases) {
    // 0 hands each answer over in one receive; 1 feeds it byte by byte, which cuts every line and
    // chunk across receives.
    for (int split : {0, 1, 4}) {
      SCOPED_TRACE(std::string(c.Name) + " split " + std::to_string(split));
      TExchange x;
      x.Answer(c.Answer, split);
      // Queued after the answer, so the peer closes only once all of its bytes have been received.
      if (c.ClosePeer) x.io.ClosePeer();
      TRecordingStream body;
      x.http.Get(u"http://h.test/", &body);
      EXPECT_EQ(body.Text(), c.Body);
      EXPECT_EQ(x.http.Connected(), c.KeepAlive);
      // No write is ever empty, even when a receive holds only the end of a line.
      for (int64_t w : body.Writes) EXPECT_GT(w, 0);
    }
  }
}

TEST(HTTPBodyFraming, InterimAnswersArePassedOverAndTrailersJoinTheHeaders) {
  TExchange x;
  x.Answer("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
           "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Final: 1\r\n\r\n"
           "2\r\nok\r\n0\r\nX-Trailer: t\r\n\r\n");
  EXPECT_EQ(ToUtf8(x.http.Get(u"http://h.test/")), "ok");
  EXPECT_EQ(x.http.ResponseText(), u"HTTP/1.1 200 OK");
  const TIdHeaderList& raw = x.http.Response().RawHeaders();
  EXPECT_EQ(raw.GetValue(u"X-Final"), u"1");
  // The trailer after the last chunk is merged into the final headers, while the 100 answer's
  // headers are dropped.
  EXPECT_EQ(raw.GetValue(u"X-Trailer"), u"t");
  EXPECT_EQ(raw.IndexOfName(u"X-Interim"), -1);
  // Nothing is left unread, including the trailer and its closing blank line.
  EXPECT_EQ(x.io.Pending(), 0);
}

TEST(HTTPBodyFraming, NoBodyIsReadForHeadUnlessUnexpectedDataIsWaitedFor) {
  TExchange x;
  x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n");
  // HEAD honours Content-Length 4 for the header value but waits for no body, so the connection
  // stays usable.
  x.http.Head(u"http://h.test/");
  EXPECT_EQ(x.http.Response().ContentLength(), 4);
  EXPECT_TRUE(x.http.Connected());

  // Bytes that came with the headers are taken as the body when asked to.
  TExchange y;
  // The set replaces the defaults with this single option.
  y.http.SetHTTPOptions({hoWaitForUnexpectedData});
  y.Answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody");
  y.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  y.http.Head(u"http://h.test/");
  // The four bytes that followed the HEAD answer were read and dropped, not left in the buffer.
  EXPECT_EQ(y.io.InputBuffer()->Size(), 0);
  // Left in the buffer, "body" would be read as this answer's status line.
  y.http.Get(u"http://h.test/");
  EXPECT_EQ(y.http.ResponseCode(), 200);
  EXPECT_EQ(y.io.Pending(), 0);
}

TEST(HTTPBodyFraming, NotModifiedHasNoBodyAndRaisesUnlessIgnored) {
  TExchange x;
  x.Answer("HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n");
  TMemoryStream body;
  // 304 is in the ignore list, so no error is raised. Its Content-Length 7 is not waited for and
  // no bytes are written.
  x.http.Get(u"http://h.test/", &body, {304});
  EXPECT_EQ(body.Size(), 0);
  x.Answer("HTTP/1.1 304 Not Modified\r\n\r\n");
  try {
    x.http.Get(u"http://h.test/", &body);
    ADD_FAILURE() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorCode(), 304);
    EXPECT_EQ(e.ErrorMessage(), u"");
  }
  // Both 304 answers were read on one connection: the announced length did not leave the reader
  // out of step.
  EXPECT_EQ(x.io.OpenCalls(), 1);
}

// ---- Blocks -------------------------------------------------------------------------------------

struct TBlockCase {
  const char* Name;
  // Each segment is one receive.
  std::vector<std::string_view> Segments;
  // The size of each write into the body stream, in order.
  std::vector<int64_t> Writes;
};

TEST(HTTPBodyBlocks, EachReceiveReachesTheStreamAsOneWriteNeverSpanningChunks) {
  const TBlockCase cases[] = {
      {"until close", {"HTTP/1.1 200 OK\r\n\r\nAB", "CDE", "F"}, {2, 3, 1}},
      {"headers alone", {"HTTP/1.1 200 OK\r\n\r\n", "CDE", "F"}, {3, 1}},
      {"length", {"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nAB", "CDE", "F"}, {2, 3, 1}},
      {"length bounds", {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nAB", "CDEF"}, {2, 2}},
      {"three chunks three receives",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "3\r\nabc\r\n", "2\r\nde\r\n", "1\r\nf\r\n0\r\n\r\n"},
       {3, 2, 1}},
      {"chunks in one receive",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"}, {3, 2}},
      {"chunk over receives",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nab", "cd", "ef\r\n1\r\ng", "\r\n0\r\n\r\n"},
       {2, 2, 2, 1}},
      {"whole chunks, then part of one",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "1\r\na\r\n3\r\nbcd\r\n2\r\nef\r\n4\r\ngh",
        "ij\r\n1\r\nk\r\n0\r\n\r\n"},
       {1, 3, 2, 2, 2, 1}},
      {"line end of a chunk apart",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "1\r\na\r\n2\r\nbc", "\r\n1\r\nd\r\n0\r\n\r\n"},
       {1, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TExchange x;
    for (auto s : c.Segments) x.io.AddSegment(s);
    // Needed by the until-close cases to end the body; the framed cases finish before reading it.
    x.io.ClosePeer();
    TRecordingStream body;
    x.http.Get(u"http://h.test/", &body);
    EXPECT_EQ(body.Writes, c.Writes);
  }
}

TEST(HTTPBodyBlocks, ASizeLineRefusedAmongReceivedChunksFailsAsAlone) {
  TExchange x;
  // The two chunks before the refused size line were received in the same receive, and are still
  // written first.
  x.Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n5\r\nhello\r\n80000000\r\n");
  TRecordingStream body;
  try {
    x.http.Get(u"http://h.test/", &body);
    ADD_FAILURE() << "no error";
  } catch (const EIdException& e) {
    EXPECT_EQ(ToUtf8(e.Message()), "Chunk size too large: 80000000");
  }
  // The chunks written before the refusal stay in the stream.
  EXPECT_EQ(body.Text(), "ahello");
  // The connection is dropped, since the rest of the answer cannot be framed.
  EXPECT_FALSE(x.io.TransportOpen());
}

TEST(HTTPBodyBlocks, ALargeReceiveIsSplitByTheReceiveBufferSize) {
  TExchange x;
  x.io.AddSegment("HTTP/1.1 200 OK\r\n\r\n");
  x.io.AddSegment(std::string(70000, 'x'));
  x.io.ClosePeer();
  TRecordingStream body;
  x.http.Get(u"http://h.test/", &body);
  // The 70000 bytes of one receive are written in blocks of at most 32768: 32768 + 32768 + 4464 =
  // 70000.
  EXPECT_EQ(body.Writes, (std::vector<int64_t>{32768, 32768, 4464}));
}

TEST(HTTPBodyBlocks, ChunkHandlerSeesEachWholeChunkAndItsResultIsWritten) {
  TExchange x;
  x.io.AddSegments({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nab", "cd\r\n2\r\nef\r\n0\r\n\r\n"});
  std::vector<std::string> seen;
  // The handler gets "abcd" whole although it arrived over two receives. Whatever it leaves in
  // AChunk is what gets written.
  x.http.OnChunkReceived = [&](TObject* ASender, TIdBytes& AChunk) {
    EXPECT_EQ(ASender, &x.http);
    seen.emplace_back(AChunk.begin(), AChunk.end());
    if (seen.size() == 2) AChunk = Bytes("XYZ");
  };
  TRecordingStream body;
  x.http.Get(u"http://h.test/", &body);
  EXPECT_EQ(seen, (std::vector<std::string>{"abcd", "ef"}));
  // The second write is 3 bytes, the size of the replacement rather than of the 2 received.
  EXPECT_EQ(body.Writes, (std::vector<int64_t>{4, 3}));
  EXPECT_EQ(body.Text(), "abcdXYZ");
}

TEST(HTTPBodyBlocks, EventStreamSeesEachBlockAsItArrives) {
  TExchange x;
  x.io.AddSegments({"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: 1\n\n", "data: 2\n\n"});
  x.io.ClosePeer();
  // The event-stream type alone makes the body go out per receive.
  EXPECT_EQ(x.GetBlocks(u"http://h.test/"), (std::vector<std::string>{"data: 1\n\n", "data: 2\n\n"}));
}

// A cancel disconnects inside the write: the bytes already received are still used,
// then the closed connection ends the call.
TEST(HTTPBodyBlocks, DisconnectInsideAWriteEndsTheCallOnceTheBufferedBytesAreUsed) {
  const struct {
    const char* Name;
    std::vector<std::string_view> Segments;
    int CancelAt;
    std::vector<std::string> Blocks;
    bool Raises;
  } cases[] = {
      {"chunks apart",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "1\r\na\r\n", "1\r\nb\r\n", "1\r\nc\r\n0\r\n\r\n"},
       2, {"a", "b"}, true},
      {"third chunk with the second",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "1\r\na\r\n", "1\r\nb\r\n1\r\nc\r\n", "0\r\n\r\n"},
       2, {"a", "b", "c"}, true},
      {"last chunk buffered", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n"},
       1, {"a"}, false},
      {"until close", {"HTTP/1.1 200 OK\r\n\r\n", "a", "b", "c"}, 2, {"a", "b"}, false},
      {"length", {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", "a", "b", "c"}, 2, {"a", "b"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TExchange x;
    for (auto s : c.Segments) x.io.AddSegment(s);
    TIdEventStream events;
    std::vector<std::string> blocks;
    events.OnWrite = [&](TIdBytesView ABuffer, int AOffset, int ACount, int& VResult) {
      blocks.emplace_back(ABuffer.begin() + AOffset, ABuffer.begin() + AOffset + ACount);
      // With >=, every write from the CancelAt-th on disconnects again. Blocks already buffered
      // are still written, as the "third chunk with the second" case shows. A read that needs the
      // wire after the disconnect raises, and a body that is already complete does not.
      if (static_cast<int>(blocks.size()) >= c.CancelAt) x.http.Disconnect();
      VResult = ACount;
    };
    bool raised = false;
    try {
      x.http.Get(u"http://h.test/", &events);
    } catch (const EIdConnClosedGracefully&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.Raises);
    EXPECT_EQ(blocks, c.Blocks);
    EXPECT_FALSE(x.http.Connected());
    // The disconnect is not followed by a reconnect.
    EXPECT_EQ(x.io.OpenCalls(), 1);
  }
}

// ---- Error statuses -----------------------------------------------------------------------------

TEST(HTTPErrorStatus, ErrorBodyGoesIntoTheExceptionOrTheCallersStreamWhenIgnored) {
  // Content-Length 6 counts the bytes: p, the two UTF-8 bytes of ä, then g, e and !.
  const std::string answer = "HTTP/1.1 404 Not Here\r\nContent-Type: text/plain; charset=utf-8\r\n"
                             "Content-Length: 6\r\n\r\np\xC3\xA4ge!";
  {
    TExchange x;
    x.Answer(answer);
    TMemoryStream body;
    try {
      x.http.Get(u"http://h.test/", &body);
      ADD_FAILURE() << "no error";
    } catch (const EIdHTTPProtocolException& e) {
      EXPECT_EQ(e.Message(), u"HTTP/1.1 404 Not Here");
      EXPECT_EQ(e.ErrorCode(), 404);
      // The error body is decoded with the charset from Content-Type into the exception's message.
      EXPECT_EQ(e.ErrorMessage(), u"p\u00e4ge!");
    }
    EXPECT_EQ(body.Size(), 0);
    // The body was consumed into the exception, so the connection stays in step and open.
    EXPECT_TRUE(x.http.Connected());  // the answer was read whole
  }
  {
    TExchange x;
    x.Answer(answer);
    TMemoryStream body;
    x.http.Get(u"http://h.test/", &body, {404});
    EXPECT_EQ(body.Size(), 0);
    // With 404 ignored the answer is consumed off the wire, and the stream is left empty.
    EXPECT_EQ(x.io.Pending(), 0);
  }
  {
    TExchange x;
    x.Answer(answer);
    x.http.SetHTTPOptions({hoNoProtocolErrorException, hoWantProtocolErrorContent});
    // With both options set, no exception is raised and Get returns the decoded error body as its
    // result.
    EXPECT_EQ(x.http.Get(u"http://h.test/"), u"p\u00e4ge!");
  }
}

TEST(HTTPErrorStatus, RedirectsAndChallengesTakeTheErrorPathWithTheDefaults) {
  for (const char* status : {"302 Found", "301 Moved", "401 Unauthorized", "407 Proxy Authentication Required"}) {
    SCOPED_TRACE(status);
    TExchange x;
    x.Answer(std::string("HTTP/1.1 ") + status +
             "\r\nLocation: /next\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 4\r\n\r\nbody");
    try {
      x.http.Get(u"http://h.test/");
      ADD_FAILURE() << "no error";
    } catch (const EIdHTTPProtocolException& e) {
      // atoi reads the leading digits of "302 Found" and similar, giving the bare code.
      EXPECT_EQ(e.ErrorCode(), std::atoi(status));
      EXPECT_EQ(e.ErrorMessage(), u"body");
    }
    // One send: under the defaults nothing was followed and no credentials were retried.
    EXPECT_EQ(x.io.Sends().size(), 1u);
  }
}

TEST(HTTPErrorStatus, FollowedRedirectStartsTheCallersStreamAgain) {
  TExchange x;
  x.http.SetHandleRedirects(true);
  x.Answer("HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 3\r\n\r\nold");
  x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew");
  TMemoryStream body;
  x.http.Get(u"http://h.test/a", &body);
  // "old", the redirect's own body, is not in the stream; it holds only the final answer's bytes.
  EXPECT_EQ(std::string(body.Bytes().begin(), body.Bytes().end()), "new");
  EXPECT_EQ(x.http.RedirectCount(), 1);
  EXPECT_NE(x.Sent().find("GET /b HTTP/1.1"), std::string::npos);
}

TEST(HTTPErrorStatus, ReadFailuresReachTheCallerAndDropTheConnection) {
  const struct {
    const char* Name;
    std::string Answer;
    bool ClosePeer;
    std::string Message;
  } cases[] = {
      {"status line timed out", "", false, "Read timed out."},
      {"closed before the status line", "", true, "Empty reply from server"},
      {"closed inside the status line", "HTTP/1.1 20", true, "The server closed the connection inside the status line"},
      {"chunked body cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true,
       "Connection Closed Gracefully."},
      {"chunk too large", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\n", false,
       "Chunk size too large: 80000000"},
      {"length body timed out", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", false, "Read timed out."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TExchange x;
    // With nothing queued, the status line either times out while the peer is open, or finds it
    // closed.
    if (!c.Answer.empty()) x.Answer(c.Answer);
    if (c.ClosePeer) x.io.ClosePeer();
    try {
      x.http.Get(u"http://h.test/");
      ADD_FAILURE() << "no error";
    } catch (const EIdException& e) {
      EXPECT_EQ(ToUtf8(e.Message()), c.Message);
    }
    // After every read failure the transport is closed, so no later request can read leftovers.
    EXPECT_FALSE(x.io.TransportOpen());
  }
}

TEST(HTTPErrorStatus, HeadersHandlerCanStopBeforeTheBody) {
  TExchange x;
  x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody");
  bool asked = false;
  x.http.OnHeadersAvailable = [&](TObject*, TIdHeaderList& AHeaders, bool& VContinue) {
    asked = true;
    EXPECT_EQ(AHeaders.GetValue(u"Content-Length"), u"4");
    // Refusing here skips the body; the four unread bytes force the connection closed.
    VContinue = false;
  };
  TMemoryStream body;
  x.http.Get(u"http://h.test/", &body);
  EXPECT_TRUE(asked);
  EXPECT_EQ(body.Size(), 0);
  EXPECT_FALSE(x.io.TransportOpen());
}

// ---- Keep-alive ----------------------------------------------------------------------------------

TEST(HTTPKeepAlive, ConnectionIsReusedUntilAnAnswerSaysClose) {
  const struct {
    TIdHTTPProtocolVersion Version;
    const char* Answer;
    int Opens;
  } cases[] = {
      {pv1_1, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 1},
      {pv1_1, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", 2},
      {pv1_1, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 1},  // the engine's version decides
      {pv1_0, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 2},
      {pv1_0, "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Answer);
    TExchange x;
    x.http.SetProtocolVersion(c.Version);
    x.Answer(c.Answer);
    x.http.Get(u"http://h.test/1");
    x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    x.http.Get(u"http://h.test/2");
    EXPECT_EQ(x.io.OpenCalls(), c.Opens);
  }
}

TEST(HTTPKeepAlive, RequestThatAsksToCloseIsNotKept) {
  TExchange x;
  // Set on the request record, so it applies to the request below.
  x.http.Request().SetConnection(u"close");
  x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  x.http.Get(u"http://h.test/");
  EXPECT_FALSE(x.io.TransportOpen());
}

TEST(HTTPKeepAlive, AnotherHostOpensANewConnection) {
  TExchange x;
  x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  x.http.Get(u"http://a.test/");
  x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  x.http.Get(u"http://b.test/");
  // The open connection is to a.test, so b.test needs a second open.
  EXPECT_EQ(x.io.OpenCalls(), 2);
  EXPECT_EQ(x.http.Host(), u"b.test");
}

// ---- Character sets -----------------------------------------------------------------------------

TEST(HTTPXmlCharset, DetectedFromMarkOrDeclaration) {
  const struct {
    std::string Content;
    std::string Charset;
    int64_t Position;  // after a start at 0
  } cases[] = {
      {"\xEF\xBB\xBF<a/>", "UTF-8", 3},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><a/>", "ISO-8859-1", 0},
      {"<?xml version=\"1.0\" encoding = \"windows-1252\" ?>", "windows-1252", 0},
      {"<?xml version='1.0' encoding=latin1?>", "UTF-8", 0},
      {"<?xml version='1.0'?>", "UTF-8", 0},
      {"<?xml encoding='x'", "UTF-8", 0},  // never closed
      {"<a>", "UTF-8", 0},
      {"ab", "UTF-8", 0},
      {std::string("\xFE\xFF\x00<", 4), "UTF-16BE", 2},
      {std::string("\xFF\xFE\x00\x00", 4), "UCS-4LE", 4},
      {std::string("<\0?\0x\0m\0l\0 \0e\0n\0c\0o\0d\0i\0n\0g\0=\0'\0K\0'\0?\0>\0", 40), "K", 0},
      {std::string("\0\0\0<\0\0\0e\0\0\0n\0\0\0c\0\0\0o\0\0\0d\0\0\0i\0\0\0n\0\0\0g\0\0\0=\0\0\0\"\0\0\0Q\0\0\0\"\0\0\0>", 56),
       "Q", 0},
      // "<?xml encoding='E'?>" in EBCDIC
      {"\x4C\x6F\xA7\x94\x93\x40\x85\x95\x83\x96\x84\x89\x95\x87\x7E\x7D\xC5\x7D\x6F\x6E", "E", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Content);
    TMemoryStream s;
    s.WriteBuffer(c.Content.data(), static_cast<int64_t>(c.Content.size()));
    s.SetPosition(0);
    EXPECT_EQ(ToUtf8(DetectXmlCharset(&s)), c.Charset);
    EXPECT_EQ(s.Position(), c.Position);
  }
  // A null stream gives the default rather than an error.
  EXPECT_EQ(DetectXmlCharset(nullptr), u"UTF-8");
}

TEST(HTTPXmlCharset, XmlBodiesSetTheCharsetAndTextXmlKeepsTheHeaders) {
  const std::string decl = "<?xml version='1.0' encoding='ISO-8859-1'?><a/>";
  const struct {
    const char* Type;
    const char* Charset;
  } cases[] = {
      {"application/xml; charset=utf-16", "ISO-8859-1"},
      {"application/atom+xml", "ISO-8859-1"},
      {"text/xml; charset=koi8-r", "koi8-r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Type);
    TExchange x;
    // Pieces of 7 bytes make the body arrive over several receives.
    x.Answer("HTTP/1.1 200 OK\r\nContent-Type: " + std::string(c.Type) +
                 "\r\nContent-Length: " + std::to_string(decl.size()) + "\r\n\r\n" + decl,
             7);
    // A stream that cannot be read back gets the collected body in one piece at the end.
    TIdEventStream sink;
    std::string got;
    int writes = 0;
    sink.OnWrite = [&](TIdBytesView ABuffer, int AOffset, int ACount, int& VResult) {
      got.append(ABuffer.begin() + AOffset, ABuffer.begin() + AOffset + ACount);
      ++writes;
      VResult = ACount;
    };
    x.http.Get(u"http://h.test/", &sink);
    EXPECT_EQ(ToUtf8(x.http.Response().CharSet()), c.Charset);
    EXPECT_EQ(got, decl);
    // For text types the writes are not counted, only their content is checked.
    if (std::string(c.Type).rfind("text/", 0) != 0) {
      EXPECT_EQ(writes, 1);
    }
  }
}

TEST(HTTPXmlCharset, HtmlMetaCharsetIsTaken) {
  TExchange x;
  const std::string page = "<html><head><meta charset=\"windows-1251\"></head></html>";
  // The page is given no charset in the header, so the meta tag supplies it.
  x.Answer("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\n\r\n" + page);
  TRecordingStream body;
  x.http.Get(u"http://h.test/", &body);
  EXPECT_EQ(x.http.Response().CharSet(), u"windows-1251");
  // Detecting the charset changes nothing in the bytes written.
  EXPECT_EQ(body.Text(), page);
}

// ---- Decompression --------------------------------------------------------------------------------

// Stands in for a zlib inflater: checks the zlib header and copies what follows.
class TCopyInflater : public TIdZLibCompressorBase {
public:
  void InflateStream(TStream& AInStream, TStream& AOutStream) override {
    uint8_t header[2];
    // A valid zlib header's first byte is 0x78, and its two bytes taken as a big-endian number
    // divide by 31. For 0x78 0x9C: 120 * 256 + 156 = 30876 = 31 * 996.
    AInStream.ReadBuffer(header, 2);
    EXPECT_EQ(header[0], 0x78);
    EXPECT_EQ((header[0] * 256 + header[1]) % 31, 0);
    // Whatever follows the header is copied unchanged. For the gzip case the test needs this to be
    // exactly DATA. The gzip header, the file name and the 8-byte trailer therefore never reach
    // InflateStream, and what it gets still starts with a valid zlib header.
    const int64_t rest = AInStream.Size() - AInStream.Position();
    if (rest > 0) AOutStream.CopyFrom(AInStream, rest);
  }
  void DeflateStream(TStream&, TStream&, TIdCompressionLevel) override {}
  void CompressStream(TStream&, TStream&, TIdCompressionLevel, int32_t, int32_t, int32_t) override {}
  void DecompressStream(TStream&, TStream&, int32_t) override {}
  void CompressFTPToIO(TStream&, TIdIOHandler&, TIdCompressionLevel, int32_t, int32_t, int32_t) override {}
  void DecompressFTPFromIO(TIdIOHandler&, TStream&, int32_t) override {}
};

TEST(HTTPCompression, CompressedBodiesGoThroughTheCompressor) {
  // gzip: ID1 ID2 CM FLG(FNAME) MTIME(4) XFL OS, the name, the data, CRC and length.
  const std::string gzip = std::string("\x1F\x8B\x08\x08\0\0\0\0\0\x03", 10) + std::string("n.txt\0", 6) +
                           "DATA" + std::string(8, '\x7F');
  const struct {
    const char* Coding;
    std::string Body;
  } cases[] = {{"gzip", gzip}, {"deflate", "\x78\x9C" "DATA"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Coding);
    TExchange x;
    TCopyInflater inflater;
    // The inflater lives on the stack and the engine only points at it.
    x.http.SetCompressor(&inflater);
    x.Answer("HTTP/1.1 200 OK\r\nContent-Encoding: " + std::string(c.Coding) +
             "\r\nContent-Length: " + std::to_string(c.Body.size()) + "\r\n\r\n" + c.Body);
    TRecordingStream body;
    x.http.Get(u"http://h.test/", &body);
    EXPECT_EQ(body.Text(), "DATA");
    // With a compressor set, the engine offers deflate, gzip and identity.
    EXPECT_NE(x.Sent().find("\r\nAccept-Encoding: deflate, gzip, identity\r\n"), std::string::npos) << x.Sent();
  }
  // Without a compressor the body arrives as sent and nothing is offered.
  TExchange x;
  x.Answer("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gzip.size()) +
           "\r\n\r\n" + gzip);
  TRecordingStream body;
  x.http.Get(u"http://h.test/", &body);
  // The gzip bytes are written as received, since nothing could undo them.
  EXPECT_EQ(body.Text(), gzip);
  EXPECT_EQ(x.Sent().find("Accept-Encoding"), std::string::npos);
}

// Taken as it arrives (the event-stream request), no body is collected: not to look for
// a character set, nor to be inflated whole.
TEST(HTTPBodyBlocks, TakenAsItArrivesEveryBodyIsHandedOnPerReceive) {
  // The same layout as above without the file-name flag, so the data follows the 10-byte header
  // directly.
  const std::string gzip = std::string("\x1F\x8B\x08\x00\0\0\0\0\0\x03", 10) + "DATA" + std::string(8, '\x7F');
  const struct {
    const char* Head;
    std::vector<std::string> Blocks;
    const char16_t* Charset;  // what the header gives: the body is not looked into
  } cases[] = {
      {"Content-Type: text/html", {"<html><head><meta charset=\"windows-1251\">", "</head></html>"}, u"ISO-8859-1"},
      {"Content-Type: application/xml", {"<?xml version='1.0' encoding='windows-1252'?>", "<a/>"}, u""},
      {"Content-Encoding: gzip", {gzip.substr(0, 12), gzip.substr(12)}, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Head);
    TExchange x;
    TCopyInflater inflater;
    x.http.SetCompressor(&inflater);
    // Set through TTestHTTP, which reaches the switch the engine's subclasses use.
    x.http.SetBodyAsItArrives(true);
    const std::string head = "HTTP/1.1 200 OK\r\n" + std::string(c.Head) + "\r\n\r\n" + c.Blocks[0];
    x.io.AddSegments({head, c.Blocks[1]});
    x.io.ClosePeer();
    EXPECT_EQ(x.GetBlocks(u"http://h.test/"), c.Blocks);
    // text/html gets ISO-8859-1 from the header alone. The meta tag in the body is not read.
    EXPECT_EQ(x.http.Response().CharSet(), c.Charset);
    // Compression is not offered when it could not be undone block by block.
    EXPECT_EQ(x.Sent().find("Accept-Encoding"), std::string::npos) << x.Sent();
  }
}

// A decompressor that inflates as the body arrives is offered and used for a stream:
// each receive's compressed bytes come out inflated before the next receive, whatever
// the framing.
TEST(HTTPBodyBlocks, AnInflatingDecompressorHandsOnEachReceiveInflated) {
  // "data: 1\n\n" sync-flushed, then "data: 2\n\n" and the end, in gzip and zlib form.
  const std::string gzip1 = FromHex("1f8b08000000000002034a492c49b45230e4e202000000ffff");
  const std::string gzip2 = FromHex("4b01338cb8b800062d008f12000000");
  const std::string zlib1 = FromHex("78da4a492c49b45230e4e202000000ffff");
  const std::string zlib2 = FromHex("4b01338cb8b80030b80474");
  // Frames data as one chunk: a hex size line, the data, then CRLF. A 26-byte block gets "1a\r\n".
  auto chunk = [](const std::string& AData) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", AData.size());
    return size + AData + "\r\n";
  };
  const struct {
    const char* Name;
    std::string Head;
    std::string First, Second;
  } cases[] = {
      {"gzip until close", "Content-Encoding: gzip\r\n", gzip1, gzip2},
      {"deflate until close", "Content-Encoding: deflate\r\n", zlib1, zlib2},
      {"gzip chunked", "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunk(gzip1),
       chunk(gzip2) + "0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TExchange x;
    // A real zlib compressor, which can inflate one receive at a time; the copy inflater above
    // cannot.
    TIdCompressorZLib zlib;
    x.http.SetCompressor(&zlib);
    x.http.SetBodyAsItArrives(true);
    x.io.AddSegments({"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n" + c.Head + "\r\n" + c.First, c.Second});
    x.io.ClosePeer();
    // Each receive comes out inflated, both when the body ends at close and when it is chunked.
    EXPECT_EQ(x.GetBlocks(u"http://h.test/"), (std::vector<std::string>{"data: 1\n\n", "data: 2\n\n"}));
    EXPECT_NE(x.Sent().find("\r\nAccept-Encoding: deflate, gzip, identity\r\n"), std::string::npos) << x.Sent();
  }
  // A body whose compressed data stops short fails once it has ended.
  TExchange x;
  TIdCompressorZLib zlib;
  x.http.SetCompressor(&zlib);
  x.http.SetBodyAsItArrives(true);
  x.io.AddSegments({"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + gzip1});
  x.io.ClosePeer();
  std::vector<std::string> blocks;
  // Raised gives the exception's class and message. The error comes once the body has ended
  // without the compressed data being finished.
  EXPECT_EQ(Raised([&] { blocks = x.GetBlocks(u"http://h.test/"); }), "EIdException: The compressed data ended early.");
}

TEST(HTTPCompression, FreedCompressorIsForgotten) {
  TIdHTTP http;
  {
    TCopyInflater inflater;
    http.SetCompressor(&inflater);
    EXPECT_EQ(http.Compressor(), &inflater);
  }
  // Once the compressor is destroyed, the engine's pointer to it is cleared.
  EXPECT_EQ(http.Compressor(), nullptr);
}

TEST(HTTPCompression, HTTPDeflateChecksTheZlibHeader) {
  TCopyInflater inflater;
  TMemoryStream in, out;
  in.WriteBuffer("\x78\x9C" "abc", 5);
  in.SetPosition(0);
  // The header is checked here, and the input is left rewound to its start afterwards.
  inflater.DecompressHTTPDeflate(in, out);
  EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), "abc");
  EXPECT_EQ(in.Position(), 0);
  TMemoryStream bad;
  // 0x78 0x9D gives 30877, which does not divide by 31. The error is raised before InflateStream,
  // whose own check would otherwise flag it.
  bad.WriteBuffer("\x78\x9D", 2);
  bad.SetPosition(0);
  try {
    inflater.DecompressHTTPDeflate(bad, out);
    ADD_FAILURE() << "no error";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), u"Error - invalid header");
  }
}

}  // namespace
}  // namespace vyn

namespace vyn {
namespace {

TEST(HTTPMultipartPost, FormGoesOutWithItsBoundary) {
  TExchange x;
  x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  TIdMultiPartFormDataStream form;
  // The quote in the field name goes out as %22. A text field's part is labelled charset=utf-8,
  // and é goes out as its two UTF-8 bytes.
  form.AddFormField(u"na\"me", u"\u00e9");
  TStringStream file(u"X\r\nY");
  // The file part keeps the content type given. The CRLF inside the file's data passes through
  // unchanged.
  form.AddFile(u"f", u"a.txt", u"text/plain", file);
  const std::string b = ToUtf8(form.Boundary());
  const std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"na%22me\"\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\n\r\n\xC3\xA9\r\n"
                           "--" + b + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n"
                           "Content-Type: text/plain\r\n\r\nX\r\nY\r\n--" + b + "--\r\n";
  // Content-Length is the full encoded body, the closing "--boundary--" line included.
  x.http.Post(u"http://h.test/up", &form);
  const std::string sent = x.Sent();
  EXPECT_NE(sent.find("\r\nContent-Type: multipart/form-data; boundary=" + b + "\r\n"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.substr(sent.size() - body.size()), body);
  // A null form stream raises instead of posting an empty body.
  EXPECT_THROW(x.http.Post(u"http://h.test/up", static_cast<TIdMultiPartFormDataStream*>(nullptr)), EIdException);
}

}  // namespace
}  // namespace vyn

namespace vyn {
namespace {

// The redirect decision: which method and body the next request gets, and where the
// call ends.
TEST(HTTPRedirects, MethodAndBodyFollowTheStatus) {
  const struct {
    const char* Status;
    bool Treat302Like303;
    std::string Next;  // the second request up to its Host line
  } cases[] = {
      {"303 See Other", false, "GET /b HTTP/1.0\r\nConnection: keep-alive\r\n"},
      {"307 Temporary Redirect", false, "POST /b HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 3\r\n"},
      {"302 Found", false, "POST /b HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 3\r\n"},
      {"302 Found", true, "GET /b HTTP/1.0\r\nConnection: keep-alive\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Status) + (c.Treat302Like303 ? " like 303" : ""));
    TExchange x;
    x.http.SetHandleRedirects(true);
    if (c.Treat302Like303) x.http.SetHTTPOptions(x.http.HTTPOptions() + TIdHTTPOptions{hoTreat302Like303});
    x.Answer(std::string("HTTP/1.1 ") + c.Status + "\r\nLocation: b\r\nContent-Length: 0\r\n\r\n");
    x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    TStringStream source(u"abc");
    EXPECT_EQ(x.http.Post(u"http://h.test/a", &source), u"ok");
    const std::string sent = x.Sent();
    // The first request ends with the blank line and "abc"; the seven bytes skipped are
    // "\r\n\r\nabc", leaving the second request.
    const std::string second = sent.substr(sent.find("\r\n\r\nabc") + 7);
    EXPECT_EQ(second.substr(0, second.find("Host:")), c.Next);
    const bool resent = c.Next.find("Content-Length: 3") != std::string::npos;
    // The body is resent exactly when Content-Length 3 is expected.
    EXPECT_EQ(second.substr(second.size() - 3) == "abc", resent);
  }
}

TEST(HTTPRedirects, TheLimitOrAHandlerEndsTheCallWithTheRedirect) {
  TExchange x;
  x.http.SetHandleRedirects(true);
  x.http.SetRedirectMaximum(3);
  // Three redirect answers, one per send; the last is not followed because the limit of 3 is
  // reached.
  for (int i = 0; i < 3; ++i) x.Answer("HTTP/1.1 301 Moved\r\nLocation: /loop\r\nContent-Length: 1\r\n\r\nx");
  TMemoryStream body;
  x.http.Get(u"http://h.test/", &body);
  EXPECT_EQ(x.http.RedirectCount(), 3);
  // The call ends without an error, with the last redirect's status and Location. Its body is not
  // written to the stream.
  EXPECT_EQ(x.http.ResponseCode(), 301);
  EXPECT_EQ(x.http.Response().Location(), u"/loop");
  EXPECT_EQ(body.Size(), 0);
  EXPECT_EQ(x.io.Sends().size(), 3u);

  TExchange y;
  String seen;
  y.http.OnRedirect = [&](TObject*, String& dest, int& NumRedirect, bool& Handled, String& VMethod) {
    seen = dest + u" " + VMethod + u" " + IntToStr(NumRedirect);
    // Marking it handled ends the call with the redirect answer. Its body is read off the wire but
    // not written.
    Handled = true;
  };
  y.Answer("HTTP/1.1 302 Found\r\nLocation: /there\r\nContent-Length: 4\r\n\r\nbody");
  TMemoryStream none;
  y.http.Get(u"http://h.test/", &none);
  // The handler sees the Location as given, the current method and a count of 1.
  EXPECT_EQ(seen, u"/there GET 1");
  EXPECT_EQ(none.Size(), 0);
  EXPECT_EQ(y.io.Pending(), 0);
}

TEST(HTTPRedirects, HandlerChangesTargetAndMethodButNot303sGet) {
  for (const char* status : {"307 Temporary Redirect", "303 See Other"}) {
    SCOPED_TRACE(status);
    TExchange x;
    x.http.SetHandleRedirects(true);
    x.http.OnRedirect = [](TObject*, String& dest, int& NumRedirect, bool&, String& VMethod) {
      dest = u"/c";
      VMethod = u"PUT";
      // The new target and method are used, except after a 303, which still sends GET.
      NumRedirect = 100;  // a copy: the engine's count goes on
    };
    x.Answer(std::string("HTTP/1.1 ") + status + "\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n");
    x.Answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // What the caller's stream held before the call stays; only the final body is added.
    TStringStream body(u"pre");
    // Positioned after the existing text, so the final body is added to it rather than written
    // over it.
    body.SetPosition(3);
    x.http.Get(u"http://h.test/a", &body);
    EXPECT_EQ(body.DataString(), u"preok");
    // The handler's change to NumRedirect does not reach the engine's count.
    EXPECT_EQ(x.http.RedirectCount(), 1);
    const std::string sent = x.Sent();
    // The end of the first request's head marks where the second request starts, since a GET has
    // no body.
    const std::string second = sent.substr(sent.find("\r\n\r\n") + 4);
    EXPECT_EQ(second.substr(0, second.find("\r\n")), std::atoi(status) == 303 ? "GET /c HTTP/1.1" : "PUT /c HTTP/1.1");
  }
}

}  // namespace
}  // namespace vyn

namespace vyn {
namespace {

TEST(HTTPBodyFraming, AnnouncedLengthIsNotTrustedForMemory) {
  // An error answer is collected in memory: a length far beyond what comes must not
  // be reserved up front.
  TExchange x;
  // About a hundred gigabytes are announced and three bytes arrive before the peer closes. The
  // error body must still come out as "abc".
  x.Answer("HTTP/1.1 404 Not Found\r\nContent-Length: 100000000000\r\n\r\nabc");
  x.io.ClosePeer();
  try {
    x.http.Get(u"http://h.test/");
    ADD_FAILURE() << "no error";
  } catch (const EIdHTTPProtocolException& e) {
    EXPECT_EQ(e.ErrorMessage(), u"abc");
  }
}

}  // namespace
}  // namespace vyn
