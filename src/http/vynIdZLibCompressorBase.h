// The hook through which the engine decompresses "deflate" and "gzip" bodies. The
// library ships no concrete decompressor: an application that wants compressed
// bodies assigns an instance of its own subclass (TIdCompressorZLib, say) to the
// engine's Compressor. The engine calls only IsReady, DecompressDeflateStream and
// DecompressGZipStream, and for a body taken as it arrives InflatesAsItArrives and
// CreateInflatingStream.
#pragma once

#include "vynIdComponent.h"
#include "vynIdIOHandler.h"
#include "vynStreams.h"

#include <memory>

namespace vyn {

// 0 (no compression) to 9 (best).
using TIdCompressionLevel = int32_t;

// A compressed body inflated as it arrives: every write inflates the bytes given and
// hands what they yield to the output at once. It can be neither read nor sized.
class TIdInflatingStream : public TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  // The body has ended: raises when its compressed data has not.
  virtual void Finish() = 0;
};

class TIdZLibCompressorBase : public TIdBaseComponent {
public:
  using TIdBaseComponent::TIdBaseComponent;

  bool IsReady() { return GetIsReady(); }

  virtual bool GetIsReady() { return true; }
  virtual void DeflateStream(TStream& AInStream, TStream& AOutStream, TIdCompressionLevel ALevel) = 0;
  // Inflates a zlib-format stream (two-byte header, then deflate data) from the
  // input's current position into the output.
  virtual void InflateStream(TStream& AInStream, TStream& AOutStream) = 0;
  virtual void CompressStream(TStream& AInStream, TStream& AOutStream, TIdCompressionLevel ALevel,
                              int32_t AWindowBits, int32_t AMemLevel, int32_t AStrategy) = 0;
  virtual void DecompressStream(TStream& AInStream, TStream& AOutStream, int32_t AWindowBits) = 0;
  // An HTTP "deflate" body: zlib-format data, inflated from the current position.
  virtual void DecompressDeflateStream(TStream& AInStream, TStream& AOutStream);
  virtual void CompressFTPToIO(TStream& AInStream, TIdIOHandler& AIOHandler, TIdCompressionLevel ALevel,
                               int32_t AWindowBits, int32_t AMemLevel, int32_t AStrategy) = 0;
  virtual void DecompressFTPFromIO(TIdIOHandler& AIOHandler, TStream& AOutputStream, int32_t AWindowBits) = 0;
  // An HTTP "gzip" body. The input is rewritten in place: its gzip header becomes a
  // zlib header and its 8-byte trailer is cut off, then InflateStream runs.
  virtual void DecompressGZipStream(TStream& AInStream, TStream& AOutStream);
  // Whether CreateInflatingStream makes one; a subclass that offers it overrides both.
  virtual bool InflatesAsItArrives() const { return false; }
  // An HTTP "gzip" (AGZip) or "deflate" body inflated block by block into AOutStream,
  // which must outlive the result; none by default.
  virtual std::unique_ptr<TIdInflatingStream> CreateInflatingStream(bool AGZip, TStream& AOutStream);

  void CompressHTTPDeflate(TStream& AInStream, TStream& AOutStream, TIdCompressionLevel ALevel);
  void CompressFTPDeflate(TStream& AInStream, TStream& AOutStream, TIdCompressionLevel ALevel,
                          int32_t AWindowBits, int32_t AMemLevel, int32_t AStrategy);
  // A positive window size is raised by 32 (accept a zlib or a gzip header).
  void DecompressFTPDeflate(TStream& AInStream, TStream& AOutStream, int32_t AWindowBits);
  // EIdException "Error - invalid header" unless the input starts with a zlib header.
  void DecompressHTTPDeflate(TStream& AInStream, TStream& AOutStream);
};

}  // namespace vyn
