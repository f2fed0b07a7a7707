/*
 * Implements the shared parts of the compressor hook on top of the pure virtual DeflateStream,
 * InflateStream, CompressStream and DecompressStream that a subclass supplies. The HTTP entry
 * points turn each body format into what InflateStream takes. A deflate body passes as it is,
 * while a gzip body has its header rewritten in place into a zlib header and its trailer cut off.
 * The FTP entry points forward to CompressStream and DecompressStream, with the window size
 * adjusted. Every input must allow seeking, and the gzip path must also allow writing and
 * resizing.
 */
#include "vynIdZLibCompressorBase.h"

#include <algorithm>

#include "vynIdResourceStrings.h"

namespace vyn {

namespace {

uint8_t ReadHeaderByte(TStream& AStream) {
  uint8_t b = 0;
  AStream.ReadBuffer(&b, 1);
  return b;
}

void Skip(TStream& AStream, int64_t ACount) { AStream.Seek(ACount, soCurrent); }

}  // namespace

void TIdZLibCompressorBase::DecompressDeflateStream(TStream& AInStream, TStream& AOutStream) {
  // The body is zlib-format data already: no header of another format to skip.
  InflateStream(AInStream, AOutStream);
}

void TIdZLibCompressorBase::DecompressGZipStream(TStream& AInStream, TStream& AOutStream) {
  Skip(AInStream, 3);  // ID1, ID2, CM
  const uint8_t flags = ReadHeaderByte(AInStream);
  Skip(AInStream, 6);  // MTIME, XFL, OS
  if (flags & 4) {     // FEXTRA
    const uint8_t lo = ReadHeaderByte(AInStream);
    const uint8_t hi = ReadHeaderByte(AInStream);
    // The FEXTRA length is little-endian: lo 0x10 and hi 0x01 skip 272 bytes.
    Skip(AInStream, lo | (hi << 8));
  }
  for (const uint8_t zeroEnded : {uint8_t(8), uint8_t(16)}) {  // FNAME, FCOMMENT
    if (flags & zeroEnded)
      while (ReadHeaderByte(AInStream) != 0) {
      }
  }
  if (flags & 2) Skip(AInStream, 2);  // FHCRC
  // The deflate data now follows; two bytes before it become a zlib header.
  Skip(AInStream, -2);
  static const uint8_t zlibHeader[2] = {0x78, 0x9C};
  AInStream.WriteBuffer(zlibHeader, 2);
  Skip(AInStream, -2);
  // CRC-32 and length: not deflate data.
  const int64_t pos = AInStream.Position();
  // Cuts the 8 trailer bytes off, for example size 100 at position 12 becomes 92; the max keeps a
  // body shorter than its trailer from losing bytes before the position.
  AInStream.SetSize(std::max<int64_t>(AInStream.Size() - 8, pos));
  AInStream.SetPosition(pos);
  InflateStream(AInStream, AOutStream);
}

std::unique_ptr<TIdInflatingStream> TIdZLibCompressorBase::CreateInflatingStream(bool, TStream&) { return nullptr; }

void TIdZLibCompressorBase::CompressHTTPDeflate(TStream& AInStream, TStream& AOutStream,
                                                TIdCompressionLevel ALevel) {
  DeflateStream(AInStream, AOutStream, ALevel);
}

void TIdZLibCompressorBase::CompressFTPDeflate(TStream& AInStream, TStream& AOutStream, TIdCompressionLevel ALevel,
                                               int32_t AWindowBits, int32_t AMemLevel, int32_t AStrategy) {
  CompressStream(AInStream, AOutStream, ALevel, AWindowBits, AMemLevel, AStrategy);
}

void TIdZLibCompressorBase::DecompressFTPDeflate(TStream& AInStream, TStream& AOutStream, int32_t AWindowBits) {
  DecompressStream(AInStream, AOutStream, AWindowBits > 0 ? AWindowBits + 32 : AWindowBits);
}

void TIdZLibCompressorBase::DecompressHTTPDeflate(TStream& AInStream, TStream& AOutStream) {
  const int64_t start = AInStream.Position();
  uint8_t header[6] = {0, 0, 0, 0, 0, 0};
  // A zlib header's first two bytes form a multiple of 31: 0x78 0x9C gives 30876 = 31 × 996.
  if (AInStream.Read(header, 2) < 2 || (header[0] * 256 + header[1]) % 31 != 0) EIdException::Toss(RSHTTPDeflateInvalidHeader);
  AInStream.Read(header + 2, 4);
  AInStream.SetPosition(start);
  InflateStream(AInStream, AOutStream);
  // Leaves the input where it started, not where inflating stopped.
  AInStream.SetPosition(start);
}

}  // namespace vyn
