/*
 * Exercises the command layer at three levels: the name lookup and its length bound, the dispatch
 * mechanics on a small table of test commands, and the real commands with fake services. Requests
 * go in through dispatch and come back through a thread-safe collector, which lets a test wait for
 * replies sent by worker threads. Gates hold background jobs so that overlap can be observed
 * without guessing at timing. The fake services are one instance shared by the whole test program,
 * so their state carries over from test to test.
 */
#include "lib/command_layer.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/command_args.h"
#include "lib/command_table.h"
#include "lib/testing/fake_services.h"
#include "records/config_records.h"
#include "tests/support/wait.h"

namespace kalvo::lib {
namespace {

using namespace std::chrono_literals;
using records::json::parse_value;

// Built on first use and kept until the program ends. Counters and stores inside it reflect the
// tests that ran earlier in the same process, so checks on them can't assume a fresh start.
testing::FakeServices& fakes() {
  static testing::FakeServices services;
  return services;
}
const AppServices& fake_services() {
  return fakes().services;
}

// Collects replies, with a deadline for the asynchronous ones.
class Replies {
public:
  // The callback points back at this collector, so the collector must still exist when the last
  // reply arrives. The lock is needed because asynchronous replies come from pool threads,
  // possibly several at once.
  ReplyFn sink() {
    return [this](CommandReply reply) {
      std::lock_guard lock(mutex_);
      replies_.push_back(std::move(reply));
      arrived_.notify_all();
    };
  }
  // Returns a copy of what has arrived once `count` replies are there or ten seconds have passed.
  // The result can therefore be shorter than asked, or longer, and callers check its size before
  // indexing.
  std::vector<CommandReply> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return replies_.size() >= count; });
    return replies_;
  }

private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<CommandReply> replies_;
};

TEST(CommandTable, NamesTheFortySevenCommandsWithinTheLookupsBound) {
  // The lookup turns a name shorter than 11 or longer than 31 bytes away before it searches, even
  // when a table holds it: a command named outside the bound could never be reached.
  constexpr ServeFn serve = [](const CommandItem&, CommandContext&) -> Result<std::string> {
    // The lookup tests compare entries and names and don't run this step; it only fills the field.
    return std::string("null");
  };
  // The rows are in byte order, as the binary search needs: "..._one_..." precedes "..._two_...".
  // Their names are 31, 32, 11 and 10 bytes long, one pair on each side of each limit. The 10 and
  // 32 byte rows exist in the table, so a miss on them can come only from the length check.
  constexpr auto kBoundTable = std::to_array<CommandEntry>({
      sync_command("a_name_of_thirty_one_bytes_long", serve),
      sync_command("a_name_of_thirty_two_bytes_long_", serve),
      sync_command("eleven_byte", serve),
      sync_command("ten_bytes_", serve),
  });
  struct Case {
    std::string_view name;
    bool found;
  };
  const Case cases[] = {
      {"ten_bytes_", false},
      {"eleven_byte", true},
      {"a_name_of_thirty_one_bytes_long", true},
      {"a_name_of_thirty_two_bytes_long_", false},
  };
  for (const auto& c : cases) {
    const CommandEntry* found = find_command(kBoundTable, c.name);
    EXPECT_EQ(found != nullptr, c.found) << c.name;
    if (found) {
      EXPECT_EQ(found->name, c.name);
    }
  }

  const auto commands = command_entries();
  ASSERT_EQ(commands.size(), 47u);
  for (const auto& c : commands) {
    EXPECT_GE(c.name.size(), 11u) << c.name;
    EXPECT_LE(c.name.size(), 31u) << c.name;
    // Comparing addresses, not names, also catches duplicates: the search stops at the first of
    // two equal names, so the second row would not find itself.
    EXPECT_EQ(find_command(commands, c.name), &c);
  }
  int async = 0;
  for (const auto& c : commands)
    async += c.async ? 1 : 0;
  // The two are run_rules_now and run_sync_once. A command moved between the two kinds changes the
  // thread its reply comes on, and this count with it.
  EXPECT_EQ(async, 2);
}

