/*
 * Loads the OpenSSL crypto and ssl shared libraries for one of three API generations, numbered 0
 * to 2 and matching the 1.0, 1.1 and 3.x file names. It resolves a table of exported names into
 * typed function pointers and a parallel value array, and records every required name that is
 * missing. OpenSSLStartup loads and initialises once, and OpenSSLShutdown frees the cached BIO
 * method, root stores and contexts before unloading. The wrappers below hide control codes and
 * renamed entries that differ by generation, while static installer objects register digest, HMAC,
 * DES and signing hooks and a static destructor shuts everything down at program end. Locks nest
 * as GLoadedLock before GStateLock, and GSharedLock before GSharedContextsLock before
 * GRootStoresLock.
 */
#include "vynIdSSLOpenSSLHeaders.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>

#include "vynIdHash.h"
#include "vynIdResourceStrings.h"
#include "vynIdSSLOpenSSL.h"
#include "vynIdSignHooks.h"
#include "vynIdStack.h"

namespace vyn {

// Expands once per entry that VYN_SSL_ENTRIES lists, defining a function-pointer variable with
// that entry's return type and arguments. Each starts as nullptr until ResolveTable stores a
// resolved address through a table row's Typed pointer, so callers test optional ones before
// calling.
#define VYN_SSL_DEFINE_ENTRY(ARet, AName, AArgs) ARet(*AName) AArgs = nullptr;
VYN_SSL_ENTRIES(VYN_SSL_DEFINE_ENTRY)
#undef VYN_SSL_DEFINE_ENTRY

uint8_t OpenSSLAPIVersion = 2;

namespace {

// Which library an entry is resolved from.
enum TSSLLibKind : uint8_t { S, C };
// Generations in which an entry is required, one bit per generation.
constexpr uint8_t ALL = 0b111, G0 = 0b001, G01 = 0b011, G12 = 0b110, OPT = 0;
// Looked up with "OPENSSL_" in front from generation 1 on.
constexpr uint8_t kStack = 1;
// Looked up only when ERR_remove_thread_state is absent, and then required.
constexpr uint8_t kOnlyWithoutThreadState = 2;

// Turns the address of a typed function-pointer variable into a void** so that one table field can
// hold slots of every signature; ResolveTable and ClearTable write through it without knowing the
// type.
template <class T>
void** Slot(T* AEntry) {
  return reinterpret_cast<void**>(AEntry);
}

// One row of the lookup table: which library to search, the base name, the generations that need
// it, and the optional typed slot, fallback name, generation-2 name and flags that LookupName and
// ResolveTable consult.
struct TSSLEntry {
  TSSLLibKind Lib;
  const char* Name;
  // Bit g set means the row is required when generation g is loaded. OPT rows never reach the
  // failure list unless kOnlyWithoutThreadState makes them required.
  uint8_t Required;
  void** Typed = nullptr;          // the typed entry point, when the library calls it
  const char* Second = nullptr;    // tried when Name is absent
  const char* Generation2 = nullptr;  // the name looked up in generation 2 instead
  // Holds kStack and kOnlyWithoutThreadState, which are separate bits and can be combined.
  uint8_t Flags = 0;
};

// The table, in lookup order. Within each group: required in every generation, then
// required in some, then optional. RAND_screen and RAND_event exist on Windows only,
// so they are optional here.
const TSSLEntry GEntries[] = {
    // contexts and sessions
    {S, "SSL_get_peer_certificate", ALL, Slot(&SSL_get_peer_certificate), nullptr, "SSL_get1_peer_certificate"},
    {S, "SSL_CTX_set_options", OPT},
    {S, "SSL_CTX_clear_options", OPT},
    {S, "SSL_CTX_get_options", OPT},
    {S, "SSL_CTX_set_info_callback", OPT, Slot(&SSL_CTX_set_info_callback)},
    {S, "SSL_get0_param", OPT, Slot(&SSL_get0_param)},
    {S, "SSL_CTX_set_cipher_list", ALL, Slot(&SSL_CTX_set_cipher_list)},
    {S, "SSL_CTX_new", ALL, Slot(&SSL_CTX_new)},
    {S, "SSL_CTX_free", ALL, Slot(&SSL_CTX_free)},
    {S, "SSL_CTX_up_ref", OPT, Slot(&SSL_CTX_up_ref)},
    {S, "SSL_set_fd", ALL, Slot(&SSL_set_fd)},
    {S, "SSL_CTX_use_PrivateKey_file", ALL},
    {S, "SSL_CTX_use_PrivateKey", ALL, Slot(&SSL_CTX_use_PrivateKey)},
    {S, "SSL_CTX_use_certificate", ALL, Slot(&SSL_CTX_use_certificate)},
    {S, "SSL_CTX_use_certificate_file", ALL},
    {S, "SSL_state_string_long", ALL, Slot(&SSL_state_string_long)},
    {S, "SSL_alert_desc_string_long", ALL, Slot(&SSL_alert_desc_string_long)},
    {S, "SSL_alert_type_string_long", ALL, Slot(&SSL_alert_type_string_long)},
    {S, "SSL_CTX_set_verify", ALL, Slot(&SSL_CTX_set_verify)},
    {S, "SSL_CTX_set_verify_depth", ALL, Slot(&SSL_CTX_set_verify_depth)},
    {S, "SSL_CTX_get_verify_depth", ALL},
    {S, "SSL_CTX_set_default_passwd_cb", ALL, Slot(&SSL_CTX_set_default_passwd_cb)},
    {S, "SSL_CTX_set_default_passwd_cb_userdata", ALL, Slot(&SSL_CTX_set_default_passwd_cb_userdata)},
    {S, "SSL_CTX_check_private_key", ALL, Slot(&SSL_CTX_check_private_key)},
    {S, "SSL_new", ALL, Slot(&SSL_new)},
    {S, "SSL_free", ALL, Slot(&SSL_free)},
    {S, "SSL_accept", ALL, Slot(&SSL_accept)},
    {S, "SSL_connect", ALL, Slot(&SSL_connect)},
    {S, "SSL_read", ALL, Slot(&SSL_read)},
    {S, "SSL_write", ALL, Slot(&SSL_write)},
    {S, "SSL_ctrl", ALL, Slot(&SSL_ctrl)},
    {S, "SSL_callback_ctrl", ALL},
    {S, "SSL_CTX_ctrl", ALL, Slot(&SSL_CTX_ctrl)},
    {S, "SSL_CTX_callback_ctrl", ALL},
    {S, "SSL_get_error", ALL, Slot(&SSL_get_error)},
    {S, "SSL_shutdown", ALL, Slot(&SSL_shutdown)},
    {S, "SSL_set_shutdown", ALL},
    {S, "SSL_CTX_load_verify_locations", ALL},
    {S, "SSL_get_session", ALL, Slot(&SSL_get_session)},
    {S, "SSL_SESSION_get_id", ALL, Slot(&SSL_SESSION_get_id)},
    {S, "SSL_copy_session_id", ALL, Slot(&SSL_copy_session_id)},
    {S, "SSL_load_client_CA_file", ALL},
    {S, "SSL_CTX_set_client_CA_list", ALL, Slot(&SSL_CTX_set_client_CA_list)},
    {S, "SSL_CTX_set_default_verify_paths", ALL, Slot(&SSL_CTX_set_default_verify_paths)},
    {S, "SSL_CTX_set_session_id_context", ALL, Slot(&SSL_CTX_set_session_id_context)},
    {S, "SSL_CIPHER_description", ALL, Slot(&SSL_CIPHER_description)},
    {S, "SSL_get_current_cipher", ALL, Slot(&SSL_get_current_cipher)},
    {S, "SSL_CIPHER_get_name", ALL, Slot(&SSL_CIPHER_get_name)},
    {S, "SSL_CIPHER_get_version", ALL, Slot(&SSL_CIPHER_get_version)},
    {S, "SSL_CIPHER_get_bits", ALL, Slot(&SSL_CIPHER_get_bits)},
    {S, "SSL_CTX_get_cert_store", ALL, Slot(&SSL_CTX_get_cert_store)},
    {S, "SSL_get_version", G12, Slot(&SSL_get_version)},
    {S, "SSL_get_ex_data_X509_STORE_CTX_idx", G12, Slot(&SSL_get_ex_data_X509_STORE_CTX_idx)},
    {S, "SSL_load_error_strings", G0, Slot(&SSL_load_error_strings)},
    {S, "SSL_library_init", G0, Slot(&SSL_library_init)},
    {S, "SSL_CTX_use_certificate_chain_file", OPT, Slot(&SSL_CTX_use_certificate_chain_file)},
    {S, "SSL_peek", OPT},
    {S, "SSL_pending", OPT, Slot(&SSL_pending)},
    {S, "SSL_has_pending", OPT, Slot(&SSL_has_pending)},
    {S, "SSL_set_read_ahead", OPT, Slot(&SSL_set_read_ahead)},
    {S, "SSL_set_default_read_buffer_len", OPT, Slot(&SSL_set_default_read_buffer_len)},
    {S, "SSL_set_connect_state", OPT},
    {S, "SSL_set_accept_state", OPT},
    {S, "SSL_set_ex_data", OPT, Slot(&SSL_set_ex_data)},
    {S, "SSL_get_ex_data", OPT, Slot(&SSL_get_ex_data)},
    {S, "SSL_CTX_set_alpn_protos", OPT, Slot(&SSL_CTX_set_alpn_protos)},
    {S, "SSL_CTX_set_alpn_select_cb", OPT, Slot(&SSL_CTX_set_alpn_select_cb)},
    {S, "SSL_CTX_set_cookie_generate_cb", OPT},
    {S, "SSL_CTX_set_cookie_verify_cb", OPT},
    {S, "SSL_do_handshake", OPT},
    {S, "SSL_is_init_finished", OPT},
    {S, "SSL_get0_alpn_selected", OPT, Slot(&SSL_get0_alpn_selected)},
    {S, "SSL_set_bio", OPT, Slot(&SSL_set_bio)},
    {S, "SSL_CTX_set_cert_store", OPT, Slot(&SSL_CTX_set_cert_store)},
    {S, "SSL_get_rbio", OPT},
    {S, "SSL_get_wbio", OPT},
    {S, "BIO_should_retry", OPT},
    {S, "SSL_state", OPT},
    {S, "SSL_get_state", OPT},
    {S, "SSL_COMP_get_compression_methods", OPT, Slot(&SSL_COMP_get_compression_methods)},
    {S, "SSL_COMP_free_compression_methods", OPT, Slot(&SSL_COMP_free_compression_methods)},
    // protocol methods
    {S, "TLS_method", G12, Slot(&TLS_method)},
    {S, "SSLv2_method", OPT, Slot(&SSLv2_method)},
    {S, "SSLv2_server_method", OPT, Slot(&SSLv2_server_method)},
    {S, "SSLv2_client_method", OPT, Slot(&SSLv2_client_method)},
    {S, "SSLv3_method", OPT, Slot(&SSLv3_method)},
    {S, "SSLv3_server_method", OPT, Slot(&SSLv3_server_method)},
    {S, "SSLv3_client_method", OPT, Slot(&SSLv3_client_method)},
    {S, "SSLv23_method", OPT, Slot(&SSLv23_method)},
    {S, "SSLv23_server_method", OPT, Slot(&SSLv23_server_method)},
    {S, "SSLv23_client_method", OPT, Slot(&SSLv23_client_method)},
    {S, "TLSv1_method", OPT, Slot(&TLSv1_method)},
    {S, "TLSv1_server_method", OPT, Slot(&TLSv1_server_method)},
    {S, "TLSv1_client_method", OPT, Slot(&TLSv1_client_method)},
    {S, "TLSv1_1_method", OPT, Slot(&TLSv1_1_method)},
    {S, "TLSv1_1_server_method", OPT, Slot(&TLSv1_1_server_method)},
    {S, "TLSv1_1_client_method", OPT, Slot(&TLSv1_1_client_method)},
    {S, "TLSv1_2_method", OPT, Slot(&TLSv1_2_method)},
    {S, "TLSv1_2_server_method", OPT, Slot(&TLSv1_2_server_method)},
    {S, "TLSv1_2_client_method", OPT, Slot(&TLSv1_2_client_method)},
    {S, "DTLSv1_method", OPT},
    {S, "DTLSv1_server_method", OPT},
    {S, "DTLSv1_client_method", OPT},
    {S, "DTLSv1_2_method", OPT},
    {S, "DTLSv1_2_server_method", OPT},
    {S, "DTLSv1_2_client_method", OPT},
    {S, "DTLS_method", OPT},
    {S, "DTLS_server_method", OPT},
    {S, "DTLS_client_method", OPT},
    // quic and hkdf
    {S, "SSL_quic_read_level", OPT},
    {S, "SSL_set_quic_transport_params", OPT},
    {S, "SSL_CIPHER_get_prf_nid", OPT},
    {S, "SSL_is_quic", OPT},
    {S, "SSL_get_peer_quic_transport_params", OPT},
    {S, "SSL_quic_write_level", OPT},
    {S, "SSL_CTX_set_quic_method", OPT},
    {S, "SSL_set_quic_method", OPT},
    {S, "SSL_quic_max_handshake_flight_len", OPT},
    {S, "SSL_process_quic_post_handshake", OPT},
    {S, "SSL_provide_quic_data", OPT},
    {S, "SSL_set_quic_use_legacy_codepoint", OPT},
    {S, "SSL_set_quic_transport_version", OPT},
    {S, "SSL_get_peer_quic_transport_version", OPT},
    {S, "SSL_get_quic_transport_version", OPT},
    {S, "SSL_set_quic_early_data_enabled", OPT},
    {C, "EVP_PKEY_CTX_set_hkdf_mode", OPT},
    {C, "EVP_PKEY_CTX_set_hkdf_md", OPT},
    {C, "EVP_PKEY_CTX_set1_hkdf_salt", OPT},
    {C, "EVP_PKEY_CTX_set1_hkdf_key", OPT},
    {C, "EVP_PKEY_CTX_add1_hkdf_info", OPT},
    // library version, memory, threads and glo
    {C, "CRYPTO_set_mem_functions", ALL},
    {C, "CRYPTO_malloc", ALL, Slot(&CRYPTO_malloc)},
    {C, "CRYPTO_free", ALL, Slot(&CRYPTO_free)},
    {C, "CRYPTO_mem_ctrl", G01},
    {C, "OpenSSL_version_num", G12, Slot(&OpenSSL_version_num)},
    {C, "OpenSSL_version", G12},
    {C, "SSLeay_version", G0},
    {C, "SSLeay", G0, Slot(&SSLeay)},
    {C, "CRYPTO_lock", G0},
    {C, "CRYPTO_num_locks", G0, Slot(&CRYPTO_num_locks)},
    {C, "CRYPTO_set_locking_callback", G0, Slot(&CRYPTO_set_locking_callback)},
    {C, "CRYPTO_mem_leaks", G0},
    {C, "CRYPTO_set_mem_debug_functions", G0},
    {C, "OpenSSL_add_all_algorithms", G0, nullptr, "OPENSSL_add_all_algorithms_noconf"},
    {C, "OpenSSL_add_all_ciphers", G0, Slot(&OpenSSL_add_all_ciphers)},
    {C, "OpenSSL_add_all_digests", G0, Slot(&OpenSSL_add_all_digests)},
    {C, "EVP_cleanup", G0, Slot(&EVP_cleanup)},
    {C, "CRYPTO_cleanup_all_ex_data", OPT, Slot(&CRYPTO_cleanup_all_ex_data)},
    // certificates, names and stores
    {C, "X509_NAME_hash", ALL, nullptr, nullptr, "X509_NAME_hash_ex"},
    {C, "X509_get_version", OPT, Slot(&X509_get_version)},
    {C, "X509_get0_notBefore", OPT, Slot(&X509_get0_notBefore)},
    {C, "X509_get0_notAfter", OPT, Slot(&X509_get0_notAfter)},
    {C, "X509_get0_signature", OPT, Slot(&X509_get0_signature)},
    {C, "X509_LOOKUP_meth_new", OPT, Slot(&X509_LOOKUP_meth_new)},
    {C, "X509_LOOKUP_meth_set_ctrl", OPT, Slot(&X509_LOOKUP_meth_set_ctrl)},
    {C, "X509_LOOKUP_get_store", OPT, Slot(&X509_LOOKUP_get_store)},
    {C, "X509_VERIFY_PARAM_set1_host", OPT, Slot(&X509_VERIFY_PARAM_set1_host)},
    {C, "X509_VERIFY_PARAM_set1_ip_asc", OPT, Slot(&X509_VERIFY_PARAM_set1_ip_asc)},
    {C, "d2i_X509_NAME", ALL, Slot(&d2i_X509_NAME)},
    {C, "i2d_X509_NAME", ALL, Slot(&i2d_X509_NAME)},
    {C, "X509_NAME_oneline", ALL, Slot(&X509_NAME_oneline)},
    {C, "X509_NAME_cmp", ALL, Slot(&X509_NAME_cmp)},
    {C, "X509_get_issuer_name", ALL, Slot(&X509_get_issuer_name)},
    {C, "X509_get_subject_name", ALL, Slot(&X509_get_subject_name)},
    {C, "X509_digest", ALL, Slot(&X509_digest)},
    {C, "X509_STORE_add_cert", ALL, Slot(&X509_STORE_add_cert)},
    {C, "X509_STORE_add_crl", ALL, Slot(&X509_STORE_add_crl)},
    {C, "X509_STORE_CTX_get_error", ALL, Slot(&X509_STORE_CTX_get_error)},
    {C, "X509_STORE_CTX_get_error_depth", ALL, Slot(&X509_STORE_CTX_get_error_depth)},
    {C, "X509_STORE_CTX_get_current_cert", ALL, Slot(&X509_STORE_CTX_get_current_cert)},
    {C, "X509_STORE_add_lookup", ALL, Slot(&X509_STORE_add_lookup)},
    {C, "X509_STORE_load_locations", ALL, Slot(&X509_STORE_load_locations)},
    {C, "X509V3_set_ctx", ALL},
    {C, "d2i_X509_bio", ALL, Slot(&d2i_X509_bio)},
    {C, "d2i_X509", ALL},
    {C, "X509_get_default_cert_file", ALL, Slot(&X509_get_default_cert_file)},
    {C, "X509_get_default_cert_file_env", ALL, Slot(&X509_get_default_cert_file_env)},
    {C, "X509_get_default_cert_dir", OPT, Slot(&X509_get_default_cert_dir)},
    {C, "X509_get_default_cert_dir_env", OPT, Slot(&X509_get_default_cert_dir_env)},
    {C, "X509_free", ALL, Slot(&X509_free)},
    {C, "X509_NAME_new", ALL},
    {C, "X509_NAME_free", ALL, Slot(&X509_NAME_free)},
    {C, "X509_NAME_add_entry_by_txt", ALL},
    {C, "X509_INFO_free", ALL, Slot(&X509_INFO_free)},
    {C, "X509_get_serialNumber", ALL, Slot(&X509_get_serialNumber)},
    {C, "X509_set_issuer_name", OPT},
    {C, "X509_set_subject_name", OPT},
    {C, "X509_LOOKUP_ctrl", OPT, Slot(&X509_LOOKUP_ctrl)},
    {C, "X509_STORE_CTX_get_ex_data", OPT, Slot(&X509_STORE_CTX_get_ex_data)},
    {C, "X509_STORE_CTX_set_error", OPT},
    {C, "X509_STORE_set_flags", OPT, Slot(&X509_STORE_set_flags)},
    {C, "X509_STORE_new", OPT, Slot(&X509_STORE_new)},
    {C, "X509_STORE_free", OPT, Slot(&X509_STORE_free)},
    {C, "X509_STORE_up_ref", OPT, Slot(&X509_STORE_up_ref)},
    {C, "X509_STORE_set_default_paths", OPT, Slot(&X509_STORE_set_default_paths)},
    {C, "X509_sign", OPT},
    {C, "X509_REQ_sign", OPT},
    {C, "X509_REQ_add_extensions", OPT},
    {C, "X509V3_EXT_conf_nid", OPT},
    {C, "X509_EXTENSION_create_by_NID", OPT},
    {C, "X509_EXTENSION_free", OPT},
    {C, "X509_add_ext", OPT},
    {C, "X509_print", OPT, Slot(&X509_print)},
    {C, "i2d_X509_bio", OPT},
    {C, "i2d_X509_REQ_bio", OPT},
    {C, "i2d_X509", OPT},
    {C, "i2d_X509_REQ", OPT},
    {C, "d2i_X509_REQ", OPT},
    {C, "i2d_X509_CRL", OPT},
    {C, "d2i_X509_CRL", OPT},
    {C, "X509_new", OPT},
    {C, "X509_REQ_new", OPT},
    {C, "X509_REQ_free", OPT},
    {C, "X509_to_X509_REQ", OPT},
    {C, "X509_set_version", OPT},
    {C, "X509_gmtime_adj", OPT},
    {C, "X509_set_notBefore", OPT},
    {C, "X509_set_notAfter", OPT},
    {C, "X509_set_pubkey", OPT},
    {C, "X509_REQ_set_pubkey", OPT},
    {C, "X509_PUBKEY_get", OPT},
    {C, "X509_verify", OPT},
    {C, "X509_verify_cert_error_string", OPT, Slot(&X509_verify_cert_error_string)},
    // key and container encodings
    {C, "i2d_DSAPrivateKey", ALL},
    {C, "d2i_DSAPrivateKey", ALL},
    {C, "d2i_PrivateKey", ALL},
    {C, "d2i_PrivateKey_bio", ALL, Slot(&d2i_PrivateKey_bio)},
    {C, "d2i_PKCS12_bio", ALL, Slot(&d2i_PKCS12_bio)},
    {C, "PKCS12_parse", ALL, Slot(&PKCS12_parse)},
    {C, "d2i_DHparams", ALL},
    {C, "i2d_NETSCAPE_CERT_SEQUENCE", ALL},
    {C, "PKCS12_create", ALL},
    {C, "i2d_PKCS12_bio", ALL},
    {C, "PKCS12_free", ALL, Slot(&PKCS12_free)},
    {C, "i2d_PrivateKey_bio", OPT},
    {C, "i2d_PKCS7", OPT},
    {C, "d2i_PKCS7", OPT},
    {C, "i2d_RSAPrivateKey", OPT},
    {C, "d2i_RSAPrivateKey", OPT},
    {C, "i2d_RSAPublicKey", OPT},
    {C, "d2i_RSAPublicKey", OPT},
    {C, "i2d_PrivateKey", OPT},
    {C, "i2d_DSAparams", OPT},
    {C, "d2i_DSAparams", OPT},
    {C, "i2d_DHparams", OPT},
    {C, "i2d_PUBKEY", OPT},
    {C, "d2i_PublicKey", OPT},
    {C, "i2d_PublicKey", OPT},
    {C, "d2i_AutoPrivateKey", OPT},
    // pem
    {C, "PEM_X509_INFO_read_bio", ALL, Slot(&PEM_X509_INFO_read_bio)},
    {C, "PEM_read_bio_X509_AUX", ALL, Slot(&PEM_read_bio_X509_AUX)},
    {C, "PEM_read_bio_X509", OPT, Slot(&PEM_read_bio_X509)},
    {C, "PEM_read_bio_X509_REQ", OPT},
    {C, "PEM_read_bio_X509_CRL", OPT},
    {C, "PEM_read_bio_RSAPrivateKey", OPT},
    {C, "PEM_read_bio_RSAPublicKey", OPT},
    {C, "PEM_read_bio_DSAPrivateKey", OPT},
    {C, "PEM_read_bio_PrivateKey", OPT, Slot(&PEM_read_bio_PrivateKey)},
    {C, "PEM_read_bio_PKCS7", OPT},
    {C, "PEM_read_bio_DHparams", OPT, Slot(&PEM_read_bio_DHparams)},
    {C, "PEM_read_bio_DSAparams", OPT},
    {C, "PEM_read_bio_NETSCAPE_CERT_SEQUENCE", OPT},
    {C, "PEM_read_bio_PUBKEY", OPT},
    {C, "PEM_write_bio_X509", OPT},
    {C, "PEM_write_bio_X509_REQ", OPT},
    {C, "PEM_write_bio_X509_CRL", OPT},
    {C, "PEM_write_bio_RSAPrivateKey", OPT},
    {C, "PEM_write_bio_RSAPublicKey", OPT},
    {C, "PEM_write_bio_DSAPrivateKey", OPT},
    {C, "PEM_write_bio_PrivateKey", OPT},
    {C, "PEM_write_bio_PKCS7", OPT},
    {C, "PEM_write_bio_DHparams", OPT},
    {C, "PEM_write_bio_DSAparams", OPT},
    {C, "PEM_write_bio_NETSCAPE_CERT_SEQUENCE", OPT},
    {C, "PEM_write_bio_PKCS8PrivateKey", OPT},
    {C, "PEM_write_bio_PUBKEY", OPT},
    // digests and ciphers
    {C, "EVP_MD_type", ALL, nullptr, nullptr, "EVP_MD_get_type"},
    {C, "EVP_MD_size", ALL, nullptr, nullptr, "EVP_MD_get_size"},
    {C, "EVP_MD_block_size", ALL, nullptr, nullptr, "EVP_MD_get_block_size"},
    {C, "EVP_sha1", ALL, Slot(&EVP_sha1)},
    {C, "EVP_md5", ALL, Slot(&EVP_md5)},
    {C, "EVP_des_cfb64", ALL},
    {C, "EVP_DigestInit", ALL},
    {C, "EVP_DigestInit_ex", ALL, Slot(&EVP_DigestInit_ex)},
    {C, "EVP_DigestUpdate", ALL, Slot(&EVP_DigestUpdate)},
    {C, "EVP_DigestFinal_ex", ALL, Slot(&EVP_DigestFinal_ex)},
    {C, "EVP_EncryptUpdate", ALL},
    {C, "EVP_DecryptUpdate", ALL},
    {C, "EVP_get_cipherbyname", ALL},
    {C, "EVP_get_digestbyname", ALL},
    {C, "EVP_MD_CTX_md", ALL},
    {C, "EVP_CIPHER_CTX_cipher", ALL},
    {C, "EVP_CIPHER_CTX_get_app_data", ALL},
    {C, "EVP_CIPHER_CTX_set_app_data", ALL},
    {C, "EVP_CIPHER_flags", G01},
    {C, "EVP_CIPHER_type", G01},
    {C, "EVP_MD_CTX_init", G0, Slot(&EVP_MD_CTX_init)},
    {C, "EVP_MD_CTX_cleanup", G0, Slot(&EVP_MD_CTX_cleanup)},
    {C, "EVP_CIPHER_CTX_flags", G0},
    {C, "EVP_des_ede3_cbc", OPT},
    {C, "EVP_sha512", OPT, Slot(&EVP_sha512)},
    {C, "EVP_sha384", OPT, Slot(&EVP_sha384)},
    {C, "EVP_sha256", OPT, Slot(&EVP_sha256)},
    {C, "EVP_sha224", OPT, Slot(&EVP_sha224)},
    {C, "EVP_sha", OPT},
    {C, "EVP_dss", OPT},
    {C, "EVP_dss1", OPT},
    {C, "EVP_ecdsa", OPT},
    {C, "EVP_mdc2", OPT},
    {C, "EVP_md4", OPT, Slot(&EVP_md4)},
    {C, "EVP_sha512_256", OPT, Slot(&EVP_sha512_256)},
    {C, "EVP_ripemd160", OPT},
    {C, "EVP_whirlpool", OPT},
    {C, "EVP_md_null", OPT},
    {C, "EVP_des_ecb", OPT},
    {C, "EVP_des_ede", OPT},
    {C, "EVP_des_ede3", OPT},
    {C, "EVP_des_ede_ecb", OPT},
    {C, "EVP_des_ede3_ecb", OPT},
    {C, "EVP_des_cfb1", OPT},
    {C, "EVP_des_cfb8", OPT},
    {C, "EVP_des_ede_cfb64", OPT},
    {C, "EVP_des_ede3_cfb1", OPT},
    {C, "EVP_des_ede3_cfb8", OPT},
    {C, "EVP_des_ofb", OPT},
    {C, "EVP_des_ede_ofb", OPT},
    {C, "EVP_des_ede3_ofb", OPT},
    {C, "EVP_des_cbc", OPT},
    {C, "EVP_des_ede_cbc", OPT},
    {C, "EVP_desx_cbc", OPT},
    {C, "EVP_rc4", OPT},
    {C, "EVP_rc4_40", OPT},
    {C, "EVP_rc4_hmac_md5", OPT},
    {C, "EVP_idea_ecb", OPT},
    {C, "EVP_idea_cfb64", OPT},
    {C, "EVP_idea_ofb", OPT},
    {C, "EVP_idea_cbc", OPT},
    {C, "EVP_rc2_ecb", OPT},
    {C, "EVP_rc2_cbc", OPT},
    {C, "EVP_rc2_40_cbc", OPT},
    {C, "EVP_rc2_64_cbc", OPT},
    {C, "EVP_rc2_cfb64", OPT},
    {C, "EVP_rc2_ofb", OPT},
    {C, "EVP_bf_ecb", OPT},
    {C, "EVP_bf_cbc", OPT},
    {C, "EVP_bf_cfb64", OPT},
    {C, "EVP_bf_ofb", OPT},
    {C, "EVP_cast5_ecb", OPT},
    {C, "EVP_cast5_cbc", OPT},
    {C, "EVP_cast5_cfb64", OPT},
    {C, "EVP_cast5_ofb", OPT},
    {C, "EVP_aes_128_ecb", OPT},
    {C, "EVP_aes_128_cbc", OPT},
    {C, "EVP_aes_128_cfb1", OPT},
    {C, "EVP_aes_128_cfb8", OPT},
    {C, "EVP_aes_128_cfb128", OPT},
    {C, "EVP_aes_128_ofb", OPT},
    {C, "EVP_aes_128_ctr", OPT},
    {C, "EVP_aes_128_gcm", OPT},
    {C, "EVP_aes_128_ccm", OPT},
    {C, "EVP_aes_128_xts", OPT},
    {C, "EVP_aes_192_ecb", OPT},
    {C, "EVP_aes_192_cbc", OPT},
    {C, "EVP_aes_192_cfb1", OPT},
    {C, "EVP_aes_192_cfb128", OPT},
    {C, "EVP_aes_192_ofb", OPT},
    {C, "EVP_aes_192_ctr", OPT},
    {C, "EVP_aes_192_gcm", OPT},
    {C, "EVP_aes_192_ccm", OPT},
    {C, "EVP_aes_256_ecb", OPT},
    {C, "EVP_aes_256_cbc", OPT},
    {C, "EVP_aes_256_cfb1", OPT},
    {C, "EVP_aes_256_cfb8", OPT},
    {C, "EVP_aes_256_cfb128", OPT},
    {C, "EVP_aes_256_ofb", OPT},
    {C, "EVP_aes_256_ctr", OPT},
    {C, "EVP_aes_256_gcm", OPT},
    {C, "EVP_aes_256_ccm", OPT},
    {C, "EVP_aes_256_xts", OPT},
    {C, "EVP_aes_128_cbc_hmac_sha1", OPT},
    {C, "EVP_aes_256_cbc_hmac_sha1", OPT},
    {C, "EVP_seed_ecb", OPT},
    {C, "EVP_seed_cbc", OPT},
    {C, "EVP_seed_cfb128", OPT},
    {C, "EVP_seed_ofb", OPT},
    {C, "EVP_MD_CTX_create", OPT},
    {C, "EVP_MD_CTX_destroy", OPT},
    {C, "EVP_MD_CTX_new", OPT, Slot(&EVP_MD_CTX_new)},
    {C, "EVP_MD_CTX_free", OPT, Slot(&EVP_MD_CTX_free)},
    {C, "EVP_MD_CTX_copy", OPT},
    {C, "EVP_MD_CTX_copy_ex", OPT},
    {C, "EVP_EncryptInit", OPT},
    {C, "EVP_EncryptInit_ex", OPT},
    {C, "EVP_EncryptFinal_ex", OPT},
    {C, "EVP_EncryptFinal", OPT},
    {C, "EVP_DecryptInit", OPT},
    {C, "EVP_DecryptInit_ex", OPT},
    {C, "EVP_DecryptFinal", OPT},
    {C, "EVP_DecryptFinal_ex", OPT},
    {C, "EVP_CipherInit", OPT},
    {C, "EVP_CipherInit_ex", OPT},
    {C, "EVP_CipherUpdate", OPT},
    {C, "EVP_CipherFinal", OPT},
    {C, "EVP_CipherFinal_ex", OPT},
    {C, "EVP_SignFinal", OPT},
    {C, "EVP_VerifyFinal", OPT},
    {C, "EVP_DigestSignInit", OPT},
    {C, "EVP_DigestSignFinal", OPT},
    {C, "EVP_DigestVerifyInit", OPT},
    {C, "EVP_DigestVerifyFinal", OPT},
    {C, "EVP_OpenInit", OPT},
    {C, "EVP_OpenFinal", OPT},
    {C, "EVP_SealInit", OPT},
    {C, "EVP_SealFinal", OPT},
    {C, "EVP_EncodeInit", OPT},
    {C, "EVP_EncodeUpdate", OPT},
    {C, "EVP_EncodeFinal", OPT},
    {C, "EVP_EncodeBlock", OPT},
    {C, "EVP_DecodeInit", OPT},
    {C, "EVP_DecodeUpdate", OPT},
    {C, "EVP_DecodeFinal", OPT},
    {C, "EVP_DecodeBlock", OPT},
    {C, "EVP_CIPHER_CTX_init", OPT},
    {C, "EVP_CIPHER_CTX_cleanup", OPT},
    {C, "EVP_CIPHER_CTX_new", OPT},
    {C, "EVP_CIPHER_CTX_free", OPT},
    {C, "EVP_CIPHER_CTX_set_key_length", OPT},
    {C, "EVP_CIPHER_CTX_set_padding", OPT},
    {C, "EVP_CIPHER_CTX_ctrl", OPT},
    {C, "EVP_CIPHER_CTX_rand_key", OPT},
    {C, "EVP_MD_flags", OPT},
    {C, "EVP_CIPHER_nid", OPT},
    {C, "EVP_CIPHER_block_size", OPT},
    {C, "EVP_CIPHER_key_length", OPT},
    {C, "EVP_CIPHER_iv_length", OPT},
    {C, "EVP_CIPHER_CTX_nid", OPT},
    {C, "EVP_CIPHER_CTX_block_size", OPT},
    {C, "EVP_CIPHER_CTX_key_length", OPT},
    {C, "EVP_CIPHER_CTX_iv_length", OPT},
    {C, "EVP_CIPHER_CTX_copy", OPT},
    {C, "EVP_add_cipher", OPT},
    {C, "EVP_add_digest", OPT},
    {C, "EVP_CIPHER_do_all", OPT},
    {C, "EVP_CIPHER_do_all_sorted", OPT},
    {C, "EVP_MD_do_all", OPT},
    {C, "EVP_MD_do_all_sorted", OPT},
    {C, "EVP_CIPHER_param_to_asn1", OPT},
    {C, "EVP_CIPHER_asn1_to_param", OPT},
    {C, "EVP_CIPHER_set_asn1_iv", OPT},
    {C, "EVP_CIPHER_get_asn1_iv", OPT},
    // password-based encryption
    {C, "PKCS5_PBE_keyivgen", OPT},
    {C, "PKCS5_PBKDF2_HMAC_SHA1", OPT},
    {C, "PKCS5_PBKDF2_HMAC", OPT},
    {C, "PKCS5_v2_PBE_keyivgen", OPT},
    {C, "PKCS5_PBE_add", OPT},
    {C, "EVP_PBE_CipherInit", OPT},
    {C, "EVP_PBE_alg_add_type", OPT},
    {C, "EVP_PBE_alg_add", OPT},
    {C, "EVP_PBE_find", OPT},
    {C, "EVP_PBE_cleanup", OPT},
    // public keys
    {C, "DH_free", ALL, Slot(&DH_free)},
    {C, "EVP_PKEY_type", ALL, Slot(&EVP_PKEY_type)},
    {C, "EVP_PKEY_new", ALL},
    {C, "EVP_PKEY_free", ALL, Slot(&EVP_PKEY_free)},
    {C, "EVP_PKEY_assign", ALL},
    {C, "RSA_free", OPT},
    {C, "RSA_generate_key_ex", OPT},
    {C, "RSA_generate_key", OPT},
    {C, "RSA_check_key", OPT},
    {C, "RSA_new", OPT},
    {C, "RSA_size", OPT},
    {C, "RSA_private_decrypt", OPT},
    {C, "RSA_public_encrypt", OPT},
    {C, "BN_new", OPT},
    {C, "BN_free", OPT},
    {C, "BN_hex2bn", OPT},
    {C, "BN_bn2dec", OPT},
    {C, "BN_bn2hex", OPT},
    {C, "BN_set_word", OPT},
    {C, "EVP_PKEY_decrypt_old", OPT},
    {C, "EVP_PKEY_encrypt_old", OPT},
    {C, "EVP_PKEY_id", OPT},
    {C, "EVP_PKEY_base_id", OPT},
    {C, "EVP_PKEY_bits", OPT},
    {C, "EVP_PKEY_size", OPT},
    {C, "EVP_PKEY_set_type", OPT},
    {C, "EVP_PKEY_set_type_str", OPT},
    {C, "EVP_PKEY_get0", OPT},
    {C, "EVP_PKEY_set1_RSA", OPT},
    {C, "EVP_PKEY_get1_RSA", OPT},
    {C, "EVP_PKEY_set1_DSA", OPT},
    {C, "EVP_PKEY_get1_DSA", OPT},
    {C, "EVP_PKEY_set1_DH", OPT},
    {C, "EVP_PKEY_get1_DH", OPT},
    {C, "EVP_PKEY_set1_EC_KEY", OPT},
    {C, "EVP_PKEY_get1_EC_KEY", OPT},
    {C, "EVP_PKEY_copy_parameters", OPT},
    {C, "EVP_PKEY_missing_parameters", OPT},
    {C, "EVP_PKEY_save_parameters", OPT},
    {C, "EVP_PKEY_cmp_parameters", OPT},
    {C, "EVP_PKEY_cmp", OPT},
    {C, "EVP_PKEY_print_public", OPT},
    {C, "EVP_PKEY_print_private", OPT},
    {C, "EVP_PKEY_print_params", OPT},
    {C, "EVP_PKEY_get_default_digest_nid", OPT},
    {C, "EVP_PKEY_asn1_get_count", OPT},
    {C, "EVP_PKEY_asn1_get0", OPT},
    {C, "EVP_PKEY_asn1_find", OPT},
    {C, "EVP_PKEY_asn1_find_str", OPT},
    {C, "EVP_PKEY_asn1_add0", OPT},
    {C, "EVP_PKEY_asn1_add_alias", OPT},
    {C, "EVP_PKEY_asn1_get0_info", OPT},
    {C, "EVP_PKEY_get0_asn1", OPT},
    {C, "EVP_PKEY_asn1_new", OPT},
    {C, "EVP_PKEY_asn1_copy", OPT},
    {C, "EVP_PKEY_asn1_free", OPT},
    {C, "EVP_PKEY_asn1_set_public", OPT},
    {C, "EVP_PKEY_asn1_set_private", OPT},
    {C, "EVP_PKEY_asn1_set_param", OPT},
    {C, "EVP_PKEY_asn1_set_free", OPT},
    {C, "EVP_PKEY_asn1_set_ctrl", OPT},
    {C, "EVP_PKEY_meth_find", OPT},
    {C, "EVP_PKEY_meth_new", OPT},
    {C, "EVP_PKEY_meth_get0_info", OPT},
    {C, "EVP_PKEY_meth_copy", OPT},
    {C, "EVP_PKEY_meth_free", OPT},
    {C, "EVP_PKEY_meth_add0", OPT},
    {C, "EVP_PKEY_CTX_new", OPT},
    {C, "EVP_PKEY_CTX_new_id", OPT},
    {C, "EVP_PKEY_CTX_dup", OPT},
    {C, "EVP_PKEY_CTX_free", OPT},
    {C, "EVP_PKEY_CTX_ctrl", OPT},
    {C, "EVP_PKEY_CTX_ctrl_str", OPT},
    {C, "EVP_PKEY_CTX_get_operation", OPT},
    {C, "EVP_PKEY_CTX_set0_keygen_info", OPT},
    {C, "EVP_PKEY_new_mac_key", OPT},
    {C, "EVP_PKEY_CTX_set_data", OPT},
    {C, "EVP_PKEY_CTX_get_data", OPT},
    {C, "EVP_PKEY_CTX_get0_pkey", OPT},
    {C, "EVP_PKEY_CTX_get0_peerkey", OPT},
    {C, "EVP_PKEY_CTX_set_app_data", OPT},
    {C, "EVP_PKEY_CTX_get_app_data", OPT},
    {C, "EVP_PKEY_sign_init", OPT},
    {C, "EVP_PKEY_sign", OPT},
    {C, "EVP_PKEY_verify_init", OPT},
    {C, "EVP_PKEY_verify", OPT},
    {C, "EVP_PKEY_verify_recover_init", OPT},
    {C, "EVP_PKEY_verify_recover", OPT},
    {C, "EVP_PKEY_encrypt_init", OPT},
    {C, "EVP_PKEY_encrypt", OPT},
    {C, "EVP_PKEY_decrypt_init", OPT},
    {C, "EVP_PKEY_decrypt", OPT},
    {C, "EVP_PKEY_derive_init", OPT},
    {C, "EVP_PKEY_derive_set_peer", OPT},
    {C, "EVP_PKEY_derive", OPT},
    {C, "EVP_PKEY_paramgen_init", OPT},
    {C, "EVP_PKEY_paramgen", OPT},
    {C, "EVP_PKEY_keygen_init", OPT},
    {C, "EVP_PKEY_keygen", OPT},
    {C, "EVP_PKEY_CTX_set_cb", OPT},
    {C, "EVP_PKEY_CTX_get_cb", OPT},
    {C, "EVP_PKEY_CTX_get_keygen_info", OPT},
    {C, "EVP_PKEY_meth_set_init", OPT},
    {C, "EVP_PKEY_meth_set_copy", OPT},
    {C, "EVP_PKEY_meth_set_cleanup", OPT},
    {C, "EVP_PKEY_meth_set_paramgen", OPT},
    {C, "EVP_PKEY_meth_set_keygen", OPT},
    {C, "EVP_PKEY_meth_set_sign", OPT},
    {C, "EVP_PKEY_meth_set_verify", OPT},
    {C, "EVP_PKEY_meth_set_verify_recover", OPT},
    {C, "EVP_PKEY_meth_set_signctx", OPT},
    {C, "EVP_PKEY_meth_set_verifyctx", OPT},
    {C, "EVP_PKEY_meth_set_encrypt", OPT},
    {C, "EVP_PKEY_meth_set_decrypt", OPT},
    {C, "EVP_PKEY_meth_set_derive", OPT},
    {C, "EVP_PKEY_meth_set_ctrl", OPT},
    // bio
    {C, "BIO_new", ALL, Slot(&BIO_new)},
    {C, "BIO_free", ALL, Slot(&BIO_free)},
    {C, "BIO_new_mem_buf", ALL, Slot(&BIO_new_mem_buf)},
    {C, "BIO_s_mem", ALL, Slot(&BIO_s_mem)},
    {C, "BIO_ctrl", ALL, Slot(&BIO_ctrl)},
    {C, "BIO_new_file", ALL},
    {C, "BIO_set_flags", OPT, Slot(&BIO_set_flags)},
    {C, "BIO_push", OPT},
    {C, "BIO_pop", OPT},
    {C, "BIO_set_next", OPT},
    {C, "BIO_free_all", OPT},
    {C, "BIO_s_file", OPT},
    {C, "BIO_set_ex_data", OPT},
    {C, "BIO_get_ex_data", OPT},
    {C, "BIO_int_ctrl", OPT},
    {C, "BIO_ptr_ctrl", OPT},
    {C, "BIO_puts", OPT},
    {C, "BIO_read", OPT},
    {C, "BIO_write", OPT},
    {C, "BIO_f_md", OPT},
    {C, "BIO_f_base64", OPT},
    {C, "BIO_s_socket", OPT, Slot(&BIO_s_socket)},
    {C, "BIO_meth_new", OPT, Slot(&BIO_meth_new)},
    {C, "BIO_meth_free", OPT, Slot(&BIO_meth_free)},
    {C, "BIO_meth_set_write", OPT, Slot(&BIO_meth_set_write)},
    {C, "BIO_meth_get_read", OPT, Slot(&BIO_meth_get_read)},
    {C, "BIO_meth_set_read", OPT, Slot(&BIO_meth_set_read)},
    {C, "BIO_meth_get_ctrl", OPT, Slot(&BIO_meth_get_ctrl)},
    {C, "BIO_meth_set_ctrl", OPT, Slot(&BIO_meth_set_ctrl)},
    {C, "BIO_meth_get_create", OPT, Slot(&BIO_meth_get_create)},
    {C, "BIO_meth_set_create", OPT, Slot(&BIO_meth_set_create)},
    {C, "BIO_meth_get_destroy", OPT, Slot(&BIO_meth_get_destroy)},
    {C, "BIO_meth_set_destroy", OPT, Slot(&BIO_meth_set_destroy)},
    {C, "BIO_clear_flags", OPT, Slot(&BIO_clear_flags)},
    {C, "BIO_sock_non_fatal_error", OPT, Slot(&BIO_sock_non_fatal_error)},
    {C, "BIO_f_cipher", OPT},
    {C, "BIO_f_reliable", OPT},
    {C, "BIO_set_cipher", OPT},
    // random numbers
    {C, "RAND_bytes", ALL},
    {C, "RAND_pseudo_bytes", ALL},
    {C, "RAND_seed", ALL},
    {C, "RAND_add", ALL},
    {C, "RAND_status", ALL},
    {C, "RAND_screen", OPT, Slot(&RAND_screen)},  // Windows only
    {C, "RAND_event", OPT},  // Windows only
    {C, "RAND_cleanup", OPT, Slot(&RAND_cleanup)},
    // errors
    {C, "ERR_peek_last_error", ALL, Slot(&ERR_peek_last_error)},
    {C, "ERR_clear_error", ALL, Slot(&ERR_clear_error)},
    {C, "ERR_free_strings", G0, Slot(&ERR_free_strings)},
    {C, "ERR_put_error", OPT, Slot(&ERR_put_error)},
    {C, "ERR_new", OPT, Slot(&ERR_new)},
    {C, "ERR_set_debug", OPT, Slot(&ERR_set_debug)},
    {C, "ERR_set_error", OPT, Slot(&ERR_set_error)},
    {C, "ERR_get_error", OPT, Slot(&ERR_get_error)},
    {C, "ERR_peek_error", OPT, Slot(&ERR_peek_error)},
    {C, "ERR_error_string", OPT},
    {C, "ERR_error_string_n", OPT, Slot(&ERR_error_string_n)},
    {C, "ERR_lib_error_string", OPT},
    {C, "ERR_func_error_string", OPT},
    {C, "ERR_reason_error_string", OPT},
    {C, "ERR_load_ERR_strings", OPT},
    {C, "ERR_load_CRYPTO_strings", OPT},
    {C, "ERR_remove_thread_state", OPT, Slot(&ERR_remove_thread_state)},
    {C, "ERR_remove_state", OPT, Slot(&ERR_remove_state), nullptr, nullptr, kOnlyWithoutThreadState},  // required when ERR_remove_thread_state is absent
    // stacks
    {C, "sk_num", ALL, Slot(&sk_num), nullptr, nullptr, kStack},
    {C, "sk_new", ALL, Slot(&sk_new), nullptr, nullptr, kStack},
    {C, "sk_new_null", ALL, Slot(&sk_new_null), nullptr, nullptr, kStack},
    {C, "sk_free", ALL, Slot(&sk_free), nullptr, nullptr, kStack},
    {C, "sk_push", ALL, Slot(&sk_push), nullptr, nullptr, kStack},
    {C, "sk_dup", ALL, nullptr, nullptr, nullptr, kStack},
    {C, "sk_find", ALL, Slot(&sk_find), nullptr, nullptr, kStack},
    {C, "sk_value", ALL, Slot(&sk_value), nullptr, nullptr, kStack},
    {C, "sk_pop_free", OPT, Slot(&sk_pop_free), nullptr, nullptr, kStack},
    // hmac
    {C, "HMAC_Init_ex", ALL, Slot(&HMAC_Init_ex)},
    {C, "HMAC_Update", ALL, Slot(&HMAC_Update)},
    {C, "HMAC_Final", ALL, Slot(&HMAC_Final)},
    {C, "HMAC_CTX_init", G0, Slot(&HMAC_CTX_init)},
    {C, "HMAC_CTX_cleanup", G0, Slot(&HMAC_CTX_cleanup)},
    {C, "HMAC_CTX_new", OPT, Slot(&HMAC_CTX_new)},
    {C, "HMAC_CTX_free", OPT, Slot(&HMAC_CTX_free)},
    // objects and asn
    {C, "OBJ_obj2nid", ALL, Slot(&OBJ_obj2nid)},
    {C, "OBJ_nid2obj", ALL},
    {C, "OBJ_nid2ln", ALL, Slot(&OBJ_nid2ln)},
    {C, "OBJ_nid2sn", ALL},
    {C, "ASN1_INTEGER_set", ALL},
    {C, "ASN1_INTEGER_get", ALL},
    {C, "ASN1_INTEGER_to_BN", ALL},
    {C, "ASN1_STRING_type_new", ALL},
    {C, "ASN1_STRING_free", ALL},
    {C, "ASN1_dup", ALL, Slot(&ASN1_dup)},
    // single des
    {C, "DES_set_odd_parity", ALL, Slot(&DES_set_odd_parity)},
    {C, "DES_set_key", ALL, Slot(&DES_set_key)},
    {C, "DES_ecb_encrypt", ALL, Slot(&DES_ecb_encrypt)},
    {C, "DES_set_odd_parity", OPT, nullptr, "_ossl_old_des_set_odd_parity"},
    {C, "_ossl_old_des_set_key", OPT},
    {C, "DES_ecb_encrypt", OPT, nullptr, "_ossl_old_des_ecb_encrypt"},
    // fips
    {C, "FIPS_mode_set", OPT, Slot(&FIPS_mode_set)},
    {C, "FIPS_mode", OPT, Slot(&FIPS_mode)},
};

// GValues is indexed like GEntries, so each row's resolved address sits at the same position; rows
// without a Typed slot are reachable only through this array, via EntryValue.
constexpr size_t kEntryCount = std::size(GEntries);
void* GValues[kEntryCount];  // what each entry resolved to

std::mutex GStateLock;  // the folder, the failure list and the handles
// Folder put in front of each file name. It is kept either empty or ending in a slash, so it can
// be concatenated directly; when empty, the bare file name goes to the loader.
String GLibPath;
String GLibVersionText;
// Names that failed, in the order met: a file name from LoadSSLLibraries, or the looked-up names
// from ResolveTable. A non-empty list makes the next LoadSSLLibraries call resolve again instead
// of returning early.
std::vector<String> GFailedLoadList;
TLibHandle GCryptoLib = nullptr;
TLibHandle GSslLib = nullptr;
// The generation the loaded crypto file was chosen for. It only means something while GCryptoLib
// is set, and ResolveTable and SSLLoadedAPIVersion read it.
uint8_t GLoadedGeneration = 2;
// Set by ResolveTable from SSLeay's value; it stays false whenever SSLeay did not resolve.
bool GHMACReturnsStatus = false;

std::mutex GLoadedLock;  // the lock of SSLLibraryLoaded: serialises start-up
// True between a successful OpenSSLStartup and the next OpenSSLShutdown; read and written only
// under GLoadedLock.
bool GLoaded = false;
// OpenSSL_version_num's value, recorded only by generation 1 and 2 start-ups; it is zero otherwise
// and after shutdown.
uint32_t GLibraryVersion = 0;
// Made by OpenSSLStartup and reset by OpenSSLShutdown, so the accessor functions below return
// nullptr outside that window.
std::unique_ptr<std::mutex> GInfoLock, GPasswordLock, GVerifyLock;
std::mutex GLockListLock;
// One mutex per lock number that the generation-0 library asks for through SSLLockingCallback. It
// is sized from CRYPTO_num_locks at start-up and emptied at shutdown.
std::vector<std::unique_ptr<std::mutex>> GLockList;
std::mutex GSharedLock;                 // the two shared objects below
BIO_METHOD* GSocketMethod = nullptr;    // SSLSocketMethodWithoutSignal
X509_STORE* GDefaultRoots = nullptr;    // SSLSharedDefaultRoots

// What a root file was when its store was made.
struct TFileStamp {
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  // Modification time in seconds and nanoseconds, so two writes within one second still differ
  // wherever the file system records finer times.
  int64_t Seconds = 0, Nanoseconds = 0;
  // Compares every field, so replacing the file (new inode), editing it (size or time) or moving
  // it to another device makes SSLAcquireRootStore rebuild the store. A stamp that StampOf never
  // filled keeps its defaults and equals another unfilled one.
  bool operator==(const TFileStamp&) const = default;
};
// A cached root store keyed by the file and folders it was loaded from, together with the file's
// stamp at load time.
struct TRootStore {
  String File, Dirs;
  TFileStamp Stamp;
  X509_STORE* Store;  // one reference of the list's own
};
// At most this many stores are cached; adding one more frees the least recently used store, which
// sits at the front.
constexpr size_t kRootStoresKept = 8;
std::mutex GRootStoresLock;          // GRootStores
std::vector<TRootStore> GRootStores;  // SSLAcquireRootStore's, the most recently used last
// A cached context keyed by the caller's string alone; whatever AMake built for that key is handed
// out until it is evicted or freed at shutdown.
struct TSharedContext {
  std::string Key;
  SSL_CTX* Context;  // one reference of the list's own
};
// The same limit of eight, with the same front-first eviction, applies to shared contexts.
constexpr size_t kSharedContextsKept = 8;
std::mutex GSharedContextsLock;                // GSharedContexts
std::vector<TSharedContext> GSharedContexts;  // SSLAcquireSharedContext's, the most recently used last

constexpr int kBioTypeSocket = 5 | 0x0400 | 0x0100;  // a source and sink on a descriptor
// BIO control and flag values that SendWithoutSignal passes to the library unchanged, so they must
// equal the library's own definitions.
constexpr int kBioCtrlGetFd = 105;
constexpr int kBioFlagsWrite = 0x02;
constexpr int kBioFlagsReadWriteSpecial = 0x07;
constexpr int kBioFlagsShouldRetry = 0x08;

// The write of SSLSocketMethodWithoutSignal: the library's socket write but for the
// flag.
int SendWithoutSignal(BIO* ABio, const char* AData, int ALength) {
  // Asks the BIO for its descriptor through the library's control call, so the socket BIO's own
  // create, ctrl and destroy keep owning the descriptor.
  const int fd = static_cast<int>(BIO_ctrl(ABio, kBioCtrlGetFd, 0, nullptr));
  // Clears the retry and read/write-special flags first, so a retry state left from an earlier
  // call cannot be mistaken for this one's.
  BIO_clear_flags(ABio, kBioFlagsReadWriteSpecial | kBioFlagsShouldRetry);
  // MSG_NOSIGNAL makes a write to a peer that has closed fail with EPIPE instead of raising
  // SIGPIPE, whose default action ends the process.
  const ssize_t sent = ::send(fd, AData, static_cast<size_t>(ALength), MSG_NOSIGNAL);
  // A non-fatal errno such as EAGAIN marks the BIO as wanting a write retry, so the SSL layer
  // treats the failure as retryable; a fatal error leaves the flags clear and the failure stands.
  if (sent < 0 && BIO_sock_non_fatal_error(errno)) BIO_set_flags(ABio, kBioFlagsWrite | kBioFlagsShouldRetry);
  // Passes through -1 on failure or the byte count sent; the count cannot exceed int's range
  // because ALength is an int.
  return static_cast<int>(sent);
}

// Frees what the two shared-object functions made, before the files go.
void FreeSharedObjects() {
  // Holds GSharedLock, then GSharedContextsLock, then GRootStoresLock; any path that takes more
  // than one of these must nest them in this order. It runs before UnloadSSLLibraries because the
  // free calls go through entries that unloading clears.
  std::lock_guard<std::mutex> guard(GSharedLock);
  if (GSocketMethod) BIO_meth_free(GSocketMethod);
  GSocketMethod = nullptr;
  if (GDefaultRoots) X509_STORE_free(GDefaultRoots);
  GDefaultRoots = nullptr;
  {
    std::lock_guard<std::mutex> contexts(GSharedContextsLock);
    // Each cached context and store carries one reference owned by the list, and only that
    // reference is dropped here.
    for (const TSharedContext& c : GSharedContexts) SSL_CTX_free(c.Context);
    GSharedContexts.clear();
  }
  std::lock_guard<std::mutex> stores(GRootStoresLock);
  for (const TRootStore& r : GRootStores) X509_STORE_free(r.Store);
  GRootStores.clear();
}

// Maps a generation to the crypto file's versioned name; any value above 1 picks the 3.x name, and
// SslFileName below does the same for the ssl file.
const char* CryptoFileName(uint8_t AGeneration) {
  switch (AGeneration) {
    case 0: return "libcrypto.so.1.0.0";
    case 1: return "libcrypto.so.1.1";
    default: return "libcrypto.so.3";
  }
}

const char* SslFileName(uint8_t AGeneration) {
  switch (AGeneration) {
    case 0: return "libssl.so.1.0.0";
    case 1: return "libssl.so.1.1";
    default: return "libssl.so.3";
  }
}

// Tried when the versioned ssl file cannot be loaded; the crypto file has no such fallback.
constexpr char kSecondSslFileName[] = "libssl.so";

// Keeps generations in 0..2: for example 7 becomes 2, while 1 stays 1.
uint8_t ClampGeneration(uint8_t AValue) { return AValue > 2 ? 2 : AValue; }

// The name an entry is looked up under in a generation.
std::string LookupName(const TSSLEntry& AEntry, uint8_t AGeneration) {
  // The generation-2 rename takes precedence over the stack prefix. For example, EVP_MD_size is
  // looked up as EVP_MD_get_size when generation 2 is loaded and as EVP_MD_size otherwise.
  if (AGeneration == 2 && AEntry.Generation2) return AEntry.Generation2;
  // For example, sk_num becomes OPENSSL_sk_num in generations 1 and 2 but stays sk_num in
  // generation 0.
  if ((AEntry.Flags & kStack) && AGeneration >= 1) return std::string("OPENSSL_") + AEntry.Name;
  return AEntry.Name;
}

// Tests bit AGeneration of the mask. G01 is 0b011, so the row is required in generations 0 and 1
// but not 2; OPT gives false in every generation.
bool RequiredIn(const TSSLEntry& AEntry, uint8_t AGeneration) { return (AEntry.Required >> AGeneration) & 1; }

// The platform's loader, with the floating-point environment kept as it was: a
// library's start-up code may change the control word or leave exceptions pending.
TLibHandle LoadOneFile(const String& AFileName) {
  std::fenv_t env;
  std::fegetenv(&env);
  TLibHandle h = LoadDynLibrary(AFileName);
  std::fesetenv(&env);
  // Then clears every pending floating-point exception flag, including any that were already set
  // before the load.
  std::feclearexcept(FE_ALL_EXCEPT);
  return h;
}

// Linear search by base name, not by looked-up name. It returns kEntryCount when the name is
// absent, and the first row when a name appears twice, as DES_set_odd_parity and DES_ecb_encrypt
// each do.
size_t EntryIndex(const char* AName) {
  for (size_t i = 0; i < kEntryCount; ++i)
    if (std::strcmp(GEntries[i].Name, AName) == 0) return i;
  return kEntryCount;
}

// Gives nullptr both for a name the table lacks and for a row that did not resolve.
void* EntryValue(const char* AName) {
  const size_t i = EntryIndex(AName);
  return i < kEntryCount ? GValues[i] : nullptr;
}

// Casts the resolved address to the caller's function type. The caller must supply the row's true
// signature, since the cast checks nothing.
template <class TFunc>
TFunc EntryAs(const char* AName) {
  return reinterpret_cast<TFunc>(EntryValue(AName));
}

// Nulls both the value array and every typed slot, so after unloading no function pointer still
// points into a freed library.
void ClearTable() {
  for (size_t i = 0; i < kEntryCount; ++i) {
    GValues[i] = nullptr;
    if (GEntries[i].Typed) *GEntries[i].Typed = nullptr;
  }
}

// Runs with GStateLock held by LoadSSLLibraries. Each row is looked up in the library its Lib
// names, under the name LookupName gives for the loaded generation, and then under its Second
// name. The result goes to GValues and to the typed slot, and a missing required row adds its
// looked-up name to GFailedLoadList.
void ResolveTable() {
  const uint8_t gen = GLoadedGeneration;
  bool threadStateFound = false;
  for (size_t i = 0; i < kEntryCount; ++i) {
    const TSSLEntry& e = GEntries[i];
    bool required = RequiredIn(e, gen);
    void* p = nullptr;
    const std::string name = LookupName(e, gen);
    // ERR_remove_state is looked up only when ERR_remove_thread_state was not found. The table
    // lists ERR_remove_thread_state first, so threadStateFound is settled by the time this row
    // comes; with the rows swapped, ERR_remove_state would always be looked up and required.
    if (e.Flags & kOnlyWithoutThreadState) {
      if (!threadStateFound) {
        required = true;
        p = GetDynProc(e.Lib == S ? GSslLib : GCryptoLib, name.c_str());
      }
    } else {
      TLibHandle lib = e.Lib == S ? GSslLib : GCryptoLib;
      p = GetDynProc(lib, name.c_str());
      if (!p && e.Second) p = GetDynProc(lib, e.Second);
      // Records whether the newer thread-state call exists, for the flagged row that follows it.
      if (std::strcmp(e.Name, "ERR_remove_thread_state") == 0) threadStateFound = p != nullptr;
    }
    GValues[i] = p;
    if (e.Typed) *e.Typed = p;
    // The failure names the primary looked-up name, even when a Second name was also tried.
    if (!p && required) GFailedLoadList.push_back(FromUtf8(name));
  }
  // The HMAC entries of the 1.0 API return a status; earlier ones return nothing.
  GHMACReturnsStatus = false;
  if (SSLeay) {
    const unsigned long v = SSLeay();
    // True for SSLeay values from 0x10000000 up to but excluding 0x20000000; when SSLeay did not
    // resolve, the flag stays false.
    GHMACReturnsStatus = v >= 0x10000000UL && v < 0x20000000UL;
  }
}

// Decides whether GetSSLLoadFailures must quote an item: a control character, space, comma, double
// quote or DEL forces quotes, and an empty item is written bare.
bool NeedsQuotes(const String& AItem) {
  if (AItem.empty()) return false;
  for (char16_t c : AItem)
    if (c <= u' ' || c == u',' || c == u'"' || c == 0x7F) return true;
  return false;
}

}  // namespace

// ---- Folder and report ---------------------------------------------------------------------

void SetSSLLibPath(const String& APath) {
  // Stores the folder with a trailing slash, so /opt/ssl and /opt/ssl/ both become /opt/ssl/, and
  // an empty path clears it. Only loads made afterwards see the change.
  std::lock_guard<std::mutex> guard(GStateLock);
  if (APath.empty())
    GLibPath.clear();
  else
    GLibPath = APath.back() == u'/' ? APath : APath + u"/";
}

String GetSSLLibPath() {
  std::lock_guard<std::mutex> guard(GStateLock);
  return GLibPath;
}

String GetSSLLibVersionText() {
  std::lock_guard<std::mutex> guard(GStateLock);
  return GLibVersionText;
}

// Reads the /proc/self/exe link and keeps everything up to and including the last slash, so
// /usr/local/bin/app gives /usr/local/bin/. An unreadable link, or a path without a slash, gives
// an empty string.
String ProgramFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return String();
  String s = FromUtf8(exe.string());
  const auto slash = s.rfind(u'/');
  return slash == String::npos ? String() : s.substr(0, slash + 1);
}

