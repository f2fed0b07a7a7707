/*
 * Base64 coding with the standard 64-character alphabet and '=' as fill. Each text, list and byte
 * form of the encoder ends in one stream-to-stream Encode: ReadSource takes the source bytes,
 * every 3 bytes become 4 alphabet characters, and they are written to the destination. Decoding
 * reads its source the same way and turns every 4 characters into 3 bytes. Those bytes go to the
 * stream given to DecodeBegin, and nothing is written when no stream is set. Text sources first
 * become bytes in a memory stream that is rewound to its start, and the MIME decode table is built
 * once and copied into each decoder.
 */
#include "vynIdCoderMIME.h"

#include <algorithm>

namespace vyn {

namespace {

const char kMIMEAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 64 alphabet characters as bytes, without the string literal's terminating zero.
TIdBytes MIMECodingTable() { return TIdBytes(kMIMEAlphabet, kMIMEAlphabet + 64); }

// Built once, copied into every MIME decoder.
const TIdDecodeTable& MIMEDecodeTable() {
  // A function-local static, so the table is built on the first call only, and C++ makes that
  // first initialisation thread-safe.
  static const TIdDecodeTable table = [] {
    TIdDecodeTable t;
    TIdDecoder4to3::ConstructDecodeTable(MIMECodingTable(), t);
    return t;
  }();
  return table;
}

// ABytes bytes from the stream's position, all remaining ones when negative.
TIdBytes ReadSource(TStream& AStream, int64_t ABytes) {
  // Clamped at zero, so a position past the end gives an empty read and never a negative size;
  // with Size 10 and position 4, ABytes 3 reads 3 and ABytes -1 or 20 reads 6.
  const int64_t remaining = std::max<int64_t>(AStream.Size() - AStream.Position(), 0);
  const int64_t count = ABytes < 0 ? remaining : std::min(ABytes, remaining);
  TIdBytes bytes(static_cast<size_t>(count));
  // Skipped when nothing is left, so an empty source never reads from the stream.
  if (count > 0) AStream.ReadBuffer(bytes.data(), count);
  return bytes;
}

void WriteBytes(TStream& AStream, const TIdBytes& ABytes) {
  if (!ABytes.empty()) AStream.WriteBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
}

// A stream positioned at the start of AText's bytes in AEncoding (8-bit when none).
TMemoryStream SourceOf(StringView AText, const IIdTextEncoding& AEncoding) {
  TMemoryStream source;
  // A null encoding falls back to 8-bit, which gives one byte per character.
  WriteBytes(source, (AEncoding ? AEncoding : Encoding8Bit())->GetBytes(AText));
  // Writing leaves the position at the end, where ReadSource would find nothing, so the stream is
  // rewound first.
  source.SetPosition(0);
  return source;
}

}  // namespace

// ---- TIdEncoder ------------------------------------------------------------------------

String TIdEncoder::Encode(const String& AIn, const IIdTextEncoding& AByteEncoding) {
  if (AIn.empty()) return {};
  TMemoryStream source = SourceOf(AIn, AByteEncoding);
  return Encode(source);
}

void TIdEncoder::Encode(const String& AIn, TStrings& ADestStrings, const IIdTextEncoding& AByteEncoding) {
  ADestStrings.SetText(Encode(AIn, AByteEncoding));
}

void TIdEncoder::Encode(TStream& ASrcStream, TStrings& ADestStrings, int64_t ABytes) {
  ADestStrings.SetText(Encode(ASrcStream, ABytes));
}

void TIdEncoder::Encode(const String& AIn, TStream& ADestStream, const IIdTextEncoding& AByteEncoding) {
  TMemoryStream source = SourceOf(AIn, AByteEncoding);
  Encode(source, ADestStream);
}

String TIdEncoder::Encode(TStream& ASrcStream, int64_t ABytes) {
  TMemoryStream dest;
  Encode(ASrcStream, dest, ABytes);
  // The encoded bytes are all alphabet or fill characters, so reading them as 8-bit text keeps one
  // character per byte.
  return TextFromBytes8Bit(dest.Bytes());
}

// ---- TIdDecoder ------------------------------------------------------------------------

void TIdDecoder::Decode(const String& AIn) {
  TMemoryStream source = SourceOf(AIn, Encoding8Bit());
  Decode(source);
}

// ---- TIdEncoder3to4 --------------------------------------------------------------------

void TIdEncoder3to4::Encode(TStream& ASrcStream, TStream& ADestStream, int64_t ABytes) {
  const TIdBytes source = ReadSource(ASrcStream, ABytes);
  // The whole source is encoded in memory at once and reaches the destination in a single write.
  WriteBytes(ADestStream, EncodeBytesToBytes(source.data(), source.size()));
}

TIdBytes TIdEncoder3to4::EncodeBytesToBytes(const uint8_t* ABytes, size_t ACount) const {
  // The fill character is sent as one byte.
  const uint8_t fill = static_cast<uint8_t>(FFillChar);
  TIdBytes out;
  // Room for 4 characters per started group of 3, so 4 input bytes reserve 8.
  out.reserve((ACount + 2) / 3 * 4);
  for (size_t i = 0; i < ACount; i += 3) {
    const size_t n = std::min<size_t>(ACount - i, 3);
    const uint8_t b0 = ABytes[i];
    // Missing bytes of the last group count as zero, so the second character still carries the low
    // bits of b0; one byte 0x4D gives indices 19 and 16 ("TQ"), then two fill bytes: "TQ==".
    const uint8_t b1 = n > 1 ? ABytes[i + 1] : 0;
    const uint8_t b2 = n > 2 ? ABytes[i + 2] : 0;
    out.push_back(FCodingTable[b0 >> 2]);
    out.push_back(FCodingTable[((b0 << 4) & 63) | (b1 >> 4)]);
    out.push_back(n > 1 ? FCodingTable[((b1 << 2) & 63) | (b2 >> 6)] : fill);
    out.push_back(n > 2 ? FCodingTable[b2 & 63] : fill);
  }
  return out;
}

// ---- TIdDecoder4to3 --------------------------------------------------------------------

void TIdDecoder4to3::ConstructDecodeTable(const TIdBytes& ACodingTable, TIdDecodeTable& ADecodeArray) {
  // 255 marks every code outside the alphabet. Characters 0 and above 127 get no entry, and a
  // character listed twice keeps its later position. For example, 'A' (65) sets entry 64 to 0 and
  // '/' (47) sets entry 46 to 63.
  ADecodeArray.fill(255);
  for (size_t p = 0; p < ACodingTable.size(); ++p) {
    const uint8_t c = ACodingTable[p];
    if (c >= 1 && c <= 127) ADecodeArray[c - 1] = static_cast<uint8_t>(p);
  }
}

void TIdDecoder4to3::Decode(TStream& ASrcStream, int64_t ABytes) {
  const TIdBytes source = ReadSource(ASrcStream, ABytes);
  const TIdBytes decoded = DecodeBytesToBytes(source.data(), source.size());
  if (FStream) WriteBytes(*FStream, decoded);
}

TIdBytes TIdDecoder4to3::DecodeBytesToBytes(const uint8_t* ABytes, size_t ACount) const {
  // Bytes 0 and 128..255 have no table entry; they count as outside the alphabet.
  const auto value = [this](uint8_t c) -> uint8_t { return c >= 1 && c <= 127 ? FDecodeTable[c - 1] : 255; };
  // Only whole groups of 4 are decoded, so 6 input bytes use 4 and the last 2 are ignored.
  const size_t used = ACount / 4 * 4;
  TIdBytes out;
  out.reserve(used / 4 * 3);
  for (size_t i = 0; i < used; i += 4) {
    const uint8_t s0 = value(ABytes[i]), s1 = value(ABytes[i + 1]);
    const uint8_t s2 = value(ABytes[i + 2]), s3 = value(ABytes[i + 3]);
    // A value of 255 (outside the alphabet, fill included) is masked down to 63; "TQ==" gives
    // values 19, 16, 255, 255 and bytes 0x4D, 0x0F, 0xFF before fill handling.
    out.push_back(static_cast<uint8_t>(((s0 & 63) << 2) | ((s1 >> 4) & 3)));
    out.push_back(static_cast<uint8_t>(((s1 & 15) << 4) | ((s2 >> 2) & 15)));
    out.push_back(static_cast<uint8_t>(((s2 & 3) << 6) | (s3 & 63)));
  }
  // Fill is looked for in the final group only, and used > 0 keeps both indexes valid. One fill
  // drops the last byte and two drop two, so "TQ==" leaves just 0x4D.
  if (used > 0 && ABytes[used - 1] == FFillChar) {
    out.pop_back();
    if (ABytes[used - 2] == FFillChar) out.pop_back();
  }
  return out;
}

// ---- MIME ------------------------------------------------------------------------------

TIdEncoderMIME::TIdEncoderMIME(TComponent* AOwner) : TIdEncoder3to4(AOwner) {
  FCodingTable = MIMECodingTable();
  FFillChar = u'=';
}

TIdDecoderMIME::TIdDecoderMIME(TComponent* AOwner) : TIdDecoder4to3(AOwner) {
  FCodingTable = MIMECodingTable();
  // Each decoder holds its own copy, so changing one decoder's table leaves the shared one and
  // other decoders as they are.
  FDecodeTable = MIMEDecodeTable();
  FFillChar = u'=';
}

}  // namespace vyn
