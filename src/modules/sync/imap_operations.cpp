/*
 * Changes mail on an IMAP server: it sets flags and keywords, moves, copies and expunges messages,
 * and lists folders. Operations that come in two forms are templates over a link, which is either
 * a conversation opened for one operation or a session kept between them, so their public
 * overloads just build or pass the link. Control runs from argument checks to mapping folder ids
 * to mailbox names, then a SELECT, a lookup of the message's UID, and the command on that UID. The
 * order matters because a UID has meaning only in its own mailbox. Errors travel up as Result: a
 * conversation of its own then drops its connection, and a session forgets its selection.
 */
#include "modules/sync/imap_operations.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "common/folder_order.h"
#include "common/text.h"
#include "modules/sync/cached_message_locator.h"

namespace kalvo::sync {
namespace {

using detail::message_missing;
using detail::prefixed;

// Selected as it stands, with no folder id to map, by the operations that receive a bare UID.
constexpr std::string_view kInboxMailbox = "INBOX";
// The delimiter of a mailbox whose server gave none (NIL).
constexpr char kDefaultDelimiter = '/';

// These texts answer a message id that yields no UID for the account. The caller passes the one
// that fits its operation.
constexpr const char* kInvalidFlagMessage = "Mensagem IMAP inválida para alterar o sinalizador.";
constexpr const char* kInvalidMoveMessage = "Mensagem IMAP inválida para mover.";
constexpr const char* kInvalidCopyMessage = "Mensagem IMAP inválida para copiar.";

// The system mailboxes a folder id's mailbox is mapped with in a conversation or a session: the
// server's, asked for only when the folder's mailbox depends on them; else the fixed names.
template <class Link>
Result<const records::SystemMailboxes*> system_mailboxes_for(Link& link,
                                                             std::string_view folder_id) {
  // Built once and shared, so the address handed out stays valid after the call returns; callers
  // get a pointer, not a copy.
  static const records::SystemMailboxes fixed;
  if (!depends_on_system_mailboxes(link.account(), folder_id))
    return &fixed;
  // With an OwnConversation this points into the link itself and must not outlive it. A failure to
  // learn the mailboxes goes to the caller, which then has no mailbox name to work with.
  return link.system_mailboxes();
}

// The mailbox of a folder id in a conversation or a session.
template <class Link> Result<std::string> mailbox_in(Link& link, std::string_view folder_id) {
  // May send commands when the folder depends on the system mailboxes, so the operations call it
  // inside their steps, and before the SELECT.
  KALVO_TRY(const records::SystemMailboxes* server, system_mailboxes_for(link, folder_id));
  return mailbox_of_folder(link.account(), folder_id, *server);
}

// Reads the UID out of the cache's message id with the account's id, without asking the server. An
// id that does not parse becomes invalid_input with the caller's text.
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
  // When this fails the steps do not run, so a failed login means that no command of the operation
  // was sent.
  KALVO_TRY(imap::Client client, open_imap_session(context, account));
  Result<T> result = steps(client);
  if (!result) {
    // The caller gets the error of the step itself. Closing directly also suits a step that failed
    // because the connection broke, where a LOGOUT could not be answered.
    client.close();
    return result;
  }
  auto logout = client.logout();
  // The steps have succeeded by now. A STORE answered OK and followed by a broken LOGOUT still
  // counts as success, while list_imap_folder_listing, which passes `fails`, answers the LOGOUT's
  // error instead of its listing.
  if (!logout && failed_logout == FailedLogout::fails)
    return logout.take_error();
  return result;
}

// ensure_destination with the destination server's system mailboxes, when it needs them.
template <class Link>
Result<void> ensure_destination_in(Link& link, imap::Client& client, std::string_view folder_id,
                                   std::string_view mailbox) {
  // Takes the same source of system mailboxes as mailbox_in, so the folder is judged by the names
  // it was mapped with. In an OwnConversation that has already learnt them, this sends nothing
  // more.
  KALVO_TRY(const records::SystemMailboxes* server, system_mailboxes_for(link, folder_id));
  return ensure_destination(client, link.account(), folder_id, mailbox, *server);
}

// A move or a copy of a message followed by its Message-ID: what to look for, where, and where to.
struct Transfer {
  std::string message_id;
  // `source` and `mailbox` are names already mapped for the server, not folder ids: the first is
  // selected, the second is given to the move or copy.
  std::string source;
  std::string mailbox;
};

// What can be checked of a transfer before connecting: the Message-ID it looks for.
Result<std::string> prepare_transfer(const records::MailAccount& account,
                                     std::string_view raw_headers, std::string_view folder_id,
                                     std::string_view target_folder_id) {
  // Called before run_operation, so headers without a usable Message-ID, or a refused folder name,
  // end the transfer before a login and without making a session forget its selection.
  KALVO_TRY(std::string message_id, search_message_id(raw_headers));
  KALVO_CHECK(check_mailbox_name(account, folder_id));
  KALVO_CHECK(check_mailbox_name(account, target_folder_id));
  return message_id;
}

// Which exact copy of a Message-ID an operation takes: with no cached message, the first
// (find_one_by_message_id); with one, the copy that is that message, as the commands find it.
struct CopyChoice {
  // Borrowed: the caller's message must live until the operation ends. Null means that only raw
  // headers were given, and `place` is then not read.
  const records::CachedMessage* message = nullptr;
  Destination place;
};

// The cached message's copy of `message_id` in the selected mailbox: at its kept place while that
// holds (place_holds), else the copy its header block tells apart (find_cached_copy); none when
// neither names it. A failed lookup fails behind `failure`; the refusal of copies nothing tells
// apart passes unchanged.
Result<std::optional<std::uint32_t>>
find_cached_copy_at(imap::Client& client, std::string_view message_id, std::string_view raw_headers,
                    const Destination& place, std::string_view failure) {
  using Found = std::optional<std::uint32_t>;
  // The answer has three cases. For a kept UID of 57, true takes 57 at once, false ends the lookup
  // with nothing found and no search, and an empty answer means the place decides nothing, so the
  // headers are searched below.
  auto held = place_holds(client, place, message_id);
  if (!held)
    return prefixed(failure, held.take_error());
  if (*held)
    return **held ? Found{place->uid} : Found{};
  auto found = find_cached_copy(client, message_id, raw_headers);
  // The refusal of copies that cannot be told apart is recognised by its kind, invalid_input. It
  // must keep that kind, or it would reach the user behind the text of a failed lookup.
  if (!found && found.error_kind() != ErrorKind::invalid_input)
    return prefixed(failure, found.take_error());
  return found;
}

// The chosen copy of `message_id` in the selected mailbox.
Result<std::uint32_t> find_chosen_copy(imap::Client& client, std::string_view message_id,
                                       const CopyChoice& choice) {
  if (!choice.message)
    return find_one_by_message_id(client, message_id);
  KALVO_TRY(const std::optional<std::uint32_t> uid,
            find_cached_copy_at(client, message_id, choice.message->rawHeaders, choice.place,
                                "Não foi possível localizar a mensagem movida no IMAP: "));
  // An empty answer is a lookup that worked and found nothing. It becomes not_found here, the kind
  // that transfer_by_message_id tests to give a move its missing-message answer.
  if (!uid)
    return fail(ErrorKind::not_found, "A mensagem movida não foi localizada na pasta de destino.");
  return *uid;
}

// The transfer's message in the selected source mailbox, once its destination exists.
template <class Link>
Result<std::uint32_t> locate_transfer(Link& link, imap::Client& client, const Transfer& transfer,
                                      std::string_view target_folder_id, const CopyChoice& choice) {
  // The lookup comes before the destination is ensured, so a message that is not found leaves the
  // destination alone.
  KALVO_TRY(const std::uint32_t uid, find_chosen_copy(client, transfer.message_id, choice));
  KALVO_CHECK(ensure_destination_in(link, client, target_folder_id, transfer.mailbox));
  return uid;
}

// With '/' as delimiter, "Clientes/2024/Notas" gives "Notas". A path without the delimiter comes
// back whole, and one that ends with it gives an empty name.
std::string last_name_part(std::string_view path, char delimiter) {
  const std::size_t cut = path.rfind(delimiter);
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// An operation's own conversation, with the calls of a kept session (AccountImapSession), so that
// each operation is written once for both. Its client exists only while `run_operation` runs.
class OwnConversation {
public:
  // Building the link connects to nothing; the login happens in run(). That is why the shared
  // operations can check their arguments on a link that is not yet open.
  OwnConversation(const Context& context, const records::MailAccount& account)
      : context_(context), account_(account) {}

  const records::MailAccount& account() const { return account_; }
  // Cannot fail here, but returns a Result so that the shared operations treat both kinds of link
  // alike. Outside run() the pointer is null, so it has to be taken inside the steps, and the
  // calls below work only there too.
  Result<imap::Client*> client() { return client_; }
  Result<void> select(std::string_view mailbox) {
    KALVO_CHECK(client_->select(mailbox));
    return {};
  }
  Result<imap::Capabilities> capabilities() { return client_->capability(); }
  // Learnt in this conversation, once, when an operation first needs them.
  Result<const records::SystemMailboxes*> system_mailboxes() {
    // A failed attempt leaves the member empty, so a later call would ask the server again; after
    // a success the stored answer is reused.
    if (!system_mailboxes_) {
      KALVO_TRY(records::SystemMailboxes learnt, learn_system_mailboxes(*client_));
      system_mailboxes_ = std::move(learnt);
    }
    return &*system_mailboxes_;
  }

  // As converse: logged in for `steps`, logged out after them.
  template <class T, class Steps> Result<T> run(Steps&& steps) {
    // The default for a failed LOGOUT is kept, so it is ignored for whatever runs through an
    // OwnConversation.
    return converse<T>(context_, account_, [&](imap::Client& client) -> Result<T> {
      client_ = &client;
      Result<T> result = steps();
      // Cleared after success and failure alike, because the client belongs to converse and is
      // gone when this conversation ends.
      client_ = nullptr;
      return result;
    });
  }

private:
  // Both are references, so the context and the account must outlive the link. The public
  // functions meet this by keeping the link in a local variable.
  const Context& context_;
  const records::MailAccount& account_;
  imap::Client* client_ = nullptr;
  // Filled once and not replaced, so the pointers given out by system_mailboxes() stay valid as
  // long as the link does.
  std::optional<records::SystemMailboxes> system_mailboxes_;
};

// Gives run() the same call shape as the session's overload below, so the type of the link alone
// decides whether the steps get a login of their own. The caller must name T, which the arguments
// do not determine.
template <class T, class Steps> Result<T> run_operation(OwnConversation& link, Steps&& steps) {
  return link.template run<T>(std::forward<Steps>(steps));
}

// Over a kept session no login or LOGOUT of its own; after a failed command the session no
// longer trusts what it has selected.
template <class T, class Steps>
Result<T> run_operation(AccountImapSession& session, Steps&& steps) {
  Result<T> result = steps();
  // If the session still believed in an old selection, a later operation could use UIDs in the
  // wrong mailbox. This applies to any failed step, even one where the server answered well but
  // the message was missing; the cost is selecting again.
  if (!result)
    session.forget_selection();
  return result;
}

imap::FlagChange flag_change(bool add) {
  return add ? imap::FlagChange::add : imap::FlagChange::remove;
}

// Chooses the command, the text for an invalid id, and whether capabilities are asked for, so that
// moves and copies share one path.
enum class TransferKind { copy, move };

// A move asks for the capabilities before its SELECT, since they choose its commands; a copy
// needs none.
template <class Link>
Result<imap::Capabilities> transfer_capabilities(Link& link, TransferKind kind) {
  // The empty set is not read afterwards: transfer_uid leaves capabilities aside for a copy. A new
  // kind that depends on them must not take this branch.
  if (kind == TransferKind::copy)
    return imap::Capabilities{};
  return link.capabilities();
}

// Needs the source mailbox selected, since `uid` is a number of that mailbox. The answer is what
// move_uid or copy_uid reports about the destination, which the wrappers returning void or bool
// drop.
Result<Destination> transfer_uid(imap::Client& client, TransferKind kind,
                                 const imap::Capabilities& capabilities, std::uint32_t uid,
                                 std::string_view mailbox) {
  if (kind == TransferKind::move)
    return move_uid(client, capabilities, uid, mailbox);
  return copy_uid(client, uid, mailbox);
}

// The operations below run on an OwnConversation or an AccountImapSession alike.

template <class Link>
Result<void> store_inbox_flag(Link& link, std::string_view message_id, std::string_view flag,
                              bool add) {
  // Parsed outside run_operation, so a bad id opens no conversation and costs a session nothing.
  KALVO_TRY(const std::uint32_t uid, message_uid(link.account(), message_id, kInvalidFlagMessage));
  // uid_store takes a list, so the one flag is copied into an array that lives through the steps,
  // which capture it by reference.
  const std::array<std::string, 1> flags{std::string(flag)};
  return run_operation<void>(link, [&]() -> Result<void> {
    KALVO_CHECK(link.select(kInboxMailbox));
    KALVO_TRY(imap::Client * client, link.client());
    // A server may answer OK to a UID STORE that names a UID no longer there. Looking first keeps
    // a flag on a vanished message from passing as stored.
    KALVO_TRY(const bool held, holds_uid(*client, uid));
    if (!held)
      return message_missing();
    return client->uid_store(std::span(&uid, 1), flag_change(add), flags);
  });
}

// Transfers an inbox message whose UID the cache already knows, so there is no Message-ID search
// as in transfer_by_message_id. The name and the UID are checked before run_operation, the rest
// needs the connection.
template <class Link>
Result<Destination> transfer_inbox_uid(Link& link, TransferKind kind, std::string_view message_id,
                                       std::string_view target_folder_id) {
  KALVO_CHECK(check_mailbox_name(link.account(), target_folder_id));
  KALVO_TRY(const std::uint32_t uid,
            message_uid(link.account(), message_id,
                        kind == TransferKind::move ? kInvalidMoveMessage : kInvalidCopyMessage));
  return run_operation<Destination>(link, [&]() -> Result<Destination> {
    KALVO_TRY(const std::string mailbox, mailbox_in(link, target_folder_id));
    KALVO_TRY(const imap::Capabilities capabilities, transfer_capabilities(link, kind));
    KALVO_CHECK(link.select(kInboxMailbox));
    KALVO_TRY(imap::Client * client, link.client());
    // Must come before the transfer, because a server refuses to copy or move into a mailbox that
    // does not exist.
    KALVO_CHECK(ensure_destination_in(link, *client, target_folder_id, mailbox));
    return transfer_uid(*client, kind, capabilities, uid, mailbox);
  });
}

// Finds the message by Message-ID in the mailbox of `folder_id` and transfers that one copy. With
// the default choice the first match is taken; with a cached message, its kept place and its
// headers decide between copies.
template <class Link>
Result<Destination> transfer_by_message_id(Link& link, TransferKind kind,
                                           std::string_view raw_headers, std::string_view folder_id,
                                           std::string_view target_folder_id,
                                           const CopyChoice& choice = {}) {
  KALVO_TRY(std::string message_id,
            prepare_transfer(link.account(), raw_headers, folder_id, target_folder_id));
  return run_operation<Destination>(link, [&]() -> Result<Destination> {
    KALVO_TRY(std::string source, mailbox_in(link, folder_id));
    KALVO_TRY(std::string mailbox, mailbox_in(link, target_folder_id));
    // Moving out of the captured `message_id` is possible because the steps run at most once in a
    // call, with either kind of link.
    const Transfer transfer{std::move(message_id), std::move(source), std::move(mailbox)};
    KALVO_TRY(const imap::Capabilities capabilities, transfer_capabilities(link, kind));
    KALVO_CHECK(link.select(transfer.source));
    KALVO_TRY(imap::Client * client, link.client());
    auto uid = locate_transfer(link, *client, transfer, target_folder_id, choice);
    // A move that finds nothing to take answers as every change of a message that is not there;
    // a copy keeps the lookup's own text.
    if (!uid && uid.error_kind() == ErrorKind::not_found && kind == TransferKind::move)
      return message_missing();
    // What remains is a copy that found nothing, and the other failures of both kinds, such as
    // copies that cannot be told apart. These keep their own text and kind.
    if (!uid)
      return uid.take_error();
    return transfer_uid(*client, kind, capabilities, *uid, transfer.mailbox);
  });
}

// Stores a flag on a message that has no usable UID in the cache. It needs no separate check like
// the one in store_inbox_flag, because the UID has just been looked up in the same selected
// mailbox.
template <class Link>
Result<void> store_flag_found_by_message_id(Link& link, std::string_view raw_headers,
                                            std::string_view folder_id, std::string_view flag,
                                            bool add, const CopyChoice& choice = {}) {
  KALVO_TRY(const std::string message_id, search_message_id(raw_headers));
  KALVO_CHECK(check_mailbox_name(link.account(), folder_id));
  const std::array<std::string, 1> flags{std::string(flag)};
  return run_operation<void>(link, [&]() -> Result<void> {
    KALVO_TRY(const std::string mailbox, mailbox_in(link, folder_id));
    KALVO_CHECK(link.select(mailbox));
    KALVO_TRY(imap::Client * client, link.client());
    KALVO_TRY(const std::uint32_t uid, find_chosen_copy(*client, message_id, choice));
    if (auto stored = client->uid_store(std::span(&uid, 1), flag_change(add), flags); !stored)
      return prefixed("Não foi possível atualizar a leitura no IMAP: ", stored.take_error());
    return {};
  });
}

// Stores a category as a keyword of the message, through the same lookup as any other flag. The
// cached message's place and headers choose the copy.
template <class Link>
Result<void> store_category(Link& link, const records::CachedMessage& message,
                            std::string_view folder_id, std::string_view category,
                            const Destination& place) {
  const std::string keyword = sanitize_imap_keyword(category);
  // Refused before any lookup: without this the bare prefix would be stored, and categories with
  // no usable characters would all share it.
  if (keyword.empty())
    return fail(ErrorKind::invalid_input,
                "A categoria não possui caracteres compatíveis com o IMAP.");
  // "Trabalho & Casa" is sanitized to "Trabalho___Casa" and stored as "Kalvo_Trabalho___Casa". The
  // keyword is added, so others already on the message stay.
  return store_flag_found_by_message_id(link, message.rawHeaders, folder_id, "Kalvo_" + keyword,
                                        true, CopyChoice{&message, place});
}

} // namespace

// Turns a category name into ASCII letters, digits, '-' and '_', which an IMAP keyword can hold.
// The mapping is not reversible: "A/B" and "A B" both give "A_B". Changing it would give existing
// categories different keywords from those already stored on the server.
std::string sanitize_imap_keyword(std::string_view category) {
  const std::string_view text = common::trim(category);
  std::string keyword;
  keyword.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decodes a whole code point and moves `pos` past it, so a letter of several bytes gives one
    // underscore: "Ação" becomes "A__o". The result therefore fits in the bytes reserved above.
    const char32_t c = common::decode_utf8(text, pos);
    const bool kept =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    keyword += kept ? static_cast<char>(c) : '_';
  }
  const std::size_t first = keyword.find_first_not_of('_');
  // Reached by an empty name and by one with nothing to keep, such as "!!!". The empty answer is
  // what store_category tests.
  if (first == std::string::npos)
    return {};
  // Cuts underscores at both ends, also those typed in the name, and leaves inner ones. "(Casa)"
  // became "_Casa_", so `first` is 1, the last kept position is 4, and the 4 characters of "Casa"
  // remain.
  return keyword.substr(first, keyword.find_last_not_of('_') - first + 1);
}

