// The WebSocket client against real servers (python3-websockets, tests/peers/ws_server.py;
// node's ws, tests/peers/node/ws_echo.mjs; a hostile one, tests/peers/ws_hostile.py; the
// demo server's /ws/echo for deflate-frame), in clear text and over TLS, with and without
// permessage-deflate, straight and through squid's CONNECT tunnel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "vynBuildTree.h"
#include "vynChildProcess.h"
#include "vynDaemon.h"
#include "vynHTTP_JWT_Client.h"
#include "vynNginx.h"
#include "vynOpenSSLPeer.h"
#include "vynRequestSetup.h"
#include "vynSquid.h"
#include "vynStackUse.h"
#include "vynThreads.h"
#include "vynWSServer.h"
#include "vynWebSocket.h"

using namespace vyn;

namespace {

TIdBytesView View(const std::string& AText) { return {reinterpret_cast<const uint8_t*>(AText.data()), AText.size()}; }

std::string Text(TIdBytesView ABytes) { return {reinterpret_cast<const char*>(ABytes.data()), ABytes.size()}; }

// What a connection brought.
struct TSession {
  std::vector<std::pair<TvynWSOpcode, std::string>> Messages;
  std::vector<std::string> Pings, Pongs;
  std::vector<TvynWebSocketClose> Closes;
  std::vector<String> Errors;
  String Extensions, Subprotocol;
  int Opens = 0;
  TvynWebSocketEnd End;
};

// A WebSocket set up for the test servers: the test CA trusted, every wait bounded.
struct TTestSocket {
  TvynWebSocket WS;
  TSession Session;
  explicit TTestSocket(const std::string& AURL) {
    WS.Request().URL = FromUtf8(AURL);
    WS.Client().TLSOptions()->SetVerifyCertificate(true);
    WS.Client().TLSOptions()->SetRootCertFile(FromUtf8(test::TTestCertificates::Get().CACert));
    WS.Client().SetReadTimeout(10000);
    WS.Options().WatchdogMs = 10000;
    WS.OnOpen = [this](const TvynWebSocketOpen& AOpen) {
      ++Session.Opens;
      Session.Extensions = AOpen.Extensions;
      Session.Subprotocol = AOpen.Subprotocol;
    };
    WS.OnMessage = [this](const TvynWebSocketMessage& AMessage) {
      Session.Messages.emplace_back(AMessage.Type, Text(AMessage.Data));
    };
    WS.OnPing = [this](TIdBytesView APayload) { Session.Pings.push_back(Text(APayload)); };
    WS.OnPong = [this](TIdBytesView APayload) { Session.Pongs.push_back(Text(APayload)); };
    WS.OnClose = [this](const TvynWebSocketClose& AClose) { Session.Closes.push_back(AClose); };
    WS.OnError = [this](const TvynWebSocketError& AError) { Session.Errors.push_back(AError.Message); };
  }
  const TSession& Run() {
    Session.End = WS.Run();
    return Session;
  }
  // Sends AMessages once open and closes once as many came back.
  void EchoThenClose(const std::vector<std::pair<TvynWSOpcode, std::string>>& AMessages) {
    WS.OnOpen = [this, &AMessages](const TvynWebSocketOpen& AOpen) {
      Session.Extensions = AOpen.Extensions;
      for (const auto& [type, data] : AMessages) {
        if (type == wsoText)
          WS.SendText(View(data));
        else
          WS.SendBinary(View(data));
      }
    };
    WS.OnMessage = [this, &AMessages](const TvynWebSocketMessage& AMessage) {
      Session.Messages.emplace_back(AMessage.Type, Text(AMessage.Data));
      if (Session.Messages.size() == AMessages.size()) WS.Close(wscNormal, u"thanks");
    };
  }
};

std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

std::string Large(size_t ASize) {
  std::string text;
  text.reserve(ASize);
  for (size_t i = 0; text.size() < ASize; ++i) text += "line " + std::to_string(i) + " of a large message\n";
  text.resize(ASize);
  return text;
}

}  // namespace

