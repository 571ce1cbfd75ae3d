#pragma once

// Process start-up and shutdown: the composition root. Builds the real services once, assembles
// the desktop application around the command layer that carries them, runs it, and once its
// window closes decides how long the commands still running may go on.

#include "common/result.h"
#include "common/thread_pool.h"
#include "lib/app_services.h"
#include "lib/command_layer.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace kalvo::lib {

// What start-up needs of the storage: the preparation the setup hook runs, and the data folder's
// display text for the message when it fails.
struct AppStorage {
  std::function<Result<void>()> prepare;
  std::function<std::string()> data_dir_text;
};

// The settings module's prepare_app_storage and the display text of resolve_app_data_dir, with
// `services`, which must outlive the result.
AppStorage app_storage(const AppServices& services);

// The setup hook: runs the preparation and nothing else. Fails with
// "Falha ao preparar {folder}: {error}".
Result<void> setup_app(const AppStorage& storage);

struct RunOptions {
  // Lets a WebDriver client drive the page (the window test passes --automation).
  bool allow_automation = false;
  // Handed to the desktop layer as its test page script (see desktop.h); only test programs set
  // it.
  std::string test_page_script;
};

// Assembles and runs the application until its window is closed; answers the exit status: 0 after
// a close, 101 after a fatal failure, whose one line is on standard error.
int run(const RunOptions& options);

// Once the window is gone: gives the commands still running, the window's and the asynchronous
// ones alike, one `grace` between them to finish. True when all have; false, at the end of the
// grace, when one still runs.
bool wait_for_running_commands(common::ThreadPool& window_commands, CommandLayer& commands,
                               std::chrono::milliseconds grace);

// Runs `body` on a new thread with a stack of `stack_bytes`, named `name`, and waits for it.
// Fails with the system's error text when the thread cannot be created.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                      const std::function<void()>& body);

} // namespace kalvo::lib
