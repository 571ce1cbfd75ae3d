/*
 * Tests the rule store and the run tally against a real SQLite database supplied by the CacheTest
 * fixture. Most tests arrange rows through insert_mail_rule_row, which settles nothing, then call
 * the function under test and inspect both its result and the raw row. Reading the row directly
 * matters because the columns and the JSON can disagree, and a load would hide that by preferring
 * the columns. Tests that loop over cases clear the tables at the start of each pass, as the cases
 * share one database.
 */
#include "modules/db/rule_run_statistics.h"
#include "modules/db/rule_store.h"

#include "modules/db/testing/test_support.h"
#include "records/rule_order.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>
#include <tuple>

namespace kalvo::db {
namespace {

using records::MailRule;
using records::RuleAction;
using records::RuleCondition;
using testing::CacheTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::uint32_t max_u32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();
// SQLite integers are signed 64-bit values, so this is the highest count the column can hold,
// while the JSON can hold max_u64.
constexpr std::int64_t max_i64 = std::numeric_limits<std::int64_t>::max();

// Revision and statistics are left at their defaults. The id is part of the name too, so rules
// made with different ids differ in both fields.
MailRule make_rule(const std::string& id = "r1") {
  MailRule rule;
  rule.id = id;
  rule.accountId = "acc";
  rule.name = "Regra " + id;
  rule.conditions = {RuleCondition{"from", "contains", "ana@example.com"}};
  RuleAction action;
  action.id = "a1";
  action.actionType = "moveToFolder";
  action.targetFolderId = "archive";
  action.targetRemoteId = "Archive";
  rule.actions = {action};
  return rule;
}

// What was stored before the replacement under test: revision 3 and statistics of earlier runs.
MailRule stored_rule() {
  // Shares its definition with make_rule(), so a replacement that sends make_rule() counts as
  // unchanged and one that alters a single field counts as an edit.
  MailRule rule = make_rule();
  rule.revision = 3;
  rule.lastRunAt = "2026-01-01T00:00:00+00:00";
  rule.processedCount = 12;
  rule.lastError = "falha antiga";
  return rule;
}

// One `mail_rules` row: its columns and the rule its JSON holds.
struct StoredRow {
  std::int64_t revision = 0;
  std::optional<std::string> last_run_at;
  std::int64_t processed_count = 0;
  std::optional<std::string> last_error;
  std::int64_t sort_order = 0;
  bool enabled = false;
  // Kept whole beside the columns so that a test can tell which of the two a write missed.
  MailRule json;
};

class RuleStoreTest : public CacheTest {
protected:
  // Goes through the plain insert, so the revision and statistics land exactly as given, including
  // values such as revision 0 that a replacement would not store.
  void arrange(const MailRule& rule) {
    auto connection = connect();
    auto inserted = insert_mail_rule_row(connection, rule, "2026-01-01T00:00:00+00:00");
    ASSERT_TRUE(inserted) << inserted.error();
  }
  // The JSON lacks its closing brace, so it cannot be parsed, while the row itself is valid for
  // SQLite. Columns not named in the INSERT take the defaults of the table.
  void arrange_unreadable(const std::string& id) {
    auto connection = connect();
    auto inserted =
        connection.execute("INSERT INTO mail_rules (id, account_id, name, rule_json, updated_at) "
                           "VALUES (?1, 'acc', 'x', '{\"id\": 5', 't')",
                           id);
    ASSERT_TRUE(inserted) << inserted.error();
  }

  // After a failure the expectation is already recorded and an empty set is returned, so a caller
  // that asserts the size stops there.
  std::vector<MailRule> replace(const std::vector<MailRule>& rules,
                                const std::optional<std::string>& label = std::nullopt) {
    auto replaced = replace_mail_rules(db_path, rules, label);
    EXPECT_TRUE(replaced) << replaced.error();
    return replaced ? *replaced : std::vector<MailRule>{};
  }

