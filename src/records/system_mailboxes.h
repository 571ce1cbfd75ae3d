#pragma once

// The server mailboxes of an account's system folders, and the mailbox a folder made in the app
// takes: never one of those, so that moving mail into such a folder never leaves it where it was.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kalvo::records {

// The folder id of each system folder and the mailbox it lies in on an IMAP server.
std::span<const std::pair<std::string_view, std::string_view>> system_folder_mailboxes();

// The mailbox of a system folder id ("inbox" gives "INBOX"); none for any other id.
std::optional<std::string_view> system_folder_mailbox(std::string_view folder_id);

// Whether a folder name, trimmed, is one of those mailboxes in any ASCII letter case.
bool is_system_mailbox_name(std::string_view name);

// The mailbox of a folder made in the app, from its name: the name trimmed, or, for a name that
// is a system mailbox's (a folder stored before such names were refused), the name followed by
// " (Kalvo)", which no system folder uses.
std::string custom_folder_mailbox(std::string_view name);

// The refusal of a new folder with such a name.
std::string reserved_folder_name_error(std::string_view name);

} // namespace kalvo::records
