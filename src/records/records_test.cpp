/*
 * Checks the records through both reading paths and both writers, by comparing whole error texts,
 * field values and exact JSON output. Table-driven cases name a record type through text_outcome
 * or value_outcome, give a JSON text and state "ok" or the expected error; the text path adds a
 * line and column to its errors, the value path does not. Later tests read single records, look at
 * the defaults that fill absent keys, and write the records again. The round trip and golden tests
 * tie the two directions together: what the writers produce must read back equal, and the default
 * document must match stored files. The expected texts depend on the declaration order of the
 * fields, so reordering a record changes them.
 */
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/build_settings.h"
#include "records/config_records.h"
#include "records/testing/records_test_support.h"

namespace kalvo::records {
namespace {

using namespace testing;

// Binary mode keeps the bytes as they are stored, with no translation of line ends, because the
// golden comparison is exact. A file that cannot be opened gives an empty text here;
// with_build_manifest then finds no address in it and throws std::out_of_range.
std::string read_testdata(const std::string& name) {
  std::ifstream in(std::string(KALVO_RECORDS_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The golden files are written for the default update-manifest address of the build.
std::string with_build_manifest(std::string text) {
  // The address must occur in the text: find would otherwise return npos, and replace throws for a
  // position past the end. Only the first occurrence is replaced.
  const std::string golden = "https://updates.velto.com.br/update.json";
  text.replace(text.find(golden), golden.size(), common::kUpdateManifestUrl);
  return text;
}

// The member counter reaches the field limit and counts any wider struct as one past it, which the
// table check then names as too wide instead of as a table short of fields.
struct Members24 {
  int m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
      m21, m22, m23;
};
// Six members past the limit, not one: a count that simply went on would give 30 here, while the
// counter stops at 25. A struct of exactly 25 members could not tell the two apart.
struct Members30 {
  int m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15, m16, m17, m18, m19, m20,
      m21, m22, m23, m24, m25, m26, m27, m28, m29;
};
// Exactly at the limit the count is still the true one, so a record of 24 fields remains usable.
static_assert(detail::aggregate_member_count<Members24>() == kMaxFields);
static_assert(detail::aggregate_member_count<Members30>() == kMaxFields + 1);

// The columns count from 1 and follow a pattern. A wrong scalar is reported at its last character:
// in `{"port":70000}` the digits fill columns 9 to 13, so the error names 13. A missing key is
// reported at the closing brace of its own object, which is column 55 for the folder nested in an
// account. A repeated key is reported at the closing quote of its second occurrence. A list where
// a text belongs is reported one column before its bracket, and an empty text at column 0.
TEST(TextPath, FollowsTheReadingRulesWithPositions) {
  // An array with too many elements fails here as trailing characters at the surplus element,
  // since the text is read from left to right and its total length is not known at that point. The
  // value path has the whole array at hand and reports its length instead.
  expect_outcomes({
      {"empty object is the default document", text_outcome<AppConfig>, "{}", "ok"},
      {"required key missing", text_outcome<SignatureConfig>, "{}",
       "missing field `id` at line 1 column 2"},
      {"text after the record", text_outcome<AppConfig>, "{} x",
       "trailing characters at line 1 column 4"},
      {"empty text", text_outcome<AppConfig>, "", "EOF while parsing a value at line 1 column 0"},
      {"byte-order mark", text_outcome<AppConfig>, "\xEF\xBB\xBF{}",
       "expected value at line 1 column 1"},
      {"null record", text_outcome<SignatureConfig>, "null",
       "invalid type: null, expected struct SignatureConfig at line 1 column 4"},
      {"deep unknown member is skipped", text_outcome<SignatureConfig>,
       R"({"x":[[{"a":[1,{"b":null}],"c":"\u00e9"}]],"id":"s","accountId":"a","name":"n"})", "ok"},
      {"malformed unknown member", text_outcome<SignatureConfig>, R"({"x":[1,})",
       "expected value at line 1 column 9"},
      {"known key twice", text_outcome<SignatureConfig>,
       R"({"id":"a","id":"a","accountId":"b","name":"c"})",
       "duplicate field `id` at line 1 column 14"},
      {"unknown key twice", text_outcome<SignatureConfig>,
       R"({"z":1,"z":2,"id":"a","accountId":"b","name":"c"})", "ok"},
      {"first missing key in declaration order", text_outcome<SignatureConfig>,
       R"({"accountId":"a"})", "missing field `id` at line 1 column 17"},
      {"short array", text_outcome<SignatureConfig>, R"(["s1","a1"])",
       "invalid length 2, expected struct SignatureConfig with 14 elements at line 1 column 11"},
      {"array with the required elements", text_outcome<SignatureConfig>, R"(["s1","a1","Main"])",
       "ok"},
      {"port out of range", text_outcome<ServerSettings>, R"({"port":70000})",
       "invalid value: integer `70000`, expected u16 at line 1 column 13"},
      {"negative u32", text_outcome<MailFolder>,
       R"({"id":"i","name":"n","kind":"k","unreadCount":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 48"},
      {"fraction for i32", text_outcome<RuleAction>, R"({"actionType":"delete","order":1.5})",
       "invalid type: floating point `1.5`, expected i32 at line 1 column 34"},
      {"digits in a string for a port", text_outcome<ServerSettings>, R"({"port":"993"})",
       "invalid type: string \"993\", expected u16 at line 1 column 13"},
      {"null text", text_outcome<MailFolder>, R"({"id":null})",
       "invalid type: null, expected a string at line 1 column 10"},
      {"null list", text_outcome<MailRule>, R"({"id":"r","name":"n","conditions":null})",
       "invalid type: null, expected a sequence at line 1 column 38"},
      {"array for a text", text_outcome<MailFolder>, R"({"id":[1]})",
       "invalid type: sequence, expected a string at line 1 column 6"},
      {"extra array element", text_outcome<MailFolder>, R"(["a","b","kind",4,5])",
       "trailing characters at line 1 column 19"},
      {"comma before the closing bracket", text_outcome<MailFolder>, R"(["a","b","kind",4,])",
       "trailing comma at line 1 column 19"},
      {"comma after the last required element", text_outcome<SignatureConfig>,
       R"(["s1","a1","Main",])", "trailing comma at line 1 column 19"},
      {"error in a list element fails the document", text_outcome<AppConfig>,
       R"({"accounts":[{"id":"a","folders":[{"id":"f","name":"n"}]}]})",
       "missing field `kind` at line 1 column 55"},
      {"error position on a later line", text_outcome<AppConfig>,
       "{\n  \"sync\": {\n    \"runOnStartup\": 1\n  }\n}",
       "invalid type: integer `1`, expected a boolean at line 3 column 21"},
  });
}

// The nesting is 100000 levels deep so that skipping an unknown member cannot depend on a call per
// level, which would be likely to exhaust the stack. The required keys come after the deep member,
// so an "ok" also shows that reading resumed at the right place.
TEST(TextPath, SkipsUnknownMembersOfAnyDepth) {
  const std::string deep = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') +
                           R"(,"id":"s","accountId":"a","name":"n"})";
  EXPECT_EQ(text_outcome<SignatureConfig>(deep), "ok");
  // The prefix up to the colon takes 5 characters and the brackets 100000, so the text ends at
  // column 100005, the position that the error must name.
  const std::string unclosed = R"({"x":)" + std::string(100000, '[');
  EXPECT_EQ(text_outcome<SignatureConfig>(unclosed),
            "EOF while parsing a list at line 1 column 100005");
}

// A parsed object gives its members in key order, not in the order of the text. In the case with
// two bad members, "order" is written first, yet the error is about "enabled", which sorts before
// it. A wrong member also wins over a missing one: `{"name":1}` lacks `id` but fails on the type
// of `name`. The integer 18446744073709551616 is one past the largest u64 and arrives as a
// floating point number, so it fails by type, while 2147483648 for an i32 is still an integer and
// fails by range.
TEST(ValuePath, FollowsTheReadingRulesWithoutPositions) {
  expect_outcomes({
      {"empty object", value_outcome<MailRule>, "{}", "missing field `id`"},
      {"member error before missing field", value_outcome<MailRule>, R"({"name":1})",
       "invalid type: integer `1`, expected a string"},
      {"first bad member in key order", value_outcome<MailRule>,
       R"({"order":"x","enabled":"y","id":"r","name":"n"})",
       "invalid type: string \"y\", expected a boolean"},
      {"keys differ by case", value_outcome<MailRule>, R"({"ID":"r","name":"n"})",
       "missing field `id`"},
      {"short array", value_outcome<MailFolder>, R"(["a"])",
       "invalid length 1, expected struct MailFolder with 4 elements"},
      {"long array", value_outcome<MailFolder>, R"(["a","b","c",1,2])",
       "invalid length 5, expected fewer elements in array"},
      {"string for a record", value_outcome<MailRule>, R"("text")",
       "invalid type: string \"text\", expected struct MailRule"},
      {"null for a record", value_outcome<MailRule>, "null",
       "invalid type: null, expected struct MailRule"},
      {"port 70000", value_outcome<ServerSettings>, R"({"port":70000})",
       "invalid value: integer `70000`, expected u16"},
      {"port -1", value_outcome<ServerSettings>, R"({"port":-1})",
       "invalid value: integer `-1`, expected u16"},
      {"port 8080.0", value_outcome<ServerSettings>, R"({"port":8080.0})",
       "invalid type: floating point `8080.0`, expected u16"},
      {"port as text", value_outcome<ServerSettings>, R"({"port":"993"})",
       "invalid type: string \"993\", expected u16"},
      {"boolean as text", value_outcome<MailAccount>, R"({"id":"a","enabled":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"optional text as number", value_outcome<MailAccount>, R"({"id":"a","signatureId":5})",
       "invalid type: integer `5`, expected a string"},
      {"list as null", value_outcome<MailRule>, R"({"id":"r","name":"n","actions":null})",
       "invalid type: null, expected a sequence"},
      {"list element of the wrong kind", value_outcome<MailRule>,
       R"({"id":"r","name":"n","conditions":[{"field":"from"},3]})",
       "invalid type: integer `3`, expected struct RuleCondition"},
      {"alias and key together", value_outcome<RuleAction>,
       R"({"actionType":"moveToFolder","targetFolder":"A","targetFolderId":"B"})",
       "duplicate field `targetFolderId`"},
      {"section as null", value_outcome<AppConfig>, R"({"theme":null})",
       "invalid type: null, expected struct ThemeConfig"},
      {"u64 beyond 64 bits", value_outcome<GlobalSyncConfig>,
       R"({"defaultIntervalSeconds":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"i32 above its range", value_outcome<MailRule>,
       R"({"id":"r","name":"n","order":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {"i32 below its range", value_outcome<MailRule>,
       R"({"id":"r","name":"n","order":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32"},
  });
}

// For an array that is too short, the reported length is the index of the first required field it
// does not reach, not the number of its elements. MailRule requires the fields at 0 and 2, so
// `["r1"]` has one element but reports 2, the same as an array of two. RuleAction has defaults for
// its first two fields, so even an empty array reports 2. An array that is too long reports its
// real size on the value path, such as 13 for an account of 12 fields.
TEST(ArrayForm, ReportsThePositionOfTheFirstRequiredField) {
  expect_outcomes({
      {"rule with one element", value_outcome<MailRule>, R"(["r1"])",
       "invalid length 2, expected struct MailRule with 14 elements"},
      {"rule with two elements", value_outcome<MailRule>, R"(["r1","Regra"])",
       "invalid length 2, expected struct MailRule with 14 elements"},
      {"empty rule", value_outcome<MailRule>, "[]",
       "invalid length 0, expected struct MailRule with 14 elements"},
      {"empty action", value_outcome<RuleAction>, "[]",
       "invalid length 2, expected struct RuleAction with 11 elements"},
      {"empty condition", value_outcome<RuleCondition>, "[]",
       "invalid length 0, expected struct RuleCondition with 3 elements"},
      {"condition with four elements", value_outcome<RuleCondition>, R"(["a","b","c","d"])",
       "invalid length 4, expected fewer elements in array"},
      {"action with null id", value_outcome<RuleAction>, R"([null,0,"delete"])",
       "invalid type: null, expected a string"},
      {"empty account", value_outcome<MailAccount>, "[]",
       "invalid length 0, expected struct MailAccount with 12 elements"},
      {"account with thirteen elements", value_outcome<MailAccount>,
       R"(["a","","","manual",false,{},{},{},900,[],null,null,1])",
       "invalid length 13, expected fewer elements in array"},
      {"auth with seven elements", value_outcome<AuthSettings>,
       R"(["password","",null,null,null,null,null])",
       "invalid length 7, expected fewer elements in array"},
      {"text path too", text_outcome<MailRule>, R"(["r1"])",
       "invalid length 2, expected struct MailRule with 14 elements at line 1 column 6"},
      {"text path action", text_outcome<RuleAction>, "[]",
       "invalid length 2, expected struct RuleAction with 11 elements at line 1 column 2"},
  });
  // Three elements reach the required action type at index 2; the eight fields after it may be
  // left out and keep their member initializers.
  auto action = read_value<RuleAction>(*json::parse_value(R"(["",0,"delete"])"));
  ASSERT_TRUE(action.ok());
  EXPECT_EQ(action->actionType, "delete");
  // The host and the port fill the first two places, and the security, third in the table, falls
  // back to its default.
  auto server = read_value<ServerSettings>(*json::parse_value(R"(["imap.x",993])"));
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(server->port, 993);
  EXPECT_EQ(server->security, "sslTls");
}

// An absent section and an empty one are different. When the key is absent, the section keeps the
// value that AppConfig gives it; when the key is present, even as `{}` or `[]`, the section is
// read into a fresh record of its own type, whose initializers differ for the preset and for the
// start-up flag. So `{}` gives the flag false, `{"sync":{}}` gives true, and only an explicit
// false inside the section brings false back. Merging the two sets of defaults would change how
// existing documents read.
TEST(ConfigRecords, SectionDefaultsDifferFromKeyDefaultsInTwoPlaces) {
  struct Case {
    const char* text;
    std::string presetId;
    bool runOnStartup;
  };
  const Case cases[] = {
      {"{}", "velto", false},
      {"[]", "velto", false},
      {R"({"theme":{}})", "", false},
      {R"({"theme":[]})", "", false},
      {R"({"sync":{}})", "velto", true},
      {R"({"sync":[900]})", "velto", true},
      {R"({"sync":{"runOnStartup":false}})", "velto", false},
  };
  for (const auto& c : cases) {
    // Each text goes through both paths, because the two must agree on defaults and not only on
    // errors.
    for (const bool text_path : {true, false}) {
      auto config =
          text_path ? read_app_config(c.text) : read_value<AppConfig>(*json::parse_value(c.text));
      ASSERT_TRUE(config.ok()) << c.text << ": " << config.error();
      EXPECT_EQ(config->theme.presetId, c.presetId) << c.text;
      EXPECT_EQ(config->sync.runOnStartup, c.runOnStartup) << c.text;
      // These two values hold in every case of the table, so the difference between section and
      // key defaults stays limited to the two fields above.
      EXPECT_EQ(config->sync.defaultIntervalSeconds, 900u) << c.text;
      EXPECT_EQ(config->theme.customAppName, "Kalvo") << c.text;
    }
  }
  // In the array form the first element is the application name. The theme is not reached, so it
  // counts as absent and keeps the section default.
  auto named = read_app_config(R"(["Outro"])");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->appName, "Outro");
  EXPECT_EQ(named->theme.presetId, "velto");
}

TEST(ConfigRecords, GoogleOAuthSectionKeys) {
  // The document reads only "googleOauth"; "settings.json" reads both forms, writes "googleOAuth".
  auto config = read_app_config(R"({"googleOAuth":{"clientId":"x"}})");
  ASSERT_TRUE(config.ok());
  // Keys are compared with their case, so the other spelling is an unknown member here and is
  // skipped. Its client id is dropped without an error and the section keeps its default.
  EXPECT_EQ(config->googleOauth, default_google_oauth());

  auto missing = read_app_settings("{}");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->googleOAuth.enabled);
  EXPECT_EQ(missing->googleOAuth.clientId, common::kBuiltinGoogleClientId);

  // As with the sections of AppConfig, a present but empty object replaces the section default:
  // the built-in client id and the enabled flag do not carry over.
  auto empty = read_app_settings(R"({"googleOAuth":{}})");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->googleOAuth.enabled);
  EXPECT_EQ(empty->googleOAuth.clientId, "");

  // The keys missing from the section take the defaults of the section's own type, which include a
  // redirect address but leave it disabled.
  auto second_form = read_app_settings(R"({"googleOauth":{"clientId":"c"}})");
  ASSERT_TRUE(second_form.ok());
  EXPECT_EQ(second_form->googleOAuth.clientId, "c");
  EXPECT_EQ(second_form->googleOAuth.redirectUri, "http://127.0.0.1:17832/oauth/google/callback");
  EXPECT_FALSE(second_form->googleOAuth.enabled);

  // Both spellings fill one field, so having both is a duplicate in either order. The error names
  // the key that is written, even when the second spelling found is the alias. Column 31 is the
  // closing quote of the second key, as both keys have the same length.
  EXPECT_EQ(text_outcome<AppSettings>(R"({"googleOauth":{},"googleOAuth":{}})"),
            "duplicate field `googleOAuth` at line 1 column 31");
  EXPECT_EQ(text_outcome<AppSettings>(R"({"googleOAuth":{},"googleOauth":{}})"),
            "duplicate field `googleOAuth` at line 1 column 31");
  // Fifteen characters cover the opening brace, the quoted key of 13 characters and the colon,
  // which pins the spelling that is written.
  EXPECT_EQ(to_compact_json(AppSettings{}).substr(0, 15), R"({"googleOAuth":)");
}

// The largest u64, 18446744073709551615, must pass and the next integer must fail. A fraction or a
// quoted number is refused by type and never rounded or converted, while a negative integer is
// refused by range.
TEST(ConfigRecords, IntervalNumbers) {
  expect_outcomes({
      {"negative", text_outcome<GlobalSyncConfig>, R"({"defaultIntervalSeconds":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 28"},
      {"fraction", text_outcome<GlobalSyncConfig>, R"({"defaultIntervalSeconds":900.5})",
       "invalid type: floating point `900.5`, expected u64 at line 1 column 31"},
      {"text", text_outcome<GlobalSyncConfig>, R"({"defaultIntervalSeconds":"900"})",
       "invalid type: string \"900\", expected u64 at line 1 column 31"},
      {"largest", text_outcome<GlobalSyncConfig>,
       R"({"defaultIntervalSeconds":18446744073709551615})", "ok"},
      {"beyond 64 bits", text_outcome<GlobalSyncConfig>,
       R"({"defaultIntervalSeconds":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 46"},
      {"theme as null", text_outcome<AppConfig>, R"({"theme":null})",
       "invalid type: null, expected struct ThemeConfig at line 1 column 13"},
  });
}

TEST(AccountRecords, DefaultsAndNesting) {
  auto from_object = read_mail_account(R"({"id":"a"})");
  auto from_array = read_mail_account(R"(["a"])");
  ASSERT_TRUE(from_object.ok());
  ASSERT_TRUE(from_array.ok());
  // The object and array forms must leave the same defaults in the fields they do not name, so the
  // checks below need to look at only one of them.
  EXPECT_EQ(*from_object, *from_array);
  const MailAccount& account = *from_object;
  EXPECT_EQ(account.provider, "manual");
  EXPECT_FALSE(account.enabled);
  EXPECT_EQ(account.imap, ServerSettings{});
  EXPECT_EQ(account.imap.security, "sslTls");
  EXPECT_EQ(account.auth.method, "password");
  EXPECT_FALSE(account.auth.secretRef.has_value());
  EXPECT_EQ(account.syncIntervalSeconds, 900u);
  EXPECT_FALSE(account.signatureId.has_value());

  // Every field is written, even when it holds its default: an absent optional becomes null and an
  // empty list becomes brackets. Readers of the output can therefore count on each key being
  // there.
  EXPECT_EQ(to_compact_json(account),
            R"({"id":"a","displayName":"","email":"","provider":"manual","enabled":false,)"
            R"("imap":{"host":"","port":0,"security":"sslTls","username":""},)"
            R"("smtp":{"host":"","port":0,"security":"sslTls","username":""},)"
            R"("auth":{"method":"password","username":"","secretRef":null,"googleClientId":null,)"
            R"("googleClientSecret":null,"googleTenant":null},"syncIntervalSeconds":900,)"
            R"("folders":[],"signatureId":null,"lastSyncAt":null})");

  // Unlike the theme of AppConfig, a server section has the same value whether it is absent or
  // empty, as the account's own default for it is a plain ServerSettings.
  for (const char* imap : {R"({"id":"a","imap":{}})", R"({"id":"a","imap":[]})"}) {
    auto read = read_mail_account(imap);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->imap, ServerSettings{}) << imap;
  }
  // Null does not stand for an absent section. Only optional members accept it.
  EXPECT_EQ(text_outcome<MailAccount>(R"({"id":"a","imap":null})"),
            "invalid type: null, expected struct ServerSettings at line 1 column 21");
  // `Id` is skipped as an unknown key, so the error is about the missing `id` and stands at the
  // closing brace.
  EXPECT_EQ(text_outcome<MailAccount>(R"({"Id":"a"})"), "missing field `id` at line 1 column 10");
  auto folder = read_mail_folder(R"(["inbox","Caixa de entrada","inbox"])");
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder->unreadCount, 0u);
  EXPECT_EQ(text_outcome<MailFolder>(R"({"name":"n"})"), "missing field `id` at line 1 column 12");
  EXPECT_EQ(text_outcome<MailFolder>(R"({"id":"i","name":"n"})"),
            "missing field `kind` at line 1 column 21");
  // 4294967296 is one past the largest u32. It is refused, not wrapped round to 0.
  EXPECT_EQ(
      value_outcome<MailFolder>(R"({"id":"i","name":"n","kind":"k","unreadCount":4294967296})"),
      "invalid value: integer `4294967296`, expected u32");
}

