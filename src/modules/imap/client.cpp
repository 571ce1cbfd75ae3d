/*
 * Speaks IMAP over one byte stream: the public methods build a command, the session behind them
 * writes it under a fresh tag and reads responses until the answer with that tag arrives. Untagged
 * responses on the way go first to the running command's handler, and to the session's general
 * notes when the handler leaves them. UID FETCHes may also be sent ahead and queued, and are then
 * taken in the order they were sent; other commands throw while that queue is not empty. A client
 * exists once the greeting was read, and then needs a login and a SELECT before its message
 * commands. Read, write and syntax failures close the connection, while a refusal outside the
 * login leaves it open.
 */
#include "modules/imap/client.h"

#include "modules/imap/command.h"
#include "modules/imap/response_reader.h"
#include "modules/net/base64.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <stdexcept>
#include <unordered_map>

namespace kalvo::imap {
namespace {

// A server that keeps asking for more of the XOAUTH2 exchange is refused after this many "+".
constexpr int kMaxChallenges = 8;

// Lets the response reader pull bytes from the network stream. It holds a plain reference, so the
// stream has to outlive it; the order of the fields in Session sees to that.
class StreamSource final : public ByteSource {
public:
  explicit StreamSource(net::ByteStream& stream) : stream_(stream) {}
  Result<std::size_t> read_some(char* buffer, std::size_t size) override {
    return stream_.read_some(buffer, size);
  }

private:
  net::ByteStream& stream_;
};

// Gives the protocol word of a status for error texts. The switch has no default, so a compiler
// that warns of unhandled enumerators points here when one is added; "?" is left for a value
// outside the enumeration.
const char* status_word(Status status) {
  switch (status) {
  case Status::ok:
    return "OK";
  case Status::no:
    return "NO";
  case Status::bad:
    return "BAD";
  case Status::bye:
    return "BYE";
  case Status::preauth:
    return "PREAUTH";
  }
  return "?";
}

// The server's words for an answer, or its code when it gave no text.
std::string server_words(const StatusResponse& status) {
  if (!status.text.empty())
    return status.text;
  return status.code;
}

// Turns an answer other than OK into an error without touching the connection. A NO to UID COPY
// with the text "full" ends in "respondeu NO a UID COPY: full"; with neither text nor code the
// part after the command is left out.
Error refused(std::string_view command, const StatusResponse& status) {
  const std::string words = server_words(status);
  return fail(ErrorKind::protocol, words.empty()
                                       ? fmt::format("O servidor IMAP respondeu {} a {}.",
                                                     status_word(status.status), command)
                                       : fmt::format("O servidor IMAP respondeu {} a {}: {}",
                                                     status_word(status.status), command, words));
}

// Only NO means the credentials were turned down and gives auth_refused. A BAD is a complaint
// about the command itself and stays a protocol error, so a caller can tell the two apart.
Error login_refused(std::string_view command, const StatusResponse& status) {
  if (status.status != Status::no)
    return refused(command, status);
  const std::string words = server_words(status);
  return fail(ErrorKind::auth_refused,
              words.empty() ? std::string("O servidor IMAP recusou o login.")
                            : fmt::format("O servidor IMAP recusou o login: {}", words));
}

// Only builds the error. The caller passes it through `drop`, because after an answer that makes
// no sense the stream can't be followed any further.
Error garbage(std::string_view what) {
  return fail(ErrorKind::protocol, fmt::format("Resposta inválida do servidor IMAP: {}.", what));
}

// A UID set of single UIDs joined by ",". Empty sets and UID 0 cannot be sent.
Result<std::string> uid_set(std::span<const std::uint32_t> uids) {
  if (uids.empty())
    return fail(ErrorKind::invalid_input, "Nenhuma mensagem IMAP foi indicada.");
  std::string text;
  // Room for seven digits and a comma per UID; longer UIDs, up to ten digits, just make the string
  // grow.
  text.reserve(uids.size() * 8);
  for (std::uint32_t uid : uids) {
    if (uid == 0)
      return fail(ErrorKind::invalid_input, "UID IMAP inválido: 0.");
    if (!text.empty())
      text += ',';
    text += std::to_string(uid);
  }
  // The caller's order and duplicates are kept: 9, 4, 4 gives "9,4,4".
  return text;
}

// Writes the item list of a FETCH. The PEEK forms read a body without setting the \Seen flag,
// which a plain BODY[] would do.
std::string fetch_items_text(const FetchItems& items) {
  std::vector<std::string_view> names;
  if (items.uid)
    names.push_back("UID");
  if (items.flags)
    names.push_back("FLAGS");
  if (items.body_structure)
    names.push_back("BODYSTRUCTURE");
  if (items.body == BodySection::whole)
    names.push_back("BODY.PEEK[]");
  else if (items.body == BodySection::header)
    names.push_back("BODY.PEEK[HEADER]");
  else if (items.body == BodySection::message_id)
    names.push_back("BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)]");
  // A single item goes without parentheses: `uid` alone gives "UID", while `uid` with `flags`
  // gives "(UID FLAGS)".
  if (names.size() == 1)
    return std::string(names[0]);
  std::string text = "(";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0)
      text += ' ';
    text += names[i];
  }
  return text + ")";
}

} // namespace

