#include "vynIdGlobalProtocols.h"

namespace vyn {

String MergePath(StringView ABasePath, StringView APath, StringView ADelimiter) {
  if (ADelimiter.empty()) return String(ABasePath) + String(APath);
  if (APath.starts_with(ADelimiter)) return String(APath);
  const bool keepTrailing = APath.empty() || APath.ends_with(ADelimiter);

  String work(ABasePath);
  if (!work.empty() && !work.ends_with(ADelimiter)) work += ADelimiter;
  work += APath;

  const size_t d = ADelimiter.size();
  // A ".." kept because there was nothing to take back is not taken back by the next.
  const String keptParent = u".." + String(ADelimiter);
  const auto endsWithKeptParent = [&](const String& AOut) {
    return AOut == keptParent || AOut.ends_with(String(ADelimiter) + keptParent);
  };
  String out;
  out.reserve(work.size());
  size_t i = 0;
  while (i < work.size()) {
    const StringView rest = StringView(work).substr(i);
    if (rest.starts_with(ADelimiter)) {
      // Only a leading delimiter makes the result absolute: a relative path whose
      // segments were all taken back by ".." stays relative.
      if (i == 0 || (!out.empty() && !out.ends_with(ADelimiter))) out += ADelimiter;
      i += d;
      continue;
    }
    // Only a whole ".." segment goes up: "..foo" and "..." are names like any other.
    // At the root it stays there; with nothing left to take back it is kept.
    if (rest.starts_with(u"..") && !out.empty() && out.ends_with(ADelimiter) &&
        (rest.size() == 2 || rest.substr(2).starts_with(ADelimiter)) && !endsWithKeptParent(out)) {
      if (out != ADelimiter) {
        out.erase(out.size() - d);
        while (!out.empty() && !out.ends_with(ADelimiter)) out.pop_back();
      }
      i += 2;
      continue;
    }
    out += work[i];
    ++i;
  }
  if (out != ADelimiter && out.ends_with(ADelimiter) && !keepTrailing) out.erase(out.size() - d);
  return out;
}

namespace {

// One bit per ASCII character for each quoting style: the characters that force quotes.
// A table, because header lines of megabytes are checked character by character.
struct TSpecials {
  uint64_t Bits[2] = {};
  constexpr explicit TSpecials(const char* AChars) {
    for (; *AChars; ++AChars) Bits[*AChars / 64] |= uint64_t{1} << (*AChars % 64);
  }
  constexpr bool Has(char16_t AChar) const { return AChar < 128 && (Bits[AChar / 64] >> (AChar % 64) & 1) != 0; }
};

constexpr TSpecials RFC822Specials("()<>@,;:\\\"./");
constexpr TSpecials MIMESpecials("()<>@,;:\\\"/[]?=");
constexpr TSpecials HTTPSpecials("()<>@,;:\\\"/[]?={} \t");

}  // namespace

bool IsHTTPToken(StringView AText) {
  if (AText.empty()) return false;
  for (const char16_t c : AText) {
    const bool letterOrDigit = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (!letterOrDigit && (c >= 0x80 || StringView(u"!#$%&'*+-.^_`|~").find(c) == StringView::npos)) return false;
  }
  return true;
}

bool CharForcesQuotes(char16_t AChar, TIdHeaderQuotingType AQuoteType) {
  if (AChar <= 32 || AChar == 127) return true;
  switch (AQuoteType) {
    case QuoteRFC822: return RFC822Specials.Has(AChar);
    case QuoteMIME: return MIMESpecials.Has(AChar);
    case QuoteHTTP: return HTTPSpecials.Has(AChar);
    case QuotePlain: break;
  }
  return false;
}

namespace {

// Reads the parameters after the first ";" of a line one at a time. It moves through
// the line without copying what is left of it, so that a line of any length is read in
// time proportional to it.
class TParamReader {
public:
  TParamReader(StringView ALine, TIdHeaderQuotingType AQuoteType) : FText(ALine), FQuoteType(AQuoteType) {
    const size_t semi = ALine.find(u';');
    FPos = semi == StringView::npos ? ALine.size() : semi + 1;
  }

