/*
 * Runs the Gmail synchronisation against a fake HTTP server and a cache database, then compares
 * request targets, cached rows, stored history ids, hook calls and announcements. The handlers of
 * SyncFixture look their answers up when a request arrives, so a test first fills the lists,
 * history pages and messages, then calls sync() and reads the results back through the fixture's
 * helpers. Expected requests follow the folder order inbox, sent, spam, trash, important, which
 * decides what a failure in one folder leaves done or untouched. Table tests build a new fixture
 * per case, because rows, requests, hook calls and events accumulate in it.
 */
#include "modules/gmail_api/gmail_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "modules/auth/vault.h"
#include "modules/db/folder_state.h"
#include "modules/db/message_queries.h"
#include "modules/gmail_api/testing/test_support.h"
#include "tests/support/event_recorder.h"

namespace kalvo::gmail_api {
namespace {

using test_support::FakeHttpAnswer;
using test_support::FakeHttpRequest;
using test_support::json_answer;
using testing::GmailFixture;
using testing::kAccessToken;

// Handlers are registered under this prefix and the expected targets are built from it, so both
// sides change together. The tests at the end that use GmailFixture directly spell the path out.
constexpr const char* kBase = "/gmail/v1/users/me";

// What the rules were asked to do with one message.
struct RulesCall {
  std::string id;
  std::string folder;
  // Empty when the message reached the rules without a body, which is how a metadata message
  // looks; that is distinct from a body that is an empty text.
  std::optional<std::string> body;
  bool force = true;
};

// Stands in for the rules engine: it records what it was asked, lets a test act on the message
// through on_call, and otherwise reports an application with default values, so no real rule is
// evaluated. The contents of the rule list are not recorded.
class RecordingRulesHook final : public rules::SyncRulesHook {
public:
  // Runs on each call after it is recorded; a failure it returns is the hook's answer.
  std::function<Result<void>(const std::string& db, const records::CachedMessage&)> on_call;

  // A synchronisation that took this entry point would get a failure instead of a silent success,
  // and nothing would be recorded for it.
  Result<rules::RuleApplication> apply_rules_to_synced_message(
      const std::string&, const records::MailAccount&, const records::CachedMessage&,
      std::span<const records::CachedAttachment>, const std::vector<records::MailRule>&) override {
    return fail("the Gmail synchronisation calls apply_rules_to_message");
  }
  Result<rules::RuleApplication> apply_rules_to_message(const std::string& db,
                                                        const records::MailAccount&,
                                                        const records::CachedMessage& message,
                                                        const std::vector<records::MailRule>&,
                                                        bool force) override {
    {
      // The lock covers just the recording and is released before on_call runs. The mutex is not
      // recursive, so a callback that reads calls() or ids() would deadlock if it were still held.
      std::lock_guard guard(mutex_);
      calls_.push_back({message.id, message.folder, message.body, force});
    }
    if (on_call)
      KALVO_CHECK(on_call(db, message));
    return rules::RuleApplication{};
  }

