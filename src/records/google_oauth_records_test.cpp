/*
 * Pins how the Google OAuth records are read from JSON, and how the token record is made and
 * written. In the tables, text_outcome turns an input into "ok" or the full error text, so each
 * row also fixes the wording and the position; must_read_text yields the parsed struct where the
 * fields themselves are compared. Records are read in object form and in array form, where
 * elements follow the field order of the Record specialization. The token record is also built
 * from responses at a fixed time, and written and read back to an equal value.
 */
#include "records/google_oauth_records.h"

#include <chrono>
#include <limits>

#include "records/testing/records_test_support.h"
#include "tests/support/clock.h"

namespace kalvo::records {
namespace {

using testing::expect_outcomes;
using testing::must_read_text;
using testing::text_outcome;
using testing::value_outcome;

// Only the access token is required. A default covers a missing key but not null, so a null
// `expires_in` is a type error, while the optional `refresh_token` accepts null. Columns count
// from 1 and, for a wrong scalar here, name its last character: the text "3599" fills columns 34
// to 39, so the error says 39.
TEST(GoogleTokenResponse, ReadsTheTokenEndpointBody) {
  // A short array is completed from the defaults, but a long one fails: in the last row the five
  // fields are used up at column 21, and the sixth element at column 23 counts as trailing
  // characters.
  expect_outcomes({
      {"no access token", text_outcome<GoogleTokenResponse>, R"({"expires_in":3599})",
       "missing field `access_token` at line 1 column 19"},
      {"lifetime as text", text_outcome<GoogleTokenResponse>,
       R"({"access_token":"a","expires_in":"3599"})",
       "invalid type: string, expected i64 at line 1 column 39"},
      {"lifetime null", text_outcome<GoogleTokenResponse>,
       R"({"access_token":"a","expires_in":null})",
       "invalid type: null, expected i64 at line 1 column 37"},
      {"lifetime with a fraction", text_outcome<GoogleTokenResponse>,
       R"({"access_token":"a","expires_in":3599.5})",
       "invalid type: floating point `3599.5`, expected i64 at line 1 column 39"},
      {"empty array", text_outcome<GoogleTokenResponse>, "[]",
       "invalid length 0, expected struct GoogleTokenResponse with 5 elements at line 1 column 2"},
      {"one-element array", text_outcome<GoogleTokenResponse>, R"(["ya29.x"])", "ok"},
      {"six elements", text_outcome<GoogleTokenResponse>, R"(["a",1,null,null,null,1])",
       "trailing characters at line 1 column 23"},
  });

  // The unknown key `id_token` must be skipped, not refused, so that extra keys in the body do not
  // break the sign-in.
  const auto full = must_read_text<GoogleTokenResponse>(
      R"({"access_token":"ya29.a","expires_in":3599,"refresh_token":"1//r",)"
      R"("scope":"https://mail.google.com/","token_type":"Bearer","id_token":"skipped"})");
  EXPECT_EQ(full,
            (GoogleTokenResponse{"ya29.a", 3599, "1//r", "https://mail.google.com/", "Bearer"}));

  const auto bare = must_read_text<GoogleTokenResponse>(R"({"access_token":"a"})");
  // A body without a lifetime gives the same 0 as one that states it, so make_google_oauth_secret
  // cannot tell the two apart and treats them alike.
  EXPECT_EQ(bare.expires_in, 0);
  EXPECT_FALSE(bare.refresh_token && bare.scope && bare.token_type);

  const auto null_refresh =
      must_read_text<GoogleTokenResponse>(R"({"access_token":"a","refresh_token":null})");
  // Null and a missing key must give equal records; either way make_google_oauth_secret falls back
  // to the previous refresh token.
  EXPECT_EQ(null_refresh, bare);
  EXPECT_EQ(must_read_text<GoogleTokenResponse>(R"(["a"])"), bare);
  // The reader checks the type and not the sign, so a negative lifetime gets through here and is
  // replaced only when the token record is made.
  EXPECT_EQ(
      must_read_text<GoogleTokenResponse>(R"({"access_token":"a","expires_in":-20})").expires_in,
      -20);
}

// An `error` that holds an object must fail to read as a token error, because the field takes a
// string only. The failure is placed at column 9, just before the brace that opens the object.
TEST(GoogleTokenError, FallsThroughOnAnErrorObject) {
  expect_outcomes({
      {"error holds an object", text_outcome<GoogleTokenError>,
       R"({"error":{"code":403,"message":"m"}})",
       "invalid type: map, expected a string at line 1 column 9"},
      {"no error", text_outcome<GoogleTokenError>, R"({"error_description":"d"})",
       "missing field `error` at line 1 column 25"},
      {"empty array", text_outcome<GoogleTokenError>, "[]",
       "invalid length 0, expected struct GoogleTokenError with 2 elements at line 1 column 2"},
  });
  const auto bare = must_read_text<GoogleTokenError>(R"({"error":"invalid_grant"})");
  EXPECT_EQ(bare.error, "invalid_grant");
  EXPECT_FALSE(bare.error_description.has_value());
  EXPECT_EQ(must_read_text<GoogleTokenError>(R"(["invalid_grant"])"), bare);
}

TEST(GoogleOAuthSecret, ReadsTheStoredEntry) {
  // In the array form the reported length is the index of the first required position left
  // unfilled, not the number of elements given. `["c"]` has one element, but position 1 falls back
  // to its default and position 2 cannot, so the error says 2; with four elements the first gap is
  // position 4, the expiry.
  expect_outcomes({
      {"no expiry", text_outcome<GoogleOAuthSecret>,
       R"({"clientId":"c","refreshToken":"r","accessToken":"a"})",
       "missing field `expiresAt` at line 1 column 53"},
      {"expiry with a fraction", text_outcome<GoogleOAuthSecret>,
       R"({"clientId":"c","refreshToken":"r","accessToken":"a","expiresAt":1.5})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 68"},
      {"null secret is no default", text_outcome<GoogleOAuthSecret>,
       R"({"clientId":"c","clientSecret":null,"refreshToken":"r","accessToken":"a","expiresAt":1})",
       "invalid type: null, expected a string at line 1 column 35"},
      {"first missing key in declaration order", text_outcome<GoogleOAuthSecret>,
       R"({"expiresAt":1})", "missing field `clientId` at line 1 column 15"},
      // Positions 1, 5 and 6 have defaults; 0, 2, 3 and 4 are required.
      {"array with the client id only", text_outcome<GoogleOAuthSecret>, R"(["c"])",
       "invalid length 2, expected struct GoogleOAuthSecret with 7 elements at line 1 column 5"},
      {"array without the expiry", text_outcome<GoogleOAuthSecret>, R"(["c","","r","a"])",
       "invalid length 4, expected struct GoogleOAuthSecret with 7 elements at line 1 column 16"},
      {"array with the required elements", text_outcome<GoogleOAuthSecret>, R"(["c","","r","a",5])",
       "ok"},
  });
  // No lower bound applies to the expiry when reading, so -7 is kept. The three keys left out
  // become empty strings.
  const auto read = must_read_text<GoogleOAuthSecret>(
      R"({"clientId":"c","refreshToken":"r","accessToken":"a","expiresAt":-7})");
  EXPECT_EQ(read, (GoogleOAuthSecret{"c", "", "r", "a", -7, "", ""}));
}

// Records marked `holds_secrets` name a misplaced string only by its type, while a boolean is
// still shown with its value. Both entry points are covered: text_outcome adds line and column to
// the message, value_outcome does not.
TEST(GoogleOAuthSecret, ReadingErrorsNeverQuoteAText) {
  // A token that lands in the wrong place must not travel on inside the error text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {text_outcome<GoogleOAuthSecret>(R"({"clientId":"c","refreshToken":"r","accessToken":"a",)"
                                       R"("expiresAt":"ya29.very-secret"})"),
       "invalid type: string, expected i64 at line 1 column 83"},
      {text_outcome<GoogleOAuthSecret>(R"(["c","s","r","a","ya29.very-secret"])"),
       "invalid type: string, expected i64 at line 1 column 35"},
      {value_outcome<GoogleOAuthSecret>(R"(["c","s","r","a","ya29.very-secret"])"),
       "invalid type: string, expected i64"},
      {text_outcome<GoogleTokenResponse>(R"({"access_token":"a","expires_in":"ya29.very-secret"})"),
       "invalid type: string, expected i64 at line 1 column 51"},
      {text_outcome<GoogleTokenResponse>(R"(["ya29.\"very\\-secret",true])"),
       "invalid type: boolean `true`, expected i64 at line 1 column 28"},
      {text_outcome<GoogleTokenResponse>(R"("ya29.very-secret")"),
       "invalid type: string, expected struct GoogleTokenResponse at line 1 column 18"},
      {text_outcome<GoogleOAuthSecret>(R"( "ya29.very-secret")"),
       "invalid type: string, expected struct GoogleOAuthSecret at line 1 column 19"},
      {value_outcome<GoogleOAuthSecret>(R"("ya29.very-secret")"),
       "invalid type: string, expected struct GoogleOAuthSecret"},
  };
  for (const auto& [outcome, expected] : cases) {
    EXPECT_EQ(outcome, expected);
    // The search is case-sensitive. The planted tokens contain "secret" in lower case, so the type
    // name GoogleOAuthSecret inside a message does not trip it.
    EXPECT_EQ(outcome.find("secret"), std::string::npos) << outcome;
  }
  // Records without secrets keep the quoted text.
  EXPECT_EQ(text_outcome<GmailProfileResponse>(R"({"emailAddress":"a","messagesTotal":"12"})"),
            "invalid type: string \"12\", expected u64 at line 1 column 40");
}

