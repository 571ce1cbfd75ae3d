#pragma once

// What a manual rule run and its preview work on: the account, the cached messages in scope
// and the rules that take part. Both settle them the same way, so the preview's counts describe
// the run that follows it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "modules/db/rule_candidates.h"
#include "records/account_records.h"
#include "records/config_records.h"
#include "records/mail_results.h"
#include "records/rule_records.h"

namespace kalvo::rule_actions {

// The largest number of candidates a run or a preview takes.
inline constexpr std::uint32_t kMaxRuleRunCandidates = 1000;

// The first account whose id equals `account_id` exactly. A blank id and the five letters
// "local" in any case (tested on the id as received) name no real account. The account's
// enabled switch and credentials are not checked.
Result<records::MailAccount> find_rule_run_account(const records::AppConfig& config,
                                                   std::string_view account_id);

// Where the candidates come from: the cache database, and the clock the "period" bound is
// counted back from.
struct CandidateSource {
  const std::string& db_path;
  const common::Clock& clock;
};

// The earliest receivedAt of the scope "period": now minus `days` (7 when absent, held to
// 1..365) whole days of 86,400 s, as RFC 3339 text.
std::string rule_run_period_start(const common::Clock& clock, std::optional<std::uint32_t> days);

// The account's cached messages in scope, newest received first, at most `limit` held to
// 1..1000. The scope is compared exactly: "inbox" (the folder "inbox"), "unread" (unread mail of
// every folder), "period" (every folder, received in the last `days`, 7 when absent, held to
// 1..365) or "currentFolder" (the trimmed `folder_id`, which must not be blank). Without the
// body, the messages come without their stored bodies.
Result<std::vector<records::CachedMessage>>
select_rule_run_candidates(const CandidateSource& source, const records::MailAccount& account,
                           std::string_view scope, const std::optional<std::string>& folder_id,
                           std::optional<std::uint32_t> days, std::uint32_t limit,
                           bool with_body = true);
// The query that select_rule_run_candidates runs, for a caller that reads its rows one by one.
Result<db::RuleCandidateQuery>
rule_run_candidate_query(const common::Clock& clock, const records::MailAccount& account,
                         std::string_view scope, const std::optional<std::string>& folder_id,
                         std::optional<std::uint32_t> days, std::uint32_t limit, bool with_body);

// Copies of the enabled rules whose accountId equals the account's id exactly, in configuration
// order; a rule without an account is never taken.
std::vector<records::MailRule>
collect_enabled_account_rules(const std::vector<records::MailRule>& rules,
                              const records::MailAccount& account);

// The rules of one run or preview: collected, sorted into their run order, and whether any of
// them tests the body, decided once for the whole call.
struct RuleRunRules {
  std::vector<records::MailRule> rules;
  bool needs_body = false;
};
RuleRunRules prepare_rule_run_rules(const std::vector<records::MailRule>& config_rules,
                                    const records::MailAccount& account);

// Whether the message must be fetched whole before the rules see it: some rule tests the body
// and the cached body is absent or only white space.
bool needs_full_content(const RuleRunRules& rules, const records::CachedMessage& message);
bool needs_full_content(const RuleRunRules& rules, const std::optional<std::string_view>& body);

} // namespace kalvo::rule_actions
