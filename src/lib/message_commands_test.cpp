// The message commands through the command layer: a data folder whose "config.json" and
// "cache.sqlite" each test seeds, the in-memory credential store, and a scripted IMAP server on
// loopback standing in for the account's server.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/command_layer.h"
#include "lib/testing/fake_services.h"
#include "lib/testing/serve_command.h"
#include "modules/auth/vault.h"
#include "modules/db/cache_database.h"
#include "modules/db/folder_state.h"
#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"
#include "records/config_records.h"
#include "records/google_oauth_records.h"
#include "records/record_writers.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/files.h"
#include "tests/support/scripted_server.h"

namespace kalvo::lib {
namespace {

using namespace std::chrono_literals;
using test_support::InProcessServer;
using test_support::script;
using test_support::ScriptedServer;
using test_support::ScriptStep;

// folder() names this folder "Pasta custom:imap-1:clientes:1", and that name, not the id, is what
// the scripts expect in LIST, CREATE and UID MOVE. The folder is of kind "custom", the kind
// delete_custom_folder accepts.
constexpr const char* kCustom = "custom:imap-1:clientes:1";
// Expected for a row outside the inbox whose stored headers carry no Message-ID; the four cases
// that use it differ only in the command they send.
constexpr const char* kNoMessageId =
    "O Message-ID não está disponível para localizar a mensagem movida no IMAP.";

// The in-memory store, which can run a step when the account's password is read: the moment a
// command has loaded the configuration and opens its IMAP session.
class HookedCredentials final : public platform::CredentialStore {
public:
  // The hook runs before the store is asked, so whatever it changes is in place when the caller
  // gets the password. Reads of other keys, such as the Google secret, pass straight through.
  std::variant<std::string, platform::CredentialError> read(std::string_view service,
                                                            std::string_view key) override {
    // std::exchange empties on_read before the step is called, so it runs once. A step that itself
    // leads to another read of the password finds the member empty and cannot start itself again.
    if (on_read && key.find("imap-1:password") != std::string_view::npos)
      std::exchange(on_read, {})();
    return store.read(service, key);
  }
  std::optional<platform::CredentialError> write(std::string_view service, std::string_view key,
                                                 std::string_view secret) override {
    return store.write(service, key, secret);
  }
  std::optional<platform::CredentialError> remove(std::string_view service,
                                                  std::string_view key) override {
    return store.remove(service, key);
  }

  platform::MemoryCredentialStore store;
  // Empty by default, which makes read a plain forward. A step that captures locals by reference
  // must be consumed, or the commands finished, before those locals go.
  std::function<void()> on_read;
};

// The commands' IMAP connections: TLS over the test CA, or the server in the test process that
// `reach` names while its route lasts.
class RoutedConnector final : public net::StreamConnector {
public:
  // Until reach is called the target is the TLS connector itself. That connector is held by
  // reference and must outlive this object; in the fixture it belongs to `fakes`, which is
  // declared earlier.
  explicit RoutedConnector(const net::StreamConnector& tls) : tls_(tls), target_(&tls) {}

  // Scope guard for a redirected connection: while it lives, connect goes to the in-process
  // server, and its end brings the TLS connector back even when a failed ASSERT leaves the test
  // early.
  class Route {
  public:
    explicit Route(RoutedConnector& owner) : owner_(owner) {}
    // A copy would reset the target when the first of the two died, cutting the route short for
    // the other. reach can still return a Route by value, because a returned prvalue is built in
    // place and needs neither copy nor move.
    Route(const Route&) = delete;
    Route& operator=(const Route&) = delete;
    // This goes back to TLS, not to the target that was set before, so routes do not nest: with
    // two alive, the end of either one sends later connections over TLS.
    ~Route() { owner_.target_ = &owner_.tls_; }

  private:
    RoutedConnector& owner_;
  };

  // The server outlives the route.
  [[nodiscard]] Route reach(const InProcessServer& server) {
    // The target changes here, before the guard exists for the caller. The guard must be kept in a
    // variable: a discarded one would die at the end of the statement and undo the route before a
    // command could connect.
    target_ = &server.connector();
    return Route(*this);
  }

  // The target is looked up at the moment of connecting, so a command layer built long before the
  // route still follows it. The connection errors of the chosen connector are returned unchanged.
  Result<std::unique_ptr<net::ByteStream>> connect(std::string_view host, std::uint16_t port,
                                                   net::TimeLimits limits) const override {
    return target_->connect(host, port, limits);
  }

private:
  const net::StreamConnector& tls_;
  // A pointer because it is reseated by reach and by the end of a Route; it owns nothing.
  const net::StreamConnector* target_;
};

// The default count of 7 matches no number of rows the tests store. A saved 7 therefore shows that
// a folder was not recounted, and another value that it was. `id` is copied, not moved, because
// the display name is built from it as well.
records::MailFolder folder(std::string id, std::string kind, std::uint32_t unread = 7) {
  return {id, "Pasta " + id, std::move(kind), unread};
}

// The account of the IMAP tests. Port 1 is passed where no server may be needed, so an attempt to
// connect would surface as a connection error in the reply; otherwise the port is that of the
// test's server.
records::MailAccount imap_account(int port) {
  records::MailAccount account;
  account.id = "imap-1";
  account.displayName = "Ana";
  account.email = "ana@example.com";
  account.provider = "imap";
  account.enabled = true;
  account.imap = {"localhost", static_cast<std::uint16_t>(port), "sslTls", ""};
  account.auth.method = "password";
  // Must be the key under which the fixture stores "secret", and must contain the text
  // HookedCredentials looks for. Accounts that a test copies from this one and renames keep this
  // reference.
  account.auth.secretRef = "account:imap-1:password";
  account.folders = {folder("inbox", "inbox"), folder("archive", "archive"),
                     folder("trash", "trash"), folder("spam", "spam"), folder(kCustom, "custom")};
  return account;
}

// Its folder "Label_7" carries the id of the user label in seed_google's label list, although the
// names differ: "Pasta Label_7" here, "Clientes" there. The tests thus show that a label is
// addressed by its id.
records::MailAccount google_account() {
  records::MailAccount account;
  account.id = "g-1";
  account.email = "bia@gmail.com";
  account.provider = "google";
  account.auth.method = "oauth";
  account.auth.secretRef = "account:g-1:google-oauth";
  account.folders = {folder("inbox", "inbox"),         folder("trash", "trash"),
                     folder("archive", "archive"),     folder("spam", "spam"),
                     folder("important", "important"), folder("Label_7", "custom")};
  return account;
}

// Rows differ only in id, account, folder and read flag unless a test edits them. The recipient is
// the IMAP account's own address. Equality checks against a second call of this function depend on
// it giving the same row for the same arguments.
records::CachedMessage message(std::string id, std::string account, std::string folder,
                               bool read = false) {
  records::CachedMessage message;
  message.id = std::move(id);
  message.accountId = std::move(account);
  message.folder = std::move(folder);
  message.fromAddr = "Carla <carla@example.com>";
  message.toAddr = "Ana <ana@example.com>";
  message.subject = "Assunto";
  // One Message-ID for every row built here; a test that must tell server copies apart has to
  // replace it, as seed_trash does.
  message.rawHeaders = "Message-ID: <m@example.com>\r\n";
  // The same time for every row, so a list sorted by time falls back on the id. The paging test
  // relies on that.
  message.receivedAt = "2026-01-10T08:00:00+00:00";
  message.isRead = read;
  return message;
}

// Works on its own copy. The header block stays non-empty, so what is tested is a missing
// Message-ID and not missing headers.
records::CachedMessage without_message_id(records::CachedMessage message) {
  message.rawHeaders = "Subject: Assunto\r\n";
  return message;
}

// A rule with a single action that moves mail to `target`. The stored folder name is "Clientes"
// whatever the target, which lets a test see whether the name was rewritten along with the id.
records::MailRule move_rule(std::string id, std::string account, std::string target) {
  records::MailRule rule;
  rule.id = std::move(id);
  rule.accountId = std::move(account);
  // Reads rule.id because the parameter `id` has already been moved from.
  rule.name = "Regra " + rule.id;
  records::RuleAction action;
  action.id = "a1";
  action.actionType = "moveToFolder";
  action.targetFolderId = target;
  action.targetFolderName = "Clientes";
  rule.actions = {action};
  return rule;
}

// The e-mail is that of imap_account and the password the one the fixture stores, so a command
// that reads the wrong secret already breaks the conversation at LOGIN. LOGIN is the first command
// and has the tag A1; later lines write A*, because their number depends on what comes before
// them.
std::vector<std::string> after_login(std::vector<std::string> lines) {
  std::vector<std::string> all = {"S: * OK [CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN] ready",
                                  R"(C: A1 LOGIN "ana@example.com" "secret")",
                                  "S: A1 OK [CAPABILITY IMAP4rev1 LITERAL+] Logged in"};
  all.insert(all.end(), lines.begin(), lines.end());
  return all;
}

// The conversation of a command that names a system folder or one made in the app: first the LIST
// by which it learns the server's system mailboxes (this server announces no SPECIAL-USE; it
// marks each with its fixed name unless `marks` is false), then `lines`.
std::vector<std::string> learning_first(std::vector<std::string> lines, bool marks = true) {
  // With `marks` false the LIST still succeeds but names no mailbox, so the client learns nothing
  // from it and has to fall back on a name of its own, which the scripts expect to be "Trash".
  std::vector<std::string> out = {R"(C: A* LIST "" *)"};
  if (marks) {
    out.insert(out.end(), {R"(S: * LIST (\HasNoChildren \Archive) "/" Archive)",
                           R"(S: * LIST (\HasNoChildren \Trash) "/" Trash)",
                           R"(S: * LIST (\HasNoChildren \Junk) "/" Junk)"});
  }
  out.push_back("S: A* OK List completed.");
  out.insert(out.end(), lines.begin(), lines.end());
  return out;
}

// GoogleTest builds a new fixture for each TEST_F, but the cases of one table share it. A loop
// over cases therefore has to reset the cache and the configuration itself, through fresh_cache
// and the seed functions.
class MessageCommands : public ::testing::Test {
public:
  // Uses EXPECT because the ASSERT macros contain a return statement, which a constructor does not
  // allow for them. Opening the cache once creates the database, so a test may store rows without
  // calling fresh_cache first.
  MessageCommands() {
    EXPECT_TRUE(auth::write_vault_secret(credentials, "account:imap-1:password", "secret").ok());
    records::GoogleOAuthSecret token;
    token.clientId = "client";
    token.refreshToken = "refresh";
    // gmail_log compares the Authorization header of each request with this token, so it must stay
    // "g-token" and be used without being refreshed.
    token.accessToken = "g-token";
    token.expiresAt = 4'000'000'000;
    EXPECT_TRUE(auth::write_vault_secret(credentials, "account:g-1:google-oauth",
                                         records::write_google_oauth_secret(token))
                    .ok());
    // seed writes "config.json" directly, so its folder has to exist beforehand.
    std::filesystem::create_directories(config_path().parent_path());
    auto opened = db::open_cache_database(cache());
    EXPECT_TRUE(opened.ok()) << opened.error();
  }