// Untagged data the command itself takes: answers true when it took the response.
using UntaggedHandler = std::function<Result<bool>(const ResponseHead&)>;
// Answers a "+" of the server.
using ContinuationHandler = std::function<Result<void>(const ResponseHead&)>;

// A UID FETCH sent and not yet taken: what has come for it so far.
struct Flight {
  // Ties the flight to the PendingFetch handed to the caller. The counter is raised before use, so
  // a sent flight has an id of 1 or more.
  std::uint64_t id = 0;
  std::string tag;
  // The UIDs asked for, in ascending order, or the range asked for.
  std::vector<std::uint32_t> asked;
  // When set, it alone decides what was asked for and `asked` is not looked at.
  std::optional<UidRange> range;
  // In order of arrival. `by_sequence` holds positions in this vector, so nothing may be removed
  // from it while responses are still being routed.
  std::vector<FetchedMessage> messages;
  // Where each message sequence number's message stands in `messages`.
  std::unordered_map<std::uint32_t, std::size_t> by_sequence;
  // Its tagged answer, when the server gave it before an earlier fetch's.
  std::optional<StatusResponse> answer;
  // Where its body goes as it arrives (FetchItems::body_sink).
  bool sinks_body = false;

  // Both ends of a range belong to it. Without a range the binary search relies on `asked` being
  // sorted, which send_uid_fetch does before sending.
  bool asks_for(std::uint32_t uid) const {
    if (range)
      return uid >= range->first && uid <= range->last;
    return std::binary_search(asked.begin(), asked.end(), uid);
  }
};

// The state of one connection. Client holds it through a unique_ptr, so moving a client leaves the
// session, and the references between its fields, in place.
struct Client::Session {
  // Fields are initialised in the order they are declared, not the order written here: `stream`
  // must stay ahead of `source`, which dereferences it, and `source` ahead of `reader`. The stream
  // must not be null; `start` checks that.
  Session(std::unique_ptr<net::ByteStream> connected, const Limits& limits)
      : stream(std::move(connected)), source(*stream),
        reader(source, ReaderLimits{limits.max_literal_bytes, limits.max_line_bytes}) {}

  std::unique_ptr<net::ByteStream> stream;
  StreamSource source;
  ResponseReader reader;
  // The latest list the server announced, replaced as a whole and not merged. It also decides how
  // literals are sent.
  Capabilities capabilities;
  // A CAPABILITY answer or code arrived since the flag was last cleared.
  bool capabilities_heard = false;
  // What the last SELECT answered of the mailbox's UIDVALIDITY.
  std::optional<std::uint32_t> selected_uid_validity;
  // Shared by plain commands and pipelined fetches, so that no two commands of a connection carry
  // the same tag: A1, A2, A3 and so on.
  unsigned long tags = 0;
  // The text of the server's BYE, once it said it.
  std::optional<std::string> bye;
  // The fetches sent and not yet taken, oldest first.
  std::deque<Flight> flights;
  std::uint64_t flight_ids = 0;

  // Closes the connection and passes the failure on.
  Error drop(Error error) {
    stream->close();
    // Their answers can't arrive any more, and a later receive_fetch finds the connection closed
    // before it looks at the queue.
    flights.clear();
    // The sink belongs to whoever asked for the fetch, so the reader must not hold on to it after
    // the failure.
    reader.divert_next_body(nullptr);
    return error;
  }

  Error closed() const { return fail(ErrorKind::network, "A conexão IMAP já foi encerrada."); }

  // LITERAL+ lets literals of any size go out without waiting for the server's "+", LITERAL- only
  // small ones, so the wider permission is tested first. With neither, each literal waits for its
  // "+".
  LiteralMode literal_mode() const {
    if (capabilities.has("LITERAL+"))
      return LiteralMode::non_synchronizing;
    if (capabilities.has("LITERAL-"))
      return LiteralMode::non_synchronizing_small;
    return LiteralMode::synchronizing;
  }

  // The error of a failed read, after the connection was dropped: a hang-up after BYE says
  // the server's words.
  Error read_failed(Error error) {
    // Both conditions are needed: a read that fails for another reason after a BYE, such as a
    // timeout, keeps its own error.
    if (reader.ended() && bye)
      return drop(fail(ErrorKind::network,
                       bye->empty() ? std::string("O servidor IMAP encerrou a conexão.")
                                    : fmt::format("O servidor IMAP encerrou a conexão: {}", *bye)));
    return drop(std::move(error));
  }

  // Reads one response, used for the greeting. `await` calls the reader itself, because there a
  // hang-up can be the good end of a LOGOUT.
  Result<std::string_view> read() {
    auto response = reader.next();
    if (!response)
      return read_failed(response.take_error());
    return response;
  }

  // Raises the flag along with the list, so that code which cleared it beforehand can tell a fresh
  // announcement from an old one.
  void take_capabilities(Capabilities heard) {
    capabilities = std::move(heard);
    capabilities_heard = true;
  }

