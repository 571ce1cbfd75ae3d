#pragma once

// The IMAP client: one logged-in conversation over one connection (implicit TLS, or the stream
// a test hands in), a command at a time. Commands go out exactly as written by `Command`, with
// literals announced as the server's LITERAL+ or LITERAL- allows or else sent after its "+";
// responses are read whole by `ResponseReader` and parsed as they come, with untagged data taken
// wherever it arrives.
// Capabilities come from the greeting and are read once more after the login; they choose how
// literals are sent, and callers ask them for the fallbacks (MOVE, UIDPLUS).
//
// UID FETCH may also be pipelined: several sent before the first is answered, each answer taken
// in the order sent, while no other command goes out.
//
// A NO or BAD answer fails the one command with the server's own text and leaves the connection
// usable. Anything else that goes wrong (a time limit, a cut, a response that breaks the grammar,
// a limit of memory passed) closes the connection, and later commands fail at once. Error texts
// never hold what a command sent: LOGIN and AUTHENTICATE carry secrets. Not shared between
// threads.

#include "common/result.h"
#include "modules/imap/response_reader.h"
#include "modules/imap/responses.h"
#include "modules/net/byte_stream.h"
#include "modules/net/tls_stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo::imap {

struct Limits {
  // 30 s to connect, 120 s for each read or write.
  net::TimeLimits time{};
  // The largest literal, and the most literal bytes one response may carry.
  std::size_t max_literal_bytes = std::size_t{256} << 20;
  // The most bytes of one response outside its literals.
  std::size_t max_line_bytes = std::size_t{64} << 20;
};

// What SELECT reports of the mailbox.
struct MailboxStatus {
  std::uint32_t exists = 0;
  std::uint32_t recent = 0;
  std::optional<std::uint32_t> uid_validity;
  std::optional<std::uint32_t> uid_next;
  std::optional<std::uint32_t> unseen;
  std::vector<std::string> flags;
  std::vector<std::string> permanent_flags;
  bool read_only = false;
  // CONDSTORE: the mailbox's HIGHESTMODSEQ, or NOMODSEQ when it keeps no mod-sequences.
  std::optional<std::uint64_t> highest_mod_sequence;
  bool no_mod_sequence = false;
};

struct SelectOptions {
  // SELECT ... (CONDSTORE): turns CONDSTORE on for the session, and the answer tells the
  // mailbox's HIGHESTMODSEQ. Only for a server that announces CONDSTORE.
  bool condstore = false;
};

// The UIDs first to last, both included, sent as "first:last".
struct UidRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

enum class BodySection {
  none,
  whole,      // BODY.PEEK[]
  header,     // BODY.PEEK[HEADER]
  message_id, // BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)]
};

// The items of a UID FETCH, written in this order: UID FLAGS BODYSTRUCTURE BODY.PEEK[...], in
// parentheses when more than one.
struct FetchItems {
  bool uid = true;
  bool flags = false;
  bool body_structure = false;
  BodySection body = BodySection::none;
  // With BODY.PEEK[]: the first body of the answer goes to this sink as it arrives, never held
  // whole, and that message's body comes back empty. Not written to the server. A fetch with a
  // sink is sent alone: no other fetch outstanding before it or sent before its answer.
  LiteralSink* body_sink = nullptr;
};

enum class FlagChange { add, remove };

struct ListOptions {
  // RETURN (SPECIAL-USE): the special-use attributes asked for in the answer.
  bool special_use = false;
};

// What the answer of a UID COPY or UID MOVE told of the messages it took: a COPYUID code
// (UIDPLUS), in the tagged answer or an untagged OK, and the EXPUNGE responses of a move. A
// UID that names no message is no error to either command, so this is how a caller tells "done"
// from "nothing was there". A COPYUID code whose arguments cannot be read still says the
// messages were taken, without saying where they went.
struct TransferAnswer {
  bool copy_uid = false;
  std::size_t expunged = 0;
  std::optional<CopyUid> copied;
};