// Every kind of message comes back as sent, whichever server (python3-websockets, node's
// ws), transport and compression.
TEST(WebSocket, EchoesTextBinaryAndLargeMessagesOverEachTransport) {
  const test::TTestCertificates& certs = test::TTestCertificates::Get();
  ASSERT_TRUE(certs.Ok);
  const std::vector<std::pair<TvynWSOpcode, std::string>> sent = {
      {wsoText, "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80"},
      {wsoBinary, AllBytes()},
      {wsoText, ""},
      {wsoBinary, Large(1 << 20)},
      {wsoText, Large(300000)},
  };
  for (const std::string script : {"ws_server.py", "ws_echo.mjs"}) {
    for (bool tls : {false, true}) {
      for (bool compress : {false, true}) {
        SCOPED_TRACE(script + (tls ? " wss" : " ws") + (compress ? " compressed" : ""));
        std::vector<std::string> args;
        if (tls) args = {"--tls", certs.ServerCert, certs.ServerKey};
        if (script == "ws_echo.mjs") args.push_back("--deflate");
        test::TWSServer server(args, script);
        ASSERT_TRUE(server.Start());
        TTestSocket socket(server.Base() + "/echo");
        socket.WS.Options().Compress = compress;
        socket.WS.Options().CompressionLevel = script == "ws_echo.mjs" ? 1 : -1;  // the fastest, and the default
        socket.WS.Options().FragmentSize = 100000;  // the large ones go in fragments
        socket.EchoThenClose(sent);
        const TSession& session = socket.Run();
        EXPECT_EQ(session.End.Reason, wseClosed) << ToUtf8(session.End.Message);
        ASSERT_EQ(session.Messages.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
          EXPECT_EQ(session.Messages[i].first, sent[i].first) << i;
          EXPECT_TRUE(session.Messages[i].second == sent[i].second) << i;
        }
        EXPECT_EQ(session.Extensions.find(u"permessage-deflate") != String::npos, compress);
        ASSERT_EQ(session.Closes.size(), 1u);
        EXPECT_EQ(session.Closes[0].Code, wscNormal);
        EXPECT_FALSE(session.Closes[0].ByServer);
      }
    }
  }
}

// What the server does shows as it did it: its close with code and reason, a feed of
// messages in order, its ping, a drop without a close, a silence the watchdog ends.
TEST(WebSocket, ReportsWhatTheServerDid) {
  test::TWSServer server;
  ASSERT_TRUE(server.Start());
  {
    TTestSocket socket(server.Base() + "/close?code=4001");
    const TSession& session = socket.Run();
    EXPECT_EQ(session.End.Reason, wseClosed);
    ASSERT_EQ(session.Closes.size(), 1u);
    EXPECT_EQ(session.Closes[0].Code, 4001);
    EXPECT_EQ(session.Closes[0].Reason, u"bye");
    EXPECT_TRUE(session.Closes[0].ByServer);
  }
  {
    TTestSocket socket(server.Base() + "/feed?n=200");
    const TSession& session = socket.Run();
    ASSERT_EQ(session.Messages.size(), 200u);
    for (size_t i = 0; i < 200; ++i) EXPECT_EQ(session.Messages[i].second, "message " + std::to_string(i));
    ASSERT_EQ(session.Closes.size(), 1u);
    EXPECT_EQ(session.Closes[0].Reason, u"done");
  }
  {
    // The server's ping is answered and shown; ours come back as pongs.
    TTestSocket socket(server.Base() + "/ping");
    socket.WS.Options().PingIntervalMs = 20;
    socket.WS.OnPong = [&](TIdBytesView) {
      if (socket.Session.Pongs.size() < 3) socket.Session.Pongs.emplace_back();
      if (socket.Session.Pongs.size() == 3) socket.WS.Close();
    };
    const TSession& session = socket.Run();
    EXPECT_EQ(session.Pings, std::vector<std::string>{"are you there"});
    EXPECT_EQ(session.Pongs.size(), 3u);
    EXPECT_EQ(session.End.Reason, wseClosed);
  }
  {
    TTestSocket socket(server.Base() + "/drop");
    const TSession& session = socket.Run();
    EXPECT_EQ(session.Messages.size(), 1u);
    EXPECT_EQ(session.End.Reason, wseLost) << ToUtf8(session.End.Message);
  }
  {
    TTestSocket socket(server.Base() + "/silent");
    socket.WS.Options().WatchdogMs = 300;
    const auto start = std::chrono::steady_clock::now();
    const TSession& session = socket.Run();
    EXPECT_EQ(session.End.Reason, wseFailed);
    EXPECT_EQ(session.End.Message, u"no frame from the server for 0.300 s: the connection looks dead");
    EXPECT_LT(test::MsSince(start), 3000);
  }
}