  // What every command notes of untagged data: capabilities and the server's farewell.
  Result<void> note(const ResponseHead& head) {
    if (head.name == "CAPABILITY") {
      KALVO_TRY(Capabilities heard, parse_capabilities(head.rest));
      take_capabilities(std::move(heard));
      return {};
    }
    // An untagged NO or BAD is a notice and does not end the command; it is parsed for a
    // capability list in its code. Other names are passed over without an error.
    if (head.name == "OK" || head.name == "NO" || head.name == "BAD" || head.name == "BYE" ||
        head.name == "PREAUTH") {
      KALVO_TRY(StatusResponse status, parse_status(head.name, head.rest));
      if (status.code == "CAPABILITY") {
        KALVO_TRY(Capabilities heard, parse_capabilities(status.code_arguments));
        take_capabilities(std::move(heard));
      }
      // Only remembered here. Reading goes on until the tagged answer or the hang-up, and the text
      // then explains the hang-up.
      if (status.status == Status::bye)
        bye = status.text;
    }
    return {};
  }

  // A failed write may have sent part of a command, after which the server would read the next one
  // as its continuation; hence the connection is dropped.
  Result<void> write(std::string_view bytes) {
    auto written = stream->write_all(bytes);
    if (!written)
      return drop(written.take_error());
    return {};
  }

  // Sends the command and reads until its tagged answer, which it returns whatever its status.
  // A LOGOUT (`ends_session`) also ends well when the server hangs up after its BYE.
  Result<StatusResponse> exchange(const Command& command, const UntaggedHandler& untagged,
                                  const ContinuationHandler& continuation = {},
                                  bool ends_session = false) {
    if (!stream->is_open())
      return closed();
    // Reading for this command would hand the FETCH responses of the queued fetches to the wrong
    // handler and lose them. It is a mistake of the calling code, hence an exception and not a
    // Result.
    if (!flights.empty())
      throw std::logic_error("an IMAP command sent before the pipelined fetches were taken");
    // Checked before a tag is used or a byte is written, so a command that can't be expressed
    // leaves the connection as it was.
    if (command.fault())
      return *command.fault();
    const std::string tag = fmt::format("A{}", ++tags);
    // A command is cut after each literal announcement that has to wait for a "+". One without
    // such literals is a single segment.
    const std::vector<Command::Segment> segments = command.wire(tag, literal_mode());
    for (const Command::Segment& segment : segments) {
      KALVO_CHECK(write(segment.bytes));
      if (segment.waits_for_continuation) {
        // No continuation handler is needed, since the "+" itself ends this wait. A tagged answer
        // here means the server settled the command without wanting the literal, so the remaining
        // segments must not be sent.
        KALVO_TRY(auto early, await(tag, untagged, {}, false, true));
        if (early)
          return std::move(*early);
      }
    }
    // Without `until_continuation`, `await` comes back with a status or an error, so `answer`
    // holds a value here.
    KALVO_TRY(auto answer, await(tag, untagged, continuation, ends_session, false));
    return std::move(*answer);
  }

  // Reads responses until the tagged answer of `tag` (returned), or, when `until_continuation`,
  // until a "+" (nothing returned).
  Result<std::optional<StatusResponse>> await(const std::string& tag,
                                              const UntaggedHandler& untagged,
                                              const ContinuationHandler& continuation,
                                              bool ends_session, bool until_continuation) {
    for (;;) {
      auto response = reader.next();
      if (!response) {
        // After the server's BYE a hang-up stands for the missing tagged OK of a LOGOUT, with the
        // farewell as its text. A hang-up without a BYE is still a failure.
        if (ends_session && reader.ended() && bye) {
          stream->close();
          return std::optional<StatusResponse>(StatusResponse{Status::ok, {}, {}, *bye});
        }
        return read_failed(response.take_error());
      }
      auto head = parse_head(*response);
      if (!head)
        return drop(head.take_error());
      switch (head->kind) {
      case ResponseKind::continuation:
        if (until_continuation)
          return std::optional<StatusResponse>();
        // The server waits for data this command doesn't have, and neither side could go on.
        if (!continuation)
          return drop(garbage("pedido de continuação inesperado"));
        // The handler's failure is passed on as it is, so a handler closes the connection itself,
        // as the one for XOAUTH2 does.
        KALVO_CHECK(continuation(*head));
        break;
      case ResponseKind::tagged: {
        // A server may finish pipelined commands out of order, so the tag can be that of another
        // queued fetch. The fetch being read is still in the queue too, which is why its own tag
        // is compared first.
        Flight* later = head->tag == tag ? nullptr : flight_tagged(head->tag);
        if (head->tag != tag && !later)
          return drop(garbage("etiqueta desconhecida"));
        auto status = parse_status(head->name, head->rest);
        if (!status)
          return drop(status.take_error());
        // BYE and PREAUTH exist only as untagged responses.
        if (status->status != Status::ok && status->status != Status::no &&
            status->status != Status::bad)
          return drop(garbage("estado inesperado na resposta final"));
        if (later) {
          // Kept for the receive_fetch of that flight, which then has nothing left to read. With
          // A4 and A5 queued and A4 being read, an early answer to A5 is stored here and the loop
          // goes on waiting for A4.
          later->answer = std::move(*status);
          break;
        }
        if (status->code == "CAPABILITY") {
          auto heard = parse_capabilities(status->code_arguments);
          if (!heard)
            return drop(heard.take_error());
          take_capabilities(std::move(*heard));
        }
        return std::optional<StatusResponse>(std::move(*status));
      }
      case ResponseKind::untagged: {
        bool taken = false;
        if (untagged) {
          auto took = untagged(*head);
          if (!took)
            return drop(took.take_error());
          taken = *took;
        }
        // A handler that answers false may still have looked at the response; `note` then sees it
        // as well, so capabilities and a BYE are picked up during any command.
        if (!taken) {
          auto noted = note(*head);
          if (!noted)
            return drop(noted.take_error());
        }
        break;
      }
      }
    }
  }

