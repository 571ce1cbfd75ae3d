/*
 * Pins the JSON contract of the rule export, import request and import preview records. One sample
 * document is written, compared with literal text, and read back in compact, indented and array
 * form; the same text is then embedded in import requests. Tables of inputs fix the exact error
 * text for missing keys, wrong types and wrong array lengths, with "ok" standing for a successful
 * read. The preview records have no readers, so they are compared only with literal output. A
 * changed key name or key order in the document or the preview shows up here as a text difference.
 */
#include <string>
#include <vector>

#include "records/rule_transfer_records.h"
#include "records/testing/records_test_support.h"

namespace kalvo::records {
namespace {

using testing::expect_outcomes;
using testing::must_read_text;
using testing::must_read_value;
using testing::value_outcome;

// Holds two accounts, one with a rule whose condition and action lists are filled and one with no
// rules, so both a filled and an empty `rules` array pass through writing and reading.
RulesExportDocument sample_document() {
  MailRule rule;
  rule.id = "r1";
  rule.accountId = "acc-1";
  rule.name = "Chefe";
  rule.conditions = {{"from", "contains", "chefe@x.com"}};
  RuleAction move;
  move.id = "a1";
  move.actionType = "moveToFolder";
  move.targetFolderId = "Archive";
  move.targetFolderName = "Arquivo";
  rule.actions = {move};
  rule.lastRunAt = "2026-01-02T03:04:05+00:00";
  rule.processedCount = 12;
  rule.revision = 3;
  // Aggregate initialisation follows member order, so swapping two text members in the struct
  // would still compile and put values in the wrong place.
  return {std::string(kRulesExportFormat),
          kRulesExportSchemaVersion,
          "2026-01-02T03:04:05.120+00:00",
          "0.1.44",
          {{"acc-1", "ana@x.com", "Ana", {rule}}, {"acc-2", "bia@y.com", "Bia", {}}}};
}

TEST(RulesExportDocument, WrittenAndReadBack) {
  const RulesExportDocument document = sample_document();
  const std::string written = write_rules_export_document(document);
  // The rule is spliced in through to_compact_json, so this test fixes the layout around a rule
  // while the layout of MailRule itself stays out of it.
  const std::string prefix =
      R"({"format":"kalvo-rules","schemaVersion":1,"exportedAt":"2026-01-02T03:04:05.120+00:00",)"
      R"("appVersion":"0.1.44","accounts":[{"sourceAccountId":"acc-1","email":"ana@x.com",)"
      R"("displayName":"Ana","rules":[)" +
      to_compact_json(document.accounts[0].rules[0]) + "]}";
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // starts-with check; `written` is printed if it fails.
  EXPECT_EQ(written.rfind(prefix, 0), 0u) << written;
  EXPECT_EQ(written.substr(prefix.size()),
            R"(,{"sourceAccountId":"acc-2","email":"bia@y.com","displayName":"Bia","rules":[]}]})");

  // The interface reads its saved file and sends it back as a parsed value.
  EXPECT_EQ(must_read_value<RulesExportDocument>(written), document);
  // The saved file is the same document indented.
  EXPECT_EQ(must_read_text<RulesExportDocument>(to_pretty_json(document)), document);
  // The outer document is positional here, while the accounts inside are still objects: a reader
  // accepts either form at each level.
  const std::string as_array = R"(["kalvo-rules",1,"2026-01-02T03:04:05.120+00:00","0.1.44",)" +
                               to_compact_json(document.accounts) + "]";
  EXPECT_EQ(must_read_value<RulesExportDocument>(as_array), document);

  // Built around the text written above, this request leaves out both mapping lists and adds an
  // unknown key; the lists come out empty and the key is dropped.
  auto request = read_rules_import_request_value(*json::parse_value(
      R"({"document":)" + written + R"(,"conflictStrategy":" skip ","extra":1})"));
  // Has to be ASSERT: the lines below dereference `request`, which holds a value only when the
  // read succeeded.
  ASSERT_TRUE(request.ok()) << request.error();
  EXPECT_EQ(request->document, document);
  EXPECT_TRUE(request->accountMappings.empty() && request->folderMappings.empty());
  EXPECT_EQ(request->conflictStrategy, " skip ");
}

TEST(RulesExportDocument, ReadingErrors) {
  const std::string accounts = R"("accounts":[])";
  // Each row gives a label, the reader to run, the input and the expected outcome. Errors from
  // nested records surface without a path: a rule without a name inside an account gives just
  // "missing field `name`".
  expect_outcomes({
      {"no app version", value_outcome<RulesExportDocument>,
       R"({"format":"kalvo-rules","schemaVersion":1,"exportedAt":"t",)" + accounts + "}",
       "missing field `appVersion`"},
      {"no export time", value_outcome<RulesExportDocument>,
       R"({"format":"kalvo-rules","schemaVersion":1,"appVersion":"v",)" + accounts + "}",
       "missing field `exportedAt`"},
      {"neither format nor version", value_outcome<RulesExportDocument>,
       R"({"exportedAt":"t","appVersion":"v",)" + accounts + "}", "missing field `format`"},
      {"no accounts", value_outcome<RulesExportDocument>,
       R"({"format":"f","schemaVersion":1,"exportedAt":"t","appVersion":"v"})",
       "missing field `accounts`"},
      {"version 2 reads", value_outcome<RulesExportDocument>,
       R"({"format":"f","schemaVersion":2,"exportedAt":"t","appVersion":"v",)" + accounts + "}",
       "ok"},
      {"version -1", value_outcome<RulesExportDocument>,
       R"({"format":"f","schemaVersion":-1,"exportedAt":"t","appVersion":"v",)" + accounts + "}",
       "invalid value: integer `-1`, expected u32"},
      {"version 1.0", value_outcome<RulesExportDocument>,
       R"({"format":"f","schemaVersion":1.0,"exportedAt":"t","appVersion":"v",)" + accounts + "}",
       "invalid type: floating point `1.0`, expected u32"},
      {"extra keys dropped", value_outcome<RulesExportDocument>,
       R"({"format":"f","schemaVersion":1,"exportedAt":"t","appVersion":"v","x":{},)"
       R"("accounts":[{"sourceAccountId":"s","email":"e","displayName":"d","rules":[],"y":1}]})",
       "ok"},
      {"block as number", value_outcome<RulesExportDocument>,
       R"({"format":"f","schemaVersion":1,"exportedAt":"t","appVersion":"v","accounts":[1]})",
       "invalid type: integer `1`, expected struct RulesExportAccount"},
      {"block without rules", value_outcome<RulesExportDocument>,
       R"({"format":"f","schemaVersion":1,"exportedAt":"t","appVersion":"v",)"
       R"("accounts":[{"sourceAccountId":"s","email":"e","displayName":"d"}]})",
       "missing field `rules`"},
      {"a rule without name", value_outcome<RulesExportDocument>,
       R"(["f",1,"t","v",[["s","e","d",[{"id":"r"}]]]])", "missing field `name`"},
      {"three elements", value_outcome<RulesExportDocument>, R"(["kalvo-rules",1,"t"])",
       "invalid length 3, expected struct RulesExportDocument with 5 elements"},
      {"six elements", value_outcome<RulesExportDocument>, R"(["f",1,"t","v",[],1])",
       "invalid length 6, expected fewer elements in array"},
      {"block of three elements", value_outcome<RulesExportAccount>, R"(["s","e","d"])",
       "invalid length 3, expected struct RulesExportAccount with 4 elements"},
  });
}

TEST(RulesTransferRequests, DefaultsAndArrayForms) {
  // No key, an empty list and an empty array form all mean the same: export every account.
  for (const char* text : {"{}", R"({"accountIds":[]})", "[]"})
    EXPECT_TRUE(must_read_value<RulesExportRequest>(text).accountIds.empty()) << text;
  // The outer brackets are the record in array form, the inner ones its single field. Three ids
  // come back, so nothing is sorted or merged.
  EXPECT_EQ(must_read_value<RulesExportRequest>(R"([["b","a","b"]])").accountIds,
            (std::vector<std::string>{"b", "a", "b"}));

  const std::string document = to_compact_json(sample_document());
  // Too few and too many elements report differently: a short array names the record and its full
  // size, a long one says only "expected fewer elements in array" with the actual count. For
  // `[document,[],[],"replace",1]` that is 5. In the folder mapping row, a positional and a keyed
  // entry pass before the third stops the read.
  expect_outcomes({
      {"export: two elements", value_outcome<RulesExportRequest>, R"([[],[]])",
       "invalid length 2, expected fewer elements in array"},
      {"export: ids null", value_outcome<RulesExportRequest>, R"({"accountIds":null})",
       "invalid type: null, expected a sequence"},
      {"export: a string", value_outcome<RulesExportRequest>, R"("all")",
       "invalid type: string \"all\", expected struct RulesExportRequest"},
      {"import: no strategy", value_outcome<RulesImportRequest>, R"({"document":)" + document + "}",
       "missing field `conflictStrategy`"},
      {"import: document as text", value_outcome<RulesImportRequest>,
       R"({"document":"x","conflictStrategy":"skip"})",
       "invalid type: string \"x\", expected struct RulesExportDocument"},
      {"import: third folder mapping incomplete", value_outcome<RulesImportRequest>,
       R"({"document":)" + document +
           R"(,"conflictStrategy":"skip","folderMappings":[["s","f","t","n"],)"
           R"({"sourceAccountId":"s","sourceFolderId":"f","targetFolderId":"t","targetFolderName":"n"},)"
           R"({"sourceAccountId":"s","sourceFolderId":"f","targetFolderId":"t"}]})",
       "missing field `targetFolderName`"},
      {"import: account mapping as number", value_outcome<RulesImportRequest>,
       R"({"document":)" + document + R"(,"conflictStrategy":"skip","accountMappings":[2]})",
       "invalid type: integer `2`, expected struct RuleImportMapping"},
      {"import: empty array", value_outcome<RulesImportRequest>, "[]",
       "invalid length 0, expected struct RulesImportRequest with 4 elements"},
      {"import: one element", value_outcome<RulesImportRequest>, "[" + document + "]",
       "invalid length 3, expected struct RulesImportRequest with 4 elements"},
      {"import: two elements", value_outcome<RulesImportRequest>, "[" + document + ",[]]",
       "invalid length 3, expected struct RulesImportRequest with 4 elements"},
      {"import: three elements", value_outcome<RulesImportRequest>, "[" + document + ",[],[]]",
       "invalid length 3, expected struct RulesImportRequest with 4 elements"},
      {"import: four elements", value_outcome<RulesImportRequest>,
       "[" + document + R"(,[["s","t"]],[],"replace"])", "ok"},
      {"import: five elements", value_outcome<RulesImportRequest>,
       "[" + document + R"(,[],[],"replace",1])",
       "invalid length 5, expected fewer elements in array"},
      {"account mapping: empty", value_outcome<RuleImportMapping>, "[]",
       "invalid length 0, expected struct RuleImportMapping with 2 elements"},
      {"account mapping: no target", value_outcome<RuleImportMapping>, R"({"sourceAccountId":"s"})",
       "missing field `targetAccountId`"},
      {"folder mapping: three", value_outcome<RuleFolderMapping>, R"(["a","b","c"])",
       "invalid length 3, expected struct RuleFolderMapping with 4 elements"},
  });
  // One list mixes a positional and a keyed entry, both for source "s". Reading keeps the pair in
  // order and leaves the choice between them to the user of the list.
  const auto mapped = must_read_value<RulesImportRequest>(
      "[" + document + R"(,[["s","t"],{"sourceAccountId":"s","targetAccountId":"u"}],[],"skip"])");
  EXPECT_EQ(mapped.accountMappings,
            (std::vector<RuleImportMapping>{{"s", "t"}, {"s", "u"}})); // the later one decides
}

TEST(RulesImportPreview, GoldenCompactForms) {
  // Only `error` is set: the remaining values are the struct's defaults, and the four lists are
  // written as `[]` and not left out.
  RulesImportPreview invalid;
  // The "ã" has to come out as plain UTF-8, not as a numeric escape.
  invalid.error = "O arquivo não usa o formato kalvo-rules.";
  EXPECT_EQ(write_rules_import_preview(invalid),
            R"({"valid":false,"accounts":[],"rules":[],"missingFolders":[],"conflicts":[],)"
            R"("error":"O arquivo não usa o formato kalvo-rules."})");

  RulesImportPreview preview;
  preview.valid = true;
  preview.accounts = {{"acc-1", "ana@x.com", std::nullopt, 1}};
  // The quotes around the folder name test escaping: the string holds a bare quote, and the raw
  // literal below expects a backslash before it.
  preview.rules = {{"r1",
                    "Chefe",
                    "warning",
                    {"Mapeie a conta de destino.", "Mapeie a pasta de destino \"Arquivo\"."}}};
  preview.missingFolders = {{"acc-1", "Archive", "Arquivo"}};
  preview.conflicts = {{"r1", "r9", "Chefe"}};
  EXPECT_EQ(write_rules_import_preview(preview),
            R"({"valid":true,"accounts":[{"sourceAccountId":"acc-1","sourceEmail":"ana@x.com",)"
            R"("suggestedTargetAccountId":null,"ruleCount":1}],"rules":[{"sourceRuleId":"r1",)"
            R"("name":"Chefe","status":"warning","warnings":["Mapeie a conta de destino.",)"
            R"("Mapeie a pasta de destino \"Arquivo\"."]}],"missingFolders":[{"sourceAccountId":)"
            R"("acc-1","folderId":"Archive","folderName":"Arquivo"}],"conflicts":[{"sourceRuleId":)"
            R"("r1","existingRuleId":"r9","name":"Chefe"}],"error":null})");
}

} // namespace
} // namespace kalvo::records