// Sets or removes a flag on a cached message in whichever folder it is shown. The checks and the
// kept place come before the login; locate_cached_message then finds the UID in the selected
// mailbox.
Result<void> set_cached_message_flag(const Context& context, const records::MailAccount& account,
                                     const records::CachedMessage& message,
                                     std::string_view folder_id, std::string_view flag, bool add) {
  KALVO_CHECK(check_locatable(account, message, folder_id, kInvalidFlagMessage));
  KALVO_CHECK(check_mailbox_name(account, folder_id));
  const std::array<std::string, 1> flags{std::string(flag)};
  const auto place = kept_place(context, account, message, folder_id);
  OwnConversation link(context, account);
  return link.run<void>([&]() -> Result<void> {
    KALVO_TRY(const std::string mailbox, mailbox_in(link, folder_id));
    KALVO_TRY(imap::Client * opened, link.client());
    imap::Client& client = *opened;
    KALVO_CHECK(client.select(mailbox));
    KALVO_TRY(const std::uint32_t uid,
              locate_cached_message(client, account, message, folder_id, place));
    return client.uid_store(std::span(&uid, 1), flag_change(add), flags);
  });
}

// Moves a cached message and answers how to name it afterwards: by its place in the target folder,
// or by its UID when the target is the inbox.
Result<CachedMove> move_cached_message(const Context& context, const records::MailAccount& account,
                                       const records::CachedMessage& message,
                                       std::string_view folder_id,
                                       std::string_view target_folder_id) {
  KALVO_CHECK(check_mailbox_name(account, folder_id));
  KALVO_CHECK(check_mailbox_name(account, target_folder_id));
  KALVO_CHECK(check_locatable(account, message, folder_id, kInvalidMoveMessage));
  const auto place = kept_place(context, account, message, folder_id);
  OwnConversation link(context, account);
  return link.run<CachedMove>([&]() -> Result<CachedMove> {
    KALVO_TRY(const std::string source, mailbox_in(link, folder_id));
    KALVO_TRY(const std::string mailbox, mailbox_in(link, target_folder_id));
    KALVO_TRY(imap::Client * opened, link.client());
    imap::Client& client = *opened;
    KALVO_TRY(const imap::Capabilities capabilities, client.capability());
    KALVO_CHECK(client.select(source));
    // Located before the destination is ensured, so a message that is not there leaves the
    // destination alone.
    KALVO_TRY(const std::uint32_t uid,
              locate_cached_message(client, account, message, folder_id, place));
    KALVO_CHECK(ensure_destination_in(link, client, target_folder_id, mailbox));
    CachedMove moved;
    KALVO_TRY(moved.place, move_uid(client, capabilities, uid, mailbox));
    const auto message_id = search_message_id(message.rawHeaders);
    // Without a Message-ID the message cannot be searched for in the inbox, so the place that the
    // move reported is the answer there too.
    if (target_folder_id != "inbox" || !message_id)
      return moved;
    // In the inbox the message is named by its UID there instead.
    moved.place.reset();
    // The source is still the selected mailbox, and a search covers the selected one only, so the
    // inbox must be selected before looking for the message.
    KALVO_CHECK(client.select(mailbox));
    KALVO_TRY(const std::vector<std::uint32_t> found, find_by_message_id(client, *message_id));
    // Several copies can share a Message-ID; of {12, 40} the last, 40, is taken. With none found,
    // `inbox_uid` keeps its initial value and the move still succeeds.
    if (!found.empty())
      moved.inbox_uid = found.back();
    return moved;
  });
}