  // Writes a UID FETCH and keeps it outstanding; answers its id.
  Result<std::uint64_t> send_fetch(const Command& command, Flight flight,
                                   LiteralSink* body_sink = nullptr) {
    // The sink gets the next body the reader meets, whichever fetch it belongs to. So a fetch with
    // a sink needs an empty queue, and no other fetch may follow until it was taken.
    if (body_sink ? !flights.empty()
                  : std::any_of(flights.begin(), flights.end(),
                                [](const Flight& sent) { return sent.sinks_body; }))
      throw std::logic_error("an IMAP fetch into a sink pipelined with another fetch");
    flight.sinks_body = body_sink != nullptr;
    flight.id = ++flight_ids;
    flight.tag = fmt::format("A{}", ++tags);
    // Atoms only: no literal, so nothing to wait for before the command's end.
    KALVO_CHECK(write(command.wire_text(flight.tag, literal_mode())));
    // Set before any response to this fetch is read. For a fetch without a sink the null pointer
    // turns the diversion off.
    reader.divert_next_body(body_sink);
    // Read before the flight is moved into the queue.
    const std::uint64_t id = flight.id;
    flights.push_back(std::move(flight));
    return id;
  }

  // The pointer leads into the queue and holds only until a flight is removed; null when no queued
  // fetch has the tag.
  Flight* flight_tagged(std::string_view tag) {
    for (Flight& flight : flights) {
      if (flight.tag == tag)
        return &flight;
    }
    return nullptr;
  }

  // Takes a FETCH response for the outstanding fetch that asked for its UID; one without a UID
  // asked for (a flag change of another session, the rest of a message's items) goes with the
  // message of its sequence number, or to the fetch being read. Sequence numbers shift at an
  // EXPUNGE: a later response for a number is another message.
  Result<bool> route_fetch(const ResponseHead& head) {
    if (head.name == "EXPUNGE") {
      // Messages already gathered stay; only their link to a sequence number is cut. Answering
      // false leaves the response to `note`.
      for (Flight& flight : flights)
        flight.by_sequence.clear();
      return false;
    }
    if (head.name != "FETCH" || !head.number)
      return false;
    const std::uint32_t sequence = *head.number;
    // Adds the items of this response to the message already known under its number. Answers
    // false, changing nothing, when the flight has none.
    const auto merge_into_known = [&](Flight& flight) -> Result<bool> {
      const auto known = flight.by_sequence.find(sequence);
      if (known == flight.by_sequence.end())
        return false;
      KALVO_CHECK(merge_fetch(flight.messages[known->second], head.rest));
      return true;
    };
    // The common answer, one response per message with its UID, is parsed once.
    KALVO_TRY(FetchedMessage message, parse_fetch(sequence, head.rest));
    Flight* owner = nullptr;
    // The oldest fetch that asked for the UID gets the message, also when a later one asked for it
    // too.
    if (message.uid) {
      for (Flight& flight : flights) {
        if (flight.asks_for(*message.uid)) {
          owner = &flight;
          break;
        }
      }
    }
    if (owner) {
      // A server may spread one message over several responses. "5 FETCH (UID 90 ...)" stores
      // number 5 at position 0, and a following "5 FETCH (FLAGS ...)" without a UID finds that
      // position and is merged, not added as a second message.
      KALVO_TRY(const bool merged, merge_into_known(*owner));
      if (merged)
        return true;
    } else {
      for (Flight& flight : flights) {
        KALVO_TRY(const bool merged, merge_into_known(flight));
        if (merged)
          return true;
      }
      // The queue is not empty, as this runs only while receive_fetch reads for its first flight.
      // A message that still has no UID asked for at the end is removed there.
      owner = &flights.front();
    }
    // The size is the position the message is about to take, so this has to come before the
    // push_back.
    owner->by_sequence.emplace(sequence, owner->messages.size());
    owner->messages.push_back(std::move(message));
    return true;
  }

  // Runs a command that must end in OK.
  Result<void> run(const Command& command, const UntaggedHandler& untagged = {}) {
    KALVO_TRY(const StatusResponse status, exchange(command, untagged));
    // The answer was read whole and the stream is in step, so the connection stays open and the
    // caller may send another command.
    if (status.status != Status::ok)
      return refused(command.name(), status);
    return {};
  }

