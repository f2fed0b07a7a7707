// The TCP client and the stack handler against real loopback peers.
#include "vynIdTCPClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "vynIdIOHandlerStack.h"
#include "vynIdResourceStrings.h"
#include "vynLoopbackPeer.h"
#include "vynScriptedPeer.h"
#include "vynTestClock.h"
#include "vynRecordingStream.h"

namespace vyn {
namespace {

using test::TScriptedPeer;
using Clock = std::chrono::steady_clock;

using test::MsSince;

// A loopback port with nothing listening on it.
uint16_t ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port field stays zero from the value-initialisation, so the bind asks the system to pick a
  // free loopback port, which getsockname then reads back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The socket is closed before returning, so nothing listens on the port and a connect to it is
  // refused.
  return ntohs(addr.sin_port);
}

using TMemoryWrites = test::TRecordingStream;

// Each test gets a fresh client; statuses holds the status texts in the order OnStatus reported
// them, so tests can compare the whole sequence.
struct TClientFixture : ::testing::Test {
  TIdTCPClient client;
  std::vector<String> statuses;
  void SetUp() override {
    // Only the text is kept; the status code and sender are ignored.
    client.OnStatus = [this](TObject*, TIdStatus, const String& AText) { statuses.push_back(AText); };
  }
  // The peer is started before its port is read and Connect is called, so a listener is there when
  // the client connects; the default host is numeric, which skips the resolving status.
  void ConnectTo(TScriptedPeer& APeer, const String& AHost = u"127.0.0.1") {
    APeer.Start();
    client.SetHost(AHost);
    client.SetPort(APeer.Port());
    client.Connect();
  }
  // Join reports whether the peer finished its script; each error the peer recorded becomes its
  // own non-fatal failure.
  void ExpectPeerDone(TScriptedPeer& APeer) {
    EXPECT_TRUE(APeer.Join());
    for (const auto& e : APeer.Errors()) ADD_FAILURE() << "peer: " << e;
  }
};

TEST_F(TClientFixture, ConnectAndDisconnectReportTheirStatusesOnce) {
  TScriptedPeer peer;
  peer.Expect("GET\r\n").Write("OK\r\n").ReadUntilClose();
  // A host name rather than an address adds the "Resolving hostname" status ahead of the connect
  // statuses.
  ConnectTo(peer, u"localhost");
  EXPECT_TRUE(client.Connected());
  ASSERT_NE(client.IOHandler(), nullptr);
  EXPECT_TRUE(client.ManagedIOHandler());
  // With the handler the client made itself, the socket and the I/O handler are the same object.
  EXPECT_EQ(client.Socket(), client.IOHandler());
  client.IOHandler()->WriteLn(u"GET");
  EXPECT_EQ(client.IOHandler()->ReadLn(), u"OK");
  client.Disconnect();
  // The second Disconnect must add no statuses: the list below has each status exactly once.
  client.Disconnect();
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(statuses, (std::vector<String>{u"Resolving hostname localhost.", u"Connecting to 127.0.0.1.",
                                           u"Connected.", u"Disconnecting.", u"Disconnected."}));
  ExpectPeerDone(peer);
  // Reading after a disconnect finds the connection gone.
  EXPECT_THROW(client.IOHandler()->ReadLn(), EIdConnClosedGracefully);
}

TEST_F(TClientFixture, NumericHostIsNotResolvedAndSecondConnectIsRefused) {
  TScriptedPeer peer;
  peer.Expect("ping\r\n").Write("pong\r\n").ReadUntilClose();
  ConnectTo(peer);
  EXPECT_EQ(statuses, (std::vector<String>{u"Connecting to 127.0.0.1.", u"Connected."}));
  TIdIOHandler* handler = client.IOHandler();
  try {
    // A Connect while connected must raise EIdAlreadyConnected with the resource text and leave
    // the existing handler in place.
    client.Connect();
    FAIL() << "no error";
  } catch (const EIdAlreadyConnected& e) {
    EXPECT_EQ(e.Message(), RSAlreadyConnected);
  }
  // The connection is as it was.
  EXPECT_EQ(client.IOHandler(), handler);
  client.IOHandler()->WriteLn(u"ping");
  EXPECT_EQ(client.IOHandler()->ReadLn(), u"pong");
  client.Disconnect();
  ExpectPeerDone(peer);
}

TEST_F(TClientFixture, MissingHostOrPort) {
  // The host is checked before the port, and neither failure creates a handler.
  EXPECT_THROW(client.Connect(), EIdHostRequired);
  client.SetHost(u"127.0.0.1");
  EXPECT_THROW(client.Connect(), EIdPortRequired);
  EXPECT_EQ(client.IOHandler(), nullptr);
}

TEST_F(TClientFixture, RefusedConnectLeavesNoHandlerAndCanBeRetried) {
  client.SetHost(u"127.0.0.1");
  // ClosedPort gives a port with no listener, so the connect is refused at once.
  client.SetPort(ClosedPort());
  try {
    client.Connect();
    FAIL() << "no error";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10061);
    // The error number and the text are both carried by the exception; the message joins them with
    // CRLF.
    EXPECT_EQ(e.Message(), u"Socket Error # 10061\r\nConnection refused.");
  }
  EXPECT_EQ(client.IOHandler(), nullptr);
  EXPECT_FALSE(client.Connected());
  TScriptedPeer peer;
  // After the refusal the same client must connect normally; this peer only waits for the close.
  peer.ReadUntilClose();
  ConnectTo(peer);
  EXPECT_TRUE(client.Connected());
  client.Disconnect();
  ExpectPeerDone(peer);
}

