/*
 * Checks the two readings of Google's error body against each other, then the texts built from
 * them. The first test feeds similar bodies to the full and the message-only records and shows
 * where one accepts what the other refuses. The other two run tables of bodies through
 * describe_google_api_error and extract_google_api_error_message, comparing the complete result.
 * What the readings accept decides which wording or fallback appears, so a change to a record's
 * fields can show up in the later tables.
 */
#include "records/google_api_error_records.h"

#include "records/testing/records_test_support.h"

namespace kalvo::records {
namespace {

using testing::expect_outcomes;
using testing::must_read_text;
using testing::text_outcome;

// The full reading is stricter about lists and metadata, because it looks inside them; the
// message-only reading skips those keys, so a null "errors" passes. For the message it is the
// other way round: null is fine where the field is optional and refused where it is a plain
// string.
TEST(GoogleApiErrorRecords, FullAndMessageOnlyReadingsAcceptDifferentBodies) {
  // Both envelopes call themselves GoogleApiErrorEnvelope in the expected texts, so the row names
  // tell them apart. An object where a list belongs is reported just before its brace: column 20
  // for {"error":{"details":{}}}, whose inner brace is at 21. An empty array suits a record whose
  // fields are all defaulted, but not an envelope, which needs its error.
  expect_outcomes({
      {"full: empty object", text_outcome<GoogleApiErrorEnvelope>, "{}",
       "missing field `error` at line 1 column 2"},
      {"gmail: empty object", text_outcome<GmailApiErrorEnvelope>, "{}",
       "missing field `error` at line 1 column 2"},
      {"full: error as text", text_outcome<GoogleApiErrorEnvelope>, R"({"error":"invalid_grant"})",
       "invalid type: string \"invalid_grant\", expected struct GoogleApiErrorBody at line 1 "
       "column 24"},
      {"gmail: error as text", text_outcome<GmailApiErrorEnvelope>, R"({"error":"invalid_grant"})",
       "invalid type: string \"invalid_grant\", expected struct GoogleApiErrorBody at line 1 "
       "column 24"},
      {"full: errors null", text_outcome<GoogleApiErrorEnvelope>,
       R"({"error":{"message":"m","errors":null}})",
       "invalid type: null, expected a sequence at line 1 column 37"},
      {"gmail: errors null", text_outcome<GmailApiErrorEnvelope>,
       R"({"error":{"message":"m","errors":null}})", "ok"},
      {"full: details as object", text_outcome<GoogleApiErrorEnvelope>,
       R"({"error":{"details":{}}})", "invalid type: map, expected a sequence at line 1 column 20"},
      {"full: metadata value a number", text_outcome<GoogleApiErrorEnvelope>,
       R"({"error":{"details":[{"metadata":{"consumer":"projects/1","n":1}}]}})",
       "invalid type: integer `1`, expected a string at line 1 column 63"},
      {"gmail: metadata value a number", text_outcome<GmailApiErrorEnvelope>,
       R"({"error":{"details":[{"metadata":{"consumer":"projects/1","n":1}}]}})", "ok"},
      {"full: links null", text_outcome<GoogleApiErrorEnvelope>,
       R"({"error":{"details":[{"links":null}]}})",
       "invalid type: null, expected a sequence at line 1 column 34"},
      {"full: message null", text_outcome<GoogleApiErrorEnvelope>, R"({"error":{"message":null}})",
       "ok"},
      {"gmail: message null", text_outcome<GmailApiErrorEnvelope>, R"({"error":{"message":null}})",
       "invalid type: null, expected a string at line 1 column 24"},
      {"full: empty array", text_outcome<GoogleApiErrorEnvelope>, "[]",
       "invalid length 0, expected struct GoogleApiErrorEnvelope with 1 element at line 1 column "
       "2"},
      {"gmail: empty array", text_outcome<GmailApiErrorEnvelope>, "[]",
       "invalid length 0, expected struct GoogleApiErrorEnvelope with 1 element at line 1 column "
       "2"},
      {"body: empty array", text_outcome<GoogleApiErrorBody>, "[]", "ok"},
      {"detail: empty array", text_outcome<GoogleApiErrorDetail>, "[]", "ok"},
      {"reason: empty array", text_outcome<GoogleApiErrorReason>, "[]", "ok"},
      {"link: empty array", text_outcome<GoogleApiErrorLink>, "[]", "ok"},
      {"gmail body: empty array", text_outcome<GmailApiErrorBody>, "[]", "ok"},
      {"full: error as array of body", text_outcome<GoogleApiErrorEnvelope>, R"([["m",[],[]]])",
       "ok"},
  });

  // An ordinary failure read both ways. Neither record has a field for code or status, and both
  // readings pass over them.
  const char* google_body =
      R"({"error":{"code":404,"message":"Requested entity was not found.","status":"NOT_FOUND"}})";
  const auto full = must_read_text<GoogleApiErrorEnvelope>(google_body);
  EXPECT_EQ(full.error.message, "Requested entity was not found.");
  EXPECT_TRUE(full.error.errors.empty());
  EXPECT_TRUE(full.error.details.empty());
  EXPECT_EQ(must_read_text<GmailApiErrorEnvelope>(google_body).error.message,
            "Requested entity was not found.");

  // The error object must be there but may be empty. The full reading then leaves the message
  // unset, while the message-only one gives an empty string.
  const auto empty = must_read_text<GoogleApiErrorEnvelope>(R"({"error":{}})");
  EXPECT_EQ(empty.error, GoogleApiErrorBody{});
  EXPECT_EQ(must_read_text<GmailApiErrorEnvelope>(R"({"error":{}})").error.message, "");

  // Carries both signs of a switched-off API together with keys that no record holds: domain,
  // @type and description.
  const auto detailed = must_read_text<GoogleApiErrorEnvelope>(
      R"({"error":{"errors":[{"reason":"accessNotConfigured","domain":"usageLimits"}],)"
      R"("details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","reason":"SERVICE_DISABLED",)"
      R"("metadata":{"serviceTitle":"Gmail API","consumer":"projects/1"},)"
      R"("links":[{"description":"d","url":"https://console"}]}]}})");
  // Asserted first because the reference below is taken from element 0.
  ASSERT_EQ(detailed.error.details.size(), 1u);
  const GoogleApiErrorDetail& detail = detailed.error.details[0];
  EXPECT_EQ(detail.reason, "SERVICE_DISABLED");
  EXPECT_EQ(detail.metadata.at("serviceTitle"), "Gmail API");
  EXPECT_EQ(detail.metadata.at("consumer"), "projects/1");
  ASSERT_EQ(detail.links.size(), 1u);
  EXPECT_EQ(detail.links[0].url, "https://console");
  EXPECT_EQ(detailed.error.errors[0].reason, "accessNotConfigured");
  // An absent key stays unset, which lets the search for an activation link move on to another
  // entry.
  EXPECT_FALSE(detailed.error.errors[0].extendedHelp.has_value());
}

// The expected texts follow the order of preference, and several bodies hold more than one
// candidate to show which wins.
TEST(DescribeGoogleApiError, PrefersTheOAuthErrorThenAnApiSwitchedOffThenTheMessage) {
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;
    const char* context;
    std::string expected;
  };
  // In the row with three details, the title comes from the first, the link L1 from the second and
  // the project from the third, whose own title and link lose. In the legacy row the link is H0,
  // from an entry with an unrelated reason, because the first extendedHelp is taken. Reasons in
  // the wrong letter case do not count as switched off, so that body gives its message, trimmed to
  // "Denied". A raw body is not trimmed: "Bad Gateway" keeps its newline, while a body of only
  // whitespace counts as having no details.
  const std::vector<Case> cases = {
      {"token error without description", 400, R"({"error":"invalid_grant"})", "OAuth Google",
       "OAuth Google retornou 400: invalid_grant"},
      {"token error with description", 401,
       R"({"error":"invalid_client","error_description":"The OAuth client was not found."})",
       "OAuth Google", "OAuth Google retornou 401: The OAuth client was not found."},
      {"service disabled, project from the consumer", 403,
       R"({"error":{"code":403,"message":"Gmail API has not been used","details":[)"
       R"({"reason":"SERVICE_DISABLED","metadata":{"serviceTitle":"Gmail API",)"
       R"("activationUrl":"U","consumer":"projects/123"}}]}})",
       "perfil Gmail",
       "Gmail API do projeto 123 esta desativada no Google Cloud. Ative em U, aguarde alguns "
       "minutos e tente novamente."},
      {"container info wins over the consumer, a blank one names no project", 403,
       R"({"error":{"details":[{"reason":"SERVICE_DISABLED","metadata":{"containerInfo":" ",)"
       R"("consumer":"projects/9"}}]}})",
       "perfil Gmail",
       "API do Google esta desativada no Google Cloud. Ative a API, aguarde alguns minutos e "
       "tente novamente."},
      {"first detail that has each key, link of a later detail", 403,
       R"({"error":{"details":[{"reason":"OTHER","metadata":{"serviceTitle":"Gmail API"}},)"
       R"({"links":[{},{"url":"L1"}]},{"reason":"SERVICE_DISABLED","metadata":)"
       R"({"containerInfo":"proj","serviceTitle":"ignored"},"links":[{"url":"L2"}]}]}})",
       "labels Gmail",
       "Gmail API do projeto proj esta desativada no Google Cloud. Ative em L1, aguarde alguns "
       "minutos e tente novamente."},
      {"legacy reason with extended help and no details", 403,
       R"({"error":{"errors":[{"reason":"other","extendedHelp":"H0"},)"
       R"({"reason":"accessNotConfigured","extendedHelp":"H1"}],"message":"Access Not Configured"}})",
       "labels Gmail",
       "API do Google esta desativada no Google Cloud. Ative em H0, aguarde alguns minutos e "
       "tente novamente."},
      {"reasons compare with letter case", 403,
       R"({"error":{"message":" Denied ","errors":[{"reason":"AccessNotConfigured"}],)"
       R"("details":[{"reason":"service_disabled"}]}})",
       "labels Gmail", "Google retornou 403 em labels Gmail: Denied"},
      {"blank message gives the raw body", 500, R"({"error":{"message":"  "}})", "perfil Gmail",
       R"(Google retornou 500 em perfil Gmail: {"error":{"message":"  "}})"},
      {"not JSON", 502, "Bad Gateway\n", "OAuth Google",
       "Google retornou 502 em OAuth Google: Bad Gateway\n"},
      {"empty body", 500, "", "perfil Gmail", "Google retornou 500 em perfil Gmail sem detalhes."},
      {"blank body", 503, " \n\t", "perfil Gmail",
       "Google retornou 503 em perfil Gmail sem detalhes."},
  };
  // The row name is printed on failure, since the texts alone resemble each other.
  for (const auto& c : cases)
    EXPECT_EQ(describe_google_api_error(c.status, c.body, c.context), c.expected) << c.name;
}

// Shows when the message is used and when the body is returned unchanged.
TEST(ExtractGoogleApiErrorMessage, TakesTheMessageOrTheWholeBody) {
  // Spaces around the message are kept. An absent message gives an empty string, but a null one
  // makes the reading fail, so the whole body comes back. The same happens when "error" is text or
  // the body is not JSON, and an empty body stays empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"error":{"code":400,"message":" Invalid label "}})", " Invalid label "},
      {R"({"error":{"code":400}})", ""},
      {R"({"error":{"message":null}})", R"({"error":{"message":null}})"},
      {R"({"error":"x"})", R"({"error":"x"})"},
      {"<html>oops</html>", "<html>oops</html>"},
      {"", ""},
  };
  // The body is its own label on failure.
  for (const auto& [body, detail] : cases)
    EXPECT_EQ(extract_google_api_error_message(body), detail) << body;
}

} // namespace
} // namespace kalvo::records