  // `copy_uid` records that the server sent the code even if its arguments can't be read. In that
  // case `copied` is left alone and the transfer doesn't fail, so a caller can tell an unreadable
  // code from a missing one.
  static void take_copy_uid(const StatusResponse& status, TransferAnswer& answer) {
    if (status.code != "COPYUID")
      return;
    answer.copy_uid = true;
    if (auto copied = parse_copy_uid(status.code_arguments))
      answer.copied = std::move(*copied);
  }

  // UID COPY or UID MOVE, with what its answer told of the messages taken.
  Result<TransferAnswer> transfer(const char* name, std::span<const std::uint32_t> uids,
                                  std::string_view mailbox) {
    KALVO_TRY(const std::string set, uid_set(uids));
    Command command(name);
    command.raw(set).mailbox(mailbox);
    TransferAnswer answer;
    // Left to `note` as well: an untagged OK may carry capabilities, a BYE its farewell.
    const auto heard = [&](const ResponseHead& head) -> Result<bool> {
      if (head.name == "EXPUNGE") {
        // Counts each EXPUNGE heard during the command, which includes messages another session
        // removed meanwhile.
        ++answer.expunged;
      } else if (head.name == "OK") {
        // A MOVE usually reports COPYUID in an untagged OK ahead of the expunges, a COPY in its
        // tagged answer; both places are read.
        KALVO_TRY(const StatusResponse status, parse_status(head.name, head.rest));
        take_copy_uid(status, answer);
      }
      return false;
    };
    KALVO_TRY(const StatusResponse status, exchange(command, heard));
    if (status.status != Status::ok)
      return refused(command.name(), status);
    // Comes last, so a readable COPYUID in the tagged answer replaces one heard earlier.
    take_copy_uid(status, answer);
    return answer;
  }

  // After a login: the capabilities of the logged-in state, from the answer's code, data sent
  // during the login, or one CAPABILITY command.
  Result<void> learn_capabilities() {
    if (capabilities_heard)
      return {};
    Command command("CAPABILITY");
    // No handler is passed: the untagged CAPABILITY response reaches `note`, which stores the list
    // and raises the flag.
    KALVO_CHECK(run(command));
    if (!capabilities_heard)
      return drop(garbage("CAPABILITY sem a lista de capacidades"));
    return {};
  }

  // Shared end of both login methods. Whatever goes wrong, a plain NO included, closes the
  // connection, so that no client stays open in a half logged-in state.
  Result<void> finish_login(std::string_view command, Result<StatusResponse> answer) {
    if (!answer)
      return drop(answer.take_error());
    if (answer->status != Status::ok)
      return drop(login_refused(command, *answer));
    // A refused CAPABILITY command would leave the connection open by itself, hence the `drop`
    // here.
    auto learned = learn_capabilities();
    if (!learned)
      return drop(learned.take_error());
    return {};
  }
};

Client::Client(std::unique_ptr<Session> session) : session_(std::move(session)) {}
// Defined in this file because Session is complete only here, and destroying the unique_ptr needs
// that. A moved-from client has no session; is_open then answers false.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::connect(std::string_view host, std::uint16_t port, const net::TlsClient& tls,
                               const Limits& limits) {
  KALVO_TRY(net::TlsStream stream, tls.connect(host, port, limits.time));
  return start(std::make_unique<net::TlsStream>(std::move(stream)), limits);
}

// Same as above for a connector that chooses the kind of stream; only the way the bytes travel
// differs.
Result<Client> Client::connect(std::string_view host, std::uint16_t port,
                               const net::StreamConnector& connector, const Limits& limits) {
  KALVO_TRY(auto stream, connector.connect(host, port, limits.time));
  return start(std::move(stream), limits);
}

// The server speaks first in IMAP, so the greeting is read before a command may be sent. No Client
// is handed out unless it was understood and welcoming.
Result<Client> Client::start(std::unique_ptr<net::ByteStream> stream, const Limits& limits) {
  if (!stream)
    throw std::logic_error("an IMAP client started without a stream");
  auto session = std::make_unique<Session>(std::move(stream), limits);
  KALVO_TRY(const std::string_view greeting, session->read());
  auto head = parse_head(greeting);
  if (!head)
    return session->drop(head.take_error());
  if (head->kind != ResponseKind::untagged ||
      (head->name != "OK" && head->name != "PREAUTH" && head->name != "BYE"))
    return session->drop(garbage("a saudação não é OK, PREAUTH nem BYE"));
  auto status = parse_status(head->name, head->rest);
  if (!status)
    return session->drop(status.take_error());
  // A BYE in place of a greeting means the server won't serve this connection.
  if (status->status == Status::bye)
    return session->drop(fail(ErrorKind::protocol,
                              fmt::format("O servidor IMAP recusou a conexão: {}", status->text)));
  if (status->code == "CAPABILITY") {
    auto heard = parse_capabilities(status->code_arguments);
    if (!heard)
      return session->drop(heard.take_error());
    // Known before the login, so an announced LITERAL+ already shapes how the login command is
    // sent.
    session->capabilities = std::move(*heard);
  }
  return Client(std::move(session));
}

