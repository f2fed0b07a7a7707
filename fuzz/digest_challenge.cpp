// Digest challenge evaluation: any set of challenge lines read by the Digest scheme,
// then its answer.
//
// Input: a text form byte, the user name up to a zero byte, then challenge lines, each
// a flag byte (even: "Digest " is put in front) and its text up to a zero byte. The
// crypto library is absent here, so MD5 and MD5-sess are the algorithms that can be
// answered.
//
// Properties: evaluating answers, or fails exactly when no line whose first word is
// Digest names MD5 or MD5-sess (or no algorithm) and a nonce: with the no-nonce error
// when such a line lacked only its nonce, else with the unsupported-algorithm error;
// otherwise that first line is the one read. An empty user name asks the program.
// The answer is printable ASCII but for the realm, nonce and opaque it echoes as the
// server sent them (a realm may hold any byte), and reads back, through the challenge parser, as the
// user name (quoted when printable ASCII, else "username*" whose percent-decoded bytes
// are its UTF-8), realm, nonce, algorithm and URI it was made for, with a 32-digit
// lower-case response and nc and cnonce exactly when a qop is sent; the next answer is
// the bare "Digest".
#include "vynIdAuthenticationDigest.h"
#include "vynFuzz.h"

using namespace vyn;
using namespace vyn::fuzz;

