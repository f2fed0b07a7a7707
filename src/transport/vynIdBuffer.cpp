/*
 * Implements the byte queue. The unread bytes sit in FBytes starting at FHeadIndex and run for
 * FSize bytes. The first FCapacity bytes of the block are the storage in use, and up to FAllocated
 * bytes are kept. Writes reach the tail through Append, Insert or PrepareAppend/CommitAppend,
 * which grow the storage by GrowthFactor of slack when they run short of room. Extracts read at
 * the head or at an index, and head extracts remove what they took. Remove only moves the head
 * index. CompactHead later shifts the unread bytes back to offset 0, and SetStorageLength is the
 * only place that allocates.
 */
#include "vynIdBuffer.h"

#include <algorithm>
#include <climits>

#include "vynIdResourceStrings.h"
#include "vynIdStack.h"
#include "vynIdTextEncoding.h"

namespace vyn {

namespace {
// Up to this much memory stays allocated when the storage shrinks or is cleared: a
// receive buffer's worth plus slack, so a streaming connection reuses one block.
constexpr int kRetainLimit = 128 * 1024;
}  // namespace

// Every constructor delegates here, so each buffer takes one usage count of the stack, which the
// destructor gives back.
TIdBuffer::TIdBuffer() { TIdStack::IncUsage(); }

TIdBuffer::TIdBuffer(TIdBufferBytesRemoved AOnBytesRemoved) : TIdBuffer() {
  OnBytesRemoved = std::move(AOnBytesRemoved);
}

TIdBuffer::TIdBuffer(int AGrowthFactor) : TIdBuffer() { FGrowthFactor = AGrowthFactor; }

// A length past the end of ABytes is clamped: ALength 10 with 4 bytes copies 4.
TIdBuffer::TIdBuffer(const TIdBytes& ABytes, int ALength) : TIdBuffer() {
  const int have = static_cast<int>(ABytes.size());
  const int n = ALength < 0 ? have : std::min(ALength, have);
  SetStorageLength(n);
  std::copy_n(ABytes.data(), n, FBytes.get());
  FSize = n;
}

TIdBuffer::~TIdBuffer() {
  Clear();
  TIdStack::DecUsage();
}

// Grows whenever ALength exceeds the block. It shrinks only a block over kRetainLimit that is
// asked for less than half of it: with 200K allocated, 90K reallocates while 150K only sets
// FCapacity. Bytes are copied from offset 0, consumed prefix included, which is why callers
// compact first.
void TIdBuffer::SetStorageLength(int ALength) {
  const bool grow = ALength > FAllocated;
  const bool release = FAllocated > kRetainLimit && ALength < FAllocated / 2;
  if (grow || release) {
    auto fresh = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(ALength));
    const int keep = std::min(FHeadIndex + FSize, ALength);
    if (keep > 0) std::copy_n(FBytes.get(), keep, fresh.get());
    FBytes = std::move(fresh);
    FAllocated = ALength;
  }
  FCapacity = ALength;
}

// A block up to kRetainLimit stays for the next receive; only the capacity drops to 0.
void TIdBuffer::ReleaseStorage() {
  if (FAllocated > kRetainLimit) {
    FBytes.reset();
    FAllocated = 0;
  }
  FCapacity = 0;
}

// Compacting first puts every unread byte at offset 0 so AValue keeps them all; any shrink
// CompactHead makes is then replaced by AValue.
void TIdBuffer::SetCapacity(int AValue) {
  if (AValue < FSize) EIdException::Toss(RSBufferCapacityTooSmall);
  CompactHead(true);
  SetStorageLength(AValue);
}

// Written as a subtraction so the check cannot overflow itself: with FSize at INT_MAX - 5, a count
// of 10 raises instead of wrapping.
void TIdBuffer::CheckTooMuch(int ACount) const {
  if (INT_MAX - ACount < FSize) EIdTooMuchDataInBuffer::Toss(RSTooMuchDataInBuffer);
}

void TIdBuffer::Append(const uint8_t* ABytes, int ACount) {
  if (ACount <= 0) return;
  uint8_t* tail = PrepareAppend(ACount);
  std::copy_n(ABytes, ACount, tail);
  CommitAppend(ACount);
}

