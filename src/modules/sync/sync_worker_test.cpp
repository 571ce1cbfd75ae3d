/*
 * Checks which UIDs a synchronisation fetches and how it words its outcome, then runs the whole
 * worker against a scripted IMAP server in this process. A typical worker case builds the script
 * first, starts the server, saves the account with that server's port, seeds the stored UID
 * position, and only then runs the synchronisation. The script fixes the exact commands and tags
 * the client must send, so one extra or missing command shifts the tags after it. Afterwards the
 * cases compare the result with what the fixture kept: cached rows, the last UID, hook calls,
 * announced events and the account lock.
 */
#include "modules/sync/sync_worker.h"

#include "modules/db/folder_state.h"
#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/db/pending_changes.h"
#include "modules/sync/testing/worker_test_support.h"
#include "tests/support/scripted_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <tuple>

namespace kalvo::sync {
namespace {

using namespace std::chrono_literals;
using test_support::call;
using test_support::InProcessServer;
using test_support::script;
using test_support::ScriptStep;
using testing::inbox_ids;
using testing::WorkerFixture;

// Both ends are included, so range(151, 250) holds 250 - 151 + 1 = 100 values. The arithmetic is
// unsigned: a first more than one above last would wrap to an enormous size.
std::vector<std::uint32_t> range(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> uids(last - first + 1);
  std::iota(uids.begin(), uids.end(), first);
  return uids;
}

// A missing last UID and a last UID of 0 mean different things. Missing is a first run, cut to the
// newest 100; 0 is a position like any other, so all 130 UIDs above it are taken with no cap.
TEST(SelectUidsToFetch, KeepsWhatLiesAboveTheLastUidOrTheNewestHundred) {
  struct Case {
    std::string name;
    std::vector<std::uint32_t> ascending;
    std::optional<std::uint32_t> last_uid;
    std::vector<std::uint32_t> expected;
  };
  // In the last row a signed 32-bit comparison would read 2147483648 as a negative number and keep
  // 5 as well; only 4294967295 may pass. The boundary is strict too: with last UID 9, UID 9 stays
  // out and 12 is the first taken.
  const std::vector<Case> cases = {
      {"first, empty inbox", {}, std::nullopt, {}},
      {"first, fewer than 100", {3, 9, 12}, std::nullopt, {3, 9, 12}},
      {"first, exactly 100", range(1, 100), std::nullopt, range(1, 100)},
      {"first, 250", range(1, 250), std::nullopt, range(151, 250)},
      {"above the last UID", {3, 9, 12, 40}, 9, {12, 40}},
      {"the last UID itself is not new", {9}, 9, {}},
      {"everything is new after an empty first run", range(1, 130), 0, range(1, 130)},
      {"last UID above every UID", {1, 2, 3}, 500, {}},
      {"unsigned comparison at the top", {5, 4294967295u}, 2147483648u, {4294967295u}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(select_uids_to_fetch(c.ascending, c.last_uid), c.expected) << c.name;
}

// The order must be numeric before the conversion to text: sorted as strings, "11" would come
// before "3". The largest 32-bit UID checks that the decimal form does not turn negative.
TEST(CollectUids, TheSearchResultOnceEachInAscendingOrderAndInDecimal) {
  const std::vector<std::uint32_t> found = {11, 3, 7, 3, 4294967295u, 11};
  const auto set = collect_uid_set(found);
  EXPECT_EQ(set, (std::vector<std::uint32_t>{3, 7, 11, 4294967295u}));
  EXPECT_EQ(collect_uid_strings(set), (std::vector<std::string>{"3", "7", "11", "4294967295"}));
  EXPECT_TRUE(collect_uid_set({}).empty());
}

// The flag alone picks the wording of a first run, so zero messages still read as a finished first
// load and not as "no new mail". A count of 1 keeps the plural form.
TEST(DescribeSyncOutcome, NamesAFirstSynchronisationNewMailOrNone) {
  EXPECT_EQ(describe_sync_outcome(0, true),
            "Carga inicial concluida: 0 mensagens existentes sincronizadas.");
  EXPECT_EQ(describe_sync_outcome(100, true),
            "Carga inicial concluida: 100 mensagens existentes sincronizadas.");
  EXPECT_EQ(describe_sync_outcome(1, false), "1 e-mails novos sincronizados.");
  EXPECT_EQ(describe_sync_outcome(0, false), "Nenhum e-mail novo encontrado.");
}

// --- the worker before any server is reached ------------------------------------------------

TEST(SyncAccountMailbox, RefusesWhatCannotBeSynchronisedBeforeReachingAServer) {
  WorkerFixture f;
  auto config = f.config();
  // A complete account that each variant below copies and then spoils in one respect, so the
  // refusal can be traced to that respect.
  records::MailAccount base;
  base.id = "acc";
  base.enabled = true;
  base.imap.host = "localhost";
  base.imap.port = 993;
  base.imap.security = "sslTls";
  auto disabled = base;
  disabled.id = "disabled";
  disabled.enabled = false;
  auto no_host = base;
  no_host.id = "no-host";
  // A host made only of blanks must count as no host: it expects the same text as port 0.
  no_host.imap.host = " \t";
  auto no_port = base;
  no_port.id = "no-port";
  no_port.imap.port = 0;
  auto google = base;
  google.id = "google";
  google.provider = "google";
  google.auth.method = "oauth";
  // With the IMAP settings emptied, a worker that looked at them first would answer with the
  // "Configure o servidor IMAP" text and fail this row.
  google.imap = {};
  auto google_disabled = google;
  // The same account switched off must get the disconnected text and not the token error, which
  // puts the enabled check ahead of the secret lookup.
  google_disabled.id = "google-off";
  google_disabled.enabled = false;
  auto padded_local = base;
  padded_local.id = " local";
  // Port 0 gives this account a refusal of its own. Getting that text proves that the id with its
  // leading space was accepted and found.
  padded_local.imap.port = 0;
  config.accounts = {disabled, no_host, no_port, google, google_disabled, padded_local};
  ASSERT_TRUE(settings::save_app_config(f.settings, config));

  struct Case {
    std::string id;
    std::string text;
  };
  // The rows follow the order of the checks: a usable id, an existing account, an enabled one,
  // then the provider's own needs. "LOCAL" is refused in capitals as an id, while "ACC" is merely
  // not found, so account ids are matched with their case.
  const std::vector<Case> cases = {
      {"", "Conta inválida para sincronização."},
      {"LOCAL", "Conta inválida para sincronização."},
      {"missing", "A conta não foi encontrada para sincronização."},
      {"ACC", "A conta não foi encontrada para sincronização."},
      {"disabled", "A conta selecionada esta desconectada."},
      {"google-off", "A conta selecionada esta desconectada."},
      // Routed to Gmail before the IMAP settings are looked at: its token is asked for first.
      {"google", "No matching entry found in secure storage"},
      {"no-host", "Configure o servidor IMAP antes de sincronizar."},
      {"no-port", "Configure o servidor IMAP antes de sincronizar."},
      // Passes the lock, then is an ordinary account id.
      {" local", "Configure o servidor IMAP antes de sincronizar."},
  };
  for (const auto& c : cases) {
    auto result = f.sync(c.id);
    ASSERT_FALSE(result.ok()) << c.id;
    EXPECT_EQ(result.error(), c.text) << c.id;
    // A refusal must leave no lock behind, or the account could not be synchronised again.
    EXPECT_FALSE(f.locks.is_held(c.id)) << c.id;
  }
  EXPECT_TRUE(f.sink.events().empty());
  // Index 0 is the "disabled" account, by the order given to config.accounts above.
  EXPECT_FALSE(f.config().accounts[0].lastSyncAt.has_value());
}

// The account is given two faults at once, an unsupported security mode and a secret reference
// that finds nothing. The error that comes back shows which of the two is looked at first, and no
// server is started because neither check needs one.
TEST(SyncAccountMailbox, ReadsTheSecretBeforeCheckingTheSecurity) {
  WorkerFixture f;
  f.save_account(993, "ana", "x");
  auto config = f.config();
  config.accounts[0].imap.security = "startTls";
  config.accounts[0].auth.secretRef = "account:acc:nothing-stored";
  ASSERT_TRUE(settings::save_app_config(f.settings, config));
  auto result = f.sync();
  ASSERT_FALSE(result.ok());
  // The wording of the secret error is left open; the test only demands that it is not the one
  // about SSL/TLS.
  EXPECT_EQ(result.error().find("SSL/TLS"), std::string::npos) << result.error();
  EXPECT_FALSE(f.locks.is_held("acc"));
}

// --- the conversation of a run, byte for byte -------------------------------------------------

// A run of the account "acc" that reaches `server` in this process.
Result<records::SyncResult> sync_with(WorkerFixture& f, const InProcessServer& server) {
  // Only the IMAP connector is replaced; the rest of the context is the fixture's. The context
  // keeps a bare pointer to it, so the server has to outlive the call, which it does as the
  // caller's object.
  WorkerContext context = f.context();
  context.session.imap_connector = &server.connector();
  return sync_account_mailbox(context, &f.sink, "acc");
}

const std::string kWorkerGreeting = "S: * OK [CAPABILITY IMAP4rev1 LITERAL+] ready";

// Uses up tags A1 to A3, so the caller's script continues with A4. The UIDs are appended directly
// to "* SEARCH" and need a leading space, as in " 4 5". EXISTS stays at 3 whatever the list holds:
// the search result decides what is fetched.
std::vector<ScriptStep> login_select_search(const std::string& uids,
                                            const std::string& uid_validity = "1700000000") {
  return script({kWorkerGreeting, R"(C: A1 LOGIN "ana" "segredo")",
                 "S: A1 OK [CAPABILITY IMAP4rev1 LITERAL+] Logged in", "C: A2 SELECT \"INBOX\"",
                 "S: * 3 EXISTS", "S: * OK [UIDVALIDITY " + uid_validity + "] UIDs valid",
                 "S: A2 OK [READ-WRITE] Select completed.", "C: A3 UID SEARCH ALL",
                 "S: * SEARCH" + uids, "S: A3 OK Search done"});
}

// One complete FETCH answer as a single script step, line breaks of the literal included. The
// structure describes a plain text part, and the header holds nothing but the subject.
std::string header_response(std::uint32_t sequence, std::uint32_t uid, const std::string& subject,
                            const std::string& flags = "") {
  const std::string header = "Subject: " + subject + "\r\n\r\n";
  // The literal's length must match the bytes that follow, or the client would read the closing
  // parenthesis as header or the header as protocol. For subject "m7" it is 9 + 2 + 4 = 15, the
  // last four being the two line ends.
  return "S: * " + std::to_string(sequence) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" +
         flags + ") BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 4 1 NIL NIL NIL NIL) " +
         "BODY[HEADER] {" + std::to_string(header.size()) + "}\r\n" + header + ")";
}

TEST(SyncAccountMailbox, SpeaksLoginSelectSearchOneFetchPerBatchAndLogout) {
  WorkerFixture f;
  // 25 new UIDs above the stored 5: a batch of 20 and one of 5, sets written as plain lists.
  std::string uids = " 2 5";
  for (std::uint32_t uid = 6; uid <= 30; ++uid)
    uids += " " + std::to_string(uid);
  // The search lists 27 UIDs. Of these 2 and 5 do not lie above the stored position, which leaves
  // 6 to 30.
  auto steps = login_select_search(uids);
  std::string first_set;
  for (std::uint32_t uid = 6; uid <= 25; ++uid)
    first_set += (uid == 6 ? "" : ",") + std::to_string(uid);
  steps = steps +
          script({"C: A4 UID FETCH " + first_set + " (UID FLAGS BODYSTRUCTURE BODY.PEEK[HEADER])"});
  // The answers to the first batch, where only UID 7 is already read. The odd answers go in after
  // UID 8, so the bare flag change for UID 9 arrives before that message's header.
  for (std::uint32_t uid = 6; uid <= 25; ++uid) {
    steps =
        steps +
        script({header_response(uid, uid, "m" + std::to_string(uid), uid == 7 ? "\\Seen" : "")});
    // Other sessions' flag changes (no UID, a UID not asked for, an asked UID without the
    // header) and a second answer for a UID already taken describe no new message.
    if (uid == 8)
      steps = steps + script({"S: * 1 FETCH (FLAGS (\\Seen))", "S: * 40 FETCH (UID 2 FLAGS ())",
                              "S: * 41 FETCH (UID 9 FLAGS (\\Flagged))",
                              header_response(42, 6, "repetida")});
  }
  // The script reads A5 only here, but the client may have sent it long before; the bytes wait
  // until the server gets to them. Sending ahead is checked by a test of its own further down.
  steps = steps + script({"S: A4 OK Fetch completed.",
                          "C: A5 UID FETCH 26,27,28,29,30 (UID FLAGS BODYSTRUCTURE "
                          "BODY.PEEK[HEADER])"});
  for (std::uint32_t uid = 26; uid <= 30; ++uid)
    steps = steps + script({header_response(uid, uid, "m" + std::to_string(uid))});
  steps = steps + script({"S: A5 OK Fetch completed.", "C: A6 LOGOUT", "S: * BYE Logging out",
                          "S: A6 OK Logout completed."});
  InProcessServer server(steps);
  // The server comes first because its port is known only once it exists.
  f.save_account(server.port(), "ana", "segredo");
  // The validity equals the one the script announces, so position 5 still counts. The cache is
  // empty, which is why A4 is already the first batch and no flag fetch comes before it.
  ASSERT_TRUE(db::save_folder_uid_position(f.db(), "acc", "inbox", 5, 1700000000));

  auto result = sync_with(f, server);
  ASSERT_TRUE(result.ok()) << result.error() << " / " << server.failure();
  // Waiting for the end of the script comes before reading failure(), so that a mismatch as late
  // as the LOGOUT is seen too.
  ASSERT_TRUE(server.wait_done(5s));
  EXPECT_EQ(server.failure(), "");

  EXPECT_EQ(result->accountId, "acc");
  EXPECT_EQ(result->fetchedCount, 25u);
  EXPECT_EQ(result->message, "25 e-mails novos sincronizados.");
  // Both times are fixed text, which holds only while the run takes its time from the fixture and
  // not from the system clock.
  EXPECT_EQ(result->startedAt, "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(result->finishedAt, "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(f.cached_ids(), inbox_ids("acc", 6, 30));
  EXPECT_EQ(f.hook.seen(), inbox_ids("acc", 6, 30));
  EXPECT_EQ(f.sink.announced_ids(), inbox_ids("acc", 6, 30));
  EXPECT_EQ(f.last_uid(), 30u);

  auto seven = db::get_cached_message(f.db(), "acc", "acc:inbox:7");
  // Two questions in one: whether the query worked, and whether it found a row.
  ASSERT_TRUE(seven && *seven);
  EXPECT_EQ((*seven)->subject, "m7");
  EXPECT_TRUE((*seven)->isRead);
  // A synchronisation asks for headers only, so a new row has no body yet.
  EXPECT_FALSE((*seven)->body.has_value());
  auto six = db::get_cached_message(f.db(), "acc", "acc:inbox:6");
  ASSERT_TRUE(six && *six);
  // The second answer for UID 6 carried the subject "repetida"; the first one must win.
  EXPECT_EQ((*six)->subject, "m6");
  auto nine = db::get_cached_message(f.db(), "acc", "acc:inbox:9");
  ASSERT_TRUE(nine && *nine);
  // The flag change that named UID 9 without a header said \Flagged, and it must not leak into the
  // row built from the later full answer.
  EXPECT_FALSE((*nine)->isImportant);

  // The saved document: the run's time and the unread counts of the account's folders.
  ASSERT_EQ(result->config.accounts.size(), 1u);
  EXPECT_EQ(result->config.accounts[0].lastSyncAt, "2023-11-14T22:13:20+00:00");
  // 25 messages came in and UID 7 was already seen, which leaves 24 unread.
  EXPECT_EQ(result->config.accounts[0].folders[0].unreadCount, 24u);
  EXPECT_EQ(result->config.accounts[0].folders[1].unreadCount, 0u);
  EXPECT_EQ(f.config().accounts[0], result->config.accounts[0]);
  EXPECT_FALSE(f.locks.is_held("acc"));
}

// What the cache holds already follows the server before new mail is asked for: a row whose UID
// the search no longer has goes, and the flags come in one command, all of the known range
// without CONDSTORE, those changed since the stored mod-sequence with it, none while the
// mailbox's HIGHESTMODSEQ stands still; the mod-sequence selected is stored with the position.
TEST(SyncAccountMailbox, ReconcilesTheCachedInboxInOneFlagFetch) {
  struct Case {
    std::string name;
    std::string capabilities;
    std::string select_line;
    std::string mod_sequence_line;
    std::optional<std::uint64_t> stored_mod_sequence;
    // The command and its answers, or empty when no flag command may be sent. Emptiness also moves
    // the LOGOUT from tag A5 to A4.
    std::vector<std::string> flag_fetch;
    // This field and the next one are the state expected for UID 2, which starts out unread and
    // not important.
    bool read;
    bool important;
    // Expected to be the mailbox's value from the SELECT, 120, and not the 117 of the single
    // message. With NOMODSEQ the stored 100 must be cleared, since it no longer means anything for
    // this mailbox.
    std::optional<std::uint64_t> mod_sequence_after;
  };
  const std::vector<Case> cases = {
      {"without CONDSTORE",
       "IMAP4rev1 LITERAL+",
       "C: A2 SELECT \"INBOX\"",
       "S: * OK [UIDNEXT 6] Predicted next UID",
       std::nullopt,
       {"C: A4 UID FETCH 2:7 (FLAGS)", "S: * 1 FETCH (UID 2 FLAGS (\\Seen \\Flagged))",
        "S: * 2 FETCH (UID 5 FLAGS ())", "S: * 3 FETCH (UID 7 FLAGS ())",
        "S: A4 OK Fetch completed."},
       true,
       true,
       std::nullopt},
      {"CONDSTORE, changed since the stored mod-sequence",
       "IMAP4rev1 LITERAL+ CONDSTORE",
       "C: A2 SELECT \"INBOX\" (CONDSTORE)",
       "S: * OK [HIGHESTMODSEQ 120] Highest",
       100,
       {"C: A4 UID FETCH 2:7 (FLAGS) (CHANGEDSINCE 100)",
        "S: * 1 FETCH (UID 2 FLAGS (\\Flagged) MODSEQ (117))", "S: A4 OK Fetch completed."},
       false,
       true,
       120},
      {"CONDSTORE, nothing changed since",
       "IMAP4rev1 LITERAL+ CONDSTORE",
       "C: A2 SELECT \"INBOX\" (CONDSTORE)",
       "S: * OK [HIGHESTMODSEQ 120] Highest",
       120,
       {},
       false,
       false,
       120},
      {"CONDSTORE, no mod-sequence stored yet",
       "IMAP4rev1 LITERAL+ CONDSTORE",
       "C: A2 SELECT \"INBOX\" (CONDSTORE)",
       "S: * OK [HIGHESTMODSEQ 120] Highest",
       std::nullopt,
       {"C: A4 UID FETCH 2:7 (FLAGS)", "S: * 1 FETCH (UID 2 FLAGS (\\Seen) MODSEQ (117))",
        "S: A4 OK Fetch completed."},
       true,
       false,
       120},
      {"CONDSTORE, a mailbox without mod-sequences",
       "IMAP4rev1 LITERAL+ CONDSTORE",
       "C: A2 SELECT \"INBOX\" (CONDSTORE)",
       "S: * OK [NOMODSEQ] No permanent modsequences",
       100,
       {"C: A4 UID FETCH 2:7 (FLAGS)", "S: * 1 FETCH (UID 2 FLAGS (\\Seen))",
        "S: A4 OK Fetch completed."},
       true,
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerFixture f;
    std::vector<std::string> lines = {"S: * OK [CAPABILITY " + c.capabilities + "] ready",
                                      R"(C: A1 LOGIN "ana" "segredo")",
                                      "S: A1 OK [CAPABILITY " + c.capabilities + "] Logged in",
                                      c.select_line,
                                      "S: * 3 EXISTS",
                                      "S: * OK [UIDVALIDITY 1700000000] UIDs valid",
                                      c.mod_sequence_line,
                                      "S: A2 OK [READ-WRITE] Select completed.",
                                      "C: A3 UID SEARCH ALL",
                                      "S: * SEARCH 2 5 7",
                                      "S: A3 OK Search done"};
    lines.insert(lines.end(), c.flag_fetch.begin(), c.flag_fetch.end());
    const std::string logout = c.flag_fetch.empty() ? "A4" : "A5";
    lines.insert(lines.end(), {"C: " + logout + " LOGOUT", "S: * BYE Logging out",
                               "S: " + logout + " OK Logout completed."});
    // UIDs 4 and 5 carry changes made in the app that the server has not confirmed: a move
    // (gone from the server's inbox already) and a read mark (not yet on the server), recorded by
    // commands while this synchronisation runs, after it finished what earlier runs had left.
    WorkerFixture* fixture = &f;
    // Runs from inside the server's script, so it opens a connection of its own to the database
    // file. The ASSERT macros return from this lambda only; they mark the test as failed but do
    // not stop it.
    const auto record_pending_changes = [fixture] {
      auto connection = db::Connection::open(fixture->db());
      ASSERT_TRUE(connection);
      for (const auto& [uid, kind] : {std::pair{4u, db::PendingChangeKind::move},
                                      std::pair{5u, db::PendingChangeKind::flag}}) {
        db::PendingChange change;
        change.account_id = "acc";
        change.message_id = "acc:inbox:" + std::to_string(uid);
        change.kind = kind;
        change.folder = "inbox";
        change.uid = uid;
        change.target_folder = "archive";
        change.detail = "\\Seen";
        change.value = true;
        ASSERT_TRUE(db::record_pending_change(*connection, change));
      }
    };
    std::vector<ScriptStep> steps;
    // The script is built line by line so that the call can be placed between the end of the
    // SELECT and the search.
    for (const std::string& line : lines) {
      steps = std::move(steps) + script({line});
      // The text must stay equal to the line in the list above. If the two drift apart the changes
      // are never recorded, and UID 4 would be dropped as gone from the server.
      if (line == "S: A2 OK [READ-WRITE] Select completed.")
        steps.push_back(call(record_pending_changes));
    }
    InProcessServer server(steps);
    f.save_account(server.port(), "ana", "segredo");
    // The last UID is 7, so the flag range is 2:7 and ends below the cached UID 9.
    ASSERT_TRUE(
        db::save_folder_uid_position(f.db(), "acc", "inbox", 7, 1700000000, c.stored_mod_sequence));
    // UID 3 went elsewhere (another client moved or deleted it), with a downloaded attachment;
    // UID 9 came in after the search (moved into the inbox by a command meanwhile).
    std::vector<db::CachedMessageWithAttachments> cached;
    // The search returns 2, 5 and 7. UID 3 is missing there and must go; 4 is missing too but has
    // a pending move; 9 lies above the last UID, so its absence proves nothing.
    for (const std::uint32_t uid : {2u, 3u, 4u, 5u, 7u, 9u}) {
      db::CachedMessageWithAttachments entry;
      entry.message.id = "acc:inbox:" + std::to_string(uid);
      entry.message.accountId = "acc";
      entry.message.folder = "inbox";
      // Only UID 5 starts as read. In the first case the server reports it without \Seen, and the
      // pending read mark has to win.
      entry.message.isRead = uid == 5;
      cached.push_back(std::move(entry));
    }
    const std::filesystem::path data = settings::resolve_app_data_dir(f.settings.environment);
    const std::filesystem::path file = data / "attachments" / "acc_inbox_3" / "fatura.pdf";
    // The braces below close the stream at once, so the file is complete and no longer open when
    // the run deletes it.
    std::filesystem::create_directories(file.parent_path());
    { std::ofstream(file) << "%PDF"; }
    records::CachedAttachment attachment;
    attachment.id = "acc:inbox:3::imap-part:2";
    attachment.messageId = "acc:inbox:3";
    attachment.fileName = "fatura.pdf";
    attachment.cachedPath = file.string();
    // Index 1 is UID 3 in the list of the loop above; changing that list means changing this
    // index.
    cached[1].attachments = {attachment};
    ASSERT_TRUE(db::store_synced_messages(f.db(), cached));

    auto result = sync_with(f, server);
    ASSERT_TRUE(result.ok()) << result.error() << " / " << server.failure();
    ASSERT_TRUE(server.wait_done(5s));
    EXPECT_EQ(server.failure(), "");
    EXPECT_EQ(result->message, "Nenhum e-mail novo encontrado.");
    EXPECT_EQ(f.cached_ids(), (std::vector<std::string>{"acc:inbox:2", "acc:inbox:4", "acc:inbox:5",
                                                        "acc:inbox:7", "acc:inbox:9"}));
    auto five = db::get_cached_message(f.db(), "acc", "acc:inbox:5");
    ASSERT_TRUE(five && *five);
    EXPECT_TRUE((*five)->isRead);
    EXPECT_FALSE(std::filesystem::exists(file));
    // The message's own attachment folder has to go along with the file, not just the file.
    EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
    auto two = db::get_cached_message(f.db(), "acc", "acc:inbox:2");
    ASSERT_TRUE(two && *two);
    EXPECT_EQ((*two)->isRead, c.read);
    EXPECT_EQ((*two)->isImportant, c.important);
    // The star opens the query's result; what is compared is an optional, so "no value stored" is
    // an expected outcome here and not an error.
    EXPECT_EQ(*db::get_folder_highest_mod_sequence(f.db(), "acc", "inbox"), c.mod_sequence_after);
    EXPECT_EQ(f.last_uid(), 7u);
    // Removed rows and changed flags are not new mail, so nothing may be announced.
    EXPECT_TRUE(f.sink.events().empty());
  }
}

// The server is never left waiting for the next batch's command: the fetches of the next batches
// go out before the first one is answered, and each batch is still stored whole, in order.
TEST(SyncAccountMailbox, SendsTheNextBatchesFetchesBeforeTheFirstIsAnswered) {
  WorkerFixture f;
  std::string uids;
  for (std::uint32_t uid = 6; uid <= 55; ++uid)
    uids += " " + std::to_string(uid);
  // Writes the set as a plain list of UIDs, the form the client sends, and never as a range such
  // as 6:25.
  const auto fetch_line = [](std::string tag, std::uint32_t first, std::uint32_t last) {
    std::string line = "C: " + tag + " UID FETCH ";
    for (std::uint32_t uid = first; uid <= last; ++uid)
      line += (uid == first ? "" : ",") + std::to_string(uid);
    return line + " (UID FLAGS BODYSTRUCTURE BODY.PEEK[HEADER])";
  };
  // 50 UIDs make batches of 20, 20 and 10. The three commands stand in a row with no answer
  // between them, so a client that waited for A4 to complete would never get any further against
  // this script.
  auto steps =
      login_select_search(uids) +
      script({fetch_line("A4", 6, 25), fetch_line("A5", 26, 45), fetch_line("A6", 46, 55)});
  for (const auto& [tag, first, last] :
       std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>>{
           {"A4", 6, 25}, {"A5", 26, 45}, {"A6", 46, 55}}) {
    for (std::uint32_t uid = first; uid <= last; ++uid)
      steps = steps + script({header_response(uid, uid, "m" + std::to_string(uid))});
    steps = steps + script({"S: " + tag + " OK Fetch completed."});
  }
  steps = steps + script({"C: A7 LOGOUT", "S: * BYE Logging out", "S: A7 OK Logout completed."});
  InProcessServer server(steps);
  f.save_account(server.port(), "ana", "segredo");
  ASSERT_TRUE(db::save_folder_uid_position(f.db(), "acc", "inbox", 5, 1700000000));
  // What is announced is the cache's row, with what a rule changed. A message the cache held
  // before the run (stored by an earlier run that failed after it, or moved back into the inbox
  // by the person) is not new mail: it is stored again, its body kept, and not announced.
  records::CachedMessage earlier;
  earlier.id = "acc:inbox:30";
  earlier.accountId = "acc";
  earlier.folder = "inbox";
  earlier.body = "corpo de antes";
  ASSERT_TRUE(db::upsert_cached_message(f.db(), earlier));
  // Stands in for a rule that marks one message as read while the run is going on. It changes the
  // database row and not the message it was handed, so the event can show the change only if the
  // row is read again afterwards.
  f.hook.on_call = [&](std::size_t, const records::CachedMessage& message) -> Result<void> {
    if (message.id == "acc:inbox:10")
      return db::update_message_read_flag(f.db(), "acc", message.id, true);
    return {};
  };

  auto result = sync_with(f, server);
  ASSERT_TRUE(result.ok()) << result.error() << " / " << server.failure();
  ASSERT_TRUE(server.wait_done(5s));
  EXPECT_EQ(server.failure(), "");
  // The count covers what was fetched and stored, UID 30 included, although that one is not
  // announced.
  EXPECT_EQ(result->fetchedCount, 50u);
  EXPECT_EQ(f.cached_ids(), inbox_ids("acc", 6, 55));
  EXPECT_EQ(f.hook.seen(), inbox_ids("acc", 6, 55));
  std::vector<std::string> announced = inbox_ids("acc", 6, 55);
  std::erase(announced, "acc:inbox:30");
  EXPECT_EQ(f.sink.announced_ids(), announced);
  EXPECT_EQ(f.last_uid(), 55u);
  const auto events = f.sink.events();
  // 50 messages less UID 30. The events start at UID 6, so index 4 is UID 10, the one the hook
  // marked, and index 5 is UID 11, left as it came.
  ASSERT_EQ(events.size(), 49u);
  EXPECT_NE(events[4].second.find("\"isRead\":true"), std::string::npos) << events[4].second;
  EXPECT_NE(events[5].second.find("\"isRead\":false"), std::string::npos) << events[5].second;
  auto kept = db::get_cached_message(f.db(), "acc", "acc:inbox:30");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->body, "corpo de antes");
}

// One message whose structure the reader refuses must not hold the account back: the batch's
// other messages are stored, the refused one is fetched again alone without its structure (or
// left out, with its reason, when that fails too), and the last UID moves past it.
TEST(SyncAccountMailbox, AStructureNestedTooDeepCostsOnlyThatMessage) {
  struct Case {
    std::string name;
    // How many multipart levels are wrapped around the one text part in the answer for UID 6.
    std::size_t levels;
    std::vector<std::string> refetch_answer; // to "A5 UID FETCH 6 (UID FLAGS BODY.PEEK[HEADER])"
    std::vector<std::string> stored;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"100 levels, read again without its structure",
       100,
       {"S: * 2 FETCH (UID 6 FLAGS (\\Seen) BODY[HEADER] {18}", "S: Subject: funda", "S:", "S: )",
        "S: A5 OK Fetch completed."},
       inbox_ids("acc", 5, 7),
       "3 e-mails novos sincronizados."},
      {"10,000 levels, refused again",
       10'000,
       {"S: A5 NO Message unavailable"},
       {"acc:inbox:5", "acc:inbox:7"},
       "2 e-mails novos sincronizados. Uma mensagem não pôde ser lida e ficou de fora: UID 6: "
       "Resposta inválida do servidor IMAP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerFixture f;
    // Opens all levels, writes the text part, then closes each level with its subtype. One level
    // would read (("text" ... 1 1) "mixed"). The parentheses balance, so depth is the only unusual
    // thing about the answer.
    std::string deep = "* 2 FETCH (UID 6 FLAGS () BODYSTRUCTURE " + std::string(c.levels, '(') +
                       R"(("text" "plain" NIL NIL NIL "7bit" 1 1))";
    for (std::size_t i = 0; i < c.levels; ++i)
      deep += " \"mixed\")";
    // 18 bytes are "Subject: funda" with 14 and two line ends with 4.
    deep += " BODY[HEADER] {18}\r\nSubject: funda\r\n\r\n)\r\n";
    std::vector<std::string> refetch = {"C: A5 UID FETCH 6 (UID FLAGS BODY.PEEK[HEADER])"};
    refetch.insert(refetch.end(), c.refetch_answer.begin(), c.refetch_answer.end());
    // The deep answer is sent raw, as it carries its own line ends, and stands between two
    // ordinary ones. UID 7 can be stored only if the client finds its place again after the
    // refused answer.
    auto steps = login_select_search(" 4 5 6 7") +
                 script({"C: A4 UID FETCH 5,6,7 (UID FLAGS BODYSTRUCTURE BODY.PEEK[HEADER])",
                         header_response(1, 5, "antes")}) +
                 std::vector{test_support::send_raw(deep)} +
                 script({header_response(3, 7, "depois"), "S: A4 OK Fetch completed."});
    for (const std::string& line : refetch)
      steps = std::move(steps) + script({line});
    steps = std::move(steps) +
            script({"C: A6 LOGOUT", "S: * BYE Logging out", "S: A6 OK Logout completed."});
    InProcessServer server(steps);
    f.save_account(server.port(), "ana", "segredo");
    ASSERT_TRUE(db::save_folder_uid_position(f.db(), "acc", "inbox", 4, 1700000000));

    auto result = sync_with(f, server);
    ASSERT_TRUE(result.ok()) << result.error() << " / " << server.failure();
    ASSERT_TRUE(server.wait_done(5s));
    EXPECT_EQ(server.failure(), "");
    // rfind with position 0 matches at the start only, so the message may go on after the expected
    // text.
    EXPECT_EQ(result->message.rfind(c.message_start, 0), 0u) << result->message;
    EXPECT_EQ(result->fetchedCount, c.stored.size());
    EXPECT_EQ(f.cached_ids(), c.stored);
    // The position passes UID 6 even when it was left out; otherwise each later run would ask for
    // it again.
    EXPECT_EQ(f.last_uid(), 7u);
    auto deep_one = db::get_cached_message(f.db(), "acc", "acc:inbox:6");
    ASSERT_TRUE(deep_one);
    // The second case has no row for UID 6. In the first one the row comes from the second fetch:
    // \Seen appears only there, and without a structure no attachment can be known.
    if (*deep_one) {
      EXPECT_EQ((**deep_one).subject, "funda");
      EXPECT_TRUE((**deep_one).isRead);
      EXPECT_FALSE((**deep_one).hasAttachments);
    }

    // The next run has nothing left to fetch: it only asks for the flags of what it holds.
    InProcessServer next(login_select_search(" 4 5 6 7") +
                         script({"C: A4 UID FETCH 5:7 (FLAGS)", "S: * 2 FETCH (UID 5 FLAGS ())",
                                 "S: * 3 FETCH (UID 6 FLAGS (\\Seen))",
                                 "S: * 4 FETCH (UID 7 FLAGS ())", "S: A4 OK Fetch completed.",
                                 "C: A5 LOGOUT", "S: * BYE", "S: A5 OK Logout completed."}));
    // The account is saved again because the new server has another port. The flag range starts at
    // 5, as UID 4 is on the server but was never cached.
    f.save_account(next.port(), "ana", "segredo");
    auto again = sync_with(f, next);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->message, "Nenhum e-mail novo encontrado.");
  }
}

// UIDVALIDITY 100, 200, 100 again, then 300, with UID 1 moved out of the inbox in the app under
// each: every run succeeds, each old message keeps an id of its own, and the runs after it go
// on as usual. A database failure while the old numbering is retired says which step failed.
TEST(SyncAccountMailbox, AUidValiditySeenBeforeNeverCollides) {
  WorkerFixture f;
  // The same conversation serves all four validities. After the first run the stored position is
  // 2, so UIDs 1 and 2 are asked for again only because a changed validity makes that position
  // worthless.
  const auto first_run = [](const std::string& validity) {
    return login_select_search(" 1 2", validity) +
           script({"C: A4 UID FETCH 1,2 (UID FLAGS BODYSTRUCTURE BODY.PEEK[HEADER])",
                   header_response(1, 1, "um"), header_response(2, 2, "dois"),
                   "S: A4 OK Fetch completed.", "C: A5 LOGOUT", "S: * BYE Logging out",
                   "S: A5 OK Logout completed."});
  };
  struct Step {
    std::string validity;
    std::vector<std::string> kept; // the retired ids outside the inbox, sorted
  };
  const std::vector<Step> steps = {
      {"100", {}},
      {"200", {"acc:inbox:1@100"}},
      {"100", {"acc:inbox:1@100", "acc:inbox:1@200"}},
      {"300", {"acc:inbox:1@100", "acc:inbox:1@100.2", "acc:inbox:1@200"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.validity);
    InProcessServer server(first_run(step.validity));
    f.save_account(server.port(), "ana", "segredo");
    auto result = sync_with(f, server);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(server.wait_done(5s));
    EXPECT_EQ(server.failure(), "");
    EXPECT_EQ(f.cached_ids("inbox"), inbox_ids("acc", 1, 2));
    auto kept = f.cached_ids("archive");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, step.kept);
    // Leaves a message with the plain id outside the inbox, where the next numbering will bring a
    // new UID 1 and collide with it unless this one is renamed.
    ASSERT_TRUE(db::update_message_folder(f.db(), "acc", "acc:inbox:1", "archive"));
  }

  // The next run in the same numbering has nothing to fetch.
  {
    InProcessServer server(login_select_search(" 2", "300") +
                           script({"C: A4 UID FETCH 2:2 (FLAGS)", "S: * 1 FETCH (UID 2 FLAGS ())",
                                   "S: A4 OK Fetch completed.", "C: A5 LOGOUT",
                                   "S: * BYE Logging out", "S: A5 OK Logout completed."}));
    f.save_account(server.port(), "ana", "segredo");
    auto result = sync_with(f, server);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->message, "Nenhum e-mail novo encontrado.");
    ASSERT_TRUE(server.wait_done(5s));
    EXPECT_EQ(server.failure(), "");
  }

  {
    // The block closes this connection before the run starts, while the trigger stays in the
    // database. It refuses only ids containing "@", so the renaming fails and ordinary inserts
    // would still pass.
    auto connection = db::Connection::open(f.db());
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute_script(
        "CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.id LIKE '%@%' "
        "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"));
  }
  // The script ends after the search because the run must fail before it sends a fetch.
  InProcessServer server(login_select_search(" 2", "400"));
  f.save_account(server.port(), "ana", "segredo");
  auto refused = sync_with(f, server);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "Não foi possível renumerar a caixa de entrada no cache: database or disk is full");
  // Position and validity both stay as they were. Had 400 been stored already, a later run would
  // take the old rows for current ones and skip the renaming.
  EXPECT_EQ(f.last_uid(), 2u);
  EXPECT_EQ(*db::get_folder_uid_validity(f.db(), "acc", "inbox"), 300u);
}

TEST(SyncAccountMailbox, ALogoutFailureCountsOnlyAfterMailWasFetched) {
  struct Case {
    std::string name;
    std::string uids;
    std::vector<ScriptStep> fetches;
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"nothing to fetch", " 3 4", {}, true},
      {"after a batch", " 3 4 5",
       script({"C: A4 UID FETCH 5 (UID FLAGS BODYSTRUCTURE BODY.PEEK[HEADER])",
               header_response(3, 5, "novo"), "S: A4 OK Fetch completed."}),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerFixture f;
    const std::string logout_tag = c.fetches.empty() ? "A4" : "A5";
    // The server reads the LOGOUT and closes the connection without answering it. In the first
    // case the cache is empty and UIDs 3 and 4 are not above the position, so the LOGOUT directly
    // follows the search.
    InProcessServer server(login_select_search(c.uids) + c.fetches +
                           script({"C: " + logout_tag + " LOGOUT"}) +
                           std::vector{test_support::hang_up()});
    f.save_account(server.port(), "ana", "segredo");
    ASSERT_TRUE(db::save_folder_uid_position(f.db(), "acc", "inbox", 4, 1700000000));

    auto result = sync_with(f, server);
    EXPECT_EQ(result.ok(), c.succeeds) << (result ? result->message : result.error());
    // Either way the mail and the last UID are stored; only a success writes the document.
    EXPECT_EQ(f.last_uid(), c.fetches.empty() ? 4u : 5u);
    EXPECT_EQ(f.config().accounts[0].lastSyncAt.has_value(), c.succeeds);
    if (!c.succeeds) {
      EXPECT_EQ(f.cached_ids(), inbox_ids("acc", 5, 5));
      EXPECT_FALSE(result.error().empty());
    }
    EXPECT_FALSE(f.locks.is_held("acc"));
  }
}

TEST(SyncAccountMailbox, AFetchTheClientCannotReadStoresNothingOfItsBatch) {
  struct Case {
    std::string name;
    // The second answer promises 40 bytes and delivers the 13 of "Subject: pela" before the
    // connection closes.
    std::vector<ScriptStep> answer;
    std::string text; // the IMAP client's own
  };
  const std::vector<Case> cases = {
      {"garbage", script({"S: * 1 FETCH (UID 5 BODY[HEADER] garbage"}),
       "Resposta inválida do servidor IMAP"},
      {"cut inside a literal",
       std::vector{test_support::send_raw("* 1 FETCH (UID 5 BODY[HEADER] {40}\r\nSubject: pela"),
                   test_support::hang_up()},
       "O servidor IMAP encerrou a conexão no meio de uma resposta."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerFixture f;
    InProcessServer server(
        login_select_search(" 4 5") +
        script({"C: A4 UID FETCH 5 (UID FLAGS BODYSTRUCTURE BODY.PEEK[HEADER])"}) + c.answer);
    f.save_account(server.port(), "ana", "segredo");
    ASSERT_TRUE(db::save_folder_uid_position(f.db(), "acc", "inbox", 4, 1700000000));

    auto result = sync_with(f, server);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find(c.text), std::string::npos) << result.error();
    EXPECT_TRUE(f.cached_ids().empty());
    EXPECT_TRUE(f.hook.seen().empty());
    // With the position still at 4, a later run asks for UID 5 again and the message is not lost.
    EXPECT_EQ(f.last_uid(), 4u);
    EXPECT_FALSE(f.locks.is_held("acc"));
  }
}

} // namespace
} // namespace kalvo::sync
