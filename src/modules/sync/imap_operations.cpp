#include "modules/sync/imap_operations.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "common/folder_order.h"
#include "common/text.h"
#include "modules/db/folder_state.h"
#include "modules/imap/mailbox_name.h"
#include "records/local_account.h"
#include "records/system_mailboxes.h"

namespace kalvo::sync {
namespace {

constexpr std::string_view kInbox = "INBOX";
// The delimiter of a mailbox whose server gave none (NIL).
constexpr char kDefaultDelimiter = '/';

constexpr const char* kInvalidFlagMessage = "Mensagem IMAP inválida para alterar o sinalizador.";
constexpr const char* kInvalidMoveMessage = "Mensagem IMAP inválida para mover.";
constexpr const char* kInvalidCopyMessage = "Mensagem IMAP inválida para copiar.";
constexpr const char* kCachedMessageMissing = "O e-mail não foi encontrado.";
constexpr const char* kMissingMessageId =
    "O Message-ID não está disponível para localizar a mensagem movida no IMAP.";

Error prefixed(std::string_view prefix, Error error) {
  return Error{fmt::format("{}{}", prefix, error.text), error.kind};
}

// The account's folder made in the app with this id, if it is one.
const records::MailFolder* custom_folder(const records::MailAccount& account,
                                         std::string_view folder_id) {
  const std::string_view id = common::trim(folder_id);
  const auto it = std::find_if(account.folders.begin(), account.folders.end(),
                               [&](const records::MailFolder& folder) {
                                 return folder.kind == "custom" && folder.id == id;
                               });
  return it == account.folders.end() ? nullptr : &*it;
}

// Whether the mailbox of a folder id depends on what the server marks: a system folder's other
// than the inbox, and a folder made in the app, which must not take such a mailbox.
bool depends_on_system_mailboxes(const records::MailAccount& account, std::string_view folder_id) {
  if (const records::MailFolder* folder = custom_folder(account, folder_id))
    return !common::is_blank(folder->name);
  return folder_id != "inbox" && records::system_folder_mailbox(folder_id).has_value();
}

// A folder id refused before connecting when no mailbox can carry its name (a line break or a
// NUL: the client's own text). The server's own mailboxes always can.
Result<void> check_mailbox_name(const records::MailAccount& account, std::string_view folder_id) {
  KALVO_CHECK(imap::encode_mailbox_name(mailbox_of_folder(account, folder_id, {})));
  return {};
}

// The mailbox of a folder id in a conversation or a session: the server's system mailboxes are
// asked for only when the folder's mailbox depends on them.
template <class Link> Result<std::string> mailbox_in(Link& link, std::string_view folder_id) {
  if (!depends_on_system_mailboxes(link.account(), folder_id))
    return mailbox_of_folder(link.account(), folder_id, {});
  KALVO_TRY(const records::SystemMailboxes* server, link.system_mailboxes());
  return mailbox_of_folder(link.account(), folder_id, *server);
}

Result<std::uint32_t> message_uid(const records::MailAccount& account, std::string_view message_id,
                                  const char* invalid_text) {
  const auto uid = parse_imap_uid(account.id, message_id);
  if (!uid)
    return fail(ErrorKind::invalid_input, invalid_text);
  return *uid;
}

// What a LOGOUT failing after steps answered OK means: for steps that changed mail, nothing (the
// change is made, and undoing none of it, it fails nothing); for a question, a failure.
enum class FailedLogout { ignored, fails };

// One conversation: logs in, runs `steps` and logs out. A failed step drops the connection
// without LOGOUT.
template <class T, class Steps>
Result<T> converse(const Context& context, const records::MailAccount& account, Steps&& steps,
                   FailedLogout failed_logout = FailedLogout::ignored) {
  KALVO_TRY(imap::Client client, open_imap_session(context, account));
  Result<T> result = steps(client);
  if (!result) {
    client.close();
    return result;
  }
  auto logout = client.logout();
  if (!logout && failed_logout == FailedLogout::fails)
    return logout.take_error();
  return result;
}

// A control character (C0, DEL or C1) in UTF-8 text.
bool has_control_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = common::decode_utf8(text, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
      return true;
  }
  return false;
}

// The value of the first "Message-ID" line of raw headers, trimmed; empty when there is none. A
// value folded onto the next line is not read.
std::string_view first_message_id_line(std::string_view raw_headers) {
  std::size_t start = 0;
  while (start <= raw_headers.size()) {
    std::size_t end = raw_headers.find('\n', start);
    if (end == std::string_view::npos)
      end = raw_headers.size();
    const std::string_view line = raw_headers.substr(start, end - start);
    start = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    if (common::ascii_iequals(common::trim(line.substr(0, colon)), "message-id"))
      return common::trim(line.substr(colon + 1));
  }
  return {};
}

// The Message-ID of the cached message's raw headers, as it is looked for.
Result<std::string> search_message_id(std::string_view raw_headers) {
  const std::string_view value = first_message_id_line(raw_headers);
  // An empty value would match every message that has the header at all; a control character,
  // a quote or a backslash has no business in an identifier we compare byte for byte: none of
  // them may reach the search.
  if (bare_message_id(value).empty() || has_control_character(value) ||
      value.find_first_of("\"\\") != std::string_view::npos)
    return fail(ErrorKind::invalid_input, kMissingMessageId);
  return std::string(value);
}

// The Message-ID of a header section the server sent, its folded lines joined; empty when none.
std::string server_message_id(std::string_view header) {
  std::string value;
  bool in_field = false;
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find('\n', start);
    if (end == std::string_view::npos)
      end = header.size();
    std::string_view line = header.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (in_field)
        value += line;
      continue;
    }
    if (in_field)
      break;
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        common::ascii_iequals(common::trim(line.substr(0, colon)), "message-id")) {
      in_field = true;
      value = line.substr(colon + 1);
    }
  }
  return value;
}

