// The JSON document: any text read, written and read again; any name and value added
// with EscapeStrings and read back.
//
// Input: one byte choosing how the rest becomes text (one character per byte, UTF-8 or
// UTF-16 code units) and whether it is read as a document or split at its first zero
// byte into a name and a value to add.
//
// Properties: reading never raises; the text written from what was read reads back as
// the same items (names, kinds, values, nesting) and writes the same text again; an
// added name and value, escaped, read back as their escaped text with their kind
// (unless the value is a prepared fragment, beginning with a bracket), and their escapes
// resolve to the value again; resolving the escapes of any text never fails.
#include "vynFuzz.h"
#include "vynJSON.h"

using namespace vyn;
using namespace vyn::fuzz;

namespace {

// The items of both documents, level by level: the same names, kinds and scalar texts.
bool SameItems(IvynJSON& A, IvynJSON& B, std::string& AWhere) {
  if (A.Count() != B.Count() || A.IsArray() != B.IsArray()) {
    AWhere = "count or array mode";
    return false;
  }
  for (int32_t i = 0; i < A.Count(); ++i) {
    const IvynObjectJSONRef a = A.GetItem(i);
    const IvynObjectJSONRef b = B.GetItem(i);
    if (a->Name() != b->Name() || a->JSONType() != b->JSONType()) {
      AWhere = "item " + std::to_string(i) + " " + Show(a->Name()) + " / " + Show(b->Name());
      return false;
    }
    if (a->JSONType() == vynJSONObject || a->JSONType() == vynJSONList) {
      if (!SameItems(*a->JSONObject(), *b->JSONObject(), AWhere)) return false;
    } else if (a->Value() != b->Value()) {
      AWhere = "value " + Show(a->Value()) + " / " + Show(b->Value());
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TFuzzInput in(AData, ASize);
  const uint8_t choice = in.Byte();
  const TTextForm form = static_cast<TTextForm>(choice % 3);

  if (choice & 0x80) {
    const String name = TextOf(in.Until(0), form);
    const String value = TextOf(in.Rest(), form);
    auto* made = new TvynJSON();
    const IvynJSONRef added(made);
    made->SetEscapeStrings(true);
    added->AddPair(name, value);
    const String text = added->Text();
    const IvynJSONRef doc = NewJSON();
    doc->Read(text);
    const IvynObjectJSONRef item = doc->GetItem(0);
    FUZZ_CHECK(doc->Count() == 1 && item, Show(text));
    // A value beginning with a bracket is a prepared fragment, written as it is.
    const String escaped = TvynJSON::EscapeText(value);
    FUZZ_CHECK(TvynJSON::UnescapeText(escaped) == value, Show(value) + " escaped " + Show(escaped));
    if (!escaped.starts_with(u'{') && !escaped.starts_with(u'['))
      FUZZ_CHECK(item->Name() == TvynJSON::EscapeText(name) && item->JSONType() == vynJSONString &&
                     item->Value() == escaped,
                 Show(text));
    made->Free();
    return 0;
  }

  const String input = TextOf(in.Rest(), form);
  TvynJSON::UnescapeText(input);
  const IvynJSONRef first = NewJSON();
  first->Read(input);
  const String written = first->Text();
  const IvynJSONRef second = NewJSON();
  second->Read(written);
  std::string where;
  FUZZ_CHECK(SameItems(*first, *second, where), Show(input) + " wrote " + Show(written) + ": " + where);
  FUZZ_CHECK(second->Text() == written, Show(input) + " wrote " + Show(written) + " then " + Show(second->Text()));
  return 0;
}
