/*
 * Offers a Gmail account's labels as folders and puts a message under the one a rule names.
 * Listing and verifying get a token, ask Gmail and map what comes back to folder options. Copying
 * and moving share one resolving step, which checks the message id, gets a token, fetches the
 * label list and matches the destination in that order, and the change request is sent after that
 * has succeeded. The word "archive" travels through these steps like a label id, so code that acts
 * on a resolved id has to treat it apart. Fetched labels are not kept between calls.
 */
#include "modules/gmail_api/label_folders.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "common/folder_order.h"
#include "common/text.h"
#include "modules/gmail_api/gmail_client.h"
#include "modules/gmail_api/label_changes.h"
#include "modules/gmail_api/message_conversion.h"
#include "modules/google/tokens.h"
#include "modules/net/url.h"

namespace kalvo::gmail_api {
namespace {

using records::GmailLabel;
using records::RuleFolderOption;

constexpr std::string_view kArchive = "archive";
constexpr std::string_view kInvalidMessage = "Mensagem do Gmail inválida para aplicar a regra.";
constexpr std::string_view kForeignLabel =
    "A label de destino não pertence à conta Google conectada. Selecione novamente a pasta.";

// Gmail's own views, not places a message can be put in.
bool is_offered_label(const GmailLabel& label) {
  // The ids are compared exactly. This filter shapes the offered list alone; verifying and
  // resolving do not consult it.
  return label.id != "CHAT" && label.id != "STARRED" && label.id != "UNREAD";
}

// The label id fills both id fields. The name is the one to display and the path keeps Gmail's
// own, so "INBOX" gives the name "Caixa de entrada" and the path "INBOX". A type other than
// "system" in any letter case, an empty one included, makes the option "custom".
RuleFolderOption map_gmail_label_to_folder_option(const std::string& account_id,
                                                  const GmailLabel& label) {
  return RuleFolderOption{
      .accountId = account_id,
      .folderId = label.id,
      .remoteId = label.id,
      .name = gmail_label_display_name(label),
      .path = label.name,
      .provider = "gmail",
      .kind = common::ascii_iequals(label.type, "system") ? "system" : "custom",
  };
}

// The ids written here are what verify_gmail_label and resolve_gmail_target_label compare with, so
// a stored archive option is recognised when it comes back as a destination.
RuleFolderOption archive_option(const std::string& account_id) {
  return RuleFolderOption{
      .accountId = account_id,
      .folderId = std::string(kArchive),
      .remoteId = std::string(kArchive),
      .name = "Arquivo",
      .path = "Arquivo",
      .provider = "gmail",
      .kind = "archive",
  };
}

Result<records::GmailLabelList> fetch_labels(const google::Context& context,
                                             std::string_view token) {
  return to_result(get_gmail_json<records::GmailLabelList>(context, token,
                                                           gmail_url(context, "/users/me/labels")));
}

// The message's Gmail id, a token and the destination resolved against the account's labels.
struct LabelTarget {
  std::string gmail_id;
  std::string token;
  std::string label_id;
};

// Common first half of copying and moving. The first step that fails ends it, and its error goes
// to the caller.
Result<LabelTarget> resolve_label_target(const google::Context& context,
                                         const records::MailAccount& account,
                                         std::string_view message_id,
                                         std::string_view destination) {
  // Parsing needs no network, so a message id that is not Gmail's is refused before a token is
  // asked for.
  auto gmail_id = parse_gmail_message_id(account.id, message_id);
  if (!gmail_id)
    return fail(ErrorKind::invalid_input, std::string(kInvalidMessage));
  KALVO_TRY(std::string token, google::get_google_access_token(context, account));
  KALVO_TRY(const records::GmailLabelList list, fetch_labels(context, token));
  // The match runs against a list fetched just now, so a label deleted since the rule was saved
  // gives the foreign-label error and no change request.
  KALVO_TRY(std::string label_id, resolve_gmail_target_label(list.labels, destination));
  return LabelTarget{std::move(*gmail_id), std::move(token), std::move(label_id)};
}

} // namespace

std::string gmail_label_display_name(const GmailLabel& label) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"INBOX", "Caixa de entrada"}, {"SENT", "Enviados"}, {"DRAFT", "Rascunhos"},
      {"TRASH", "Lixeira"},          {"SPAM", "Spam"},     {"IMPORTANT", "Importantes"},
  };
  // The match is on the id, exactly: a user label with the id "inbox" keeps its own name.
  for (const auto& [id, name] : kNames) {
    if (label.id == id)
      return std::string(name);
  }
  return label.name;
}