// An empty buffer resets to offset 0 and sizes the storage to exactly ACount, with no slack.
// Otherwise it compacts without shrinking and grows when short: 100 bytes in 120 of storage plus
// 50 more gives 100 + 50 + 2048 = 2198 with the default factor.
uint8_t* TIdBuffer::PrepareAppend(int ACount) {
  CheckTooMuch(ACount);
  if (FSize == 0) {
    FHeadIndex = 0;
    SetStorageLength(ACount);
  } else {
    CompactHead(false);
    if (FCapacity - FSize < ACount) SetStorageLength(FSize + ACount + Slack());
  }
  return FBytes.get() + FHeadIndex + FSize;
}

void TIdBuffer::CommitAppend(int ACount) {
  // Clamped to the room between the tail and the end of the storage, so an overstated count cannot
  // push FSize past FCapacity.
  if (ACount > 0) FSize += std::min(ACount, FCapacity - FHeadIndex - FSize);
}

void TIdBuffer::Insert(const uint8_t* ABytes, int ACount, int ADestIndex) {
  if (ACount <= 0) return;
  const int at = std::min(ADestIndex, FSize);
  if (at == FSize) {
    Append(ABytes, ACount);
    return;
  }
  CheckTooMuch(ACount);
  // Compaction puts the head at offset 0, so at and FSize index FBytes directly in the moves
  // below.
  CompactHead(false);
  if (FCapacity - FSize < ACount) SetStorageLength(FSize + ACount + Slack());
  uint8_t* base = FBytes.get();
  // copy_backward shifts the tail right starting from its end, so the overlapping ranges do not
  // overwrite unread bytes.
  std::copy_backward(base + at, base + FSize, base + FSize + ACount);
  std::copy_n(ABytes, ACount, base + at);
  FSize += ACount;
}

void TIdBuffer::Write(const TIdBytes& ABytes, int ALength, int AOffset, int ADestIndex) {
  const int have = static_cast<int>(ABytes.size());
  // An offset outside ABytes, which includes any offset into an empty array, writes nothing and
  // raises nothing.
  if (AOffset < 0 || AOffset >= have) return;
  const int n = ALength < 0 ? have - AOffset : std::min(ALength, have - AOffset);
  if (ADestIndex < 0) Append(ABytes.data() + AOffset, n);
  else Insert(ABytes.data() + AOffset, n, ADestIndex);
}

void TIdBuffer::Write(const String& AString, const IIdTextEncoding& AByteEncoding, int ADestIndex) {
  const TIdBytes bytes = ResolveEncoding(AByteEncoding, FByteEncoding)->GetBytes(AString);
  Write(bytes, -1, 0, ADestIndex);
}

void TIdBuffer::Write(TStream& AStream, int64_t AByteCount) {
  // Other counts are measured from the current position: with 100 bytes at position 40, -1 takes
  // 60 and 80 takes 60.
  if (AByteCount == 0) {
    AStream.SetPosition(0);
    AByteCount = AStream.Size();
  } else {
    const int64_t remaining = AStream.Size() - AStream.Position();
    AByteCount = AByteCount < 0 ? remaining : std::min(AByteCount, remaining);
  }
  if (AByteCount < 1) return;
  if (AByteCount > INT_MAX) EIdTooMuchDataInBuffer::Toss(RSTooMuchDataInBuffer);
  const int count = static_cast<int>(AByteCount);
  CheckTooMuch(count);
  CompactHead(true);
  SetStorageLength(FSize + count);
  uint8_t* tail = FBytes.get() + FSize;
  int got = 0;
  // A read returning 0 or less ends the loop, and only the bytes that arrived are counted.
  while (got < count) {
    const int64_t n = AStream.Read(tail + got, count - got);
    if (n <= 0) break;
    got += static_cast<int>(n);
  }
  FSize += got;
}

// With 10 bytes buffered and AIndex 4, -1 resolves to 6 and 7 raises.
int TIdBuffer::CheckByteCount(int AByteCount, int AIndex) const {
  const int from = AIndex < 0 ? 0 : AIndex;
  const int readable = std::max(FSize - from, 0);
  if (AByteCount < 0) return readable;
  if (AByteCount > readable)
    EIdNotEnoughDataInBuffer::Toss(FormatInvariant(RSNotEnoughDataInBuffer, {AByteCount, FSize}));
  return AByteCount;
}

