/*
 * Converts between UTF-16 text and bytes in several encodings and hands out shared encoding
 * instances. The base class turns array and view calls into the pointer primitives that each
 * encoding implements. It clamps ranges, sizes the output from the maximum count, then trims it to
 * what the primitive reports. ASCII and 8-bit map one unit to one byte, the UTF-16 class writes
 * two bytes per unit in the order BigEndian() gives, and code-page encodings pass everything to
 * the code-page converter. Shared instances are built on first use; ResolveEncoding picks an
 * explicit encoding, then a fallback, then one of a kind.
 */
#include "vynIdTextEncoding.h"

#include <algorithm>
#include <atomic>

#include "vynCodePages.h"
#include "vynIdResourceStrings.h"

namespace vyn {

// ---- Built on the six -------------------------------------------------------------------

int TIdTextEncodingBase::GetByteCount(StringView AChars) const {
  return GetByteCount(AChars.data(), static_cast<int>(AChars.size()));
}

// Writes from index 0 of an empty array, so the result grows to max(0, n) and holds exactly the
// bytes written.
TIdBytes TIdTextEncodingBase::GetBytes(StringView AChars) const {
  TIdBytes out;
  GetBytes(AChars, out, 0);
  return out;
}

// A start past the end is pulled back to the end, and a negative or too long count means the rest:
// with 10 units, index 4 and count 99 encode units 4 to 9, while index 12 gives an empty result.
TIdBytes TIdTextEncodingBase::GetBytes(const TIdWideChars& AChars, int ACharIndex, int ACharCount) const {
  const int have = static_cast<int>(AChars.size());
  ACharIndex = std::clamp(ACharIndex, 0, have);
  if (ACharCount < 0 || ACharCount > have - ACharIndex) ACharCount = have - ACharIndex;
  return GetBytes(StringView(AChars.data() + ACharIndex, static_cast<size_t>(ACharCount)));
}

// A negative index raises RSInvalidIndex before any work; empty input returns 0 and leaves the
// array untouched.
int TIdTextEncodingBase::GetBytes(StringView AChars, TIdBytes& ABytes, int AByteIndex) const {
  if (AByteIndex < 0) EIdException::Toss(RSInvalidIndex);
  if (AChars.empty()) return 0;
  const int chars = static_cast<int>(AChars.size());
  // Size by the upper bound and trim the growth afterwards: one conversion instead of
  // two. Bytes already in the array past what was written stay.
  const size_t had = ABytes.size();
  const int room = GetMaxByteCount(chars);
  if (ABytes.size() < static_cast<size_t>(AByteIndex) + room) ABytes.resize(static_cast<size_t>(AByteIndex) + room);
  const int n = GetBytes(AChars.data(), chars, ABytes.data() + AByteIndex, room);
  // The array never shrinks below its old size: with 5 bytes, index 3 and 4 bytes written it ends
  // at 7; with 1 byte written it stays at 5 and byte 4 keeps its old value.
  ABytes.resize(std::max(had, static_cast<size_t>(AByteIndex) + n));
  return n;
}

int TIdTextEncodingBase::GetCharCount(const TIdBytes& ABytes, int AByteIndex, int AByteCount) const {
  ClampRange(ABytes.size(), AByteIndex, AByteCount);
  // A range that ClampRange leaves empty returns 0 without calling the pointer form.
  return AByteCount ? GetCharCount(ABytes.data() + AByteIndex, AByteCount) : 0;
}

TIdWideChars TIdTextEncodingBase::GetChars(const TIdBytes& ABytes, int AByteIndex, int AByteCount) const {
  // Decodes through GetString and copies each UTF-16 unit into the wide-char array.
  const String s = GetString(ABytes, AByteIndex, AByteCount);
  return TIdWideChars(s.begin(), s.end());
}

String TIdTextEncodingBase::GetString(const TIdBytes& ABytes, int AByteIndex, int AByteCount) const {
  ClampRange(ABytes.size(), AByteIndex, AByteCount);
  return GetString(ABytes.data() + AByteIndex, static_cast<size_t>(AByteCount));
}

String TIdTextEncodingBase::GetString(const uint8_t* ABytes, size_t AByteCount) const {
  if (AByteCount == 0) return {};
  const int count = static_cast<int>(AByteCount);
  // The output is zero-filled to GetMaxCharCount, then shrunk to the count GetChars returns.
  String out(static_cast<size_t>(GetMaxCharCount(count)), u'\0');
  out.resize(static_cast<size_t>(GetChars(ABytes, count, out.data(), static_cast<int>(out.size()))));
  return out;
}

// ---- ASCII ----------------------------------------------------------------------------

TIdASCIIEncoding::TIdASCIIEncoding() {
  FIsSingleByte = true;
  FMaxCharSize = 1;
}

int TIdASCIIEncoding::GetByteCount(const char16_t*, int ACharCount) const { return ACharCount; }

int TIdASCIIEncoding::GetBytes(const char16_t* AChars, int ACharCount, uint8_t* ABytes, int AByteCount) const {
  const int n = std::min(ACharCount, AByteCount);
  for (int i = 0; i < n; ++i) ABytes[i] = AChars[i] < 128 ? static_cast<uint8_t>(AChars[i]) : '?';
  return n;
}

int TIdASCIIEncoding::GetCharCount(const uint8_t*, int AByteCount) const { return AByteCount; }

int TIdASCIIEncoding::GetChars(const uint8_t* ABytes, int AByteCount, char16_t* AChars, int ACharCount) const {
  const int n = std::min(ACharCount, AByteCount);
  // Bytes 128 and above decode to U+FFFD.
  for (int i = 0; i < n; ++i) AChars[i] = ABytes[i] < 128 ? ABytes[i] : u'\uFFFD';
  return n;
}

// ---- 8-bit ----------------------------------------------------------------------------

TId8BitEncoding::TId8BitEncoding() {
  FIsSingleByte = true;
  FMaxCharSize = 1;
}

int TId8BitEncoding::GetByteCount(const char16_t*, int ACharCount) const { return ACharCount; }

int TId8BitEncoding::GetBytes(const char16_t* AChars, int ACharCount, uint8_t* ABytes, int AByteCount) const {
  // Negative counts clamp to 0 before the size_t cast, which would otherwise turn them into a huge
  // length.
  const int n = std::max(std::min(ACharCount, AByteCount), 0);
  NarrowChars8Bit(AChars, static_cast<size_t>(n), ABytes);
  return n;
}

int TId8BitEncoding::GetCharCount(const uint8_t*, int AByteCount) const { return AByteCount; }

int TId8BitEncoding::GetChars(const uint8_t* ABytes, int AByteCount, char16_t* AChars, int ACharCount) const {
  const int n = std::max(std::min(ACharCount, AByteCount), 0);
  WidenBytes8Bit(ABytes, static_cast<size_t>(n), AChars);
  return n;
}

// ---- UTF-16 ---------------------------------------------------------------------------

TIdUTF16LittleEndianEncoding::TIdUTF16LittleEndianEncoding() {
  FIsSingleByte = false;
  FMaxCharSize = 4;
}

// Two bytes per UTF-16 unit; a surrogate pair counts as two units.
int TIdUTF16LittleEndianEncoding::GetByteCount(const char16_t*, int ACharCount) const { return ACharCount * 2; }

int TIdUTF16LittleEndianEncoding::GetBytes(const char16_t* AChars, int ACharCount, uint8_t* ABytes,
                                           int AByteCount) const {
  const int n = std::min(ACharCount, AByteCount / 2);
  // The byte order comes from BigEndian() rather than the class name: u'A' (0x0041) becomes 41 00,
  // or 00 41 when BigEndian() is true.
  const bool big = BigEndian();
  for (int i = 0; i < n; ++i) {
    const uint8_t lo = static_cast<uint8_t>(AChars[i]), hi = static_cast<uint8_t>(AChars[i] >> 8);
    ABytes[2 * i] = big ? hi : lo;
    ABytes[2 * i + 1] = big ? lo : hi;
  }
  return n * 2;
}

// A trailing odd byte is not counted: 5 bytes give 2 units.
int TIdUTF16LittleEndianEncoding::GetCharCount(const uint8_t*, int AByteCount) const { return AByteCount / 2; }

int TIdUTF16LittleEndianEncoding::GetChars(const uint8_t* ABytes, int AByteCount, char16_t* AChars,
                                           int ACharCount) const {
  const int n = std::min(ACharCount, AByteCount / 2);
  const bool big = BigEndian();
  for (int i = 0; i < n; ++i) {
    const uint8_t a = ABytes[2 * i], b = ABytes[2 * i + 1];
    AChars[i] = big ? static_cast<char16_t>(a << 8 | b) : static_cast<char16_t>(b << 8 | a);
  }
  return n;
}

// ---- Code-page encodings --------------------------------------------------------------

TIdMBCSEncoding::TIdMBCSEncoding(uint32_t ACodePage) : TIdMBCSEncoding(ACodePage, 0, 0) {}

TIdMBCSEncoding::TIdMBCSEncoding(uint32_t ACodePage, uint32_t AMBToWCharFlags, uint32_t AWCharToMBFlags)
    : FMBToWCharFlags(AMBToWCharFlags), FWCharToMBFlags(AWCharToMBFlags) {
  TCodePageInfo info;
  bool known = GetCodePageInfo(ACodePage, info);
  // Code page 20127 without a table of its own falls back to 1252, then to 437; the encoding then
  // reports whichever page was found, not 20127.
  if (!known && ACodePage == 20127) known = GetCodePageInfo(1252, info) || GetCodePageInfo(437, info);
  // Any other unknown code page raises RSInvalidCodePage formatted with the number.
  if (!known) EIdException::Toss(FormatInvariant(RSInvalidCodePage, {ACodePage}));
  FCodePage = info.CodePage;
  FMaxCharSize = info.MaxCharSize;
  // Single-byte exactly when the page's widest character takes one byte.
  FIsSingleByte = FMaxCharSize == 1;
}

// Counts go to the converter as sizes: a negative one converts nothing.
namespace {
size_t Size(int ACount) { return static_cast<size_t>(std::max(ACount, 0)); }
}  // namespace

int TIdMBCSEncoding::GetByteCount(const char16_t* AChars, int ACharCount) const {
  // Counting calls the converter with no output buffer and a size of 0.
  return static_cast<int>(Utf16ToCodePage(FCodePage, AChars, Size(ACharCount), nullptr, 0));
}

int TIdMBCSEncoding::GetBytes(const char16_t* AChars, int ACharCount, uint8_t* ABytes, int AByteCount) const {
  return static_cast<int>(Utf16ToCodePage(FCodePage, AChars, Size(ACharCount), ABytes, Size(AByteCount)));
}

int TIdMBCSEncoding::GetCharCount(const uint8_t* ABytes, int AByteCount) const {
  return static_cast<int>(CodePageToUtf16(FCodePage, ABytes, Size(AByteCount), nullptr, 0));
}

int TIdMBCSEncoding::GetChars(const uint8_t* ABytes, int AByteCount, char16_t* AChars, int ACharCount) const {
  return static_cast<int>(CodePageToUtf16(FCodePage, ABytes, Size(AByteCount), AChars, Size(ACharCount)));
}

// A fixed byte sequence for five code pages; every other page returns an empty one.
TIdBytes TIdMBCSEncoding::GetPreamble() const {
  switch (FCodePage) {
    case 1200: return {0xFF, 0xFE};
    case 1201: return {0xFE, 0xFF};
    case 12000: return {0xFF, 0xFE, 0x00, 0x00};
    case 12001: return {0x00, 0x00, 0xFE, 0xFF};
    case 65001: return {0xEF, 0xBB, 0xBF};
    default: return {};
  }
}

TIdUTF8Encoding::TIdUTF8Encoding() : TIdMBCSEncoding(65001) {}

TIdUTF7Encoding::TIdUTF7Encoding() : TIdMBCSEncoding(65000) {}

// ---- Shared instances -----------------------------------------------------------------

namespace {

// A slot published once by compare-and-swap: racing creators build an instance each,
// the loser drops its own and takes the winner's. Instances live until the process ends.
template <class T>
const IIdTextEncoding& SharedSlot(std::atomic<const IIdTextEncoding*>& ASlot) {
  // The acquire load pairs with the successful exchange, so a caller that sees the pointer also
  // sees the fully built encoding.
  if (const IIdTextEncoding* p = ASlot.load(std::memory_order_acquire)) return *p;
  auto* mine = new IIdTextEncoding(std::make_shared<T>());  // kept for the process's life
  const IIdTextEncoding* expected = nullptr;
  if (ASlot.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) return *mine;
  // On failure the exchange has loaded the winner's pointer into expected, which is what gets
  // returned.
  delete mine;
  return *expected;
}

class TIdOSDefaultEncoding : public TIdMBCSEncoding {
public:
  // The code page is read from DefaultCodePage() once, when the shared slot is first filled.
  TIdOSDefaultEncoding() : TIdMBCSEncoding(DefaultCodePage()) {}
};

std::atomic<const IIdTextEncoding*> gASCII, g8Bit, gUTF8, gUTF7, gUTF16LE, gUTF16BE, gOSDefault;

}  // namespace

const IIdTextEncoding& EncodingASCII() { return SharedSlot<TIdASCIIEncoding>(gASCII); }
const IIdTextEncoding& Encoding8Bit() { return SharedSlot<TId8BitEncoding>(g8Bit); }
const IIdTextEncoding& EncodingUTF8() { return SharedSlot<TIdUTF8Encoding>(gUTF8); }
const IIdTextEncoding& EncodingUTF7() { return SharedSlot<TIdUTF7Encoding>(gUTF7); }
const IIdTextEncoding& EncodingUTF16LE() { return SharedSlot<TIdUTF16LittleEndianEncoding>(gUTF16LE); }
const IIdTextEncoding& EncodingUTF16BE() { return SharedSlot<TIdUTF16BigEndianEncoding>(gUTF16BE); }
const IIdTextEncoding& EncodingOSDefault() { return SharedSlot<TIdOSDefaultEncoding>(gOSDefault); }

namespace {
// The process-wide default; nothing in the system changes it.
constexpr TIdEncoding kDefaultEncodingKind = encASCII;
}  // namespace

// Resolves to ASCII; the default kind is not encDefault, so EncodingOfKind does not call back here
// in a loop.
const IIdTextEncoding& EncodingDefault() { return EncodingOfKind(kDefaultEncodingKind); }

const IIdTextEncoding& EncodingOfKind(TIdEncoding AKind) {
  switch (AKind) {
    case encDefault: return EncodingDefault();
    case encASCII: return EncodingASCII();
    case enc8Bit: return Encoding8Bit();
    case encUTF8: return EncodingUTF8();
    case encUTF7: return EncodingUTF7();
    case encUTF16LE: return EncodingUTF16LE();
    case encUTF16BE: return EncodingUTF16BE();
    case encOSDefault: return EncodingOSDefault();
  }
  // A value outside the listed kinds gets ASCII.
  return EncodingASCII();
}

// Five code pages return a copy of a shared handle; any other page builds a new code-page encoding
// on each call, which raises for an unknown page.
IIdTextEncoding EncodingForCodePage(uint32_t ACodePage) {
  switch (ACodePage) {
    case 1200: return EncodingUTF16LE();
    case 1201: return EncodingUTF16BE();
    case 20127: return EncodingASCII();
    case 65000: return EncodingUTF7();
    case 65001: return EncodingUTF8();
    default: return std::make_shared<TIdMBCSEncoding>(ACodePage);
  }
}

// Returns a reference to whichever argument is set, so the caller's encodings must outlive its
// use; only the kind path returns a process-lived instance.
const IIdTextEncoding& ResolveEncoding(const IIdTextEncoding& AEncoding, const IIdTextEncoding& AFallback,
                                       TIdEncoding AKind) {
  if (AEncoding) return AEncoding;
  if (AFallback) return AFallback;
  return EncodingOfKind(AKind);
}

}  // namespace vyn
