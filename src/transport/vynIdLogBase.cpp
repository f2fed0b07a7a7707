/*
 * Implements the logging intercept. Each connect, disconnect, received block and sent block passes
 * through to the base intercept and, while the log is active, also becomes a call to one of the
 * three abstract Write…Entry methods. Data entries take their stamp from EntryTimeStamp and their
 * text from EntryText, which may rewrite line breaks through ReplaceLineBreaks. Open and Close run
 * only from SetActive.
 */
#include "vynIdLogBase.h"

#include "vynDateUtils.h"

namespace vyn {

String ReplaceLineBreaks(StringView AText) {
  String result;
  result.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    const char16_t c = AText[i];
    // A CR directly followed by LF becomes one "<EOL>" and the LF is skipped. For example,
    // "a\r\n\rb" gives "a<EOL><CR>b".
    if (c == u'\r' && i + 1 < AText.size() && AText[i + 1] == u'\n') {
      result += u"<EOL>";
      ++i;
    } else if (c == u'\r') {
      result += u"<CR>";
    } else if (c == u'\n') {
      result += u"<LF>";
    } else {
      result += c;
    }
  }
  return result;
}

TIdLogBase::TIdLogBase(TComponent* AOwner) : TIdConnectionIntercept(AOwner) {}

TIdLogBase::~TIdLogBase() {
  try {
    SetActive(false);
  } catch (...) {
    // A close that fails while the log goes away cannot be reported.
  }
}

void TIdLogBase::Connect(TComponent* AConnection) {
  TIdConnectionIntercept::Connect(AConnection);
  if (FActive) WriteStatusEntry(u"Connected.");
}

void TIdLogBase::Disconnect() {
  if (FActive) WriteStatusEntry(u"Disconnected.");
  TIdConnectionIntercept::Disconnect();
}

void TIdLogBase::Receive(TIdBytes& ABuffer) {
  TIdConnectionIntercept::Receive(ABuffer);
  if (FActive) WriteReceivedEntry(EntryTimeStamp(), EntryText(TextFromBytes8Bit(ABuffer)));
}

void TIdLogBase::Send(TIdBytes& ABuffer) {
  if (FActive) WriteSentEntry(EntryTimeStamp(), EntryText(TextFromBytes8Bit(ABuffer)));
  TIdConnectionIntercept::Send(ABuffer);
}

void TIdLogBase::SetActive(bool AValue) {
  // Repeating the current value does nothing, so Open never runs on an open log and Close never
  // runs on a closed one.
  if (AValue == FActive) return;
  if (AValue)
    Open();
  else
    Close();
  FActive = AValue;
}

String TIdLogBase::EntryTimeStamp() const { return FLogTime ? DateTimeToStr(Now()) : String(); }

String TIdLogBase::EntryText(String AText) const { return FReplaceCRLF ? ReplaceLineBreaks(AText) : AText; }

}  // namespace vyn
