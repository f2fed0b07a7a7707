/*
 * Starts, watches and stops a test's server program. The constructor makes a temporary folder.
 * Start spawns the program in a new session with its output appended to output.log in that folder,
 * then polls until its port accepts a loopback connection. Stop and the destructor signal the
 * whole group and reap the leader. FPid is the one piece of state they share: positive while a
 * leader runs and -1 otherwise, so a second Stop returns at once.
 */
#include "vynDaemon.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "vynLoopbackPeer.h"

extern char** environ;

namespace vyn::test {

namespace fs = std::filesystem;

namespace {

// The program's path: as given when it has a slash, else the first match in PATH.
std::string FindProgram(const std::string& AName) {
  // A name with a slash is used as given, but only when it is executable; otherwise the result is
  // empty.
  if (AName.find('/') != std::string::npos) return ::access(AName.c_str(), X_OK) == 0 ? AName : std::string();
  const char* path = ::getenv("PATH");
  // Without PATH, only /usr/bin and /bin are searched before the sbin folders.
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty PATH entry means the current folder, so "a::b" also searches ".".
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + AName;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // Daemons live in the sbin folders, which a test's PATH may lack.
  for (const char* dir : {"/usr/sbin", "/sbin"}) {
    const std::string candidate = std::string(dir) + "/" + AName;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

TDaemon::TDaemon(std::string APackage) : FPackage(std::move(APackage)) {
  // mkdtemp replaces the six trailing X's in place, so templ holds the created folder's name
  // afterwards.
  std::string templ = "/tmp/vyn-" + FPackage + "-XXXXXX";
  if (!::mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary folder for " + FPackage);
  // Daemons that drop privileges still read their configuration and write their logs here.
  ::chmod(templ.c_str(), 0777);
  FDir = templ;
}

TDaemon::~TDaemon() {
  Stop();
  std::error_code ignored;
  fs::remove_all(FDir, ignored);
}

void TDaemon::WriteFile(const std::string& ARelative, const std::string& AContent) const {
  const fs::path path = fs::path(FDir) / ARelative;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << AContent;
}

std::string TDaemon::ReadFile(const std::string& ARelative) const {
  std::ifstream in(fs::path(FDir) / ARelative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

uint16_t TDaemon::ReservePort() { return FindFreePortRange(1); }

bool TDaemon::Start(const std::vector<std::string>& AArgs, uint16_t APort, int ATimeoutMs) {
  // An empty argument list gives an empty program name, which is reported like a missing one.
  const std::string program = AArgs.empty() ? std::string() : FindProgram(AArgs[0]);
  if (program.empty()) {
    ADD_FAILURE() << (AArgs.empty() ? std::string("(no program)") : AArgs[0])
                  << " is not installed; install the Debian package " << FPackage;
    return false;
  }
  std::vector<char*> argv;
  // posix_spawn takes non-const char pointers; the strings in AArgs and env outlive the call, so
  // the pointers stay valid through it.
  for (const std::string& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  // The FEnv entries are placed after the inherited environment.
  env.insert(env.end(), FEnv.begin(), FEnv.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string log = Path("output.log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads from /dev/null. Standard error is made a copy of the log descriptor, so both
  // streams land in output.log in the order they were written.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // POSIX_SPAWN_SETSID makes the child the leader of a new session and process group, so its group
  // id equals FPid and kill(-FPid) also reaches the workers it forks.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  const int rc = ::posix_spawn(&FPid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    FPid = -1;
    ADD_FAILURE() << "cannot start " << program << ": " << ::strerror(rc);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Checking for an early exit first keeps the loop from waiting out the whole timeout for a
    // program that has already died.
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      ADD_FAILURE() << program << " ended at start (status " << status << "):\n" << Output();
      return false;
    }
    // The loop polls every 20 ms, so the default 10000 ms allows about 500 connection attempts.
    if (ConnectLoopback(APort)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << program << " did not listen on 127.0.0.1:" << APort << " within " << ATimeoutMs << " ms:\n"
                << Output();
  // The program is still running but never listened, so it is stopped before false is returned.
  Stop();
  return false;
}

void TDaemon::Stop() {
  if (FPid <= 0) return;
  ::kill(-FPid, SIGTERM);
  // SIGTERM gets up to ten seconds, polled every 10 ms, before SIGKILL goes to the group.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  bool reaped = false;
  while (!(reaped = ::waitpid(FPid, &status, WNOHANG) == FPid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Workers may outlive the leader: the group goes in any case.
  ::kill(-FPid, SIGKILL);
  // If the poll did not reap the leader, a blocking wait after SIGKILL collects it so that no
  // zombie remains.
  if (!reaped) ::waitpid(FPid, &status, 0);
  FPid = -1;
}

}  // namespace vyn::test
