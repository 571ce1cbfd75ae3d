// The message commands against a real Dovecot server: each change lands on the server where the
// message lies now, and the cache follows only what the server did. A second session checks.

#include "modules/sync/message_commands.h"

#include "modules/auth/vault.h"
#include "modules/db/cache_database.h"
#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/db/pending_changes.h"
#include "modules/db/rule_history.h"
#include "modules/google/testing/test_support.h"
#include "modules/rules/sync_rules_hook.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"
#include "modules/sync/content_refresh.h"
#include "modules/sync/imap_operations.h"
#include "modules/sync/pending_change_finisher.h"
#include "modules/sync/sync_worker.h"
#include "modules/sync/testing/fetch_cutting_relay.h"
#include "modules/sync/testing/mirror_snapshot.h"
#include "tests/support/dovecot.h"
#include "tests/support/event_recorder.h"
#include "tests/support/test_ca.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace kalvo::sync {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::shared_dovecot;
using test_support::test_ca;

const std::string kNotFound = "O e-mail não foi encontrado.";
const std::string kClientes = "custom:acc-1:clientes:1ee431ba";
const std::string kRelatorios = "custom:acc-1:relatorios-2024:0a1b2c3d";

std::string headers(const std::string& message_id) {
  return "From: Ana <ana@example.com>\r\nTo: Bia <bia@example.com>\r\nSubject: Teste\r\n"
         "Message-ID: " +
         message_id + "\r\n";
}

struct ServerView {
  bool present = false;
  bool seen = false;
  bool flagged = false;
  friend bool operator==(const ServerView&, const ServerView&) = default;
  friend void PrintTo(const ServerView& view, std::ostream* out) {
    *out << (view.present ? "present" : "absent") << (view.seen ? " \\Seen" : "")
         << (view.flagged ? " \\Flagged" : "");
  }
};

struct CommandsFixture : google::testing::GoogleFixture {
  CommandsFixture() : user(server.add_user("s3cret")) {
    EXPECT_TRUE(auth::write_vault_secret(credentials, "account:acc-1:password", "s3cret").ok());
    account.id = "acc-1";
    account.email = "bia@example.com";
    account.provider = "imap";
    account.imap.host = "localhost";
    account.imap.port = static_cast<std::uint16_t>(server.port());
    account.imap.security = "sslTls";
    account.imap.username = user.name;
    account.auth.secretRef = "account:acc-1:password";
    account.folders = {{"inbox", "Caixa de entrada", "system"},
                       {"archive", "Arquivo", "system"},
                       {"trash", "Lixeira", "system"},
                       {kClientes, "Clientes", "custom"},
                       {kRelatorios, "Relatórios 2024", "custom"}};
    records::AppConfig config;
    config.accounts = {account};
    auto saved = settings::save_app_config(context().settings, config);
    EXPECT_TRUE(saved.ok()) << saved.error();
    EXPECT_TRUE(db::open_cache_database(cache()).ok());
  }

  Context sync_context() {
    return Context{.google = context(), .tls_trust = trust, .imap_limits = {.time = {10s, 10s}}};
  }
  std::string cache() {
    return settings::resolve_cache_database_path(context().settings.environment).string();
  }

  // Delivers the message to INBOX and caches it there under its INBOX UID, as a sync would.
  std::string deliver(const std::string& message_id) {
    server.deliver(user, headers(message_id) + "\r\nCorpo.\r\n");
    records::CachedMessage row;
    row.id = inbox_id(message_id);
    row.accountId = "acc-1";
    row.folder = "inbox";
    row.subject = "Teste";
    row.fromAddr = "ana@example.com";
    row.toAddr = "bia@example.com";
    row.rawHeaders = headers(message_id);
    row.receivedAt = "2026-01-10T08:00:00+00:00";
    EXPECT_TRUE(db::upsert_cached_message(cache(), row).ok());
    return row.id;
  }

  // What a second session sees of the message in the mailbox; a mailbox the server does not
  // have holds nothing.
  ServerView look(const std::string& mailbox, const std::string& message_id) {
    auto client = open_imap_session(sync_context(), account);
    EXPECT_TRUE(client.ok()) << client.error();
    ServerView view;
    if (!client || !client->select(mailbox))
      return view;
    auto uids = client->uid_search_header("Message-ID", message_id);
    EXPECT_TRUE(uids.ok());
    if (uids && !uids->empty()) {
      auto fetched = client->uid_fetch(*uids, {.uid = true, .flags = true});
      EXPECT_TRUE(fetched && fetched->size() == 1);
      if (fetched && !fetched->empty()) {
        const auto flags = fetched->front().flags.value_or(std::vector<std::string>{});
        const auto has = [&](const char* flag) {
          return std::find(flags.begin(), flags.end(), flag) != flags.end();
        };
        view = {true, has("\\Seen"), has("\\Flagged")};
      }
    }
    EXPECT_TRUE(client->logout().ok());
    return view;
  }

  // The cache's id of the message as INBOX holds it now: its UID there.
  std::string inbox_id(const std::string& message_id) {
    auto client = open_imap_session(sync_context(), account);
    EXPECT_TRUE(client.ok()) << client.error();
    EXPECT_TRUE(client->select("INBOX").ok());
    auto uids = client->uid_search_header("Message-ID", message_id);
    EXPECT_TRUE(uids.ok() && uids->size() == 1);
    EXPECT_TRUE(client->logout().ok());
    return "acc-1:inbox:" + std::to_string(uids && !uids->empty() ? uids->front() : 0);
  }

