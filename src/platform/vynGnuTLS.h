// The GnuTLS entries the platform's TLS provider and certificate stores call, loaded at
// run time from libgnutls.so.30 on first use, so that a program which never uses them
// does not load GnuTLS and what it pulls in at start. The declarations come from
// GnuTLS's own headers, which is why this header is the library's own and not installed.
#pragma once

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/pkcs12.h>
#include <gnutls/x509.h>

#include "vynSystem.h"

namespace vyn {

#define VYN_GNUTLS_ENTRIES(X) \
  X(gnutls_alert_get) \
  X(gnutls_alpn_get_selected_protocol) \
  X(gnutls_alpn_set_protocols) \
  X(gnutls_certificate_allocate_credentials) \
  X(gnutls_certificate_free_credentials) \
  X(gnutls_certificate_get_peers) \
  X(gnutls_certificate_set_retrieve_function2) \
  X(gnutls_cipher_get) \
  X(gnutls_cipher_get_key_size) \
  X(gnutls_credentials_set) \
  X(gnutls_deinit) \
  X(gnutls_group_get) \
  X(gnutls_handshake) \
  X(gnutls_hash_fast) \
  X(gnutls_hash_get_len) \
  X(gnutls_init) \
  X(gnutls_kx_get) \
  X(gnutls_mac_get) \
  X(gnutls_pcert_deinit) \
  X(gnutls_pcert_import_x509_raw) \
  X(gnutls_pkcs12_deinit) \
  X(gnutls_pkcs12_import) \
  X(gnutls_pkcs12_init) \
  X(gnutls_pkcs12_simple_parse) \
  X(gnutls_prf_hash_get) \
  X(gnutls_priority_set_direct) \
  X(gnutls_privkey_deinit) \
  X(gnutls_privkey_import_x509) \
  X(gnutls_privkey_init) \
  X(gnutls_protocol_get_version) \
  X(gnutls_record_get_max_size) \
  X(gnutls_record_overhead_size) \
  X(gnutls_record_recv) \
  X(gnutls_record_send) \
  X(gnutls_server_name_set) \
  X(gnutls_session_get_ptr) \
  X(gnutls_session_set_ptr) \
  X(gnutls_transport_set_errno) \
  X(gnutls_transport_set_ptr) \
  X(gnutls_transport_set_pull_function) \
  X(gnutls_transport_set_push_function) \
  X(gnutls_x509_crt_deinit) \
  X(gnutls_x509_crt_export2) \
  X(gnutls_x509_crt_get_key_purpose_oid) \
  X(gnutls_x509_crt_get_raw_issuer_dn) \
  X(gnutls_x509_crt_import) \
  X(gnutls_x509_crt_init) \
  X(gnutls_x509_crt_list_import2) \
  X(gnutls_x509_privkey_deinit) \
  X(gnutls_x509_privkey_import2) \
  X(gnutls_x509_privkey_init) \
  X(gnutls_x509_trust_list_add_system_trust) \
  X(gnutls_x509_trust_list_add_trust_mem) \
  X(gnutls_x509_trust_list_deinit) \
  X(gnutls_x509_trust_list_init) \
  X(gnutls_x509_trust_list_verify_crt2)

struct TGnuTLS {
#define VYN_GNUTLS_FIELD(AName) decltype(&::AName) AName = nullptr;
  VYN_GNUTLS_ENTRIES(VYN_GNUTLS_FIELD)
#undef VYN_GNUTLS_FIELD
  // A variable in the library holding the function, not a function.
  gnutls_free_function gnutls_free = nullptr;
};

// Loads the library once, whichever thread asks first; true when it loaded with every
// entry. VYN_GNUTLS_LIBRARY names another library file to load instead.
bool LoadGnuTLS();
// Why LoadGnuTLS failed, naming the file; empty when it did not.
String GnuTLSLoadError();
// The entries, once LoadGnuTLS has returned true.
const TGnuTLS& GnuTLS();

}  // namespace vyn
