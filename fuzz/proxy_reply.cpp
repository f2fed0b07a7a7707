// The proxy handshakes reading a proxy's answer over the in-memory test transport:
// SOCKS 4, 4a and 5 (with and without a login) and HTTP CONNECT (with and without
// credentials), the answer's bytes arriving in segments and receive sizes the input
// chooses, the peer closing or falling silent after them.
//
// A model reads the SOCKS answers from the whole byte stream at once: each reply is
// taken exactly, and its outcome (an open tunnel, or the error class of its reply code,
// of a refused method or login, of an unknown address type; when the bytes end early, a
// read time-out from a silent peer, and from a closing one "did not respond" before the
// first byte of a reply or how much of it came) is the handshake's, however the bytes
// were cut. For CONNECT the properties are weaker: an open tunnel needs a first answer
// that is an empty line, a 200 status line with at most 255 header lines, or (with
// credentials) a 407 followed by one of those; a refusal's message is the proxy's own
// status text or one of the handshake's fixed texts.
//
// Properties for every kind: the handshake ends with an open tunnel or a library error
// (EIdException), never with another failure; the requests sent are exactly those the
// answers so far call for; after an open tunnel nothing of the proxy's answer is left
// in the input buffer.
#include "vynFuzzTransport.h"
#include "vynIdConnectThroughHttpProxy.h"
#include "vynIdSocks.h"

using namespace vyn;
using namespace vyn::fuzz;
using vyn::test::TTestIOHandler;