  // The next parameter worth keeping; false at the end of the line. Given AOnlyName,
  // parameters of other names are passed over without copying anything of them.
  bool Next(TIdHeaderParam& AParam, StringView AOnlyName = {}) {
    for (;;) {
      SkipBlanks();
      if (FPos >= FText.size()) return false;
      AParam = {};
      if (ReadOne(AParam, AOnlyName) && !AParam.Name.empty() && (AParam.Quoted || !AParam.Value.empty()))
        return true;
    }
  }

private:
  void SkipBlanks() {
    while (FPos < FText.size() && FText[FPos] <= u' ') ++FPos;
  }

  // Reads one parameter into AParam; false, with AParam left empty, when AOnlyName is
  // given and the parameter has another name.
  bool ReadOne(TIdHeaderParam& AParam, StringView AOnlyName) {
    const size_t size = FText.size();
    const size_t eq = FText.find(u'=', FPos);
    StringView name = FText.substr(FPos, eq == StringView::npos ? StringView::npos : eq - FPos);
    while (!name.empty() && name.front() <= u' ') name.remove_prefix(1);
    while (!name.empty() && name.back() <= u' ') name.remove_suffix(1);
    const bool wanted = AOnlyName.empty() || TextEqualsIgnoreCase(name, AOnlyName);
    if (wanted) AParam.Name = name;
    FPos = eq == StringView::npos ? size : eq + 1;
    SkipBlanks();
    if (FPos < size && FText[FPos] == u'"') {
      AParam.Quoted = wanted;
      bool closed = false;
      size_t i = FPos + 1;
      String value;
      while (i < size) {
        const char16_t c = FText[i];
        if (c == u'\\' && i + 1 < size) {
          if (wanted) value += FText[i + 1];
          i += 2;
          continue;
        }
        if (c == u'"') {
          closed = true;
          ++i;
          break;
        }
        if (wanted) value += c;
        ++i;
      }
      // A value whose closing quote is missing is not trusted: it comes out empty.
      if (closed) AParam.Value = std::move(value);
      const size_t next = FText.find(u';', closed ? i : FPos + 1);
      FPos = next == StringView::npos ? size : next + 1;
    } else {
      size_t i = FPos;
      while (i < size && !CharForcesQuotes(FText[i], FQuoteType)) ++i;
      if (wanted) AParam.Value = FText.substr(FPos, i - FPos);
      // Blanks may stand before the ";" that ends the parameter ("a=1 ; b=2").
      size_t j = i;
      while (j < size && (FText[j] == u' ' || FText[j] == u'\t')) ++j;
      if (j < size && FText[j] == u';') i = j;
      if (i < size && FText[i] == u';') ++i;
      FPos = i;
    }
    return wanted;
  }