TEST(GoogleOAuthSecret, WritesAllSevenKeysAndReadsBack) {
  // Awkward values on purpose: empty texts must still be written as "", the quote inside the
  // refresh token must be escaped, and the expiry is negative.
  const GoogleOAuthSecret secret{"id.apps", "", "1//r\"t", "ya29.a", -1, "", "Bearer"};
  const std::string written = write_google_oauth_secret(secret);
  // Compared as one text, so the key order counts too; it follows the field list of the record.
  EXPECT_EQ(written, R"({"clientId":"id.apps","clientSecret":"","refreshToken":"1//r\"t",)"
                     R"("accessToken":"ya29.a","expiresAt":-1,"scope":"","tokenType":"Bearer"})");
  EXPECT_EQ(must_read_text<GoogleOAuthSecret>(written), secret);
  // The smallest int64 has no positive counterpart, so a reader that parsed the digits as int64
  // and negated them afterwards would overflow on it.
  const GoogleOAuthSecret extreme{"c",   "s", "r", "a", std::numeric_limits<std::int64_t>::min(),
                                  "x y", "t"};
  EXPECT_EQ(must_read_text<GoogleOAuthSecret>(write_google_oauth_secret(extreme)), extreme);
}

TEST(GoogleOAuthSecret, IsMadeFromATokenResponse) {
  struct Case {
    const char* name;
    GoogleTokenResponse response;
    std::optional<std::string> previous;
    // Expected token: the one in the response if present, otherwise `previous`.
    std::string refresh_token;
    std::int64_t expires_at;
  };
  const std::int64_t now = 1'800'000'000;
  // As a lifetime this leaves max - lifetime = 0, and since `now` is greater than 0 the expiry is
  // clamped to max instead of overflowing.
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // The rows sit on both sides of the lower limit: 0 and -5 are below 1 and take 3600 seconds,
  // while 1 is the smallest lifetime kept as given. In the first row both tokens exist, and the
  // new one must win.
  const std::vector<Case> cases = {
      {"lifetime given", {"a", 3599, "new", "s", "Bearer"}, "old", "new", now + 3599},
      {"no lifetime", {"a", 0, "new", {}, {}}, {}, "new", now + 3600},
      {"negative lifetime", {"a", -5, "new", {}, {}}, {}, "new", now + 3600},
      {"one second", {"a", 1, "new", {}, {}}, {}, "new", now + 1},
      {"refresh keeps the stored token", {"a", 10, {}, {}, {}}, "old", "old", now + 10},
      {"lifetime beyond the range", {"a", max, "new", {}, {}}, {}, "new", max},
  };
  for (const auto& c : cases) {
    auto made = make_google_oauth_secret("cid", "csecret", c.previous, c.response, now);
    // Stops the test on a failure, since the checks below read the record through the result.
    ASSERT_TRUE(made.ok()) << c.name;
    EXPECT_EQ(made->clientId, "cid") << c.name;
    EXPECT_EQ(made->clientSecret, "csecret") << c.name;
    EXPECT_EQ(made->accessToken, "a") << c.name;
    EXPECT_EQ(made->refreshToken, c.refresh_token) << c.name;
    EXPECT_EQ(made->expiresAt, c.expires_at) << c.name;
    EXPECT_EQ(made->scope, c.response.scope.value_or("")) << c.name;
    EXPECT_EQ(made->tokenType, c.response.token_type.value_or("")) << c.name;
  }
  // Neither source has a refresh token, the one case that fails. The empty client secret is
  // accepted, as the call with the clock further down shows.
  auto none = make_google_oauth_secret("cid", "", std::nullopt, {"a", 10, {}, {}, {}}, now);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(),
            "O Google não retornou um refresh token; revogue o acesso e conecte novamente.");

  // The other form reads the time from the clock it is handed.
  const test_support::FixedClock clock{common::SystemTime{std::chrono::seconds{now}}};
  // The clock stands `now` seconds after the epoch, so this form must give what the integer form
  // would: 1'800'000'010.
  auto clocked = make_google_oauth_secret("cid", "", std::nullopt, {"a", 10, "new", {}, {}}, clock);
  ASSERT_TRUE(clocked.ok()) << clocked.error();
  EXPECT_EQ(clocked->expiresAt, now + 10);
}

