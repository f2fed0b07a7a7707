// The vocabulary of RFC 6455 frames that the frame reader and writer share: opcodes,
// close codes, the frame header, and the error that carries the close code a peer's
// fault calls for (sections 5.2 and 7.4).
#pragma once

#include <cstdint>

#include "vynIdException.h"

namespace vyn {

// A frame's opcode.
enum TvynWSOpcode : uint8_t {
  wsoContinuation = 0x0,  // the next fragment of a message
  wsoText = 0x1,          // a text message (UTF-8), or its first fragment
  wsoBinary = 0x2,        // a binary message, or its first fragment
  wsoClose = 0x8,         // the close handshake: a code and a reason
  wsoPing = 0x9,          // asks for a pong with the same payload
  wsoPong = 0xA           // the answer to a ping, or a heartbeat of its own
};

// Which end of the connection the codec serves: a client masks what it writes and
// refuses masked frames; a server the other way round.
enum TvynWSRole {
  wsrClient,  // the client's end
  wsrServer   // the server's end
};

inline constexpr uint8_t wsRSV1 = 0x40;  // "compressed" under permessage-deflate
inline constexpr uint8_t wsMaxControlPayload = 125;

// Close codes of RFC 6455 section 7.4.1.
inline constexpr uint16_t wscNormal = 1000;
inline constexpr uint16_t wscGoingAway = 1001;
inline constexpr uint16_t wscProtocolError = 1002;
inline constexpr uint16_t wscNoStatus = 1005;  // never sent: a close frame without a code
inline constexpr uint16_t wscInvalidPayload = 1007;
inline constexpr uint16_t wscMessageTooBig = 1009;

struct TvynWSFrameHeader {
  bool Fin = true;
  uint8_t RSV = 0;  // the bits 0x70 of the first byte, in place
  TvynWSOpcode Opcode = wsoText;
  bool Masked = false;
  uint64_t Length = 0;
  uint8_t MaskKey[4] = {};
};

inline bool WSIsControl(uint8_t AOpcode) { return (AOpcode & 0x8) != 0; }

// Whether a close frame may carry ACode: the codes RFC 6455 defines for sending, those
// registered since (1012 to 1014) and the ranges for libraries and applications
// (3000 to 4999). 1005, 1006 and 1015 stand for conditions and are never sent.
bool WSCloseCodeAllowed(uint16_t ACode);

// The peer broke the protocol; CloseCode is the code the connection is to be closed
// with (1002, 1007, 1009).
class EvynWSError : public EIdException {
public:
  using EIdException::EIdException;
  EvynWSError(uint16_t ACloseCode, const String& AMsg) : EIdException(AMsg), FCloseCode(ACloseCode) {}
  uint16_t CloseCode() const { return FCloseCode; }

private:
  uint16_t FCloseCode = wscProtocolError;
};

inline constexpr char16_t RSWSReservedBits[] = u"A frame has reserved bits set that no extension negotiated (0x%x).";
inline constexpr char16_t RSWSUnknownOpcode[] = u"A frame has the unknown opcode 0x%x.";
inline constexpr char16_t RSWSControlFragmented[] = u"A control frame (opcode 0x%x) is fragmented.";
inline constexpr char16_t RSWSControlTooLong[] =
    u"A control frame (opcode 0x%x) has a payload of %u bytes; at most 125 are allowed.";
inline constexpr char16_t RSWSContinuationWithoutStart[] = u"A continuation frame arrived with no message begun.";
inline constexpr char16_t RSWSMessageInsideMessage[] =
    u"A new message (opcode 0x%x) began before the previous one ended.";
inline constexpr char16_t RSWSMaskedFromServer[] = u"A frame from the server is masked.";
inline constexpr char16_t RSWSUnmaskedFromClient[] = u"A frame from the client is not masked.";
inline constexpr char16_t RSWSLengthNotMinimal[] = u"A frame length of %u bytes is not written in its shortest form.";
inline constexpr char16_t RSWSLengthTopBit[] = u"A frame's 64-bit length has its most significant bit set.";
inline constexpr char16_t RSWSFrameTooLarge[] = u"A frame of %u bytes exceeds the frame size limit of %u bytes.";
inline constexpr char16_t RSWSMessageTooLarge[] = u"A message exceeds the message size limit of %u bytes.";
inline constexpr char16_t RSWSInvalidText[] = u"A text message is not valid UTF-8 (at byte %u of the message).";
inline constexpr char16_t RSWSCloseOneByte[] = u"A close frame has a payload of 1 byte; a close code takes 2.";
inline constexpr char16_t RSWSInvalidCloseCode[] = u"A close frame has the invalid close code %u.";
inline constexpr char16_t RSWSInvalidCloseReason[] = u"A close frame's reason is not valid UTF-8.";
inline constexpr char16_t RSWSFrameAfterClose[] = u"A frame arrived after the close frame.";
inline constexpr char16_t RSWSInvalidDeflateData[] = u"A compressed message is not valid deflate data: %s.";
inline constexpr char16_t RSWSZLibStart[] = u"zlib could not start: %s.";
inline constexpr char16_t RSWSControlPayloadTooLong[] =
    u"A control frame's payload holds at most 125 bytes; %u were given.";
inline constexpr char16_t RSWSCloseCodeNotSendable[] = u"The close code %u may not be sent.";
inline constexpr char16_t RSWSCloseReasonTooLong[] = u"A close reason holds at most 123 bytes; %u were given.";

}  // namespace vyn
