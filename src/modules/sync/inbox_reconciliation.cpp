/*
 * Sorts the cached inbox rows of one account by what the server's UID list says of each: gone,
 * about to be fetched whole, or still there. Only rows still there have their flags compared,
 * through at most one flag fetch. All differences collect in one change set that the database
 * applies in a single call, so a failed flag fetch leaves even the removals unwritten. The
 * downloaded files the database names are deleted last.
 */
#include "modules/sync/inbox_reconciliation.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/text.h"
#include "modules/db/connection.h"
#include "modules/settings/data_folder.h"
#include "modules/sync/imap_session.h"
#include "modules/sync/sync_support.h"

namespace kalvo::sync {
namespace {

namespace fs = std::filesystem;

Error cache_failure(const Error& error) {
  return Error{
      fmt::format("Não foi possível conciliar a caixa de entrada com o servidor: {}", error.text),
      error.kind};
}

using detail::has_flag;
using detail::imap_failure;

// The binary search needs an ascending list, which both UID lists of the view are.
bool contains(std::span<const std::uint32_t> ascending, std::uint32_t uid) {
  return std::binary_search(ascending.begin(), ascending.end(), uid);
}

// Removes the downloaded files of removed rows, and their message folders once empty. Only what
// lies in the data folder's "attachments" is touched; a file that cannot be removed stays.
void remove_downloaded_files(const common::Environment& environment,
                             const std::vector<std::string>& files) {
  std::error_code error;
  // Both sides are made canonical, so ".." and symbolic links are resolved before the folders are
  // compared.
  const fs::path root =
      fs::weakly_canonical(settings::resolve_app_data_dir(environment) / "attachments", error);
  if (error)
    return;
  for (const std::string& file : files) {
    const fs::path path = fs::weakly_canonical(fs::path(file), error);
    // Accepts a file exactly two levels down, as attachments/m1/a.pdf; attachments/a.pdf or a path
    // elsewhere is skipped.
    if (error || path.parent_path().parent_path() != root)
      continue;
    fs::remove(path, error);
    // Fails, and so keeps it, while anything else is in the folder.
    fs::remove(path.parent_path(), error);
  }
}

} // namespace

Result<void> reconcile_inbox(imap::Client& client, const std::string& db_path,
                             const common::Environment& environment, const std::string& account_id,
                             const InboxServerView& view, const db::HeldBackIds& held_back) {
  auto opened = db::Connection::open(db_path);
  if (!opened)
    return cache_failure(opened.take_error());
  db::Connection& connection = *opened;
  auto listed = db::list_inbox_rows(connection, account_id);
  if (!listed)
    return cache_failure(listed.take_error());
  const std::vector<db::InboxRow>& rows = *listed;
  if (rows.empty())
    return {};

  db::InboxReconciliation changes;
  std::vector<const db::InboxRow*> kept;
  kept.reserve(rows.size());
  for (const db::InboxRow& row : rows) {
    // With server UIDs {10, 20} and newest_known 50, row 15 is removed while row 51 stays
    // untouched.
    if (!contains(view.uids, row.uid)) {
      if (row.uid <= view.newest_known)
        changes.removed.push_back(row.id);
    } else if (!contains(view.to_fetch, row.uid)) {
      // The pointers lead into `rows`, which must not change from here on. The range and the
      // search below need them ascending by UID.
      kept.push_back(&row);
    }
  }

  std::optional<std::uint64_t> changed_since;
  bool ask = !kept.empty();
  if (ask && view.highest_mod_sequence && view.stored_mod_sequence &&
      *view.stored_mod_sequence <= *view.highest_mod_sequence) {
    // Nothing of the mailbox changed since the last run when its HIGHESTMODSEQ stands still.
    ask = *view.stored_mod_sequence != *view.highest_mod_sequence;
    // Stored 90 against 120 asks for changes since 90; 120 against 120 asks nothing; 130 against
    // 120 skips this block and asks for the full range.
    changed_since = view.stored_mod_sequence;
  }
  if (ask) {
    auto fetched = client.uid_fetch_flags({kept.front()->uid, kept.back()->uid}, changed_since);
    if (!fetched)
      return imap_failure(fetched.take_error());
    // The last answer for a message is its latest state.
    std::vector<std::optional<std::pair<bool, bool>>> latest(kept.size());
    for (const imap::FetchedMessage& message : *fetched) {
      if (!message.uid || !message.flags)
        continue;
      const auto found = std::lower_bound(
          kept.begin(), kept.end(), *message.uid,
          [](const db::InboxRow* row, std::uint32_t uid) { return row->uid < uid; });
      // The range runs from the first kept UID to the last, so answers may name messages in
      // between that are not kept.
      if (found == kept.end() || (*found)->uid != *message.uid)
        continue;
      latest[static_cast<std::size_t>(found - kept.begin())] = {
          has_flag(*message.flags, "\\Seen"), has_flag(*message.flags, "\\Flagged")};
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
      // No answer means no known change, so the cached flags stand.
      if (!latest[i])
        continue;
      const auto [is_read, is_important] = *latest[i];
      if (is_read != kept[i]->is_read || is_important != kept[i]->is_important)
        changes.flags.push_back({*kept[i], is_read, is_important});
    }
  }

  auto files = db::apply_inbox_reconciliation(connection, account_id, changes, held_back);
  if (!files)
    return cache_failure(files.take_error());
  remove_downloaded_files(environment, *files);
  return {};
}

} // namespace kalvo::sync