TEST(CommandLayer, LeavesUnknownNamesToTheCaller) {
  CommandLayer layer(fake_services());
  Replies replies;
  // Near misses: a capital letter, a last letter missing, 10 bytes, 1 byte, 32 bytes, and a
  // trailing space. The first, second and last pass the length check, so they are refused by the
  // search itself.
  for (std::string_view name : {"Run_sync_once", "run_sync_onc", "xxxxxxxxxx", "x",
                                "a_name_of_thirty_two_bytes_long_", "initialize_app "}) {
    EXPECT_FALSE(layer.dispatch(name, "{}", nullptr, replies.sink())) << name;
  }
  // A count of zero is satisfied at once, so this takes a snapshot without waiting. That is enough
  // here, because a refused name posts no job that could reply later.
  EXPECT_TRUE(replies.wait_for(0).empty());
}

// A missing or mistyped config leaves through KALVO_TRY with the reader's error text; otherwise
// the name is written back as JSON, so A comes out with its quotes.
Result<std::string> echo_config(const CommandItem& item, CommandContext&) {
  KALVO_TRY(auto config, read_arg<records::AppConfig>(item, "config"));
  return records::to_compact_json(config.appName);
}
Result<std::string> fails(const CommandItem&, CommandContext&) {
  return fail("texto com \"aspas\"\ne quebra");
}
// Stands behind both a synchronous and an asynchronous row, so one body covers the exception
// handling of both routes.
Result<std::string> throws(const CommandItem&, CommandContext&) {
  throw std::runtime_error("job panicked");
}
// Runs until the test lets it go; each test that sends it sets its own gate first.
test_support::Gate* held_back_until = nullptr;
// A gate that is not opened within ten seconds yields a different body instead of a hang, so the
// comparison with "null" fails and shows the cause.
Result<std::string> held_back(const CommandItem&, CommandContext&) {
  return std::string(held_back_until->wait(10s) ? "null" : R"("never let go")");
}
// Two of these answer true only when both run at once: each waits for the other.
struct Meeting {
  std::atomic<int> arrivals = 0;
  test_support::Gate all_here;
};
Meeting* meeting = nullptr;
// The increment is atomic, so exactly one arrival sees 2 and opens the gate for both. If the jobs
// ran one after the other, the first would wait out its ten seconds and answer "false", and the
// second, arriving as number 2, would answer "true".
Result<std::string> meets(const CommandItem&, CommandContext&) {
  if (++meeting->arrivals == 2)
    meeting->all_here.open();
  return std::string(meeting->all_here.wait(10s) ? "true" : "false");
}

// Must stay sorted by name, since the lookup is a binary search and no compile-time check guards
// this table. Underscore sorts before lowercase letters, so "sync_fails_a_bug" comes before
// "sync_fails_always". Names also have to keep within 11 to 31 bytes to be found.
constexpr auto kTestTable = std::to_array<CommandEntry>({
    async_command("async_fails_now", throws, "Falhou em segundo plano: "),
    async_command("async_held_back", held_back, "x: "),
    async_command("async_meets_other", meets, "x: "),
    sync_command("sync_echo_config", echo_config),
    sync_command("sync_fails_a_bug", throws),
    sync_command("sync_fails_always", fails),
});