  // The id must be stored and its JSON readable, because the values are unwrapped directly. The
  // column numbers below follow the order of the SELECT list.
  StoredRow row(const std::string& id) {
    auto connection = connect();
    auto statement =
        connection.prepare("SELECT revision, last_run_at, processed_count, last_error, "
                           "sort_order, enabled, rule_json FROM mail_rules WHERE id = ?1",
                           id);
    EXPECT_TRUE(statement && *statement->step()) << id;
    StoredRow out;
    out.revision = *statement->int64(0);
    out.last_run_at = *statement->optional_text(1);
    out.processed_count = *statement->int64(2);
    out.last_error = *statement->optional_text(3);
    out.sort_order = *statement->int64(4);
    out.enabled = *statement->flag(5);
    out.json = *records::read_mail_rule(*statement->text(6));
    return out;
  }

  // The columns say what the JSON says (the processed count clamped to the signed range).
  void expect_in_step(const std::string& id) {
    // Works only for a readable row, since row() parses the JSON.
    const StoredRow stored = row(id);
    EXPECT_EQ(stored.revision, stored.json.revision);
    EXPECT_EQ(stored.last_run_at, stored.json.lastRunAt);
    // The one permitted difference: a JSON count of max_u64 stands beside max_i64 in the column,
    // and the clamp applies the same limit before comparing.
    EXPECT_EQ(stored.processed_count, clamp_to_int64(stored.json.processedCount));
    EXPECT_EQ(stored.last_error, stored.json.lastError);
    EXPECT_EQ(stored.sort_order, stored.json.order);
    EXPECT_EQ(stored.enabled, stored.json.enabled);
  }

