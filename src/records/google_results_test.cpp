/*
 * Fixes the exact compact JSON of the four Google result types, including key order, nulls and
 * escaping. Each struct is filled by hand and its written text compared with a literal, so a
 * renamed, moved or dropped field shows up as a difference.
 */
#include "records/google_results.h"

#include "records/testing/records_test_support.h"

namespace kalvo::records {
namespace {

TEST(GoogleResults, GoldenCompactForms) {
  const GoogleOAuthEnvironmentStatus status{false, false, "https://mail.google.com/",
                                            "Configure o Client ID em /d/settings.json antes de "
                                            "conectar Google."};
  EXPECT_EQ(write_google_oauth_environment_status(status),
            R"({"clientIdConfigured":false,"clientSecretConfigured":false,)"
            R"("scope":"https://mail.google.com/",)"
            R"("detail":"Configure o Client ID em /d/settings.json antes de conectar Google."})");

  GoogleConnectResult connected;
  connected.accountId = "acc";
  connected.secretRef = "account:acc:google-oauth";
  connected.expiresAt = 1800003600;
  connected.message = "ana@gmail.com conectada com OAuth Google e PKCE.";
  // The configuration part is produced by to_compact_json, so a change to the defaults of
  // AppConfig does not break this test; only its place between `expiresAt` and `message` is fixed.
  EXPECT_EQ(write_google_connect_result(connected),
            R"({"accountId":"acc","secretRef":"account:acc:google-oauth","expiresAt":1800003600,)"
            R"("config":)" +
                to_compact_json(AppConfig{}) +
                R"(,"message":"ana@gmail.com conectada com OAuth Google e PKCE."})");

  // The flags and the four optional numbers are left alone to show their unset form: false and
  // null, with every key present.
  GoogleAccountTestResult not_oauth;
  not_oauth.accountId = "imap-1";
  not_oauth.email = "ana@x.com";
  not_oauth.detail = "A conta selecionada não usa OAuth do Google.";
  EXPECT_EQ(write_google_account_test_result(not_oauth),
            R"({"accountId":"imap-1","email":"ana@x.com","connected":false,"ok":false,)"
            R"("detail":"A conta selecionada não usa OAuth do Google.","messagesTotal":null,)"
            R"("threadsTotal":null,"labelsCount":null,"expiresAt":null})");
  GoogleAccountTestResult ok = not_oauth;
  ok.connected = ok.ok = true;
  // The largest uint64, 2^64 - 1, which would not fit a signed 64-bit integer and would lose
  // digits as a double.
  ok.messagesTotal = 18446744073709551615u;
  ok.expiresAt = -1;
  // Only the tail is searched for, as the start matches the case above; the closing brace in the
  // pattern shows that `expiresAt` comes last.
  EXPECT_NE(write_google_account_test_result(ok).find(
                R"("messagesTotal":18446744073709551615,"threadsTotal":null,"labelsCount":null,)"
                R"("expiresAt":-1})"),
            std::string::npos);

  const GoogleOAuthUrlResult url{"https://accounts.google.com/o/oauth2/v2/auth?a=1&b=2", "s",
                                 "http://127.0.0.1:17832/oauth/google/callback",
                                 "2026-01-02T03:04:05.120+00:00"};
  // The ampersand and the slashes of the URL must come out as they are, without escapes.
  EXPECT_EQ(write_google_oauth_url_result(url),
            R"({"authUrl":"https://accounts.google.com/o/oauth2/v2/auth?a=1&b=2","state":"s",)"
            R"("redirectUri":"http://127.0.0.1:17832/oauth/google/callback",)"
            R"("createdAt":"2026-01-02T03:04:05.120+00:00"})");
}

} // namespace
} // namespace kalvo::records