TEST(CommandLayer, ServesEachRequestWithExactlyOneReply) {
  CommandLayer layer(fake_services(), kTestTable);
  Replies replies;
  // All four commands are synchronous, so each reply is stored before dispatch returns and the
  // replies can be checked by index in sending order.
  ASSERT_TRUE(
      layer.dispatch("sync_echo_config", R"({"config":{"appName":"A"}})", nullptr, replies.sink()));
  ASSERT_TRUE(layer.dispatch("sync_echo_config", "{}", nullptr, replies.sink()));
  ASSERT_TRUE(layer.dispatch("sync_fails_always", "{}", nullptr, replies.sink()));
  ASSERT_TRUE(layer.dispatch("sync_fails_a_bug", "{}", nullptr, replies.sink()));
  const auto got = replies.wait_for(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_FALSE(got[3].ok);
  // The synchronous route passes on the bare exception text; the prefix of an entry is added only
  // for asynchronous commands.
  EXPECT_EQ(got[3].body, "job panicked");
  EXPECT_TRUE(got[0].ok);
  EXPECT_EQ(got[0].body, R"("A")");
  EXPECT_FALSE(got[1].ok);
  // The argument reader's message is passed on unchanged, and the command name in it is the one
  // from the table entry.
  EXPECT_EQ(got[1].body, "invalid args `config` for command `sync_echo_config`: command "
                         "sync_echo_config missing required key config");
  EXPECT_FALSE(got[2].ok);
  EXPECT_EQ(got[2].body, "texto com \"aspas\"\ne quebra");
}

TEST(CommandLayer, AsynchronousCommandsReturnAtOnceAndReportFailedJobs) {
  test_support::Gate let_go;
  held_back_until = &let_go;
  CommandLayer layer(fake_services(), kTestTable);
  Replies replies;
  ASSERT_TRUE(layer.dispatch("async_held_back", "{}", nullptr, replies.sink()));
  ASSERT_TRUE(layer.dispatch("async_fails_now", "{}", nullptr, replies.sink()));
  ASSERT_TRUE(layer.dispatch("sync_fails_always", "{}", nullptr, replies.sink()));
  // The synchronous reply and the failed job come while the long job still runs.
  const auto early = replies.wait_for(2);
  // Opened before the size is asserted, since a failed ASSERT returns from the test and would
  // leave the job still held.
  let_go.open();
  ASSERT_EQ(early.size(), 2u);
  // The failed job replies from a worker while the synchronous command replies on this thread, so
  // either may come first. The flag finds the failed one, and the index below then picks the
  // other: 1 if the failure came first, 0 if it came second.
  const bool failed_first = early[0].body == "Falhou em segundo plano: job panicked";
  EXPECT_TRUE(failed_first || early[1].body == "Falhou em segundo plano: job panicked");
  EXPECT_EQ(early[failed_first ? 1 : 0].body, "texto com \"aspas\"\ne quebra");
  const auto got = replies.wait_for(3);
  ASSERT_EQ(got.size(), 3u);
  // The held job could not reply before the gate opened, and two replies were already in, so its
  // answer is the third.
  EXPECT_TRUE(got[2].ok);
  EXPECT_EQ(got[2].body, "null");
}

TEST(CommandLayer, TellsWhetherAsynchronousCommandsStillRun) {
  test_support::Gate let_go;
  held_back_until = &let_go;
  CommandLayer layer(fake_services(), kTestTable);
  Replies replies;
  // A zero timeout makes the call a plain query of the present state; a layer that has been sent
  // nothing is idle.
  EXPECT_TRUE(layer.wait_idle(0ms));
  ASSERT_TRUE(layer.dispatch("async_held_back", "{}", nullptr, replies.sink()));
  // No pause is needed after dispatch: a job counts as busy while it waits to run as well as while
  // it runs, so the result is the same whether or not a worker has picked it up.
  EXPECT_FALSE(layer.wait_idle(0ms));
  EXPECT_FALSE(layer.wait_idle_until(std::chrono::steady_clock::now()));
  let_go.open();
  EXPECT_TRUE(layer.wait_idle(10s));
  // The reply is sent from inside the job, so once the layer reports idle the answer has already
  // been stored.
  const auto got = replies.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "null");
}

