/*
 * Compares the JSON text written for mail and rule results, character by character, with expected
 * strings. Since these are plain text comparisons, a changed member order, an added blank or a
 * null turned into an absent key makes a test fail. Records with nested parts take the expected
 * text of a part from that part's own writer, so a changed default there need not be repeated
 * here. The OAuth view is the exception: it is first derived from stored settings and then
 * written.
 */
#include <string>
#include <vector>

#include "records/mail_results.h"
#include "records/rule_results.h"
#include "records/testing/records_test_support.h"

namespace kalvo::records {
namespace {

// Fields not set here keep their defaults, which lets the expected text show how these are
// written: `body` and `category` as null, the flags as false and the copy address as an empty
// text. The subject has a tab and quotation marks so that escaping is covered.
CachedMessage sample_message() {
  CachedMessage m;
  m.id = "acc:inbox:42";
  m.accountId = "acc";
  m.folder = "inbox";
  m.fromAddr = "Ana <ana@x.com>";
  m.toAddr = "eu@x.com";
  m.subject = "Relatório\t\"final\"";
  m.bodyPreview = "Segue";
  m.receivedAt = "2026-01-02T03:04:05+00:00";
  return m;
}

TEST(MailResults, GoldenCompactForms) {
  const CachedMessage message = sample_message();
  // In a raw literal `\t` and `\"` are two characters each, which is how the escaped subject has
  // to look in the output.
  const std::string message_json =
      R"({"id":"acc:inbox:42","accountId":"acc","folder":"inbox","fromAddr":"Ana <ana@x.com>",)"
      R"("toAddr":"eu@x.com","ccAddr":"","subject":"Relatório\t\"final\"","bodyPreview":"Segue",)"
      R"("body":null,"rawHeaders":"","receivedAt":"2026-01-02T03:04:05+00:00","isRead":false,)"
      R"("isImportant":false,"category":null,"hasAttachments":false})";
  EXPECT_EQ(write_cached_message_reply(message), message_json);
  std::string payload;
  // This writer fills a string passed in by the caller, while the reply writer returns one.
  write_cached_message(payload, message);
  EXPECT_EQ(payload, message_json); // the event payload is the same text
  EXPECT_EQ(write_cached_message_list({}), "[]");
  EXPECT_EQ(write_cached_message_list({message, message}),
            "[" + message_json + "," + message_json + "]");

  // The size is 2^64 - 1, the largest value of 64 bits. It must appear as plain digits, since a
  // detour through floating point would round it.
  const CachedAttachment attachment{
      "acc:inbox:42::imap-part:2", "acc:inbox:42",        "a.pdf",
      "application/pdf",           18446744073709551615u, std::nullopt};
  const std::string attachment_json =
      R"({"id":"acc:inbox:42::imap-part:2","messageId":"acc:inbox:42","fileName":"a.pdf",)"
      R"("mimeType":"application/pdf","sizeBytes":18446744073709551615,"cachedPath":null})";
  EXPECT_EQ(write_cached_attachment(attachment), attachment_json);
  EXPECT_EQ(write_cached_attachment_list({}), "[]");
  EXPECT_EQ(write_cached_attachment_list({attachment}), "[" + attachment_json + "]");

  EXPECT_EQ(write_attachment_download_result({{}, "Anexos baixados para a pasta local do Kalvo."}),
            R"({"attachments":[],"message":"Anexos baixados para a pasta local do Kalvo."})");

  EXPECT_EQ(write_connection_test_result({true, "IMAP conectado. * OK", 0}),
            R"({"ok":true,"detail":"IMAP conectado. * OK","latencyMs":0})");
  // The cast comes before the multiplication, which would otherwise wrap around in 64 bits. The
  // result, 18446744073709551615000 + 1005 = 18446744073709551616005, needs more than 64 bits to
  // be written.
  const uint128 beyond_64_bits = static_cast<uint128>(18446744073709551615u) * 1000 + 1005;
  EXPECT_EQ(write_connection_test_result({true, "", beyond_64_bits}),
            R"({"ok":true,"detail":"","latencyMs":18446744073709551616005})");
  // All bits set gives 2^128 - 1, whose 39 digits are the longest number this field can produce.
  const uint128 largest = ~static_cast<uint128>(0);
  EXPECT_EQ(write_connection_test_result({true, "", largest}),
            R"({"ok":true,"detail":"","latencyMs":340282366920938463463374607431768211455})");