// Sizes and offsets are texts, not numbers, so a default such as "180" is written with quotes and
// can be told apart from an empty text, which is the default height. A number given for one of
// them is an error and is not converted.
TEST(SignatureRecord, DefaultsAreTexts) {
  auto object = read_signature_config(R"({"id":"s1","accountId":"a1","name":"Main"})");
  auto array = read_signature_config(R"(["s1","a1","Main"])");
  ASSERT_TRUE(object.ok());
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(*object, *array);
  EXPECT_EQ(object->logoWidth, "180");
  EXPECT_EQ(object->logoHeight, "");
  EXPECT_EQ(object->logoOffsetX, "0");
  EXPECT_EQ(object->bodyOffsetY, "0");
  EXPECT_EQ(text_outcome<SignatureConfig>(R"({"id":"s1","accountId":"a1"})"),
            "missing field `name` at line 1 column 28");
  EXPECT_EQ(text_outcome<SignatureConfig>(R"({"id":"s","accountId":"a","name":"n","size":14})"),
            "invalid type: integer `14`, expected a string at line 1 column 46");
  const std::string written = to_compact_json(*object);
  EXPECT_EQ(written, R"({"id":"s1","accountId":"a1","name":"Main","html":"","fontFamily":"",)"
                     R"("color":"","size":"","logoPath":"","logoWidth":"180","logoHeight":"",)"
                     R"("logoOffsetX":"0","logoOffsetY":"0","bodyOffsetX":"0","bodyOffsetY":"0"})");
}

