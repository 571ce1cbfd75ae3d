#pragma once

// A real Dovecot IMAP server for the tests, with its own configuration in a temporary folder:
// only 127.0.0.1, imaps on a free port with `ssl = required` and the test CA's localhost leaf,
// TLS 1.2 or newer, users in a passwd-file (PLAIN scheme), one static mail owner and maildirs in
// the folder, and the folders Sent, Drafts, Archive, Trash and Junk (or those the test gives) made
// on first login. Run as
// root it uses the system's dovenull and dovecot users and gives the mail to "nobody"; run as
// anyone else, everything runs as that user without chroot. It runs in the foreground, is ready
// once its port answers with the test CA's leaf (a port another program took first is given up
// for a new one), and is stopped by its pid when the object goes.

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo::test_support {

// A folder every user gets on first login, with its special-use attribute ("\\Archive", ...) or
// none when empty.
struct DovecotMailbox {
  std::string name;
  std::string special_use;
};

// Sent, Drafts, Archive, Trash and Junk, each marked with its special use.
std::vector<DovecotMailbox> default_dovecot_mailboxes();

struct DovecotUser {
  std::string name;
  std::string password;
};

class Dovecot {
public:
  // `extra_settings` is appended to the configuration (for example an `imap_capability` line).
  // Throws when the server does not start.
  explicit Dovecot(std::string extra_settings = {},
                   std::vector<DovecotMailbox> mailboxes = default_dovecot_mailboxes());
  ~Dovecot();
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  int port() const { return port_; }

  // A new user, with a name of its own, and this password. The password may hold anything but
  // ":" and line breaks (quotes, backslashes, spaces and UTF-8 are fine).
  DovecotUser add_user(const std::string& password);
  // Puts `message` into the user's mailbox as a new, unseen message; `folder` is "INBOX" or one
  // of the other folders ("Sent", ...).
  void deliver(const DovecotUser& user, std::string_view message,
               std::string_view folder = "INBOX");
  // Gives the user's mailbox another UIDVALIDITY with doveadm, as a server that renumbers its
  // messages would; the UIDs themselves stay. Throws when doveadm fails.
  void set_uid_validity(const DovecotUser& user, std::uint32_t value,
                        std::string_view folder = "INBOX");
  // Renames or removes one of the user's folders other than INBOX on disk, messages and all, as
  // another client of the account would; the next listing shows the change.
  void rename_folder(const DovecotUser& user, std::string_view from, std::string_view to);
  void delete_folder(const DovecotUser& user, std::string_view folder);
  // The server's log so far.
  std::string log() const;

private:
  std::filesystem::path maildir(const DovecotUser& user, std::string_view folder) const;
  void make_owned_folder(const std::filesystem::path& path) const;

  TempDir root_;
  int port_ = 0;
  unsigned mail_uid_ = 0;
  unsigned mail_gid_ = 0;
  int users_ = 0;
  int messages_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// The one server of a test program, started when first asked for and stopped at its end; each
// test takes a fresh user.
Dovecot& shared_dovecot();

} // namespace kalvo::test_support
