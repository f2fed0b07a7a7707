// Reading a traffic log file back into its entries, for tests. An entry starts at the
// beginning of the file or right after a CR LF that is followed by "Stat ", "Recv " or
// "Sent ", and ends with the CR LF before the next one; the data the tests log must not
// hold such a sequence itself.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace vyn::test {

// A fresh folder for log files, removed with everything in it at the end.
class TLogFolder {
public:
  TLogFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vyn-log-XXXXXX").string();
    if (::mkdtemp(pattern.data())) FPath = pattern;
  }
  ~TLogFolder() {
    std::error_code ignored;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ignored);
  }
  TLogFolder(const TLogFolder&) = delete;
  TLogFolder& operator=(const TLogFolder&) = delete;
  bool Ok() const { return !FPath.empty(); }
  std::string File(const std::string& AName) const { return FPath + "/" + AName; }

private:
  std::string FPath;
};

struct TLogEntry {
  std::string Kind;   // "Stat", "Recv" or "Sent"
  std::string Stamp;  // empty for status entries
  std::string Data;   // the status text, or the data as logged
  bool operator==(const TLogEntry&) const = default;
};

inline std::string ReadWholeFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The entries of ALog; an entry that is not well formed (no kind, no ": " after the
// stamp, no closing CR LF) comes back with the kind "?" and the whole text as data.
inline std::vector<TLogEntry> ParseTrafficLog(const std::string& ALog) {
  auto startsEntry = [&](size_t APos) {
    const std::string kind = ALog.substr(APos, 5);
    return kind == "Stat " || kind == "Recv " || kind == "Sent ";
  };
  std::vector<TLogEntry> entries;
  size_t start = 0;
  while (start < ALog.size()) {
    size_t end = ALog.find("\r\n", start);
    while (end != std::string::npos && end + 2 < ALog.size() && !startsEntry(end + 2)) end = ALog.find("\r\n", end + 1);
    const size_t next = end == std::string::npos ? ALog.size() : end + 2;
    const std::string text = ALog.substr(start, (end == std::string::npos ? ALog.size() : end) - start);
    TLogEntry entry{"?", "", ALog.substr(start, next - start)};
    if (end != std::string::npos && startsEntry(start)) {
      entry.Kind = text.substr(0, 4);
      if (entry.Kind == "Stat") {
        entry.Data = text.substr(5);
      } else if (const size_t colon = text.find(": ", 5); colon != std::string::npos) {
        entry.Stamp = text.substr(5, colon - 5);
        entry.Data = text.substr(colon + 2);
      } else {
        entry.Kind = "?";
      }
    }
    entries.push_back(entry);
    start = next;
  }
  return entries;
}

// The data of every entry of AKind, joined.
inline std::string JoinedData(const std::vector<TLogEntry>& AEntries, const std::string& AKind) {
  std::string joined;
  for (const TLogEntry& e : AEntries)
    if (e.Kind == AKind) joined += e.Data;
  return joined;
}

// The kinds of the entries with the status texts: "Stat Connected.", "Sent", "Recv" ...
// with runs of Recv entries folded into one, for comparing the shape of a log.
inline std::vector<std::string> LogShape(const std::vector<TLogEntry>& AEntries) {
  std::vector<std::string> shape;
  for (const TLogEntry& e : AEntries) {
    const std::string item = e.Kind == "Stat" ? "Stat " + e.Data : e.Kind;
    if (item == "Recv" && !shape.empty() && shape.back() == "Recv") continue;
    shape.push_back(item);
  }
  return shape;
}

}  // namespace vyn::test
