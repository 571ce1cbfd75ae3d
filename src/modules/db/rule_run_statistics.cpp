/*
 * Sums rule applications per id in memory, then adds each sum to its stored row inside one
 * immediate transaction. The map is cleared after the commit succeeds, so a write that failed can
 * be repeated with the same counts.
 */
#include "modules/db/rule_run_statistics.h"

#include "common/time.h"
#include "modules/db/rule_store.h"

#include <limits>

namespace kalvo::db {

void RuleRunStatistics::note(const std::string& rule_id, std::uint64_t processed,
                             const std::optional<std::string>& error) {
  Tally& tally = rules_[rule_id];
  tally.processed = processed > std::numeric_limits<std::uint64_t>::max() - tally.processed
                        ? std::numeric_limits<std::uint64_t>::max()
                        : tally.processed + processed;
  tally.last_run_at = common::now_rfc3339_utc();
  tally.last_error = error;
}

Result<void> RuleRunStatistics::write(Connection& connection) {
  // Returns before begin, so an empty tally takes no write lock.
  if (rules_.empty())
    return {};
  KALVO_TRY(auto transaction, connection.begin(TransactionKind::immediate));
  for (const auto& [rule_id, tally] : rules_)
    KALVO_CHECK(add_rule_run_result(connection, rule_id, tally.processed, tally.last_run_at,
                                    tally.last_error));
  KALVO_CHECK(transaction.commit());
  rules_.clear();
  return {};
}

} // namespace kalvo::db
