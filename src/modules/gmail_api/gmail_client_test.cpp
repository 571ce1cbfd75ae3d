/*
 * Runs the Gmail calls against a fake HTTP server and checks what comes back and what was sent. A
 * test sets up the server's answer on the fixture, makes its call with the fixture's context and
 * access token, and then compares the kind and text of the outcome. Several tests also read the
 * recorded requests, which show the method, the headers and the encoded target as the server
 * received them. Limits and endpoints are changed on the fixture before the context is taken from
 * it. The Portuguese texts are compared letter by letter, so a new wording in the client must be
 * followed here.
 */
#include "modules/gmail_api/gmail_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/gmail_api/testing/test_support.h"
#include "tests/support/process.h"

namespace kalvo::gmail_api {
namespace {

using test_support::FakeHttpAnswer;
using test_support::json_answer;
using testing::GmailFixture;
using testing::kAccessToken;

constexpr const char* kProfilePath = "/gmail/v1/users/me/profile";

// Gives success and failure one printable form, "ok" or the described error, so that one
// comparison covers both and a failed assertion shows the reason.
template <class T> std::string text_of(const GmailApiResult<T>& result) {
  return result ? "ok" : describe_gmail_api_error(result.error());
}

TEST(GmailClient, AnswersOfEveryKindGiveTheirTexts) {
  struct Case {
    const char* name;
    FakeHttpAnswer answer;
    std::string expected;
    GmailApiErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"a 404 with Google's message",
       json_answer(404, R"({"error":{"code":404,"message":"Requested entity was not found."}})"),
       "Gmail API retornou HTTP 404: Requested entity was not found.", GmailApiErrorKind::status},
      {"a message kept untrimmed", json_answer(400, R"({"error":{"message":" Bad  id "}})"),
       "Gmail API retornou HTTP 400:  Bad  id ", GmailApiErrorKind::status},
      {"a 403 without a message", json_answer(403, R"({"error":{"code":403}})"),
       "Gmail API retornou HTTP 403.", GmailApiErrorKind::status},
      {"a 403 whose message is blank", json_answer(403, R"({"error":{"message":"   "}})"),
       "Gmail API retornou HTTP 403.", GmailApiErrorKind::status},
      {"a 502 in plain text", FakeHttpAnswer{.status = 502, .body = "Bad Gateway"},
       "Gmail API retornou HTTP 502: Bad Gateway", GmailApiErrorKind::status},
      {"an empty 502", FakeHttpAnswer{.status = 502}, "Gmail API retornou HTTP 502.",
       GmailApiErrorKind::status},
      {"an error that is not an object", json_answer(500, R"({"error":"oops"})"),
       R"(Gmail API retornou HTTP 500: {"error":"oops"})", GmailApiErrorKind::status},
      {"a 401 is not retried", json_answer(401, R"({"error":{"message":"Invalid Credentials"}})"),
       "Gmail API retornou HTTP 401: Invalid Credentials", GmailApiErrorKind::status},
      {"a profile without historyId", json_answer(200, R"({"emailAddress":"a@b.c"})"),
       "Resposta inválida da API do Gmail: missing field `historyId` at line 1 column 24",
       GmailApiErrorKind::invalid_response},
      {"a historyId that is a number", json_answer(200, R"({"historyId":12})"),
       "Resposta inválida da API do Gmail: invalid type: integer `12`, expected a string at line "
       "1 column 15",
       GmailApiErrorKind::invalid_response},
      {"a success body cut short", FakeHttpAnswer{.body = R"({"historyId":"1"})", .cut_after = 5},
       "", GmailApiErrorKind::transport},
  };
  GmailFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.google.queue("GET", kProfilePath, c.answer);
    auto profile = get_gmail_json<records::GmailProfile>(f.context(), kAccessToken,
                                                         f.google.url(kProfilePath));
    // Stops the test on an unexpected success, because error() on a result that holds a value
    // would throw.
    ASSERT_FALSE(profile.ok());
    EXPECT_EQ(profile.error().kind, c.kind);
    // The rest of a transport text comes from the HTTP layer, so only its start is checked and the
    // case leaves `expected` empty.
    if (c.kind == GmailApiErrorKind::transport)
      EXPECT_TRUE(text_of(profile).starts_with("Falha ao chamar Gmail API: ")) << text_of(profile);
    else
      EXPECT_EQ(text_of(profile), c.expected);
  }
  // A field the record does not know, here `extra`, must not make the answer invalid.
  f.google.queue("GET", kProfilePath, json_answer(200, R"({"historyId":"987","extra":[1]})"));
  auto profile =
      get_gmail_json<records::GmailProfile>(f.context(), kAccessToken, f.google.url(kProfilePath));
  ASSERT_TRUE(profile.ok()) << text_of(profile);
  EXPECT_EQ(profile->historyId, "987");

