// A TCP relay on 127.0.0.1 between one client and a TLS server port, for tests of how
// a TLS client copes with the way bytes arrive: the server's bytes can be cut into
// small segments or gathered into one, and the records the client sends are listed.
// Every wait is bounded; the destructor stops and joins.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace vyn::test {

class TTLSRelay {
public:
  struct TRecord {
    uint8_t Type;
    uint16_t Length;
  };

  explicit TTLSRelay(uint16_t AServerPort);
  ~TTLSRelay();
  TTLSRelay(const TTLSRelay&) = delete;
  TTLSRelay& operator=(const TTLSRelay&) = delete;

  uint16_t Port() const { return FPort; }
  // The server's bytes go to the client in sends of at most ASize bytes, with APauseMs
  // between them.
  void SplitServerBytes(size_t ASize, int APauseMs);
  // The server's bytes are held until the server has been quiet for AQuietMs and then
  // sent in one send.
  void GatherServerBytes(int AQuietMs);
  // From now on only AAfter more of the server's bytes reach the client; the rest waits
  // for ReleaseServerBytes.
  void HoldServerBytes(size_t AAfter);
  void ReleaseServerBytes();
  // Ends the connection to the client at once, whatever the server does: with a reset
  // (linger 0) when AReset, else with an orderly close and no TLS close before it.
  void EndClient(bool AReset);
  // Every record the client sent so far (type and length), in order.
  std::vector<TRecord> ClientRecords() const;

private:
  void Run();
  void ForwardToClient(int AClient, std::vector<uint8_t>& APending);
  void NoteClientBytes(const uint8_t* AData, size_t ALength);

  int FListener = -1;
  uint16_t FPort = 0;
  uint16_t FServerPort;
  std::atomic<size_t> FSegment{0};
  std::atomic<int> FPause{0};
  std::atomic<int> FQuiet{0};
  std::atomic<size_t> FAllowance{SIZE_MAX};  // server bytes that may still go through
  std::atomic<bool> FStop{false};
  std::atomic<int> FEndClient{0};  // 0: no; 1: close; 2: reset
  mutable std::mutex FLock;
  std::vector<TRecord> FRecords;
  std::vector<uint8_t> FHeader;  // the header of the client's record being read
  size_t FBodyLeft = 0;
  std::thread FThread;
};

}  // namespace vyn::test