  // Another client deletes the message for good from the mailbox.
  void remove_elsewhere(const std::string& mailbox, const std::string& message_id) {
    auto client = open_imap_session(sync_context(), account);
    ASSERT_TRUE(client.ok()) << client.error();
    ASSERT_TRUE(client->select(mailbox).ok());
    auto uids = client->uid_search_header("Message-ID", message_id);
    ASSERT_TRUE(uids.ok() && !uids->empty());
    const std::array<std::string, 1> deleted{"\\Deleted"};
    ASSERT_TRUE(client->uid_store(*uids, imap::FlagChange::add, deleted).ok());
    ASSERT_TRUE(client->uid_expunge(*uids).ok());
    ASSERT_TRUE(client->logout().ok());
  }

  std::optional<records::CachedMessage> row(const std::string& id) {
    auto stored = db::get_cached_message(cache(), "acc-1", id);
    EXPECT_TRUE(stored.ok());
    return stored ? *stored : std::nullopt;
  }

  net::TlsTrust trust = net::TlsTrust::from_ca_file(test_ca().ca_certificate.string());
  MessageLocks locks;
  test_support::Dovecot& server = shared_dovecot();
  test_support::DovecotUser user;
  records::MailAccount account;
};

// A command run with the fixture's session and its registry of held messages.
using Command = std::function<Result<records::AppConfig>(CommandsFixture&, const std::string& id)>;

Command move_to(std::string folder) {
  return [folder](CommandsFixture& f, const std::string& id) {
    return move_message_to_folder(
        f.sync_context(), f.locks,
        {.accountId = "acc-1", .messageId = id, .destinationFolderId = folder});
  };
}
Command read(bool value) {
  return [value](CommandsFixture& f, const std::string& id) {
    return mark_message_read(f.sync_context(), f.locks,
                             {.accountId = "acc-1", .messageId = id, .isRead = value});
  };
}
Command important(bool value) {
  return [value](CommandsFixture& f, const std::string& id) {
    return set_message_important(f.sync_context(), f.locks,
                                 {.accountId = "acc-1", .messageId = id, .isImportant = value});
  };
}
Command remove() {
  return [](CommandsFixture& f, const std::string& id) {
    return delete_message(f.sync_context(), f.locks, {.accountId = "acc-1", .messageId = id});
  };
}

// The folders of the account and the mailboxes behind them.
const std::vector<std::pair<std::string, std::string>> kMailboxes = {
    {"inbox", "INBOX"}, {"archive", "Archive"}, {kClientes, "Clientes"}, {"trash", "Trash"}};

TEST(MessageCommandsWithDovecot, FollowTheMessageThroughEveryFolderOnTheServer) {
  CommandsFixture f;
  const std::string first_id = f.deliver("<alfa@example.com>");
  struct Step {
    std::string name;
    Command command;
    std::string folder; // where server and cache hold it after the step; "" once deleted
    bool seen = false;
    bool flagged = false;
  };
  const std::vector<Step> steps = {
      {"inbox to Arquivo", move_to("archive"), "archive"},
      {"read in Arquivo", read(true), "archive", true},
      {"flagged in Arquivo", important(true), "archive", true, true},
      {"Arquivo back to the inbox", move_to("inbox"), "inbox", true, true},
      {"inbox to Clientes, made in the app", move_to(kClientes), kClientes, true, true},
      {"unread in Clientes", read(false), kClientes, false, true},
      {"unflagged in Clientes", important(false), kClientes},
      {"flagged again in Clientes", important(true), kClientes, false, true},
      {"Clientes to Lixeira", remove(), "trash", false, true},
      {"deleted for good from Lixeira", remove(), ""},
  };
  std::string id = first_id;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    auto done = step.command(f, id);
    ASSERT_TRUE(done.ok()) << done.error();
    for (const auto& [folder, mailbox] : kMailboxes) {
      const ServerView expected =
          folder == step.folder ? ServerView{true, step.seen, step.flagged} : ServerView{};
      EXPECT_EQ(f.look(mailbox, "<alfa@example.com>"), expected) << mailbox;
    }
    // Back in the inbox the cache names the message by its new UID there, and only by it.
    if (step.folder == "inbox") {
      const std::string renamed = f.inbox_id("<alfa@example.com>");
      EXPECT_NE(renamed, id);
      EXPECT_FALSE(f.row(id).has_value());
      id = renamed;
    }
    const auto cached = f.row(id);
    ASSERT_EQ(cached.has_value(), !step.folder.empty());
    if (cached) {
      EXPECT_EQ(cached->folder, step.folder);
      EXPECT_EQ(cached->isRead, step.seen);
      EXPECT_EQ(cached->isImportant, step.flagged);
    }
  }
}