TEST(CommandLayer, RunsTwoAsynchronousCommandsSideBySideOnAWarmPool) {
  // Once a job has run, its thread waits idle; two commands sent right after must not queue
  // behind each other on it (two synchronisations of different accounts run at once).
  for (int round = 0; round < 20; ++round) {
    // Each round needs its own counter, as the gate opens only when the count is exactly 2.
    // Declared before the layer, it also outlives the pool whose jobs use it through the global
    // pointer.
    Meeting this_round;
    meeting = &this_round;
    CommandLayer layer(fake_services(), kTestTable);
    Replies replies;
    // This job warms the pool up: it fails at once, and its reply becomes entry 0 of the
    // collector.
    ASSERT_TRUE(layer.dispatch("async_fails_now", "{}", nullptr, replies.sink()));
    ASSERT_EQ(replies.wait_for(1).size(), 1u);
    // The reply alone does not prove that the thread is free, because it is sent before the job
    // has returned. Waiting for idle closes that gap, so the next two commands meet a pool whose
    // earlier work is over.
    ASSERT_TRUE(layer.wait_idle(10s));
    ASSERT_TRUE(layer.dispatch("async_meets_other", "{}", nullptr, replies.sink()));
    ASSERT_TRUE(layer.dispatch("async_meets_other", "{}", nullptr, replies.sink()));
    // Three counts the warm-up reply as well; the two that met are entries 1 and 2, in either
    // order, and both must say "true".
    const auto got = replies.wait_for(3);
    ASSERT_EQ(got.size(), 3u);
    ASSERT_EQ(got[1].body, "true") << "round " << round;
    ASSERT_EQ(got[2].body, "true") << "round " << round;
  }
}

TEST(CommandArgs, ReadEachKindWithItsTexts) {
  struct Case {
    const char* name;
    const char* payload;
    std::string expected;
  };
  // Runs one reader over a payload and reduces the result to "ok" or its error text. The parse
  // result is dereferenced unchecked, so payloads given here must be valid JSON; what is tested is
  // the reading, not the parsing.
  const auto outcome = [](const char* payload, auto read) -> std::string {
    auto value = parse_value(payload);
    // The command name serves only to fill the error texts, which is why it appears even with
    // arguments such as `rules` and `config`.
    const CommandItem item{"list_rule_history", *value};
    auto result = read(item);
    return result ? "ok" : result.error();
  };
  const auto text = [](const CommandItem& i) { return read_text_arg(i, "accountId"); };
  const auto optional_text = [](const CommandItem& i) {
    return read_optional_text_arg(i, "ruleId");
  };
  const auto optional_u32 = [](const CommandItem& i) { return read_optional_u32_arg(i, "limit"); };
  const auto rules = [](const CommandItem& i) { return extract_mail_rules_arg(i); };
  const auto config = [](const CommandItem& i) {
    return read_arg<records::AppConfig>(i, "config");
  };

  EXPECT_EQ(outcome(R"({"accountId":"a"})", text), "ok");
  EXPECT_EQ(outcome(R"({"accountId":null})", text),
            "invalid args `accountId` for command `list_rule_history`: invalid type: null, "
            "expected a string");
  // An array has no keys, so it is reported as lacking the key and not as being of the wrong type.
  EXPECT_EQ(outcome("[]", text), "invalid args `accountId` for command `list_rule_history`: "
                                 "command list_rule_history missing required key accountId");
  // For an optional argument a missing key and an explicit null are both accepted, while the
  // required reader above rejects null. A present value of the wrong type is still an error.
  EXPECT_EQ(outcome("{}", optional_text), "ok");
  EXPECT_EQ(outcome(R"({"ruleId":null})", optional_text), "ok");
  EXPECT_EQ(outcome(R"({"ruleId":3})", optional_text),
            "invalid args `ruleId` for command `list_rule_history`: invalid type: integer `3`, "
            "expected a string");
  // A number outside the range is an "invalid value", whereas the string "5" below is an "invalid
  // type": digits inside a string are not converted.
  EXPECT_EQ(outcome(R"({"limit":-1})", optional_u32),
            "invalid args `limit` for command `list_rule_history`: invalid value: integer `-1`, "
            "expected u32");
  EXPECT_EQ(outcome(R"({"limit":"5"})", optional_u32),
            "invalid args `limit` for command `list_rule_history`: invalid type: string \"5\", "
            "expected u32");
  EXPECT_EQ(outcome(R"({"rules":{}})", rules),
            "invalid args `rules` for command `list_rule_history`: invalid type: map, expected a "
            "sequence");
  // An error inside the list is reported under the argument's name, without the position of the
  // element that caused it.
  EXPECT_EQ(outcome(R"({"rules":[1]})", rules),
            "invalid args `rules` for command `list_rule_history`: invalid type: integer `1`, "
            "expected struct MailRule");
  // A rule can be given as an array read by position or as an object read by key, and both forms
  // can be mixed in one list. The trailing fields may be left out of the array form.
  EXPECT_EQ(outcome(R"({"rules":[["r","","n"],{"id":"s","name":"m"}]})", rules), "ok");
  // An empty object is enough, so no field of the config is required; null is still refused.
  EXPECT_EQ(outcome(R"({"config":{}})", config), "ok");
  EXPECT_EQ(outcome(R"({"config":null})", config),
            "invalid args `config` for command `list_rule_history`: invalid type: null, expected "
            "struct AppConfig");
  // The array form applies to the config too. Reading goes by position, and the first element, the
  // integer 1, fails where a string is expected.
  EXPECT_EQ(outcome(R"({"config":[1,2,3,4,5,6,7,8,9,10,11,12]})", config),
            "invalid args `config` for command `list_rule_history`: invalid type: integer `1`, "
            "expected a string");
}