// The handshake carries the request's own lines and the token source's; a connection that cannot be made says
// where; reconnecting makes a new connection after each drop.
TEST(WebSocket, HandshakeLinesFailuresAndReconnecting) {
  test::TWSServer server({"--subprotocol", "chat.v2"});
  ASSERT_TRUE(server.Start());
  {
    TTestSocket socket(server.Base() + "/headers");
    socket.WS.Request().Subprotocols = {u"chat.v1", u"chat.v2"};
    socket.WS.Request().Origin = u"https://app.example";
    socket.WS.Client().Request().CustomHeaders().SetValues(u"X-Token", u"t0k3n");
    // A token source signs the handshake as any request of the component.
    TvynHTTPComponentClient_JWT jwt;
    jwt.JWTOptions()->Header()->Setalg(jwtHS256);
    jwt.JWTOptions()->Algorithms()->HS()->SetSecret(u"secret");
    socket.WS.Client().Authentication()->Token()->SetJWT(&jwt);
    TScopeExit dropSource([&] { socket.WS.Client().Authentication()->Token()->SetJWT(nullptr); });
    socket.WS.OnMessage = [&](const TvynWebSocketMessage& AMessage) {
      socket.Session.Messages.emplace_back(AMessage.Type, Text(AMessage.Data));
      socket.WS.Close();
    };
    const TSession& session = socket.Run();
    ASSERT_EQ(session.Messages.size(), 1u);
    const std::string& headers = session.Messages[0].second;
    for (const char* line : {"\"Origin\": \"https://app.example\"", "\"Sec-WebSocket-Protocol\": \"chat.v1, chat.v2\"",
                             "\"X-Token\": \"t0k3n\"", "\"Sec-WebSocket-Version\": \"13\"",
                             "\"Authorization\": \"Bearer ey"})
      EXPECT_NE(headers.find(line), std::string::npos) << line << " in " << headers;
    EXPECT_EQ(session.Subprotocol, u"chat.v2");
    // The component is left as it was for its next request.
    EXPECT_EQ(socket.WS.Client().Request().CustomHeaders().Values(u"Upgrade"), u"");
    EXPECT_EQ(socket.WS.Client().Request().CustomHeaders().Values(u"X-Token"), u"t0k3n");
  }
  {
    TTestSocket socket("ws://127.0.0.1:1/echo");
    const TSession& session = socket.Run();
    EXPECT_EQ(session.End.Reason, wseFailed);
    EXPECT_EQ(session.End.Message.rfind(u"cannot connect to 127.0.0.1 port 1: Connection refused", 0), 0u)
        << ToUtf8(session.End.Message);
  }
  {
    TTestSocket socket("ftp://127.0.0.1/x");
    EXPECT_EQ(socket.Run().End.Message, u"A WebSocket URL begins with ws:// or wss://, not \"ftp://127.0.0.1/x\".");
  }
  {
    TTestSocket socket(server.Base() + "/drop");
    socket.WS.Options().Reconnect = true;
    socket.WS.Options().RetryMs = 10;
    int reconnects = 0;
    socket.WS.OnReconnect = [&](int, int64_t) {
      if (++reconnects == 3) socket.WS.Abort();
    };
    const TSession& session = socket.Run();
    EXPECT_EQ(session.Opens, 3);
    EXPECT_EQ(session.Messages.size(), 3u);
    EXPECT_EQ(session.End.Reason, wseClosed);
  }
}

