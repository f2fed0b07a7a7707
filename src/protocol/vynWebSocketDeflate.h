// The compression of permessage-deflate (RFC 7692 section 7.2) and of the older
// deflate-frame: a unit (a message, or for deflate-frame a frame) is one raw deflate
// stream flushed with Z_SYNC_FLUSH, its final 00 00 FF FF left out on the wire and put
// back before inflating. With context takeover the window runs on from one unit to the
// next; without, each unit starts afresh.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "vynIdGlobal.h"

namespace vyn {

// Compresses whole units. Window bits 9 to 15; at 8, which zlib cannot compress
// within, messages go out in stored blocks, valid for any window the peer keeps.
class TvynWSDeflater {
public:
  TvynWSDeflater(int AWindowBits, bool ANoContextTakeover, int ALevel = -1);
  ~TvynWSDeflater();
  TvynWSDeflater(const TvynWSDeflater&) = delete;
  TvynWSDeflater& operator=(const TvynWSDeflater&) = delete;

  // Appends the compressed form of AUnit to AOut.
  void Deflate(TIdBytesView AUnit, TIdBytes& AOut);

private:
  struct TState;
  std::unique_ptr<TState> FState;
  bool FNoContextTakeover;
};

// Inflates units handed in pieces, in output blocks of bounded size: a message never
// needs to be held whole, and the reader can stop one inflating past its limit there.
class TvynWSInflater {
public:
  using TOutput = std::function<void(TIdBytesView ABlock)>;

  explicit TvynWSInflater(bool ANoContextTakeover);
  ~TvynWSInflater();
  TvynWSInflater(const TvynWSInflater&) = delete;
  TvynWSInflater& operator=(const TvynWSInflater&) = delete;

  // Inflates the next piece of a unit's compressed data; ALast marks its end. Each block
  // goes to AOutput, valid only during the call; AOutput may raise to stop inflating.
  // Raises EvynWSError 1007 on data that is not deflate.
  void Inflate(TIdBytesView APiece, bool ALast, const TOutput& AOutput);

private:
  void Run(const uint8_t* AData, size_t ALength, const TOutput& AOutput);

  struct TState;
  std::unique_ptr<TState> FState;
  bool FNoContextTakeover;
};

}  // namespace vyn
