#pragma once

// The run ids whose cancellation was asked for: one set for the whole process, owned by the
// composition root and handed to the run commands. Ids are exact texts (case-sensitive, never
// trimmed). The set knows nothing of which runs exist: an id stays until a run with that id is
// prepared or ends. The lock is held for one insertion, test or removal only, so a cancellation
// from the window's thread never waits on a run.

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace kalvo::rule_actions {

class CancelledRuleRuns {
public:
  void insert(std::string_view run_id) {
    std::lock_guard lock(mutex_);
    ids_.emplace(run_id);
  }
  bool contains(std::string_view run_id) const {
    std::lock_guard lock(mutex_);
    return ids_.find(run_id) != ids_.end();
  }
  // An absent id is no error.
  void erase(std::string_view run_id) {
    std::lock_guard lock(mutex_);
    if (const auto found = ids_.find(run_id); found != ids_.end())
      ids_.erase(found);
  }

private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> ids_;
};

// Command cancel_rule_run: marks the id, exactly as received, as cancelled; a blank id does
// nothing. The reply is always null, whether or not a run uses the id. A run sees the mark
// before its next message.
void cancel_rule_run(CancelledRuleRuns& runs, std::string_view run_id);

inline bool is_rule_run_cancelled(const CancelledRuleRuns& runs, std::string_view run_id) {
  return runs.contains(run_id);
}
// Called when a run is prepared, so a mark left from an earlier use of the id has no effect, and
// when it ends.
inline void clear_rule_run_cancellation(CancelledRuleRuns& runs, std::string_view run_id) {
  runs.erase(run_id);
}

} // namespace kalvo::rule_actions