// A UID FETCH written to the server whose answer has not been taken yet.
class PendingFetch {
public:
  PendingFetch(PendingFetch&&) noexcept = default;
  PendingFetch& operator=(PendingFetch&&) noexcept = default;

private:
  friend class Client;
  explicit PendingFetch(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

class Client {
public:
  // Connects with TLS, verified by `tls`, and reads the greeting.
  static Result<Client> connect(std::string_view host, std::uint16_t port,
                                const net::TlsClient& tls, const Limits& limits = {});
  // Connects through `connector` (the composition's: TLS, or a test's own) and reads the
  // greeting.
  static Result<Client> connect(std::string_view host, std::uint16_t port,
                                const net::StreamConnector& connector, const Limits& limits = {});
  // Reads the greeting over a stream already connected, which the client owns from now on.
  static Result<Client> start(std::unique_ptr<net::ByteStream> stream, const Limits& limits = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  // Closes the connection without LOGOUT.
  ~Client();

  // LOGIN with both values as strings. A refusal fails with kind auth_refused and closes the
  // connection; so does any other failure of the login.
  Result<void> login(std::string_view user, std::string_view password);
  // AUTHENTICATE XOAUTH2: the Base64 of "user={user}\1auth=Bearer {token}\1\1" answers the
  // server's "+", and every further "+" is answered with the same line. Failures as for `login`.
  Result<void> authenticate_xoauth2(std::string_view user, std::string_view access_token);

  // The capabilities known now: the greeting's, then those read after the login.
  const Capabilities& capabilities() const;
  // CAPABILITY: asks the server again.
  Result<Capabilities> capability();

  // SELECT of a UTF-8 mailbox name.
  Result<MailboxStatus> select(std::string_view mailbox, const SelectOptions& options = {});
  // The UIDVALIDITY the last SELECT answered; none when it failed, gave none, or none was sent.
  std::optional<std::uint32_t> selected_uid_validity() const;
  // UID SEARCH ALL; UIDs in the order the server sent them.
  Result<std::vector<std::uint32_t>> uid_search_all();
  // UID SEARCH HEADER {field} {value}, with CHARSET UTF-8 first when either holds an 8-bit byte.
  Result<std::vector<std::uint32_t>> uid_search_header(std::string_view field,
                                                       std::string_view value);
  // UID FETCH of the UIDs (joined by ","). The answer holds the messages in the order the server
  // sent them, a message's items merged when they came in several responses. FETCH responses of
  // other messages (flag changes of other sessions: no UID, or one not asked for) are left out.
  // A message whose structure is nested too deep to read comes back marked unreadable, without
  // it, and the conversation goes on.
  Result<std::vector<FetchedMessage>> uid_fetch(std::span<const std::uint32_t> uids,
                                                const FetchItems& items);
  // The same in two halves, so that the server works on the next fetches while the caller takes
  // care of the last answer: `send_uid_fetch` writes the command, `receive_fetch` reads until its
  // answer. Answers are taken in the order the commands were sent; each FETCH response goes to
  // the outstanding fetch that asked for its UID, whichever one is being read. Until every
  // outstanding fetch is taken no other command may be sent (that is a programmer's error).
  Result<PendingFetch> send_uid_fetch(std::span<const std::uint32_t> uids, const FetchItems& items);
  Result<std::vector<FetchedMessage>> receive_fetch(PendingFetch fetch);
  // UID FETCH {first}:{last} (FLAGS): every message of the range with its flags, in one round
  // trip. With `changed_since` (CONDSTORE, once selected with it), followed by
  // (CHANGEDSINCE {value}): only the messages whose mod-sequence is above it, each with its
  // MODSEQ. Responses as for `uid_fetch`.
  Result<std::vector<FetchedMessage>> uid_fetch_flags(UidRange range,
                                                      std::optional<std::uint64_t> changed_since);
  // UID STORE {uids} +FLAGS.SILENT ({flags}) or -FLAGS.SILENT.
  Result<void> uid_store(std::span<const std::uint32_t> uids, FlagChange change,
                         std::span<const std::string> flags);
  Result<TransferAnswer> uid_copy(std::span<const std::uint32_t> uids, std::string_view mailbox);
  Result<TransferAnswer> uid_move(std::span<const std::uint32_t> uids, std::string_view mailbox);
  Result<void> uid_expunge(std::span<const std::uint32_t> uids);
  // CREATE of a UTF-8 mailbox name.
  Result<void> create(std::string_view mailbox);
  // LIST {reference} {pattern}: the reference quoted, the pattern bare when it can be; with
  // `special_use`, followed by RETURN (SPECIAL-USE), only for a server that announces SPECIAL-USE.
  // Each entry keeps its attributes as the server sent them (\Archive, \Trash, ...).
  Result<std::vector<MailboxEntry>> list(std::string_view reference, std::string_view pattern,
                                         const ListOptions& options = {});
  // LOGOUT, then the connection is closed. A server that hangs up after its BYE has answered.
  Result<void> logout();

  void close();
  bool is_open() const;

private:
  struct Session;
  explicit Client(std::unique_ptr<Session> session);
  std::unique_ptr<Session> session_;
};

} // namespace kalvo::imap