  // Returns a copy made under the lock, so the caller can walk it while further calls are
  // recorded.
  std::vector<RulesCall> calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> ids;
    // The lock is taken inside calls(); taking it here as well would lock the same mutex twice on
    // one thread. The returned copy lives until the loop ends.
    for (const RulesCall& call : calls())
      ids.push_back(call.id);
    return ids;
  }

private:
  mutable std::mutex mutex_;
  std::vector<RulesCall> calls_;
};

// A metadata answer: the labels, a subject and the snippet; no payload when the subject is none.
std::string metadata_json(const std::string& id, const std::vector<std::string>& labels,
                          std::optional<std::string> subject = "Assunto") {
  std::string label_list;
  // The separator goes in front of each label except the first: INBOX and UNREAD become
  // "INBOX","UNREAD". Nothing is escaped, so ids, labels and subjects given to these builders must
  // not contain quotes or backslashes.
  for (const std::string& label : labels)
    label_list += fmt::format("{}\"{}\"", label_list.empty() ? "" : ",", label);
  // An absent subject drops the whole payload, the From header included, whereas an empty string
  // would still produce a Subject header with an empty value. The doubled braces are fmt's escape
  // for a literal brace.
  const std::string payload =
      subject ? fmt::format(R"(,"payload":{{"mimeType":"text/plain","headers":[)"
                            R"({{"name":"Subject","value":"{}"}},)"
                            R"({{"name":"From","value":"Bia <bia@example.com>"}}]}})",
                            *subject)
              : "";
  return fmt::format(
      R"({{"id":"{}","labelIds":[{}],"snippet":"resumo de {}","internalDate":"1700000000000"{}}})",
      id, label_list, id, payload);
}

// Blank ids go into the answer as they are, so that the code under test has to drop them. An empty
// vector gives an empty "messages" array, unlike the fixture's default answer "{}", where the key
// is missing.
std::string list_json(const std::vector<std::string>& ids) {
  std::string entries;
  for (const std::string& id : ids)
    entries += fmt::format("{}{{\"id\":\"{}\"}}", entries.empty() ? "" : ",", id);
  return fmt::format(R"({{"messages":[{}]}})", entries);
}

// A history page naming `ids` as added; the token and history id when given.
std::string history_json(const std::vector<std::string>& ids,
                         std::optional<std::string> next_page_token = std::nullopt,
                         std::optional<std::string> history_id = std::nullopt) {
  // Each id gets a history entry of its own with a single added message, so {"m3", "m2"} makes two
  // entries. Several additions within one entry are covered by the CollectHistoryMessageIds test.
  std::string entries;
  for (const std::string& id : ids)
    entries += fmt::format(R"({}{{"messagesAdded":[{{"message":{{"id":"{}"}}}}]}})",
                           entries.empty() ? "" : ",", id);
  std::string tail;
  // An absent token leaves the field out, while an empty one writes "nextPageToken":"". Both have
  // to end the paging, and the second inbox page of the history test uses the empty form.
  if (next_page_token)
    tail += fmt::format(R"(,"nextPageToken":"{}")", *next_page_token);
  if (history_id)
    tail += fmt::format(R"(,"historyId":"{}")", *history_id);
  return fmt::format(R"({{"history":[{}]{}}})", entries, tail);
}

// Gives the first value under the key, or an empty text when the parameter is missing. A history
// request without a pageToken is therefore looked up under the empty token, which is where tests
// put a first page.
std::string query_value(const FakeHttpRequest& request, std::string_view key) {
  for (const auto& [name, value] : request.query)
    if (name == key)
      return value;
  return "";
}

// A rule of the account; one without a body condition makes the hook run and refreshes nothing.
records::MailRule enabled_rule(std::string account_id = "acc", bool body = false) {
  records::MailRule rule;
  rule.id = "r1";
  rule.accountId = std::move(account_id);
  rule.enabled = true;
  // The field of this single condition decides whether a message needs its full content: "body"
  // asks for it, "subject" is satisfied by the metadata headers.
  rule.conditions = {{body ? "body" : "subject", "contains", "boleto"}};
  return rule;
}

// A fake Gmail whose answers a test fills per label, history page and message.
struct SyncFixture : GmailFixture {
  // The handlers capture this and read the members at request time. Tests can thus change lists,
  // history and the profile id after construction, but the fixture must stay at its address, so it
  // is not to be copied or moved.
  SyncFixture() {
    google.on("GET", fmt::format("{}/profile", kBase), [this](const FakeHttpRequest&) {
      return json_answer(200,
                         fmt::format(R"({{"emailAddress":"conta@gmail.com","historyId":"{}"}})",
                                     profile_history_id));
    });
    // A label without a prepared list is answered with "{}", an empty mailbox and not an error.
    // Tests name just the labels that hold messages.
    google.on("GET", fmt::format("{}/messages", kBase), [this](const FakeHttpRequest& request) {
      const auto found = lists.find(query_value(request, "labelIds"));
      return found == lists.end() ? json_answer(200, "{}") : found->second;
    });
    google.on("GET", fmt::format("{}/history", kBase), [this](const FakeHttpRequest& request) {
      // The key pairs the label with the page token, as the same token could occur under two
      // labels. A pair that was not prepared gets a page with no entries, no next token and no
      // history id.
      const auto found =
          history.find({query_value(request, "labelId"), query_value(request, "pageToken")});
      return found == history.end() ? json_answer(200, "{}") : found->second;
    });
  }

  // The metadata answer of a message, and its full answer when given.
  void message(const std::string& id, FakeHttpAnswer metadata,
               std::optional<FakeHttpAnswer> full = std::nullopt) {
    // Both answers are copied into the handler. Without a full answer the metadata one is returned
    // whatever format was asked for, so a test that expects a refresh must pass the second answer.
    google.on("GET", fmt::format("{}/messages/{}", kBase, id),
              [metadata, full](const FakeHttpRequest& request) {
                if (query_value(request, "format") == "full" && full)
                  return *full;
                return metadata;
              });
  }

