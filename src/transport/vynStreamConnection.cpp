/*
 * A non-blocking socket connection driven by one reactor thread: received bytes are fed to a
 * protocol that can be replaced, and outgoing bytes queue in segments sent with gathered writes.
 * Open registers it with the reactor and keeps a self reference; Close hands that reference to
 * Defer, so the object lives until the batch ends. Reads go through a per-thread scratch block,
 * and the connection keeps only the bytes the protocol leaves. One reactor timer covers the
 * protocol deadline, the write stall and the linger time. CloseAfterWrite flushes, shuts the write
 * side and can linger, reading and dropping the peer's bytes.
 */
#include "vynStreamConnection.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace vyn {

namespace {
constexpr size_t ReadBlock = 16 * 1024;
constexpr int MaxIovecs = 64;
constexpr size_t SpareKeepLimit = 64 * 1024;  // a larger segment's storage is not kept
}  // namespace

// By default the peer's end of stream closes the connection once queued output is sent, with no
// linger.
void TvynProtocol::OnPeerClosed(TvynStreamConnection& AConnection) { AConnection.CloseAfterWrite(0); }
void TvynProtocol::OnDeadline(TvynStreamConnection& AConnection) { AConnection.Close(); }

std::shared_ptr<TvynStreamConnection> TvynStreamConnection::Create(std::shared_ptr<TvynReactor> AReactor, int AFd,
                                                                   std::string APeer) {
  return std::shared_ptr<TvynStreamConnection>(new TvynStreamConnection(std::move(AReactor), AFd, std::move(APeer)));
}

TvynStreamConnection::TvynStreamConnection(std::shared_ptr<TvynReactor> AReactor, int AFd, std::string APeer)
    : FReactor(std::move(AReactor)), FFd(AFd), FPeer(std::move(APeer)) {}

TvynStreamConnection::~TvynStreamConnection() {
  if (FFd >= 0) ::close(FFd);
}

void TvynStreamConnection::Open(std::shared_ptr<TvynProtocol> AProtocol) {
  FProtocol = std::move(AProtocol);
  // The self reference keeps the connection alive while the reactor holds only its raw pointer.
  FSelf = shared_from_this();
  FInterest = EPOLLIN | EPOLLRDHUP;
  // When registration fails, the connection closes before the protocol ever sees OnOpen.
  if (!FReactor->Add(FFd, FInterest, this)) {
    Close();
    return;
  }
  FRegistered = true;
  FProtocol->OnOpen(*this);
}

void TvynStreamConnection::SetProtocol(std::shared_ptr<TvynProtocol> AProtocol) {
  FProtocol = std::move(AProtocol);
  if (Closed()) return;
  FProtocol->OnOpen(*this);
  // The new protocol gets a deferred pass over input that is already buffered.
  Reprocess();
}

void TvynStreamConnection::Send(std::string_view ABytes) {
  if (Closed() || FWriteShut || ABytes.empty()) return;
  // Bytes go into the last owned segment; when none is queued, or the last one is shared, a new
  // segment takes over the spare string's storage.
  if (FOut.empty() || FOut.back().Shared) {
    FOut.emplace_back();
    FOut.back().Own.swap(FSpare);
  }
  FOut.back().Own.append(ABytes);
  FOutBytes.fetch_add(ABytes.size(), std::memory_order_relaxed);
}

void TvynStreamConnection::Send(std::shared_ptr<const std::string> ABuffer) {
  if (Closed() || FWriteShut || !ABuffer || ABuffer->empty()) return;
  const size_t size = ABuffer->size();
  FOut.emplace_back();
  FOut.back().Shared = std::move(ABuffer);
  FOutBytes.fetch_add(size, std::memory_order_relaxed);
}