TEST(RuleRecords, DefaultsAliasAndWriting) {
  auto rule = read_mail_rule(R"({"id":"r1","name":"Regra"})");
  ASSERT_TRUE(rule.ok());
  EXPECT_TRUE(rule->enabled);
  EXPECT_EQ(rule->matchMode, "all");
  EXPECT_EQ(rule->revision, 1u);
  // The empty second element only holds the place of the account id, which precedes the name in
  // the table. It equals that field's default, so the two rules compare equal.
  auto as_array = read_mail_rule(R"(["r1","","Regra"])");
  ASSERT_TRUE(as_array.ok());
  EXPECT_EQ(*rule, *as_array);
  EXPECT_EQ(
      to_compact_json(*rule),
      R"({"id":"r1","accountId":"","name":"Regra","enabled":true,"order":0,"matchMode":"all",)"
      R"("conditions":[],"exceptions":[],"actions":[],"stopProcessing":false,"lastRunAt":null,)"
      R"("processedCount":0,"lastError":null,"revision":1})");

  // A condition has no `id` field, so the key is skipped like any unknown member.
  auto condition = read_rule_condition(R"({"field":"from","id":"ignored"})");
  ASSERT_TRUE(condition.ok());
  // The member carries a trailing underscore because `operator` is a C++ keyword.
  EXPECT_EQ(condition->operator_, "contains");
  EXPECT_EQ(condition->value, "");

  auto action = read_rule_action(R"({"actionType":"moveToFolder","targetFolder":"INBOX"})");
  ASSERT_TRUE(action.ok());
  EXPECT_EQ(action->targetFolderId, "INBOX");
  // The folder came in under the alias `targetFolder` but goes out under the field's own key, so
  // reading and writing an action once moves it to the current spelling.
  EXPECT_EQ(to_compact_json(*action),
            R"({"id":"","order":0,"actionType":"moveToFolder","targetFolderId":"INBOX",)"
            R"("targetRemoteId":null,"targetFolderName":null,"targetProvider":null,)"
            R"("targetFolderType":null,"targetFolderPath":null,"forwardTo":null,"category":null})");
  EXPECT_EQ(text_outcome<RuleAction>(
                R"({"actionType":"moveToFolder","targetFolderId":"A","targetFolder":"B"})"),
            "duplicate field `targetFolderId` at line 1 column 64");

  // Numbers are checked against the range of their type and no further: a negative order passes
  // because it is signed, and revision 0 passes although the default is 1. A count of 1.0 fails
  // although it is whole, since the form of the number decides.
  expect_outcomes({
      {"order -5", text_outcome<MailRule>, R"({"id":"r","name":"n","order":-5})", "ok"},
      {"revision -1", text_outcome<MailRule>, R"({"id":"r","name":"n","revision":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 34"},
      {"revision 0", text_outcome<MailRule>, R"({"id":"r","name":"n","revision":0})", "ok"},
      {"largest count", text_outcome<MailRule>,
       R"({"id":"r","name":"n","processedCount":18446744073709551615})", "ok"},
      {"count 1.0", text_outcome<MailRule>, R"({"id":"r","name":"n","processedCount":1.0})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 41"},
      {"lastError null", text_outcome<MailRule>, R"({"id":"r","name":"n","lastError":null})", "ok"},
  });
  // The match mode is kept as written, with no folding of case and no check against a list of
  // modes. An empty error text stays a present value, distinct from null.
  auto upper = read_mail_rule(R"({"id":"r","name":"n","matchMode":"ANY","lastError":""})");
  ASSERT_TRUE(upper.ok());
  EXPECT_EQ(upper->matchMode, "ANY");
  EXPECT_EQ(upper->lastError, std::optional<std::string>(""));
}

