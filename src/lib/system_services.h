#pragma once

// The real services of the process: the composition root's half that owns them.

#include <memory>

#include "common/clock.h"
#include "common/environment.h"
#include "lib/app_services.h"
#include "modules/net/curl_transport.h"
#include "modules/net/tls_stream.h"
#include "modules/rule_actions/rules_sync_hook.h"
#include "modules/rule_actions/sync_mail_backend.h"
#include "modules/settings/storage_services.h"
#include "platform/libnotify_notifier.h"
#include "platform/linux_installer_launcher.h"
#include "platform/posix_process_runner.h"

namespace kalvo::lib {

// The desktop session's credential store, the system clock, the process environment, the
// build's Google client, the storage services over the real cache database, the HTTP transport
// over the system's TLS roots, Google's endpoints, the desktop's browser, its notifications,
// the installer launcher of Linux (which starts nothing), the process runner over the PATH of the
// start, and the rules acting on synchronised mail through the real mail backend. Built once by
// run(); lives as long as the commands that use it.
class SystemServices {
public:
  SystemServices();
  SystemServices(const SystemServices&) = delete;
  SystemServices& operator=(const SystemServices&) = delete;

  const AppServices& services() const { return services_; }

private:
  common::SystemClock clock_;
  common::ProcessEnvironment environment_;
  std::unique_ptr<settings::StorageServices> storage_;
  // The system's roots, read once for every HTTP, IMAP and SMTP connection of the process.
  net::TlsTrust tls_trust_;
  net::TlsConnector imap_connector_{tls_trust_};
  net::CurlHttpTransport http_;
  platform::LibnotifyNotifier notifier_;
  platform::LinuxInstallerLauncher installer_launcher_;
  platform::PosixProcessRunner process_runner_{environment_.get("PATH").value_or("")};
  sync::AccountSyncLocks sync_locks_;
  rule_actions::CancelledRuleRuns cancelled_rule_runs_;
  sync::MessageLocks message_locks_;
  AppServices services_;
  // Built from services_, which only binds references to them before they exist.
  rule_actions::SyncMailBackend mail_backend_;
  rule_actions::RulesSyncHook rules_hook_;
};

} // namespace kalvo::lib
