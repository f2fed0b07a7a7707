// Base64 ("MIME") coders: the 3-to-4 encoder and 4-to-3 decoder families and their
// MIME alphabet, with the text, string-list, byte and stream forms built on one
// stream-to-stream operation each.
#pragma once

#include <array>

#include "vynClasses.h"
#include "vynIdComponent.h"
#include "vynIdGlobal.h"
#include "vynIdTextEncoding.h"
#include "vynStreams.h"

namespace vyn {

class TIdEncoder : public TIdBaseComponent {
public:
  using TIdBaseComponent::TIdBaseComponent;

  // Encodes ABytes bytes from ASrcStream's position (all remaining ones when negative)
  // into ADestStream.
  virtual void Encode(TStream& ASrcStream, TStream& ADestStream, int64_t ABytes = -1) = 0;

  // AIn's bytes in AByteEncoding (8-bit when none), encoded, read back as 8-bit text.
  // An empty text gives an empty one.
  String Encode(const String& AIn, const IIdTextEncoding& AByteEncoding = nullptr);
  // The list is cleared and loaded with the encoded text.
  void Encode(const String& AIn, TStrings& ADestStrings, const IIdTextEncoding& AByteEncoding = nullptr);
  void Encode(TStream& ASrcStream, TStrings& ADestStrings, int64_t ABytes = -1);
  void Encode(const String& AIn, TStream& ADestStream, const IIdTextEncoding& AByteEncoding = nullptr);
  String Encode(TStream& ASrcStream, int64_t ABytes = -1);
};

// Class-level shortcuts of an encoder class: each makes a temporary TCoder, encodes
// and drops it. A missing source stream or empty byte array gives an empty text and
// writes nothing.
template <class TCoder>
class TIdEncoderShortcuts {
public:
  static String EncodeString(const String& AIn, const IIdTextEncoding& AByteEncoding = nullptr) {
    return TCoder().Encode(AIn, AByteEncoding);
  }
  static void EncodeString(const String& AIn, TStrings& ADestStrings,
                           const IIdTextEncoding& AByteEncoding = nullptr) {
    TCoder().Encode(AIn, ADestStrings, AByteEncoding);
  }
  static void EncodeString(const String& AIn, TStream& ADestStream,
                           const IIdTextEncoding& AByteEncoding = nullptr) {
    TCoder().Encode(AIn, ADestStream, AByteEncoding);
  }
  // Bytes go through the 8-bit text form, which keeps every byte as it is.
  static String EncodeBytes(const TIdBytes& ABytes) { return TCoder().Encode(TextFromBytes8Bit(ABytes)); }
  static void EncodeBytes(const TIdBytes& ABytes, TStrings& ADestStrings) {
    if (!ABytes.empty()) TCoder().Encode(TextFromBytes8Bit(ABytes), ADestStrings);
  }
  static void EncodeBytes(const TIdBytes& ABytes, TStream& ADestStream) {
    TCoder().Encode(TextFromBytes8Bit(ABytes), ADestStream);
  }
  static String EncodeStream(TStream* ASrcStream, int64_t ABytes = -1) {
    return ASrcStream ? TCoder().Encode(*ASrcStream, ABytes) : String();
  }
  static void EncodeStream(TStream* ASrcStream, TStrings& ADestStrings, int64_t ABytes = -1) {
    if (ASrcStream) TCoder().Encode(*ASrcStream, ADestStrings, ABytes);
  }
  static void EncodeStream(TStream* ASrcStream, TStream& ADestStream, int64_t ABytes = -1) {
    if (ASrcStream) TCoder().Encode(*ASrcStream, ADestStream, ABytes);
  }

};

class TIdDecoder : public TIdBaseComponent {
public:
  using TIdBaseComponent::TIdBaseComponent;

