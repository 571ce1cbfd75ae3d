/*
 * Exercises how the OAuth client section travels between "settings.json", the build's defaults and
 * the credential store, on load and on save. The tests seed the fixture's data folder and store,
 * call the settings functions through context(), then compare the returned section, the exact file
 * text and the stored secret. Expected files come from settings_text, so a difference in layout
 * fails as surely as a wrong value. Inode numbers tell a replaced file from one left alone. The
 * load table resets file and store for each row, while the rows of the save table build on one
 * another.
 */
#include "common/builtin_client.h"
#include "modules/settings/app_settings.h"

#include <gtest/gtest.h>

#include "modules/settings/testing/test_support.h"

namespace kalvo::settings {
namespace {

using namespace kalvo::settings::testing;
using records::GoogleOAuthConfig;

const std::string kLoopback = "http://127.0.0.1:17832/oauth/google/callback";
// Compared word for word: google_oauth_settings and load_google_oauth_config must both fail with
// this text when no secret is found.
const std::string kNoSecret = "Client Secret OAuth não foi carregado do settings.json nem do "
                              "default-settings.json incorporado.";

// The argument order differs from the section's own: the secret comes last and defaults to "", as
// in a file the application writes. Passing one imitates an older file that still holds its
// secret.
std::string settings_text(const std::string& id, const std::string& redirect, bool enabled,
                          const std::string& secret = "") {
  records::AppSettings settings;
  settings.googleOAuth = GoogleOAuthConfig{id, secret, redirect, enabled};
  return records::to_pretty_json(settings);
}

using AppSettingsTest = SettingsTest;

// Each row gives the file and the stored secret before a load, then the section the load must
// return and what file and store must hold afterwards. A row without a file must give file_after,
// because the branch for an untouched file dereferences `file`.
TEST_F(AppSettingsTest, LoadsCompletesAndRewritesOnlyWhenNeeded) {
  struct Case {
    std::string name;
    std::optional<std::string> file; // absent: no "settings.json"
    std::optional<std::string> stored_before;
    GoogleOAuthConfig expected;
    std::optional<std::string> file_after; // absent: the file is not rewritten
    // Absent means that the store must hold no entry after the load.
    std::optional<std::string> stored_after;
  };
  // The section loaded when the file offers nothing usable. It carries the build's secret in
  // memory, while builtin_file below has "" in its place, so the rows also prove that this secret
  // is written to neither the file nor the store.
  const GoogleOAuthConfig builtin{"built-in-id", "built-in-secret", kLoopback, true};
  const std::string builtin_file = settings_text("built-in-id", kLoopback, true);
  // A client id and its secret go together. With a blank id or the build's own id, the build's
  // secret wins: the file's "old-secret" is dropped rather than moved, and "stored-secret" stays
  // in the store unused. With "other-id", a nonblank secret in the file moves to the store, and
  // otherwise the stored one is returned, or "" when there is none. In the "googleOauth" row the
  // absent "enabled" loads as false without causing a rewrite. Ids are compared trimmed but kept
  // as typed, so "  built-in-id " keeps its spaces in the file.
  const std::vector<Case> cases = {
      {"missing file takes the build's client", std::nullopt, std::nullopt, builtin, builtin_file,
       std::nullopt},
      {"empty object", "{}", std::nullopt, builtin, builtin_file, std::nullopt},
      {"blank file", " \r\n\t", std::nullopt, builtin, builtin_file, std::nullopt},
      {"byte-order marks only", "\xEF\xBB\xBF\xEF\xBB\xBF", std::nullopt, builtin, builtin_file,
       std::nullopt},
      {"complete file with a stored secret is left alone",
       settings_text("other-id", "http://localhost/cb", false),
       "other-secret",
       {"other-id", "other-secret", "http://localhost/cb", false},
       std::nullopt,
       "other-secret"},
      {"the config.json spelling of the member is read",
       R"({"googleOauth": {"clientId": "other-id", "redirectUri": "http://x/cb"}})",
       std::nullopt,
       {"other-id", "", "http://x/cb", false},
       std::nullopt,
       std::nullopt},
      {"a byte-order mark alone makes a rewrite",
       "\xEF\xBB\xBF" + settings_text("other-id", kLoopback, true),
       std::nullopt,
       {"other-id", "", kLoopback, true},
       settings_text("other-id", kLoopback, true),
       std::nullopt},
      {"blank redirect takes the loopback address",
       settings_text("other-id", "  ", true),
       std::nullopt,
       {"other-id", "", kLoopback, true},
       settings_text("other-id", kLoopback, true),
       std::nullopt},
      {"blank client id takes the build's client and its secret",
       settings_text(" ", kLoopback, false, "old-secret"),
       "stored-secret",
       {"built-in-id", "built-in-secret", kLoopback, false},
       settings_text("built-in-id", kLoopback, false),
       "stored-secret"},
      {"the build's id (with spaces) always takes the build's secret",
       settings_text("  built-in-id ", kLoopback, true, "stale-secret"),
       "stored-secret",
       {"  built-in-id ", "built-in-secret", kLoopback, true},
       settings_text("  built-in-id ", kLoopback, true),
       "stored-secret"},
      {"a secret in the file moves to the credential store",
       settings_text("other-id", kLoopback, true, "file-secret"),
       std::nullopt,
       {"other-id", "file-secret", kLoopback, true},
       settings_text("other-id", kLoopback, true),
       "file-secret"},
      {"a blank secret in the file is dropped, the stored one counts",
       settings_text("other-id", kLoopback, true, "   "),
       "stored-secret",
       {"other-id", "stored-secret", kLoopback, true},
       settings_text("other-id", kLoopback, true),
       "stored-secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows share one fixture, so the folder and the store entry are cleared first; otherwise a row
    // expecting no stored secret would see the one left by the row before. Deleting must also
    // succeed when there is no entry, as on the first pass.
    fs::remove_all(data_dir);
    ASSERT_TRUE(detail::delete_oauth_secret(store, kOAuthClientSecretEntry).ok());
    if (c.stored_before) {
      ASSERT_TRUE(
          detail::write_oauth_secret(store, kOAuthClientSecretEntry, *c.stored_before).ok());
    }
    if (c.file)
      write_file(settings_path(), *c.file);
    // Taken after the file is seeded and before the load, so that a change can come only from the
    // load. Zero stands for no file and is not compared in that case.
    const ino_t before = c.file ? inode_of(settings_path()) : 0;

    auto loaded = load_app_settings(context());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, c.expected);
    if (c.file_after) {
      EXPECT_EQ(read_file(settings_path()), *c.file_after);
      // A rewritten file must be readable and writable by its owner alone.
      EXPECT_EQ(mode_of(settings_path()), 0600u);
    } else {
      EXPECT_EQ(read_file(settings_path()), *c.file);
      // Equal text is not enough here: a rewrite with the same content would pass the check above,
      // but an atomic replacement puts a new inode in place.
      EXPECT_EQ(inode_of(settings_path()), before) << "the file was replaced";
    }
    EXPECT_EQ(stored_secret(kOAuthClientSecretEntry), c.stored_after);

    // Whatever a load had to complete, the next one finds nothing to do.
    const ino_t settled = inode_of(settings_path());
    auto again = load_app_settings(context());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, c.expected);
    EXPECT_EQ(inode_of(settings_path()), settled);
  }
}

// A file that does not read must surface the same error from the load and from the settings
// command, and must keep its bytes so that the user can still repair it.
TEST_F(AppSettingsTest, ReportsUnreadableFilesAndLeavesThemAlone) {
  struct Case {
    std::string name;
    std::string file;
    std::string error;
  };
  const std::string path = settings_path().string();
  // The columns count bytes from 1. The first text ends after 16 characters, so the parser stops
  // at column 16; in the second, the closing quote of "yes" is character 33. The last row fails
  // while the file is being read, before any parsing, so its message has neither the path nor the
  // advice to save again.
  const std::vector<Case> cases = {
      {"invalid JSON", "{\"googleOAuth\": ",
       "Arquivo " + path +
           " inválido. Abra Configurações > Google Workspace e salve novamente: EOF while parsing "
           "a value at line 1 column 16"},
      {"wrong type", R"({"googleOAuth": {"enabled": "yes"}})",
       "Arquivo " + path +
           " inválido. Abra Configurações > Google Workspace e salve novamente: invalid type: "
           "string \"yes\", expected a boolean at line 1 column 33"},
      {"not UTF-8", "{\"googleOAuth\": {\"clientId\": \"\xff\"}}",
       "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(settings_path(), c.file);
    auto loaded = load_app_settings(context());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), c.error);
    auto view = google_oauth_settings(context());
    ASSERT_FALSE(view.ok());
    EXPECT_EQ(view.error(), c.error);
    // The storage preparation's settings step lets start-up go on.
    EXPECT_TRUE(detail::prepare_app_settings(context()).ok());
    EXPECT_EQ(read_file(settings_path()), c.file);
  }
}

