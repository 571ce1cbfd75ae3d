/*
 * Pins how the rules preview is read from text and written back. The first test runs failing and
 * accepted inputs through the text path, then reads documents like the script's; the second fixes
 * the compact form and reads it back.
 */
#include "records/outlook_records.h"

#include "records/testing/records_test_support.h"

namespace kalvo::records {
namespace {

using testing::expect_outcomes;
using testing::must_read_text;
using testing::text_outcome;

TEST(OutlookRulesPreview, ReadsThePrintedDocument) {
  // Each row holds a label, the reader, the input and either "ok" or the exact error. Columns
  // count from 1 and point at where the reader stopped: a missing field is reported at the closing
  // brace of its own object, so `reasons` gives column 70, the inner brace, and not the end of the
  // text.
  expect_outcomes({
      {"no availability", text_outcome<OutlookRulesPreview>, R"({"profileConfigured":true})",
       "missing field `available` at line 1 column 26"},
      {"one value", text_outcome<OutlookRulesPreview>, "[true]",
       "invalid length 1, expected struct OutlookRulesPreview with 6 elements at line 1 column 6"},
      {"empty array", text_outcome<OutlookRulesPreview>, "[]",
       "invalid length 0, expected struct OutlookRulesPreview with 6 elements at line 1 column 2"},
      {"two values", text_outcome<OutlookRulesPreview>, "[true,false]", "ok"},
      {"unsupported entry without reasons", text_outcome<OutlookRulesPreview>,
       R"({"available":true,"profileConfigured":true,"unsupported":[{"name":"R"}]})",
       "missing field `reasons` at line 1 column 70"},
      {"unsupported entry of one value", text_outcome<OutlookUnsupportedRule>, R"(["R"])",
       "invalid length 1, expected struct OutlookUnsupportedRule with 2 elements at line 1 column "
       "5"},
      {"rules null", text_outcome<OutlookRulesPreview>,
       R"({"available":true,"profileConfigured":true,"rules":null})",
       "invalid type: null, expected a sequence at line 1 column 55"},
      {"a bad rule fails the preview", text_outcome<OutlookRulesPreview>,
       R"({"available":true,"profileConfigured":true,"rules":[{"id":"r"}]})",
       "missing field `name` at line 1 column 62"},
      {"text after the document", text_outcome<OutlookRulesPreview>,
       R"({"available":false,"profileConfigured":false} Aviso)",
       "trailing characters at line 1 column 47"},
  });

  // Leaves out every defaulted key, so equality with a fresh struct shows that they keep their
  // initial values.
  const auto minimal =
      must_read_text<OutlookRulesPreview>(R"({"available":false,"profileConfigured":false})");
  EXPECT_EQ(minimal, OutlookRulesPreview{});

  // The trailing line break is accepted as whitespace, unlike the word after the document in the
  // last row above.
  const auto failed = must_read_text<OutlookRulesPreview>(
      "{\"available\":false,\"profileConfigured\":false,\"rules\":[],\"warnings\":[],"
      "\"unsupported\":[],\"error\":\"Outlook Classic não está instalado.\"}\r\n");
  EXPECT_EQ(failed.error, "Outlook Classic não está instalado.");

  // What the script prints: conditions carry an "id", actions four fewer target keys.
  const auto printed = must_read_text<OutlookRulesPreview>(
      R"({"available":true,"profileConfigured":true,"rules":[{"id":"o1","accountId":"",)"
      R"("name":"Chefe","enabled":false,"order":1,"matchMode":"all","conditions":[{"id":"c1",)"
      R"("field":"from","operator":"contains","value":"chefe@x"}],"exceptions":[],"actions":[)"
      R"({"id":"a1","order":0,"actionType":"moveToFolder","targetFolderId":"Inbox\\Chefe",)"
      R"("targetFolderName":"Chefe","forwardTo":null,"category":null}],"stopProcessing":true,)"
      R"("lastRunAt":null,"processedCount":0,"lastError":"Condição sem equivalente.",)"
      R"("revision":1}],"warnings":[],"unsupported":[{"name":"Chefe","reasons":)"
      R"(["Condição sem equivalente."]}],"error":null})");
  // Must stop the test on failure, because the lines below index into `rules`.
  ASSERT_EQ(printed.rules.size(), 1u);
  // The extra "id" neither fails the read nor reaches the condition.
  EXPECT_EQ(printed.rules[0].conditions[0], (RuleCondition{"from", "contains", "chefe@x"}));
  const RuleAction& action = printed.rules[0].actions[0];
  // The JSON escape `\\` in the raw string decodes to a single backslash, the same as in this
  // ordinary literal.
  EXPECT_EQ(action.targetFolderId, "Inbox\\Chefe");
  // Two ways to be unset: the first two keys are absent, `forwardTo` is an explicit null.
  EXPECT_FALSE(action.targetRemoteId || action.targetProvider || action.forwardTo);
  // "Chefe" also stands in `rules`; reading does not compare the two lists.
  EXPECT_EQ(printed.unsupported,
            (std::vector<OutlookUnsupportedRule>{{"Chefe", {"Condição sem equivalente."}}}));
}

TEST(OutlookRulesPreview, WritesEveryKeyAndReadsBack) {
  // Empty lists are written as `[]` and the unset error as null, so no key is dropped.
  EXPECT_EQ(write_outlook_rules_preview(OutlookRulesPreview{}),
            R"({"available":false,"profileConfigured":false,"rules":[],"warnings":[],)"
            R"("unsupported":[],"error":null})");
  OutlookRulesPreview preview;
  preview.available = preview.profileConfigured = true;
  MailRule rule;
  rule.id = "o1";
  rule.name = "R";
  preview.rules = {rule};
  preview.warnings = {"w"};
  preview.unsupported = {{"R", {"a", "b"}}};
  const std::string written = write_outlook_rules_preview(preview);
  // Checks only the tail, which leaves the text of the nested MailRule open; the read below covers
  // it.
  EXPECT_NE(written.find(R"("unsupported":[{"name":"R","reasons":["a","b"]}],"error":null})"),
            std::string::npos);
  // Full equality also covers the rule members left at their defaults.
  EXPECT_EQ(must_read_text<OutlookRulesPreview>(written), preview);
}

} // namespace
} // namespace kalvo::records
