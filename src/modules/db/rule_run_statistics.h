#pragma once

// The run statistics of the rules one manual run applies (each rule's lastRunAt, processedCount
// and lastError in `mail_rules`), counted in memory while the run goes on and written in one
// transaction when it ends: a record per applied rule and message would re-encode the rule's
// JSON in a transaction of its own for every message.
//
// What a process that dies before the write loses is these statistics alone, for every
// application noted since the tally was made (or last written): the rule's processedCount
// misses them, and its lastRunAt and lastError stay as they were before. The executions, the
// history rows and the pending changes of those applications are written as each one happens,
// so the cache and the server still agree and the next run skips what was done.

#include "common/result.h"
#include "modules/db/connection.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kalvo::db {

class RuleRunStatistics {
public:
  // One application of a rule: the count to add (1 for a success, 0 for a failure) and its
  // error, if any. The rule's lastRunAt becomes the time of this call.
  void note(const std::string& rule_id, std::uint64_t processed,
            const std::optional<std::string>& error);

  bool empty() const { return rules_.empty(); }

  // Adds what was noted to the stored rules in one immediate transaction, as the same records
  // made one after another would (the counts summed, saturating; the last application's time
  // and error), and empties the tally. An id that is not stored is no error. A failure leaves
  // the stored rules and the tally as they were.
  Result<void> write(Connection& connection);

private:
  struct Tally {
    std::uint64_t processed = 0;
    std::string last_run_at;
    std::optional<std::string> last_error;
  };
  std::map<std::string, Tally> rules_;
};

} // namespace kalvo::db
