#include "modules/sync/pending_change_finisher.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "modules/db/message_queries.h"
#include "modules/db/rule_history.h"
#include "modules/settings/data_folder.h"
#include "modules/sync/cached_message_locator.h"
#include "modules/sync/imap_operations.h"
#include "modules/sync/sync_support.h"

namespace kalvo::sync {
namespace {

using db::PendingChange;
using db::PendingChangeKind;

using detail::kInboxFolder;
constexpr std::string_view kSuccess = "success";
constexpr std::string_view kError = "error";

using detail::cache_path;
using detail::has_flag;

// The action type a rule's history names the change by.
std::string action_label(const PendingChange& change) {
  switch (change.kind) {
  case PendingChangeKind::move:
    return change.target_folder == "trash" ? "delete" : "moveToFolder";
  case PendingChangeKind::flag:
    return change.detail == "\\Flagged" ? "markImportant" : "markAsRead";
  case PendingChangeKind::category:
    return "applyCategory";
  case PendingChangeKind::expunge:
    return "delete";
  case PendingChangeKind::copy:
    return "copyToFolder";
  case PendingChangeKind::forward:
    return "forward";
  }
  return "moveToFolder";
}

std::string subject_of(const std::optional<records::CachedMessage>& row,
                       const PendingChange& change) {
  return row && !row->subject.empty() ? row->subject : change.message_id;
}

// Where a lookup found the message.
struct Located {
  std::optional<std::uint32_t> uid;
  // Several copies are there that nothing tells apart: the message is among them.
  bool indistinct = false;

  bool somewhere() const { return uid || indistinct; }
};

// The lookups of one finishing pass over one connection, opened when the first one needs it.
class ServerView {
public:
  ServerView(const Context& context, const records::MailAccount& account)
      : context_(context), account_(account) {}
  ~ServerView() {
    if (client_ && client_->is_open())
      (void)client_->logout();
  }
  ServerView(const ServerView&) = delete;
  ServerView& operator=(const ServerView&) = delete;

  // Where the message lies in the mailbox of `folder`: the UID while that folder is the inbox and
  // INBOX holds it; elsewhere the UID kept for it (`place`) while it holds; else its exact copy
  // of the Message-ID told apart by `raw_headers` (find_cached_copy; the greatest when `newest`).
  // Nowhere when the mailbox does not exist or holds none of these; indistinct when several
  // copies are there that nothing tells apart.
  Result<Located> locate(std::string_view folder, std::optional<std::uint32_t> uid,
                         std::string_view message_id, std::string_view raw_headers,
                         const std::optional<db::MailboxUid>& place = {}, bool newest = false) {
    KALVO_TRY(imap::Client * client, open());
    KALVO_TRY(const std::string mailbox, mailbox_of(*client, folder));
    if (selected_ != mailbox) {
      selected_.reset();
      if (auto selected = client->select(mailbox); !selected) {
        if (!client->is_open())
          return selected.take_error();
        return Located{};
      }
      selected_ = mailbox;
    }
    if (folder == kInboxFolder && uid) {
      KALVO_TRY(const auto flags, flags_of(*uid));
      if (flags)
        return Located{uid, false};
    }
    if (message_id.empty())
      return Located{};
    if (folder != kInboxFolder) {
      KALVO_TRY(const std::optional<bool> held, place_holds(*client, place, message_id));
      if (held)
        return *held ? Located{place->uid, false} : Located{};
    }
    auto found = find_cached_copy(*client, message_id, raw_headers, newest);
    if (!found) {
      if (found.error_kind() == ErrorKind::invalid_input && client->is_open())
        return Located{std::nullopt, true};
      return found.take_error();
    }
    return Located{*found, false};
  }

  // The place of a UID of the mailbox selected last.
  std::optional<db::MailboxUid> place_of(std::uint32_t uid) const {
    if (!client_ || !client_->selected_uid_validity())
      return std::nullopt;
    return db::MailboxUid{*client_->selected_uid_validity(), uid};
  }

  // The flags of a UID of the selected mailbox; none when it holds no such message.
  Result<std::optional<std::vector<std::string>>> flags_of(std::uint32_t uid) {
    KALVO_TRY(imap::Client * client, open());
    KALVO_TRY(const std::vector<imap::FetchedMessage> fetched,
              client->uid_fetch(std::span(&uid, 1), {.uid = true, .flags = true}));
    for (const imap::FetchedMessage& one : fetched) {
      if (one.uid == uid)
        return std::optional<std::vector<std::string>>(
            one.flags.value_or(std::vector<std::string>{}));
    }
    return std::optional<std::vector<std::string>>();
  }

private:
  // The server's system mailboxes are asked for once, when a folder other than the inbox is.
  Result<std::string> mailbox_of(imap::Client& client, std::string_view folder) {
    if (folder == kInboxFolder)
      return mailbox_of_folder(account_, folder, {});
    if (!system_mailboxes_) {
      KALVO_TRY(records::SystemMailboxes learnt, learn_system_mailboxes(client));
      system_mailboxes_ = std::move(learnt);
    }
    return mailbox_of_folder(account_, folder, *system_mailboxes_);
  }

