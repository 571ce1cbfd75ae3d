#pragma once

// Process start-up: the composition root. Builds the real services once, assembles the desktop
// application around the command layer that carries them, and runs it.

#include "common/result.h"
#include "lib/app_services.h"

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
};

// Assembles and runs the application until its window is closed; answers the exit status: 0 after
// a close, 101 after a fatal failure, whose one line is on standard error.
int run(const RunOptions& options);

// Runs `body` on a new thread with a stack of `stack_bytes`, named `name`, and waits for it.
// Fails with the system's error text when the thread cannot be created.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                      const std::function<void()>& body);

} // namespace kalvo::lib