// ws:// and wss:// both go through an HTTP proxy's tunnel (squid) and a SOCKS 5 proxy
// (microsocks), signed in to each.
TEST(WebSocket, ThroughConnectAndSocksProxies) {
  const test::TTestCertificates& certs = test::TTestCertificates::Get();
  test::TSquid squid(false);
  ASSERT_TRUE(squid.Start());
  test::TDaemon socks("microsocks");
  const uint16_t socksPort = test::TDaemon::ReservePort();
  ASSERT_TRUE(socks.Start({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socksPort), "-u", "bob", "-P",
                           "pw123"},
                          socksPort));
  const struct {
    TwsProxy Type;
    uint16_t Port;
    const char16_t* User;
    const char16_t* Password;
  } proxies[] = {{pxyHTTP, squid.Port(), u"alice", u"s3cret"}, {pxySocks5, socksPort, u"bob", u"pw123"}};
  for (const auto& p : proxies) {
    for (bool tls : {false, true}) {
      SCOPED_TRACE(std::to_string(p.Type) + (tls ? " wss" : " ws"));
      std::vector<std::string> args;
      if (tls) args = {"--tls", certs.ServerCert, certs.ServerKey};
      test::TWSServer server(args);
      ASSERT_TRUE(server.Start());
      TTestSocket socket(server.Base() + "/feed?n=2");
      TvynHTTPProxy_Options* proxy = socket.WS.Client().Proxy();
      proxy->SetEnabled(true);
      proxy->SetProxyType(p.Type);
      proxy->SetHost(u"127.0.0.1");
      proxy->SetPort(p.Port);
      proxy->SetUsername(p.User);
      proxy->SetPassword(p.Password);
      const TSession& session = socket.Run();
      EXPECT_EQ(session.Messages.size(), 2u) << ToUtf8(session.End.Message);
      EXPECT_EQ(session.End.Reason, wseClosed);
    }
  }
  EXPECT_NE(squid.AccessLog().find("CONNECT"), std::string::npos);
}

