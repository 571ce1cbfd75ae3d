/*
 * Keeps the rule database and the configuration in step: the database is written first, and its
 * write is undone if the configuration cannot be saved. The list that reaches the configuration is
 * the one the database call returned, not the one passed in.
 */
#include "modules/rule_actions/rule_set_store.h"

#include <string>

#include <fmt/format.h>

#include "modules/db/rule_store.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"

namespace kalvo::rule_actions {

Result<records::AppConfig> store_rule_set(const settings::Context& context,
                                          const std::vector<records::MailRule>& normalized,
                                          std::string_view backup_label,
                                          const std::vector<records::MailRule>& previous,
                                          const RuleSetRestoreTexts& texts) {
  const std::string db = settings::resolve_cache_database_path(context.environment).string();
  // A failure here leaves at once, with the configuration still untouched.
  KALVO_TRY(auto stored, db::replace_mail_rules(db, normalized, std::string(backup_label)));
  auto saved = settings::update_app_config(context, [&](records::AppConfig& latest) {
    // Only the rules are assigned, so the other settings in `latest` stay as they were.
    latest.rules = stored;
    return Result<void>{};
  });
  if (saved)
    return saved;
  const std::string error = saved.error();
  auto restored = db::restore_mail_rules(db, previous);
  // A restore that works still ends in a failure for the caller, because the new list was not
  // kept.
  if (!restored)
    return fail(ErrorKind::storage,
                fmt::format(fmt::runtime(texts.restore_failed), error, restored.error()));
  return fail(ErrorKind::storage, fmt::format(fmt::runtime(texts.reverted), error));
}

} // namespace kalvo::rule_actions
