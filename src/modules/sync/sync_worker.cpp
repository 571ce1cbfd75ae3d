#include "modules/sync/sync_worker.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "common/text.h"
#include "common/time.h"
#include "modules/db/connection.h"
#include "modules/db/folder_state.h"
#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/db/pending_changes.h"
#include "modules/gmail_api/gmail_sync.h"
#include "modules/notifications/new_message_event.h"
#include "modules/rules/rule_matching.h"
#include "modules/settings/config_store.h"
#include "modules/settings/data_folder.h"
#include "modules/sync/batch_reader.h"
#include "modules/sync/inbox_reconciliation.h"
#include "modules/sync/mime_extraction.h"
#include "modules/sync/pending_change_finisher.h"
#include "modules/sync/sync_support.h"

namespace kalvo::sync {
namespace {

using detail::imap_failure;
using detail::kInboxFolder;

struct InboxOutcome {
  std::uint64_t count = 0;
  bool first_synchronisation = false;
  // The messages that could not be read at all, each with its reason.
  std::vector<std::string> left_out;
  // The first rule that failed on a message of the run: recorded in its history, and named once.
  std::optional<std::string> rule_failure;
};

std::string synced_message_id(std::string_view account_id, std::uint32_t uid) {
  return fmt::format("{}:{}:{}", account_id, kInboxFolder, uid);
}

// What one batch's answer gives: the messages to store, and the UIDs whose response could not be
// read, with the reader's text.
struct BatchAnswer {
  std::vector<db::CachedMessageWithAttachments> messages;
  std::vector<std::pair<std::uint32_t, std::string>> unreadable;
};

// The responses of one batch's answer that describe its new messages, and the UIDs whose response
// could not be read, with the reader's text.
struct BatchChoice {
  std::vector<const imap::FetchedMessage*> chosen;
  std::vector<std::pair<std::uint32_t, std::string>> unreadable;
};

// One response per UID of the batch that came back with the body item asked for, in the order
// the server sent them. Anything else in the answer (a second response for the same UID, one
// without the body: another session's flag change) describes no new message.
BatchChoice choose_responses(std::span<const std::uint32_t> batch,
                             const std::vector<imap::FetchedMessage>& fetched,
                             bool whole_messages) {
  BatchChoice choice;
  choice.chosen.reserve(fetched.size());
  std::vector<std::uint32_t> taken;
  taken.reserve(fetched.size());
  for (const imap::FetchedMessage& response : fetched) {
    if (!response.uid || !std::binary_search(batch.begin(), batch.end(), *response.uid))
      continue;
    if (std::find(taken.begin(), taken.end(), *response.uid) != taken.end())
      continue;
    if (response.unreadable) {
      taken.push_back(*response.uid);
      choice.unreadable.emplace_back(*response.uid, *response.unreadable);
      continue;
    }
    const std::optional<std::string>& data = whole_messages ? response.body : response.header;
    if (!data)
      continue;
    taken.push_back(*response.uid);
    choice.chosen.push_back(&response);
  }
  return choice;
}

// The message a chosen response describes. Touches nothing shared: the threads of a run parse
// the responses of one answer side by side.
db::CachedMessageWithAttachments parse_response(const WorkerContext& context,
                                                const records::MailAccount& account,
                                                const imap::FetchedMessage& response,
                                                bool whole_messages) {
  static const std::vector<std::string> no_flags;
  const std::string& data = whole_messages ? *response.body : *response.header;
  const std::string id = synced_message_id(account.id, *response.uid);
  db::CachedMessageWithAttachments entry;
  if (response.body_structure)
    entry.attachments = walk_body_structure(id, *response.body_structure);
  const std::vector<std::string>& flags = response.flags ? *response.flags : no_flags;
  const common::Clock& clock = context.session.google.clock;
  entry.message = whole_messages ? parse_fetched_message(account, id, kInboxFolder, data, data,
                                                         flags, entry.attachments.size(), clock)
                                 : parse_fetched_headers(account, *response.uid, data, {}, flags,
                                                         entry.attachments.size(), clock);
  return entry;
}

BatchAnswer build_batch(const WorkerContext& context, const records::MailAccount& account,
                        std::span<const std::uint32_t> batch,
                        const std::vector<imap::FetchedMessage>& fetched, bool whole_messages) {
  BatchChoice choice = choose_responses(batch, fetched, whole_messages);
  BatchAnswer answer;
  answer.unreadable = std::move(choice.unreadable);
  answer.messages.reserve(choice.chosen.size());
  for (const imap::FetchedMessage* response : choice.chosen)
    answer.messages.push_back(parse_response(context, account, *response, whole_messages));
  return answer;
}

// The messages of a batch whose answer could not be read, each fetched again on its own without
// its structure: what is left is stored without attachments. One that is unreadable even so is
// left out, its reason noted; only a failure of the connection ends the run.
Result<void> refetch_unreadable(const WorkerContext& context, imap::Client& client,
                                const records::MailAccount& account, BatchAnswer& answer,
                                imap::FetchItems items, bool whole_messages,
                                std::vector<std::string>& left_out) {
  items.body_structure = false;
  for (const auto& [uid, reason] : answer.unreadable) {
    const std::span<const std::uint32_t> alone(&uid, 1);
    auto fetched = client.uid_fetch(alone, items);
    if (!fetched && !client.is_open())
      return imap_failure(fetched.take_error());
    BatchAnswer again;
    if (fetched)
      again = build_batch(context, account, alone, *fetched, whole_messages);
    if (again.messages.empty()) {
      left_out.push_back(fmt::format("UID {}: {}", uid, reason));
      continue;
    }
    answer.messages.push_back(std::move(again.messages.front()));
  }
  return {};
}

// Announces a new message that is still in the inbox: a rule may have moved or deleted it. The row
// as stored stands for the cache as long as nobody committed a change since it was stored;
// otherwise the message is read again. A failed read only costs the announcement.
void announce_if_in_inbox(db::Connection& connection, notifications::EventSink* app,
                          const std::string& account_id, const records::CachedMessage& stored,
                          std::int64_t stored_version) {
  auto version = connection.data_version();
  if (version && *version == stored_version) {
    if (stored.folder == kInboxFolder)
      notifications::emit_new_message_event(app, stored);
    return;
  }
  auto cached = db::get_cached_message(connection, account_id, stored.id);
  if (cached && *cached && (*cached)->folder == kInboxFolder)
    notifications::emit_new_message_event(app, **cached);
}

// Stores the last UID, with the UIDVALIDITY it counts in and the mailbox's HIGHESTMODSEQ when
// the server told them.
Result<void> save_inbox_position(const std::string& db, const std::string& account_id,
                                 std::uint32_t last_uid, std::optional<std::uint32_t> uid_validity,
                                 std::optional<std::uint64_t> highest_mod_sequence) {
  const std::string folder(kInboxFolder);
  if (uid_validity)
    return db::save_folder_uid_position(db, account_id, folder, last_uid, *uid_validity,
                                        highest_mod_sequence);
  return db::save_folder_last_uid(db, account_id, folder, last_uid);
}

Error with_step(std::string_view step, const Error& error) {
  return Error{fmt::format("{}: {}", step, error.text), error.kind};
}

// Where the stored position of the inbox stands against the selected mailbox. Under another
// UIDVALIDITY the cached inbox ids name other server messages, and a new UID would be merged
// into a row of a different message: the inbox starts over, and the rows of the old numbering
// kept elsewhere take ids of their own. A cache that has no validity stored yet takes this one
// and keeps its rows. The mod-sequence of the last run counts only in the same UIDVALIDITY.
struct InboxPosition {
  std::optional<std::uint32_t> last_uid;
  std::optional<std::uint64_t> mod_sequence;
};

Result<InboxPosition> read_inbox_position(const std::string& db, const std::string& account_id,
                                          std::optional<std::uint32_t> uid_validity) {
  const std::string folder(kInboxFolder);
  InboxPosition position;
  KALVO_TRY(position.last_uid, db::get_folder_last_uid(db, account_id, folder));
  if (!uid_validity)
    return position;
  auto stored = db::get_folder_uid_validity(db, account_id, folder);
  if (!stored)
    return with_step("Não foi possível ler a UIDVALIDITY guardada da caixa de entrada",
                     stored.take_error());
  if (*stored && **stored != *uid_validity) {
    auto retired = db::retire_inbox_numbering(db, account_id, **stored);
    if (!retired)
      return with_step("Não foi possível renumerar a caixa de entrada no cache",
                       retired.take_error());
    position.last_uid.reset();
    return position;
  }
  if (*stored) {
    auto mod_sequence = db::get_folder_highest_mod_sequence(db, account_id, folder);
    if (!mod_sequence)
      return with_step("Não foi possível ler a posição de CONDSTORE da caixa de entrada",
                       mod_sequence.take_error());
    position.mod_sequence = *mod_sequence;
  }
  return position;
}

// The inbox mail the cache holds already follows the server before new mail comes in.
Result<void> reconcile_known_inbox(const WorkerContext& context, imap::Client& client,
                                   const std::string& db, const records::MailAccount& account,
                                   std::optional<std::uint32_t> uid_next,
                                   std::span<const std::uint32_t> uids,
                                   std::span<const std::uint32_t> to_fetch,
                                   std::optional<std::uint32_t> last_uid,
                                   std::optional<std::uint64_t> highest_mod_sequence,
                                   std::optional<std::uint64_t> stored_mod_sequence) {
  std::uint32_t newest_known = uids.empty() ? 0 : uids.back();
  newest_known = std::max(newest_known, last_uid.value_or(0));
  if (uid_next && *uid_next > 0)
    newest_known = std::max(newest_known, *uid_next - 1);
  const InboxServerView view{
      .uids = uids,
      .newest_known = newest_known,
      .to_fetch = to_fetch,
      .highest_mod_sequence = highest_mod_sequence,
      .stored_mod_sequence = stored_mod_sequence,
  };
  // A change made in the app whose server step is not confirmed yet wins over what the server
  // showed before it.
  const db::HeldBackIds pending = [&](db::Connection& connection) {
    return db::pending_change_message_ids(connection, account.id);
  };
  return reconcile_inbox(client, db, context.session.google.settings.environment, account.id, view,
                         pending);
}

// The server side of a run and the cache as it goes; "config.json" is not touched here.
Result<InboxOutcome> sync_imap_inbox(const WorkerContext& context, notifications::EventSink* app,
                                     const std::string& db, const records::MailAccount& account,
                                     const std::vector<records::MailRule>& rules) {
  KALVO_TRY(auto client, open_imap_session(context.session, account));
  const bool condstore = client.capabilities().has("CONDSTORE");
  auto mailbox = client.select(map_folder_to_mailbox(kInboxFolder), {.condstore = condstore});
  if (!mailbox)
    return imap_failure(mailbox.take_error());
  auto found = client.uid_search_all();
  if (!found)
    return imap_failure(found.take_error());
  const std::vector<std::uint32_t> uids = collect_uid_set(*found);
  const std::uint32_t new_last_uid = uids.empty() ? 0 : uids.back();

  const std::optional<std::uint32_t> uid_validity = mailbox->uid_validity;
  KALVO_TRY(const InboxPosition position, read_inbox_position(db, account.id, uid_validity));
  const std::optional<std::uint32_t> last_uid = position.last_uid;
  const bool first_synchronisation = !last_uid;
  const std::vector<std::uint32_t> to_fetch = select_uids_to_fetch(uids, last_uid);
  const std::optional<std::uint64_t> highest_mod_sequence =
      condstore && !mailbox->no_mod_sequence ? mailbox->highest_mod_sequence : std::nullopt;
  KALVO_CHECK(reconcile_known_inbox(context, client, db, account, mailbox->uid_next, uids, to_fetch,
                                    last_uid, highest_mod_sequence, position.mod_sequence));

  if (to_fetch.empty()) {
    KALVO_CHECK(
        save_inbox_position(db, account.id, new_last_uid, uid_validity, highest_mod_sequence));
    (void)client.logout();
    return InboxOutcome{0, first_synchronisation, {}, {}};
  }

  KALVO_TRY(auto connection, db::open_batch_connection(db));
  std::uint64_t count = 0;
  std::vector<std::string> left_out;
  std::optional<std::string> rule_failure;
  // The next batches' fetches go out before the current batch is parsed and stored, so the
  // server is never left waiting for the client; what they bring waits in the connection until
  // its batch's turn, at most kFetchesInFlight batches ahead.
  struct Flight {
    std::span<const std::uint32_t> batch;
    imap::FetchItems items;
    bool whole_messages = false;
    std::optional<imap::PendingFetch> pending;
    // The answer, once read ahead of its turn.
    std::optional<std::vector<imap::FetchedMessage>> answer;
  };
  std::deque<Flight> flights;
  std::size_t sent = 0;
  const auto send_next = [&]() -> Result<void> {
    Flight flight;
    flight.batch =
        std::span(to_fetch).subspan(sent, std::min(kSyncBatchSize, to_fetch.size() - sent));
    flight.whole_messages = rules::has_body_rule_for_account(rules, account.id);
    flight.items = {
        .uid = true,
        .flags = true,
        .body_structure = true,
        .body = flight.whole_messages ? imap::BodySection::whole : imap::BodySection::header,
    };
    auto pending = client.send_uid_fetch(flight.batch, flight.items);
    if (!pending)
      return imap_failure(pending.take_error());
    flight.pending = std::move(*pending);
    sent += flight.batch.size();
    flights.push_back(std::move(flight));
    return {};
  };
  const auto take_answer = [&](Flight& flight) -> Result<void> {
    if (flight.answer)
      return {};
    auto fetched = client.receive_fetch(std::move(*flight.pending));
    if (!fetched)
      return imap_failure(fetched.take_error());
    flight.answer = std::move(*fetched);
    return {};
  };

  // Runs on the reader's thread: the client, the flights and `sent` are its own until it stops.
  const auto read = [&](BatchReader& reader) -> Result<void> {
    while (sent < to_fetch.size() || !flights.empty()) {
      while (flights.size() < kFetchesInFlight && sent < to_fetch.size())
        KALVO_CHECK(send_next());
      Flight flight = std::move(flights.front());
      flights.pop_front();
      KALVO_CHECK(take_answer(flight));
      const bool whole_messages = flight.whole_messages;
      auto pending = std::make_shared<PendingBatch>();
      pending->answer = std::move(*flight.answer);
      BatchChoice choice = choose_responses(flight.batch, pending->answer, whole_messages);
      pending->chosen = std::move(choice.chosen);
      pending->parsed.resize(pending->chosen.size());
      pending->parse = [&context, &account, whole_messages](const imap::FetchedMessage& response) {
        return parse_response(context, account, response, whole_messages);
      };
      if (!reader.publish(pending) || !reader.finish_parsing(*pending))
        return {};
      BatchAnswer answer{std::move(pending->parsed), std::move(choice.unreadable)};
      ReadBatch batch;
      if (!answer.unreadable.empty()) {
        // The messages fetched again alone must come after the fetches already sent.
        for (Flight& later : flights)
          KALVO_CHECK(take_answer(later));
        KALVO_CHECK(refetch_unreadable(context, client, account, answer, flight.items,
                                       whole_messages, batch.left_out));
      }
      batch.messages = std::move(answer.messages);
      reader.mark_ready(*pending, std::move(batch));
    }
    return {};
  };

  BatchReader reader(kBatchesReadAhead, read);
  while (true) {
    KALVO_TRY(std::optional<ReadBatch> batch, reader.next());
    if (!batch)
      break;
    std::move(batch->left_out.begin(), batch->left_out.end(), std::back_inserter(left_out));
    const auto& messages = batch->messages;
    // What is announced is each message as the cache holds it once the rules are done with it:
    // the row as stored, unless someone (a rule, another command) committed a change since. A
    // message the cache held already is not new mail: a person moved it back into the inbox,
    // where it took a new UID under which the move cached it.
    const bool announcing = app && !first_synchronisation;
    std::vector<bool> was_cached;
    std::int64_t stored_version = 0;
    if (announcing) {
      // Taken before the store: a commit of another connection at any time after it shows.
      KALVO_TRY(stored_version, connection.data_version());
      KALVO_CHECK(db::store_synced_messages(connection, messages, was_cached));
    } else {
      KALVO_CHECK(db::store_synced_messages(connection, messages));
    }

    const std::unique_ptr<rules::SyncRulesBatch> rules_batch =
        context.rules_hook.begin_batch(account);
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const db::CachedMessageWithAttachments& entry = messages[i];
      // A failed rule is in its history already; the run goes on, so the last UID moves and the
      // mail after it gets its rules and its announcement.
      KALVO_TRY(rules::RuleApplication applied,
                rules_batch->apply_rules_to_synced_message(db, account, entry.message,
                                                           entry.attachments, rules));
      if (applied.failure && !rule_failure)
        rule_failure = std::move(applied.failure);
      // A message the cache did not hold was stored as parsed: that is the row.
      if (announcing && !was_cached[i])
        announce_if_in_inbox(connection, app, account.id, entry.message, stored_version);
      ++count;
    }
  }
  reader.stop();