// A server that breaks the protocol ends the connection with the close code its fault
// calls for, sent to it before the connection goes; a wrong handshake is refused before
// any frame. Memory stays bounded: a message, a frame or a compressed message past the
// limits is refused before it is held.
TEST(WebSocket, HostileServersEndWithTheRightCloseCode) {
  test::TWSServer server({}, "ws_hostile.py");
  ASSERT_TRUE(server.Start());
  const struct {
    const char* Path;
    TvynWebSocketEndReason Reason;
    const char16_t* Message;  // the start of the end's message
    const char* Sent;         // what the server saw of the client's close: "CLOSE <code>" or "GONE"
  } cases[] = {
      {"/masked", wseProtocol, u"A frame from the server is masked. (closed with 1002)", "CLOSE /masked 1002"},
      {"/bad-utf8", wseProtocol, u"A text message is not valid UTF-8 (at byte 4 of the message). (closed with 1007)",
       "CLOSE /bad-utf8 1007"},
      {"/bad-utf8-fragments", wseProtocol, u"A text message is not valid UTF-8 (at byte 5 of the message).",
       "CLOSE /bad-utf8-fragments 1007"},
      {"/bad-close-code", wseProtocol, u"A close frame has the invalid close code 1006.", "CLOSE /bad-close-code 1002"},
      {"/one-byte-close", wseProtocol, u"A close frame has a payload of 1 byte", "CLOSE /one-byte-close 1002"},
      {"/reserved-bits", wseProtocol, u"A frame has reserved bits set", "CLOSE /reserved-bits 1002"},
      {"/unknown-opcode", wseProtocol, u"A frame has the unknown opcode 0x3.", "CLOSE /unknown-opcode 1002"},
      {"/interleaved", wseProtocol, u"A new message (opcode 0x2) began before the previous one ended.",
       "CLOSE /interleaved 1002"},
      {"/oversized-frame", wseProtocol, u"A frame of 1099511627776 bytes exceeds the frame size limit",
       "CLOSE /oversized-frame 1009"},
      {"/big-message", wseProtocol, u"A message exceeds the message size limit of 1048576 bytes.",
       "CLOSE /big-message 1009"},
      {"/bomb", wseProtocol, u"A message exceeds the message size limit of 1048576 bytes.", "CLOSE /bomb 1009"},
      {"/long-ping", wseProtocol, u"A control frame (opcode 0x9) has a payload of 126 bytes", "CLOSE /long-ping 1002"},
      {"/fragmented-ping", wseProtocol, u"A control frame (opcode 0x9) is fragmented.", "CLOSE /fragmented-ping 1002"},
      {"/no-close-answer", wseFailed, u"The server did not answer the close within 0.300 s.",
       "CLOSE /no-close-answer 1000"},
      {"/ping-flood", wseClosed, u"", "CLOSE /ping-flood 1000"},
      {"/wrong-accept", wseRefused, u"The server's Sec-WebSocket-Accept \"MDEyMzQ1Njc4OWFiY2RlZmdoaWo=\" does not match",
       "GONE /wrong-accept"},
      {"/unoffered-extension", wseRefused, u"The server answered with the extension \"x-unknown\", which was not offered.",
       "GONE /unoffered-extension"},
      {"/no-upgrade", wseRefused, u"The server's handshake answer lacks \"Upgrade: websocket\".", "GONE /no-upgrade"},
      // The close inside the header block leaves the Upgrade line cut.
      {"/truncated-handshake", wseRefused, u"The server's handshake answer lacks \"Upgrade: websocket\".", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    TTestSocket socket(server.Base() + c.Path);
    socket.WS.Options().MaxMessageSize = 1 << 20;
    // Only the server that never answers waits out its time: the others answer once they
    // have read what came before (the flood's pongs, slow to unmask in python).
    socket.WS.Options().CloseTimeoutMs = std::string(c.Path) == "/no-close-answer" ? 300 : 10000;
    socket.WS.Options().Compress = std::string(c.Path) == "/bomb";
    // A message that gets through is answered with a close, as a client done would.
    socket.WS.OnMessage = [&](const TvynWebSocketMessage& AMessage) {
      socket.Session.Messages.emplace_back(AMessage.Type, Text(AMessage.Data));
      socket.WS.Close();
    };
    const TSession& session = socket.Run();
    EXPECT_EQ(session.End.Reason, c.Reason) << ToUtf8(session.End.Message);
    EXPECT_EQ(session.End.Message.rfind(c.Message, 0), 0u) << ToUtf8(session.End.Message);
    if (*c.Sent) {
      EXPECT_TRUE(server.WaitForOutput(c.Sent)) << server.Output();
    }
  }
}

// nginx in front, over TLS with a client certificate asked for and behind Basic, through
// either TLS provider: the handshake answers the challenge with the component's
// credentials and compression passes through the proxy; without credentials the 401
// refuses the connection; a redirect of the handshake is followed only when asked.
TEST(WebSocket, ThroughNginxWithClientCertificateAndBasic) {
  const test::TTestCertificates& certs = test::TTestCertificates::Get();
  test::TWSServer server;
  ASSERT_TRUE(server.Start());
  test::TNginx nginx;
  nginx.UseTLS(certs.ServerCert, certs.ServerKey, certs.CACert);
  nginx.WriteFile("htpasswd", "user:{PLAIN}secret\n");
  nginx.AddServerConfig("location /ws/ { auth_basic \"test\"; auth_basic_user_file " + nginx.Root() +
                        "/htpasswd; proxy_pass http://127.0.0.1:" + std::to_string(server.Port()) +
                        "/; proxy_http_version 1.1; proxy_set_header Upgrade $http_upgrade; "
                        "proxy_set_header Connection upgrade; }\n"
                        "location = /old { return 301 /ws/echo; }\n"
                        "location = /old-ws { return 302 wss://localhost:$server_port/ws/echo; }");
  ASSERT_TRUE(nginx.Start());
  const std::string at = "wss://localhost:" + std::to_string(nginx.Port());
  for (TwsTLSIOHandler provider : {iohOpenSSL, iohSChannel}) {
    SCOPED_TRACE(provider == iohOpenSSL ? "OpenSSL" : "platform");
    auto setUp = [&](TTestSocket& ASocket, bool ASignIn) {
      ASocket.WS.Client().TLSOptions()->SetIOHandler(provider);
      // The platform provider takes the certificate with its key as PKCS#12.
      if (provider == iohOpenSSL) {
        ASocket.WS.Client().TLSOptions()->SetCertFile(FromUtf8(certs.ClientCert));
        ASocket.WS.Client().TLSOptions()->SetKeyFile(FromUtf8(certs.ClientKey));
      } else {
        ASocket.WS.Client().TLSOptions()->SetCertFile(FromUtf8(certs.ClientP12));
        ASocket.WS.Client().TLSOptions()->SetPassword(u"secret");
        // It trusts its certificate stores, not a root file (its own tests set those up).
        ASocket.WS.Client().TLSOptions()->SetVerifyCertificate(false);
      }
      if (ASignIn) UseCredentials(ASocket.WS.Client(), {true, u"user", true, u"secret"});
      ASocket.WS.OnOpen = [&ASocket](const TvynWebSocketOpen& AOpen) {
        ASocket.Session.Extensions = AOpen.Extensions;
        ASocket.WS.SendText(u"through nginx");
      };
      ASocket.WS.OnMessage = [&ASocket](const TvynWebSocketMessage& AMessage) {
        ASocket.Session.Messages.emplace_back(AMessage.Type, Text(AMessage.Data));
        ASocket.WS.Close();
      };
    };
    {
      TTestSocket socket(at + "/ws/echo");
      setUp(socket, true);
      socket.WS.Options().Compress = true;
      const TSession& session = socket.Run();
      ASSERT_EQ(session.Messages.size(), 1u) << ToUtf8(session.End.Message) << nginx.ErrorLog();
      EXPECT_EQ(session.Messages[0].second, "through nginx");
      EXPECT_NE(session.Extensions.find(u"permessage-deflate"), String::npos);
      EXPECT_EQ(session.End.Reason, wseClosed);
    }
    {
      TTestSocket socket(at + "/ws/echo");
      setUp(socket, false);
      const TSession& session = socket.Run();
      EXPECT_EQ(session.End.Reason, wseRefused);
      EXPECT_EQ(session.End.Message, u"HTTP/1.1 401 Unauthorized (" + FromUtf8(at) + u"/ws/echo)");
    }
    for (const char* old : {"/old", "/old-ws"}) {
      for (bool follow : {false, true}) {
        SCOPED_TRACE(old);
        TTestSocket socket(at + old);
        setUp(socket, true);
        socket.WS.Options().FollowRedirects = follow;
        const TSession& session = socket.Run();
        if (follow) {
          EXPECT_EQ(session.Messages.size(), 1u) << ToUtf8(session.End.Message);
        } else {
          EXPECT_EQ(session.End.Reason, wseRefused);
          EXPECT_NE(session.End.Message.find(u" Moved"), String::npos) << ToUtf8(session.End.Message);
        }
      }
    }
  }
}

// Sending from several threads at once while the connection's thread reads: every
// message arrives, each thread's in its order. Abort from another thread ends a silent
// connection at once, and a handler may delete its WebSocket.
TEST(WebSocket, SendsFromAnyThreadAndEndsAtOnce) {
  test::TWSServer server;
  ASSERT_TRUE(server.Start());
  {
    TTestSocket socket(server.Base() + "/echo");
    socket.WS.Options().MaxSendQueue = 4096;  // senders wait for the connection's thread
    std::mutex lock;
    std::condition_variable changed;
    bool open = false, ended = false;
    std::vector<std::string> received;
    socket.WS.OnOpen = [&](const TvynWebSocketOpen&) {
      std::lock_guard guard(lock);
      open = true;
      changed.notify_all();
    };
    socket.WS.OnMessage = [&](const TvynWebSocketMessage& AMessage) {
      std::lock_guard guard(lock);
      received.push_back(Text(AMessage.Data));
      if (received.size() == 2000) socket.WS.Close();
    };
    socket.WS.OnEnd = [&](const TvynWebSocketEnd& AEnd) {
      std::lock_guard guard(lock);
      socket.Session.End = AEnd;
      ended = true;
      changed.notify_all();
    };
    socket.WS.Open();
    {
      std::unique_lock guard(lock);
      ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return open; }));
    }
    std::vector<std::thread> senders;
    for (char name : {'a', 'b'})
      senders.emplace_back([&, name] {
        for (int i = 0; i < 1000; ++i) socket.WS.SendText(View(std::string(1, name) + std::to_string(i)));
      });
    for (std::thread& t : senders) t.join();
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return ended; }));
    EXPECT_EQ(socket.Session.End.Reason, wseClosed) << ToUtf8(socket.Session.End.Message);
    ASSERT_EQ(received.size(), 2000u);
    int next[2] = {0, 0};
    for (const std::string& m : received) {
      const int who = m[0] - 'a';
      EXPECT_EQ(m.substr(1), std::to_string(next[who]++));
    }
  }
  {
    TTestSocket socket(server.Base() + "/silent");
    std::atomic<bool> open{false};
    socket.WS.OnOpen = [&](const TvynWebSocketOpen&) { open = true; };
    std::thread aborter([&] {
      while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      socket.WS.Abort();
    });
    const auto start = std::chrono::steady_clock::now();
    const TSession& session = socket.Run();
    aborter.join();
    EXPECT_EQ(session.End.Reason, wseClosed);
    EXPECT_LT(test::MsSince(start), 2000);
  }
  {
    auto* ws = new TvynWebSocket;
    ws->Request().URL = FromUtf8(server.Base() + "/feed?n=5");
    int messages = 0;
    bool ended = false;
    ws->OnMessage = [&](const TvynWebSocketMessage&) {
      if (++messages == 2) delete ws;
    };
    ws->OnEnd = [&](const TvynWebSocketEnd&) { ended = true; };
    ws->Run();
    EXPECT_EQ(messages, 2);
    EXPECT_FALSE(ended);
  }
}