  // Decoded bytes go to ADestStream (not owned) until DecodeEnd.
  void DecodeBegin(TStream& ADestStream) { FStream = &ADestStream; }
  void DecodeEnd() { FStream = nullptr; }
  // Decodes ABytes bytes from ASrcStream's position (all remaining ones when
  // negative) and writes the result to the stream of DecodeBegin, if any.
  virtual void Decode(TStream& ASrcStream, int64_t ABytes = -1) = 0;
  // AIn's characters as 8-bit bytes, all decoded.
  void Decode(const String& AIn);

protected:
  TStream* FStream = nullptr;
};

// Class-level shortcuts of a decoder class: each makes a temporary TCoder.
template <class TCoder>
class TIdDecoderShortcuts {
public:
  // The decoded bytes read back as text in AByteEncoding (8-bit when none).
  static String DecodeString(const String& AIn, const IIdTextEncoding& AByteEncoding = nullptr) {
    const TIdBytes bytes = DecodeBytes(AIn);
    return (AByteEncoding ? AByteEncoding : Encoding8Bit())->GetString(bytes);
  }
  static TIdBytes DecodeBytes(const String& AIn) {
    TMemoryStream dest;
    DecodeStream(AIn, dest);
    return dest.Bytes();
  }
  static void DecodeStream(const String& AIn, TStream& ADestStream) {
    TCoder coder;
    coder.DecodeBegin(ADestStream);
    try {
      coder.Decode(AIn);
    } catch (...) {
      coder.DecodeEnd();
      throw;
    }
    coder.DecodeEnd();
  }
};

class TIdEncoder3to4 : public TIdEncoder {
public:
  using TIdEncoder::TIdEncoder;
  using TIdEncoder::Encode;

  void Encode(TStream& ASrcStream, TStream& ADestStream, int64_t ABytes = -1) override;
  // 4 * ceil(n / 3) alphabet characters for n bytes, the last group padded with FillChar.
  TIdBytes EncodeBytesToBytes(const uint8_t* ABytes, size_t ACount) const;

  // The 64-character alphabet, one byte per character; set by each concrete coder.
  const TIdBytes& CodingTable() const { return FCodingTable; }
  char16_t FillChar() const { return FFillChar; }
  void SetFillChar(char16_t AValue) { FFillChar = AValue; }

protected:
  TIdBytes FCodingTable;
  char16_t FFillChar = u'=';
};

// Entry c - 1 holds the alphabet position of the character with code c (1..127), 255
// for a character outside the alphabet.
using TIdDecodeTable = std::array<uint8_t, 127>;

class TIdDecoder4to3 : public TIdDecoder {
public:
  using TIdDecoder::TIdDecoder;
  using TIdDecoder::Decode;

  // Never fails: a character outside the alphabet (bytes 0 and above 127 included)
  // counts as the value 63, and a trailing partial group is dropped. No blanks or line
  // breaks are skipped.
  void Decode(TStream& ASrcStream, int64_t ABytes = -1) override;
  TIdBytes DecodeBytesToBytes(const uint8_t* ABytes, size_t ACount) const;

  static void ConstructDecodeTable(const TIdBytes& ACodingTable, TIdDecodeTable& ADecodeArray);

  const TIdBytes& CodingTable() const { return FCodingTable; }
  char16_t FillChar() const { return FFillChar; }
  void SetFillChar(char16_t AValue) { FFillChar = AValue; }

protected:
  TIdBytes FCodingTable;
  TIdDecodeTable FDecodeTable{};
  char16_t FFillChar = u'=';
};

class TIdEncoderMIME : public TIdEncoder3to4, public TIdEncoderShortcuts<TIdEncoderMIME> {
public:
  explicit TIdEncoderMIME(TComponent* AOwner = nullptr);
};

class TIdDecoderMIME : public TIdDecoder4to3, public TIdDecoderShortcuts<TIdDecoderMIME> {
public:
  explicit TIdDecoderMIME(TComponent* AOwner = nullptr);
};

}  // namespace vyn