void TvynStreamConnection::Flush() {
  if (Closed()) return;
  const size_t before = OutputBytes();
  while (!FOut.empty()) {
    iovec iov[MaxIovecs];
    int count = 0;
    // Gathers up to 64 segments per sendmsg; MSG_NOSIGNAL turns a write to a closed peer into an
    // error instead of a signal.
    for (auto it = FOut.begin(); it != FOut.end() && count < MaxIovecs; ++it, ++count) {
      iov[count].iov_base = const_cast<char*>(it->Data());
      iov[count].iov_len = it->Size();
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    const ssize_t n = ::sendmsg(FFd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The socket buffer is full: the rest waits for EPOLLOUT.
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      Close();  // the peer has gone
      return;
    }
    size_t left = static_cast<size_t>(n);
    FOutBytes.fetch_sub(left, std::memory_order_relaxed);
    // Sent bytes retire whole segments and advance into the next: with 100 bytes sent over
    // segments of 60 and 80, the first is popped and the second's offset moves by 40.
    while (left > 0) {
      TSegment& front = FOut.front();
      const size_t size = front.Size();
      if (left < size) {
        front.Offset += left;
        break;
      }
      left -= size;
      // A retired owned string of at most 64 KiB becomes the spare when it has more capacity than
      // the current spare.
      if (!front.Shared && front.Own.capacity() <= SpareKeepLimit && FSpare.capacity() < front.Own.capacity()) {
        front.Own.clear();
        FSpare.swap(front.Own);
        FSpare.clear();
      }
      FOut.pop_front();
    }
  }
  AfterWrite(before);
}

void TvynStreamConnection::AfterWrite(size_t ABefore) {
  if (Closed()) return;
  const size_t now = OutputBytes();
  if (now > 0 && FWriteTimeoutMs > 0) {
    // Progress (or the first bytes queued) moves the stall deadline.
    if (now < ABefore || FWriteStallAt == 0) {
      FWriteStallAt = FReactor->NowMs() + FWriteTimeoutMs;
      ArmTimer();
    }
  } else if (now == 0) {
    FWriteStallAt = 0;
  }
  // OnDrain fires once, when output falls to the mark after having been above it.
  if (now > FDrainMark) {
    FAboveDrainMark = true;
  } else if (FAboveDrainMark) {
    FAboveDrainMark = false;
    if (FProtocol && !FClosing) FProtocol->OnDrain(*this);
    if (Closed()) return;
  }
  // Once everything is sent while closing, the write side shuts; the connection closes at once
  // with no linger or when the peer has already ended, otherwise it waits up to the linger time.
  if (now == 0 && FClosing && !FWriteShut) {
    FWriteShut = true;
    ::shutdown(FFd, SHUT_WR);
    if (FLingerMs <= 0 || FPeerClosed) {
      Close();
      return;
    }
    FLingerAt = FReactor->NowMs() + FLingerMs;
    ArmTimer();
  }
  UpdateInterest();
}

void TvynStreamConnection::UpdateInterest() {
  if (Closed() || !FRegistered) return;
  uint32_t want = 0;
  // Input counts as full at FMaxInput unless closing, when input is only discarded.
  const bool inputFull = FInEnd - FInBegin >= FMaxInput && !FClosing;
  // Reading goes on while closing, so that the peer's bytes are drained and its end of stream is
  // seen.
  if (!FPeerClosed && (FClosing || (FReadingWanted && !inputFull))) want |= EPOLLIN | EPOLLRDHUP;
  if (!FOut.empty()) want |= EPOLLOUT;
  // epoll is called only when the interest set changes.
  if (want != FInterest) {
    FInterest = want;
    FReactor->Modify(FFd, want, this);
  }
}

void TvynStreamConnection::SetReading(bool AOn) {
  FReadingWanted = AOn;
  UpdateInterest();
}

void TvynStreamConnection::Reprocess() {
  // Requests coalesce into one deferred pass, which holds a shared reference until it runs.
  if (FReprocessQueued || Closed()) return;
  FReprocessQueued = true;
  FReactor->Defer([self = shared_from_this()] {
    self->FReprocessQueued = false;
    if (!self->Closed()) {
      self->Feed();
      self->Flush();
      self->UpdateInterest();
    }
  });
}

size_t TvynStreamConnection::FeedFrom(const char* AData, size_t ASize) {
  size_t used = 0;
  while (!Closed() && !FClosing && used < ASize && FProtocol) {
    auto protocol = FProtocol;  // the protocol may replace itself
    const size_t took = std::min(ASize - used, protocol->OnData(*this, AData + used, ASize - used));
    if (Closed()) break;
    used += took;
    // A protocol that took nothing but replaced itself has the same bytes offered to its
    // successor.
    if (took == 0 && protocol == FProtocol) break;  // waits for more bytes
  }
  return used;
}

void TvynStreamConnection::Feed() {
  if (FFeeding) return;  // OnData called Reprocess or Send: the outer loop goes on
  FFeeding = true;
  if (FInEnd > FInBegin) {
    FInBegin += FeedFrom(FIn.data() + FInBegin, FInEnd - FInBegin);
    if (FInBegin == FInEnd) ReleaseInput();
  }
  FFeeding = false;
}

void TvynStreamConnection::ReleaseInput() {
  // Everything was taken: the connection holds no input storage while it waits (ten
  // thousand idle subscribers would otherwise hold a block each).
  FInBegin = FInEnd = 0;
  std::vector<char>().swap(FIn);
}

// Returns true with the count (0 means the peer ended), or false when the socket would block or
// after an error has closed the connection.
bool TvynStreamConnection::ReceiveInto(char* ABuffer, size_t ARoom, ssize_t& VCount) {
  for (;;) {
    VCount = ::recv(FFd, ABuffer, ARoom, 0);
    if (VCount >= 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    Close();
    return false;
  }
}

void TvynStreamConnection::PeerEnded() {
  FPeerClosed = true;
  UpdateInterest();
  // Buffered input is fed once more before the protocol hears of the end.
  Feed();
  if (!Closed() && FProtocol) FProtocol->OnPeerClosed(*this);
}

void TvynStreamConnection::ReadSome() {
  // The reactor thread's receive block: a read that the protocol takes whole (the usual
  // request) never touches the connection's own storage.
  thread_local std::vector<char> scratch(ReadBlock);
  // At most four receives per event, so one busy connection cannot hold the loop.
  for (int round = 0; round < 4 && !Closed(); ++round) {
    ssize_t n = 0;
    if (FClosing) {
      // Lingering: the peer's bytes are read and dropped.
      if (!ReceiveInto(scratch.data(), scratch.size(), n)) return;
      if (n == 0) {
        FPeerClosed = true;
        if (FWriteShut) Close();
        else UpdateInterest();
        return;
      }
      continue;
    }
    // Reading stops when it is not wanted or when input has reached FMaxInput; UpdateInterest then
    // drops EPOLLIN.
    if (!FReadingWanted || FInEnd - FInBegin >= FMaxInput) break;
    if (FInEnd == FInBegin) {
      const size_t room = std::min(scratch.size(), FMaxInput);
      if (!ReceiveInto(scratch.data(), room, n)) return;
      if (n == 0) {
        PeerEnded();
        return;
      }
      // Fed from the scratch block; what the protocol leaves is kept in the connection's input.
      FFeeding = true;
      const size_t used = FeedFrom(scratch.data(), static_cast<size_t>(n));
      FFeeding = false;
      if (Closed()) return;
      // Leftover bytes are kept only when not closing; a CloseAfterWrite from the protocol drops
      // them.
      if (used < static_cast<size_t>(n) && !FClosing) {
        FIn.assign(scratch.data() + used, scratch.data() + n);
        FInBegin = 0;
        FInEnd = FIn.size();
      }
      // A read shorter than the room means the socket is empty for now.
      if (static_cast<size_t>(n) < room) break;
      continue;
    }
    if (FInBegin > 0) {
      // Compacts the buffer: with begin 100 and end 300, the 200 bytes move to the front, then the
      // buffer grows so that at least 16 KiB is free.
      std::copy(FIn.begin() + FInBegin, FIn.begin() + FInEnd, FIn.begin());
      FInEnd -= FInBegin;
      FInBegin = 0;
    }
    if (FIn.size() - FInEnd < ReadBlock) FIn.resize(FInEnd + ReadBlock);
    // The room never lets buffered input grow past FMaxInput.
    const size_t room = std::min(FIn.size() - FInEnd, FMaxInput - FInEnd);
    if (!ReceiveInto(FIn.data() + FInEnd, room, n)) return;
    if (n == 0) {
      PeerEnded();
      return;
    }
    FInEnd += static_cast<size_t>(n);
    Feed();
    if (static_cast<size_t>(n) < room) break;
  }
}

void TvynStreamConnection::OnEvents(uint32_t AEvents) {
  auto hold = FSelf;  // a close inside must not free us before we return
  if (Closed()) return;
  // Hang-ups and errors still read first, so bytes that arrived before them reach the protocol.
  if (AEvents & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) ReadSome();
  if (Closed()) return;
  if (AEvents & EPOLLERR) {
    Close();
    return;
  }
  Flush();
  if (!Closed()) UpdateInterest();
}

void TvynStreamConnection::OnReactorStopping() {
  if (Closed()) return;
  auto hold = FSelf;
  // The protocol gets a last chance to queue output, which is flushed once before the close.
  if (FProtocol && !FClosing) FProtocol->OnStopping(*this);
  if (!Closed()) Flush();
  Close();
}

void TvynStreamConnection::SetDeadline(int64_t ADeadlineMs) {
  FDeadline = ADeadlineMs;
  if (FDeadline > 0) ArmTimer();
}

void TvynStreamConnection::ArmTimer() {
  if (Closed()) return;
  int64_t due = 0;
  // A zero field means that deadline is unset; the timer goes off at the earliest one that is set.
  for (int64_t t : {FDeadline, FWriteStallAt, FLingerAt}) {
    if (t > 0 && (due == 0 || t < due)) due = t;
  }
  if (due == 0) return;
  // A timer already armed at or before the earliest deadline will re-arm when it fires.
  if (FTimerId != 0 && FTimerAt <= due) return;
  if (FTimerId != 0) FReactor->CancelTimer(FTimerId);
  FTimerAt = due;
  FTimerId = FReactor->AddTimerAt(due, [this] {
    FTimerId = 0;
    FTimerAt = 0;
    OnTimer();
  });
}

void TvynStreamConnection::OnTimer() {
  auto hold = FSelf;
  if (Closed()) return;
  // Compared against a fresh clock reading, not the batch's NowMs.
  const int64_t now = MonotonicMs();
  if (FLingerAt > 0 && now >= FLingerAt) {
    Close();
    return;
  }
  if (FWriteStallAt > 0 && now >= FWriteStallAt) {
    Close();
    return;
  }
  if (FDeadline > 0 && now >= FDeadline) {
    // Cleared before the call, so the protocol can set a new deadline from OnDeadline.
    FDeadline = 0;
    if (FProtocol) FProtocol->OnDeadline(*this);
    if (Closed()) return;
    Flush();
  }
  ArmTimer();
}

void TvynStreamConnection::CloseAfterWrite(int64_t ALingerMs) {
  if (Closed() || FClosing) return;
  FClosing = true;
  FLingerMs = ALingerMs;
  // Unread input is dropped; any further bytes from the peer are read and discarded in ReadSome.
  FInBegin = FInEnd = 0;
  Flush();
  if (!Closed()) UpdateInterest();
}

void TvynStreamConnection::Close() {
  if (FFd < 0) return;
  if (FTimerId != 0) FReactor->CancelTimer(FTimerId);
  FTimerId = 0;
  // Removed from epoll before the descriptor closes, since a removal after the close would name a
  // closed descriptor.
  if (FRegistered) FReactor->Remove(FFd, this);
  FRegistered = false;
  ::close(FFd);
  FFd = -1;
  FOut.clear();
  FOutBytes.store(0, std::memory_order_relaxed);
  // Moved out first, so calls made from OnClosed find no protocol.
  auto protocol = std::move(FProtocol);
  if (protocol) protocol->OnClosed(*this);
  // Freed after the reactor's batch, when nothing else holds it.
  if (FSelf) FReactor->Defer([self = std::move(FSelf)] {});
}

}  // namespace vyn