TEST(MessageCommandsWithDovecot, MailMovedBackIntoTheInboxIsNeitherCachedTwiceNorAnnouncedAsNew) {
  CommandsFixture f;
  f.account.enabled = true;
  records::AppConfig config;
  config.accounts = {f.account};
  ASSERT_TRUE(settings::save_app_config(f.context().settings, config).ok());
  f.deliver("<gama@example.com>");
  AccountSyncLocks sync_locks;
  rules::NoSyncRulesHook no_rules;
  const WorkerContext worker{
      .session = f.sync_context(), .locks = sync_locks, .rules_hook = no_rules};
  const auto inbox = [&] {
    auto ids = db::list_message_ids_in_folder(f.cache(), "acc-1", "inbox");
    EXPECT_TRUE(ids.ok()) << ids.error();
    return ids ? *ids : std::vector<std::string>{};
  };
  auto synced = sync_account_mailbox(worker, nullptr, "acc-1");
  ASSERT_TRUE(synced.ok()) << synced.error();
  const std::string first = f.inbox_id("<gama@example.com>");
  ASSERT_EQ(inbox(), std::vector<std::string>{first});

  ASSERT_TRUE(move_to("archive")(f, first).ok());
  auto back = move_to("inbox")(f, first);
  ASSERT_TRUE(back.ok()) << back.error();
  const std::string moved = f.inbox_id("<gama@example.com>");
  EXPECT_EQ(inbox(), std::vector<std::string>{moved});

  // The synchronisation meets the new UID above the last one, finds it cached under its id and
  // announces only the mail that is new.
  f.server.deliver(f.user, headers("<delta@example.com>") + "\r\nNovo.\r\n");
  test_support::EventRecorder app;
  synced = sync_account_mailbox(worker, &app, "acc-1");
  ASSERT_TRUE(synced.ok()) << synced.error();
  const std::string arrived = f.inbox_id("<delta@example.com>");
  std::vector<std::string> expected{moved, arrived};
  std::vector<std::string> held = inbox();
  std::sort(expected.begin(), expected.end());
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, expected);
  EXPECT_EQ(f.look("INBOX", "<gama@example.com>"), (ServerView{true, false, false}));
  const auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "mail-sync-new-message");
  EXPECT_NE(events[0].payload.find("\"id\":\"" + arrived + "\""), std::string::npos)
      << events[0].payload;
}

TEST(MessageCommandsWithDovecot, AnswerNotFoundForMailRemovedByAnotherClient) {
  CommandsFixture f;
  const std::string in_archive = f.deliver("<beta@example.com>");
  ASSERT_TRUE(move_to("archive")(f, in_archive).ok());
  f.remove_elsewhere("Archive", "<beta@example.com>");
  const std::string in_inbox = f.deliver("<gama@example.com>");
  f.remove_elsewhere("INBOX", "<gama@example.com>");
  const std::string in_trash = f.deliver("<delta@example.com>");
  ASSERT_TRUE(remove()(f, in_trash).ok());
  f.remove_elsewhere("Trash", "<delta@example.com>");

  struct Case {
    std::string name;
    std::string id;
    Command command;
  };
  const std::vector<Case> cases = {
      {"read in Arquivo", in_archive, read(true)},
      {"flag in Arquivo", in_archive, important(true)},
      {"move out of Arquivo", in_archive, move_to("inbox")},
      {"delete from Arquivo", in_archive, remove()},
      {"read in the inbox", in_inbox, read(true)},
      {"flag in the inbox", in_inbox, important(true)},
      {"move out of the inbox", in_inbox, move_to(kClientes)},
      {"delete from the inbox", in_inbox, remove()},
      {"delete for good from Lixeira", in_trash, remove()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = f.row(c.id);
    ASSERT_TRUE(before.has_value());
    auto done = c.command(f, c.id);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), kNotFound);
    EXPECT_EQ(f.row(c.id), before);
  }
  // Nothing was made on the server's behalf either.
  EXPECT_EQ(f.look("Clientes", "<gama@example.com>"), ServerView{});
}

TEST(MessageCommandsWithDovecot, AFolderMadeInTheAppBecomesAMailboxByItsNameWhenFirstUsed) {
  CommandsFixture f;
  const std::string moved = f.deliver("<rel1@example.com>");
  auto done = move_to(kRelatorios)(f, moved);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(f.look("Relatórios 2024", "<rel1@example.com>").present);
  EXPECT_FALSE(f.look("INBOX", "<rel1@example.com>").present);
  auto folders = list_imap_folders(f.sync_context(), f.account);
  ASSERT_TRUE(folders.ok()) << folders.error();
  EXPECT_TRUE(std::any_of(folders->begin(), folders->end(), [](const auto& option) {
    return option.remoteId == "Relatórios 2024" && option.name == "Relatórios 2024";
  }));

  // A rule moves by the remote id the folder list offers, or by the folder's own id.
  for (const std::string& target : {std::string("Relatórios 2024"), kRelatorios}) {
    SCOPED_TRACE(target);
    const std::string message_id = "<rule-" + std::to_string(target.size()) + "@example.com>";
    const std::string id = f.deliver(message_id);
    auto ruled = move_imap_message(f.sync_context(), f.account, id, target);
    ASSERT_TRUE(ruled.ok()) << ruled.error();
    EXPECT_TRUE(f.look("Relatórios 2024", message_id).present);
    EXPECT_FALSE(f.look("INBOX", message_id).present);
  }
}

// Where a command on one message is stopped while another command on it runs.
enum class Stop {
  // At the read of its IMAP password: it has read the cached row, and not yet reached the server.
  before_server,
  // At its first data-folder lookup after that read: it has the server's answer, and has not yet
  // written the cache.
  before_writing,
};

