// The parameters of an authentication challenge: ParseChallengeParams on any text, and
// the Basic scheme reading a challenge line built from it.
//
// Input: a text form byte, the raw parameter text up to a zero byte, then name and
// value texts, each ended by a zero byte, for the built list.
//
// Properties: nothing fails on any text; every parameter is a trimmed name without "="
// and a value; the Basic scheme reads any challenge and answers with its credentials;
// a list built from names and values, each value quoted with backslashes before every
// backslash and quote, reads back as exactly those names and values.
#include "vynIdAuthentication.h"
#include "vynFuzz.h"

using namespace vyn;
using namespace vyn::fuzz;

namespace {

std::string ShowLines(const TStrings& AList) {
  std::string out;
  for (int i = 0; i < AList.Count(); ++i) out += " [" + Show(AList[i]) + "]";
  return out;
}

// A name the list form can carry back: no "=" or "," (which end it), no blanks at its ends.
bool SameLines(const TStrings& A, const TStrings& B) {
  if (A.Count() != B.Count()) return false;
  for (int i = 0; i < A.Count(); ++i)
    if (A[i] != B[i]) return false;
  return true;
}

String UsableName(const String& AText) {
  String name;
  for (char16_t c : AText)
    if (c != u'=' && c != u',') name += c;
  return Trim(name);
}

String Quoted(const String& AValue) {
  String out = u"\"";
  for (char16_t c : AValue) {
    if (c == u'\\' || c == u'"') out += u'\\';
    out += c;
  }
  return out + u"\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TFuzzInput in(AData, ASize);
  const auto form = static_cast<TTextForm>(in.Range(0, 2));
  const String raw = TextOf(in.Until(0), form);

  TStringList params;
  ParseChallengeParams(raw, params);
  for (int i = 0; i < params.Count(); ++i) {
    const String line = params[i];
    const size_t eq = line.find(u'=');
    FUZZ_CHECK(eq != String::npos, "[" + Show(raw) + "] gives" + ShowLines(params));
    const String name = line.substr(0, eq);
    FUZZ_CHECK(Trim(name) == name, "[" + Show(raw) + "] gives" + ShowLines(params));
  }

  TIdBasicAuthentication basic;
  basic.SetUsername(u"user");
  basic.AuthParams().Add(u"Basic " + raw);
  FUZZ_CHECK(basic.Next() == wnDoRequest, Show(raw));
  FUZZ_CHECK(basic.Authentication().starts_with(u"Basic "), Show(raw));

  TStringList expected;
  String built;
  while (!in.Empty()) {
    const String name = UsableName(TextOf(in.Until(0), form));
    const String value = TextOf(in.Until(0), form);
    if (name.empty()) continue;
    expected.Add(name + u"=" + value);
    built += (built.empty() ? u"" : u", ") + name + u"=" + Quoted(value);
  }
  TStringList back;
  ParseChallengeParams(built, back);
  FUZZ_CHECK(SameLines(back, expected),
             "built [" + Show(built) + "] gives" + ShowLines(back) + "\nexpected" + ShowLines(expected));
  return 0;
}