// Fills a configuration with values that a careless writer or reader would damage: quotes, a line
// feed and a tab that need escapes, letters outside ASCII, a negative order, the largest integers
// of their types, and optionals that are set, empty or absent. The brace lists rely on the member
// order of the records, for example host, port, security and user name for a server.
AppConfig rich_config() {
  AppConfig config;
  config.appName = "Meu \"Kalvo\"\n";
  config.sync.defaultIntervalSeconds = 30;
  MailAccount account;
  account.id = "acc-1";
  account.displayName = "Conta Ünica";
  account.email = "ana@example.com";
  account.enabled = true;
  account.imap = {"imap.example.com", 993, "sslTls", "ana"};
  account.smtp = {"smtp.example.com", 587, "startTls", ""};
  account.auth.secretRef = "account:acc-1:mail-secret";
  // Present but empty, while the two client fields beside it stay absent. Writing this one as null
  // would lose the difference and break the equality after the round trip.
  account.auth.googleTenant = "";
  account.folders = {{"inbox", "Caixa de entrada", "inbox", 3},
                     {"custom:acc-1:x:1", "X", "custom", 0}};
  account.lastSyncAt = "2026-01-02T03:04:05+00:00";
  config.accounts.push_back(account);
  MailRule rule;
  rule.id = "r1";
  rule.accountId = "acc-1";
  rule.name = "Mover";
  rule.order = -3;
  rule.conditions = {{"from", "contains", "chefe@"}, {"subject", "is", "\t"}};
  rule.exceptions = {{"header", "contains", "X-Spam"}};
  RuleAction action;
  action.id = "a1";
  action.actionType = "moveToFolder";
  action.targetFolderId = "Archive";
  action.targetRemoteId = "Archive";
  rule.actions = {action};
  // The largest u64. A detour through a double would round it to 2 to the power of 64, so it must
  // stay an integer on both paths.
  rule.processedCount = 18446744073709551615u;
  rule.lastError = "falhou";
  rule.revision = 4294967295u;
  config.rules.push_back(rule);
  SignatureConfig signature;
  signature.id = "s1";
  signature.accountId = "acc-1";
  signature.name = "Assinatura principal";
  signature.html = "<p>Olá</p>";
  config.signatures.push_back(signature);
  return config;
}

