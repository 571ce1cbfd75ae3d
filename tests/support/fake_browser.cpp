/*
 * Records each requested address and answers it by running the test's script on a new thread,
 * which is kept for joining.
 */
#include "tests/support/fake_browser.h"

#include <utility>

namespace kalvo::test_support {

FakeBrowser::~FakeBrowser() {
  join();
}

void FakeBrowser::set_script(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

Result<void> FakeBrowser::open(std::string_view url) {
  std::lock_guard lock(mutex_);
  opened_.emplace_back(url);
  if (!script_)
    return fail("nenhum navegador neste teste");
  threads_.emplace_back([script = script_, address = std::string(url)] { script(address); });
  return {};
}

std::vector<std::string> FakeBrowser::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

// The threads are taken out under the lock but joined without it, so a script that calls opened()
// can still finish.
void FakeBrowser::join() {
  std::vector<std::thread> running;
  {
    std::lock_guard lock(mutex_);
    running.swap(threads_);
  }
  for (auto& thread : running)
    thread.join();
}

} // namespace kalvo::test_support