  EXPECT_EQ(write_send_email_result({"sent:acc:u", "2026-01-02T03:04:05+00:00", {}, "m"}),
            R"({"messageId":"sent:acc:u","sentAt":"2026-01-02T03:04:05+00:00","recipients":[],)"
            R"("message":"m"})");
  EXPECT_EQ(write_send_email_result({"s", "t", {"a@x", "b@x"}, "m"}),
            R"({"messageId":"s","sentAt":"t","recipients":["a@x","b@x"],"message":"m"})");

  // The configuration is embedded as an object, not as quoted text. The next check ties the reply
  // writer to the general compact form, so the two cannot drift apart unnoticed.
  EXPECT_EQ(write_initialize_app_result({"/d", "/d/config.json", "/d/cache.sqlite", AppConfig{}}),
            R"({"dataDir":"/d","configPath":"/d/config.json","databasePath":"/d/cache.sqlite",)"
            R"("config":)" +
                write_app_config_reply(AppConfig{}) + "}");
  EXPECT_EQ(write_app_config_reply(AppConfig{}), to_compact_json(AppConfig{}));

  EXPECT_EQ(write_rendered_signature({"acc", std::nullopt, ""}),
            R"({"accountId":"acc","signatureId":null,"html":""})");
}

// A redirect address made of blanks counts as absent and is replaced by the local callback.
// `configured` is true in the second case although `enabled` is false, and false in the third,
// whose client id is blank although `enabled` is true; the two flags are independent.
TEST(MailResults, OAuthSettingsViewNeverCarriesTheSecret) {
  struct Case {
    const char* name;
    GoogleOAuthConfig stored;
    std::string redirect;
    bool configured;
  };
  const std::string loopback = "http://127.0.0.1:17832/oauth/google/callback";
  const std::vector<Case> cases = {
      {"complete", {"id", "secret", "http://127.0.0.1:9/cb", true}, "http://127.0.0.1:9/cb", true},
      {"blank redirect", {"id", "secret", "  ", false}, loopback, true},
      {"blank client id", {"  ", "secret", "", true}, loopback, false},
  };
  for (const auto& c : cases) {
    const auto view = make_google_oauth_settings_view(c.stored, "/d/settings.json");
    EXPECT_EQ(view.clientId, c.stored.clientId) << c.name;
    EXPECT_EQ(view.clientSecret, "") << c.name;
    EXPECT_EQ(view.redirectUri, c.redirect) << c.name;
    EXPECT_EQ(view.enabled, c.stored.enabled) << c.name;
    EXPECT_EQ(view.configured, c.configured) << c.name;
    // The search is case-sensitive: the member name `clientSecret` has a capital S and does not
    // match, so a hit could come only from the stored value `secret`.
    EXPECT_EQ(write_google_oauth_settings_view(view).find("secret"), std::string::npos) << c.name;
  }
  // The secret's key stays in the text with an empty value, so a reader of the view finds the same
  // members whether or not a secret is stored.
  EXPECT_EQ(write_google_oauth_settings_view(
                make_google_oauth_settings_view({"id", "s", "", false}, "/d/settings.json")),
            R"({"clientId":"id","clientSecret":"",)"
            R"("redirectUri":"http://127.0.0.1:17832/oauth/google/callback","enabled":false,)"
            R"("settingsPath":"/d/settings.json","configured":true})");
}

TEST(RuleResults, GoldenCompactForms) {
  EXPECT_EQ(write_rule_run_progress({"run-1", 3, 3, 1, 0}),
            R"({"runId":"run-1","processed":3,"total":3,"matched":1,"errors":0})");
  // A run without a configuration writes `"config":null` and one without errors writes `[]`;
  // neither key is dropped.
  EXPECT_EQ(write_rule_run_result({"run-1", 0, 0, 0, 0, 0, true, {}, {}}),
            R"({"runId":"run-1","candidateCount":0,"processedCount":0,"matchedCount":0,)"
            R"("actionCount":0,"errorCount":0,"cancelled":true,"errors":[],"config":null})");
  const std::uint64_t max = 18446744073709551615u;
  // The error count is 25 while the list holds two texts: the writer takes both as given and does
  // not derive one from the other.
  EXPECT_EQ(write_rule_run_result({"r", max, max, 1, 2, 25, false, {"a", "b"}, {}}),
            R"({"runId":"r","candidateCount":18446744073709551615,)"
            R"("processedCount":18446744073709551615,"matchedCount":1,"actionCount":2,)"
            R"("errorCount":25,"cancelled":false,"errors":["a","b"],"config":null})");
  EXPECT_EQ(write_rule_run_preview({"p", 1000, 4, 2, true}),
            R"({"runId":"p","candidateCount":1000,"matchingCount":4,"destructiveCount":2,)"
            R"("capped":true})");

  EXPECT_EQ(write_rule_preview_match({"r1", "Regra", {}}),
            R"({"ruleId":"r1","ruleName":"Regra","actions":[]})");
  // The action's other fields keep their defaults, and its text comes from `write_rule_action`, so
  // this checks how actions are nested in a match and not what an action looks like.
  RuleAction action;
  action.id = "a1";
  action.actionType = "markRead";
  std::string action_json;
  write_rule_action(action_json, action);
  EXPECT_EQ(write_rule_preview_match_list({{"r1", "Regra", {action}}}),
            R"([{"ruleId":"r1","ruleName":"Regra","actions":[)" + action_json + "]}]");
  EXPECT_EQ(write_rule_preview_match_list({}), "[]");

  // The id is signed, and -1 is written as it is. Actions in a history entry are plain texts,
  // unlike the action objects of a preview match.
  const RuleHistoryEntry entry{-1,        "r1", "acc",       "m", "2026-01-02T03:04:05+00:00",
                               "success", {},   std::nullopt};
  const std::string entry_json =
      R"({"id":-1,"ruleId":"r1","accountId":"acc","messageId":"m",)"
      R"("executedAt":"2026-01-02T03:04:05+00:00","result":"success","actions":[],"error":null})";
  EXPECT_EQ(write_rule_history_entry(entry), entry_json);
  EXPECT_EQ(write_rule_history_entry_list({entry}), "[" + entry_json + "]");
  EXPECT_EQ(write_rule_history_entry_list({}), "[]");
  EXPECT_EQ(write_actions_json({"moveToFolder", "markRead"}), R"(["moveToFolder","markRead"])");
  EXPECT_EQ(write_actions_json({}), "[]");

  MailRule rule;
  rule.id = "r1";
  rule.name = "Mover";
  const std::string config_json = to_compact_json(AppConfig{});
  EXPECT_EQ(write_quick_rule_result({AppConfig{}, rule, false, "Esta regra já existe"}),
            R"({"config":)" + config_json + R"(,"rule":)" + to_compact_json(rule) +
                R"(,"created":false,"message":"Esta regra já existe"})");

  const RuleFolderOption folder{"acc",   "INBOX", "INBOX", "Caixa de entrada",
                                "INBOX", "gmail", "system"};
  const std::string folder_json =
      R"({"accountId":"acc","folderId":"INBOX","remoteId":"INBOX","name":"Caixa de entrada",)"
      R"("path":"INBOX","provider":"gmail","kind":"system"})";
  EXPECT_EQ(write_rule_folder_option(folder), folder_json);
  // The same folder is passed twice to show the comma between items; the writer keeps duplicates.
  EXPECT_EQ(write_rule_folder_option_list({folder, folder}),
            "[" + folder_json + "," + folder_json + "]");
  EXPECT_EQ(write_rule_folder_option_list({}), "[]");
  EXPECT_EQ(write_rule_destinations_result({AppConfig{}, {}}),
            R"({"config":)" + config_json + R"(,"folders":[]})");
}

} // namespace
} // namespace kalvo::records