  // Built anew for each run. The hook is held by reference, so what the run asked of it can be
  // read from the fixture afterwards.
  SyncContext sync_context() { return SyncContext{.google = context(), .rules_hook = hook}; }

  // The default is an enabled subject rule of the account, enough for the hook to be asked about
  // inbox messages without causing a request for full content. Pass an empty list to run with no
  // rules.
  Result<SyncOutcome> sync(const std::vector<records::MailRule>& rules = {enabled_rule()}) {
    return sync_gmail_account(sync_context(), account, rules, &events);
  }

  // Folders missing from the map get no row, so they take the baseline in the next run.
  // ASSERT_TRUE leaves this helper alone and not the calling test, which is also why the return
  // type is void.
  void store_history_ids(const std::map<std::string, std::string>& ids) {
    for (const auto& [folder, id] : ids)
      ASSERT_TRUE(
          db::upsert_folder_sync_state(database(), "acc", gmail_history_row_id(folder), id));
  }
  // A folder without a stored id is left out of the map, so an empty map means that no folder has
  // one. The double dereference goes through the Result and then through the optional inside it.
  std::map<std::string, std::string> history_ids() const {
    std::map<std::string, std::string> ids;
    for (const GmailSyncFolder& folder : kGmailSyncFolders) {
      auto stored =
          db::get_folder_last_uid_text(database(), "acc", gmail_history_row_id(folder.folder));
      EXPECT_TRUE(stored) << stored.error();
      if (stored && *stored)
        ids[std::string(folder.folder)] = **stored;
    }
    return ids;
  }
  // The order is that of the database query, so tests that expect more than one id sort the result
  // before comparing.
  std::vector<std::string> cached_ids(const std::string& folder) const {
    auto ids = db::list_message_ids_in_folder(database(), "acc", folder);
    EXPECT_TRUE(ids) << ids.error();
    return ids ? *ids : std::vector<std::string>{};
  }
  // Targets are compared in the order received, with the query still percent-encoded. One
  // comparison therefore checks the sequence, the parameters and the absence of extra requests.
  std::vector<std::string> targets() const {
    std::vector<std::string> seen;
    for (const FakeHttpRequest& request : google.requests())
      seen.push_back(request.method + " " + request.target);
    return seen;
  }
  std::vector<std::string> announced() const {
    std::vector<std::string> ids;
    for (const auto& event : events.events()) {
      EXPECT_EQ(event.name, "mail-sync-new-message");
      // The 6 is the length of the searched text "id":" with its quotes, so start lands on the
      // first character of the value. In a payload beginning {"id":"acc the match is at 1 and the
      // value starts at 7.
      const auto start = event.payload.find("\"id\":\"") + 6;
      ids.push_back(event.payload.substr(start, event.payload.find('"', start) - start));
    }
    return ids;
  }

  // Differs from the history ids the tests put into pages, so a stored "2000" shows that the id
  // came from the profile and not from a history answer.
  std::string profile_history_id = "2000";
  std::map<std::string, FakeHttpAnswer> lists;
  std::map<std::pair<std::string, std::string>, FakeHttpAnswer> history;
  RecordingRulesHook hook;
  test_support::EventRecorder events;
};

// The fixture is a separate base so that table tests can also create a plain SyncFixture for each
// case inside one test body.
class GmailSync : public ::testing::Test, public SyncFixture {};

std::string get(const std::string& path_and_query) {
  return fmt::format("GET {}{}", kBase, path_and_query);
}
std::string list_target(const std::string& label, int max) {
  return get(fmt::format("/messages?labelIds={}&maxResults={}&includeSpamTrash=true", label, max));
}
// The token is inserted as given, so the caller passes it already percent-encoded: the page token
// tok+/1 has to be written here as tok%2B%2F1.
std::string history_target(const std::string& start, const std::string& label,
                           const std::string& token = "") {
  return get(fmt::format("/history?startHistoryId={}&labelId={}&historyTypes=messageAdded"
                         "&maxResults=500{}",
                         start, label, token.empty() ? "" : "&pageToken=" + token));
}
std::string metadata_target(const std::string& id) {
  return get(fmt::format("/messages/{}?format=metadata", id));
}

TEST_F(GmailSync, AFirstRunTakesFiveBaselinesOnOneConnectionAndAnnouncesNothing) {
  // m1 carries INBOX and IMPORTANT: it is cached under both folders and counted twice.
  lists["INBOX"] = json_answer(200, list_json({"m2", " ", "m1"}));
  // SPAM and TRASH have no list here. They still have their profile read and their history id
  // stored, which lets the next run start from the history even for an empty folder.
  lists["SENT"] = json_answer(200, list_json({"s1"}));
  lists["IMPORTANT"] = json_answer(200, list_json({"m1"}));
  message("m1", json_answer(200, metadata_json("m1", {"INBOX", "IMPORTANT", "UNREAD"})));
  // Without a payload it has no headers: the conversion's "(sem assunto)".
  message("m2", json_answer(200, metadata_json("m2", {"INBOX"}, std::nullopt)));
  message("s1", json_answer(200, metadata_json("s1", {"SENT"})));

  auto outcome = sync();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->fetchedCount, 4u);
  EXPECT_TRUE(outcome->firstSync);

