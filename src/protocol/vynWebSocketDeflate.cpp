#include "vynWebSocketDeflate.h"

#include <zlib.h>

#include "vynWebSocketFrame.h"

namespace vyn {

namespace {

constexpr uint8_t kTail[] = {0x00, 0x00, 0xFF, 0xFF};
constexpr size_t kOutputBlock = 16384;

String ZLibReason(const z_stream& AStream, int ACode) {
  return FromUtf8(AStream.msg ? AStream.msg : zError(ACode));
}

}  // namespace

struct TvynWSDeflater::TState {
  z_stream Stream{};
};

TvynWSDeflater::TvynWSDeflater(int AWindowBits, bool ANoContextTakeover, int ALevel)
    : FState(std::make_unique<TState>()), FNoContextTakeover(ANoContextTakeover) {
  const bool stored = AWindowBits < 9;
  const int code = deflateInit2(&FState->Stream, stored ? Z_NO_COMPRESSION : ALevel, Z_DEFLATED,
                                -(stored ? 9 : AWindowBits), 8, Z_DEFAULT_STRATEGY);
  if (code != Z_OK) EIdException::Toss(FormatInvariant(RSWSZLibStart, {ZLibReason(FState->Stream, code)}));
}

TvynWSDeflater::~TvynWSDeflater() { deflateEnd(&FState->Stream); }

void TvynWSDeflater::Deflate(TIdBytesView AUnit, TIdBytes& AOut) {
  z_stream& z = FState->Stream;
  z.next_in = const_cast<Bytef*>(AUnit.data());
  z.avail_in = static_cast<uInt>(AUnit.size());
  const size_t start = AOut.size();
  size_t used = start;
  // The sync flush ends on a byte boundary with an empty stored block: once it is
  // complete, the output ends with the tail, and output space left over means it is.
  do {
    AOut.resize(used + deflateBound(&z, z.avail_in) + 16);
    z.next_out = AOut.data() + used;
    z.avail_out = static_cast<uInt>(AOut.size() - used);
    deflate(&z, Z_SYNC_FLUSH);
    used = AOut.size() - z.avail_out;
  } while (z.avail_out == 0 || z.avail_in != 0);
  // Nothing at all comes out for no input right after a flush.
  AOut.resize(used >= start + sizeof kTail ? used - sizeof kTail : start);
  if (FNoContextTakeover) deflateReset(&z);
}

struct TvynWSInflater::TState {
  z_stream Stream{};
  uint8_t Block[kOutputBlock];
};

TvynWSInflater::TvynWSInflater(bool ANoContextTakeover)
    : FState(std::make_unique<TState>()), FNoContextTakeover(ANoContextTakeover) {
  // The largest window reads what any smaller one wrote.
  const int code = inflateInit2(&FState->Stream, -15);
  if (code != Z_OK) EIdException::Toss(FormatInvariant(RSWSZLibStart, {ZLibReason(FState->Stream, code)}));
}

TvynWSInflater::~TvynWSInflater() { inflateEnd(&FState->Stream); }

void TvynWSInflater::Inflate(TIdBytesView APiece, bool ALast, const TOutput& AOutput) {
  Run(APiece.data(), APiece.size(), AOutput);
  if (!ALast) return;
  Run(kTail, sizeof kTail, AOutput);
  if (FNoContextTakeover) inflateReset(&FState->Stream);
}

void TvynWSInflater::Run(const uint8_t* AData, size_t ALength, const TOutput& AOutput) {
  z_stream& z = FState->Stream;
  z.next_in = const_cast<Bytef*>(AData);
  z.avail_in = static_cast<uInt>(ALength);
  do {
    z.next_out = FState->Block;
    z.avail_out = kOutputBlock;
    int code = inflate(&z, Z_SYNC_FLUSH);
    // A unit may close its deflate stream (a final block); the tail that follows then
    // begins a new one.
    if (code == Z_STREAM_END) code = inflateReset(&z);
    const size_t produced = kOutputBlock - z.avail_out;
    if (code != Z_OK && code != Z_BUF_ERROR) {
      // What inflated before the bad data goes on first: a fault in it (bad UTF-8, the
      // limit passed) comes earlier in the message, wherever the input was cut.
      const String reason = ZLibReason(z, code);
      if (produced != 0) AOutput(TIdBytesView(FState->Block, produced));
      throw EvynWSError(wscInvalidPayload, FormatInvariant(RSWSInvalidDeflateData, {reason}));
    }
    if (produced == 0) {
      if (code == Z_BUF_ERROR || z.avail_in == 0) break;
      continue;
    }
    AOutput(TIdBytesView(FState->Block, produced));
  } while (z.avail_in != 0 || z.avail_out == 0);
}

}  // namespace vyn