// Returns a copy, so the caller can read it while another thread reloads.
std::vector<String> SSLFailedLoadList() {
  std::lock_guard<std::mutex> guard(GStateLock);
  return GFailedLoadList;
}

// Joins the failures with commas and quotes items CSV-style: the item a,b is written "a,b", and an
// embedded quote is doubled, so x"y becomes "x""y". An empty list gives an empty string.
String GetSSLLoadFailures() {
  std::lock_guard<std::mutex> guard(GStateLock);
  String out;
  for (size_t i = 0; i < GFailedLoadList.size(); ++i) {
    if (i > 0) out += u',';
    const String& item = GFailedLoadList[i];
    if (NeedsQuotes(item)) {
      out += u'"';
      for (char16_t c : item) {
        if (c == u'"') out += u'"';
        out += c;
      }
      out += u'"';
    } else {
      out += item;
    }
  }
  return out;
}

// The handle is null when nothing is loaded, and UnloadSSLLibraries may free it at any time after
// it is returned.
TLibHandle GetSSLCryptoLibrary() {
  std::lock_guard<std::mutex> guard(GStateLock);
  return GCryptoLib;
}

TLibHandle GetSSLLibrary() {
  std::lock_guard<std::mutex> guard(GStateLock);
  return GSslLib;
}