  KALVO_CHECK(
      save_inbox_position(db, account.id, new_last_uid, uid_validity, highest_mod_sequence));
  auto logout = client.logout();
  if (!logout)
    return imap_failure(logout.take_error());
  return InboxOutcome{count, first_synchronisation, std::move(left_out), std::move(rule_failure)};
}

// Sets what a run owns in a freshly loaded document: the account's `lastSyncAt`, its folders'
// unread counts (a count that cannot be read is 0) and the rules as stored.
Result<void> apply_run_to_config(const settings::Context& settings, const std::string& db,
                                 std::string_view account_id, const std::string& finished_at,
                                 records::AppConfig& config) {
  const auto account =
      std::find_if(config.accounts.begin(), config.accounts.end(),
                   [&](const records::MailAccount& entry) { return entry.id == account_id; });
  if (account != config.accounts.end()) {
    account->lastSyncAt = finished_at;
    for (records::MailFolder& folder : account->folders) {
      auto unread = db::count_unread_messages(db, account->id, folder.id);
      folder.unreadCount = unread ? *unread : 0;
    }
  }
  KALVO_TRY(config.rules, settings.storage.load_mail_rules(db));
  return {};
}

} // namespace

std::vector<std::uint32_t> select_uids_to_fetch(std::span<const std::uint32_t> ascending,
                                                std::optional<std::uint32_t> last_uid) {
  if (last_uid) {
    const auto first = std::upper_bound(ascending.begin(), ascending.end(), *last_uid);
    return {first, ascending.end()};
  }
  const std::size_t keep = std::min(ascending.size(), kFirstSyncMessageCount);
  return {ascending.end() - static_cast<std::ptrdiff_t>(keep), ascending.end()};
}

