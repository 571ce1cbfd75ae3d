#pragma once

// One applier at a time per (account, message) inside the process: a manual run and the
// synchronisation's hook, or two manual runs, that reach the same message take turns on it. The
// second finds the first one's execution and history rows and runs no action again, so the
// test-then-act-then-record of an action is never interleaved. The registry is the process's one
// registry of changed messages, shared with the message commands (sync/message_locks.h), so a
// person's command on a message and the rules acting on it take turns too.

#include "modules/sync/message_locks.h"

namespace kalvo::rule_actions {

using RuleApplicationLocks = sync::MessageLocks;

} // namespace kalvo::rule_actions