CommandReply serve(std::string_view name, std::string_view args) {
  CommandLayer layer(fake_services());
  Replies replies;
  EXPECT_TRUE(layer.dispatch(name, args, nullptr, replies.sink())) << name;
  auto got = replies.wait_for(1);
  return got.empty() ? CommandReply{false, "no reply"} : got.front();
}

TEST(Commands, ReadTheirArgumentsBeforeAnythingElse) {
  struct Case {
    const char* name;
    const char* args;
    std::string error;
  };
  // Where two arguments are wrong, the expected text fixes which is read first: `message` before
  // `rules`, and `accountId` before `messageId`. The length 2 in the preview error is not the size
  // of the array sent, which is empty. The two run_rules_now rows send a readable request, once by
  // key and once by position, and both get as far as the missing confirmation.
  const Case cases[] = {
      {"empty_trash", "{}",
       "invalid args `request` for command `empty_trash`: command empty_trash missing required "
       "key request"},
      {"create_quick_rule", R"({"request":null})",
       "invalid args `request` for command `create_quick_rule`: invalid type: null, expected "
       "struct CreateQuickRuleRequest"},
      {"save_app_config", "{}",
       "invalid args `config` for command `save_app_config`: command save_app_config missing "
       "required key config"},
      {"list_rule_history", R"({"limit":-1})",
       "invalid args `limit` for command `list_rule_history`: invalid value: integer `-1`, "
       "expected u32"},
      {"refresh_message_content", R"({"accountId":1,"messageId":2})",
       "invalid args `accountId` for command `refresh_message_content`: invalid type: integer "
       "`1`, expected a string"},
      {"save_mail_rules", R"({"rules":{}})",
       "invalid args `rules` for command `save_mail_rules`: invalid type: map, expected a "
       "sequence"},
      {"apply_rules_preview", R"({"rules":5,"message":[]})",
       "invalid args `message` for command `apply_rules_preview`: invalid length 2, expected "
       "struct RulePreviewMessage with 11 elements"},
      {"run_sync_once", "{}",
       "invalid args `accountId` for command `run_sync_once`: command run_sync_once missing "
       "required key accountId"},
      {"run_rules_now", R"({"request":{"runId":"r","accountId":"a","scope":"inbox","limit":50}})",
       "Confirme a execução das regras antes de continuar."},
      {"run_rules_now", R"({"request":["r","a","inbox",null,null,50,false]})",
       "Confirme a execução das regras antes de continuar."},
  };
  for (const auto& c : cases) {
    const CommandReply reply = serve(c.name, c.args);
    EXPECT_FALSE(reply.ok) << c.name;
    // The errors of run_rules_now and run_sync_once carry no prefix here: they are returned as
    // results, and the prefix is added only to exceptions.
    EXPECT_EQ(reply.body, c.error) << c.name;
  }
}