  std::string cache() const {
    return settings::resolve_cache_database_path(fakes.environment).string();
  }
  std::filesystem::path config_path() const {
    return settings::resolve_config_path(fakes.environment);
  }

  // Writes the document as the file and lets one load settle it (the rules move to the rule
  // store), so that a later failure can be seen to leave the file as it is.
  void seed(const records::AppConfig& config) {
    // The file's rules, not those a former case left in the rule store, are the ones moved in.
    fakes.storage.stored.clear();
    // Reset together with the stored rules, since a table test seeds several times in one fixture
    // and the load below has to take the new file's rules in again.
    fakes.storage.migrated = false;
    test_support::write_file(config_path(), records::to_pretty_json(config));
    auto loaded = settings::load_app_config(services.settings);
    // A fatal failure in a helper leaves the helper, not the test that called it. The test goes on
    // with a failure recorded, so later messages may only be consequences of this one.
    ASSERT_TRUE(loaded.ok()) << loaded.error();
  }
  // The configuration gets no rules. Seeding replaces the whole file, so accounts of an earlier
  // call are gone.
  void seed_accounts(std::vector<records::MailAccount> accounts) {
    records::AppConfig config;
    config.accounts = std::move(accounts);
    seed(config);
  }
  // An empty cache for each case of a table.
  void fresh_cache() {
    // SQLite keeps recent pages in the "-wal" file and its index in "-shm". Left behind, they
    // could be applied to the new database of the same name. Removing a file that does not exist
    // is no error here.
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(cache() + suffix);
    // Opening creates the empty database anew; the rows added afterwards need it.
    auto opened = db::open_cache_database(cache());
    ASSERT_TRUE(opened.ok()) << opened.error();
  }
  // Writes the cache row alone. The counts in "config.json" stay at the seeded 7 until a command
  // recounts them. Adding an id a second time replaces its row.
  void add(const records::CachedMessage& message) {
    ASSERT_TRUE(db::upsert_cached_message(cache(), message).ok());
  }

  // `args` is the complete argument object, including its "request" member. Once seed_google has
  // run, commands go to the layer tied to the fake Gmail for the rest of the test.
  CommandReply serve(std::string_view name, const std::string& args) {
    return testing::serve_command(google_commands ? *google_commands : commands, name, args);
  }

  // A failed query also comes back as nullopt, but it has recorded a failure by then, so a check
  // that a row is gone cannot pass silently on a broken database.
  std::optional<records::CachedMessage> row(const std::string& id) {
    auto found = db::get_cached_message_by_id(cache(), id);
    EXPECT_TRUE(found.ok()) << found.error();
    return found ? *found : std::nullopt;
  }

  // Reads the file from disk instead of asking the command layer, so the tests see what was really
  // saved. An unreadable file gives an empty configuration and a recorded failure.
  records::AppConfig config_file() {
    auto config = records::read_app_config(test_support::read_file(config_path()));
    EXPECT_TRUE(config.ok()) << config.error();
    return config ? *config : records::AppConfig{};
  }

  // The result refers into `config`. A temporary argument is fine within one expression, such as
  // unread(account_of(config_file(), "g-1"), "trash"), but a reference kept longer, or a loop over
  // its folders, needs a named configuration.
  static const records::MailAccount& account_of(const records::AppConfig& config,
                                                const std::string& id) {
    for (const auto& account : config.accounts)
      if (account.id == id)
        return account;
    // Static because a reference is returned and must have something to refer to after the failure
    // is recorded.
    static const records::MailAccount none;
    ADD_FAILURE() << "no account " << id;
    return none;
  }
  // The 999 for an unknown folder is a count no test expects, so the comparison in the caller
  // fails too and shows which value it got.
  static std::uint32_t unread(const records::MailAccount& account, const std::string& folder_id) {
    for (const auto& folder : account.folders)
      if (folder.id == folder_id)
        return folder.unreadCount;
    ADD_FAILURE() << "no folder " << folder_id;
    return 999;
  }

  // The Google account over its own fake Gmail, with a token valid for long, and Gmail's answers
  // to every label change, the label list and each DELETE.
  void seed_google(test_support::FakeHttpServer& gmail) {
    // The old layer goes before the services it was built on are replaced. A table test calls this
    // once per case, each time with a new fake server.
    google_commands.reset();
    google_services.emplace(testing::with_overrides(fakes.services, {.credentials = &hooked}));
    // The address has to be set before the layer is built from these services on the next line;
    // otherwise its calls could go elsewhere than to the fake.
    google_services->google_endpoints.gmail_api_base = gmail.url("/gmail/v1");
    google_commands.emplace(*google_services);
    seed_accounts({google_account()});
    // Changes by POST are answered for the Gmail id a1 alone, and deletions for a1, t1 and t2. A
    // test about refusals registers its own answers for the same paths afterwards.
    for (const char* action : {"modify", "trash", "untrash"})
      gmail.on("POST", fmt::format("/gmail/v1/users/me/messages/a1/{}", action),
               test_support::json_answer(200, R"({"id":"a1"})"));
    for (const char* id : {"a1", "t1", "t2"})
      gmail.on("DELETE", fmt::format("/gmail/v1/users/me/messages/{}", id),
               test_support::FakeHttpAnswer{.status = 204});
    gmail.on("GET", "/gmail/v1/users/me/labels",
             test_support::json_answer(
                 200, R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"},)"
                      R"({"id":"Label_7","name":"Clientes","type":"user"}]})"));
  }
  // Method, target and body of each request, each checked for the account's token.
  static std::vector<std::string> gmail_log(const test_support::FakeHttpServer& gmail) {
    std::vector<std::string> out;
    for (const auto& request : gmail.requests()) {
      EXPECT_EQ(request.header("Authorization"), "Bearer g-token");
      out.push_back(request.method + " " + request.target +
                    (request.body.empty() ? "" : " " + request.body));
    }
    return out;
  }

