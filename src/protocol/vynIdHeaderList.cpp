#include "vynIdHeaderList.h"

#include <algorithm>

namespace vyn {

namespace {

// Wraps AText at column AMaxCol by inserting CR LF + space after a tab, space or comma
// outside double quotes; CR LF already in the text ends a line too. A line without such
// a break stays longer than AMaxCol.
String WrapHeaderText(const String& AText, int32_t AMaxCol) {
  String out;
  out.reserve(AText.size());
  size_t lineStart = 0;
  size_t breakAt = String::npos;
  bool lineHasText = false;
  bool inQuote = false;
  for (size_t p = 0; p < AText.size(); ++p) {
    const char16_t c = AText[p];
    if (c == u'\r' && p + 1 < AText.size() && AText[p + 1] == u'\n') {
      out += u"\r\n";
      ++p;
      lineStart = out.size();
      breakAt = String::npos;
      lineHasText = false;
      continue;
    }
    out += c;
    if (c == u'"') inQuote = !inQuote;
    // A break only counts once the line has something to keep before it; otherwise the
    // leading blank of a continuation line would split off empty lines.
    if (!inQuote && (IsSpaceOrTab(c) || c == u',') && (lineHasText || c == u',')) breakAt = out.size();
    if (!IsSpaceOrTab(c)) lineHasText = true;
    if (out.size() - lineStart > static_cast<size_t>(AMaxCol) && breakAt != String::npos) {
      out.insert(breakAt, u"\r\n ");
      lineStart = breakAt + 2;
      breakAt = String::npos;
      lineHasText = false;
      for (size_t i = lineStart; i < out.size(); ++i)
        if (!IsSpaceOrTab(out[i])) lineHasText = true;
    }
  }
  return out;
}

// AText as one line: each CR or LF left in it (one that FoldedLines did not take as a
// CR LF line break) becomes a blank. The words on either side stay apart, as they do
// across a folded line, and nothing of the value is lost but the break itself.
String OneLine(String AText) {
  std::replace_if(AText.begin(), AText.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; }, u' ');
  return AText;
}

bool HoldsLineBreak(StringView AText) { return AText.find_first_of(u"\r\n") != StringView::npos; }

// The text of ALine before the first ASep; empty without one.
StringView NameOf(StringView ALine, StringView ASep) {
  const size_t pos = ASep.empty() ? StringView::npos : ALine.find(ASep);
  return pos == StringView::npos ? StringView() : ALine.substr(0, pos);
}

// Whether NameOf(ALine, ASep) equals AName ignoring case. A name is found by looking
// at the start of each line only, so that a look-up costs nothing like the length of
// the values it passes.
bool NameIs(StringView ALine, StringView AName, StringView ASep) {
  if (AName.empty() || ASep.empty()) return AName.empty() && NameOf(ALine, ASep).empty();
  const size_t n = AName.size();
  // AName, then the separator, which does not stand anywhere before.
  return ALine.size() >= n + ASep.size() && ALine.substr(n, ASep.size()) == ASep &&
         ALine.substr(0, n + ASep.size() - 1).find(ASep) == StringView::npos &&
         TextEqualsIgnoreCase(ALine.substr(0, n), AName);
}

}  // namespace

TIdHeaderList::TIdHeaderList(TIdHeaderQuotingType AQuoteType)
    : FFoldLinesLength(AQuoteType == QuoteHTTP ? INT32_MAX : 78), FQuoteType(AQuoteType) {
  // Keeps the plain name=value access of the base consistent with header lines.
  TStrings::SetNameValueSeparator(u':');
}

void TIdHeaderList::Put(int AIndex, const String& AValue) {
  if (HoldsLineBreak(AValue)) TStringList::Put(AIndex, OneLine(AValue));
  else TStringList::Put(AIndex, AValue);
}

void TIdHeaderList::Insert(int AIndex, const String& AValue) {
  if (HoldsLineBreak(AValue)) TStringList::Insert(AIndex, OneLine(AValue));
  else TStringList::Insert(AIndex, AValue);
}

String TIdHeaderList::NameSeparator() const { return TrimRight(FNameValueSeparator); }

String TIdHeaderList::GetName(int AIndex) const { return String(NameOf(Line(AIndex), NameSeparator())); }

int TIdHeaderList::IndexOfName(const String& AName) const {
  const String sep = NameSeparator();
  for (int i = 0; i < Count(); ++i)
    if (NameIs(Line(i), AName, sep)) return i;
  return -1;
}

String TIdHeaderList::GetValueFromLine(int& AIndex) const {
  const String& line = Line(AIndex);
  const String sep = NameSeparator();
  const size_t pos = sep.empty() ? String::npos : line.find(sep);
  String value = Trim(pos == String::npos ? StringView(line) : StringView(line).substr(pos + sep.size()));
  ++AIndex;
  if (FUnfoldLines) {
    // Each continuation is appended in place: the parts that are not blank, joined by
    // one blank, however many lines the header runs over.
    while (AIndex < Count()) {
      const String& next = Line(AIndex);
      if (!IsContinuationLine(next)) break;
      const String part = Trim(next);
      if (!part.empty()) {
        if (!value.empty()) value += u' ';
        value += part;
      }
      ++AIndex;
    }
  }
  return value;
}

