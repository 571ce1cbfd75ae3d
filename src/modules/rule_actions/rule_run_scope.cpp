/*
 * Turns the request's account id, scope, folder and day count into what a manual rule run works
 * with: one account, one candidate query and one prepared rule set. A scope is first reduced to a
 * small filter, which is combined with the account id and a bounded limit to form the query, and
 * the selecting function hands that query to the message store. Rules take a separate path:
 * filtered by account, sorted, then asked once whether the body matters. That answer later decides
 * which messages count as incomplete. Nothing is kept between calls.
 */
#include "modules/rule_actions/rule_run_scope.h"

#include <algorithm>
#include <chrono>

#include "common/text.h"
#include "common/time.h"
#include "modules/db/message_queries.h"
#include "modules/rules/rule_matching.h"
#include "records/local_account.h"
#include "records/rule_order.h"

namespace kalvo::rule_actions {
namespace {

constexpr std::uint32_t kDefaultPeriodDays = 7;
constexpr std::uint32_t kMaxPeriodDays = 365;

// The query's filter for one scope.
struct CandidateFilter {
  std::optional<std::string> folder;
  bool only_unread = false;
  std::optional<std::string> received_since;
};

// Each scope sets only its own part of the filter and ignores the other arguments: "inbox" with a
// folder id of "trash" still gives the folder "inbox". Only "currentFolder" reads `folder_id`, and
// only "period" reads `days`.
Result<CandidateFilter> filter_for_scope(const common::Clock& clock, std::string_view scope,
                                         const std::optional<std::string>& folder_id,
                                         std::optional<std::uint32_t> days) {
  if (scope == "inbox")
    return CandidateFilter{"inbox", false, std::nullopt};
  if (scope == "unread")
    return CandidateFilter{std::nullopt, true, std::nullopt};
  if (scope == "period")
    return CandidateFilter{std::nullopt, false, rule_run_period_start(clock, days)};
  if (scope == "currentFolder") {
    // An absent folder becomes an empty string, so absent, empty and all-blank ids meet the same
    // check below and give the same error.
    std::string folder = common::trimmed(folder_id.value_or(std::string{}));
    if (folder.empty())
      return fail(ErrorKind::invalid_input, "Selecione a pasta atual para executar as regras.");
    return CandidateFilter{std::move(folder), false, std::nullopt};
  }
  return fail(ErrorKind::invalid_input, "Escopo inválido para executar as regras.");
}

} // namespace

std::string rule_run_period_start(const common::Clock& clock, std::optional<std::uint32_t> days) {
  const std::uint32_t requested = days.value_or(kDefaultPeriodDays);
  // The bounds are applied before the conversion to a chrono duration, so no request, however
  // large, is subtracted as it came: 0 becomes 1, and 4294967295 becomes 365.
  const std::uint32_t period = std::clamp<std::uint32_t>(requested, 1, kMaxPeriodDays);
  return common::format_rfc3339_utc(clock.now() - std::chrono::days(period));
}

Result<records::MailAccount> find_rule_run_account(const records::AppConfig& config,
                                                   std::string_view account_id) {
  if (common::is_blank(account_id) || records::is_local_account(account_id))
    return fail(ErrorKind::invalid_input, "Selecione uma conta real para executar as regras.");
  const auto found = std::ranges::find(config.accounts, account_id, &records::MailAccount::id);
  if (found == config.accounts.end())
    return fail(ErrorKind::not_found, "A conta não foi encontrada para executar as regras.");
  // Returned by value, so the account stays valid after the caller's configuration is gone.
  return *found;
}

Result<db::RuleCandidateQuery>
rule_run_candidate_query(const common::Clock& clock, const records::MailAccount& account,
                         std::string_view scope, const std::optional<std::string>& folder_id,
                         std::optional<std::uint32_t> days, std::uint32_t limit, bool with_body) {
  KALVO_TRY(CandidateFilter filter, filter_for_scope(clock, scope, folder_id, days));
  return db::RuleCandidateQuery{
      .account_id = account.id,
      .folder = std::move(filter.folder),
      .only_unread = filter.only_unread,
      .earliest = std::move(filter.received_since),
      .limit = std::clamp<std::uint32_t>(limit, 1, kMaxRuleRunCandidates),
      .with_body = with_body,
  };
}

Result<std::vector<records::CachedMessage>>
select_rule_run_candidates(const CandidateSource& source, const records::MailAccount& account,
                           std::string_view scope, const std::optional<std::string>& folder_id,
                           std::optional<std::uint32_t> days, std::uint32_t limit, bool with_body) {
  KALVO_TRY(
      const db::RuleCandidateQuery query,
      rule_run_candidate_query(source.clock, account, scope, folder_id, days, limit, with_body));
  return db::list_rule_candidate_messages(source.db_path, account.id, query.folder,
                                          query.only_unread, query.earliest, query.limit,
                                          query.with_body);
}

std::vector<records::MailRule>
collect_enabled_account_rules(const std::vector<records::MailRule>& rules,
                              const records::MailAccount& account) {
  std::vector<records::MailRule> taken;
  for (const records::MailRule& rule : rules) {
    // The emptiness test matters when the account's own id is empty too: equality alone would then
    // take every enabled rule that names no account.
    if (rule.enabled && !rule.accountId.empty() && rule.accountId == account.id)
      taken.push_back(rule);
  }
  return taken;
}

RuleRunRules prepare_rule_run_rules(const std::vector<records::MailRule>& config_rules,
                                    const records::MailAccount& account) {
  RuleRunRules prepared{.rules = collect_enabled_account_rules(config_rules, account)};
  records::sort_rules_by_order(prepared.rules);
  // Asked of the kept rules, not of the whole configuration, so another account's body rule, or a
  // disabled one, causes no body to be read or fetched.
  prepared.needs_body = rules::has_body_rule_for_account(prepared.rules, account.id);
  return prepared;
}

bool needs_full_content(const RuleRunRules& rules, const records::CachedMessage& message) {
  // The flag is tested first because messages listed without their bodies also arrive with none;
  // when no rule tests the body, that absence must not count as a reason to fetch.
  return rules.needs_body && (!message.body || common::is_blank(*message.body));
}

bool needs_full_content(const RuleRunRules& rules, const std::optional<std::string_view>& body) {
  return rules.needs_body && (!body || common::is_blank(*body));
}

} // namespace kalvo::rule_actions