// Looks up by base name, so a row resolved under its generation-2 or Second name is still found by
// its base name.
void* GetSSLEntry(const char* AName) { return EntryValue(AName); }

// Lists the names that every row of one library would be looked up under in a generation, required
// or not. Rows sharing a base name appear twice, and the current load state plays no part.
std::vector<std::string> SSLTableNames(uint8_t AGeneration, bool ASslLibrary) {
  std::vector<std::string> out;
  for (const TSSLEntry& e : GEntries)
    if ((e.Lib == S) == ASslLibrary) out.push_back(LookupName(e, ClampGeneration(AGeneration)));
  return out;
}

// Also includes rows flagged kOnlyWithoutThreadState whatever their mask, since ResolveTable makes
// them required whenever ERR_remove_thread_state is missing. For generation 0 the list holds
// SSLeay but not OpenSSL_version_num.
std::vector<std::string> SSLRequiredNames(uint8_t AGeneration, bool ASslLibrary) {
  const uint8_t gen = ClampGeneration(AGeneration);
  std::vector<std::string> out;
  for (const TSSLEntry& e : GEntries)
    if ((e.Lib == S) == ASslLibrary && (RequiredIn(e, gen) || (e.Flags & kOnlyWithoutThreadState)))
      out.push_back(LookupName(e, gen));
  return out;
}