  // A fresh cache with two messages of the IMAP account in its trash, and that account alone.
  void seed_trash(int port) {
    fresh_cache();
    seed_accounts({imap_account(port)});
    for (const auto& [id, message_id] : {std::pair{"imap-1:inbox:1", "t1@example.com"},
                                         std::pair{"imap-1:inbox:2", "t2@example.com"}}) {
      auto trashed = message(id, "imap-1", "trash");
      // Replaces the Message-ID that message() gives to every row; with the shared one the two
      // searches could not be told apart.
      trashed.rawHeaders = fmt::format("Message-ID: <{}>\r\n", message_id);
      // The trash is read oldest first.
      trashed.receivedAt =
          message_id[1] == '1' ? "2026-01-10T08:00:00+00:00" : "2026-01-11T08:00:00+00:00";
      add(trashed);
    }
  }

  // Members are built from top to bottom and destroyed in reverse: the services refer to `hooked`
  // and `imap_streams`, and the layer is made from the services. Changing the order would use
  // objects before they exist.
  testing::FakeServices fakes;
  HookedCredentials hooked;
  platform::CredentialStore& credentials = hooked;
  RoutedConnector imap_streams{fakes.imap_connector};
  const AppServices services = testing::with_overrides(
      fakes.services, {.credentials = &hooked, .imap_connector = &imap_streams});
  // One layer for the whole test, so what it remembers between commands, such as where a page
  // ended, carries over from one serve call to the next.
  CommandLayer commands{services};
  // The services and command layer of a test against its own fake Gmail.
  std::optional<AppServices> google_services;
  std::optional<CommandLayer> google_commands;
};

// The IMAP inbox: the server's answer decides. On OK the cache and the counts follow; on NO the
// reply is the operation's text and neither the cache nor "config.json" changes.
TEST_F(MessageCommands, ChangeAnInboxMessageOnTheServerFirstAndTheCacheAfter) {
  // `request` lacks the account and message ids, which the loop inserts. `check` sees the stored
  // row after a refusal as well as after a success.
  struct Case {
    std::string name;
    std::string command;
    std::string request;
    std::vector<std::string> lines; // after the login
    std::string error;              // empty: success
    std::function<void(const records::CachedMessage&)> check;
  };
  // Account "imap-1", folder "inbox", UID 42: the last part is the number the scripts expect in
  // UID FETCH, UID STORE and UID MOVE.
  const std::string id = "imap-1:inbox:42";
  // After its SELECT a command asks whether INBOX still holds the UID.
  const auto select =
      std::vector<std::string>{R"(C: A* SELECT "INBOX")", "S: A* OK Select",
                               "C: A* UID FETCH 42 UID", "S: * 1 FETCH (UID 42)", "S: A* OK Fetch"};
  const auto join = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A refused conversation ends with the NO, without a LOGOUT, while a successful one runs through
  // LOGOUT. MOVE is announced only in the answer to CAPABILITY, not at login, so the client has to
  // ask before it moves. The custom folder is looked up by LIST and, as nothing comes back,
  // created before the move; its id is sent with spaces around it, which must be trimmed.
  const std::vector<Case> cases = {
      {"mark read", "mark_message_read", R"({"isRead":true})",
       join(select, {R"(C: A* UID STORE 42 +FLAGS.SILENT (\Seen))", "S: A* OK", "C: A* LOGOUT",
                     "S: A* OK"}),
       "", [](const auto& m) { EXPECT_TRUE(m.isRead); }},
      {"mark unread", "mark_message_read", R"({"isRead":false})",
       join(select, {R"(C: A* UID STORE 42 -FLAGS.SILENT (\Seen))", "S: A* OK", "C: A* LOGOUT",
                     "S: A* OK"}),
       "", [](const auto& m) { EXPECT_FALSE(m.isRead); }},
      {"mark read refused", "mark_message_read", R"({"isRead":true})",
       join(select, {R"(C: A* UID STORE 42 +FLAGS.SILENT (\Seen))", "S: A* NO Read-only"}),
       "O servidor IMAP respondeu NO a UID STORE: Read-only",
       [](const auto& m) { EXPECT_FALSE(m.isRead); }},
      {"important", "set_message_important", R"({"isImportant":true})",
       join(select, {R"(C: A* UID STORE 42 +FLAGS.SILENT (\Flagged))", "S: A* OK", "C: A* LOGOUT",
                     "S: A* OK"}),
       "", [](const auto& m) { EXPECT_TRUE(m.isImportant); }},
      {"delete moves to the server's trash", "delete_message", "{}",
       learning_first({"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 MOVE", "S: A* OK",
                       R"(C: A* SELECT "INBOX")", "S: A* OK", "C: A* UID FETCH 42 UID",
                       "S: * 1 FETCH (UID 42)", "S: A* OK Fetch", R"(C: A* UID MOVE 42 "Trash")",
                       "S: * 1 EXPUNGE", "S: A* OK", "C: A* LOGOUT", "S: A* OK"}),
       "", [](const auto& m) { EXPECT_EQ(m.folder, "trash"); }},
      {"delete whose LOGOUT fails after the move was made", "delete_message", "{}",
       learning_first({"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 MOVE", "S: A* OK",
                       R"(C: A* SELECT "INBOX")", "S: A* OK", "C: A* UID FETCH 42 UID",
                       "S: * 1 FETCH (UID 42)", "S: A* OK Fetch", R"(C: A* UID MOVE 42 "Trash")",
                       "S: * 1 EXPUNGE", "S: A* OK", "C: A* LOGOUT", "S: A* BAD Busy"}),
       "", [](const auto& m) { EXPECT_EQ(m.folder, "trash"); }},
      {"move to a custom folder", "move_message_to_folder",
       fmt::format(R"({{"destinationFolderId":" {} "}})", kCustom),
       learning_first({"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 MOVE", "S: A* OK",
                       R"(C: A* SELECT "INBOX")", "S: A* OK", "C: A* UID FETCH 42 UID",
                       "S: * 1 FETCH (UID 42)", "S: A* OK Fetch",
                       fmt::format(R"(C: A* LIST "" "Pasta {}")", kCustom), "S: A* OK",
                       fmt::format(R"(C: A* CREATE "Pasta {}")", kCustom), "S: A* OK",
                       fmt::format(R"(C: A* UID MOVE 42 "Pasta {}")", kCustom), "S: * 1 EXPUNGE",
                       "S: A* OK", "C: A* LOGOUT", "S: A* OK"}),
       "", [](const auto& m) { EXPECT_EQ(m.folder, kCustom); }},
      {"move refused", "move_message_to_folder", R"({"destinationFolderId":"archive"})",
       learning_first({"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 MOVE", "S: A* OK",
                       R"(C: A* SELECT "INBOX")", "S: A* OK", "C: A* UID FETCH 42 UID",
                       "S: * 1 FETCH (UID 42)", "S: A* OK Fetch", R"(C: A* UID MOVE 42 "Archive")",
                       "S: A* NO Quota"}),
       "Falha ao mover mensagem para Archive: O servidor IMAP respondeu NO a UID MOVE: Quota",
       [](const auto& m) { EXPECT_EQ(m.folder, "inbox"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptStep> steps;
    for (const auto& line : after_login(c.lines))
      steps = std::move(steps) + script({line});
    // Declared before the route, so the route ends first and the connector is not left pointing at
    // a server that is gone. The account is seeded afterwards because it needs the server's port.
    InProcessServer server(std::move(steps));
    const auto route = imap_streams.reach(server);
    fresh_cache();
    seed_accounts({imap_account(server.port())});
    // The row starts as read in the "mark unread" case alone. Otherwise that command would have
    // nothing to change and its check would pass without it.
    add(message(id, "imap-1", "inbox", /*read=*/c.command == "mark_message_read" &&
                                           c.request.find("false") != std::string::npos));
    // An unread neighbour that no command touches keeps the inbox count from being trivially zero:
    // after "mark read" it must be 1, after "mark unread" 2, and after a delete 1 in the inbox and
    // 1 in the trash.
    add(message("imap-1:inbox:7", "imap-1", "inbox"));
    // Taken after seeding, because the load in seed may itself rewrite the file.
    const std::string before = test_support::read_file(config_path());

    std::string request = c.request;
    // Inserts right after the opening brace: {"isRead":true} becomes
    // {"accountId":"imap-1","messageId":"imap-1:inbox:42","isRead":true}. For "{}" the comma is
    // left out, since {"a":1,} is not valid JSON.
    request.insert(1, fmt::format(R"("accountId":"imap-1","messageId":"{}"{})", id,
                                  request == "{}" ? "" : ","));
    const CommandReply reply = serve(c.command, fmt::format(R"({{"request":{}}})", request));
    // The script has to have run to its end before its failure text means anything. The time limit
    // turns a command that sent too little into a failed test instead of a hang.
    ASSERT_TRUE(server.wait_done(5s));
    EXPECT_EQ(server.failure(), "");
    const auto stored = row(id);
    ASSERT_TRUE(stored.has_value());
    c.check(*stored);
    if (!c.error.empty()) {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.body, c.error);
      EXPECT_EQ(test_support::read_file(config_path()), before);
      continue;
    }
    ASSERT_TRUE(reply.ok) << reply.body;
    auto replied = records::read_app_config(reply.body);
    ASSERT_TRUE(replied.ok()) << replied.error();
    // The reply carries the whole configuration. Comparing it in parsed form checks that the
    // caller gets what was saved, whatever the formatting of either text.
    EXPECT_EQ(*replied, config_file());
    const auto saved = config_file();
    for (const auto& f : account_of(saved, "imap-1").folders) {
      // Folders the command had nothing to do with are compared too: the archive, for example, has
      // to go from the seeded 7 to 0, since the cache holds no mail in it.
      auto count = db::count_unread_messages(cache(), "imap-1", f.id);
      ASSERT_TRUE(count.ok());
      EXPECT_EQ(f.unreadCount, *count) << f.id;
    }
  }
}

// For a message whose id names another account, and for trashed mail the server cannot look
// for, only the cache changes: the account's server is on a port where nothing listens, so a
// request would fail.
TEST_F(MessageCommands, ChangeOnlyTheCacheWhereTheServerIsNotAsked) {
  // `check` takes an optional because a delete for good leaves no row, and `request` is a fragment
  // without braces that is appended after the two ids.
  struct Case {
    std::string name;
    records::CachedMessage row;
    std::string request_account;
    std::string command;
    std::string request;
    std::function<void(const std::optional<records::CachedMessage>&)> check;
  };
  const std::vector<Case> cases = {
      {"delete from trash of mail without a Message-ID removes the row",
       without_message_id(message("imap-1:inbox:3", "imap-1", "trash")), "imap-1", "delete_message",
       "", [](const auto& m) { EXPECT_FALSE(m.has_value()); }},
      {"a stale inbox message handed over by address keeps its UID away from this server",
       message("old-account:inbox:42", "old-account", "inbox"), "old-account", "mark_message_read",
       R"("isRead":true)",
       [](const auto& m) {
         ASSERT_TRUE(m.has_value());
         EXPECT_TRUE(m->isRead);
         EXPECT_EQ(m->accountId, "imap-1");
       }},
      {"a stale Gmail id in the inbox is not sent either",
       message("g-9:inbox:gmail:18c2f", "g-9", "inbox"), "imap-1", "delete_message", "",
       [](const auto& m) { EXPECT_TRUE(m && m->folder == "trash" && m->accountId == "imap-1"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_cache();
    seed_accounts({imap_account(1)});
    add(c.row);
    // With an empty fragment neither the comma nor anything after it is written, so the request
    // stays valid JSON.
    const std::string args =
        fmt::format(R"({{"request":{{"accountId":"{}","messageId":"{}"{}{}}}}})", c.request_account,
                    c.row.id, c.request.empty() ? "" : ",", c.request);
    const CommandReply reply = serve(c.command, args);
    ASSERT_TRUE(reply.ok) << reply.body;
    c.check(row(c.row.id));
  }
}

TEST_F(MessageCommands, RefuseBeforeTheServerWithTheirTexts) {
  struct Case {
    std::string name;
    std::string command;
    std::string request;
    std::string error;
  };
  // "LOCAL" is refused like a local account although in capitals, while the destination "Archive"
  // is unknown because folder ids must match in case. The rows used are the three the loop stores:
  // UID 42 and UID 0 in the inbox, and number 7 in the archive without a Message-ID.
  const std::vector<Case> cases = {
      {"local account", "mark_message_read",
       R"({"accountId":"LOCAL","messageId":"imap-1:inbox:42","isRead":true})",
       "Uma mensagem local não pode executar operações remotas."},
      {"blank account", "delete_message", R"({"accountId":"  ","messageId":"imap-1:inbox:42"})",
       "Uma mensagem local não pode executar operações remotas."},
      {"unknown message", "delete_message", R"({"accountId":"imap-1","messageId":"nada"})",
       "A conta não foi encontrada para o e-mail armazenado."},
      {"blank destination", "move_message_to_folder",
       R"({"accountId":"imap-1","messageId":"imap-1:inbox:42","destinationFolderId":"  "})",
       "Selecione a pasta de destino."},
      {"unknown destination", "move_message_to_folder",
       R"({"accountId":"imap-1","messageId":"imap-1:inbox:42","destinationFolderId":"Archive"})",
       "A pasta de destino não foi encontrada."},
      {"the message's own folder", "move_message_to_folder",
       R"({"accountId":"imap-1","messageId":"imap-1:inbox:42","destinationFolderId":"inbox"})",
       "Escolha uma pasta diferente."},
      // No message has UID 0: nothing may be sent for it.
      {"UID 0, read", "mark_message_read",
       R"({"accountId":"imap-1","messageId":"imap-1:inbox:0","isRead":true})",
       "Mensagem IMAP inválida para alterar o sinalizador."},
      {"UID 0, important", "set_message_important",
       R"({"accountId":"imap-1","messageId":"imap-1:inbox:0","isImportant":true})",
       "Mensagem IMAP inválida para alterar o sinalizador."},
      {"UID 0, moved", "move_message_to_folder",
       R"({"accountId":"imap-1","messageId":"imap-1:inbox:0","destinationFolderId":"archive"})",
       "Mensagem IMAP inválida para mover."},
      {"UID 0, deleted", "delete_message", R"({"accountId":"imap-1","messageId":"imap-1:inbox:0"})",
       "Mensagem IMAP inválida para mover."},
      // Outside the inbox only the Message-ID finds the message: without one it cannot be
      // looked for, which is not the same as not being there.
      {"no Message-ID, read", "mark_message_read",
       R"({"accountId":"imap-1","messageId":"imap-1:inbox:7","isRead":true})", kNoMessageId},
      {"no Message-ID, important", "set_message_important",
       R"({"accountId":"imap-1","messageId":"imap-1:inbox:7","isImportant":true})", kNoMessageId},
      {"no Message-ID, moved", "move_message_to_folder",
       R"({"accountId":"imap-1","messageId":"imap-1:inbox:7","destinationFolderId":"inbox"})",
       kNoMessageId},
      {"no Message-ID, deleted", "delete_message",
       R"({"accountId":"imap-1","messageId":"imap-1:inbox:7"})", kNoMessageId},
  };
  const records::CachedMessage archived =
      without_message_id(message("imap-1:inbox:7", "imap-1", "archive"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_cache();
    // Nothing is expected to listen on port 1. A command that went to the server before its checks
    // would answer with a connection error instead of the expected text.
    seed_accounts({imap_account(1)});
    add(message("imap-1:inbox:42", "imap-1", "inbox"));
    add(message("imap-1:inbox:0", "imap-1", "inbox"));
    add(archived);
    const std::string before = test_support::read_file(config_path());
    const CommandReply reply = serve(c.command, fmt::format(R"({{"request":{}}})", c.request));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, c.error);
    // Whole rows are compared, so a change to some other column of a refused message would show as
    // well.
    EXPECT_EQ(row("imap-1:inbox:42"), message("imap-1:inbox:42", "imap-1", "inbox"));
    EXPECT_EQ(row("imap-1:inbox:0"), message("imap-1:inbox:0", "imap-1", "inbox"));
    EXPECT_EQ(row("imap-1:inbox:7"), archived);
    EXPECT_EQ(test_support::read_file(config_path()), before);
  }
}

// Without a "trash" folder the delete stops before the server is asked, so it neither moves the
// message there nor leaves the cache behind the server.
TEST_F(MessageCommands, DeleteWithoutATrashFolderTouchesNothing) {
  for (const std::string folder_id : {"inbox", "archive"}) {
    SCOPED_TRACE(folder_id);
    // The only step is to hang up. The check that received() is empty then proves that not a byte
    // was sent, which the error text alone would not.
    InProcessServer server({test_support::hang_up()});
    const auto route = imap_streams.reach(server);
    auto account = imap_account(server.port());
    std::erase_if(account.folders, [](const auto& f) { return f.id == "trash"; });
    seed_accounts({account});
    // The cache is not emptied between the two passes: the second stores the same id again, which
    // moves the row from "inbox" to "archive".
    add(message("imap-1:inbox:42", "imap-1", folder_id));
    const CommandReply reply = serve(
        "delete_message", R"({"request":{"accountId":"imap-1","messageId":"imap-1:inbox:42"}})");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "A pasta Lixeira não foi encontrada.");
    EXPECT_EQ(row("imap-1:inbox:42")->folder, folder_id);
    EXPECT_EQ(server.received(), "");
  }
}

// A Google account changes Gmail first, whatever the cached folder, then the cache; a refused
// change leaves the cache as it was.
TEST_F(MessageCommands, GoogleAccountsChangeGmailFirstInAnyFolder) {
  // `sent` is the full list of requests expected by gmail_log, in order; `check` gets an empty
  // optional when the row is gone.
  struct Case {
    std::string name;
    std::string folder; // of the cached row
    std::string command;
    std::string request; // after accountId and messageId
    std::vector<std::string> sent;
    std::function<void(const std::optional<records::CachedMessage>&)> check;
  };
  const std::string base = "/gmail/v1/users/me/messages/a1";
  const std::string labels = "GET /gmail/v1/users/me/labels";
  const auto modify = [&](const std::string& body) { return "POST " + base + "/modify " + body; };
  // Leaving the trash takes two requests, untrash first and then the labels. Archiving has no
  // label to add and just removes INBOX and others, IMPORTANT among them when the row was in that
  // folder. Flagging adds STARRED alone, but unflagging removes both STARRED and IMPORTANT. Moving
  // to a label first reads the label list.
  const std::vector<Case> cases = {
      {"delete from the inbox",
       "inbox",
       "delete_message",
       "",
       {"POST " + base + "/trash {}"},
       [](const auto& m) { EXPECT_TRUE(m && m->folder == "trash"); }},
      {"delete from spam",
       "spam",
       "delete_message",
       "",
       {"POST " + base + "/trash {}"},
       [](const auto& m) { EXPECT_TRUE(m && m->folder == "trash"); }},
      {"delete from the trash, for good",
       "trash",
       "delete_message",
       "",
       {"DELETE " + base},
       [](const auto& m) { EXPECT_FALSE(m.has_value()); }},
      {"mark read in spam",
       "spam",
       "mark_message_read",
       R"("isRead":true)",
       {modify(R"({"addLabelIds":[],"removeLabelIds":["UNREAD"]})")},
       [](const auto& m) { EXPECT_TRUE(m && m->isRead); }},
      {"unflag in the archive",
       "archive",
       "set_message_important",
       R"("isImportant":false)",
       {modify(R"({"addLabelIds":[],"removeLabelIds":["STARRED","IMPORTANT"]})")},
       [](const auto& m) { EXPECT_TRUE(m && !m->isImportant); }},
      {"flag",
       "inbox",
       "set_message_important",
       R"("isImportant":true)",
       {modify(R"({"addLabelIds":["STARRED"],"removeLabelIds":[]})")},
       [](const auto& m) { EXPECT_TRUE(m && m->isImportant); }},
      {"move out of the trash",
       "trash",
       "move_message_to_folder",
       R"("destinationFolderId":"inbox")",
       {"POST " + base + "/untrash {}",
        modify(R"({"addLabelIds":["INBOX"],"removeLabelIds":["SPAM","TRASH"]})")},
       [](const auto& m) { EXPECT_TRUE(m && m->folder == "inbox"); }},
      {"archive from important",
       "important",
       "move_message_to_folder",
       R"("destinationFolderId":"archive")",
       {modify(R"({"addLabelIds":[],"removeLabelIds":["INBOX","SPAM","IMPORTANT"]})")},
       [](const auto& m) { EXPECT_TRUE(m && m->folder == "archive"); }},
      {"move to a label",
       "inbox",
       "move_message_to_folder",
       R"("destinationFolderId":"Label_7")",
       {labels, modify(R"({"addLabelIds":["Label_7"],"removeLabelIds":["INBOX","SPAM","TRASH"]})")},
       [](const auto& m) { EXPECT_TRUE(m && m->folder == "Label_7"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case gives an empty request log, so `sent` need not account for
    // earlier cases. seed_google then has to run again to point the layer at it.
    test_support::FakeHttpServer gmail;
    fresh_cache();
    seed_google(gmail);
    // The last part, a1, is the Gmail id used in the URLs. The "inbox" in the id stays the same
    // whatever folder the row is in, so the command must decide by the row's folder: trash means
    // DELETE, inbox and spam mean /trash.
    add(message("g-1:inbox:gmail:a1", "g-1", c.folder));
    const CommandReply reply = serve(
        c.command,
        fmt::format(R"({{"request":{{"accountId":"g-1","messageId":"g-1:inbox:gmail:a1"{}{}}}}})",
                    c.request.empty() ? "" : ",", c.request));
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(gmail_log(gmail), c.sent);
    c.check(row("g-1:inbox:gmail:a1"));
  }
}

TEST_F(MessageCommands, GoogleAccountsKeepTheirMailWhenGmailRefuses) {
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"mark_message_read",
       R"({"accountId":"g-1","messageId":"g-1:inbox:gmail:a1","isRead":true})"},
      {"set_message_important",
       R"({"accountId":"g-1","messageId":"g-1:inbox:gmail:a1","isImportant":true})"},
      {"delete_message", R"({"accountId":"g-1","messageId":"g-1:inbox:gmail:a1"})"},
      {"move_message_to_folder",
       R"({"accountId":"g-1","messageId":"g-1:inbox:gmail:a1","destinationFolderId":"trash"})"},
      {"empty_trash", R"({"accountId":"g-1"})"},
  };
  test_support::FakeHttpServer gmail;
  seed_google(gmail);
  const test_support::FakeHttpAnswer refused = test_support::json_answer(
      403, R"({"error":{"code":403,"message":"Insufficient Permission"}})");
  // Registered after seed_google, these must take the place of its successful answers for the same
  // paths, or the commands would succeed.
  for (const char* action : {"/modify", "/trash"})
    gmail.on("POST", "/gmail/v1/users/me/messages/a1" + std::string(action), refused);
  gmail.on("DELETE", "/gmail/v1/users/me/messages/t1", refused);
  add(message("g-1:inbox:gmail:a1", "g-1", "inbox"));
  add(message("g-1:inbox:gmail:t1", "g-1", "trash"));
  const std::string before = test_support::read_file(config_path());
  // The commands run one after another on the same rows without reseeding, which works because
  // each refusal has to leave cache and file as they were.
  for (const auto& [command, request] : requests) {
    SCOPED_TRACE(command);
    const CommandReply reply = serve(command, fmt::format(R"({{"request":{}}})", request));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "Gmail API retornou HTTP 403: Insufficient Permission");
  }
  // One request per command, five in all: a command stops at the first refusal and neither retries
  // nor sends a follow-up.
  EXPECT_EQ(gmail.requests().size(), requests.size());
  EXPECT_EQ(row("g-1:inbox:gmail:a1"), message("g-1:inbox:gmail:a1", "g-1", "inbox"));
  EXPECT_TRUE(row("g-1:inbox:gmail:t1").has_value());
  EXPECT_EQ(test_support::read_file(config_path()), before);
}

// Emptying the trash deletes each Gmail id of the account once; a message handed over from
// another account keeps that account's id away from this mailbox.
TEST_F(MessageCommands, GoogleEmptyTrashDeletesEachOwnGmailIdOnce) {
  test_support::FakeHttpServer gmail;
  seed_google(gmail);
  // The first two rows are the same Gmail message t1 cached under two ids, so one DELETE covers
  // both. t3 comes from account g-9: its row goes, but no request is sent for it. a1 lies in the
  // inbox and must survive.
  add(message("g-1:trash:gmail:t1", "g-1", "trash"));
  add(message("g-1:inbox:gmail:t1", "g-1", "trash"));
  add(message("g-1:trash:gmail:t2", "g-1", "trash"));
  add(message("g-9:inbox:gmail:t3", "g-1", "trash"));
  add(message("g-1:inbox:gmail:a1", "g-1", "inbox"));
  const CommandReply reply = serve("empty_trash", R"({"request":{"accountId":"g-1"}})");
  ASSERT_TRUE(reply.ok) << reply.body;
  auto sent = gmail_log(gmail);
  // Sorted because the order of the deletions is not part of the rule; a repeated DELETE would
  // still show as an extra entry.
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"DELETE /gmail/v1/users/me/messages/t1",
                                            "DELETE /gmail/v1/users/me/messages/t2"}));
  for (const char* id :
       {"g-1:trash:gmail:t1", "g-1:inbox:gmail:t1", "g-1:trash:gmail:t2", "g-9:inbox:gmail:t3"})
    EXPECT_FALSE(row(id).has_value()) << id;
  EXPECT_TRUE(row("g-1:inbox:gmail:a1").has_value());
  EXPECT_EQ(unread(account_of(config_file(), "g-1"), "trash"), 0u);
}

// A Gmail id of another account is not sent to this account's mailbox: the cache alone changes.
TEST_F(MessageCommands, GoogleAccountsSendNoIdOfAnotherAccount) {
  test_support::FakeHttpServer gmail;
  seed_google(gmail);
  // The row belongs to g-1, so the account is found, but its id begins with g-9; that prefix
  // decides that "zz" stays out of the requests.
  add(message("g-9:inbox:gmail:zz", "g-1", "inbox"));
  const CommandReply reply =
      serve("mark_message_read",
            R"({"request":{"accountId":"g-1","messageId":"g-9:inbox:gmail:zz","isRead":true}})");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_TRUE(gmail.requests().empty());
  EXPECT_TRUE(row("g-9:inbox:gmail:zz")->isRead);
}

TEST_F(MessageCommands, EmptyTrashDropsTheCachedTrashOnly) {
  // Kept in a variable because the last part of the test seeds it again without its trash folder.
  // With port 1, emptying can succeed only if the server is not asked.
  auto account = imap_account(1);
  seed_accounts({account, google_account()});
  // Without a Message-ID there is nothing to look for in the server's Trash.
  add(without_message_id(message("imap-1:inbox:1", "imap-1", "trash")));
  add(without_message_id(message("imap-1:inbox:2", "imap-1", "trash")));
  add(message("imap-1:inbox:3", "imap-1", "inbox"));
  // Mail of another account's ids only: no Gmail call is needed for it.
  add(message("old:inbox:gmail:x", "g-1", "trash"));

  CommandReply reply = serve("empty_trash", R"({"request":{"accountId":"imap-1"}})");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_FALSE(row("imap-1:inbox:1").has_value());
  EXPECT_FALSE(row("imap-1:inbox:2").has_value());
  EXPECT_TRUE(row("imap-1:inbox:3").has_value());
  EXPECT_EQ(unread(account_of(config_file(), "imap-1"), "trash"), 0u);
  // The inbox is recounted as well, from the seeded 7 to the one unread row in it, although the
  // command emptied another folder.
  EXPECT_EQ(unread(account_of(config_file(), "imap-1"), "inbox"), 1u);

  reply = serve("empty_trash", R"({"request":{"accountId":"g-1"}})");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_FALSE(row("old:inbox:gmail:x").has_value());

  // The id " imap-1" with its leading space is as unknown as "nobody": the account id is matched
  // as given, whereas the folder ids of other commands are trimmed.
  for (const auto& [request, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"accountId":" imap-1"})", "A conta não foi encontrada para a Lixeira."},
           {R"({"accountId":"nobody"})", "A conta não foi encontrada para a Lixeira."},
       }) {
    reply = serve("empty_trash", fmt::format(R"({{"request":{}}})", request));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, error);
  }
  std::erase_if(account.folders, [](const auto& f) { return f.id == "trash"; });
  seed_accounts({account});
  reply = serve("empty_trash", R"({"request":{"accountId":"imap-1"}})");
  EXPECT_EQ(reply.body, "A pasta Lixeira não foi encontrada.");
}