  StringView FText;
  size_t FPos;
  TIdHeaderQuotingType FQuoteType;
};

// The first parameter named AName (ignoring case) into AFound; false when there is none.
bool FindParam(StringView ALine, StringView AName, TIdHeaderQuotingType AQuoteType, TIdHeaderParam& AFound) {
  if (AName.empty()) return false;
  TParamReader reader(ALine, AQuoteType);
  return reader.Next(AFound, AName);
}

void AppendParam(String& ALine, const TIdHeaderParam& AParam, TIdHeaderQuotingType AQuoteType) {
  ALine += u"; ";
  ALine += AParam.Name;
  ALine += u'=';
  ALine += QuoteParamValue(AParam.Value, AParam.Quoted, AQuoteType);
}

// ALine rebuilt with parameter AName set to AValue (already trimmed), or removed when
// AValue is empty; the caller has made sure that a parameter to remove is there. The
// line is rebuilt while it is read, so that no list of its parameters is held.
String RebuiltWithParam(StringView ALine, StringView AName, const String& AValue, TIdHeaderQuotingType AQuoteType) {
  String result = HeaderMainValue(ALine);
  if (result.empty()) return {};
  bool found = false;
  TIdHeaderParam param;
  for (TParamReader reader(ALine, AQuoteType); reader.Next(param);) {
    if (TextEqualsIgnoreCase(param.Name, AName)) {
      // One parameter of the name remains at most: a later one of the same name would
      // read differently on the next parse.
      const bool first = !found;
      found = true;
      if (!first || AValue.empty()) continue;
      param.Value = AValue;
    }
    AppendParam(result, param, AQuoteType);
  }
  if (!found) AppendParam(result, {String(AName), AValue, false}, AQuoteType);
  return result;
}

}  // namespace

std::vector<TIdHeaderParam> SplitHeaderParams(StringView ALine, TIdHeaderQuotingType AQuoteType) {
  std::vector<TIdHeaderParam> params;
  TIdHeaderParam param;
  for (TParamReader reader(ALine, AQuoteType); reader.Next(param);) params.push_back(std::move(param));
  return params;
}

String HeaderMainValue(StringView ALine) {
  return Trim(ALine.substr(0, ALine.find(u';')));
}

String HeaderParamValue(StringView ALine, StringView AName, TIdHeaderQuotingType AQuoteType) {
  TIdHeaderParam param;
  return FindParam(ALine, AName, AQuoteType, param) ? param.Value : String();
}

String WithHeaderParam(StringView ALine, StringView AName, StringView AValue,
                       TIdHeaderQuotingType AQuoteType) {
  const String value = Trim(AValue);
  TIdHeaderParam param;
  // Removing a parameter that is not there leaves the line as it was.
  if (value.empty() && !FindParam(ALine, AName, AQuoteType, param)) return String(ALine);
  return RebuiltWithParam(ALine, AName, value, AQuoteType);
}

String WithoutHeaderParam(StringView ALine, StringView AName, TIdHeaderQuotingType AQuoteType,
                          String& AOld) {
  TIdHeaderParam param;
  if (!FindParam(ALine, AName, AQuoteType, param)) {
    AOld.clear();
    return String(ALine);
  }
  AOld = std::move(param.Value);
  return RebuiltWithParam(ALine, AName, String(), AQuoteType);
}

String QuoteParamValue(StringView AValue, bool AForceQuotes, TIdHeaderQuotingType AQuoteType) {
  if (AValue.empty()) return {};
  const bool escapeCR = AQuoteType == QuoteRFC822 || AQuoteType == QuoteMIME;
  bool quote = AForceQuotes;
  String out;
  out.reserve(AValue.size() + 2);
  for (const char16_t c : AValue) {
    if (c == u'"' || c == u'\\' || (escapeCR && c == u'\r')) {
      out += u'\\';
      quote = true;
    } else if (CharForcesQuotes(c, AQuoteType)) {
      quote = true;
    }
    out += c;
  }
  return quote ? u'"' + out + u'"' : out;
}

bool MediaTypeIs(StringView AValue, StringView AType) {
  if (AType.find(u'/') == StringView::npos) return TextHasPrefix(AValue, String(AType) + u'/');
  return TextEqualsIgnoreCase(AValue, AType);
}

bool HasMediaType(StringView ALine, StringView AType) { return MediaTypeIs(HeaderMainValue(ALine), AType); }

bool HasAnyMediaType(StringView ALine, std::initializer_list<StringView> ATypes) {
  const String main = HeaderMainValue(ALine);
  for (const auto type : ATypes)
    if (MediaTypeIs(main, type)) return true;
  return false;
}

bool HasAnyMediaType(StringView ALine, const std::vector<String>& ATypes) {
  const String main = HeaderMainValue(ALine);
  for (const auto& type : ATypes)
    if (MediaTypeIs(main, type)) return true;
  return false;
}

String MediaSubType(StringView ALine) {
  const String main = HeaderMainValue(ALine);
  const size_t slash = main.find(u'/');
  return slash == String::npos ? String() : main.substr(slash + 1);
}

}  // namespace vyn
