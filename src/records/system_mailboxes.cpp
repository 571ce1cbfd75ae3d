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

std::string custom_folder_mailbox(std::string_view name) {
  std::string mailbox = common::trimmed(name);
  if (is_system_mailbox_name(mailbox))
    mailbox += " (Kalvo)";
  return mailbox;
}

std::string reserved_folder_name_error(std::string_view name) {
  return "O nome " + common::trimmed(name) +
         " é de uma pasta do sistema no servidor. Escolha outro nome para a pasta.";
}

} // namespace kalvo::records