// Deleting for good from the trash, one message or all, removes the server's copies found by
// Message-ID in its Trash before the cache rows; a Trash the server does not have holds nothing;
// a refused server, or one that cannot be reached, keeps the rows.
TEST_F(MessageCommands, DeleteFromTheTrashRemovesTheServerCopiesFirst) {
  struct Case {
    std::string name;
    std::string command;
    std::string request;
    std::vector<std::string> lines; // after the login
    std::string error;              // empty: success
  };
  // The search of one Message-ID and, when it found candidates, the check of their own headers.
  const auto search = [](std::string id, std::vector<int> found) {
    std::vector<std::string> lines = {fmt::format(R"(C: A* UID SEARCH HEADER Message-ID "{}")", id),
                                      "S: * SEARCH" +
                                          std::accumulate(found.begin(), found.end(), std::string(),
                                                          [](std::string all, int uid) {
                                                            return all + " " + std::to_string(uid);
                                                          }),
                                      "S: A* OK Search"};
    // Without candidates the client has no headers to check, so no FETCH is expected.
    if (found.empty())
      return lines;
    // Joins the UIDs as an IMAP set: {5, 8} becomes "5,8".
    std::string set;
    for (const int uid : found)
      set += (set.empty() ? "" : ",") + std::to_string(uid);
    // A HEADER search matches parts of a value, so a longer Message-ID that contains this one is
    // found as well. The client therefore has to read the candidates' own headers before it
    // deletes.
    lines.push_back(
        fmt::format("C: A* UID FETCH {} (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])", set));
    for (const int uid : found) {
      const std::string field = fmt::format("Message-ID: <{}>", id);
      lines.push_back(fmt::format("S: * {} FETCH (UID {} BODY[HEADER.FIELDS (MESSAGE-ID)] {{{}}}",
                                  uid, uid, field.size() + 4));
      lines.insert(lines.end(), {"S: " + field, "S:", "S: )"});
    }
    lines.push_back("S: A* OK Fetch");
    return lines;
  };
  const auto join = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts)
      all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // UIDPLUS provides UID EXPUNGE, which removes just the UIDs named. A plain EXPUNGE would also
  // remove other messages in the mailbox that already carry \Deleted.
  const std::vector<std::string> capability = {"C: A* CAPABILITY",
                                               "S: * CAPABILITY IMAP4rev1 UIDPLUS", "S: A* OK"};
  const std::vector<std::string> opening =
      join({capability, {R"(C: A* SELECT "Trash")", "S: A* OK"}});
  // Its LIST marks no trash either.
  const std::string kNoTrash = "a server without a Trash mailbox";
  // Emptying searches for each message first and then deletes the hits together, as in "5,8". A
  // refusal keeps both rows, even the second whose search found nothing. When SELECT is refused, a
  // LIST tells the two reasons apart: no answer means there is no such mailbox and the rows may
  // go, while a listed Trash makes the refusal an error.
  const std::vector<Case> cases = {
      {"one message", "delete_message", R"({"accountId":"imap-1","messageId":"imap-1:inbox:1"})",
       join({opening,
             search("t1@example.com", {5}),
             {R"(C: A* UID STORE 5 +FLAGS.SILENT (\Deleted))", "S: A* OK", "C: A* UID EXPUNGE 5",
              "S: A* OK", "C: A* LOGOUT", "S: A* OK"}}),
       ""},
      {"the whole trash", "empty_trash", R"({"accountId":"imap-1"})",
       join({opening,
             search("t1@example.com", {5}),
             search("t2@example.com", {8}),
             {R"(C: A* UID STORE 5,8 +FLAGS.SILENT (\Deleted))", "S: A* OK",
              "C: A* UID EXPUNGE 5,8", "S: A* OK", "C: A* LOGOUT", "S: A* OK"}}),
       ""},
      {"refused", "empty_trash", R"({"accountId":"imap-1"})",
       join({opening,
             search("t1@example.com", {5}),
             search("t2@example.com", {}),
             {R"(C: A* UID STORE 5 +FLAGS.SILENT (\Deleted))", "S: A* NO Read-only"}}),
       "O e-mail continua na Lixeira: Não foi possível marcar a mensagem como removida no IMAP: "
       "O servidor IMAP respondeu NO a UID STORE: Read-only"},
      {kNoTrash, "empty_trash", R"({"accountId":"imap-1"})",
       join({capability,
             {R"(C: A* SELECT "Trash")", "S: A* NO [NONEXISTENT] Mailbox doesn't exist: Trash",
              R"(C: A* LIST "" Trash)", "S: A* OK List completed.", "C: A* LOGOUT", "S: A* OK"}}),
       ""},
      {"a Trash the server lists but will not select", "delete_message",
       R"({"accountId":"imap-1","messageId":"imap-1:inbox:1"})",
       join({capability,
             {R"(C: A* SELECT "Trash")", "S: A* NO Mailbox is locked", R"(C: A* LIST "" Trash)",
              R"(S: * LIST (\Trash) "/" Trash)", "S: A* OK List completed."}}),
       "O e-mail continua na Lixeira: O servidor IMAP respondeu NO a SELECT: Mailbox is locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptStep> steps;
    // The name picks the case whose opening LIST marks no mailboxes; in the others the server has
    // already shown its Trash there.
    for (const auto& line : after_login(learning_first(c.lines, c.name != kNoTrash)))
      steps = std::move(steps) + script({line});
    InProcessServer server(std::move(steps));
    const auto route = imap_streams.reach(server);
    seed_trash(server.port());
    const CommandReply reply = serve(c.command, fmt::format(R"({{"request":{}}})", c.request));
    ASSERT_TRUE(server.wait_done(5s));
    EXPECT_EQ(server.failure(), "");
    EXPECT_EQ(reply.ok ? "" : reply.body, c.error);
    // Success and a missing row must go together: the row stays exactly when an error is expected.
    // The second message also stays when the command deleted the first one alone.
    EXPECT_EQ(row("imap-1:inbox:1").has_value(), !c.error.empty());
    EXPECT_EQ(row("imap-1:inbox:2").has_value(), !c.error.empty() || c.command == "delete_message");
  }
}

