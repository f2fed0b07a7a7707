/*
 * Starts the authenticating web servers that the tests stream from: apache with Digest and Basic,
 * apache with NTLM through GSSAPI (also as a proxy), apache with Kerberos, lighttpd with Digest
 * under several algorithms, and a node script using http-auth. Each one writes its users and the
 * shared stream body into the daemon's folder, reserves a port, writes a configuration naming that
 * port and starts the program through TDaemon. Each returns the port, or 0 after a failure already
 * reported with ADD_FAILURE, so a test only needs to check for a nonzero result.
 */
#include "vynDigestServers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "vynBuildTree.h"

namespace vyn::test {

namespace {

// H(alice:test:s3cret) in MD5: the htdigest line of the MD5 servers.
constexpr char kHtdigest[] = "alice:test:9f1e858bb4de932295c0c09088bac59f\n";

// The base configuration of every apache peer here, with AModules loaded and ALocations
// after it; the server runs in the foreground. The port, or 0 after a reported failure.
uint16_t StartApache(TDaemon& ADaemon, std::initializer_list<const char*> AModules, const std::string& ALocations) {
  // The port is reserved first because the Listen line in the configuration must name it.
  const uint16_t port = TDaemon::ReservePort();
  const std::string dir = ADaemon.Dir();
  const std::string modules = "/usr/lib/apache2/modules/";
  std::string conf = "ServerRoot " + dir + "\nServerName 127.0.0.1\nListen 127.0.0.1:" + std::to_string(port) +
                     "\nPidFile " + dir + "/httpd.pid\nDefaultRuntimeDir " + dir + "\nErrorLog " + dir +
                     "/error.log\nLogLevel warn\nUser www-data\nGroup www-data\n";
  // These four modules are loaded for every apache peer, and AModules adds to them. Each
  // LoadModule line is built from the short name, so "auth_digest" gives auth_digest_module from
  // mod_auth_digest.so.
  for (const char* module : {"mpm_event", "authn_core", "authz_core", "authz_user"})
    conf += std::string("LoadModule ") + module + "_module " + modules + "mod_" + module + ".so\n";
  for (const char* module : AModules)
    conf += std::string("LoadModule ") + module + "_module " + modules + "mod_" + module + ".so\n";
  // A single server process with eight threads bounds the workers. ALocations is appended last, so
  // its sections follow the base settings.
  conf += "DocumentRoot " + dir + "/www\nKeepAlive On\nStartServers 1\nServerLimit 1\nThreadsPerChild 8\n"
          "MaxRequestWorkers 8\n" + ALocations;
  ADaemon.WriteFile("httpd.conf", conf);
  // -DFOREGROUND keeps apache from detaching, so the spawned process stays the group leader that
  // TDaemon stops.
  return ADaemon.Start({"apache2", "-f", ADaemon.Path("httpd.conf"), "-DFOREGROUND"}, port) ? port : 0;
}

}  // namespace

uint16_t StartApacheDigest(TDaemon& ADaemon) {
  // The UTF-8 users: H(иван:test:пароль) and H(bob:test:пароль); SHA-1 of пароль and of s3cret.
  ADaemon.WriteFile("htdigest", std::string(kHtdigest) + "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD:test:"
                                "c900c8c7acae5fe6a5abfd5b0fe6b000\nbob:test:f17c2ab0320d7c5b62d96f069fd710d5\n");
  ADaemon.WriteFile("htpasswd", "alice:{SHA}/vNB+F2HQ559kaLUZbmHHvZrXpg=\n"
                                "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD:{SHA}VnC0NYrih/6OdML/b2KT+QVAkHc=\n");
  // Both protected folders serve the same body, so a test can compare Digest and Basic results on
  // equal content.
  ADaemon.WriteFile("www/digest/sse", DigestStreamBody);
  ADaemon.WriteFile("www/basic/sse", DigestStreamBody);
  return StartApache(ADaemon, {"authn_file", "auth_digest", "auth_basic"},
                     "<Location /digest/>\n  AuthType Digest\n  AuthName \"test\"\n  AuthDigestDomain /digest/\n"
                     "  AuthDigestProvider file\n  AuthUserFile " + ADaemon.Path("htdigest") +
                     "\n  Require valid-user\n</Location>\n<Location /basic/>\n  AuthType Basic\n  AuthName \"test\"\n"
                     "  AuthBasicProvider file\n  AuthUserFile " + ADaemon.Path("htpasswd") +
                     "\n  Require valid-user\n</Location>\n");
}

uint16_t StartApacheNTLM(TDaemon& ADaemon) {
  // A missing module or mechanism is reported by its package name and gives 0 before any file is
  // written.
  if (!std::filesystem::exists("/usr/lib/apache2/modules/mod_auth_gssapi.so")) {
    ADD_FAILURE() << "apache2's mod_auth_gssapi is missing: install libapache2-mod-auth-gssapi";
    return 0;
  }
  if (!std::filesystem::exists("/etc/gss/mech.d/mech.ntlmssp.conf")) {
    ADD_FAILURE() << "the NTLM mechanism of GSSAPI is missing: install gss-ntlmssp";
    return 0;
  }
  ADaemon.WriteFile("ntlm_users", "TESTDOM:alice:s3cret\nTESTDOM:bob:\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C\n");
  ADaemon.WriteFile("www/ntlm/sse", DigestStreamBody);
  ADaemon.WriteFile("www/open/sse", DigestStreamBody);
  // Version 1 responses are refused above level 2.
  ADaemon.SetEnv("NTLM_USER_FILE=" + ADaemon.Path("ntlm_users"));
  ADaemon.SetEnv("LM_COMPAT_LEVEL=2");
  // The same GSSAPI block guards /ntlm/ and also every request through the forward proxy,
  // including CONNECT to any port.
  const std::string ntlm = "  AuthType GSSAPI\n  AuthName \"ntlm\"\n  GssapiAllowedMech ntlmssp\n"
                           "  GssapiConnectionBound On\n  Require valid-user\n";
  return StartApache(ADaemon, {"auth_gssapi", "proxy", "proxy_http", "proxy_connect"},
                     "<Location /ntlm/>\n" + ntlm + "</Location>\nProxyRequests On\nAllowCONNECT 1-65535\n"
                     "<Proxy \"*\">\n" + ntlm + "</Proxy>\n");
}

uint16_t StartApacheKerberos(TDaemon& ADaemon, const TKerberosRealm& ARealm) {
  if (!std::filesystem::exists("/usr/lib/apache2/modules/mod_auth_gssapi.so")) {
    ADD_FAILURE() << "apache2's mod_auth_gssapi is missing: install libapache2-mod-auth-gssapi";
    return 0;
  }
  ADaemon.WriteFile("www/krb/sse", DigestStreamBody);
  // The realm's krb5 configuration is passed through the environment, while the keytab is named in
  // the location's credential store.
  ADaemon.SetEnv("KRB5_CONFIG=" + ARealm.Config());
  // No replay cache: the server's user could not write one here.
  ADaemon.SetEnv("KRB5RCACHETYPE=none");
  return StartApache(ADaemon, {"auth_gssapi"},
                     "<Location /krb/>\n  AuthType GSSAPI\n  AuthName \"krb\"\n  GssapiAllowedMech krb5\n"
                     "  GssapiCredStore keytab:" + ARealm.Keytab() + "\n  Require valid-user\n</Location>\n");
}

uint16_t StartLighttpdDigest(TDaemon& ADaemon) {
  // lighttpd is configured here directly rather than through StartApache, with its own port
  // reservation.
  const uint16_t port = TDaemon::ReservePort();
  const std::string dir = ADaemon.Dir();
  ADaemon.WriteFile("plain.user", "alice:s3cret\n\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD:"
                                  "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C\n");
  std::string require;
  // Each pair makes a folder holding the stream body and an auth rule for it. For example,
  // "sha256" protects /sha256/ with SHA-256, and "both" offers SHA-256 and MD5 together.
  for (const auto& [path, algorithm] : {std::pair{"md5", "MD5"}, std::pair{"sha256", "SHA-256"},
                                        std::pair{"sha512-256", "SHA-512-256"}, std::pair{"both", "SHA-256|MD5"}}) {
    ADaemon.WriteFile(std::string("www/") + path + "/sse", DigestStreamBody);
    require += std::string("  \"/") + path + "/\" => (\"method\" => \"digest\", \"realm\" => \"test\", " +
               "\"require\" => \"valid-user\", \"algorithm\" => \"" + algorithm + "\"),\n";
  }
  // The users file given to the plain backend holds passwords in clear, one user:password per
  // line.
  ADaemon.WriteFile("l.conf", "server.document-root = \"" + dir + "/www\"\nserver.bind = \"127.0.0.1\"\n"
                              "server.port = " + std::to_string(port) + "\nserver.errorlog = \"" + dir +
                              "/error.log\"\nserver.modules += (\"mod_auth\", \"mod_authn_file\")\n"
                              "auth.backend = \"plain\"\nauth.backend.plain.userfile = \"" + dir +
                              "/plain.user\"\nauth.require = (\n" + require + ")\n");
  // -D keeps lighttpd in the foreground, so the spawned process is the one TDaemon waits on and
  // stops.
  return ADaemon.Start({"lighttpd", "-D", "-f", ADaemon.Path("l.conf")}, port) ? port : 0;
}

uint16_t StartHttpAuthDigest(TDaemon& ADaemon, const std::string& AMode) {
  // The node peers' folder is compiled in. When http-auth is not installed there, the call fails
  // before any port is reserved.
  const std::string peers = VYN_NODE_PEERS_DIR;
  if (!std::filesystem::exists(peers + "/node_modules/http-auth")) {
    ADD_FAILURE() << "the npm package http-auth is not installed in " << peers << ": run scripts/install-deps";
    return 0;
  }
  const uint16_t port = TDaemon::ReservePort();
  ADaemon.WriteFile("htdigest", kHtdigest);
  // The script receives the port, the htdigest file's path and AMode as its arguments.
  return ADaemon.Start({"node", peers + "/digest.mjs", std::to_string(port), ADaemon.Path("htdigest"), AMode}, port)
             ? port
             : 0;
}

}  // namespace vyn::test
