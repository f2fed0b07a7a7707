// Every wait for the peer over TLS ends within its time-out: a server that goes silent
// after the handshake (TLS 1.3 still sends its session tickets then), one that sends
// the first bytes of a record and stops, and one that never answers the handshake;
// through the handler, the HTTP component and ssecat.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "vynBuildTree.h"
#include "vynChildProcess.h"
#include "vynHTTP.h"
#include "vynIdSSLOpenSSL.h"
#include "vynIdSocketHandle.h"
#include "vynLoopbackPeer.h"
#include "vynOpenSSLPeer.h"

namespace vyn {
namespace {

using test::TTestCertificates;

enum class TStall { Silence, PartOfARecord };

// A TLS server of the library's own on 127.0.0.1, in a thread, speaking only AVersion.
// It completes the handshake, answers one request with the head of an event stream
// when asked to, then either sends nothing more or sends the first bytes of an
// application-data record (a header promising 64 bytes, and 10 of them) and nothing
// after. It holds the connection until the client closes it, at most 10 s.
class TStallingTLSServer {
public:
  TStallingTLSServer(TIdSSLVersion AVersion, TStall AStall, bool AAnswerRequest) {
    FListener.AllocateSocket();
    FListener.SetBinding(u"127.0.0.1", 0);
    FListener.Bind();
    FListener.Listen(4);
    FThread = std::thread([this, AVersion, AStall, AAnswerRequest] {
      const TTestCertificates& c = TTestCertificates::Get();
      TIdSSLIOHandlerSocketOpenSSL s;
      s.SSLOptions()->SetMode(sslmServer);
      s.SSLOptions()->SetSSLVersions({AVersion});
      s.SSLOptions()->SetCertFile(FromUtf8(c.ServerCert));
      s.SSLOptions()->SetKeyFile(FromUtf8(c.ServerKey));
      s.SetPassThrough(false);
      s.SetReadTimeout(10000);
      try {
        s.AcceptConnection(FListener.Handle());
        if (AAnswerRequest) {
          while (!s.ReadLn().empty()) {
          }
          s.Write(String(u"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"));
        }
        const int fd = static_cast<int>(s.Binding()->Handle());
        if (AStall == TStall::PartOfARecord) {
          const char part[] = "\x17\x03\x03\x00\x40" "0123456789";
          ::send(fd, part, sizeof part - 1, MSG_NOSIGNAL);
        }
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 10000);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "server: " << e.what();
      }
    });
  }
  ~TStallingTLSServer() { FThread.join(); }
  uint16_t Port() const { return FListener.Port(); }

private:
  TIdSocketHandle FListener;
  std::thread FThread;
};

struct TStallCase {
  const char* Name;
  TIdSSLVersion Version;
  TStall Stall;
};
const TStallCase kStalls[] = {
    {"TLS 1.3, silent after the handshake", sslvTLSv1_3, TStall::Silence},
    {"TLS 1.3, part of a record", sslvTLSv1_3, TStall::PartOfARecord},
    {"TLS 1.2, silent after the handshake", sslvTLSv1_2, TStall::Silence},
    {"TLS 1.2, part of a record", sslvTLSv1_2, TStall::PartOfARecord},
};

long long MillisecondsSince(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - AStart).count();
}

// Runs ARead; a read still blocked after 6 s has its socket shut down, so that a
// regression ends the test instead of hanging it. The milliseconds ARead took.
long long TimedRead(const std::function<TIdStackSocketHandle()>& ASocket, const std::function<void()>& ARead) {
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const TIdStackSocketHandle socket = ASocket();
    if (!done && socket != Id_INVALID_SOCKET) ::shutdown(static_cast<int>(socket), SHUT_RDWR);
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    ARead();
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  const long long elapsed = MillisecondsSince(start);
  done = true;
  watchdog.join();
  return elapsed;
}

