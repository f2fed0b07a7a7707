// The component's traffic log against real servers: the entries of a plain and a TLS
// request, a request through a proxy, a connect that fails, and a log file that cannot be
// opened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "vynHTTP.h"
#include "vynNginx.h"
#include "vynOpenSSLPeer.h"
#include "vynScriptedPeer.h"
#include "vynTrafficLog.h"

namespace vyn {
namespace {

using test::JoinedData;
using test::LogShape;
using test::ParseTrafficLog;
using test::ReadWholeFile;
using test::TLogEntry;
using test::TLogFolder;

// The head of a message as it went on the wire: first line, header lines, empty line.
std::string Head(const String& AFirstLine, const TIdHeaderList& AHeaders) {
  std::string head = ToUtf8(AFirstLine) + "\r\n";
  for (int i = 0; i < AHeaders.Count(); ++i) head += ToUtf8(AHeaders[i]) + "\r\n";
  return head + "\r\n";
}

std::string Str(const TMemoryStream& AStream) { return std::string(AStream.Bytes().begin(), AStream.Bytes().end()); }

const std::vector<std::string> WholeExchange = {"Stat Connected.", "Sent", "Recv", "Stat Disconnected."};

TEST(TrafficLog, PlainRequestIsLoggedAsItWentOnTheWire) {
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  // Every byte value, and more than one receive's worth of them.
  std::string body;
  for (int i = 0; i < 200000; ++i) body += static_cast<char>((i * 7) & 0xFF);
  test::TNginx nginx;
  nginx.WriteFile("data.bin", body);
  ASSERT_TRUE(nginx.Start());
  const std::string path = folder.File("plain.log");
  std::string sentHead, receivedHead;
  {
    TvynHTTP1Client client;
    client.LogOptions()->SetFileName(FromUtf8(path));
    client.SetLog(true);
    TMemoryStream received;
    client.Get(FromUtf8("http://127.0.0.1:" + std::to_string(nginx.Port()) + "/data.bin"), &received);
    ASSERT_EQ(Str(received), body);
    sentHead = Head(u"GET /data.bin HTTP/1.1", client.Request().RawHeaders());
    receivedHead = Head(client.ResponseText(), client.Response().RawHeaders());
    // The connection is kept alive; it closes when the component goes.
  }
  const std::vector<TLogEntry> entries = ParseTrafficLog(ReadWholeFile(path));
  EXPECT_EQ(LogShape(entries), WholeExchange);
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[1].Data, sentHead);
  EXPECT_FALSE(entries[1].Stamp.empty());
  EXPECT_EQ(JoinedData(entries, "Recv"), receivedHead + body);
}

// The proxy's handshake goes through the connection's handler, so its bytes are in the
// log, before the connection counts as made.
TEST(TrafficLog, AProxysHandshakeIsLoggedBeforeTheConnect) {
  const std::string connect = "CONNECT origin.test:8080 HTTP/1.0\r\n\r\n";
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  test::TScriptedPeer proxy;
  proxy.Expect(connect).Write(established).ReadUntil("\r\n\r\n").Write(answer).Close();
  proxy.Start();
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string path = folder.File("proxied.log");
  {
    TvynHTTP1Client client;
    TvynHTTPProxy_Options* options = client.Proxy();
    options->SetEnabled(true);
    options->SetProxyType(pxyHTTP);
    options->SetHost(u"127.0.0.1");
    options->SetPort(proxy.Port());
    client.LogOptions()->SetFileName(FromUtf8(path));
    client.SetLog(true);
    TMemoryStream received;
    client.Get(u"http://origin.test:8080/", &received);
    EXPECT_EQ(Str(received), "ok");
  }
  EXPECT_TRUE(proxy.Join());
  const std::vector<TLogEntry> entries = ParseTrafficLog(ReadWholeFile(path));
  EXPECT_EQ(LogShape(entries),
            (std::vector<std::string>{"Sent", "Recv", "Stat Connected.", "Sent", "Recv", "Stat Disconnected."}));
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[0].Data, connect);
  EXPECT_EQ(entries[1].Data, established);
}

TEST(TrafficLog, TLSRequestIsLoggedInPlainBytes) {
  const test::TTestCertificates& certs = test::TTestCertificates::Get();
  ASSERT_TRUE(certs.Ok);
  test::TOpenSSLServer server({"-www"});
  ASSERT_TRUE(server.Ready());
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string path = folder.File("tls.log");
  String page;
  {
    TvynHTTP1Client client;
    client.TLSOptions()->SetVerifyCertificate(true);
    client.TLSOptions()->SetRootCertFile(FromUtf8(certs.CACert));
    client.LogOptions()->SetFileName(FromUtf8(path));
    client.SetLog(true);
    page = client.Get(FromUtf8("https://localhost:" + std::to_string(server.Port()) + "/"));
  }
  const std::vector<TLogEntry> entries = ParseTrafficLog(ReadWholeFile(path));
  EXPECT_EQ(LogShape(entries), WholeExchange);
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[1].Data.rfind("GET / HTTP/1.1\r\nHost: localhost:", 0), 0u) << entries[1].Data;
  const std::string received = JoinedData(entries, "Recv");
  EXPECT_EQ(received.rfind("HTTP/1.0 200 ok\r\n", 0), 0u) << received.substr(0, 64);
  EXPECT_NE(received.find(ToUtf8(page)), std::string::npos);
}

TEST(TrafficLog, AConnectThatFailsLogsOnlyTheClose) {
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string path = folder.File("refused.log");
  TvynHTTP1Client client;
  client.LogOptions()->SetFileName(FromUtf8(path));
  client.SetLog(true);
  EXPECT_THROW(client.Get(FromUtf8("http://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/")),
               EIdSocketError);
  EXPECT_EQ(ReadWholeFile(path), "Stat Disconnected.\r\n");
}

TEST(TrafficLog, AFileThatCannotBeOpenedFailsTheRequestAndTheNextRequestTriesAgain) {
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  test::TNginx nginx;
  nginx.WriteFile("a.txt", "a");
  ASSERT_TRUE(nginx.Start());
  const String url = FromUtf8("http://127.0.0.1:" + std::to_string(nginx.Port()) + "/a.txt");
  TvynHTTP1Client client;
  client.SetLog(true);
  const std::string missing = folder.File("missing/x.log");
  client.LogOptions()->SetFileName(FromUtf8(missing));
  try {
    client.Get(url);
    ADD_FAILURE() << "the request went out without its log";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(ToUtf8(e.Message()), "Cannot create file \"" + missing + "\". No such file or directory");
  }
  // The name is read when a log is made, so the corrected one is taken.
  client.LogOptions()->SetFileName(FromUtf8(folder.File("first.log")));
  EXPECT_EQ(client.Get(url), u"a");
  // Off and on again: a fresh log on the name the options hold now.
  client.SetLog(false);
  client.LogOptions()->SetFileName(FromUtf8(folder.File("second.log")));
  client.SetLog(true);
  EXPECT_EQ(client.Get(url), u"a");
  // Switched off with the connection still open: the log ends without its close.
  EXPECT_EQ(LogShape(ParseTrafficLog(ReadWholeFile(folder.File("first.log")))),
            (std::vector<std::string>{"Stat Connected.", "Sent", "Recv"}));
  EXPECT_EQ(LogShape(ParseTrafficLog(ReadWholeFile(folder.File("second.log"))))[0], "Stat Connected.");
  struct stat st {};
  ASSERT_EQ(::stat(folder.File("second.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace vyn
