#pragma once

// A certificate authority of the tests, made when first asked for and shared by every TLS test
// of the process (HTTP, IMAP, SMTP), so no key is ever committed. Keys are EC P-256; the files
// are PEM and live in a temporary folder removed when the process ends.

#include <filesystem>

namespace kalvo::test_support {

struct TestCertificate {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

struct TestCa {
  // The CA's certificate: the one file a test hands to its client as the trusted roots.
  std::filesystem::path ca_certificate;
  // A folder holding only the CA's certificate under its subject hash ("<hash>.0"), the form
  // SSL_CERT_DIR and CA paths expect.
  std::filesystem::path ca_folder;
  // Signed by the CA for DNS:localhost and IP:127.0.0.1.
  TestCertificate localhost;
  // Signed by the CA for DNS:wrong.example only.
  TestCertificate wrong_name;
  // For DNS:localhost and IP:127.0.0.1, but signed by its own key.
  TestCertificate self_signed;
};

// Made once per process; throws when OpenSSL cannot make it.
const TestCa& test_ca();

} // namespace kalvo::test_support
