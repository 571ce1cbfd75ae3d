// The account, scope and candidates of a manual run, and its preview, over a real data folder:
// "config.json" saved as the workbench saves it and the candidate rows stored through the message
// store, so the real candidate query runs.

#include "modules/rule_actions/rule_run_scope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modules/db/connection.h"
#include "modules/db/message_queries.h"
#include "modules/db/rule_store.h"
#include "modules/rule_actions/rule_runs.h"
#include "modules/rule_actions/testing/rule_run_test_support.h"

namespace kalvo::rule_actions {
namespace {

using testing::cached_message;
using ::testing::ElementsAreArray;
using testing::imap_account;
using testing::rule_action;
using testing::subject_rule;

// The error texts are spelled out here instead of being shared with the code under test, so a
// change of wording there makes these tests fail.
constexpr std::string_view kRealAccount = "Selecione uma conta real para executar as regras.";
constexpr std::string_view kNoAccount = "A conta não foi encontrada para executar as regras.";
constexpr std::string_view kBadScope = "Escopo inválido para executar as regras.";
constexpr std::string_view kNoFolder = "Selecione a pasta atual para executar as regras.";

// Keeps the order of the messages, so a comparison of the ids also checks how the query sorted
// them.
std::vector<std::string> ids_of(const std::vector<records::CachedMessage>& messages) {
  std::vector<std::string> ids;
  for (const records::CachedMessage& message : messages)
    ids.push_back(message.id);
  return ids;
}

TEST(FindRuleRunAccount, TakesOnlyAnExactRealIdAndAcceptsADisabledAccount) {
  records::AppConfig config;
  // Two accounts share the id "acc". The display name given to the second one below is the only
  // way to tell which of them a lookup returned.
  config.accounts = {imap_account("acc"), imap_account("off", false), imap_account("acc")};
  config.accounts[2].displayName = "segunda com o mesmo id";
  struct Case {
    const char* name;
    std::string id;
    std::string expected; // an account id, or the error text
  };
  // " local" is neither blank nor the reserved id as received, so it passes the first check and
  // fails in the lookup. That is why it expects the "not found" text while "LOCAL" expects the
  // "real account" one.
  const std::vector<Case> cases = {
      {"exact", "acc", "acc"},
      {"disabled", "off", "off"},
      {"empty", "", std::string(kRealAccount)},
      {"spaces only", "  \t", std::string(kRealAccount)},
      {"local", "local", std::string(kRealAccount)},
      {"local in capitals", "LOCAL", std::string(kRealAccount)},
      {"local after a space", " local", std::string(kNoAccount)},
      {"other case", "ACC", std::string(kNoAccount)},
      {"untrimmed", "acc ", std::string(kNoAccount)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = find_rule_run_account(config, c.id);
    // One comparison serves both outcomes: a found account gives its id and a refusal gives its
    // text, so a case that succeeds where it should fail shows up as a mismatch.
    EXPECT_EQ(found ? found->id : found.error(), c.expected);
    if (found) {
      EXPECT_NE(found->displayName, "segunda com o mesmo id");
    }
  }
}

TEST(RuleRunPeriodStart, CountsWholeDaysBackFromTheClockHeldToOneAndThreeHundredSixtyFive) {
  test_support::FixedClock clock{common::SystemTime{testing::kNow}};
  struct Case {
    const char* name;
    std::optional<std::uint32_t> days;
    const char* bound;
  };
  // The clock stands at 2026-03-15 12:00 UTC. Seven days back is 8 March, and absent must give the
  // same bound as 7. Zero is raised to one day, 14 March, while 400 and the largest 32-bit value
  // both land on the 365-day bound, 2025-03-15.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "2026-03-08T12:00:00+00:00"},
      {"zero", 0, "2026-03-14T12:00:00+00:00"},
      {"seven", 7, "2026-03-08T12:00:00+00:00"},
      {"365", 365, "2025-03-15T12:00:00+00:00"},
      {"400", 400, "2025-03-15T12:00:00+00:00"},
      {"largest", 4294967295u, "2025-03-15T12:00:00+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rule_run_period_start(clock, c.days), c.bound);
  }
  // The bound keeps the clock's fraction of a second: a quarter of a second past noon gives
  // ".250", where the whole-second cases above print no fraction.
  clock.set(common::SystemTime{testing::kNow + std::chrono::milliseconds(250)});
  EXPECT_EQ(rule_run_period_start(clock, 1), "2026-03-14T12:00:00.250+00:00");
}

class RuleRunScope : public testing::RuleRunTest {
protected:
  void SetUp() override {
    RuleRunTest::SetUp();
    // The times sit on the edges of the periods tested below. s1 lies exactly 7 days before the
    // clock and s0 one second earlier; a1 lies exactly 365 days before it and a2 one second
    // earlier. The messages marked true are the read ones, and x1 belongs to another account, so
    // it must not turn up in any result.
    store({
        cached_message("i1", "inbox", "2026-03-15T11:00:00+00:00"),
        cached_message("i2", "inbox", "2026-03-10T12:00:00+00:00", true),
        cached_message("t1", "trash", "2026-03-14T12:00:00+00:00"),
        cached_message("s1", "sent", "2026-03-08T12:00:00+00:00"),
        cached_message("s0", "sent", "2026-03-08T11:59:59+00:00", true),
        cached_message("p1", "projetos", "2026-01-01T08:00:00+00:00", true),
        cached_message("a1", "archive", "2025-03-15T12:00:00+00:00", true),
        cached_message("a2", "archive", "2025-03-15T11:59:59+00:00", true),
        cached_message("x1", "inbox", "2026-03-15T11:30:00+00:00", false, "acc-2"),
    });
  }

  Result<std::vector<records::CachedMessage>>
  select(std::string_view scope, std::optional<std::string> folder_id = std::nullopt,
         std::optional<std::uint32_t> days = std::nullopt, std::uint32_t limit = 1000) {
    // CandidateSource holds the path by reference, so the string has to live until the query has
    // run; this local makes sure of it.
    const std::string db = db_path();
    return select_rule_run_candidates({.db_path = db, .clock = clock}, imap_account("acc"), scope,
                                      folder_id, days, limit);
  }
};

TEST_F(RuleRunScope, SelectsTheScopesMessagesNewestFirstAndRefusesAnyOtherScope) {
  struct Case {
    const char* name;
    std::string scope;
    std::optional<std::string> folder_id;
    std::optional<std::uint32_t> days;
    std::vector<std::string> ids; // when selected
    std::string error = {};
  };
  // The inbox case passes a folder and one day that must both be ignored: i2 is five days old and
  // still selected. The period cases show that the bound is inclusive: with 0 days, held to 1, t1
  // at exactly 24 hours is in, and with 400, held to 365, a1 is in while a2, a second older, is
  // out. Scope names are not trimmed or case-folded, whereas the folder id is trimmed.
  const std::vector<Case> cases = {
      {"inbox", "inbox", "trash", 1, {"i1", "i2"}},
      {"inbox with a capital", "Inbox", {}, {}, {}, std::string(kBadScope)},
      {"inbox after a space", " inbox", {}, {}, {}, std::string(kBadScope)},
      {"empty scope", "", {}, {}, {}, std::string(kBadScope)},
      {"unread of every folder", "unread", "inbox", {}, {"i1", "t1", "s1"}},
      {"period of 7 days by default", "period", {}, {}, {"i1", "t1", "i2", "s1"}},
      {"period of 0 days is one", "period", {}, 0, {"i1", "t1"}},
      {"period of 7 days", "period", "inbox", 7, {"i1", "t1", "i2", "s1"}},
      {"period of 400 days is 365", "period", {}, 400, {"i1", "t1", "i2", "s1", "s0", "p1", "a1"}},
      {"current folder", "currentFolder", "archive", {}, {"a1", "a2"}},
      {"current folder trimmed", "currentFolder", " \tprojetos  ", {}, {"p1"}},
      {"current folder absent", "currentFolder", {}, {}, {}, std::string(kNoFolder)},
      {"current folder blank", "currentFolder", "   ", {}, {}, std::string(kNoFolder)},
      {"current folder empty", "currentFolder", "", {}, {}, std::string(kNoFolder)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto selected = select(c.scope, c.folder_id, c.days);
    // An empty error text marks a case that must succeed, so a new refusing case has to name its
    // error or it is checked as a selection.
    if (c.error.empty()) {
      ASSERT_TRUE(selected) << selected.error();
      // Compares element by element in order, so a wrong sort fails as surely as a missing or
      // extra message.
      EXPECT_THAT(ids_of(*selected), ElementsAreArray(c.ids));
    } else {
      ASSERT_FALSE(selected);
      EXPECT_EQ(selected.error(), c.error);
    }
  }
}

TEST(CollectEnabledAccountRules, KeepsCopiesOfTheAccountsEnabledRulesInConfigurationOrder) {
  records::MailRule disabled = subject_rule("d", 0, "x", {rule_action("delete")});
  disabled.enabled = false;
  // Only b and a may survive. The others each miss by one thing: another account, no account, the
  // id in other letter case, or being disabled. b comes first although its order value is the
  // higher, which separates configuration order from run order.
  const std::vector<records::MailRule> rules = {
      subject_rule("b", 2, "x", {rule_action("delete")}),
      subject_rule("o", 0, "x", {rule_action("delete")}, "acc-2"),
      subject_rule("a", 1, "x", {rule_action("delete")}),
      subject_rule("n", 0, "x", {rule_action("delete")}, ""),
      subject_rule("u", 0, "x", {rule_action("delete")}, "ACC"),
      disabled,
  };
  const auto collected = collect_enabled_account_rules(rules, imap_account("acc"));
  ASSERT_EQ(collected.size(), 2u);
  // b with order 2 stays ahead of a with order 1, so collecting does not sort; the prepared rules
  // further down come out the other way round.
  EXPECT_EQ(collected[0].id, "b");
  EXPECT_EQ(collected[1].id, "a");

  // The run order, and the body test made on the collected rules only.
  records::MailRule body = subject_rule("c", 1, "x", {rule_action("delete")}, "acc-2");
  // This condition would require bodies if it counted, but the rule belongs to "acc-2", so
  // `needs_body` must stay false for "acc".
  body.conditions = {{"body", "contains", "boleto"}};
  auto with_other_body_rule = rules;
  with_other_body_rule.push_back(body);
  const RuleRunRules prepared = prepare_rule_run_rules(with_other_body_rule, imap_account("acc"));
  ASSERT_EQ(prepared.rules.size(), 2u);
  EXPECT_EQ(prepared.rules[0].id, "a");
  EXPECT_FALSE(prepared.needs_body);
}

// The preview over the same data folder: counts, the limit, the run id and what it leaves alone.
class RuleRunPreview : public testing::RuleRunTest {
protected:
  void SetUp() override {
    RuleRunTest::SetUp();
    // The only message most previews see. Tests that store more rows still have this one among
    // their candidates and must count it.
    store({cached_message("m1", "inbox", "2026-03-15T10:00:00+00:00")});
  }

  Result<records::RuleRunPreview> preview(std::string account = "acc", std::string scope = "inbox",
                                          std::uint32_t limit = 100) {
    return preview_rule_run(context(), {.accountId = std::move(account),
                                        .scope = std::move(scope),
                                        .folderId = std::nullopt,
                                        .days = std::nullopt,
                                        .limit = limit});
  }
};

TEST_F(RuleRunPreview, CountsEveryMatchingRuleAndOnlyDeleteAndMoveAsDestructive) {
  // A matching rule that stops processing, placed before a delete rule. The preview counts what
  // each rule matches on its own, so the delete behind it must still make the message destructive.
  records::MailRule stop_read = subject_rule("a", 0, "m1", {rule_action("markAsRead")});
  stop_read.stopProcessing = true;
  records::MailRule disabled_delete = subject_rule("z", 9, "m1", {rule_action("delete")});
  disabled_delete.enabled = false;
  struct Case {
    const char* name;
    std::vector<records::MailRule> rules;
    std::uint64_t matching;
    std::uint64_t destructive;
  };
  // Both numbers count messages, not rules or actions: three actions in one rule, or two matching
  // rules, still give a matching count of 1. Copying, forwarding and marking leave the destructive
  // count at 0. A delete rule that does not match adds nothing, even when another rule matches the
  // same message.
  const std::vector<Case> cases = {
      {"copy only", {subject_rule("a", 0, "m1", {rule_action("copyToFolder", "archive")})}, 1, 0},
      {"forward only", {subject_rule("a", 0, "m1", {rule_action("forward")})}, 1, 0},
      {"category, read and important",
       {subject_rule("a", 0, "m1",
                     {rule_action("applyCategory"), rule_action("markAsRead"),
                      rule_action("markImportant")})},
       1,
       0},
      {"move", {subject_rule("a", 0, "m1", {rule_action("moveToFolder", "archive")})}, 1, 1},
      {"delete", {subject_rule("a", 0, "m1", {rule_action("delete")})}, 1, 1},
      {"a stopping rule before a delete",
       {stop_read, subject_rule("b", 1, "m1", {rule_action("delete")})},
       1,
       1},
      {"a delete rule that does not match",
       {subject_rule("a", 0, "m1", {rule_action("markAsRead")}),
        subject_rule("b", 1, "outra coisa", {rule_action("delete")})},
       1,
       0},
      {"another account's and a disabled rule",
       {subject_rule("o", 0, "m1", {rule_action("delete")}, "acc-2"), disabled_delete},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The preview loads the configuration afresh on each call, so saving it here is enough to
    // switch to the case's rules; the stored message stays the same throughout.
    save_config({imap_account("acc"), imap_account("acc-2")}, c.rules);
    auto previewed = preview();
    ASSERT_TRUE(previewed) << previewed.error();
    // The candidate count comes from the scope alone, so it stays 1 even in the last case, where
    // no rule takes part.
    EXPECT_EQ(previewed->candidateCount, 1u);
    EXPECT_EQ(previewed->matchingCount, c.matching);
    EXPECT_EQ(previewed->destructiveCount, c.destructive);
  }
}

TEST_F(RuleRunPreview, BoundsTheLimitAndSaysCappedOnlyForALimitAboveTheMaximum) {
  std::vector<records::CachedMessage> messages;
  // With the message from SetUp the inbox holds 1101 candidates, more than the maximum of 1000, so
  // each expected count comes from the limit and not from a shortage of mail. The index is spread
  // over minutes and seconds to keep the times valid and distinct: n = 1099 gives 00:18:19.
  for (int n = 0; n < 1100; ++n)
    messages.push_back(
        cached_message(fmt::format("n{:04}", n), "inbox",
                       fmt::format("2026-02-01T00:{:02}:{:02}+00:00", n / 60 % 60, n % 60)));
  store(messages);
  save_config({imap_account("acc")}, {});
  struct Case {
    std::uint32_t limit;
    std::uint64_t candidates;
    bool capped;
  };
  // A limit of 0 is raised to 1. The flag compares the requested limit with the maximum and says
  // nothing about mail left over: 1000 leaves 101 messages out and is still not capped, while 5000
  // is cut to 1000 and is.
  for (const Case& c : std::vector<Case>{
           {0, 1, false}, {250, 250, false}, {1000, 1000, false}, {5000, 1000, true}}) {
    SCOPED_TRACE(c.limit);
    auto previewed = preview("acc", "inbox", c.limit);
    ASSERT_TRUE(previewed) << previewed.error();
    EXPECT_EQ(previewed->candidateCount, c.candidates);
    EXPECT_EQ(previewed->capped, c.capped);
  }
}

TEST_F(RuleRunPreview, ChecksTheAccountBeforeTheScopeAndTheScopeBeforeTheFolder) {
  save_config({imap_account("acc")}, {});
  struct Case {
    const char* name;
    std::string account;
    std::string scope;
    std::string_view error;
  };
  // The first two cases are wrong in both account and scope, so the text returned tells which
  // check ran first. The helper never sends a folder, so in the third case an empty scope has to
  // be refused before the absent folder is noticed.
  const std::vector<Case> cases = {
      {"bad account and bad scope", "", "Inbox", kRealAccount},
      {"unknown account and bad scope", "nenhuma", "", kNoAccount},
      {"bad scope", "acc", "", kBadScope},
      {"no folder", "acc", "currentFolder", kNoFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto previewed = preview(c.account, c.scope);
    ASSERT_FALSE(previewed);
    EXPECT_EQ(previewed.error(), c.error);
  }
}

TEST_F(RuleRunPreview, GivesANewLowerCaseVersionFourIdEachTime) {
  save_config({imap_account("acc")}, {});
  auto first = preview();
  auto second = preview();
  // Both results must hold a value before the ids below are read from them.
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->runId, second->runId);
  for (const std::string& id : {first->runId, second->runId}) {
    ASSERT_EQ(id.size(), 36u) << id;
    // In the 8-4-4-4-12 layout the third group starts at index 14 (8 + 1 + 4 + 1), and its first
    // digit is the UUID version.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_TRUE(std::ranges::all_of(id, [](char c) {
      return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    })) << id;
  }
}

TEST_F(RuleRunPreview, FetchesOnlyBlankBodiesForABodyRuleAndEndsOnAFailedFetch) {
  // m2 has no stored body and m3 only white space, the two forms that count as missing. Their
  // times make m2 the newer, which fixes the order of the fetches expected below. m1 keeps the
  // body it was stored with and must not be fetched.
  records::CachedMessage absent = cached_message("m2", "inbox", "2026-03-15T09:00:00+00:00");
  absent.body.reset();
  records::CachedMessage blank = cached_message("m3", "inbox", "2026-03-15T08:00:00+00:00");
  blank.body = " \r\n ";
  store({absent, blank});
  records::MailRule body = subject_rule("b", 0, "x", {rule_action("delete")});
  body.conditions = {{"body", "contains", "boleto"}};
  save_config({imap_account("acc")}, {body});
  // Only the text fetched for m2 holds the word the rule seeks, so the single match shows that the
  // rules saw the fetched body and not the blank one in the cache.
  backend.set_full_body("m2", "Segue o boleto.");
  backend.set_full_body("m3", "Nada aqui.");

  auto previewed = preview();
  ASSERT_TRUE(previewed) << previewed.error();
  // Messages set aside for a fetch were already counted during the listing, so all three are
  // candidates and none is counted twice.
  EXPECT_EQ(previewed->candidateCount, 3u);
  EXPECT_EQ(previewed->matchingCount, 1u);
  EXPECT_EQ(previewed->destructiveCount, 1u);
  EXPECT_EQ(backend.calls(),
            (std::vector<testing::BackendCall>{{"ensure_full_message_content", {"acc", "m2"}},
                                               {"ensure_full_message_content", {"acc", "m3"}}}));

  backend.clear();
  // The failure hits the first fetch. The preview returns that error instead of partial counts,
  // and the single recorded operation shows that the second message was not tried.
  backend.fail_next("ensure_full_message_content", fail("O servidor não respondeu."));
  auto failed = preview();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "O servidor não respondeu.");
  EXPECT_EQ(backend.operations(), std::vector<std::string>{"ensure_full_message_content"});

