/*
 * Replaces or completes the cached copy of a message with what the mail server holds. A refresh
 * finds the owning account, locks the message, reads its row and hands AccountMailServer a copy
 * stripped of its body; the ensuring path hands over the record as it stands. The IMAP path
 * fetches the whole message by itself, parses it, and stores the row before the attachment rows.
 * Its checks on the reply and the MIME text come before the first write, so a bad reply leaves the
 * cache as it was.
 */
#include "modules/sync/content_refresh.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/mime/message.h"
#include "modules/mime/preview.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"
#include "modules/sync/account_mail_server.h"
#include "modules/sync/cached_message_locator.h"
#include "modules/sync/imap_operations.h"
#include "modules/sync/message_commands.h"
#include "modules/sync/mime_extraction.h"
#include "modules/sync/sync_support.h"
#include "records/config_records.h"

namespace kalvo::sync {
namespace {

using detail::cache_path;

// The server's copy replaces the cached one, whatever body the cache holds.
Result<records::CachedMessage> refresh_account_message(const Context& context,
                                                       const records::MailAccount& account,
                                                       const records::CachedMessage& message,
                                                       std::string_view folder_id) {
  records::CachedMessage stale = message;
  // The body is dropped from a copy, so the text already cached cannot pass for a completed fetch;
  // the caller's record keeps its own.
  stale.body.reset();
  stale.folder = std::string(folder_id);
  return AccountMailServer(context).fetch_whole_message(account, stale);
}

} // namespace

Result<records::CachedMessage> refresh_message_content(const Context& context, MessageLocks& locks,
                                                       std::string_view account_id,
                                                       std::string_view message_id) {
  KALVO_TRY(const records::AppConfig config, settings::load_app_config(context.google.settings));
  const std::string cache = cache_path(context);
  // The account is resolved first because the lock and the row lookup below both use the owner's
  // id, which need not be the account_id passed in.
  KALVO_TRY(const std::string owner, resolve_message_account(cache, config, std::string(account_id),
                                                             std::string(message_id)));
  const auto account =
      std::find_if(config.accounts.begin(), config.accounts.end(),
                   [&](const records::MailAccount& entry) { return entry.id == owner; });
  if (account == config.accounts.end())
    return fail(ErrorKind::not_found, "A conta não foi encontrada para atualizar a mensagem.");
  // Held from reading the folder to writing the refreshed row, which carries that folder and the
  // server's flags: a move or a flag change of the message made meanwhile is never written over.
  const MessageLocks::Lock held = locks.lock(account->id, message_id);
  // A failed query ends the refresh, while a missing row is no error and goes on with the bare
  // record below.
  KALVO_TRY(const std::optional<records::CachedMessage> cached,
            db::get_cached_message(cache, account->id, std::string(message_id)));
  // Without a row, the id alone names the message: its UID in INBOX.
  records::CachedMessage message;
  message.id = std::string(message_id);
  message.folder = "inbox";
  const records::CachedMessage located = cached.value_or(std::move(message));
  return refresh_account_message(context, *account, located, located.folder);
}

// Unlike a refresh, this passes on whatever body the record has and takes no message lock.
Result<records::CachedMessage> ensure_full_message_content(const Context& context,
                                                           const records::MailAccount& account,
                                                           const records::CachedMessage& message) {
  return AccountMailServer(context).fetch_whole_message(account, message);
}

Result<records::CachedMessage> refetch_imap_message(const Context& context,
                                                    const records::MailAccount& account,
                                                    std::string_view message_id,
                                                    std::string_view folder_id) {
  // Only the id is filled in, so the lookup has no other cached detail to find the message by than
  // the id and folder_id.
  records::CachedMessage message;
  message.id = std::string(message_id);
  return refetch_imap_message(context, account, message, folder_id);
}

Result<records::CachedMessage> refetch_imap_message(const Context& context,
                                                    const records::MailAccount& account,
                                                    const records::CachedMessage& cached,
                                                    std::string_view folder_id) {
  const std::string& message_id = cached.id;
  // The parsed UID is not kept: this only turns away a malformed id before a connection is opened.
  // An id such as "acc:inbox:1" stays the same after a move to the archive, where UID 1 may be
  // another message, so the lookup below also gets the record and the folder.
  if (!parse_imap_uid(account.id, message_id))
    return fail(ErrorKind::invalid_input, "Mensagem IMAP inválida para atualização.");

  // Every failure from here on leaves by the client's destructor, which drops the connection
  // without LOGOUT.
  KALVO_TRY(imap::Client client, open_imap_session(context, account));
  KALVO_TRY(std::optional<imap::FetchedMessage> found,
            fetch_cached_message(client, account, cached, folder_id,
                                 imap::FetchItems{.uid = true,
                                                  .flags = true,
                                                  .body_structure = true,
                                                  .body = imap::BodySection::whole}));
  if (!found)
    return fail(ErrorKind::not_found, "O servidor IMAP não retornou a mensagem solicitada.");
  if (!found->body)
    return fail(ErrorKind::protocol, "O servidor IMAP não retornou o corpo completo da mensagem.");
  const std::string& raw = *found->body;

  const std::optional<mime::Message> parsed = mime::Message::parse(raw);
  if (!parsed)
    return fail(ErrorKind::protocol, std::string(kUnreadableMimeText));

  std::vector<records::CachedAttachment> attachments;
  // Without a body structure the list stays empty, and the message is parsed with an attachment
  // count of 0.
  if (found->body_structure)
    attachments = walk_body_structure(message_id, *found->body_structure);
  // Stands in when the reply carries no flags, so the parser still gets a list.
  const std::vector<std::string> no_flags;
  records::CachedMessage message = parse_fetched_message(account, message_id, folder_id, raw, raw,
                                                         found->flags ? *found->flags : no_flags,
                                                         attachments.size(), context.google.clock);
  if (message.body && looks_like_markup(*message.body)) {
    // References are replaced before the preview is made, so the preview comes from the body that
    // is stored. A plain text body skips both steps.
    message.body = replace_cid_references(*message.body, *parsed);
    message.bodyPreview = mime::make_body_preview(*message.body);
  }

  const std::string cache = cache_path(context);
  KALVO_CHECK(db::upsert_cached_message(cache, message));
  // A copy without attachments keeps the rows stored before: hasAttachments never goes back to
  // false in the cache either.
  if (message.hasAttachments)
    KALVO_CHECK(db::store_message_attachments(cache, message.id, attachments));
  // The cache is already written here, so an error from LOGOUT reaches the caller although the new
  // copy is stored.
  KALVO_CHECK(client.logout());
  return message;
}

} // namespace kalvo::sync
