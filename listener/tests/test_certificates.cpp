/*
 * Makes a self-signed P-256 authority and a server certificate signed with its key, and returns
 * them as PEM text without touching the disk. The authority has to be finished first, because the
 * server certificate takes its issuer name and key identifier from it. Each certificate is signed
 * last, since the signature covers every field and extension set before it.
 */
#include "test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <memory>
#include <stdexcept>

namespace tolvenmarch::test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key new_key() { return Key(EVP_EC_gen("P-256"), EVP_PKEY_free); }

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives OpenSSL the two certificates that "hash" and "keyid" are worked out from:
  // the subject's public key and the issuer's key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad extension " + value);
  // X509_add_ext stores a copy, so the extension made here still has to be freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Leaves the issuer name and signature to the caller.
Cert new_certificate(EVP_PKEY* key, const std::string& common_name, long serial) {
  Cert cert(X509_new(), X509_free);
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago until a day ahead, so a small clock difference does not matter.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  X509_set_pubkey(cert.get(), key);
  return cert;
}

template <class Write>
std::string to_pem(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  write(bio.get());
  char* data = nullptr;
  // data points into the BIO's own buffer, so the text is copied before the BIO is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestCertificates make_test_certificates(const std::string& server_name) {
  Key authority_key = new_key();
  Cert authority = new_certificate(authority_key.get(), "tolvenmarch test authority", 1);
  X509_set_issuer_name(authority.get(), X509_get_subject_name(authority.get()));
  add_extension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must come before the server's "keyid" extension, which copies this identifier.
  add_extension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
  X509_sign(authority.get(), authority_key.get(), EVP_sha256());

  Key server_key = new_key();
  Cert server = new_certificate(server_key.get(), server_name, 2);
  X509_set_issuer_name(server.get(), X509_get_subject_name(authority.get()));
  boost::system::error_code ec;
  boost::asio::ip::make_address(server_name, ec);
  add_extension(server.get(), authority.get(), NID_subject_alt_name, (ec ? "DNS:" : "IP:") + server_name);
  add_extension(server.get(), authority.get(), NID_authority_key_identifier, "keyid");
  add_extension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth");
  X509_sign(server.get(), authority_key.get(), EVP_sha256());

  return TestCertificates{
      to_pem([&](BIO* bio) { PEM_write_bio_X509(bio, authority.get()); }),
      to_pem([&](BIO* bio) { PEM_write_bio_X509(bio, server.get()); }),
      to_pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr); }),
  };
}

}  // namespace tolvenmarch::test
