#include "modules/sync/imap_uid_primitives.h"

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>

#include "common/text.h"
#include "modules/db/folder_state.h"
#include "modules/sync/message_id.h"
#include "records/local_account.h"

namespace kalvo::sync {
namespace detail {

constexpr const char* kCachedMessageMissing = "O e-mail não foi encontrado.";

Error prefixed(std::string_view prefix, Error error) {
  return Error{fmt::format("{}{}", prefix, error.text), error.kind};
}

Error message_missing() {
  return fail(ErrorKind::not_found, kCachedMessageMissing);
}

} // namespace detail

using detail::message_missing;
using detail::prefixed;

std::optional<std::uint32_t> parse_imap_uid(std::string_view account_id,
                                            std::string_view message_id) {
  if (common::is_blank(account_id) || records::is_local_account(account_id))
    return std::nullopt;
  const std::size_t colon = message_id.rfind(':');
  const auto uid = db::parse_folder_uid(
      colon == std::string_view::npos ? message_id : message_id.substr(colon + 1));
  // No message has UID 0: such an id was never stored by a synchronisation.
  if (uid == 0u)
    return std::nullopt;
  return uid;
}

Result<std::vector<std::uint32_t>> find_by_message_id(imap::Client& client,
                                                      std::string_view message_id) {
  const std::string_view bare = bare_message_id(message_id);
  // The server's HEADER search matches any Message-ID that holds the text ("1234@host" finds
  // "51234@host" too): its answer only names the candidates, each checked by its own header.
  KALVO_TRY(std::vector<std::uint32_t> candidates, client.uid_search_header("Message-ID", bare));
  std::vector<std::uint32_t> exact;
  if (candidates.empty())
    return exact;
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  KALVO_TRY(const std::vector<imap::FetchedMessage> fetched,
            client.uid_fetch(candidates, {.uid = true, .body = imap::BodySection::message_id}));
  for (const imap::FetchedMessage& message : fetched) {
    if (message.uid && message.header_fields &&
        same_message_id(server_message_id(*message.header_fields), message_id))
      exact.push_back(*message.uid);
  }
  std::sort(exact.begin(), exact.end());
  exact.erase(std::unique(exact.begin(), exact.end()), exact.end());
  return exact;
}

// The first exact copy of the message in the selected mailbox.
Result<std::uint32_t> find_one_by_message_id(imap::Client& client, std::string_view message_id) {
  auto found = find_by_message_id(client, message_id);
  if (!found)
    return prefixed("Não foi possível localizar a mensagem movida no IMAP: ", found.take_error());
  if (found->empty())
    return fail(ErrorKind::not_found, "A mensagem movida não foi localizada na pasta de destino.");
  return found->front();
}

// Whether the selected mailbox holds the UID. Commands on a UID that names no message answer OK
// having done nothing, so this is asked wherever their answer cannot tell.
Result<bool> holds_uid(imap::Client& client, std::uint32_t uid) {
  KALVO_TRY(const std::vector<imap::FetchedMessage> fetched,
            client.uid_fetch(std::span(&uid, 1), {.uid = true}));
  return std::any_of(fetched.begin(), fetched.end(),
                     [&](const imap::FetchedMessage& one) { return one.uid == uid; });
}

namespace {

// The destination UID of `uid` in the answer's COPYUID.
Destination destination_of(const imap::TransferAnswer& answer, std::uint32_t uid) {
  if (!answer.copied)
    return Destination{};
  const imap::CopyUid& copied = *answer.copied;
  for (std::size_t i = 0; i < copied.source.size(); ++i) {
    if (copied.source[i] == uid)
      return db::MailboxUid{copied.uid_validity, copied.destination[i]};
  }
  return Destination{};
}

} // namespace

// UID COPY of one UID of the selected mailbox. An answer without COPYUID (a server without
// UIDPLUS) does not say whether the UID named a message: the mailbox is asked.
Result<Destination> copy_uid(imap::Client& client, std::uint32_t uid, std::string_view mailbox) {
  auto copied = client.uid_copy(std::span(&uid, 1), mailbox);
  if (!copied)
    return prefixed(fmt::format("Falha ao copiar mensagem para {}: ", mailbox),
                    copied.take_error());
  if (copied->copy_uid)
    return destination_of(*copied, uid);
  KALVO_TRY(const bool held, holds_uid(client, uid));
  if (!held)
    return message_missing();
  return Destination{};
}

// STORE \Deleted on the UIDs of the selected mailbox and, with UIDPLUS only, UID EXPUNGE of
// exactly those (never a plain EXPUNGE, which would take other sessions' deletions too). Each
// failure behind the caller's prefix.
Result<void> remove_uids(imap::Client& client, const imap::Capabilities& capabilities,
                         std::span<const std::uint32_t> uids, std::string_view mark_failure,
                         std::string_view expunge_failure) {
  const std::array<std::string, 1> deleted{"\\Deleted"};
  if (auto marked = client.uid_store(uids, imap::FlagChange::add, deleted); !marked)
    return prefixed(mark_failure, marked.take_error());
  if (capabilities.has("UIDPLUS")) {
    if (auto expunged = client.uid_expunge(uids); !expunged)
      return prefixed(expunge_failure, expunged.take_error());
  }
  return {};
}

// UID MOVE of one UID of the selected mailbox, or its COPY + \Deleted (+ UID EXPUNGE) fallback.
// A move that took a message says so: its EXPUNGE, and COPYUID with UIDPLUS.
Result<Destination> move_uid(imap::Client& client, const imap::Capabilities& capabilities,
                             std::uint32_t uid, std::string_view mailbox) {
  const std::span<const std::uint32_t> uids(&uid, 1);
  if (capabilities.has("MOVE")) {
    auto moved = client.uid_move(uids, mailbox);
    if (!moved)
      return prefixed(fmt::format("Falha ao mover mensagem para {}: ", mailbox),
                      moved.take_error());
    if (!moved->copy_uid && moved->expunged == 0)
      return message_missing();
    return destination_of(*moved, uid);
  }
  KALVO_TRY(const Destination copied, copy_uid(client, uid, mailbox));
  KALVO_CHECK(remove_uids(client, capabilities, uids,
                          "A mensagem foi copiada, mas não pôde ser marcada como removida: ",
                          "Falha ao concluir a movimentação IMAP: "));
  return copied;
}

} // namespace kalvo::sync
