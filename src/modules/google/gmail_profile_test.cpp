#include "modules/google/gmail_profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "modules/google/testing/test_support.h"

namespace kalvo::google {
namespace {

using test_support::FakeHttpAnswer;
using test_support::json_answer;
using testing::GoogleFixture;

constexpr const char* kProfilePath = "/gmail/v1/users/me/profile";
constexpr const char* kLabelsPath = "/gmail/v1/users/me/labels";

std::string describe(const Result<records::GmailProfileResponse>& profile) {
  if (!profile)
    return profile.error();
  return fmt::format("{}|{}|{}", profile->emailAddress,
                     profile->messagesTotal ? std::to_string(*profile->messagesTotal) : "-",
                     profile->threadsTotal ? std::to_string(*profile->threadsTotal) : "-");
}

TEST(FetchGmailProfile, SendsTheBearerTokenAndReadsEachAnswer) {
  const std::string piece(64 * 1024, 'x');
  struct Case {
    const char* name;
    FakeHttpAnswer answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a profile",
       json_answer(200, R"({"emailAddress":"Ana@Gmail.com","messagesTotal":12,)"
                        R"("threadsTotal":7,"historyId":"99"})"),
       "Ana@Gmail.com|12|7"},
      {"no totals", json_answer(200, R"({"emailAddress":"ana@gmail.com"})"), "ana@gmail.com|-|-"},
      {"a 500 without a body", FakeHttpAnswer{.status = 500},
       "Google retornou 500 em perfil Gmail sem detalhes."},
      {"a 401 with Google's message",
       json_answer(401, R"({"error":{"code":401,"message":" Invalid Credentials "}})"),
       "Google retornou 401 em perfil Gmail: Invalid Credentials"},
      {"a blank body", json_answer(200, " \n"),
       "Resposta perfil Gmail: o Google retornou uma resposta vazia. Verifique a conexão e tente "
       "novamente."},
      {"no address", json_answer(200, R"({"messagesTotal":1})"),
       "Resposta perfil Gmail: o Google retornou uma resposta inválida: missing field "
       "`emailAddress` at line 1 column 19"},
      {"an answer past the cap", FakeHttpAnswer{.body = piece, .body_repeat = 800},
       "A resposta HTTP passou do limite de 10485760 bytes."},
  };
  GoogleFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.google.queue("GET", kProfilePath, c.answer);
    EXPECT_EQ(describe(fetch_gmail_profile(f.context(), "access-1")), c.expected);
  }
  const auto requests = f.google.requests();
  ASSERT_EQ(requests.size(), cases.size());
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer access-1");
  EXPECT_TRUE(requests[0].body.empty());
}

TEST(FetchGmailLabels, CountsTheLabelsWithAnId) {
  struct Case {
    const char* name;
    FakeHttpAnswer answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"blank and missing ids do not count",
       json_answer(200, R"({"labels":[{"id":"INBOX","name":"INBOX"},{"id":" "},{},)"
                        R"({"id":"Label_1","type":"user"}]})"),
       "2"},
      {"no labels key", json_answer(200, "{}"), "0"},
      {"labels of the wrong type", json_answer(200, R"({"labels":{}})"),
       "Resposta labels Gmail: o Google retornou uma resposta inválida: "},
      {"a switched-off API",
       json_answer(403, R"({"error":{"errors":[{"reason":"accessNotConfigured",)"
                        R"("extendedHelp":"H"}]}})"),
       "API do Google esta desativada no Google Cloud. Ative em H, aguarde alguns minutos e tente "
       "novamente."},
  };
  GoogleFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.google.queue("GET", kLabelsPath, c.answer);
    auto count = fetch_gmail_labels(f.context(), "access-1");
    const std::string got = count ? std::to_string(*count) : count.error();
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(FetchGmailProfile, RefusesAGmailBaseInTheClear) {
  GoogleFixture f;
  f.endpoints.gmail_api_base = "http://gmail.example.com/gmail/v1";
  auto profile = fetch_gmail_profile(f.context(), "access-1");
  ASSERT_FALSE(profile.ok());
  EXPECT_EQ(profile.error_kind(), ErrorKind::invalid_input);
  EXPECT_EQ(profile.error().find("access-1"), std::string::npos);
}

} // namespace
} // namespace kalvo::google
