#pragma once

// What the real-window tests need to drive a page: a virtual display, a WebDriver client over
// loopback HTTP, and a look at a screenshot.

#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kalvo::desktop_test {

using test_support::ChildProcess;
using test_support::environment_with;
using test_support::eventually;
using test_support::free_port;
using test_support::read_file;
using test_support::TempDir;

using test_support::kWaitLimit;

// An Xvfb server on a display number it picks itself.
class VirtualDisplay {
public:
  enum class Lifetime {
    owner,             // ends with this object
    until_last_client, // ends when its last client disconnects (for GTK in this process)
  };
  explicit VirtualDisplay(const std::filesystem::path& log, Lifetime lifetime = Lifetime::owner);
  // Empty when the server did not come up; the log says why.
  const std::string& name() const { return name_; }

private:
  std::unique_ptr<ChildProcess> server_;
  std::string name_;
};

// The environment of a desktop process whose every folder is under `root`, on `display`.
std::map<std::string, std::string> desktop_environment(const std::filesystem::path& root,
                                                       const std::string& display);

// Writes config.json into the data folder under `root` (where desktop_environment puts it): the
// default configuration read from `default_config` with one enabled password account "ana"
// whose IMAP and SMTP servers are 127.0.0.1:`port`. Answers the data folder.
std::filesystem::path write_one_account_config(const std::filesystem::path& root,
                                               const std::string& default_config, int port);

class WebDriverClient {
public:
  explicit WebDriverClient(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

  // The parsed answer, or null when the driver cannot be reached.
  std::optional<nlohmann::json> call(const std::string& method, const std::string& path,
                                     const std::optional<nlohmann::json>& body = std::nullopt);
  bool start_session();
  // The "value" of a call within the session, null when there is none.
  nlohmann::json session_call(const std::string& method, const std::string& path,
                              const std::optional<nlohmann::json>& body = std::nullopt);
  // Runs `script` in the page; an async script ends by calling its last argument.
  nlohmann::json run(const std::string& script, bool async = false);

private:
  std::string base_;
  std::string session_;
};

// The program started with --automation on `env` (it offers itself to WebDriver on a free
// inspector port; --automation alone allows it) and WebKitWebDriver attached to it, their output
// in "{prefix}kalvo.log" and "{prefix}driver.log" under `log_dir`.
class AutomatedApp {
public:
  AutomatedApp(const std::string& program, const std::string& webdriver,
               const std::map<std::string, std::string>& env, const std::filesystem::path& log_dir,
               const std::string& prefix = "");
  ChildProcess& app() { return app_; }
  WebDriverClient& web() { return web_; }
  // Both logs, for a failure message.
  std::string logs() const;

private:
  int inspector_port_;
  int driver_port_;
  std::filesystem::path app_log_;
  std::filesystem::path driver_log_;
  ChildProcess app_;
  ChildProcess driver_;
  WebDriverClient web_;
};

struct PictureStats {
  int width = 0;
  int height = 0;
  double share_unlike_corner = 0; // pixels whose colour differs from the top-left one
  std::size_t colours = 0;
  std::map<int, std::size_t> pixels_by_colour; // 0xRRGGBB -> count
};

// Reads a WebDriver screenshot (base64 PNG).
std::optional<PictureStats> screenshot_stats(const std::string& base64_png);

} // namespace kalvo::desktop_test