namespace {

// The algorithm of the first answerable line, the way a server's lines are meant to be
// read; false when there is none, and then ANonceMissing when a line lacked only that.
bool FirstAnswerable(const TStrings& ALines, String& AAlgorithm, TStringList& AParams, bool& ANonceMissing) {
  ANonceMissing = false;
  for (int i = 0; i < ALines.Count(); ++i) {
    const String line = ALines[i];
    const size_t blank = line.find(u' ');
    if (!TextEqualsIgnoreCase(line.substr(0, blank), u"Digest")) continue;
    AParams.Clear();
    if (blank != String::npos) ParseChallengeParams(StringView(line).substr(blank + 1), AParams);
    AAlgorithm = AParams.Values(u"algorithm");
    if (AAlgorithm.empty()) AAlgorithm = u"MD5";
    if (!TextEqualsIgnoreCase(AAlgorithm, u"MD5") && !TextEqualsIgnoreCase(AAlgorithm, u"MD5-sess")) continue;
    if (!AParams.Values(u"nonce").empty()) return true;
    ANonceMissing = true;
  }
  return false;
}

bool IsPrintableASCII(const String& AText) {
  for (char16_t c : AText)
    if (c < 0x20 || c >= 0x7F) return false;
  return true;
}

// AText without every AName="APart" (APart as a quoted string).
String WithoutQuoted(String AText, const char16_t* AName, const String& APart) {
  if (APart.empty()) return AText;
  // With its name: a short value such as "r" may also be found inside a longer one.
  String quoted = String(AName) + u"=\"";
  for (char16_t c : APart) {
    if (c == u'\\' || c == u'"') quoted += u'\\';
    quoted += c;
  }
  quoted += u'"';
  for (size_t at; (at = AText.find(quoted)) != String::npos;) AText.erase(at, quoted.size());
  return AText;
}

// The bytes of an RFC 8187 value "UTF-8''..." with its percent escapes undone; a
// marker byte 0xFF (never in UTF-8) where the form is broken.
TIdBytes ExtValueBytes(const String& AValue) {
  const String prefix = u"UTF-8''";
  if (!AValue.starts_with(prefix)) return {0xFF};
  TIdBytes out;
  const auto digit = [](char16_t c) { return c <= u'9' ? c - u'0' : c - u'A' + 10; };
  for (size_t i = prefix.size(); i < AValue.size(); ++i) {
    if (AValue[i] != u'%') {
      out.push_back(static_cast<uint8_t>(AValue[i]));
    } else if (i + 2 < AValue.size()) {
      out.push_back(static_cast<uint8_t>(digit(AValue[i + 1]) * 16 + digit(AValue[i + 2])));
      i += 2;
    } else {
      out.push_back(0xFF);
    }
  }
  return out;
}

bool IsLowerHex(const String& AText) {
  for (char16_t c : AText)
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TFuzzInput in(AData, ASize);
  const auto form = static_cast<TTextForm>(in.Range(0, 2));
  const String user = TextOf(in.Until(0), form);
  TIdDigestAuthentication digest;
  digest.SetUsername(user);
  digest.SetPassword(u"secret");
  digest.SetRequest(u"GET", u"/x");
  std::string shown;
  while (!in.Empty()) {
    const bool digestWord = (in.Byte() & 1) == 0;
    const String line = (digestWord ? u"Digest " : u"") + TextOf(in.Until(0), form);
    digest.AuthParams().Add(line);
    shown += " [" + Show(line) + "]";
  }

  String algorithm;
  TStringList params;
  bool nonceMissing;
  const bool answerable = FirstAnswerable(digest.AuthParams(), algorithm, params, nonceMissing);
  TIdAuthWhatsNext next;
  try {
    next = digest.Next();
  } catch (const EIdDigestChallengeError& e) {
    FUZZ_CHECK(!answerable && nonceMissing, "refused for its nonce" + shown);
    FUZZ_CHECK(e.Message() == RSHTTPDigestNoNonce, Show(e.Message()));
    return 0;
  } catch (const EIdInvalidAlgorithm& e) {
    FUZZ_CHECK(!answerable && !nonceMissing, "refused" + shown);
    FUZZ_CHECK(e.Message() == RSHTTPAuthInvalidHash, Show(e.Message()));
    return 0;
  }
  FUZZ_CHECK(answerable, "answered" + shown);
  FUZZ_CHECK(digest.Algorithm() == algorithm, Show(digest.Algorithm()) + " read from" + shown);
  FUZZ_CHECK(digest.Realm() == params.Values(u"realm") && digest.Nonce() == params.Values(u"nonce"),
             "fields of" + shown);
  if (digest.Username().empty()) {
    FUZZ_CHECK(next == wnAskTheProgram && digest.CurrentStep() == 0, shown);
    return 0;
  }
  FUZZ_CHECK(next == wnDoRequest, shown);

  const String header = digest.Authentication();
  const String own = WithoutQuoted(WithoutQuoted(WithoutQuoted(header, u"realm", digest.Realm()), u"nonce", digest.Nonce()),
                                   u"opaque", digest.Opaque());
  FUZZ_CHECK(header.starts_with(u"Digest username") && IsPrintableASCII(own), Show(header));
  TStringList back;
  ParseChallengeParams(StringView(header).substr(7), back);
  const auto check = [&](const char16_t* AName, const String& AExpected) {
    FUZZ_CHECK(back.Values(AName) == AExpected, Show(AName) + " of [" + Show(header) + "] for" + shown);
  };
  if (IsPrintableASCII(digest.Username()))
    check(u"username", digest.Username());  // as the parameter list keeps it
  else
    FUZZ_CHECK(ExtValueBytes(back.Values(u"username*")) == BytesFromText(digest.Username(), EncodingUTF8()),
               "username* of [" + Show(header) + "]");
  check(u"realm", digest.Realm());
  check(u"nonce", digest.Nonce());
  check(u"algorithm", digest.Algorithm());
  check(u"uri", u"/x");
  check(u"opaque", digest.Opaque());
  const String response = back.Values(u"response");
  FUZZ_CHECK(response.size() == 32 && IsLowerHex(response), Show(header));
  const bool qop = !back.Values(u"qop").empty();
  FUZZ_CHECK(qop == (back.IndexOfName(u"nc") >= 0), Show(header));
  FUZZ_CHECK(qop || TextEqualsIgnoreCase(digest.Algorithm(), u"MD5-sess") || back.IndexOfName(u"cnonce") < 0,
             Show(header));
  FUZZ_CHECK(digest.CurrentStep() == 0 && digest.Authentication() == u"Digest", Show(header));
  return 0;
}
