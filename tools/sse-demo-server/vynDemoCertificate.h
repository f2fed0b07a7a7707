// The demo server's certificate for localhost and 127.0.0.1, signed by a local
// certificate authority of its own that clients can trust with --ca: made once with
// the openssl program (started without a shell) and kept in a folder.
#pragma once

#include <string>

namespace vyn::demo {

struct TDemoCertificate {
  std::string CertFile;
  std::string KeyFile;
  std::string CAFile;  // the authority that signed CertFile, for clients to trust
};

// The folder certificates are kept in: $XDG_CACHE_HOME/vyn, else $HOME/.cache/vyn.
// Empty when neither variable is set.
std::string DefaultCertificateFolder();

// The certificate, key and authority in AFolder, all made anew when any is missing (the
// folder too).
// VMade tells whether they were made now. A failure raises std::runtime_error with a
// message that says what failed, including openssl's own report.
TDemoCertificate EnsureDemoCertificate(const std::string& AFolder, bool& VMade);

}  // namespace vyn::demo