  const auto requests = f.google.requests();
  // One request per case plus the successful one. A client that repeated a call, for instance
  // after the 401, would raise this number.
  ASSERT_EQ(requests.size(), cases.size() + 1);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Authorization"), "Bearer gmail-access-1");
  }
}

TEST(GmailClient, FailuresBeforeAnAnswerAreTransportFailures) {
  GmailFixture f;
  // The answer below stalls, so the call can end only through its time limit; 800 ms keeps the
  // wait short.
  f.gmail_limits.time_limit = std::chrono::milliseconds(800);
  f.google.on("GET", kProfilePath,
              FakeHttpAnswer{.body = R"({"historyId":"1"})", .stall_after = 3});
  auto stalled =
      get_gmail_json<records::GmailProfile>(f.context(), kAccessToken, f.google.url(kProfilePath));
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().kind, GmailApiErrorKind::transport);
  // The time-out has to survive two steps: it is kept as the transport's kind in the Gmail error,
  // and to_error must pass it on instead of using `protocol`.
  EXPECT_EQ(to_error(stalled.error()).kind, ErrorKind::timed_out);
  EXPECT_TRUE(text_of(stalled).starts_with("Falha ao chamar Gmail API: ")) << text_of(stalled);

  // Nothing listens on a port just freed.
  const int port = test_support::free_port();
  auto unreachable = get_gmail_json<records::GmailProfile>(
      f.context(), kAccessToken,
      fmt::format("http://127.0.0.1:{}/gmail/v1/users/me/profile", port));
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().kind, GmailApiErrorKind::transport);
  EXPECT_TRUE(text_of(unreachable).starts_with("Falha ao chamar Gmail API: "));
  // The text of a failure travels on to callers, so it must not contain the access token.
  EXPECT_EQ(text_of(unreachable).find(kAccessToken), std::string::npos);
}

TEST(GmailClient, RepliesAreCappedAtTenMebibytes) {
  GmailFixture f;
  // Puts the cap that real calls use in place of the fixture's own, so the number in the expected
  // text is the real one: 10 * 1024 * 1024 = 10485760 bytes.
  f.gmail_limits.max_response_bytes = google::kGmailRequestLimits.max_response_bytes;
  // Eleven of these pieces make 11534336 bytes, 1 MiB over the cap. The failure must be of the
  // transport kind, which shows that the size ended the call and not the JSON reader.
  const std::string piece(1024 * 1024, ' ');
  // 11 MiB of blanks before the record.
  f.google.on("GET", "/gmail/v1/users/me/messages/big",
              FakeHttpAnswer{.body = piece, .body_repeat = 11});
  auto message = get_gmail_message_json(f.context(), kAccessToken,
                                        f.google.url("/gmail/v1/users/me/messages/big"));
  ASSERT_FALSE(message.ok());
  EXPECT_EQ(message.error().kind, GmailApiErrorKind::transport);
  EXPECT_EQ(text_of(message),
            "Falha ao chamar Gmail API: A resposta HTTP passou do limite de 10485760 bytes.");
}