TEST_F(AppSettingsTest, TheViewNeverCarriesTheSecret) {
  write_file(settings_path(), settings_text("other-id", kLoopback, true));
  ASSERT_TRUE(detail::write_oauth_secret(store, kOAuthClientSecretEntry, "other-secret").ok());
  auto view = google_oauth_settings(context());
  ASSERT_TRUE(view.ok()) << view.error();
  // The stored "other-secret" makes the view configured, yet the serialized text has an empty
  // clientSecret; comparing the whole string also fixes the order of the members.
  EXPECT_EQ(records::write_google_oauth_settings_view(*view),
            R"({"clientId":"other-id","clientSecret":"","redirectUri":")" + kLoopback +
                R"(","enabled":true,"settingsPath":")" + settings_path().string() +
                R"(","configured":true})");

  struct Case {
    GoogleOAuthConfig section;
    std::string redirect;
    bool configured;
  };
  // A blank redirect address is shown as the loopback default, but a nonblank one keeps its
  // spaces, since describing a section does not trim it. The blank client id in the second row
  // makes it not configured even though it has a secret.
  const std::vector<Case> cases = {
      {{"id", "secret", "  ", false}, kLoopback, true},
      {{"  ", "secret", " http://x/cb ", true}, " http://x/cb ", false},
  };
  for (const auto& c : cases) {
    const auto described = describe_google_oauth_settings(context(), c.section);
    EXPECT_EQ(described.clientId, c.section.clientId);
    EXPECT_EQ(described.clientSecret, "");
    EXPECT_EQ(described.redirectUri, c.redirect);
    EXPECT_EQ(described.enabled, c.section.enabled);
    EXPECT_EQ(described.configured, c.configured);
  }
}

