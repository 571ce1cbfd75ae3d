#pragma once

// Importing a rules export document: every rule re-targeted to its target account, every move
// and copy resolved against the target account's folders on its server, collisions settled by the
// chosen strategy, and the whole list stored, or nothing at all.

#include <string>

#include "common/result.h"
#include "common/uuid.h"
#include "modules/rule_actions/mail_backend.h"
#include "modules/settings/context.h"
#include "records/config_records.h"
#include "records/rule_transfer_records.h"

namespace kalvo::rule_actions {

inline constexpr const char* kImportStrategyInvalidText =
    "Escolha ignorar, duplicar ou substituir os conflitos.";
inline constexpr const char* kImportTargetAccountMissingText =
    "A conta de destino da importação não existe.";

// Command import_mail_rules. Checks the document (as the preview does) and the strategy
// ("skip", "duplicate" or "replace", trimmed), finds each block's target account (its mapping,
// else the first account with its e-mail ignoring case), lists each target account's rule
// destinations once (list_account_rule_folders: a folder made in the app among them), resolves
// folder actions (by folder id, then name or path, then the path's leaf), places
// the rules, normalises and validates the whole list, replaces the rule store (backup
// "kalvo-rules-import") and copies the stored list into "config.json" through update_app_config.
// Every check and listing runs before anything is written; when the file cannot be saved the
// previous rows are put back exactly. `new_id` names the rules that "duplicate" adds.
Result<records::AppConfig> import_mail_rules(const settings::Context& context, MailBackend& backend,
                                             const records::RulesImportRequest& request,
                                             const common::UuidSource& new_id);
Result<records::AppConfig> import_mail_rules(const settings::Context& context, MailBackend& backend,
                                             const records::RulesImportRequest& request);

} // namespace kalvo::rule_actions
