#pragma once

// Which certificate authorities a TLS connection trusts. There is one rule for every TLS user of
// the program (HTTP, IMAP, SMTP): the peer's chain and name are always verified, against the
// roots a `TlsTrust` names. The composition root makes one with `from_system()`; tests hand in
// their own CA with `from_ca_file()`.
//
// Parsing a system bundle takes tens of milliseconds, so the roots are read once, on the first
// connection, into one store that every connection made with this trust or a copy of it shares;
// they are read again only when the file's or the folder's modification time, size or identity
// has changed since.

#include <memory>
#include <string>
#include <utility>

namespace kalvo::net {

namespace detail {
struct TrustRoots;
}

class TlsTrust {
public:
  // The system's roots, with OpenSSL's rule for its environment: SSL_CERT_FILE, when set, names
  // the PEM file used in place of the system's bundle, and SSL_CERT_DIR, when set, the folder (or
  // colon-separated folders) of hashed certificates used in place of the system's folder. The
  // environment is read now. A system bundle or folder that does not exist is left out.
  static TlsTrust from_system();
  // Exactly the certificates of one PEM file, and nothing else.
  static TlsTrust from_ca_file(std::string path);

  // The PEM file of trusted certificates; empty when none.
  const std::string& ca_file() const;
  // The folder of hashed certificates; empty when none.
  const std::string& ca_dir() const;

  // Inside net only: the roots shared by this trust and its copies.
  detail::TrustRoots& roots() const { return *roots_; }

private:
  TlsTrust(std::string file, std::string dir);

  std::shared_ptr<detail::TrustRoots> roots_;
};

} // namespace kalvo::net