// While the crypto file is loaded, this is the generation it was loaded for. Otherwise it is the
// clamped request a load would use, so the value can change across a load if OpenSSLAPIVersion was
// altered meanwhile.
uint8_t SSLLoadedAPIVersion() {
  std::lock_guard<std::mutex> guard(GStateLock);
  return GCryptoLib ? GLoadedGeneration : ClampGeneration(OpenSSLAPIVersion);
}

// Read without a lock; it is zero unless OpenSSLStartup ran for generation 1 or 2.
uint32_t SSLLibraryVersion() { return GLibraryVersion; }

// Read without a lock, and meaningful only after a load has run ResolveTable.
bool SSLHMACReturnsStatus() { return GHMACReturnsStatus; }

// ---- Loading -----------------------------------------------------------------------------------

bool LoadSSLLibraries() {
  // Returns early only when both files are loaded and the last resolution had no failures.
  // Otherwise it clears the list and retries whatever is missing, keeping a file that is already
  // loaded.
  std::lock_guard<std::mutex> guard(GStateLock);
  if (GCryptoLib && GSslLib && GFailedLoadList.empty()) return true;
  GFailedLoadList.clear();
  if (!GCryptoLib) {
    // The generation is fixed when the crypto file loads and kept until it is unloaded, so the ssl
    // file and the table follow it even if OpenSSLAPIVersion changes later.
    const uint8_t gen = ClampGeneration(OpenSSLAPIVersion);
    const String name = GLibPath + FromUtf8(CryptoFileName(gen));
    GCryptoLib = LoadOneFile(name);
    if (!GCryptoLib) {
      // A failure here stops before the ssl file is tried, leaving exactly one entry on the list.
      GFailedLoadList.push_back(Format(RSOSSLFailedToLoad, {name}));
      return false;
    }
    GLoadedGeneration = gen;
  }
  if (!GSslLib) {
    const String first = GLibPath + FromUtf8(SslFileName(GLoadedGeneration));
    GSslLib = LoadOneFile(first);
    // Falls back to the unversioned ssl name in the same folder; if both attempts fail, the
    // message names the versioned file.
    if (!GSslLib) GSslLib = LoadOneFile(GLibPath + FromUtf8(kSecondSslFileName));
    if (!GSslLib) {
      GFailedLoadList.push_back(Format(RSOSSLFailedToLoad, {first}));
      return false;
    }
  }
  // Resolution runs again on every call that gets this far, overwriting every slot and appending
  // each required name that is still missing.
  ResolveTable();
  return GFailedLoadList.empty();
}

