#pragma once

// The Kalvo side of the benchmarks that synchronise a Dovecot inbox next to mbsync: the worker's
// locks, no rules applied during the run, events dropped, and what the last run fetched.

#include <cstdint>
#include <string>

#include "bench_side.h"
#include "mbsync_side.h"
#include "modules/rules/sync_rules_hook.h"
#include "modules/settings/data_folder.h"
#include "modules/sync/sync_worker.h"

namespace kalvo::bench {

struct InboxSyncSide : BenchSide {
  std::string database() const {
    return settings::resolve_cache_database_path(settings.environment).string();
  }

  // One synchronisation of the inbox of the account "bench".
  void sync() {
    auto result = sync::sync_account_mailbox(
        {.session = session(), .locks = locks, .rules_hook = hook}, &sink, "bench");
    check(result);
    fetched = result->fetchedCount;
  }

  sync::AccountSyncLocks locks;
  rules::NoSyncRulesHook hook;
  DiscardingSink sink;
  std::uint64_t fetched = 0;
};

} // namespace kalvo::bench
