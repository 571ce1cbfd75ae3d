#include "platform/pkexec_launcher.h"

#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kalvo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> kArguments = {"/P", "/UPDATE", "/R"};

class PkexecLauncherTest : public ::testing::Test {
protected:
  PkexecLauncherTest() {
    fs::create_directories(bin);
    fs::create_directories(empty_bin);
    // The launcher itself only needs this path to exist: it checks it with stat and passes it on
    // as an argument.
    test_support::write_file(installer, "MZ");
  }

  // A pkexec that writes its arguments, one a line, and its /proc stat line beside itself.
  void install_recording_pkexec() {
    // The stat line is written first and the arguments reach their final name by a rename, so once
    // pkexec.args exists both files are complete.
    test_support::write_file(bin / "pkexec", "#!/bin/sh\n"
                                             "cat /proc/$$/stat > \"$0.stat\"\n"
                                             "printf '%s\\n' \"$@\" > \"$0.args.tmp\"\n"
                                             "mv \"$0.args.tmp\" \"$0.args\"\n");
    fs::permissions(bin / "pkexec", fs::perms::owner_all);
  }

  // Declared first because the paths below are built from it.
  test_support::TempDir dir;
  fs::path bin = dir.path() / "bin";
  fs::path empty_bin = dir.path() / "empty";
  fs::path installer = dir.path() / "Kalvo setup novo.exe";
};

TEST_F(PkexecLauncherTest, MapsWhatStopsTheSpawnToItsCode) {
  struct Case {
    std::string name;
    std::optional<std::string> path_variable;
    std::string pkexec_content; // empty: none in bin
    bool installer_exists;
    long code;
  };
  // The last case gets as far as the exec: a text without a "#!" line fails there, and the errno
  // returns through the launcher's pipe. The other cases end before any fork.
  const std::vector<Case> cases = {
      {"no pkexec on PATH", empty_bin.string() + ":" + bin.string(), "", true,
       kLaunchNoAssociation},
      {"no PATH at all", std::nullopt, "", true, kLaunchNoAssociation},
      {"only a relative PATH entry", "bin", "#!/bin/sh\n", true, kLaunchNoAssociation},
      {"installer missing", bin.string(), "#!/bin/sh\n", false, kLaunchFileNotFound},
      {"pkexec that is no program", bin.string(), "not a program\n", true, kLaunchFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(bin / "pkexec");
    if (!c.pkexec_content.empty()) {
      test_support::write_file(bin / "pkexec", c.pkexec_content);
      fs::permissions(bin / "pkexec", fs::perms::owner_all);
    }
    if (!c.installer_exists)
      fs::remove(installer);
    test_support::MapEnvironment environment;
    if (c.path_variable)
      environment.set("PATH", *c.path_variable);
    PkexecInstallerLauncher launcher(environment);
    EXPECT_EQ(launcher.launch_elevated(installer, kArguments), c.code);
    // Puts back the installer that a case may have removed, so the next one starts from the same
    // state.
    test_support::write_file(installer, "MZ");
  }
}

TEST_F(PkexecLauncherTest, StartsPkexecWithoutAShellInASessionOfItsOwn) {
  install_recording_pkexec();
  test_support::MapEnvironment environment({{"PATH", empty_bin.string() + ":" + bin.string()}});
  PkexecInstallerLauncher launcher(environment);
  ASSERT_EQ(launcher.launch_elevated(installer, kArguments), kLaunchStarted);

  const fs::path args = bin / "pkexec.args";
  ASSERT_TRUE(test_support::eventually(10s, [&] { return fs::exists(args); }));
  // The path with its spaces is one argument: no shell split it.
  EXPECT_EQ(test_support::read_file(args), installer.string() + "\n/P\n/UPDATE\n/R\n");

  // /proc/{pid}/stat: "pid (comm) state ppid pgrp session ...".
  std::istringstream stat(test_support::read_file(bin / "pkexec.stat"));
  // Reading by words works because the command name, "(pkexec)", holds no space.
  long pid = 0;
  std::string comm, state;
  long ppid = 0, group = 0, session = 0;
  stat >> pid >> comm >> state >> ppid >> group >> session;
  // A session's id is the pid of the process that made it, and exec keeps the pid.
  EXPECT_EQ(session, pid);
  EXPECT_NE(session, static_cast<long>(::getsid(0)));
}

} // namespace
} // namespace kalvo::platform
