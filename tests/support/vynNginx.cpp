/*
 * Runs one nginx process for a test from a private prefix folder. The constructor makes the
 * folder; WriteFile, UseTLS and AddServerConfig fill the root and the server block; Start writes
 * nginx.conf from them, forks nginx and polls until the port is taken. All configuration calls
 * must therefore come before Start. Stop terminates and reaps the process, and the destructor
 * stops it before deleting the folder, logs included.
 */
#include "vynNginx.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "vynLoopbackPeer.h"

namespace vyn::test {

namespace fs = std::filesystem;

constexpr const char* kNginx = "/usr/sbin/nginx";

// The tmp folder must exist before Start, because every nginx temporary path in the configuration
// lies beneath it.
TNginx::TNginx() {
  char templ[] = "/tmp/vyn-nginx-XXXXXX";
  if (!::mkdtemp(templ)) throw std::runtime_error("cannot make a temporary folder for nginx");
  FPrefix = templ;
  FRoot = FPrefix + "/html";
  fs::create_directories(FRoot);
  fs::create_directories(FPrefix + "/tmp");
}

TNginx::~TNginx() {
  Stop();
  // Removal errors are swallowed, since a destructor has no way to report them.
  std::error_code ignored;
  fs::remove_all(FPrefix, ignored);
}

void TNginx::WriteFile(const std::string& ARelativePath, const std::string& AContent) {
  // Paths are relative to the document root, and missing folders on the way are created; binary
  // mode keeps the content byte for byte.
  const fs::path path = fs::path(FRoot) / ARelativePath;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << AContent;
}

namespace {

// A log that cannot be opened, for example before nginx has written it, comes back as an empty
// string.
std::string FileText(const std::string& APath) {
  std::ifstream in(APath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string TNginx::ErrorLog() const { return FileText(FPrefix + "/error.log"); }

std::string TNginx::AccessLog() const { return FileText(FPrefix + "/access.log"); }

void TNginx::UseTLS(const std::string& ACertFile, const std::string& AKeyFile, const std::string& AClientCA) {
  // " ssl" is appended to the listen directive, and the certificate lines join the server block; a
  // client CA turns on required client verification.
  FListenOptions = " ssl";
  FServerConfig += "ssl_certificate " + ACertFile + ";\nssl_certificate_key " + AKeyFile +
                   ";\nssl_protocols TLSv1.2 TLSv1.3;\n";
  if (!AClientCA.empty()) FServerConfig += "ssl_client_certificate " + AClientCA + ";\nssl_verify_client on;\n";
}

bool TNginx::Start() {
  // The binary is checked before forking, so its absence names the package instead of showing up
  // as an early exit.
  if (::access(kNginx, X_OK) != 0) {
    ADD_FAILURE() << "nginx is not installed (" << kNginx << "); install the Debian package nginx-light";
    return false;
  }
  FPort = FindFreePortRange(1);
  const std::string conf = FPrefix + "/nginx.conf";
  // daemon off and master_process off keep nginx as the single forked process, so FPid is the
  // server itself and can be watched and signalled. The log format joins its fields with '|' in
  // the order AccessLog documents.
  std::ofstream(conf) << "daemon off;\n"
                         "master_process off;\n"
                         "worker_processes 1;\n"
                         "pid " << FPrefix << "/nginx.pid;\n"
                         "error_log " << FPrefix << "/error.log warn;\n"
                         "events { worker_connections 64; }\n"
                         "http {\n"
                         "  log_format requests '$connection|$ssl_protocol|$ssl_server_name|$ssl_alpn_protocol|"
                         "$ssl_client_s_dn|$request';\n"
                         "  access_log " << FPrefix << "/access.log requests;\n"
                         "  default_type application/octet-stream;\n"
                         "  types { text/html html; text/plain txt; }\n"
                         "  client_body_temp_path " << FPrefix << "/tmp/body;\n"
                         "  proxy_temp_path " << FPrefix << "/tmp/proxy;\n"
                         "  fastcgi_temp_path " << FPrefix << "/tmp/fastcgi;\n"
                         "  uwsgi_temp_path " << FPrefix << "/tmp/uwsgi;\n"
                         "  scgi_temp_path " << FPrefix << "/tmp/scgi;\n"
                         "  keepalive_timeout 30s;\n"
                         "  keepalive_requests 100;\n"
                         "  server {\n"
                         "    listen 127.0.0.1:" << FPort << FListenOptions << ";\n"
                         "    server_name localhost;\n"
                         "    root " << FRoot << ";\n"
                         "    add_header X-Connection $connection always;\n"
                         "    location /chunked/ {\n"
                         "      alias " << FRoot << "/;\n"
                         "      ssi on;\n"
                         "      ssi_types *;\n"
                         "    }\n"
                         "    location = /missing { return 404 \"gone\\n\"; }\n"
                      << FServerConfig <<
                         "  }\n"
                         "}\n";
  // -e sends errors raised before the configuration is read to the same log that ErrorLog returns.
  const std::string errorLog = FPrefix + "/error.log";
  FPid = ::fork();
  // In the child, a failed exec exits with 127, which the parent sees below as an end during
  // start.
  if (FPid == 0) {
    ::execl(kNginx, kNginx, "-p", FPrefix.c_str(), "-c", conf.c_str(), "-e", errorLog.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (FPid < 0) {
    ADD_FAILURE() << "cannot start nginx";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // An exit during start is reaped here and FPid is cleared, so a later Stop does nothing.
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      ADD_FAILURE() << "nginx ended at start:\n" << ErrorLog();
      return false;
    }
    // Readiness is tested by trying to bind the port: once binding fails, nginx holds it. The
    // check is polled every 20 ms for up to 10 s.
    if (!BindLoopbackPort(FPort)) return true;  // the port is taken: nginx listens
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "nginx did not listen within 10 s:\n" << ErrorLog();
  Stop();
  return false;
}

void TNginx::Stop() {
  // FPid <= 0 covers a server never started, a failed fork and one already reaped.
  if (FPid <= 0) return;
  ::kill(FPid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  // SIGTERM is followed by polling every 10 ms; after 5 s come SIGKILL and a blocking wait, so the
  // child is reaped before FPid is reset.
  while (::waitpid(FPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FPid = -1;
}

}  // namespace vyn::test