  // Within a folder the profile comes before the list. The messages follow in the listed order, m2
  // before m1, with the blank id dropped. m1 is fetched a second time for IMPORTANT, since each
  // folder's pass reads its own messages.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           get("/profile"),
                           list_target("INBOX", 100),
                           metadata_target("m2"),
                           metadata_target("m1"),
                           get("/profile"),
                           list_target("SENT", 50),
                           metadata_target("s1"),
                           get("/profile"),
                           list_target("SPAM", 50),
                           get("/profile"),
                           list_target("TRASH", 50),
                           get("/profile"),
                           list_target("IMPORTANT", 50),
                           metadata_target("m1"),
                       }));
  const auto requests = google.requests();
  // One connection number and one bearer token throughout show that the run reuses both across the
  // five folders.
  for (const FakeHttpRequest& request : requests) {
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kAccessToken);
    EXPECT_EQ(request.connection, requests.front().connection) << request.target;
  }
  EXPECT_EQ(google.connection_count(), 1u);

  auto inbox = cached_ids("inbox");
  std::sort(inbox.begin(), inbox.end());
  EXPECT_EQ(inbox, (std::vector<std::string>{"acc:inbox:gmail:m1", "acc:inbox:gmail:m2"}));
  EXPECT_EQ(cached_ids("sent"), (std::vector<std::string>{"acc:sent:gmail:s1"}));
  EXPECT_EQ(cached_ids("important"), (std::vector<std::string>{"acc:important:gmail:m1"}));
  auto m2 = db::get_cached_message(database(), "acc", "acc:inbox:gmail:m2");
  ASSERT_TRUE(m2 && *m2);
  EXPECT_EQ((*m2)->subject, "(sem assunto)");
  EXPECT_FALSE((*m2)->body.has_value());

  // The rules run on the inbox messages only, never forced; a baseline announces nothing.
  const auto calls = hook.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(hook.ids(), (std::vector<std::string>{"acc:inbox:gmail:m2", "acc:inbox:gmail:m1"}));
  for (const RulesCall& call : calls) {
    EXPECT_FALSE(call.force);
    EXPECT_FALSE(call.body.has_value());
  }
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(history_ids(), (std::map<std::string, std::string>{{"important", "2000"},
                                                               {"inbox", "2000"},
                                                               {"sent", "2000"},
                                                               {"spam", "2000"},
                                                               {"trash", "2000"}}));
}

TEST_F(GmailSync, WithoutRulesTheHookIsNotAsked) {
  lists["INBOX"] = json_answer(200, list_json({"m1"}));
  message("m1", json_answer(200, metadata_json("m1", {"INBOX"})));
  auto outcome = sync({});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->fetchedCount, 1u);
  EXPECT_TRUE(hook.calls().empty());
}

