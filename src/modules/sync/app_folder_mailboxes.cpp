/*
 * Turns an application folder id into the IMAP mailbox that holds it, and creates that mailbox
 * where needed. The account's custom folders are looked up first, then the system folders, whose
 * names may depend on what the server marks. `ensure_destination` expects the mailbox name already
 * resolved.
 */
#include "modules/sync/app_folder_mailboxes.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "modules/imap/mailbox_name.h"
#include "modules/sync/imap_session.h"
#include "modules/sync/imap_uid_primitives.h"

namespace kalvo::sync {

using detail::prefixed;

// The id is trimmed before comparing, and folders of another kind are passed over. The pointer
// leads into `account.folders`, so it is valid only while that list is unchanged; null means no
// match.
const records::MailFolder* custom_folder(const records::MailAccount& account,
                                         std::string_view folder_id) {
  const std::string_view id = common::trim(folder_id);
  const auto it = std::find_if(account.folders.begin(), account.folders.end(),
                               [&](const records::MailFolder& folder) {
                                 return folder.kind == "custom" && folder.id == id;
                               });
  return it == account.folders.end() ? nullptr : &*it;
}

bool depends_on_system_mailboxes(const records::MailAccount& account, std::string_view folder_id) {
  if (const records::MailFolder* folder = custom_folder(account, folder_id))
    return !common::is_blank(folder->name);
  // The inbox is left out because IMAP fixes its name as INBOX, whatever the server marks.
  return folder_id != "inbox" && records::system_folder_mailbox(folder_id).has_value();
}

Result<void> check_mailbox_name(const records::MailAccount& account, std::string_view folder_id) {
  // Resolved with no server marks, so a name that cannot be encoded is found before a connection
  // is needed.
  KALVO_CHECK(imap::encode_mailbox_name(mailbox_of_folder(account, folder_id, {})));
  return {};
}

Result<bool> mailbox_exists(imap::Client& client, std::string_view mailbox) {
  KALVO_TRY(const std::vector<imap::MailboxEntry> entries, client.list("", mailbox));
  // LIST reads "%" and "*" in the name as wildcards and may return other mailboxes, so only an
  // exact name counts.
  return std::any_of(entries.begin(), entries.end(),
                     [&](const imap::MailboxEntry& entry) { return entry.name == mailbox; });
}

Result<void> ensure_destination(imap::Client& client, const records::MailAccount& account,
                                std::string_view folder_id, std::string_view mailbox,
                                const records::SystemMailboxes& server) {
  // Only custom folders and an archive the server does not mark go on to the existence check.
  // Other ids return at once, with nothing created.
  if (folder_id == "archive") {
    if (server.marks(folder_id))
      return {};
  } else if (!custom_folder(account, folder_id)) {
    return {};
  }
  KALVO_TRY(const bool exists, mailbox_exists(client, mailbox));
  if (exists)
    return {};
  if (auto created = client.create(mailbox); !created)
    return prefixed(fmt::format("Não foi possível criar a pasta {} no IMAP: ", mailbox),
                    created.take_error());
  return {};
}

std::string mailbox_of_folder(const records::MailAccount& account, std::string_view folder_id,
                              const records::SystemMailboxes& server) {
  // A custom folder with a blank name has no mailbox of its own and falls through to the mapping
  // by id.
  if (const records::MailFolder* folder = custom_folder(account, folder_id);
      folder && !common::is_blank(folder->name))
    return records::custom_folder_mailbox(folder->name, server);
  return map_folder_to_mailbox(folder_id, server);
}

} // namespace kalvo::sync