TEST(Commands, ReadEachRecordArgumentUnderItsKeyAsItsRecord) {
  struct Case {
    const char* command;
    const char* key;
    const char* record;
  };
  // Most keys are `request`, but message, document, config, settings and input also occur. The
  // page must send exactly the key listed, and the record name is the one that appears in type
  // errors.
  const Case cases[] = {
      {"apply_rules_preview", "message", "RulePreviewMessage"},
      {"complete_google_oauth", "request", "GoogleOAuthConnectRequest"},
      {"connect_google_account", "request", "GoogleAccountConnectRequest"},
      {"create_quick_rule", "request", "CreateQuickRuleRequest"},
      {"delete_custom_folder", "request", "DeleteCustomFolderRequest"},
      {"delete_message", "request", "DeleteMessageRequest"},
      {"download_message_attachments", "request", "DownloadAttachmentsRequest"},
      {"empty_trash", "request", "EmptyTrashRequest"},
      {"export_mail_rules", "request", "RulesExportRequest"},
      {"import_mail_rules", "request", "RulesImportRequest"},
      {"mark_message_read", "request", "MessageReadRequest"},
      {"move_message_to_folder", "request", "MoveMessageRequest"},
      {"prepare_compose_attachments", "request", "DownloadAttachmentsRequest"},
      {"preview_mail_rules_import", "document", "RulesExportDocument"},
      {"preview_rule_run", "request", "RuleRunPreviewRequest"},
      {"run_rules_now", "request", "RuleRunRequest"},
      {"save_app_config", "config", "AppConfig"},
      {"save_google_oauth_settings", "settings", "GoogleOAuthConfig"},
      {"search_cached_messages", "request", "SearchRequest"},
      {"send_smtp_message", "request", "SendEmailRequest"},
      {"set_message_important", "request", "MessageImportantRequest"},
      {"show_mail_notification", "request", "MailNotificationRequest"},
      {"test_imap_connection", "request", "ConnectionTestRequest"},
      {"test_smtp_connection", "request", "ConnectionTestRequest"},
      {"upsert_mail_account", "input", "MailAccountInput"},
  };
  for (const auto& c : cases) {
    // Null under the command's own key names its record; under any other key the key is missing.
    const CommandReply null_record = serve(c.command, fmt::format(R"({{"{}":null}})", c.key));
    EXPECT_EQ(
        null_record.body,
        fmt::format("invalid args `{}` for command `{}`: invalid type: null, expected struct {}",
                    c.key, c.command, c.record));
    // The capital letter makes this a different key even for commands that expect `request`, so
    // the match is shown to be case-sensitive.
    const CommandReply other_key = serve(c.command, R"({"Request":{}})");
    EXPECT_EQ(
        other_key.body,
        fmt::format("invalid args `{0}` for command `{1}`: command {1} missing required key {0}",
                    c.key, c.command));
  }
}