TEST_F(GmailSync, LaterRunsReadTheHistoryPageByPage) {
  // The stored " 987 " is sent as 987, so surrounding blanks are trimmed. Sent's id is blank after
  // trimming and counts as none, which leads to a baseline. With other folders read from the
  // history, firstSync stays false.
  store_history_ids(
      {{"inbox", " 987 "}, {"sent", " \t"}, {"spam", "55"}, {"trash", "66"}, {"important", "77"}});
  // Two inbox pages: m2 on both, a blank id, and m4, deleted since the history named it.
  history[{"INBOX", ""}] = json_answer(200, history_json({"m3", "m2"}, "tok+/1", "1000"));
  // The empty token ends the paging, and the id of this last page, 1001, is the one stored, not
  // 1000 from the first. Both pages together give m2, m3 and m4, each fetched once in byte order
  // although m3 was named first.
  history[{"INBOX", "tok+/1"}] = json_answer(200, history_json({"m2", " ", "m4"}, "", "1001"));
  // Gmail has forgotten spam's id on its second page: that folder alone takes the baseline.
  history[{"SPAM", ""}] = json_answer(200, history_json({"x1"}, "p2"));
  // x1 from the first page is discarded with the rest of the history pass: no metadata request for
  // it appears among the targets, and the folder starts over from its list.
  history[{"SPAM", "p2"}] =
      json_answer(404, R"({"error":{"message":"Requested entity was not found."}})");
  // Trash's pages carry no history id: the profile's is saved.
  history[{"TRASH", ""}] = json_answer(200, history_json({}));
  history[{"IMPORTANT", ""}] = json_answer(200, history_json({"m2"}, std::nullopt, "990"));
  lists["SENT"] = json_answer(200, list_json({"s1"}));
  lists["SPAM"] = json_answer(200, list_json({}));
  message("m2", json_answer(200, metadata_json("m2", {"INBOX", "IMPORTANT"})));
  message("m3", json_answer(200, metadata_json("m3", {"INBOX"})));
  // A 404 on a single message is not a failure of the run. m4 is neither stored nor counted, and
  // the inbox still moves on to its new history id.
  message("m4", json_answer(404, R"({"error":{"message":"Requested entity was not found."}})"));
  message("s1", json_answer(200, metadata_json("s1", {"SENT"})));
  // A rule moves m3 out of the inbox: it is not announced.
  hook.on_call = [](const std::string& db, const records::CachedMessage& message) -> Result<void> {
    // Only the folder of the row changes. The id keeps its inbox part, so m3 is later found in
    // "archive" as acc:inbox:gmail:m3, and the check before announcing has to look at the folder
    // and not at the id.
    if (message.id == "acc:inbox:gmail:m3")
      return db::update_message_folder(db, "acc", message.id, "archive");
    return {};
  };

  auto outcome = sync();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->fetchedCount, 4u); // inbox 2, sent 1, important 1
  EXPECT_FALSE(outcome->firstSync);

  EXPECT_EQ(targets(), (std::vector<std::string>{
                           history_target("987", "INBOX"),
                           history_target("987", "INBOX", "tok%2B%2F1"),
                           metadata_target("m2"),
                           metadata_target("m3"),
                           metadata_target("m4"),
                           get("/profile"),
                           list_target("SENT", 50),
                           metadata_target("s1"),
                           history_target("55", "SPAM"),
                           history_target("55", "SPAM", "p2"),
                           get("/profile"),
                           list_target("SPAM", 50),
                           history_target("66", "TRASH"),
                           get("/profile"),
                           history_target("77", "IMPORTANT"),
                           metadata_target("m2"),
                       }));
  EXPECT_EQ(cached_ids("inbox"), (std::vector<std::string>{"acc:inbox:gmail:m2"}));
  EXPECT_EQ(cached_ids("archive"), (std::vector<std::string>{"acc:inbox:gmail:m3"}));
  EXPECT_EQ(cached_ids("important"), (std::vector<std::string>{"acc:important:gmail:m2"}));
  EXPECT_TRUE(cached_ids("spam").empty());
  EXPECT_EQ(hook.ids(), (std::vector<std::string>{"acc:inbox:gmail:m2", "acc:inbox:gmail:m3"}));
  // Only new inbox mail still in the inbox is announced; "important" never is.
  EXPECT_EQ(announced(), (std::vector<std::string>{"acc:inbox:gmail:m2"}));
  EXPECT_EQ(history_ids(), (std::map<std::string, std::string>{{"important", "990"},
                                                               {"inbox", "1001"},
                                                               {"sent", "2000"},
                                                               {"spam", "2000"},
                                                               {"trash", "2000"}}));
}