// Acts on the inbox alone, since `message_id` carries a UID and no folder.
Result<void> set_imap_flag(const Context& context, const records::MailAccount& account,
                           std::string_view message_id, std::string_view flag, bool add) {
  OwnConversation link(context, account);
  return store_inbox_flag(link, message_id, flag, add);
}

// Answers success or failure only; where the copy landed is dropped.
Result<void> copy_imap_message(const Context& context, const records::MailAccount& account,
                               std::string_view message_id, std::string_view target_folder_id) {
  OwnConversation link(context, account);
  KALVO_CHECK(transfer_inbox_uid(link, TransferKind::copy, message_id, target_folder_id));
  return {};
}

// Keeps the reported destination, which move_imap_message drops.
Result<Destination> move_inbox_message(const Context& context, const records::MailAccount& account,
                                       std::string_view message_id,
                                       std::string_view target_folder_id) {
  OwnConversation link(context, account);
  return transfer_inbox_uid(link, TransferKind::move, message_id, target_folder_id);
}

// Answers true or an error; false does not occur.
Result<bool> move_imap_message(const Context& context, const records::MailAccount& account,
                               std::string_view message_id, std::string_view target_folder_id) {
  OwnConversation link(context, account);
  KALVO_CHECK(transfer_inbox_uid(link, TransferKind::move, message_id, target_folder_id));
  return true;
}

