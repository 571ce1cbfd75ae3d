/*
 * Builds a private Dovecot setup in a temporary folder, runs it as a child process and changes its
 * users and mail directly on disk. The constructor settles the mail owner first, because the
 * configuration, the maildir folders and the delivered messages all use that uid and gid. It then
 * writes the configuration, starts the server and waits until a TLS handshake shows that the
 * answering server is this one. Users become files in the passwd folder and messages become files
 * in maildirs, so neither needs a reload; a UIDVALIDITY change goes through doveadm with the same
 * configuration file.
 */
#include "tests/support/dovecot.h"

#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/test_ca.h"
#include "tests/support/wait.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace kalvo::test_support {
namespace {

// True once the server on `port` finishes a TLS handshake with a certificate of this process's
// CA. A port that was free when chosen can be bound by another test program's server before
// Dovecot binds it; that server answers too, but with a certificate of its own CA.
bool serves_our_certificate(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  // A server that accepts and then says nothing must not hold the wait forever.
  const timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ours = false;
  // A refused connection leaves `ours` false, which the caller's wait treats as not ready yet.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = context ? SSL_new(context) : nullptr;
    if (ssl &&
        SSL_CTX_load_verify_locations(context, test_ca().ca_certificate.c_str(), nullptr) == 1 &&
        SSL_set_fd(ssl, fd) == 1) {
      // With SSL_VERIFY_PEER a certificate that does not lead to the loaded CA makes SSL_connect
      // itself fail, so a stranger's server on this port is never taken for ours.
      SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
      ours = SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
      if (ours)
        SSL_shutdown(ssl);
    }
    // Both free functions accept null, so this also serves when an allocation above failed.
    // SSL_set_fd does not hand the descriptor over, which is why it is closed separately.
    SSL_free(ssl);
    SSL_CTX_free(context);
  }
  ::close(fd);
  return ours;
}

// getpwuid returns a pointer into static storage that a later lookup may overwrite, so the name is
// copied out at once.
std::string user_name(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  if (!entry)
    throw std::runtime_error("dovecot fixture: the current user has no name");
  return entry->pw_name;
}

std::string group_name(gid_t gid) {
  const group* entry = getgrgid(gid);
  if (!entry)
    throw std::runtime_error("dovecot fixture: the current group has no name");
  return entry->gr_name;
}

// Takes the first path that this process may execute; /usr/sbin wins when both exist.
std::string dovecot_binary() {
  for (const char* path : {"/usr/sbin/dovecot", "/usr/local/sbin/dovecot"}) {
    if (::access(path, X_OK) == 0)
      return path;
  }
  throw std::runtime_error("dovecot fixture: dovecot is not installed (scripts/setup installs "
                           "dovecot-imapd)");
}

} // namespace

std::vector<DovecotMailbox> default_dovecot_mailboxes() {
  return {{"Sent", "\\Sent"},
          {"Drafts", "\\Drafts"},
          {"Archive", "\\Archive"},
          {"Trash", "\\Trash"},
          {"Junk", "\\Junk"}};
}

