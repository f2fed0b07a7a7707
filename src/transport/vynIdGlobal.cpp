/*
 * Implements the library's shared helpers: byte-array operations, 8-bit text conversion, stream
 * adapters, text parsing helpers and a millisecond tick clock. Most byte and text operations first
 * pass their (index, count) through ClampRange, so out-of-range requests shrink instead of
 * failing; CheckBytesAt, CopyBytesInto and the character-position tests raise EIdException
 * instead. Encoding-based conversions go through OrDefault, so a null encoding means the library
 * default. The 8-bit conversions run in layers: an AVX2 step where the processor has it, then SSE2
 * blocks of sixteen, then one unit at a time, each layer continuing from where the last stopped.
 */
#include "vynIdGlobal.h"

#include <time.h>

#include <algorithm>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "vynIdResourceStrings.h"
#include "vynIdTextEncoding.h"

namespace vyn {

// The index is clamped to [0, size] first, so the count is measured against what remains. Example:
// size 10, index 8, count 5 gives index 8, count 2; index -3 becomes 0; a count of -1 becomes
// everything after the index.
void ClampRange(size_t ASize, int& AIndex, int& ACount) {
  const int have = static_cast<int>(ASize);
  AIndex = std::clamp(AIndex, 0, have);
  if (ACount < 0 || ACount > have - AIndex) ACount = have - AIndex;
}

namespace {
const IIdTextEncoding& OrDefault(const IIdTextEncoding& AEncoding) {
  // A null shared pointer tests false, so a missing encoding falls back to the library default.
  return AEncoding ? AEncoding : EncodingDefault();
}
}  // namespace

// ---- Bytes ------------------------------------------------------------------------------

TIdBytes BytesFromText(StringView AText, const IIdTextEncoding& AEncoding, int ALength, int AIndex) {
  // AIndex is 1-based here, so it is shifted to 0-based before clamping. Example: "abcdef" with
  // AIndex 3 and ALength -1 gives start 2, length 4, so "cdef" is encoded.
  int start = AIndex - 1;
  ClampRange(AText.size(), start, ALength);
  // An empty range returns an empty array without calling the encoder.
  if (ALength == 0) return {};
  return OrDefault(AEncoding)->GetBytes(AText.substr(static_cast<size_t>(start), static_cast<size_t>(ALength)));
}

TIdBytes BytesFromChar(char16_t AChar, const IIdTextEncoding& AEncoding) {
  return OrDefault(AEncoding)->GetBytes(StringView(&AChar, 1));
}

void CheckBytesAt(const TIdBytes& ABytes, int AIndex, size_t ACount) {
  // AIndex > size is rejected before the subtraction, so size - AIndex cannot wrap. Example: 6
  // bytes, AIndex 4, ACount 4 leaves 2 < 4, so this raises.
  if (AIndex < 0 || static_cast<size_t>(AIndex) > ABytes.size() || ABytes.size() - AIndex < ACount)
    EIdException::Toss(RSInvalidIndex);
}

String IPv4TextFromBytes(const TIdBytes& ABytes, int AIndex) {
  CheckBytesAt(ABytes, AIndex, 4);
  const uint8_t* p = ABytes.data() + AIndex;
  // Each byte is printed as a decimal number from 0 to 255.
  return FormatInvariant(u"%d.%d.%d.%d", {p[0], p[1], p[2], p[3]});
}

TIdBytes BytesFromRaw(const void* ABuffer, int ASize) {
  // A null buffer or a size of zero or less gives an empty array.
  if (!ABuffer || ASize <= 0) return {};
  const auto* p = static_cast<const uint8_t*>(ABuffer);
  return TIdBytes(p, p + ASize);
}

TIdBytes SliceBytes(const TIdBytes& ABytes, int ALength, int AIndex) {
  // Clamping keeps both iterators inside the array. Example: 5 bytes, ALength 10, AIndex 3 gives
  // bytes 3 and 4.
  ClampRange(ABytes.size(), AIndex, ALength);
  return TIdBytes(ABytes.begin() + AIndex, ABytes.begin() + AIndex + ALength);
}

void CopyBytesInto(const TIdBytes& ASource, int ASourceIndex, TIdBytes& ADest, int ADestIndex, int ALength) {
  // Unlike the clamping helpers, a bad range here raises. memmove lets source and destination be
  // the same array with overlapping ranges.
  if (ALength <= 0) return;
  if (ASourceIndex < 0 || ADestIndex < 0 || static_cast<size_t>(ASourceIndex + ALength) > ASource.size() ||
      static_cast<size_t>(ADestIndex + ALength) > ADest.size())
    EIdException::Toss(RSInvalidIndex);
  std::memmove(ADest.data() + ADestIndex, ASource.data() + ASourceIndex, static_cast<size_t>(ALength));
}

void AppendBytesTo(TIdBytes& ABytes, const TIdBytes& AAdd, int AIndex, int ALength) {
  // AIndex and ALength are clamped to AAdd, so ALength -1 appends everything from AIndex.
  ClampRange(AAdd.size(), AIndex, ALength);
  ABytes.insert(ABytes.end(), AAdd.begin() + AIndex, AAdd.begin() + AIndex + ALength);
}

void AppendByteTo(TIdBytes& ABytes, uint8_t AByte) { ABytes.push_back(AByte); }

void AppendTextTo(TIdBytes& ABytes, StringView AText, int ALength, const IIdTextEncoding& AEncoding) {
  // Text is always taken from its first character; only the length is clamped.
  int start = 0;
  ClampRange(AText.size(), start, ALength);
  if (ALength == 0) return;
  // Passes the current size as the position where the encoded bytes are placed, which is the end
  // of ABytes.
  OrDefault(AEncoding)->GetBytes(AText.substr(0, static_cast<size_t>(ALength)), ABytes,
                                 static_cast<int>(ABytes.size()));
}

void RemoveBytesAt(TIdBytes& ABytes, int ACount, int AIndex) {
  // Example: 8 bytes, AIndex 5, ACount -1 erases the last 3.
  ClampRange(ABytes.size(), AIndex, ACount);
  ABytes.erase(ABytes.begin() + AIndex, ABytes.begin() + AIndex + ACount);
}

TIdBytes BytesFromString8Bit(StringView AText) {
  TIdBytes bytes;
  BytesFromString8Bit(AText, bytes);
  return bytes;
}

void BytesFromString8Bit(StringView AText, TIdBytes& VBytes) {
  // One byte per code unit. The vector's resize keeps its existing capacity, which is why VBytes
  // can be reused from one call to the next.
  VBytes.resize(AText.size());
  NarrowChars8Bit(AText.data(), AText.size(), VBytes.data());
}

String TextFromBytes(const TIdBytes& ABytes, const IIdTextEncoding& AEncoding, int AStartIndex, int ALength) {
  // AStartIndex is 0-based, unlike BytesFromText's 1-based AIndex.
  ClampRange(ABytes.size(), AStartIndex, ALength);
  if (ALength == 0) return {};
  return OrDefault(AEncoding)->GetString(ABytes.data() + AStartIndex, static_cast<size_t>(ALength));
}

String TextFromBytes8Bit(const TIdBytes& ABytes, int AStartIndex, int ALength) {
  ClampRange(ABytes.size(), AStartIndex, ALength);
  return TextFromBytes8Bit(ABytes.data() + AStartIndex, static_cast<size_t>(ALength));
}

String TextFromBytes8Bit(const uint8_t* ABytes, size_t ACount) {
  String text;
  TextFromBytes8Bit(ABytes, ACount, text);
  return text;
}

void TextFromBytes8Bit(const uint8_t* ABytes, size_t ACount, String& VText) {
  // Sizes the text to one code unit per byte, then widens into its buffer in place.
  VText.resize(ACount);
  WidenBytes8Bit(ABytes, ACount, VText.data());
}

namespace {
// Units up to 0xFF keep their value; e.g. 0xE9 stays 0xE9, while 0x20AC becomes '?'.
uint8_t Narrow8Bit(char16_t AChar) { return AChar < 256 ? static_cast<uint8_t>(AChar) : '?'; }

#if defined(__x86_64__)
// The block conversions' widest steps where the processor has AVX2 (asked once):
// thirty-two units at a time. Each returns how many units it did; the callers finish
// the rest sixteen at a time and then one by one.
bool HasAVX2() {
  // A function-local static is initialised once, even with concurrent callers; __builtin_cpu_init
  // fills in the data that __builtin_cpu_supports reads.
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// The target attribute allows AVX2 instructions in this one function only, and it runs only after
// HasAVX2 says yes. Each pass zero-extends two 16-byte loads into thirty-two 16-bit units.
// Example: ACount 70 returns 64.
__attribute__((target("avx2"))) size_t WidenBytesAVX2(const uint8_t* ABytes, size_t ACount, char16_t* VChars) {
  size_t i = 0;
  for (; i + 32 <= ACount; i += 32) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ABytes + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ABytes + i + 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(VChars + i), _mm256_cvtepu8_epi16(low));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(VChars + i + 16), _mm256_cvtepu8_epi16(high));
  }
  return i;
}

