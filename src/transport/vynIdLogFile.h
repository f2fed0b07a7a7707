// The traffic log file: TIdLogFile writes the entries of TIdLogBase to a file opened for
// appending, one write per entry; TvynIdLogFileBase makes each entry's write exclusive
// between threads and adds direct writes for connections that are not intercepted.
//
// The file is a sequence of entries in the 8-bit encoding, each ended by CR LF, with no
// preamble: "Stat Connected.", "Stat Disconnected.", "Recv <stamp>: <data>" and
// "Sent <stamp>: <data>".
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>

#include "vynIdLogBase.h"
#include "vynStreams.h"

namespace vyn {

// A file that every write appends to, never truncated. An existing file is opened for
// reading and writing and keeps its permissions; a missing one is created readable and
// writable by its owner only, since a traffic log holds passwords and tokens.
// Each write holds an advisory lock on the file for its whole length, so writers in
// other processes (or other streams on the same file) never land inside it.
// Failures: EFOpenError "Cannot open file "%s". %s" or EFCreateError "Cannot create
// file "%s". %s" with the full path and the system's text.
class TIdAppendFileStream : public TFileStream {
public:
  explicit TIdAppendFileStream(const String& AFileName);
  // All of ABuffer at the end of the file under the lock; returns the count written,
  // which falls short only when the file refuses (a full disk; WriteError tells why).
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  // The system's number of the last write's failure; 0 when it wrote all.
  int WriteError() const { return FWriteError; }

private:
  int FWriteError = 0;
  TIdAppendFileStream(const String& AFullName, bool);
  static int OpenAppending(const String& AFullName);
};

class TIdLogFile : public TIdLogBase {
public:
  explicit TIdLogFile(TComponent* AOwner = nullptr);
  ~TIdLogFile() override;

  const String& Filename() const { return FFilename; }
  // EIdException "Unable to set Filename while log file is open." while a file is open.
  void SetFilename(const String& AValue);

  // An entry of its own: the stamp and a blank when LogTime, then AFormat formatted with
  // fixed English settings (line breaks replaced when ReplaceCRLF). Activates the log
  // first when it is not active.
  virtual void WriteFormattedEntry(StringView AFormat, std::initializer_list<TVarRec> AArgs);

protected:
  void WriteStatusEntry(const String& AText) override;
  void WriteReceivedEntry(const String& ATimeStamp, const String& AData) override;
  void WriteSentEntry(const String& ATimeStamp, const String& AData) override;
  // Opens (or creates) Filename for appending.
  void Open() override;
  void Close() override;
  // AText in the 8-bit encoding in one write; nothing while no file is open, or once a
  // write has failed: the log then stops (rather than leaving holes in it) and
  // OnWriteFailed reports why, once.
  virtual void WriteLogText(const String& AText);
  // The text of a data entry: AKind ("Recv" or "Sent"), a blank, the stamp, ": ", the
  // data and CR LF.
  static String DataEntryText(StringView AKind, const String& ATimeStamp, const String& AData);

public:
  // The file refused an entry (a full disk): "%s: %s", the file's name and the system's
  // reason. Runs on the thread that logged; the log writes nothing more until reopened.
  std::function<void(TObject* ASender, const String& AMessage)> OnWriteFailed;

private:
  String FFilename;
  bool FWriteFailed = false;
  std::unique_ptr<TIdAppendFileStream> FFileStream;
};

// A log file whose entries are written one thread at a time. Opening, closing and
// changing Filename are not guarded: do them while nothing is logged.
class TvynIdLogFileBase : public TIdLogFile {
public:
  using TIdLogFile::TIdLogFile;

  // Entries for connections that log by hand, always stamped, aText as given (no line
  // break replacement). The String forms go through WriteSentEntry / WriteReceivedEntry;
  // the Decoded forms write the entry text directly.
  virtual void LogSendString(const String& aText);
  virtual void LogSendDecodedString(const String& aText);
  virtual void LogRecvString(const String& aText);
  virtual void LogRecvDecodedString(const String& aText);

  void EnterCS() { FLock.lock(); }
  void LeaveCS() { FLock.unlock(); }

protected:
  void WriteLogText(const String& AText) override;

private:
  std::mutex FLock;
};

// The log the HTTP client component attaches to its connection.
class TvynIdLogFileClient : public TvynIdLogFileBase {
public:
  using TvynIdLogFileBase::TvynIdLogFileBase;
};

}  // namespace vyn
