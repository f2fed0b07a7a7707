#include "vynIdAuthenticationDigest.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "vynIdHashMessageDigest.h"
#include "vynIdHashSHA.h"

namespace vyn {

namespace {

// The algorithm names an answer can be given for; each also in its "-sess" form.
struct TDigestAlgorithm {
  const char16_t* Name;
  TIdHashAlgorithm Hash;
};
constexpr TDigestAlgorithm kAlgorithms[] = {{u"MD5", haMD5}, {u"SHA-256", haSHA256}, {u"SHA-512-256", haSHA512_256}};

// The hash and session form AName selects; false for a name not supported.
bool FindAlgorithm(const String& AName, TIdHashAlgorithm& AHash, bool& ASession) {
  for (const TDigestAlgorithm& a : kAlgorithms) {
    const String name = a.Name;
    ASession = TextEqualsIgnoreCase(AName, name + u"-sess");
    if (ASession || TextEqualsIgnoreCase(AName, name)) {
      AHash = a.Hash;
      return true;
    }
  }
  return false;
}

// MD5 has code of its own; the SHA-2 hashes need the crypto library.
bool HashUsable(TIdHashAlgorithm AHash) { return AHash == haMD5 || TIdHashHookOnly::IsAvailable(AHash); }

std::unique_ptr<TIdHash> NewHash(TIdHashAlgorithm AHash) {
  switch (AHash) {
    case haSHA256: return std::make_unique<TIdHashSHA256>();
    case haSHA512_256: return std::make_unique<TIdHashSHA512_256>();
    default: return std::make_unique<TIdHashMessageDigest5>();
  }
}

// A quoted-string: a backslash before every backslash and double quote, so that a
// value holding either still reads back as itself.
String Quoted(const String& AValue) {
  String out = u"\"";
  for (char16_t c : AValue) {
    if (c == u'\\' || c == u'"') out += u'\\';
    out += c;
  }
  return out + u"\"";
}

// The "qop" value as its options: separated by commas and blanks, quotes dropped.
void SplitQopOptions(const String& AValue, TStringList& AOptions) {
  String option;
  for (char16_t c : AValue + u",") {
    if (c == u',' || c <= u' ') {
      if (!option.empty()) AOptions.Add(option);
      option.clear();
    } else if (c != u'"') {
      option += c;
    }
  }
}

// RFC 8187's ext-value of a text: "UTF-8''" and its UTF-8 bytes, each byte other than
// a letter, a digit or one of !#$&+-.^_`|~ as "%" and two hexadecimal digits.
String ExtValue(const String& AText) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  static constexpr std::u16string_view kMarks = u"!#$&+-.^_`|~";
  String out = u"UTF-8''";
  for (const uint8_t b : BytesFromText(AText, EncodingUTF8())) {
    const char16_t c = b;
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
        kMarks.find(c) != std::u16string_view::npos) {
      out += c;
    } else {
      out += u'%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// The user name's parameter: quoted when every character is printable ASCII (the header
// goes out as ASCII), else "username*" with its UTF-8 bytes.
String UsernameParam(const String& AUser) {
  const bool printable = std::all_of(AUser.begin(), AUser.end(), [](char16_t c) { return c >= 0x20 && c < 0x7F; });
  return printable ? u"username=" + Quoted(AUser) : u"username*=" + ExtValue(AUser);
}

bool HasOption(const TStringList& AOptions, const char16_t* AName) {
  for (int i = 0; i < AOptions.Count(); ++i)
    if (TextEqualsIgnoreCase(AOptions[i], AName)) return true;
  return false;
}

}  // namespace

TIdDigestAuthentication::TIdDigestAuthentication() = default;
TIdDigestAuthentication::~TIdDigestAuthentication() = default;

void TIdDigestAuthentication::SetRequest(const String& AMethod, const String& AUri) {
  FMethod = AMethod;
  FUri = AUri;
  FBody = nullptr;
}

TIdAuthWhatsNext TIdDigestAuthentication::DecideNext() {
  if (FCurrentStep != 0) return wnDoRequest;
  if (FDomain) FDomain->Clear(); else FDomain = std::make_unique<TStringList>();
  if (FQopOptions) FQopOptions->Clear(); else FQopOptions = std::make_unique<TStringList>();

  // RFC 7616 servers offer one line per algorithm, the strongest first.
  TStringList params;
  bool md5Refused = false;
  bool nonceMissing = false;
  bool chosen = false;
  for (int i = 0; i < AuthParams().Count() && !chosen; ++i) {
    String rest = AuthParams().Get(i);
    if (!TextEqualsIgnoreCase(SplitOffToken(rest, u" "), u"Digest")) continue;
    params.Clear();
    ParseChallengeParams(rest, params);
    String algorithm = params.Values(u"algorithm");
    if (algorithm.empty()) algorithm = u"MD5";
    TIdHashAlgorithm hash;
    bool session;
    if (!FindAlgorithm(algorithm, hash, session) || !HashUsable(hash)) continue;
    if (hash == haMD5 && CryptoHooks().FIPSMode()) {
      md5Refused = true;
      continue;
    }
    // Without a nonce there is nothing to sign, and no count to start.
    if (params.Values(u"nonce").empty()) {
      nonceMissing = true;
      continue;
    }
    FAlgorithm = algorithm;
    FHashAlgorithm = hash;
    FSession = session;
    chosen = true;
  }
  if (!chosen) {
    if (md5Refused) CheckMD5Permitted();
    if (nonceMissing) EIdDigestChallengeError::Toss(RSHTTPDigestNoNonce);
    EIdInvalidAlgorithm::Toss(RSHTTPAuthInvalidHash);
  }

  FRealm = params.Values(u"realm");
  const String nonce = params.Values(u"nonce");
  if (nonce != FNonce) {
    FNonceCount = 1;
    FNonce = nonce;
  }
  String domain = params.Values(u"domain");
  while (!domain.empty()) {
    const String piece = SplitOffToken(domain, u" ");
    if (!piece.empty()) FDomain->Add(piece);
  }
  FOpaque = params.Values(u"opaque");
  FStale = TextEqualsIgnoreCase(params.Values(u"stale"), u"True");
  SplitQopOptions(params.Values(u"qop"), *FQopOptions);

  if (Username().empty()) return wnAskTheProgram;
  FCurrentStep = 1;
  return wnDoRequest;
}

String TIdDigestAuthentication::NewCNonce() { return BytesToHexLower(RandomBytes(16)); }

String TIdDigestAuthentication::Authentication() {
  if (FCurrentStep == 0) return u"Digest";
  if (FCurrentStep != 1) return {};

  const std::unique_ptr<TIdHash> hash = NewHash(FHashAlgorithm);
  const auto H = [&](const String& AText) { return BytesToHexLower(hash->HashString(AText, EncodingUTF8())); };
  TStream* const body = std::exchange(FBody, nullptr);
  const String cnonce = NewCNonce();
  String a1 = Username() + u":" + FRealm + u":" + Password();
  if (FSession) a1 = H(a1) + u":" + FNonce + u":" + cnonce;
  String a2 = FMethod + u":" + FUri;
  String qop;
  if (FQopOptions && HasOption(*FQopOptions, u"auth-int")) {
    qop = u"auth-int";
    a2 += u":" + (body ? BytesToHexLower(hash->HashStream(*body, 0, -1)) : H(FEntityBody));
  } else if (FQopOptions && HasOption(*FQopOptions, u"auth")) {
    qop = u"auth";
  }
  const String nc = IntToHex(static_cast<uint32_t>(FNonceCount), 8);
  const String signedPart = qop.empty() ? String() : nc + u":" + cnonce + u":" + qop + u":";
  const String response = H(H(a1) + u":" + FNonce + u":" + signedPart + H(a2));

  String out = u"Digest " + UsernameParam(Username()) + u", realm=" + Quoted(FRealm) + u", nonce=" +
               Quoted(FNonce) + u", algorithm=" + Quoted(FAlgorithm) + u", uri=" + Quoted(FUri);
  if (!qop.empty())
    out += u", qop=\"" + qop + u"\", nc=" + nc + u", cnonce=\"" + cnonce + u"\"";
  else if (FSession)
    out += u", cnonce=\"" + cnonce + u"\"";  // the server needs it for the session key
  out += u", response=\"" + response + u"\"";
  if (!FOpaque.empty()) out += u", opaque=" + Quoted(FOpaque);
  ++FNonceCount;
  FCurrentStep = 0;
  return out;
}

}  // namespace vyn