// load_app_settings accepts a section with an empty secret, so the failure has to come from the
// two calls made here.
TEST_F(AppSettingsTest, WithoutAnySecretTheSettingsCommandFails) {
  write_file(settings_path(), settings_text("other-id", kLoopback, true));
  auto view = google_oauth_settings(context());
  ASSERT_FALSE(view.ok());
  EXPECT_EQ(view.error(), kNoSecret);
  auto config = load_google_oauth_config(context());
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error(), kNoSecret);
}

TEST_F(AppSettingsTest, SaveTrimsKeepsTheStoredSecretAndNeverWritesIt) {
  write_file(settings_path(), settings_text("old-id", kLoopback, true));
  ASSERT_TRUE(detail::write_oauth_secret(store, kOAuthClientSecretEntry, "old-secret").ok());

  struct Case {
    std::string name;
    GoogleOAuthConfig input;
    GoogleOAuthConfig loaded_after;
    std::optional<std::string> stored_after;
  };
  // The order of the rows matters, because file and store are not reset between them. The first
  // keeps the "old-secret" seeded above, the second replaces it with "new-secret", and the third
  // still finds "new-secret" in the store while the load returns the build's secret for the
  // build's id.
  const std::vector<Case> cases = {
      {"blank secret and redirect keep the secret and take the loopback",
       {"  new-id ", "  ", " ", false},
       {"new-id", "old-secret", kLoopback, false},
       "old-secret"},
      {"a new secret replaces the stored one, trimmed",
       {"new-id", " new-secret ", " http://x/cb ", true},
       {"new-id", "new-secret", "http://x/cb", true},
       "new-secret"},
      {"the build's id needs no stored secret",
       {"built-in-id", "", "", true},
       {"built-in-id", "built-in-secret", kLoopback, true},
       "new-secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = save_google_oauth_settings(context(), c.input);
    ASSERT_TRUE(view.ok()) << view.error();
    EXPECT_EQ(view->clientId, c.loaded_after.clientId);
    EXPECT_EQ(view->clientSecret, "");
    EXPECT_EQ(view->redirectUri, c.loaded_after.redirectUri);
    EXPECT_TRUE(view->configured);
    // settings_text is called without a secret, so this fails if the save lets one into the file.
    EXPECT_EQ(
        read_file(settings_path()),
        settings_text(c.loaded_after.clientId, c.loaded_after.redirectUri, c.loaded_after.enabled));
    EXPECT_EQ(stored_secret(kOAuthClientSecretEntry), c.stored_after);
    auto loaded = load_app_settings(context());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, c.loaded_after);
  }
}

