/*
 * Checks the naming functions with tables of input and expected output, then the file-creating
 * functions against real folders on disk. Tests of the second kind share a fixture that gives each
 * one an empty folder. They plant entries to occupy candidates, save a file, and compare both the
 * chosen name and what else the folder holds. Saving is tried two ways: straight under a final
 * name, and through a pending file that is named only once its bytes are complete.
 */
#include "common/unique_file.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace kalvo::common {
namespace {

namespace fs = std::filesystem;

// Changes nothing, so the names these tests expect come from finish_file_name and the candidate
// numbering alone.
std::string keep(std::string_view name) {
  return std::string(name);
}

// A file that cannot be opened reads as "", so a comparison with non-empty text also proves that
// the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(FinishFileName, MakesOneSafeFolderEntry) {
  struct Case {
    std::string name;
    std::string input;
    std::string fallback;
    std::string expected;
  };
  // 304 bytes in all: the 4 of ".pdf" are kept, which leaves 255 - 4 = 251 for the stem.
  const std::string long_pdf = std::string(300, 'x') + ".pdf";
  // 2-byte "é" repeated: a cut at an odd byte count must step back to a character boundary.
  std::string accents;
  for (int i = 0; i < 200; ++i)
    accents += "é";
  // The control-character input is given its length, 10, because a plain literal would end at the
  // NUL. In the long-extension case the extension alone exceeds the limit, so the name is simply
  // cut at 255 bytes: "a." and 253 more.
  const std::vector<Case> cases = {
      {"plain", "nota.pdf", "anexo.bin", "nota.pdf"},
      {"empty", "", "anexo.bin", "anexo.bin"},
      {"dot", ".", "anexo.bin", "anexo.bin"},
      {"dot dot", "..", "anexo.bin", "anexo.bin"},
      {"folder fallback", "..", "anexo", "anexo"},
      {"three dots stay", "...", "anexo.bin", "..."},
      {"control characters", std::string("a\0b\x01\x1f\x7f.txt", 10), "anexo.bin", "a_b___.txt"},
      {"slash", "../x", "anexo.bin", ".._x"},
      {"long keeps extension", long_pdf, "anexo.bin", std::string(251, 'x') + ".pdf"},
      {"long on a character boundary", accents + ".txt", "anexo.bin",
       [&] {
         // ".txt" leaves 251 bytes for the stem. 125 two-byte characters fill 250, and half a
         // character may not take the last one, so the result has 254 bytes.
         std::string s;
         for (int i = 0; i < 125; ++i)
           s += "é";
         return s + ".txt";
       }()},
      {"long extension cuts the whole name", "a." + std::string(300, 'e'), "anexo.bin",
       "a." + std::string(253, 'e')},
      {"exactly 255 bytes", std::string(255, 'y'), "anexo.bin", std::string(255, 'y')},
  };
  for (const Case& c : cases) {
    const std::string got = finish_file_name(c.input, c.fallback);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_LE(got.size(), kMaxFileNameBytes) << c.name;
  }
}

TEST(NumberedFileName, KeepsTheExtensionAndTheLimit) {
  struct Case {
    std::string name;
    int n;
    std::string expected;
  };
  // The last case starts at exactly 255 bytes: "-12" and ".pdf" need 7, so the stem shrinks from
  // 251 to 248.
  const std::vector<Case> cases = {
      {"nota.pdf", 1, "nota.pdf"},
      {"nota.pdf", 2, "nota-2.pdf"},
      {".profile", 2, ".profile-2"},
      {"arquivo.", 2, "arquivo-2"},
      {"pacote.tar.gz", 2, "pacote.tar-2.gz"},
      {"anexo.bin", 999, "anexo-999.bin"},
      {"semextensao", 3, "semextensao-3"},
      {std::string(251, 'x') + ".pdf", 12, std::string(248, 'x') + "-12.pdf"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(numbered_file_name(c.name, c.n), c.expected) << c.name << " " << c.n;
}

class UniqueFileTest : public ::testing::Test {
protected:
  test_support::TempDir dir;
  // Built from `dir`, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path folder = dir.path() / "attachments" / "acc-1_inbox_42";
  void SetUp() override { fs::create_directories(folder); }
};

TEST_F(UniqueFileTest, PassesOverFilesFoldersAndLinksWithoutTouchingThem) {
  const fs::path outside = dir.path() / "outside.txt";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the next step looks at it.
  std::ofstream(outside) << "keep me";
  std::ofstream(folder / "nota.pdf") << "old";
  fs::create_symlink(outside, folder / "nota-2.pdf");
  // A check that follows links would report this name as free, and creating through the link would
  // make "missing" outside the folder.
  fs::create_symlink(dir.path() / "missing", folder / "nota-3.pdf"); // dangling
  fs::create_directory(folder / "nota-4.pdf");

  auto saved = write_unique_file(folder, "nota.pdf", keep, "anexo.bin", "new bytes");
  ASSERT_TRUE(saved) << saved.error();
  // Candidates 1 to 4 are held by a file, a live link, a dangling link and a folder, so 5 is the
  // first free one.
  EXPECT_EQ(*saved, folder / "nota-5.pdf");
  EXPECT_EQ(read_file(*saved), "new bytes");
  EXPECT_EQ(read_file(folder / "nota.pdf"), "old");
  EXPECT_EQ(read_file(outside), "keep me");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
  EXPECT_TRUE(fs::is_symlink(folder / "nota-2.pdf"));
}

TEST_F(UniqueFileTest, AppliesTheCallersSanitiserFirst) {
  const FileNameSanitizer underscores = [](std::string_view name) {
    std::string out(name);
    for (char& c : out)
      if (c == ':')
        c = '_';
    return out;
  };
  auto saved = write_unique_file(folder, "a:b", underscores, "anexo", "x");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->filename(), "a_b");
  // This sanitiser leaves ".." as it is, so the fallback has to come from the finishing step that
  // runs after it.
  auto fallback = write_unique_file(folder, "..", underscores, "anexo", "y");
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(fallback->filename(), "anexo");
}

TEST_F(UniqueFileTest, FailsWhenEveryCandidateIsTaken) {
  // Each file holds its own number, so reading "1" from the first one afterwards shows that it was
  // not overwritten.
  for (int n = 1; n <= kFileNameCandidates; ++n)
    std::ofstream(folder / numbered_file_name("nota.pdf", n)) << n;
  auto saved = write_unique_file(folder, "nota.pdf", keep, "anexo.bin", "x");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error_kind(), ErrorKind::storage);
  EXPECT_EQ(read_file(folder / "nota.pdf"), "1");
}