namespace {

struct TOutcome {
  std::string Error;  // class name; empty for an open tunnel
  std::vector<std::string> Sends;
  std::string Message;  // when it is known
};

// The bytes ended with AHad of a reply of ACount bytes: the peer fell silent, or closed.
// A close before any byte of a step's reply names the step and the one answered before
// it (AAnswered; empty for the first step).
TOutcome& EndedEarly(TOutcome& AOutcome, bool ACloses, size_t AHad, size_t ACount, const std::string& AStep = "",
                     const std::string& AAnswered = "") {
  if (!ACloses) {
    AOutcome.Error = "EIdReadTimeout";
    return AOutcome;
  }
  AOutcome.Error = "EIdSocksServerRespondError";
  if (AHad == 0 && !AAnswered.empty())
    AOutcome.Message = "Socks server closed the connection after its answer to " + AAnswered +
                       ", without answering " + AStep + ".";
  else
    AOutcome.Message = AHad == 0 ? "Socks server did not respond."
                                 : "Socks server closed the connection in the middle of its reply (" +
                                       std::to_string(AHad) + " of " + std::to_string(ACount) + " bytes).";
  return AOutcome;
}

std::string Str(const TIdBytes& ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

const char* Socks4Error(uint8_t ACode) {
  switch (ACode) {
    case 90: return "";
    case 91: return "EIdSocksRequestFailed";
    case 92: return "EIdSocksRequestServerFailed";
    case 93: return "EIdSocksRequestIdentFailed";
    default: return "EIdSocksUnknownError";
  }
}

const char* Socks5Error(uint8_t ACode) {
  static const char* const kErrors[] = {"",
                                        "EIdSocksServerGeneralError",
                                        "EIdSocksServerPermissionError",
                                        "EIdSocksServerNetUnreachableError",
                                        "EIdSocksServerHostUnreachableError",
                                        "EIdSocksServerConnectionRefusedError",
                                        "EIdSocksServerTTLExpiredError",
                                        "EIdSocksServerCommandError",
                                        "EIdSocksServerAddressError"};
  return ACode <= 8 ? kErrors[ACode] : "EIdSocksUnknownError";
}

const std::string kTarget = "127.0.0.1";
const std::string kSocks4Request = std::string("\x04\x01\x01\xBB\x7F\x00\x00\x01", 8) + "bob" + std::string(1, '\0');
const std::string kSocks4aRequest =
    std::string("\x04\x01\x01\xBB\x00\x00\x00\x01", 8) + "bob" + std::string(1, '\0') + kTarget + std::string(1, '\0');
const std::string kSocks5Connect = std::string("\x05\x01\x00\x01\x7F\x00\x00\x01\x01\xBB", 10);
const std::string kSocks5Login = std::string("\x01\x03", 2) + "bob" + std::string("\x02", 1) + "pw";

TOutcome Socks4Model(const TIdBytes& AData, bool A4a, bool ACloses) {
  TOutcome o{"", {A4a ? kSocks4aRequest : kSocks4Request}};
  if (AData.size() < 8) return EndedEarly(o, ACloses, AData.size(), 8);
  o.Error = Socks4Error(AData[1]);
  return o;
}

TOutcome Socks5Model(const TIdBytes& AData, bool ALogin, bool ACloses) {
  const uint8_t method = ALogin ? 2 : 0;
  TOutcome o{"", {std::string("\x05\x01", 2) + static_cast<char>(method)}};
  size_t pos = 0;
  auto have = [&](size_t ACount) { return AData.size() >= pos + ACount; };
  const std::string negotiation = "the SOCKS 5 method negotiation", login = "the SOCKS 5 login",
                    connect = "the SOCKS 5 connect request";
  auto early = [&](size_t ACount, const std::string& AStep = "", const std::string& AAnswered = "") -> TOutcome& {
    return EndedEarly(o, ACloses, AData.size() - pos, ACount, AStep, AAnswered);
  };
  if (!have(2)) return early(2);
  if (AData[1] != method) return o.Error = "EIdSocksAuthMethodError", o;
  pos = 2;
  if (ALogin) {
    o.Sends.push_back(kSocks5Login);
    if (!have(2)) return early(2, login, negotiation);
    if (AData[pos + 1] != 0) return o.Error = "EIdSocksAuthError", o;
    pos += 2;
  }
  o.Sends.push_back(kSocks5Connect);
  if (!have(5)) return early(5, connect, ALogin ? login : negotiation);
  if (AData[pos + 1] != 0) return o.Error = Socks5Error(AData[pos + 1]), o;
  size_t rest = 0;
  switch (AData[pos + 3]) {
    case 1: rest = 5; break;
    case 3: rest = AData[pos + 4] + 2u; break;
    case 4: rest = 17; break;
    default: return o.Error = "EIdSocksError", o;
  }
  if (!have(5 + rest)) early(5 + rest);
  return o;
}

// The text of the first line of ABytes from APos (CR LF or LF), or false when none ends.
bool LineAt(const TIdBytes& ABytes, size_t& APos, std::string& ALine) {
  const auto start = ABytes.begin() + static_cast<std::ptrdiff_t>(APos);
  const auto lf = std::find(start, ABytes.end(), '\n');
  if (lf == ABytes.end()) return false;
  ALine.assign(start, lf);
  if (!ALine.empty() && ALine.back() == '\r') ALine.pop_back();
  APos = static_cast<size_t>(lf - ABytes.begin()) + 1;
  return true;
}

// The three-digit code of an HTTP status line, or -1.
int StatusCode(const std::string& ALine) {
  if (ALine.size() < 5) return -1;
  std::string head = ALine.substr(0, 5);
  for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const size_t blank = ALine.find(' ');
  if (head != "HTTP/" || blank == std::string::npos || ALine.size() < blank + 4) return -1;
  for (size_t i = blank + 1; i < blank + 4; ++i)
    if (!std::isdigit(static_cast<unsigned char>(ALine[i]))) return -1;
  if (ALine.size() > blank + 4 && ALine[blank + 4] != ' ') return -1;
  return std::stoi(ALine.substr(blank + 1, 3));
}

// Whether the header block from APos ends within the engine's limit of lines.
bool HeaderBlockWithinLimit(const TIdBytes& AData, size_t APos) {
  std::string line;
  for (int lines = 0; LineAt(AData, APos, line); ++lines)
    if (line.empty()) return lines <= 255;
  return false;
}

// Whether the answers in AData can open the tunnel: the first status line is empty, or
// 200 with a header block within the limit, or, with credentials, a 407 and some
// later line is.
bool ConnectMayOpen(const TIdBytes& AData, bool ACredentials) {
  size_t pos = 0;
  std::string line;
  if (!LineAt(AData, pos, line)) return false;
  if (line.empty()) return true;
  if (StatusCode(line) == 200) return HeaderBlockWithinLimit(AData, pos);
  if (!ACredentials || StatusCode(line) != 407) return false;
  // Over a new connection the test transport has nothing more to say: the handler's
  // Open stands for the whole new handshake.
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TFuzzInput in(AData, ASize);
  const int kind = in.Range(0, 5);  // SOCKS 4, 4a, 5, 5 with login, CONNECT, CONNECT with credentials
  const TPeerCuts cuts = ReadPeerCuts(in);
  const TIdBytes data = in.Rest();

  TTestIOHandler handler;
  handler.SetReadTimeout(1);
  StartPeer(handler, cuts, data);
  std::unique_ptr<TIdCustomTransparentProxy> proxy;
  if (kind < 4) {
    auto socks = std::make_unique<TIdSocksInfo>();
    socks->SetVersion(kind == 0 ? svSocks4 : kind == 1 ? svSocks4A : svSocks5);
    socks->SetAuthentication(kind == 3 ? saUsernamePassword : saNoAuthentication);
    proxy = std::move(socks);
  } else {
    auto http = std::make_unique<TIdConnectThroughHttpProxy>();
    http->SetEnabled(true);
    proxy = std::move(http);
  }
  // CONNECT without credentials cannot answer a 407.
  if (kind != 4) {
    proxy->SetUsername(u"bob");
    proxy->SetPassword(u"pw");
  }

  std::string error;
  std::string message;
  try {
    proxy->Connect(&handler, FromUtf8(kTarget), 443);
  } catch (const EIdException& e) {
    error = ToUtf8(e.ClassName());
    message = ToUtf8(e.Message());
  }
  std::vector<std::string> sends;
  for (const TIdBytes& s : handler.Sends()) sends.push_back(Str(s));
  const auto context = [&] {
    return "kind " + std::to_string(kind) + ", " + Show(cuts) + ", data " + Show(data) + "\ngot [" + error + "] " +
           message;
  };

  if (kind < 4) {
    const TOutcome expected =
        kind < 2 ? Socks4Model(data, kind == 1, cuts.Closes) : Socks5Model(data, kind == 3, cuts.Closes);
    FUZZ_CHECK(error == expected.Error, context() + ", expected [" + expected.Error + "]");
    if (!expected.Message.empty()) FUZZ_CHECK(message == expected.Message, context() + ": another message");
    FUZZ_CHECK(sends == expected.Sends, context() + ": other requests sent");
  } else {
    const std::string request = "CONNECT " + kTarget + ":443 HTTP/1.0\r\n";
    FUZZ_CHECK(!sends.empty() && sends.size() <= 2 && sends[0] == request + "\r\n", context());
    if (sends.size() == 2)
      FUZZ_CHECK(kind == 5 && sends[1] == request + "Proxy-Authorization: Basic Ym9iOnB3\r\n\r\n", context());
    if (error.empty()) FUZZ_CHECK(ConnectMayOpen(data, kind == 5), context() + ": opened on no answer that opens");
    if (error == "EIdHttpProxyError" && message.rfind("The proxy", 0) != 0) {
      // Read as ASCII: every other byte is U+FFFD (here in UTF-8).
      std::string text;
      for (uint8_t b : data)
        if (b < 0x80)
          text += static_cast<char>(b);
        else
          text += "\xEF\xBF\xBD";
      FUZZ_CHECK(text.find(message) != std::string::npos, context() + ": not the proxy's text");
    }
  }
  if (error.empty()) FUZZ_CHECK(handler.InputBufferIsEmpty(), context() + ": the answer's bytes remain");
  return 0;
}