std::vector<std::uint32_t> collect_uid_set(std::span<const std::uint32_t> uids) {
  std::vector<std::uint32_t> set(uids.begin(), uids.end());
  std::sort(set.begin(), set.end());
  set.erase(std::unique(set.begin(), set.end()), set.end());
  return set;
}

std::vector<std::string> collect_uid_strings(std::span<const std::uint32_t> uids) {
  std::vector<std::string> texts;
  texts.reserve(uids.size());
  for (const std::uint32_t uid : uids)
    texts.push_back(std::to_string(uid));
  return texts;
}

std::string describe_left_out(std::span<const std::string> reasons) {
  std::string text;
  for (const std::string& reason : reasons)
    text += fmt::format(" Uma mensagem não pôde ser lida e ficou de fora: {}", reason);
  return text;
}

std::string describe_rule_failure(const std::optional<std::string>& failure) {
  if (!failure)
    return {};
  return fmt::format(" Uma regra falhou: {}", *failure);
}

std::string describe_notices(std::span<const std::string> notices) {
  std::string text;
  for (const std::string& notice : notices)
    text += " " + notice;
  return text;
}

std::string describe_sync_outcome(std::uint64_t count, bool first_synchronisation) {
  if (first_synchronisation)
    return fmt::format("Carga inicial concluida: {} mensagens existentes sincronizadas.", count);
  if (count > 0)
    return fmt::format("{} e-mails novos sincronizados.", count);
  return "Nenhum e-mail novo encontrado.";
}