// Most cases fail in "sent", the second folder, so one run shows a finished folder before the
// failure and untouched ones after it.
TEST_F(GmailSync, AFailureEndsTheRunAndLeavesTheFailingFolderWhereItWas) {
  struct Case {
    std::string name;
    std::function<void(SyncFixture&)> arrange;
    std::string text; // the whole text, or its beginning when it ends in "..."
  };
  const std::vector<Case> cases = {
      {"a 403 on a history page",
       [](SyncFixture& f) {
         f.history[{"SENT", ""}] =
             json_answer(403, R"({"error":{"message":"Insufficient Permission"}})");
       },
       "Gmail API retornou HTTP 403: Insufficient Permission"},
      {"a page token handed out twice",
       [](SyncFixture& f) {
         // Following a token that keeps coming back would never end. The run stops at the
         // repetition, and s1 and s2, already named by the pages, are not fetched.
         f.history[{"SENT", ""}] = json_answer(200, history_json({"s1"}, "again"));
         f.history[{"SENT", "again"}] = json_answer(200, history_json({"s2"}, "again"));
       },
       "Resposta inválida da API do Gmail: o histórico repetiu um nextPageToken já usado nesta "
       "sincronização."},
      {"a history page that is not JSON",
       [](SyncFixture& f) {
         f.history[{"SENT", ""}] = json_answer(200, "<html>oops</html>");
       },
       "Resposta inválida da API do Gmail: ..."},
      {"a history entry without its message",
       [](SyncFixture& f) {
         f.history[{"SENT", ""}] = json_answer(200, R"({"history":[{"messagesAdded":[{}]}]})");
       },
       "Resposta inválida da API do Gmail: ..."},
      {"a metadata answer of 500",
       [](SyncFixture& f) {
         // The history answer itself succeeds and carries the id 9, yet 20 stays stored: the new
         // id is saved after the messages, so the next run finds s1 again.
         f.history[{"SENT", ""}] = json_answer(200, history_json({"s1"}, std::nullopt, "9"));
         f.message("s1", json_answer(500, ""));
       },
       "Gmail API retornou HTTP 500."},
      {"the rules",
       [](SyncFixture& f) {
         f.history[{"SENT", ""}] = json_answer(200, history_json({}, std::nullopt, "9"));
         f.history[{"INBOX", ""}] = json_answer(200, history_json({"m1"}, std::nullopt, "1000"));
         f.message("m1", json_answer(200, metadata_json("m1", {"INBOX"})));
         // A failed Result from the hook ends the run. That is different from a rule whose action
         // fails, which is reported through ruleFailure and lets the run go on.
         f.hook.on_call = [](const std::string&, const records::CachedMessage&) -> Result<void> {
           return fail("regra falhou");
         };
       },
       "regra falhou"},
  };
  for (const Case& c : cases) {
    SyncFixture f;
    f.store_history_ids({{"inbox", "10"}, {"sent", "20"}, {"spam", "30"}});
    // This must precede arrange(), because the rules case replaces the inbox page with one that
    // names m1. The default page names no message, so in the other cases the inbox finishes with
    // id 1000 and nothing to announce.
    f.history[{"INBOX", ""}] = json_answer(200, history_json({}, std::nullopt, "1000"));
    c.arrange(f);
    auto outcome = f.sync();
    ASSERT_FALSE(outcome) << c.name;
    // The three dots are cut off and the rest is compared as a prefix, for texts that end in
    // details of the JSON reader which the test does not fix.
    if (c.text.ends_with("..."))
      EXPECT_TRUE(outcome.error().starts_with(c.text.substr(0, c.text.size() - 3)))
          << c.name << ": " << outcome.error();
    else
      EXPECT_EQ(outcome.error(), c.text) << c.name;
    // The inbox was done before the failure, unless the failure was in it; no later folder is
    // asked for.
    const bool inbox_failed = c.name == "the rules";
    // Trash and important were given no id and were not reached, so they must be missing from the
    // map as well.
    EXPECT_EQ(f.history_ids(),
              (std::map<std::string, std::string>{
                  {"inbox", inbox_failed ? "10" : "1000"}, {"sent", "20"}, {"spam", "30"}}))
        << c.name;
    for (const std::string& target : f.targets())
      EXPECT_EQ(target.find("SPAM"), std::string::npos) << c.name << ": " << target;
    EXPECT_TRUE(f.events.events().empty()) << c.name;
  }
}

