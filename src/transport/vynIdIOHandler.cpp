/*
 * Creates I/O handlers from a process-wide registry of handler classes and implements the shared
 * reading and writing on top of the transport calls ReadDataFromSource and WriteDataToTarget.
 * Incoming bytes pass through an optional connection intercept into FInputBuffer, filled by
 * FillInputBuffer. Every read method first waits until enough bytes are buffered, then extracts
 * them. Outgoing bytes either gather in an optional write buffer, flushed at a threshold, or go
 * through WriteDirect, which hands them to the intercept and loops until the transport has taken
 * them all. FOpened, FClosedGracefully and FClosedByError are set by the receive and send paths
 * and read by Connected, CheckForDisconnect and RaiseClosedGracefully; Open resets them for a new
 * connection.
 */
#include "vynIdIOHandler.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "vynIdResourceStrings.h"
#include "vynIdStack.h"

namespace vyn {

namespace {

// The process-wide registry of handler classes, last registered searched first.
struct TIOHandlerRegistry {
  // Guards both Classes and Default; every registry function takes it before touching either.
  std::mutex Lock;
  // Kept in registration order; TryMakeIOHandler walks it from the end, so the latest matching
  // registration wins.
  std::vector<TIdIOHandlerClass> Classes;
  // Stays unassigned until SetDefaultClass; MakeDefaultIOHandler calls Create on whatever is
  // stored here.
  TIdIOHandlerClass Default;
};

// A function-local static is built on first use, so no registration can run before the registry
// exists, whatever the order of static initialisation across files.
TIOHandlerRegistry& Registry() {
  static TIOHandlerRegistry registry;
  return registry;
}

// The translated error code that FillInputBuffer and WriteDirect treat as a time-out rather than
// as the end of the connection.
constexpr int kTimeoutCode = 10060;
// The most ReadStream sizes a stream ahead of the bytes that arrive.
constexpr int64_t kMaxStreamReserve = 1 << 20;

}  // namespace

// ---- Registry -----------------------------------------------------------------------------

void TIdIOHandler::RegisterIOHandler(const TIdIOHandlerClass& AClass) {
  // Unassigned classes are ignored, so the registry never holds an empty entry.
  if (!AClass.Assigned()) return;
  auto& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  // A duplicate is not appended, so registering a class again keeps its first position and does
  // not move it to the searched-first end.
  if (std::find(r.Classes.begin(), r.Classes.end(), AClass) == r.Classes.end()) r.Classes.push_back(AClass);
}

void TIdIOHandler::SetDefaultClass(const TIdIOHandlerClass& AClass) {
  // The default is also registered, so TryMakeIOHandler can find it by base type as well.
  RegisterIOHandler(AClass);
  auto& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  r.Default = AClass;
}

TIdIOHandlerClass TIdIOHandler::DefaultClass() {
  auto& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  // Returned by value, so the caller holds a copy that later registry changes do not affect.
  return r.Default;
}

std::unique_ptr<TIdIOHandler> TIdIOHandler::MakeDefaultIOHandler() { return DefaultClass().Create(); }

std::unique_ptr<TIdIOHandler> TIdIOHandler::TryMakeIOHandler(const TIdIOHandlerClass& ABaseType) {
  std::vector<TIdIOHandlerClass> classes;
  {
    auto& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    // A snapshot is taken and the lock released, so each class's Create runs without holding the
    // registry lock; classes registered during the search are not seen.
    classes = r.Classes;
  }
  // Reverse order: if A and then B are registered and both inherit from ABaseType, B is created.
  for (auto it = classes.rbegin(); it != classes.rend(); ++it)
    if (it->CanCreate() && it->InheritsFrom(ABaseType)) return it->Create();
  // No registered class that can be created inherits from ABaseType; MakeIOHandler turns this into
  // an exception.
  return nullptr;
}

std::unique_ptr<TIdIOHandler> TIdIOHandler::MakeIOHandler(const TIdIOHandlerClass& ABaseType) {
  auto handler = TryMakeIOHandler(ABaseType);
  if (!handler) EIdException::Toss(FormatInvariant(RSIOHandlerTypeNotInstalled, {ABaseType.Name()}));
  return handler;
}

// ---- Construction --------------------------------------------------------------------------

TIdIOHandler::TIdIOHandler(TComponent* AOwner) : TIdComponent(AOwner) {
  // Every byte a reader takes out of the input buffer counts as read work.
  FInputBuffer = std::make_unique<TIdBuffer>([this](TIdBuffer*, int ABytes) { DoWork(wmRead, ABytes); });
  // The same fallback SetDefStringEncoding uses, so FDefStringEncoding is never empty.
  FDefStringEncoding = EncodingDefault();
}

TIdIOHandler::~TIdIOHandler() {
  try {
    // Qualified, so only this class's Close runs. Exceptions are swallowed because a destructor
    // must not throw.
    TIdIOHandler::Close();
  } catch (...) {
    // An intercept that fails while the handler goes away cannot be reported.
  }
  // Drops the free notification registered with the intercept, so it holds no link to this handler
  // once the handler is gone.
  SetIntercept(nullptr);
}

void TIdIOHandler::SetDefStringEncoding(const IIdTextEncoding& AValue) {
  // An empty encoding resets to the default instead of being stored.
  FDefStringEncoding = AValue ? AValue : EncodingDefault();
}

void TIdIOHandler::SetIntercept(TIdConnectionIntercept* AValue) {
  // The same intercept again would be removed and re-registered for nothing.
  if (AValue == FIntercept) return;
  if (FIntercept) RemoveFreeNotification(FIntercept);
  FIntercept = AValue;
  if (FIntercept) FreeNotification(FIntercept);
}

void TIdIOHandler::Notification(TComponent* AComponent, TOperation AOperation) {
  // An intercept freed elsewhere is forgotten, so later receives and sends do not use it.
  if (AOperation == opRemove && AComponent == FIntercept) FIntercept = nullptr;
  TIdComponent::Notification(AComponent, AOperation);
}

const IIdTextEncoding& TIdIOHandler::TextEncoding(const IIdTextEncoding& AByteEncoding) const {
  // ResolveEncoding gets the caller's encoding, the handler's default and ASCII as its candidates.
  return ResolveEncoding(AByteEncoding, FDefStringEncoding, encASCII);
}

// Example: TimeoutUseDefault with ReadTimeout 0 or -1 gives TimeoutInfinite, and with ReadTimeout
// 5000 gives 5000. An explicit -7 gives TimeoutInfinite. An explicit 0 stays 0, a poll, although a
// ReadTimeout of 0 means no limit.
int TIdIOHandler::EffectiveTimeout(int ATimeout) const {
  if (ATimeout == TimeoutUseDefault) {
    if (FReadTimeOut == -1 || FReadTimeOut == 0) return TimeoutInfinite;
    ATimeout = FReadTimeOut;
  }
  return ATimeout < 0 ? TimeoutInfinite : ATimeout;
}

// ---- State -----------------------------------------------------------------------------------

bool TIdIOHandler::Readable(int) { return false; }

bool TIdIOHandler::Connected() {
  CheckForDisconnect(false, false);
  // Unread buffered bytes keep a peer-closed handler connected, so callers can still drain what
  // arrived before the close.
  return FOpened && ((!FClosedGracefully && FInputBuffer) || !InputBufferIsEmpty());
}

void TIdIOHandler::Open() {
  // FOpened is false while the buffers are cleared and becomes true only after both are empty.
  FOpened = false;
  FClosedGracefully = false;
  FClosedByError = 0;
  WriteBufferClear();
  FInputBuffer->Clear();
  FOpened = true;
}

void TIdIOHandler::Close() {
  // Runs even if the intercept's Disconnect throws, so the handler always ends up closed with no
  // pending output.
  TScopeExit done([this] {
    FOpened = false;
    WriteBufferClear();
  });
  // Once per connection: a handler already closed (by the peer's close, then again by
  // its disconnect or its destruction) has nothing left to report.
  if (FIntercept && FOpened) FIntercept->Disconnect();
}

void TIdIOHandler::RaiseClosedGracefully() {
  // A reset is never the peer's orderly close, however late it is told.
  if (FClosedByError != 0) RaiseIOError(FClosedByError);
  EIdConnClosedGracefully::Toss(RSConnectionClosedGracefully);
}

// ---- Receiving ---------------------------------------------------------------------------------

int TIdIOHandler::FillInputBuffer(bool ARaiseExceptionIfDisconnected, int ATimeout, bool ARaiseExceptionOnTimeout) {
  // From here on ATimeout is a real wait in milliseconds or TimeoutInfinite.
  ATimeout = EffectiveTimeout(ATimeout);
  // Taken at once: it is for this receive only, however the call ends.
  bool foundReadable = std::exchange(FSourceFoundReadable, false);
  CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
  // Not connected: either raise or report zero bytes.
  if (!SourceIsAvailable()) {
    if (ARaiseExceptionIfDisconnected) EIdNotConnected::Toss(RSNotConnected);
    return 0;
  }
  int count = 0;
  for (;;) {
    if (OnBeforeReceive) OnBeforeReceive(this);
    // A readable result found earlier skips the wait, but only for the first pass of the loop.
    if (!std::exchange(foundReadable, false) && !ReadableWithoutIdleStorage(ATimeout)) {
      if (ARaiseExceptionOnTimeout) EIdReadTimeout::Toss(RSReadTimeout);
      return -1;
    }
    count = 0;
    bool delivered = false;  // the transport gave bytes, even if the intercept kept them all
    if (FOpened) {
      if (SourceIsAvailable()) {
        // The receive that follows a wait without room is a small one, enough for most
        // events: a blocking receive holds its room while it waits. Busy, the full size.
        const int size = std::max(FReceiveAfterWait ? std::min(FRecvBufferSize, kReceiveAfterWait) : FRecvBufferSize, 1);
        FReceiveAfterWait = false;
        // Reset before the receive, so a failed receive is never taken as a full one.
        FLastReceiveFilled = false;
        if (FIntercept) {
          // The intercept may change the block: it gets an array of its own.
          TIdBytes block(static_cast<size_t>(size));
          count = ReadDataFromSource(block);
          if (count > 0) {
            delivered = true;
            // Clamps a count larger than the block, then hands the intercept exactly the received
            // bytes; it may grow, shrink or empty the block.
            block.resize(static_cast<size_t>(std::min(count, size)));
            FIntercept->Receive(block);
            count = static_cast<int>(block.size());
            if (count > 0) FInputBuffer->Write(block);
          }
        } else {
          // Straight into the tail of the input buffer: no copy of the receive.
          count = ReadDataFromSource(TIdBytesSpan(FInputBuffer->PrepareAppend(size), static_cast<size_t>(size)));
          if (count > 0) {
            delivered = true;
            count = std::min(count, size);
            // A receive that filled its whole room marks the connection busy, which makes
            // ReadableWithoutIdleStorage skip its idle release.
            FLastReceiveFilled = count == size;
            FInputBuffer->CommitAppend(count);
          }
        }
      } else if (ARaiseExceptionIfDisconnected) {
        EIdClosedSocket::Toss(RSClosedSocket);
      }
    } else if (ARaiseExceptionIfDisconnected) {
      EIdNotConnected::Toss(RSNotConnected);
    }
    // A time-out returns -1 and leaves the connection open. Any other error marks it closed with
    // that code. The error is raised only when nothing is buffered, so earlier bytes can still be
    // read.
    if (count < 0) {
      const int code = TranslateIOError(count);
      if (code == kTimeoutCode) {
        if (ARaiseExceptionOnTimeout) EIdReadTimeout::Toss(RSReadTimeout);
        return -1;
      }
      FClosedGracefully = true;
      FClosedByError = code;
      Close();
      if (InputBufferIsEmpty() && ARaiseExceptionIfDisconnected) RaiseIOError(code);
      count = 0;
    } else if (count == 0 && !delivered) {
      FClosedGracefully = true;
    }
    CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
    // A block the intercept swallowed whole is not the peer's close: receive again.
    if (count != 0 || !delivered || !SourceIsAvailable() || !FOpened) break;
  }
  // Bytes added to the input buffer; 0 after a close or when not connected; -1 on a time-out that
  // was not raised.
  return count;
}

// A connection that has to wait for its next bytes holds little receive room meanwhile:
// an event stream waits most of its life, and thousands of them would each keep their
// room. When the bytes are there already, the room is kept and nothing more is asked;
// while receives fill their room the connection is busy and is not even asked.
bool TIdIOHandler::ReadableWithoutIdleStorage(int ATimeout) {
  // Polls, busy connections, buffered data, and buffers that hold no memory have nothing to
  // release and wait normally.
  if (ATimeout == 0 || FLastReceiveFilled || !InputBufferIsEmpty() || !FInputBuffer->HoldsMemory())
    return Readable(ATimeout);
  // Asked again with the caller's time: a handler may take it as the limit of the
  // receive that follows (one that needs a whole record before it has data).
  if (Readable(0)) return Readable(ATimeout);
  // Frees the empty buffer's memory while waiting; FReceiveAfterWait makes the next receive small.
  FInputBuffer->ReleaseWhenEmpty();
  FReceiveAfterWait = true;
  return Readable(ATimeout);
}

void TIdIOHandler::WaitForInputBytes(int N) {
  // Example: N is 4 and 1 byte is buffered. A receive of 2 leaves 3, so the loop receives again.
  while (FInputBuffer->Size() < N) {
    // The default read time-out applies to each receive; a time-out raises.
    const int got = FillInputBuffer(false, TimeoutUseDefault, true);
    if (FInputBuffer->Size() >= N) break;
    CheckForDisconnect(true, true);
    // A transport that neither delivers nor reports its close would spin here.
    if (got <= 0) RaiseClosedGracefully();
  }
}

String TIdIOHandler::InputBufferAsString(const IIdTextEncoding& AByteEncoding) {
  // -1 extracts everything buffered.
  return FInputBuffer->ExtractToString(-1, TextEncoding(AByteEncoding));
}

void TIdIOHandler::InputBufferToStream(TStream& AStream, int AByteCount) {
  // An empty buffer leaves the stream untouched.
  if (FInputBuffer->Size() == 0) return;
  FInputBuffer->ExtractToStream(AStream, AByteCount);
}

bool TIdIOHandler::CheckForDataOnSource(int ATimeout) {
  const int before = FInputBuffer->Size();
  if (!Connected()) return false;
  // Bytes that arrived while Connected() ran count as data without another receive.
  if (FInputBuffer->Size() > before) return true;
  return FillInputBuffer(false, ATimeout, false) > 0;
}

String TIdIOHandler::ReadLn(const IIdTextEncoding& AByteEncoding) {
  // The line-feed terminator also ends lines ended with CR LF, because the CR is dropped below.
  return ReadLn(u"\n", TimeoutUseDefault, -1, AByteEncoding);
}

String TIdIOHandler::ReadLn(const String& ATerminator, const IIdTextEncoding& AByteEncoding) {
  return ReadLn(ATerminator, TimeoutUseDefault, -1, AByteEncoding);
}

String TIdIOHandler::ReadLn(const String& ATerminator, int ATimeout, int AMaxLineLength,
                            const IIdTextEncoding& AByteEncoding) {
  const IIdTextEncoding& encoding = TextEncoding(AByteEncoding);
  // A negative length takes FMaxLineLength; zero means no limit, since only values above zero are
  // checked.
  if (AMaxLineLength < 0) AMaxLineLength = FMaxLineLength;
  // An empty terminator means line feed as well.
  const bool lineFeed = ATerminator.empty() || ATerminator == u"\n";
  // The terminator's bytes. The usual line feed in a single-byte form is looked for
  // as that byte, without making an array for it on every line.
  uint8_t termByte = 0;
  TIdBytes term;
  int termLen = 1;
  // When the encoding writes line feed as one byte, term stays empty and termByte holds that byte;
  // any other encoding or terminator uses the byte array.
  if (!lineFeed || encoding->GetByteCount(u"\n", 1) != 1 || encoding->GetBytes(u"\n", 1, &termByte, 1) != 1) {
    term = BytesFromText(lineFeed ? String(u"\n") : ATerminator, encoding);
    termLen = static_cast<int>(term.size());
  }
  FReadLnSplit = false;
  FReadLnTimedOut = false;
  // Only an explicit time-out needs the clock.
  const uint64_t start = ATimeout >= 0 ? TickCount64() : 0;
  int searchStart = 0;
  int pos = -1;
  bool deadlinePassed = false;
  for (;;) {
    const int size = FInputBuffer->Size();
    if (size > 0) {
      // A terminator that encodes to no bytes is never found.
      if (searchStart >= size || termLen == 0) pos = -1;
      else if (term.empty()) pos = FInputBuffer->IndexOf(termByte, searchStart);
      else pos = FInputBuffer->IndexOf(term, searchStart);
      // Bytes already examined are not searched again.
      searchStart = std::max(size - termLen + 1, 0);
    }
    // Example: limit 10 and 15 bytes with no terminator. searchStart 15 exceeds 10, so the call
    // raises or, with maSplit, returns the first 10 bytes. A terminator at exactly position 10 is
    // allowed.
    if (AMaxLineLength > 0 &&
        ((pos >= 0 && pos > AMaxLineLength) || (pos < 0 && searchStart > AMaxLineLength))) {
      if (FMaxLineAction == maException) EIdReadLnMaxLineLengthExceeded::Toss(RSReadLnMaxLineLengthExceeded);
      FReadLnSplit = true;
      return FInputBuffer->ExtractToString(AMaxLineLength, encoding);
    }
    if (pos >= 0) break;
    if (deadlinePassed) {
      FReadLnTimedOut = true;
      // An empty result with FReadLnTimedOut set tells a time-out apart from an empty line.
      return String();
    }
    CheckForDisconnect(true, true);
    // An explicit time-out is a deadline for the whole line: each receive waits only
    // for what is left of it. TimeoutUseDefault waits ReadTimeout per receive.
    int wait = ATimeout;
    // Example: ATimeout 1000 and 700 ms elapsed gives a 300 ms wait; with 1200 ms elapsed the wait
    // is 0, a poll.
    if (ATimeout >= 0) {
      const uint64_t elapsed = TicksSince(start);
      wait = elapsed >= static_cast<uint64_t>(ATimeout) ? 0 : ATimeout - static_cast<int>(elapsed);
    }
    // Disconnects raise here because the first argument is true, so -1 can only be a time-out.
    if (FillInputBuffer(true, wait, false) == -1) {
      FReadLnTimedOut = true;
      return String();
    }
    // Data that arrived just as the time ran out is still searched once.
    if (ATimeout >= 0 && TicksSince(start) >= static_cast<uint64_t>(ATimeout)) deadlinePassed = true;
  }
  // Decoded where it lies, then removed with its terminator.
  const TIdBytesView unread = FInputBuffer->Peek();
  int lineLen = pos;
  // Example: "abc\r\n" has pos 4 and the CR is dropped, so 3 bytes are decoded.
  if (lineFeed && pos > 0 && unread[pos - 1] == 13) --lineLen;
  String line = lineLen > 0 ? encoding->GetString(unread.data(), static_cast<size_t>(lineLen)) : String();
  // Removes the CR, if any, together with the line, because pos counts it.
  FInputBuffer->Remove(pos + termLen);
  return line;
}

String TIdIOHandler::ReadLnSplit(bool& AWasSplit, const String& ATerminator, int ATimeout, int AMaxLineLength,
                                 const IIdTextEncoding& AByteEncoding) {
  const TIdMaxLineAction old = FMaxLineAction;
  // Restores the caller's action even if ReadLn throws; AWasSplit is set only when ReadLn returns.
  TScopeExit restore([&] { FMaxLineAction = old; });
  FMaxLineAction = maSplit;
  String line = ReadLn(ATerminator, ATimeout, AMaxLineLength, AByteEncoding);
  AWasSplit = FReadLnSplit;
  return line;
}

String TIdIOHandler::ReadLnRFC(bool& VMsgEnd, const String& ALineTerminator, const String& ADelim,
                               const IIdTextEncoding& AByteEncoding) {
  String line = ReadLn(ALineTerminator, AByteEncoding);
  // Only a line equal to the delimiter ends the message; it is returned as read.
  if (line == ADelim) {
    VMsgEnd = true;
    return line;
  }
  // Dot-stuffing is undone: "..x" becomes ".x", while ".x" is kept as it is.
  if (TextHasPrefix(line, u"..")) line.erase(0, 1);
  VMsgEnd = false;
  return line;
}

String TIdIOHandler::ReadLnWait(int AFailCount, const IIdTextEncoding& AByteEncoding) {
  int attempts = 0;
  for (;;) {
    String line = Trim(ReadLn(AByteEncoding));
    if (!line.empty()) return line;
    // A time-out raises at once instead of counting as a failed attempt.
    if (FReadLnTimedOut) EIdReadTimeout::Toss(RSReadTimeout);
    // Blank lines, after trimming, count as failures. With AFailCount of 1 or less, the first
    // blank line raises.
    if (++attempts >= AFailCount) EIdReadLnWaitMaxAttemptsExceeded::Toss(RSReadLnWaitMaxAttemptsExceeded);
  }
}

void TIdIOHandler::ReadBytes(TIdBytes& VBuffer, int AByteCount, bool AAppend) {
  if (AByteCount > 0) {
    WaitForInputBytes(AByteCount);
    FInputBuffer->ExtractToBytes(VBuffer, AByteCount, AAppend);
  } else if (AByteCount < 0) {
    // ReadTimeout as given: 0 polls here, -1 waits without limit.
    if (InputBufferIsEmpty()) FillInputBuffer(true, FReadTimeOut, false);
    CheckForDisconnect(true, false);
    if (!InputBufferIsEmpty()) FInputBuffer->ExtractToBytes(VBuffer, -1, AAppend);
  }
}

String TIdIOHandler::ReadString(int ABytes, const IIdTextEncoding& AByteEncoding) {
  // Zero or negative counts read nothing and do not wait.
  if (ABytes < 1) return String();
  WaitForInputBytes(ABytes);
  return FInputBuffer->ExtractToString(ABytes, TextEncoding(AByteEncoding));
}

uint8_t TIdIOHandler::ReadByte() {
  WaitForInputBytes(1);
  return FInputBuffer->ExtractToUInt8(-1);
}

char16_t TIdIOHandler::ReadChar(const IIdTextEncoding& AByteEncoding) {
  const IIdTextEncoding& encoding = TextEncoding(AByteEncoding);
  // Bytes are added one at a time until they decode to a character with no replacement mark.
  // Example: a two-byte UTF-8 character fails after its first byte and decodes after its second.
  const int most = std::max(encoding->GetMaxByteCount(2), 1);
  TIdBytes bytes;
  for (int i = 0; i < most; ++i) {
    bytes.push_back(ReadByte());
    const String chars = encoding->GetString(bytes);
    if (!chars.empty() && chars.find(u'\xFFFD') == String::npos) return chars[0];
  }
  // Bytes already taken stay removed from the buffer.
  EIdException::Toss(RSInvalidCharacterData);
}

// The signed reads reinterpret the unsigned value's bits.
int16_t TIdIOHandler::ReadInt16(bool AConvert) { return static_cast<int16_t>(ReadUInt16(AConvert)); }

uint16_t TIdIOHandler::ReadUInt16(bool AConvert) {
  WaitForInputBytes(2);
  return FInputBuffer->ExtractToUInt16(-1, AConvert);
}

int32_t TIdIOHandler::ReadInt32(bool AConvert) { return static_cast<int32_t>(ReadUInt32(AConvert)); }

uint32_t TIdIOHandler::ReadUInt32(bool AConvert) {
  WaitForInputBytes(4);
  return FInputBuffer->ExtractToUInt32(-1, AConvert);
}

int64_t TIdIOHandler::ReadInt64(bool AConvert) { return static_cast<int64_t>(ReadUInt64(AConvert)); }

uint64_t TIdIOHandler::ReadUInt64(bool AConvert) {
  WaitForInputBytes(8);
  return FInputBuffer->ExtractToUInt64(-1, AConvert);
}

void TIdIOHandler::ReadStrings(TStrings& ADest, int AReadLinesCount, const IIdTextEncoding& AByteEncoding) {
  // A negative count reads a 32-bit line count first, as Write(TStrings, true) sends it.
  if (AReadLinesCount < 0) AReadLinesCount = ReadInt32();
  for (int i = 0; i < AReadLinesCount; ++i) ADest.Add(ReadLn(AByteEncoding));
}

void TIdIOHandler::ReadStream(TStream* AStream, int64_t AByteCount, bool AReadUntilDisconnect) {
  // Only when the whole count is already buffered and a stream was given.
  if (AStream && AByteCount > 0 && AByteCount <= FInputBuffer->Size()) {
    // All of it is buffered (a small chunk of a busy stream): the one write the
    // general path below would make, without sizing the stream around it.
    BeginWork(wmRead, AByteCount);
    TScopeExit finish([this] { EndWork(wmRead); });
    FInputBuffer->ExtractToStream(*AStream, static_cast<int>(AByteCount));
    return;
  }
  bool untilClose = false;
  int64_t count = AByteCount;
  // A negative count means one of two things. With AReadUntilDisconnect, reading runs until the
  // close. Otherwise a length prefix is read (64-bit with LargeStream), and a negative prefix also
  // means until the close.
  if (count < 0) {
    if (AReadUntilDisconnect) {
      untilClose = true;
    } else {
      count = FLargeStream ? ReadInt64() : ReadInt32();
      untilClose = count < 0;
    }
  }
  if (untilClose) count = 0;
  bool sized = false;  // the stream accepted a size; it is cut back to what came
  if (AStream && !untilClose) {
    const int64_t pos = AStream->Position();
    // Raises when position plus count would overflow int64.
    if (count > std::numeric_limits<int64_t>::max() - pos) EIdIOHandlerStreamDataTooLarge::Toss(RSDataTooLarge);
    try {
      // The count is the peer's word: room is made for at most a bounded part of it,
      // and the stream grows with what really arrives.
      AStream->SetSize(pos + std::min<int64_t>(count, kMaxStreamReserve));
      sized = true;
    } catch (const EStreamError&) {
      // A stream that cannot be sized (a pass-through stream) takes the bytes as they come.
    }
    // The write position goes back to where the caller left it, whatever sizing did to it.
    AStream->SetPosition(pos);
  }
  // Gives the stream back without the room reserved for bytes that never came, also
  // when the read or a work handler fails; it runs after the work has ended.
  TScopeExit trim([&] {
    // Cuts off what lies past the written position, so reserved room that was never filled does
    // not remain.
    if (AStream && (sized || untilClose)) {
      try {
        const int64_t pos = AStream->Position();
        if (AStream->Size() > pos) AStream->SetSize(pos);
      } catch (const EStreamError&) {
      }
    }
  });
  // Until-close reads report a total of 0, since the length is unknown.
  BeginWork(wmRead, count);
  TScopeExit finish([this] { EndWork(wmRead); });
  int64_t remaining = count;
  // Moves buffered bytes, capped by remaining unless reading until the close; with no stream they
  // are discarded.
  auto drain = [&] {
    int64_t n = FInputBuffer->Size();
    if (!untilClose) n = std::min(n, remaining);
    if (n <= 0) return;
    if (AStream)
      FInputBuffer->ExtractToStream(*AStream, static_cast<int>(n));
    else
      FInputBuffer->Remove(static_cast<int>(n));
    remaining -= n;
  };
  drain();
  while (untilClose || remaining > 0) {
    int got;
    try {
      // When reading until the close, a disconnect is not raised and ends the loop below; a
      // time-out always raises.
      got = FillInputBuffer(!untilClose, TimeoutUseDefault, true);
    } catch (...) {
      // Bytes received before the failure still reach the stream before the exception leaves.
      drain();
      throw;
    }
    drain();
    // Nothing received means the transport ended.
    if (got < 1) {
      CheckForDisconnect(false, false);
      break;
    }
  }
  // The transport ended without the bytes that were promised.
  if (!untilClose && remaining > 0) RaiseClosedGracefully();
}

void TIdIOHandler::Discard(int64_t AByteCount) {
  // Zero or negative counts discard nothing and report no work.
  if (AByteCount <= 0) return;
  BeginWork(wmRead, AByteCount);
  TScopeExit finish([this] { EndWork(wmRead); });
  int64_t remaining = AByteCount;
  for (;;) {
    const int n = static_cast<int>(std::min<int64_t>(FInputBuffer->Size(), remaining));
    if (n > 0) {
      FInputBuffer->Remove(n);
      remaining -= n;
    }
    if (remaining <= 0) break;
    // The connection ended before AByteCount bytes had passed.
    if (FillInputBuffer(false, TimeoutUseDefault, true) < 1) {
      CheckForDisconnect(true, true);
      RaiseClosedGracefully();
    }
  }
}

void TIdIOHandler::DiscardAll() {
  BeginWork(wmRead);
  TScopeExit finish([this] { EndWork(wmRead); });
  FInputBuffer->Remove(FInputBuffer->Size());
  try {
    for (;;) {
      const int got = FillInputBuffer(true, TimeoutUseDefault, true);
      FInputBuffer->Remove(FInputBuffer->Size());
      // Loops until the peer's close; that exception ends the discard normally.
      if (got < 1) RaiseClosedGracefully();
    }
  } catch (const EIdConnClosedGracefully&) {
  } catch (...) {
    // Any other failure still empties the buffer before it propagates.
    FInputBuffer->Remove(FInputBuffer->Size());
    throw;
  }
}

String TIdIOHandler::AllData(const IIdTextEncoding& AByteEncoding) {
  BeginWork(wmRead);
  TScopeExit finish([this] { EndWork(wmRead); });
  if (Connected()) {
    try {
      // A time-out returns -1, which keeps the loop going, so collection continues in 250 ms steps
      // until the peer closes or an exception ends it.
      while (FillInputBuffer(true, 250, false) != 0) {
      }
    } catch (const Exception&) {
      // The peer's close, or any failure, ends the collection.
    }
  }
  return FInputBuffer->ExtractToString(-1, TextEncoding(AByteEncoding));
}

String TIdIOHandler::WaitFor(const String& AString, bool ARemoveFromBuffer, bool AInclusive,
                             const IIdTextEncoding& AByteEncoding, int ATimeout) {
  const IIdTextEncoding& encoding = TextEncoding(AByteEncoding);
  const TIdBytes bytes = BytesFromText(AString, encoding);
  // An empty search string has no bytes to find.
  if (bytes.empty()) EIdException::Toss(RSBufferMissingTerminator);
  const int len = static_cast<int>(bytes.size());
  int searchStart = 0;
  int pos = -1;
  for (;;) {
    const int size = FInputBuffer->Size();
    // Only bytes not yet examined are searched, starting len-1 back to catch a match split across
    // receives.
    if (size > 0 && searchStart < size) pos = FInputBuffer->IndexOf(bytes, searchStart);
    if (pos >= 0) break;
    searchStart = std::max(size - len + 1, 0);
    CheckForDisconnect(true, true);
    // Raises on a time-out or a disconnect rather than returning without a match.
    FillInputBuffer(true, ATimeout, true);
  }
  // Example: buffer "abcXYZdef" and AString "XYZ" gives pos 3; removal with inclusion takes
  // "abcXYZ".
  if (ARemoveFromBuffer && AInclusive) return FInputBuffer->ExtractToString(pos + len, encoding);
  // The bytes before the match are always extracted; ARemoveFromBuffer only decides whether the
  // match itself goes too.
  String result = FInputBuffer->ExtractToString(pos, encoding);
  if (ARemoveFromBuffer) FInputBuffer->Remove(len);
  if (AInclusive) result += AString;
  return result;
}

String TIdIOHandler::InputLn(const String& AMask, bool AEcho, int ATabWidth, int AMaxLineLength,
                             const IIdTextEncoding& AByteEncoding) {
  const IIdTextEncoding& encoding = TextEncoding(AByteEncoding);
  // Negative takes FMaxLineLength; zero means no limit.
  if (AMaxLineLength < 0) AMaxLineLength = FMaxLineLength;
  String line;
  for (;;) {
    const char16_t c = ReadChar(encoding);
    if (c == u'\n') break;
    // Backspace (8) removes the last character and, when echoing, erases it on the peer's screen.
    if (c == 8) {
      if (!line.empty()) {
        line.pop_back();
        if (AEcho) Write(String(u"\b \b"), encoding);
      }
      continue;
    }
    // CR and escape (27) are ignored.
    if (c == u'\r' || c == 27) continue;
    String add;
    if (c == u'\t' && ATabWidth > 0) {
      // Pads to the next tab stop. Example: width 8 and 3 characters so far gives 5 blanks.
      const int blanks = ATabWidth - static_cast<int>(line.size()) % ATabWidth;
      add.assign(blanks, u' ');
    } else {
      add.assign(1, c);
    }
    if (AMaxLineLength > 0) {
      const int room = AMaxLineLength - static_cast<int>(line.size());
      // Once the limit is reached, further characters are dropped and not echoed; a tab is cut to
      // the room left.
      if (room <= 0) continue;
      if (static_cast<int>(add.size()) > room) add.resize(room);
    }
    line += add;
    // With a mask, the echo shows its first character once per added character.
    if (AEcho) Write(AMask.empty() ? add : String(add.size(), AMask[0]), encoding);
  }
  while (!line.empty() && (line.back() == u'\r' || line.back() == u'\n')) line.pop_back();
  if (AEcho) WriteLn(encoding);
  return line;
}

void TIdIOHandler::CaptureLines(TObject* ADest, int& VLineCount, const String& ADelim, bool AUsesDotTransparency,
                                const IIdTextEncoding& AByteEncoding) {
  auto* strings = dynamic_cast<TStrings*>(ADest);
  auto* stream = dynamic_cast<TStream*>(ADest);
  // Only string lists and streams are supported as targets.
  if (!strings && !stream) EIdObjectTypeNotSupported::Toss(RSObjectTypeNotSupported);
  const IIdTextEncoding& encoding = TextEncoding(AByteEncoding);
  VLineCount = 0;
  BeginWork(wmRead);
  TScopeExit finish([this] { EndWork(wmRead); });
  for (;;) {
    String line = ReadLn(encoding);
    if (line == ADelim) break;
    // MaxCapturedLines lines are allowed; the next one is one too many.
    if (FMaxCapturedLines > 0 && VLineCount >= FMaxCapturedLines)
      EIdMaxCaptureLineExceeded::Toss(RSMaximumNumberOfCaptureLineExceeded);
    if (AUsesDotTransparency && TextHasPrefix(line, u"..")) line.erase(0, 1);
    ++VLineCount;
    if (strings) {
      strings->Add(line);
    } else {
      // Stream output gets CR LF after each line.
      line += u"\r\n";
      WriteTextToStream(*stream, line, -1, encoding);
    }
  }
}

void TIdIOHandler::Capture(TStream& ADest, const String& ADelim, bool AUsesDotTransparency,
                           const IIdTextEncoding& AByteEncoding) {
  // The count is kept locally and discarded.
  int count = 0;
  CaptureLines(&ADest, count, ADelim, AUsesDotTransparency, AByteEncoding);
}

void TIdIOHandler::Capture(TStream& ADest, int& VLineCount, const String& ADelim, bool AUsesDotTransparency,
                           const IIdTextEncoding& AByteEncoding) {
  CaptureLines(&ADest, VLineCount, ADelim, AUsesDotTransparency, AByteEncoding);
}

void TIdIOHandler::Capture(TStrings& ADest, const String& ADelim, bool AUsesDotTransparency,
                           const IIdTextEncoding& AByteEncoding) {
  int count = 0;
  CaptureLines(&ADest, count, ADelim, AUsesDotTransparency, AByteEncoding);
}

void TIdIOHandler::Capture(TStrings& ADest, int& VLineCount, const String& ADelim, bool AUsesDotTransparency,
                           const IIdTextEncoding& AByteEncoding) {
  CaptureLines(&ADest, VLineCount, ADelim, AUsesDotTransparency, AByteEncoding);
}

// ---- Sending ------------------------------------------------------------------------------------

void TIdIOHandler::Write(const TIdBytes& ABuffer, int ALength, int AOffset) {
  const int size = static_cast<int>(ABuffer.size());
  // An offset outside the array writes nothing.
  if (AOffset < 0 || AOffset >= size) return;
  // Example: size 10, offset 4 and length 20 become length 6.
  if (ALength < 0 || ALength > size - AOffset) ALength = size - AOffset;
  if (ALength < 1) return;
  if (FWriteBuffer) {
    FWriteBuffer->Write(ABuffer, ALength, AOffset);
    // With a threshold, the buffer is flushed in threshold-sized pieces. Example: threshold 1000
    // and 2500 buffered gives two flushes, and 500 stays buffered.
    if (FWriteBufferThreshold > 0)
      while (FWriteBuffer && FWriteBuffer->Size() >= FWriteBufferThreshold) WriteBufferFlush(FWriteBufferThreshold);
  } else {
    WriteDirect(ABuffer, ALength, AOffset);
  }
}

void TIdIOHandler::WriteDirect(const TIdBytes& ABuffer, int ALength, int AOffset) {
  const int size = static_cast<int>(ABuffer.size());
  // An offset past the end becomes the end, which leaves nothing to send.
  if (AOffset < 0 || AOffset > size) AOffset = size;
  if (ALength < 0 || ALength > size - AOffset) ALength = size - AOffset;
  CheckForDisconnect(true, true);
  TIdBytes copy;
  const TIdBytes* data = &ABuffer;
  int pos = AOffset;
  int remaining = ALength;
  if (FIntercept) {
    // The intercept gets its own copy, since it may change the bytes; the caller's array is not
    // touched.
    copy.assign(ABuffer.begin() + AOffset, ABuffer.begin() + AOffset + ALength);
    FIntercept->Send(copy);
    data = &copy;
    pos = 0;
    remaining = static_cast<int>(copy.size());
  }
  while (remaining > 0) {
    const int sent = WriteDataToTarget(*data, pos, remaining);
    if (sent < 0) {
      const int code = TranslateIOError(sent);
      // A time-out raises without closing; any other error closes the connection with that code
      // first.
      if (code != kTimeoutCode) {
        FClosedGracefully = true;
        FClosedByError = code;
        Close();
      }
      RaiseIOError(code);
    }
    // A send that takes nothing is treated as the peer's close.
    if (sent == 0) FClosedGracefully = true;
    CheckForDisconnect(true, false);
    // A transport that takes nothing and does not report its end would spin here.
    if (sent == 0) RaiseClosedGracefully();
    // Progress is reported once per piece the transport took.
    DoWork(wmWrite, sent);
    pos += sent;
    remaining -= sent;
  }
}

void TIdIOHandler::Write(const String& AOut, const IIdTextEncoding& AByteEncoding) {
  if (AOut.empty()) return;
  Write(BytesFromText(AOut, TextEncoding(AByteEncoding)));
}

void TIdIOHandler::WriteLn(const IIdTextEncoding& AByteEncoding) { WriteLn(String(), AByteEncoding); }

void TIdIOHandler::WriteLn(const String& AOut, const IIdTextEncoding& AByteEncoding) {
  Write(AOut + u"\r\n", AByteEncoding);
}

void TIdIOHandler::WriteLnRFC(const String& AOut, const IIdTextEncoding& AByteEncoding) {
  // Dot-stuffing, the reverse of ReadLnRFC: ".x" goes out as "..x".
  if (TextHasPrefix(AOut, u"."))
    WriteLn(u"." + AOut, AByteEncoding);
  else
    WriteLn(AOut, AByteEncoding);
}

void TIdIOHandler::WriteRFCStrings(const TStrings& AStrings, bool AWriteTerminator,
                                   const IIdTextEncoding& AByteEncoding) {
  for (int i = 0; i < AStrings.Count(); ++i) WriteLnRFC(AStrings.Get(i), AByteEncoding);
  // A lone "." ends the message for ReadLnRFC's default delimiter.
  if (AWriteTerminator) WriteLn(u".", AByteEncoding);
}

void TIdIOHandler::Write(const TStrings& AValue, bool AWriteLinesCount, const IIdTextEncoding& AByteEncoding) {
  // Buffers the whole list only when no buffering is active yet; inside a caller's buffering the
  // bytes join that buffer.
  const bool opened = !WriteBufferingActive();
  if (opened) WriteBufferOpen();
  try {
    if (AWriteLinesCount) Write(static_cast<int32_t>(AValue.Count()));
    for (int i = 0; i < AValue.Count(); ++i) WriteLn(AValue.Get(i), AByteEncoding);
  } catch (...) {
    // On failure the lines gathered so far are discarded, not sent.
    if (opened) WriteBufferCancel();
    throw;
  }
  if (opened) WriteBufferClose();
}

void TIdIOHandler::Write(uint8_t AValue) { Write(TIdBytes{AValue}); }

void TIdIOHandler::Write(char16_t AValue, const IIdTextEncoding& AByteEncoding) {
  Write(BytesFromChar(AValue, TextEncoding(AByteEncoding)));
}

void TIdIOHandler::Write(int16_t AValue, bool AConvert) { Write(static_cast<uint16_t>(AValue), AConvert); }

void TIdIOHandler::Write(uint16_t AValue, bool AConvert) {
  // AConvert turns the value into network byte order before its bytes are taken.
  Write(BytesFromNumber(AConvert ? GStack()->HostToNetwork(AValue) : AValue));
}

void TIdIOHandler::Write(int32_t AValue, bool AConvert) { Write(static_cast<uint32_t>(AValue), AConvert); }

void TIdIOHandler::Write(uint32_t AValue, bool AConvert) {
  Write(BytesFromNumber(AConvert ? GStack()->HostToNetwork(AValue) : AValue));
}

void TIdIOHandler::Write(int64_t AValue, bool AConvert) { Write(static_cast<uint64_t>(AValue), AConvert); }

void TIdIOHandler::Write(uint64_t AValue, bool AConvert) {
  Write(BytesFromNumber(AConvert ? GStack()->HostToNetwork(AValue) : AValue));
}

void TIdIOHandler::Write(TStream& AStream, int64_t ASize, bool AWriteByteCount) {
  if (ASize < 0) {
    // Example: size 100 and position 30 gives ASize 70. A size of 0 instead rewinds and sends all
    // 100 bytes.
    ASize = AStream.Size() - AStream.Position();
  } else if (ASize == 0) {
    AStream.SetPosition(0);
    ASize = AStream.Size();
  }
  if (ASize < 0) ASize = 0;
  if (AWriteByteCount) {
    if (FLargeStream) {
      Write(ASize);
    } else {
      // Without LargeStream the count prefix is 32 bits, so larger sizes are refused.
      if (ASize > std::numeric_limits<int32_t>::max()) EIdIOHandlerRequiresLargeStream::Toss(RSRequiresLargeStream);
      Write(static_cast<int32_t>(ASize));
    }
  }
  BeginWork(wmWrite, ASize);
  TScopeExit finish([this] { EndWork(wmWrite); });
  TIdBytes block;
  int64_t remaining = ASize;
  while (remaining > 0) {
    // Reads in pieces of SendBufferSize, at least 1 byte.
    const int n = static_cast<int>(std::min<int64_t>(remaining, std::max(FSendBufferSize, 1)));
    block.resize(n);
    const int64_t got = AStream.Read(block.data(), n);
    // A stream that ends before ASize bytes raises instead of sending less.
    if (got < 1) EIdNoDataToRead::Toss(RSNoDataToRead);
    Write(block, static_cast<int>(got));
    remaining -= got;
  }
}

int64_t TIdIOHandler::WriteFile(const String& AFile, bool) {
  std::error_code ec;
  // Checked first, so a missing file gives a file-not-found error naming the path.
  if (!std::filesystem::exists(std::filesystem::path(ToUtf8(AFile)), ec))
    EIdFileNotFound::Toss(FormatInvariant(RSFileNotFound, {AFile}));
  TFileStream stream(AFile, fmOpenRead);
  const int64_t size = stream.Size();
  // A size of 0 sends the whole file from its start, with no count prefix.
  Write(stream, 0, false);
  return size;
}

// ---- Write buffering -------------------------------------------------------------------------

void TIdIOHandler::WriteBufferOpen(int AThreshold) {
  // Reopening drops any pending bytes; a threshold of 0 turns off automatic flushing.
  if (FWriteBuffer)
    FWriteBuffer->Clear();
  else
    FWriteBuffer = std::make_unique<TIdBuffer>();
  FWriteBufferThreshold = AThreshold;
}

void TIdIOHandler::WriteBufferFlush(int AByteCount) {
  if (!FWriteBuffer || FWriteBuffer->Size() == 0) return;
  // Negative or oversized counts flush everything buffered.
  if (AByteCount < 0 || AByteCount > FWriteBuffer->Size()) AByteCount = FWriteBuffer->Size();
  if (AByteCount == 0) return;
  TIdBytes bytes;
  FWriteBuffer->ExtractToBytes(bytes, AByteCount);
  // Sends straight to the transport, past the write buffer.
  WriteDirect(bytes);
}

void TIdIOHandler::WriteBufferClear() {
  if (FWriteBuffer) FWriteBuffer->Clear();
}

void TIdIOHandler::WriteBufferClose() {
  // Runs even if the flush fails, so later writes always go direct.
  TScopeExit drop([this] {
    FWriteBuffer.reset();
    FWriteBufferThreshold = 0;
  });
  WriteBufferFlush();
}

void TIdIOHandler::WriteBufferCancel() {
  // Pending bytes are cleared first, so closing sends nothing.
  WriteBufferClear();
  WriteBufferClose();
}

}  // namespace vyn
