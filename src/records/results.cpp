// The list and reply writers of the command results.

#include "common/text.h"
#include "records/defaults.h"
#include "records/mail_results.h"
#include "records/rule_results.h"
#include "records/send_requests.h"

namespace kalvo::records {
namespace {

// Backs the overloads that return a string, for one record or a whole vector; the overloads taking
// `out` call write_compact directly.
template <class T> std::string reply_of(const T& value) {
  return to_compact_json(value);
}

} // namespace

void write_outgoing_attachment_list(std::string& out,
                                    const std::vector<OutgoingAttachment>& attachments) {
  write_compact(out, attachments);
}
std::string write_outgoing_attachment_list(const std::vector<OutgoingAttachment>& attachments) {
  return reply_of(attachments);
}

std::string write_cached_message_reply(const CachedMessage& message) {
  return reply_of(message);
}

void write_cached_message_list(std::string& out, const std::vector<CachedMessage>& messages) {
  write_compact(out, messages);
}
std::string write_cached_message_list(const std::vector<CachedMessage>& messages) {
  return reply_of(messages);
}

void write_cached_attachment_list(std::string& out,
                                  const std::vector<CachedAttachment>& attachments) {
  write_compact(out, attachments);
}
std::string write_cached_attachment_list(const std::vector<CachedAttachment>& attachments) {
  return reply_of(attachments);
}

std::string write_app_config_reply(const AppConfig& config) {
  return reply_of(config);
}

// Builds the view from the stored settings without changing them. `settings_path` is taken by
// value, so a caller that passes a temporary hands over its buffer.
GoogleOAuthSettingsView make_google_oauth_settings_view(const GoogleOAuthConfig& stored,
                                                        std::string settings_path) {
  GoogleOAuthSettingsView view;
  view.clientId = stored.clientId;
  // The substitution reaches the view only: a blank stored redirect stays blank in `stored` while
  // the view shows default_redirect_uri().
  view.redirectUri =
      common::is_blank(stored.redirectUri) ? default_redirect_uri() : stored.redirectUri;
  view.enabled = stored.enabled;
  view.settingsPath = std::move(settings_path);
  // Depends on the client id alone, not on `enabled`: settings switched on with a blank client id
  // give enabled = true and configured = false.
  view.configured = !common::is_blank(stored.clientId);
  return view;
}

// Each item nests its RuleAction records, so a change to the field table of RuleAction in
// rule_records.h also changes this reply.
void write_rule_preview_match_list(std::string& out, const std::vector<RulePreviewMatch>& items) {
  write_compact(out, items);
}
std::string write_rule_preview_match_list(const std::vector<RulePreviewMatch>& items) {
  return reply_of(items);
}

void write_rule_history_entry_list(std::string& out, const std::vector<RuleHistoryEntry>& items) {
  write_compact(out, items);
}
std::string write_rule_history_entry_list(const std::vector<RuleHistoryEntry>& items) {
  return reply_of(items);
}

void write_rule_folder_option_list(std::string& out, const std::vector<RuleFolderOption>& items) {
  write_compact(out, items);
}
std::string write_rule_folder_option_list(const std::vector<RuleFolderOption>& items) {
  return reply_of(items);
}

void write_string_list(std::string& out, const std::vector<std::string>& items) {
  write_compact(out, items);
}

// Starts from an empty string, so the result holds the array and nothing else: the types "a" and
// "b" give ["a","b"].
std::string write_actions_json(const std::vector<std::string>& action_types) {
  std::string out;
  write_string_list(out, action_types);
  return out;
}

} // namespace kalvo::records