// Whether the server lists the mailbox, asked after a refused SELECT: a mailbox that does not
// exist holds nothing to remove. A NO leaves the connection usable for the question.
Result<bool> mailbox_exists(imap::Client& client, std::string_view mailbox) {
  KALVO_TRY(const std::vector<imap::MailboxEntry> entries, client.list("", mailbox));
  return std::any_of(entries.begin(), entries.end(),
                     [&](const imap::MailboxEntry& entry) { return entry.name == mailbox; });
}

// A folder made in the app becomes its mailbox the first time mail goes there: created when the
// server does not list it yet. So does the archive where the server marks none: not every server
// has one. Every other destination is the server's own.
template <class Link>
Result<void> ensure_destination(Link& link, imap::Client& client, std::string_view folder_id,
                                std::string_view mailbox) {
  if (folder_id == "archive") {
    KALVO_TRY(const records::SystemMailboxes* server, link.system_mailboxes());
    if (server->marks(folder_id))
      return {};
  } else if (!custom_folder(link.account(), folder_id)) {
    return {};
  }
  KALVO_TRY(const bool exists, mailbox_exists(client, mailbox));
  if (exists)
    return {};
  if (auto created = client.create(mailbox); !created)
    return prefixed(fmt::format("Não foi possível criar a pasta {} no IMAP: ", mailbox),
                    created.take_error());
  return {};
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

Error message_missing() {
  return fail(ErrorKind::not_found, kCachedMessageMissing);
}

// UID COPY of one UID of the selected mailbox. An answer without COPYUID (a server without
// UIDPLUS) does not say whether the UID named a message: the mailbox is asked.
Result<void> copy_uid(imap::Client& client, std::uint32_t uid, std::string_view mailbox) {
  auto copied = client.uid_copy(std::span(&uid, 1), mailbox);
  if (!copied)
    return prefixed(fmt::format("Falha ao copiar mensagem para {}: ", mailbox),
                    copied.take_error());
  if (copied->copy_uid)
    return {};
  KALVO_TRY(const bool held, holds_uid(client, uid));
  if (!held)
    return message_missing();
  return {};
}

// A move or a copy of a message followed by its Message-ID: what to look for, where, and where to.
struct Transfer {
  std::string message_id;
  std::string source;
  std::string mailbox;
};

// What can be checked of a transfer before connecting: the Message-ID it looks for.
Result<std::string> prepare_transfer(const records::MailAccount& account,
                                     std::string_view raw_headers, std::string_view folder_id,
                                     std::string_view target_folder_id) {
  KALVO_TRY(std::string message_id, search_message_id(raw_headers));
  KALVO_CHECK(check_mailbox_name(account, folder_id));
  KALVO_CHECK(check_mailbox_name(account, target_folder_id));
  return message_id;
}

// The transfer's message in the selected source mailbox, once its destination exists.
template <class Link>
Result<std::uint32_t> locate_transfer(Link& link, imap::Client& client, const Transfer& transfer,
                                      std::string_view target_folder_id) {
  KALVO_TRY(const std::uint32_t uid, find_one_by_message_id(client, transfer.message_id));
  KALVO_CHECK(ensure_destination(link, client, target_folder_id, transfer.mailbox));
  return uid;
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
Result<void> move_uid(imap::Client& client, const imap::Capabilities& capabilities,
                      std::uint32_t uid, std::string_view mailbox) {
  const std::span<const std::uint32_t> uids(&uid, 1);
  if (capabilities.has("MOVE")) {
    auto moved = client.uid_move(uids, mailbox);
    if (!moved)
      return prefixed(fmt::format("Falha ao mover mensagem para {}: ", mailbox),
                      moved.take_error());
    if (!moved->copy_uid && moved->expunged == 0)
      return message_missing();
    return {};
  }
  KALVO_CHECK(copy_uid(client, uid, mailbox));
  return remove_uids(client, capabilities, uids,
                     "A mensagem foi copiada, mas não pôde ser marcada como removida: ",
                     "Falha ao concluir a movimentação IMAP: ");
}

std::string last_name_part(std::string_view path, char delimiter) {
  const std::size_t cut = path.rfind(delimiter);
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// An operation's own conversation, with the calls of a kept session (AccountImapSession), so that
// each operation is written once for both. Its client exists only while `run_operation` runs.
class Conversation {
public:
  Conversation(const Context& context, const records::MailAccount& account)
      : context_(context), account_(account) {}

  const records::MailAccount& account() const { return account_; }
  Result<imap::Client*> client() { return client_; }
  Result<void> select(std::string_view mailbox) {
    KALVO_CHECK(client_->select(mailbox));
    return {};
  }
  Result<imap::Capabilities> capabilities() { return client_->capability(); }
  // Learnt in this conversation, once, when an operation first needs them.
  Result<const records::SystemMailboxes*> system_mailboxes() {
    if (!system_mailboxes_) {
      KALVO_TRY(records::SystemMailboxes learnt, learn_system_mailboxes(*client_));
      system_mailboxes_ = std::move(learnt);
    }
    return &*system_mailboxes_;
  }

  // As converse: logged in for `steps`, logged out after them.
  template <class T, class Steps> Result<T> run(Steps&& steps) {
    return converse<T>(context_, account_, [&](imap::Client& client) -> Result<T> {
      client_ = &client;
      Result<T> result = steps();
      client_ = nullptr;
      return result;
    });
  }

private:
  const Context& context_;
  const records::MailAccount& account_;
  imap::Client* client_ = nullptr;
  std::optional<records::SystemMailboxes> system_mailboxes_;
};

template <class T, class Steps> Result<T> run_operation(Conversation& link, Steps&& steps) {
  return link.template run<T>(std::forward<Steps>(steps));
}

// Over a kept session no login or LOGOUT of its own; after a failed command the session no
// longer trusts what it has selected.
template <class T, class Steps>
Result<T> run_operation(AccountImapSession& session, Steps&& steps) {
  Result<T> result = steps();
  if (!result)
    session.forget_selection();
  return result;
}

imap::FlagChange flag_change(bool add) {
  return add ? imap::FlagChange::add : imap::FlagChange::remove;
}

enum class TransferKind { copy, move };

// A move asks for the capabilities before its SELECT, since they choose its commands; a copy
// needs none.
template <class Link>
Result<imap::Capabilities> transfer_capabilities(Link& link, TransferKind kind) {
  if (kind == TransferKind::copy)
    return imap::Capabilities{};
  return link.capabilities();
}

Result<void> transfer_uid(imap::Client& client, TransferKind kind,
                          const imap::Capabilities& capabilities, std::uint32_t uid,
                          std::string_view mailbox) {
  if (kind == TransferKind::move)
    return move_uid(client, capabilities, uid, mailbox);
  return copy_uid(client, uid, mailbox);
}

// The operations below run on a Conversation or an AccountImapSession alike.

template <class Link>
Result<void> store_inbox_flag(Link& link, std::string_view message_id, std::string_view flag,
                              bool add) {
  KALVO_TRY(const std::uint32_t uid, message_uid(link.account(), message_id, kInvalidFlagMessage));
  const std::array<std::string, 1> flags{std::string(flag)};
  return run_operation<void>(link, [&]() -> Result<void> {
    KALVO_CHECK(link.select(kInbox));
    KALVO_TRY(imap::Client * client, link.client());
    KALVO_TRY(const bool held, holds_uid(*client, uid));
    if (!held)
      return message_missing();
    return client->uid_store(std::span(&uid, 1), flag_change(add), flags);
  });
}

template <class Link>
Result<void> transfer_inbox_uid(Link& link, TransferKind kind, std::string_view message_id,
                                std::string_view target_folder_id) {
  KALVO_CHECK(check_mailbox_name(link.account(), target_folder_id));
  KALVO_TRY(const std::uint32_t uid,
            message_uid(link.account(), message_id,
                        kind == TransferKind::move ? kInvalidMoveMessage : kInvalidCopyMessage));
  return run_operation<void>(link, [&]() -> Result<void> {
    KALVO_TRY(const std::string mailbox, mailbox_in(link, target_folder_id));
    KALVO_TRY(const imap::Capabilities capabilities, transfer_capabilities(link, kind));
    KALVO_CHECK(link.select(kInbox));
    KALVO_TRY(imap::Client * client, link.client());
    KALVO_CHECK(ensure_destination(link, *client, target_folder_id, mailbox));
    return transfer_uid(*client, kind, capabilities, uid, mailbox);
  });
}

template <class Link>
Result<void> transfer_by_message_id(Link& link, TransferKind kind, std::string_view raw_headers,
                                    std::string_view folder_id, std::string_view target_folder_id) {
  KALVO_TRY(std::string message_id,
            prepare_transfer(link.account(), raw_headers, folder_id, target_folder_id));
  return run_operation<void>(link, [&]() -> Result<void> {
    KALVO_TRY(std::string source, mailbox_in(link, folder_id));
    KALVO_TRY(std::string mailbox, mailbox_in(link, target_folder_id));
    const Transfer transfer{std::move(message_id), std::move(source), std::move(mailbox)};
    KALVO_TRY(const imap::Capabilities capabilities, transfer_capabilities(link, kind));
    KALVO_CHECK(link.select(transfer.source));
    KALVO_TRY(imap::Client * client, link.client());
    KALVO_TRY(const std::uint32_t uid, locate_transfer(link, *client, transfer, target_folder_id));
    return transfer_uid(*client, kind, capabilities, uid, transfer.mailbox);
  });
}

template <class Link>
Result<void> store_flag_found_by_message_id(Link& link, std::string_view raw_headers,
                                            std::string_view folder_id, std::string_view flag,
                                            bool add) {
  KALVO_TRY(const std::string message_id, search_message_id(raw_headers));
  KALVO_CHECK(check_mailbox_name(link.account(), folder_id));
  const std::array<std::string, 1> flags{std::string(flag)};
  return run_operation<void>(link, [&]() -> Result<void> {
    KALVO_TRY(const std::string mailbox, mailbox_in(link, folder_id));
    KALVO_CHECK(link.select(mailbox));
    KALVO_TRY(imap::Client * client, link.client());
    KALVO_TRY(const std::uint32_t uid, find_one_by_message_id(*client, message_id));
    if (auto stored = client->uid_store(std::span(&uid, 1), flag_change(add), flags); !stored)
      return prefixed("Não foi possível atualizar a leitura no IMAP: ", stored.take_error());
    return {};
  });
}

template <class Link>
Result<void> store_category(Link& link, std::string_view raw_headers, std::string_view folder_id,
                            std::string_view category) {
  const std::string keyword = sanitize_imap_keyword(category);
  if (keyword.empty())
    return fail(ErrorKind::invalid_input,
                "A categoria não possui caracteres compatíveis com o IMAP.");
  return store_flag_found_by_message_id(link, raw_headers, folder_id, "Kalvo_" + keyword, true);
}

} // namespace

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

std::string_view bare_message_id(std::string_view value) {
  value = common::trim(value);
  if (value.starts_with('<') && value.ends_with('>') && value.size() >= 2)
    value = common::trim(value.substr(1, value.size() - 2));
  return value;
}

bool same_message_id(std::string_view a, std::string_view b) {
  a = bare_message_id(a);
  b = bare_message_id(b);
  const std::size_t at_a = a.rfind('@');
  const std::size_t at_b = b.rfind('@');
  if (at_a == std::string_view::npos || at_b == std::string_view::npos)
    return a == b;
  // A domain is a host name, in which letter case never counts; the local part is the sender's.
  return a.substr(0, at_a) == b.substr(0, at_b) &&
         common::ascii_iequals(a.substr(at_a), b.substr(at_b));
}

bool has_searchable_message_id(std::string_view raw_headers) {
  return search_message_id(raw_headers).ok();
}

std::string searchable_message_id(std::string_view raw_headers) {
  auto value = search_message_id(raw_headers);
  return value ? std::move(*value) : std::string();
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

std::string sanitize_imap_keyword(std::string_view category) {
  const std::string_view text = common::trim(category);
  std::string keyword;
  keyword.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = common::decode_utf8(text, pos);
    const bool kept =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    keyword += kept ? static_cast<char>(c) : '_';
  }
  const std::size_t first = keyword.find_first_not_of('_');
  if (first == std::string::npos)
    return {};
  return keyword.substr(first, keyword.find_last_not_of('_') - first + 1);
}

std::string mailbox_of_folder(const records::MailAccount& account, std::string_view folder_id,
                              const records::SystemMailboxes& server) {
  if (const records::MailFolder* folder = custom_folder(account, folder_id);
      folder && !common::is_blank(folder->name))
    return records::custom_folder_mailbox(folder->name, server);
  return map_folder_to_mailbox(folder_id, server);
}

namespace {

// Where the cached message lies in the selected mailbox of `folder_id`: its INBOX UID while the
// cache shows it in the inbox and INBOX still holds that UID, else its first exact copy found by
// Message-ID. Not found when neither names a message, so that no command acts on nothing.
Result<std::uint32_t> locate_cached_message(imap::Client& client,
                                            const records::MailAccount& account,
                                            const records::CachedMessage& message,
                                            std::string_view folder_id) {
  if (folder_id == "inbox") {
    if (const auto uid = parse_imap_uid(account.id, message.id)) {
      KALVO_TRY(const bool held, holds_uid(client, *uid));
      if (held)
        return *uid;
    }
  }
  auto message_id = search_message_id(message.rawHeaders);
  if (!message_id)
    return message_missing();
  KALVO_TRY(const std::vector<std::uint32_t> found, find_by_message_id(client, *message_id));
  if (found.empty())
    return message_missing();
  return found.front();
}

// Checked before connecting: in the inbox the id must carry a UID; elsewhere only the Message-ID
// can find the message, so mail without a usable one is refused with that text rather than
// answered as not found.
Result<void> check_locatable(const records::MailAccount& account,
                             const records::CachedMessage& message, std::string_view folder_id,
                             const char* invalid_uid) {
  if (folder_id == "inbox") {
    KALVO_CHECK(message_uid(account, message.id, invalid_uid));
    return {};
  }
  KALVO_CHECK(search_message_id(message.rawHeaders));
  return {};
}

} // namespace

Result<void> set_cached_message_flag(const Context& context, const records::MailAccount& account,
                                     const records::CachedMessage& message,
                                     std::string_view folder_id, std::string_view flag, bool add) {
  KALVO_CHECK(check_locatable(account, message, folder_id, kInvalidFlagMessage));
  KALVO_CHECK(check_mailbox_name(account, folder_id));
  const std::array<std::string, 1> flags{std::string(flag)};
  Conversation link(context, account);
  return link.run<void>([&]() -> Result<void> {
    KALVO_TRY(const std::string mailbox, mailbox_in(link, folder_id));
    KALVO_TRY(imap::Client * opened, link.client());
    imap::Client& client = *opened;
    KALVO_CHECK(client.select(mailbox));
    KALVO_TRY(const std::uint32_t uid, locate_cached_message(client, account, message, folder_id));
    return client.uid_store(std::span(&uid, 1), flag_change(add), flags);
  });
}

Result<std::optional<std::uint32_t>> move_cached_message(const Context& context,
                                                         const records::MailAccount& account,
                                                         const records::CachedMessage& message,
                                                         std::string_view folder_id,
                                                         std::string_view target_folder_id) {
  using Moved = std::optional<std::uint32_t>;
  KALVO_CHECK(check_mailbox_name(account, folder_id));
  KALVO_CHECK(check_mailbox_name(account, target_folder_id));
  KALVO_CHECK(check_locatable(account, message, folder_id, kInvalidMoveMessage));
  Conversation link(context, account);
  return link.run<Moved>([&]() -> Result<Moved> {
    KALVO_TRY(const std::string source, mailbox_in(link, folder_id));
    KALVO_TRY(const std::string mailbox, mailbox_in(link, target_folder_id));
    KALVO_TRY(imap::Client * opened, link.client());
    imap::Client& client = *opened;
    KALVO_TRY(const imap::Capabilities capabilities, client.capability());
    KALVO_CHECK(client.select(source));
    KALVO_TRY(const std::uint32_t uid, locate_cached_message(client, account, message, folder_id));
    KALVO_CHECK(ensure_destination(link, client, target_folder_id, mailbox));
    KALVO_CHECK(move_uid(client, capabilities, uid, mailbox));
    const auto message_id = search_message_id(message.rawHeaders);
    if (target_folder_id != "inbox" || !message_id)
      return Moved{};
    KALVO_CHECK(client.select(mailbox));
    KALVO_TRY(const std::vector<std::uint32_t> found, find_by_message_id(client, *message_id));
    return found.empty() ? Moved{} : Moved{found.back()};
  });
}

Result<void> set_imap_flag(const Context& context, const records::MailAccount& account,
                           std::string_view message_id, std::string_view flag, bool add) {
  Conversation link(context, account);
  return store_inbox_flag(link, message_id, flag, add);
}

Result<void> copy_imap_message(const Context& context, const records::MailAccount& account,
                               std::string_view message_id, std::string_view target_folder_id) {
  Conversation link(context, account);
  return transfer_inbox_uid(link, TransferKind::copy, message_id, target_folder_id);
}

Result<bool> move_imap_message(const Context& context, const records::MailAccount& account,
                               std::string_view message_id, std::string_view target_folder_id) {
  Conversation link(context, account);
  KALVO_CHECK(transfer_inbox_uid(link, TransferKind::move, message_id, target_folder_id));
  return true;
}

Result<void> move_imap_message_by_message_id(const Context& context,
                                             const records::MailAccount& account,
                                             std::string_view raw_headers,
                                             std::string_view folder_id,
                                             std::string_view target_folder_id) {
  Conversation link(context, account);
  return transfer_by_message_id(link, TransferKind::move, raw_headers, folder_id, target_folder_id);
}

Result<void> copy_imap_message_by_message_id(const Context& context,
                                             const records::MailAccount& account,
                                             std::string_view raw_headers,
                                             std::string_view folder_id,
                                             std::string_view target_folder_id) {
  Conversation link(context, account);
  return transfer_by_message_id(link, TransferKind::copy, raw_headers, folder_id, target_folder_id);
}

Result<std::size_t> expunge_imap_messages_by_message_id(const Context& context,
                                                        const records::MailAccount& account,
                                                        std::span<const std::string> raw_headers,
                                                        std::string_view folder_id) {
  std::vector<std::string> message_ids;
  for (const std::string& headers : raw_headers) {
    if (auto id = search_message_id(headers))
      message_ids.push_back(std::move(*id));
  }
  if (message_ids.empty())
    return std::size_t{0};
  KALVO_CHECK(check_mailbox_name(account, folder_id));
  Conversation link(context, account);
  return link.run<std::size_t>([&]() -> Result<std::size_t> {
    KALVO_TRY(const std::string mailbox, mailbox_in(link, folder_id));
    KALVO_TRY(imap::Client * opened, link.client());
    imap::Client& client = *opened;
    KALVO_TRY(const imap::Capabilities capabilities, client.capability());
    if (auto selected = client.select(mailbox); !selected) {
      if (!client.is_open())
        return selected.take_error();
      KALVO_TRY(const bool exists, mailbox_exists(client, mailbox));
      if (!exists)
        return std::size_t{0};
      return selected.take_error();
    }
    std::vector<std::uint32_t> uids;
    for (const std::string& message_id : message_ids) {
      auto found = find_by_message_id(client, message_id);
      if (!found)
        return prefixed("Não foi possível localizar a mensagem na Lixeira do IMAP: ",
                        found.take_error());
      uids.insert(uids.end(), found->begin(), found->end());
    }
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    if (uids.empty())
      return std::size_t{0};
    KALVO_CHECK(remove_uids(client, capabilities, uids,
                            "Não foi possível marcar a mensagem como removida no IMAP: ",
                            "Falha ao remover a mensagem do IMAP: "));
    return uids.size();
  });
}

Result<void> apply_imap_category(const Context& context, const records::MailAccount& account,
                                 const records::CachedMessage& message, std::string_view folder_id,
                                 std::string_view category) {
  Conversation link(context, account);
  return store_category(link, message.rawHeaders, folder_id, category);
}

Result<void> store_flag_by_message_id(const Context& context, const records::MailAccount& account,
                                      std::string_view raw_headers, std::string_view folder_id,
                                      std::string_view flag, bool add) {
  Conversation link(context, account);
  return store_flag_found_by_message_id(link, raw_headers, folder_id, flag, add);
}

Result<records::ImapFolderListing> list_imap_folder_listing(const Context& context,
                                                            const records::MailAccount& account) {
  using Listing = records::ImapFolderListing;
  KALVO_TRY(
      Listing listing,
      converse<Listing>(
          context, account,
          [&](imap::Client& client) -> Result<Listing> {
            auto entries = client.list("", "*", system_mailbox_list_options(client));
            if (!entries)
              return prefixed("Não foi possível listar as pastas IMAP: ", entries.take_error());
            Listing listed{.folders = {}, .system = marked_system_mailboxes(*entries)};
            listed.folders.reserve(entries->size());
            for (imap::MailboxEntry& entry : *entries) {
              // The UTF-8 name, which SELECT and COPY encode again.
              listed.folders.push_back({
                  .accountId = account.id,
                  .folderId = entry.name,
                  .remoteId = entry.name,
                  .name = last_name_part(entry.name, entry.delimiter.value_or(kDefaultDelimiter)),
                  .path = entry.name,
                  .provider = account.provider,
                  .kind = "imap",
              });
            }
            return listed;
          },
          FailedLogout::fails));
  std::stable_sort(
      listing.folders.begin(), listing.folders.end(),
      [](const auto& a, const auto& b) { return common::compare_folder_options(a.path, b.path); });
  return listing;
}

Result<std::vector<records::RuleFolderOption>>
list_imap_folders(const Context& context, const records::MailAccount& account) {
  KALVO_TRY(records::ImapFolderListing listing, list_imap_folder_listing(context, account));
  return std::move(listing.folders);
}

Result<void> set_imap_flag(AccountImapSession& session, std::string_view message_id,
                           std::string_view flag, bool add) {
  return store_inbox_flag(session, message_id, flag, add);
}

Result<void> copy_imap_message(AccountImapSession& session, std::string_view message_id,
                               std::string_view target_folder_id) {
  return transfer_inbox_uid(session, TransferKind::copy, message_id, target_folder_id);
}

Result<bool> move_imap_message(AccountImapSession& session, std::string_view message_id,
                               std::string_view target_folder_id) {
  KALVO_CHECK(transfer_inbox_uid(session, TransferKind::move, message_id, target_folder_id));
  return true;
}

Result<void> move_imap_message_by_message_id(AccountImapSession& session,
                                             std::string_view raw_headers,
                                             std::string_view folder_id,
                                             std::string_view target_folder_id) {
  return transfer_by_message_id(session, TransferKind::move, raw_headers, folder_id,
                                target_folder_id);
}

Result<void> copy_imap_message_by_message_id(AccountImapSession& session,
                                             std::string_view raw_headers,
                                             std::string_view folder_id,
                                             std::string_view target_folder_id) {
  return transfer_by_message_id(session, TransferKind::copy, raw_headers, folder_id,
                                target_folder_id);
}

Result<void> apply_imap_category(AccountImapSession& session, const records::CachedMessage& message,
                                 std::string_view folder_id, std::string_view category) {
  return store_category(session, message.rawHeaders, folder_id, category);
}

Result<void> store_flag_by_message_id(AccountImapSession& session, std::string_view raw_headers,
                                      std::string_view folder_id, std::string_view flag, bool add) {
  return store_flag_found_by_message_id(session, raw_headers, folder_id, flag, add);
}

} // namespace kalvo::sync
