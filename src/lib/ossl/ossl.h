#pragma once
// The OpenSSL functions the program calls, reached through one table. On Linux the system's
// library is opened at the first call to Load (the first TLS connection or signed request),
// so that an agent that never needs it never maps it: the library's tables and relocations
// alone cost about 1.7 MiB of resident memory once mapped. It stays the system's shared copy,
// which the distribution's security updates reach. On Windows the table holds the statically
// linked functions.
//
// Only functions belong in the list: OpenSSL's macros that expand to calls (SSL_set_tlsext_
// host_name, X509_LOOKUP_add_dir, ...) are written out with SSL_ctrl and friends by the
// callers, since a direct call would not link.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "base/error.h"

namespace px::ossl {

// clang-format off
#define PX_OPENSSL_FUNCTIONS(X)                                                          \
  /* errors */                                                                           \
  X(ERR_get_error) X(ERR_clear_error) X(ERR_error_string_n) X(ERR_reason_error_string)   \
  /* BIOs: certificates from memory, and the connection under a TLS session */           \
  X(BIO_new_mem_buf) X(BIO_new) X(BIO_free) X(BIO_get_new_index) X(BIO_meth_new)         \
  X(BIO_meth_set_write_ex) X(BIO_meth_set_read_ex) X(BIO_meth_set_ctrl) X(BIO_set_data)  \
  X(BIO_get_data) X(BIO_set_init) X(BIO_clear_flags)                                     \
  /* certificates and root stores */                                                     \
  X(PEM_read_bio_X509) X(d2i_X509) X(X509_free) X(X509_STORE_new) X(X509_STORE_free)     \
  X(X509_STORE_add_cert) X(X509_STORE_add_lookup) X(X509_LOOKUP_hash_dir)                \
  X(X509_LOOKUP_ctrl) X(X509_get_default_cert_dir_env) X(X509_get_default_cert_dir)      \
  X(X509_get_default_cert_file_env) X(X509_verify_cert_error_string)                     \
  X(X509_VERIFY_PARAM_set_hostflags) X(X509_VERIFY_PARAM_set1_host)                      \
  X(X509_VERIFY_PARAM_set1_ip_asc)                                                       \
  /* TLS client */                                                                       \
  X(TLS_client_method) X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_set_options)             \
  X(SSL_CTX_ctrl) X(SSL_CTX_set_verify) X(SSL_CTX_get_cert_store)                        \
  X(SSL_CTX_set_cert_store) X(SSL_CTX_set1_cert_store) X(SSL_CTX_set_default_verify_paths) \
  X(SSL_new) X(SSL_free) X(SSL_set_bio) X(SSL_ctrl) X(SSL_get0_param) X(SSL_connect)     \
  X(SSL_read_ex) X(SSL_write_ex) X(SSL_get_error) X(SSL_get_verify_result)               \
  /* digests */                                                                          \
  X(EVP_Digest) X(EVP_sha256) X(HMAC)
// clang-format on

struct Functions {
#define PX_OPENSSL_MEMBER(name) decltype(&::name) name = nullptr;
  PX_OPENSSL_FUNCTIONS(PX_OPENSSL_MEMBER)
#undef PX_OPENSSL_MEMBER
};

// The table, loaded at the first call and kept for the process; every later call returns the
// same table or the same error. Errors: "cannot load OpenSSL: <the loader's reason>".
Result<const Functions*> Load();

}  // namespace px::ossl
