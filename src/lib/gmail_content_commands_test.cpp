// The content and attachment rows for a Google OAuth account through the command layer: the
// Gmail API served by the fake Google of the composition root, the account's stored token, and
// the seeded data folder.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "lib/command_layer.h"
#include "lib/testing/fake_services.h"
#include "lib/testing/serve_command.h"
#include "modules/auth/vault.h"
#include "modules/db/cache_database.h"
#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/net/base64.h"
#include "modules/settings/data_folder.h"
#include "records/config_records.h"
#include "records/google_oauth_records.h"
#include "records/record_writers.h"
#include "tests/support/files.h"

namespace kalvo::lib {
namespace {

namespace fs = std::filesystem;
using test_support::json_answer;

// The last part, "abc", is the message's id at Gmail and appears as such in the API paths below.
constexpr const char* kMessageId = "g-1:inbox:gmail:abc";
// Used both as the account's secretRef and as the vault entry's key; the two must match for a
// command to find the token.
constexpr const char* kKey = "account:g-1:google-oauth";

// Seeds everything a Gmail command reads: the configured account, its token in the vault, a cached
// message with one attachment row, and a fake Gmail route for that attachment's bytes. Each test
// adds only the routes it needs beyond that.
class GmailContentCommands : public ::testing::Test {
public:
  GmailContentCommands() {
    fs::create_directories(settings::resolve_app_data_dir(fakes.environment));
    auto opened = db::open_cache_database(cache());
    EXPECT_TRUE(opened.ok()) << opened.error();
    records::MailAccount google;
    google.id = "g-1";
    google.email = "bia@gmail.com";
    google.provider = "google";
    google.auth.method = "oauth";
    google.auth.secretRef = kKey;
    records::AppConfig config;
    config.accounts = {google};
    // The command layer already exists here, since members are built before the constructor's body
    // runs. The account is therefore found only because the configuration is read later, when a
    // command is served.
    test_support::write_file(settings::resolve_config_path(fakes.environment),
                             records::to_pretty_json(config));
    // The fake clock stands at the epoch: this token needs no refresh.
    const records::GoogleOAuthSecret secret{
        .clientId = "cid",
        .clientSecret = "secret",
        .refreshToken = "refresh-1",
        .accessToken = "access-g1",
        .expiresAt = 3600,
        .scope = "https://mail.google.com/",
        .tokenType = "Bearer",
    };
    // The clock stands at 0 and the token expires at 3600, so the access token is used as stored
    // and no "/token" route has to be set up.
    EXPECT_TRUE(auth::write_vault_secret(fakes.credentials, kKey,
                                         records::write_google_oauth_secret(secret))
                    .ok());

    // The old subject, "antes", lets the refresh test see that the reply holds the fetched message
    // and not the cached one.
    records::CachedMessage message;
    message.id = kMessageId;
    message.accountId = "g-1";
    message.folder = "inbox";
    message.toAddr = "bia@gmail.com";
    message.subject = "antes";
    EXPECT_TRUE(db::upsert_cached_message(cache(), message).ok());
    // The row's id is the message id, "::" and Gmail's attachment id, "pdf-1", which is the last
    // part of the route below. The size, 9, is the length of the bytes served there.
    EXPECT_TRUE(
        db::store_message_attachments(cache(), kMessageId,
                                      {{std::string(kMessageId) + "::pdf-1", kMessageId,
                                        "relatório.pdf", "application/pdf", 9, std::nullopt}})
            .ok());
    fakes.google.on(
        "GET", "/gmail/v1/users/me/messages/abc/attachments/pdf-1",
        json_answer(200, R"({"data":")" + net::base64url_encode("%PDF-1.7\n") + R"(","size":9})"));
  }

  std::string cache() const {
    return settings::resolve_cache_database_path(fakes.environment).string();
  }

  CommandReply serve(std::string_view name, const std::string& args) {
    return testing::serve_command(commands, name, args);
  }

  // Declared before the command layer, which is built from these services and must be destroyed
  // before them.
  testing::FakeServices fakes;
  CommandLayer commands{fakes.services};
};

TEST_F(GmailContentCommands, RefreshFetchesTheFullMessageAndStoresIt) {
  const std::string html = "<p>Olá <b>Bia</b></p>";
  // The route is given without a query, yet it answers the request for "?format=full" checked
  // below. The HTML body comes inline, while the PDF part has only an attachment id and a size.
  fakes.google.on(
      "GET", "/gmail/v1/users/me/messages/abc",
      json_answer(200, R"({"id":"abc","labelIds":["INBOX"],"snippet":"Olá Bia",)"
                       R"("internalDate":"1700000000000","payload":{"mimeType":"multipart/mixed",)"
                       R"("headers":[{"name":"Subject","value":"depois"}],"parts":[)"
                       R"({"mimeType":"text/html","body":{"data":")" +
                           net::base64url_encode(html) +
                           R"("}},{"mimeType":"application/pdf","filename":"novo.pdf",)"
                           R"("body":{"attachmentId":"pdf-2","size":4}}]}})"));
  const CommandReply reply =
      serve("refresh_message_content", R"({"accountId":"g-1","messageId":"g-1:inbox:gmail:abc"})");
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_NE(reply.body.find(R"("subject":"depois")"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find(R"("bodyPreview":"Olá Bia")"), std::string::npos) << reply.body;

  const auto requests = fakes.google.requests();
  // Exactly one request: the token was not refreshed, and the bytes of the new attachment were not
  // fetched, only its details stored.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/gmail/v1/users/me/messages/abc?format=full");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer access-g1");
  auto rows = db::list_attachment_rows(cache(), kMessageId);
  ASSERT_TRUE(rows.ok());
  // The refresh replaces the message's attachment rows: the seeded "relatório.pdf" is gone and
  // "novo.pdf" does not merely join it.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].fileName, "novo.pdf");
}

// Sends the same request to both commands and checks where the bytes end up: in a file under the
// data folder for the download, inside the reply for the preparation.
TEST_F(GmailContentCommands, DownloadAndPreparationFetchTheAttachments) {
  const std::string request =
      R"({"request":{"accountId":"g-1","messageId":"g-1:inbox:gmail:abc"}})";
  const CommandReply downloaded = serve("download_message_attachments", request);
  ASSERT_TRUE(downloaded.ok) << downloaded.body;
  EXPECT_NE(downloaded.body.find("Anexos baixados para a pasta local do Kalvo."),
            std::string::npos);
  // Message id and file name are made fit for a path. Each ":" becomes "_", and so does the "ó",
  // one "_" for the whole character although it takes two bytes in UTF-8; hyphens and the dot
  // stay.
  const fs::path saved = settings::resolve_app_data_dir(fakes.environment) / "attachments" /
                         "g-1_inbox_gmail_abc" / "relat_rio.pdf";
  EXPECT_EQ(test_support::read_file(saved), "%PDF-1.7\n");

  const CommandReply prepared = serve("prepare_compose_attachments", request);
  ASSERT_TRUE(prepared.ok) << prepared.body;
  // Here the name keeps its accent, since it is not used as a path. Gmail's base64url data is
  // decoded and written again as standard Base64; 9 bytes make 12 characters with no padding.
  EXPECT_EQ(prepared.body, R"([{"name":"relatório.pdf","mimeType":"application/pdf",)"
                           R"("sizeBytes":9,"dataBase64":"JVBERi0xLjcK"}])");
}

} // namespace
} // namespace kalvo::lib