// A server that refuses the login, or that cannot be reached at all, leaves the whole trash in
// the cache, with a text that says so.
TEST_F(MessageCommands, DeleteFromTheTrashOfAServerThatCannotBeUsedKeepsTheCache) {
  // A server on a real loopback port with the test CA's certificate. No route is set in this test,
  // so the commands reach it through the TLS connector.
  ScriptedServer refusing(test_support::test_ca().localhost,
                          script({"S: * OK [CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN] ready",
                                  R"(C: A1 LOGIN "ana@example.com" "secret")",
                                  "S: A1 NO [AUTHENTICATIONFAILED] Authentication failed."}));
  // Filled from a server that is destroyed at the end of the inner block. The port was valid a
  // moment ago and now has nobody listening on it.
  int stopped_port = 0;
  {
    ScriptedServer gone(test_support::test_ca().localhost, {});
    stopped_port = gone.port();
  }
  struct Case {
    std::string name;
    int port;
    std::string command;
    std::string request;
    // Only the beginning is fixed. For the stopped server the reason after it is left open, and a
    // separate check on the length makes sure there is one.
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"a refused login", refusing.port(), "empty_trash", R"({"accountId":"imap-1"})",
       "O e-mail continua na Lixeira: O servidor IMAP recusou o login: Authentication failed."},
      {"a stopped server", stopped_port, "delete_message",
       R"({"accountId":"imap-1","messageId":"imap-1:inbox:1"})", "O e-mail continua na Lixeira: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed_trash(c.port);
    const CommandReply reply = serve(c.command, fmt::format(R"({{"request":{}}})", c.request));
    EXPECT_FALSE(reply.ok);
    // rfind with position 0 can match at the very start alone, so this is a test for a prefix.
    EXPECT_EQ(reply.body.rfind(c.error_start, 0), 0u) << reply.body;
    EXPECT_GT(reply.body.size(), std::string_view("O e-mail continua na Lixeira: ").size());
    EXPECT_TRUE(row("imap-1:inbox:1").has_value());
    EXPECT_TRUE(row("imap-1:inbox:2").has_value());
    // The seeded 7 is still there although the trash holds two unread rows: a failed delete does
    // not recount.
    EXPECT_EQ(unread(account_of(config_file(), "imap-1"), "trash"), 7u);
  }
}

