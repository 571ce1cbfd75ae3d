#pragma once

// What the Gmail tests share: the Google fixture (a temporary profile, the fake Google, the real
// HTTP transport trusting the test CA), a Google account whose stored token needs no refresh,
// and the cache database of the profile.

#include <filesystem>
#include <string>

#include "modules/auth/vault.h"
#include "modules/db/cache_database.h"
#include "modules/google/testing/test_support.h"
#include "modules/settings/data_folder.h"
#include "records/google_oauth_records.h"

namespace kalvo::gmail_api::testing {

inline constexpr const char* kAccessToken = "gmail-access-1";
inline constexpr const char* kMessagesPath = "/gmail/v1/users/me/messages/";

struct GmailFixture : google::testing::GoogleFixture {
  records::MailAccount account = [] {
    records::MailAccount a;
    a.id = "acc";
    a.email = "conta@gmail.com";
    a.provider = "google";
    a.auth.method = "oauth";
    a.auth.secretRef = "account:acc:google-oauth";
    return a;
  }();

  GmailFixture() {
    const records::GoogleOAuthSecret secret{
        .clientId = "cid",
        .clientSecret = "secret",
        .refreshToken = "refresh-1",
        .accessToken = kAccessToken,
        .expiresAt = google::testing::kNow + 3600,
        .scope = "https://mail.google.com/",
        .tokenType = "Bearer",
    };
    EXPECT_TRUE(auth::write_vault_secret(credentials, *account.auth.secretRef,
                                         records::write_google_oauth_secret(secret))
                    .ok());
    std::filesystem::create_directories(settings::resolve_app_data_dir(environment));
    const auto opened = db::open_cache_database(database());
    EXPECT_TRUE(opened.ok()) << opened.error();
  }

  std::string database() const {
    return settings::resolve_cache_database_path(environment).string();
  }
};

} // namespace kalvo::gmail_api::testing