Dovecot::Dovecot(std::string extra_settings, std::vector<DovecotMailbox> mailboxes) {
  namespace fs = std::filesystem;
  const fs::path& root = root_.path();
  // Only root can give files away and switch users, so this choice decides the mail owner, the
  // users in the configuration and whether the login service keeps its chroot.
  const bool as_root = ::geteuid() == 0;
  std::string identity;
  if (as_root) {
    const passwd* nobody = getpwnam("nobody");
    if (!nobody)
      throw std::runtime_error("dovecot fixture: no user nobody");
    mail_uid_ = nobody->pw_uid;
    mail_gid_ = nobody->pw_gid;
    identity = "default_login_user = dovenull\n"
               "default_internal_user = dovecot\n"
               "default_internal_group = dovecot\n";
    // The unprivileged processes must reach the run and mail folders below it.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  } else {
    mail_uid_ = ::geteuid();
    mail_gid_ = ::getegid();
    // Without root, no process can change its user or chroot. Each service user is therefore the
    // current one, and the chroot of anvil, like that of imap-login below, is set to empty.
    identity = "default_login_user = " + user_name(mail_uid_) + "\n" +
               "default_internal_user = " + user_name(mail_uid_) + "\n" +
               "default_internal_group = " + group_name(mail_gid_) + "\n" +
               "service anvil {\n  chroot =\n}\n";
  }
  // One block per folder: {"Sent", "\\Sent"} becomes mailbox "Sent" with special_use = \Sent and
  // auto = create. An empty special_use leaves that line out.
  std::string folders;
  for (const DovecotMailbox& mailbox : mailboxes) {
    folders += "  mailbox \"" + mailbox.name + "\" {\n";
    if (!mailbox.special_use.empty())
      folders += "    special_use = " + mailbox.special_use + "\n";
    folders += "    auto = create\n  }\n";
  }
  // The mail processes run as the mail user and create each user's home below this folder, so it
  // must belong to that user before the first login.
  make_owned_folder(root / "mail");
  fs::create_directories(root / "passwd");
  const TestCertificate& leaf = test_ca().localhost;
  // Takes the port as a parameter because each attempt below rewrites the file with another one.
  // The extra settings come last, so a setting repeated there overrides the earlier value.
  const auto config = [&](int port) {
    return "base_dir = " + (root / "run").string() + "\n" +
           "state_dir = " + (root / "state").string() + "\n" +
           "log_path = " + (root / "dovecot.log").string() + "\n" +
           "listen = 127.0.0.1\n"
           "protocols = imap\n"
           "ssl = required\n"
           "ssl_cert = <" +
           leaf.certificate.string() + "\n" + "ssl_key = <" + leaf.key.string() + "\n" +
           "ssl_min_protocol = TLSv1.2\n"
           "auth_mechanisms = plain\n"
           // A refused login is answered at once: the tests provoke them on purpose.
           "auth_failure_delay = 0\n"
           // One file per user: a new user is a new file, never a cached one.
           "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " +
           (root / "passwd").string() + "/%u\n}\n" +
           "userdb {\n  driver = static\n  args = uid=" + std::to_string(mail_uid_) +
           " gid=" + std::to_string(mail_gid_) + " home=" + (root / "mail").string() + "/%u\n}\n" +
           "mail_location = maildir:~/Maildir\n"
           "first_valid_uid = 1\n"
           "first_valid_gid = 1\n" +
           identity +
           "namespace inbox {\n"
           "  inbox = yes\n"
           "  separator = /\n" +
           folders +
           "}\n"
           "service imap-login {\n" +
           (as_root ? "" : "  chroot =\n") +
           "  inet_listener imap {\n    port = 0\n  }\n"
           "  inet_listener imaps {\n    port = " +
           std::to_string(port) +
           "\n    ssl = yes\n  }\n"
           "}\n" +
           extra_settings + "\n";
  };

  // Another program may take the chosen port first; Dovecot then stops for want of it, and a
  // new port is tried.
  constexpr int kAttempts = 3;
  // The loop has no condition of its own: it ends by returning with a verified server or by
  // throwing.
  for (int attempt = 1;; ++attempt) {
    port_ = free_port();
    write_file(root / "dovecot.conf", config(port_));
    // A process still held here from the previous attempt has already exited, since a running one
    // ends in the throw below.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{dovecot_binary(), "-F", "-c", (root / "dovecot.conf").string()},
        environment_with({}), root / "dovecot.out");
    bool ours = false;
    // An exited child also ends the wait, but with `ours` still false, so a lost port costs no
    // full timeout before the next attempt.
    eventually(kWaitLimit, [&] {
      if (!process_->running())
        return true;
      ours = serves_our_certificate(port_);
      return ours;
    });
    if (ours)
      return;
    // A server that runs but never proves itself has no port clash that a new port would cure, so
    // it fails at once. One that exited is retried: the first and second exits lead to a new port,
    // the third throws with both outputs.
    if (process_->running() || attempt == kAttempts)
      throw std::runtime_error("dovecot did not start:\n" + read_file(root / "dovecot.out") +
                               read_file(root / "dovecot.log"));
  }
}

