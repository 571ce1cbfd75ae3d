/*
 * Carries out the user's changes to cached mail: deleting, flagging and moving one message,
 * emptying the trash, and removing a custom folder. A command on one message runs in a fixed
 * order: find_message yields a locked MessageTarget, change_message applies the change to the
 * server and then to the cache, and save_account_counts writes the new unread counts to the
 * configuration document. The cache database and that document are the shared state, and the
 * counts depend on the cache having been committed first. Commands on whole folders take neither
 * the lock nor a pending record and work from the loaded document directly.
 */
#include "modules/sync/message_commands.h"

#include <algorithm>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "modules/db/connection.h"
#include "modules/db/folder_state.h"
#include "modules/db/message_queries.h"
#include "modules/db/pending_changes.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"
#include "modules/sync/account_mail_server.h"
#include "modules/sync/pending_change_finisher.h"
#include "modules/sync/sync_support.h"
#include "records/local_account.h"

namespace kalvo::sync {
namespace {

using records::AppConfig;
using records::MailAccount;

constexpr const char* kLocalMessage = "Uma mensagem local não pode executar operações remotas.";
// Covers three outcomes of resolve_message_account: no cached row has the id, no account's address
// fits the row, or the row could not be handed to the account that fits.
constexpr const char* kStoredMessageAccountMissing =
    "A conta não foi encontrada para o e-mail armazenado.";
constexpr const char* kTrashMissing = "A pasta Lixeira não foi encontrada.";

using detail::kInboxFolder;
using detail::kTrashFolder;

using detail::cache_path;

// The first account with exactly this id, const or not as the document.
template <class Config> auto* find_account(Config& config, std::string_view id) {
  // The result points into config.accounts, so it lasts only while that vector is neither resized
  // nor destroyed. Ids are compared exactly, without trimming or case folding.
  const auto it = std::find_if(config.accounts.begin(), config.accounts.end(),
                               [&](const MailAccount& account) { return account.id == id; });
  return it == config.accounts.end() ? nullptr : &*it;
}

// Asks the folder list of the document, not the cache: a folder id that occurs only on cached rows
// counts as missing.
bool has_folder(const MailAccount& account, std::string_view folder_id) {
  return std::any_of(account.folders.begin(), account.folders.end(),
                     [&](const records::MailFolder& folder) { return folder.id == folder_id; });
}

// Whether the id has the IMAP form "{accountId}:inbox:{uid}" or the Gmail form
// "{accountId}:{folder}:gmail:{gmailId}" with an account part other than `account_id`.
bool names_other_account(std::string_view message_id, std::string_view account_id) {
  // For "acc1:work:gmail:18f" the part before ":gmail:" is "acc1:work", and cutting at its last
  // colon leaves "acc1". Searching for that colon from the right keeps an account id that itself
  // contains colons whole.
  if (const std::size_t gmail = message_id.find(":gmail:"); gmail != std::string_view::npos) {
    const std::string_view owner_and_folder = message_id.substr(0, gmail);
    const std::size_t colon = owner_and_folder.rfind(':');
    if (colon != std::string_view::npos)
      return owner_and_folder.substr(0, colon) != account_id;
  }
  // Has no closing colon because the text it is matched against is cut just before the last colon:
  // "acc1:inbox:42" gives "acc1:inbox", and removing ":inbox" gives "acc1".
  constexpr std::string_view kImapMiddle = ":inbox";
  // An id whose last part is not a folder UID has neither form, so it names no other account and
  // counts as the given account's own. The same goes for an id without a colon, or one whose UID
  // does not follow ":inbox".
  const std::size_t last = message_id.rfind(':');
  if (last == std::string_view::npos || !db::parse_folder_uid(message_id.substr(last + 1)))
    return false;
  const std::string_view owner_and_inbox = message_id.substr(0, last);
  if (!owner_and_inbox.ends_with(kImapMiddle))
    return false;
  return owner_and_inbox.substr(0, owner_and_inbox.size() - kImapMiddle.size()) != account_id;
}

// The server's side of a change, whatever the cached folder: it acts where the message lies now.
using RemoteChange = std::function<Result<void>()>;

// Reports success without running `change` when the id belongs to another account, so the caller
// goes on to its cache step. Anything `change` would have filled in then keeps its initial value.
Result<void> change_on_server(const MailAccount& account, const std::string& message_id,
                              const RemoteChange& change) {
  if (names_other_account(message_id, account.id))
    return {};
  return change();
}

// What the four commands on one message find before they change anything, read while the
// message is held, so no other change of it can move it or write it back until the command ends.
struct MessageTarget {
  AppConfig config;
  MailAccount account;
  std::string folder;
  records::CachedMessage message;
  // Moves along with the struct, so the lock lasts as long as the command's local `target`. That
  // includes the saving of the unread counts, which is evaluated before the locals are destroyed.
  MessageLocks::Lock held;
};

// Prepares a command on one message. The order matters: the owner is resolved first because the
// lock and the cache reads need its id, `check` then refuses bad input before any waiting or
// server work, and the folder and row are read last, under the lock and after pending changes are
// finished. An error at any step ends the command before its own change begins.
Result<MessageTarget> find_message(const Context& context, MailServer& server, MessageLocks& locks,
                                   const std::string& cache, const std::string& account_id,
                                   const std::string& message_id,
                                   const std::function<Result<void>(const MailAccount&)>& check) {
  KALVO_TRY(AppConfig config, settings::load_app_config(context.google.settings));
  KALVO_TRY(const std::string owner,
            resolve_message_account(cache, config, account_id, message_id));
  const MailAccount* account = find_account(config, owner);
  if (!account)
    return fail(ErrorKind::not_found, "A conta não foi encontrada para o e-mail.");
  // An empty function means the command has nothing to check at this point. The check gets the
  // resolved owner, which may differ from the account named in the request.
  if (check)
    KALVO_CHECK(check(*account));
  // The key uses the resolved owner's id rather than the request's, so two requests that reach the
  // same message through different account ids still wait for each other.
  MessageLocks::Lock held = locks.lock(account->id, message_id);
  // A change of this message whose outcome was lost is finished first, so that the command
  // acts where the server shows the message now.
  KALVO_TRY(const std::vector<std::string> notices,
            server.finish_pending_changes(*account, message_id));
  // A notice from the finisher ends the command as not found, with the first notice as its text;
  // the requested change is not attempted.
  if (!notices.empty())
    return fail(ErrorKind::not_found, notices.front());
  // Read only now because finishing a pending change may have altered the row. A folder read
  // earlier could send the server step to the wrong mailbox.
  KALVO_TRY(const auto folder, db::get_cached_message_folder(cache, account->id, message_id));
  if (!folder)
    return fail(ErrorKind::not_found, db::message_not_found_text);
  KALVO_TRY(auto message, db::get_cached_message(cache, account->id, message_id));
  if (!message)
    return fail(ErrorKind::not_found, db::message_not_found_text);
  // Copied before `config` is moved from, since `account` points into its vector.
  MailAccount found = *account;
  return MessageTarget{std::move(config), std::move(found), *folder, std::move(*message),
                       std::move(held)};
}

using CacheStep = std::function<Result<void>(db::Connection&)>;

// A change of the message: on the server, then in the cache. Where the server records its
// changes (records_pending_changes), the change is recorded first (pending_changes.h) and its
// record goes in the transaction of the cache step, so that a crash, a cut or a cache that cannot
// be written between the two leaves a record that the finisher completes from what the server
// shows; a cache that cannot take the record refuses the change before the server is reached.
Result<void> change_message(MailServer& server, const std::string& cache,
                            const MessageTarget& target, const std::string& message_id,
                            db::PendingChange record, const RemoteChange& change,
                            const CacheStep& complete) {
  // A message whose id names another account gets no record: its server step is skipped, so there
  // is no server outcome that could be lost.
  const bool recorded = !names_other_account(message_id, target.account.id) &&
                        server.records_pending_changes(target.account);
  KALVO_TRY(auto connection, db::Connection::open(cache));
  std::optional<std::int64_t> record_id;
  if (recorded) {
    // Written before the transaction below begins, so it is already in the cache while the server
    // works and does not depend on that transaction being committed.
    KALVO_TRY(record_id, db::record_pending_change(connection, record));
  }
  // On failure the cache step is not reached. The record is dropped only if the kind of error
  // shows that the server changed nothing; after any other error the outcome is uncertain, and the
  // record stays for the finish_pending_changes call in find_message.
  if (auto done = change_on_server(target.account, message_id, change); !done) {
    // The result of the removal is ignored on purpose, so that the caller receives the server's
    // error and not a second one from the cache.
    if (record_id && failure_left_server_unchanged(done.error_kind()))
      (void)db::remove_pending_change(connection, *record_id);
    return done;
  }
  // Begun only after the server has answered, so no transaction is held open during the network
  // wait. The message's new state and the removal of its record share one commit; an error in
  // either returns before it.
  KALVO_TRY(auto transaction, connection.begin(db::TransactionKind::immediate));
  KALVO_CHECK(complete(connection));
  if (record_id)
    KALVO_CHECK(db::remove_pending_change(connection, *record_id));
  return transaction.commit();
}

// Captures the account, row and folder as they were before the change. The caller adds what
// depends on the kind: target_folder for a move, detail and value for a flag, nothing more for an
// expunge.
db::PendingChange describe(const MessageTarget& target, db::PendingChangeKind kind) {
  return describe_pending_change(target.account, target.message, target.folder, kind);
}

// Saves the unread counts of the account, recounted from the cache, into the document as it is
// now; `more` makes the command's other edits there.
Result<AppConfig> save_account_counts(const Context& context, const std::string& cache,
                                      const std::string& account_id,
                                      const std::function<Result<void>(AppConfig&)>& more = {}) {
  // Call this only after the cache change is committed: the recount goes through the cache path,
  // not the command's connection, and would otherwise miss the change.
  return settings::update_app_config(
      context.google.settings, [&](AppConfig& document) -> Result<void> {
        // An account removed meanwhile has no counts left to save.
        if (MailAccount* account = find_account(document, account_id))
          refresh_folder_unread_counts(cache, *account);
        if (more)
          return more(document);
        return {};
      });
}

} // namespace

// Tries the requested account before all others, so a message whose recipients include several
// accounts stays with the one the user acted in. Resolving can write: handing a row over changes
// its account in the cache even if the command fails later.
Result<std::string> resolve_message_account(const std::string& cache_path, const AppConfig& config,
                                            const std::string& account_id,
                                            const std::string& message_id) {
  if (common::is_blank(account_id) || records::is_local_account(account_id))
    return fail(ErrorKind::invalid_input, kLocalMessage);
  if (const MailAccount* account = find_account(config, account_id)) {
    KALVO_TRY(const auto own, db::get_cached_message(cache_path, account_id, message_id));
    if (own)
      return account_id;
    // No row lies under the requested account, so the message is looked up by id alone and taken
    // over if its addresses name this account. A row of the local account is skipped here and
    // refused further down.
    KALVO_TRY(const auto stored, db::get_cached_message_by_id(cache_path, message_id));
    if (stored && !records::is_local_account(stored->accountId) &&
        find_account_by_address(*stored, account->email)) {
      // If nothing was reassigned, control falls through to the general search below instead of
      // failing here.
      KALVO_TRY(const bool moved, db::reassign_message_account(cache_path, message_id, account_id));
      if (moved)
        return account_id;
    }
  }
  // Looked up anew, because the request's account may be unknown or the takeover above may have
  // changed nothing.
  KALVO_TRY(const auto stored, db::get_cached_message_by_id(cache_path, message_id));
  if (!stored)
    return fail(ErrorKind::not_found, kStoredMessageAccountMissing);
  if (records::is_local_account(stored->accountId))
    return fail(ErrorKind::invalid_input, kLocalMessage);
  // Document order decides between several matches: if the recipients name both the first and the
  // third account, the first gets the row.
  const auto owner =
      std::find_if(config.accounts.begin(), config.accounts.end(), [&](const MailAccount& account) {
        return find_account_by_address(*stored, account.email);
      });
  if (owner == config.accounts.end())
    return fail(ErrorKind::not_found, kStoredMessageAccountMissing);
  KALVO_TRY(const bool moved, db::reassign_message_account(cache_path, message_id, owner->id));
  if (!moved)
    return fail(ErrorKind::not_found, kStoredMessageAccountMissing);
  return owner->id;
}

// The account is the author of mail in "sent" and a recipient elsewhere, so the row's folder
// decides which header is searched. The recipients are searched as one text, so the address may
// stand anywhere in a list.
bool find_account_by_address(const records::CachedMessage& message, std::string_view address) {
  const std::string needle = common::ascii_lowercase(common::trim(address));
  // Without this test an empty needle would be found at position 0 of every header, and a blank
  // address would claim every message.
  if (needle.empty())
    return false;
  const std::string haystack =
      common::ascii_lowercase(message.folder == "sent" ? message.fromAddr : message.toAddr);
  return haystack.find(needle) != std::string::npos;
}

void refresh_folder_unread_counts(const std::string& cache_path, MailAccount& account) {
  for (records::MailFolder& folder : account.folders) {
    // An error is not passed on, because the callers recount after the mail itself has changed and
    // a missing number should not make the command fail.
    auto count = db::count_unread_messages(cache_path, account.id, folder.id);
    folder.unreadCount = count ? *count : 0;
  }
}

std::optional<std::string>
choose_folder_deletion_destination(const std::vector<records::MailFolder>& folders,
                                   const std::optional<std::string>& requested,
                                   std::string_view deleted) {
  const auto find = [&](std::string_view id) {
    return std::find_if(folders.begin(), folders.end(),
                        [&](const records::MailFolder& folder) { return folder.id == id; });
  };
  if (requested) {
    // Trimmed before both comparisons, so " work " counts as "work". Asking for the deleted folder
    // itself is not an error; the choice just passes to the defaults below.
    const std::string_view wanted = common::trim(*requested);
    if (!wanted.empty() && wanted != deleted && find(wanted) != folders.end())
      return std::string(wanted);
  }
  for (std::string_view fixed : {std::string_view("archive"), kInboxFolder}) {
    if (fixed != deleted && find(fixed) != folders.end())
      return std::string(fixed);
  }
  // Takes the first remaining folder in list order, whatever its kind. With only "trash" and
  // "work" in the list, deleting "work" gives "trash".
  const auto other =
      std::find_if(folders.begin(), folders.end(),
                   [&](const records::MailFolder& folder) { return folder.id != deleted; });
  if (other != folders.end())
    return other->id;
  return std::nullopt;
}

void retarget_rules_to_folder(std::vector<records::MailRule>& rules, std::string_view deleted,
                              std::string_view destination) {
  for (records::MailRule& rule : rules) {
    for (records::RuleAction& action : rule.actions) {
      // Actions of other types and moves to other folders are left alone, so applying the same
      // retargeting a second time changes nothing.
      if (action.actionType == "moveToFolder" && action.targetFolderId == deleted) {
        action.targetFolderId = std::string(destination);
        action.targetFolderName = std::string(destination);
        // Only a remote id that names the deleted folder is replaced; an absent one stays absent
        // and one naming something else is kept.
        if (action.targetRemoteId && common::trim(*action.targetRemoteId) == deleted)
          action.targetRemoteId = std::string(destination);
      }
    }
  }
}

// Deletes in two stages: a message outside the trash is moved there, and one already in the trash
// is removed for good. The cached folder read under the lock decides which.
Result<AppConfig> delete_message(const Context& context, MessageLocks& locks,
                                 const records::DeleteMessageRequest& request) {
  const std::string cache = cache_path(context);
  AccountMailServer server(context, Conversation::request);
  KALVO_TRY(const MessageTarget target,
            find_message(context, server, locks, cache, request.accountId, request.messageId, {}));
  const bool from_trash = target.folder == kTrashFolder;
  // Checked before the server is touched, so a missing folder leaves the server as it was.
  if (!from_trash && !has_folder(target.account, kTrashFolder))
    return fail(ErrorKind::not_found, kTrashMissing);
  if (from_trash) {
    db::PendingChange record = describe(target, db::PendingChangeKind::expunge);
    KALVO_CHECK(change_message(
        server, cache, target, request.messageId, std::move(record),
        [&] { return server.delete_message_for_good(target.account, target.message); },
        [&](db::Connection& connection) {
          // Uses the connection handed in, not the cache path, so that the deletion belongs to the
          // transaction that also removes the pending record.
          return db::delete_cached_message(connection, target.account.id, request.messageId);
        }));
  } else {
    db::PendingChange record = describe(target, db::PendingChangeKind::move);
    record.target_folder = std::string(kTrashFolder);
    // Carries the server's answer from the first lambda to the second. Both capture it by
    // reference, which holds because change_message runs them in that order before it returns. If
    // the server step is skipped, `moved.place` keeps its default value.
    MovedMessage moved;
    KALVO_CHECK(change_message(
        server, cache, target, request.messageId, std::move(record),
        [&]() -> Result<void> {
          KALVO_TRY(moved, server.trash_message(target.account, target.message, target.folder));
          return {};
        },
        [&](db::Connection& connection) {
          return db::update_message_folder(connection, target.account.id, request.messageId,
                                           std::string(kTrashFolder), moved.place);
        }));
  }
  return save_account_counts(context, cache, target.account.id);
}

namespace {

using CachedFlagUpdate = Result<void> (*)(db::Connection& connection, const std::string& account_id,
                                          const std::string& message_id, bool value);
using ServerFlagChange = Result<void> (MailServer::*)(const MailAccount& account,
                                                      const records::CachedMessage& message,
                                                      std::string_view folder_id, bool value);

// One system flag of one message: on the server first, then in the cache, then the counts.
Result<AppConfig> change_message_flag(const Context& context, MessageLocks& locks,
                                      const std::string& account_id, const std::string& message_id,
                                      std::string_view imap_flag, bool value,
                                      ServerFlagChange change_server,
                                      CachedFlagUpdate update_cache) {
  const std::string cache = cache_path(context);
  AccountMailServer server(context, Conversation::request);
  KALVO_TRY(const MessageTarget target,
            find_message(context, server, locks, cache, account_id, message_id, {}));
  db::PendingChange record = describe(target, db::PendingChangeKind::flag);
  // The flag name goes only into the record; the change itself is made by `change_server` and
  // `update_cache`. All three must stand for the same flag, or a finisher would complete a
  // different change from the one requested. Marking a message unread records "\Seen" with the
  // value false.
  record.detail = std::string(imap_flag);
  record.value = value;
  KALVO_CHECK(change_message(
      server, cache, target, message_id, std::move(record),
      [&] { return (server.*change_server)(target.account, target.message, target.folder, value); },
      [&](db::Connection& connection) {
        return update_cache(connection, target.account.id, message_id, value);
      }));
  return save_account_counts(context, cache, target.account.id);
}

} // namespace

Result<AppConfig> mark_message_read(const Context& context, MessageLocks& locks,
                                    const records::MessageReadRequest& request) {
  // The doubled backslash is C++ escaping: the string is \Seen, the IMAP system flag for read
  // mail.
  return change_message_flag(context, locks, request.accountId, request.messageId, "\\Seen",
                             request.isRead, &MailServer::set_message_read,
                             db::update_message_read_flag);
}

Result<AppConfig> set_message_important(const Context& context, MessageLocks& locks,
                                        const records::MessageImportantRequest& request) {
  // Importance is kept as the IMAP system flag \Flagged.
  return change_message_flag(context, locks, request.accountId, request.messageId, "\\Flagged",
                             request.isImportant, &MailServer::set_message_important,
                             db::update_message_important_flag);
}

Result<AppConfig> move_message_to_folder(const Context& context, MessageLocks& locks,
                                         const records::MoveMessageRequest& request) {
  const std::string cache = cache_path(context);
  // Trimmed once here, so the folder checks, the pending record, the server call and the cached
  // row all use the same id.
  const std::string destination = common::trimmed(request.destinationFolderId);
  AccountMailServer server(context, Conversation::request);
  KALVO_TRY(const MessageTarget target,
            find_message(context, server, locks, cache, request.accountId, request.messageId,
                         [&](const MailAccount& account) -> Result<void> {
                           // Runs inside find_message once the owner is known, because the
                           // destination has to exist in that account. A blank or unknown folder
                           // is refused before the lock is taken or the server is asked.
                           if (destination.empty())
                             return fail(ErrorKind::invalid_input, "Selecione a pasta de destino.");
                           if (!has_folder(account, destination))
                             return fail(ErrorKind::not_found,
                                         "A pasta de destino não foi encontrada.");
                           return {};
                         }));
  // Cannot be part of the earlier check: the current folder is known only after pending changes
  // are finished, and one of those may already have put the message in the destination.
  if (target.folder == destination)
    return fail(ErrorKind::invalid_input, "Escolha uma pasta diferente.");
  MovedMessage moved;
  db::PendingChange record = describe(target, db::PendingChangeKind::move);
  record.target_folder = destination;
  KALVO_CHECK(change_message(
      server, cache, target, request.messageId, std::move(record),
      [&]() -> Result<void> {
        // Sets `moved` for the cache step below: a new id there means the row must be renamed as
        // well as moved, while without one it keeps its id and only its folder and place change.
        KALVO_TRY(moved,
                  server.move_message(target.account, target.message, target.folder, destination));
        return {};
      },
      [&](db::Connection& connection) -> Result<void> {
        // Back in the inbox the message has a UID of INBOX's numbering: named by it, the next
        // synchronisation finds it cached instead of storing it a second time.
        if (moved.id)
          return db::rename_cached_message(connection, target.account.id, request.messageId,
                                           *moved.id, destination);
        return db::update_message_folder(connection, target.account.id, request.messageId,
                                         destination, moved.place);
      }));
  return save_account_counts(context, cache, target.account.id);
}

Result<AppConfig> empty_trash(const Context& context, const records::EmptyTrashRequest& request) {
  const std::string cache = cache_path(context);
  KALVO_TRY(const AppConfig config, settings::load_app_config(context.google.settings));
  // The account must match the request's id exactly; unlike the commands on one message, this one
  // does not search for an owner by address.
  const MailAccount* account = find_account(config, request.accountId);
  if (!account)
    return fail(ErrorKind::not_found, "A conta não foi encontrada para a Lixeira.");
  if (!has_folder(*account, kTrashFolder))
    return fail(ErrorKind::not_found, kTrashMissing);
  KALVO_TRY(const auto ids,
            db::list_message_ids_in_folder(cache, account->id, std::string(kTrashFolder)));
  // Mail handed over from another account keeps that account's ids: the cache's alone.
  std::vector<records::CachedMessage> own;
  // Splits the trash by id: for account "a" with rows "a:inbox:7" and "b:inbox:9", only the first
  // goes to the server step, though the cache step later deletes both.
  for (const std::string& id : ids) {
    if (names_other_account(id, account->id))
      continue;
    KALVO_TRY(auto stored, db::get_cached_message(cache, account->id, id));
    // A row that disappeared between the listing and this read is passed over and does not stop
    // the command.
    if (stored)
      own.push_back(std::move(*stored));
  }
  AccountMailServer server(context, Conversation::request);
  // Called even when `own` is empty, since the account's trash on the server may hold mail that
  // the cache does not.
  KALVO_CHECK(server.empty_trash(*account, own));
  KALVO_CHECK(db::delete_folder_messages(cache, account->id, std::string(kTrashFolder)));
  return save_account_counts(context, cache, account->id);
}

// Checks everything first, then changes the cache, and edits the document last. If a cache step
// fails, the document still lists the folder, so the same request passes its checks again and can
// be repeated.
Result<AppConfig> delete_custom_folder(const Context& context,
                                       const records::DeleteCustomFolderRequest& request) {
  const std::string cache = cache_path(context);
  KALVO_TRY(const AppConfig config, settings::load_app_config(context.google.settings));
  const MailAccount* account = find_account(config, request.accountId);
  if (!account)
    return fail(ErrorKind::not_found, "A conta não foi encontrada para esta pasta.");
  const std::string folder_id = common::trimmed(request.folderId);
  if (folder_id.empty())
    return fail(ErrorKind::invalid_input, "Pasta inválida.");
  const auto folder =
      std::find_if(account->folders.begin(), account->folders.end(),
                   [&](const records::MailFolder& candidate) { return candidate.id == folder_id; });
  if (folder == account->folders.end())
    return fail(ErrorKind::not_found, "A pasta não foi encontrada.");
  // Every other kind is refused.
  if (folder->kind != "custom")
    return fail(ErrorKind::invalid_input, "Somente pastas criadas no app podem ser excluidas.");
  // Needed even when the messages go: the rules that moved mail into the folder move it here.
  const auto destination =
      choose_folder_deletion_destination(account->folders, request.destinationFolderId, folder_id);
  if (!destination)
    return fail(ErrorKind::invalid_input, "Selecione uma pasta de destino valida.");

  if (request.deleteMessages)
    KALVO_CHECK(db::delete_folder_messages(cache, account->id, folder_id));
  else
    KALVO_CHECK(db::move_folder_messages(cache, account->id, folder_id, *destination));
  // Follows the step that deletes or moves the messages, so the folder's row goes only once that
  // step has succeeded.
  KALVO_CHECK(db::delete_folder_row(cache, account->id, folder_id));

  // The callback works on the document as it is at saving time, so the account is looked up again
  // there; `account` and `folder` above point into the older copy.
  return settings::update_app_config(
      context.google.settings, [&](AppConfig& document) -> Result<void> {
        if (MailAccount* stored = find_account(document, request.accountId)) {
          std::erase_if(stored->folders, [&](const records::MailFolder& candidate) {
            return candidate.id == folder_id;
          });
          // Comes after the rows were moved and the folder was erased, so the destination's count
          // includes the unread mail it took over.
          refresh_folder_unread_counts(cache, *stored);
        }
        // Stands outside the account test, so the rules are redirected even if the account has
        // meanwhile left the document.
        retarget_rules_to_folder(document.rules, folder_id, *destination);
        // The rules are stored from inside the callback, after retargeting, and an error from that
        // becomes the callback's own result.
        return settings::store_config_rules(context.google.settings, document);
      });
}

} // namespace kalvo::sync