TEST(PostGmailMessageAction, EncodesTheIdAndSendsAnEmptyObject) {
  struct Case {
    const char* name;
    std::string id;
    std::string path;
    FakeHttpAnswer answer;
    std::string expected;
  };
  // The id must stay a single path segment, so "/" becomes %2F, "+" becomes %2B and the blank
  // becomes %20. Any JSON value is enough for success, even {}, but an empty body is not JSON and
  // fails although the status is 200.
  const std::vector<Case> cases = {
      {"a plain id", "18c2f", "/gmail/v1/users/me/messages/18c2f/trash",
       json_answer(200, R"({"id":"18c2f","labelIds":["TRASH"]})"), "ok"},
      {"\"/\" and \"+\" in the id", "a/b+c d", "/gmail/v1/users/me/messages/a%2Fb%2Bc%20d/trash",
       json_answer(200, "{}"), "ok"},
      {"an empty success body", "e1", "/gmail/v1/users/me/messages/e1/trash",
       FakeHttpAnswer{.status = 200},
       "Resposta inválida da API do Gmail: EOF while parsing a value at line 1 column 0"},
      {"a 404", "gone", "/gmail/v1/users/me/messages/gone/trash",
       json_answer(404, R"({"error":{"message":"Not Found"}})"),
       "Gmail API retornou HTTP 404: Not Found"},
  };
  GmailFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.google.queue("POST", c.path, c.answer);
    auto result = post_gmail_message_action(f.context(), kAccessToken, c.id, "trash");
    EXPECT_EQ(result ? "ok" : result.error(), c.expected);
  }
  const auto requests = f.google.requests();
  ASSERT_EQ(requests.size(), cases.size());
  // Checks the target as it arrived, which would show an id that was encoded twice or decoded on
  // the way.
  EXPECT_EQ(requests[1].target, "/gmail/v1/users/me/messages/a%2Fb%2Bc%20d/trash");
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer gmail-access-1");
  }
}

TEST(ExtractGoogleApiErrorMessage, TakesTheMessageOrTheWholeBody) {
  struct Case {
    const char* body;
    const char* expected;
  };
  // An `error` object without a message gives an empty text, which the description then turns into
  // the short form "HTTP 403.". A message that is not a string makes the body count as not being
  // Google's error object, so the whole body comes back.
  const std::vector<Case> cases = {
      {R"({"error":{"message":"x","code":1,"errors":[]}})", "x"},
      {R"({"error":{}})", ""},
      {R"({"error":{"message":3}})", R"({"error":{"message":3}})"},
      {"[1]", "[1]"},
      {"", ""},
      {"<html>Bad Gateway</html>", "<html>Bad Gateway</html>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(extract_google_api_error_message(c.body), c.expected) << c.body;
}

TEST(GmailClient, SpeaksToGoogleOverTlsTrustingTheTestCa) {
  GmailFixture f;
  // A second server with a localhost certificate from the test authority; the call succeeds only
  // if the client accepts that authority.
  test_support::FakeHttpServer tls_google(test_support::test_ca().localhost);
  tls_google.on("GET", "/gmail/v1/users/me/labels",
                json_answer(200, R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"}]})"));
  // gmail_url takes its base from the context, so this redirects the call below without touching
  // the path.
  f.endpoints.gmail_api_base = tls_google.url("/gmail/v1");
  auto labels =
      get_gmail_json(f.context(), kAccessToken, gmail_url(f.context(), "/users/me/labels"));
  ASSERT_TRUE(labels.ok()) << text_of(labels);
  ASSERT_EQ(labels->labels.size(), 1u);
  EXPECT_EQ(labels->labels[0].type, "system");
  EXPECT_EQ(tls_google.requests().at(0).header("Authorization"), "Bearer gmail-access-1");
}

} // namespace
} // namespace kalvo::gmail_api
