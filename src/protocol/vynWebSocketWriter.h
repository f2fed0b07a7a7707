// The frame writer of RFC 6455 section 5: frames appended to a send buffer. A client's
// frames are masked, each with a fresh key from a generator of the writer's own seeded
// from the system's random source (a system call per frame would cost more than the
// masking); a server's are not. Messages may be cut into fragments and, with a
// deflater, compressed (permessage-deflate: the message, RSV1 on the first frame;
// deflate-frame: each frame on its own, RSV1 on each).
//
// The payload is copied once, into the send buffer, and masked there. Distinct writers
// are independent; one writer is not for several threads at once.
#pragma once

#include <cstdint>

#include "vynWebSocketDeflate.h"
#include "vynWebSocketFrame.h"

namespace vyn {

class TvynWSFrameWriter {
public:
  explicit TvynWSFrameWriter(TvynWSRole ARole);

  // Compresses messages with ADeflater (not owned; nullptr: none negotiated), or with
  // APerFrame each frame.
  void SetDeflater(TvynWSDeflater* ADeflater, bool APerFrame = false) {
    FDeflater = ADeflater;
    FPerFrame = APerFrame;
  }

  // Appends one frame as given.
  void Frame(TIdBytes& AOut, TvynWSOpcode AOpcode, TIdBytesView APayload, bool AFin = true, uint8_t ARSV = 0);
  // Appends a text or binary message, compressed when a deflater is set and ACompress,
  // in frames of at most AFragmentSize payload bytes (0: one frame); per frame, of at
  // most AFragmentSize message bytes each, compressed on its own.
  void Message(TIdBytes& AOut, TvynWSOpcode AType, TIdBytesView AData, size_t AFragmentSize = 0,
               bool ACompress = true);
  // Appends a ping or pong; a payload over 125 bytes raises EIdException.
  void Control(TIdBytes& AOut, TvynWSOpcode AOpcode, TIdBytesView APayload);
  // Appends a close frame with ACode and a UTF-8 reason of at most 123 bytes; wscNoStatus
  // sends none (and no reason). A code that may not be sent raises EIdException.
  void Close(TIdBytes& AOut, uint16_t ACode = wscNoStatus, TIdBytesView AReason = {});

private:
  uint64_t NextRandom();

  TvynWSRole FRole;
  TvynWSDeflater* FDeflater = nullptr;
  bool FPerFrame = false;
  TIdBytes FCompressed;  // kept between messages to spare the allocation
  uint64_t FRandom[4];
};

}  // namespace vyn
