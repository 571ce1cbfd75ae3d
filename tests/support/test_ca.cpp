/*
 * Builds a small certificate authority with OpenSSL, once per process, and writes it as PEM files
 * into a temporary folder. make_test_ca() creates the CA first, because the certificates it signs
 * take their issuer name, key identifier and signature from it, and then three server
 * certificates: a good one, one for another host and a self-signed one. make_certificate() builds
 * them all, and `check` turns a failed OpenSSL step into an exception naming that step. Unique
 * pointers own the OpenSSL objects, so a throw midway frees them.
 */
#include "tests/support/test_ca.h"

#include "tests/support/temp_dir.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace kalvo::test_support {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct ExtensionDeleter {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
struct NumberDeleter {
  void operator()(BIGNUM* number) const { BN_free(number); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

// Reports the oldest error in OpenSSL's queue for this thread, which is usually the root cause. An
// empty queue gives code 0 and leaves "no detail" in place.
[[noreturn]] void throw_openssl(const std::string& step) {
  char text[256] = "no detail";
  if (unsigned long code = ERR_get_error())
    ERR_error_string_n(code, text, sizeof text);
  throw std::runtime_error("test CA: " + step + ": " + text);
}

void check(bool ok, const std::string& step) {
  if (!ok)
    throw_openssl(step);
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EC key");
  return key;
}

// `value` uses OpenSSL's configuration syntax, where a leading "critical," marks the extension
// critical, and it doubles as the step name in an error. X509_add_ext() stores a copy, so the
// local one is still freed here; -1 appends it at the end.
void add_extension(X509* certificate, X509V3_CTX& context, int nid, const char* value) {
  std::unique_ptr<X509_EXTENSION, ExtensionDeleter> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  check(extension && X509_add_ext(certificate, extension.get(), -1) == 1, value);
}

struct Subject {
  const char* common_name;
  // Null for the CA.
  const char* alt_names;
};

// Signed by `issuer` with `issuer_key`, or by itself when there is no issuer.
Certificate make_certificate(const Subject& subject, EVP_PKEY* key, X509* issuer,
                             EVP_PKEY* issuer_key) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "certificate");
  X509* cert = certificate.get();
  check(X509_set_version(cert, X509_VERSION_3) == 1, "version");

