#pragma once

// Saving the rule set the workbench edited: the whole list replaces the stored one, once every
// folder destination of every enabled rule has been proved on its server.

#include <vector>

#include "common/result.h"
#include "modules/rule_actions/mail_backend.h"
#include "modules/settings/context.h"
#include "records/config_records.h"
#include "records/rule_records.h"

namespace kalvo::rule_actions {

// Command save_mail_rules. Normalises and validates the list against the accounts of
// "config.json", checks each enabled rule's account and proves each of its folder actions with
// validate_rule_destination (the server's names written back into the action; each IMAP
// account's folders listed once for the whole save), then replaces the rule store and copies the
// stored list into "config.json" through update_app_config. The server checks run before the
// configuration lock is taken, so a slow server holds up no other change of the file; the change
// itself puts in only the rules. A failure before the store is replaced stores nothing. When the
// file cannot be saved, the store keeps the new set (it is the master copy) and the next
// configuration load copies it into the file.
Result<records::AppConfig> save_mail_rules(const settings::Context& context, MailBackend& backend,
                                           std::vector<records::MailRule> rules);

} // namespace kalvo::rule_actions