void UnloadSSLLibraries() {
  // The cleanup calls run before the files are freed because they execute library code, and each
  // runs only if it resolved. The direct free of the compression-method stack applies only to one
  // exact SSLeay value, and only when the dedicated free call is absent.
  std::lock_guard<std::mutex> guard(GStateLock);
  if (GSslLib) {
    if (SSL_COMP_free_compression_methods) {
      SSL_COMP_free_compression_methods();
    } else if (SSLeay && SSLeay() == 0x0090801FUL && SSL_COMP_get_compression_methods && sk_pop_free &&
               CRYPTO_free) {
      // The library's own free has the 1.0 form here: it takes the block alone.
      sk_pop_free(SSL_COMP_get_compression_methods(),
                  reinterpret_cast<TStackItemFree>(reinterpret_cast<void*>(CRYPTO_free)));
    }
    if (CRYPTO_cleanup_all_ex_data) CRYPTO_cleanup_all_ex_data();
    if (ERR_free_strings) ERR_free_strings();
    // The thread-state form is preferred; ERR_remove_state serves only when the newer call did not
    // resolve.
    if (ERR_remove_thread_state)
      ERR_remove_thread_state(nullptr);
    else if (ERR_remove_state)
      ERR_remove_state(0);
    if (EVP_cleanup) EVP_cleanup();
    // The ssl file is freed before the crypto file it is linked against.
    FreeDynLibrary(GSslLib);
    GSslLib = nullptr;
  }
  if (GCryptoLib) {
    FreeDynLibrary(GCryptoLib);
    GCryptoLib = nullptr;
  }
  // Runs even when nothing was loaded, leaving every slot null.
  ClearTable();
}

// ---- Start-up and shutdown -------------------------------------------------------------------

bool OpenSSLStartup() {
  // GLoadedLock serialises start-up and shutdown. The nested LoadSSLLibraries takes GStateLock
  // inside it, so no code may take these two locks in the other order.
  std::lock_guard<std::mutex> guard(GLoadedLock);
  if (GLoaded) return true;
  if (!LoadSSLLibraries()) return false;
  // Generation 0 needs explicit registration of algorithms and error strings, library
  // initialisation and a locking callback; later generations skip all of that.
  if (SSLLoadedAPIVersion() == 0) {
    OpenSSL_add_all_ciphers();
    OpenSSL_add_all_digests();
    if (RAND_screen) RAND_screen();
    SSL_load_error_strings();
    // A failed init returns false with the libraries still loaded and GLoaded false. The next call
    // then loads nothing new and only retries the initialisation.
    if (SSL_library_init() <= 0) return false;
    GInfoLock = std::make_unique<std::mutex>();
    GPasswordLock = std::make_unique<std::mutex>();
    GVerifyLock = std::make_unique<std::mutex>();
    {
      std::lock_guard<std::mutex> list(GLockListLock);
      GLockList.clear();
      // The mutex list is filled before the callback is installed, so every lock number below
      // CRYPTO_num_locks already has a mutex when the library first asks.
      const int n = CRYPTO_num_locks();
      for (int i = 0; i < n; ++i) GLockList.push_back(std::make_unique<std::mutex>());
    }
    CRYPTO_set_locking_callback(SSLLockingCallback);
  } else {
    GInfoLock = std::make_unique<std::mutex>();
    GPasswordLock = std::make_unique<std::mutex>();
    GVerifyLock = std::make_unique<std::mutex>();
    // Generation 0 never records a version number, so SSLLibraryVersion stays 0 there.
    GLibraryVersion = static_cast<uint32_t>(OpenSSL_version_num());
  }
  GLoaded = true;
  return true;
}