// The fixture's secrets and data folder as one command sees them: it stops once, where `stop`
// says, until `resume` opens.
class StoppedCommand final : public platform::CredentialStore, public common::Environment {
public:
  StoppedCommand(CommandsFixture& f, Stop stop)
      : fixture_(f), stop_(stop),
        base_(f.context()), settings_{.credentials = *this,
                                      .environment = *this,
                                      .builtin_google_client = f.settings.builtin_google_client,
                                      .storage = f.settings.storage,
                                      .before_rename = {}},
        google_{.settings = settings_,
                .clock = base_.clock,
                .http = base_.http,
                .endpoints = base_.endpoints,
                .open_browser = base_.open_browser} {}

  Context context() const {
    return Context{
        .google = google_, .tls_trust = fixture_.trust, .imap_limits = {.time = {10s, 10s}}};
  }

  std::variant<std::string, platform::CredentialError> read(std::string_view service,
                                                            std::string_view key) override {
    auto secret = fixture_.credentials.read(service, key);
    if (stop_ == Stop::before_server)
      wait_once();
    else
      secret_read_ = true;
    return secret;
  }
  std::optional<platform::CredentialError> write(std::string_view service, std::string_view key,
                                                 std::string_view secret) override {
    return fixture_.credentials.write(service, key, secret);
  }
  std::optional<platform::CredentialError> remove(std::string_view service,
                                                  std::string_view key) override {
    return fixture_.credentials.remove(service, key);
  }
  std::optional<std::string> get(std::string_view name) const override {
    if (secret_read_)
      wait_once();
    return fixture_.environment.get(name);
  }

  // Opens when the command stops; the command goes on once `resume` opens.
  mutable test_support::Gate stopped;
  mutable test_support::Gate resume;

private:
  void wait_once() const {
    if (stopped.is_open())
      return;
    stopped.open();
    EXPECT_TRUE(resume.wait(60s)) << "the stopped command was never resumed";
  }

  CommandsFixture& fixture_;
  const Stop stop_;
  const google::Context base_;
  const settings::Context settings_;
  const google::Context google_;
  // Set by the one thread that runs the command, before it looks the folder up again.
  std::atomic<bool> secret_read_ = false;
};

TEST(MessageCommandsWithDovecot, ACommandOnAMessageTheOtherCommandIsChangingFindsItWhereItWasLeft) {
  using Held = std::function<Result<void>(const Context&, MessageLocks&, const std::string& id)>;
  struct Case {
    std::string name;
    Held held;
    Stop stop;
    bool seen; // on the server and in the cache once both are done
  };
  const std::vector<Case> cases = {
      {"the mark-read of opening it",
       [](const Context& c, MessageLocks& locks, const std::string& id) -> Result<void> {
         KALVO_CHECK(
             mark_message_read(c, locks, {.accountId = "acc-1", .messageId = id, .isRead = true}));
         return {};
       },
       Stop::before_server, true},
      {"the content refresh of opening it",
       [](const Context& c, MessageLocks& locks, const std::string& id) -> Result<void> {
         KALVO_CHECK(refresh_message_content(c, locks, "acc-1", id));
         return {};
       },
       Stop::before_writing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandsFixture f;
    const std::string message_id = "<aberta-" + std::to_string(c.name.size()) + "@example.com>";
    const std::string id = f.deliver(message_id);
    StoppedCommand stopped(f, c.stop);
    auto held =
        std::async(std::launch::async, [&] { return c.held(stopped.context(), f.locks, id); });
    ASSERT_TRUE(stopped.stopped.wait(60s));
    // The move to Arquivo is asked while the first command is under way; it either waits for that
    // one or, were nothing holding the message, runs through at once.
    auto moved = std::async(std::launch::async, [&] { return move_to("archive")(f, id); });
    EXPECT_TRUE(eventually(60s, [&] {
      return f.locks.waiting() == 1 || moved.wait_for(0s) == std::future_status::ready;
    }));
    stopped.resume.open();
    const auto first = held.get();
    EXPECT_TRUE(first.ok()) << first.error();
    const auto second = moved.get();
    ASSERT_TRUE(second.ok()) << second.error();

    EXPECT_EQ(f.look("Archive", message_id), (ServerView{true, c.seen, false}));
    EXPECT_EQ(f.look("INBOX", message_id), ServerView{});
    const auto cached = f.row(id);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->folder, "archive");
    EXPECT_EQ(cached->isRead, c.seen);
  }
}

// Saves the account with its IMAP server at `port`: the relay's, or the server's own again. No
// assertion, so that a forked child may call it.
bool point_account_at(CommandsFixture& f, int port) {
  f.account.imap.port = static_cast<std::uint16_t>(port);
  f.account.enabled = true;
  records::AppConfig config;
  config.accounts = {f.account};
  return settings::save_app_config(f.context().settings, config).ok();
}

std::vector<std::string> pending_ids(CommandsFixture& f) {
  auto connection = db::Connection::open(f.cache());
  EXPECT_TRUE(connection.ok()) << connection.error();
  if (!connection)
    return {};
  auto ids = db::pending_change_message_ids(*connection, "acc-1");
  EXPECT_TRUE(ids.ok()) << ids.error();
  return ids ? *ids : std::vector<std::string>{};
}