__attribute__((target("avx2"))) size_t NarrowCharsAVX2(const char16_t* AChars, size_t ACount, uint8_t* VBytes) {
  // Every lane holds 0xFF00, so the test below is true only when no unit in either vector is above
  // 0xFF.
  const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF00));
  size_t i = 0;
  for (; i + 32 <= ACount; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AChars + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AChars + i + 16));
    if (_mm256_testz_si256(_mm256_or_si256(a, b), high)) {
      // The pack works within each 128-bit half; the permutation puts the four
      // quarters back in order.
      const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(VBytes + i), bytes);
    } else {
      // The block has a unit above 0xFF, so it is narrowed one unit at a time, which turns that
      // unit into '?'.
      for (size_t j = i; j < i + 32; ++j) VBytes[j] = Narrow8Bit(AChars[j]);
    }
  }
  return i;
}
#endif
}  // namespace

void WidenBytes8Bit(const uint8_t* ABytes, size_t ACount, char16_t* VChars) {
  size_t i = 0;
#if defined(__x86_64__)
  // i continues from where the AVX2 step stopped. Example: ACount 70 with AVX2 leaves nothing for
  // the 16-unit loop (64 + 16 > 70) and 6 for the last loop; without AVX2 the SSE2 loop does four
  // blocks, then the same 6.
  if (HasAVX2()) i = WidenBytesAVX2(ABytes, ACount, VChars);
#endif
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= ACount; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ABytes + i));
    // Interleaving each byte with a zero byte gives its 16-bit value on little-endian x86: the low
    // eight bytes first, then the high eight.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(VChars + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(VChars + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
