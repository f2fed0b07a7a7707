// The compression of permessage-deflate (RFC 7692 section 7.2): a message is one raw
// deflate stream flushed with Z_SYNC_FLUSH, its final 00 00 FF FF left out on the wire
// and put back before inflating. With context takeover the window runs on from one
// message to the next; without, each message starts afresh.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "vynIdGlobal.h"

namespace vyn {

// Compresses whole messages. Window bits 9 to 15; at 8, which zlib cannot compress
// within, messages go out in stored blocks, valid for any window the peer keeps.
class TvynWSDeflater {
public:
  TvynWSDeflater(int AWindowBits, bool ANoContextTakeover, int ALevel = -1);
  ~TvynWSDeflater();
  TvynWSDeflater(const TvynWSDeflater&) = delete;
  TvynWSDeflater& operator=(const TvynWSDeflater&) = delete;

  // Appends the compressed form of AMessage to AOut.
  void Deflate(TIdBytesView AMessage, TIdBytes& AOut);

private:
  struct TState;
  std::unique_ptr<TState> FState;
  bool FNoContextTakeover;
};

// Inflates messages handed in pieces, in output blocks of bounded size: a message never
// needs to be held whole, and one inflating past the limit is stopped there.
class TvynWSInflater {
public:
  using TOutput = std::function<void(TIdBytesView ABlock)>;

  explicit TvynWSInflater(bool ANoContextTakeover);
  ~TvynWSInflater();
  TvynWSInflater(const TvynWSInflater&) = delete;
  TvynWSInflater& operator=(const TvynWSInflater&) = delete;

  // Inflates the next piece of a message's compressed data; ALast marks its end. Each
  // block goes to AOutput, valid only during the call. Raises EvynWSError 1009 when the
  // message inflates to more than AMaxSize bytes (before handing on the block that
  // passes it) and 1007 on data that is not deflate.
  void Inflate(TIdBytesView APiece, bool ALast, uint64_t AMaxSize, const TOutput& AOutput);

private:
  void Run(const uint8_t* AData, size_t ALength, uint64_t AMaxSize, const TOutput& AOutput);

  struct TState;
  std::unique_ptr<TState> FState;
  bool FNoContextTakeover;
  uint64_t FMessageSize = 0;
};

}  // namespace vyn