// One message whose answer cannot be read must not hold the account back: the folder's other
// messages are stored, its history id moves, and the message is left out with its reason.
TEST_F(GmailSync, AMessageThatCannotBeReadIsLeftOutWithItsReason) {
  store_history_ids(
      {{"inbox", "10"}, {"sent", "20"}, {"spam", "30"}, {"trash", "40"}, {"important", "50"}});
  history[{"INBOX", ""}] =
      json_answer(200, history_json({"m1", "m2", "m3", "m4"}, std::nullopt, "1000"));
  for (const char* label : {"SENT", "SPAM", "TRASH", "IMPORTANT"})
    history[{label, ""}] = json_answer(200, history_json({}, std::nullopt, "1000"));
  message("m1", json_answer(200, metadata_json("m1", {"INBOX"})));
  // Valid JSON, but without the id the message needs, so it is left out for its content, whereas
  // m3 fails on its nesting.
  message("m2", json_answer(200, R"({"snippet":"sem id"})"));
  // Parts inside parts, deeper than the JSON reader follows.
  std::string deep = R"({"id":"m3","payload":)";
  // Each round opens an object and an array, which makes 10,000 nested levels. The second loop
  // closes them in the same number of rounds, and the last brace appended below closes the message
  // itself.
  for (int i = 0; i < 5'000; ++i)
    deep += R"({"parts":[)";
  deep += "{}";
  for (int i = 0; i < 5'000; ++i)
    deep += "]}";
  message("m3", json_answer(200, deep + "}"));
  message("m4", json_answer(200, metadata_json("m4", {"INBOX"})));

  auto outcome = sync();
  ASSERT_TRUE(outcome) << outcome.error();
  // m1 and m4 are counted, the two left out are not. The order of leftOut follows the fetches, m2
  // before m3.
  EXPECT_EQ(outcome->fetchedCount, 2u);
  auto stored = cached_ids("inbox");
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"acc:inbox:gmail:m1", "acc:inbox:gmail:m4"}));
  EXPECT_EQ(history_ids()["inbox"], "1000");
  ASSERT_EQ(outcome->leftOut.size(), 2u);
  EXPECT_TRUE(outcome->leftOut[0].starts_with("m2: Resposta inválida da API do Gmail: "))
      << outcome->leftOut[0];
  EXPECT_TRUE(outcome->leftOut[1].starts_with("m3: Resposta inválida da API do Gmail: "))
      << outcome->leftOut[1];
}

TEST_F(GmailSync, ATokenThatCannotBeHadEndsTheRunBeforeAnyGmailRequest) {
  // Expired, and the token endpoint answers 404: the refresh fails.
  const records::GoogleOAuthSecret expired{
      .clientId = "cid",
      .clientSecret = "secret",
      .refreshToken = "refresh-1",
      .accessToken = "old",
      .expiresAt = google::testing::kNow - 10,
      .scope = "https://mail.google.com/",
      .tokenType = "Bearer",
  };
  ASSERT_TRUE(auth::write_vault_secret(credentials, *account.auth.secretRef,
                                       records::write_google_oauth_secret(expired)));
  auto outcome = sync();
  ASSERT_FALSE(outcome);
  EXPECT_FALSE(outcome.error().empty());
  // The attempt to refresh the token may itself appear among the requests, so the check looks for
  // Gmail paths instead of expecting no request at all.
  for (const std::string& target : targets())
    EXPECT_EQ(target.find("/gmail/"), std::string::npos) << target;
  EXPECT_TRUE(history_ids().empty());
}

TEST_F(GmailSync, ABodyRuleOfTheAccountFetchesTheFullContentBeforeTheRules) {
  struct Case {
    std::string name;
    records::MailRule rule;
    bool refreshed;
  };
  // A body condition alone is not enough: the rule must also be enabled and belong to the
  // synchronised account. The cases change one of these at a time.
  auto disabled = enabled_rule("acc", true);
  disabled.enabled = false;
  const std::vector<Case> cases = {
      {"a body rule of the account", enabled_rule("acc", true), true},
      {"a body rule of another account", enabled_rule("other", true), false},
      {"a disabled body rule", disabled, false},
      {"a subject rule", enabled_rule("acc", false), false},
  };
  const std::string full =
      R"({"id":"m1","labelIds":["INBOX"],"snippet":"s","internalDate":"1700000000000",)"
      R"("payload":{"mimeType":"text/plain","headers":[{"name":"Subject","value":"Boleto"}],)"
      R"("body":{"data":"c2VndWUgbyBib2xldG8"}}})";
  for (const Case& c : cases) {
    SyncFixture f;
    f.lists["INBOX"] = json_answer(200, list_json({"m1"}));
    f.message("m1", json_answer(200, metadata_json("m1", {"INBOX"})), json_answer(200, full));
    auto outcome = f.sync({c.rule});
    ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();

    const auto calls = f.hook.calls();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    const auto seen = f.targets();
    // The full content is asked for once, after the metadata request. The body is then checked in
    // two places, as handed to the hook and as cached, because the refresh has to reach both.
    const auto full_requests =
        std::count(seen.begin(), seen.end(), get("/messages/m1?format=full"));
    EXPECT_EQ(full_requests, c.refreshed ? 1 : 0) << c.name;
    if (c.refreshed) {
      EXPECT_EQ(calls[0].body, std::optional<std::string>("segue o boleto")) << c.name;
      auto cached = db::get_cached_message(f.database(), "acc", "acc:inbox:gmail:m1");
      ASSERT_TRUE(cached && *cached) << c.name;
      EXPECT_EQ((*cached)->body, std::optional<std::string>("segue o boleto")) << c.name;
    } else {
      EXPECT_FALSE(calls[0].body.has_value()) << c.name;
    }
  }
}

