/*
 * Each of these functions reads its command's argument, hands it to one rule_actions function and
 * writes the result as the reply text. Export and import preview take those steps in line, each
 * KALVO_TRY ending the call at the first failure. Reconciliation and import pass the same three
 * pieces to serve_through_backend instead.
 */
#include "lib/rule_import_commands.h"

#include "lib/rule_commands.h"
#include "modules/rule_actions/rule_reconciliation.h"
#include "modules/rule_actions/rules_document.h"
#include "modules/rule_actions/rules_import.h"
#include "records/mail_results.h"
#include "records/rule_results.h"
#include "records/rule_transfer_records.h"

namespace kalvo::lib {

Result<std::string> serve_reconcile_rule_destinations(const CommandItem& item,
                                                      CommandContext& context) {
  // The account id goes in still wrapped in its Result rather than opened by KALVO_TRY, so a
  // missing argument is left to serve_through_backend.
  return serve_through_backend(context, read_text_arg(item, "accountId"),
                               rule_actions::reconcile_rule_destinations,
                               records::write_rule_destinations_result);
}

Result<std::string> serve_export_mail_rules(const CommandItem& item, CommandContext& context) {
  KALVO_TRY(const auto request, extract_rules_export_request_arg(item));
  // The export gets its time from the services' clock, which lets a test with a fake clock expect
  // a fixed exportedAt.
  KALVO_TRY(const auto document, rule_actions::export_mail_rules(context.services.settings,
                                                                 context.services.clock, request));
  return records::write_rules_export_document(document);
}

Result<std::string> serve_preview_mail_rules_import(const CommandItem& item,
                                                    CommandContext& context) {
  KALVO_TRY(const auto document, extract_rules_export_document_arg(item));
  KALVO_TRY(const auto preview,
            rule_actions::preview_mail_rules_import(context.services.settings, document));
  return records::write_rules_import_preview(preview);
}

Result<std::string> serve_import_mail_rules(const CommandItem& item, CommandContext& context) {
  return serve_through_backend(context, extract_rules_import_request_arg(item),
                               rule_actions::import_mail_rules, records::write_app_config_reply);
}

} // namespace kalvo::lib