// A LOGOUT lost after the move's tagged OK: the move was made, so the command succeeded.
TEST(MessageCommandsWithDovecot, AMoveWhoseLogoutIsLostAfterItsOkSucceedsAndTheCacheFollows) {
  CommandsFixture f;
  const std::string id = f.deliver("<saida@example.com>");
  {
    testing::FetchCuttingRelay relay(f.server.port(), testing::RelayCut::at_logout);
    ASSERT_TRUE(point_account_at(f, relay.port()));
    auto moved = move_to("archive")(f, id);
    EXPECT_TRUE(moved.ok()) << moved.error();
    EXPECT_TRUE(relay.wait_done(30s));
    EXPECT_EQ(relay.failure(), "");
    const auto lines = relay.client_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find(" LOGOUT"), std::string::npos) << lines.back();
  }
  ASSERT_TRUE(point_account_at(f, f.server.port()));
  EXPECT_EQ(f.look("Archive", "<saida@example.com>"), (ServerView{true, false, false}));
  EXPECT_EQ(f.look("INBOX", "<saida@example.com>"), ServerView{});
  const auto cached = f.row(id);
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->folder, "archive");
  EXPECT_TRUE(pending_ids(f).empty());
}

// While the cache refuses every write (a full disk, or a lock another connection holds past the
// busy timeout, which would only make this test wait), "set as important" cannot record what it
// is about to do, so it refuses before the server is reached; once the cache can be written the
// same command goes through on both sides.
TEST(MessageCommandsWithDovecot,
     ImportantAskedWhileTheCacheCannotBeWrittenNeverChangesOnlyTheServer) {
  CommandsFixture f;
  const std::string id = f.deliver("<ocupado@example.com>");
  const auto refuse_writes = [&](bool refused) {
    auto connection = db::Connection::open(f.cache());
    ASSERT_TRUE(connection.ok()) << connection.error();
    ASSERT_TRUE(connection
                    ->execute_script(
                        refused ? "CREATE TRIGGER refuse_records BEFORE INSERT ON pending_changes "
                                  "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END; "
                                  "CREATE TRIGGER refuse_rows BEFORE UPDATE ON messages "
                                  "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"
                                : "DROP TRIGGER refuse_records; DROP TRIGGER refuse_rows;")
                    .ok());
  };
  refuse_writes(true);
  {
    auto flagged = important(true)(f, id);
    EXPECT_FALSE(flagged.ok());
    EXPECT_EQ(f.look("INBOX", "<ocupado@example.com>"), (ServerView{true, false, false}));
  }
  refuse_writes(false);
  auto cached = f.row(id);
  ASSERT_TRUE(cached.has_value());
  EXPECT_FALSE(cached->isImportant);

  auto flagged = important(true)(f, id);
  ASSERT_TRUE(flagged.ok()) << flagged.error();
  EXPECT_EQ(f.look("INBOX", "<ocupado@example.com>"), (ServerView{true, false, true}));
  cached = f.row(id);
  ASSERT_TRUE(cached.has_value());
  EXPECT_TRUE(cached->isImportant);
  EXPECT_TRUE(pending_ids(f).empty());
}

Result<records::SyncResult> synchronise(CommandsFixture& f) {
  AccountSyncLocks sync_locks;
  rules::NoSyncRulesHook no_rules;
  const WorkerContext worker{
      .session = f.sync_context(), .locks = sync_locks, .rules_hook = no_rules};
  return sync_account_mailbox(worker, nullptr, "acc-1");
}

// Copies of one Message-ID on the server, each seen by a second session in the order of its UIDs:
// whether it is a list's copy (an "X-Lista" header of its own), and its flags.
struct Copy {
  bool from_list = false;
  bool seen = false;
  bool flagged = false;
  friend bool operator==(const Copy&, const Copy&) = default;
  friend void PrintTo(const Copy& copy, std::ostream* out) {
    *out << (copy.from_list ? "list copy" : "copy") << (copy.seen ? " \\Seen" : "")
         << (copy.flagged ? " \\Flagged" : "");
  }
};

std::vector<Copy> copies(CommandsFixture& f, const std::string& mailbox,
                         const std::string& message_id) {
  auto client = open_imap_session(f.sync_context(), f.account);
  EXPECT_TRUE(client.ok()) << client.error();
  std::vector<Copy> found;
  if (!client || !client->select(mailbox))
    return found;
  auto uids = client->uid_search_header("Message-ID", message_id);
  EXPECT_TRUE(uids.ok());
  if (uids && !uids->empty()) {
    std::sort(uids->begin(), uids->end());
    auto fetched =
        client->uid_fetch(*uids, {.uid = true, .flags = true, .body = imap::BodySection::header});
    EXPECT_TRUE(fetched.ok());
    if (fetched) {
      std::sort(fetched->begin(), fetched->end(),
                [](const auto& a, const auto& b) { return a.uid < b.uid; });
      for (const imap::FetchedMessage& one : *fetched) {
        const auto flags = one.flags.value_or(std::vector<std::string>{});
        const auto has = [&](const char* flag) {
          return std::find(flags.begin(), flags.end(), flag) != flags.end();
        };
        found.push_back({one.header.value_or("").find("X-Lista:") != std::string::npos,
                         has("\\Seen"), has("\\Flagged")});
      }
    }
  }
  EXPECT_TRUE(client->logout().ok());
  return found;
}

