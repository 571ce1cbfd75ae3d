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

namespace kalvo::sync {
namespace {

constexpr std::string_view kInbox = "INBOX";
// The delimiter of a mailbox whose server gave none (NIL).
constexpr char kDefaultDelimiter = '/';

constexpr const char* kMissingMessageId =
    "O Message-ID não está disponível para localizar a mensagem movida no IMAP.";

Error prefixed(std::string_view prefix, Error error) {
  return Error{fmt::format("{}{}", prefix, error.text), error.kind};
}

// The mailbox behind a folder id, refused before connecting when no mailbox can carry that name
// (a line break or a NUL: the client's own text).
Result<std::string> target_mailbox(std::string_view folder_id) {
  std::string mailbox = map_folder_to_mailbox(folder_id);
  KALVO_CHECK(imap::encode_mailbox_name(mailbox));
  return mailbox;
}

Result<std::uint32_t> message_uid(const records::MailAccount& account, std::string_view message_id,
                                  const char* invalid_text) {
  const auto uid = parse_imap_uid(account.id, message_id);
  if (!uid)
    return fail(ErrorKind::invalid_input, invalid_text);
  return *uid;
}

// One conversation: logs in, runs `steps` and logs out. A failed step drops the connection
// without LOGOUT, and a failed LOGOUT fails the whole, whatever the steps changed.
template <class T, class Steps>
Result<T> converse(const Context& context, const records::MailAccount& account, Steps&& steps) {
  KALVO_TRY(imap::Client client, open_imap_session(context, account));
  Result<T> result = steps(client);
  if (!result) {
    client.close();
    return result;
  }
  KALVO_CHECK(client.logout());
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

// The first exact copy of the message in the selected mailbox.
Result<std::uint32_t> find_one_by_message_id(imap::Client& client, std::string_view message_id) {
  auto found = find_by_message_id(client, message_id);
  if (!found)
    return prefixed("Não foi possível localizar a mensagem movida no IMAP: ", found.take_error());
  if (found->empty())
    return fail(ErrorKind::not_found, "A mensagem movida não foi localizada na pasta de destino.");
  return found->front();
}

// UID COPY of one UID of the selected mailbox.
Result<void> copy_uid(imap::Client& client, std::uint32_t uid, std::string_view mailbox) {
  if (auto copied = client.uid_copy(std::span(&uid, 1), mailbox); !copied)
    return prefixed(fmt::format("Falha ao copiar mensagem para {}: ", mailbox),
                    copied.take_error());
  return {};
}

// UID MOVE of one UID of the selected mailbox, or its COPY + \Deleted (+ UID EXPUNGE) fallback.
Result<void> move_uid(imap::Client& client, const imap::Capabilities& capabilities,
                      std::uint32_t uid, std::string_view mailbox) {
  const std::span<const std::uint32_t> uids(&uid, 1);
  if (capabilities.has("MOVE")) {
    if (auto moved = client.uid_move(uids, mailbox); !moved)
      return prefixed(fmt::format("Falha ao mover mensagem para {}: ", mailbox),
                      moved.take_error());
    return {};
  }
  if (auto copied = client.uid_copy(uids, mailbox); !copied)
    return prefixed(fmt::format("Falha ao copiar mensagem para {}: ", mailbox),
                    copied.take_error());
  const std::array<std::string, 1> deleted{"\\Deleted"};
  if (auto marked = client.uid_store(uids, imap::FlagChange::add, deleted); !marked)
    return prefixed("A mensagem foi copiada, mas não pôde ser marcada como removida: ",
                    marked.take_error());
  if (capabilities.has("UIDPLUS")) {
    if (auto expunged = client.uid_expunge(uids); !expunged)
      return prefixed("Falha ao concluir a movimentação IMAP: ", expunged.take_error());
  }
  return {};
}

std::string last_name_part(std::string_view path, char delimiter) {
  const std::size_t cut = path.rfind(delimiter);
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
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

Result<void> set_imap_flag(const Context& context, const records::MailAccount& account,
                           std::string_view message_id, std::string_view flag, bool add) {
  KALVO_TRY(const std::uint32_t uid,
            message_uid(account, message_id, "Mensagem IMAP inválida para alterar o sinalizador."));
  const std::array<std::string, 1> flags{std::string(flag)};
  return converse<void>(context, account, [&](imap::Client& client) -> Result<void> {
    KALVO_CHECK(client.select(kInbox));
    return client.uid_store(std::span(&uid, 1),
                            add ? imap::FlagChange::add : imap::FlagChange::remove, flags);
  });
}

Result<void> copy_imap_message(const Context& context, const records::MailAccount& account,
                               std::string_view message_id, std::string_view target_folder_id) {
  KALVO_TRY(const std::string mailbox, target_mailbox(target_folder_id));
  KALVO_TRY(const std::uint32_t uid,
            message_uid(account, message_id, "Mensagem IMAP inválida para copiar."));
  return converse<void>(context, account, [&](imap::Client& client) -> Result<void> {
    KALVO_CHECK(client.select(kInbox));
    return copy_uid(client, uid, mailbox);
  });
}

Result<bool> move_imap_message(const Context& context, const records::MailAccount& account,
                               std::string_view message_id, std::string_view target_folder_id) {
  KALVO_TRY(const std::string mailbox, target_mailbox(target_folder_id));
  KALVO_TRY(const std::uint32_t uid,
            message_uid(account, message_id, "Mensagem IMAP inválida para mover."));
  return converse<bool>(context, account, [&](imap::Client& client) -> Result<bool> {
    KALVO_TRY(const imap::Capabilities capabilities, client.capability());
    KALVO_CHECK(client.select(kInbox));
    KALVO_CHECK(move_uid(client, capabilities, uid, mailbox));
    return true;
  });
}

Result<void> move_imap_message_by_message_id(const Context& context,
                                             const records::MailAccount& account,
                                             std::string_view raw_headers,
                                             std::string_view folder_id,
                                             std::string_view target_folder_id) {
  KALVO_TRY(const std::string message_id, search_message_id(raw_headers));
  KALVO_TRY(const std::string source, target_mailbox(folder_id));
  KALVO_TRY(const std::string mailbox, target_mailbox(target_folder_id));
  return converse<void>(context, account, [&](imap::Client& client) -> Result<void> {
    KALVO_TRY(const imap::Capabilities capabilities, client.capability());
    KALVO_CHECK(client.select(source));
    KALVO_TRY(const std::uint32_t uid, find_one_by_message_id(client, message_id));
    return move_uid(client, capabilities, uid, mailbox);
  });
}

Result<void> copy_imap_message_by_message_id(const Context& context,
                                             const records::MailAccount& account,
                                             std::string_view raw_headers,
                                             std::string_view folder_id,
                                             std::string_view target_folder_id) {
  KALVO_TRY(const std::string message_id, search_message_id(raw_headers));
  KALVO_TRY(const std::string source, target_mailbox(folder_id));
  KALVO_TRY(const std::string mailbox, target_mailbox(target_folder_id));
  return converse<void>(context, account, [&](imap::Client& client) -> Result<void> {
    KALVO_CHECK(client.select(source));
    KALVO_TRY(const std::uint32_t uid, find_one_by_message_id(client, message_id));
    return copy_uid(client, uid, mailbox);
  });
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
  KALVO_TRY(const std::string mailbox, target_mailbox(folder_id));
  return converse<std::size_t>(context, account, [&](imap::Client& client) -> Result<std::size_t> {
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
    const std::array<std::string, 1> deleted{"\\Deleted"};
    if (auto marked = client.uid_store(uids, imap::FlagChange::add, deleted); !marked)
      return prefixed("Não foi possível marcar a mensagem como removida no IMAP: ",
                      marked.take_error());
    if (capabilities.has("UIDPLUS")) {
      if (auto expunged = client.uid_expunge(uids); !expunged)
        return prefixed("Falha ao remover a mensagem do IMAP: ", expunged.take_error());
    }
    return uids.size();
  });
}

Result<void> apply_imap_category(const Context& context, const records::MailAccount& account,
                                 const records::CachedMessage& message, std::string_view folder_id,
                                 std::string_view category) {
  const std::string keyword = sanitize_imap_keyword(category);
  if (keyword.empty())
    return fail(ErrorKind::invalid_input,
                "A categoria não possui caracteres compatíveis com o IMAP.");
  return store_flag_by_message_id(context, account, message.rawHeaders, folder_id,
                                  "Kalvo_" + keyword, true);
}

Result<void> store_flag_by_message_id(const Context& context, const records::MailAccount& account,
                                      std::string_view raw_headers, std::string_view folder_id,
                                      std::string_view flag, bool add) {
  KALVO_TRY(const std::string message_id, search_message_id(raw_headers));
  KALVO_TRY(const std::string mailbox, target_mailbox(folder_id));
  const std::array<std::string, 1> flags{std::string(flag)};
  return converse<void>(context, account, [&](imap::Client& client) -> Result<void> {
    KALVO_CHECK(client.select(mailbox));
    KALVO_TRY(const std::uint32_t uid, find_one_by_message_id(client, message_id));
    if (auto stored = client.uid_store(
            std::span(&uid, 1), add ? imap::FlagChange::add : imap::FlagChange::remove, flags);
        !stored)
      return prefixed("Não foi possível atualizar a leitura no IMAP: ", stored.take_error());
    return {};
  });
}

Result<std::vector<records::RuleFolderOption>>
list_imap_folders(const Context& context, const records::MailAccount& account) {
  using Options = std::vector<records::RuleFolderOption>;
  KALVO_TRY(Options options,
            converse<Options>(context, account, [&](imap::Client& client) -> Result<Options> {
              auto entries = client.list("", "*");
              if (!entries)
                return prefixed("Não foi possível listar as pastas IMAP: ", entries.take_error());
              Options listed;
              listed.reserve(entries->size());
              for (imap::MailboxEntry& entry : *entries) {
                // The UTF-8 name, which SELECT and COPY encode again.
                listed.push_back({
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
            }));
  std::stable_sort(options.begin(), options.end(), [](const auto& a, const auto& b) {
    return common::compare_folder_options(a.path, b.path);
  });
  return options;
}

} // namespace kalvo::sync
