#pragma once

// A browser for the sign-in tests, handed in where the desktop's browser opener goes: it records
// every address it is asked to open and runs the test's script for it on a thread of its own, as
// a real browser would come back to the loopback listener while the sign-in waits. Its threads
// are joined by join() and by the destructor, never detached.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.h"

namespace kalvo::test_support {

class FakeBrowser {
public:
  using Script = std::function<void(const std::string& url)>;

  FakeBrowser() = default;
  ~FakeBrowser();
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  // Each address opened from now on runs `script`; with none set, opening fails as a machine
  // without a browser does.
  void set_script(Script script);
  Result<void> open(std::string_view url);

  std::vector<std::string> opened() const;
  // Waits for every script started so far to end.
  void join();

private:
  mutable std::mutex mutex_;
  Script script_;
  std::vector<std::string> opened_;
  std::vector<std::thread> threads_;
};

} // namespace kalvo::test_support
