/*
 * Implements counted components, item lookup and replacement, adding values, escaping, writing,
 * and a recursive-descent reader. A TvynJSON owns a lazily made TvynObjectJSONList whose entries
 * each hold a TvynObjectJSON. An object or list item holds its nested document through
 * FJSONObject, so writing recurses through WriteItems, WriteItem and Text. Every object made here
 * comes from NewCounted, so references alone decide its lifetime. Read clears the document and
 * runs a TvynJSONReader, which appends items as it goes and keeps them when it stops at a fault.
 */
#include "vynJSON.h"

#include <charconv>
#include <cmath>

namespace vyn {

// ---- Reference counting ------------------------------------------------------------------

int32_t TInterfacedComponent::AddRef() { return ++FRefCount; }

// An object is deleted when its count reaches zero only if Free has marked it. Without that mark,
// it stays alive at zero.
int32_t TInterfacedComponent::Release() {
  const int32_t count = --FRefCount;
  if (count == 0 && FDestroyObject) delete this;
  return count;
}

// With no references held, the object is deleted at once. Otherwise it is only marked, so that the
// last Release deletes it, and detached from its owner.
void TInterfacedComponent::Free() {
  if (FRefCount == 0) {
    delete this;
    return;
  }
  FDestroyObject = true;
  if (TComponent* owner = Owner()) owner->RemoveComponent(this);
}

namespace {

// A new object that its references alone keep alive.
template <class T>
TIntfPtr<T> NewCounted() {
  // The order matters: the reference is taken before Free, so Free finds one held and only marks
  // the object. Calling Free first would delete it at once.
  TIntfPtr<T> object(new T());  // freed by its last Release (Free below marks it)
  object->Free();
  return object;
}

String ToText(const char* AFirst, const char* ALast) { return String(AFirst, ALast); }

template <class T>
String NumberText(T AValue) {
  char buffer[32];
  // For a double, std::to_chars writes the shortest text that reads back as the same value; for
  // the integers, plain decimal digits. result.ptr marks the end of what was written.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, AValue);
  return ToText(buffer, result.ptr);
}

}  // namespace

IvynJSONRef NewJSON() { return NewCounted<TvynJSON>(); }

// ---- Items -------------------------------------------------------------------------------

IvynJSONRef TvynObjectJSON::JSONObject() {
  // The nested document is made on first access. Calling this on a scalar item turns it into an
  // object item, while a list keeps its kind.
  if (!FJSONObject) FJSONObject = NewCounted<TvynJSON>();
  if (FJSONType != vynJSONList) FJSONType = vynJSONObject;
  return FJSONObject;
}

String TvynObjectJSON::Value() {
  switch (FJSONType) {
    case vynJSONObject: return JSONObject()->Text();
    // The nested document is switched to array mode before writing, so a list item yields "[...]"
    // rather than "{...}".
    case vynJSONList: {
      const IvynJSONRef nested = JSONObject();
      nested->SetIsArray(true);
      return nested->Text();
    }
    default: return FValue;
  }
}

void TvynObjectJSON::SetValue(const String& AValue) {
  // A scalar only stores the text; it is neither checked nor unescaped.
  if (FJSONType == vynJSONObject || FJSONType == vynJSONList)
    JSONObject()->Read(AValue);
  else
    FValue = AValue;
}

TvynObjectJSON* TvynObjectJSONList::GetNode(const String& AName) const {
  // This is a linear scan, so with duplicate names the first match wins.
  for (const auto& item : FItems)
    if (item->FName == AName) return item.Get();
  return nullptr;
}

void TvynObjectJSONList::SetNode(const String& AName, const IvynObjectJSONRef& AValue) {
  for (auto& item : FItems)
    if (item->FName == AName) {
      // The entry is replaced in place, so the order of the items is kept.
      item = dynamic_cast<TvynObjectJSON*>(AValue.Get());
      return;
    }
}

TvynObjectJSON* TvynObjectJSONList::GetItem(int32_t AIndex) const {
  // Negative indexes, and indexes at or past Count, give null rather than failing.
  return AIndex >= 0 && AIndex < Count() ? FItems[static_cast<size_t>(AIndex)].Get() : nullptr;
}

void TvynObjectJSONList::SetItem(int32_t AIndex, const IvynObjectJSONRef& AValue) {
  if (AIndex >= 0 && AIndex < Count()) FItems[static_cast<size_t>(AIndex)] = dynamic_cast<TvynObjectJSON*>(AValue.Get());
}

// ---- Document: items ---------------------------------------------------------------------

TvynObjectJSONList& TvynJSON::Data() {
  // The list is created on the first write. Readers such as Count and GetNode test FData instead,
  // so a document that is only read never allocates its list.
  if (!FData) FData = std::make_unique<TvynObjectJSONList>();
  return *FData;
}

int32_t TvynJSON::Count() { return FData ? FData->Count() : 0; }

IvynObjectJSONRef TvynJSON::GetNode(const String& AName) { return FData ? FData->GetNode(AName) : nullptr; }

void TvynJSON::SetNode(const String& AName, const IvynObjectJSONRef& AValue) {
  // A null AValue is ignored, as is any call on a document that has no items yet.
  if (FData && AValue) FData->SetNode(AName, AValue);
}

IvynObjectJSONRef TvynJSON::GetItem(int32_t AIndex) { return FData ? FData->GetItem(AIndex) : nullptr; }

void TvynJSON::SetItem(int32_t AIndex, const IvynObjectJSONRef& AValue) {
  if (FData && AValue) FData->SetItem(AIndex, AValue);
}

// An item that already has the name takes the new value, kind and quoting in its place,
// so that the text stays well-formed whatever kind the value had before.
IvynObjectJSONRef TvynJSON::AddItem(const String& AName, TvynJSONtype AType, const String& AValue) {
  // The name is escaped before the lookup. With EscapeStrings on, an existing item is therefore
  // found by its escaped name.
  const String name = FEscapeStrings ? EscapeText(AName) : AName;
  TIntfPtr<TvynObjectJSON> item = Data().GetNode(name);
  const bool added = !item;
  if (added) {
    item = NewCounted<TvynObjectJSON>();
    item->FName = name;
  }
  item->FJSONType = AType;
  item->FQuoted = true;
  // Any nested document left from the item's previous kind is dropped before the new value is
  // stored.
  item->FJSONObject.Reset();
  switch (AType) {
    case vynJSONObject:
    case vynJSONList: item->JSONObject()->Read(AValue); break;
    case vynJSONString:
      item->FValue = FEscapeStrings ? EscapeText(AValue) : AValue;
      // A string value starting with "{" or "[" is written without quotes, so AddPair("a",
      // "[1,2]") writes "a":[1,2].
      item->FQuoted = !(item->FValue.starts_with(u'{') || item->FValue.starts_with(u'['));
      break;
    default: item->FValue = AValue; break;
  }
  // A new item is appended only after it is filled. An existing item keeps its original place in
  // the order.
  if (added) Data().Add(item.Get());
  return item;
}

IvynObjectJSONRef TvynJSON::AddPair(const String& AName, const String& AValue) {
  return AddItem(AName, vynJSONString, AValue);
}

IvynObjectJSONRef TvynJSON::AddPair(const String& AName, int32_t AValue) {
  return AddItem(AName, vynJSONNumber, NumberText(AValue));
}

IvynObjectJSONRef TvynJSON::AddPair(const String& AName, int64_t AValue) {
  return AddItem(AName, vynJSONNumber, NumberText(AValue));
}

// The shortest text that reads back as the same number, always with a point. JSON has
// no infinities or NaN: those become null.
IvynObjectJSONRef TvynJSON::AddPair(const String& AName, double AValue) {
  // AddPair(AName) stores a null item.
  if (!std::isfinite(AValue)) return AddPair(AName);
  return AddItem(AName, vynJSONNumber, NumberText(AValue));
}

IvynObjectJSONRef TvynJSON::AddPair(const String& AName, bool AValue) {
  return AddItem(AName, vynJSONBoolean, AValue ? u"true" : u"false");
}

IvynObjectJSONRef TvynJSON::AddPair(const String& AName) { return AddItem(AName, vynJSONNull, String()); }

IvynObjectJSONRef TvynJSON::AddObject(const String& AName, const String& AText) {
  return AddItem(AName, vynJSONObject, AText);
}

IvynObjectJSONRef TvynJSON::AddArray(const String& AName, const String& AText) {
  return AddItem(AName, vynJSONList, AText);
}

String TvynJSON::UnescapeText(StringView AText) {
  String out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    const char16_t c = AText[i];
    // A backslash as the last character has nothing to escape, so it is copied as it is.
    if (c != u'\\' || i + 1 == AText.size()) {
      out += c;
      continue;
    }
    char16_t plain = 0;
    switch (AText[i + 1]) {
      case u'"': plain = u'"'; break;
      case u'\\': plain = u'\\'; break;
      case u'/': plain = u'/'; break;
      case u'b': plain = u'\b'; break;
      case u'f': plain = u'\f'; break;
      case u'n': plain = u'\n'; break;
      case u'r': plain = u'\r'; break;
      case u't': plain = u'\t'; break;
      case u'u': {
        char16_t unit = 0;
        size_t digits = 0;
        // Reads at most four hex digits, stopping at the end of the text or at the first character
        // that is not hex.
        for (; digits < 4 && i + 2 + digits < AText.size(); ++digits) {
          const char16_t h = AText[i + 2 + digits];
          const int value = h >= u'0' && h <= u'9'   ? h - u'0'
                            : h >= u'a' && h <= u'f' ? h - u'a' + 10
                            : h >= u'A' && h <= u'F' ? h - u'A' + 10
                                                     : -1;
          if (value < 0) break;
          unit = static_cast<char16_t>(unit * 16 + value);
        }
        if (digits == 4) {
          out += unit;
          i += 5;
          continue;
        }
        break;
      }
      default: break;
    }
    // plain is 0 for an unknown or short escape such as "\x". The backslash is then copied, and
    // the next character is handled on its own pass.
    if (plain) {
      out += plain;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

String TvynJSON::EscapeText(const String& AText, char16_t AFirstEscaped) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  String out;
  out.reserve(AText.size());
  for (const char16_t c : AText) {
    switch (c) {
      case u'\b': out += u"\\b"; continue;
      case u'\t': out += u"\\t"; continue;
      case u'\n': out += u"\\n"; continue;
      case u'\f': out += u"\\f"; continue;
      case u'\r': out += u"\\r"; continue;
      case u'"':
      case u'/':
      case u'\\':
        out += u'\\';
        out += c;
        continue;
      default: break;
    }
    // The line and paragraph separators are escaped whatever AFirstEscaped: readers
    // that split lines on them would cut a one-line document in two.
    if (c < 32 || c >= AFirstEscaped || c == 0x2028 || c == 0x2029) {
      out += u"\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += static_cast<char16_t>(kHex[(c >> shift) & 15]);
    } else {
      out += c;
    }
  }
  return out;
}

// ---- Document: writing -------------------------------------------------------------------

String TvynJSON::Text() {
  String out;
  // FIsArray alone picks the brackets. WriteItems gets the same flag, so array elements omit their
  // names.
  out += FIsArray ? u'[' : u'{';
  WriteItems(out, FIsArray);
  out += FIsArray ? u']' : u'}';
  return out;
}

void TvynJSON::WriteItems(String& AOut, bool AArrayMode) {
  const size_t start = AOut.size();
  for (int32_t i = 0; i < Count(); ++i) {
    const size_t before = AOut.size();
    // No comma goes before the first item written by this call, nor when the output already ends
    // in one.
    const bool separate = before > start && AOut.back() != u',';
    if (separate) AOut += u',';
    WriteItem(AOut, *FData->GetItem(i), AArrayMode);
    // An item that writes nothing leaves no separator behind.
    if (separate && AOut.size() == before + 1) AOut.pop_back();
  }
}

void TvynJSON::WriteItem(String& AOut, TvynObjectJSON& AItem, bool AArrayMode) {
  const auto writeName = [&] {
    AOut += u'"';
    AOut += AItem.FName;
    AOut += u"\":";
  };
  switch (AItem.FJSONType) {
    case vynJSONObject:
      if (!AArrayMode) writeName();
      AOut += AItem.JSONObject()->Text();
      break;
    case vynJSONList: {
      if (!AArrayMode) writeName();
      AOut += u'[';
      // The nested items are written straight into AOut in array mode, so their names are dropped
      // even if the nested document was read as an object. A nested document that is not a
      // TvynJSON leaves just "[]".
      if (auto* nested = dynamic_cast<TvynJSON*>(AItem.JSONObject().Get())) nested->WriteItems(AOut, true);
      AOut += u']';
      break;
    }
    case vynJSONString: {
      if (!AArrayMode) writeName();
      // A value that already starts with a double quote is taken as quoted text and not quoted
      // again.
      const bool quote = AItem.FQuoted && !AItem.FValue.starts_with(u'"');
      if (quote) AOut += u'"';
      AOut += AItem.FValue;
      if (quote) AOut += u'"';
      break;
    }
    case vynJSONNumber:
      if (!AArrayMode) writeName();
      // A comma is written as a point, so a value added as "1,5" comes out as 1.5.
      for (const char16_t c : AItem.FValue) AOut += c == u',' ? u'.' : c;
      break;
    case vynJSONBoolean:
      if (!AArrayMode) writeName();
      AOut += AItem.FValue;
      break;
    case vynJSONNull:
      // Array elements too: an element added without a value is null, not a gap.
      if (!AArrayMode) writeName();
      AOut += u"null";
      break;
    // Undefined items write nothing, and WriteItems then removes the comma it put before them.
    case vynJSONUndefined: break;
  }
}

// ---- Document: reading -------------------------------------------------------------------

// One pass over a text into a document and its nested documents. Every Parse and Scan
// operation answers whether it succeeded; the first failure ends the whole reading.
class TvynJSONReader {
public:
  // FText refers to the caller's string, which must outlive the reader. Read makes the reader a
  // temporary within a single expression.
  explicit TvynJSONReader(const String& AText) : FText(AText) {}

  bool ParseDocument(TvynJSON& ADocument) {
    // Only a "[" at the very first position selects array mode. Any other text, including text
    // with leading blanks, is read as an object.
    if (!FText.empty() && FText[0] == u'[') {
      ADocument.FIsArray = true;
      return ParseArray(ADocument);
    }
    return ParseObject(ADocument);
  }

private:
  // Deeper nesting than this is taken as a fault, so that no text can exhaust the stack
  // of the reader or of the recursive writing and freeing of what it read.
  static constexpr int kMaxDepth = 512;

  bool More() const { return FPos < FText.size(); }
  char16_t Peek() const { return FText[FPos]; }

  void SkipBlanks() {
    while (More()) {
      const char16_t c = Peek();
      // A "#" comment runs to the end of the line; the line feed itself is skipped on the next
      // pass.
      if (c == u'#') {
        while (More() && Peek() != u'\n') ++FPos;
      } else if (c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' || c == u' ') {
        ++FPos;
      } else {
        return;
      }
    }
  }

  bool Expect(char16_t AChar) {
    SkipBlanks();
    if (!More() || Peek() != AChar) return false;
    ++FPos;
    return true;
  }

  // Steps over one character or one escape sequence of a string.
  bool ScanEscape() {
    // Precondition: a character is available at FPos. ScanString's loop checks More before
    // calling.
    if (Peek() != u'\\') {
      ++FPos;
      return true;
    }
    if (FPos + 1 >= FText.size()) return false;
    if (FText[FPos + 1] != u'u') {
      FPos += 2;
      return true;
    }
    if (FText.size() - (FPos + 2) < 4) return false;
    FPos += 6;
    return true;
  }

  // Steps over a quoted string; a quote that is not part of an escape sequence ends it.
  // At anything but a quote, over an unquoted true or false in any letter case.
  bool ScanString() {
    SkipBlanks();
    if (!More()) return false;
    if (Peek() != u'"') {
      for (const StringView word : {StringView(u"true"), StringView(u"false")})
        if (FText.size() - FPos >= word.size() && SameText(StringView(FText).substr(FPos, word.size()), word)) {
          FPos += word.size();
          return true;
        }
      return false;
    }
    const size_t start = FPos;
    ++FPos;
    while (More()) {
      if (Peek() == u'"') {
        ++FPos;
        return true;
      }
      if (!ScanEscape()) break;
    }
    // On an unterminated string, the position returns to the opening quote.
    FPos = start;
    return false;
  }

  bool Digits() {
    const size_t start = FPos;
    while (More() && Peek() >= u'0' && Peek() <= u'9') ++FPos;
    return FPos > start;
  }

  bool ScanNumber() {
    // A leading "+" is accepted as well as "-", and at least one digit must follow. For example,
    // "-12.5e+3" is taken whole.
    if (More() && (Peek() == u'+' || Peek() == u'-')) ++FPos;
    if (!Digits()) return false;
    const size_t start = FPos;
    if (More() && Peek() == u'.') {
      ++FPos;
      if (!Digits()) {
        // start is just after the integer digits. A point or exponent marker with no digits after
        // it fails the whole number.
        FPos = start;
        return false;
      }
    }
    if (More() && (Peek() == u'e' || Peek() == u'E')) {
      ++FPos;
      if (More() && (Peek() == u'+' || Peek() == u'-')) ++FPos;
      if (!Digits()) {
        FPos = start;
        return false;
      }
    }
    return true;
  }

  // A literal: its letters in any case; the position moves by its length either way.
  bool ScanLiteral(const char16_t* AWord, String& AValue) {
    const StringView word(AWord);
    const bool match = FText.size() - FPos >= word.size() && SameText(StringView(FText).substr(FPos, word.size()), word);
    // AValue gets the lower-case word, so TRUE is stored as true.
    FPos += word.size();
    AValue = AWord;
    return match;
  }

  // Reads one value. A scalar's kind and text are left in AType and AValue for the
  // caller to store; an object or list appends itself to ADocument as an item named
  // AName.
  bool ParseValue(TvynJSON& ADocument, const String& AName, TvynJSONtype& AType, String& AValue) {
    SkipBlanks();
    if (!More()) return false;
    const char16_t c = Peek();
    const size_t start = FPos;
    switch (c) {
      case u'"':
        AType = vynJSONString;
        if (!ScanString()) return false;
        // The stored value drops the surrounding quotes but keeps any escape sequences as written.
        AValue = FText.substr(start + 1, FPos - start - 2);
        return true;
      case u'F':
      case u'f': AType = vynJSONBoolean; return ScanLiteral(u"false", AValue);
      case u'T':
      case u't': AType = vynJSONBoolean; return ScanLiteral(u"true", AValue);
      case u'N':
      case u'n': AType = vynJSONNull; return ScanLiteral(u"null", AValue);
      case u'[':
      case u'{': {
        AType = c == u'[' ? vynJSONList : vynJSONObject;
        // The depth is checked before anything is made, so at most kMaxDepth nested containers are
        // read below the top document.
        if (FDepth >= kMaxDepth) return false;
        TIntfPtr<TvynObjectJSON> item = NewCounted<TvynObjectJSON>();
        item->FName = AName;
        item->FJSONType = AType;
        // JSONObject made a TvynJSON through NewCounted, so the cast matches the object's type.
        auto* nested = static_cast<TvynJSON*>(item->JSONObject().Get());
        nested->FIsArray = AType == vynJSONList;
        ++FDepth;
        const bool parsed = AType == vynJSONList ? ParseArray(*nested) : ParseObject(*nested);
        --FDepth;
        // The item is added even when the nested parse failed, so the items read inside it before
        // the fault remain.
        ADocument.Data().Add(item.Get());
        return parsed;
      }
      default:
        if (c == u'+' || c == u'-' || (c >= u'0' && c <= u'9')) {
          AType = vynJSONNumber;
          if (!ScanNumber()) return false;
          AValue = FText.substr(start, FPos - start);
          return true;
        }
        return false;
    }
  }

  static void StoreScalar(TvynJSON& ADocument, const String& AName, TvynJSONtype AType, const String& AValue) {
    // Objects and lists were already appended by ParseValue.
    if (AType == vynJSONObject || AType == vynJSONList) return;
    TIntfPtr<TvynObjectJSON> item = NewCounted<TvynObjectJSON>();
    item->FName = AName;
    item->FJSONType = AType;
    item->FValue = AValue;
    ADocument.Data().Add(item.Get());
  }

  bool ParseObject(TvynJSON& ADocument) {
    const size_t start = FPos;
    if (ParseMembers(ADocument)) return true;
    // On failure the position goes back to where the object began, but the items already added
    // stay.
    FPos = start;
    return false;
  }

  bool ParseMembers(TvynJSON& ADocument) {
    if (!Expect(u'{')) return false;
    while (More()) {
      SkipBlanks();
      if (!More()) break;
      if (Peek() == u'}') {
        ++FPos;
        return true;
      }
      const size_t nameStart = FPos;
      if (!ScanString()) return false;
      // The name is the text between the quotes, with its escapes unresolved.
      const String name = FText.substr(nameStart + 1, FPos - nameStart - 2);
      if (!Expect(u':')) return false;
      TvynJSONtype type = vynJSONUndefined;
      String value;
      if (!ParseValue(ADocument, name, type, value)) return false;
      StoreScalar(ADocument, name, type, value);
      SkipBlanks();
      // The comma is optional. A comma before "}" is accepted because the next pass finds the
      // brace.
      if (More() && Peek() == u',') ++FPos;
    }
    // Text that ends before the closing "}" counts as a fault.
    return false;
  }

  bool ParseArray(TvynJSON& ADocument) {
    const size_t start = FPos;
    if (ParseElements(ADocument)) return true;
    FPos = start;
    return false;
  }

  bool ParseElements(TvynJSON& ADocument) {
    if (!Expect(u'[')) return false;
    while (More()) {
      SkipBlanks();
      if (!More()) break;
      if (Peek() == u']') {
        ++FPos;
        return true;
      }
      TvynJSONtype type = vynJSONUndefined;
      String value;
      // Array elements carry an empty name.
      if (!ParseValue(ADocument, String(), type, value)) return false;
      StoreScalar(ADocument, String(), type, value);
      SkipBlanks();
      if (More() && Peek() == u',') ++FPos;
    }
    return false;
  }

  const String& FText;
  size_t FPos = 0;
  int FDepth = 0;
};

void TvynJSON::Read(const String& AText) {
  Clear();
  // FIsArray is reset so the previous content's kind does not carry over. The reader's result is
  // not used, so a fault never raises.
  FIsArray = false;
  TvynJSONReader(AText).ParseDocument(*this);
}

}  // namespace vyn