Result<std::vector<RuleFolderOption>>
list_gmail_label_folders(const google::Context& context, const records::MailAccount& account) {
  KALVO_TRY(const std::string token, google::get_google_access_token(context, account));
  KALVO_TRY(const records::GmailLabelList list, fetch_labels(context, token));
  std::vector<RuleFolderOption> options;
  // One place more than the labels, for the archive entry.
  options.reserve(list.labels.size() + 1);
  for (const GmailLabel& label : list.labels) {
    if (is_offered_label(label))
      options.push_back(map_gmail_label_to_folder_option(account.id, label));
  }
  options.push_back(archive_option(account.id));
  // The archive entry was added last and the sort is stable, so it comes after a user label that
  // is also called "Arquivo". Labels that compare equal keep the order Gmail sent them in.
  std::stable_sort(options.begin(), options.end(),
                   [](const RuleFolderOption& a, const RuleFolderOption& b) {
                     return common::compare_folder_options(a.name, b.name);
                   });
  // std::unique compares neighbours, so this has to follow the sort, which brings entries of one
  // name together. Entries with the same name and different ids both stay.
  const auto repeated = std::unique(options.begin(), options.end(),
                                    [](const RuleFolderOption& kept, const RuleFolderOption& next) {
                                      return kept.remoteId == next.remoteId;
                                    });
  options.erase(repeated, options.end());
  return options;
}

Result<RuleFolderOption> verify_gmail_label(const google::Context& context,
                                            const records::MailAccount& account,
                                            std::string_view remote_id) {
  const std::string_view wanted = common::trim(remote_id);
  // Tested before the token is fetched, so the archive can be confirmed without any access to
  // Google.
  if (common::ascii_iequals(wanted, kArchive))
    return archive_option(account.id);
  if (wanted.empty())
    return fail(ErrorKind::invalid_input, "Selecione novamente a pasta de destino.");
  KALVO_TRY(const std::string token, google::get_google_access_token(context, account));
  // The id becomes one path segment, so it is encoded: "a/b" is asked for as "a%2Fb" and does not
  // add a path level.
  KALVO_TRY(
      const GmailLabel label,
      to_result(get_gmail_json<GmailLabel>(
          context, token,
          gmail_url(context, fmt::format("/users/me/labels/{}", net::percent_encode(wanted))))));
  // The option is built from Gmail's answer, so an answer about another label must not pass as the
  // chosen one.
  if (label.id != wanted)
    return fail(ErrorKind::protocol,
                "A label confirmada pelo Gmail não corresponde ao destino selecionado.");
  return map_gmail_label_to_folder_option(account.id, label);
}

Result<std::string> resolve_gmail_target_label(const std::vector<GmailLabel>& labels,
                                               std::string_view destination) {
  const std::string_view wanted = common::trim(destination);
  if (common::ascii_iequals(wanted, kArchive))
    return std::string(kArchive);
  // Letter case counts here, unlike for the archive: "inbox" does not find "INBOX". An empty
  // destination goes through the same search.
  const auto found = std::find_if(labels.begin(), labels.end(),
                                  [&](const GmailLabel& label) { return label.id == wanted; });
  if (found == labels.end())
    return fail(ErrorKind::not_found, std::string(kForeignLabel));
  return found->id;
}

Result<std::string> apply_gmail_label(const google::Context& context,
                                      const records::MailAccount& account,
                                      std::string_view message_id, std::string_view destination) {
  KALVO_TRY(LabelTarget target, resolve_label_target(context, account, message_id, destination));
  // Resolving accepts the archive, since moving there is allowed. Copying has no label to add for
  // it, so it is refused here, after the label list has been fetched.
  if (common::ascii_iequals(target.label_id, kArchive))
    return fail(ErrorKind::invalid_input, "Arquivo não é uma label válida para copiar no Gmail.");
  // The empty removal list leaves the message's other labels in place.
  KALVO_CHECK(
      modify_gmail_message_labels(context, target.token, target.gmail_id, {target.label_id}, {}));
  // A member of a local is not moved from implicitly, hence the explicit move.
  return std::move(target.label_id);
}

Result<std::string> move_gmail_message_to_label(const google::Context& context,
                                                const records::MailAccount& account,
                                                std::string_view message_id,
                                                std::string_view destination) {
  KALVO_TRY(LabelTarget target, resolve_label_target(context, account, message_id, destination));
  // A reference into target, so the id may be moved out only at the return, after the last branch
  // has used it.
  const std::string& label = target.label_id;
  // Trash has its own Gmail action; the other branches change labels. The inbox also takes SPAM
  // and TRASH off. The archive takes INBOX off and adds nothing, so a message in spam stays there.
  // A user label such as "Label_3" is added while INBOX, SPAM and TRASH come off, which makes it a
  // move and not a copy.
  if (label == "TRASH")
    KALVO_CHECK(post_gmail_message_action(context, target.token, target.gmail_id, "trash"));
  else if (common::ascii_iequals(label, "inbox"))
    KALVO_CHECK(modify_gmail_message_labels(context, target.token, target.gmail_id, {"INBOX"},
                                            {"SPAM", "TRASH"}));
  else if (common::ascii_iequals(label, kArchive))
    KALVO_CHECK(modify_gmail_message_labels(context, target.token, target.gmail_id, {}, {"INBOX"}));
  else
    KALVO_CHECK(modify_gmail_message_labels(context, target.token, target.gmail_id, {label},
                                            {"INBOX", "SPAM", "TRASH"}));
  return std::move(target.label_id);
}

} // namespace kalvo::gmail_api