// Members are destroyed in reverse order of declaration: process_ comes last in the class, so the
// server goes before the folder it works in.
Dovecot::~Dovecot() = default;

// Only the last component changes owner; parents created along the way keep the creator's. Callers
// must therefore pass each level that the mail user needs to write to.
void Dovecot::make_owned_folder(const std::filesystem::path& path) const {
  std::filesystem::create_directories(path);
  if (::chown(path.c_str(), mail_uid_, mail_gid_) != 0)
    throw std::runtime_error("dovecot fixture: cannot hand " + path.string() + " to the mail user");
}

DovecotUser Dovecot::add_user(const std::string& password) {
  // A colon separates the fields of a passwd-file line and a line break ends it, so either would
  // cut the password short.
  if (password.find_first_of(":\r\n") != std::string::npos)
    throw std::invalid_argument("dovecot fixture: a passwd-file password cannot hold : or a line "
                                "break");
  // The counter makes names unique within one server: user1, user2 and so on. The file name must
  // equal the user name, because the passdb looks the file up through %u.
  DovecotUser user{"user" + std::to_string(++users_), password};
  write_file(root_.path() / "passwd" / user.name, user.name + ":{PLAIN}" + password + "\n");
  return user;
}

// INBOX is the Maildir folder itself, and other folders are dot-prefixed directories inside it:
// Sent of user1 is mail/user1/Maildir/.Sent.
std::filesystem::path Dovecot::maildir(const DovecotUser& user, std::string_view folder) const {
  std::filesystem::path path = root_.path() / "mail" / user.name / "Maildir";
  if (folder != "INBOX")
    path /= "." + std::string(folder);
  return path;
}

void Dovecot::rename_folder(const DovecotUser& user, std::string_view from, std::string_view to) {
  std::filesystem::rename(maildir(user, from), maildir(user, to));
}

// remove_all does not fail on a missing folder, so deleting one twice is harmless, whereas
// renaming a missing folder throws.
void Dovecot::delete_folder(const DovecotUser& user, std::string_view folder) {
  std::filesystem::remove_all(maildir(user, folder));
}

void Dovecot::deliver(const DovecotUser& user, std::string_view message, std::string_view folder) {
  const std::filesystem::path home = root_.path() / "mail" / user.name;
  const std::filesystem::path box = maildir(user, folder);
  // Parents come before children so that each level is handed to the mail user by its own call.
  // This lets a message be delivered before the user's first login.
  for (const auto& path : {home, home / "Maildir", box, box / "cur", box / "new", box / "tmp"})
    make_owned_folder(path);
  const std::string name = "1700000000." + std::to_string(++messages_) + ".kalvo-test";
  // Written under tmp and moved, as every maildir writer does, so no reader sees half of it.
  const std::filesystem::path staged = box / "tmp" / name;
  write_file(staged, message);
  // Ownership changes while the file is still in tmp; after the rename the server may pick it up
  // at any moment and must be able to handle it.
  if (::chown(staged.c_str(), mail_uid_, mail_gid_) != 0)
    throw std::runtime_error("dovecot fixture: cannot hand a message to the mail user");
  std::filesystem::rename(staged, box / "new" / name);
}

void Dovecot::set_uid_validity(const DovecotUser& user, std::uint32_t value,
                               std::string_view folder) {
  const std::filesystem::path out = root_.path() / "doveadm.out";
  ChildProcess doveadm({"/usr/bin/doveadm", "-c", (root_.path() / "dovecot.conf").string(),
                        "mailbox", "update", "-u", user.name, "--uid-validity",
                        std::to_string(value), std::string(folder)},
                       environment_with({}), out);
  // Waiting for the exit means that the new value is in place when this returns.
  if (doveadm.wait_exit(kWaitLimit) != 0)
    throw std::runtime_error("doveadm mailbox update failed:\n" + read_file(out));
}

std::string Dovecot::log() const {
  return read_file(root_.path() / "dovecot.log");
}

// The static is built on the first call, and a constructor that throws leaves it unbuilt, so the
// next call tries again.
Dovecot& shared_dovecot() {
  static Dovecot server;
  return server;
}

} // namespace kalvo::test_support