void TIdBuffer::ExtractToBytes(TIdBytes& VBytes, int AByteCount, bool AAppend, int AIndex) {
  const int n = CheckByteCount(AByteCount, AIndex);
  if (n == 0) return;
  const uint8_t* from = Head() + std::max(AIndex, 0);
  if (AAppend) {
    VBytes.insert(VBytes.end(), from, from + n);
  } else {
    // Without AAppend the bytes overwrite the start of VBytes, which is grown when too short but
    // never truncated.
    if (static_cast<int>(VBytes.size()) < n) VBytes.resize(static_cast<size_t>(n));
    std::copy_n(from, n, VBytes.data());
  }
  if (AIndex < 0) Remove(n);
}

String TIdBuffer::ExtractToString(int AByteCount, const IIdTextEncoding& AByteEncoding) {
  const int n = CheckByteCount(AByteCount, -1);
  // An empty extract skips Remove, so OnBytesRemoved does not fire.
  if (n < 1) return {};
  String text = ResolveEncoding(AByteEncoding, FByteEncoding)->GetString(Head(), static_cast<size_t>(n));
  Remove(n);
  return text;
}

void TIdBuffer::ExtractToStream(TStream& AStream, int AByteCount, int AIndex) {
  // The unread bytes are contiguous from the head: they go out without a move. (A
  // compaction here would move what is left on every extract, which for a receive
  // of many small chunks costs the square of its size.)
  const int n = CheckByteCount(AByteCount, AIndex);
  if (n == 0) return;
  AStream.WriteBuffer(Head() + std::max(AIndex, 0), n);
  // Removal follows the write, so bytes stay buffered if WriteBuffer raises.
  if (AIndex < 0) Remove(n);
}

void TIdBuffer::ExtractToIdBuffer(TIdBuffer& ABuffer, int AByteCount, int AIndex) {
  const int n = CheckByteCount(AByteCount, AIndex);
  if (n == 0) return;
  const uint8_t* from = Head() + std::max(AIndex, 0);
  if (&ABuffer == this) {
    // Appending to itself may move the storage under the source: go through a copy.
    const TIdBytes bytes(from, from + n);
    if (AIndex < 0) Remove(n);
    Append(bytes.data(), n);
    return;
  }
  // Appending before removing keeps from pointing at live bytes; Remove may compact or clear the
  // storage.
  ABuffer.Append(from, n);
  if (AIndex < 0) Remove(n);
}

template <class T>
T TIdBuffer::ExtractNumber(int AIndex) {
  CheckByteCount(static_cast<int>(sizeof(T)), AIndex);
  T value;
  // memcpy reads from any alignment and keeps the buffer's byte order; conversion is left to the
  // callers.
  std::memcpy(&value, Head() + std::max(AIndex, 0), sizeof(T));
  if (AIndex < 0) Remove(sizeof(T));
  return value;
}

uint8_t TIdBuffer::ExtractToUInt8(int AIndex) { return ExtractNumber<uint8_t>(AIndex); }

uint16_t TIdBuffer::ExtractToUInt16(int AIndex, bool AConvert) {
  const uint16_t v = ExtractNumber<uint16_t>(AIndex);
  // AConvert reads the bytes as network order and converts them to host order through the global
  // stack.
  return AConvert ? GStack()->NetworkToHost(v) : v;
}

uint32_t TIdBuffer::ExtractToUInt32(int AIndex, bool AConvert) {
  const uint32_t v = ExtractNumber<uint32_t>(AIndex);
  return AConvert ? GStack()->NetworkToHost(v) : v;
}

uint64_t TIdBuffer::ExtractToUInt64(int AIndex, bool AConvert) {
  const uint64_t v = ExtractNumber<uint64_t>(AIndex);
  return AConvert ? GStack()->NetworkToHost(v) : v;
}

void TIdBuffer::ExtractToIPv6(int AIndex, TIdIPv6Address& VAddress) {
  TIdIPv6Address raw;
  CheckByteCount(static_cast<int>(sizeof raw), AIndex);
  std::memcpy(raw.data(), Head() + std::max(AIndex, 0), sizeof raw);
  if (AIndex < 0) Remove(sizeof raw);
  // Unlike the integer extracts, the address is always converted from network order.
  VAddress = GStack()->NetworkToHost(raw);
}

