// A Kerberos realm on loopback for the Negotiate tests: an MIT KDC (krb5kdc) of realm
// VYN.TEST on a free port, its database, configuration and ticket cache in the daemon's
// temporary folder; the user "alice" with the password "alice-pw", and the services
// HTTP/127.0.0.1 and HTTP/localhost with their keys in Keytab().
//
// While the realm lives, this process's KRB5_CONFIG names its configuration and
// KRB5CCNAME its ticket cache (so the library's GSSAPI calls and the programs a test
// starts use them); the values before are put back at the end.
//
//   test::TKerberosRealm realm;
//   ASSERT_TRUE(realm.Start());
//   ASSERT_TRUE(realm.Kinit("alice", "alice-pw"));  // alice's ticket in the cache
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vynDaemon.h"

namespace vyn::test {

class TKerberosRealm {
public:
  TKerberosRealm();
  ~TKerberosRealm();
  TKerberosRealm(const TKerberosRealm&) = delete;
  TKerberosRealm& operator=(const TKerberosRealm&) = delete;

  // Creates the database and principals and starts the KDC; a failure is reported
  // (naming the Debian package of a missing program) and returns false.
  bool Start();
  // A ticket for AUser into the cache; a refusal is reported and returns false.
  bool Kinit(const std::string& AUser, const std::string& APassword);
  // Empties the ticket cache.
  void Kdestroy();

  const std::string& Config() const { return FConfig; }
  std::string Keytab() const { return FKdc.Path("http.keytab"); }

private:
  // Sets a variable of this process, remembering its value before.
  void SetEnv(const char* AName, const std::string& AValue);

  TDaemon FKdc{"krb5-kdc"};
  std::string FConfig;
  std::vector<std::pair<std::string, std::optional<std::string>>> FSavedEnv;
};

}  // namespace vyn::test
