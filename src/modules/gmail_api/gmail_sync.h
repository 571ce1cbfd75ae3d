#pragma once

// The synchronisation of a Google account: five labels, each into one cache folder, read through
// the Gmail history from the history id stored for the folder, or from a baseline of the label's
// newest messages when none is stored or Gmail has forgotten it. Messages come in metadata form
// (no body, no attachments); the rules run on those of the inbox and new inbox mail found through
// the history is announced. One access token serves every request of a run, and the requests go
// out one at a time on the calling thread, so the transport's kept-alive connection carries them
// all.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "modules/db/message_store.h"
#include "modules/gmail_api/gmail_client.h"
#include "modules/google/context.h"
#include "modules/notifications/event_sink.h"
#include "modules/rules/sync_rules_hook.h"
#include "records/account_records.h"
#include "records/gmail_api_records.h"
#include "records/rule_records.h"

namespace kalvo::gmail_api {

// One synchronised label and the cache folder it fills.
struct GmailSyncFolder {
  std::string_view folder;
  std::string_view label;
  // How many of the label's newest messages a baseline reads.
  std::size_t baseline_size;
};

// In the order a run takes them.
inline constexpr std::array<GmailSyncFolder, 5> kGmailSyncFolders = {{
    {"inbox", "INBOX", 100},
    {"sent", "SENT", 50},
    {"spam", "SPAM", 50},
    {"trash", "TRASH", 50},
    {"important", "IMPORTANT", 50},
}};

// The largest "maxResults" of a message list, and of a history page.
inline constexpr std::size_t kGmailMessageListMax = 100;
inline constexpr std::size_t kGmailHistoryPageSize = 500;

// The folder-state row that holds a folder's history id: "gmail-history-{folder}".
std::string gmail_history_row_id(std::string_view folder);

// What a run hands on to the worker.
struct SyncOutcome {
  // Messages handed to the store over all five folders: one under two labels counts twice.
  std::uint64_t fetchedCount = 0;
  // Every folder took the baseline in this run.
  bool firstSync = false;
  // The messages whose answer could not be read, each with its reason: they were left out.
  std::vector<std::string> leftOut;
  // The first rule whose action failed on a message of the run ("Regra \"{name}\": {error}"),
  // recorded in its history; the run went on.
  std::optional<std::string> ruleFailure;
};

// What one folder's pass stored.
struct FolderOutcome {
  std::uint64_t count = 0;
  bool baseline = false;
  std::vector<std::string> leftOut;
  std::optional<std::string> ruleFailure;
};

// The referenced services outlive every call that is given the context.
struct SyncContext {
  // The credential store, the data folder, the clock and the HTTP transport.
  google::Context google;
  rules::SyncRulesHook& rules_hook;
};

// `rules` are those of every account. `app` receives "mail-sync-new-message" for each new inbox
// message that is still in the inbox after the rules; without one nothing is announced. A rule
// whose action fails ends nothing: it is recorded in its history and the first one comes back in
// `ruleFailure`. Any other failure ends the run: folders finished before it keep their messages
// and new history ids, the failing folder keeps its old one.
Result<SyncOutcome> sync_gmail_account(const SyncContext& context,
                                       const records::MailAccount& account,
                                       const std::vector<records::MailRule>& rules,
                                       notifications::EventSink* app);

// The profile's history id is read before the listing, so mail that arrives after it is found by
// the next history request.
Result<FolderOutcome> sync_gmail_label_baseline(const SyncContext& context,
                                                const records::MailAccount& account,
                                                std::string_view access_token,
                                                const GmailSyncFolder& folder,
                                                const std::vector<records::MailRule>& rules,
                                                notifications::EventSink* app);

// Stores the list in one transaction, then per message in order: the full content when a rule of
// the account needs a body the message lacks, the rules for a message of "inbox", and, when
// `announce` is set, the announcement of a message still in "inbox" once the rules are done.
// A rule that fails on a message stops only that message's rules: the first such failure is put
// in `rule_failure` unless it holds one already. Returns the number of messages handed in.
Result<std::uint64_t>
store_gmail_messages(const SyncContext& context, const records::MailAccount& account,
                     const std::vector<db::CachedMessageWithAttachments>& messages,
                     const std::vector<records::MailRule>& rules, notifications::EventSink* app,
                     bool announce, std::optional<std::string>& rule_failure);

GmailApiResult<std::string> fetch_gmail_history_id(const google::Context& context,
                                                   std::string_view access_token);

// The first `limit` ids of the label's newest messages, blank ones dropped; the request asks for
// `limit` clamped to 1..100.
GmailApiResult<std::vector<std::string>>
list_gmail_label_message_ids(const google::Context& context, std::string_view access_token,
                             std::string_view label, std::size_t limit);

// The message in the "metadata" format: headers, labels, snippet and date, no body.
GmailApiResult<records::GmailMessage> fetch_gmail_message_metadata(const google::Context& context,
                                                                   std::string_view access_token,
                                                                   std::string_view gmail_id);

// Adds the id of every message added in the page's history, blank ones skipped. The set keeps
// byte order, the order in which a pass fetches.
void collect_history_message_ids(const records::GmailHistoryList& page, std::set<std::string>& ids);
std::vector<std::string> collect_gmail_sync_entries(const std::set<std::string>& ids);

} // namespace kalvo::gmail_api
