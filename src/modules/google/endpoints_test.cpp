#include "modules/google/endpoints.h"

#include <gtest/gtest.h>

namespace kalvo::google {
namespace {

TEST(GoogleEndpoints, DefaultsAreGooglesPublicHttpsAddresses) {
  const GoogleEndpoints endpoints;
  EXPECT_EQ(endpoints.authorization, "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(endpoints.token, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(endpoints.gmail_api_base, "https://gmail.googleapis.com/gmail/v1");
  EXPECT_TRUE(check_google_endpoints(endpoints).ok());
}

TEST(CheckGoogleEndpoint, TakesPlainHttpOnlyOnLoopback) {
  const std::string refused = "Endereço do Google precisa usar https (http só em loopback local): ";
  struct Case {
    std::string url;
    std::string error; // "" when accepted
  };
  const std::vector<Case> cases{
      {"https://oauth2.example.com/token", ""},
      {"http://127.0.0.1:8080/token", ""},
      {"http://LOCALHOST:8080/token", ""},
      {"http://[::1]:8080/token", ""},
      {"http://oauth2.googleapis.com/token", refused + "http://oauth2.googleapis.com/token"},
      {"http://192.168.0.10:8080/token", refused + "http://192.168.0.10:8080/token"},
      {"http://127.0.0.1.example.com/token", refused + "http://127.0.0.1.example.com/token"},
      {"ftp://127.0.0.1/token", refused + "ftp://127.0.0.1/token"},
      {"https:///token", refused + "https:///token"},
      {"oauth2.googleapis.com/token",
       "Endereço do Google inválido: URL inválida: esquema ausente ou inválido."},
      {"https://user:secret@oauth2.googleapis.com/token",
       "Endereço do Google inválido: URL inválida: usuário e senha no endereço não são aceitos."},
  };
  for (const auto& c : cases) {
    const auto checked = check_google_endpoint(c.url);
    EXPECT_EQ(checked.ok() ? "" : checked.error(), c.error) << c.url;
  }
}

TEST(CheckGoogleEndpoints, NamesTheFirstRefusedEndpoint) {
  GoogleEndpoints endpoints;
  endpoints.gmail_api_base = "http://gmail.example.com/gmail/v1";
  const auto checked = check_google_endpoints(endpoints);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error_kind(), ErrorKind::invalid_input);
  EXPECT_NE(checked.error().find("http://gmail.example.com/gmail/v1"), std::string::npos);
}

} // namespace
} // namespace kalvo::google
