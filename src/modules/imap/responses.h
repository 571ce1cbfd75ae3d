#pragma once

// The server's responses, parsed. `parse_head` tells a response's kind and name; the parsers of
// each kind of data take the rest of it. Every parser reads only the bytes it is given: literals
// stand inline as the reader left them ("{n}" CR LF and n bytes), and a fault is an error of kind
// protocol, never a read past the end.

#include "common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo::imap {

enum class ResponseKind {
  continuation, // "+ ..."
  tagged,       // "A1 OK ..."
  untagged,     // "* ..."
};

struct ResponseHead {
  ResponseKind kind = ResponseKind::untagged;
  std::string_view tag;
  // The number before the name ("* 3 EXISTS", "* 7 FETCH ...").
  std::optional<std::uint32_t> number;
  // The status or data name in ASCII upper case ("OK", "CAPABILITY", "FETCH"); empty for a
  // continuation.
  std::string name;
  // What follows the name and its space: the data, or the status's code and text. For a
  // continuation, the text after "+ ".
  std::string_view rest;
};

// `response` must outlive the head, whose views point into it.
Result<ResponseHead> parse_head(std::string_view response);

enum class Status { ok, no, bad, bye, preauth };

// A status response: tagged, or untagged OK, NO, BAD, BYE, PREAUTH.
struct StatusResponse {
  Status status = Status::ok;
  // The response code in ASCII upper case ("CAPABILITY", "UIDVALIDITY"), empty when none.
  std::string code;
  // What stands after the code's name inside the brackets, as sent.
  std::string code_arguments;
  // The human-readable text, as sent.
  std::string text;
};

// `name` is the head's name; `rest` its rest.
Result<StatusResponse> parse_status(std::string_view name, std::string_view rest);

// A number argument of a response code ("[UIDVALIDITY 3857529045]").
Result<std::uint32_t> parse_code_number(std::string_view arguments);

// The arguments of a COPYUID response code (UIDPLUS): the destination mailbox's UIDVALIDITY and
// the UIDs taken and given, each set in the order sent, its ranges spelt out ("3:5" as 3, 4, 5).
struct CopyUid {
  std::uint32_t uid_validity = 0;
  std::vector<std::uint32_t> source;
  std::vector<std::uint32_t> destination;
  bool operator==(const CopyUid&) const = default;
};

// A set of more UIDs than this is refused rather than spelt out.
inline constexpr std::size_t kMaxCopyUidSet = 65536;

Result<CopyUid> parse_copy_uid(std::string_view arguments);

// The largest mod-sequence (CONDSTORE): an unsigned 63-bit number.
inline constexpr std::uint64_t kMaxModSequence = 0x7FFF'FFFF'FFFF'FFFF;

// The mod-sequence argument of a HIGHESTMODSEQ response code.
Result<std::uint64_t> parse_code_mod_sequence(std::string_view arguments);

// Capability names as the server wrote them.
struct Capabilities {
  std::vector<std::string> names;
  // ASCII case ignored ("MOVE", "AUTH=XOAUTH2").
  bool has(std::string_view name) const;
};

// The data of "* CAPABILITY", or the arguments of a CAPABILITY response code.
Result<Capabilities> parse_capabilities(std::string_view rest);

// "* SEARCH" data: the numbers in the order sent.
Result<std::vector<std::uint32_t>> parse_search(std::string_view rest);

// "* FLAGS" data, and the flag lists inside FETCH and PERMANENTFLAGS.
Result<std::vector<std::string>> parse_flag_list(std::string_view rest);

struct BodyParameter {
  std::string name;
  std::string value;
  bool operator==(const BodyParameter&) const = default;
};

struct BodyDisposition {
  std::string type; // as sent ("attachment", "INLINE")
  std::vector<BodyParameter> parameters;
  bool operator==(const BodyDisposition&) const = default;
};

// One part of a BODYSTRUCTURE (or BODY) answer. Type and subtype keep the server's letter
// case; `kind` is decided ignoring it.
struct BodyStructure {
  enum class Kind { basic, text, message, multipart };
  Kind kind = Kind::basic;
  std::string type;    // "MULTIPART" for a multipart
  std::string subtype; // "PLAIN", "MIXED", "RFC822"
  // The type's parameters; for a multipart, those of its extension data.
  std::vector<BodyParameter> parameters;
  std::optional<std::string> id;
  std::optional<std::string> description;
  std::string encoding;
  std::uint32_t size = 0;
  // Text and message parts.
  std::uint32_t lines = 0;
  std::optional<std::string> md5;
  std::optional<BodyDisposition> disposition;
  std::vector<std::string> language;
  std::optional<std::string> location;
  // The children of a multipart, in order; for a message, its one encapsulated body.
  std::vector<BodyStructure> parts;

  bool operator==(const BodyStructure&) const = default;
};

// Deeper nesting than this is refused as a fault, not followed.
inline constexpr int kMaxNesting = 64;

// One body structure, "(" to ")".
Result<BodyStructure> parse_body_structure(std::string_view text);

// One FETCH response. Items that were not sent stay empty.
struct FetchedMessage {
  std::uint32_t sequence = 0;
  std::optional<std::uint32_t> uid;
  std::optional<std::vector<std::string>> flags;
  // MODSEQ (CONDSTORE).
  std::optional<std::uint64_t> mod_sequence;
  std::optional<BodyStructure> body_structure;
  // BODY[] (also sent for BODY.PEEK[]); an NIL answer counts as absent.
  std::optional<std::string> body;
  // BODY[HEADER].
  std::optional<std::string> header;
  // BODY[HEADER.FIELDS (...)], whatever fields were named.
  std::optional<std::string> header_fields;
  // The parser's text when the structure (BODYSTRUCTURE or BODY) was nested past kMaxNesting:
  // it was stepped over without being read, and is absent; the other items were read.
  std::optional<std::string> unreadable;
};

// `sequence` is the head's number; `rest` the parenthesised items.
Result<FetchedMessage> parse_fetch(std::uint32_t sequence, std::string_view rest);
// The items of a later FETCH response for the same message, merged into `message`.
Result<void> merge_fetch(FetchedMessage& message, std::string_view rest);

// One "* LIST" answer.
struct MailboxEntry {
  std::vector<std::string> attributes;
  // The hierarchy delimiter; none when the server sent NIL.
  std::optional<char> delimiter;
  // The name in UTF-8, decoded from modified UTF-7; the wire form when it is not well-formed.
  std::string name;
  // The name as the server sent it.
  std::string wire_name;
};

Result<MailboxEntry> parse_list(std::string_view rest);

} // namespace kalvo::imap