TEST(Commands, ApplyRulesPreviewMatchesInListOrderWithSortedActions) {
  const std::string message =
      R"("message":{"fromAddr":"Chefe <chefe@x.com>","toAddr":"eu@x.com","subject":"Oi","body":""})";
  // With no rules the reply is an empty list, not an error.
  EXPECT_EQ(serve("apply_rules_preview", "{" + message + R"(,"rules":[]})").body, "[]");
  // The first rule sends its actions as z, y, x with orders 1, 1, 0. The second would match the
  // same sender but is disabled. The third is in array form, and its "oi" has to match the subject
  // "Oi", so the comparison ignores case.
  const std::string rules = R"("rules":[
    {"id":"B","name":"b","conditions":[{"field":"from","value":"chefe"}],
     "actions":[{"id":"z","order":1,"actionType":"markAsRead"},{"id":"y","order":1,"actionType":"delete"},
                {"id":"x","order":0,"actionType":"forward"}]},
    {"id":"off","name":"n","enabled":false,"conditions":[{"field":"from","value":"chefe"}]},
    ["A","","a",true,0,"all",[["subject","is","oi"]]]])";
  const CommandReply reply = serve("apply_rules_preview", "{" + message + "," + rules + "}");
  ASSERT_TRUE(reply.ok) << reply.body;
  // Builds the expected text of one action. Targets that were not sent are still written, as null,
  // and the keys have a fixed order, because the replies are compared as whole strings.
  const auto action = [](const char* id, int order, const char* type) {
    return fmt::format(R"({{"id":"{}","order":{},"actionType":"{}","targetFolderId":null,)"
                       R"("targetRemoteId":null,"targetFolderName":null,"targetProvider":null,)"
                       R"("targetFolderType":null,"targetFolderPath":null,"forwardTo":null,)"
                       R"("category":null}})",
                       id, order, type);
  };
  // Rule B stays ahead of A, so matches follow the list and not the ids. Action x comes first with
  // order 0; y and z share order 1 and come out as y, z, the reverse of how they were sent. Rule
  // A, sent without actions, gives an empty array.
  EXPECT_EQ(reply.body, R"([{"ruleId":"B","ruleName":"b","actions":[)" + action("x", 0, "forward") +
                            "," + action("y", 1, "delete") + "," + action("z", 1, "markAsRead") +
                            R"(]},{"ruleId":"A","ruleName":"a","actions":[]}])");
}

TEST(Commands, SyncIntervalOptionsAreFixed) {
  const CommandReply reply = serve("sync_interval_options", "{}");
  ASSERT_TRUE(reply.ok);
  // The whole text is compared, so a change to a label, to the key order or to the sequence of
  // options shows up here.
  EXPECT_EQ(reply.body,
            R"([{"label":"1 minuto","seconds":60},{"label":"5 minutos","seconds":300},)"
            R"({"label":"10 minutos","seconds":600},{"label":"15 minutos","seconds":900},)"
            R"({"label":"30 minutos","seconds":1800},{"label":"1 hora","seconds":3600}])");
}

TEST(Commands, SearchOfTheLocalAccountFindsNothing) {
  // The account id is sent in mixed case, and the reply must be a success with an empty list.
  const CommandReply reply =
      serve("search_cached_messages", R"({"request":{"accountId":"LoCaL","query":"x"}})");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, "[]");
}

TEST(Commands, ServeTheSettingsWithTheServicesTheyAreHanded) {
  const CommandReply reply = serve("initialize_app", "{}");
  ASSERT_TRUE(reply.ok) << reply.body;
  const auto data_dir = fakes().profile.path() / "Kalvo";
  // Only the start of the reply is compared; it shows that the paths come from the fake profile's
  // directory.
  EXPECT_TRUE(
      reply.body.starts_with(fmt::format(R"({{"dataDir":"{}","configPath":"{}",)",
                                         data_dir.string(), (data_dir / "config.json").string())))
      << reply.body;
  // At least one, not exactly one: the counter belongs to the shared fakes, and earlier tests may
  // have opened the storage as well.
  EXPECT_GE(fakes().storage.opens, 1);
  // Starting the application must leave the credential store empty. As the store is shared, this
  // also relies on no earlier test having saved a credential.
  EXPECT_EQ(fakes().credentials.size(), 0u);
}

TEST(Commands, ImportTheOutlookRulesWithTheRunnerTheyAreHanded) {
  // The fakes' runner finds no program, so no PowerShell is ever started here.
  const CommandReply reply = serve("import_outlook_classic_rules", "{}");
  EXPECT_FALSE(reply.ok);
  // The missing program is reported as an ordinary error reply with a text meant for the user.
  EXPECT_EQ(reply.body, "O Outlook Classic não pôde ser consultado: o PowerShell não está "
                        "disponível neste sistema.");
}

} // namespace
} // namespace kalvo::lib
