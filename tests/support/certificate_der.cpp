/*
 * Builds a throwaway self-signed P-256 certificate in memory and returns it as DER bytes or as PEM
 * text. The PEM function decodes what the DER one returns and writes it out again, so both forms
 * come from the same construction. Every call generates a new key, so two calls with equal names
 * still give different certificates, and the private key is gone on return.
 */
#include "tests/support/certificate_der.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace quarn::test {

std::string certificate_der(const std::vector<std::string>& dns_names) {
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                                 &EVP_PKEY_free);
  const std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("subject.test"), -1, -1, 0);
  // Copies the subject as it stands, so the CN has to be added first.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  X509_set_pubkey(cert.get(), key.get());
  if (!dns_names.empty()) {
    GENERAL_NAMES* names = GENERAL_NAMES_new();
    for (const auto& n : dns_names) {
      ASN1_IA5STRING* value = ASN1_IA5STRING_new();
      // The explicit length keeps a NUL byte inside a name instead of ending it there.
      ASN1_STRING_set(value, n.data(), static_cast<int>(n.size()));
      GENERAL_NAME* name = GENERAL_NAME_new();
      // Ownership moves from value to name and then into the list, so freeing the list frees them
      // all.
      GENERAL_NAME_set0_value(name, GEN_DNS, value);
      sk_GENERAL_NAME_push(names, name);
    }
    GENERAL_NAME* ip = a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_IPADD, "192.0.2.1", 0);
    sk_GENERAL_NAME_push(names, ip);
    X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT);
    GENERAL_NAMES_free(names);
  }
  // Signed last, as the signature covers every field set above.
  X509_sign(cert.get(), key.get(), EVP_sha256());
  unsigned char* out = nullptr;
  const int size = i2d_X509(cert.get(), &out);
  std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size > 0 ? size : 0));
  OPENSSL_free(out);
  return der;
}

std::string certificate_pem(const std::vector<std::string>& dns_names) {
  const std::string der = certificate_der(dns_names);
  // d2i_X509 advances the pointer it is given, hence a separate variable.
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  const std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())),
                                                         &X509_free);
  const std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(out.get(), cert.get());
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size > 0 ? size : 0));
}

}  // namespace quarn::test
