/*
 * Tests the token requests against a fake HTTP server: the form of the code exchange, the reading
 * of good and bad answers, the time and certificate limits of the connection, and the use, refresh
 * and storing of an account's token. GoogleFixture supplies the context, a clock that stands at
 * kNow, the credential store and the server. A test sets the server's answers and the stored
 * record first, then makes the call, and last reads back the recorded requests and the stored
 * text.
 */
#include "modules/google/tokens.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "modules/auth/vault.h"
#include "modules/google/testing/test_support.h"
#include "modules/settings/app_settings.h"

namespace kalvo::google {
namespace {

using namespace std::chrono_literals;
using test_support::FakeHttpAnswer;
using test_support::HeaderList;
using test_support::json_answer;
using testing::GoogleFixture;
using testing::kNow;

constexpr const char* kEmpty =
    "OAuth Google: o Google retornou uma resposta vazia. Verifique a conexão e tente novamente.";
// The ending ": " makes the table of answers compare this text as a prefix, because the reader's
// own detail follows it.
constexpr const char* kInvalid = "OAuth Google: o Google retornou uma resposta inválida: ";
constexpr const char* kNoRefresh =
    "O Google não retornou um refresh token; revogue o acesso e conecte novamente.";
// The expected error is put together from this body: "projects/123" gives the project number 123,
// and activationUrl gives the "U" after "Ative em".
constexpr const char* kServiceDisabled =
    R"({"error":{"code":403,"message":"Gmail API has not been used","status":"PERMISSION_DENIED",)"
    R"("details":[{"@type":"type.googleapis.com/google.rpc.ErrorInfo","reason":"SERVICE_DISABLED",)"
    R"("metadata":{"serviceTitle":"Gmail API","activationUrl":"U","consumer":"projects/123"}}]}})";

// The secrets of the exchange below: none may appear in an error text.
constexpr const char* kClientSecret = "client-secret-XYZ";
// The slashes and the plus sign have a meaning in a form or an address, so they show whether the
// value is escaped. A bare plus would be read back as a space.
constexpr const char* kCode = "4/0Ab-code/with+signs";
constexpr const char* kVerifier = "verifier-0123456789abcdef";

// What a sign-in makes of its exchange: the token record, or the error.
Result<records::GoogleOAuthSecret> exchange(GoogleFixture& f) {
  // The blanks around the id test the trimming: the form must carry "client-id".
  KALVO_TRY(const auto response,
            exchange_google_authorization_code(f.context(), " client-id ", kClientSecret,
                                               "http://127.0.0.1:5000/oauth/google/callback", kCode,
                                               kVerifier));
  // A first sign-in has no earlier refresh token to fall back on, hence the nullopt. An answer
  // without one must then end in kNoRefresh.
  return records::make_google_oauth_secret("client-id", kClientSecret, std::nullopt, response,
                                           f.clock);
}

// The two token values come from the fake answers and stored records, so this also catches an
// error text that quotes the body or the record.
void expect_no_secret(const std::string& text) {
  for (const char* secret : {kClientSecret, kCode, kVerifier, "refresh-1", "access-1"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
}

TEST(ExchangeGoogleAuthorizationCode, PostsTheSixFieldsInOrderAsAForm) {
  GoogleFixture f;
  f.google.on("POST", "/token", json_answer(200, R"({"access_token":"a","refresh_token":"r"})"));
  ASSERT_TRUE(exchange(f).ok());

  const auto requests = f.google.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/token");
  EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
  // The client identifies itself by the form fields alone, so no Authorization header may go out.
  EXPECT_FALSE(sent.header("Authorization"));
  EXPECT_EQ(sent.form(), (HeaderList{
                             {"client_id", "client-id"},
                             {"client_secret", kClientSecret},
                             {"code", kCode},
                             {"code_verifier", kVerifier},
                             {"redirect_uri", "http://127.0.0.1:5000/oauth/google/callback"},
                             {"grant_type", "authorization_code"},
                         }));
  // form() gives decoded values, so only the raw body shows the escaping: "/" must be sent as %2F,
  // "+" as %2B and ":" as %3A.
  EXPECT_EQ(sent.body, "client_id=client-id&client_secret=client-secret-XYZ"
                       "&code=4%2F0Ab-code%2Fwith%2Bsigns&code_verifier=verifier-0123456789abcdef"
                       "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Foauth%2Fgoogle%2Fcallback"
                       "&grant_type=authorization_code");
}

TEST(ExchangeGoogleAuthorizationCode, BlankClientValuesComeFromTheSettings) {
  GoogleFixture f;
  f.google.on("POST", "/token", json_answer(200, R"({"access_token":"a","refresh_token":"r"})"));
  // The id is a blank and the secret is empty. Both count as missing, and each is filled from the
  // fixture's built-in client.
  ASSERT_TRUE(exchange_google_authorization_code(f.context(), " ", "", "r", "c", "v").ok());
  const auto form = f.google.requests().at(0).form();
  EXPECT_EQ(form.at(0), (std::pair<std::string, std::string>{"client_id", "built-in-id"}));
  EXPECT_EQ(form.at(1), (std::pair<std::string, std::string>{"client_secret", "built-in-secret"}));

  GoogleFixture bare;
  // With the built-in client emptied and only a secret saved, no id is left to fall back on. The
  // exchange must stop with the setup message, which names the settings path, and the last check
  // shows that the server saw no request.
  bare.settings.builtin_google_client = {"", ""};
  ASSERT_TRUE(settings::save_app_settings(bare.settings, {"", "own-secret", "", true}).ok());
  auto missing = exchange_google_authorization_code(bare.context(), "", "", "r", "c", "v");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "Configure GOOGLE_CLIENT_ID em " + bare.settings_path() + " antes de conectar Google.");
  EXPECT_TRUE(bare.google.requests().empty());
}

TEST(ExchangeGoogleAuthorizationCode, ReadsEachAnswerOfTheTokenEndpoint) {
  // 64 KiB repeated 800 times makes 52,428,800 bytes, far over the limit of 1,048,576 that the
  // oversized case expects to hit.
  const std::string piece(64 * 1024, 'x');
  struct Case {
    const char* name;
    FakeHttpAnswer answer;
    std::string expected; // "access|refresh|expiresAt|scope|type", or the error (a prefix when
                          // it ends in ": ")
    ErrorKind kind = ErrorKind::other;
  };
  // Lifetimes that are absent, zero or negative all become 3600 seconds, while 1 is taken as it
  // stands. The two oversized answers differ: with status 200 the size limit is the error, but
  // with status 500 the status is still reported and the text is left out. The missing refresh
  // token keeps the default kind, since that failure comes from make_google_oauth_secret and not
  // from reading the answer.
  const std::vector<Case> cases = {
      {"every field",
       json_answer(200, R"({"access_token":"access-1","expires_in":3599,"refresh_token":)"
                        R"("refresh-1","scope":"https://mail.google.com/","token_type":"Bearer",)"
                        R"("id_token":"ignored"})"),
       fmt::format("access-1|refresh-1|{}|https://mail.google.com/|Bearer", kNow + 3599)},
      {"expires_in absent",
       json_answer(200, R"({"access_token":"access-1","refresh_token":"refresh-1"})"),
       fmt::format("access-1|refresh-1|{}||", kNow + 3600)},
      {"expires_in 0",
       json_answer(200, R"({"access_token":"a","expires_in":0,"refresh_token":"r"})"),
       fmt::format("a|r|{}||", kNow + 3600)},
      {"expires_in negative",
       json_answer(200, R"({"access_token":"a","expires_in":-20,"refresh_token":"r"})"),
       fmt::format("a|r|{}||", kNow + 3600)},
      {"expires_in 1",
       json_answer(200, R"({"access_token":"a","expires_in":1,"refresh_token":"r"})"),
       fmt::format("a|r|{}||", kNow + 1)},
      {"no refresh token", json_answer(200, R"({"access_token":"access-1","expires_in":3599})"),
       kNoRefresh},
      {"invalid_grant", json_answer(400, R"({"error":"invalid_grant"})"),
       "OAuth Google retornou 400: invalid_grant", ErrorKind::protocol},
      {"the API switched off", json_answer(403, kServiceDisabled),
       "Gmail API do projeto 123 esta desativada no Google Cloud. Ative em U, aguarde alguns "
       "minutos e tente novamente.",
       ErrorKind::protocol},
      {"three blanks", json_answer(200, "   "), kEmpty, ErrorKind::protocol},
      {"an empty body", FakeHttpAnswer{.status = 200}, kEmpty, ErrorKind::protocol},
      {"garbage", FakeHttpAnswer{.body = "<html>Oops</html>"}, kInvalid, ErrorKind::protocol},
      {"a token of the wrong type", json_answer(200, R"({"access_token":12345})"), kInvalid,
       ErrorKind::protocol},
      {"no access token", json_answer(200, R"({"refresh_token":"refresh-1"})"), kInvalid,
       ErrorKind::protocol},
      {"a 502 page", FakeHttpAnswer{.status = 502, .body = "Bad Gateway"},
       "Google retornou 502 em OAuth Google: Bad Gateway", ErrorKind::protocol},
      {"a 50 MB answer", FakeHttpAnswer{.body = piece, .body_repeat = 800},
       "A resposta HTTP passou do limite de 1048576 bytes.", ErrorKind::protocol},
      {"a 50 MB error answer", FakeHttpAnswer{.status = 500, .body = piece, .body_repeat = 800},
       "Google retornou 500 em OAuth Google sem detalhes.", ErrorKind::protocol},
  };
  // All cases share this server, and each queues one answer just before its call. The cases stay
  // in step as long as one exchange makes one request.
  GoogleFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.google.queue("POST", "/token", c.answer);
    auto secret = exchange(f);
    // A case that should fail but succeeds is caught here as well, because the joined fields
    // cannot equal its error text.
    if (secret) {
      EXPECT_EQ(fmt::format("{}|{}|{}|{}|{}", secret->accessToken, secret->refreshToken,
                            secret->expiresAt, secret->scope, secret->tokenType),
                c.expected);
      continue;
    }
    if (c.expected.ends_with(": "))
      EXPECT_TRUE(secret.error().starts_with(c.expected)) << secret.error();
    else
      EXPECT_EQ(secret.error(), c.expected);
    EXPECT_EQ(secret.error_kind(), c.kind);
    expect_no_secret(secret.error());
  }
}

TEST(PostGoogleTokenRequest, GivesUpOnAStalledAnswerAtItsTimeLimit) {
  GoogleFixture f;
  // Cut to one second so that the stalled answer ends the call quickly.
  f.token_limits.time_limit = 1s;
  f.google.on("POST", "/token",
              FakeHttpAnswer{.body = R"({"access_token":"access-1"})", .stall_after = 5});
  const auto started = std::chrono::steady_clock::now();
  auto response = post_google_token_request(f.context(), {{"grant_type", "x"}});
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error_kind(), ErrorKind::timed_out) << response.error();
  // Measured in real time. Five seconds is well above the one-second limit, so a slow machine
  // still passes, while a call that ignores the limit and waits on the stalled answer does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(PostGoogleTokenRequest, TrustsOnlyALeafThatProvesTheName) {
  struct Case {
    const char* name;
    test_support::TestCertificate certificate;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"the test CA's leaf for localhost", test_support::test_ca().localhost, true},
      {"a leaf for another name", test_support::test_ca().wrong_name, false},
      {"a self-signed leaf", test_support::test_ca().self_signed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GoogleFixture f;
    // Each case needs a server of its own, because the certificate is given when the server is
    // made. The endpoint must point at it before the context is used for the call.
    test_support::FakeHttpServer tls(c.certificate);
    tls.on("POST", "/token", json_answer(200, R"({"access_token":"a"})"));
    f.endpoints.token = tls.url("/token");
    auto response = post_google_token_request(f.context(), {{"grant_type", "x"}});
    ASSERT_EQ(response.ok(), c.ok) << (response ? "" : response.error());
    if (!c.ok) {
      EXPECT_EQ(response.error_kind(), ErrorKind::tls);
      // An empty list shows that the connection was given up during the handshake, before the form
      // with its fields was sent.
      EXPECT_TRUE(tls.requests().empty());
    }
  }
}

TEST(PostGoogleTokenRequest, RefusesPlainHttpOffLoopbackBeforeSending) {
  GoogleFixture f;
  f.endpoints.token = "http://oauth2.example.com/token";
  auto response = post_google_token_request(f.context(), {{"client_secret", kClientSecret}});
  ASSERT_FALSE(response.ok());
  // The kind tells the two possible failures apart: invalid_input comes from the endpoint check,
  // whereas an attempt to reach the host would end in a network error.
  EXPECT_EQ(response.error_kind(), ErrorKind::invalid_input);
  expect_no_secret(response.error());
}

// --- get_google_access_token ------------------------------------------------------------------

constexpr const char* kKey = "account:acc-1:google-oauth";

// kKey is also the key that follows from the id "acc-1". An account with the default reference and
// one with no reference therefore read the same entry.
records::MailAccount google_account(std::optional<std::string> secret_ref = kKey) {
  records::MailAccount account;
  account.id = "acc-1";
  account.provider = "google";
  account.auth.method = "oauth";
  account.auth.secretRef = std::move(secret_ref);
  return account;
}

// The defaults describe a record that can be refreshed, so a test passes only the expiry, client
// id or secret that it is about.
records::GoogleOAuthSecret stored_record(std::int64_t expires_at, std::string client_id = "cid",
                                         std::string client_secret = "stored-secret") {
  return records::GoogleOAuthSecret{
      .clientId = std::move(client_id),
      .clientSecret = std::move(client_secret),
      .refreshToken = "refresh-1",
      .accessToken = "access-1",
      .expiresAt = expires_at,
      .scope = "https://mail.google.com/",
      .tokenType = "Bearer",
  };
}

// A failed ASSERT inside a helper leaves only the helper; the test that called it runs on.
void store(GoogleFixture& f, const records::GoogleOAuthSecret& secret) {
  ASSERT_TRUE(
      auth::write_vault_secret(f.credentials, kKey, records::write_google_oauth_secret(secret))
          .ok());
}

// Gives the error text in place of the entry, so a failed read shows up in the comparison that
// uses it.
std::string stored_text(GoogleFixture& f) {
  auto text = auth::read_vault_secret(f.credentials, kKey);
  return text ? *text : text.error();
}

TEST(GetGoogleAccessToken, UsesTheStoredTokenWhileItLastsMoreThanNinetySeconds) {
  struct Case {
    std::int64_t expires_in_from_now;
    bool refreshes;
  };
  // 91 and 90 stand on the two sides of the margin: 91 seconds left is still more than 90, while
  // exactly 90 is not and needs a refresh. Zero and -500 cover a token that is expiring now and
  // one that expired long ago.
  const std::vector<Case> cases = {{3000, false}, {91, false}, {90, true}, {0, true}, {-500, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires_in_from_now);
    GoogleFixture f;
    f.google.on("POST", "/token", json_answer(200, R"({"access_token":"access-2"})"));
    store(f, stored_record(kNow + c.expires_in_from_now));
    auto token = get_google_access_token(f.context(), google_account());
    ASSERT_TRUE(token.ok()) << token.error();
    EXPECT_EQ(*token, c.refreshes ? "access-2" : "access-1");
    // The count proves that a token which still lasts costs no request, and that a refresh costs
    // one.
    EXPECT_EQ(f.google.requests().size(), c.refreshes ? 1u : 0u);
  }
}

TEST(GetGoogleAccessToken, ARefreshRewritesTheWholeRecordInItsKeyOrder) {
  GoogleFixture f;
  f.google.on("POST", "/token",
              json_answer(200, R"({"access_token":"access-2","expires_in":3599,"scope":"s2"})"));
  // A record that expires at kNow is within the margin, so the call below has to refresh.
  store(f, stored_record(kNow));
  auto token = get_google_access_token(f.context(), google_account());
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ(*token, "access-2");
  // client_secret stands last because it is added only after the other three, when there is one to
  // send. In the stored text that follows, scope and tokenType come from the answer alone: "s2"
  // replaces the old scope, and tokenType becomes empty because the answer had none.
  EXPECT_EQ(f.google.requests().at(0).form(), (HeaderList{
                                                  {"client_id", "cid"},
                                                  {"refresh_token", "refresh-1"},
                                                  {"grant_type", "refresh_token"},
                                                  {"client_secret", "stored-secret"},
                                              }));
  // The refresh token Google did not send again is kept.
  EXPECT_EQ(stored_text(f),
            fmt::format(R"({{"clientId":"cid","clientSecret":"stored-secret","refreshToken":)"
                        R"("refresh-1","accessToken":"access-2","expiresAt":{},"scope":"s2",)"
                        R"("tokenType":""}})",
                        kNow + 3599));

  // A new refresh token replaces the stored one.
  f.clock.set(f.clock.now() + std::chrono::hours(2));
  // The clock now stands at kNow + 7200, past the stored expiry of kNow + 3599, so the second call
  // refreshes again and meets this answer.
  f.google.on("POST", "/token",
              json_answer(200, R"({"access_token":"access-3","refresh_token":"refresh-2"})"));
  ASSERT_TRUE(get_google_access_token(f.context(), google_account()).ok());
  EXPECT_NE(stored_text(f).find(R"("refreshToken":"refresh-2","accessToken":"access-3")"),
            std::string::npos);
}

TEST(GetGoogleAccessToken, ABlankStoredSecretIsFilledOnlyForTheConfiguredClient) {
  struct Case {
    const char* name;
    const char* stored_client;
    std::optional<std::string> sent_secret;
  };
  const std::vector<Case> cases = {
      {"the configured client", "built-in-id", "built-in-secret"},
      {"another client", "other-id", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GoogleFixture f;
    f.google.on("POST", "/token", json_answer(200, R"({"access_token":"access-2"})"));
    // The stored secret is a single blank and not an empty string, so this also shows that blank
    // text counts as no secret.
    store(f, stored_record(kNow, c.stored_client, " "));
    ASSERT_TRUE(get_google_access_token(f.context(), google_account()).ok());
    const auto form = f.google.requests().at(0).form();
    // For another client the field is left out altogether, which leaves three fields instead of
    // four with an empty one.
    ASSERT_EQ(form.size(), c.sent_secret ? 4u : 3u);
    if (c.sent_secret) {
      EXPECT_EQ(form[3].second, *c.sent_secret);
    }
    // The record keeps the secret that the refresh used. For the configured client that is the
    // built-in secret, so it is in the record from then on; for the other client the stored blank
    // turns into an empty string.
    EXPECT_NE(
        stored_text(f).find(fmt::format(R"("clientSecret":"{}")", c.sent_secret.value_or(""))),
        std::string::npos)
        << stored_text(f);
  }
}

TEST(GetGoogleAccessToken, FailuresLeaveTheStoredRecordAsItWas) {
  struct Case {
    const char* name;
    std::string entry;
    std::optional<FakeHttpAnswer> answer;
    std::string expected;
  };
  // The first three cases carry no answer because they must fail before any request. The last two
  // fail after the request, one on a refusal and one on an empty body. The record without a client
  // id is due for refresh on purpose, since the id is not looked at while the token still lasts.
  const std::vector<Case> cases = {
      {"an unreadable record", "ya29.bare-token", std::nullopt,
       "Token OAuth antigo ou inválido; conecte o Google novamente."},
      {"a record without refreshToken", R"({"clientId":"c","accessToken":"a","expiresAt":1})",
       std::nullopt, "Token OAuth antigo ou inválido; conecte o Google novamente."},
      {"no client id when a refresh is due",
       records::write_google_oauth_secret(stored_record(kNow, " ")), std::nullopt,
       "Token OAuth sem Client ID; conecte o Google novamente."},
      {"a refused refresh", records::write_google_oauth_secret(stored_record(kNow)),
       json_answer(
           400,
           R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})"),
       "OAuth Google retornou 400: Token has been expired or revoked."},
      {"an empty answer", records::write_google_oauth_secret(stored_record(kNow)),
       json_answer(200, ""), kEmpty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GoogleFixture f;
    if (c.answer)
      f.google.on("POST", "/token", *c.answer);
    // Written as plain text and not through store(), because the first two entries are not valid
    // token records.
    ASSERT_TRUE(auth::write_vault_secret(f.credentials, kKey, c.entry).ok());
    auto token = get_google_access_token(f.context(), google_account());
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error(), c.expected);
    EXPECT_EQ(f.google.requests().size(), c.answer ? 1u : 0u);
    // Compares the whole entry, so a partly rewritten record would fail too.
    EXPECT_EQ(stored_text(f), c.entry);
    expect_no_secret(token.error());
  }
}

TEST(GetGoogleAccessToken, ReadsTheEntryTheAccountNames) {
  GoogleFixture f;
  // The token lasts well beyond the margin, so the server needs no answer in this test and a
  // result depends only on which entry is read.
  store(f, stored_record(kNow + 3000));
  struct Case {
    const char* name;
    records::MailAccount account;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no secretRef: the id's entry", google_account(std::nullopt), "access-1"},
      {"a secretRef naming nothing", google_account("elsewhere"),
       "No matching entry found in secure storage"},
      {"the application's own client secret", google_account("oauth-client:google:client-secret"),
       "No matching entry found in secure storage"},
  };
  // This entry holds a valid record with a token that lasts. The lookup in the last case must
  // therefore fail because of the name it asks for, not because of what is stored there, and it
  // gives the same text as a name that does not exist.
  ASSERT_TRUE(
      auth::write_vault_secret(f.credentials, "oauth-client:google:client-secret",
                               records::write_google_oauth_secret(stored_record(kNow + 3000)))
          .ok());
  for (const auto& c : cases) {
    auto token = get_google_access_token(f.context(), c.account);
    EXPECT_EQ(token ? *token : token.error(), c.expected) << c.name;
  }
}

} // namespace
} // namespace kalvo::google