// Runs against port 1, so deleting a folder made in the app has to work without the server.
TEST_F(MessageCommands, DeleteCustomFolderHandsItsMailAndRulesToTheDestination) {
  struct Case {
    std::string name;
    std::string request; // after accountId and folderId
    std::string destination;
    bool messages_kept;
  };
  // " spam " has to be trimmed. Naming the folder that is being deleted counts as naming none, so
  // its mail goes to the archive. That third case also leaves out deleteMessages, which must then
  // be taken as false.
  const std::vector<Case> cases = {
      {"no destination: archive", R"("deleteMessages":false)", "archive", true},
      {"the requested one", R"("destinationFolderId":" spam ","deleteMessages":false)", "spam",
       true},
      {"the deleted one requested", fmt::format(R"("destinationFolderId":"{}")", kCustom),
       "archive", true},
      {"messages deleted", R"("destinationFolderId":"spam","deleteMessages":true)", "spam", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A second account with a folder of the same id shows that the folder is removed from the
    // requested account alone; this one has to keep its five.
    auto other = imap_account(1);
    other.id = "imap-2";
    other.email = "outra@example.com";
    records::AppConfig config;
    config.accounts = {imap_account(1), other};
    // r1 and r2 point at the deleted folder and must both be redirected, though r2 belongs to the
    // other account, since the target id decides. r3 points elsewhere and must come out unchanged.
    config.rules = {move_rule("r1", "imap-1", kCustom), move_rule("r2", "imap-2", kCustom),
                    move_rule("r3", "imap-1", "archive")};
    fresh_cache();
    seed(config);
    add(message("imap-1:inbox:1", "imap-1", kCustom));
    add(message("imap-1:inbox:2", "imap-1", kCustom));
    // The one read message among three: the destination's count has to become 2, which tells
    // unread mail apart from moved mail.
    add(message("imap-1:inbox:3", "imap-1", kCustom, /*read=*/true));
    ASSERT_TRUE(db::upsert_folder_sync_state(cache(), "imap-1", kCustom, "12").ok());

    const CommandReply reply =
        serve("delete_custom_folder",
              fmt::format(R"({{"request":{{"accountId":"imap-1","folderId":" {} ",{}}}}})", kCustom,
                          c.request));
    ASSERT_TRUE(reply.ok) << reply.body;
    const auto saved = config_file();
    const auto& account = account_of(saved, "imap-1");
    std::vector<std::string> ids;
    for (const auto& f : account.folders)
      ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"inbox", "archive", "trash", "spam"}));
    // With the messages deleted the destination receives nothing, and its seeded 7 is recounted to
    // 0.
    EXPECT_EQ(unread(account, c.destination), c.messages_kept ? 2u : 0u);
    EXPECT_EQ(account_of(saved, "imap-2").folders.size(), 5u);
    for (const std::string id : {"imap-1:inbox:1", "imap-1:inbox:3"}) {
      const auto moved = row(id);
      EXPECT_EQ(moved.has_value(), c.messages_kept) << id;
      if (moved) {
        EXPECT_EQ(moved->folder, c.destination);
      }
    }
    // The stored sync position "12" has to go with the folder; otherwise a later folder with the
    // same id would start from it and pass over earlier mail.
    auto position = db::get_folder_last_uid_text(cache(), "imap-1", kCustom);
    ASSERT_TRUE(position.ok());
    EXPECT_FALSE(position->has_value());

    // No rule is dropped with the folder, not even when its messages are deleted; the rules just
    // get a new target.
    ASSERT_EQ(saved.rules.size(), 3u);
    for (const auto& rule : saved.rules) {
      SCOPED_TRACE(rule.id);
      const auto& action = rule.actions.at(0);
      const std::string expected = rule.id == "r3" ? "archive" : c.destination;
      EXPECT_EQ(action.targetFolderId, expected);
      EXPECT_EQ(action.targetFolderName, rule.id == "r3" ? "Clientes" : c.destination);
    }
    // The rules in the file and those in the rule store have to agree after the change, since seed
    // moved them into the store.
    EXPECT_EQ(fakes.storage.stored, saved.rules);
  }
}