// The white space of a JSON text that stands outside its strings.
std::string whitespace_outside_strings(std::string_view json) {
  std::string found;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      found += c;
    }
  }
  return found;
}

// The pretty text returns through the text path and the compact text through the parsed value, so
// the two comparisons together exercise both writers and both readers. Equality covers the whole
// configuration, with its nested accounts, rules and signatures.
TEST(RoundTrip, PrettyAndCompactFormsReadBackEqual) {
  const AppConfig config = rich_config();
  const std::string pretty = to_pretty_json(config);
  auto from_pretty = read_app_config(pretty);
  ASSERT_TRUE(from_pretty.ok()) << from_pretty.error();
  EXPECT_EQ(*from_pretty, config);

  const std::string compact = to_compact_json(config);
  // The names contain spaces of their own, so only the white space outside strings may be counted.
  EXPECT_EQ(whitespace_outside_strings(compact), "");
  auto value = json::parse_value(compact);
  ASSERT_TRUE(value.ok());
  auto from_value = read_value<AppConfig>(*value);
  ASSERT_TRUE(from_value.ok()) << from_value.error();
  EXPECT_EQ(*from_value, config);

  // Accounts open at four spaces, their server members stand at eight, folder members at ten.
  EXPECT_NE(pretty.find("\n  \"accounts\": [\n    {\n      \"id\": \"acc-1\","), std::string::npos);
  EXPECT_NE(pretty.find("\n        \"host\": \"imap.example.com\","), std::string::npos);
  EXPECT_NE(pretty.find("\n          \"unreadCount\": 3\n        }"), std::string::npos);
  // The same indentation must hold for a list inside a list element: the conditions of a rule open
  // their objects at eight spaces.
  EXPECT_NE(pretty.find("\"conditions\": [\n        {\n          \"field\": \"from\","),
            std::string::npos);
  EXPECT_NE(pretty.find("\"order\": -3,"), std::string::npos);
}

