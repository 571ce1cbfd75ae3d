#pragma once

// Running an account's rules on demand over cached mail: the preview that counts what a run
// would touch, and the run itself, which applies the rules (forced) to each candidate in turn,
// reports progress after every message and stops between messages once its id is cancelled.
//
// Runs are not serialised and take no account lock: several may go on at once, beside a
// synchronisation of the same account. They take turns only on a message two of them apply at
// the same time (rule_application_locks.h). A run reads "config.json" once, at its start; the
// command writes it once more at the end, with what the run changed.

#include <string>

#include "common/clock.h"
#include "common/result.h"
#include "common/uuid.h"
#include "modules/notifications/event_sink.h"
#include "modules/rule_actions/cancelled_rule_runs.h"
#include "modules/rule_actions/mail_backend.h"
#include "modules/rule_actions/rule_application_locks.h"
#include "modules/settings/context.h"
#include "records/rule_requests.h"
#include "records/rule_results.h"

namespace kalvo::rule_actions {

// What the runs and the preview use; the referenced services outlive every call.
struct RuleRunContext {
  // "config.json" and the data folder with "cache.sqlite".
  settings::Context settings;
  // The "period" scope counts back from it.
  const common::Clock& clock;
  MailBackend& backend;
  CancelledRuleRuns& cancelled_runs;
  // The messages being applied now, shared with the synchronisations' rules hook.
  RuleApplicationLocks& application_locks;
  // The preview's run ids.
  common::UuidSource new_uuid = common::new_uuid_v4;
};

// Command preview_rule_run: the candidates of the request's scope and how many of them some
// rule matches (every matching rule counted, stopProcessing ignored) and would move or delete.
// Runs no action and records nothing; the only lasting effect is the full content fetched for a
// body rule when the cached body is blank, under the message's lock as a run fetches it. A
// failed fetch ends the preview with its text.
Result<records::RuleRunPreview> preview_rule_run(const RuleRunContext& context,
                                                 const records::RuleRunPreviewRequest& request);

// Command run_rules_now, after its request is read: refuses a request without confirmation
// (touching nothing), clears an earlier cancellation of the id, then runs execute_rule_run.
// A run that ends with its counts, cancelled or not, saves the rules' run statistics and the
// account's unread counts into "config.json" and answers that document in `config`, so the page
// shows both as soon as the run ends.
// `events` may be null (no window): then nothing is emitted.
Result<records::RuleRunResult> run_rules_now(const RuleRunContext& context,
                                             notifications::EventSink* events,
                                             const records::RuleRunRequest& request);

// The run on the blocking pool: configuration, account, candidates and rules once; then for
// each candidate the cancellation test, the full content when a body rule needs it and the rules
// applied with force (both under the message's lock, so the fetched copy is written back where
// the message lies then), the counts and a "rule-run-progress" event. A message whose rules fail is
// counted (the first 20 texts kept) and the run goes on; a failed fetch of full content, or any
// failure before the first message, ends the run with its text and no counts, and then the id
// stays cancelled if it was. Otherwise the id's cancellation is cleared at the end. The rules'
// statistics of every message applied are written once, when the run ends, however it ends; a
// failure to write them ends the run with that text (rule_run_statistics.h says what a process
// that dies mid-run loses). The candidates come without their cached bodies unless a rule tests
// the body or forwards.
Result<records::RuleRunResult> execute_rule_run(const RuleRunContext& context,
                                                notifications::EventSink* events,
                                                const records::RuleRunRequest& request);

// The event emitted after each processed message.
inline constexpr std::string_view kRuleRunProgressEvent = "rule-run-progress";

} // namespace kalvo::rule_actions
