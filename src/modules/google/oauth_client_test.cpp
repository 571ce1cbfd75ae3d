/*
 * Tests that run against a GoogleFixture with its own temporary profile and fixed clock, so no
 * browser opens and no real Google host is contacted. The PKCE tests check the shape of a
 * generated pair and the challenge calculation against known values. The client tests save
 * settings or a client-secret file, resolve the client and compare it as one string. The URL tests
 * take the built address apart again with collect_query_pairs, so they see what a server would
 * decode, and turn to the raw text where decoding would hide a difference.
 */
#include "modules/google/oauth_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "modules/google/pkce.h"
#include "modules/google/query.h"
#include "modules/google/testing/test_support.h"
#include "modules/net/base64.h"
#include "modules/net/crypto.h"
#include "modules/settings/app_settings.h"
#include "tests/support/files.h"

namespace kalvo::google {
namespace {

using testing::GoogleFixture;

// An empty text passes too, so the callers check the length first.
bool all_of_alphabet(std::string_view text, std::string_view alphabet) {
  return text.find_first_not_of(alphabet) == std::string_view::npos;
}

TEST(GeneratePkcePair, FourUuidsAndTheirS256Challenge) {
  std::set<std::string> verifiers;
  for (int i = 0; i < 200; ++i) {
    const PkcePair pair = generate_pkce_pair();
    // This has to stop the test on failure, because the loop below indexes into the verifier as
    // far as position 3 * 32 + 16 = 112.
    ASSERT_EQ(pair.verifier.size(), 128u);
    ASSERT_TRUE(all_of_alphabet(pair.verifier, "0123456789abcdef")) << pair.verifier;
    // Each 32-digit piece is a version 4 UUID: its 13th digit is 4, its 17th one of 8, 9, a, b.
    for (std::size_t uuid = 0; uuid < 4; ++uuid) {
      EXPECT_EQ(pair.verifier[uuid * 32 + 12], '4') << pair.verifier;
      EXPECT_NE(std::string_view("89ab").find(pair.verifier[uuid * 32 + 16]),
                std::string_view::npos)
          << pair.verifier;
    }
    // A SHA-256 has 256 bits and a Base64 character carries 6, so 42 full characters and one
    // partial one make 43; padding would have made it 44.
    ASSERT_EQ(pair.challenge.size(), 43u);
    ASSERT_TRUE(all_of_alphabet(
        pair.challenge, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"));
    // Recomputing from the verifier proves that the two halves belong together, which the length
    // and alphabet checks can't show.
    EXPECT_EQ(pair.challenge, pkce_challenge(pair.verifier));
    verifiers.insert(pair.verifier);
  }
  // Equal verifiers would collapse in the set, so a smaller count means that a pair was repeated.
  EXPECT_EQ(verifiers.size(), 200u);
}

TEST(PkceChallenge, IsUrlSafeBase64OfTheSha256WithoutPadding) {
  struct Case {
    std::string verifier;
    std::string challenge;
  };
  const std::vector<Case> cases = {
      // Worked out once with an independent SHA-256 and Base64.
      {std::string(128, '0'), "RXJXkcR7MmGMxXuIND4rzuw7CgG4O8l9FEosvBGiDD0"},
      // The example of the PKCE standard.
      {"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
       "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pkce_challenge(c.verifier), c.challenge) << c.verifier;
}

// --- the OAuth client -------------------------------------------------------------------------

struct ClientCase {
  const char* name;
  std::function<void(GoogleFixture&)> arrange;
  const char* id_override;
  const char* secret_override;
  std::string expected; // "id|secret|redirect", or the error with {path} for settings.json
};

records::GoogleOAuthConfig section(const char* id, const char* secret, const char* redirect,
                                   bool enabled) {
  return records::GoogleOAuthConfig{id, secret, redirect, enabled};
}

// A failed save is recorded as a test failure but leaves just this helper, since ASSERT returns
// from the function it stands in.
void save(GoogleFixture& f, const records::GoogleOAuthConfig& config) {
  ASSERT_TRUE(settings::save_app_settings(f.settings, config).ok());
}

// Empties the built-in pair, which otherwise fills in an id or secret that the settings lack, so a
// case can reach the sources behind it or the errors.
void no_builtin_client(GoogleFixture& f) {
  f.settings.builtin_google_client = {"", ""};
}

// The file goes into the same folder as "settings.json", with the id and secret nested under
// "installed".
void client_secret_file(GoogleFixture& f) {
  test_support::write_file(
      f.profile.path() / "Kalvo" / "client_secret_123.json",
      R"({"installed":{"client_id":"file-id","client_secret":"file-secret"}})");
}

// Replaces the first placeholder, whose length is the 6 below; a text without one comes back
// unchanged, so successful cases can pass through here as well.
std::string replace_path(std::string text, const std::string& path) {
  if (const auto at = text.find("{path}"); at != std::string::npos)
    text.replace(at, 6, path);
  return text;
}

// The id, the secret and the redirect address are resolved independently, so one client can mix
// sources: "mine|built-in-secret|..." takes its id from the override and its secret from the
// built-in client.
TEST(LoadGoogleOAuthClient, ResolvesEachValueFromOverridesSettingsAndFiles) {
  const std::vector<ClientCase> cases = {
      {"the built-in client", [](GoogleFixture&) {}, "", "",
       "built-in-id|built-in-secret|http://127.0.0.1:17832/oauth/google/callback"},
      {"settings switched off",
       [](GoogleFixture& f) { save(f, section("built-in-id", "", "", false)); }, "", "",
       "OAuth Google esta desativado em {path}."},
      {"an id override bypasses the switch",
       [](GoogleFixture& f) { save(f, section("built-in-id", "", "", false)); }, "mine", "",
       "mine|built-in-secret|http://127.0.0.1:17832/oauth/google/callback"},
      {"the settings' values, trimmed",
       [](GoogleFixture& f) {
         save(f, section(" own-id ", " own-secret ", " http://127.0.0.1:5000/cb ", true));
       },
       "", "", "own-id|own-secret|http://127.0.0.1:5000/cb"},
      {"a secret override",
       [](GoogleFixture& f) { save(f, section("own-id", "own-secret", "", true)); }, "", "given",
       "own-id|given|http://127.0.0.1:17832/oauth/google/callback"},
      {"no id anywhere but a client-secret file",
       [](GoogleFixture& f) {
         // With neither a built-in nor a saved id, the file supplies "file-id", yet the saved
         // "own-secret" still wins over the file's "file-secret".
         no_builtin_client(f);
         save(f, section("", "own-secret", "", true));
         client_secret_file(f);
       },
       "", "", "file-id|own-secret|http://127.0.0.1:17832/oauth/google/callback"},
      {"no id at all",
       [](GoogleFixture& f) {
         no_builtin_client(f);
         save(f, section("", "own-secret", "", true));
       },
       "", "", "Configure GOOGLE_CLIENT_ID em {path} antes de conectar Google."},
      {"no secret at all: the settings' error",
       [](GoogleFixture& f) {
         // The id override "x" can't rescue this case, because a secret is still needed and no
         // source has one.
         no_builtin_client(f);
         save(f, section("own-id", "", "", true));
       },
       "x", "",
       "Client Secret OAuth não foi carregado do settings.json nem do default-settings.json "
       "incorporado."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new profile for each case keeps settings and files saved by one case from reaching the
    // next.
    GoogleFixture f;
    c.arrange(f);
    auto client = load_google_oauth_client(f.settings, c.id_override, c.secret_override);
    // Folding success and failure into one string lets a single comparison cover both, and an
    // unexpected error shows its text.
    const std::string got =
        client ? client->clientId + "|" + client->clientSecret + "|" + client->redirectUri
               : client.error();
    EXPECT_EQ(got, replace_path(c.expected, f.settings_path()));
  }
}

// --- the command build_google_oauth_url ---------------------------------------------------------

TEST(BuildGoogleOAuthUrl, TakesTheGivenStateAndRedirectOrFreshOnes) {
  GoogleFixture f;
  struct Case {
    const char* name;
    const char* client_id;
    const char* redirect;
    // nullopt asks for a generated state, while an empty string is a given value and must be kept.
    std::optional<std::string> state;
    std::string expected_state; // "" with no given state: a new UUID
    std::string expected_redirect;
    std::string expected_client;
  };
  const std::vector<Case> cases = {
      {"given values", " own-id ", " http://127.0.0.1:5000/cb ", "a b", "a b",
       "http://127.0.0.1:5000/cb", "own-id"},
      {"an empty state is sent empty", "", "", std::string(), "",
       "http://127.0.0.1:17832/oauth/google/callback", "built-in-id"},
      {"no state: a new UUID", "", "  ", std::nullopt, "",
       "http://127.0.0.1:17832/oauth/google/callback", "built-in-id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = build_google_oauth_url(f.context(), c.client_id, c.redirect, c.state);
    ASSERT_TRUE(result.ok()) << result.error();
    // A generated state can't be predicted, so its length is checked: 32 hexadecimal digits and 4
    // hyphens make 36.
    if (c.state)
      EXPECT_EQ(result->state, c.expected_state);
    else
      EXPECT_EQ(result->state.size(), 36u);
    EXPECT_EQ(result->redirectUri, c.expected_redirect);
    // The fixture's clock stands at 1,700,000,000 s plus 700 ms, and the milliseconds are kept
    // here.
    EXPECT_EQ(result->createdAt, "2023-11-14T22:13:20.700+00:00");

    const std::string prefix = f.endpoints.authorization + "?";
    // Must stop the test on failure, since cutting the prefix off a shorter URL would throw.
    ASSERT_TRUE(result->authUrl.starts_with(prefix)) << result->authUrl;
    const auto pairs = collect_query_pairs(std::string_view(result->authUrl).substr(prefix.size()));
    EXPECT_EQ(get_query_param(pairs, "client_id"), c.expected_client);
    EXPECT_EQ(get_query_param(pairs, "redirect_uri"), c.expected_redirect);
    // The state handed to the caller has to equal the decoded one in the URL, or a later
    // comparison with the callback would fail.
    EXPECT_EQ(get_query_param(pairs, "state"), result->state);
    EXPECT_EQ(get_query_param(pairs, "code_challenge").value_or("").size(), 43u);
    EXPECT_FALSE(get_query_param(pairs, "login_hint"));
    // Decoding turns "+" into a blank and would hide it, so the raw URL is searched: the blank in
    // the state "a b" must be escaped in another way.
    EXPECT_EQ(result->authUrl.find("+"), std::string::npos);
  }
  // An empty state still sends the parameter, with nothing after "=".
  auto empty = build_google_oauth_url(f.context(), "", "", std::string());
  ASSERT_TRUE(empty.ok());
  // The parsed pairs can't tell "state" from "state=", so this looks at the raw text, which also
  // fixes the order of the two parameters.
  EXPECT_NE(empty->authUrl.find("&state=&code_challenge="), std::string::npos) << empty->authUrl;
}

TEST(BuildGoogleOAuthUrl, FailsOnlyThroughTheClientOrARefusedEndpoint) {
  GoogleFixture f;
  save(f, section("built-in-id", "", "", false));
  // The blank id trims to nothing and so is no override, which leaves the switched-off settings in
  // force.
  auto off = build_google_oauth_url(f.context(), " ", "", std::nullopt);
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error(), "OAuth Google esta desativado em " + f.settings_path() + ".");

  // The context is built again after this change. The override "own-id" gets past the switched-off
  // settings, so the failure that follows comes from the plain http endpoint.
  f.endpoints.authorization = "http://accounts.example.com/o/oauth2/v2/auth";
  auto refused = build_google_oauth_url(f.context(), "own-id", "", std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_kind(), ErrorKind::invalid_input);
}

} // namespace
} // namespace kalvo::google