TEST_F(TClientFixture, ConnectTimeoutEndsOnTimeAndLeavesNothingBehind) {
  test::TFullBacklogListener listener;
  // Descriptor and thread counts are taken first so the test can show the timed-out connect leaves
  // neither an open socket nor a live thread.
  const int fdsBefore = test::OpenFileDescriptorCount();
  const int threadsBefore = test::ThreadCount();
  client.SetHost(u"127.0.0.1");
  client.SetPort(listener.Port());
  // 500 ms; the bounds below (450 to 1500 ms) allow for scheduling slack around that deadline.
  client.SetConnectTimeout(500);
  const auto start = Clock::now();
  try {
    client.Connect();
    FAIL() << "connected through a full listen queue";
  } catch (const EIdConnectTimeout& e) {
    EXPECT_EQ(e.Message(), RSConnectTimeout);
  }
  const int64_t elapsed = MsSince(start);
  EXPECT_GE(elapsed, 450);
  EXPECT_LT(elapsed, 1500);
  EXPECT_EQ(client.IOHandler(), nullptr);
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(test::OpenFileDescriptorCount(), fdsBefore);
  EXPECT_EQ(test::ThreadCount(), threadsBefore);
}

TEST_F(TClientFixture, PositiveConnectTimeoutConnectsThroughTheConnectThread) {
  TScriptedPeer peer;
  peer.Write("hi\n").ReadUntilClose();
  // A positive connect timeout takes the timed connect path; the test checks that path still
  // yields a usable connection.
  client.SetConnectTimeout(2000);
  ConnectTo(peer);
  EXPECT_EQ(client.IOHandler()->ReadLn(), u"hi");
  client.Disconnect();
  ExpectPeerDone(peer);
}

TEST_F(TClientFixture, ReadTimeoutsAreKept) {
  TScriptedPeer peer;
  peer.Write("par").ReadUntilClose();
  // The read timeout set on the client must be copied to the handler it creates on connect.
  client.SetReadTimeout(200);
  ConnectTo(peer);
  TIdIOHandler* io = client.IOHandler();
  EXPECT_EQ(io->ReadTimeout(), 200);
  auto start = Clock::now();
  try {
    TIdBytes b;
    // Ten bytes are asked for but the peer sends only three, so this waits about the 200 ms read
    // timeout and throws.
    io->ReadBytes(b, 10);
    FAIL() << "no time-out";
  } catch (const EIdReadTimeout& e) {
    EXPECT_EQ(e.Message(), RSReadTimeout);
  }
  EXPECT_GE(MsSince(start), 150);
  EXPECT_LT(MsSince(start), 1000);
  // An explicit ReadLn time-out is a deadline for the whole line.
  start = Clock::now();
  // The 100 ms argument overrides the 200 ms setting; on expiry ReadLn returns an empty string and
  // sets ReadLnTimedout instead of throwing.
  EXPECT_EQ(io->ReadLn(u"\n", 100), u"");
  EXPECT_TRUE(io->ReadLnTimedout());
  EXPECT_GE(MsSince(start), 90);
  EXPECT_LT(MsSince(start), 600);
  EXPECT_EQ(io->InputBufferAsString(), u"par");  // nothing lost
  client.Disconnect();
  ExpectPeerDone(peer);
}

TEST_F(TClientFixture, ReadStreamUntilCloseGetsOneWritePerReceive) {
  TScriptedPeer peer;
  // The 80 ms pauses make each write arrive as its own receive.
  peer.Write("one").Pause(80).Write("two").Pause(80).Write("three").Close();
  ConnectTo(peer);
  TMemoryWrites stream;
  // A count of -1 with the last argument true reads until the peer closes; each receive becomes
  // one Write on the stream, recorded by size: 3, 3, 5 for "one", "two", "three".
  client.IOHandler()->ReadStream(&stream, -1, true);
  EXPECT_EQ(stream.Text(), "onetwothree");
  EXPECT_EQ(stream.Writes, (std::vector<int64_t>{3, 3, 5}));
  EXPECT_FALSE(client.Connected());
  ExpectPeerDone(peer);
}

