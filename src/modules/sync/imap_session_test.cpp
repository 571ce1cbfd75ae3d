/*
 * Tests the choice of login user and secret, the order of checks, both login commands and the
 * fixed folder names. Table tests cover the parts that need no server; the others talk to an
 * in-process server that plays a script, where "C:" lines are what the client must send and "S:"
 * lines what it gets back. SessionFixture supplies the credential store, the trust and a context
 * with short limits, and password_account a valid account from which each test departs.
 */
#include "modules/sync/imap_session.h"

#include "modules/auth/account_secrets.h"
#include "modules/auth/vault.h"
#include "modules/google/testing/test_support.h"
#include "records/google_oauth_records.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_ca.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kalvo::sync {
namespace {

using namespace std::chrono_literals;
using google::testing::GoogleFixture;
using google::testing::kNow;
using test_support::InProcessServer;
using test_support::script;
using test_support::test_ca;

// The user-facing texts are spelled out again here, so a change of wording in the code shows up as
// a failing test.
const std::string kMissingSecret = "Salve a senha ou senha de app da conta antes de sincronizar.";
const std::string kSecurity =
    "O teste de sincronização IMAP real usa SSL/TLS. Configure a porta 993.";
// The greeting already lists the capabilities, so the scripts expect the login itself as the first
// command, A1.
const std::string kGreeting = "S: * OK [CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN] ready";

// Hands on the connections of `inner` and keeps the host and port each was asked for.
class RecordingConnector final : public net::StreamConnector {
public:
  // `inner` is kept by reference and must outlive this object.
  explicit RecordingConnector(const net::StreamConnector& inner) : inner_(inner) {}

  Result<std::unique_ptr<net::ByteStream>> connect(std::string_view host, std::uint16_t port,
                                                   net::TimeLimits limits) const override {
    {
      // The lock covers only the list and is released before the inner connect, so a slow
      // connection does not block asked(). The request is recorded even when connecting then
      // fails.
      std::lock_guard lock(mutex_);
      asked_.push_back(std::string(host) + ":" + std::to_string(port));
    }
    return inner_.connect(host, port, limits);
  }

  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

private:
  const net::StreamConnector& inner_;
  // connect() is const in the interface yet has to record, hence the mutable members.
  mutable std::mutex mutex_;
  mutable std::vector<std::string> asked_;
};

struct SessionFixture : GoogleFixture {
  net::TlsTrust trust = net::TlsTrust::from_ca_file(test_ca().ca_certificate.string());

  Context sync_context(const net::StreamConnector* imap_connector = nullptr) {
    // The context refers to `trust`, so the fixture must outlive it. Five seconds replace the
    // default 30 and 120, so a script that goes wrong fails soon instead of holding up the run.
    return Context{
        .google = context(),
        .tls_trust = trust,
        .imap_limits = {.time = {5s, 5s}},
        .imap_connector = imap_connector,
    };
  }

  void store_password(const std::string& key, const std::string& password) {
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_TRUE(auth::write_vault_secret(credentials, key, password).ok());
  }