// The handlers run on a thread with a main thread's stack, or the one the options give:
// a handler with a megabyte of locals works.
TEST(WebSocket, HandlersHaveTheStackAskedFor) {
  test::TWSServer server;
  ASSERT_TRUE(server.Start());
  for (size_t asked : {size_t(0), size_t(12) << 20}) {
    SCOPED_TRACE(asked);
    TvynWebSocket ws;
    ws.Request().URL = FromUtf8(server.Base() + "/feed?n=1");
    ws.Options().StackSize = asked;
    size_t stack = 0;
    int used = -1;
    std::promise<void> ended;
    ws.OnMessage = [&](const TvynWebSocketMessage&) {
      stack = test::OwnStackSize();
      used = test::UseStack<1 << 20>();
    };
    ws.OnEnd = [&](const TvynWebSocketEnd&) { ended.set_value(); };
    ws.Open();
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_GE(stack, asked ? asked : kDefaultThreadStackSize);
    EXPECT_EQ(used, 0);
  }
}

// libwebsockets' test server, in clear text and over TLS: its counting subprotocol
// streams numbers, its mirror sends each message back to every client, the sender too.
// It accepts no compression: the offer goes unanswered and messages go as they are.
TEST(WebSocket, LibwebsocketsTestServer) {
  const test::TTestCertificates& certs = test::TTestCertificates::Get();
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    test::TDaemon lws("libwebsockets-test-server");
    const uint16_t port = test::TDaemon::ReservePort();
    std::vector<std::string> args = {"libwebsockets-test-server", "--port=" + std::to_string(port)};
    if (tls) args.insert(args.end(), {"-s", "-C", certs.ServerCert, "-K", certs.ServerKey});
    ASSERT_TRUE(lws.Start(args, port));
    const std::string base = std::string(tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port) + "/";
    {
      TTestSocket socket(base);
      socket.WS.Request().Subprotocols = {u"dumb-increment-protocol"};
      socket.WS.OnMessage = [&](const TvynWebSocketMessage& AMessage) {
        socket.Session.Messages.emplace_back(AMessage.Type, Text(AMessage.Data));
        if (socket.Session.Messages.size() == 20) socket.WS.Close();
      };
      const TSession& session = socket.Run();
      EXPECT_EQ(session.Subprotocol, u"dumb-increment-protocol");
      ASSERT_EQ(session.Messages.size(), 20u) << ToUtf8(session.End.Message);
      const int first = std::stoi(session.Messages[0].second);
      for (int i = 0; i < 20; ++i) EXPECT_EQ(session.Messages[i].second, std::to_string(first + i));
      EXPECT_EQ(session.End.Reason, wseClosed);
    }
    {
      TTestSocket socket(base);
      socket.WS.Request().Subprotocols = {u"lws-mirror-protocol"};
      socket.WS.Options().Compress = true;
      socket.WS.OnOpen = [&](const TvynWebSocketOpen& AOpen) {
        socket.Session.Extensions = AOpen.Extensions;
        socket.WS.SendText(u"mirror \u00e9 1");
        socket.WS.SendText(u"mirror 2");
      };
      socket.WS.OnMessage = [&](const TvynWebSocketMessage& AMessage) {
        socket.Session.Messages.emplace_back(AMessage.Type, Text(AMessage.Data));
        if (socket.Session.Messages.size() == 2) socket.WS.Close();
      };
      const TSession& session = socket.Run();
      ASSERT_EQ(session.Messages.size(), 2u) << ToUtf8(session.End.Message);
      EXPECT_EQ(session.Messages[0].second, "mirror \xC3\xA9 1");
      EXPECT_EQ(session.Messages[1].second, "mirror 2");
      EXPECT_EQ(session.Extensions, u"");
    }
  }
}