// A handler that has to wait gives its input buffer's room back first, and the receive
// after the wait is a small one; bytes already there, and the bytes after that small
// receive, come in full-size receives.
TEST_F(TClientFixture, AWaitHoldsLittleRoomAndBusyReceivesAreFullSize) {
  const std::string bulk(20000, 'b');
  TScriptedPeer peer;
  peer.Write(bulk).Pause(300).Write(bulk).Close();
  ConnectTo(peer);
  TIdIOHandler& io = *client.IOHandler();
  while (io.InputBuffer()->Size() < 20000) ASSERT_GT(io.FillInputBuffer(true, 5000, true), 0);
  EXPECT_EQ(io.InputBuffer()->Size(), 20000);
  // Removing every byte empties the buffer, yet it still holds its allocation until a wait gives
  // it back.
  io.InputBuffer()->Remove(20000);
  EXPECT_TRUE(io.InputBuffer()->HoldsMemory());
  // The peer pauses: the room goes, the first receive after the wait takes 1 KiB.
  EXPECT_EQ(io.FillInputBuffer(true, 5000, true), 1024);
  // The room is given back during the wait, so the capacity is at most 4096 afterwards.
  EXPECT_LE(io.InputBuffer()->Capacity(), 4096);
  // The rest of the first pause-delimited block, 20000 - 1024 = 18976 bytes, arrives in one
  // full-size receive.
  EXPECT_EQ(io.FillInputBuffer(true, 5000, true), 20000 - 1024);
  client.Disconnect();
  ExpectPeerDone(peer);
}

TEST_F(TClientFixture, PeerCloseWhileCountedDataIsAwaited) {
  TScriptedPeer peer;
  peer.Write("abcd").Close();
  ConnectTo(peer);
  TMemoryWrites stream;
  // Ten bytes are awaited but only four come before the close: the read throws, yet the four bytes
  // already reached the stream.
  EXPECT_THROW(client.IOHandler()->ReadStream(&stream, 10), EIdConnClosedGracefully);
  EXPECT_EQ(stream.Text(), "abcd");
  ExpectPeerDone(peer);
}

TEST_F(TClientFixture, ConnectedStaysTrueUntilBufferedInputIsRead) {
  TScriptedPeer peer;
  peer.Write("last words\n").Close();
  ConnectTo(peer);
  TIdIOHandler* io = client.IOHandler();
  // Waits up to 1000 ms until the line is in the input buffer.
  io->CheckForDataOnSource(1000);
  // Let the close arrive; Connected picks it up but the line is still there.
  for (int i = 0; i < 50 && !io->ClosedGracefully(); ++i) {
    io->FillInputBuffer(false, 20, false);
  }
  EXPECT_TRUE(io->ClosedGracefully());
  // Connected stays true while unread input remains, even after the close has been seen.
  EXPECT_TRUE(client.Connected());
  EXPECT_EQ(io->ReadLn(), u"last words");
  EXPECT_FALSE(client.Connected());
  EXPECT_THROW(io->ReadLn(), EIdConnClosedGracefully);
  ExpectPeerDone(peer);
}

// The peer reads the request and closes with linger 0: a reset and no close before it,
// so the read that waits for the answer fails with the reset, never as a close.
TEST_F(TClientFixture, ResetPeerEndsTheConnection) {
  TScriptedPeer peer;
  peer.Expect("x").Reset();
  ConnectTo(peer);
  // No line ending is added, matching the peer's Expect("x").
  client.IOHandler()->Write(u"x");
  // The peer is joined first, so the reset has already been sent when the read starts.
  ExpectPeerDone(peer);
  try {
    client.IOHandler()->ReadLn();
    FAIL() << "no error";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10054);
    EXPECT_EQ(e.Message(), u"Socket Error # 10054\r\nConnection reset by peer.");
  }
  EXPECT_FALSE(client.Connected());
}

