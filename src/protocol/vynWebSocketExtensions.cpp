#include "vynWebSocketExtensions.h"

#include <algorithm>

#include "vynIdGlobal.h"

namespace vyn {

namespace {

bool IsTokenChar(char16_t c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  return String(u"()<>@,;:\\\"/[]?={}").find(c) == String::npos;
}

class TExtensionLexer {
public:
  explicit TExtensionLexer(StringView AText) : FText(AText) {}

  bool AtEnd() {
    SkipBlanks();
    return FPos == FText.size();
  }
  bool Take(char16_t AChar) {
    SkipBlanks();
    if (FPos < FText.size() && FText[FPos] == AChar) {
      ++FPos;
      return true;
    }
    return false;
  }
  String Token() {
    SkipBlanks();
    const size_t start = FPos;
    while (FPos < FText.size() && IsTokenChar(FText[FPos])) ++FPos;
    if (FPos == start) Fail();
    return String(FText.substr(start, FPos - start));
  }
  // A token or a quoted string whose content is a token (RFC 6455 section 9.1).
  String Value() {
    if (!Take(u'"')) return Token();
    String value;
    while (FPos < FText.size() && FText[FPos] != u'"') {
      if (FText[FPos] == u'\\' && FPos + 1 < FText.size()) ++FPos;
      if (!IsTokenChar(FText[FPos])) Fail();
      value += FText[FPos++];
    }
    if (FPos == FText.size() || value.empty()) Fail();
    ++FPos;
    return value;
  }
  [[noreturn]] void Fail() const {
    EvynWSExtensionError::Toss(FormatInvariant(RSWSExtensionSyntax, {String(FText), int64_t(FPos)}));
  }

private:
  void SkipBlanks() {
    while (FPos < FText.size() && (FText[FPos] == u' ' || FText[FPos] == u'\t')) ++FPos;
  }