TEST_F(MessageCommands, DeleteCustomFolderRefusesWithItsTexts) {
  struct Case {
    std::string name;
    std::string request;
    std::string error;
  };
  // In the last case the messages would be deleted, yet a destination is still required, because
  // rules may need a new target. An account whose single folder is the one to be deleted has none
  // to offer.
  const std::vector<Case> cases = {
      {"unknown account", R"({"accountId":"nobody","folderId":"x","deleteMessages":false})",
       "A conta não foi encontrada para esta pasta."},
      {"blank folder", R"({"accountId":"imap-1","folderId":"  ","deleteMessages":false})",
       "Pasta inválida."},
      {"unknown folder",
       R"({"accountId":"imap-1","folderId":"custom:nada","deleteMessages":false})",
       "A pasta não foi encontrada."},
      {"a folder of the server",
       R"({"accountId":"imap-1","folderId":"archive","deleteMessages":false})",
       "Somente pastas criadas no app podem ser excluidas."},
      {"nowhere to go, even when the messages go",
       fmt::format(R"({{"accountId":"alone","folderId":"{}","deleteMessages":true}})", kCustom),
       "Selecione uma pasta de destino valida."},
  };
  auto alone = imap_account(1);
  alone.id = "alone";
  alone.folders = {folder(kCustom, "custom")};
  seed_accounts({imap_account(1), alone});
  add(message("alone:inbox:1", "alone", kCustom));
  const std::string before = test_support::read_file(config_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandReply reply =
        serve("delete_custom_folder", fmt::format(R"({{"request":{}}})", c.request));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, c.error);
  }
  EXPECT_TRUE(row("alone:inbox:1").has_value());
  EXPECT_EQ(test_support::read_file(config_path()), before);
}

