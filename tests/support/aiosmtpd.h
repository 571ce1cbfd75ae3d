#pragma once

// Real SMTP servers for the tests: aiosmtpd as a child process on free loopback ports, with four
// listeners (STARTTLS required, implicit TLS with the test CA's localhost leaf, plain, and one
// that offers no STARTTLS), PLAIN and LOGIN for one user and XOAUTH2 for one bearer token.
// Every login, QUIT and message is recorded before the server answers it, so a test reads them as
// soon as its send has returned.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kalvo::test_support {

struct SmtpLogin {
  std::string listener;
  std::string mechanism; // "PLAIN", "LOGIN" or "XOAUTH2"
  std::string login;     // for XOAUTH2, the client's whole initial response, decoded
  bool accepted = false;
};

struct SmtpDelivery {
  std::string listener;
  std::string mail_from;
  std::vector<std::string> rcpt_to;
  std::string data; // the DATA as the server received it, dot-stuffing undone
};

class Aiosmtpd {
public:
  static constexpr const char* kUser = "sender@example.test";
  static constexpr const char* kToken = "ya29.test-bearer-token";

  // The password may hold anything but NUL. Throws when the server does not start.
  explicit Aiosmtpd(std::string password = "s3nha \"certa\"");
  ~Aiosmtpd();
  Aiosmtpd(const Aiosmtpd&) = delete;
  Aiosmtpd& operator=(const Aiosmtpd&) = delete;

  int starttls_port() const { return starttls_; }
  int implicit_port() const { return implicit_; }
  int plain_port() const { return plain_; }
  int no_starttls_port() const { return no_starttls_; }
  const std::string& password() const { return password_; }

  std::vector<SmtpLogin> logins() const;
  std::vector<SmtpDelivery> deliveries() const;
  // The QUIT commands received, each recorded before it was answered.
  std::size_t quits() const;
  std::string log() const;

private:
  TempDir root_;
  std::string password_;
  std::unique_ptr<ChildProcess> process_;
  int starttls_ = 0;
  int implicit_ = 0;
  int plain_ = 0;
  int no_starttls_ = 0;
};

} // namespace kalvo::test_support