std::string mail_of(const std::string& message_id, bool from_list) {
  return (from_list ? "X-Lista: equipe@example.com\r\n" : "") + headers(message_id) +
         "\r\nCorpo.\r\n";
}

// The cached rows of the inbox after a synchronisation, oldest UID first.
std::vector<std::string> synchronised_inbox(CommandsFixture& f) {
  AccountSyncLocks sync_locks;
  rules::NoSyncRulesHook no_rules;
  const WorkerContext worker{
      .session = f.sync_context(), .locks = sync_locks, .rules_hook = no_rules};
  auto synced = sync_account_mailbox(worker, nullptr, "acc-1");
  EXPECT_TRUE(synced.ok()) << synced.error();
  auto ids = db::list_message_ids_in_folder(f.cache(), "acc-1", "inbox");
  EXPECT_TRUE(ids.ok());
  std::vector<std::string> inbox = ids ? *ids : std::vector<std::string>{};
  std::sort(inbox.begin(), inbox.end(), [](const std::string& a, const std::string& b) {
    return std::stoul(a.substr(a.rfind(':') + 1)) < std::stoul(b.substr(b.rfind(':') + 1));
  });
  return inbox;
}

// The cache as one made before it kept where the server said mail went, or filled by a server
// without UIDPLUS: only the Message-ID and the headers can find the mail.
void forget_places(CommandsFixture& f) {
  auto connection = db::Connection::open(f.cache());
  ASSERT_TRUE(connection.ok()) << connection.error();
  ASSERT_TRUE(connection->execute("UPDATE messages SET server_uid_validity = NULL, server_uid = "
                                  "NULL"));
}

// Two copies of one message moved to Arquivo by the app (the same bytes delivered twice, as a
// message to oneself arrives): each row reads, flags, moves and deletes its own copy only.
TEST(MessageCommandsWithDovecot, EachOfTwoCopiesOfOneMessageIdInArquivoChangesOnItsOwn) {
  CommandsFixture f;
  ASSERT_TRUE(point_account_at(f, f.server.port()));
  const std::string id = "<eu@example.com>";
  f.server.deliver(f.user, mail_of(id, false));
  f.server.deliver(f.user, mail_of(id, false));
  const std::vector<std::string> rows = synchronised_inbox(f);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_TRUE(move_to("archive")(f, rows[0]).ok());
  ASSERT_TRUE(move_to("archive")(f, rows[1]).ok());
  ASSERT_EQ(copies(f, "Archive", id).size(), 2u);

  struct Step {
    std::string name;
    std::size_t row;
    Command command;
    std::vector<Copy> archive;
    std::vector<Copy> elsewhere; // in Clientes, then in Lixeira
  };
  const std::vector<Step> steps = {
      {"the second read", 1, read(true), {{false, false, false}, {false, true, false}}, {}},
      {"the first flagged", 0, important(true), {{false, false, true}, {false, true, false}}, {}},
      {"the second moved to Clientes",
       1,
       move_to(kClientes),
       {{false, false, true}},
       {{false, true, false}}},
      {"the first read", 0, read(true), {{false, true, true}}, {{false, true, false}}},
      {"the first deleted", 0, remove(), {}, {{false, true, false}, {false, true, true}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    auto done = step.command(f, rows[step.row]);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(copies(f, "Archive", id), step.archive);
    std::vector<Copy> elsewhere = copies(f, "Clientes", id);
    for (const Copy& copy : copies(f, "Trash", id))
      elsewhere.push_back(copy);
    EXPECT_EQ(elsewhere, step.elsewhere);
  }
  const auto first = f.row(rows[0]);
  const auto second = f.row(rows[1]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->folder, "trash");
  EXPECT_TRUE(first->isRead && first->isImportant);
  EXPECT_EQ(second->folder, kClientes);
  EXPECT_TRUE(second->isRead && !second->isImportant);
}

// Known only by its Message-ID, a message among copies is the one whose headers are the cached
// ones; copies that nothing tells apart are refused, and neither server nor cache changes.
TEST(MessageCommandsWithDovecot, CopiesKnownOnlyByTheirMessageIdAreToldApartOrRefused) {
  CommandsFixture f;
  ASSERT_TRUE(point_account_at(f, f.server.port()));
  const std::string id = "<lista@example.com>";
  f.server.deliver(f.user, mail_of(id, false));
  f.server.deliver(f.user, mail_of(id, true));
  const std::vector<std::string> rows = synchronised_inbox(f);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_TRUE(move_to("archive")(f, rows[0]).ok());
  ASSERT_TRUE(move_to("archive")(f, rows[1]).ok());
  forget_places(f);

  auto done = read(true)(f, rows[1]);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(copies(f, "Archive", id),
            (std::vector<Copy>{{false, false, false}, {true, true, false}}));
  done = important(true)(f, rows[0]);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(copies(f, "Archive", id),
            (std::vector<Copy>{{false, false, true}, {true, true, false}}));

  // Another client copies the first once more: two copies of the same bytes.
  f.server.deliver(f.user, mail_of(id, false), "Archive");
  const auto before = f.row(rows[0]);
  for (const Command& command : {read(true), important(false), move_to(kClientes), remove()}) {
    done = command(f, rows[0]);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(),
              "Há mais de uma cópia desta mensagem na pasta; não foi possível saber qual alterar.");
  }
  EXPECT_EQ(copies(f, "Archive", id),
            (std::vector<Copy>{{false, false, true}, {true, true, false}, {false, false, false}}));
  EXPECT_EQ(copies(f, "Clientes", id), std::vector<Copy>{});
  EXPECT_EQ(f.row(rows[0]), before);
  EXPECT_TRUE(pending_ids(f).empty());
}

// A move whose connection is cut right after the server's COPYUID, before the cache heard of it:
// the record left is finished by the next command on the message, which finds its copy in the
// target among another of the same Message-ID by its headers, and acts on that copy only.
TEST(MessageCommandsWithDovecot, AMoveCutAfterItsCopyUidIsFinishedOnTheRightCopy) {
  CommandsFixture f;
  ASSERT_TRUE(point_account_at(f, f.server.port()));
  const std::string id = "<cortada@example.com>";
  f.server.deliver(f.user, mail_of(id, false));
  const std::vector<std::string> rows = synchronised_inbox(f);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(move_to("archive")(f, rows[0]).ok());
  // A list's copy already lies in Clientes, under a lower UID there.
  ASSERT_TRUE(move_to(kClientes)(f, f.deliver("<outra@example.com>")).ok());
  f.server.deliver(f.user, mail_of(id, true), "Clientes");
  ASSERT_EQ(copies(f, "Clientes", id), (std::vector<Copy>{{true, false, false}}));
  {
    testing::FetchCuttingRelay relay(
        f.server.port(), testing::CommandCut{.text = " UID MOVE ", .nth = 1, .answer_lines = 1});
    ASSERT_TRUE(point_account_at(f, relay.port()));
    auto moved = move_to(kClientes)(f, rows[0]);
    EXPECT_FALSE(moved.ok());
    ASSERT_TRUE(relay.wait_done(10s));
    EXPECT_EQ(relay.failure(), "");
  }
  ASSERT_TRUE(point_account_at(f, f.server.port()));
  EXPECT_EQ(copies(f, "Archive", id), std::vector<Copy>{});
  EXPECT_EQ(pending_ids(f), std::vector<std::string>{rows[0]});

  auto done = read(true)(f, rows[0]);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(copies(f, "Clientes", id),
            (std::vector<Copy>{{true, false, false}, {false, true, false}}));
  const auto row = f.row(rows[0]);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->folder, kClientes);
  EXPECT_TRUE(row->isRead);
  EXPECT_TRUE(pending_ids(f).empty());
}