  std::unique_ptr<BIGNUM, NumberDeleter> serial(BN_new());
  // 120 random bits make at most 15 bytes, within the 20 that X.509 allows, and keep serials under
  // the same issuer from colliding in practice. The number is written straight into the
  // certificate's own serial field.
  check(serial && BN_rand(serial.get(), 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr,
        "serial");
  // An hour back, so a clock a little behind the peer's still accepts it.
  check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600) != nullptr,
        "validity");
  check(X509_set_pubkey(cert, key) == 1, "public key");

  // This points into the certificate, so the entries added below change its subject directly and
  // nothing here has to be freed.
  X509_NAME* name = X509_get_subject_name(cert);
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Kalvo tests"), -1, -1,
                                   0) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(subject.common_name),
                                       -1, -1, 0) == 1,
        "subject");
  // The name is copied, so for a self-signed certificate this has to come after the entries are
  // added; earlier it would copy an empty issuer.
  check(X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name) == 1, "issuer");

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  // Missing alt names alone choose the CA role, not a missing issuer: the self-signed localhost
  // certificate has no issuer and still becomes a server certificate with CA:FALSE.
  const bool is_ca = subject.alt_names == nullptr;
  add_extension(cert, context, NID_basic_constraints,
                is_ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_extension(cert, context, NID_key_usage,
                is_ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  // "hash" digests the certificate's public key, which must therefore be set already. The
  // authority identifier below copies this value from the issuer, so the CA needs it before it
  // signs others.
  add_extension(cert, context, NID_subject_key_identifier, "hash");
  if (issuer)
    add_extension(cert, context, NID_authority_key_identifier, "keyid:always");
  if (!is_ca) {
    add_extension(cert, context, NID_ext_key_usage, "serverAuth");
    add_extension(cert, context, NID_subject_alt_name, subject.alt_names);
  }
  // Signing comes last because the signature covers all the fields above; a later change would
  // invalidate it. X509_sign() returns the signature's length, hence the test for more than 0
  // rather than for 1.
  check(X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signature");
  return certificate;
}

void write_certificate(X509* certificate, const std::filesystem::path& path) {
  std::unique_ptr<BIO, BioDeleter> file(BIO_new_file(path.c_str(), "w"));
  check(file && PEM_write_bio_X509(file.get(), certificate) == 1, path.string());
}

// With no cipher and no passphrase the key is written unencrypted, so a server can load it without
// a prompt.
void write_key(EVP_PKEY* key, const std::filesystem::path& path) {
  std::unique_ptr<BIO, BioDeleter> file(BIO_new_file(path.c_str(), "w"));
  check(file &&
            PEM_write_bio_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        path.string());
}

// The name "localhost" gives localhost.pem and localhost-key.pem in `folder`.
TestCertificate write_pair(X509* certificate, EVP_PKEY* key, const std::filesystem::path& folder,
                           const std::string& name) {
  TestCertificate files{folder / (name + ".pem"), folder / (name + "-key.pem")};
  write_certificate(certificate, files.certificate);
  write_key(key, files.key);
  return files;
}

// The CA's own key is never written out: it lives only as long as this call, so nothing more can
// be signed by this CA afterwards.
TestCa make_test_ca(const std::filesystem::path& folder) {
  TestCa ca;
  const Key ca_key = make_key();
  const Certificate ca_cert =
      make_certificate({"Kalvo Test CA", nullptr}, ca_key.get(), nullptr, nullptr);
  ca.ca_certificate = folder / "ca.pem";
  write_certificate(ca_cert.get(), ca.ca_certificate);

  ca.ca_folder = folder / "ca-folder";
  std::filesystem::create_directories(ca.ca_folder);
  // Success is reported through this flag, since any hash value, even 0, could be a real one.
  int hashed = 0;
  const unsigned long hash =
      X509_NAME_hash_ex(X509_get_subject_name(ca_cert.get()), nullptr, nullptr, &hashed);
  check(hashed == 1, "subject hash");
  char hash_name[32];
  // OpenSSL looks a CA up by eight lowercase hex digits and a counter from 0, so a hash of
  // 0x1a2b3c must become "001a2b3c.0"; without the zero padding it would not be found.
  std::snprintf(hash_name, sizeof hash_name, "%08lx.0", hash);
  write_certificate(ca_cert.get(), ca.ca_folder / hash_name);

  const Key localhost_key = make_key();
  const Certificate localhost = make_certificate({"localhost", "DNS:localhost,IP:127.0.0.1"},
                                                 localhost_key.get(), ca_cert.get(), ca_key.get());
  ca.localhost = write_pair(localhost.get(), localhost_key.get(), folder, "localhost");

  // It chains to the CA like the good one, so a client trusting the CA can object only to the host
  // name.
  const Key wrong_key = make_key();
  const Certificate wrong = make_certificate({"wrong.example", "DNS:wrong.example"},
                                             wrong_key.get(), ca_cert.get(), ca_key.get());
  ca.wrong_name = write_pair(wrong.get(), wrong_key.get(), folder, "wrong-name");

  // The names match the local server, which leaves the missing chain to the CA as the reason to
  // refuse it.
  const Key self_key = make_key();
  const Certificate self = make_certificate({"localhost", "DNS:localhost,IP:127.0.0.1"},
                                            self_key.get(), nullptr, nullptr);
  ca.self_signed = write_pair(self.get(), self_key.get(), folder, "self-signed");
  return ca;
}

} // namespace

const TestCa& test_ca() {
  // Both live until the process ends; the folder goes with it.
  static const TempDir folder;
  // If making the CA throws, the static stays unset and the next call tries again in the same
  // folder.
  static const TestCa ca = make_test_ca(folder.path());
  return ca;
}

} // namespace kalvo::test_support
