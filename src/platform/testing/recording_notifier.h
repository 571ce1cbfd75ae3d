#pragma once

// For tests: a notifier that records each notice with its handler, so a test can press a button
// by calling the handler, or make the next shows fail with a text.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifier.h"

namespace kalvo::platform {

class RecordingNotifier final : public Notifier {
public:
  struct Shown {
    MailNotice notice;
    ActivationHandler on_activation;
  };

  Result<void> show_mail_notice(const MailNotice& notice,
                                ActivationHandler on_activation) override {
    std::lock_guard lock(mutex_);
    if (failure_)
      return fail(*failure_);
    shown_.push_back({notice, std::move(on_activation)});
    return {};
  }

  // A copy: the test may call the handlers while another thread shows more.
  std::vector<Shown> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  void fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    shown_.clear();
    failure_.reset();
  }

private:
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
  std::optional<std::string> failure_;
};

} // namespace kalvo::platform