void TIdBuffer::Remove(int AByteCount) {
  if (AByteCount < 0) return;
  if (AByteCount >= FSize) {
    Clear();
  } else {
    // With the default factor of 2048, after consuming 3000 of 5500 bytes the head is at 3000 and
    // 2500 remain, so those 2500 are moved; at head 2000 nothing moves yet.
    FHeadIndex += AByteCount;
    FSize -= AByteCount;
    // Compacting only once the consumed prefix is at least as long as what is left
    // keeps the moves in proportion to the bytes consumed, however small the pieces.
    if (FHeadIndex > FGrowthFactor && FHeadIndex >= FSize) CompactHead(true);
  }
  // Fires also for a count of 0 and after a full clear.
  if (OnBytesRemoved) OnBytesRemoved(this, AByteCount);
}

void TIdBuffer::Clear() {
  ReleaseStorage();
  FHeadIndex = 0;
  FSize = 0;
}

void TIdBuffer::ReleaseWhenEmpty() {
  if (FSize != 0) return;
  // Frees even a block under kRetainLimit, which Clear alone would keep.
  FBytes.reset();
  FAllocated = 0;
  Clear();
}

int TIdBuffer::IndexOf(const TIdBytes& ABytes, int AStartPos) const {
  // An empty buffer answers -1 before the pattern is checked, so an empty pattern does not raise
  // here.
  if (FSize == 0) return -1;
  if (ABytes.empty()) EIdException::Toss(RSBufferMissingTerminator);
  if (AStartPos < 0 || AStartPos >= FSize) EIdException::Toss(RSBufferInvalidStartPos);
  const int m = static_cast<int>(ABytes.size());
  const uint8_t* base = Head();
  const uint8_t first = ABytes[0];
  // Only positions where the whole pattern fits are scanned. With 10 bytes and a 3-byte pattern
  // from 0, memchr searches 8 bytes for the first byte, then memcmp confirms the match. A pattern
  // longer than the buffer never enters the loop.
  for (int pos = AStartPos; pos <= FSize - m;) {
    const void* hit = std::memchr(base + pos, first, static_cast<size_t>(FSize - m - pos + 1));
    if (!hit) return -1;
    pos = static_cast<int>(static_cast<const uint8_t*>(hit) - base);
    if (std::memcmp(base + pos, ABytes.data(), static_cast<size_t>(m)) == 0) return pos;
    ++pos;
  }
  return -1;
}

int TIdBuffer::IndexOf(const String& AString, int AStartPos, const IIdTextEncoding& AByteEncoding) const {
  return IndexOf(ResolveEncoding(AByteEncoding, FByteEncoding)->GetBytes(AString), AStartPos);
}

int TIdBuffer::IndexOf(uint8_t AByte, int AStartPos) const {
  if (FSize == 0) return -1;
  if (AStartPos < 0 || AStartPos >= FSize) EIdException::Toss(RSBufferInvalidStartPos);
  const void* hit = std::memchr(Head() + AStartPos, AByte, static_cast<size_t>(FSize - AStartPos));
  return hit ? static_cast<int>(static_cast<const uint8_t*>(hit) - Head()) : -1;
}

uint8_t TIdBuffer::PeekByte(int AIndex) const {
  if (FSize == 0) EIdException::Toss(RSBufferEmpty);
  if (AIndex < 0 || AIndex >= FSize) EIdException::Toss(RSBufferIndexOutOfBounds);
  return Head()[AIndex];
}

void TIdBuffer::CompactHead(bool ACanShrink) {
  if (FHeadIndex == 0) return;
  uint8_t* base = FBytes.get();
  // Moving left, std::copy reads each byte before overwriting it, so the overlap is handled.
  std::copy(base + FHeadIndex, base + FHeadIndex + FSize, base);
  FHeadIndex = 0;
  // SetStorageLength turns FSize + slack into a new block only past kRetainLimit and below half;
  // otherwise it just lowers FCapacity.
  if (ACanShrink && FCapacity - FSize > Slack()) SetStorageLength(FSize + Slack());
}

}  // namespace vyn
