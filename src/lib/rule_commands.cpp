/*
 * Serves the rule commands in two ways. The preview and the history read their arguments one at a
 * time, and the first bad one ends the command before the module is called. The other three hand
 * their single argument, still a Result, to serve_through_backend, which makes the same check
 * before it calls the module with the settings and the mail backend.
 */
#include "lib/rule_commands.h"

#include "modules/rule_actions/quick_rule.h"
#include "modules/rule_actions/rule_destinations.h"
#include "modules/rule_actions/rule_history_listing.h"
#include "modules/rule_actions/rule_saving.h"
#include "modules/rules/rule_matching.h"
#include "records/config_records.h"
#include "records/json/writer.h"
#include "records/mail_results.h"
#include "records/rule_results.h"

namespace kalvo::lib {

// The context is left unnamed because both the message and the rules come from the request; no
// saved configuration is consulted.
Result<std::string> serve_apply_rules_preview(const CommandItem& item, CommandContext&) {
  KALVO_TRY(auto message, extract_rule_preview_message_arg(item));
  KALVO_TRY(auto rules, extract_mail_rules_arg(item));
  std::string reply = records::json::new_reply_buffer();
  records::write_rule_preview_match_list(reply, rules::apply_rules_preview(message, rules));
  return reply;
}

Result<std::string> serve_list_rule_history(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto account_id, read_optional_text_arg(item, "accountId"));
  KALVO_TRY(const auto rule_id, read_optional_text_arg(item, "ruleId"));
  KALVO_TRY(const auto limit, read_optional_u32_arg(item, "limit"));
  // The limit goes on as it was sent, so its default and its bounds are the module's to apply: 0
  // yields one row and 10000 yields 500.
  KALVO_TRY(const auto rows,
            rule_actions::list_rule_history(context.services.settings, account_id, rule_id, limit));
  return records::write_rule_history_entry_list(rows);
}

Result<std::string> serve_list_rule_folders(const CommandItem& item, CommandContext& context) {
  return serve_through_backend(context, read_text_arg(item, "accountId"),
                               rule_actions::list_rule_folders,
                               records::write_rule_folder_option_list);
}

Result<std::string> serve_save_mail_rules(const CommandItem& item, CommandContext& context) {
  return serve_through_backend(context, extract_mail_rules_arg(item), rule_actions::save_mail_rules,
                               records::write_app_config_reply);
}

Result<std::string> serve_create_quick_rule(const CommandItem& item, CommandContext& context) {
  return serve_through_backend(context, extract_create_quick_rule_request_arg(item),
                               rule_actions::create_quick_rule, records::write_quick_rule_result);
}

} // namespace kalvo::lib
