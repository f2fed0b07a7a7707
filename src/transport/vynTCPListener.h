// A listening TCP socket on a reactor: accepts every pending connection when the socket
// is readable, non-blocking and close-on-exec, and hands each descriptor to OnAccept (on
// the reactor's thread; the callee owns the descriptor). When the process is out of
// descriptors (EMFILE, ENFILE) or memory, accepting pauses for 100 ms instead of spinning.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vynReactor.h"

namespace vyn {

class TvynTCPListener final : public TvynEventHandler {
public:
  // AFd: the accepted descriptor; APeer: "address:port" ("[v6]:port").
  using TAcceptEvent = std::function<void(int AFd, const std::string& APeer)>;

  TvynTCPListener() = default;
  ~TvynTCPListener();
  TvynTCPListener(const TvynTCPListener&) = delete;
  TvynTCPListener& operator=(const TvynTCPListener&) = delete;

  // Binds and listens (SO_REUSEADDR); AHost is a numeric IPv4 or IPv6 address, empty for
  // every IPv4 address; APort 0 takes a free port. Raises EIdException on failure.
  void Bind(const std::string& AHost, uint16_t APort, int ABacklog = 1024);
  uint16_t Port() const { return FPort; }
  int Fd() const { return FFd; }
  // Registers on AReactor (from its thread, or before it runs).
  void Start(TvynReactor* AReactor, TAcceptEvent AOnAccept);
  // Unregisters and closes (on the reactor's thread, or after it stopped).
  void Close();

  void OnEvents(uint32_t AEvents) override;
  void OnReactorStopping() override { Close(); }

private:
  int FFd = -1;
  uint16_t FPort = 0;
  TvynReactor* FReactor = nullptr;
  bool FRegistered = false;
  bool FPaused = false;
  TAcceptEvent FOnAccept;
};

// "address:port" of a socket address (sockaddr_storage), as the listener names peers.
std::string SocketAddressText(const void* AAddress);

}  // namespace vyn