#endif
  for (; i < ACount; ++i) VChars[i] = ABytes[i];
}

void NarrowChars8Bit(const char16_t* AChars, size_t ACount, uint8_t* VBytes) {
  size_t i = 0;
#if defined(__x86_64__)
  if (HasAVX2()) i = NarrowCharsAVX2(AChars, ACount, VBytes);
#endif
#if defined(__SSE2__)
  // SSE2 has no testz, so this checks that the high bytes are zero by comparing them with zero and
  // requiring all 16 mask bits.
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= ACount; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AChars + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AChars + i + 8));
    const __m128i over = _mm_and_si128(_mm_or_si128(a, b), high);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(over, zero)) == 0xFFFF)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(VBytes + i), _mm_packus_epi16(a, b));
    else
      for (size_t j = i; j < i + 16; ++j) VBytes[j] = Narrow8Bit(AChars[j]);
  }
#endif
  for (; i < ACount; ++i) VBytes[i] = Narrow8Bit(AChars[i]);
}

// ---- Streams ----------------------------------------------------------------------------

int64_t TIdStreamHelperVCL::ReadBytes(TStream& AStream, TIdBytes& VBytes, int64_t ACount, int AOffset) {
  // A negative count means the rest of the stream, floored at 0 when the position is past the
  // size.
  if (ACount < 0) ACount = std::max<int64_t>(0, AStream.Size() - AStream.Position());
  if (ACount == 0) return 0;
  // VBytes only grows, and bytes before AOffset are kept. Example: 10 bytes, AOffset 8, ACount 5
  // resizes to 13.
  if (static_cast<int64_t>(VBytes.size()) < AOffset + ACount) VBytes.resize(static_cast<size_t>(AOffset + ACount));
  int64_t done = 0;
  // A Read may deliver less than asked, so this loops until the count is met or the stream reports
  // 0 or less. The result can be below ACount while VBytes keeps its grown size.
  while (done < ACount) {
    const int64_t n = AStream.Read(VBytes.data() + AOffset + done, ACount - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TIdStreamHelperVCL::Write(TStream& AStream, const TIdBytes& ABytes, int64_t ACount, int AOffset) {
  int offset = AOffset;
  // A count that is negative or too large for int becomes -1, which ClampRange treats as "to the
  // end".
  int count = ACount < 0 || ACount > INT32_MAX ? -1 : static_cast<int>(ACount);
  ClampRange(ABytes.size(), offset, count);
  if (count == 0) return 0;
  // Returns what the stream's Write reports, which can be less than count.
  return AStream.Write(ABytes.data() + offset, count);
}

int64_t TIdStreamHelperVCL::Seek(TStream& AStream, int64_t AOffset, TSeekOrigin AOrigin) {
  return AStream.Seek(AOffset, AOrigin);
}

int64_t TIdBaseStream::Read(void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  // DoRead counts in int, so one call handles at most INT32_MAX bytes. Its answer is clamped so
  // that a negative or oversized result reaches callers as 0 or count.
  const int count = static_cast<int>(std::min<int64_t>(ACount, INT32_MAX));
  const int n = DoRead(TIdBytesSpan(static_cast<uint8_t*>(ABuffer), static_cast<size_t>(count)), 0, count);
  return std::clamp(n, 0, count);
}

int64_t TIdBaseStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  const int count = static_cast<int>(std::min<int64_t>(ACount, INT32_MAX));
  // DoWrite's answer is returned without clamping.
  return DoWrite(TIdBytesView(static_cast<const uint8_t*>(ABuffer), static_cast<size_t>(count)), 0, count);
}

int TIdEventStream::DoRead(TIdBytesSpan VBuffer, int AOffset, int ACount) {
  // Starts at 0, so without OnRead every read returns nothing, which ReadBytes treats as the end
  // of the stream.
  int result = 0;
  if (OnRead) OnRead(VBuffer, AOffset, ACount, result);
  return result;
}

int TIdEventStream::DoWrite(TIdBytesView ABuffer, int AOffset, int ACount) {
  // Without a handler the bytes are dropped but reported as all written.
  if (!OnWrite) return ACount;
  int result = 0;
  OnWrite(ABuffer, AOffset, ACount, result);
  return result;
}

int64_t TIdEventStream::DoSeek(int64_t AOffset, TSeekOrigin AOrigin) {
  int64_t position = 0;
  if (OnSeek) OnSeek(AOffset, AOrigin, position);
  return position;
}

void TIdEventStream::DoSetSize(int64_t ANewSize) {
  if (OnSetSize) OnSetSize(ANewSize);
}

String ReadTextFromStream(TStream& AStream, int64_t ACount, const IIdTextEncoding& AEncoding) {
  TIdBytes bytes;
  const int64_t n = TIdStreamHelperVCL::ReadBytes(AStream, bytes, ACount, 0);
  // The array may have been grown to ACount while fewer bytes arrived, so only the n delivered
  // bytes are decoded.
  return TextFromBytes(bytes, AEncoding, 0, static_cast<int>(n));
}

void WriteTextToStream(TStream& AStream, StringView AText, int ALength, const IIdTextEncoding& AEncoding,
                       int AIndex) {
  // AIndex is 1-based, as in BytesFromText; the encoded bytes are then written in full.
  const TIdBytes bytes = BytesFromText(AText, AEncoding, ALength, AIndex);
  TIdStreamHelperVCL::Write(AStream, bytes);
}

// ---- Text -------------------------------------------------------------------------------

String SplitOffToken(String& AInput, StringView ADelim, bool ADelete, bool ACaseSensitive) {
  size_t pos;
  // The case-insensitive search compares upper-cased copies of both strings.
  if (ACaseSensitive) pos = AInput.find(ADelim);
  else pos = UpperCase(AInput).find(UpperCase(ADelim));
  // find treats an empty delimiter as a match at 0; this override makes it "no delimiter", so the
  // whole input is the token.
  if (ADelim.empty()) pos = String::npos;
  String token;
  if (pos == String::npos) {
    token = AInput;
    if (ADelete) AInput.clear();
  } else {
    token = AInput.substr(0, pos);
    // Removes the token and the delimiter. Example: "user:pass" split on ":" returns "user" and
    // leaves "pass".
    if (ADelete) AInput.erase(0, pos + ADelim.size());
  }
  return token;
}

bool TextEqualsIgnoreCase(StringView A, StringView B) { return SameText(A, B); }

bool TextHasPrefix(StringView AText, StringView APrefix) {
  // The size check comes first so the substr stays in bounds.
  return AText.size() >= APrefix.size() && SameText(AText.substr(0, APrefix.size()), APrefix);
}

bool TextHasSuffix(StringView AText, StringView ASuffix) {
  return AText.size() >= ASuffix.size() && SameText(AText.substr(AText.size() - ASuffix.size()), ASuffix);
}

namespace {
// C0 is 0x00–0x1F, DEL is 0x7F and C1 is 0x80–0x9F.
bool IsControlChar(char16_t C) { return C < 0x20 || (C >= 0x7F && C <= 0x9F); }
}  // namespace

String EscapedControls(StringView AText) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  String out;
  out.reserve(AText.size());
  for (const char16_t c : AText) {
    // A literal backslash is escaped too, so the output cannot be mistaken: input "\x1B" as text
    // becomes "\x5Cx1B", and ESC itself becomes "\x1B". Every escaped unit is at most 0x9F, so two
    // hex digits suffice.
    if (IsControlChar(c) || c == u'\\') {
      out += u"\\x";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

int FirstControlChar(StringView AText) {
  const auto found = std::find_if(AText.begin(), AText.end(), IsControlChar);
  // Returns the character's code, not its position.
  return found == AText.end() ? -1 : static_cast<int>(*found);
}

int IndexOfText(StringView AText, std::initializer_list<StringView> AList, bool ACaseSensitive) {
  int i = 0;
  for (StringView entry : AList) {
    // The first match wins, so duplicate entries report the earlier index.
    if (ACaseSensitive ? entry == AText : SameText(entry, AText)) return i;
    ++i;
  }
  return -1;
}

bool CharIsOneOf(StringView AString, int ACharPos, StringView ASet) {
  // Positions are 1-based: below 1 raises, while past the end just answers false.
  if (ACharPos < 1) EIdException::Toss(RSInvalidCharPos);
  if (static_cast<size_t>(ACharPos) > AString.size()) return false;
  return ASet.find(AString[ACharPos - 1]) != StringView::npos;
}

bool CharAtEquals(StringView AString, int ACharPos, char16_t AChar) {
  if (ACharPos < 1) EIdException::Toss(RSInvalidCharPos);
  return static_cast<size_t>(ACharPos) <= AString.size() && AString[ACharPos - 1] == AChar;
}

bool ByteIsOneOf(const TIdBytes& ABytes, int AIndex, std::initializer_list<uint8_t> ASet) {
  if (AIndex < 0) EIdException::Toss(RSInvalidIndex);
  // A negative index raises; an index past the end answers false.
  if (static_cast<size_t>(AIndex) >= ABytes.size()) return false;
  return std::find(ASet.begin(), ASet.end(), ABytes[AIndex]) != ASet.end();
}

String FormatInvariant(StringView AFormat, std::initializer_list<TVarRec> AArgs) {
  return Format(AFormat, AArgs);  // the run-time's Format always uses fixed English settings
}

// The overloads without a default raise on text that is not a number; those with one return it
// instead.
int32_t TrimmedStrToInt(StringView AText) { return StrToInt(Trim(AText)); }
int32_t TrimmedStrToInt(StringView AText, int32_t ADefault) { return StrToIntDef(Trim(AText), ADefault); }
int64_t TrimmedStrToInt64(StringView AText) { return StrToInt64(Trim(AText)); }
int64_t TrimmedStrToInt64(StringView AText, int64_t ADefault) { return StrToInt64Def(Trim(AText), ADefault); }

// ---- Ticks ------------------------------------------------------------------------------

uint64_t TickCount64() {
  timespec ts;
  // CLOCK_MONOTONIC does not follow changes to the wall clock. Nanoseconds are truncated to whole
  // milliseconds: 5 s and 999,999,999 ns gives 5999.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The unsigned subtraction stays correct across wrap-around.
uint64_t TicksSince(uint64_t AOld) { return TickDifference(AOld, TickCount64()); }

uint64_t DeadlineAfter(int32_t ATimeout) {
  // Both TimeoutUseDefault (-1) and TimeoutInfinite (-2) map to kNoDeadline here; a timeout of 0
  // is due at once.
  return ATimeout < 0 ? kNoDeadline : TickCount64() + static_cast<uint64_t>(ATimeout);
}

int32_t TimeLeft(uint64_t ADeadline) {
  if (ADeadline == kNoDeadline) return -1;
  const uint64_t now = TickCount64();
  // Capped at INT32_MAX so the cast cannot overflow; e.g. a deadline 5000 ms away gives 5000.
  return now >= ADeadline ? 0 : static_cast<int32_t>(std::min<uint64_t>(ADeadline - now, INT32_MAX));
}

}  // namespace vyn