Result<records::SyncResult> sync_account_mailbox(const WorkerContext& context,
                                                 notifications::EventSink* app,
                                                 std::string_view account_id) {
  // Released by its destructor on every path out of here, an exception's included.
  KALVO_TRY(const AccountSyncLock lock, acquire_account_sync_lock(context.locks, account_id));
  const settings::Context& settings = context.session.google.settings;
  const common::Clock& clock = context.session.google.clock;
  const std::string started_at = common::format_rfc3339_utc(clock.now());

  KALVO_TRY(const records::AppConfig config, settings::load_app_config(settings));
  const auto account =
      std::find_if(config.accounts.begin(), config.accounts.end(),
                   [&](const records::MailAccount& entry) { return entry.id == account_id; });
  if (account == config.accounts.end())
    return fail(ErrorKind::not_found, "A conta não foi encontrada para sincronização.");
  if (!account->enabled)
    return fail(ErrorKind::invalid_input, "A conta selecionada esta desconectada.");
  const std::string db = settings::resolve_cache_database_path(settings.environment).string();
  InboxOutcome outcome;
  std::vector<std::string> notices;
  if (records::is_google_oauth_account(*account)) {
    KALVO_TRY(const gmail_api::SyncOutcome gmail,
              gmail_api::sync_gmail_account({context.session.google, context.rules_hook}, *account,
                                            config.rules, app));
    outcome = InboxOutcome{gmail.fetchedCount, gmail.firstSync, gmail.leftOut, gmail.ruleFailure};
  } else {
    if (common::is_blank(account->imap.host) || account->imap.port == 0)
      return fail(ErrorKind::invalid_input, "Configure o servidor IMAP antes de sincronizar.");
    // Changes whose outcome was lost are finished before the inbox is looked at.
    auto finished = finish_pending_changes(context.session, *account);
    if (!finished)
      return imap_failure(finished.take_error());
    notices = std::move(*finished);
    KALVO_TRY(outcome, sync_imap_inbox(context, app, db, *account, config.rules));
  }

  // Other commands may have saved "config.json" while the server work ran: the run changes only
  // what it owns in the document as it is now.
  const std::string finished_at = common::format_rfc3339_utc(clock.now());
  KALVO_TRY(records::AppConfig saved,
            settings::update_app_config(settings, [&](records::AppConfig& fresh) {
              return apply_run_to_config(settings, db, account_id, finished_at, fresh);
            }));
  return records::SyncResult{
      .accountId = std::string(account_id),
      .startedAt = started_at,
      .finishedAt = finished_at,
      .message = describe_sync_outcome(outcome.count, outcome.first_synchronisation) +
                 describe_left_out(outcome.left_out) + describe_rule_failure(outcome.rule_failure) +
                 describe_notices(notices),
      .fetchedCount = outcome.count,
      .config = std::move(saved),
  };
}

} // namespace kalvo::sync