// With raw headers alone, copies that share the Message-ID are not told apart: the first one found
// moves. The overload with a cached message picks that message's own copy.
Result<void> move_imap_message_by_message_id(const Context& context,
                                             const records::MailAccount& account,
                                             std::string_view raw_headers,
                                             std::string_view folder_id,
                                             std::string_view target_folder_id) {
  OwnConversation link(context, account);
  KALVO_CHECK(
      transfer_by_message_id(link, TransferKind::move, raw_headers, folder_id, target_folder_id));
  return {};
}

// `place` comes from the caller here, and is tried before the headers are searched.
Result<Destination>
move_imap_message_by_message_id(const Context& context, const records::MailAccount& account,
                                const records::CachedMessage& message, std::string_view folder_id,
                                std::string_view target_folder_id, const Destination& place) {
  OwnConversation link(context, account);
  return transfer_by_message_id(link, TransferKind::move, message.rawHeaders, folder_id,
                                target_folder_id, CopyChoice{&message, place});
}

Result<void> copy_imap_message_by_message_id(const Context& context,
                                             const records::MailAccount& account,
                                             std::string_view raw_headers,
                                             std::string_view folder_id,
                                             std::string_view target_folder_id) {
  OwnConversation link(context, account);
  KALVO_CHECK(
      transfer_by_message_id(link, TransferKind::copy, raw_headers, folder_id, target_folder_id));
  return {};
}