  // A token record whose access token lasts long enough not to be refreshed.
  void store_fresh_token(const std::string& key, const std::string& access_token) {
    const records::GoogleOAuthSecret secret{
        .clientId = "cid",
        .clientSecret = "csecret",
        .refreshToken = "refresh-1",
        .accessToken = access_token,
        .expiresAt = kNow + 3600,
        .scope = "https://mail.google.com/",
        .tokenType = "Bearer",
    };
    ASSERT_TRUE(
        auth::write_vault_secret(credentials, key, records::write_google_oauth_secret(secret))
            .ok());
  }
};

// Both usernames are left unset, so the login user is the email unless a test sets one. The
// default port serves tests that end before any connection.
records::MailAccount password_account(int port = 993) {
  records::MailAccount account;
  account.id = "acc-1";
  account.email = "ana@example.com";
  account.provider = "imap";
  account.imap.host = "localhost";
  account.imap.port = static_cast<std::uint16_t>(port);
  account.imap.security = "sslTls";
  account.auth.method = "password";
  account.auth.secretRef = "account:acc-1:password";
  return account;
}

TEST(PickImapLoginUser, TakesTheFirstCandidateThatIsNotBlankTrimmed) {
  struct Case {
    std::string name, imap_user, auth_user, email, expected;
  };
  // Within a row the candidates differ, so the result shows which field was taken. "all blank"
  // expects an empty string.
  const std::vector<Case> cases = {
      {"imap username first", "imap-user", "auth-user", "a@x", "imap-user"},
      {"blank imap username", " \t ", " bob ", "a@x", "bob"},
      {"email last", "", "  ", " ana@example.com ", "ana@example.com"},
      {"all blank", " ", "", "  ", ""},
      {"imap username trimmed", "  ana  ", "bob", "a@x", "ana"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records::MailAccount account;
    account.imap.username = c.imap_user;
    account.auth.username = c.auth_user;
    account.email = c.email;
    EXPECT_EQ(pick_imap_login_user(account), c.expected);
  }
}

TEST(LoadImapLoginSecret, ReadsThePasswordOrTheGoogleTokenByTheMethod) {
  struct Case {
    std::string name;
    std::string method;
    std::optional<std::string> secret_ref;
    std::string expected; // the secret, or the error text
    bool ok;
  };
  // "oauth-client:google" is stored for every row, yet reading it gives the same text as an absent
  // key: an account's `secretRef` cannot reach an application's client secret. The "OAuth" row has
  // a fresh token in the store and still fails, because only the exact "oauth" looks for it.
  const std::vector<Case> cases = {
      {"password under its secretRef", "password", "account:acc-1:password", "p\"a\\ss", true},
      {"secretRef used unchanged", "password", " account:acc-1:password",
       "No matching entry found "
       "in secure storage",
       false},
      {"secretRef naming no entry", "password", "account:other",
       "No matching entry found in "
       "secure storage",
       false},
      {"an application client entry", "password", "oauth-client:google",
       "No matching entry found in secure storage", false},
      {"no secretRef", "password", std::nullopt, kMissingSecret, false},
      {"any method but oauth is a password", "OAuth", std::nullopt, kMissingSecret, false},
      {"oauth, whatever the provider", "oauth", std::nullopt, "ya29.fresh", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new store with the same three entries, so only the method and the
    // `secretRef` can change the outcome.
    SessionFixture f;
    f.store_password("account:acc-1:password", "p\"a\\ss");
    f.store_password("oauth-client:google", "client-secret");
    f.store_fresh_token(auth::google_oauth_entry_key("acc-1"), "ya29.fresh");
    auto account = password_account();
    account.auth.method = c.method;
    account.auth.secretRef = c.secret_ref;
    auto secret = load_imap_login_secret(f.context(), account);
    ASSERT_EQ(secret.ok(), c.ok) << (secret ? *secret : secret.error());
    EXPECT_EQ(secret ? *secret : secret.error(), c.expected);
    // The token expires at kNow + 3600, so even the oauth row is answered from the store without a
    // request to Google.
    EXPECT_TRUE(f.google.requests().empty());
  }
}

TEST(OpenImapSession, ReadsTheSecretBeforeCheckingTheExactSecurity) {
  struct Case {
    std::string name;
    std::string security;
    bool has_secret;
    std::string expected;
  };
  // The first row is wrong in both ways, and getting the missing-secret text proves which check
  // runs first. The other rows have a secret and so reach the security check.
  const std::vector<Case> cases = {
      {"wrong security and no secret", "startTls", false, kMissingSecret},
      {"startTls", "startTls", true, kSecurity},
      {"letter case counts", "SSLTLS", true, kSecurity},
      {"none", "none", true, kSecurity},
      {"blank", "", true, kSecurity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionFixture f;
    auto account = password_account();
    account.imap.security = c.security;
    if (!c.has_secret) {
      // The password is still stored below, but without a reference it is not found.
      account.auth.secretRef.reset();
    }
    f.store_password("account:acc-1:password", "secret");
    // No connector is given and no server runs: every row fails before a connection is tried.
    auto session = open_imap_session(f.sync_context(), account);
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error(), c.expected);
  }
}

TEST(OpenImapSession, LogsInWithXoauth2AndAFreshTokenAtTheTrimmedHost) {
  SessionFixture f;
  // Base64 of "user=ana@example.com" 0x01 "auth=Bearer ya29.fresh" 0x01 0x01.
  const std::string initial_response =
      "dXNlcj1hbmFAZXhhbXBsZS5jb20BYXV0aD1CZWFyZXIgeWEyOS5mcmVzaAEB";
  // The token goes out only after the server's empty "+" continuation. The tagged OK brings the
  // new capabilities, so the next command, A2, is already LOGOUT with no CAPABILITY in between.
  InProcessServer server(
      script({kGreeting, "C: A1 AUTHENTICATE XOAUTH2", "S: + ", "C: " + initial_response,
              "S: A1 OK [CAPABILITY IMAP4rev1 LITERAL+] Logged in", "C: A2 LOGOUT",
              "S: * BYE Logging out", "S: A2 OK Logout completed."}));
  const RecordingConnector connector(server.connector());
  auto account = password_account(server.port());
  account.provider = "imap";
  account.auth.method = "oauth";
  // Without a `secretRef` the token can only be found through the account's id, "acc-1".
  account.auth.secretRef.reset();
  account.imap.host = "  localhost \t";
  // The expected response names the user without these spaces, so an untrimmed name would break
  // the script.
  account.auth.username = " ana@example.com ";
  f.store_fresh_token(auth::google_oauth_entry_key("acc-1"), "ya29.fresh");

  auto session = open_imap_session(f.sync_context(&connector), account);
  ASSERT_TRUE(session.ok()) << session.error() << " / " << server.failure();
  EXPECT_TRUE(session->logout().ok());
  // The script has to end before failure() is read, or a mismatch in its last steps could be
  // missed.
  ASSERT_TRUE(server.wait_done(5s));
  EXPECT_EQ(server.failure(), "");
  // One entry means one connection, and its host has lost the spaces and the tab set above.
  EXPECT_EQ(connector.asked(), std::vector<std::string>{"localhost:993"});
  EXPECT_TRUE(f.google.requests().empty());
}

TEST(ConnectImapSession, AFailedLoginGivesTheServersTextAndNoSecret) {
  struct Case {
    std::string name;
    std::string method;
    std::vector<test_support::ScriptStep> steps;
  };
  // Base64 of "user=ana" 0x01 "auth=Bearer tok\"en" 0x01 0x01.
  const std::string xoauth2 = "dXNlcj1hbmEBYXV0aD1CZWFyZXIgdG9rImVuAQE=";
  // The secret contains a quote: LOGIN must escape it as \", while XOAUTH2 carries it inside the
  // Base64. In the second row the server reports the failure in another "+" continuation, and the
  // client has to answer that, here with the same response again, before the tagged NO arrives.
  const std::vector<Case> cases = {
      {"LOGIN", "password",
       script({kGreeting, R"(C: A1 LOGIN "ana" "tok\"en")",
               "S: A1 NO [AUTHENTICATIONFAILED] Authentication failed."})},
      {"XOAUTH2 with its error continuation", "oauth",
       script({kGreeting, "C: A1 AUTHENTICATE XOAUTH2", "S: + ", "C: " + xoauth2,
               "S: + eyJzdGF0dXMiOiI0MDAifQ==", "C: " + xoauth2,
               "S: A1 NO [AUTHENTICATIONFAILED] Authentication failed."})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InProcessServer server(c.steps);
    auto account = password_account(server.port());
    account.auth.method = c.method;
    auto session =
        connect_imap_session(account, "ana", "tok\"en", server.connector(), {.time = {5s, 5s}});
    ASSERT_FALSE(session.ok());
    EXPECT_EQ(session.error_kind(), ErrorKind::auth_refused);
    // The bracketed response code is dropped: "NO [AUTHENTICATIONFAILED] Authentication failed."
    // leaves only the words after it.
    EXPECT_EQ(session.error(), "O servidor IMAP recusou o login: Authentication failed.");
    // Searching for "tok" rather than the whole secret also catches an escaped copy of it.
    EXPECT_EQ(session.error().find("tok"), std::string::npos);
    ASSERT_TRUE(server.wait_done(5s));
    EXPECT_EQ(server.failure(), "");
    // No session was returned to close, so the hang-up shows that the failed login closed the
    // connection itself.
    EXPECT_TRUE(server.client_hung_up());
  }
}

TEST(ConnectImapSession, ASilentServerFailsAtTheSessionsReadLimit) {
  InProcessServer server({test_support::stall()});
  const auto started = std::chrono::steady_clock::now();
  // The connection is made, but the greeting never comes, so the 300 ms read limit ends the wait
  // rather than the 2 s connect limit. The 3 s bound below leaves room for a slow machine and is
  // still far under the default of 120 s.
  auto session = connect_imap_session(password_account(server.port()), "ana", "secret",
                                      server.connector(), {.time = {2s, 300ms}});
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error_kind(), ErrorKind::timed_out) << session.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(MapFolderToMailbox, MapsTheSixIdsExactlyAndTrimsAnyOther) {
  // "Inbox" and " trash" show that the id is compared as given: neither is a system id, so the
  // first comes back unchanged and the second only trimmed, as "trash" and not "Trash". An empty
  // id stays empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"inbox", "INBOX"},
      {"sent", "Sent"},
      {"drafts", "Drafts"},
      {"archive", "Archive"},
      {"trash", "Trash"},
      {"spam", "Junk"},
      {"Inbox", "Inbox"},
      {" trash", "trash"},
      {"important", "important"},
      {" Clientes/Ágora ", "Clientes/Ágora"},
      {"", ""},
  };
  for (const auto& [id, mailbox] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(map_folder_to_mailbox(id), mailbox);
  }
}

} // namespace
} // namespace kalvo::sync
