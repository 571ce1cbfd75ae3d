#include "lib/run.h"

#include "modules/settings/data_folder.h"
#include "modules/settings/storage.h"

#include "lib/command_layer.h"
#include "lib/data_folder_lock.h"
#include "lib/system_services.h"
#include "platform/app_context.h"
#include "platform/desktop.h"
#include "platform/ui_assets.h"
#include "platform/web_rendering.h"

#include <fmt/format.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace kalvo::lib {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// How long the commands still running when the window closes (a sign-in waiting for the browser,
// a synchronisation, a rule run) get, all of them together, before the process ends without them.
constexpr std::chrono::milliseconds kCloseGrace{2000};
constexpr std::size_t kWindowCommandThreads = 8;

// The commands' view of the window.
class DesktopAppHandle final : public AppHandle {
public:
  explicit DesktopAppHandle(std::shared_ptr<platform::WindowHandle> window)
      : window_(std::move(window)) {}
  void emit_event(std::string_view event, std::string payload_json) override {
    window_->emit_event(event, std::move(payload_json));
  }
  void show_main_window() override { window_->show_main_window(); }

private:
  std::shared_ptr<platform::WindowHandle> window_;
};

} // namespace

AppStorage app_storage(const AppServices& services) {
  return AppStorage{
      .prepare = [&services]() -> Result<void> {
        KALVO_CHECK(settings::prepare_app_storage(services.settings));
        settings::remove_interrupted_saves(services.settings);
        return {};
      },
      .data_dir_text =
          [&services] {
            return settings::resolve_app_data_dir(services.settings.environment).string();
          },
  };
}

Result<void> setup_app(const AppStorage& storage) {
  auto prepared = storage.prepare();
  if (!prepared)
    return fail(fmt::format("Falha ao preparar {}: {}", storage.data_dir_text(), prepared.error()));
  return {};
}

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                      const std::function<void()>& body) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0)
    return fail(std::strerror(error));
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  struct Start {
    const std::function<void()>* body;
    const char* name;
  } start{&body, name};
  if (error == 0) {
    error = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
          auto* start = static_cast<Start*>(data);
          pthread_setname_np(pthread_self(), start->name);
          (*start->body)();
          return nullptr;
        },
        &start);
  }
  pthread_attr_destroy(&attributes);
  if (error != 0)
    return fail(std::strerror(error));
  pthread_join(thread, nullptr);
  return {};
}

bool wait_for_running_commands(common::ThreadPool& window_commands, CommandLayer& commands,
                               std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // The window's commands first: one of them may still hand an asynchronous command over.
  return window_commands.wait_idle_until(deadline) && commands.wait_idle_until(deadline);
}

int run(const RunOptions& options) {
  // First: it sets the environment the web processes inherit, before any thread exists.
  platform::choose_web_rendering();
  // The one place that builds the real services; everything below is handed them.
  const SystemServices system;
  CommandLayer commands(system.services());
  const AppStorage storage = app_storage(system.services());

  std::optional<platform::AppContext> context;
  bool panicked = false;
  auto started = run_on_thread_with_stack(kContextStackBytes, "app-context", [&] {
    try {
      context = platform::build_app_context(platform::embedded_ui_assets());
    } catch (...) {
      panicked = true;
    }
  });
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", started.error().c_str());
    return 101;
  }
  if (panicked || !context) {
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    return 101;
  }

  // After `commands`, which its jobs call into. A request still queued when the pool goes is
  // dropped, and its dropped responder answers for it.
  common::ThreadPool window_commands(kWindowCommandThreads,
                                     common::ThreadPool::AtShutdown::drop_queued);
  auto dispatch = [&commands](std::string_view name, std::string_view args_json,
                              std::shared_ptr<platform::WindowHandle> window,
                              platform::Responder responder) {
    auto app = std::make_shared<DesktopAppHandle>(std::move(window));
    return commands.dispatch(name, args_json, std::move(app),
                             [responder = std::move(responder)](CommandReply reply) {
                               responder(platform::CommandAnswer{reply.ok, std::move(reply.body)});
                             });
  };
  // Held until the process ends: the data folder is this process's alone. Taken once the session
  // has no other instance, before the storage is prepared.
  common::UniqueFd data_folder_lock;
  auto claim_data_folder = [&]() -> Result<void> {
    KALVO_TRY(data_folder_lock, lock_data_folder(settings::resolve_app_data_dir(
                                    system.services().settings.environment)));
    return {};
  };
  auto status = platform::run_desktop(
      *context, [&storage] { return setup_app(storage); }, dispatch, window_commands,
      platform::DesktopOptions{
          .allow_automation = options.allow_automation,
          .downloads_folder =
              settings::resolve_downloads_dir(system.services().settings.environment)
                  .value_or(std::filesystem::path()),
          .test_page_script = options.test_page_script,
          .first_instance = claim_data_folder,
      });
  if (!status) {
    std::fprintf(stderr, "erro ao executar o Kalvo: %s\n", status.error().c_str());
    return 101;
  }
  // The run loop has ended: the process ends with it, not when a long task gets round to it.
  // Each store writes whole files and short transactions, so nothing is left half done.
  if (!wait_for_running_commands(window_commands, commands, kCloseGrace)) {
    std::fflush(nullptr);
    std::_Exit(*status);
  }
  return *status;
}

} // namespace kalvo::lib