  std::int64_t backups() { return scalar("SELECT COUNT(*) FROM rule_migration_backups"); }
};

// Reduces a set to its ids in sequence, so that order can be checked without comparing whole
// rules.
std::vector<std::string> ids(const std::vector<MailRule>& rules) {
  std::vector<std::string> out;
  for (const auto& rule : rules)
    out.push_back(rule.id);
  return out;
}

TEST_F(RuleStoreTest, ReplaceSettlesRevisionAndStatistics) {
  // `stored` and `stored_unreadable` describe the row before the save and `sent` the rule saved;
  // the fields after them are the values expected back.
  struct Case {
    const char* name;
    std::optional<MailRule> stored; // none: a new id
    // Puts a row with broken JSON under the id of the sent rule, so that the id exists in the
    // table but cannot be compared with.
    bool stored_unreadable = false;
    MailRule sent;
    std::uint32_t revision;
    std::optional<std::string> last_run_at;
    std::uint64_t processed_count;
    std::optional<std::string> last_error;
  };
  // Builds the incoming rule with revision 1 and count 2, which differ from the stored 3 and 12,
  // so an expected value shows which side it came from.
  const auto sent = [](auto change) {
    MailRule rule = make_rule();
    // Stale statistics, as an editor that loaded the set long ago would send.
    rule.revision = 1;
    rule.processedCount = 2;
    change(rule);
    return rule;
  };
  // Varies the row already in the table, for cases where its revision sits at the edge of the
  // range.
  const auto as_stored = [](auto change) {
    MailRule rule = stored_rule();
    change(rule);
    return rule;
  };
  const auto none = [](MailRule&) {};
  const std::string earlier = "2026-01-01T00:00:00+00:00";
  // The cases cover the three outcomes of a save. A new id keeps what was sent, an unchanged
  // definition keeps what was stored (revision 3, count 12), and a changed one gets revision 4 and
  // count 0. The rest try the edges: revision 0, the revision ceiling, an error sent as empty
  // text, and small differences that still count as a change of definition.
  const std::vector<Case> cases = {
      {"new id with revision 0 starts at 1", std::nullopt, false, sent([](MailRule& r) {
         // Revision 0 must come back as 1, while the sent time and count stay, since there is no
         // earlier row to take them from.
         r.revision = 0;
         r.lastRunAt = "2025-12-01T00:00:00+00:00";
         r.processedCount = 5;
       }),
       1, "2025-12-01T00:00:00+00:00", 5, std::nullopt},
      {"new id keeps a higher revision", std::nullopt, false,
       sent([](MailRule& r) { r.revision = 7; }), 7, std::nullopt, 2, std::nullopt},
      {"same definition keeps revision and statistics", stored_rule(), false, sent(none), 3,
       earlier, 12, "falha antiga"},
      {"same definition takes a sent lastError, even an empty one", stored_rule(), false,
       sent([](MailRule& r) { r.lastError = ""; }), 3, earlier, 12, ""},
      {"stored revision 0 is kept as 1", as_stored([](MailRule& r) { r.revision = 0; }), false,
       sent(none), 1, earlier, 12, "falha antiga"},
      {"renaming an enabled rule bumps and clears", stored_rule(), false,
       sent([](MailRule& r) { r.name = "Outro nome"; }), 4, std::nullopt, 0, std::nullopt},
      {"disabling with lastError keeps the given error", stored_rule(), false,
       sent([](MailRule& r) {
         // Disabled and given a reason in the same save: the definition changes, so the count
         // restarts, but the error stays because the rule is no longer enabled.
         r.enabled = false;
         r.lastError = "Destino removido";
       }),
       4, std::nullopt, 0, "Destino removido"},
      {"disabling without lastError clears it", stored_rule(), false,
       sent([](MailRule& r) { r.enabled = false; }), 4, std::nullopt, 0, std::nullopt},
      {"an action's order is definition", stored_rule(), false,
       sent([](MailRule& r) { r.actions[0].order = 1; }), 4, std::nullopt, 0, std::nullopt},
      {"an action's id is definition", stored_rule(), false,
       sent([](MailRule& r) { r.actions[0].id = "a2"; }), 4, std::nullopt, 0, std::nullopt},
      {"an absent target differs from an empty one", stored_rule(), false,
       sent([](MailRule& r) { r.actions[0].forwardTo = ""; }), 4, std::nullopt, 0, std::nullopt},
      {"condition texts compare case and all", stored_rule(), false,
       sent([](MailRule& r) { r.conditions[0].value = "Ana@example.com"; }), 4, std::nullopt, 0,
       std::nullopt},
      {"the revision saturates", as_stored([](MailRule& r) { r.revision = max_u32; }), false,
       sent([](MailRule& r) { r.stopProcessing = true; }), max_u32, std::nullopt, 0, std::nullopt},
      {"an unreadable stored row counts as new", std::nullopt, true,
       sent([](MailRule& r) { r.revision = 0; }), 1, std::nullopt, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the row of the previous case would make a new id look like an existing one.
    sql("DELETE FROM mail_rules");
    if (c.stored)
      arrange(*c.stored);
    if (c.stored_unreadable)
      arrange_unreadable(c.sent.id);

    const auto returned = replace({c.sent});
    ASSERT_EQ(returned.size(), 1u);
    const MailRule& rule = returned[0];
    EXPECT_EQ(rule.revision, c.revision);
    EXPECT_EQ(rule.lastRunAt, c.last_run_at);
    EXPECT_EQ(rule.processedCount, c.processed_count);
    EXPECT_EQ(rule.lastError, c.last_error);
    // Settling may touch the revision and statistics but must hand back the definition that was
    // sent.
    EXPECT_TRUE(same_rule_definition(rule, c.sent));

    // What is stored, and what a load gives, is what was returned.
    EXPECT_EQ(row(c.sent.id).json, rule);
    // The row's JSON was compared just above; this adds the columns, which are what the load below
    // takes the revision and statistics from.
    expect_in_step(c.sent.id);
    auto loaded = load_mail_rules(db_path);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_THAT(*loaded, ElementsAre(rule));
  }
}

// Every field of the rule is either definition, whose change raises the revision and starts the
// statistics afresh, or a statistic of its runs, whose change does neither. A field added to the
// rule must take its place here.
TEST_F(RuleStoreTest, EveryDefinitionFieldRaisesTheRevisionAndNoStatisticDoes) {
  // `change` must alter exactly the named field, to a value other than the one in stored_rule(),
  // or the case would pass or fail for the wrong reason.
  struct Case {
    std::string_view field;
    bool definition;
    std::function<void(MailRule&)> change;
  };
  const std::vector<Case> cases = {
      {"id", true, [](MailRule& r) { r.id = "R1"; }},
      {"accountId", true, [](MailRule& r) { r.accountId = "outra"; }},
      {"name", true, [](MailRule& r) { r.name = "regra r1"; }},
      {"enabled", true, [](MailRule& r) { r.enabled = false; }},
      {"order", true, [](MailRule& r) { r.order = -1; }},
      {"matchMode", true, [](MailRule& r) { r.matchMode = "any"; }},
      {"conditions", true, [](MailRule& r) { r.conditions[0].field = "subject"; }},
      {"exceptions", true,
       [](MailRule& r) {
         r.exceptions.push_back({"to", "contains", "x"});
       }},
      {"actions", true, [](MailRule& r) { r.actions[0].targetFolderPath = "Arquivo"; }},
      {"stopProcessing", true, [](MailRule& r) { r.stopProcessing = true; }},
      {"lastRunAt", false, [](MailRule& r) { r.lastRunAt = "2026-02-01T00:00:00+00:00"; }},
      {"processedCount", false, [](MailRule& r) { r.processedCount = 99; }},
      {"lastError", false, [](MailRule& r) { r.lastError.reset(); }},
      {"revision", false, [](MailRule& r) { r.revision = 9; }},
  };
  std::vector<std::string_view> fields;
  // Walks the record's own field table and collects each key, so the list grows by itself when a
  // field is added to MailRule.
  records::Record<MailRule>::fields.apply(
      [&](const auto&... field) { (fields.push_back(field.key), ...); });
  std::vector<std::string_view> covered;
  for (const Case& c : cases)
    covered.push_back(c.field);
  // Compares the order as well as the names, so a missing, repeated or misplaced case stops the
  // test before the cases run.
  ASSERT_EQ(covered, fields) << "every field of MailRule needs its case, in table order";

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field));
    // Starts from the stored rule, so the field changed next is the sole difference between the
    // two.
    MailRule sent = stored_rule();
    c.change(sent);
    EXPECT_EQ(same_rule_definition(sent, stored_rule()), !c.definition);
    // Another id is another rule, which the store settles as new.
    if (c.field == "id")
      continue;

