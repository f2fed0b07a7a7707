#include "vynIdRequestTarget.h"

#include <algorithm>

#include "vynIdTextEncoding.h"
#include "vynIdURI.h"
#include "vynSysUtils.h"

namespace vyn {

namespace {

// Whether the characters, each one byte, form well-formed UTF-8 (no overlong form, no
// surrogate, nothing beyond U+10FFFF).
bool IsUTF8(StringView ABytes) {
  for (size_t i = 0; i < ABytes.size();) {
    const char16_t b = ABytes[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t follow;
    char16_t low = 0x80, high = 0xBF;  // the range of the first continuation byte
    if (b >= 0xC2 && b <= 0xDF) {
      follow = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      follow = 2;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      follow = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (ABytes.size() - i <= follow) return false;
    for (size_t k = 1; k <= follow; ++k) {
      const char16_t c = ABytes[i + k];
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
    }
    i += follow + 1;
  }
  return true;
}

}  // namespace

String URLFromHeaderBytes(StringView AValue) {
  if (IsUTF8(AValue)) return TextFromBytes(BytesFromText(AValue, Encoding8Bit()), EncodingUTF8());
  String out;
  out.reserve(AValue.size());
  for (char16_t c : AValue) {
    if (c < 0x80)
      out += c;
    else
      out += u"%" + IntToHex(c & 0xFF, 2);
  }
  return out;
}

String URLWithoutUserInfo(const String& AURL) {
  // The authority follows the "//" that starts the text or ends the scheme, and ends at
  // the first "/", "?" or "#" after it.
  const String scheme = URIScheme(AURL);
  const size_t start = scheme.empty() ? 0 : scheme.size() + 1;
  if (AURL.compare(start, 2, u"//") != 0) return AURL;
  const size_t authority = start + 2;
  const size_t end = std::min(AURL.find_first_of(u"/?#", authority), AURL.size());
  const size_t at = AURL.rfind(u'@', end == 0 ? 0 : end - 1);
  if (at == String::npos || at < authority) return AURL;
  return AURL.substr(0, authority) + AURL.substr(at + 1);
}

}  // namespace vyn