// The demo server's /ws/echo takes deflate-frame when the client offers no
// permessage-deflate: every message comes back as sent, the client's fragments each
// compressed on its own both with the window kept and without it, over small windows
// too. The echo of a megabyte of words comes compressed, within a frame limit it would
// pass uncompressed. Offered after permessage-deflate, deflate-frame is passed over.
TEST(WebSocket, DeflateFrameWithTheDemoServer) {
  // Over http only: the server then makes no certificate.
  test::TChildProcess demo(VYN_SSE_DEMO_SERVER, {"--http-port", "0", "--no-https"});
  ASSERT_TRUE(demo.Started()) << demo.StartError();
  ASSERT_TRUE(demo.WaitForOutput("Ctrl-C stops", 10000)) << demo.Output();
  std::smatch port;
  const std::string out = demo.Stdout();
  ASSERT_TRUE(std::regex_search(out, port, std::regex("ws://127\\.0\\.0\\.1:([0-9]+)/ws/echo"))) << out;
  const std::string url = "ws://127.0.0.1:" + port[1].str() + "/ws/echo";

  const std::vector<std::pair<TvynWSOpcode, std::string>> sent = {
      {wsoText, "h\xC3\xA9llo \xE2\x9C\x93"}, {wsoBinary, AllBytes()}, {wsoText, ""},
      {wsoText, Large(1 << 20)},             {wsoBinary, Large(300000)}, {wsoText, "h\xC3\xA9llo \xE2\x9C\x93"},
  };
  const struct {
    const char* Name;
    bool PerMessage;
    bool NoContextTakeover;
    int WindowBits;  // 0: not asked
    const char16_t* Extensions;
  } cases[] = {
      {"deflate-frame", false, false, 0, u"deflate-frame"},
      {"deflate-frame without context takeover, windows of 9 bits", false, true, 9, u"deflate-frame"},
      {"permessage-deflate first", true, false, 0, u"permessage-deflate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestSocket socket(url);
    TvynWebSocketOptions& options = socket.WS.Options();
    options.Compress = true;
    options.Deflate.PerFrame = true;
    options.Deflate.PerMessage = c.PerMessage;
    options.Deflate.ClientNoContextTakeover = options.Deflate.ServerNoContextTakeover = c.NoContextTakeover;
    options.Deflate.ClientMaxWindowBits = options.Deflate.ServerMaxWindowBits = c.WindowBits;
    // Fragments small enough that a compressed message too would take several.
    options.FragmentSize = 16384;
    options.MaxFrameSize = 512 * 1024;
    socket.EchoThenClose(sent);
    const TSession& session = socket.Run();
    EXPECT_EQ(session.End.Reason, wseClosed) << ToUtf8(session.End.Message);
    EXPECT_EQ(session.Extensions, c.Extensions);
    ASSERT_EQ(session.Messages.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(session.Messages[i].first, sent[i].first) << i;
      EXPECT_TRUE(session.Messages[i].second == sent[i].second) << i;
    }
    ASSERT_EQ(session.Closes.size(), 1u);
    EXPECT_EQ(session.Closes[0].Code, wscNormal);
  }
}
