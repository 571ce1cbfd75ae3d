// The rules export document and its import preview over the real "config.json": what the export
// writes, and what the preview says about a document, without any server.

#include "modules/rule_actions/rules_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "modules/rule_actions/testing/rule_config_fixture.h"
#include "tests/support/clock.h"

namespace kalvo::rule_actions {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::folder_action;
using testing::imap_account;
using ::testing::IsEmpty;
using testing::rule_of;

// Gives 2026-01-02 03:04:05 UTC plus the fraction, so `at(120ms)` is 03:04:05.120.
common::SystemTime at(std::chrono::nanoseconds fraction) {
  return common::SystemTime(
      std::chrono::sys_days(std::chrono::year(2026) / 1 / 2).time_since_epoch() + 3h + 4min + 5s +
      fraction);
}

// Lets an action's folder name differ from its folder id, so that a match by name can be told from
// a match by id.
records::RuleAction with_name(records::RuleAction action, std::string name) {
  action.targetFolderName = std::move(name);
  return action;
}

// The values are positional: validity first, the four lists, then the absent error. A change in
// the record's field order must be followed here. With no arguments it is the preview of a
// document without accounts.
records::RulesImportPreview
valid_preview(std::vector<records::RulesImportAccountPreview> accounts = {},
              std::vector<records::RulesImportRulePreview> rules = {},
              std::vector<records::RulesImportMissingFolder> missing = {},
              std::vector<records::RulesImportConflict> conflicts = {}) {
  return records::RulesImportPreview{
      true,        std::move(accounts), std::move(rules), std::move(missing), std::move(conflicts),
      std::nullopt};
}

records::RuleAction forward_to(std::string address) {
  records::RuleAction action;
  action.id = "f1";
  action.actionType = "forward";
  // The address is kept as given, spaces included, because one case expects the preview to trim
  // it.
  action.forwardTo = std::move(address);
  return action;
}

// GoogleTest builds a new object for each test, so each starts from the same saved configuration:
// two accounts that share an address, with one rule each, and a third with none.
class RulesDocumentTest : public ::testing::Test {
protected:
  RulesDocumentTest() {
    auto first = imap_account("conta-1");
    first.displayName = "Ana";
    // The second folder has an id unlike its name, which the cases on matching by name depend on.
    first.folders = {{"Projetos", "Projetos", "custom", 0}, {"x", "Arquivo", "custom", 0}};
    auto twin = imap_account("conta-2");
    twin.email = first.email; // the same address: the first account is suggested
    auto rule = rule_of("r1", "conta-1", {folder_action("a1", "moveToFolder", "Projetos")});
    // These values mark the rule as one with a past, so an export that reset its state or
    // statistics would show up in the comparisons.
    rule.enabled = false;
    rule.lastError = "falha antiga";
    rule.processedCount = 4;
    rule.revision = 3;
    // "r0" is saved first although it belongs to the second account, so the order of the rules
    // differs from that of the accounts.
    f.save_config({first, twin, imap_account("sem-regras")},
                  {rule_of("r0", "conta-2", {forward_to("x@example.net")}), rule});
  }

  // A fatal assertion cannot be used in a function that returns a value, so a failed load is
  // recorded and an empty configuration returned.
  records::AppConfig config() {
    auto loaded = settings::load_app_config(f.settings);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : records::AppConfig{};
  }

