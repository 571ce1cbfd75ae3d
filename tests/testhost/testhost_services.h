#pragma once

// The composition root of the browser tests' host: the real storage, credential store (the
// private keyring session the suite runs in), HTTP transport, notifications and rules, trusting
// only the test CA, with Google at the fake server's address, a browser that is never there and a
// launcher that only records.

#include <memory>
#include <string>

#include "common/clock.h"
#include "common/environment.h"
#include "lib/app_services.h"
#include "modules/net/curl_transport.h"
#include "modules/net/http.h"
#include "modules/net/tls_stream.h"
#include "modules/rule_actions/rules_sync_hook.h"
#include "modules/rule_actions/sync_mail_backend.h"
#include "modules/settings/storage_services.h"
#include "platform/libnotify_notifier.h"
#include "platform/posix_process_runner.h"
#include "tests/support/fake_browser.h"
#include "tests/support/glib_loop.h"
#include "tests/support/recording_launcher.h"

namespace kalvo::testhost {

// The host reaches only the test's own servers: a request for any other host fails at once, as
// on a machine without a network, so a built-in address never leaves the machine.
class LoopbackOnlyTransport final : public net::HttpTransport {
public:
  explicit LoopbackOnlyTransport(net::HttpTransport& inner) : inner_(inner) {}
  Result<net::HttpResponse> send(const net::HttpRequest& request) override;

private:
  net::HttpTransport& inner_;
};

struct HostOptions {
  std::string ca_file;     // the test CA's certificate: the only root trusted
  std::string google_base; // "http://127.0.0.1:{port}" of the fake Google server
};

class HostServices {
public:
  explicit HostServices(const HostOptions& options);
  HostServices(const HostServices&) = delete;
  HostServices& operator=(const HostServices&) = delete;

  const lib::AppServices& services() const { return services_; }

  // From now on the browser completes each Google sign-in: with the consent, or with the refusal
  // the user gives on Google's page.
  void answer_sign_in(bool consent);

  // The installers the updater asked to start, by path.
  std::vector<std::string> launches() const;
  // From now on the launcher, as Linux's, cannot run the installer.
  void installer_cannot_run() { launcher_.set_can_launch(false); }

private:
  common::SystemClock clock_;
  // The fixture hands the host an environment of its own: XDG folders in the test's temporary
  // folder and no Windows variables.
  common::ProcessEnvironment environment_;
  std::unique_ptr<settings::StorageServices> storage_;
  // The test CA's roots, for the IMAP servers of the page's tests.
  net::TlsTrust tls_trust_;
  net::TlsConnector imap_connector_{tls_trust_};
  net::CurlHttpTransport http_;
  LoopbackOnlyTransport loopback_http_{http_};
  test_support::GlibLoopThread notifier_loop_;
  platform::LibnotifyNotifier notifier_;
  // No script until a test asks for one: opening fails as on a machine without a browser.
  test_support::FakeBrowser browser_;
  test_support::RecordingLauncher launcher_;
  // An empty search path: the Outlook import finds no PowerShell, as on every Linux machine.
  platform::PosixProcessRunner process_runner_{""};
  sync::AccountSyncLocks sync_locks_;
  rule_actions::CancelledRuleRuns cancelled_rule_runs_;
  sync::MessageLocks message_locks_;
  lib::AppServices services_;
  // The real rules over the real mail backend, built from services_, which only binds references
  // to them before they exist.
  rule_actions::SyncMailBackend mail_backend_;
  rule_actions::RulesSyncHook rules_hook_;
};

} // namespace kalvo::testhost