// Copies the cached message's own copy, found from `place` or its headers, where the overload
// above takes the first match.
Result<void>
copy_imap_message_by_message_id(const Context& context, const records::MailAccount& account,
                                const records::CachedMessage& message, std::string_view folder_id,
                                std::string_view target_folder_id, const Destination& place) {
  OwnConversation link(context, account);
  KALVO_CHECK(transfer_by_message_id(link, TransferKind::copy, message.rawHeaders, folder_id,
                                     target_folder_id, CopyChoice{&message, place}));
  return {};
}

namespace {

// In one conversation, STORE \Deleted and, with UIDPLUS only, UID EXPUNGE of the UIDs `find`
// answers in the selected mailbox of `folder_id`. A mailbox that the server refuses to select and
// does not list holds nothing: 0. Answers how many were marked.
template <class Find>
Result<std::size_t> expunge_found(const Context& context, const records::MailAccount& account,
                                  std::string_view folder_id, Find&& find) {
  KALVO_CHECK(check_mailbox_name(account, folder_id));
  OwnConversation link(context, account);
  return link.run<std::size_t>([&]() -> Result<std::size_t> {
    KALVO_TRY(const std::string mailbox, mailbox_in(link, folder_id));
    KALVO_TRY(imap::Client * opened, link.client());
    imap::Client& client = *opened;
    KALVO_TRY(const imap::Capabilities capabilities, client.capability());
    // A refused SELECT has two meanings, a mailbox that is not there or a real failure, and the
    // lines below separate them by asking whether the server lists it.
    if (auto selected = client.select(mailbox); !selected) {
      // On a closed connection that question cannot be asked, so the SELECT's own error is the
      // answer.
      if (!client.is_open())
        return selected.take_error();
      KALVO_TRY(const bool exists, mailbox_exists(client, mailbox));
      if (!exists)
        return std::size_t{0};
      return selected.take_error();
    }
    KALVO_TRY(std::vector<std::uint32_t> uids, find(client));
    // The same UID can be found twice, for instance when two of the given headers carry one
    // Message-ID. Sorting brings repeats together for unique: {9, 4, 9} becomes {4, 9}, and the
    // answer is 2 instead of 3.
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    // With nothing found, no STORE or EXPUNGE is sent and the answer is 0, not an error.
    if (uids.empty())
      return std::size_t{0};
    KALVO_CHECK(remove_uids(client, capabilities, uids,
                            "Não foi possível marcar a mensagem como removida no IMAP: ",
                            "Falha ao remover a mensagem do IMAP: "));
    return uids.size();
  });
}

constexpr const char* kTrashLookupFailure =
    "Não foi possível localizar a mensagem na Lixeira do IMAP: ";

} // namespace