// ARead ends with the read time-out, nothing else.
void ExpectReadTimedOut(const std::function<void()>& ARead) {
  try {
    ARead();
    ADD_FAILURE() << "the read returned";
  } catch (const EIdReadTimeout& e) {
    EXPECT_EQ(e.Message(), u"Read timed out.");
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
}

// The read time-out of the stalled reads. It also bounds the handshake before them, which
// a loaded machine running the sanitizer build may take more than a second to finish.
constexpr int kReadTimeoutMs = 2500;
const std::string kReadTimeoutText = std::to_string(kReadTimeoutMs);

std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL> Client(uint16_t APort, int32_t AReadTimeout) {
  auto h = std::make_unique<TIdSSLIOHandlerSocketOpenSSL>();
  h->SetHost(u"127.0.0.1");
  h->SetPort(APort);
  h->SSLOptions()->SetSSLVersions({sslvTLSv1, sslvTLSv1_1, sslvTLSv1_2, sslvTLSv1_3});
  h->SSLOptions()->SetMode(sslmClient);
  h->SetPassThrough(false);
  h->SetReadTimeout(AReadTimeout);
  return h;
}

TEST(OpenSSLTimeouts, AReadEndsWithinTheReadTimeoutWhateverThePeerLeftUnfinished) {
  for (const TStallCase& c : kStalls) {
    SCOPED_TRACE(c.Name);
    TStallingTLSServer server(c.Version, c.Stall, false);
    // The handshake gets room of its own; only the reads below are timed.
    auto h = Client(server.Port(), 20000);
    h->Open();
    h->SetReadTimeout(kReadTimeoutMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // what the server sent is in
    // A look for data waits for none and finds the connection up.
    const auto look = std::chrono::steady_clock::now();
    EXPECT_TRUE(h->Connected());
    EXPECT_LT(MillisecondsSince(look), 300);
    // A line with its own time-out gives up after it, without an error.
    long long elapsed = TimedRead([&] { return h->Binding()->Handle(); },
                                  [&] { EXPECT_EQ(h->ReadLn(u"\n", 300), u""); });
    EXPECT_TRUE(h->ReadLnTimedout());
    EXPECT_GE(elapsed, 280);
    EXPECT_LT(elapsed, 1000);
    // A read with the handler's time-out fails with the read time-out.
    elapsed = TimedRead([&] { return h->Binding()->Handle(); }, [&] {
      ExpectReadTimedOut([&] {
        TIdBytes got;
        h->ReadBytes(got, 1);
      });
    });
    EXPECT_GE(elapsed, kReadTimeoutMs - 100);
    EXPECT_LT(elapsed, kReadTimeoutMs + 1000);
  }
}

// The peer accepts the connection and never answers the handshake.
TEST(OpenSSLTimeouts, AHandshakeTheServerNeverAnswersEndsWithItsOwnMessage) {
  test::TLoopbackListener silent;  // connections complete in its queue; nobody reads
  auto h = Client(silent.Port(), 1000);
  const auto start = std::chrono::steady_clock::now();
  try {
    h->Open();
    ADD_FAILURE() << "the handshake succeeded";
  } catch (const EIdOSSLConnectError& e) {
    EXPECT_EQ(e.Message(), u"Error connecting with SSL.\r\nThe TLS handshake timed out after 1000 ms.");
  }
  const long long elapsed = MillisecondsSince(start);
  EXPECT_GE(elapsed, 900);
  EXPECT_LT(elapsed, 2000);
}

// The server role: a client that connects and sends nothing.
TEST(OpenSSLTimeouts, AnAcceptedHandshakeTheClientNeverStartsEndsWithItsOwnMessage) {
  TIdSocketHandle listener;
  listener.AllocateSocket();
  listener.SetBinding(u"127.0.0.1", 0);
  listener.Bind();
  listener.Listen(4);
  TIdSocketHandle client;
  client.AllocateSocket();
  client.SetPeer(u"127.0.0.1", listener.Port());
  client.Connect();
  const TTestCertificates& c = TTestCertificates::Get();
  TIdSSLIOHandlerSocketOpenSSL s;
  s.SSLOptions()->SetMode(sslmServer);
  s.SSLOptions()->SetCertFile(FromUtf8(c.ServerCert));
  s.SSLOptions()->SetKeyFile(FromUtf8(c.ServerKey));
  s.SetPassThrough(false);
  s.SetReadTimeout(1000);
  const auto start = std::chrono::steady_clock::now();
  try {
    s.AcceptConnection(listener.Handle());
    ADD_FAILURE() << "the handshake succeeded";
  } catch (const EIdOSSLAcceptError& e) {
    EXPECT_EQ(e.Message(), u"Error accepting connection with SSL.\r\nThe TLS handshake timed out after 1000 ms.");
  }
  const long long elapsed = MillisecondsSince(start);
  EXPECT_GE(elapsed, 900);
  EXPECT_LT(elapsed, 2000);
}

String URLOf(uint16_t APort) { return FromUtf8("https://127.0.0.1:" + std::to_string(APort) + "/sse"); }

TEST(OpenSSLTimeouts, TheComponentsStreamEndsWithTheReadTimeout) {
  for (const TStallCase& c : kStalls) {
    SCOPED_TRACE(c.Name);
    TStallingTLSServer server(c.Version, c.Stall, true);
    TvynHTTP1Client client;
    client.SetReadTimeout(kReadTimeoutMs);
    const long long elapsed = TimedRead(
        [&] {
          auto* handler = dynamic_cast<TIdIOHandlerSocket*>(client.IOHandler());
          return handler && handler->BindingAllocated() ? handler->Binding()->Handle() : Id_INVALID_SOCKET;
        },
        [&] { ExpectReadTimedOut([&] { client.GetSSE(URLOf(server.Port()), u"UTF-8"); }); });
    EXPECT_GE(elapsed, kReadTimeoutMs - 100);
    EXPECT_LT(elapsed, 2 * kReadTimeoutMs);  // the connect and the handshake too
  }
}

TEST(OpenSSLTimeouts, ssecatEndsWithTheReadTimeout) {
  for (const TStallCase& c : kStalls) {
    SCOPED_TRACE(c.Name);
    TStallingTLSServer server(c.Version, c.Stall, true);
    const auto start = std::chrono::steady_clock::now();
    test::TChildProcess cat(VYN_SSECAT, {"-k", "--read-timeout", kReadTimeoutText, ToUtf8(URLOf(server.Port()))});
    EXPECT_EQ(cat.WaitForExit(4 * kReadTimeoutMs), 1) << cat.Stderr();
    const long long elapsed = MillisecondsSince(start);
    EXPECT_EQ(cat.Stderr(), "ssecat: Read timed out.\n");
    EXPECT_GE(elapsed, kReadTimeoutMs - 100);
    EXPECT_LT(elapsed, 2 * kReadTimeoutMs);  // the program's start, connect, handshake and end too
  }
}

// The handshake through ssecat: a server that never answers it.
TEST(OpenSSLTimeouts, ssecatSaysTheHandshakeTimedOut) {
  test::TLoopbackListener silent;
  const std::string port = std::to_string(silent.Port());
  test::TChildProcess cat(VYN_SSECAT, {"-k", "--read-timeout", "1000", "https://127.0.0.1:" + port + "/"});
  EXPECT_EQ(cat.WaitForExit(6000), 1);
  EXPECT_EQ(cat.Stderr(), "ssecat: TLS with 127.0.0.1 port " + port +
                              " failed: Error connecting with SSL. The TLS handshake timed out after 1000 ms.\n");
}

}  // namespace
}  // namespace vyn
