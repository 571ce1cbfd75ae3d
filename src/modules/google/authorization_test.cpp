/*
 * Checks the authorization URL, the query encoding and the random UUID texts without any network
 * or browser. The URL tests start from one fixed request, compare the whole address once, then
 * change one field at a time and look at the pieces of the query. The UUID texts differ on each
 * run, so their tests check length, alphabet and the fixed version and variant digits, and that
 * two calls differ.
 */
#include "modules/google/authorization.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include <gtest/gtest.h>

#include "modules/google/endpoints.h"

namespace kalvo::google {
namespace {

// The base request has no login hint, so its URL carries just the nine fixed parameters.
GoogleAuthorizationRequest request() {
  return GoogleAuthorizationRequest{
      .client_id = "123-abc.apps.googleusercontent.com",
      .redirect_uri = "http://127.0.0.1:5555/oauth/google/callback",
      .state = "2f1c9a54-7e0b-4d3a-9b1e-6a2f0c8d4e71",
      .login_hint = std::nullopt,
      .code_challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
  };
}

std::vector<std::string> query_pieces(std::string_view url) {
  std::vector<std::string> pieces;
  auto query = url.substr(url.find('?') + 1);
  for (;;) {
    const auto amp = query.find('&');
    pieces.emplace_back(query.substr(0, amp));
    if (amp == std::string_view::npos)
      return pieces;
    query.remove_prefix(amp + 1);
  }
}

TEST(BuildGoogleAuthorizationUrl, SendsEveryParameterInOrder) {
  // Comparing the whole text pins the order of the parameters too, which the piece by piece test
  // below does not.
  EXPECT_EQ(build_google_authorization_url(GoogleEndpoints{}.authorization, request()),
            "https://accounts.google.com/o/oauth2/v2/auth"
            "?client_id=123-abc.apps.googleusercontent.com"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5555%2Foauth%2Fgoogle%2Fcallback"
            "&response_type=code"
            "&scope=https%3A%2F%2Fmail.google.com%2F"
            "&access_type=offline"
            "&prompt=consent"
            "&state=2f1c9a54-7e0b-4d3a-9b1e-6a2f0c8d4e71"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"
            "&code_challenge_method=S256");
}

TEST(BuildGoogleAuthorizationUrl, EncodesValuesAndTrimsOnlyTheHint) {
  struct Case {
    std::string name;
    std::function<void(GoogleAuthorizationRequest&)> change;
    std::string expected_piece; // "" when there must be no login_hint
  };
  const std::vector<Case> cases{
      {"hint trimmed, blank as %20, plus encoded", [](auto& r) { r.login_hint = "  a b+c \t"; },
       "login_hint=a%20b%2Bc"},
      {"UTF-8 hint", [](auto& r) { r.login_hint = "joão@exemplo.com.br"; },
       "login_hint=jo%C3%A3o%40exemplo.com.br"},
      {"blank hint left out", [](auto& r) { r.login_hint = "   "; }, ""},
      {"hint of Unicode blanks left out", [](auto& r) { r.login_hint = "\u00a0\u3000"; }, ""},
      {"no hint", [](auto& r) { r.login_hint.reset(); }, ""},
      {"state with a blank inside", [](auto& r) { r.state = "a b"; }, "state=a%20b"},
      {"empty state still sent", [](auto& r) { r.state = ""; }, "state="},
      {"client id untrimmed", [](auto& r) { r.client_id = " id "; }, "client_id=%20id%20"},
      {"redirect with a query", [](auto& r) { r.redirect_uri = "http://localhost:1/cb?x=1"; },
       "redirect_uri=http%3A%2F%2Flocalhost%3A1%2Fcb%3Fx%3D1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh request for each case keeps one case's change out of the next.
    auto r = request();
    c.change(r);
    const auto pieces = query_pieces(build_google_authorization_url("https://e/auth", r));
    const bool has_hint = std::any_of(pieces.begin(), pieces.end(), [](const std::string& p) {
      return p.starts_with("login_hint=");
    });
    // An empty state is expected as "state=", which is not empty, so only the cases without a hint
    // come this way. The count of nine also shows that no stray piece such as an empty
    // "login_hint" was added.
    if (c.expected_piece.empty()) {
      EXPECT_FALSE(has_hint);
      EXPECT_EQ(pieces.size(), 9u);
      continue;
    }
    // Whole pieces are compared, so a value with anything extra at its end would not match.
    EXPECT_NE(std::find(pieces.begin(), pieces.end(), c.expected_piece), pieces.end());
    if (has_hint) { // the hint comes last, after the nine fixed parameters
      EXPECT_TRUE(pieces.back().starts_with("login_hint=")) << pieces.back();
    }
  }
}

TEST(EncodeQueryPairs, KeepsOnlyUnreservedBytes) {
  // Encoding goes byte by byte: "é" is two bytes in UTF-8 and becomes %C3%A9. An empty name with
  // an empty value still yields "=".
  EXPECT_EQ(encode_query_pairs({{"a b&c=d", "~-._AZaz09/?%+é\x7f"}, {"", ""}}),
            (std::vector<std::string>{"a%20b%26c%3Dd=~-._AZaz09%2F%3F%25%2B%C3%A9%7F", "="}));
}

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(AppendUuidHexStrings, AppendsVersion4UuidsWithoutHyphens) {
  std::string text = "x:";
  append_uuid_hex_strings(text, 4);
  ASSERT_EQ(text.size(), 2u + 128u);
  EXPECT_TRUE(text.starts_with("x:"));
  const std::string_view hex = std::string_view(text).substr(2);
  EXPECT_TRUE(is_lower_hex(hex)) << hex;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto uuid = hex.substr(i * 32, 32);
    // Without hyphens the version digit is at index 12 and the variant digit at 16.
    EXPECT_EQ(uuid[12], '4') << uuid;                                                   // version
    EXPECT_NE(std::string_view("89ab").find(uuid[16]), std::string_view::npos) << uuid; // variant
  }
  std::string other;
  append_uuid_hex_strings(other, 4);
  // `other` started empty, so it is compared with `hex`, which leaves out the "x:" prefix.
  EXPECT_NE(other, hex);
}

TEST(NewUuidString, IsHyphenatedLowerCaseVersion4) {
  const auto uuid = new_uuid_string();
  ASSERT_EQ(uuid.size(), 36u) << uuid;
  // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at these indexes.
  for (const std::size_t at : {8u, 13u, 18u, 23u})
    EXPECT_EQ(uuid[at], '-') << uuid;
  std::string digits = uuid;
  std::erase(digits, '-');
  EXPECT_TRUE(is_lower_hex(digits)) << uuid;
  // Two hyphens come before the version digit here, which moves it from index 12 to 14.
  EXPECT_EQ(uuid[14], '4') << uuid;
  EXPECT_NE(new_uuid_string(), uuid);
}

} // namespace
} // namespace kalvo::google