// A reset met by a receive while a line was still buffered (as a check of the
// connection meets it) is told once the line is read: as the reset, not as a close.
TEST_F(TClientFixture, AResetMetWhileBytesAreBufferedIsToldAfterThem) {
  TScriptedPeer peer;
  peer.Write("last words\n").Pause(100).Reset();
  ConnectTo(peer);
  TIdIOHandler* io = client.IOHandler();
  ASSERT_TRUE(io->CheckForDataOnSource(1000));
  for (int i = 0; i < 100 && !io->ClosedGracefully(); ++i) {
    // Connected performs a receive, which is how the reset is met here; up to 100 tries 10 ms
    // apart.
    io->Connected();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The flag reads as a graceful close at this point; the reset only surfaces on the read after
  // the buffered line.
  ASSERT_TRUE(io->ClosedGracefully());
  EXPECT_EQ(io->ReadLn(), u"last words");
  try {
    io->ReadLn();
    FAIL() << "no error";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10054);
  }
  ExpectPeerDone(peer);
}

TEST_F(TClientFixture, CommandLayerReadsMultiLineReplies) {
  TScriptedPeer peer;
  peer.Expect("HELO me\r\n").Write("250-hello\r\n250 ok\r\n").Expect("BAD\r\n").Write("550 no way\r\n").ReadUntilClose();
  ConnectTo(peer);
  // A "250-" line continues the reply and "250 " ends it; SendCmd returns the final code when it
  // is among those allowed.
  EXPECT_EQ(client.SendCmd(u"HELO me", 250), 250);
  // The reply text keeps each line without its code, each line ending in CRLF.
  EXPECT_EQ(client.LastCmdResult().Text().Text(), u"hello\r\nok\r\n");
  try {
    // A code other than the allowed 250 raises EIdReplyRFCError carrying the code and the text
    // after it.
    client.SendCmd(u"BAD", 250);
    FAIL() << "no error";
  } catch (const EIdReplyRFCError& e) {
    EXPECT_EQ(e.ErrorCode(), 550);
    EXPECT_EQ(e.Message(), u"no way");
  }
  client.Disconnect();
  ExpectPeerDone(peer);
}

TEST(TCPConnection, WithoutHandler) {
  TIdTCPConnection connection;
  EXPECT_FALSE(connection.Connected());
  try {
    // With its default argument the check raises a plain EIdException with the not-connected text,
    // not EIdNotConnected, as the catch order enforces.
    connection.CheckForGracefulDisconnect();
    FAIL() << "no error";
  } catch (const EIdNotConnected&) {
    FAIL() << "the graceful-disconnect check raises plain EIdException";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), RSNotConnected);
  }
  // With false the check raises nothing.
  EXPECT_NO_THROW(connection.CheckForGracefulDisconnect(false));
  EXPECT_THROW(connection.SendCmd(u"NOOP"), EIdNotConnected);
  connection.Disconnect();  // nothing to do, nothing reported
}

TEST(TCPConnection, HandlerAndInterceptAssignment) {
  TIdTCPClient client;
  client.SetReadTimeout(2000);
  client.SetHost(u"example.invalid");
  client.SetPort(8080);
  TIdIOHandlerStack handler;
  // Settings made on the client before the handler is assigned are copied into it; a handler
  // supplied from outside is not managed by the client, and its work target becomes the client.
  client.SetIOHandler(&handler);
  EXPECT_EQ(handler.ReadTimeout(), 2000);
  EXPECT_EQ(handler.Host(), u"example.invalid");
  EXPECT_EQ(handler.Port(), 8080);
  EXPECT_FALSE(client.ManagedIOHandler());
  EXPECT_EQ(handler.WorkTarget(), &client);

  TIdConnectionIntercept mine, other;
  client.SetIntercept(&mine);
  EXPECT_EQ(handler.Intercept(), &mine);
  client.SetIntercept(nullptr);  // detaching is always allowed
  EXPECT_EQ(handler.Intercept(), nullptr);
  // Giving the handler its own intercept makes the client's next non-null SetIntercept differ from
  // it, which raises RSInterceptIsDifferent.
  handler.SetIntercept(&other);
  try {
    client.SetIntercept(&mine);
    FAIL() << "no error";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), RSInterceptIsDifferent);
  }
  // Detaching the handler also clears its work target.
  client.SetIOHandler(nullptr);
  EXPECT_EQ(handler.WorkTarget(), nullptr);
  {
    // A handler destroyed elsewhere is forgotten.
    auto temp = std::make_unique<TIdIOHandlerStack>();
    client.SetIOHandler(temp.get());
    // Destroying the assigned handler elsewhere must clear the client's pointer to it.
    temp.reset();
    EXPECT_EQ(client.IOHandler(), nullptr);
  }
  // CreateIOHandler builds a stack handler that the client then manages.
  client.CreateIOHandler();
  ASSERT_NE(client.IOHandler(), nullptr);
  EXPECT_EQ(client.IOHandler()->ClassName(), u"TIdIOHandlerStack");
  EXPECT_TRUE(client.ManagedIOHandler());
}

}  // namespace
}  // namespace vyn
