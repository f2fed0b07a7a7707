/*
 * Tests the SOCKS 4, 4a and 5 client of TIdSocksInfo against a test I/O handler that replays
 * canned proxy replies and records each send. Requests are compared byte for byte, each reply code
 * is mapped to its exception, and closes, silences, resets and deadlines must name the step they
 * interrupted. Further tests cover refusals made before anything is sent, the unused bind and UDP
 * operations, proxy chains and their circular-link check, and copying settings with Assign. Raised
 * turns any exception into "Class: message", or "(none)" when nothing is thrown.
 */
#include "vynIdSocks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vynIdIOHandlerSocket.h"
#include "vynIdStack.h"
#include "vynLoopbackResolver.h"
#include "vynRaised.h"
#include "vynTestIOHandler.h"

namespace vyn {
namespace {

using test::Raised;

using test::TTestIOHandler;

using TOpenHandler = test::TOpenTestIOHandler;

// Username/password authentication is chosen exactly when the user name is non-empty, tested by
// its first character.
TIdSocksInfo& Socks(TIdSocksInfo& AProxy, TSocksVersion AVersion, const char16_t* AUser = u"",
                    const char16_t* APassword = u"") {
  AProxy.SetVersion(AVersion);
  AProxy.SetUsername(AUser);
  AProxy.SetPassword(APassword);
  AProxy.SetAuthentication(*AUser ? saUsernamePassword : saNoAuthentication);
  return AProxy;
}

// The 10-byte SOCKS 5 reply with reply code zero, the byte at index 1, and an IPv4 bound address.
// Other tests change that code byte or cut the reply short.
const std::string kSocks5Granted = std::string("\x05\x00\x00\x01\x7F\x00\x00\x01\x04\x38", 10);

// ---- SOCKS 4 and 4a ---------------------------------------------------------------------------

TEST(Socks4, RequestGoesOutInOnePieceByteForByte) {
  struct TCase {
    TSocksVersion Version;
    const char16_t* Host;
    const char16_t* User;
    std::string Sent;
  };
  const TCase cases[] = {
      {svSocks4, u"127.0.0.1", u"", std::string("\x04\x01\x1F\x90\x7F\x00\x00\x01\x00", 9)},
      // The client resolves a name itself.
      {svSocks4, u"localhost", u"bob", std::string("\x04\x01\x1F\x90\x7F\x00\x00\x01" "bob\x00", 12)},
      // 4a names the target after the user, behind the address 0.0.0.1.
      {svSocks4A, u"localhost", u"bob", std::string("\x04\x01\x1F\x90\x00\x00\x00\x01" "bob\x00localhost\x00", 22)},
      {svSocks4A, u"127.0.0.1", u"", std::string("\x04\x01\x1F\x90\x00\x00\x00\x01\x00" "127.0.0.1\x00", 19)},
      // A name with other than ASCII letters goes in the form it is resolved by.
      {svSocks4A, u"b\u00FCcher.test", u"", std::string("\x04\x01\x1F\x90\x00\x00\x00\x01\x00" "xn--bcher-kva.test\x00", 28)},
  };
  for (const TCase& c : cases) {
    TIdSocksInfo proxy;
    TOpenHandler h;
    // An 8-byte SOCKS 4 reply with 0x5A (90) in its second byte, which grants the request.
    h.AddSegment(std::string("\x00\x5A\x00\x00\x00\x00\x00\x00", 8));
    EXPECT_EQ(Raised([&] { Socks(proxy, c.Version, c.User).Connect(&h, c.Host, 8080); }), "(none)");
    // The whole request must go out in a single send.
    ASSERT_EQ(h.Sends().size(), 1u) << ToUtf8(c.Host);
    EXPECT_EQ(h.WrittenText(), c.Sent) << ToUtf8(c.Host);
  }
}

TEST(Socks4, EveryReplyCodeHasItsErrorAndNothingOfTheReplyRemains) {
  struct TCase {
    uint8_t Code;
    std::string Error;
  };
  const TCase cases[] = {
      {90, "(none)"},
      {91, "EIdSocksRequestFailed: Request rejected or failed."},
      {92, "EIdSocksRequestServerFailed: Request rejected because SOCKS server cannot connect."},
      {93, "EIdSocksRequestIdentFailed: Request rejected because the client program and identd report different user-ids."},
      {0, "EIdSocksUnknownError: Unknown socks error."},
      {0x5B + 10, "EIdSocksUnknownError: Unknown socks error."},
  };
  for (const TCase& c : cases) {
    TIdSocksInfo proxy;
    TOpenHandler h;
    // Splitting the reply, together with the Pending check, shows the whole 8-byte reply is
    // consumed even when its code is an error, so nothing of it is left for the next read.
    h.SetSplit(3);
    h.AddSegment(std::string("\x00", 1) + static_cast<char>(c.Code) + std::string("\x1F\x90\x7F\x00\x00\x01", 6));
    EXPECT_EQ(Raised([&] { Socks(proxy, svSocks4).Connect(&h, u"127.0.0.1", 8080); }), c.Error) << int(c.Code);
    EXPECT_EQ(h.Pending(), 0) << int(c.Code);
  }
}

// A target the proxy cannot be told about fails before anything is sent, naming it.
TEST(Socks4, TargetWithoutIPv4AddressFailsNamingItAndSendsNothing) {
  test::TLoopbackResolver resolver;
  // The name resolves only to an IPv6 address. "missing.test" is not added and does not resolve at
  // all.
  resolver.AddHost("v6only.test", "", "::1");
  for (const char16_t* host : {u"::1", u"v6only.test", u"missing.test"}) {
    TIdSocksInfo proxy;
    TOpenHandler h;
    EXPECT_EQ(Raised([&] { Socks(proxy, svSocks4).Connect(&h, host, 80); }),
              "EIdSocksError: SOCKS 4 reaches IPv4 addresses only, and " + ToUtf8(host) + " has none.");
    EXPECT_TRUE(h.Sends().empty());
  }
  // SOCKS 4a carries names, not IPv6 addresses: what a server would make of one taken
  // for a name is its own guess.
  for (const char16_t* host : {u"::1", u"2001:db8::7", u"::ffff:127.0.0.1"}) {
    TIdSocksInfo proxy;
    TOpenHandler h;
    EXPECT_EQ(Raised([&] { Socks(proxy, svSocks4A).Connect(&h, host, 80); }),
              "EIdSocksError: SOCKS 4 reaches IPv4 addresses only, and " + ToUtf8(host) + " has none.");
    EXPECT_TRUE(h.Sends().empty());
  }
}

// Each failure while the proxy answers says what happened: a close before any byte of
// its first reply is "did not respond", before a later one names the step it answered
// and the one it left unanswered, a close within a reply says how much came, silence is a
// time-out naming the step, a reset is the socket's error. None is the quiet end of a
// stream: the tunnel was never made.
TEST(Socks, FailuresWhileTheProxyAnswersSayWhatHappened) {
  const std::string timeout = "EIdReadTimeout: Read timed out while waiting for the proxy's answer to ";
  struct TCase {
    TSocksVersion Version;
    const char16_t* User;
    std::string Answer;
    // After its answer bytes the fake peer either closes, stays silent until the read times out,
    // or fails the read with error 10054.
    enum { Closes, Silent, Resets } Then;
    std::string Error;
  };
  const TCase cases[] = {
      {svSocks4, u"", "", TCase::Closes, "EIdSocksServerRespondError: Socks server did not respond."},
      {svSocks4, u"", std::string("\x00\x5A\x00", 3), TCase::Closes,
       "EIdSocksServerRespondError: Socks server closed the connection in the middle of its reply (3 of 8 bytes)."},
      {svSocks4A, u"", "", TCase::Silent, timeout + "the SOCKS 4 request."},
      {svSocks5, u"", "", TCase::Closes, "EIdSocksServerRespondError: Socks server did not respond."},
      {svSocks5, u"", std::string("\x05", 1), TCase::Closes,
       "EIdSocksServerRespondError: Socks server closed the connection in the middle of its reply (1 of 2 bytes)."},
      {svSocks5, u"", "", TCase::Silent, timeout + "the SOCKS 5 method negotiation."},
      {svSocks5, u"bob", std::string("\x05\x02", 2), TCase::Silent, timeout + "the SOCKS 5 login."},
      {svSocks5, u"bob", std::string("\x05\x02", 2), TCase::Closes,
       "EIdSocksServerRespondError: Socks server closed the connection after its answer to the SOCKS 5 method "
       "negotiation, without answering the SOCKS 5 login."},
      {svSocks5, u"", std::string("\x05\x00", 2), TCase::Closes,
       "EIdSocksServerRespondError: Socks server closed the connection after its answer to the SOCKS 5 method "
       "negotiation, without answering the SOCKS 5 connect request."},
      {svSocks5, u"bob", std::string("\x05\x02\x01\x00", 4), TCase::Closes,
       "EIdSocksServerRespondError: Socks server closed the connection after its answer to the SOCKS 5 login, "
       "without answering the SOCKS 5 connect request."},
      {svSocks5, u"", std::string("\x05\x00", 2), TCase::Silent, timeout + "the SOCKS 5 connect request."},
      {svSocks5, u"", std::string("\x05\x00", 2) + kSocks5Granted.substr(0, 7), TCase::Closes,
       "EIdSocksServerRespondError: Socks server closed the connection in the middle of its reply (7 of 10 bytes)."},
      {svSocks5, u"", std::string("\x05\x00", 2) + kSocks5Granted.substr(0, 7), TCase::Silent,
       timeout + "the SOCKS 5 connect request."},
      {svSocks5, u"", std::string("\x05\x00\x05", 3), TCase::Resets, "EIdSocketError: Socket Error # 10054\r\nConnection reset by peer."},
      {svSocks4, u"", "", TCase::Resets, "EIdSocketError: Socket Error # 10054\r\nConnection reset by peer."},
  };
  for (const TCase& c : cases) {
    TIdSocksInfo proxy;
    TOpenHandler h;
    h.AddSegment(c.Answer);
    // The peer closes after the queued answer, so reads end once those bytes are used up.
    if (c.Then == TCase::Closes) h.ClosePeer();
    // The read that fails is the first when no answer is queued and the second otherwise, so the
    // reset comes after any answer bytes.
    if (c.Then == TCase::Resets) h.FailRead(c.Answer.empty() ? 0 : 1, 10054);
    EXPECT_EQ(Raised([&] { Socks(proxy, c.Version, c.User, u"pw").Connect(&h, u"127.0.0.1", 80); }), c.Error)
        << int(c.Version) << " " << c.Answer.size();
  }
}

// The time the connection was given ends every wait for a reply, naming the step.
TEST(Socks, ReplyAfterTheConnectionsDeadlineIsAConnectTimeout) {
  TIdSocksInfo proxy;
  TTestIOHandler h;
  h.Open();
  h.AddSegment(std::string("\x05\x00", 2));
  // TickCount64() as the deadline means the time is already up. The queued negotiation answer is
  // still taken, and the wait for the connect reply then ends with EIdConnectTimeout naming that
  // step.
  EXPECT_EQ(Raised([&] { Socks(proxy, svSocks5).Connect(&h, u"127.0.0.1", 80, Id_IPv4, TickCount64()); }),
            "EIdConnectTimeout: Connect timed out while waiting for the proxy's answer to the SOCKS 5 connect request.");
}

// ---- SOCKS 5 ------------------------------------------------------------------------------------

TEST(Socks5, ExchangeByteForByte) {
  struct TCase {
    const char16_t* Host;
    uint16_t Port;
    const char16_t* User;
    const char16_t* Password;
    std::string Replies;
    std::vector<std::string> Sends;
  };
  const TCase cases[] = {
      {u"192.0.2.7", 443, u"", u"", std::string("\x05\x00", 2) + kSocks5Granted,
       {std::string("\x05\x01\x00", 3), std::string("\x05\x01\x00\x01\xC0\x00\x02\x07\x01\xBB", 10)}},
      {u"::1", 80, u"", u"", std::string("\x05\x00", 2) + kSocks5Granted,
       {std::string("\x05\x01\x00", 3),
        std::string("\x05\x01\x00\x04", 4) + std::string(15, '\0') + std::string("\x01\x00\x50", 3)}},
      {u"example.test", 8080, u"bob", u"pw123", std::string("\x05\x02\x01\x00", 4) + kSocks5Granted,
       {std::string("\x05\x01\x02", 3), std::string("\x01\x03" "bob\x05" "pw123", 11),
        std::string("\x05\x01\x00\x03\x0C" "example.test\x1F\x90", 19)}},
      {u"b\u00FCcher.test", 80, u"", u"", std::string("\x05\x00", 2) + kSocks5Granted,
       {std::string("\x05\x01\x00", 3), std::string("\x05\x01\x00\x03\x12" "xn--bcher-kva.test\x00\x50", 25)}},
  };
  for (const TCase& c : cases) {
    TIdSocksInfo proxy;
    TOpenHandler h;
    h.AddSegment(c.Replies);
    // Split 1 makes the handler deliver the replies in small pieces, so each reply has to be read
    // in full regardless of how it arrives.
    h.SetSplit(1);
    EXPECT_EQ(Raised([&] { Socks(proxy, svSocks5, c.User, c.Password).Connect(&h, c.Host, c.Port); }), "(none)");
    std::vector<std::string> sends;
    for (const TIdBytes& s : h.Sends()) sends.emplace_back(s.begin(), s.end());
    EXPECT_EQ(sends, c.Sends) << ToUtf8(c.Host);
  }
}

TEST(Socks5, EveryReplyCodeHasItsError) {
  const std::string errors[] = {
      "(none)",
      "EIdSocksServerGeneralError: General SOCKS server failure.",
      "EIdSocksServerPermissionError: Connection not allowed by ruleset.",
      "EIdSocksServerNetUnreachableError: Network unreachable.",
      "EIdSocksServerHostUnreachableError: Host unreachable.",
      "EIdSocksServerConnectionRefusedError: Connection refused.",
      "EIdSocksServerTTLExpiredError: TTL expired.",
      "EIdSocksServerCommandError: Command not supported.",
      "EIdSocksServerAddressError: Address type not supported.",
      "EIdSocksUnknownError: Unknown socks error.",
  };
  for (int code = 0; code <= 9; ++code) {
    TIdSocksInfo proxy;
    TOpenHandler h;
    std::string reply = kSocks5Granted;
    // Reply codes 1 to 8 each have their own exception; 9, like any undefined code, is unknown.
    reply[1] = static_cast<char>(code);
    h.AddSegment(std::string("\x05\x00", 2) + reply);
    EXPECT_EQ(Raised([&] { Socks(proxy, svSocks5).Connect(&h, u"127.0.0.1", 80); }), errors[code]) << code;
  }
}

TEST(Socks5, NegotiationAndLoginRefusals) {
  struct TCase {
    const char16_t* User;
    std::string Replies;
    std::string Error;
  };
  const TCase cases[] = {
      {u"", std::string("\x05\xFF", 2), "EIdSocksAuthMethodError: Invalid socks authentication method."},
      {u"", std::string("\x05\x02", 2), "EIdSocksAuthMethodError: Invalid socks authentication method."},
      {u"bob", std::string("\x05\x00", 2), "EIdSocksAuthMethodError: Invalid socks authentication method."},
      {u"bob", std::string("\x05\x02\x01\x01", 4), "EIdSocksAuthError: Authentication error to socks server."},
  };
  for (const TCase& c : cases) {
    TIdSocksInfo proxy;
    TOpenHandler h;
    h.AddSegment(c.Replies);
    EXPECT_EQ(Raised([&] { Socks(proxy, svSocks5, c.User, u"pw").Connect(&h, u"127.0.0.1", 80); }), c.Error);
  }
}

// The bound address is read whatever its type, and what the proxy sends after its
// reply is dropped: the target's answer starts clean.
TEST(Socks5, BoundAddressIsReadAndSurplusDropped) {
  const std::string bound[] = {
      std::string("\x01\x7F\x00\x00\x01\x04\x38", 7),
      std::string("\x03\x09" "localhost\x04\x38", 13),
      std::string("\x04", 1) + std::string(16, '\x01') + std::string("\x04\x38", 2),
  };
  for (const std::string& address : bound) {
    for (int split : {0, 1}) {
      TIdSocksInfo proxy;
      TOpenHandler h;
      h.SetSplit(split);
      h.AddSegment(std::string("\x05\x00", 2));
      // The target's "HTTP/1.1 200 OK\r\n" follows the reply in the same segment, as surplus the
      // client must drop.
      h.AddSegment(std::string("\x05\x00\x00", 3) + address + "HTTP/1.1 200 OK\r\n");
      EXPECT_EQ(Raised([&] { Socks(proxy, svSocks5).Connect(&h, u"127.0.0.1", 80); }), "(none)");
      EXPECT_TRUE(h.InputBufferIsEmpty()) << int(address[0]) << " split " << split;
      // Only the surplus that was still on its way remains for the next read.
      EXPECT_EQ(h.Pending(), split == 0 ? 0 : 17) << int(address[0]);
    }
  }
  TIdSocksInfo proxy;
  TOpenHandler h;
  // After a full negotiation answer, the connect reply names address type 7, which is rejected
  // with the type in the message.
  h.AddSegment(std::string("\x05\x00\x05\x00\x00\x07\x00", 7));
  EXPECT_EQ(Raised([&] { Socks(proxy, svSocks5).Connect(&h, u"127.0.0.1", 80); }),
            "EIdSocksError: Socks server answered with an unknown address type (7).");
}

// A length byte counts 255 bytes at most: a longer name cut short would reach another
// host, so it fails before anything is sent.
TEST(Socks5, NameLongerThan255BytesFailsAndSendsNothing) {
  // 251 letters plus ".com" make 255 bytes, the most the length byte can count.
  const String longest = String(251, u'a') + u".com";
  TIdSocksInfo proxy;
  TOpenHandler h;
  h.AddSegment(std::string("\x05\x00", 2) + kSocks5Granted);
  EXPECT_EQ(Raised([&] { Socks(proxy, svSocks5).Connect(&h, longest, 80); }), "(none)");
  // Four header bytes, the length byte, the 255-byte name and the 2-byte port.
  EXPECT_EQ(h.Sends().back().size(), 4u + 1 + 255 + 2);

  TIdSocksInfo tooLong;
  TOpenHandler h2;
  h2.AddSegment(std::string("\x05\x00", 2) + kSocks5Granted);
  // 296 letters plus ".com" make 300 bytes, so the client fails before the method negotiation is
  // even sent.
  EXPECT_EQ(Raised([&] { Socks(tooLong, svSocks5).Connect(&h2, String(296, u'a') + u".com", 80); }),
            "EIdSocksError: The host name is too long for SOCKS 5 (300 bytes, at most 255).");
  EXPECT_TRUE(h2.Sends().empty());
}

TEST(Socks5, LoginFieldsAreCutTo255Bytes) {
  TIdSocksInfo proxy;
  TOpenHandler h;
  h.AddSegment(std::string("\x05\x02\x01\x00", 4) + kSocks5Granted);
  const String user(300, u'u');
  EXPECT_EQ(Raised([&] { Socks(proxy, svSocks5, user.c_str(), u"p").Connect(&h, u"127.0.0.1", 80); }), "(none)");
  ASSERT_EQ(h.Sends().size(), 3u);
  // The login's second send is 0x01, the length 0xFF, 255 of the 300 letters, then the password's
  // length and the password.
  EXPECT_EQ(h.Sends()[1], test::Bytes("\x01\xFF" + std::string(255, 'u') + "\x01p"));
}

// ---- What the client never uses ---------------------------------------------------------

TEST(Socks, BindingAndDatagramsFail) {
  TIdSocksInfo proxy;
  TOpenHandler h;
  TIdBytes buffer;
  String ip;
  uint16_t port = 0;
  TIdIPVersion version = Id_IPv4;
  const std::vector<std::function<void()>> datagrams = {
      [&] { proxy.OpenUDP(nullptr); },
      [&] { proxy.CloseUDP(nullptr); },
      [&] { proxy.RecvFromUDP(nullptr, buffer, ip, port, version); },
      [&] { proxy.SendToUDP(nullptr, u"h", 1, Id_IPv4, buffer); },
  };
  for (TSocksVersion v : {svNoSocks, svSocks4, svSocks4A, svSocks5}) {
    proxy.SetVersion(v);
    for (const auto& operation : datagrams)
      EXPECT_EQ(Raised(operation), v == svSocks5 ? "EIdTransparentProxyUDPNotSupported: UDP Not supported by this proxy."
                                                 : "EIdSocksUDPNotSupportedBySOCKSVersion: UDP is not support in this SOCKS version.");
    // Binding and listening fail for every version tried here.
    EXPECT_EQ(Raised([&] { proxy.Bind(&h, 21); }), "EIdTransparentProxyCantBind: Transparent proxy cannot bind.");
    EXPECT_EQ(Raised([&] { proxy.Listen(&h, 100); }), "EIdTransparentProxyCantBind: Transparent proxy cannot bind.");
  }
  // Without a version the proxy is off and does nothing.
  proxy.SetVersion(svNoSocks);
  EXPECT_EQ(Raised([&] { proxy.Connect(&h, u"127.0.0.1", 80); }), "(none)");
  // With the proxy off, Connect returns without exchanging anything.
  EXPECT_TRUE(h.Sends().empty());
}

// ---- The base: chain, circular links, copies ---------------------------------------------

TEST(TransparentProxy, ChainTunnelsToTheNextProxyThenToTheTarget) {
  TIdSocksInfo first, second;
  Socks(first, svSocks5);
  Socks(second, svSocks4A);
  second.SetHost(u"next.test");
  second.SetPort(1081);
  // The first proxy is the one connected to; it is asked to reach the second proxy, which is asked
  // in turn to reach the target.
  first.SetChainedProxy(&second);
  TOpenHandler h;
  h.AddSegment(std::string("\x05\x00", 2) + kSocks5Granted);
  // The SOCKS 4 grant answers the second proxy's request, which is sent through the tunnel the
  // first proxy opened.
  h.AddSegment(std::string("\x00\x5A\x00\x00\x00\x00\x00\x00", 8));
  EXPECT_EQ(Raised([&] { first.Connect(&h, u"target.test", 80); }), "(none)");
  std::vector<std::string> sends;
  for (const TIdBytes& s : h.Sends()) sends.emplace_back(s.begin(), s.end());
  EXPECT_EQ(sends, (std::vector<std::string>{std::string("\x05\x01\x00", 3),
                                             std::string("\x05\x01\x00\x03\x09" "next.test\x04\x39", 16),
                                             std::string("\x04\x01\x00\x50\x00\x00\x00\x01\x00" "target.test\x00", 21)}));
  // A disabled link is passed over.
  second.SetVersion(svNoSocks);
  TOpenHandler direct;
  direct.AddSegment(std::string("\x05\x00", 2) + kSocks5Granted);
  EXPECT_EQ(Raised([&] { first.Connect(&direct, u"target.test", 80); }), "(none)");
  // The bytes from offset 3 are the connect request. Its name field is now the 11-byte
  // target.test, so the first proxy goes straight to the target.
  EXPECT_EQ(direct.WrittenText().substr(3, 5), std::string("\x05\x01\x00\x03\x0B", 5));
}

TEST(TransparentProxy, CircularLinksAreRefusedAndDestroyedLinksForgotten) {
  TIdSocksInfo a;
  EXPECT_EQ(Raised([&] { a.SetChainedProxy(&a); }), "EIdTransparentProxyCircularLink: TIdSocksInfo: Circular links are not allowed");
  auto b = std::make_unique<TIdSocksInfo>();
  TIdSocksInfo c;
  a.SetChainedProxy(b.get());
  b->SetChainedProxy(&c);
  // c would close the loop a to b to c to a, so the link is refused and c keeps no chained proxy.
  EXPECT_EQ(Raised([&] { c.SetChainedProxy(&a); }), "EIdTransparentProxyCircularLink: TIdSocksInfo: Circular links are not allowed");
  EXPECT_EQ(c.ChainedProxy(), nullptr);
  // Destroying a link clears the pointer held by the proxy chained to it, so a holds no dangling
  // pointer.
  b.reset();
  EXPECT_EQ(a.ChainedProxy(), nullptr);
}

TEST(TransparentProxy, AssignCopiesSettingsButNotTheChain) {
  TIdSocksInfo source, next, target;
  Socks(source, svSocks5, u"bob", u"pw");
  source.SetHost(u"proxy.test");
  source.SetPort(1085);
  source.SetIPVersion(Id_IPv6);
  source.SetChainedProxy(&next);
  target.Assign(&source);
  EXPECT_EQ(target.Host(), u"proxy.test");
  EXPECT_EQ(target.Port(), 1085);
  EXPECT_EQ(target.IPVersion(), Id_IPv6);
  EXPECT_EQ(target.Username(), u"bob");
  EXPECT_EQ(target.Password(), u"pw");
  EXPECT_EQ(target.Version(), svSocks5);
  EXPECT_EQ(target.Authentication(), saUsernamePassword);
  // Host, port, IP version, credentials, version and authentication are copied, but the target
  // keeps no chained proxy.
  EXPECT_EQ(target.ChainedProxy(), nullptr);
}

}  // namespace
}  // namespace vyn