Result<void> Client::login(std::string_view user, std::string_view password) {
  if (!is_open())
    return fail(ErrorKind::network, "A conexão IMAP já foi encerrada.");
  Command command("LOGIN");
  command.string(user).string(password);
  if (command.fault()) {
    // Refused before anything was written; the connection is closed as after any failed login.
    session_->stream->close();
    return *command.fault();
  }
  // The list from before the login may differ from the one that holds after it, so only an
  // announcement made during this exchange counts.
  session_->capabilities_heard = false;
  return session_->finish_login("LOGIN", session_->exchange(command, {}));
}

Result<void> Client::authenticate_xoauth2(std::string_view user, std::string_view access_token) {
  if (!is_open())
    return fail(ErrorKind::network, "A conexão IMAP já foi encerrada.");
  // The byte 0x01 separates the fields of the response: a value holding one would forge another.
  if (user.find('\x01') != std::string_view::npos ||
      access_token.find('\x01') != std::string_view::npos) {
    session_->stream->close();
    return fail(ErrorKind::invalid_input,
                "O usuário ou o token de acesso contém um caractere inválido para XOAUTH2.");
  }
  // For user "u" and token "t" the text is user=u, 0x01, auth=Bearer t, 0x01, 0x01.
  std::string response = "user=";
  response += user;
  // The string is split because a hex escape takes in all hex digits that follow: in one piece,
  // the "a" of "auth" would become part of the escape.
  response += "\x01"
              "auth=Bearer ";
  response += access_token;
  response += "\x01\x01";
  // The reply to a "+" is a bare line without a tag, so its line end is added by hand.
  const std::string line = net::base64_encode(response) + "\r\n";
  Command command("AUTHENTICATE");
  command.raw("XOAUTH2");
  int challenges = 0;
  Session& session = *session_;
  session.capabilities_heard = false;
  // The credentials go out when the server sends its "+", not with the command. Each "+" gets the
  // same line, including one that reports a refused token ahead of the tagged NO. Eight are
  // answered; the ninth closes the connection.
  auto answer = session.exchange(command, {}, [&](const ResponseHead&) -> Result<void> {
    if (++challenges > kMaxChallenges)
      return session.drop(garbage("pedidos de continuação demais na autenticação"));
    return session.write(line);
  });
  return session.finish_login("AUTHENTICATE", std::move(answer));
}

// A moved-from client answers with an empty list that lives as long as the program, so the
// reference is valid either way. Otherwise it shows the session's own list, which changes with a
// later announcement.
const Capabilities& Client::capabilities() const {
  static const Capabilities none;
  return session_ ? session_->capabilities : none;
}

Result<Capabilities> Client::capability() {
  if (!is_open())
    return fail(ErrorKind::network, "A conexão IMAP já foi encerrada.");
  // Without this, an OK that came with no list would pass off the old capabilities as fresh ones.
  session_->capabilities_heard = false;
  KALVO_CHECK(session_->run(Command("CAPABILITY")));
  if (!session_->capabilities_heard)
    return session_->drop(garbage("CAPABILITY sem a lista de capacidades"));
  return session_->capabilities;
}

Result<MailboxStatus> Client::select(std::string_view mailbox, const SelectOptions& options) {
  if (!is_open())
    return fail(ErrorKind::network, "A conexão IMAP já foi encerrada.");
  Command command("SELECT");
  command.mailbox(mailbox);
  if (options.condstore)
    command.raw("(CONDSTORE)");
  MailboxStatus status;
  // A SELECT that fails leaves no mailbox selected.
  session_->selected_uid_validity.reset();
  // Collects what the server tells of the mailbox. Each OK is parsed here for its code and still
  // answered with false, so that `note` can find capabilities in it too.
  auto answer = session_->exchange(command, [&](const ResponseHead& head) -> Result<bool> {
    if (head.name == "EXISTS" && head.number) {
      status.exists = *head.number;
      return true;
    }
    if (head.name == "RECENT" && head.number) {
      status.recent = *head.number;
      return true;
    }
    if (head.name == "FLAGS") {
      KALVO_TRY(status.flags, parse_flag_list(head.rest));
      return true;
    }
    if (head.name == "OK") {
      KALVO_TRY(const StatusResponse ok, parse_status(head.name, head.rest));
      if (ok.code == "UIDVALIDITY") {
        KALVO_TRY(status.uid_validity, parse_code_number(ok.code_arguments));
      } else if (ok.code == "UIDNEXT") {
        KALVO_TRY(status.uid_next, parse_code_number(ok.code_arguments));
      } else if (ok.code == "UNSEEN") {
        KALVO_TRY(status.unseen, parse_code_number(ok.code_arguments));
      } else if (ok.code == "PERMANENTFLAGS") {
        KALVO_TRY(status.permanent_flags, parse_flag_list(ok.code_arguments));
      } else if (ok.code == "HIGHESTMODSEQ") {
        KALVO_TRY(status.highest_mod_sequence, parse_code_mod_sequence(ok.code_arguments));
      } else if (ok.code == "NOMODSEQ") {
        status.no_mod_sequence = true;
      }
    }
    return false;
  });
  if (!answer)
    return answer.take_error();
  if (answer->status != Status::ok)
    return refused("SELECT", *answer);
  // Taken from the code of the tagged answer; READ-WRITE or no code at all gives false.
  status.read_only = answer->code == "READ-ONLY";
  // Stored only after an OK, and left empty when the server named no UIDVALIDITY.
  session_->selected_uid_validity = status.uid_validity;
  return status;
}