// Builds once, under GSharedLock, a socket BIO method whose write is SendWithoutSignal and whose
// read, ctrl, create and destroy are copied from BIO_s_socket. It returns the cached method, or
// nullptr when an entry is missing or building failed, in which case a later call tries again. No
// reference is added for the caller; FreeSharedObjects alone frees it.
BIO_METHOD* SSLSocketMethodWithoutSignal() {
  std::lock_guard<std::mutex> guard(GSharedLock);
  if (GSocketMethod || !BIO_s_socket || !BIO_meth_new || !BIO_meth_free || !BIO_meth_set_write ||
      !BIO_meth_get_read || !BIO_meth_set_read || !BIO_meth_get_ctrl || !BIO_meth_set_ctrl || !BIO_meth_get_create ||
      !BIO_meth_set_create || !BIO_meth_get_destroy || !BIO_meth_set_destroy || !BIO_set_flags || !BIO_clear_flags ||
      !BIO_sock_non_fatal_error || !SSL_set_bio)
    return GSocketMethod;
  // Everything but the write is the library's own socket BIO.
  const BIO_METHOD* socket = BIO_s_socket();
  BIO_METHOD* method = BIO_meth_new(kBioTypeSocket, "socket without SIGPIPE");
  // Every setter must report 1; if any fails, the half-built method is freed and nothing is
  // cached.
  if (method && BIO_meth_set_write(method, SendWithoutSignal) == 1 &&
      BIO_meth_set_read(method, BIO_meth_get_read(socket)) == 1 &&
      BIO_meth_set_ctrl(method, BIO_meth_get_ctrl(socket)) == 1 &&
      BIO_meth_set_create(method, BIO_meth_get_create(socket)) == 1 &&
      BIO_meth_set_destroy(method, BIO_meth_get_destroy(socket)) == 1) {
    GSocketMethod = method;
  } else if (method) {
    BIO_meth_free(method);
  }
  return GSocketMethod;
}

// Builds once a store filled by SSLAddSystemRoots and caches it. It returns nullptr when any
// listed entry is missing or the fill does not report 1, and a later call tries again. No
// reference is added for the caller; FreeSharedObjects releases the cached one.
X509_STORE* SSLSharedDefaultRoots() {
  std::lock_guard<std::mutex> guard(GSharedLock);
  if (GDefaultRoots || !X509_STORE_new || !X509_STORE_free || !X509_STORE_up_ref || !X509_STORE_set_default_paths ||
      !SSL_CTX_set_cert_store)
    return GDefaultRoots;
  X509_STORE* store = X509_STORE_new();
  if (store && SSLAddSystemRoots(store) == 1) {
    GDefaultRoots = store;
  } else if (store) {
    // A failed fill frees the new store, so nothing partial is cached.
    X509_STORE_free(store);
  }
  return GDefaultRoots;
}

namespace {

// Calls the library function that names an environment variable and then reads that variable. A
// null function, an unset variable or an empty value all give nullptr.
const char* NonEmptyVariable(const char* (*AName)()) {
  const char* name = AName ? AName() : nullptr;
  const char* value = name ? std::getenv(name) : nullptr;
  return value && *value ? value : nullptr;
}

// Resolves both paths through symlinks and compares the file's parent with the folder, so a bundle
// reached through a link into the folder still counts. If either path cannot be resolved, the
// answer is false.
bool FileInFolder(const char* AFile, const char* AFolder) {
  std::error_code failed;
  const std::filesystem::path file = std::filesystem::canonical(AFile, failed);
  if (failed) return false;
  const std::filesystem::path folder = std::filesystem::canonical(AFolder, failed);
  return !failed && file.parent_path() == folder;
}

// Fills VStamp from stat on the UTF-8 path; a missing or unreadable file returns false and leaves
// VStamp as it was.
bool StampOf(const String& AFile, TFileStamp& VStamp) {
  struct stat s {};
  if (::stat(ToUtf8(AFile).c_str(), &s) != 0) return false;
  VStamp = {s.st_dev, s.st_ino, s.st_size, s.st_mtim.tv_sec, s.st_mtim.tv_nsec};
  return true;
}

}  // namespace

// Uses the library's default paths unless the certificate bundle sits directly in the system
// certificate folder. The bundle is the environment's override if set, else the built-in file
// name. In that case only folders are loaded, with the environment's folders put before the system
// folder: folders /a:/b and system folder /c give /a:/b:/c. The library call's result, 1 on
// success, is returned.
int SSLAddSystemRoots(X509_STORE* AStore) {
  const char* systemFolder = X509_get_default_cert_dir ? X509_get_default_cert_dir() : nullptr;
  const char* bundle = NonEmptyVariable(X509_get_default_cert_file_env);
  if (!systemFolder || !X509_get_default_cert_dir_env ||
      !FileInFolder(bundle ? bundle : X509_get_default_cert_file(), systemFolder))
    return X509_STORE_set_default_paths(AStore);
  // The folders of the environment replace the system's folder, not its bundle.
  const char* folders = NonEmptyVariable(X509_get_default_cert_dir_env);
  const std::string lookIn = folders ? std::string(folders) + ':' + systemFolder : std::string(systemFolder);
  // The null file argument means no bundle file is read here, only the folder list.
  return X509_STORE_load_locations(AStore, nullptr, lookIn.c_str());
}

// Returns a store for AFile and ADirs carrying one reference for the caller, either built by ALoad
// or taken from the cache of eight, most recently used last. A cached store is reused only while
// the file's stamp is unchanged; otherwise the cache's reference is dropped and the store
// reloaded. An empty AFile is not stamped, and a file that cannot be stat'ed gives nullptr.
X509_STORE* SSLAcquireRootStore(const String& AFile, const String& ADirs, TSSLRootsLoader ALoad) {
  TFileStamp stamp;
  if (!X509_STORE_new || !X509_STORE_free || !X509_STORE_up_ref || !X509_STORE_set_default_paths ||
      !SSL_CTX_set_cert_store || (!AFile.empty() && !StampOf(AFile, stamp)))
    return nullptr;
  std::lock_guard<std::mutex> guard(GRootStoresLock);
  auto found = std::find_if(GRootStores.begin(), GRootStores.end(),
                            [&](const TRootStore& r) { return r.File == AFile && r.Dirs == ADirs; });
  // A hit moves the entry to the back: with [A, B, C] and B found, the list becomes [A, C, B].
  if (found != GRootStores.end() && found->Stamp == stamp) {
    std::rotate(found, found + 1, GRootStores.end());
  } else {
    if (found != GRootStores.end()) {
      // Dropping the cache's reference to a stale store leaves any references that callers still
      // hold untouched.
      X509_STORE_free(found->Store);
      GRootStores.erase(found);
    }
    X509_STORE* store = X509_STORE_new();
    // A failed load frees the new store and clears the error queue, so the failure leaves nothing
    // for later error checks to pick up.
    if (!store || !ALoad(store, AFile, ADirs)) {
      if (store) X509_STORE_free(store);
      ERR_clear_error();
      return nullptr;
    }
    // Eviction drops the list's reference to the front, least recently used, store before the new
    // one is appended.
    if (GRootStores.size() == kRootStoresKept) {
      X509_STORE_free(GRootStores.front().Store);
      GRootStores.erase(GRootStores.begin());
    }
    GRootStores.push_back({AFile, ADirs, stamp, store});
  }
  X509_STORE* store = GRootStores.back().Store;
  // The caller owns the added reference. If up_ref fails, nullptr is returned while the cache
  // keeps its store.
  return X509_STORE_up_ref(store) == 1 ? store : nullptr;
}

// Returns the context cached for AKey, or one made by AMake, with one reference added for the
// caller, who releases it with SSL_CTX_free. AMake runs while GSharedContextsLock is held, so it
// must not call this function again. Without SSL_CTX_up_ref the function returns nullptr and
// caches nothing.
SSL_CTX* SSLAcquireSharedContext(const std::string& AKey, const std::function<SSL_CTX*()>& AMake) {
  if (!SSL_CTX_up_ref) return nullptr;
  std::lock_guard<std::mutex> guard(GSharedContextsLock);
  auto found = std::find_if(GSharedContexts.begin(), GSharedContexts.end(),
                            [&](const TSharedContext& c) { return c.Key == AKey; });
  if (found != GSharedContexts.end()) {
    std::rotate(found, found + 1, GSharedContexts.end());
  } else {
    SSL_CTX* context = AMake();
    // With eight contexts kept, the front one, the least recently used, loses the list's reference
    // before the new one is appended.
    if (GSharedContexts.size() == kSharedContextsKept) {
      SSL_CTX_free(GSharedContexts.front().Context);
      GSharedContexts.erase(GSharedContexts.begin());
    }
    GSharedContexts.push_back({AKey, context});
  }
  SSL_CTX* context = GSharedContexts.back().Context;
  SSL_CTX_up_ref(context);
  return context;
}

// Frees the shared objects first, removes the locking callback and calls RAND_cleanup, and then
// unloads the libraries and drops the locks. It takes GLoadedLock like OpenSSLStartup and also
// works when nothing was started. A later OpenSSLStartup loads everything afresh.
void OpenSSLShutdown() {
  std::lock_guard<std::mutex> guard(GLoadedLock);
  FreeSharedObjects();
  if (CRYPTO_set_locking_callback) CRYPTO_set_locking_callback(nullptr);
  if (RAND_cleanup) RAND_cleanup();
  UnloadSSLLibraries();
  GInfoLock.reset();
  GPasswordLock.reset();
  GVerifyLock.reset();
  {
    std::lock_guard<std::mutex> list(GLockListLock);
    GLockList.clear();
  }
  GLibraryVersion = 0;
  GLoaded = false;
}

// Takes the same lock as start-up and shutdown, so it waits for one that is in progress.
bool SSLLibraryLoaded() {
  std::lock_guard<std::mutex> guard(GLoadedLock);
  return GLoaded;
}

// These give nullptr before OpenSSLStartup and after OpenSSLShutdown, and a pointer they return is
// invalid after the next shutdown.
std::mutex* SSLInfoCallbackLock() { return GInfoLock.get(); }
std::mutex* SSLPasswordCallbackLock() { return GPasswordLock.get(); }
std::mutex* SSLVerifyCallbackLock() { return GVerifyLock.get(); }

size_t SSLLockCount() {
  std::lock_guard<std::mutex> list(GLockListLock);
  return GLockList.size();
}

// The generation-0 locking callback: lock number n indexes GLockList, and the lowest bit of mode
// set means lock, clear means unlock. An out-of-range n is ignored. The list lock is released
// before the chosen mutex is taken, so a thread waiting on one lock does not block lookups of the
// others.
extern "C" void SSLLockingCallback(int mode, int n, const char*, int) {
  std::mutex* lock = nullptr;
  {
    std::lock_guard<std::mutex> list(GLockListLock);
    if (n >= 0 && static_cast<size_t>(n) < GLockList.size()) lock = GLockList[static_cast<size_t>(n)].get();
  }
  if (!lock) return;
  if (mode & 1)
    lock->lock();
  else
    lock->unlock();
}

// ---- Availability -----------------------------------------------------------------------------

bool IsOpenSSL_SSLv2_Available() { return SSLv2_method && SSLv2_server_method && SSLv2_client_method; }
// Each protocol counts as available only when its generic, server and client methods all resolved.
// All of them are optional rows, so a missing one simply gives false.
bool IsOpenSSL_SSLv3_Available() { return SSLv3_method && SSLv3_server_method && SSLv3_client_method; }
bool IsOpenSSL_TLSv1_0_Available() { return TLSv1_method && TLSv1_server_method && TLSv1_client_method; }
bool IsOpenSSL_TLSv1_1_Available() { return TLSv1_1_method && TLSv1_1_server_method && TLSv1_1_client_method; }
bool IsOpenSSL_TLSv1_2_Available() { return TLSv1_2_method && TLSv1_2_server_method && TLSv1_2_client_method; }
// Decided by the generation chosen at load, not by any version query.
bool IsOpenSSL_1x_OrLater() { return SSLLoadedAPIVersion() >= 1; }

// ---- Macro helpers ------------------------------------------------------------------------------

namespace {
// Control codes passed to SSL_CTX_ctrl, SSL_ctrl and BIO_ctrl where the library's headers use
// macros; their values must equal the library's.
constexpr int SSL_CTRL_SET_TMP_DH = 3;
constexpr int SSL_CTRL_OPTIONS = 32;
constexpr int SSL_CTRL_MODE = 33;
constexpr int SSL_CTRL_SET_TLSEXT_HOSTNAME = 55;
constexpr int SSL_CTRL_CLEAR_OPTIONS = 77;
constexpr int SSL_CTRL_CHAIN = 88;
constexpr int SSL_CTRL_CHAIN_CERT = 89;
constexpr int SSL_CTRL_SET_ECDH_AUTO = 94;
constexpr int SSL_CTRL_SET_MIN_PROTO_VERSION = 123;
constexpr int SSL_CTRL_SET_MAX_PROTO_VERSION = 124;
constexpr int SSL_CTRL_GET_MIN_PROTO_VERSION = 130;
constexpr int SSL_CTRL_GET_MAX_PROTO_VERSION = 131;
constexpr int BIO_CTRL_INFO = 3;
constexpr int BIO_CTRL_PENDING = 10;
using TOptionsFunc = unsigned long (*)(SSL_CTX*, unsigned long);
using TGetOptionsFunc = unsigned long (*)(const SSL_CTX*);
}  // namespace

// From the 1.1 API on the options are set through functions; the control codes of the
// 1.0 API are no longer understood there.
long SSL_CTX_set_options(SSL_CTX* ctx, long options) {
  // Looked up by name on every call, since this row has no typed slot, and the unsigned result is
  // cast back to long.
  if (auto f = EntryAs<TOptionsFunc>("SSL_CTX_set_options")) return static_cast<long>(f(ctx, options));
  return SSL_CTX_ctrl(ctx, SSL_CTRL_OPTIONS, options, nullptr);
}

long SSL_CTX_clear_options(SSL_CTX* ctx, long options) {
  if (auto f = EntryAs<TOptionsFunc>("SSL_CTX_clear_options")) return static_cast<long>(f(ctx, options));
  return SSL_CTX_ctrl(ctx, SSL_CTRL_CLEAR_OPTIONS, options, nullptr);
}

long SSL_CTX_get_options(SSL_CTX* ctx) {
  if (auto f = EntryAs<TGetOptionsFunc>("SSL_CTX_get_options")) return static_cast<long>(f(ctx));
  // Passing 0 with the options code reads the current options without adding any.
  return SSL_CTX_ctrl(ctx, SSL_CTRL_OPTIONS, 0, nullptr);
}