    // Each case needs the original row again, because the replacement of the previous one may have
    // raised its revision.
    sql("DELETE FROM mail_rules");
    arrange(stored_rule());
    const auto returned = replace({sent});
    ASSERT_EQ(returned.size(), 1u);
    // Stored revision 3 rises to 4 for an edit and stays 3 otherwise, even in the case that sends
    // revision 9.
    EXPECT_EQ(returned[0].revision, c.definition ? 4u : 3u);
    // The case that sends a count of 99 must also come back with 12: for an unchanged definition
    // the stored count wins.
    EXPECT_EQ(returned[0].processedCount, c.definition ? 0u : 12u);
  }
}

TEST_F(RuleStoreTest, CountersPastTheSignedRangeAreClampedInTheColumn) {
  MailRule rule = make_rule();
  // The id is new, so the count is stored as sent. The column is capped at max_i64, the JSON keeps
  // max_u64, and the load returns the capped value because it trusts the column.
  rule.processedCount = max_u64;
  replace({rule});
  EXPECT_EQ(row("r1").processed_count, max_i64);
  EXPECT_EQ(row("r1").json.processedCount, max_u64);
  EXPECT_EQ(load_mail_rules(db_path)->at(0).processedCount, static_cast<std::uint64_t>(max_i64));
}

TEST_F(RuleStoreTest, ADuplicateIdUndoesTheWholeReplacement) {
  arrange(stored_rule());
  // The first "x" inserts and the second violates the primary key. By then the backup row has been
  // written and the old rule deleted, so the checks below show that both steps were undone.
  const auto replaced =
      replace_mail_rules(db_path, {make_rule("x"), make_rule("x")}, "kalvo-rules-import");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "UNIQUE constraint failed: mail_rules.id");
  EXPECT_EQ(backups(), 0);
  auto loaded = load_mail_rules(db_path);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_THAT(*loaded, ElementsAre(stored_rule()));
}

