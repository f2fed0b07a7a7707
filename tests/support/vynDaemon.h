// A server program that a test starts on 127.0.0.1 and stops: it gets a temporary folder
// for its configuration, logs and state, runs in a process group of its own (so that the
// workers a server forks are stopped with it), and counts as ready once its port accepts
// connections.
//
//   TDaemon squid("squid");                  // the Debian package, named when missing
//   uint16_t port = squid.ReservePort();
//   squid.WriteFile("squid.conf", "http_port 127.0.0.1:" + std::to_string(port) + "\n...");
//   ASSERT_TRUE(squid.Start({"/usr/sbin/squid", "-N", "-f", squid.Path("squid.conf")}, port));
//
// Every failure (program missing, early exit, port never listening) is reported as a test
// failure naming the package and showing the program's output; the destructor stops the
// group (SIGTERM, then SIGKILL after a bound) and removes the folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vyn::test {

class TDaemon {
public:
  explicit TDaemon(std::string APackage);
  ~TDaemon();
  TDaemon(const TDaemon&) = delete;
  TDaemon& operator=(const TDaemon&) = delete;

  // The temporary folder, and a path inside it.
  const std::string& Dir() const { return FDir; }
  std::string Path(const std::string& ARelative) const { return FDir + "/" + ARelative; }
  // A file inside the folder (folders are made as needed).
  void WriteFile(const std::string& ARelative, const std::string& AContent) const;
  std::string ReadFile(const std::string& ARelative) const;

  // A loopback port that is free now, for the configuration.
  static uint16_t ReservePort();

  // Environment entries ("NAME=value") added to the program's environment.
  void SetEnv(std::string AEntry) { FEnv.push_back(std::move(AEntry)); }

  // Runs AArgs (AArgs[0] an absolute path or a name looked up in PATH) with its output in
  // Path("output.log") and waits up to ATimeoutMs until APort accepts a connection. A
  // failure is reported with ADD_FAILURE and returns false.
  bool Start(const std::vector<std::string>& AArgs, uint16_t APort, int ATimeoutMs = 10000);
  // Stops the whole process group; safe to call again.
  void Stop();
  bool Running() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }

  // What the program printed on standard output and error.
  std::string Output() const { return ReadFile("output.log"); }

private:
  std::string FPackage;
  std::string FDir;
  std::vector<std::string> FEnv;
  pid_t FPid = -1;
};

}  // namespace vyn::test
