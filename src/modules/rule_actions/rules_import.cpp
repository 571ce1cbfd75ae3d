/*
 * Merges the rules of an export document into a working copy of the configured list, then passes
 * the result to store_rule_set. For each block it settles the target account and gets that
 * account's folders from the backend; each rule is then moved to the account, has its folder
 * actions resolved and is checked for a collision. A failure in any of these steps, or in the
 * final validation, returns before the store is called, so no part of the merged list is saved.
 */
#include "modules/rule_actions/rules_import.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "modules/rule_actions/rule_destinations.h"
#include "modules/rule_actions/rule_set_store.h"
#include "modules/rule_actions/rules_document.h"
#include "modules/rules/rule_validation.h"
#include "modules/settings/config_store.h"

namespace kalvo::rule_actions {
namespace {

using FolderList = std::vector<records::RuleFolderOption>;

// Source folder id to its replacement, per source account; the last mapping of a pair wins.
using FolderIndex =
    std::unordered_map<std::string, std::unordered_map<std::string, records::RuleFolderMapping>>;

// "Clientes/Projetos" gives "Projetos", a path without a separator gives itself, and one ending in
// a separator gives an empty text. The result is a view into `path` and must not outlive it.
std::string_view path_leaf(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return common::trim(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The server folder a folder action names: its id exactly, else one folder whose name or path is
// the search text ignoring case, else one whose path ends in it.
Result<const records::RuleFolderOption*> resolve_folder(const records::RuleAction& action,
                                                        const FolderList& folders) {
  const std::string id =
      action.targetFolderId ? common::trimmed(*action.targetFolderId) : std::string();
  // The id is tried before any name, so a match by id cannot be ambiguous through names. The
  // pointer returned refers into `folders`.
  const auto by_id = std::ranges::find(folders, id, &records::RuleFolderOption::folderId);
  if (by_id != folders.end())
    return &*by_id;

  std::string search = action.targetFolderName ? common::trimmed(*action.targetFolderName) : "";
  // An action with an id but no name can still match, with its id taken as a folder name or path.
  if (search.empty())
    search = id;
  // Both lists are filled in one pass, but the leaf matches count only when the full ones are
  // empty. With folders whose name and path are "Projetos" and "Clientes/Projetos", a search for
  // "Projetos" puts the first in `named` and both in `by_leaf`, and so finds one candidate.
  std::vector<const records::RuleFolderOption*> named;
  std::vector<const records::RuleFolderOption*> by_leaf;
  for (const records::RuleFolderOption& folder : folders) {
    if (common::ascii_iequals(common::trim(folder.name), search) ||
        common::ascii_iequals(common::trim(folder.path), search))
      named.push_back(&folder);
    if (common::ascii_iequals(path_leaf(folder.path), search))
      by_leaf.push_back(&folder);
  }
  const auto& candidates = named.empty() ? by_leaf : named;
  // Several candidates are an error, not a choice of the first, since the rule would otherwise act
  // on a folder nobody picked.
  if (candidates.size() > 1)
    return fail(
        ErrorKind::invalid_input,
        fmt::format("Há mais de uma pasta chamada \"{}\". Faça o mapeamento manual.", search));
  if (candidates.empty())
    return fail(ErrorKind::not_found,
                fmt::format("A pasta de destino \"{}\" não foi encontrada na conta.", search));
  return candidates.front();
}

// Steps each action of the rule through the folder mapping of its source account and resolves
// its destination among the target account's folders.
Result<void> retarget_actions(records::MailRule& rule, const FolderIndex& folder_index,
                              const std::string& source_account_id, const FolderList& folders) {
  const auto mappings = folder_index.find(source_account_id);
  for (records::RuleAction& action : rule.actions) {
    // The mapping is looked up by the exact, untrimmed source id, so an action without an id
    // cannot be mapped and relies on its name.
    if (action.targetFolderId && mappings != folder_index.end()) {
      const auto mapped = mappings->second.find(*action.targetFolderId);
      if (mapped != mappings->second.end()) {
        // A mapping only replaces what is searched for: the new id and name must still resolve in
        // the target account's list below.
        action.targetFolderId = mapped->second.targetFolderId;
        action.targetRemoteId = mapped->second.targetFolderId;
        action.targetFolderName = mapped->second.targetFolderName;
      }
    }
    if (!is_folder_action(action))
      continue;
    KALVO_TRY(const records::RuleFolderOption* folder, resolve_folder(action, folders));
    // All these fields are taken from the one resolved folder, so they describe the same
    // destination and replace the values of the source account.
    action.targetFolderId = folder->remoteId;
    action.targetRemoteId = folder->remoteId;
    action.targetFolderName = folder->name;
    action.targetProvider = folder->provider;
    action.targetFolderType = folder->kind;
    action.targetFolderPath = folder->path;
  }
  return {};
}

// The first rule of the working list that the imported rule collides with in its target account.
std::vector<records::MailRule>::iterator find_conflict(std::vector<records::MailRule>& working,
                                                       const records::MailRule& imported) {
  // `working` also holds the rules added so far, so two rules of the same name in one document
  // collide with each other. The imported rule must already carry its target account id.
  const std::string name = common::trimmed(imported.name);
  return std::ranges::find_if(working, [&](const records::MailRule& rule) {
    return rule.accountId == imported.accountId &&
           (rule.id == imported.id || common::ascii_iequals(common::trimmed(rule.name), name));
  });
}

} // namespace

Result<records::AppConfig> import_mail_rules(const settings::Context& context, MailBackend& backend,
                                             const records::RulesImportRequest& request,
                                             const common::UuidSource& new_id) {
  KALVO_TRY(const auto config, settings::load_app_config(context));
  // Only validity is taken from the preview; its warnings, missing folders and conflicts do not
  // stop the import.
  const records::RulesImportPreview preview = parse_rules_document(request.document, config);
  if (!preview.valid)
    return fail(ErrorKind::invalid_input, preview.error.value_or(std::string()));
  const std::string strategy = common::trimmed(request.conflictStrategy);
  if (strategy != "skip" && strategy != "duplicate" && strategy != "replace")
    return fail(ErrorKind::invalid_input, kImportStrategyInvalidText);

  std::unordered_map<std::string, std::string> account_index;
  // When a source account is mapped twice, the later mapping wins.
  for (const records::RuleImportMapping& mapping : request.accountMappings)
    account_index.insert_or_assign(mapping.sourceAccountId, mapping.targetAccountId);
  FolderIndex folder_index;
  for (const records::RuleFolderMapping& mapping : request.folderMappings)
    folder_index[mapping.sourceAccountId].insert_or_assign(mapping.sourceFolderId, mapping);

  // Stays as loaded while `working` changes, so it can serve as the list to put back if the save
  // fails.
  const std::vector<records::MailRule>& previous = config.rules;
  std::vector<records::MailRule> working = config.rules;
  std::unordered_map<std::string, FolderList> folder_cache;

  for (const records::RulesExportAccount& block : request.document.accounts) {
    std::string target_id;
    // An explicit mapping takes precedence over the address. If it names an account that is not
    // configured, the import fails below and does not fall back to the address.
    if (const auto mapped = account_index.find(block.sourceAccountId);
        mapped != account_index.end()) {
      target_id = mapped->second;
    } else {
      const auto by_email =
          std::ranges::find_if(config.accounts, [&](const records::MailAccount& account) {
            return common::ascii_iequals(account.email, block.email);
          });
      if (by_email == config.accounts.end())
        return fail(
            ErrorKind::invalid_input,
            fmt::format("Mapeie a conta de origem {} antes de importar.", block.displayName));
      target_id = by_email->id;
    }
    const auto target = std::ranges::find(config.accounts, target_id, &records::MailAccount::id);
    if (target == config.accounts.end())
      return fail(ErrorKind::not_found, kImportTargetAccountMissingText);

    // The cache is keyed by target, so two blocks that go to the same account ask the backend
    // once. Nothing is added to it during the rule loop, which keeps `cached` usable there.
    auto cached = folder_cache.find(target_id);
    if (cached == folder_cache.end()) {
      KALVO_TRY(auto folders, list_account_rule_folders(backend, *target));
      cached = folder_cache.emplace(target_id, std::move(folders)).first;
    }

    // Each rule is a copy, because the request is const and the steps below change the rule.
    for (records::MailRule rule : block.rules) {
      rule.accountId = target_id;
      // This comes before the collision check, so a rule that "skip" would drop must also have
      // destinations that resolve.
      KALVO_CHECK(retarget_actions(rule, folder_index, block.sourceAccountId, cached->second));
      // Adding to `working` can invalidate the iterator, so it is looked up anew for each rule and
      // not used after a push. Under "skip" a collision matches no branch and the rule is dropped.
      const auto conflict = find_conflict(working, rule);
      if (conflict == working.end()) {
        working.push_back(std::move(rule));
      } else if (strategy == "replace") {
        // The existing id is copied before the element is overwritten; the imported rule thus
        // takes over both the id and the place in the list.
        rule.id = conflict->id;
        *conflict = std::move(rule);
      } else if (strategy == "duplicate") {
        // A new id is given even when only the names collided. The name is trimmed first, so "
        // REGRA R1 " becomes "REGRA R1 (importada)".
        rule.id = new_id();
        rule.name = common::trimmed(rule.name) + " (importada)";
        working.push_back(std::move(rule));
      }
    }
  }

  // Works on the whole merged list, so rules that were already configured are normalised and
  // validated again along with the imported ones.
  auto normalized = rules::normalize_mail_rules(std::move(working), config.accounts);
  KALVO_CHECK(rules::validate_mail_rules(normalized, config.accounts));

  return store_rule_set(
      context, normalized, "kalvo-rules-import", previous,
      {.reverted = "A importação foi revertida porque a configuração não pôde "
                   "ser salva: {}",
       .restore_failed = "A importação falhou e a reversão também falhou: {}. {}"});
}

// Supplies random UUIDs as the id source; the longer overload lets a caller choose the ids given
// to duplicates.
Result<records::AppConfig> import_mail_rules(const settings::Context& context, MailBackend& backend,
                                             const records::RulesImportRequest& request) {
  return import_mail_rules(context, backend, request, common::new_uuid_v4);
}

} // namespace kalvo::rule_actions