// The command saves only its own edits: an account that another command saved while this one
// talked to the server stays in the file.
TEST_F(MessageCommands, KeepWhatAnotherCommandSavedMeanwhile) {
  // The steps are put together by a lambda called on the spot, because the server takes its whole
  // script when it is constructed.
  InProcessServer server([] {
    std::vector<ScriptStep> steps;
    for (const auto& line : after_login({R"(C: A* SELECT "INBOX")", "S: A* OK",
                                         "C: A* UID FETCH 42 UID", "S: * 1 FETCH (UID 42)",
                                         "S: A* OK", R"(C: A* UID STORE 42 +FLAGS.SILENT (\Seen))",
                                         "S: A* OK", "C: A* LOGOUT", "S: A* OK"}))
      steps = std::move(steps) + script({line});
    return steps;
  }());
  const auto route = imap_streams.reach(server);
  seed_accounts({imap_account(server.port())});
  add(message("imap-1:inbox:42", "imap-1", "inbox"));
  // Runs when the command reads the password, so the command has already loaded a configuration
  // without the new account. Saving that loaded copy as a whole would lose the account; the
  // command has to apply its edit to the file as it is by then.
  hooked.on_read = [&] {
    auto added = settings::update_app_config(services.settings, [](records::AppConfig& config) {
      auto account = imap_account(1);
      account.id = "added-meanwhile";
      config.accounts.push_back(account);
      return Result<void>();
    });
    ASSERT_TRUE(added.ok()) << added.error();
  };

  const CommandReply reply =
      serve("mark_message_read",
            R"({"request":{"accountId":"imap-1","messageId":"imap-1:inbox:42","isRead":true}})");
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto saved = config_file();
  // The new account stands second because the step appended it, and the command must keep that
  // order.
  ASSERT_EQ(saved.accounts.size(), 2u);
  EXPECT_EQ(saved.accounts[1].id, "added-meanwhile");
  EXPECT_EQ(unread(account_of(saved, "imap-1"), "inbox"), 0u);
  // The other account's counts are not this command's business.
  EXPECT_EQ(unread(account_of(saved, "added-meanwhile"), "inbox"), 7u);
  ASSERT_TRUE(server.wait_done(5s));
  EXPECT_EQ(server.failure(), "");
}

// The list's next page starts after the last row the page before showed, even when mail stored
// in between comes before it: one command layer remembers where its pages ended.
TEST_F(MessageCommands, ListPagesContinueAfterTheLastRowShown) {
  // Six rows with the same time, so the greater id comes first: 6, 5, 4 on the first page and 3,
  // 2, 1 on the second.
  for (const char* id : {"imap-1:inbox:1", "imap-1:inbox:2", "imap-1:inbox:3", "imap-1:inbox:4",
                         "imap-1:inbox:5", "imap-1:inbox:6"})
    add(message(id, "imap-1", "inbox"));
  // Collects the ids from the reply text in the order shown. EXPECT is used because ASSERT cannot
  // leave a lambda that returns a value.
  const auto page = [&](int offset) {
    const CommandReply reply =
        serve("search_cached_messages",
              fmt::format(R"({{"request":{{"folder":"inbox","limit":3,"offset":{}}}}})", offset));
    EXPECT_TRUE(reply.ok) << reply.body;
    std::vector<std::string> ids;
    // The quote in front and the lower case keep "accountId" from matching. The pattern is six
    // characters long, so the value starts at `at + 6` and ends before the next quote.
    for (auto at = reply.body.find(R"("id":")"); at != std::string::npos;
         at = reply.body.find(R"("id":")", at + 1)) {
      const auto start = at + 6;
      ids.push_back(reply.body.substr(start, reply.body.find('"', start) - start));
    }
    return ids;
  };
  // Must come first: this request is what gives the layer the position after which the next page
  // continues.
  EXPECT_EQ(page(0),
            (std::vector<std::string>{"imap-1:inbox:6", "imap-1:inbox:5", "imap-1:inbox:4"}));
  // Same time, greater id: it sorts above the page just shown.
  add(message("imap-1:inbox:9", "imap-1", "inbox"));
  // With the new row the order is 9, 6, 5, 4, 3, 2, 1. Skipping three rows by number would give 4,
  // 3, 2 and show 4 twice; continuing after row 4 gives 3, 2, 1.
  EXPECT_EQ(page(3),
            (std::vector<std::string>{"imap-1:inbox:3", "imap-1:inbox:2", "imap-1:inbox:1"}));
}

} // namespace
} // namespace kalvo::lib