  // Without a body rule nothing is fetched.
  backend.clear();
  // The text "m" is found in all three messages, so all three match although two still have blank
  // bodies in the cache: a rule on the subject alone gives no cause to fetch.
  save_config({imap_account("acc")}, {subject_rule("a", 0, "m", {rule_action("delete")})});
  auto cached_only = preview();
  ASSERT_TRUE(cached_only) << cached_only.error();
  EXPECT_EQ(cached_only->matchingCount, 3u);
  EXPECT_TRUE(backend.calls().empty());
}

// Every candidate is matched on its own texts, one after another: a large body, header block or
// category before a short one or none, a NUL before the words sought, markup between them.
TEST_F(RuleRunPreview, MatchesEachCandidateOnItsOwnTexts) {
  using namespace std::string_literals;
  std::string large;
  // Adds 23 bytes at a time until the text reaches 1 MiB, ending at 1,048,593 bytes, with tags in
  // every line so that the whole body has markup to strip.
  while (large.size() < (1u << 20))
    large += "palavra <b>negrito</b>\n";
  const auto candidate = [](std::string id, std::string received, std::string body,
                            std::optional<std::string> category, std::string headers) {
    records::CachedMessage m = cached_message(std::move(id), "inbox", std::move(received));
    m.body = std::move(body);
    m.category = std::move(category);
    m.rawHeaders = std::move(headers);
    return m;
  };
  // The times make c1 the first one visited, so its large body, long headers and category are what
  // the reused preview message holds when c2 arrives. Anything left over would make c2 match. The
  // `s` suffix on the body of c3 keeps the NUL and the text after it; a plain literal would end at
  // "antes". In c4 the tags split the word, and it must not be joined into a match.
  store({candidate("c1", "2026-03-16T04:00:00+00:00", large + " agulha", "Trabalho",
                   "X-Lista: sim\r\n" + std::string(60000, 'h')),
         candidate("c2", "2026-03-16T03:00:00+00:00", "curto", std::nullopt, "Subject: x"),
         candidate("c3", "2026-03-16T02:00:00+00:00", "antes\0 agulha"s, std::nullopt, ""),
         candidate("c4", "2026-03-16T01:00:00+00:00", "<b>agu</b>lha", "", "X-Outra: sim")});
  const auto rule = [](std::string id, std::int32_t order, records::RuleCondition condition,
                       records::RuleAction action) {
    // The subject text is empty because the condition that subject_rule builds is replaced on the
    // next line; the rule is left with only the condition passed in.
    records::MailRule r = subject_rule(std::move(id), order, "", {std::move(action)});
    r.conditions = {std::move(condition)};
    return r;
  };
  const records::MailRule body =
      rule("b", 0, {"body", "contains", "agulha"}, rule_action("markAsRead"));
  const records::MailRule category =
      rule("c", 1, {"category", "contains", "trabalho"}, rule_action("delete"));
  const records::MailRule header =
      rule("h", 2, {"header", "contains", "x-lista"}, rule_action("markAsRead"));
  // Matches none of the messages. Its move action would raise the destructive count if it ever
  // matched by mistake.
  const records::MailRule subject =
      rule("s", 3, {"subject", "contains", "nunca"}, rule_action("moveToFolder", "archive"));
  struct Case {
    const char* name;
    std::vector<records::MailRule> rules;
    std::uint64_t matching;
    std::uint64_t destructive;
  };
  // The category rule holds the only delete that matches, and only c1 has that category, so the
  // destructive count is 1 with it and 0 without. "Trabalho" against "trabalho" and "X-Lista"
  // against "x-lista" also require matching that ignores letter case.
  const std::vector<Case> cases = {
      // c1 by all three, c3 by its body; c2 and c4 by none, m1 neither.
      {"a body rule among others", {body, category, header, subject}, 2, 1},
      {"no body rule", {category, header, subject}, 1, 1},
      {"the body alone", {body}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save_config({imap_account("acc")}, c.rules);
    auto previewed = preview();
    ASSERT_TRUE(previewed) << previewed.error();
    EXPECT_EQ(previewed->candidateCount, 5u);
    EXPECT_EQ(previewed->matchingCount, c.matching);
    EXPECT_EQ(previewed->destructiveCount, c.destructive);
  }
  // All the stored bodies hold some text, so even the cases with a body rule have nothing to
  // fetch.
  EXPECT_TRUE(backend.calls().empty());
}

TEST_F(RuleRunPreview, ReadsTheStoredBodiesOnlyForARuleThatTestsTheBody) {
  // A body column that cannot be read as text shows whether the preview reads it at all.
  {
    auto connection = db::Connection::open(db_path());
    ASSERT_TRUE(connection) << connection.error();
    // SQLite keeps a blob literal as a blob even in a text column, so the value stays unreadable
    // as text until something asks for the body.
    ASSERT_TRUE(connection->execute("UPDATE messages SET body = x'00ff' WHERE id = 'm1'"));
  }
  records::MailRule body = subject_rule("b", 0, "x", {rule_action("delete")});
  body.conditions = {{"body", "contains", "corpo"}};
  // The condition tests the subject and matches m1; the body appears only among the exceptions. A
  // check that looked at conditions alone would leave the body out and decide this rule wrongly.
  records::MailRule body_exception = subject_rule("e", 1, "m1", {rule_action("delete")});
  body_exception.exceptions = {{"subjectOrBody", "contains", "corpo"}};
  struct Case {
    const char* name;
    std::vector<records::MailRule> rules;
    bool body_read;
  };
  const std::vector<Case> cases = {
      {"subject only", {subject_rule("a", 0, "m1", {rule_action("markAsRead")})}, false},
      {"a body condition", {body}, true},
      {"a body test among the exceptions", {body_exception}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save_config({imap_account("acc")}, c.rules);
    auto previewed = preview();
    if (c.body_read) {
      ASSERT_FALSE(previewed);
      // Here the failure is the proof: the error names the BLOB type, so the listing did try to
      // read the body column. In the other branch a successful preview shows that the column was
      // left alone.
      EXPECT_THAT(previewed.error(), ::testing::HasSubstr("BLOB"));
    } else {
      ASSERT_TRUE(previewed) << previewed.error();
      EXPECT_EQ(previewed->candidateCount, 1u);
      EXPECT_EQ(previewed->matchingCount, 1u);
    }
  }
  // The unreadable body ends the preview while it is still listing, before the step that fetches
  // from the backend.
  EXPECT_TRUE(backend.calls().empty());
}

TEST_F(RuleRunPreview, RunsNoActionAndLeavesHistoryExecutionsAndStatisticsAlone) {
  // The rule matches m1 and would both mark it read and move it, so each action would leave a
  // visible trace in the checks below if the preview carried it out.
  save_config({imap_account("acc")},
              {subject_rule("a", 0, "m1",
                            {rule_action("markAsRead"), rule_action("moveToFolder", "archive")})});
  auto previewed = preview();
  ASSERT_TRUE(previewed) << previewed.error();
  EXPECT_EQ(previewed->destructiveCount, 1u);

  EXPECT_TRUE(backend.calls().empty());
  auto connection = db::Connection::open(db_path());
  ASSERT_TRUE(connection) << connection.error();
  // A count of zero in both tables means that the preview recorded neither a history entry nor an
  // execution for the matching rule.
  for (const char* table : {"rule_history", "rule_executions"}) {
    auto statement = connection->prepare(fmt::format("SELECT count(*) FROM {}", table));
    ASSERT_TRUE(statement) << statement.error();
    ASSERT_TRUE(statement->step());
    EXPECT_EQ(statement->int64(0).value(), 0) << table;
  }
  // Read back from the rule store and not from the preview's reply, so a statistic written as a
  // side effect would show here.
  auto stored = db::load_mail_rules(db_path());
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front().processedCount, 0u);
  EXPECT_EQ(stored->front().lastRunAt, std::nullopt);
  auto message = db::get_cached_message(db_path(), "acc", "m1");
  // The first test is for a failed read and the second for a message that is not in the cache;
  // both must pass before the fields are read.
  ASSERT_TRUE(message && *message);
  EXPECT_EQ((*message)->folder, "inbox");
  EXPECT_FALSE((*message)->isRead);
}

} // namespace
} // namespace kalvo::rule_actions
