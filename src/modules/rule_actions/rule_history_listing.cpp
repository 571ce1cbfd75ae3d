/*
 * Reads the rule history from the cache database of the given context, narrowed by an optional
 * account and rule, with at most 100 entries asked for when no limit is given.
 */
#include "modules/rule_actions/rule_history_listing.h"

#include "common/text.h"
#include "modules/db/rule_history.h"
#include "modules/settings/data_folder.h"

namespace kalvo::rule_actions {
namespace {

constexpr std::uint32_t kDefaultHistoryLimit = 100;

// Unset and blank filters both become nullopt, so "  " reaches the query just like a missing
// value.
std::optional<std::string> history_filter(const std::optional<std::string>& value) {
  if (!value)
    return std::nullopt;
  std::string text = common::trimmed(*value);
  if (text.empty())
    return std::nullopt;
  return text;
}

} // namespace

Result<std::vector<records::RuleHistoryEntry>>
list_rule_history(const settings::Context& context, const std::optional<std::string>& account_id,
                  const std::optional<std::string>& rule_id, std::optional<std::uint32_t> limit) {
  const std::string db = settings::resolve_cache_database_path(context.environment).string();
  // Only a missing limit is replaced; an explicit 0 is passed on as 0.
  return db::query_rule_history(db, history_filter(account_id), history_filter(rule_id),
                                limit.value_or(kDefaultHistoryLimit));
}

} // namespace kalvo::rule_actions
