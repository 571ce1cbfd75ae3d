#pragma once

// What the commands reach besides their arguments. run() builds the real services once
// (SystemServices) and every command is handed them through CommandContext; a test builds its
// own from fakes. Nothing is reached through a process-wide setter: every later seam (the
// synchronisations' rules hook, the rules' mail backend, the process runner, the notifier, the
// installer launcher) joins as a member here, and each module above settings takes a context of
// its own made from these members.

#include "common/clock.h"
#include "modules/google/callback_listener.h"
#include "modules/google/endpoints.h"
#include "modules/net/byte_stream.h"
#include "modules/net/http.h"
#include "modules/net/tls_trust.h"
#include "modules/rule_actions/cancelled_rule_runs.h"
#include "modules/rule_actions/mail_backend.h"
#include "modules/rules/sync_rules_hook.h"
#include "modules/settings/context.h"
#include "modules/sync/account_sync_lock.h"
#include "modules/sync/message_locks.h"
#include "platform/installer_launcher.h"
#include "platform/notifier.h"
#include "platform/process_runner.h"

namespace kalvo::lib {

// Every referenced service outlives the command layer that is given it.
struct AppServices {
  // The credential store, the data-folder lookups, the built-in Google client, the storage
  // services and the file store's before-rename hook.
  settings::Context settings;
  const common::Clock& clock;
  // Every HTTP request (the Google sign-in, later Gmail and the updater), TLS always verified:
  // libcurl over the system's roots.
  net::HttpTransport& http;
  // Where the Google sign-in and the Gmail calls go: Google's public addresses. Each is checked
  // before use (https, or plain http on a loopback host).
  google::GoogleEndpoints google_endpoints;
  // Starts the user's browser on the sign-in's authorization page: the desktop's handler for
  // the address, never a shell.
  google::BrowserOpener open_browser;
  // How long a sign-in waits for the browser to come back: 180 s in all, 3 s for one connection
  // to send its request line.
  google::CallbackWaitLimits google_sign_in_wait;
  // The roots every IMAP (later SMTP) server's certificate is verified against: the system's.
  net::TlsTrust tls_trust;
  // How every IMAP connection is made: implicit TLS verified against tls_trust.
  const net::StreamConnector& imap_connector;
  // The desktop's notifications: libnotify on the window's main loop.
  platform::Notifier& notifier;
  // Starts a verified installer elevated where the system can run it; on Linux it cannot, and the
  // launcher starts nothing.
  platform::InstallerLauncher& installer_launcher;
  // Starts helper programs (the Outlook import's PowerShell) without a shell, found only in the
  // absolute folders of the search path it was built with: the process's PATH.
  const platform::ProcessRunner& process_runner;
  // The accounts being synchronised now: one registry for the whole process.
  sync::AccountSyncLocks& sync_locks;
  // What the synchronisations run on newly stored mail: the account's rules, acting through
  // mail_backend.
  rules::SyncRulesHook& rules_hook;
  // How the rules reach the mail servers: sync's IMAP operations, send command and content
  // refresh, and gmail_api's label operations.
  rule_actions::MailBackend& mail_backend;
  // The manual rule runs whose cancellation was asked for: one set for the whole process.
  rule_actions::CancelledRuleRuns& cancelled_rule_runs;
  // The messages being changed now, by a message command, a content refresh or the rules (a
  // manual run or rules_hook): one registry for the whole process, so no two changes act on one
  // message at once.
  sync::MessageLocks& message_locks;
};

} // namespace kalvo::lib
