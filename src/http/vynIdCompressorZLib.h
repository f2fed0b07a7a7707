// A decompressor for the engine's hook over the zlib library. Besides the whole-stream
// operations it inflates a body as it arrives, so that a compressed event stream still
// reaches the application block by block, in memory bounded by zlib's window and one
// output block however long the body runs.
//
//   TIdCompressorZLib zlib;
//   http.SetCompressor(&zlib);  // the engine now asks for gzip and deflate bodies
#pragma once

#include "vynIdZLibCompressorBase.h"

namespace vyn {

class TIdCompressorZLib : public TIdZLibCompressorBase {
public:
  using TIdZLibCompressorBase::TIdZLibCompressorBase;

  // zlib-format output (two-byte header, deflate data, checksum).
  void DeflateStream(TStream& AInStream, TStream& AOutStream, TIdCompressionLevel ALevel) override;
  void InflateStream(TStream& AInStream, TStream& AOutStream) override;
  // zlib's window-size convention: 8..15 zlib format, -8..-15 raw deflate, +16 gzip
  // (and +32 for inflating: zlib or gzip, whichever the header says).
  void CompressStream(TStream& AInStream, TStream& AOutStream, TIdCompressionLevel ALevel, int32_t AWindowBits,
                      int32_t AMemLevel, int32_t AStrategy) override;
  void DecompressStream(TStream& AInStream, TStream& AOutStream, int32_t AWindowBits) override;
  void CompressFTPToIO(TStream& AInStream, TIdIOHandler& AIOHandler, TIdCompressionLevel ALevel, int32_t AWindowBits,
                       int32_t AMemLevel, int32_t AStrategy) override;
  // Inflates what the connection brings until the peer closes.
  void DecompressFTPFromIO(TIdIOHandler& AIOHandler, TStream& AOutputStream, int32_t AWindowBits) override;
  // A whole gzip body is inflated as gzip, its header read and its checksum checked by
  // zlib, rather than rewritten into a zlib header in place.
  void DecompressGZipStream(TStream& AInStream, TStream& AOutStream) override;

  bool InflatesAsItArrives() const override { return true; }
  // Invalid compressed data raises EIdException "Invalid compressed data: <zlib's
  // reason>"; bytes after its end raise "Data after the end of the compressed data.";
  // Finish before the end "The compressed data ended early."
  std::unique_ptr<TIdInflatingStream> CreateInflatingStream(bool AGZip, TStream& AOutStream) override;
};

}  // namespace vyn
