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

// Window bits as RFC 7692 writes them: 8 to 15, no leading zero; 0 for anything else.
int ParseWindowBits(const String& AValue) {
  const bool digits = !AValue.empty() && AValue.size() <= 2 && AValue[0] != u'0' &&
                      AValue.find_first_not_of(u"0123456789") == String::npos;
  const int bits = digits ? StrToInt(AValue) : 0;
  return bits >= 8 && bits <= 15 ? bits : 0;
}

int WindowBits(const String& AName, const String& AValue) {
  const int bits = ParseWindowBits(AValue);
  if (bits == 0)
    EvynWSExtensionError::Toss(FormatInvariant(RSWSDeflateBadValue, {AName, AValue, u"a window of 8 to 15 bits"}));
  return bits;
}

constexpr const char16_t* kDeflateParams[4] = {u"client_no_context_takeover", u"server_no_context_takeover",
                                              u"client_max_window_bits", u"server_max_window_bits"};

// The index of a permessage-deflate parameter in kDeflateParams, 4 when unknown.
size_t DeflateParamIndex(const String& AName) {
  size_t which = 0;
  while (which < 4 && !SameText(AName, kDeflateParams[which])) ++which;
  return which;
}

// One offer as the server reads it; nothing when it must be declined.
std::optional<TvynWSDeflateAnswer> AnswerOffer(const TvynWSExtension& AOffer,
                                               const TvynWSDeflateServerOptions& AOptions) {
  bool seen[4] = {};
  int clientBits = 0;  // the value offered; 0: none
  int serverBits = 0;
  for (const auto& [name, value] : AOffer.Params) {
    const size_t which = DeflateParamIndex(name);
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
  params.ClientNoContextTakeover = seen[0];
  params.ServerNoContextTakeover = seen[1] || AOptions.ServerNoContextTakeover;
  params.ClientMaxWindowBits = clientBits ? clientBits : 15;
  params.ServerMaxWindowBits = std::clamp(AOptions.ServerMaxWindowBits, 8, 15);
  if (serverBits) params.ServerMaxWindowBits = std::min(params.ServerMaxWindowBits, serverBits);

  answer.Text = u"permessage-deflate";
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
  String text = u"permessage-deflate";
  if (AOffer.ClientNoContextTakeover) text += u"; client_no_context_takeover";
  if (AOffer.ServerNoContextTakeover) text += u"; server_no_context_takeover";
  text += u"; client_max_window_bits";
  if (AOffer.ClientMaxWindowBits) text += u"=" + IntToStr(AOffer.ClientMaxWindowBits);
  if (AOffer.ServerMaxWindowBits) text += u"; server_max_window_bits=" + IntToStr(AOffer.ServerMaxWindowBits);
  return text;
}

std::optional<TvynWSDeflateParams> WSDeflateAccept(const TvynWSDeflateOffer& AOffer,
                                                   const std::vector<TvynWSExtension>& AAnswer) {
  const TvynWSExtension* accepted = nullptr;
  for (const TvynWSExtension& extension : AAnswer) {
    if (!SameText(extension.Name, u"permessage-deflate")) continue;
    if (accepted) EvynWSExtensionError::Toss(RSWSDeflateTwice);
    accepted = &extension;
  }
  if (!accepted) return std::nullopt;

  TvynWSDeflateParams params;
  // The client may always start afresh; it says so when it offered to.
  params.ClientNoContextTakeover = AOffer.ClientNoContextTakeover;
  bool seen[4] = {};
  for (const auto& [name, value] : accepted->Params) {
    const size_t which = DeflateParamIndex(name);
    if (which == 4) EvynWSExtensionError::Toss(FormatInvariant(RSWSDeflateUnknownParam, {name}));
    if (seen[which]) EvynWSExtensionError::Toss(FormatInvariant(RSWSDeflateRepeatedParam, {name}));
    seen[which] = true;
    if (which < 2) {
      if (!value.empty())
        EvynWSExtensionError::Toss(FormatInvariant(RSWSDeflateBadValue, {name, value, u"it takes no value"}));
      (which == 0 ? params.ClientNoContextTakeover : params.ServerNoContextTakeover) = true;
      continue;
    }
    const int bits = WindowBits(name, value);
    const int asked = which == 2 ? AOffer.ClientMaxWindowBits : AOffer.ServerMaxWindowBits;
    if (asked && bits > asked)
      EvynWSExtensionError::Toss(FormatInvariant(RSWSDeflateBadValue, {name, value, u"larger than offered"}));
    (which == 2 ? params.ClientMaxWindowBits : params.ServerMaxWindowBits) = bits;
  }
  if (AOffer.ServerNoContextTakeover && !params.ServerNoContextTakeover)
    EvynWSExtensionError::Toss(FormatInvariant(RSWSDeflateNotGranted, {u"server_no_context_takeover"}));
  if (AOffer.ServerMaxWindowBits && !seen[3])
    EvynWSExtensionError::Toss(FormatInvariant(RSWSDeflateNotGranted, {u"server_max_window_bits"}));
  if (AOffer.ClientMaxWindowBits && !seen[2]) params.ClientMaxWindowBits = AOffer.ClientMaxWindowBits;
  return params;
}

std::optional<TvynWSDeflateAnswer> WSDeflateAnswer(const std::vector<TvynWSExtension>& AOffers,
                                                   const TvynWSDeflateServerOptions& AOptions) {
  for (const TvynWSExtension& offer : AOffers) {
    if (!SameText(offer.Name, u"permessage-deflate")) continue;
    if (auto answer = AnswerOffer(offer, AOptions)) return answer;
  }
  return std::nullopt;
}

}  // namespace vyn