// Empty for a moved-from client, before the first SELECT and after a failed one.
std::optional<std::uint32_t> Client::selected_uid_validity() const {
  return session_ ? session_->selected_uid_validity : std::nullopt;
}

namespace {

// The handler writes into the caller's vector through a reference, so the vector must live until
// the command is done. Results spread over several SEARCH responses are joined in the order they
// come.
UntaggedHandler collect_search(std::vector<std::uint32_t>& uids) {
  return [&uids](const ResponseHead& head) -> Result<bool> {
    if (head.name != "SEARCH")
      return false;
    KALVO_TRY(std::vector<std::uint32_t> found, parse_search(head.rest));
    if (uids.empty())
      uids = std::move(found);
    else
      uids.insert(uids.end(), found.begin(), found.end());
    return true;
  };
}

} // namespace

// A mailbox without messages gives an empty vector, not an error.
Result<std::vector<std::uint32_t>> Client::uid_search_all() {
  if (!is_open())
    return fail(ErrorKind::network, "A conexão IMAP já foi encerrada.");
  Command command("UID SEARCH");
  command.raw("ALL");
  std::vector<std::uint32_t> uids;
  KALVO_CHECK(session_->run(command, collect_search(uids)));
  return uids;
}

Result<std::vector<std::uint32_t>> Client::uid_search_header(std::string_view field,
                                                             std::string_view value) {
  if (!is_open())
    return fail(ErrorKind::network, "A conexão IMAP já foi encerrada.");
  Command command("UID SEARCH");
  // Search texts are US-ASCII unless a charset is named.
  const auto is_8bit = [](unsigned char c) { return c >= 0x80; };
  // The charset has to stand ahead of the search keys, so this comes before HEADER is added.
  if (std::any_of(field.begin(), field.end(), is_8bit) ||
      std::any_of(value.begin(), value.end(), is_8bit))
    command.raw("CHARSET UTF-8");
  command.raw("HEADER").astring(field).string(value);
  std::vector<std::uint32_t> uids;
  KALVO_CHECK(session_->run(command, collect_search(uids)));
  return uids;
}

// Needs an empty queue: receive_fetch takes only the oldest fetch, and would throw if another were
// still waiting ahead of this one.
Result<std::vector<FetchedMessage>> Client::uid_fetch(std::span<const std::uint32_t> uids,
                                                      const FetchItems& items) {
  KALVO_TRY(PendingFetch pending, send_uid_fetch(uids, items));
  return receive_fetch(std::move(pending));
}

Result<PendingFetch> Client::send_uid_fetch(std::span<const std::uint32_t> uids,
                                            const FetchItems& items) {
  if (!is_open())
    return fail(ErrorKind::network, "A conexão IMAP já foi encerrada.");
  KALVO_TRY(const std::string set, uid_set(uids));
  Command command("UID FETCH");
  command.raw(set).raw(fetch_items_text(items));
  Flight flight;
  flight.asked.assign(uids.begin(), uids.end());
  // Sorted for the binary search in `asks_for`. The command itself was already built in the
  // caller's order.
  std::sort(flight.asked.begin(), flight.asked.end());
  // A sink is used only when the whole body is asked for; with any other section it is ignored.
  KALVO_TRY(const std::uint64_t id,
            session_->send_fetch(command, std::move(flight),
                                 items.body == BodySection::whole ? items.body_sink : nullptr));
  return PendingFetch(id);
}

Result<std::vector<FetchedMessage>>
Client::uid_fetch_flags(UidRange range, std::optional<std::uint64_t> changed_since) {
  if (!is_open())
    return fail(ErrorKind::network, "A conexão IMAP já foi encerrada.");
  // UIDs begin at 1. The pair 5, 5 is a valid range of one message, while 9, 5 is refused.
  if (range.first == 0 || range.last < range.first)
    return fail(ErrorKind::invalid_input, "Intervalo de UIDs IMAP inválido.");
  Command command("UID FETCH");
  // UID need not be listed, as answers to a UID FETCH carry it anyway; without it the messages
  // would be removed in receive_fetch.
  command.raw(fmt::format("{}:{}", range.first, range.last)).raw("(FLAGS)");
  // Narrows the answer to messages whose mod-sequence is above the given one.
  if (changed_since)
    command.raw(fmt::format("(CHANGEDSINCE {})", *changed_since));
  Flight flight;
  flight.range = range;
  KALVO_TRY(const std::uint64_t id, session_->send_fetch(command, std::move(flight)));
  return receive_fetch(PendingFetch(id));
}

