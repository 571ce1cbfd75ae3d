#pragma once

// Whether a mail rule holds for a message. Pure functions of their arguments: no database, file,
// server or clock, safe on any thread. Malformed fields, operators and match modes never fail;
// they only make a condition not hold.
//
// Texts are compared in a normalised form: white space collapsed to single spaces and the
// Unicode lower-case mapping applied. Address fields are split into the addresses they hold.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/account_records.h"
#include "records/mail_results.h"
#include "records/rule_records.h"
#include "records/rule_requests.h"
#include "records/rule_results.h"

namespace kalvo::rules {

// The normalised parts of one message, each computed the first time a condition needs it and
// then kept, so that testing many rules against one message normalises its body once. Not
// thread-safe; make one per message and thread. The message must outlive it.
class RuleMatchContext {
public:
  explicit RuleMatchContext(const records::RulePreviewMessage& message) : message_(message) {}
  explicit RuleMatchContext(records::RulePreviewMessage&&) = delete; // would dangle

  const records::RulePreviewMessage& message() const { return message_; }

  const std::string& subject();
  const std::string& body();
  const std::string& headers();
  const std::string& category();
  const std::vector<std::string>& from();
  const std::vector<std::string>& to();
  const std::vector<std::string>& cc();
  bool only_to_me();

private:
  const records::RulePreviewMessage& message_;
  std::optional<std::string> subject_, body_, headers_, category_;
  std::optional<std::vector<std::string>> from_, to_, cc_;
  std::optional<bool> only_to_me_;
};

// The whole rule test: enabled, at least one condition, the same account when both name one,
// the conditions by match mode ("any" in any ASCII case, else all), then no exception holding.
bool evaluate_rule_match(const records::MailRule& rule, const records::RulePreviewMessage& message);
bool evaluate_rule_match(const records::MailRule& rule, RuleMatchContext& message);

// One condition or exception. An unknown field never holds.
bool evaluate_rule_condition(const records::RuleCondition& condition,
                             const records::RulePreviewMessage& message);
bool evaluate_rule_condition(const records::RuleCondition& condition, RuleMatchContext& message);

// The text operators on one text: "is"/"equals" (equality), "endsWithDomain" (suffix), anything
// else containment. An empty normalised value never holds.
bool evaluate_text_operator(std::string_view text, const records::RuleCondition& condition);
// The same on an address header: holds when it holds for one of the addresses it lists.
bool evaluate_address_operator(std::string_view header, const records::RuleCondition& condition);

// White space runs collapsed to one space, the ends trimmed, then Unicode lower-cased.
std::string normalize_match_text(std::string_view text);
// The value of an address condition as the tests compare it: trimmed of Unicode white space,
// then of "<", ">", quotes, apostrophes and spaces at both ends, then Unicode lower-cased.
std::string normalize_address_value(std::string_view value);
// The addresses of a header split at "," and ";", each through normalize_address_entry; pieces
// without an address are left out, duplicates kept.
std::vector<std::string> split_address_list(std::string_view text);
// The lower-cased address of one entry ("Name <a@b>" gives "a@b"), or nothing when the entry
// holds no at sign.
std::optional<std::string> normalize_address_entry(std::string_view entry);

// Whether a preview message carries the body's text: rules that test no body never read it, so
// it need not be made for them.
enum class PreviewBody { stripped, left_out };

// The fields of a cached message that a preview message is made of, viewed where the caller
// holds them.
struct RulePreviewSource {
  std::string_view fromAddr;
  std::string_view toAddr;
  std::string_view ccAddr;
  std::string_view subject;
  std::string_view bodyPreview;
  std::optional<std::string_view> body;
  std::string_view rawHeaders;
  bool hasAttachments = false;
  bool isImportant = false;
  std::optional<std::string_view> category;
};

// The texts of a cached message as a preview is made of them; the views refer into `message`.
RulePreviewSource rule_preview_source(const records::CachedMessage& message);

// The flat view of a cached message that the matcher reads. The body (or, when the message has
// none, its preview) loses its markup and has its white space collapsed; left out, it is empty.
records::RulePreviewMessage build_rule_preview_message(const records::MailAccount& account,
                                                       const records::CachedMessage& message,
                                                       PreviewBody body = PreviewBody::stripped);
// The same message written over `out`, whose texts keep their buffers: a caller that builds one
// message after another allocates only when a text outgrows the ones before it. `message` must
// not view the texts of `out`.
void assign_rule_preview_message(records::RulePreviewMessage& out,
                                 const records::MailAccount& account,
                                 const RulePreviewSource& message, PreviewBody body);
// Markup removal of the preview body: a tag becomes one space, an unclosed "<" drops the rest,
// a lone ">" becomes a space; then white space is collapsed. Letter case is kept.
std::string strip_body_markup(std::string_view text);
// The same written over `out`, reusing its buffer; `text` must not lie inside `out`.
void strip_body_markup(std::string_view text, std::string& out);

// Some condition or exception tests "body" or "subjectOrBody", so whole messages are needed.
bool has_body_condition(const records::MailRule& rule);
// Some enabled rule of exactly this account (an empty accountId does not count) tests the body.
bool has_body_rule_for_account(const std::vector<records::MailRule>& rules,
                               std::string_view account_id);

// The rules that match, in the order given; the pointers refer into `rules`.
std::vector<const records::MailRule*>
collect_matching_rules(const std::vector<records::MailRule>& rules,
                       const records::RulePreviewMessage& message);

// The body of the command apply_rules_preview: the matching rules in the order given, each with
// its actions sorted by (order, id).
std::vector<records::RulePreviewMatch>
apply_rules_preview(const records::RulePreviewMessage& message,
                    const std::vector<records::MailRule>& rules);

} // namespace kalvo::rules
