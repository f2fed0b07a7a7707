/*
 * Builds exact transfers and copying for every stream on top of its Read, Write and Seek. It also
 * supplies a memory stream over a byte vector and a file stream over a POSIX descriptor.
 * ReadBuffer and WriteBuffer repeat single transfers until every byte has moved, and raise when a
 * step moves none. TMemoryStream keeps its own position and grows its vector on writes, while
 * TFileStream leaves the position to the descriptor.
 */
#include "vynStreams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vyn {

// Finds the size by seeking to the end and back, so it needs a seekable stream and moves the
// position for a moment.
int64_t TStream::Size() {
  const int64_t pos = Seek(0, soCurrent);
  const int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

void TStream::SetSize(int64_t) { EStreamError::Toss(u"Stream size cannot be changed"); }

void TStream::ReadBuffer(void* ABuffer, int64_t ACount) {
  auto* p = static_cast<uint8_t*>(ABuffer);
  while (ACount > 0) {
    const int64_t n = Read(p, ACount);
    // A short count only repeats the loop; a count of 0 (end reached) or less raises.
    if (n <= 0) EReadError::Toss(u"Stream read error");
    p += n;
    ACount -= n;
  }
}

void TStream::WriteBuffer(const void* ABuffer, int64_t ACount) {
  const auto* p = static_cast<const uint8_t*>(ABuffer);
  while (ACount > 0) {
    const int64_t n = Write(p, ACount);
    if (n <= 0) EWriteError::Toss(u"Stream write error");
    p += n;
    ACount -= n;
  }
}

int64_t TStream::CopyFrom(TStream& ASource, int64_t ACount) {
  if (ACount == 0) {
    ASource.SetPosition(0);
    ACount = ASource.Size();
  }
  // The buffer is at most 64 KiB; when the count is 0 (an empty source) it is empty and the loop
  // does not run.
  std::vector<uint8_t> block(static_cast<size_t>(std::min<int64_t>(ACount, 65536)));
  int64_t done = 0;
  while (done < ACount) {
    const int64_t n = std::min<int64_t>(ACount - done, static_cast<int64_t>(block.size()));
    ASource.ReadBuffer(block.data(), n);
    WriteBuffer(block.data(), n);
    done += n;
  }
  return done;
}

int64_t TMemoryStream::Read(void* ABuffer, int64_t ACount) {
  // With the position past the end, avail is negative and n clamps to 0.
  const int64_t avail = Size() - FPosition;
  const int64_t n = std::max<int64_t>(0, std::min(ACount, avail));
  if (n > 0) std::memcpy(ABuffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  const int64_t end = FPosition + ACount;
  // resize fills any gap between the old end and FPosition with zeros before the copy.
  if (end > Size()) FData.resize(static_cast<size_t>(end));
  std::memcpy(FData.data() + FPosition, ABuffer, static_cast<size_t>(ACount));
  FPosition = end;
  return ACount;
}

int64_t TMemoryStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  switch (AOrigin) {
    case soBeginning: FPosition = AOffset; break;
    case soCurrent: FPosition += AOffset; break;
    case soEnd: FPosition = Size() + AOffset; break;
  }
  // Negative positions become 0; positions past the end are kept, and only a Write fills the gap.
  if (FPosition < 0) FPosition = 0;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t ASize) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(ASize, 0)));
  // When the stream shrinks below the position, the position moves back to the new end.
  if (FPosition > ASize) FPosition = Size();
}

void TMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const String& AFileName) {
  // The file is opened before Clear, so a failed open keeps the current contents.
  TFileStream file(AFileName, fmOpenRead);
  Clear();
  FData.resize(static_cast<size_t>(file.Size()));
  file.ReadBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TMemoryStream::SaveToFile(const String& AFileName) {
  TFileStream file(AFileName, fmCreate);
  file.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

TStringStream::TStringStream(const String& AText) {
  const std::string utf8 = ToUtf8(AText);
  FData.assign(utf8.begin(), utf8.end());
}

String TStringStream::DataString() const {
  return FromUtf8(std::string_view(reinterpret_cast<const char*>(FData.data()), FData.size()));
}

TFileStream::TFileStream(const String& AFileName, uint32_t AMode) : FFileName(AFileName) {
  const std::string path = ToUtf8(AFileName);
  // fmCreate sets a whole group of bits, so it is compared as a whole; otherwise the low two bits
  // choose the access.
  const bool create = (AMode & fmCreate) == fmCreate;
  int flags = O_CLOEXEC;
  if (create) flags |= O_RDWR | O_CREAT | O_TRUNC;
  else if ((AMode & 3) == fmOpenWrite) flags |= O_WRONLY;
  else if ((AMode & 3) == fmOpenReadWrite) flags |= O_RDWR;
  else flags |= O_RDONLY;
  // O_CLOEXEC keeps the descriptor from child programs; the mode 0644 applies only when a file is
  // created.
  FHandle = ::open(path.c_str(), flags, 0644);
  if (FHandle < 0) RaiseFileError(AFileName, create);
  // fmShareDenyWrite takes an exclusive non-blocking flock, so the open fails if another holder
  // has it. errno is saved across close so the message reports the lock failure.
  if (!create && (AMode & fmShareDenyWrite) && ::flock(FHandle, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(FHandle);
    FHandle = -1;
    errno = error;
    RaiseFileError(AFileName, false);
  }
}

void TFileStream::RaiseFileError(const String& AFileName, bool ACreate) {
  const String reason = FromUtf8(std::strerror(errno));
  if (ACreate) EFCreateError::Toss(Format(u"Cannot create file \"%s\". %s", {AFileName, reason}));
  EFOpenError::Toss(Format(u"Cannot open file \"%s\". %s", {AFileName, reason}));
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* ABuffer, int64_t ACount) {
  ssize_t n;
  do n = ::read(FHandle, ABuffer, static_cast<size_t>(std::max<int64_t>(ACount, 0)));
  while (n < 0 && errno == EINTR);
  // Errors other than EINTR are returned as 0 bytes, which ReadBuffer turns into EReadError.
  return n < 0 ? 0 : n;
}

int64_t TFileStream::Write(const void* ABuffer, int64_t ACount) {
  ssize_t n;
  do n = ::write(FHandle, ABuffer, static_cast<size_t>(std::max<int64_t>(ACount, 0)));
  while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : n;
}

int64_t TFileStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  const int whence = AOrigin == soBeginning ? SEEK_SET : AOrigin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(FHandle, AOffset, whence);
  return r < 0 ? -1 : r;
}

void TFileStream::SetSize(int64_t ASize) {
  if (::ftruncate(FHandle, ASize) != 0) EStreamError::Toss(FromUtf8(std::strerror(errno)));
}

}  // namespace vyn