// Records left behind as a crash leaves them, each finished by the next synchronisation from
// what the server shows: a move the server made, one it never made, a flag it stored, and a
// move of mail that another client then deleted, which ends with the row gone and a notice in
// the run's message and, for a rule's action, in the rule's history.
TEST(MessageCommandsWithDovecot, ASynchronisationFinishesEveryRecordLeftFromWhatTheServerShows) {
  CommandsFixture f;
  const std::string moved = f.deliver("<movida@example.com>");
  const std::string kept = f.deliver("<ficou@example.com>");
  const std::string flagged = f.deliver("<marcada@example.com>");
  const std::string gone = f.deliver("<sumiu@example.com>");
  ASSERT_TRUE(point_account_at(f, f.server.port()));
  // What the server did before the process ended: the move and the flag, and another client
  // then removed the last message.
  {
    auto client = open_imap_session(f.sync_context(), f.account);
    ASSERT_TRUE(client.ok()) << client.error();
    ASSERT_TRUE(client->select("INBOX").ok());
    for (const char* id : {"<movida@example.com>", "<sumiu@example.com>"}) {
      auto uids = client->uid_search_header("Message-ID", id);
      ASSERT_TRUE(uids.ok() && uids->size() == 1);
      ASSERT_TRUE(client->uid_move(*uids, "Archive").ok());
    }
    auto uids = client->uid_search_header("Message-ID", "<marcada@example.com>");
    ASSERT_TRUE(uids.ok() && uids->size() == 1);
    const std::array<std::string, 1> flag{"\\Flagged"};
    ASSERT_TRUE(client->uid_store(*uids, imap::FlagChange::add, flag).ok());
    ASSERT_TRUE(client->logout().ok());
  }
  f.remove_elsewhere("Archive", "<sumiu@example.com>");
  {
    auto connection = db::Connection::open(f.cache());
    ASSERT_TRUE(connection.ok()) << connection.error();
    const auto record = [&](const std::string& id, db::PendingChangeKind kind) {
      const auto row = f.row(id);
      EXPECT_TRUE(row.has_value());
      return describe_pending_change(f.account, row ? *row : records::CachedMessage{}, "inbox",
                                     kind);
    };
    for (const std::string& id : {moved, kept, gone}) {
      db::PendingChange move = record(id, db::PendingChangeKind::move);
      move.target_folder = "archive";
      if (id == gone) {
        move.rule_id = "regra";
        move.rule_revision = 1;
        move.action_key = "m1";
      }
      ASSERT_TRUE(db::record_pending_change(*connection, move).ok());
    }
    db::PendingChange flag = record(flagged, db::PendingChangeKind::flag);
    flag.detail = "\\Flagged";
    flag.value = true;
    ASSERT_TRUE(db::record_pending_change(*connection, flag).ok());
  }

  auto synced = synchronise(f);
  ASSERT_TRUE(synced.ok()) << synced.error();
  const std::string notice = "Uma alteração interrompida do e-mail \"Teste\" não pôde ser "
                             "concluída: ele não está mais no servidor.";
  EXPECT_NE(synced->message.find(notice), std::string::npos) << synced->message;
  struct Expected {
    std::string id;
    std::optional<std::string> folder; // none: no longer cached
    bool important = false;
  };
  for (const Expected& e : std::vector<Expected>{{moved, "archive"},
                                                 {kept, "inbox"},
                                                 {flagged, "inbox", true},
                                                 {gone, std::nullopt}}) {
    SCOPED_TRACE(e.id);
    const auto cached = f.row(e.id);
    ASSERT_EQ(cached.has_value(), e.folder.has_value());
    if (cached) {
      EXPECT_EQ(cached->folder, *e.folder);
      EXPECT_EQ(cached->isImportant, e.important);
    }
  }
  auto history = db::query_rule_history(f.cache(), std::string("acc-1"), std::nullopt, 10);
  ASSERT_TRUE(history.ok()) << history.error();
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].ruleId, "regra");
  EXPECT_EQ((*history)[0].result, "error");
  EXPECT_EQ((*history)[0].error, notice);
  EXPECT_TRUE(pending_ids(f).empty());
}