TEST_F(RuleStoreTest, RestorePutsTheRowsBackVerbatimWithoutABackup) {
  const MailRule before = stored_rule();
  arrange(before);
  MailRule edited = before;
  edited.name = "Editada";
  MailRule added = make_rule("r2");
  // The rename raises r1 from 3 to 4 and clears its statistics, r2 is added, and the label leaves
  // a backup row. The restore has to undo the first two without adding to the third.
  replace({edited, added}, "remote-destination-reconciliation");
  // Confirms that the replacement really changed the row; otherwise finding the old values after
  // the restore would prove nothing.
  ASSERT_EQ(row("r1").revision, 4);
  const std::int64_t backups_before = backups();

  auto restored = restore_mail_rules(db_path, {before});
  ASSERT_TRUE(restored) << restored.error();

  auto loaded = load_mail_rules(db_path);
  ASSERT_TRUE(loaded) << loaded.error();
  // Revision 3, count 12 and the old error must all be back, and r2 gone, because the restore also
  // empties the table first.
  EXPECT_THAT(*loaded, ElementsAre(before));
  expect_in_step("r1");
  EXPECT_EQ(backups(), backups_before);

  // A repeated id fails on the primary key and undoes the whole restore.
  EXPECT_FALSE(restore_mail_rules(db_path, {make_rule("r3"), make_rule("r3")}));
  // The first r3 was inserted before the second failed, so finding just the earlier rule shows
  // that the delete and the insert were both undone.
  loaded = load_mail_rules(db_path);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_THAT(*loaded, ElementsAre(before));
}

TEST_F(RuleStoreTest, RulesComeBackInRuleOrder) {
  MailRule a = make_rule("a");
  MailRule upper_b = make_rule("B");
  MailRule b = make_rule("b");
  // An order of -1 puts "b" first. The other two tie on the default order, and "B" (0x42) comes
  // before "a" (0x61) when bytes are compared.
  b.order = -1;
  EXPECT_THAT(ids(replace({a, upper_b, b})), ElementsAre("b", "B", "a"));
  EXPECT_THAT(ids(*load_mail_rules(db_path)), ElementsAre("b", "B", "a"));

  // Ties on the order fall to the id byte by byte, as SQLite's BINARY collation orders them.
  EXPECT_THAT(
      ids(replace({make_rule("ab"), make_rule("\xC3\xA9"), make_rule("a"), make_rule("z")})),
      ElementsAre("a", "ab", "z", "\xC3\xA9"));
  // The first byte of the accented letter is 0xC3, above "z" (0x7A) when bytes are compared as
  // unsigned. The returned set is sorted in C++ and the loaded one by SQLite, so both are checked
  // against the same sequence.
  EXPECT_THAT(ids(*load_mail_rules(db_path)), ElementsAre("a", "ab", "z", "\xC3\xA9"));
}

