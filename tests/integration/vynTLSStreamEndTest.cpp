// How an https event stream ends, on both TLS providers, against openssl s_server behind
// a relay that ends the client's connection in the middle of a body that runs to the
// close: a reset fails the stream with the socket error, as it does over plain http;
// an orderly close without the server's TLS close ends it quietly with all its data;
// a server's alert after the handshake fails it with the alert's description.
#include <gtest/gtest.h>

#include <string>

#include "vynHTTP.h"
#include "vynOpenSSLPeer.h"
#include "vynTLSRelay.h"

namespace vyn {
namespace {

using test::TOpenSSLServer;
using test::TTLSRelay;

const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";

struct TStreamEnd {
  String Error;  // the class of the error that ended the stream; empty for none
  String Message;
  int Code = 0;
  std::string Body;
};

// Streams from the server through the relay; the relay ends the client's connection as
// soon as the first block has arrived.
TStreamEnd StreamAndEnd(TwsTLSIOHandler AProvider, bool AReset) {
  TStreamEnd out;
  TOpenSSLServer server;
  EXPECT_TRUE(server.Ready());
  TTLSRelay relay(server.Port());
  // s_server sends its standard input once the handshake is done.
  EXPECT_TRUE(server.Process().Write(kHead + "data: one\n\n"));
  TvynHTTP1Client client;
  client.TLSOptions()->SetIOHandler(AProvider);
  client.SetReadTimeout(5000);
  client.OnSSEMessage = [&](TObject*, const String& AText, bool&) {
    for (char16_t ch : AText) out.Body += static_cast<char>(ch);
    relay.EndClient(AReset);
  };
  try {
    client.GetSSE(u"https://localhost:" + IntToStr(relay.Port()) + u"/events", u"UTF-8");
  } catch (const EIdException& E) {
    out.Error = E.ClassName();
    out.Message = E.Message();
    if (auto socket = dynamic_cast<const EIdSocketError*>(&E)) out.Code = socket->LastError();
  }
  return out;
}

TEST(TLSStreamEnd, AResetFailsTheStreamAnOrderlyCloseWithoutTLSCloseEndsIt) {
  const struct {
    const char* Name;
    TwsTLSIOHandler Provider;
    bool Reset;
  } cases[] = {
      {"OpenSSL, reset", iohOpenSSL, true},
      {"OpenSSL, close", iohOpenSSL, false},
      {"platform, reset", iohSChannel, true},
      {"platform, close", iohSChannel, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TStreamEnd end = StreamAndEnd(c.Provider, c.Reset);
    EXPECT_EQ(end.Body, "data: one\n\n");
    if (c.Reset) {
      EXPECT_EQ(end.Error, u"EIdSocketError");
      EXPECT_EQ(end.Code, 10054);
      EXPECT_EQ(end.Message, u"Socket Error # 10054\r\nConnection reset by peer.");
    } else {
      EXPECT_EQ(end.Error, u"") << ToUtf8(end.Message);
    }
  }
}

// A TLS 1.3 server checks the client's certificate after the client has finished its
// handshake: refusing a client without one, it answers the request with an alert.
TEST(TLSStreamEnd, AServerThatRefusesTheClientAfterTheHandshakeFailsWithItsAlert) {
  const struct {
    const char* Name;
    TwsTLSIOHandler Provider;
    std::string Class;
    std::string Alert;
  } cases[] = {
      {"OpenSSL", iohOpenSSL, "EIdOSSLUnderlyingCryptoError", "tlsv13 alert certificate required"},
      {"platform", iohSChannel, "SChannelError", "alert received: certificate required (116)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOpenSSLServer server({"-tls1_3", "-Verify", "1", "-verify_return_error"});
    ASSERT_TRUE(server.Ready());
    TvynHTTP1Client client;
    client.TLSOptions()->SetIOHandler(c.Provider);
    client.SetReadTimeout(5000);
    std::string error;
    try {
      client.GetSSE(u"https://localhost:" + IntToStr(server.Port()) + u"/events", u"UTF-8");
    } catch (const Exception& E) {
      error = ToUtf8(E.ClassName()) + ": " + ToUtf8(E.Message());
    }
    EXPECT_NE(error.find(c.Class + ": "), std::string::npos) << error;
    EXPECT_NE(error.find(c.Alert), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace vyn