  testing::RuleConfigFixture f;
  // Stands still until a test sets it, which makes the export's time stamp predictable.
  test_support::FixedClock clock{at(0ns)};
};

TEST_F(RulesDocumentTest, ExportsTheAskedAccountsInConfigurationOrder) {
  // The expected rules come from the fixture's stored list, so whole records are compared rather
  // than chosen fields.
  const auto stored = f.stored_rules();
  struct Case {
    std::string name;
    std::vector<std::string> ids;
    std::vector<std::string> accounts;
  };
  // The second case asks for "sem-regras" twice and ahead of "conta-1", yet expects "conta-1"
  // first and "sem-regras" once.
  const std::vector<Case> cases = {
      {"all accounts when none is asked for", {}, {"conta-1", "conta-2", "sem-regras"}},
      {"configuration order, repeats and unknown ids ignored",
       {"sem-regras", "nenhuma", "conta-1", "sem-regras"},
       {"conta-1", "sem-regras"}},
      {"only unknown ids", {"nenhuma"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = export_mail_rules(f.settings, clock, {.accountIds = c.ids});
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->format, "kalvo-rules");
    EXPECT_EQ(document->schemaVersion, 1u);
    // Written as a literal, so it has to change together with `kAppVersion`.
    EXPECT_EQ(document->appVersion, "0.1.44");
    std::vector<std::string> ids;
    for (const auto& block : document->accounts) {
      ids.push_back(block.sourceAccountId);
      std::vector<records::MailRule> expected;
      // The filter keeps the stored order, so the comparison covers the order of the rules within
      // a block too.
      for (const auto& rule : stored)
        if (rule.accountId == block.sourceAccountId)
          expected.push_back(rule);
      EXPECT_EQ(block.rules, expected); // whole, statistics and lastError included
    }
    EXPECT_EQ(ids, c.accounts);
  }
  // A default request holds no ids, so all three accounts come back and the fixed indexes below
  // are in range: 0 is "conta-1" and 2 is "sem-regras".
  auto all = export_mail_rules(f.settings, clock, {});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->accounts[0].displayName, "Ana");
  EXPECT_EQ(all->accounts[0].rules[0].lastError, "falha antiga");
  EXPECT_EQ(all->accounts[0].rules[0].processedCount, 4u);
  EXPECT_THAT(all->accounts[2].rules, IsEmpty());
}

TEST_F(RulesDocumentTest, StampsTheClocksTimeWithTheFractionItNeeds) {
  struct Case {
    std::chrono::nanoseconds fraction;
    std::string text;
  };
  // The fraction is written with none, three, six or nine digits, the shortest of these that loses
  // nothing: 120ms gives ".120", not ".12".
  const std::vector<Case> cases = {
      {0ns, "2026-01-02T03:04:05+00:00"},
      {120ms, "2026-01-02T03:04:05.120+00:00"},
      {123456us, "2026-01-02T03:04:05.123456+00:00"},
      {123456789ns, "2026-01-02T03:04:05.123456789+00:00"},
  };
  for (const Case& c : cases) {
    // The export asks the clock on each call, so setting it before the call is enough.
    clock.set(at(c.fraction));
    auto document = export_mail_rules(f.settings, clock, {});
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->exportedAt, c.text);
  }
}