TEST_F(UniqueFileTest, AFailedWriteLeavesNoFileUnderTheName) {
  auto created = create_unique_file(folder, "nota.pdf", keep, "anexo.bin");
  ASSERT_TRUE(created) << created.error();
  auto filled = fill_new_file(*created, [](int fd) -> Result<void> {
    // Four bytes really reach the file before the failure, so there is a partial copy to remove.
    // EXPECT is used because a fatal ASSERT returns void, which this lambda cannot do.
    EXPECT_EQ(::write(fd, "meio", 4), 4);
    return fail(ErrorKind::storage, "disco cheio");
  });
  ASSERT_FALSE(filled);
  EXPECT_EQ(filled.error(), "disco cheio");
  EXPECT_FALSE(fs::exists(folder / "nota.pdf"));
  // The name is free again for the next try.
  auto again = write_unique_file(folder, "nota.pdf", keep, "anexo.bin", "inteiro");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, folder / "nota.pdf");
}

TEST_F(UniqueFileTest, AMissingFolderIsAnIoError) {
  auto saved = write_unique_file(folder / "absent", "nota.pdf", keep, "anexo.bin", "x");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error_kind(), ErrorKind::storage);
  EXPECT_FALSE(saved.error().empty());
}

// Sorted because directory iteration has no defined order. Names starting with "." are listed too,
// so a leftover hidden entry would show up.
std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(UniqueFileTest, APendingFileShowsUnderNoNameUntilItIsComplete) {
  struct Case {
    std::string name;
    std::vector<std::string> existing;
    std::string raw_name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a free name", {}, "nota.pdf", "nota.pdf"},
      {"a taken name", {"nota.pdf", "nota-2.pdf"}, "nota.pdf", "nota-3.pdf"},
      {"a dangling link is taken", {"@nota.pdf"}, "nota.pdf", "nota-2.pdf"},
      {"the fallback", {"anexo.bin"}, "..", "anexo-2.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt for each case, otherwise files saved by an earlier case would occupy candidates of
    // the next.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const std::string& entry : c.existing) {
      // A leading "@" marks an entry to plant as a dangling link, under the name that follows the
      // mark.
      if (entry.starts_with('@'))
        fs::create_symlink(dir.path() / "missing", folder / entry.substr(1));
      else
        std::ofstream(folder / entry) << "antigo";
    }
    const std::vector<std::string> before = entries_of(folder);
    auto pending = PendingFile::create(folder);
    ASSERT_TRUE(pending) << pending.error();
    ASSERT_TRUE(pending->write("meio "));
    EXPECT_EQ(entries_of(folder), before); // nothing to see while it is written
    ASSERT_TRUE(pending->write("e fim"));
    auto named = pending->name(c.raw_name, keep, "anexo.bin");
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(*named, folder / c.expected);
    EXPECT_EQ(read_file(*named), "meio e fim");
    // The folder must gain exactly one entry, the expected name, with everything planted before
    // still there.
    std::vector<std::string> after = before;
    after.push_back(c.expected);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(entries_of(folder), after);
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
  }
}

TEST_F(UniqueFileTest, APendingFileDroppedOrWithoutAFreeNameLeavesTheFolderAsItWas) {
  {
    // The pending file lives only in this block, so its destructor has run before the folder is
    // listed.
    auto pending = PendingFile::create(folder);
    ASSERT_TRUE(pending) << pending.error();
    ASSERT_TRUE(pending->write("cortado"));
  }
  EXPECT_TRUE(entries_of(folder).empty());
  for (int n = 1; n <= kFileNameCandidates; ++n)
    std::ofstream(folder / numbered_file_name("nota.pdf", n)) << n;
  auto pending = PendingFile::create(folder);
  ASSERT_TRUE(pending) << pending.error();
  ASSERT_TRUE(pending->write("x"));
  auto named = pending->name("nota.pdf", keep, "anexo.bin");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error_kind(), ErrorKind::storage);
  // `pending` is still alive here, so it was the failed naming, not the destructor, that left just
  // the 999 planted files.
  EXPECT_EQ(entries_of(folder).size(), static_cast<std::size_t>(kFileNameCandidates));
  EXPECT_FALSE(PendingFile::create(folder / "absent"));
}

} // namespace
} // namespace kalvo::common
