// The installation of the build into a prefix of the test's own: the executable, the menu's
// entry under the application id, the icon at each size of the icon theme and the software
// centre's description, each as the desktop's own validators accept it.

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kalvo::desktop_test {
namespace {

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::read_file;
using test_support::TempDir;

constexpr std::string_view kId = KALVO_APP_IDENTIFIER;

// Runs `argv` to its end; its status, with its output in `log`.
int run(const std::vector<std::string>& argv, const fs::path& log) {
  ChildProcess process(argv, {{"PATH", "/usr/bin:/bin"}, {"HOME", log.parent_path().string()}},
                       log);
  auto status = process.wait_exit(test_support::kWaitLimit);
  return status ? *status : -1;
}

// The width and height a PNG file's header gives; 0 when it is no PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& file) {
  const std::string bytes = read_file(file);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
    return {0, 0};
  auto number = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i)
      value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
  };
  return {number(16), number(20)};
}

// The keys of the [Desktop Entry] group.
std::map<std::string, std::string> entry_keys(const fs::path& file) {
  std::map<std::string, std::string> keys;
  std::istringstream lines(read_file(file));
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos)
      keys[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return keys;
}

TEST(DesktopInstall, PutsTheProgramItsMenuEntryIconsAndDescriptionWhereTheDesktopLooks) {
  TempDir dir;
  const fs::path prefix = dir.path() / "prefix";
  ASSERT_EQ(run({CMAKE_COMMAND, "--install", KALVO_BUILD_DIR, "--prefix", prefix.string()},
                dir.path() / "install.log"),
            0)
      << read_file(dir.path() / "install.log");

  const std::string id(kId);
  const fs::path entry = prefix / "share/applications" / (id + ".desktop");
  const fs::path metainfo = prefix / "share/metainfo" / (id + ".metainfo.xml");
  const fs::path executable = prefix / "bin/kalvo";
  struct stat program {};
  ASSERT_EQ(stat(executable.c_str(), &program), 0) << executable;
  EXPECT_TRUE(program.st_mode & S_IXUSR) << "the program is not executable";

  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    const fs::path icon = prefix / "share/icons/hicolor" / name / "apps" / (id + ".png");
    EXPECT_EQ(png_size(icon), std::make_pair(std::uint32_t(size), std::uint32_t(size))) << icon;
  }
  const fs::path scalable = prefix / "share/icons/hicolor/scalable/apps" / (id + ".svg");
  EXPECT_NE(read_file(scalable).find("<svg"), std::string::npos) << scalable;

  auto keys = entry_keys(entry);
  const std::map<std::string, std::string> expected = {
      {"Type", "Application"},
      {"Name", "Kalvo"},
      {"Exec", executable.string()},
      {"Icon", id},
      {"Categories", "Network;Email;"},
      // The window's class, as the window sets it.
      {"StartupWMClass", id},
  };
  for (const auto& [key, value] : expected)
    EXPECT_EQ(keys[key], value) << key;

  const std::string description = read_file(metainfo);
  for (const std::string& part :
       {"<id>" + id + "</id>", "<launchable type=\"desktop-id\">" + id + ".desktop</launchable>",
        std::string("<project_license>"), std::string("<summary xml:lang=\"pt-BR\">"),
        std::string("<p xml:lang=\"pt-BR\">")})
    EXPECT_NE(description.find(part), std::string::npos) << part;

  const std::array<std::vector<std::string>, 2> validators = {{
      {DESKTOP_FILE_VALIDATE, entry.string()},
      {APPSTREAMCLI, "validate", "--no-net", "--strict", metainfo.string()},
  }};
  for (const auto& validator : validators) {
    ASSERT_STRNE(validator[0].c_str(), "") << "desktop-file-validate or appstreamcli is missing: "
                                           << "run ./scripts/setup";
    const fs::path log = dir.path() / "validator.log";
    EXPECT_EQ(run(validator, log), 0) << validator.back() << "\n" << read_file(log);
  }
}

} // namespace
} // namespace kalvo::desktop_test