long SSL_CTX_set_mode(SSL_CTX* ctx, long mode) { return SSL_CTX_ctrl(ctx, SSL_CTRL_MODE, mode, nullptr); }
long SSL_CTX_set_min_proto_version(SSL_CTX* ctx, long version) {
  return SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, version, nullptr);
}
long SSL_CTX_set_max_proto_version(SSL_CTX* ctx, long version) {
  return SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MAX_PROTO_VERSION, version, nullptr);
}
long SSL_CTX_get_min_proto_version(SSL_CTX* ctx) {
  return SSL_CTX_ctrl(ctx, SSL_CTRL_GET_MIN_PROTO_VERSION, 0, nullptr);
}
long SSL_CTX_get_max_proto_version(SSL_CTX* ctx) {
  return SSL_CTX_ctrl(ctx, SSL_CTRL_GET_MAX_PROTO_VERSION, 0, nullptr);
}
// The DH object travels as the pointer argument, with a zero number argument.
long SSL_CTX_set_tmp_dh(SSL_CTX* ctx, DH* dh) { return SSL_CTX_ctrl(ctx, SSL_CTRL_SET_TMP_DH, 0, dh); }
long SSL_CTX_set_ecdh_auto(SSL_CTX* ctx, long onoff) {
  return SSL_CTX_ctrl(ctx, SSL_CTRL_SET_ECDH_AUTO, onoff, nullptr);
}
long SSL_CTX_add0_chain_cert(SSL_CTX* ctx, X509* cert) { return SSL_CTX_ctrl(ctx, SSL_CTRL_CHAIN_CERT, 0, cert); }
long SSL_CTX_clear_chain_certs(SSL_CTX* ctx) { return SSL_CTX_ctrl(ctx, SSL_CTRL_CHAIN, 0, nullptr); }

// The UTF-8 copy exists only for the duration of the call.
long SSL_set_tlsext_host_name(SSL* ssl, const String& AName) {
  std::string name = ToUtf8(AName);
  return SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, 0, name.data());
}

// Through BIO_CTRL_INFO, *out receives a pointer into the memory BIO's own buffer and the return
// value is its length; the data stays owned by the BIO.
long BIO_get_mem_data(BIO* bio, char** out) { return BIO_ctrl(bio, BIO_CTRL_INFO, 0, out); }
long BIO_ctrl_pending(BIO* bio) { return BIO_ctrl(bio, BIO_CTRL_PENDING, 0, nullptr); }
// Application data uses ex-data index 0, both on the SSL object and on the store context.
int SSL_set_app_data(SSL* ssl, void* p) { return SSL_set_ex_data(ssl, 0, p); }
void* SSL_get_app_data(const SSL* ssl) { return SSL_get_ex_data(ssl, 0); }
void* X509_STORE_CTX_get_app_data(const X509_STORE_CTX* ctx) { return X509_STORE_CTX_get_ex_data(ctx, 0); }
// Returns 0 when X509_LOOKUP_ctrl did not resolve.
int X509_LOOKUP_load_file(X509_LOOKUP* lookup, const char* file, long type) {
  return X509_LOOKUP_ctrl ? X509_LOOKUP_ctrl(lookup, 1, file, type, nullptr) : 0;
}

// Copies a name by encoding it with i2d_X509_NAME and decoding the bytes back with d2i_X509_NAME
// through ASN1_dup. A missing entry or a null name gives nullptr, and the caller frees the copy.
X509_NAME* X509_NAME_dup(const X509_NAME* name) {
  auto i2d = EntryAs<Ti2d_of_void*>("i2d_X509_NAME");
  auto d2i = EntryAs<Td2i_of_void*>("d2i_X509_NAME");
  if (!ASN1_dup || !i2d || !d2i || !name) return nullptr;
  return static_cast<X509_NAME*>(ASN1_dup(i2d, d2i, name));
}

void* OPENSSL_malloc(size_t n) { return CRYPTO_malloc(n, "", 0); }

// Example: in generation 2 the code 0x0A00010B gives library 20 and reason 0x10B; in older
// generations 0x1408F10B gives library 20 and reason 0x10B. Library 20 is the value SSLerr passes.
int ERR_GET_LIB(uint32_t code) {
  // The 3.x API packs the library into bits 23 to 30 and the reason into bits 0 to 22.
  return SSLLoadedAPIVersion() >= 2 ? static_cast<int>((code >> 23) & 0xFF) : static_cast<int>(code >> 24);
}

int ERR_GET_REASON(uint32_t code) {
  return SSLLoadedAPIVersion() >= 2 ? static_cast<int>(code & 0x7FFFFF) : static_cast<int>(code & 0xFFF);
}

void SSLPutError(int ALib, int AFunction, int AReason) {
  if (SSLLoadedAPIVersion() >= 2) {
    if (ERR_new && ERR_set_debug && ERR_set_error) {
      ERR_new();
      ERR_set_debug(nullptr, 0, nullptr);
      ERR_set_error(ALib, AReason, nullptr);
    }
  } else if (ERR_put_error) {
    ERR_put_error(ALib, AFunction, AReason, nullptr, 0);
  }
}

void X509err(int AFunction, int AReason) { SSLPutError(11, AFunction, AReason); }
void SSLerr(int AFunction, int AReason) { SSLPutError(20, AFunction, AReason); }

// In generation 2 the row resolves to X509_NAME_hash_ex, which also takes a library context, a
// property query and an ok flag; null context and query select the defaults, and the flag is not
// read. A missing entry or name gives 0.
unsigned long X509NameHash(const X509_NAME* name) {
  void* entry = EntryValue("X509_NAME_hash");
  if (!entry || !name) return 0;
  if (SSLLoadedAPIVersion() >= 2) {
    using THashEx = unsigned long (*)(const X509_NAME*, void*, const char*, int*);
    int ok = 0;
    return reinterpret_cast<THashEx>(entry)(name, nullptr, nullptr, &ok);
  }
  return reinterpret_cast<unsigned long (*)(const X509_NAME*)>(entry)(name);
}

// In generation 2 the row holds EVP_MD_get_size; a missing entry or a null md gives 0.
int EVPMDSize(const EVP_MD* md) {
  auto f = EntryAs<int (*)(const EVP_MD*)>("EVP_MD_size");
  return f && md ? f(md) : 0;
}

// The library writes at most the buffer's size including the terminator, and the last byte is
// forced to zero regardless. Each byte is widened to one UTF-16 unit, so non-ASCII text is not
// decoded as UTF-8. Without ERR_error_string_n the result is empty.
String SSLErrorCodeText(uint32_t AErrCode) {
  char buffer[160] = {};
  if (ERR_error_string_n) ERR_error_string_n(AErrCode, buffer, sizeof buffer);
  buffer[sizeof buffer - 1] = 0;
  String out;
  for (const char* p = buffer; *p; ++p) out += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return out;
}

// ---- Error helpers --------------------------------------------------------------------------------

uint32_t EIdOpenSSLAPICryptoError::TakeQueuedError() {
  // Removes and returns the oldest queued error; 0 when the queue is empty or the entry did not
  // resolve.
  return ERR_get_error ? static_cast<uint32_t>(ERR_get_error()) : 0;
}

// With an empty AMsg the result is the code's text alone; otherwise the text follows on a new
// line.
String EIdOpenSSLAPICryptoError::CodeMessage(uint32_t AErrCode, const String& AMsg) {
  const String text = SSLErrorCodeText(AErrCode);
  return AMsg.empty() ? text : AMsg + u"\r\n" + text;
}

// Without SSL_get_error, every failure is reported as SSL_ERROR_SSL.
int32_t EIdOpenSSLAPISSLError::SessionError(void* ASSL, int32_t ARetCode) {
  return SSL_get_error ? SSL_get_error(static_cast<SSL*>(ASSL), ARetCode) : SSL_ERROR_SSL;
}

// Raising calls are tried in order. A library error goes to the underlying crypto error. A syscall
// error raises a queued error if one exists, then an EOF violation for ARetCode 0 or the socket's
// last error for -1. If nothing has raised by then, including when GStack gives no stack, AThrow
// receives the code's text.
void EIdOpenSSLAPISSLError::RaiseCode(int32_t AErrCode, int32_t ARetCode, const String& AMsg, TThrower AThrow) {
  const String prefix = AMsg.empty() ? String() : AMsg + u"\r\n";
  if (AErrCode == SSL_ERROR_SSL) EIdOSSLUnderlyingCryptoError::RaiseException(AMsg);
  if (AErrCode == SSL_ERROR_SYSCALL) {
    const uint32_t queued = ERR_get_error ? static_cast<uint32_t>(ERR_get_error()) : 0;
    if (queued != 0) EIdOSSLUnderlyingCryptoError::RaiseExceptionCode(queued, AMsg);
    if (ARetCode == 0) {
      AThrow(prefix + RSOSSLEOFViolation, SSL_ERROR_SYSCALL, 0);
    } else if (ARetCode == -1) {
      if (TIdStack* stack = GStack()) stack->RaiseLastSocketError();
    }
  }
  AThrow(prefix + SSLErrorCodeText(static_cast<uint32_t>(AErrCode)), AErrCode, ARetCode);
  throw EIdOpenSSLAPISSLError(prefix, AErrCode, ARetCode);  // not reached: AThrow raises
}

// ---- Digest and HMAC hooks -----------------------------------------------------------------------

namespace {

using TDigestEntry = const EVP_MD* (*)();

// Maps an algorithm to its digest slot. Every mapped digest except MD5 and SHA-1 is an optional
// row, so the slot returned may be null, and an unmapped algorithm gives nullptr.
TDigestEntry DigestEntry(TIdHashAlgorithm AAlgorithm) {
  switch (AAlgorithm) {
    case haMD4: return EVP_md4;
    case haMD5: return EVP_md5;
    case haSHA1: return EVP_sha1;
    case haSHA256: return EVP_sha256;
    case haSHA384: return EVP_sha384;
    case haSHA512: return EVP_sha512;
    case haSHA512_256: return EVP_sha512_256;
  }
  return nullptr;
}

// The 1.0 API's contexts are records the caller allocates; these sizes cover the 64-bit
// layouts (48 and 288 bytes) with room to spare.
constexpr size_t kGen0DigestContextSize = 64;
constexpr size_t kGen0HMACContextSize = 512;

// Chooses between the caller-allocated contexts of generation 0 and the library-allocated ones of
// later generations.
bool Generation0() { return SSLLoadedAPIVersion() == 0; }

// Only the three core calls are checked here; context creation is checked when a digest starts.
bool SSLHashingAvailable() { return EVP_DigestInit_ex && EVP_DigestUpdate && EVP_DigestFinal_ex; }
// False when FIPS_mode did not resolve.
bool SSLFIPSModeGet() { return FIPS_mode && FIPS_mode() != 0; }
// Must undo whichever allocation SSLDigestStart used: cleanup and free for the calloc'ed
// generation-0 record, the library's own free otherwise.
void FreeDigestContext(EVP_MD_CTX* AContext) {
  if (Generation0()) {
    EVP_MD_CTX_cleanup(AContext);
    std::free(AContext);
  } else {
    EVP_MD_CTX_free(AContext);
  }
}

// From the 3.x API on a digest's entry can answer with a method that no loaded provider
// implements (MD4 lives in the legacy provider), and only starting it tells; a failed
// trial leaves nothing on the error queue.
bool SSLDigestAvailable(TIdHashAlgorithm AAlgorithm) {
  const TDigestEntry entry = DigestEntry(AAlgorithm);
  if (!entry) return false;
  if (SSLLoadedAPIVersion() < 2) return true;
  EVP_MD_CTX* trial = EVP_MD_CTX_new ? EVP_MD_CTX_new() : nullptr;
  if (!trial) return false;
  // entry() yields the method, and a result of 1 means some loaded provider can run it.
  const bool usable = EVP_DigestInit_ex(trial, entry(), nullptr) == 1;
  EVP_MD_CTX_free(trial);
  if (!usable) ERR_clear_error();
  return usable;
}

// Allocates a context for the loaded generation, starts the digest and returns an opaque handle
// for SSLDigestUpdate and SSLDigestFinish, which frees it. On any failure, including an unmapped
// or unresolved algorithm, the context is freed before EIdDigestInitEx is raised, so no handle
// escapes.
TIdHashContext SSLDigestStart(TIdHashAlgorithm AAlgorithm) {
  const TDigestEntry entry = DigestEntry(AAlgorithm);
  EVP_MD_CTX* context = nullptr;
  if (Generation0()) {
    // Zeroed memory of a fixed size serves as the record that the 1.0 API expects the caller to
    // own.
    context = static_cast<EVP_MD_CTX*>(std::calloc(1, kGen0DigestContextSize));
    if (context) EVP_MD_CTX_init(context);
  } else if (EVP_MD_CTX_new) {
    context = EVP_MD_CTX_new();
  }
  if (!context || !entry) {
    if (context) FreeDigestContext(context);
    EIdDigestInitEx::RaiseException(u"EVP_DigestInit_ex error");
  }
  if (EVP_DigestInit_ex(context, entry(), nullptr) != 1) {
    FreeDigestContext(context);
    EIdDigestInitEx::RaiseException(u"EVP_DigestInit_ex error");
  }
  return context;
}

// A rejected update raises without freeing the context, so the caller still owns the handle.
void SSLDigestUpdate(TIdHashContext AContext, const uint8_t* AData, size_t ALength) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(AContext), AData, ALength) != 1)
    EIdDigestInitEx::RaiseException(u"EVP_DigestUpdate error");
}

// Releases the context also when the library reports a failure.
TIdBytes SSLDigestFinish(TIdHashContext AContext) {
  auto* context = static_cast<EVP_MD_CTX*>(AContext);
  // 64 bytes hold the longest digest mapped here, SHA-512's; the length is clamped to the buffer
  // regardless.
  unsigned char buffer[64];
  unsigned int length = 0;
  const int result = EVP_DigestFinal_ex(context, buffer, &length);
  FreeDigestContext(context);
  if (result != 1) EIdDigestFinalEx::RaiseException(u"EVP_DigestFinal_ex error");
  return TIdBytes(buffer, buffer + std::min<size_t>(length, sizeof buffer));
}

// From the 1.1 API on the HMAC context is opaque: it is made and freed by the library.
bool SSLHMACAvailable() {
  // Generation 0 needs the init and cleanup calls on a caller-owned record; later generations need
  // the library's new and free.
  const bool context = Generation0() ? HMAC_CTX_init && HMAC_CTX_cleanup : HMAC_CTX_new && HMAC_CTX_free;
  return context && HMAC_Init_ex && HMAC_Update && HMAC_Final;
}

// Undoes SSLHMACStart's allocation the same way FreeDigestContext does for digests.
void FreeHMACContext(HMAC_CTX* AContext) {
  if (Generation0()) {
    HMAC_CTX_cleanup(AContext);
    std::free(AContext);
  } else {
    HMAC_CTX_free(AContext);
  }
}

// Allocates a context for the loaded generation and keys it with AKey and the algorithm's digest;
// the handle is later consumed and freed by SSLHMACFinish. A null context raises, and the key
// length is passed as an int.
TIdHashContext SSLHMACStart(TIdHashAlgorithm AAlgorithm, const TIdBytes& AKey) {
  HMAC_CTX* context;
  if (Generation0()) {
    context = static_cast<HMAC_CTX*>(std::calloc(1, kGen0HMACContextSize));
    if (context) HMAC_CTX_init(context);
  } else {
    context = HMAC_CTX_new();
  }
  if (!context) EIdOpenSSLAPICryptoError::RaiseException(u"HMAC_CTX_new error");
  HMAC_Init_ex(context, AKey.data(), static_cast<int>(AKey.size()), DigestEntry(AAlgorithm)(), nullptr);
  return context;
}

