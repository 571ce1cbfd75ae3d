/*
 * Translates between folder ids, such as "sent", and mailbox names on a mail server. Fixed tables
 * supply default names and special-use attributes; SystemMailboxes keeps what was marked for a
 * server and prefers that to the defaults, except for the inbox. Marks must therefore be recorded
 * before lookups. Names for custom folders are checked against defaults and marks alike.
 */
#include "records/system_mailboxes.h"

#include "common/text.h"

#include <algorithm>
#include <array>

namespace kalvo::records {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSystemMailboxes{{
    {"inbox", "INBOX"},
    {"sent", "Sent"},
    {"drafts", "Drafts"},
    {"archive", "Archive"},
    {"trash", "Trash"},
    {"spam", "Junk"},
}};

// No entry yields "inbox", and an attribute must include its leading backslash to match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSpecialUses{{
    {"\\Archive", "archive"},
    {"\\Trash", "trash"},
    {"\\Sent", "sent"},
    {"\\Junk", "spam"},
    {"\\Drafts", "drafts"},
}};

} // namespace

std::span<const std::pair<std::string_view, std::string_view>> system_folder_mailboxes() {
  return kSystemMailboxes;
}

std::optional<std::string_view> system_folder_mailbox(std::string_view folder_id) {
  for (const auto& [id, mailbox] : kSystemMailboxes)
    if (folder_id == id)
      return mailbox;
  return std::nullopt;
}

bool is_system_mailbox_name(std::string_view name) {
  const std::string_view trimmed = common::trim(name);
  // INBOX is the same mailbox in any letter case; the others are compared the same way, since
  // servers that fold case would take "trash" for "Trash".
  return std::ranges::any_of(kSystemMailboxes, [&](const auto& entry) {
    return common::ascii_iequals(trimmed, entry.second);
  });
}

std::optional<std::string_view> special_use_folder(std::string_view attribute) {
  for (const auto& [use, folder] : kSpecialUses)
    if (common::ascii_iequals(attribute, use))
      return folder;
  return std::nullopt;
}

// The first mark wins: marking "sent" as A and then as B keeps A.
void SystemMailboxes::mark(std::string_view folder_id, std::string mailbox) {
  if (std::ranges::find(marked_, folder_id, &std::pair<std::string, std::string>::first) ==
      marked_.end())
    marked_.emplace_back(std::string(folder_id), std::move(mailbox));
}

bool SystemMailboxes::marks(std::string_view folder_id) const {
  return std::ranges::find(marked_, folder_id, &std::pair<std::string, std::string>::first) !=
         marked_.end();
}

std::optional<std::string> SystemMailboxes::mailbox_of(std::string_view folder_id) const {
  // A mark for the inbox is ignored, as IMAP fixes the name INBOX.
  if (folder_id != "inbox") {
    for (const auto& [id, mailbox] : marked_)
      if (id == folder_id)
        return mailbox;
  }
  if (const auto fixed = system_folder_mailbox(folder_id))
    return std::string(*fixed);
  return std::nullopt;
}

std::optional<std::string_view> SystemMailboxes::folder_of(std::string_view mailbox) const {
  // Each id is compared by the name in force, exact in letter case: once "sent" is marked as
  // "Enviados", "Sent" no longer leads to it. If two ids share a mailbox, the earlier table entry
  // wins.
  for (const auto& [id, fixed] : kSystemMailboxes) {
    if (id == "inbox")
      continue;
    const auto own = mailbox_of(id);
    if (own && *own == mailbox)
      return id;
  }
  return std::nullopt;
}

bool SystemMailboxes::is_system_name(std::string_view name) const {
  // A default name stays reserved even after another mailbox was marked for that folder.
  if (is_system_mailbox_name(name))
    return true;
  const std::string_view trimmed = common::trim(name);
  return std::ranges::any_of(marked_, [&](const auto& entry) {
    return common::ascii_iequals(trimmed, common::trim(entry.second));
  });
}

// " trash " is trimmed, found reserved in any letter case and becomes "trash (Kalvo)"; a name that
// is not reserved is only trimmed.
std::string custom_folder_mailbox(std::string_view name, const SystemMailboxes& server) {
  std::string mailbox = common::trimmed(name);
  if (server.is_system_name(mailbox))
    mailbox += " (Kalvo)";
  return mailbox;
}

std::string reserved_folder_name_error(std::string_view name) {
  return "O nome " + common::trimmed(name) +
         " é de uma pasta do sistema no servidor. Escolha outro nome para a pasta.";
}

} // namespace kalvo::records
