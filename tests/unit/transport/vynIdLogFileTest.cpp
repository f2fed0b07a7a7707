/*
 * Tests the file log intercept and the intercept chain it sits in, driving them through a test I/O
 * handler and reading back the files they write. A log at the head of a chain sees the bytes the
 * application sends before later links change them, and sees received bytes after those links have
 * changed them. Tests write entries directly, through a connection, and from several threads or
 * processes at once. Files are parsed by the shared traffic-log helper and checked against exact
 * text, per-entry kinds and stamps, or file modes.
 */
#include "vynIdLogFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "vynIdResourceStrings.h"
#include "vynTestIOHandler.h"
#include "vynTrafficLog.h"

namespace vyn {
namespace {

using test::Bytes;
using test::ParseTrafficLog;
using test::ReadWholeFile;
using test::TLogEntry;
using test::TLogFolder;
using test::TTestIOHandler;

// Copies each byte into one char so that byte buffers and expected text can be compared directly,
// NULs and high bytes included.
std::string Str(const TIdBytes& ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

// Masks with 07777 so the permission, setuid, setgid and sticky bits are kept and the file type is
// dropped; a failed stat gives 0, so a missing file fails the mode check instead of aborting the
// test.
unsigned ModeOf(const std::string& APath) {
  struct stat st {};
  return ::stat(APath.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A log without time stamps on its own file, so that whole files can be compared.
struct TPlainLog : TvynIdLogFileClient {
  // Time stamps are off because their text would differ on every run. Line break markers stay off
  // unless asked for, so raw bytes reach the file.
  explicit TPlainLog(const std::string& APath, bool AReplaceCRLF = false) {
    SetFilename(FromUtf8(APath));
    SetLogTime(false);
    SetReplaceCRLF(AReplaceCRLF);
  }
};

// ---- The chain ---------------------------------------------------------------------------

TEST(InterceptChain, SendRunsHeadToTailReceiveTailToHeadAndALogAtTheHeadSeesTheApplicationsBytes) {
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  TPlainLog head(folder.File("chain.log"));
  TIdConnectionIntercept tail;
  std::vector<std::string> order;
  head.OnConnect = [&](TIdConnectionIntercept*) { order.push_back("head connect"); };
  tail.OnConnect = [&](TIdConnectionIntercept*) { order.push_back("tail connect"); };
  head.OnDisconnect = [&](TIdConnectionIntercept*) { order.push_back("head disconnect"); };
  tail.OnDisconnect = [&](TIdConnectionIntercept*) { order.push_back("tail disconnect"); };
  // The head only records; the tail records and then replaces the outgoing bytes, so the wire
  // shows only what the last link produced.
  head.OnSend = [&](TIdConnectionIntercept*, TIdBytes& b) { order.push_back("head send " + Str(b)); };
  tail.OnSend = [&](TIdConnectionIntercept*, TIdBytes& b) {
    order.push_back("tail send " + Str(b));
    b = Bytes("sealed");
  };
  head.OnReceive = [&](TIdConnectionIntercept*, TIdBytes& b) { order.push_back("head receive " + Str(b)); };
  // Upper-casing at the tail shows that received data passes the tail first: the head, and its
  // log, see "IN\n" rather than "in\n".
  tail.OnReceive = [&](TIdConnectionIntercept*, TIdBytes& b) {
    order.push_back("tail receive " + Str(b));
    for (auto& c : b) c = static_cast<uint8_t>(std::toupper(c));
  };
  head.SetIntercept(&tail);
  head.SetActive(true);

  TTestIOHandler h;
  h.SetIntercept(&head);
  h.Open();
  // Connecting the head passes the connection down the chain, so the tail gets the same handler
  // without being connected itself.
  head.Connect(&h);
  EXPECT_EQ(tail.Connection(), &h);
  h.Write(Bytes("plain"));
  h.AddSegment("in\n");
  EXPECT_EQ(h.ReadLn(), u"IN");
  // Closing disconnects the tail before the head, and both links forget the handler afterwards.
  h.Close();

  EXPECT_EQ(order, (std::vector<std::string>{"head connect", "tail connect", "head send plain", "tail send plain",
                                             "tail receive in\n", "head receive IN\n", "tail disconnect",
                                             "head disconnect"}));
  EXPECT_EQ(h.WrittenText(), "sealed");
  EXPECT_EQ(head.Connection(), nullptr);
  EXPECT_EQ(tail.Connection(), nullptr);
  // Each entry ends in CRLF. With ReplaceCRLF off, the received "\n" is written raw, followed by
  // the entry's own terminator.
  EXPECT_EQ(ReadWholeFile(folder.File("chain.log")),
            "Stat Connected.\r\nSent : plain\r\nRecv : IN\n\r\nStat Disconnected.\r\n");
}

TEST(InterceptChain, ALinkThatClosesACircleIsRefusedAndTheChainStaysAsItWas) {
  TIdLogFile a;
  TIdConnectionIntercept b, c;
  a.SetIntercept(&b);
  b.SetIntercept(&c);
  const struct {
    TIdConnectionIntercept* From;
    TIdConnectionIntercept* To;
    const char16_t* Message;
  } cases[] = {
      {&c, &a, u"TIdConnectionIntercept: Circular links are not allowed"},
      {&b, &a, u"TIdConnectionIntercept: Circular links are not allowed"},
      {&a, &a, u"TIdLogFile: Circular links are not allowed"},
  };
  for (const auto& tc : cases) {
    // Saved so that a refused link can be shown to leave the link it was about to replace
    // untouched.
    TIdConnectionIntercept* before = tc.From->Intercept();
    try {
      tc.From->SetIntercept(tc.To);
      ADD_FAILURE() << "no error for " << ToUtf8(tc.Message);
    } catch (const EIdInterceptCircularLink& e) {
      EXPECT_EQ(e.Message(), tc.Message);
    }
    EXPECT_EQ(tc.From->Intercept(), before);
  }
  EXPECT_EQ(a.Intercept(), &b);
  EXPECT_EQ(b.Intercept(), &c);
}

// ---- Entries ------------------------------------------------------------------------------

TEST(LogEntries, LineBreakMarkersInTheirOrder) {
  const struct {
    const char16_t* Text;
    const char16_t* Logged;
  } cases[] = {
      {u"GET / HTTP/1.1\r\n\r\n", u"GET / HTTP/1.1<EOL><EOL>"},
      {u"\n\r", u"<LF><CR>"},
      {u"a\rb", u"a<CR>b"},
      {u"\r\r\n\n", u"<CR><EOL><LF>"},
      {u"\r\n\r", u"<EOL><CR>"},
      {u"no break", u"no break"},
      {u"", u""},
  };
  for (const auto& tc : cases) EXPECT_EQ(ReplaceLineBreaks(tc.Text), tc.Logged) << ToUtf8(tc.Text);

  // Through the intercept: the file gets the markers, the wire the bytes.
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  TPlainLog log(folder.File("markers.log"), true);
  log.SetActive(true);
  TTestIOHandler h;
  h.SetIntercept(&log);
  h.Open();
  h.Write(Bytes("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(h.WrittenText(), "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ReadWholeFile(folder.File("markers.log")), "Sent : GET / HTTP/1.1<EOL><EOL>\r\n");
}

TEST(LogEntries, EveryByteValueReachesTheFileUnchangedBothWays) {
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  TIdBytes all;
  // Covers NUL, CR, LF and bytes above 127. With ReplaceCRLF off, none of them may be changed on
  // the way to the file or to the reader.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
  TPlainLog log(folder.File("bytes.log"));
  log.SetActive(true);
  TTestIOHandler h;
  h.SetIntercept(&log);
  h.Open();
  h.AddSegment(all);
  TIdBytes got;
  // The read comes before the write, so the Recv entry comes before the Sent entry in the file.
  h.ReadBytes(got, 256);
  EXPECT_EQ(got, all);
  h.Write(all);
  const std::string bytes = Str(all);
  EXPECT_EQ(ReadWholeFile(folder.File("bytes.log")), "Recv : " + bytes + "\r\nSent : " + bytes + "\r\n");
}

TEST(LogEntries, StampsStatusEntriesAndTheDirectWrites) {
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  // Records what reaches the overridable entry operations.
  struct TRecordingLog : TPlainLog {
    using TPlainLog::TPlainLog;
    std::vector<std::string> Calls;
    // Only the string and block paths reach these two overrides. The decoded-string calls below
    // write their entries without passing through them, as the expected Calls list shows.
    void WriteReceivedEntry(const String& S, const String& D) override {
      Calls.push_back("received " + ToUtf8(D));
      TPlainLog::WriteReceivedEntry(S, D);
    }
    void WriteSentEntry(const String& S, const String& D) override {
      Calls.push_back("sent " + ToUtf8(D));
      TPlainLog::WriteSentEntry(S, D);
    }
  };
  const std::string path = folder.File("stamps.log");
  // ReplaceCRLF is on, yet the CRLF in the direct strings is logged as it stands.
  TRecordingLog log(path, true);  // neither LogTime nor ReplaceCRLF touches the direct writes
  log.SetActive(true);
  log.LogRecvString(u"a\r\n");
  log.LogSendString(u"b\r\n");
  log.LogRecvDecodedString(u"c\r\n");
  log.LogSendDecodedString(u"d\r\n");
  // A null connection is enough to write the status entry.
  log.Connect(nullptr);
  // Turned on only for the last block received through the intercept.
  log.SetLogTime(true);
  TIdBytes block = Bytes("e");
  log.Receive(block);
  log.SetActive(false);

  EXPECT_EQ(log.Calls, (std::vector<std::string>{"received a\r\n", "sent b\r\n", "received e"}));
  const std::vector<TLogEntry> entries = ParseTrafficLog(ReadWholeFile(path));
  ASSERT_EQ(entries.size(), 6u);
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"Recv", "a\r\n"}, {"Sent", "b\r\n"}, {"Recv", "c\r\n"}, {"Sent", "d\r\n"}, {"Stat", "Connected."}, {"Recv", "e"}};
  for (size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(entries[i].Kind, kinds[i].first) << i;
    EXPECT_EQ(entries[i].Data, kinds[i].second) << i;
    // The stamp is the user's date and time; status entries have none.
    EXPECT_EQ(entries[i].Stamp.empty(), entries[i].Kind == "Stat") << i;
  }
}

TEST(LogEntries, FormattedEntryOpensTheLogAndReplacesBreaksInTheTextOnly) {
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  TPlainLog log(folder.File("formatted.log"), true);
  // The log is not active yet: writing a formatted entry opens it. Markers replace the line break
  // in the argument text, and the result is "a<EOL>b=42" followed by CRLF, 12 bytes in all.
  log.WriteFormattedEntry(u"%s=%d", {u"a\r\nb", 42});
  EXPECT_TRUE(log.Active());
  log.SetLogTime(true);
  log.WriteFormattedEntry(u"x", {});
  const std::string text = ReadWholeFile(folder.File("formatted.log"));
  // Taking 12 bytes splits off exactly the first, unstamped entry.
  ASSERT_EQ(text.substr(0, 12), "a<EOL>b=42\r\n");
  const std::string stamped = text.substr(12);
  // More than " x\r\n" must be present, so the second entry carries a non-empty stamp before the
  // space.
  EXPECT_GT(stamped.size(), 4u);
  EXPECT_EQ(stamped.substr(stamped.size() - 4), " x\r\n");
}

// ---- The file -------------------------------------------------------------------------------

TEST(LogFile, AppendsToAnExistingFileKeepingItsModeAndCreatesAMissingOneForItsOwnerOnly) {
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string existing = folder.File("existing.log");
  // Opened in binary so the CRLF is stored as written and the appended text can be compared byte
  // for byte.
  std::ofstream(existing, std::ios::binary) << "old\r\n";
  ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);
  const std::string created = folder.File("created.log");
  // The owner-only mode is the library's, not the umask's.
  const mode_t umask = ::umask(0);
  for (const std::string& path : {existing, created}) {
    TPlainLog log(path);
    log.SetActive(true);
    // A second activation must not open the file a second time: each file ends with a single
    // status entry.
    log.SetActive(true);  // already open: not opened again
    log.Connect(nullptr);
  }
  ::umask(umask);
  EXPECT_EQ(ReadWholeFile(existing), "old\r\nStat Connected.\r\n");
  EXPECT_EQ(ModeOf(existing), 0644u);
  EXPECT_EQ(ReadWholeFile(created), "Stat Connected.\r\n");
  EXPECT_EQ(ModeOf(created), 0600u);
}

TEST(LogFile, FilenameChangesOnlyWhileClosed) {
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  TPlainLog log(folder.File("first.log"));
  log.SetActive(true);
  // Renaming while open throws RSLogFileAlreadyOpen, and the log keeps writing to its first name.
  try {
    log.SetFilename(FromUtf8(folder.File("second.log")));
    ADD_FAILURE() << "renamed while open";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), RSLogFileAlreadyOpen);
  }
  EXPECT_EQ(log.Filename(), FromUtf8(folder.File("first.log")));
  log.SetActive(false);
  log.SetFilename(FromUtf8(folder.File("second.log")));
  log.SetActive(true);
  log.Connect(nullptr);
  EXPECT_EQ(ReadWholeFile(folder.File("second.log")), "Stat Connected.\r\n");
  // The status entry written after the rename reaches only the second file.
  EXPECT_EQ(ReadWholeFile(folder.File("first.log")), "");
}

TEST(LogFile, AnInactiveLogPassesTheBytesOnAndWritesNothing) {
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  TPlainLog log(folder.File("never.log"));
  int seen = 0;
  // The OnSend handler still runs for an inactive log, which shows the intercept is in the chain
  // while no file is written.
  log.OnSend = [&](TIdConnectionIntercept*, TIdBytes&) { ++seen; };
  TTestIOHandler h;
  h.SetIntercept(&log);
  h.Open();
  log.Connect(&h);
  h.Write(Bytes("x"));
  h.Close();
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(h.WrittenText(), "x");
  // The file is never created, which also means no status entries were written on connect or
  // close.
  EXPECT_FALSE(std::filesystem::exists(folder.File("never.log")));
}

TEST(LogFile, AFileThatCannotBeOpenedFailsWithTheFullPathAndLeavesTheLogInactive) {
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string cwd = std::filesystem::current_path().string();
  const std::string dangling = folder.File("dangling.log");
  // The link points into a folder that does not exist, so the link itself exists while its target
  // cannot be made.
  ASSERT_EQ(::symlink(folder.File("nowhere/x.log").c_str(), dangling.c_str()), 0);
  const struct {
    std::string Name;
    std::string Message;
  } cases[] = {
      {folder.File("missing/x.log"), "Cannot create file \"" + folder.File("missing/x.log") + "\". No such file or directory"},
      {"vyn-no-such-folder/x.log", "Cannot create file \"" + cwd + "/vyn-no-such-folder/x.log\". No such file or directory"},
      {folder.File(""), "Cannot open file \"" + folder.File("") + "\". Is a directory"},
      {dangling, "Cannot create file \"" + dangling + "\". File exists"},
  };
  for (const auto& tc : cases) {
    TPlainLog log(tc.Name);
    try {
      log.SetActive(true);
      ADD_FAILURE() << "opened " << tc.Name;
    } catch (const EStreamError& e) {
      EXPECT_EQ(ToUtf8(e.Message()), tc.Message);
    }
    // A failed open leaves the log inactive, so a later activation may retry.
    EXPECT_FALSE(log.Active());
  }
}

// Writers on one file, each writing Count entries of Size bytes of its own letter; every
// entry must come back whole.
constexpr int Count = 200;
constexpr size_t Size = 20000;

// Every call writes one Recv entry of Size copies of the letter, Count times.
void WriteEntries(TvynIdLogFileBase& ALog, char ALetter) {
  const String data(Size, static_cast<char16_t>(ALetter));
  for (int i = 0; i < Count; ++i) ALog.LogRecvDecodedString(data);
}

void ExpectWholeEntries(const std::string& APath, const std::string& ALetters) {
  const std::vector<TLogEntry> entries = ParseTrafficLog(ReadWholeFile(APath));
  EXPECT_EQ(entries.size(), Count * ALetters.size());
  std::map<char, int> perLetter;
  for (const TLogEntry& e : entries) {
    // An entry is whole when it is a Recv entry of exactly Size bytes of one repeated letter.
    const bool whole = e.Kind == "Recv" && e.Data.size() == Size && e.Data.find_first_not_of(e.Data[0]) == std::string::npos;
    EXPECT_TRUE(whole) << "torn entry of " << e.Data.size() << " bytes";
    // Stops at the first torn entry, so a broken file gives one failure rather than thousands.
    if (!whole) return;
    ++perLetter[e.Data[0]];
  }
  // Each writer must be found exactly Count times, so a lost or duplicated entry fails even when
  // every entry is whole.
  for (char letter : ALetters) EXPECT_EQ(perLetter[letter], Count) << letter;
}

TEST(LogFile, TwoThreadsThroughOneLogNeverTearAnEntry) {
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string path = folder.File("threads.log");
  TPlainLog log(path);
  log.SetActive(true);
  std::atomic<bool> go{false};
  // Spins until the flag is set, so both threads start writing at about the same moment.
  std::thread other([&] {
    while (!go) std::this_thread::yield();
    WriteEntries(log, 'a');
  });
  go = true;
  WriteEntries(log, 'b');
  other.join();
  log.SetActive(false);
  ExpectWholeEntries(path, "ab");
}

TEST(LogFile, TwoProcessesAppendingToOneFileNeverTearAnEntry) {
  TLogFolder folder;
  ASSERT_TRUE(folder.Ok());
  const std::string path = folder.File("processes.log");
  TPlainLog log(path);
  log.SetActive(true);  // both hold the file open at once
  // The fork comes after the parent has opened the file, so both processes hold it open at the
  // same time.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens its own log on the same path instead of using the parent's copy.
    TPlainLog own(path);
    own.SetActive(true);
    WriteEntries(own, 'c');
    own.SetActive(false);
    ::_exit(0);
  }
  WriteEntries(log, 'p');
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child's entries count only if it ended normally with status 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Closed only after the child has finished, so the file holds both processes' entries when it is
  // read.
  log.SetActive(false);
  ExpectWholeEntries(path, "cp");
}

}  // namespace
}  // namespace vyn