TEST_F(RuleStoreTest, ALabelledReplacementBacksUpTheReplacedSet) {
  // `before` and `unreadable_row` set up the table, and `after` is saved under `label`. An empty
  // `backup` vector expects a row that holds an empty list, which differs from expecting no row at
  // all.
  struct Case {
    const char* name;
    std::vector<MailRule> before;
    bool unreadable_row;
    std::optional<std::string> label;
    std::vector<MailRule> after;
    std::optional<std::vector<MailRule>> backup; // none: no backup row
  };
  const std::vector<Case> cases = {
      {"emptied with a label",
       {stored_rule(), make_rule("r2")},
       false,
       "config-json-migration",
       {},
       std::vector<MailRule>{stored_rule(), make_rule("r2")}},
      {"nothing stored still writes []",
       {},
       false,
       "remote-destination-v2",
       {make_rule()},
       std::vector<MailRule>{}},
      {"an unreadable row is not backed up",
       {make_rule("r2")},
       true,
       "kalvo-rules-import",
       {make_rule()},
       std::vector<MailRule>{make_rule("r2")}},
      {"an ordinary save writes none", {stored_rule()}, false, std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Backups are cleared too, as the checks below count rows and read the first one.
    sql("DELETE FROM mail_rules; DELETE FROM rule_migration_backups;");
    for (const auto& rule : c.before)
      arrange(rule);
    if (c.unreadable_row)
      arrange_unreadable("broken");

    EXPECT_EQ(replace(c.after, c.label).size(), c.after.size());
    // Also shows that the broken row is gone, because a load fails while one is present.
    EXPECT_EQ(ids(*load_mail_rules(db_path)), ids(c.after));
    // An ordinary save has no label and must leave the backup table empty, so there is no row to
    // read below.
    if (!c.backup) {
      EXPECT_EQ(backups(), 0);
      continue;
    }
    ASSERT_EQ(backups(), 1);
    auto connection = connect();
    auto statement =
        connection.prepare("SELECT created_at, source, rules_json FROM rule_migration_backups");
    ASSERT_TRUE(statement && *statement->step());
    // The time is written with an explicit UTC offset; the exact moment depends on the clock, so
    // just that part is checked.
    EXPECT_THAT(*statement->text(0), HasSubstr("+00:00"));
    EXPECT_EQ(*statement->text(1), *c.label);
    auto backed_up = records::read_whole_text<std::vector<MailRule>>(*statement->text(2));
    ASSERT_TRUE(backed_up) << backed_up.error();
    // The backup is written in id order, while the expected sets are listed in rule order, so it
    // is sorted before the comparison.
    records::sort_rules_by_order(*backed_up);
    // Compares whole rules, which shows that revisions and statistics are backed up along with the
    // definitions.
    EXPECT_EQ(*backed_up, *c.backup);
  }
}

TEST_F(RuleStoreTest, LoadTakesStatisticsFromTheColumns) {
  arrange(stored_rule());
  // Changes the columns and leaves the JSON as it was, with revision 3, count 12 and the old
  // error. The load must follow the columns and bring them into range, so revision 0 becomes 1 and
  // a count of -5 becomes 0.
  sql("UPDATE mail_rules SET revision = 0, processed_count = -5, last_run_at = NULL, "
      "last_error = 'da coluna'");
  auto loaded = load_mail_rules(db_path);
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ(loaded->at(0).revision, 1u);
  EXPECT_EQ(loaded->at(0).processedCount, 0u);
  // NULL in the column must clear the time that the JSON still holds.
  EXPECT_EQ(loaded->at(0).lastRunAt, std::nullopt);
  EXPECT_EQ(loaded->at(0).lastError, "da coluna");
}

TEST_F(RuleStoreTest, OneUnreadableRowFailsTheLoads) {
  arrange(make_rule("good"));
  arrange_unreadable("bad");
  // The good row does not help: one bad row fails the whole set, so a caller never receives a
  // partial list of rules.
  auto loaded = load_mail_rules(db_path);
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error(), StartsWith("Regra persistida no SQLite é inválida: "));

  auto connection = connect();
  auto by_id = load_mail_rule_by_id(connection, "bad");
  ASSERT_FALSE(by_id);
  // Both loads read the JSON through the same helper, so prefix and parser message agree.
  EXPECT_EQ(by_id.error(), loaded.error());
  // A load by id reads a single row, so the broken neighbour does not affect it.
  EXPECT_EQ(load_mail_rule_by_id(connection, "good")->value().id, "good");
  // A missing id is a success that holds no rule, hence the check on the inner optional and not on
  // the result.
  EXPECT_FALSE(load_mail_rule_by_id(connection, "missing")->has_value());
}

TEST_F(RuleStoreTest, RecordRunResultAdvancesStatistics) {
  MailRule rule = stored_rule();
  // One below the maximum, so adding 5 must stop at max_u64 where a plain sum would wrap to 3.
  rule.processedCount = max_u64 - 1;
  arrange(rule);
  arrange_unreadable("bad");

  ASSERT_TRUE(record_rule_run_result(db_path, "r1", 5, "falhou"));
  StoredRow stored = row("r1");
  EXPECT_EQ(stored.json.processedCount, max_u64);
  // The JSON reaches max_u64 while the column stops at max_i64, which is the difference
  // expect_in_step allows for.
  EXPECT_EQ(stored.processed_count, max_i64);
  EXPECT_EQ(stored.json.lastError, "falhou");
  EXPECT_THAT(stored.json.lastRunAt.value_or(""), HasSubstr("+00:00"));
  EXPECT_NE(stored.json.lastRunAt, rule.lastRunAt);
  // Recording a run must not look like an edit of the rule.
  EXPECT_EQ(stored.json.revision, 3u);
  expect_in_step("r1");

  // No error text clears the previous one.
  ASSERT_TRUE(record_rule_run_result(db_path, "r1", 1, std::nullopt));
  EXPECT_EQ(row("r1").json.lastError, std::nullopt);
  expect_in_step("r1");

  // The rule may have been deleted while a run was going on; that is accepted, and the count at
  // the end checks that no row was created for it.
  EXPECT_TRUE(record_rule_run_result(db_path, "missing", 1, std::nullopt));
  auto broken = record_rule_run_result(db_path, "bad", 1, std::nullopt);
  ASSERT_FALSE(broken);
  // Recording uses the plain reader, so its error lacks the prefix that the load functions add.
  EXPECT_THAT(broken.error(), Not(HasSubstr("Regra persistida")));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM mail_rules WHERE id = 'missing'"), 0);
}

