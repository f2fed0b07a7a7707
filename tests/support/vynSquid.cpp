/*
 * Runs squid as an authenticating proxy inside a TDaemon folder. Start first hashes the password
 * with openssl in apr1 form and writes it as the user file for squid's basic_ncsa_auth helper. It
 * then writes squid.conf with a reserved loopback port and launches squid in the foreground
 * through TDaemon. The ACloses flag only adds the settings that end each client connection.
 */
#include "vynSquid.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "vynChildProcess.h"

namespace vyn::test {

TSquid::TSquid(bool ACloses) : FCloses(ACloses) {}

// A missing openssl fails via RequireProgram with its package name; a failing passwd run reports
// whatever RunProgram left in hash.
bool TSquid::Start() {
  std::string hash;
  if (!RequireProgram("openssl", "openssl") || RunProgram({"openssl", "passwd", "-apr1", "s3cret"}, &hash) != 0) {
    ADD_FAILURE() << "openssl passwd failed: " << hash;
    return false;
  }
  FDaemon.WriteFile("passwd", "alice:" + hash);
  // squid drops its privileges to the proxy user, which must be able to write here.
  ::chmod(FDaemon.Dir().c_str(), 0777);
  FPort = TDaemon::ReservePort();
  const std::string& dir = FDaemon.Dir();
  // squid applies the first http_access line that matches, so requests from outside localhost are
  // refused, authenticated ones are allowed, and the rest are denied. "cache deny all" keeps every
  // request going to its origin.
  std::string conf = "http_port 127.0.0.1:" + std::to_string(FPort) + "\n" +
                     "visible_hostname squid-test\n"
                     "pid_filename " + dir + "/squid.pid\n"
                     "cache_log " + dir + "/cache.log\n"
                     "access_log stdio:" + dir + "/access.log\n"
                     "cache deny all\n"
                     "cache_mem 8 MB\n"
                     "coredump_dir " + dir + "\n"
                     "shutdown_lifetime 0 seconds\n"
                     "pinger_enable off\n"
                     "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + dir + "/passwd\n"
                     "auth_param basic realm squid-test\n"
                     "auth_param basic children 2 startup=1\n"
                     "acl authed proxy_auth REQUIRED\n"
                     "http_access deny !localhost\n"
                     "http_access allow authed\n"
                     "http_access deny all\n";
  if (FCloses) conf += "client_persistent_connections off\nreply_header_add Proxy-Connection close all\n";
  FDaemon.WriteFile("squid.conf", conf);
  return FDaemon.Start({"squid", "-N", "-f", FDaemon.Path("squid.conf")}, FPort);
}

}  // namespace vyn::test
