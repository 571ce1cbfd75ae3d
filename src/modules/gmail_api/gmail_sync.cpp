/*
 * Brings the mail of an account's Gmail labels into the local cache, one folder after another. A
 * folder without a stored history id takes a baseline, a bounded listing of its label; a folder
 * with one asks only for messages added since. Both ways fetch metadata, store the messages, apply
 * the rules and save the new history id last, so a run that fails earlier repeats the same stretch
 * next time. Unreadable messages and the first rule failure are reported in the outcome instead of
 * ending the run.
 */
#include "modules/gmail_api/gmail_sync.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "modules/db/connection.h"
#include "modules/db/folder_state.h"
#include "modules/db/message_queries.h"
#include "modules/gmail_api/content_refresh.h"
#include "modules/gmail_api/message_conversion.h"
#include "modules/google/tokens.h"
#include "modules/net/url.h"
#include "modules/notifications/new_message_event.h"
#include "modules/rules/rule_matching.h"
#include "modules/settings/data_folder.h"

namespace kalvo::gmail_api {
namespace {

constexpr std::string_view kInbox = "inbox";
constexpr std::uint16_t kNotFound = 404;

// The kind is compared too, because the status number has a meaning only for status failures.
bool is_status(const GmailApiError& error, std::uint16_t status) {
  return error.kind == GmailApiErrorKind::status && error.status == status;
}

std::string cache_path(const SyncContext& context) {
  return settings::resolve_cache_database_path(context.google.settings.environment).string();
}

// For example "acc:inbox:gmail:18c2f". The folder is part of the id, so one Gmail message found
// under two labels becomes two cached rows.
std::string synced_message_id(std::string_view account_id, std::string_view folder,
                              std::string_view gmail_id) {
  return fmt::format("{}:{}:gmail:{}", account_id, folder, gmail_id);
}

// The messages of `ids`, in that order, in metadata form under `folder`. An id whose message
// Gmail no longer has (deleted since the history or the listing named it) is passed over, and one
// whose answer cannot be read is left out with its reason in `left_out`: failing on either would
// keep the folder's history id, and every later run would fail the same way.
Result<std::vector<db::CachedMessageWithAttachments>>
fetch_folder_messages(const SyncContext& context, const records::MailAccount& account,
                      std::string_view access_token, std::string_view folder,
                      const std::vector<std::string>& ids, std::vector<std::string>& left_out) {
  std::vector<db::CachedMessageWithAttachments> messages;
  messages.reserve(ids.size());
  const std::string folder_id(folder);
  for (const std::string& id : ids) {
    auto fetched = fetch_gmail_message_metadata(context.google, access_token, id);
    if (!fetched) {
      if (is_status(fetched.error(), kNotFound))
        continue;
      if (fetched.error().kind == GmailApiErrorKind::invalid_response) {
        left_out.push_back(fmt::format("{}: {}", id, to_error(fetched.error()).text));
        continue;
      }
      // Other statuses and transport failures end the folder here, before anything of it is
      // stored, and the next run asks for the same messages again.
      return to_error(fetched.error());
    }
    // The cached id is built from the id in Gmail's answer, not from the one that was asked for.
    messages.push_back(
        build_cached_message_from_gmail(account, synced_message_id(account.id, folder, fetched->id),
                                        folder_id, fetched.value(), false, context.google.clock));
  }
  return messages;
}

Result<void> save_history_id(const SyncContext& context, const records::MailAccount& account,
                             const GmailSyncFolder& folder, const std::string& history_id) {
  return db::upsert_folder_sync_state(cache_path(context), account.id,
                                      gmail_history_row_id(folder.folder), history_id);
}

// Asks only for added messages of one label; deletions and label changes are not requested. The
// start id and label are repeated for every page, and only the page token differs.
std::string history_page_url(const google::Context& context, std::string_view start_history_id,
                             std::string_view label, const std::optional<std::string>& page_token) {
  std::string path = fmt::format(
      "/users/me/history?startHistoryId={}&labelId={}&historyTypes=messageAdded&maxResults={}",
      net::percent_encode(start_history_id), net::percent_encode(label), kGmailHistoryPageSize);
  if (page_token)
    path += "&pageToken=" + net::percent_encode(*page_token);
  return gmail_url(context, path);
}

// The history pass of a folder that has a stored history id. Gmail answers 404 when it no longer
// knows that id: the folder then takes the baseline, whatever pages came before.
Result<FolderOutcome> sync_gmail_label_history(
    const SyncContext& context, const records::MailAccount& account, std::string_view access_token,
    const GmailSyncFolder& folder, std::string_view stored_history_id,
    const std::vector<records::MailRule>& rules, notifications::EventSink* app) {
  // Stays the same through all pages: the page token alone moves the pass forward.
  const std::string start(common::trim(stored_history_id));
  // One message can be named by several entries or pages; the set makes sure it is fetched once.
  std::set<std::string> ids;
  std::optional<std::string> latest_history_id;
  std::optional<std::string> page_token;
  // A token Gmail hands out twice in one pass would page for ever.
  std::unordered_set<std::string> used_tokens;
  while (true) {
    auto page = get_gmail_json<records::GmailHistoryList>(
        context.google, access_token,
        history_page_url(context.google, start, folder.label, page_token));
    if (!page) {
      if (is_status(page.error(), kNotFound))
        return sync_gmail_label_baseline(context, account, access_token, folder, rules, app);
      return to_error(page.error());
    }
    collect_history_message_ids(page.value(), ids);
    // The last page that carries a usable id wins, and a later page without one does not erase it.
    if (page->historyId && !common::is_blank(*page->historyId))
      latest_history_id = std::move(page.value().historyId);
    if (!page->nextPageToken || common::is_blank(*page->nextPageToken))
      break;
    // With the tokens A, B, A the pass fails on the third page. Nothing has been stored by then
    // and the old history id stays. The token is copied into the set here, before the line below
    // moves it out of the page.
    if (!used_tokens.insert(*page->nextPageToken).second)
      return fail(ErrorKind::protocol, "Resposta inválida da API do Gmail: o histórico repetiu "
                                       "um nextPageToken já usado nesta sincronização.");
    page_token = std::move(page.value().nextPageToken);
  }

  std::vector<std::string> left_out;
  // With no new ids this gives an empty list; the steps below still run, so the history id moves
  // forward even when there was no new mail.
  KALVO_TRY(const auto messages,
            fetch_folder_messages(context, account, access_token, folder.folder,
                                  collect_gmail_sync_entries(ids), left_out));
  std::optional<std::string> rule_failure;
  // Only the inbox announces its new messages; the other folders are stored silently.
  KALVO_TRY(const std::uint64_t count, store_gmail_messages(context, account, messages, rules, app,
                                                            folder.folder == kInbox, rule_failure));
  // No page named a history id, so the account's current one is taken from the profile.
  if (!latest_history_id) {
    KALVO_TRY(latest_history_id, to_result(fetch_gmail_history_id(context.google, access_token)));
  }
  // Must stay after the store: saved earlier, it would make the next run skip messages that a
  // failure had kept out of the cache.
  KALVO_CHECK(save_history_id(context, account, folder, *latest_history_id));
  return FolderOutcome{count, false, std::move(left_out), std::move(rule_failure)};
}

} // namespace

// For example "gmail-history-inbox". The same text is used to read the id in sync_gmail_account
// and to write it in save_history_id; with another format the stored ids would not be found and
// the folders would take the baseline again.
std::string gmail_history_row_id(std::string_view folder) {
  return fmt::format("gmail-history-{}", folder);
}

// One access token serves all folders. A folder's failure ends the run, but the folders before it
// have already saved their history ids and do not start over.
Result<SyncOutcome> sync_gmail_account(const SyncContext& context,
                                       const records::MailAccount& account,
                                       const std::vector<records::MailRule>& rules,
                                       notifications::EventSink* app) {
  KALVO_TRY(const std::string token, google::get_google_access_token(context.google, account));
  const std::string db = cache_path(context);
  // Held for the whole run, though the steps below open their own: SQLite checkpoints the
  // write-ahead log, flushing it to disk, whenever the last connection to the file closes, which
  // would otherwise happen after every store.
  KALVO_TRY(const db::Connection run_connection, db::Connection::open(db));
  SyncOutcome outcome;
  // Starts as true because the loop joins the folders with "and": it stays true only if each of
  // them took the baseline, including one that got there through a 404. A single folder synced
  // from history makes it false.
  outcome.firstSync = true;
  for (const GmailSyncFolder& folder : kGmailSyncFolders) {
    KALVO_TRY(const auto stored,
              db::get_folder_last_uid_text(db, account.id, gmail_history_row_id(folder.folder)));
    FolderOutcome done;
    if (!stored || common::is_blank(*stored)) {
      KALVO_TRY(done, sync_gmail_label_baseline(context, account, token, folder, rules, app));
    } else {
      KALVO_TRY(done,
                sync_gmail_label_history(context, account, token, folder, *stored, rules, app));
    }
    outcome.fetchedCount += done.count;
    outcome.firstSync = outcome.firstSync && done.baseline;
    outcome.leftOut.insert(outcome.leftOut.end(), done.leftOut.begin(), done.leftOut.end());
    // Keeps the first failure in folder order; later ones do not replace it.
    if (!outcome.ruleFailure)
      outcome.ruleFailure = std::move(done.ruleFailure);
  }
  return outcome;
}

Result<FolderOutcome> sync_gmail_label_baseline(const SyncContext& context,
                                                const records::MailAccount& account,
                                                std::string_view access_token,
                                                const GmailSyncFolder& folder,
                                                const std::vector<records::MailRule>& rules,
                                                notifications::EventSink* app) {
  // The history id is read before the listing on purpose. A message that arrives between the two
  // calls is then named by the next history pass, at worst a second time under the same cached id;
  // read afterwards, the id could already lie past a message the listing had missed.
  KALVO_TRY(const std::string history_id,
            to_result(fetch_gmail_history_id(context.google, access_token)));
  KALVO_TRY(const auto ids, to_result(list_gmail_label_message_ids(
                                context.google, access_token, folder.label, folder.baseline_size)));
  std::vector<std::string> left_out;
  KALVO_TRY(const auto messages,
            fetch_folder_messages(context, account, access_token, folder.folder, ids, left_out));
  std::optional<std::string> rule_failure;
  // The listing may hold old mail, so nothing is announced, but the rules still apply to inbox
  // messages.
  KALVO_TRY(const std::uint64_t count,
            store_gmail_messages(context, account, messages, rules, app, false, rule_failure));
  KALVO_CHECK(save_history_id(context, account, folder, history_id));
  return FolderOutcome{count, true, std::move(left_out), std::move(rule_failure)};
}

// Stores the whole batch first, then goes through it message by message for rules and
// announcements. The returned count is the size of the batch, whatever the rules did to the
// messages afterwards. `rule_failure` is filled only if it is still empty.
Result<std::uint64_t>
store_gmail_messages(const SyncContext& context, const records::MailAccount& account,
                     const std::vector<db::CachedMessageWithAttachments>& messages,
                     const std::vector<records::MailRule>& rules, notifications::EventSink* app,
                     bool announce, std::optional<std::string>& rule_failure) {
  const std::string db = cache_path(context);
  KALVO_CHECK(db::store_synced_messages(db, messages));
  // The messages arrive as metadata, so their full content is fetched only when a rule of this
  // account looks at the body; without one, that extra request per message is saved.
  const bool needs_body = !rules.empty() && rules::has_body_rule_for_account(rules, account.id);
  for (const db::CachedMessageWithAttachments& entry : messages) {
    // Points at the stored entry or at `refreshed`, which is declared outside the block below so
    // that it is still alive when the rules read it.
    const records::CachedMessage* message = &entry.message;
    records::CachedMessage refreshed;
    if (needs_body && (!message->body || common::is_blank(*message->body))) {
      // A failure here returns before the caller saves the history id, so the next run meets these
      // messages again.
      KALVO_TRY(refreshed, refresh_gmail_message_content(context.google, account, message->id,
                                                         message->folder));
      message = &refreshed;
    }
    if (!rules.empty() && message->folder == kInbox) {
      // A failed rule is in its history already: the messages after it still get their rules
      // and their announcement, and the folder's history id moves on.
      KALVO_TRY(rules::RuleApplication applied,
                context.rules_hook.apply_rules_to_message(db, account, *message, rules, false));
      // This is the failure of a single rule; when the hook call itself fails, the function has
      // already returned above.
      if (applied.failure && !rule_failure)
        rule_failure = std::move(applied.failure);
    }
    if (announce) {
      // A rule may have moved or deleted the message; only what is still in the inbox is new
      // inbox mail. A failed read only costs the announcement.
      auto cached = db::get_cached_message(db, account.id, message->id);
      // Three checks in a fixed order: the read worked, the row still exists, and it is still in
      // the inbox. The event carries this freshly read row, so it shows what the rules changed.
      if (cached && *cached && (*cached)->folder == kInbox)
        notifications::emit_new_message_event(app, **cached);
    }
  }
  return static_cast<std::uint64_t>(messages.size());
}

// Serves both ways of syncing: the baseline calls it first, the history pass only when its pages
// gave no id.
GmailApiResult<std::string> fetch_gmail_history_id(const google::Context& context,
                                                   std::string_view access_token) {
  auto profile = get_gmail_json<records::GmailProfile>(context, access_token,
                                                       gmail_url(context, "/users/me/profile"));
  if (!profile)
    return profile.error();
  return std::move(profile.value().historyId);
}

GmailApiResult<std::vector<std::string>>
list_gmail_label_message_ids(const google::Context& context, std::string_view access_token,
                             std::string_view label, std::size_t limit) {
  // Only one page is ever requested, so a limit above the maximum yields at most the maximum. A
  // limit of 0 still asks for 1 message, but the cut below then takes none of them.
  const std::size_t max_results = std::clamp<std::size_t>(limit, 1, kGmailMessageListMax);
  // Gmail leaves spam and trash out of listings by default; the flag is needed for those labels to
  // return anything.
  auto list = get_gmail_json<records::GmailMessageList>(
      context, access_token,
      gmail_url(context, fmt::format("/users/me/messages?labelIds={}&maxResults={}"
                                     "&includeSpamTrash=true",
                                     net::percent_encode(label), max_results)));
  if (!list)
    return list.error();
  std::vector<std::string> ids;
  const std::size_t taken = std::min(limit, list->messages.size());
  ids.reserve(taken);
  for (std::size_t i = 0; i < taken; ++i) {
    // Blank ids are dropped after the cut, so the result can be shorter than `taken`; no further
    // entries are read to fill it up.
    std::string& id = list.value().messages[i].id;
    if (!common::is_blank(id))
      ids.push_back(std::move(id));
  }
  return ids;
}

// The metadata form brings headers and labels but no body, which is why store_gmail_messages may
// have to fetch the content later. Encoding keeps the id within its path segment.
GmailApiResult<records::GmailMessage> fetch_gmail_message_metadata(const google::Context& context,
                                                                   std::string_view access_token,
                                                                   std::string_view gmail_id) {
  return get_gmail_message_json(
      context, access_token,
      gmail_url(context, fmt::format("/users/me/messages/{}?format=metadata",
                                     net::percent_encode(gmail_id))));
}

// Adds to the set without clearing it, so the ids of successive pages gather in one place.
void collect_history_message_ids(const records::GmailHistoryList& page,
                                 std::set<std::string>& ids) {
  for (const records::GmailHistory& entry : page.history)
    for (const records::GmailMessageAdded& added : entry.messagesAdded)
      if (!common::is_blank(added.message.id))
        ids.insert(added.message.id);
}

// The order is that of the set, by text and not by time: "10" comes before "9". Messages are
// therefore fetched, stored and announced in that order.
std::vector<std::string> collect_gmail_sync_entries(const std::set<std::string>& ids) {
  return {ids.begin(), ids.end()};
}

} // namespace kalvo::gmail_api
