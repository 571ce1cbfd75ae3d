#pragma once

// An installer launcher for tests: it starts nothing, keeps what it was asked to start, and
// answers the code the test chose (42, "started", by default). It stands for a system that can
// run the installer unless the test says otherwise.

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/installer_launcher.h"

namespace kalvo::test_support {

class RecordingLauncher final : public platform::InstallerLauncher {
public:
  struct Launch {
    std::filesystem::path installer;
    std::vector<std::string> arguments;
    // The installer's bytes and mode bits when it was handed over.
    std::string content;
    unsigned mode = 0;
  };

  bool can_launch() const override {
    std::lock_guard lock(mutex_);
    return can_launch_;
  }
  long launch_elevated(const std::filesystem::path& installer,
                       const std::vector<std::string>& arguments) override;

  void set_can_launch(bool can) {
    std::lock_guard lock(mutex_);
    can_launch_ = can;
  }
  void answer(long code) {
    std::lock_guard lock(mutex_);
    code_ = code;
  }
  std::vector<Launch> launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
  }

private:
  mutable std::mutex mutex_;
  long code_ = platform::kLaunchStarted;
  bool can_launch_ = true;
  std::vector<Launch> launches_;
};

} // namespace kalvo::test_support