  StringView FText;
  size_t FPos = 0;
};

constexpr char16_t kPerMessage[] = u"permessage-deflate";
constexpr const char16_t* kPerFrameNames[] = {u"deflate-frame", u"x-webkit-deflate-frame"};

// The deflate-frame name AName is (as written in kPerFrameNames), or nullptr.
const char16_t* PerFrameName(StringView AName) {
  for (const char16_t* name : kPerFrameNames)
    if (SameText(AName, name)) return name;
  return nullptr;
}

// Window bits as RFC 7692 writes them: 8 to 15, no leading zero; 0 for anything else.
int ParseWindowBits(const String& AValue) {
  const bool digits = !AValue.empty() && AValue.size() <= 2 && AValue[0] != u'0' &&
                      AValue.find_first_not_of(u"0123456789") == String::npos;
  const int bits = digits ? StrToInt(AValue) : 0;
  return bits >= 8 && bits <= 15 ? bits : 0;
}

int WindowBits(const String& AExtension, const String& AName, const String& AValue) {
  const int bits = ParseWindowBits(AValue);
  if (bits == 0)
    EvynWSExtensionError::Toss(
        FormatInvariant(RSWSDeflateBadValue, {AExtension, AName, AValue, u"a window of 8 to 15 bits"}));
  return bits;
}

// The parameters of permessage-deflate by index: client and server context takeover,
// then client and server window. deflate-frame's two take the same indices by the side
// they ask: in a client's offer the server's, in a server's answer the client's.
using TParamNames = const char16_t* const[4];
constexpr TParamNames kPerMessageParams = {u"client_no_context_takeover", u"server_no_context_takeover",
                                           u"client_max_window_bits", u"server_max_window_bits"};
constexpr TParamNames kPerFrameOfferParams = {nullptr, u"no_context_takeover", nullptr, u"max_window_bits"};
constexpr TParamNames kPerFrameAnswerParams = {u"no_context_takeover", nullptr, u"max_window_bits", nullptr};

// The index of a parameter in ANames, 4 when unknown.
size_t ParamIndex(const TParamNames& ANames, const String& AName) {
  size_t which = 0;
  while (which < 4 && !(ANames[which] && SameText(AName, ANames[which]))) ++which;
  return which;
}

// One offer as the server reads it; nothing when it must be declined.
std::optional<TvynWSDeflateAnswer> AnswerOffer(const TvynWSExtension& AOffer,
                                               const TvynWSDeflateServerOptions& AOptions) {
  const char16_t* const perFrameName = PerFrameName(AOffer.Name);
  const TParamNames& names = perFrameName ? kPerFrameOfferParams : kPerMessageParams;
  bool seen[4] = {};
  int clientBits = 0;  // the value offered; 0: none
  int serverBits = 0;
  for (const auto& [name, value] : AOffer.Params) {
    const size_t which = ParamIndex(names, name);
    if (which == 4 || seen[which]) return std::nullopt;
    seen[which] = true;
    if (which < 2) {
      if (!value.empty()) return std::nullopt;
    } else if (which == 2) {
      // Without a value the client only says that it can keep to a window the server names.
      if (!value.empty()) {
        clientBits = ParseWindowBits(value);
        if (clientBits == 0) return std::nullopt;
      }
    } else {
      serverBits = ParseWindowBits(value);
      if (serverBits == 0) return std::nullopt;
    }
  }
  TvynWSDeflateAnswer answer;
  TvynWSDeflateParams& params = answer.Params;
  params.PerFrame = perFrameName != nullptr;
  params.ClientNoContextTakeover = seen[0];
  params.ServerNoContextTakeover = seen[1] || AOptions.ServerNoContextTakeover;
  params.ClientMaxWindowBits = clientBits ? clientBits : 15;
  params.ServerMaxWindowBits = std::clamp(AOptions.ServerMaxWindowBits, 8, 15);
  if (serverBits) params.ServerMaxWindowBits = std::min(params.ServerMaxWindowBits, serverBits);
  if (params.PerFrame) {
    answer.Text = perFrameName;
    return answer;
  }

  answer.Text = kPerMessage;
  if (params.ClientNoContextTakeover) answer.Text += u"; client_no_context_takeover";
  if (params.ServerNoContextTakeover) answer.Text += u"; server_no_context_takeover";
  if (clientBits) answer.Text += u"; client_max_window_bits=" + IntToStr(clientBits);
  // Asked for, the window must be answered; otherwise only a smaller one needs saying.
  if (serverBits || params.ServerMaxWindowBits < 15)
    answer.Text += u"; server_max_window_bits=" + IntToStr(params.ServerMaxWindowBits);
  return answer;
}

}  // namespace

std::vector<TvynWSExtension> WSParseExtensions(StringView AHeader) {
  std::vector<TvynWSExtension> list;
  TExtensionLexer lexer(AHeader);
  if (lexer.AtEnd()) return list;
  do {
    TvynWSExtension extension;
    extension.Name = lexer.Token();
    while (lexer.Take(u';')) {
      String name = lexer.Token();
      extension.Params.emplace_back(std::move(name), lexer.Take(u'=') ? lexer.Value() : String());
    }
    list.push_back(std::move(extension));
  } while (lexer.Take(u','));
  if (!lexer.AtEnd()) lexer.Fail();
  return list;
}

String WSDeflateOfferText(const TvynWSDeflateOffer& AOffer) {
  String text;
  if (AOffer.PerMessage) {
    text = kPerMessage;
    if (AOffer.ClientNoContextTakeover) text += u"; client_no_context_takeover";
    if (AOffer.ServerNoContextTakeover) text += u"; server_no_context_takeover";
    text += u"; client_max_window_bits";
    if (AOffer.ClientMaxWindowBits) text += u"=" + IntToStr(AOffer.ClientMaxWindowBits);
    if (AOffer.ServerMaxWindowBits) text += u"; server_max_window_bits=" + IntToStr(AOffer.ServerMaxWindowBits);
  }
  if (!AOffer.PerFrame) return text;
  for (const char16_t* name : kPerFrameNames) {
    if (!text.empty()) text += u", ";
    text += name;
    if (AOffer.ServerNoContextTakeover) text += u"; no_context_takeover";
    if (AOffer.ServerMaxWindowBits) text += u"; max_window_bits=" + IntToStr(AOffer.ServerMaxWindowBits);
  }
  return text;
}

bool WSDeflateOffered(const TvynWSDeflateOffer& AOffer, StringView AName) {
  return (AOffer.PerMessage && SameText(AName, kPerMessage)) || (AOffer.PerFrame && PerFrameName(AName) != nullptr);
}

std::optional<TvynWSDeflateParams> WSDeflateAccept(const TvynWSDeflateOffer& AOffer,
                                                   const std::vector<TvynWSExtension>& AAnswer) {
  const TvynWSExtension* accepted = nullptr;
  for (const TvynWSExtension& extension : AAnswer) {
    if (!WSDeflateOffered(AOffer, extension.Name)) continue;
    if (accepted) EvynWSExtensionError::Toss(FormatInvariant(RSWSDeflateTwice, {extension.Name, accepted->Name}));
    accepted = &extension;
  }
  if (!accepted) return std::nullopt;

  const String& extension = accepted->Name;
  TvynWSDeflateParams params;
  params.PerFrame = PerFrameName(extension) != nullptr;
  const TParamNames& names = params.PerFrame ? kPerFrameAnswerParams : kPerMessageParams;
  // The client may always start afresh; it says so when it offered to.
  params.ClientNoContextTakeover = AOffer.ClientNoContextTakeover;
  bool seen[4] = {};
  for (const auto& [name, value] : accepted->Params) {
    const size_t which = ParamIndex(names, name);
    if (which == 4) EvynWSExtensionError::Toss(FormatInvariant(RSWSDeflateUnknownParam, {extension, name}));
    if (seen[which]) EvynWSExtensionError::Toss(FormatInvariant(RSWSDeflateRepeatedParam, {extension, name}));
    seen[which] = true;
    if (which < 2) {
      if (!value.empty())
        EvynWSExtensionError::Toss(FormatInvariant(RSWSDeflateBadValue, {extension, name, value, u"it takes no value"}));
      (which == 0 ? params.ClientNoContextTakeover : params.ServerNoContextTakeover) = true;
      continue;
    }
    const int bits = WindowBits(extension, name, value);
    // deflate-frame's window is a limit the server sets, not an answer to the offer.
    const int asked = params.PerFrame ? 0 : which == 2 ? AOffer.ClientMaxWindowBits : AOffer.ServerMaxWindowBits;
    if (asked && bits > asked)
      EvynWSExtensionError::Toss(FormatInvariant(RSWSDeflateBadValue, {extension, name, value, u"larger than offered"}));
    (which == 2 ? params.ClientMaxWindowBits : params.ServerMaxWindowBits) = bits;
  }
  // The client keeps to the smaller of its own window and one the server set.
  if (AOffer.ClientMaxWindowBits)
    params.ClientMaxWindowBits = std::min(params.ClientMaxWindowBits, AOffer.ClientMaxWindowBits);
  if (params.PerFrame) return params;
  if (AOffer.ServerNoContextTakeover && !params.ServerNoContextTakeover)
    EvynWSExtensionError::Toss(FormatInvariant(RSWSDeflateNotGranted, {u"server_no_context_takeover"}));
  if (AOffer.ServerMaxWindowBits && !seen[3])
    EvynWSExtensionError::Toss(FormatInvariant(RSWSDeflateNotGranted, {u"server_max_window_bits"}));
  return params;
}

std::optional<TvynWSDeflateAnswer> WSDeflateAnswer(const std::vector<TvynWSExtension>& AOffers,
                                                   const TvynWSDeflateServerOptions& AOptions) {
  for (const TvynWSExtension& offer : AOffers) {
    if (!SameText(offer.Name, kPerMessage)) continue;
    if (auto answer = AnswerOffer(offer, AOptions)) return answer;
  }
  // The older extension only when the client offers none of the newer that can be taken.
  if (!AOptions.PerFrame) return std::nullopt;
  for (const TvynWSExtension& offer : AOffers) {
    if (!PerFrameName(offer.Name)) continue;
    if (auto answer = AnswerOffer(offer, AOptions)) return answer;
  }
  return std::nullopt;
}

}  // namespace vyn
