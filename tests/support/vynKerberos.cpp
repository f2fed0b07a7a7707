/*
 * Sets up a throwaway MIT Kerberos realm. Start writes krb5.conf and kdc.conf into the KDC
 * daemon's folder, points this process's Kerberos variables at them, creates the database,
 * principals and keytab with the admin programs, and only then starts krb5kdc. SetEnv records each
 * variable's former value, so the destructor can put them back after stopping the KDC. Kinit and
 * Kdestroy act on the cache named by KRB5CCNAME, so they reach this realm only after Start.
 */
#include "vynKerberos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "vynChildProcess.h"

namespace vyn::test {

namespace {

constexpr char kRealm[] = "VYN.TEST";

// Runs an administration program of the realm to its end; false, reported, when it fails.
bool RunStep(const std::vector<std::string>& AArgs) {
  std::string output;
  const int status = RunProgram(AArgs, &output);
  if (status == 0) return true;
  ADD_FAILURE() << AArgs[0] << " failed (status " << status << "):\n" << output;
  return false;
}

}  // namespace

// FKdc is declared before FConfig, so it is built first and its Path can be used here.
TKerberosRealm::TKerberosRealm() : FConfig(FKdc.Path("krb5.conf")) {}

TKerberosRealm::~TKerberosRealm() {
  FKdc.Stop();
  // Values are restored newest first, so a variable set twice ends with the value it had before
  // the first SetEnv.
  for (auto it = FSavedEnv.rbegin(); it != FSavedEnv.rend(); ++it) {
    if (it->second)
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      ::unsetenv(it->first.c_str());
  }
}

void TKerberosRealm::SetEnv(const char* AName, const std::string& AValue) {
  const char* before = std::getenv(AName);
  // A variable that was unset is saved as nullopt, and the destructor unsets it again.
  FSavedEnv.emplace_back(AName, before ? std::optional<std::string>(before) : std::nullopt);
  ::setenv(AName, AValue.c_str(), 1);
}

bool TKerberosRealm::Start() {
  if (!RequireProgram("kdb5_util", "krb5-kdc") || !RequireProgram("krb5kdc", "krb5-kdc") ||
      !RequireProgram("kadmin.local", "krb5-admin-server") || !RequireProgram("kinit", "krb5-user"))
    return false;
  // The port is chosen before the files are written because both configurations name it.
  const uint16_t port = TDaemon::ReservePort();
  const std::string kdc = "127.0.0.1:" + std::to_string(port);
  // No name is looked up or canonicalised: a service is asked for by the host the URL names.
  FKdc.WriteFile("krb5.conf", std::string("[libdefaults]\n  default_realm = ") + kRealm +
                                  "\n  dns_lookup_kdc = false\n  dns_lookup_realm = false\n  rdns = false\n"
                                  "  dns_canonicalize_hostname = false\n  ignore_acceptor_hostname = true\n"
                                  "[realms]\n  " + kRealm + " = {\n    kdc = " + kdc + "\n  }\n"
                                  "[domain_realm]\n  localhost = " + kRealm + "\n  127.0.0.1 = " + kRealm + "\n");
  // Without the port in kdc_listen the KDC listens on 88 whatever kdc_ports says.
  FKdc.WriteFile("kdc.conf", "[kdcdefaults]\n  kdc_listen = " + kdc + "\n  kdc_tcp_listen = " + kdc +
                                 "\n[realms]\n  " + kRealm + " = {\n    database_name = " + FKdc.Path("principal") +
                                 "\n    key_stash_file = " + FKdc.Path("stash") + "\n    acl_file = " +
                                 FKdc.Path("kadm5.acl") + "\n    max_life = 1h\n  }\n[logging]\n  kdc = FILE:" +
                                 FKdc.Path("kdc.log") + "\n");
  // These must be set before the admin programs below, which find the realm, database and cache
  // through them.
  SetEnv("KRB5_CONFIG", FConfig);
  SetEnv("KRB5_KDC_PROFILE", FKdc.Path("kdc.conf"));
  SetEnv("KRB5CCNAME", "FILE:" + FKdc.Path("ccache"));
  const std::string keytab = Keytab();
  // The chain stops at the first failing step; -s writes the stash file that kdc.conf names, and
  // ktadd puts both HTTP services' keys into one keytab.
  if (!RunStep({"kdb5_util", "create", "-s", "-r", kRealm, "-P", "master-pw"}) ||
      !RunStep({"kadmin.local", "-q", "addprinc -pw alice-pw alice"}) ||
      !RunStep({"kadmin.local", "-q", "addprinc -randkey HTTP/127.0.0.1"}) ||
      !RunStep({"kadmin.local", "-q", "addprinc -randkey HTTP/localhost"}) ||
      !RunStep({"kadmin.local", "-q", "ktadd -k " + keytab + " HTTP/127.0.0.1 HTTP/localhost"}))
    return false;
  // The web server reads the keys as its own user.
  ::chmod(keytab.c_str(), 0644);
  // -n keeps krb5kdc in the foreground, so the process FKdc starts is the KDC itself.
  return FKdc.Start({"krb5kdc", "-n", "-P", FKdc.Path("kdc.pid")}, port);
}

bool TKerberosRealm::Kinit(const std::string& AUser, const std::string& APassword) {
  TChildProcess kinit({"kinit", AUser});
  // The password goes to kinit's standard input; closing that input lets kinit finish instead of
  // waiting for more.
  kinit.Write(APassword + "\n");
  kinit.CloseInput();
  const int status = kinit.WaitForExit(10000);
  if (status == 0) return true;
  ADD_FAILURE() << "kinit " << AUser << " failed (status " << status << "):\n" << kinit.Output();
  return false;
}

// The status is ignored, so emptying an already empty cache is not a failure.
void TKerberosRealm::Kdestroy() { RunProgram({"kdestroy", "-q"}); }

}  // namespace vyn::test