// The comparison is byte for byte, so a new field, another default or a change of field order
// requires both golden files to be updated. The pretty file must end at its closing brace, because
// the writer adds no final line feed.
TEST(DefaultDocument, IsTheGoldenFormAndEqualsAnEmptyObject) {
  const AppConfig config = default_app_config();
  EXPECT_EQ(to_pretty_json(config),
            with_build_manifest(read_testdata("default_config.pretty.json")));
  EXPECT_EQ(to_compact_json(config),
            with_build_manifest(read_testdata("default_config.compact.json")));
  // Reading an empty object must not differ from building the defaults in code, or a document
  // without keys would behave unlike a new one.
  auto empty = read_app_config("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, config);
  // Fresh values each time.
  ThemeConfig a = default_theme();
  a.presetId = "changed";
  EXPECT_EQ(default_theme().presetId, "velto");
}

TEST(Lists, WriteAbsentValuesAsNullAndEmptyListsAsBrackets) {
  std::string out;
  write_mail_rule_list(out, {});
  EXPECT_EQ(out, "[]");
  MailRule rule;
  rule.id = "r";
  rule.name = "n";
  // The writer appends to the text it is given, so the earlier brackets have to be removed first.
  out.clear();
  write_mail_rule_list(out, {rule, rule});
  EXPECT_EQ(out.front(), '[');
  EXPECT_EQ(out.substr(out.size() - 2), "}]");
  // The rules hold no conditions or actions, so this sequence can only be the border between the
  // two rules.
  EXPECT_NE(out.find("},{"), std::string::npos);
  // An empty list stays on one line in the pretty form too, with no line break between its
  // brackets.
  EXPECT_EQ(to_pretty_json(std::vector<MailRule>{}), "[]");
}

} // namespace
} // namespace kalvo::records
