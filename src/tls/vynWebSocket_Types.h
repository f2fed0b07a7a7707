// The enumerations of the client option records: TLS version and implementation,
// OpenSSL library selection, Schannel certificate stores and proxy kinds.
// Values keep their declaration order; code that maps them to numbers relies on it.
#pragma once

namespace vyn {

// The TLS version of a connection.
enum TwsTLSVersions {
  tlsUndefined,  // any of TLS 1.0 to 1.3, negotiated (1.2 or 1.3 in practice)
  tls1_0,        // TLS 1.0 only
  tls1_1,        // TLS 1.1 only
  tls1_2,        // TLS 1.2 only
  tls1_3         // TLS 1.3 only
};

// Which TLS implementation carries the connections.
enum TwsTLSIOHandler {
  iohOpenSSL,  // OpenSSL, loaded at run time
  iohSChannel  // the platform provider over the security interface (GnuTLS)
};

// The OpenSSL API generation to load (numbered 0, 1, 2).
enum TwsOpenSSLAPI {
  oslAPI_1_0,  // OpenSSL 1.0 (libssl.so.1.0.0)
  oslAPI_1_1,  // OpenSSL 1.1 (libssl.so.1.1)
  oslAPI_3_0   // OpenSSL 3 (libssl.so.3)
};

// Where the OpenSSL files are looked for.
enum TwsOpenSSLLibPath {
  oslpNone,           // the platform's search order
  oslpDefaultFolder,  // the program's folder
  oslpCustomPath      // the folder the options give (LibPathCustom)
};

// How unversioned file names (libssl.so) are treated. Kept in the settings only: the
// loader always tries the versioned name first, then the unversioned one.
enum TwsOpenSSLSymLinks {
  oslsSymLinksDefault,    // the platform's habit
  oslsSymLinksLoadFirst,  // the unversioned name first
  oslsSymLinksLoad,       // the unversioned name after the versioned one
  oslsSymLinksDontLoad    // never the unversioned name
};

// The platform provider's certificate store, by its name.
enum TvynSChannelCertStoreName {
  scsnMY,     // "MY": the own certificates, with their keys
  scsnRoot,   // "Root": trusted roots, the system's included
  scsnTrust,  // "Trust": certificates trusted one by one
  scsnCA      // "CA": intermediate authorities
};

// Whose certificate stores: the folder under the stores' root (vynCertStore.h).
enum TvynSChannelCertStorePath {
  scspStoreCurrentUser,  // "CurrentUser"
  scspStoreLocalMachine  // "LocalMachine"
};

// The kind of proxy.
enum TwsProxy {
  pxyHTTP,     // an HTTP proxy (a CONNECT tunnel for https, wss and ws)
  pxySocks4,   // SOCKS 4: the client resolves the host name
  pxySocks4A,  // SOCKS 4a: the proxy resolves it
  pxySocks5    // SOCKS 5, with user name and password when given
};

}  // namespace vyn
