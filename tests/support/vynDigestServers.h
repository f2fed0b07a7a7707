// The Digest-, NTLM- and Kerberos-protected servers the integration tests stream
// through, each on 127.0.0.1 in a TDaemon of its own: user "alice", password "s3cret",
// realm "test" (Kerberos: the realm's own), and behind every protected path the same
// short event stream, DigestStreamBody.
//
//   TDaemon apache("apache2");
//   const uint16_t port = StartApacheDigest(apache);  // 0 after a reported failure
#pragma once

#include <cstdint>
#include <string>

#include "vynDaemon.h"
#include "vynKerberos.h"

namespace vyn::test {

inline constexpr char DigestStreamBody[] = "data: one\n\ndata: two\n\n";

// apache2 with mod_auth_digest: /digest/sse, MD5 with qop=auth; and with mod_auth_basic:
// /basic/sse. Besides alice, both know "иван" with the password "пароль" (UTF-8 files);
// Digest also "bob" with that password.
uint16_t StartApacheDigest(TDaemon& ADaemon);
// apache2 with mod_auth_gssapi and the gss-ntlmssp mechanism, checking passwords of its
// own user file: /ntlm/sse for "TESTDOM\alice" (and "TESTDOM\bob", password "пароль",
// in the UTF-8 file), offering Negotiate and NTLM, the
// handshake bound to one connection; NTLM version 1 answers accepted. It is also a
// forward proxy asking the same with 407 for every request it forwards and every tunnel
// it opens (CONNECT to any port); /open/sse is the stream without authentication, to be
// fetched through it.
uint16_t StartApacheNTLM(TDaemon& ADaemon);
// apache2 with mod_auth_gssapi and Kerberos 5 only, its keys from ARealm's keytab:
// /krb/sse for any user of the realm, offering Negotiate alone.
uint16_t StartApacheKerberos(TDaemon& ADaemon, const TKerberosRealm& ARealm);
// lighttpd: /md5/sse (MD5), /sha256/sse (SHA-256), /sha512-256/sse (SHA-512-256) and
// /both/sse (two challenge lines, SHA-256 then MD5), each with qop=auth; besides alice
// it knows "иван" with the password "пароль" (UTF-8 file), and reads "username*".
uint16_t StartLighttpdDigest(TDaemon& ADaemon);
// npm http-auth on node: any path; AMode "md5" or "md5-sess" (qop=auth), "no-qop" or
// "md5-sess-no-qop" (an empty qop). The node peers' packages are installed by scripts/install-deps.
uint16_t StartHttpAuthDigest(TDaemon& ADaemon, const std::string& AMode);

}  // namespace vyn::test
