/*
 * Checks that a UTF-16 text is one strict JSON value and, in a single pass, rebuilds it with one
 * member or element a line, indented two blanks per open container. TIndenter steps through three
 * states (value, name, after a value) and keeps the bracket of each nonempty open container on
 * FOpen. String_, Number and Literal each check one token and copy it unchanged. Every write goes
 * through Put or NewLine, which ask Fit for room under the length limit, so the scan still checks
 * the whole text after the output is full.
 */
#include "vynJSONIndent.h"

#include <algorithm>
#include <vector>

namespace vyn {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }
bool IsHex(char16_t c) { return IsAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

class TIndenter {
public:
  TIndenter(StringView AText, size_t AMaxDepth, size_t AMaxLength)
      : FText(AText), FMaxDepth(AMaxDepth), FMaxLength(AMaxLength) {}

  std::optional<TIndentedJSON> Run() {
    // Expecting: a value, a member's name, or what follows a value.
    enum { Value, Name, After } state = Value;
    for (;;) {
      while (FPos < FText.size() && IsBlank(FText[FPos])) ++FPos;
      if (FPos == FText.size()) {
        // The text may end only right after a value with no container open, so an empty or
        // all-blank text gives none.
        if (state == After && FOpen.empty()) return TIndentedJSON{std::move(FOut), FCut};
        return std::nullopt;
      }
      const char16_t c = FText[FPos];
      if (state == After) {
        if (FOpen.empty()) return std::nullopt;  // text after the value
        const char16_t close = FOpen.back() == u'{' ? u'}' : u']';
        ++FPos;
        if (c == u',') {
          Put(u",");
          NewLine();
          // After a comma an object expects a name and an array a value, so "[1,]" fails when
          // Literal meets the ']'.
          state = FOpen.back() == u'{' ? Name : Value;
        } else if (c == close) {
          FOpen.pop_back();
          NewLine();
          Put(StringView(&close, 1));
        } else {
          return std::nullopt;
        }
        continue;
      }
      if (state == Name) {
        if (c != u'"' || !String_()) return std::nullopt;
        while (FPos < FText.size() && IsBlank(FText[FPos])) ++FPos;
        if (FPos == FText.size() || FText[FPos] != u':') return std::nullopt;
        ++FPos;
        Put(u": ");
        state = Value;
        continue;
      }
      if (c == u'{' || c == u'[') {
        // The depth is checked before the push, so with AMaxDepth 0 any nonempty container is
        // refused.
        if (FOpen.size() == FMaxDepth) return std::nullopt;
        const char16_t close = c == u'{' ? u'}' : u']';
        ++FPos;
        Put(StringView(&c, 1));
        while (FPos < FText.size() && IsBlank(FText[FPos])) ++FPos;
        // An empty container such as "{ }" is written as "{}", is never pushed on FOpen and adds
        // no indent.
        if (FPos < FText.size() && FText[FPos] == close) {  // empty: stays on its line
          ++FPos;
          Put(StringView(&close, 1));
          state = After;
          continue;
        }
        FOpen.push_back(c);
        NewLine();
        state = c == u'{' ? Name : Value;
        continue;
      }
      // A leading '-' or digit selects Number; anything else not a string must be true, false or
      // null, else the text is refused.
      if (!(c == u'"' ? String_() : c == u'-' || IsAsciiDigit(c) ? Number() : Literal())) return std::nullopt;
      state = After;
    }
  }

private:
  void NewLine() {
    Put(u"\n");
    FOut.append(Fit(2 * FOpen.size()), u' ');
  }

  void Put(StringView AText) { FOut.append(AText.substr(0, Fit(AText.size()))); }

  // How much of AWanted characters still fits in the layout.
  size_t Fit(size_t AWanted) {
    // Output never exceeds FMaxLength because every append is clipped here, so this cannot wrap;
    // with limit 10, 8 written and 5 wanted, 2 go out and FCut is set.
    const size_t room = FMaxLength - FOut.size();
    FCut = FCut || AWanted > room;
    return std::min(AWanted, room);
  }

  // A string from its opening quote, copied as written.
  bool String_() {
    const size_t start = FPos++;
    while (FPos < FText.size()) {
      const char16_t c = FText[FPos++];
      if (c == u'"') {
        Put(FText.substr(start, FPos - start));
        return true;
      }
      // Raw control characters inside a string are refused; only their escaped forms pass.
      if (c < 0x20) return false;
      if (c != u'\\') continue;
      if (FPos == FText.size()) return false;
      const char16_t e = FText[FPos++];
      if (e == u'u') {
        for (int i = 0; i < 4; ++i)
          if (FPos == FText.size() || !IsHex(FText[FPos++])) return false;
      } else if (StringView(u"\"\\/bfnrt").find(e) == StringView::npos) {
        return false;
      }
    }
    return false;
  }

  size_t Digits() {
    const size_t start = FPos;
    while (FPos < FText.size() && IsAsciiDigit(FText[FPos])) ++FPos;
    return FPos - start;
  }

  bool Number() {
    const size_t start = FPos;
    if (FText[FPos] == u'-') ++FPos;
    const size_t first = FPos;
    const size_t whole = Digits();
    // Rejects a lone "-" and leading zeros: "0" and "-0" pass, "01" fails.
    if (whole == 0 || (whole > 1 && FText[first] == u'0')) return false;
    if (FPos < FText.size() && FText[FPos] == u'.') {
      ++FPos;
      if (Digits() == 0) return false;
    }
    if (FPos < FText.size() && (FText[FPos] == u'e' || FText[FPos] == u'E')) {
      ++FPos;
      if (FPos < FText.size() && (FText[FPos] == u'+' || FText[FPos] == u'-')) ++FPos;
      if (Digits() == 0) return false;
    }
    Put(FText.substr(start, FPos - start));
    return true;
  }

  bool Literal() {
    for (const StringView word : {StringView(u"true"), StringView(u"false"), StringView(u"null")}) {
      // substr stops at the text's end, so a cut-off "tru" does not match, and "truex" fails later
      // in the After state.
      if (FText.substr(FPos, word.size()) == word) {
        FPos += word.size();
        Put(word);
        return true;
      }
    }
    return false;
  }

  StringView FText;
  size_t FMaxDepth;
  size_t FMaxLength;
  size_t FPos = 0;
  std::vector<char16_t> FOpen;  // the brackets of the containers still open
  String FOut;
  bool FCut = false;
};

}  // namespace

std::optional<TIndentedJSON> IndentedJSON(StringView AText, size_t AMaxDepth, size_t AMaxLength) {
  return TIndenter(AText, AMaxDepth, AMaxLength).Run();
}

}  // namespace vyn
