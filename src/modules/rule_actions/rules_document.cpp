/*
 * Builds the export document from the loaded configuration and checks such a document against it.
 * The export gathers the configured rules under each account. The check walks blocks, then rules,
 * then actions, collecting warnings that decide the rule's status at the end. It takes the
 * configuration as an argument, so the preview command and the import both run it on a
 * configuration they have loaded themselves.
 */
#include "modules/rule_actions/rules_document.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "common/build_settings.h"
#include "common/text.h"
#include "common/time.h"
#include "modules/rule_actions/rule_destinations.h"
#include "modules/settings/config_store.h"

namespace kalvo::rule_actions {
namespace {

// The pointer refers into `accounts` and is good only while that vector lives unchanged; null
// means no match. Addresses are compared untrimmed, so one with a leading space matches nothing,
// and the first of several equal addresses wins.
const records::MailAccount* suggested_account(const std::vector<records::MailAccount>& accounts,
                                              const std::string& email) {
  const auto found = std::ranges::find_if(accounts, [&](const records::MailAccount& account) {
    return common::ascii_iequals(account.email, email);
  });
  return found == accounts.end() ? nullptr : &*found;
}

// Either match is enough and both are case-sensitive: for a folder with id "x" and name "Arquivo",
// the pair "y", "Arquivo" is found but "z", "arquivo" is not. The import's own lookup ignores case
// in names, so a folder reported as missing by the preview may still resolve there.
bool has_folder(const records::MailAccount& account, const std::string& id,
                const std::string& name) {
  return std::ranges::any_of(account.folders, [&](const records::MailFolder& folder) {
    return folder.id == id || folder.name == name;
  });
}

// `account_id` is the target account, because the imported rule still carries the id of its
// source. Names are trimmed and compared ignoring ASCII case, so "  REGRA R1 " collides with
// "Regra r1" even when the ids differ.
const records::MailRule* conflicting_rule(const std::vector<records::MailRule>& rules,
                                          const std::string& account_id,
                                          const records::MailRule& imported) {
  const std::string name = common::trimmed(imported.name);
  const auto found = std::ranges::find_if(rules, [&](const records::MailRule& rule) {
    return rule.accountId == account_id &&
           (rule.id == imported.id || common::ascii_iequals(common::trimmed(rule.name), name));
  });
  return found == rules.end() ? nullptr : &*found;
}

} // namespace

Result<records::RulesExportDocument> export_mail_rules(const settings::Context& context,
                                                       const common::Clock& clock,
                                                       const records::RulesExportRequest& request) {
  KALVO_TRY(const auto config, settings::load_app_config(context));
  // The set absorbs repeated ids, and since the loop below walks the configuration rather than the
  // request, unknown ids are never reached.
  const std::unordered_set<std::string> requested(request.accountIds.begin(),
                                                  request.accountIds.end());
  records::RulesExportDocument document{
      .format = std::string(records::kRulesExportFormat),
      .schemaVersion = records::kRulesExportSchemaVersion,
      .exportedAt = common::format_rfc3339_utc(clock.now()),
      .appVersion = common::kAppVersion,
      .accounts = {},
  };
  for (const records::MailAccount& account : config.accounts) {
    // Only a request without ids selects everything; one that holds nothing but unknown ids is not
    // empty and exports no account.
    if (!requested.empty() && !requested.contains(account.id))
      continue;
    records::RulesExportAccount block{.sourceAccountId = account.id,
                                      .email = account.email,
                                      .displayName = account.displayName,
                                      .rules = {}};
    // An account without rules still gets its block, with an empty list.
    std::ranges::copy_if(
        config.rules, std::back_inserter(block.rules),
        [&](const records::MailRule& rule) { return rule.accountId == account.id; });
    document.accounts.push_back(std::move(block));
  }
  return document;
}

records::RulesImportPreview make_invalid_import_preview(std::string message) {
  records::RulesImportPreview preview;
  preview.valid = false;
  preview.error = std::move(message);
  return preview;
}

records::RulesImportPreview parse_rules_document(const records::RulesExportDocument& document,
                                                 const records::AppConfig& config) {
  if (document.format != records::kRulesExportFormat)
    return make_invalid_import_preview(kRulesFormatInvalidText);
  if (document.schemaVersion != records::kRulesExportSchemaVersion)
    return make_invalid_import_preview(kRulesSchemaInvalidText);

  records::RulesImportPreview preview;
  preview.valid = true;
  for (const records::RulesExportAccount& block : document.accounts) {
    // A null target does not end the check: the block is still listed, and its rules get an
    // account warning and no conflict lookup.
    const records::MailAccount* target = suggested_account(config.accounts, block.email);
    preview.accounts.push_back(records::RulesImportAccountPreview{
        .sourceAccountId = block.sourceAccountId,
        .sourceEmail = block.email,
        .suggestedTargetAccountId = target ? std::optional<std::string>(target->id) : std::nullopt,
        .ruleCount = block.rules.size(),
    });
    for (const records::MailRule& rule : block.rules) {
      std::vector<std::string> warnings;
      if (!target)
        warnings.emplace_back("Mapeie a conta de destino.");
      for (const records::RuleAction& action : rule.actions) {
        if (action.actionType == "forward") {
          // An absent address leaves a gap in the text but the warning is still given. A forward
          // has no folder, hence the jump past the folder check.
          warnings.push_back(fmt::format("Esta regra encaminha e-mails automaticamente para {}. "
                                         "Revise antes de importar.",
                                         common::trim(action.forwardTo.value_or(std::string()))));
          continue;
        }
        if (!is_folder_action(action))
          continue;
        const std::string folder_id = action.targetFolderId.value_or(std::string());
        // The id stands in only for an absent name; a name that is present but empty stays empty.
        // With neither, the warning quotes an empty string.
        const std::string folder_name = action.targetFolderName.value_or(folder_id);
        // Without a target there are no folders to compare with, so each folder action is
        // reported.
        if (target && has_folder(*target, folder_id, folder_name))
          continue;
        warnings.push_back(fmt::format("Mapeie a pasta de destino \"{}\".", folder_name));
        // Entries are not merged: two actions on the same folder give two entries and two
        // warnings.
        preview.missingFolders.push_back(records::RulesImportMissingFolder{
            .sourceAccountId = block.sourceAccountId,
            .folderId = folder_id,
            .folderName = folder_name,
        });
      }
      if (target) {
        // A collision adds no warning, so a conflicting rule can still be "ready". Only the first
        // configured match is recorded.
        if (const records::MailRule* existing = conflicting_rule(config.rules, target->id, rule))
          preview.conflicts.push_back(records::RulesImportConflict{
              .sourceRuleId = rule.id, .existingRuleId = existing->id, .name = rule.name});
      }
      // Braced initialisers are evaluated in order, so the status reads `warnings` before the last
      // field moves it away. Swapping these two fields would break that.
      preview.rules.push_back(records::RulesImportRulePreview{
          .sourceRuleId = rule.id,
          .name = rule.name,
          .status = warnings.empty() ? "ready" : "warning",
          .warnings = std::move(warnings),
      });
    }
  }
  return preview;
}

Result<records::RulesImportPreview>
preview_mail_rules_import(const settings::Context& context,
                          const records::RulesExportDocument& document) {
  KALVO_TRY(const auto config, settings::load_app_config(context));
  return parse_rules_document(document, config);
}

} // namespace kalvo::rule_actions