// Only the address is required. The totals are unsigned: -1 is an integer but outside the range of
// u64, hence "invalid value" and not "invalid type".
TEST(GmailProfileResponse, ReadsTheAddressAndTotals) {
  expect_outcomes({
      {"no address", text_outcome<GmailProfileResponse>, R"({"messagesTotal":3})",
       "missing field `emailAddress` at line 1 column 19"},
      {"negative total", text_outcome<GmailProfileResponse>,
       R"({"emailAddress":"a@b","threadsTotal":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 39"},
      {"empty array", text_outcome<GmailProfileResponse>, "[]",
       "invalid length 0, expected struct GmailProfileResponse with 3 elements at line 1 column 2"},
  });
  // A null total reads as absent, which stays distinct from a count of 0, and the unknown
  // `historyId` is skipped.
  const auto profile = must_read_text<GmailProfileResponse>(
      R"({"emailAddress":"ana@gmail.com","messagesTotal":null,"threadsTotal":7,"historyId":"9"})");
  EXPECT_EQ(profile, (GmailProfileResponse{"ana@gmail.com", std::nullopt, 7}));
  EXPECT_EQ(must_read_text<GmailProfileResponse>(R"(["ana@gmail.com"])").emailAddress,
            "ana@gmail.com");
}

// The section may be absent, but once it is there it must hold both the client id and the client
// secret.
TEST(GoogleClientSecretFile, ReadsTheInstalledSection) {
  // An error inside the section names the inner record: for `["id"]` that is
  // GoogleInstalledClientSecret with length 1, at column 19, the closing bracket of the inner
  // array.
  expect_outcomes({
      {"no client secret", text_outcome<GoogleClientSecretFile>,
       R"({"installed":{"client_id":"x.apps.googleusercontent.com"}})",
       "missing field `client_secret` at line 1 column 57"},
      {"installed as text", text_outcome<GoogleClientSecretFile>, R"({"installed":"x"})",
       "invalid type: string \"x\", expected struct GoogleInstalledClientSecret at line 1 column "
       "16"},
      {"empty array: the element is required", text_outcome<GoogleClientSecretFile>, "[]",
       "invalid length 0, expected struct GoogleClientSecretFile with 1 element at line 1 column "
       "2"},
      {"array with null", text_outcome<GoogleClientSecretFile>, "[null]", "ok"},
      {"section array of one", text_outcome<GoogleClientSecretFile>, R"({"installed":["id"]})",
       "invalid length 1, expected struct GoogleInstalledClientSecret with 2 elements at line 1 "
       "column 19"},
  });
  // A file with only a `web` section reads without error because unknown keys are skipped. A
  // successful read therefore does not prove that a client was found; `installed` has to be tested
  // before use.
  for (const char* text :
       {R"({"web":{"client_id":"w","client_secret":"s"}})", R"({"installed":null})", "[null]"}) {
    EXPECT_FALSE(must_read_text<GoogleClientSecretFile>(text).installed.has_value()) << text;
  }
  const auto file = must_read_text<GoogleClientSecretFile>(
      R"({"installed":{"client_id":"id","project_id":"p","client_secret":"s",)"
      R"("redirect_uris":["http://localhost"]}})");
  ASSERT_TRUE(file.installed.has_value());
  EXPECT_EQ(*file.installed, (GoogleInstalledClientSecret{"id", "s"}));
  // The outer array stands for the file and the inner one for its section, with the id before the
  // secret.
  EXPECT_EQ(must_read_text<GoogleClientSecretFile>(R"([["id","s"]])"), file);
}

} // namespace
} // namespace kalvo::records