void SSLHMACUpdate(TIdHashContext AContext, const uint8_t* AData, size_t ALength) {
  HMAC_Update(static_cast<HMAC_CTX*>(AContext), AData, ALength);
}

// Frees the context right after the final call; the buffer covers the longest mapped digest.
TIdBytes SSLHMACFinish(TIdHashContext AContext) {
  auto* context = static_cast<HMAC_CTX*>(AContext);
  unsigned char buffer[64];
  unsigned int length = 0;
  HMAC_Final(context, buffer, &length);
  FreeHMACContext(context);
  return TIdBytes(buffer, buffer + std::min<size_t>(length, sizeof buffer));
}

// Starting here as well as in DESStart keeps a block from reaching entries that a
// shutdown since then has cleared.
void SSLDESStart() {
  if (!OpenSSLStartup() || !DES_set_odd_parity || !DES_set_key || !DES_ecb_encrypt)
    EIdOSSLCouldNotLoadSSLLibrary::Toss(RSOSSLCouldNotLoadSSLLibrary);
}

// Encrypts one 8-byte block in ECB mode with an 8-byte key. The key is copied so that setting its
// parity bits leaves the caller's bytes untouched, and the schedule lives on the stack, sized for
// the library's 128-byte key schedule.
void SSLDESEncryptBlock(const uint8_t* AKey, const uint8_t* AIn, uint8_t* AOut) {
  SSLDESStart();
  unsigned char key[8];
  std::memcpy(key, AKey, sizeof key);
  DES_set_odd_parity(key);
  alignas(16) unsigned char schedule[128];
  DES_set_key(key, schedule);
  DES_ecb_encrypt(AIn, AOut, schedule, 1);  // 1: encrypt
}

// Program start: the hashing layer computes through these from now on, whenever the
// loaded library offers what they need.
struct TSSLCryptoHooksInstaller {
  // Constructed during static initialisation, so the hooks are in place before main. It only
  // stores function pointers and loads nothing; the libraries load when StartLibrary, DESStart or
  // a signer is called.
  TSSLCryptoHooksInstaller() {
    TIdCryptoHooks& hooks = CryptoHooks();
    hooks.FIPSMode = SSLFIPSModeGet;
    hooks.StartLibrary = OpenSSLStartup;
    hooks.HashIntfAvailable = SSLHashingAvailable;
    hooks.HashAlgAvailable = SSLDigestAvailable;
    hooks.HashAlgInit = SSLDigestStart;
    hooks.HashUpdate = SSLDigestUpdate;
    hooks.HashFinal = SSLDigestFinish;
    hooks.HMACIntfAvailable = SSLHMACAvailable;
    // HMAC reuses the digest probe, so an HMAC algorithm counts as available exactly when its
    // digest does.
    hooks.HMACAlgAvailable = SSLDigestAvailable;
    hooks.HMACAlgInit = SSLHMACStart;
    hooks.HMACUpdate = SSLHMACUpdate;
    hooks.HMACFinal = SSLHMACFinish;
    hooks.DESStart = SSLDESStart;
    hooks.DESEncryptBlock = SSLDESEncryptBlock;
  }
} GSSLCryptoHooksInstaller;

}  // namespace

// ---- Signing hooks ---------------------------------------------------------------------------

namespace {

// Opaque library types, used only through pointers that the library hands back.
struct RSA;
struct EC_KEY;
struct EC_GROUP;
struct BIGNUM;
struct ECDSA_SIG;
// The 1.0 API's signature record: its two numbers are public members.
struct ECDSA_SIG_1_0 {
  // Valid to read only in generation 0, where the library's signature record starts with these two
  // pointers.
  BIGNUM* r;
  BIGNUM* s;
};

// An export of the crypto library the signers need beyond the table; a plain error
// naming it when it is missing.
template <class T>
T CryptoMethod(const char* AName) {
  // Looks the name up afresh in the crypto library on every call, bypassing the table, so the
  // library must already be loaded; each signer calls RequireStartup first.
  void* entry = GetDynProc(GetSSLCryptoLibrary(), AName);
  if (!entry) throw Exception(Format(u"Method %s cannot be loaded.", {FromUtf8(AName)}));
  return reinterpret_cast<T>(entry);
}

// Releases what a signer obtained from the library on every way out.
template <class T>
struct TSSLFree {
  T* Object = nullptr;
  void (*Release)(T*) = nullptr;
  // Releases only a non-null object, so a failed acquisition can be stored as it is.
  ~TSSLFree() {
    if (Object) Release(Object);
  }
};

// Starts the libraries if needed and raises the could-not-load error when that fails.
void RequireStartup() {
  if (!OpenSSLStartup()) EIdOSSLCouldNotLoadSSLLibrary::Toss(RSOSSLCouldNotLoadSSLLibrary);
}

// A memory buffer over the key bytes, released again before the caller goes on.
template <class T, class TRead>
T* ReadPEM(const TIdBytes& AKeyPEM, TRead ARead) {
  // The memory BIO reads the caller's bytes in place, and it is freed before this function
  // returns; the size is passed as an int.
  BIO* bio = BIO_new_mem_buf(AKeyPEM.data(), static_cast<int>(AKeyPEM.size()));
  T* key = bio ? ARead(bio) : nullptr;
  if (bio) BIO_free(bio);
  // A failed read clears the error queue before raising, so the library's parse errors do not
  // linger.
  if (!key) {
    ERR_clear_error();
    throw Exception(u"Unable to load private key");
  }
  return key;
}

// Signs AInput with the RSA key in AKeyPEM using SHA-256, SHA-384 or SHA-512 and returns the
// signature bytes. Every export is looked up before any object is made, so a missing one raises
// before anything needs freeing. The objects are then held in TSSLFree guards, which release them
// in reverse order on every exit. Generation 0 uses the create/destroy context calls, later ones
// new/free.
TIdBytes SSLSignRSA(TIdHashAlgorithm AHash, const TIdBytes& AInput, const TIdBytes& AKeyPEM) {
  RequireStartup();
  const auto readKey = CryptoMethod<RSA* (*)(BIO*, RSA**, TPemPasswordCallback, void*)>("PEM_read_bio_RSAPrivateKey");
  const auto newKey = CryptoMethod<EVP_PKEY* (*)()>("EVP_PKEY_new");
  const auto setKey = CryptoMethod<int (*)(EVP_PKEY*, RSA*)>("EVP_PKEY_set1_RSA");
  const auto freeRSA = CryptoMethod<void (*)(RSA*)>("RSA_free");
  const auto signInit =
      CryptoMethod<int (*)(EVP_MD_CTX*, void**, const EVP_MD*, void*, EVP_PKEY*)>("EVP_DigestSignInit");
  const auto signFinal = CryptoMethod<int (*)(EVP_MD_CTX*, unsigned char*, size_t*)>("EVP_DigestSignFinal");
  const bool generation0 = SSLLoadedAPIVersion() == 0;
  const auto newContext = CryptoMethod<EVP_MD_CTX* (*)()>(generation0 ? "EVP_MD_CTX_create" : "EVP_MD_CTX_new");
  const auto freeContext = CryptoMethod<void (*)(EVP_MD_CTX*)>(generation0 ? "EVP_MD_CTX_destroy" : "EVP_MD_CTX_free");

  // EVP_PKEY_set1_RSA takes its own reference, so freeing rsa at the end leaves the key intact.
  const TSSLFree<RSA> rsa{ReadPEM<RSA>(AKeyPEM, [&](BIO* B) { return readKey(B, nullptr, nullptr, nullptr); }), freeRSA};
  const TSSLFree<EVP_PKEY> key{newKey(), EVP_PKEY_free};
  if (!key.Object || setKey(key.Object, rsa.Object) != 1) throw Exception(u"Unable to extract private key");
  // Any other algorithm is refused, even one that DigestEntry maps.
  const TDigestEntry digest = AHash == haSHA256 || AHash == haSHA384 || AHash == haSHA512 ? DigestEntry(AHash) : nullptr;
  if (!digest) throw Exception(u"Unsupported signing algorithm!");
  const TSSLFree<EVP_MD_CTX> context{newContext(), freeContext};
  if (!context.Object || signInit(context.Object, nullptr, digest(), nullptr, key.Object) != 1)
    throw Exception(u"Unable to init context");
  if (EVP_DigestUpdate(context.Object, AInput.data(), AInput.size()) != 1)
    throw Exception(u"Unable to update context with payload");
  size_t length = 0;
  TIdBytes signature;
  // The first call, with a null buffer, gives the maximum length; the second fills the buffer and
  // may report a shorter length, so the vector is resized again. If either call fails, the queue
  // is cleared before raising.
  if (signFinal(context.Object, nullptr, &length) == 1) {
    signature.resize(length);
    if (signFinal(context.Object, signature.data(), &length) == 1) {
      signature.resize(length);
      return signature;
    }
  }
  ERR_clear_error();
  throw Exception(u"Unable to sign RSA");
}

// The curve each signature size belongs to: a key on another curve signs, but no
// verifier takes its signature for the algorithm's.
struct TECCurve {
  // Size of the raw signature, r and s each filling half; P-521's 66-byte halves round 521 bits up
  // to whole bytes.
  size_t RawSize;
  int NID;
  const char16_t* Name;
  const char16_t* Algorithm;
};
constexpr TECCurve ECCurves[] = {
    {64, 415, u"P-256", u"ES256"},  // NID_X9_62_prime256v1
    {96, 715, u"P-384", u"ES384"},  // NID_secp384r1
    {132, 716, u"P-521", u"ES512"},  // NID_secp521r1
};

// Signs an already computed digest with the EC key in AKeyPEM and returns r and s concatenated at
// fixed width. ARawSize selects the curve; a size not in the table, or a key on a different curve,
// raises before any signing happens.
TIdBytes SSLSignECDSA(const TIdBytes& ADigest, const TIdBytes& AKeyPEM, size_t ARawSize) {
  const TECCurve* curve = std::find_if(std::begin(ECCurves), std::end(ECCurves),
                                       [&](const TECCurve& C) { return C.RawSize == ARawSize; });
  if (curve == std::end(ECCurves)) throw Exception(u"Unsupported signing algorithm!");
  RequireStartup();
  const auto doSign = CryptoMethod<ECDSA_SIG* (*)(const unsigned char*, int, EC_KEY*)>("ECDSA_do_sign");
  const auto freeSig = CryptoMethod<void (*)(ECDSA_SIG*)>("ECDSA_SIG_free");
  const auto numBits = CryptoMethod<int (*)(const BIGNUM*)>("BN_num_bits");
  const auto toBin = CryptoMethod<int (*)(const BIGNUM*, unsigned char*)>("BN_bn2bin");
  const auto freeEC = CryptoMethod<void (*)(EC_KEY*)>("EC_KEY_free");
  const auto getEC = CryptoMethod<EC_KEY* (*)(EVP_PKEY*)>("EVP_PKEY_get1_EC_KEY");
  const auto getGroup = CryptoMethod<const EC_GROUP* (*)(const EC_KEY*)>("EC_KEY_get0_group");
  const auto curveName = CryptoMethod<int (*)(const EC_GROUP*)>("EC_GROUP_get_curve_name");
  const bool generation0 = SSLLoadedAPIVersion() == 0;
  // The accessor is looked up only from generation 1 on; generation 0 reads the record's members
  // directly.
  const auto getParts = generation0 ? nullptr
                                    : CryptoMethod<void (*)(const ECDSA_SIG*, const BIGNUM**, const BIGNUM**)>(
                                          "ECDSA_SIG_get0");

  // ec is declared outside the block so that it survives the freeing of key; EVP_PKEY_get1_EC_KEY
  // returns a reference of its own.
  TSSLFree<EC_KEY> ec{nullptr, freeEC};
  {
    const TSSLFree<EVP_PKEY> key{
        ReadPEM<EVP_PKEY>(AKeyPEM, [](BIO* B) { return PEM_read_bio_PrivateKey(B, nullptr, nullptr, nullptr); }),
        EVP_PKEY_free};
    ec.Object = getEC(key.Object);
  }
  if (!ec.Object) {
    ERR_clear_error();
    throw Exception(u"Unable to get EC Key");
  }
  const EC_GROUP* group = getGroup(ec.Object);
  // For example, a P-384 key asked for a 64-byte signature is refused with a message naming P-256
  // and ES256.
  if (!group || curveName(group) != curve->NID)
    throw Exception(Format(u"The EC key is not a %s key, which %s needs.", {curve->Name, curve->Algorithm}));
  // The digest's size is passed as an int, and its bytes are signed as given, without hashing them
  // again.
  const TSSLFree<ECDSA_SIG> signature{doSign(ADigest.data(), static_cast<int>(ADigest.size()), ec.Object), freeSig};
  if (!signature.Object) {
    ERR_clear_error();
    throw Exception(u"Unable to sign ECDSA");
  }
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  if (generation0) {
    const auto* parts = reinterpret_cast<const ECDSA_SIG_1_0*>(signature.Object);
    r = parts->r;
    s = parts->s;
  } else {
    getParts(signature.Object, &r, &s);
  }
  // Each number right-aligned in its half, so that leading zero bytes stay; on the
  // algorithm's curve both fit.
  const size_t half = ARawSize / 2;
  TIdBytes raw(ARawSize, 0);
  // Example for P-256, where half is 32: an r of 248 bits takes 31 bytes and is written from
  // offset 1, leaving raw[0] zero; s fills offsets 32 to 63 in the same way.
  for (const auto& [number, offset] : {std::pair{r, size_t{0}}, std::pair{s, half}}) {
    const size_t bytes = (static_cast<size_t>(numBits(number)) + 7) / 8;
    toBin(number, raw.data() + offset + half - bytes);
  }
  return raw;
}

// Program start: the token sources sign through these from now on.
struct TSSLSignHooksInstaller {
  // Stores the two signers in the sign hooks during static initialisation; nothing is loaded until
  // a signer runs.
  TSSLSignHooksInstaller() {
    TIdSignHooks& hooks = SignHooks();
    hooks.SignRSA = SSLSignRSA;
    hooks.SignECDSA = SSLSignECDSA;
  }
} GSSLSignHooksInstaller;

}  // namespace

namespace {
// Program end: shut the libraries down once, then forget the folder.
struct TSSLProcessEnd {
  // Runs during static destruction. OpenSSLShutdown takes GStateLock itself, so the lock is taken
  // only after it returns, and then the folder, failure list and version text are cleared.
  ~TSSLProcessEnd() {
    OpenSSLShutdown();
    std::lock_guard<std::mutex> guard(GStateLock);
    GFailedLoadList.clear();
    GLibPath.clear();
    GLibVersionText.clear();
  }
} GSSLProcessEnd;
}  // namespace

}  // namespace vyn
