// One non-blocking stream socket on a reactor, and the protocol object that speaks on it.
// The connection reads into its input buffer and feeds the bytes to the protocol
// (OnData returns how many it took; the rest is kept and given again with what follows,
// so a protocol never has to keep a partial message of its own). What the protocol and
// its writers send goes to an output queue of segments, written with writev as the
// socket takes it; a segment is either bytes the queue owns or a shared, immutable buffer
// (a broadcast event held by many connections at once, never copied per connection).
//
// Everything here runs on the reactor's thread. Other threads reach a connection by
// posting to its reactor; OutputBytes may be read from any thread.
//
// The protocol can be changed while the connection runs (SetProtocol): an HTTP/1.1
// connection becomes a WebSocket or an h2c connection that way, with the bytes not yet
// consumed going to the new protocol. A TLS layer fits between the socket and the
// protocol in the same place (not built yet).
//
// Lifetime: Open keeps the connection alive until it is closed (by the protocol, an error,
// the peer, a time-out or the reactor stopping); it is freed after the reactor's batch in
// which it closed, once nothing else holds it. OnClosed is the protocol's last call.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "vynReactor.h"

namespace vyn {

class TvynStreamConnection;

class TvynProtocol {
public:
  virtual ~TvynProtocol() = default;
  // The connection is open (after Open or SetProtocol).
  virtual void OnOpen(TvynStreamConnection& AConnection) { (void)AConnection; }
  // Bytes received; returns how many were consumed (at most ASize).
  virtual size_t OnData(TvynStreamConnection& AConnection, const char* AData, size_t ASize) = 0;
  // The output queue has drained to the protocol's drain mark (SetDrainMark) after it was above.
  virtual void OnDrain(TvynStreamConnection& AConnection) { (void)AConnection; }
  // The peer will send no more (end of stream); the default closes once the output is written.
  virtual void OnPeerClosed(TvynStreamConnection& AConnection);
  // The deadline set with SetDeadline has come.
  virtual void OnDeadline(TvynStreamConnection& AConnection);
  // The reactor is stopping: the last bytes to send (a stream's end) may be queued now;
  // they are written as far as the socket takes them at once, then the connection closes.
  virtual void OnStopping(TvynStreamConnection& AConnection) { (void)AConnection; }
  // The connection is closed; no call follows.
  virtual void OnClosed(TvynStreamConnection& AConnection) { (void)AConnection; }
};

class TvynStreamConnection final : public TvynEventHandler, public std::enable_shared_from_this<TvynStreamConnection> {
public:
  // Takes AFd (non-blocking); nothing is registered before Open.
  static std::shared_ptr<TvynStreamConnection> Create(std::shared_ptr<TvynReactor> AReactor, int AFd,
                                                      std::string APeer);
  ~TvynStreamConnection();

  // ---- On the reactor's thread --------------------------------------------------------
  void Open(std::shared_ptr<TvynProtocol> AProtocol);
  // Switches protocols; the unconsumed input is fed to the new one after the current call.
  void SetProtocol(std::shared_ptr<TvynProtocol> AProtocol);
  const std::shared_ptr<TvynProtocol>& Protocol() const { return FProtocol; }

  // Queues bytes (copied into the queue's own storage) or a shared buffer (held, not
  // copied). Nothing is written until Flush, or the end of the current OnData.
  void Send(std::string_view ABytes);
  void Send(std::shared_ptr<const std::string> ABuffer);
  // Writes what the socket takes now; the rest goes when it becomes writable.
  void Flush();
  // Bytes queued and not yet written (readable from any thread).
  size_t OutputBytes() const { return FOutBytes.load(std::memory_order_relaxed); }
  // OnDrain is called when the queue falls to AMark bytes or less after being above it.
  void SetDrainMark(size_t AMark) { FDrainMark = AMark; }

  // Reading stops while AOn is false, and while the unconsumed input holds MaxInput bytes.
  void SetReading(bool AOn);
  void SetMaxInput(size_t ABytes) { FMaxInput = ABytes; }
  // Feeds the unconsumed input to the protocol again after the current call (when it can
  // take more than before, for example the next pipelined request).
  void Reprocess();
  size_t InputBytes() const { return FInEnd - FInBegin; }

  // Absolute deadline on the reactor's clock (0: none); OnDeadline when it passes.
  void SetDeadline(int64_t ADeadlineMs);
  // The output must make progress within AMs while bytes are queued, else the connection
  // is closed (0: no limit).
  void SetWriteTimeout(int64_t AMs) { FWriteTimeoutMs = AMs; }

  // Writes the queue, then ends the sending side and reads and discards the peer's bytes
  // until it closes or ALingerMs pass (so that a client still sending sees the answer,
  // not a reset), then closes.
  void CloseAfterWrite(int64_t ALingerMs = 2000);
  // Closes now; queued output is dropped.
  void Close();
  bool Closed() const { return FFd < 0; }
  bool Closing() const { return FClosing; }
  bool PeerClosed() const { return FPeerClosed; }

  TvynReactor& Reactor() const { return *FReactor; }
  const std::shared_ptr<TvynReactor>& ReactorPtr() const { return FReactor; }
  const std::string& Peer() const { return FPeer; }
  int Fd() const { return FFd; }

  void OnEvents(uint32_t AEvents) override;
  void OnReactorStopping() override;

private:
  struct TSegment {
    std::string Own;
    std::shared_ptr<const std::string> Shared;
    size_t Offset = 0;
    size_t Size() const { return (Shared ? Shared->size() : Own.size()) - Offset; }
    const char* Data() const { return (Shared ? Shared->data() : Own.data()) + Offset; }
  };
  TvynStreamConnection(std::shared_ptr<TvynReactor> AReactor, int AFd, std::string APeer);
  void ReadSome();
  void Feed();
  size_t FeedFrom(const char* AData, size_t ASize);
  void ReleaseInput();
  // recv into ABuffer; false when nothing came (would block) or the connection failed (closed).
  bool ReceiveInto(char* ABuffer, size_t ARoom, ssize_t& VCount);
  void PeerEnded();
  void UpdateInterest();
  void ArmTimer();
  void OnTimer();
  void AfterWrite(size_t ABefore);

  std::shared_ptr<TvynReactor> FReactor;
  int FFd;
  std::string FPeer;
  std::shared_ptr<TvynProtocol> FProtocol;
  std::shared_ptr<TvynStreamConnection> FSelf;  // held while open
  bool FRegistered = false;
  uint32_t FInterest = 0;

  std::vector<char> FIn;
  size_t FInBegin = 0;
  size_t FInEnd = 0;
  size_t FMaxInput = 64 * 1024;
  bool FReadingWanted = true;
  bool FPeerClosed = false;
  bool FFeeding = false;
  bool FReprocessQueued = false;

  std::deque<TSegment> FOut;
  std::string FSpare;  // an owned segment's storage, kept for the next one
  std::atomic<size_t> FOutBytes{0};
  size_t FDrainMark = 0;
  bool FAboveDrainMark = false;

  bool FClosing = false;  // CloseAfterWrite: no more protocol input
  bool FWriteShut = false;
  int64_t FLingerMs = 0;
  int64_t FLingerAt = 0;
  int64_t FDeadline = 0;
  int64_t FWriteTimeoutMs = 0;
  int64_t FWriteStallAt = 0;
  uint64_t FTimerId = 0;
  int64_t FTimerAt = 0;
};

}  // namespace vyn