  Result<imap::Client*> open() {
    if (!client_) {
      KALVO_TRY(imap::Client opened, open_imap_session(context_, account_));
      client_.emplace(std::move(opened));
    }
    return &*client_;
  }

  const Context& context_;
  const records::MailAccount& account_;
  std::optional<imap::Client> client_;
  std::optional<std::string> selected_;
  std::optional<records::SystemMailboxes> system_mailboxes_;
};

// The cached flags as the server shows them.
Result<void> follow_flags(db::Connection& connection, const std::string& account_id,
                          const std::string& message_id, const std::vector<std::string>& flags) {
  KALVO_CHECK(
      db::update_message_read_flag(connection, account_id, message_id, has_flag(flags, "\\Seen")));
  return db::update_message_important_flag(connection, account_id, message_id,
                                           has_flag(flags, "\\Flagged"));
}

Result<void> record_done(db::Connection& connection, const PendingChange& change,
                         const std::string& message_id) {
  if (!change.rule_id || !change.action_key)
    return {};
  return db::record_rule_action_execution(connection, change.account_id, message_id,
                                          *change.rule_id, change.rule_revision, *change.action_key,
                                          std::string(kSuccess), std::nullopt);
}

// What finishing one record leaves to say: nothing, or its notice.
using Finished = std::optional<std::string>;

// The message is nowhere the change could have left it: it leaves the cache, and the change ends
// with its notice, in the rule's history too for a rule action.
Result<Finished> finish_as_gone(db::Connection& connection, const PendingChange& change,
                                const records::CachedMessage& row) {
  const std::string notice =
      fmt::format("Uma alteração interrompida do e-mail \"{}\" não pôde ser concluída: ele não "
                  "está mais no servidor.",
                  row.subject.empty() ? change.message_id : row.subject);
  KALVO_TRY(auto transaction, connection.begin(db::TransactionKind::immediate));
  KALVO_CHECK(db::delete_cached_message(connection, change.account_id, change.message_id));
  if (change.rule_id && change.action_key) {
    KALVO_CHECK(db::record_rule_action_execution(connection, change.account_id, change.message_id,
                                                 *change.rule_id, change.rule_revision,
                                                 *change.action_key, std::string(kError), notice));
    KALVO_CHECK(db::insert_rule_history_entry(connection, *change.rule_id, change.account_id,
                                              change.message_id, std::string(kError),
                                              {action_label(change)}, notice));
  }
  KALVO_CHECK(db::remove_pending_change(connection, change.id));
  KALVO_CHECK(transaction.commit());
  return Finished(notice);
}

Result<void> remove_alone(db::Connection& connection, const PendingChange& change) {
  return db::remove_pending_change(connection, change.id);
}

Result<Finished> finish_move(ServerView& server, db::Connection& connection,
                             const PendingChange& change, const records::CachedMessage& row) {
  // Still in its source (and not marked deleted there, as a move without MOVE leaves it), the
  // message was never moved: the cache shows it where it still is, and a rule moves it again.
  // Looked up there first, since the target may hold an earlier copy of it.
  KALVO_TRY(const auto source_place,
            db::get_message_place(connection, change.account_id, change.message_id, change.folder));
  KALVO_TRY(const Located kept, server.locate(change.folder, change.uid, change.message_id_header,
                                              row.rawHeaders, source_place));
  if (kept.uid) {
    KALVO_TRY(const auto flags, server.flags_of(*kept.uid));
    if (flags && !has_flag(*flags, "\\Deleted")) {
      KALVO_TRY(auto transaction, connection.begin(db::TransactionKind::immediate));
      KALVO_CHECK(db::update_message_folder(connection, change.account_id, change.message_id,
                                            change.folder));
      KALVO_CHECK(follow_flags(connection, change.account_id, change.message_id, *flags));
      KALVO_CHECK(db::remove_pending_change(connection, change.id));
      KALVO_CHECK(transaction.commit());
      return Finished();
    }
  }
  const std::string target = change.target_folder.value_or(std::string());
  const bool into_inbox = target == kInboxFolder;
  if (target.empty() || change.message_id_header.empty())
    return finish_as_gone(connection, change, row);
  KALVO_TRY(const Located moved, server.locate(target, std::nullopt, change.message_id_header,
                                               row.rawHeaders, std::nullopt, into_inbox));
  if (!moved.somewhere()) {
    // Among copies of its source that nothing tells apart, the message is still there.
    if (kept.indistinct) {
      KALVO_TRY(auto transaction, connection.begin(db::TransactionKind::immediate));
      KALVO_CHECK(db::update_message_folder(connection, change.account_id, change.message_id,
                                            change.folder));
      KALVO_CHECK(db::remove_pending_change(connection, change.id));
      KALVO_CHECK(transaction.commit());
      return Finished();
    }
    return finish_as_gone(connection, change, row);
  }
  std::optional<std::vector<std::string>> flags;
  if (moved.uid) {
    KALVO_TRY(flags, server.flags_of(*moved.uid));
  }
  std::string id = change.message_id;
  KALVO_TRY(auto transaction, connection.begin(db::TransactionKind::immediate));
  if (into_inbox && moved.uid && fmt::format("{}:inbox:{}", change.account_id, *moved.uid) != id) {
    id = fmt::format("{}:inbox:{}", change.account_id, *moved.uid);
    KALVO_CHECK(
        db::rename_cached_message(connection, change.account_id, change.message_id, id, target));
  } else if (!into_inbox && moved.uid) {
    // Found alone, the copy is this message: later changes act by its UID.
    KALVO_CHECK(db::update_message_folder(connection, change.account_id, id, target,
                                          server.place_of(*moved.uid)));
  } else {
    KALVO_CHECK(db::update_message_folder(connection, change.account_id, id, target));
  }
  if (flags)
    KALVO_CHECK(follow_flags(connection, change.account_id, id, *flags));
  KALVO_CHECK(record_done(connection, change, id));
  KALVO_CHECK(db::remove_pending_change(connection, change.id));
  KALVO_CHECK(transaction.commit());
  return Finished();
}

// A flag or a category acts where the cache shows the message, which every finished change
// before it has brought up to date.
Result<Finished> finish_in_place(ServerView& server, db::Connection& connection,
                                 const PendingChange& change, const records::CachedMessage& row) {
  const auto uid = row.folder == kInboxFolder ? parse_imap_uid(change.account_id, change.message_id)
                                              : std::optional<std::uint32_t>();
  KALVO_TRY(const auto place,
            db::get_message_place(connection, change.account_id, change.message_id, row.folder));
  KALVO_TRY(const Located found,
            server.locate(row.folder, uid, change.message_id_header, row.rawHeaders, place));
  // Among copies that nothing tells apart, what the change did cannot be seen: the cache stays.
  if (found.indistinct) {
    KALVO_CHECK(remove_alone(connection, change));
    return Finished();
  }
  if (!found.uid)
    return finish_as_gone(connection, change, row);
  KALVO_TRY(const auto flags, server.flags_of(*found.uid));
  if (!flags)
    return finish_as_gone(connection, change, row);
  KALVO_TRY(auto transaction, connection.begin(db::TransactionKind::immediate));
  KALVO_CHECK(follow_flags(connection, change.account_id, change.message_id, *flags));
  bool done = true;
  if (change.kind == PendingChangeKind::category) {
    const std::string keyword = "Kalvo_" + sanitize_imap_keyword(change.detail.value_or(""));
    done = has_flag(*flags, keyword);
    if (done)
      KALVO_CHECK(db::update_message_category(connection, change.account_id, change.message_id,
                                              change.detail));
  } else if (change.detail) {
    done = has_flag(*flags, *change.detail) == change.value;
  }
  if (done)
    KALVO_CHECK(record_done(connection, change, change.message_id));
  KALVO_CHECK(db::remove_pending_change(connection, change.id));
  KALVO_CHECK(transaction.commit());
  return Finished();
}

Result<Finished> finish_expunge(ServerView& server, db::Connection& connection,
                                const PendingChange& change, const records::CachedMessage& row) {
  KALVO_TRY(const auto place,
            db::get_message_place(connection, change.account_id, change.message_id, change.folder));
  KALVO_TRY(const Located kept, server.locate(change.folder, std::nullopt, change.message_id_header,
                                              row.rawHeaders, place));
  KALVO_TRY(auto transaction, connection.begin(db::TransactionKind::immediate));
  // Still there, the message stays cached where it is; gone, it leaves the cache as asked.
  if (!kept.somewhere() && !change.message_id_header.empty())
    KALVO_CHECK(db::delete_cached_message(connection, change.account_id, change.message_id));
  KALVO_CHECK(db::remove_pending_change(connection, change.id));
  KALVO_CHECK(transaction.commit());
  return Finished();
}

Result<Finished> finish_copy(ServerView& server, db::Connection& connection,
                             const PendingChange& change, const records::CachedMessage& row) {
  Located copied;
  if (change.target_folder && !change.message_id_header.empty()) {
    KALVO_TRY(copied, server.locate(*change.target_folder, std::nullopt, change.message_id_header,
                                    row.rawHeaders));
  }
  KALVO_TRY(auto transaction, connection.begin(db::TransactionKind::immediate));
  if (copied.somewhere())
    KALVO_CHECK(record_done(connection, change, change.message_id));
  KALVO_CHECK(db::remove_pending_change(connection, change.id));
  KALVO_CHECK(transaction.commit());
  return Finished();
}

} // namespace

bool failure_left_server_unchanged(ErrorKind kind) {
  return kind == ErrorKind::invalid_input || kind == ErrorKind::not_found ||
         kind == ErrorKind::auth_refused || kind == ErrorKind::tls;
}

db::PendingChange describe_pending_change(const records::MailAccount& account,
                                          const records::CachedMessage& message,
                                          std::string_view folder, db::PendingChangeKind kind) {
  PendingChange change;
  change.account_id = account.id;
  change.message_id = message.id;
  change.kind = kind;
  change.folder = std::string(folder);
  if (folder == kInboxFolder)
    change.uid = parse_imap_uid(account.id, message.id);
  change.message_id_header = searchable_message_id(message.rawHeaders);
  return change;
}

Result<std::string> settle_unconfirmed_forward(db::Connection& connection,
                                               const db::PendingChange& claim) {
  KALVO_TRY(const auto row, db::get_cached_message(connection, claim.account_id, claim.message_id));
  const std::string notice =
      fmt::format("O encaminhamento do e-mail \"{}\" para {} foi interrompido antes de ser "
                  "confirmado e não será enviado de novo; confira se ele chegou.",
                  subject_of(row, claim), claim.detail.value_or(std::string()));
  KALVO_TRY(auto transaction, connection.begin(db::TransactionKind::immediate));
  if (claim.rule_id && claim.action_key) {
    KALVO_CHECK(db::record_rule_action_execution(
        connection, claim.account_id, claim.message_id, *claim.rule_id, claim.rule_revision,
        *claim.action_key, std::string(kUnconfirmedForward), notice));
    KALVO_CHECK(db::insert_rule_history_entry(connection, *claim.rule_id, claim.account_id,
                                              claim.message_id, std::string(kError),
                                              {action_label(claim)}, notice));
  }
  KALVO_CHECK(db::remove_pending_change(connection, claim.id));
  KALVO_CHECK(transaction.commit());
  return notice;
}

Result<std::vector<std::string>>
finish_pending_changes(const Context& context, const records::MailAccount& account,
                       std::optional<std::string_view> message_id) {
  std::vector<std::string> notices;
  KALVO_TRY(auto connection, db::Connection::open(cache_path(context)));
  KALVO_TRY(std::vector<PendingChange> changes, db::list_pending_changes(connection, account.id));
  if (message_id)
    std::erase_if(changes,
                  [&](const PendingChange& change) { return change.message_id != *message_id; });
  if (changes.empty())
    return notices;
  ServerView server(context, account);
  for (const PendingChange& change : changes) {
    if (change.kind == PendingChangeKind::forward) {
      KALVO_TRY(std::string notice, settle_unconfirmed_forward(connection, change));
      notices.push_back(std::move(notice));
      continue;
    }
    KALVO_TRY(const auto row, db::get_cached_message(connection, account.id, change.message_id));
    // A row already gone (deleted, or renamed by a finished move) has nothing left to follow.
    if (!row) {
      KALVO_CHECK(remove_alone(connection, change));
      continue;
    }
    Result<Finished> finished = Finished();
    switch (change.kind) {
    case PendingChangeKind::move:
      finished = finish_move(server, connection, change, *row);
      break;
    case PendingChangeKind::flag:
    case PendingChangeKind::category:
      finished = finish_in_place(server, connection, change, *row);
      break;
    case PendingChangeKind::expunge:
      finished = finish_expunge(server, connection, change, *row);
      break;
    case PendingChangeKind::copy:
      finished = finish_copy(server, connection, change, *row);
      break;
    case PendingChangeKind::forward:
      break;
    }
    if (!finished)
      return finished.take_error();
    if (*finished)
      notices.push_back(std::move(**finished));
  }
  return notices;
}

} // namespace kalvo::sync