// The seed of a test's random moments: KALVO_TEST_SEED when set, else a fresh one.
std::uint32_t test_seed() {
  if (const char* given = std::getenv("KALVO_TEST_SEED"))
    return static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10));
  return std::random_device{}();
}

// The burst the kills interrupt: messages in Arquivo read, flagged, moved on, deleted and one
// deleted for good, their commands interleaved. Failures are the commands' own business (a
// repeated burst meets mail already moved).
void run_burst(CommandsFixture& f, const std::vector<std::string>& ids) {
  const std::vector<std::pair<std::size_t, Command>> steps = {
      {0, read(true)},         {1, important(true)}, {2, move_to(kClientes)},
      {0, move_to(kClientes)}, {1, remove()},        {2, important(true)},
      {0, remove()},           {1, read(true)},      {0, remove()},
  };
  for (const auto& [which, command] : steps)
    (void)command(f, ids[which]);
}

// Three messages in Arquivo, cached there as the commands leave them.
std::vector<std::string> prepare_burst(CommandsFixture& f) {
  std::vector<std::string> ids;
  for (const char* name :
       {"<rajada-a@example.com>", "<rajada-b@example.com>", "<rajada-c@example.com>"}) {
    ids.push_back(f.deliver(name));
    EXPECT_TRUE(move_to("archive")(f, ids.back()).ok());
  }
  return ids;
}


// A burst of commands on mail outside the inbox, its process killed at a random line of the
// server's (the server has acted on the command that line answers, the process never hears of
// it); then a new start: a synchronisation, the same burst again and another synchronisation.
// The cache shows every message where the server holds it, with its flags, once.
TEST(MessageCommandsWithDovecot, ABurstKilledAtAnyMomentLeavesTheCacheAsTheServerIs) {
  const std::uint32_t seed = test_seed();
  SCOPED_TRACE("KALVO_TEST_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  const std::vector<std::string> folders = {"inbox", "archive", kClientes, "trash"};

  // The lines a whole burst takes, counted once on a run that nothing stops.
  std::size_t lines = 0;
  {
    CommandsFixture f;
    const auto ids = prepare_burst(f);
    testing::FetchCuttingRelay relay(f.server.port(), testing::ServerLineHold{SIZE_MAX});
    ASSERT_TRUE(point_account_at(f, relay.port()));
    run_burst(f, ids);
    lines = relay.server_lines();
  }
  ASSERT_GT(lines, 30u);

  constexpr int kMoments = 30;
  std::uniform_int_distribution<std::size_t> moment(1, lines);
  for (int round = 0; round < kMoments; ++round) {
    const std::size_t at = moment(random);
    SCOPED_TRACE("killed at server line " + std::to_string(at) + " of " + std::to_string(lines));
    CommandsFixture f;
    const auto ids = prepare_burst(f);
    testing::FetchCuttingRelay relay(f.server.port(), testing::ServerLineHold{at});
    ASSERT_TRUE(point_account_at(f, relay.port()));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      run_burst(f, ids);
      ::_exit(0);
    }
    int status = 0;
    bool ended = false;
    ASSERT_TRUE(eventually(60s, [&] {
      ended = ::waitpid(child, &status, WNOHANG) == child;
      return ended || relay.held();
    }));
    if (!ended) {
      ::kill(child, SIGKILL);
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(point_account_at(f, f.server.port()));

    auto synced = synchronise(f);
    ASSERT_TRUE(synced.ok()) << synced.error();
    run_burst(f, ids);
    synced = synchronise(f);
    ASSERT_TRUE(synced.ok()) << synced.error();
    const testing::Mirror server = testing::server_mirror(f.sync_context(), f.account, folders);
    const testing::Mirror cache = testing::cache_mirror(f.cache(), "acc-1", folders);
    EXPECT_EQ(testing::describe(cache), testing::describe(server));
    EXPECT_TRUE(pending_ids(f).empty());
    if (HasFailure())
      break;
  }
}

} // namespace
} // namespace kalvo::sync