// The save does not fill in a client id: the file gets "" and the view reports not configured. It
// is the following load that puts in the build's id and returns its secret.
TEST_F(AppSettingsTest, ABlankClientIdIsSavedAndTheNextLoadFillsInTheBuildsClient) {
  auto view = save_google_oauth_settings(context(), {" ", "", "", true});
  ASSERT_TRUE(view.ok()) << view.error();
  EXPECT_FALSE(view->configured);
  EXPECT_EQ(read_file(settings_path()), settings_text("", kLoopback, true));
  auto loaded = load_app_settings(context());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, (GoogleOAuthConfig{"built-in-id", "built-in-secret", kLoopback, true}));
  EXPECT_EQ(read_file(settings_path()), settings_text("built-in-id", kLoopback, true));
}

// The broken text cannot supply a section, but the secret lives in the store and must survive the
// rewrite, because the input leaves it blank.
TEST_F(AppSettingsTest, SaveOverAnUnreadableFileStartsFromTheDefaults) {
  write_file(settings_path(), "{ not json");
  ASSERT_TRUE(detail::write_oauth_secret(store, kOAuthClientSecretEntry, "kept-secret").ok());
  auto view = save_google_oauth_settings(context(), {"my-id", "", "", true});
  ASSERT_TRUE(view.ok()) << view.error();
  EXPECT_EQ(read_file(settings_path()), settings_text("my-id", kLoopback, true));
  auto loaded = load_google_oauth_config(context());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->clientSecret, "kept-secret");
}

TEST_F(AppSettingsTest, ASecretTheStoreRefusesIsNeitherLostNorWritten) {
  const std::string legacy = settings_text("other-id", kLoopback, true, "file-secret");
  write_file(settings_path(), legacy);
  // From here the store reports itself unavailable, until the failure is cleared further down.
  store.set_failure(platform::CredentialError{platform::CredentialFailure::unavailable, "no bus"});

  // The load keeps the secret where it is rather than dropping it.
  auto loaded = load_app_settings(context());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->clientSecret, "file-secret");
  EXPECT_EQ(read_file(settings_path()), legacy);

  // A save that would have to store a secret fails and writes nothing.
  auto saved = save_google_oauth_settings(context(), {"other-id", "new-secret", "", true});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Não foi possível guardar o Client Secret OAuth no cofre de "
                           "credenciais: Couldn't access platform secure storage: no bus");
  // The secret is stored before the file is written, so a refusal leaves the old file whole, its
  // own secret included.
  EXPECT_EQ(read_file(settings_path()), legacy);

  // Once the store is back, the next load moves it.
  store.set_failure(std::nullopt);
  ASSERT_TRUE(load_app_settings(context()).ok());
  EXPECT_EQ(read_file(settings_path()), settings_text("other-id", kLoopback, true));
  EXPECT_EQ(stored_secret(kOAuthClientSecretEntry), "file-secret");
}

TEST_F(AppSettingsTest, TheBuiltInDocumentIsValidWithCrlfLineBreaks) {
  const std::string document = builtin_default_settings_document(builtin_client);
  // Looks for one full line between two CRLF breaks, which pins the indentation and the trailing
  // comma as well as the value.
  EXPECT_NE(document.find("\r\n    \"clientSecret\": \"built-in-secret\",\r\n"), std::string::npos);
  EXPECT_FALSE(document.ends_with("\n"));
  auto parsed = records::read_app_settings(document);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->googleOAuth,
            (GoogleOAuthConfig{"built-in-id", "built-in-secret", kLoopback, true}));

  // A quote or a backslash in the build's values must be escaped when the document is made, or it
  // would not parse back to the same strings.
  parsed = records::read_app_settings(
      builtin_default_settings_document(common::BuiltinOAuthClient{"quote\"id", "back\\slash"}));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->googleOAuth.clientId, "quote\"id");
  EXPECT_EQ(parsed->googleOAuth.clientSecret, "back\\slash");
}

} // namespace
} // namespace kalvo::settings
