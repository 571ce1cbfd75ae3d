/*
 * Checks the search for a downloaded client file against real folders under the fixture's root.
 * The table test lays out files for each row, runs the search and compares the id, the secret and
 * the path found; the last test removes the profile variables to see which folders drop out. Rows
 * rely on the ranking of data folder, legacy folders and Downloads, so each ranking row puts the
 * losing file in a lower-ranked folder.
 */
#include "modules/settings/client_secret_file.h"

#include <gtest/gtest.h>

#include "modules/settings/testing/test_support.h"

namespace kalvo::settings {
namespace {

using namespace kalvo::settings::testing;

// The values are pasted into the JSON unescaped, so they must not contain quotes or backslashes.
std::string installed(const std::string& id, const std::string& secret) {
  return R"({"installed": {"client_id": ")" + id + R"(", "client_secret": ")" + secret +
         R"(", "redirect_uris": ["http://localhost"]}})";
}

class ClientSecretSearch : public SettingsTest {
protected:
  // The base set-up must run first, as the paths below are built from `root`. PROGRAMDATA is
  // pointed into it so that the machine-wide legacy folder is a test folder too.
  void SetUp() override {
    SettingsTest::SetUp();
    set_env("PROGRAMDATA", (root / "programdata").string());
    downloads = root / "profile" / "Downloads";
    user_legacy = root / "local" / "VeltoMail";
    machine_legacy = root / "programdata" / "VeltoMail";
  }
  fs::path downloads, user_legacy, machine_legacy;
};

TEST_F(ClientSecretSearch, FindsTheFirstUsableFileFolderByFolder) {
  struct File {
    fs::path path;
    std::string content;
  };
  struct Case {
    std::string name;
    std::vector<File> files;
    std::optional<std::string> expected_id;
    std::optional<FoundGoogleClientSecret> expected;
  };
  const auto found = [](std::string id, std::string secret, fs::path path) {
    return std::optional<FoundGoogleClientSecret>(
        {std::move(id), std::move(secret), std::move(path)});
  };
  // In the row with capitals, the expected id trims to 17 characters and matches
  // "mine.apps.example" regardless of case, after the data folder's "other-id" has been passed
  // over. The row of unusable files covers a file without "installed", a blank secret, broken
  // JSON, invalid UTF-8 and a folder bearing a matching name; the file that finally counts starts
  // with a byte-order mark.
  const std::vector<Case> cases = {
      {"the data folder wins over Downloads",
       {{downloads / "client_secret_b.json", installed("b-id", "b-secret")},
        {data_dir / "client_secret_a.json", installed("a-id", "a-secret")}},
       std::nullopt,
       found("a-id", "a-secret", data_dir / "client_secret_a.json")},
      {"legacy folders come before Downloads",
       {{downloads / "client_secret_b.json", installed("b-id", "b-secret")},
        {machine_legacy / "client_secret_m.json", installed("m-id", "m-secret")}},
       std::nullopt,
       found("m-id", "m-secret", machine_legacy / "client_secret_m.json")},
      {"an expected id in capitals finds it in lower case, past other ids",
       {{data_dir / "client_secret_a.json", installed("other-id", "a-secret")},
        {downloads / "client_secret_b.json", installed(" mine.apps.example ", " b-secret ")}},
       "  MINE.apps.EXAMPLE ",
       found("mine.apps.example", "b-secret", downloads / "client_secret_b.json")},
      {"an id no file holds finds nothing",
       {{data_dir / "client_secret_a.json", installed("a-id", "a-secret")}},
       "missing-id",
       std::nullopt},
      {"a blank expected id is no expectation",
       {{data_dir / "client_secret_a.json", installed("a-id", "a-secret")}},
       "  ",
       found("a-id", "a-secret", data_dir / "client_secret_a.json")},
      {"names must match exactly; the bare prefix qualifies",
       {{data_dir / "Client_secret_a.json", installed("a", "s")},
        {data_dir / "client_secret_a.JSON", installed("a", "s")},
        {data_dir / "client_secret.json", installed("a", "s")},
        {user_legacy / "client_secret_.json", installed("bare", "bare-secret")}},
       std::nullopt,
       found("bare", "bare-secret", user_legacy / "client_secret_.json")},
      {"unusable files are skipped and the search goes on",
       {{data_dir / "client_secret_1.json", R"({"web": {"client_id": "w", "client_secret": "s"}})"},
        {data_dir / "client_secret_2.json", installed("blank-secret", "   ")},
        {data_dir / "client_secret_3.json", "{ not json"},
        {data_dir / "client_secret_4.json", "\xff\xfe"},
        {data_dir / "client_secret_5.json" / "inside", "a folder with the name"},
        {downloads / "client_secret_ok.json", "\xEF\xBB\xBF" + installed("ok", "ok-secret")}},
       std::nullopt,
       found("ok", "ok-secret", downloads / "client_secret_ok.json")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears all the folders, not just the data folder, since a file left in a higher-ranked one
    // would win in the next row.
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto& file : c.files)
      write_file(file.path, file.content);
    auto result = find_google_client_secret_file(env, c.expected_id);
    // Stops the test on a mismatch, so that `expected` has a value whenever `result` does in the
    // block below.
    ASSERT_EQ(result.has_value(), c.expected.has_value());
    if (result) {
      EXPECT_EQ(result->clientId, c.expected->clientId);
      EXPECT_EQ(result->clientSecret, c.expected->clientSecret);
      EXPECT_EQ(result->path, c.expected->path);
    }
  }
}

// With neither USERPROFILE nor HOME set, the file in Downloads must not be found, though it still
// exists. The legacy folder does not depend on them, so a file placed there afterwards is found.
TEST_F(ClientSecretSearch, WithoutAProfileDownloadsIsNotSearched) {
  write_file(downloads / "client_secret_b.json", installed("b-id", "b-secret"));
  unset_env("USERPROFILE");
  unset_env("HOME");
  EXPECT_FALSE(find_google_client_secret_file(env).has_value());
  write_file(user_legacy / "client_secret_l.json", installed("l-id", "l-secret"));
  auto result = find_google_client_secret_file(env);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->clientId, "l-id");
}

} // namespace
} // namespace kalvo::settings