TEST_F(RuleStoreTest, RunResultsOnAHeldConnectionPrepareTheirStatementsOnce) {
  arrange(make_rule());
  // One connection is held for the whole test, because the statement cache belongs to it;
  // recording by path would open a new one for each call.
  auto connection = Connection::open(db_path);
  ASSERT_TRUE(connection) << connection.error();
  // Lists the SQL of each statement that still exists on the connection. Sorting makes two lists
  // comparable whatever sequence SQLite walks them in.
  const auto statements = [&] {
    std::vector<std::string> texts;
    for (sqlite3_stmt* s = sqlite3_next_stmt(connection->handle(), nullptr); s != nullptr;
         s = sqlite3_next_stmt(connection->handle(), s))
      texts.push_back(sqlite3_sql(s));
    std::sort(texts.begin(), texts.end());
    return texts;
  };
  ASSERT_TRUE(record_rule_run_result(*connection, "r1", 1, std::nullopt));
  const std::vector<std::string> kept = statements();
  // The two kept are the SELECT and the UPDATE of add_rule_run_result; the statements that begin
  // and commit the transaction must not stay behind.
  EXPECT_EQ(kept.size(), 2u);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(record_rule_run_result(*connection, "r1", 1, "falhou"));
  // Three more runs leave the same list, so the kept statements were used again and not prepared
  // anew.
  EXPECT_EQ(statements(), kept);
  // A statement counts as busy when it has been stepped but neither finished nor reset. The SELECT
  // stops on its first row, so this fails if its reset is dropped.
  for (sqlite3_stmt* s = sqlite3_next_stmt(connection->handle(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(connection->handle(), s))
    EXPECT_EQ(sqlite3_stmt_busy(s), 0) << sqlite3_sql(s); // none holds a read open
  // One run before the loop and three inside it, each adding 1 to a count that started at 0.
  EXPECT_EQ(row("r1").json.processedCount, 4u);
  EXPECT_EQ(row("r1").json.lastError, "falhou");
}

// A run's tally of applications, written at its end, leaves each row as the same applications
// recorded one after another do; a failed write changes no row and keeps the tally.
TEST_F(RuleStoreTest, ARunsTallyIsWrittenAsTheSameResultsRecordedInTurn) {
  struct Application {
    std::string rule_id;
    std::uint64_t processed;
    std::optional<std::string> error;
  };
  // The rules are interleaved, and their last results differ. r1 fails and then succeeds, so its
  // error must end up cleared, while r2 ends on a failure whose text must stay. "missing" has no
  // row and must be passed over.
  const std::vector<Application> applications = {
      {"r1", 1, std::nullopt}, {"r2", 1, std::nullopt},      {"r1", 0, "falhou"},
      {"r1", 1, std::nullopt}, {"missing", 1, std::nullopt}, {"r2", 0, "falhou de novo"}};
  // Called before each of the two ways of recording, so both start from identical rows.
  const auto arrange_rules = [&] {
    sql("DELETE FROM mail_rules");
    arrange(stored_rule());
    MailRule second = stored_rule();
    second.id = "r2";
    // One below the maximum: the first application brings r2 to max_u64, and the second adds 0.
    second.processedCount = max_u64 - 1;
    arrange(second);
  };
  arrange_rules();
  for (const Application& applied : applications)
    ASSERT_TRUE(record_rule_run_result(db_path, applied.rule_id, applied.processed, applied.error));
  // Copied out now, because the next arrange_rules() deletes these rows.
  const StoredRow one_by_one[] = {row("r1"), row("r2")};

  arrange_rules();
  RuleRunStatistics tally;
  for (const Application& applied : applications)
    tally.note(applied.rule_id, applied.processed, applied.error);
  auto connection = connect();
  // Shows that an id without a row does not fail the transaction for the others.
  ASSERT_TRUE(tally.write(connection));
  EXPECT_TRUE(tally.empty());
  const StoredRow tallied[] = {row("r1"), row("r2")};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tallied[i].processed_count, one_by_one[i].processed_count);
    EXPECT_EQ(tallied[i].json.processedCount, one_by_one[i].json.processedCount);
    EXPECT_EQ(tallied[i].json.lastError, one_by_one[i].json.lastError);
    // The two ways run at different moments, so their times cannot be compared with each other; it
    // is enough that a time is set and is no longer the arranged one.
    EXPECT_TRUE(tallied[i].json.lastRunAt);
    EXPECT_NE(tallied[i].json.lastRunAt, stored_rule().lastRunAt);
    EXPECT_EQ(tallied[i].json.revision, one_by_one[i].json.revision);
  }
  expect_in_step("r1");
  expect_in_step("r2");
  // 12 stored, plus 1, 0 and 1 from the three applications of r1.
  EXPECT_EQ(row("r1").json.processedCount, 14u);
  EXPECT_EQ(row("r2").json.processedCount, max_u64);
  EXPECT_EQ(row("r2").json.lastError, "falhou de novo");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM mail_rules WHERE id = 'missing'"), 0);

  // A row that no longer reads fails the whole write, before or after the good ones.
  arrange_unreadable("bad");
  // The successful write emptied the tally, so these two notes are all it holds now.
  tally.note("r1", 1, std::nullopt);
  tally.note("bad", 1, std::nullopt);
  ASSERT_FALSE(tally.write(connection));
  // The failed write returned before clearing the map, so the counts are still there for another
  // attempt.
  EXPECT_FALSE(tally.empty());
  // Still 14 and not 15: the note for r1 must not reach the table when the write as a whole fails.
  EXPECT_EQ(row("r1").json.processedCount, 14u);
}