String TIdHeaderList::GetValue(const String& AName) const {
  int index = IndexOfName(AName);
  return index < 0 ? String() : GetValueFromLine(index);
}

void TIdHeaderList::DeleteFoldedLines(int AIndex) {
  while (AIndex + 1 < Count() && IsContinuationLine(Line(AIndex + 1))) Delete(AIndex + 1);
}

std::vector<String> TIdHeaderList::FoldedLines(const String& AText) const {
  std::vector<String> lines;
  if (!FFoldLines) {
    lines.push_back(AText);
    return lines;
  }
  const String wrapped = WrapHeaderText(AText, FFoldLinesLength);
  size_t start = 0;
  for (;;) {
    const size_t end = wrapped.find(u"\r\n", start);
    String piece = TrimRight(StringView(wrapped).substr(start, end == String::npos ? String::npos : end - start));
    // An empty line inside a header block would end the block on the wire.
    if (lines.empty() || !piece.empty()) lines.push_back(std::move(piece));
    if (end == String::npos) break;
    start = end + 2;
  }
  return lines;
}

void TIdHeaderList::SetValue(const String& AName, const String& AValue) {
  int index = IndexOfName(AName);
  if (!AValue.empty()) {
    if (index < 0) index = Add(String());
    if (FFoldLines) {
      DeleteFoldedLines(index);
      const auto lines = FoldedLines(AName + FNameValueSeparator + AValue);
      Put(index, lines[0]);
      for (size_t i = 1; i < lines.size(); ++i) Insert(index + static_cast<int>(i), lines[i]);
    } else {
      Put(index, AName + FNameValueSeparator + AValue);
    }
  } else if (index >= 0) {
    if (FFoldLines) DeleteFoldedLines(index);
    Delete(index);
  }
}

void TIdHeaderList::AddValue(const String& AName, const String& AValue) {
  if (AName.empty() || AValue.empty()) return;
  for (const auto& line : FoldedLines(AName + FNameValueSeparator + AValue)) Add(line);
}

void TIdHeaderList::AddStdValues(const TStrings& ASrc) {
  for (int i = 0; i < ASrc.Count(); ++i) AddValue(ASrc.Names(i), ASrc.ValueFromIndex(i));
}

void TIdHeaderList::AddStrings(const TStrings& AStrings) {
  if (dynamic_cast<const TIdHeaderList*>(&AStrings)) {
    TStringList::AddStrings(AStrings);
    return;
  }
  AddStdValues(AStrings);
}

void TIdHeaderList::Assign(const TPersistent* ASource) {
  TStringList::Assign(ASource);
  TStrings::SetNameValueSeparator(u':');  // the base copies the source's separator
}

void TIdHeaderList::ConvertToStdValues(TStrings& ADest) const {
  const char16_t sep = ADest.NameValueSeparator();
  int i = 0;
  while (i < Count()) {
    const String name = GetName(i);
    if (name.empty()) {
      ++i;
      continue;
    }
    const String value = GetValueFromLine(i);
    ADest.Add(name + sep + value);
  }
}

void TIdHeaderList::Extract(const String& AName, TStrings& ADest) const {
  const String sep = NameSeparator();
  int i = 0;
  while (i < Count()) {
    if (NameIs(Line(i), AName, sep)) ADest.Add(GetValueFromLine(i));
    else ++i;
  }
}

TIdHeaderQuotingType TIdHeaderList::ParamQuoteType(const String& AName) const {
  const bool mimeHeader =
      TextEqualsIgnoreCase(AName, u"Content-Type") || TextEqualsIgnoreCase(AName, u"Content-Disposition");
  if (FQuoteType == QuoteRFC822 && mimeHeader) return QuoteMIME;
  if (FQuoteType == QuoteMIME && !mimeHeader) return QuoteRFC822;
  return FQuoteType;
}

String TIdHeaderList::GetParam(const String& AName, const String& AParam) const {
  return HeaderParamValue(GetValue(AName), AParam, ParamQuoteType(AName));
}

void TIdHeaderList::SetParam(const String& AName, const String& AParam, const String& AValue) {
  SetValue(AName, WithHeaderParam(GetValue(AName), AParam, AValue, ParamQuoteType(AName)));
}

String TIdHeaderList::GetAllParams(const String& AName) const {
  const String value = GetValue(AName);
  const size_t pos = value.find(u';');
  return pos == String::npos ? String() : Trim(StringView(value).substr(pos + 1));
}

void TIdHeaderList::SetAllParams(const String& AName, const String& AValue) {
  if (IndexOfName(AName) < 0) return;
  String value = HeaderMainValue(GetValue(AName));
  if (!AValue.empty()) value += u"; " + AValue;
  SetValue(AName, value);
}

void CopyHeaderLines(const TStrings& ASource, TStrings& ADest) {
  if (&ASource == &ADest) return;
  ADest.Clear();
  for (int i = 0; i < ASource.Count(); ++i) ADest.Add(ASource[i]);
}

}  // namespace vyn
