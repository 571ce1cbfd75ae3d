/*
 * Runs open_imap_session against a shared Dovecot server over TLS verified with the test CA,
 * taking passwords from the fixture's credential store. One test follows a session from login
 * through the inbox to logout, the other has its login refused. Each adds its own user to the
 * server.
 */
#include "modules/sync/imap_session.h"

#include "modules/auth/vault.h"
#include "modules/google/testing/test_support.h"
#include "tests/support/dovecot.h"
#include "tests/support/test_ca.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace kalvo::sync {
namespace {

using namespace std::chrono_literals;
using test_support::shared_dovecot;
using test_support::test_ca;

TEST(OpenImapSessionWithDovecot, LogsInWithTheStoredPasswordSelectsTheInboxAndLogsOut) {
  google::testing::GoogleFixture f;
  const net::TlsTrust trust = net::TlsTrust::from_ca_file(test_ca().ca_certificate.string());
  // The quote and the backslash need escaping in an IMAP quoted string and "ö" is not ASCII, so
  // this password tests how LOGIN sends its arguments.
  const auto user = shared_dovecot().add_user("p\"a\\ss wörd");
  shared_dovecot().deliver(user, "From: Ana <ana@example.com>\r\n"
                                 "Subject: Olá\r\n"
                                 "\r\n"
                                 "Corpo.\r\n");
  ASSERT_TRUE(
      auth::write_vault_secret(f.credentials, "account:acc-1:password", user.password).ok());

  records::MailAccount account;
  account.id = "acc-1";
  account.email = "ana@example.com";
  // The spaces must be gone before the connection is made.
  account.imap.host = " localhost ";
  account.imap.port = static_cast<std::uint16_t>(shared_dovecot().port());
  account.imap.security = "sslTls";
  account.imap.username = user.name;
  account.auth.method = "password";
  account.auth.secretRef = "account:acc-1:password";

  const Context context{
      .google = f.context(), .tls_trust = trust, .imap_limits = {.time = {10s, 10s}}};
  auto session = open_imap_session(context, account);
  ASSERT_TRUE(session.ok()) << session.error();
  auto inbox = session->select(map_folder_to_mailbox("inbox"));
  ASSERT_TRUE(inbox.ok()) << inbox.error();
  // The user is new, so the message delivered above is the only one.
  EXPECT_EQ(inbox->exists, 1u);
  EXPECT_TRUE(inbox->uid_validity.has_value());
  EXPECT_TRUE(session->logout().ok());
  EXPECT_FALSE(session->is_open());
}

TEST(OpenImapSessionWithDovecot, AWrongPasswordGivesTheServersText) {
  google::testing::GoogleFixture f;
  const net::TlsTrust trust = net::TlsTrust::from_ca_file(test_ca().ca_certificate.string());
  const auto user = shared_dovecot().add_user("right");
  ASSERT_TRUE(auth::write_vault_secret(f.credentials, "k", "wrong-secret").ok());

  records::MailAccount account;
  // Both usernames stay unset, so the login user falls back to the email, which here holds the
  // server's user name.
  account.email = user.name;
  account.imap.host = "localhost";
  account.imap.port = static_cast<std::uint16_t>(shared_dovecot().port());
  account.imap.security = "sslTls";
  account.auth.secretRef = "k";

  const Context context{
      .google = f.context(), .tls_trust = trust, .imap_limits = {.time = {10s, 10s}}};
  auto session = open_imap_session(context, account);
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error_kind(), ErrorKind::auth_refused);
  // rfind from position 0 matches only at the start: the prefix is fixed, while the words after it
  // are the server's.
  EXPECT_EQ(session.error().rfind("O servidor IMAP recusou o login: ", 0), 0u) << session.error();
  // An error text may reach a screen or a log, so it must not carry the password.
  EXPECT_EQ(session.error().find("wrong-secret"), std::string::npos);
}

} // namespace
} // namespace kalvo::sync