TEST_F(RuleStoreTest, ConcurrentRunResultsLoseNoCount) {
  // Each call opens its own connection and has to read the count, add 1 and write it back. Because
  // the lock is taken before the read, the calls queue up; if two of them read the same count, one
  // addition would be lost.
  arrange(make_rule());
  constexpr int threads = 4;
  constexpr int runs = 25;
  std::vector<std::thread> workers;
  // Sized before the threads start and written by each at its own index, so the workers share no
  // element and need no lock.
  std::vector<std::string> errors(threads);
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      // A failure is kept as text and checked after the joins, which leaves the assertions to the
      // main thread.
      for (int i = 0; i < runs; ++i) {
        auto recorded = record_rule_run_result(db_path, "r1", 1, std::nullopt);
        if (!recorded)
          errors[t] = recorded.error();
      }
    });
  for (auto& worker : workers)
    worker.join();
  for (const auto& error : errors)
    EXPECT_EQ(error, "");
  // 4 threads with 25 runs each must give exactly 100.
  EXPECT_EQ(row("r1").json.processedCount, static_cast<std::uint64_t>(threads * runs));
  expect_in_step("r1");
}

TEST_F(RuleStoreTest, MigrationMarker) {
  // A fresh database has no marker row, which reads as false and not as an error.
  EXPECT_FALSE(*is_config_rules_migrated(db_path));
  ASSERT_TRUE(mark_config_rules_migrated(db_path));
  EXPECT_TRUE(*is_config_rules_migrated(db_path));
  // Marking twice must succeed, and the count below shows that the second call updated the row
  // instead of adding another.
  ASSERT_TRUE(mark_config_rules_migrated(db_path));
  EXPECT_TRUE(*is_config_rules_migrated(db_path));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_schema_meta"), 1);
}

} // namespace
} // namespace kalvo::db