// Expunges all copies found for the Message-IDs of the given headers, unlike
// expunge_cached_message, which takes one. The lookups finish before anything is marked, so a
// failed one leaves the mailbox as it was.
Result<std::size_t> expunge_imap_messages_by_message_id(const Context& context,
                                                        const records::MailAccount& account,
                                                        std::span<const std::string> raw_headers,
                                                        std::string_view folder_id) {
  std::vector<std::string> message_ids;
  for (const std::string& headers : raw_headers) {
    // Headers without a usable Message-ID are passed over, so the answer can be lower than the
    // number of headers given. If none has one, the answer is 0 without a login.
    if (auto id = search_message_id(headers))
      message_ids.push_back(std::move(*id));
  }
  if (message_ids.empty())
    return std::size_t{0};
  return expunge_found(context, account, folder_id,
                       [&](imap::Client& client) -> Result<std::vector<std::uint32_t>> {
                         std::vector<std::uint32_t> uids;
                         for (const std::string& message_id : message_ids) {
                           auto found = find_by_message_id(client, message_id);
                           if (!found)
                             return prefixed(kTrashLookupFailure, found.take_error());
                           uids.insert(uids.end(), found->begin(), found->end());
                         }
                         return uids;
                       });
}

// Expunges the single copy that is this cached message, so the answer is 0 or 1. Other messages
// with the same Message-ID stay.
Result<std::size_t> expunge_cached_message(const Context& context,
                                           const records::MailAccount& account,
                                           const records::CachedMessage& message,
                                           std::string_view folder_id) {
  // Without a Message-ID there is nothing to look for: 0, and no connection is opened.
  const auto message_id = search_message_id(message.rawHeaders);
  if (!message_id)
    return std::size_t{0};
  const Destination place = kept_place(context, account, message, folder_id);
  return expunge_found(
      context, account, folder_id, [&](imap::Client& client) -> Result<std::vector<std::uint32_t>> {
        // Copies that cannot be told apart are an error here, not a guess, since an expunged
        // message cannot be brought back.
        KALVO_TRY(const std::optional<std::uint32_t> uid,
                  find_cached_copy_at(client, *message_id, message.rawHeaders, place,
                                      kTrashLookupFailure));
        return uid ? std::vector<std::uint32_t>{*uid} : std::vector<std::uint32_t>{};
      });
}

