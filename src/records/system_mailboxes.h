#pragma once

// The server mailboxes of an account's system folders, and the mailbox a folder made in the app
// takes: never one of those, so that moving mail into such a folder never leaves it where it was.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/rule_results.h"

namespace kalvo::records {

// The folder id of each system folder and the mailbox it lies in on an IMAP server.
std::span<const std::pair<std::string_view, std::string_view>> system_folder_mailboxes();

// The mailbox of a system folder id ("inbox" gives "INBOX"); none for any other id.
std::optional<std::string_view> system_folder_mailbox(std::string_view folder_id);

// Whether a folder name, trimmed, is one of those mailboxes in any ASCII letter case.
bool is_system_mailbox_name(std::string_view name);

// The system folder id of a special-use mailbox attribute, in any ASCII letter case: "\Archive",
// "\Trash", "\Sent", "\Junk" and "\Drafts" give "archive", "trash", "sent", "spam" and
// "drafts"; none for any other attribute.
std::optional<std::string_view> special_use_folder(std::string_view attribute);

// The mailboxes one server marks for the system folders with their special use. A system folder
// the server marks nothing for keeps its fixed mailbox; INBOX is always INBOX.
class SystemMailboxes {
public:
  // The first mailbox marked for a folder stands for it; later ones are left as they are.
  void mark(std::string_view folder_id, std::string mailbox);

  // Whether the server marks a mailbox for this folder id.
  bool marks(std::string_view folder_id) const;
  // The mailbox of a system folder id on this server; none for any other id.
  std::optional<std::string> mailbox_of(std::string_view folder_id) const;
  // The system folder (other than the inbox) this mailbox stands for on this server, compared
  // byte for byte.
  std::optional<std::string_view> folder_of(std::string_view mailbox) const;
  // Whether a name, trimmed, is a system mailbox's in any ASCII letter case: a fixed one, or one
  // this server marks.
  bool is_system_name(std::string_view name) const;

  bool operator==(const SystemMailboxes&) const = default;

private:
  // Folder id and mailbox, in the order the server listed them.
  std::vector<std::pair<std::string, std::string>> marked_;
};

// An account's folders as rule folder options (an IMAP server's mailboxes, or the Gmail labels),
// with the system mailboxes the same listing marked (none for labels).
struct FolderListing {
  std::vector<RuleFolderOption> folders;
  SystemMailboxes system;
};

// The mailbox of a folder made in the app, from its name: the name trimmed, or, for a name that
// is a system mailbox's on that server (a folder stored before such names were refused, or named
// like a mailbox the server marks), the name followed by " (Kalvo)", which no system folder uses.
std::string custom_folder_mailbox(std::string_view name, const SystemMailboxes& server = {});

// The refusal of a new folder with such a name.
std::string reserved_folder_name_error(std::string_view name);

} // namespace kalvo::records
