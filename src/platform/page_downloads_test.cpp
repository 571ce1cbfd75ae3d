/*
 * Runs the reservation of a download's file against real temporary folders. Each case of the table
 * gets a fresh root, fills Downloads with entries, reserves one name and then checks both the new
 * file and what stood there before. The other two tests cover the folder itself: missing ones are
 * made, and one that cannot be made gives a storage error.
 */
#include "platform/page_downloads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace kalvo::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;

// The kind defaults to a plain file, so a case can write {"kalvo-rules.json"} and name a kind only
// for links and folders.
struct Entry {
  std::string name;
  enum { file, link, folder } kind = file;
};

void make(const fs::path& folder, const Entry& entry) {
  const fs::path path = folder / entry.name;
  switch (entry.kind) {
  case Entry::file:
    // The text is what the test later looks for, to see that a file already there was not emptied
    // or rewritten.
    std::ofstream(path) << "antes";
    break;
  case Entry::link:
    // Nothing makes the target, so the link dangles. A check that follows links would call this
    // name free.
    fs::create_symlink(folder / "elsewhere", path);
    break;
  case Entry::folder:
    fs::create_directory(path);
    break;
  }
}

TEST(PageDownloads, TakesTheFirstFreeNameAndLeavesWhatExists) {
  struct Case {
    const char* name;
    std::vector<Entry> existing;
    std::string suggested;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"an empty folder", {}, "kalvo-rules.json", "kalvo-rules.json"},
      {"a second export", {{"kalvo-rules.json"}}, "kalvo-rules.json", "kalvo-rules-2.json"},
      {"a gap is filled",
       {{"kalvo-rules.json"}, {"kalvo-rules-3.json"}},
       "kalvo-rules.json",
       "kalvo-rules-2.json"},
      {"a dangling link counts as taken",
       {{"kalvo-rules.json", Entry::link}},
       "kalvo-rules.json",
       "kalvo-rules-2.json"},
      {"so does a folder",
       {{"kalvo-rules.json", Entry::folder}},
       "kalvo-rules.json",
       "kalvo-rules-2.json"},
      {"a path stays in the folder", {}, "../../.bashrc", ".._.._.bashrc"},
      {"nothing usable", {}, "..", "download"},
      {"no name at all", {}, "", "download"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const fs::path downloads = root.path() / "Downloads";
    fs::create_directory(downloads);
    for (const Entry& entry : c.existing)
      make(downloads, entry);
    auto reserved = reserve_download_file(downloads, c.suggested);
    ASSERT_TRUE(reserved) << reserved.error();
    EXPECT_EQ(*reserved, downloads / c.expected);
    // symlink_status does not follow links, so a link standing at the reserved path would fail
    // here even if it led to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*reserved)));
    EXPECT_EQ(fs::file_size(*reserved), 0u);
    for (const Entry& entry : c.existing) {
      if (entry.kind == Entry::file) {
        EXPECT_EQ(read_file(downloads / entry.name), "antes") << entry.name;
      }
    }
    EXPECT_FALSE(fs::exists(root.path() / "elsewhere"));
  }
}

TEST(PageDownloads, MakesAMissingFolderAndGivesTwoDownloadsTwoNames) {
  TempDir root;
  const fs::path downloads = root.path() / "home" / "Downloads";
  auto first = reserve_download_file(downloads, "kalvo-rules.json");
  // The first file is still empty at this point; that it exists is enough to push the second
  // download to "-2".
  auto second = reserve_download_file(downloads, "kalvo-rules.json");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, downloads / "kalvo-rules.json");
  EXPECT_EQ(*second, downloads / "kalvo-rules-2.json");
}

TEST(PageDownloads, FailsWhenTheFolderCannotBeMade) {
  TempDir root;
  // A plain file where a parent folder is needed stops create_directories without relying on
  // permissions.
  std::ofstream(root.path() / "Downloads") << "um arquivo";
  auto reserved = reserve_download_file(root.path() / "Downloads" / "sub", "kalvo-rules.json");
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error_kind(), ErrorKind::storage);
  EXPECT_NE(reserved.error().find((root.path() / "Downloads" / "sub").string()), std::string::npos)
      << reserved.error();
}

} // namespace
} // namespace kalvo::platform
