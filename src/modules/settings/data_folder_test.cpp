/*
 * Checks the folder lookups with tables of cases, each giving a set of variables and the path
 * expected from them. The data and profile lookups only build paths, so their cases name folders
 * that need not exist. The Downloads lookup may also read user-dirs.dirs, so its fixture makes a
 * temporary root where each case lays out its own files before the lookup runs.
 */
#include "modules/settings/data_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/environment.h"

namespace kalvo::settings {
namespace {

namespace fs = std::filesystem;

// A case lists the variables it sets; no other is set for it.
using Env = std::map<std::string, std::string>;
using test_support::MapEnvironment;

TEST(DataFolder, ResolvesTheDataFolderAndTheCacheDatabase) {
  struct Case {
    std::string name;
    Env env;
    fs::path expected;
  };
  // The cases follow the order of precedence, and the empty values show the difference between the
  // variables: an empty LOCALAPPDATA still wins, while an empty XDG_DATA_HOME or HOME is passed
  // over.
  const std::vector<Case> cases = {
      {"LOCALAPPDATA wins over everything",
       {{"LOCALAPPDATA", "/w/AppData/Local"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
       "/w/AppData/Local/Kalvo"},
      {"empty LOCALAPPDATA counts as set",
       {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
       "Kalvo"},
      {"XDG_DATA_HOME", {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/h"}}, "/x/data/Kalvo"},
      {"empty XDG_DATA_HOME is ignored",
       {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}},
       "/h/.local/share/Kalvo"},
      {"relative XDG_DATA_HOME is ignored",
       {{"XDG_DATA_HOME", "data"}, {"HOME", "/h"}},
       "/h/.local/share/Kalvo"},
      {"HOME", {{"HOME", "/h"}}, "/h/.local/share/Kalvo"},
      {"USERPROFILE is not a data base",
       {{"USERPROFILE", "/u"}, {"HOME", "/h"}},
       "/h/.local/share/Kalvo"},
      {"nothing set gives the current directory", {}, "./Kalvo"},
      {"empty HOME counts as unset", {{"HOME", ""}}, "./Kalvo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lookups see this map instead of the process environment, so the variables of the machine
    // running the test have no effect.
    const MapEnvironment env(c.env);
    EXPECT_EQ(resolve_app_data_dir(env), c.expected);
    // The base is what remains without the last component: "./Kalvo" gives ".", and plain "Kalvo"
    // gives the empty path that an empty LOCALAPPDATA stands for.
    EXPECT_EQ(resolve_user_data_base_dir(env), c.expected.parent_path());
    EXPECT_EQ(resolve_cache_database_path(env), c.expected / "cache.sqlite");
  }
}

TEST(DataFolder, ResolvesTheProfileAndProgramDataFolders) {
  struct Case {
    std::string name;
    Env env;
    std::optional<fs::path> profile;
    std::optional<fs::path> program_data;
  };
  // An expected "" is a path that is present but empty, which differs from nullopt: the variable
  // was set, so HOME is not consulted.
  const std::vector<Case> cases = {
      {"Windows variables",
       {{"USERPROFILE", "/u"}, {"PROGRAMDATA", "/p"}, {"HOME", "/h"}},
       "/u",
       "/p"},
      {"HOME stands in for USERPROFILE", {{"HOME", "/h"}}, "/h", std::nullopt},
      {"empty variables count as set",
       {{"USERPROFILE", ""}, {"PROGRAMDATA", ""}, {"HOME", "/h"}},
       "",
       ""},
      {"empty HOME counts as unset", {{"HOME", ""}}, std::nullopt, std::nullopt},
      {"nothing set", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MapEnvironment env(c.env);
    EXPECT_EQ(resolve_user_profile_dir(env), c.profile);
    EXPECT_EQ(resolve_program_data_dir(env), c.program_data);
  }
}

// Gives each test a fresh temporary folder and removes it with its content afterwards.
class DownloadsFolder : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in the string's own buffer, so the string has to be
    // writable and afterwards holds the name of the folder it made.
    std::string pattern = (fs::temp_directory_path() / "kalvo-downloads-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  void write_file(const fs::path& path, const std::string& text) {
    // The parents are made here because a case starts with neither the home nor the config folder
    // in place.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path root_;
};

TEST_F(DownloadsFolder, FollowsProfileThenXdgThenHome) {
  const std::string home = (root_ / "home").string();
  const std::string config = (root_ / "config").string();
  struct Case {
    std::string name;
    Env env;
    std::optional<std::string> user_dirs; // content of user-dirs.dirs under home/.config
    std::optional<std::string> other_config_user_dirs; // under XDG_CONFIG_HOME
    // Absent when no source names a folder, which takes a case without USERPROFILE, a usable
    // XDG_DOWNLOAD_DIR or HOME.
    std::optional<fs::path> expected;
  };
  // The literal is split because a hex escape takes in as many hex digits as follow, and the "c"
  // of the next part would count as one.
  const std::string fr = home + "/T\xC3\xA9l\xC3\xA9"
                                "chargements";
  // Cases that expect a higher source to win also fill a lower one, so a wrong order shows up as a
  // different path. In the entry with escapes, the blanks around the equals sign are skipped, each
  // escaped quote becomes a plain one, and the trailing slash is dropped.
  const std::vector<Case> cases = {
      {"USERPROFILE wins",
       {{"USERPROFILE", "/u"}, {"XDG_DOWNLOAD_DIR", "/d"}, {"HOME", home}},
       "XDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n",
       std::nullopt,
       "/u/Downloads"},
      {"XDG_DOWNLOAD_DIR from the environment",
       {{"XDG_DOWNLOAD_DIR", "/d"}, {"HOME", home}},
       "XDG_DOWNLOAD_DIR=\"$HOME/Baixados\"\n",
       std::nullopt,
       "/d"},
      {"relative XDG_DOWNLOAD_DIR is ignored",
       {{"XDG_DOWNLOAD_DIR", "d"}, {"HOME", home}},
       std::nullopt,
       std::nullopt,
       home + "/Downloads"},
      {"user-dirs.dirs under HOME",
       {{"HOME", home}},
       "# This file is written by xdg-user-dirs-update\n"
       "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9"
       "chargements\"\n"
       "XDG_MUSIC_DIR=\"$HOME/Music\"\n",
       std::nullopt,
       fr},
      {"absolute entry with escapes and blanks",
       {{"HOME", home}},
       "  XDG_DOWNLOAD_DIR = \"/srv/my \\\"dl\\\"/\"  \n",
       std::nullopt,
       "/srv/my \"dl\""},
      {"$HOME alone is the home folder",
       {{"HOME", home}},
       "XDG_DOWNLOAD_DIR=\"$HOME\"\n",
       std::nullopt,
       home},
      {"the last entry wins",
       {{"HOME", home}},
       "XDG_DOWNLOAD_DIR=\"$HOME/first\"\nXDG_DOWNLOAD_DIR=\"$HOME/second\"\n",
       std::nullopt,
       home + "/second"},
      {"commented, relative and unterminated entries are skipped",
       {{"HOME", home}},
       "#XDG_DOWNLOAD_DIR=\"$HOME/commented\"\nXDG_DOWNLOAD_DIR=\"relative\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOMEWARD/x\"\nXDG_DOWNLOAD_DIR=\"$HOME/open\n",
       std::nullopt,
       home + "/Downloads"},
      {"XDG_CONFIG_HOME moves the file",
       {{"HOME", home}, {"XDG_CONFIG_HOME", config}},
       "XDG_DOWNLOAD_DIR=\"$HOME/under-home\"\n",
       "XDG_DOWNLOAD_DIR=\"/from/config\"\n",
       "/from/config"},
      {"no file falls back to HOME/Downloads",
       {{"HOME", home}},
       std::nullopt,
       std::nullopt,
       home + "/Downloads"},
      {"$HOME entry without HOME is skipped",
       {{"XDG_CONFIG_HOME", config}},
       std::nullopt,
       "XDG_DOWNLOAD_DIR=\"$HOME/x\"\n",
       std::nullopt},
      {"nothing set", {}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Files of the previous case have to go. Otherwise the case without a file would read the
    // "under-home" entry that the case before it wrote, and would not reach the HOME/Downloads
    // fallback.
    fs::remove_all(root_ / "home");
    fs::remove_all(root_ / "config");
    // Without content no file is written, and the home folder then does not exist at all. The
    // lookup still names HOME/Downloads, since it does not test whether the folder is there.
    if (c.user_dirs)
      write_file(root_ / "home" / ".config" / "user-dirs.dirs", *c.user_dirs);
    if (c.other_config_user_dirs)
      write_file(root_ / "config" / "user-dirs.dirs", *c.other_config_user_dirs);
    const MapEnvironment env(c.env);
    EXPECT_EQ(resolve_downloads_dir(env), c.expected);
  }
}

} // namespace
} // namespace kalvo::settings
