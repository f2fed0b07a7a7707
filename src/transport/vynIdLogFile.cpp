/*
 * Writes traffic-log entries to a file. TIdAppendFileStream opens or creates the file for
 * appending and makes each Write one complete write under an advisory lock. TIdLogFile formats
 * status and data entries as CR LF ended lines and hands them to WriteLogText. TvynIdLogFileBase
 * serialises WriteLogText with a mutex and adds hand-made entries. Open builds the stream from
 * Filename, Close drops it, and a failed write silences the log until the next Open clears the
 * flag.
 */
#include "vynIdLogFile.h"

#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "vynDateUtils.h"
#include "vynIdException.h"
#include "vynIdGlobal.h"
#include "vynIdResourceStrings.h"

namespace vyn {

namespace {

String FullPath(const String& AFileName) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(ToUtf8(AFileName), error);
  // When absolute fails the name is kept as given; otherwise "." and ".." segments are folded, so
  // the stream and its error texts carry the normalised full path.
  return error ? AFileName : FromUtf8(full.lexically_normal().string());
}

// Holds the advisory lock on a descriptor for one scope.
class TFileLockScope {
public:
  explicit TFileLockScope(int AHandle) : FHandle(AHandle) {
    // The exclusive wait is retried only when a signal interrupts it.
    while (::flock(FHandle, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  // Unlocking in the destructor releases the lock on every path out of Write.
  ~TFileLockScope() { ::flock(FHandle, LOCK_UN); }
  TFileLockScope(const TFileLockScope&) = delete;
  TFileLockScope& operator=(const TFileLockScope&) = delete;

private:
  int FHandle;
};

}  // namespace

// ---- TIdAppendFileStream ---------------------------------------------------------------

TIdAppendFileStream::TIdAppendFileStream(const String& AFileName) : TIdAppendFileStream(FullPath(AFileName), true) {}

// The unnamed bool only tells this constructor apart from the public one. OpenAppending supplies
// the descriptor handed to the TFileStream base.
TIdAppendFileStream::TIdAppendFileStream(const String& AFullName, bool)
    : TFileStream(AFullName, OpenAppending(AFullName)) {
  // O_APPEND already sends each write to the end; the seek also moves the stream's own position
  // there.
  Seek(0, soEnd);
}

int TIdAppendFileStream::OpenAppending(const String& AFullName) {
  const std::string path = ToUtf8(AFullName);
  const int flags = O_RDWR | O_APPEND | O_CLOEXEC;
  // At most two rounds. In the first, open fails with ENOENT and the exclusive create fails with
  // EEXIST because another process created the file. The second round opens that file, and if it
  // is missing again, attempt 1 raises.
  for (int attempt = 0;; ++attempt) {
    const int existing = ::open(path.c_str(), flags);
    if (existing >= 0) return existing;
    // Any failure other than a missing file raises through RaiseFileError with false.
    if (errno != ENOENT) RaiseFileError(AFullName, false);
    // Created exclusively so that only a file made here gets the owner-only mode; one
    // that another process creates in between is opened as it is, once. A name that is
    // neither there nor creatable (a link to nowhere) would otherwise loop for ever.
    const int created = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (created >= 0) return created;
    if (errno != EEXIST || attempt > 0) RaiseFileError(AFullName, true);
  }
}

int64_t TIdAppendFileStream::Write(const void* ABuffer, int64_t ACount) {
  TFileLockScope lock(Handle());
  const auto* data = static_cast<const uint8_t*>(ABuffer);
  int64_t done = 0;
  // Cleared first so WriteError reflects only this call.
  FWriteError = 0;
  while (done < ACount) {
    // write may take fewer bytes than asked; the loop resumes where it stopped, all under the one
    // lock, so a 100-byte entry written as 60 then 40 still lands as one block.
    const ssize_t n = ::write(Handle(), data + done, static_cast<size_t>(ACount - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so that case is reported as ENOSPC.
      FWriteError = n < 0 ? errno : ENOSPC;
      break;
    }
    done += n;
  }
  // Falls short of ACount only after a failure; WriteLogText compares it against the size it asked
  // for.
  return done;
}

// ---- TIdLogFile ------------------------------------------------------------------------

TIdLogFile::TIdLogFile(TComponent* AOwner) : TIdLogBase(AOwner) {}

TIdLogFile::~TIdLogFile() {
  try {
    // Here SetActive still reaches TIdLogFile::Close, which the base destructor could no longer
    // call.
    SetActive(false);
  } catch (...) {
    // A close that fails while the log goes away cannot be reported.
  }
}

void TIdLogFile::SetFilename(const String& AValue) {
  // Refused while a stream exists, since the open file would no longer match Filename.
  if (FFileStream) EIdException::Toss(RSLogFileAlreadyOpen);
  FFilename = AValue;
}

void TIdLogFile::Open() {
  // Throws when the file cannot be opened or created, and SetActive then leaves the log inactive.
  // A fresh stream clears the failure flag, so logging resumes after reopening.
  FFileStream = std::make_unique<TIdAppendFileStream>(FFilename);
  FWriteFailed = false;
}

// Destroying the stream makes WriteLogText a no-op until the next Open.
void TIdLogFile::Close() { FFileStream.reset(); }

// Status entries carry no stamp, e.g. "Stat Connected.\r\n".
void TIdLogFile::WriteStatusEntry(const String& AText) { WriteLogText(u"Stat " + AText + u"\r\n"); }

void TIdLogFile::WriteReceivedEntry(const String& ATimeStamp, const String& AData) {
  WriteLogText(DataEntryText(u"Recv", ATimeStamp, AData));
}

void TIdLogFile::WriteSentEntry(const String& ATimeStamp, const String& AData) {
  WriteLogText(DataEntryText(u"Sent", ATimeStamp, AData));
}

String TIdLogFile::DataEntryText(StringView AKind, const String& ATimeStamp, const String& AData) {
  String text;
  // The 5 counts the blank, ": " and CR LF: 1 + 2 + 2.
  text.reserve(AKind.size() + ATimeStamp.size() + AData.size() + 5);
  // With LogTime off the stamp is empty, so kind "Recv" and data "abc" give "Recv : abc\r\n".
  text.append(AKind).append(u" ").append(ATimeStamp).append(u": ").append(AData).append(u"\r\n");
  return text;
}

void TIdLogFile::WriteFormattedEntry(StringView AFormat, std::initializer_list<TVarRec> AArgs) {
  // A formatted entry opens Filename on first use; a failed open throws to the caller.
  if (!Active()) SetActive(true);
  // The check also keeps the separating blank out when there is no stamp.
  const String prefix = LogTime() ? EntryTimeStamp() + u" " : String();
  WriteLogText(prefix + EntryText(FormatInvariant(AFormat, AArgs)) + u"\r\n");
}

void TIdLogFile::WriteLogText(const String& AText) {
  // Nothing is written without a stream or after a failure, so a log with a hole in it stops
  // rather than going on.
  if (!FFileStream || FWriteFailed) return;
  // Converted whole first so the entry goes out in one Write, and so under one lock.
  const TIdBytes bytes = BytesFromString8Bit(AText);
  if (FFileStream->Write(bytes.data(), static_cast<int64_t>(bytes.size())) == static_cast<int64_t>(bytes.size()))
    return;
  // Set before the callback, so a handler that logs again writes nothing and the report comes
  // once.
  FWriteFailed = true;
  if (OnWriteFailed) OnWriteFailed(this, FFilename + u": " + FromUtf8(std::strerror(FFileStream->WriteError())));
}

// ---- TvynIdLogFileBase -----------------------------------------------------------------

void TvynIdLogFileBase::WriteLogText(const String& AText) {
  // The mutex spans the whole write, so entries from different threads do not interleave. EnterCS
  // takes this same non-recursive std::mutex, so the Log methods must not be called while it is
  // held.
  std::lock_guard<std::mutex> guard(FLock);
  TIdLogFile::WriteLogText(AText);
}

// Goes through the virtual WriteSentEntry, so a descendant's override applies; the stamp is taken
// whatever LogTime says.
void TvynIdLogFileBase::LogSendString(const String& aText) { WriteSentEntry(DateTimeToStr(Now()), aText); }

void TvynIdLogFileBase::LogSendDecodedString(const String& aText) {
  // Builds the entry text itself, so WriteSentEntry overrides are bypassed; it still passes
  // through the locked WriteLogText.
  WriteLogText(DataEntryText(u"Sent", DateTimeToStr(Now()), aText));
}

// Same as LogSendString but through WriteReceivedEntry, with the "Recv" kind.
void TvynIdLogFileBase::LogRecvString(const String& aText) { WriteReceivedEntry(DateTimeToStr(Now()), aText); }

void TvynIdLogFileBase::LogRecvDecodedString(const String& aText) {
  // Same as LogSendDecodedString but with the "Recv" kind.
  WriteLogText(DataEntryText(u"Recv", DateTimeToStr(Now()), aText));
}

}  // namespace vyn