// The category is sanitized before the login, so a name with nothing usable fails without
// connecting.
Result<void> apply_imap_category(const Context& context, const records::MailAccount& account,
                                 const records::CachedMessage& message, std::string_view folder_id,
                                 std::string_view category, const Destination& place) {
  OwnConversation link(context, account);
  return store_category(link, message, folder_id, category, place);
}

// Takes the first copy with the Message-ID of `raw_headers`, having no cached message to compare
// with.
Result<void> store_flag_by_message_id(const Context& context, const records::MailAccount& account,
                                      std::string_view raw_headers, std::string_view folder_id,
                                      std::string_view flag, bool add) {
  OwnConversation link(context, account);
  return store_flag_found_by_message_id(link, raw_headers, folder_id, flag, add);
}

// The kept place and the headers of `message` choose the copy, so the flag does not land on
// another message with the same Message-ID.
Result<void> store_flag_by_message_id(const Context& context, const records::MailAccount& account,
                                      const records::CachedMessage& message,
                                      std::string_view folder_id, std::string_view flag, bool add,
                                      const Destination& place) {
  OwnConversation link(context, account);
  return store_flag_found_by_message_id(link, message.rawHeaders, folder_id, flag, add,
                                        CopyChoice{&message, place});
}

// Lists the account's mailboxes in one conversation and sorts them after it has ended. The system
// mailboxes are read from the marks on the same entries, so they match the folders listed.
Result<records::FolderListing> list_imap_folder_listing(const Context& context,
                                                        const records::MailAccount& account) {
  using Listing = records::FolderListing;
  KALVO_TRY(
      Listing listing,
      converse<Listing>(
          context, account,
          [&](imap::Client& client) -> Result<Listing> {
            // The empty reference and "*" ask for the whole hierarchy at all levels; "%" would
            // stop at the first delimiter.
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
  // A stable sort keeps the server's order for paths that compare as equal, so the listing does
  // not shuffle them between calls.
  std::stable_sort(
      listing.folders.begin(), listing.folders.end(),
      [](const auto& a, const auto& b) { return common::compare_folder_options(a.path, b.path); });
  return listing;
}

// Keeps the sorted folders of the listing and drops its system mailboxes.
Result<std::vector<records::RuleFolderOption>>
list_imap_folders(const Context& context, const records::MailAccount& account) {
  KALVO_TRY(records::FolderListing listing, list_imap_folder_listing(context, account));
  return std::move(listing.folders);
}

// From here on the same operations run over a kept session. They share the templates above, so
// checks and order of commands are the same, with no login or LOGOUT for each call.
Result<void> set_imap_flag(AccountImapSession& session, std::string_view message_id,
                           std::string_view flag, bool add) {
  return store_inbox_flag(session, message_id, flag, add);
}

Result<void> copy_imap_message(AccountImapSession& session, std::string_view message_id,
                               std::string_view target_folder_id) {
  KALVO_CHECK(transfer_inbox_uid(session, TransferKind::copy, message_id, target_folder_id));
  return {};
}

// Answers the destination as the overload with a context does; a caller that needs only success
// can use move_imap_message.
Result<Destination> move_inbox_message(AccountImapSession& session, std::string_view message_id,
                                       std::string_view target_folder_id) {
  return transfer_inbox_uid(session, TransferKind::move, message_id, target_folder_id);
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
  KALVO_CHECK(transfer_by_message_id(session, TransferKind::move, raw_headers, folder_id,
                                     target_folder_id));
  return {};
}

// Tries `place` first, then the headers, as with a conversation of its own. A failure, including a
// message not found, makes the session forget its selection.
Result<Destination> move_imap_message_by_message_id(AccountImapSession& session,
                                                    const records::CachedMessage& message,
                                                    std::string_view folder_id,
                                                    std::string_view target_folder_id,
                                                    const Destination& place) {
  return transfer_by_message_id(session, TransferKind::move, message.rawHeaders, folder_id,
                                target_folder_id, CopyChoice{&message, place});
}

Result<void> copy_imap_message_by_message_id(AccountImapSession& session,
                                             std::string_view raw_headers,
                                             std::string_view folder_id,
                                             std::string_view target_folder_id) {
  KALVO_CHECK(transfer_by_message_id(session, TransferKind::copy, raw_headers, folder_id,
                                     target_folder_id));
  return {};
}

// The copy choice borrows `message`, which the caller keeps alive during this call.
Result<void> copy_imap_message_by_message_id(AccountImapSession& session,
                                             const records::CachedMessage& message,
                                             std::string_view folder_id,
                                             std::string_view target_folder_id,
                                             const Destination& place) {
  KALVO_CHECK(transfer_by_message_id(session, TransferKind::copy, message.rawHeaders, folder_id,
                                     target_folder_id, CopyChoice{&message, place}));
  return {};
}

// An unusable category name is refused before the steps run, so the session keeps its selection.
Result<void> apply_imap_category(AccountImapSession& session, const records::CachedMessage& message,
                                 std::string_view folder_id, std::string_view category,
                                 const Destination& place) {
  return store_category(session, message, folder_id, category, place);
}

Result<void> store_flag_by_message_id(AccountImapSession& session, std::string_view raw_headers,
                                      std::string_view folder_id, std::string_view flag, bool add) {
  return store_flag_found_by_message_id(session, raw_headers, folder_id, flag, add);
}

// The session supplies the account, so `message` and `folder_id` must belong to the account it was
// opened for.
Result<void> store_flag_by_message_id(AccountImapSession& session,
                                      const records::CachedMessage& message,
                                      std::string_view folder_id, std::string_view flag, bool add,
                                      const Destination& place) {
  return store_flag_found_by_message_id(session, message.rawHeaders, folder_id, flag, add,
                                        CopyChoice{&message, place});
}

} // namespace kalvo::sync
