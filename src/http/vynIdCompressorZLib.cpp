/*
 * Compresses and decompresses streams with zlib, in 16 KiB blocks. Compression reads the input
 * block by block into deflate and switches to finishing once a read returns nothing. Decompression
 * goes through TZLibInflatingStream: compressed bytes written into it are inflated and each filled
 * output block is passed straight to the target stream. It remembers when zlib reports the end of
 * the compressed data, refuses bytes after it, and Finish raises if that end never came.
 * Whole-stream, connection and incremental decompression share that class and differ only in
 * window bits (zlib or gzip) and in where the input comes from.
 */
#include "vynIdCompressorZLib.h"

#include <zlib.h>

#include <array>

#include "vynIdException.h"

namespace vyn {

namespace {

// Size of every input and output buffer here, so one inflate or deflate round produces at most
// 16384 bytes.
constexpr size_t kBlock = 16384;
constexpr int kZLibWindow = MAX_WBITS;
// Adding 16 to the window bits makes zlib read and write the gzip wrapper instead of the zlib one.
constexpr int kGZipWindow = MAX_WBITS + 16;

// Uses zlib's own message when it set one; being noreturn lets it end a branch of the inflate
// loop.
[[noreturn]] void InvalidData(const z_stream& AStream) {
  EIdException::Toss(u"Invalid compressed data: " + FromUtf8(AStream.msg ? AStream.msg : "unknown error") + u".");
}

// Inflates what is written into the output, one block of output at a time.
class TZLibInflatingStream : public TIdInflatingStream {
public:
  // The window bits alone choose the format inflate expects; a failed setup raises before any data
  // is accepted.
  TZLibInflatingStream(int AWindowBits, TStream& AOutStream) : FOut(AOutStream) {
    if (inflateInit2(&FZ, AWindowBits) != Z_OK) EIdException::Toss(u"The decompressor cannot be set up.");
  }
  ~TZLibInflatingStream() override { inflateEnd(&FZ); }

  int64_t Write(const void* ABuffer, int64_t ACount) override {
    for (int64_t done = 0; done < ACount;) {
      // zlib counts input in unsigned ints: a larger write goes in parts.
      const uInt n = static_cast<uInt>(std::min<int64_t>(ACount - done, 1 << 30));
      Inflate(static_cast<const Bytef*>(ABuffer) + done, n);
      done += n;
    }
    // Always reports the whole count, because every failure inside Inflate raises instead of
    // returning short.
    return ACount;
  }

  void Finish() override {
    // FEnded is set only when inflate returned Z_STREAM_END, so truncated input is caught here.
    if (!FEnded) EIdException::Toss(u"The compressed data ended early.");
  }

private:
  void Inflate(const Bytef* AData, uInt ALength) {
    if (FEnded) EIdException::Toss(u"Data after the end of the compressed data.");
    // zlib's next_in is a non-const pointer, but inflate only reads through it.
    FZ.next_in = const_cast<Bytef*>(AData);
    FZ.avail_in = ALength;
    // Until the input is used up and zlib holds back no output for want of room.
    do {
      FZ.next_out = FBlock.data();
      FZ.avail_out = static_cast<uInt>(FBlock.size());
      // Z_BUF_ERROR means no progress was possible this round; it is not an error, and the loop
      // condition ends the loop once input is used up and room is left.
      const int rc = inflate(&FZ, Z_NO_FLUSH);
      if (rc == Z_STREAM_END)
        FEnded = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR)
        InvalidData(FZ);
      // For example, if 1000 bytes of room are left, 15384 bytes were produced this round.
      const size_t produced = FBlock.size() - FZ.avail_out;
      if (produced > 0) FOut.WriteBuffer(FBlock.data(), static_cast<int64_t>(produced));
    } while (!FEnded && (FZ.avail_in > 0 || FZ.avail_out == 0));
    // Reached when inflate saw the end while input was still unread: those bytes lie past the
    // compressed data.
    if (FZ.avail_in > 0) EIdException::Toss(u"Data after the end of the compressed data.");
  }