Result<std::vector<FetchedMessage>> Client::receive_fetch(PendingFetch fetch) {
  if (!is_open())
    return fail(ErrorKind::network, "A conexão IMAP já foi encerrada.");
  Session& session = *session_;
  // Responses of the queued fetches arrive mixed, but each result is handed over in sending order.
  // A wrong or already taken id is a mistake of the calling code.
  if (session.flights.empty() || session.flights.front().id != fetch.id_)
    throw std::logic_error("pipelined IMAP fetches taken out of the order they were sent");
  // Present when this fetch was answered while an earlier one was being read. Its messages were
  // routed to it then, so nothing is read now.
  std::optional<StatusResponse> answer = std::move(session.flights.front().answer);
  if (!answer) {
    // A copy, because a failure inside `await` empties the queue, and with it the flight's own
    // string, while the tag is still in use.
    const std::string tag = session.flights.front().tag;
    KALVO_TRY(answer,
              session.await(
                  tag, [&session](const ResponseHead& head) { return session.route_fetch(head); },
                  {}, false, false));
  }
  // Removed only after reading, since route_fetch must find the flight in the queue; and before
  // the status is checked, so that a refused fetch doesn't block the ones behind it.
  Flight done = std::move(session.flights.front());
  session.flights.pop_front();
  if (done.sinks_body)
    session.reader.divert_next_body(nullptr); // an answer without a body leaves the sink unused
  if (answer->status != Status::ok)
    return refused("UID FETCH", *answer);
  // Drops what route_fetch parked here for want of a better place, such as a flag change of a
  // message nobody asked about.
  std::erase_if(done.messages, [&](const FetchedMessage& message) {
    return !message.uid || !done.asks_for(*message.uid);
  });
  return std::move(done.messages);
}

Result<void> Client::uid_store(std::span<const std::uint32_t> uids, FlagChange change,
                               std::span<const std::string> flags) {
  if (!is_open())
    return fail(ErrorKind::network, "A conexão IMAP já foi encerrada.");
  KALVO_TRY(const std::string set, uid_set(uids));
  Command command("UID STORE");
  // The SILENT forms ask the server not to send the resulting flags back, so nothing is collected
  // here. Any change other than `add` removes the flags.
  command.raw(set)
      .raw(change == FlagChange::add ? "+FLAGS.SILENT" : "-FLAGS.SILENT")
      .flag_list(flags);
  return session_->run(command);
}

Result<TransferAnswer> Client::uid_copy(std::span<const std::uint32_t> uids,
                                        std::string_view mailbox) {
  if (!is_open())
    return fail(ErrorKind::network, "A conexão IMAP já foi encerrada.");
  return session_->transfer("UID COPY", uids, mailbox);
}

// Needs a server with the MOVE extension; the capability list is not consulted here, so without it
// the server's refusal comes back as the error.
Result<TransferAnswer> Client::uid_move(std::span<const std::uint32_t> uids,
                                        std::string_view mailbox) {
  if (!is_open())
    return fail(ErrorKind::network, "A conexão IMAP já foi encerrada.");
  return session_->transfer("UID MOVE", uids, mailbox);
}

// Removes only those of the given messages that carry \Deleted, where a plain EXPUNGE would remove
// every such message in the mailbox. It takes a server with UIDPLUS.
Result<void> Client::uid_expunge(std::span<const std::uint32_t> uids) {
  if (!is_open())
    return fail(ErrorKind::network, "A conexão IMAP já foi encerrada.");
  KALVO_TRY(const std::string set, uid_set(uids));
  Command command("UID EXPUNGE");
  command.raw(set);
  return session_->run(command);
}

Result<void> Client::create(std::string_view mailbox) {
  if (!is_open())
    return fail(ErrorKind::network, "A conexão IMAP já foi encerrada.");
  Command command("CREATE");
  command.mailbox(mailbox);
  return session_->run(command);
}

Result<std::vector<MailboxEntry>> Client::list(std::string_view reference, std::string_view pattern,
                                               const ListOptions& options) {
  if (!is_open())
    return fail(ErrorKind::network, "A conexão IMAP já foi encerrada.");
  Command command("LIST");
  command.mailbox(reference).list_pattern(pattern);
  if (options.special_use)
    command.raw("RETURN (SPECIAL-USE)");
  std::vector<MailboxEntry> entries;
  // Each LIST response is one mailbox. When nothing matches, the server sends none and the result
  // is empty.
  KALVO_CHECK(session_->run(command, [&](const ResponseHead& head) -> Result<bool> {
    if (head.name != "LIST")
      return false;
    KALVO_TRY(MailboxEntry entry, parse_list(head.rest));
    entries.push_back(std::move(entry));
    return true;
  }));
  return entries;
}

Result<void> Client::logout() {
  if (!is_open())
    return fail(ErrorKind::network, "A conexão IMAP já foi encerrada.");
  // Throws, like other commands, while pipelined fetches are still waiting to be taken.
  KALVO_TRY(const StatusResponse status,
            session_->exchange(Command("LOGOUT"), {}, {}, /*ends_session=*/true));
  // Closed before the status is looked at, so a NO or BAD to LOGOUT ends the connection as well.
  session_->stream->close();
  if (status.status != Status::ok)
    return refused("LOGOUT", status);
  return {};
}

// Hangs up without a LOGOUT. Does nothing for a moved-from client.
void Client::close() {
  if (session_)
    session_->stream->close();
}

// The null test comes first, so this may be asked of a moved-from client; the other methods rely
// on it before they touch the session.
bool Client::is_open() const {
  return session_ && session_->stream->is_open();
}

} // namespace kalvo::imap