// The metadata request succeeds and the message is stored before the full content is asked for, so
// the 503 comes between the store and the rules. With no history id saved, the next run takes the
// baseline again.
TEST_F(GmailSync, AFailedRefreshEndsTheRunWithItsText) {
  lists["INBOX"] = json_answer(200, list_json({"m1"}));
  message("m1", json_answer(200, metadata_json("m1", {"INBOX"})), json_answer(503, ""));
  auto outcome = sync({enabled_rule("acc", true)});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Gmail API retornou HTTP 503.");
  // What the store committed stays; the folder's history id does not move.
  EXPECT_EQ(cached_ids("inbox"), (std::vector<std::string>{"acc:inbox:gmail:m1"}));
  EXPECT_TRUE(hook.calls().empty());
  EXPECT_TRUE(history_ids().empty());
}

TEST(ListGmailLabelMessageIds, AsksForTheClampedLimitAndKeepsTheFirstEntries) {
  struct Case {
    std::string name;
    std::size_t limit;
    std::vector<std::string> listed;
    std::string max_results;
    std::vector<std::string> expected;
  };
  // The list is cut to the limit first and blank ids are dropped afterwards, so the result can be
  // shorter than the limit: with 2 and "a", " ", "b" the cut leaves "a" and " ", and just "a"
  // remains. The clamp to 1..100 applies to the request, so a limit of 0 asks for one message and
  // returns none.
  const std::vector<Case> cases = {
      {"under the limit", 50, {"a", "b"}, "50", {"a", "b"}},
      {"more than asked for", 2, {"a", "b", "c"}, "2", {"a", "b"}},
      {"blank ids dropped after the cut", 2, {"a", " ", "b"}, "2", {"a"}},
      {"a limit of 0 asks for 1 and keeps none", 0, {"a"}, "1", {}},
      {"a limit above 100 asks for 100", 150, {"a"}, "100", {"a"}},
  };
  for (const Case& c : cases) {
    GmailFixture f;
    // The fake ignores maxResults and returns the whole list, which is how an answer longer than
    // requested reaches the cut.
    f.google.on("GET", "/gmail/v1/users/me/messages", json_answer(200, list_json(c.listed)));
    auto ids = list_gmail_label_message_ids(f.context(), kAccessToken, "Label/1", c.limit);
    ASSERT_TRUE(ids) << c.name;
    EXPECT_EQ(ids.value(), c.expected) << c.name;
    const auto requests = f.google.requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].target, fmt::format("/gmail/v1/users/me/messages?labelIds=Label%2F1"
                                              "&maxResults={}&includeSpamTrash=true",
                                              c.max_results))
        << c.name;
  }
}

TEST(CollectHistoryMessageIds, TakesAddedIdsOnceInByteOrderAndSkipsBlankOnes) {
  // One history entry per inner list.
  const auto page = [](const std::vector<std::vector<std::string>>& entries) {
    records::GmailHistoryList list;
    for (const auto& added : entries) {
      records::GmailHistory entry;
      for (const std::string& id : added)
        entry.messagesAdded.push_back({.message = {.id = id}});
      list.history.push_back(std::move(entry));
    }
    return list;
  };
  std::set<std::string> ids;
  // Both pages add to the same set, as the pages of one history pass do, so the "a" named by each
  // of them comes out once.
  collect_history_message_ids(page({{"b", " ", "a"}, {"é", ""}, {}}), ids);
  collect_history_message_ids(page({{"a", "Z", "\tz\n"}}), ids);
  collect_history_message_ids(page({}), ids);
  // An id is skipped when it is blank, but one that merely has blanks around it is kept unchanged,
  // tab and newline included. Bytes decide the order: the tab sorts before "Z", capitals before
  // small letters, and the first byte of "é" lies above all of ASCII.
  EXPECT_EQ(collect_gmail_sync_entries(ids),
            (std::vector<std::string>{"\tz\n", "Z", "a", "b", "é"}));
}

} // namespace
} // namespace kalvo::gmail_api