  // Zero-initialized, so the allocator fields are null and zlib uses its default allocation.
  z_stream FZ{};
  TStream& FOut;
  bool FEnded = false;
  std::array<Bytef, kBlock> FBlock;
};

// Writes everything from the input's current position into AInflater and checks its end.
void InflateAll(TStream& AInStream, TIdInflatingStream& AInflater) {
  std::array<uint8_t, kBlock> block;
  // A read of zero or fewer bytes ends the loop; everything read before that has gone into the
  // inflater.
  for (int64_t n; (n = AInStream.Read(block.data(), static_cast<int64_t>(block.size()))) > 0;)
    AInflater.WriteBuffer(block.data(), n);
  // Raises when the input ran out before zlib saw the end of the compressed data.
  AInflater.Finish();
}

}  // namespace

void TIdCompressorZLib::DeflateStream(TStream& AInStream, TStream& AOutStream, TIdCompressionLevel ALevel) {
  // A memory level of 8 is zlib's default.
  CompressStream(AInStream, AOutStream, ALevel, kZLibWindow, 8, Z_DEFAULT_STRATEGY);
}

void TIdCompressorZLib::InflateStream(TStream& AInStream, TStream& AOutStream) {
  DecompressStream(AInStream, AOutStream, kZLibWindow);
}

void TIdCompressorZLib::CompressStream(TStream& AInStream, TStream& AOutStream, TIdCompressionLevel ALevel,
                                       int32_t AWindowBits, int32_t AMemLevel, int32_t AStrategy) {
  z_stream z{};
  if (deflateInit2(&z, ALevel, Z_DEFLATED, AWindowBits, AMemLevel, AStrategy) != Z_OK)
    EIdException::Toss(u"The compressor cannot be set up.");
  // deflateEnd runs on every exit, including when a read or write throws.
  TScopeExit end([&] { deflateEnd(&z); });
  std::array<Bytef, kBlock> in;
  std::array<Bytef, kBlock> out;
  int flush = Z_NO_FLUSH;
  do {
    const int64_t n = AInStream.Read(in.data(), static_cast<int64_t>(in.size()));
    // A read of nothing switches to Z_FINISH, and that final round, with no input, writes out what
    // deflate still holds and the trailer.
    if (n <= 0) flush = Z_FINISH;
    z.next_in = in.data();
    // A negative read count is clamped to no input.
    z.avail_in = static_cast<uInt>(std::max<int64_t>(n, 0));
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      // The count may be zero; the inner loop repeats only while deflate filled the whole block
      // and may hold more.
      AOutStream.WriteBuffer(out.data(), static_cast<int64_t>(out.size() - z.avail_out));
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
}

void TIdCompressorZLib::DecompressStream(TStream& AInStream, TStream& AOutStream, int32_t AWindowBits) {
  TZLibInflatingStream inflater(AWindowBits, AOutStream);
  InflateAll(AInStream, inflater);
}

void TIdCompressorZLib::CompressFTPToIO(TStream& AInStream, TIdIOHandler& AIOHandler, TIdCompressionLevel ALevel,
                                        int32_t AWindowBits, int32_t AMemLevel, int32_t AStrategy) {
  // The whole compressed result is built in memory first, then rewound so the handler sends it
  // from the start.
  TMemoryStream compressed;
  CompressStream(AInStream, compressed, ALevel, AWindowBits, AMemLevel, AStrategy);
  compressed.SetPosition(0);
  AIOHandler.Write(compressed, 0);
}

void TIdCompressorZLib::DecompressFTPFromIO(TIdIOHandler& AIOHandler, TStream& AOutputStream, int32_t AWindowBits) {
  TZLibInflatingStream inflater(AWindowBits, AOutputStream);
  // Finish afterwards raises when the connection closed before the end of the compressed data
  // arrived.
  AIOHandler.ReadStream(&inflater, -1, true);
  inflater.Finish();
}

void TIdCompressorZLib::DecompressGZipStream(TStream& AInStream, TStream& AOutStream) {
  DecompressStream(AInStream, AOutStream, kGZipWindow);
}

std::unique_ptr<TIdInflatingStream> TIdCompressorZLib::CreateInflatingStream(bool AGZip, TStream& AOutStream) {
  // The caller owns the returned stream; AOutStream is held by reference and must outlive it.
  return std::make_unique<TZLibInflatingStream>(AGZip ? kGZipWindow : kZLibWindow, AOutStream);
}

}  // namespace vyn
