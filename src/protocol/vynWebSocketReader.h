// The frame reader of RFC 6455 section 5, fed with the bytes of a connection as they
// arrive, cut anywhere. It checks every frame as soon as its first two bytes are in,
// unmasks payloads in the caller's buffer and hands them on as views of it (no copy),
// joins fragmented messages (control frames may come between fragments), inflates
// permessage-deflate messages or deflate-frame frames and checks the UTF-8 of text
// across fragments.
//
//   TvynWSFrameReader reader(wsrClient);
//   reader.OnMessageData = [&](TvynWSOpcode AType, TIdBytesView APiece, bool ALast) { ... };
//   reader.OnControl = [&](TvynWSOpcode AOpcode, TIdBytesView APayload) { ... };  // ping, pong
//   reader.OnClose = [&](uint16_t ACode, TIdBytesView AReason) { ... };
//   reader.Feed(receivedBytes);  // a mutable view: unmasked in place
//
// A fault of the peer raises EvynWSError with the close code to answer it with; the
// reader is then spent. Memory stays bounded: the reader holds a frame header and at
// most one control payload (125 bytes); data is handed on piece by piece, and the
// caller's collecting it is bounded by MaxMessageSize. Callbacks run on the thread
// that calls Feed. Distinct readers are independent; one reader is not for several
// threads at once.
#pragma once

#include <cstdint>
#include <functional>

#include "vynWebSocketDeflate.h"
#include "vynWebSocketFrame.h"
#include "vynWebSocketUTF8.h"

namespace vyn {

class TvynWSFrameReader {
public:
  static constexpr uint64_t DefaultMaxFrameSize = uint64_t(16) << 20;
  static constexpr uint64_t DefaultMaxMessageSize = uint64_t(64) << 20;

  // The role of the end that reads: a client refuses masked frames, a server unmasked.
  explicit TvynWSFrameReader(TvynWSRole ARole) : FRole(ARole) {}

  // A frame whose payload passes AMaxFrameSize, or a message whose data (inflated, when
  // compressed) passes AMaxMessageSize, raises EvynWSError 1009.
  void SetLimits(uint64_t AMaxFrameSize, uint64_t AMaxMessageSize);
  uint64_t MaxFrameSize() const { return FMaxFrameSize; }
  uint64_t MaxMessageSize() const { return FMaxMessageSize; }
  // Reads compressed data with AInflater (not owned; nullptr: none negotiated, so RSV1
  // is refused like the other reserved bits): per message (permessage-deflate, RSV1 on
  // a message's first frame) or, with APerFrame, per frame (deflate-frame, RSV1 on any
  // data frame).
  void SetInflater(TvynWSInflater* AInflater, bool APerFrame = false) {
    FInflater = AInflater;
    FPerFrame = APerFrame;
  }

  // Reads the next bytes of the connection, unmasking payloads in place.
  void Feed(TIdBytesSpan ABytes);
  // A close frame has been read; more bytes raise EvynWSError 1002.
  bool Closed() const { return FClosed; }

  // Each frame's header once it is read (before its payload).
  std::function<void(const TvynWSFrameHeader& AHeader)> OnFrame;
  // The data of a text or binary message (AType) in order, unmasked, inflated and, for
  // text, checked; ALast marks the message's last piece, which may be empty. APiece is
  // valid only during the call.
  std::function<void(TvynWSOpcode AType, TIdBytesView APiece, bool ALast)> OnMessageData;
  // A whole ping or pong payload.
  std::function<void(TvynWSOpcode AOpcode, TIdBytesView APayload)> OnControl;
  // The close frame: its code (1005 when it has none) and its UTF-8 reason.
  std::function<void(uint16_t ACode, TIdBytesView AReason)> OnClose;

private:
  size_t ReadHeader(const uint8_t* AData, size_t ALength);
  void CheckFirstBytes();
  void CheckLength();
  void ReadPayload(uint8_t* AData, size_t ALength);
  void EndFrame();
  void DeliverData(TIdBytesView APiece, bool AFrameEnd);
  void Deliver(TIdBytesView APiece, bool ALast);
  void DeliverClose();

  TvynWSRole FRole;
  uint64_t FMaxFrameSize = DefaultMaxFrameSize;
  uint64_t FMaxMessageSize = DefaultMaxMessageSize;
  TvynWSInflater* FInflater = nullptr;
  bool FPerFrame = false;
  TvynUTF8Validator FUTF8;

  uint8_t FHead[14];       // the header as far as it came
  size_t FHeadHave = 0;
  size_t FHeadNeed = 2;    // known once the first two bytes are in
  bool FInPayload = false;
  TvynWSFrameHeader FFrame;
  uint64_t FPayloadRead = 0;  // of the current frame

  bool FInMessage = false;
  TvynWSOpcode FMessageType = wsoText;
  bool FCompressed = false;  // the current frame's data (RSV1 of the message's first frame, or per frame)
  uint64_t FMessageSize = 0;  // data handed on so far (inflated)
  uint8_t FControl[wsMaxControlPayload];
  bool FClosed = false;
};

}  // namespace vyn