// Whole previews are compared, so a warning, missing folder or conflict that a case does not list
// fails it.
TEST_F(RulesDocumentTest, PreviewsADocumentAgainstTheConfiguration) {
  const auto conf = config();
  // Fills in a correct format and version; the cases that need a wrong one overwrite it after the
  // table is built.
  auto valid = [](std::vector<records::RulesExportAccount> accounts) {
    return records::RulesExportDocument{"kalvo-rules", 1, "2026-01-02T03:04:05+00:00", "0.1.44",
                                        std::move(accounts)};
  };
  // The source id "origem" names no configured account, so a suggested target can only come from
  // the address.
  auto block = [](std::string email, std::vector<records::MailRule> rules) {
    return records::RulesExportAccount{"origem", std::move(email), "Origem", std::move(rules)};
  };
  const std::string mail = "conta-1@example.com";
  // Neither a folder id nor a name is set, which is why the expected warning has empty quotes and
  // the missing folder two empty strings.
  records::RuleAction bare_move;
  bare_move.id = "m";
  bare_move.actionType = "moveToFolder";
  auto named_rule = rule_of("novo", "origem", {folder_action("a1", "moveToFolder", "Projetos")});
  // With the new id "novo", the collision with "r1" can come only from the name, once trimmed and
  // compared ignoring case.
  named_rule.name = "  REGRA R1 ";

  struct Case {
    std::string name;
    records::RulesExportDocument document;
    records::RulesImportPreview expected;
  };
  const auto invalid_format = make_invalid_import_preview(kRulesFormatInvalidText);
  // The first four documents start out correct and are spoiled by index below, so a case put among
  // or before them means changing those indexes. In the folder case "Projetos" matches by id and
  // "Arquivo" by name, while "arquivo" and the bare action are reported.
  std::vector<Case> cases = {
      {"a format with a leading space", valid({}), invalid_format},
      {"a format in capitals", valid({}), invalid_format},
      {"a wrong format and version report the format", valid({}), invalid_format},
      {"version 2", valid({}), make_invalid_import_preview(kRulesSchemaInvalidText)},
      {"no accounts", valid({}), valid_preview()},
      {"an e-mail in other case suggests the first such account; folders by id or exact name",
       valid({block("CONTA-1@Example.com",
                    {rule_of("r1", "origem",
                             {folder_action("a1", "moveToFolder", "Projetos"),
                              with_name(folder_action("a2", "copyToFolder", "y"), "Arquivo"),
                              with_name(folder_action("a3", "copyToFolder", "z"), "arquivo"),
                              bare_move})})}),
       valid_preview(
           {{"origem", "CONTA-1@Example.com", "conta-1", 1}},
           {{"r1",
             "Regra r1",
             "warning",
             {"Mapeie a pasta de destino \"arquivo\".", "Mapeie a pasta de destino \"\"."}}},
           {{"origem", "z", "arquivo"}, {"origem", "", ""}}, {{"r1", "r1", "Regra r1"}})},
      {"surrounding spaces suggest nothing; each folder action is its own entry",
       valid({block(" " + mail, {rule_of("r1", "origem",
                                         {folder_action("a1", "moveToFolder", "Projetos"),
                                          folder_action("a2", "copyToFolder", "Projetos")})})}),
       valid_preview({{"origem", " " + mail, std::nullopt, 1}},
                     {{"r1",
                       "Regra r1",
                       "warning",
                       {"Mapeie a conta de destino.", "Mapeie a pasta de destino \"Projetos\".",
                        "Mapeie a pasta de destino \"Projetos\"."}}},
                     {{"origem", "Projetos", "Projetos"}, {"origem", "Projetos", "Projetos"}}, {})},
      {"a conflict by name keeps the status ready; a forward is flagged",
       valid({block(mail,
                    {named_rule, rule_of("r0", "origem", {forward_to("  fora@example.net ")})})}),
       valid_preview(
           {{"origem", mail, "conta-1", 2}},
           {{"novo", "  REGRA R1 ", "ready", {}},
            {"r0",
             "Regra r0",
             "warning",
             {"Esta regra encaminha e-mails automaticamente para fora@example.net. Revise "
              "antes de importar."}}},
           {}, {{"novo", "r1", "  REGRA R1 "}})},
  };
  cases[0].document.format = " kalvo-rules";
  cases[1].document.format = "KALVO-RULES";
  cases[2].document.format = "rules";
  // This document has both tags wrong, and its expected text shows that the format is tested
  // first.
  cases[2].document.schemaVersion = 2;
  cases[3].document.schemaVersion = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_rules_document(c.document, conf), c.expected);
  }

  // The file's bytes are taken before the command and compared after it, to show that a preview
  // leaves "config.json" as it was.
  const std::string bytes = f.config_bytes();
  // Uses whichever case is last, at present the one with a conflict and a forward; a case appended
  // to the table would take its place here.
  auto previewed = preview_mail_rules_import(f.settings, cases.back().document);
  ASSERT_TRUE(previewed) << previewed.error();
  EXPECT_EQ(*previewed, cases.back().expected);
  EXPECT_EQ(f.config_bytes(), bytes);
}

} // namespace
} // namespace kalvo::rule_actions
