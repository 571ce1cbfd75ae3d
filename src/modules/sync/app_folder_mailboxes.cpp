#include "modules/sync/app_folder_mailboxes.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "modules/imap/mailbox_name.h"
#include "modules/sync/imap_session.h"
#include "modules/sync/imap_uid_primitives.h"
#include "records/system_mailboxes.h"

namespace kalvo::sync {

using detail::prefixed;

// The account's folder made in the app with this id, if it is one.
const records::MailFolder* custom_folder(const records::MailAccount& account,
                                         std::string_view folder_id) {
  const std::string_view id = common::trim(folder_id);
  const auto it = std::find_if(account.folders.begin(), account.folders.end(),
                               [&](const records::MailFolder& folder) {
                                 return folder.kind == "custom" && folder.id == id;
                               });
  return it == account.folders.end() ? nullptr : &*it;
}

// The mailbox behind a folder id, refused before connecting when no mailbox can carry that name
// (a line break or a NUL: the client's own text).
Result<std::string> target_mailbox(const records::MailAccount& account,
                                   std::string_view folder_id) {
  std::string mailbox = mailbox_of_folder(account, folder_id);
  KALVO_CHECK(imap::encode_mailbox_name(mailbox));
  return mailbox;
}

// Whether the server lists the mailbox, asked after a refused SELECT: a mailbox that does not
// exist holds nothing to remove. A NO leaves the connection usable for the question.
Result<bool> mailbox_exists(imap::Client& client, std::string_view mailbox) {
  KALVO_TRY(const std::vector<imap::MailboxEntry> entries, client.list("", mailbox));
  return std::any_of(entries.begin(), entries.end(),
                     [&](const imap::MailboxEntry& entry) { return entry.name == mailbox; });
}

// A folder made in the app becomes its mailbox the first time mail goes there: created when the
// server does not list it yet. Every other destination is the server's own.
Result<void> ensure_destination(imap::Client& client, const records::MailAccount& account,
                                std::string_view folder_id, std::string_view mailbox) {
  if (!custom_folder(account, folder_id))
    return {};
  KALVO_TRY(const bool exists, mailbox_exists(client, mailbox));
  if (exists)
    return {};
  if (auto created = client.create(mailbox); !created)
    return prefixed(fmt::format("Não foi possível criar a pasta {} no IMAP: ", mailbox),
                    created.take_error());
  return {};
}

std::string mailbox_of_folder(const records::MailAccount& account, std::string_view folder_id) {
  if (const records::MailFolder* folder = custom_folder(account, folder_id);
      folder && !common::is_blank(folder->name))
    return records::custom_folder_mailbox(folder->name);
  return map_folder_to_mailbox(folder_id);
}

} // namespace kalvo::sync
