// The traffic logger's base: an intercept that turns connects, closes and every block
// received or sent into log entries, leaving the bytes themselves unchanged. Where the
// entries go is a descendant's business.
#pragma once

#include "vynIdIntercept.h"

namespace vyn {

class TIdLogBase : public TIdConnectionIntercept {
public:
  explicit TIdLogBase(TComponent* AOwner = nullptr);
  // Runs this class's (empty) Close only: a descendant with something open closes it in
  // its own destructor, where its Close is still reachable.
  ~TIdLogBase() override;

  // "Connected." after the chain has been told.
  void Connect(TComponent* AConnection) override;
  // "Disconnected." before the chain is told.
  void Disconnect() override;
  // Logs the block as the chain and OnReceive leave it.
  void Receive(TIdBytes& ABuffer) override;
  // Logs the block as given, before OnSend and the chain may change it.
  void Send(TIdBytes& ABuffer) override;

  bool Active() const { return FActive; }
  // Opens or closes the log; Active changes only when Open or Close returned, so an open
  // that fails leaves the log inactive and the error goes to the caller.
  virtual void SetActive(bool AValue);
  // Data entries carry a time stamp (DateTimeToStr of the moment).
  bool LogTime() const { return FLogTime; }
  void SetLogTime(bool AValue) { FLogTime = AValue; }
  // CR LF, CR and LF in logged data are written as "<EOL>", "<CR>" and "<LF>".
  bool ReplaceCRLF() const { return FReplaceCRLF; }
  void SetReplaceCRLF(bool AValue) { FReplaceCRLF = AValue; }

protected:
  virtual void WriteStatusEntry(const String& AText) = 0;
  virtual void WriteReceivedEntry(const String& ATimeStamp, const String& AData) = 0;
  virtual void WriteSentEntry(const String& ATimeStamp, const String& AData) = 0;
  virtual void Open() {}
  virtual void Close() {}

  // The stamp of a data entry made now: empty unless LogTime.
  String EntryTimeStamp() const;
  // ReplaceCRLF applied to AText.
  String EntryText(String AText) const;

private:
  bool FActive = false;
  bool FLogTime = true;
  bool FReplaceCRLF = true;
};

// CR LF pairs as "<EOL>", then the CRs left as "<CR>", then the LFs left as "<LF>",
// matched left to right without overlaps.
String ReplaceLineBreaks(StringView AText);

}  // namespace vyn
