/*
 * Checks the IMAP operations on flags, copies, moves, categories, deletion and folder lists by the
 * exact conversation they hold with a server in the test process. Tables of script lines hold the
 * cases, "C:" for what the client must send and "S:" for what the server answers, and small
 * helpers build the parts that recur. A loop gives each case a new fixture, turns its lines into
 * steps, starts the server, runs the operation and compares its outcome. The server must have
 * finished before its failure text is read, so a command left unsent is noticed as well as a wrong
 * one. Bad arguments are tested with no server at all, and the last test runs several operations
 * over one kept session.
 */
#include "modules/sync/imap_operations.h"

#include "modules/auth/vault.h"
#include "modules/db/cache_database.h"
#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/google/testing/test_support.h"
#include "modules/settings/data_folder.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_ca.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kalvo::sync {
namespace {

using namespace std::chrono_literals;
using test_support::InProcessServer;
using test_support::script;
using test_support::ScriptStep;
using test_support::test_ca;

// The texts are compared whole, accents included, so a change of wording in the operations must be
// made here too. Flag, copy and move each have their own text for an id that yields no usable UID,
// which tells which operation refused.
const std::string kInvalidFlag = "Mensagem IMAP inválida para alterar o sinalizador.";
const std::string kInvalidCopy = "Mensagem IMAP inválida para copiar.";
const std::string kInvalidMove = "Mensagem IMAP inválida para mover.";
const std::string kNoMessageId =
    "O Message-ID não está disponível para localizar a mensagem movida no IMAP.";
// One text stands for a carriage return, a line feed and a NUL, whether the name is that of the
// source or of the destination mailbox.
const std::string kBadMailbox = "O nome da pasta IMAP contém uma quebra de linha ou um byte nulo.";
const std::string kNoKeyword = "A categoria não possui caracteres compatíveis com o IMAP.";
// The answer when the UID names no message any more. The server's OK alone does not tell this, so
// the operations look for a FETCH line, a COPYUID or an EXPUNGE before they report success.
const std::string kMessageMissing = "O e-mail não foi encontrado.";
const std::string kMissingSecret = "Salve a senha ou senha de app da conta antes de sincronizar.";

// The greeting and login every conversation starts with; the login's answer names no MOVE, so a
// move must ask for the capabilities itself.
std::vector<ScriptStep> logged_in() {
  // The address and password must be those of the fixture's account and vault entry, or the LOGIN
  // line does not match. LITERAL+ in the answer is what lets a later search send its literal as
  // {8+} without waiting for the server to ask for it.
  return script({"S: * OK [CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN] ready",
                 R"(C: A1 LOGIN "ana@example.com" "secret")",
                 "S: A1 OK [CAPABILITY IMAP4rev1 LITERAL+] Logged in"});
}

std::vector<std::string> select_inbox() {
  // A* stands for a tag whose number the case leaves open, so this part fits at any point of a
  // conversation. No UIDVALIDITY is announced here; the cases that depend on it write their own
  // SELECT.
  return {R"(C: A* SELECT "INBOX")", "S: * 3 EXISTS", "S: A* OK [READ-WRITE] Select completed."};
}

std::vector<std::string> logout() {
  return {"C: A* LOGOUT", "S: * BYE Logging out", "S: A* OK Logout completed."};
}

// The question whether the selected mailbox holds the UID, and the server's answer.
std::vector<std::string> holds(std::uint32_t uid, bool held = true) {
  std::vector<std::string> lines = {fmt::format("C: A* UID FETCH {} UID", uid)};
  // IMAP answers OK to a FETCH of a UID that is gone and leaves the FETCH line out. The missing
  // line, not the status, is what tells the operation that the message is not there.
  if (held)
    lines.push_back(fmt::format("S: * 1 FETCH (UID {})", uid));
  lines.push_back("S: A* OK Fetch completed.");
  return lines;
}

// Lays the parts end to end in the order given, which is the order the conversation must take. A
// part may be a helper's result or a plain braced list of lines.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> lines;
  for (const auto& part : parts)
    lines.insert(lines.end(), part.begin(), part.end());
  return lines;
}

// The lookup's check of the candidates of a Message-ID search: the UID FETCH of their Message-ID
// headers, each answered by the server with the value given.
std::vector<std::string> exact_check(const std::string& uids,
                                     std::vector<std::pair<int, std::string>> answers) {
  // The set must be written as the client sends it, with commas and in ascending order: a search
  // answered with "9 4 5" is checked as "4,5,9".
  std::vector<std::string> lines = {"C: A* UID FETCH " + uids +
                                    " (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])"};
  int sequence = 0;
  for (const auto& [uid, value] : answers) {
    const std::string field = "Message-ID: " + value;
    lines.push_back("S: * " + std::to_string(++sequence) + " FETCH (UID " + std::to_string(uid) +
                    " BODY[HEADER.FIELDS (MESSAGE-ID)] {" + std::to_string(field.size() + 4) + "}");
    lines.push_back("S: " + field);
    // The empty line is still inside the literal; the parenthesis after it is outside and closes
    // the FETCH answer.
    lines.push_back("S:");
    lines.push_back("S: )");
  }
  lines.push_back("S: A* OK Fetch completed.");
  return lines;
}

// The conversation of an operation that names a system folder: first the LIST by which it learns
// the server's system mailboxes (this server announces no SPECIAL-USE, and marks each with its
// fixed name), then `lines`.
std::vector<std::string> learning_first(std::vector<std::string> lines) {
  // The LIST comes ahead of CAPABILITY and SELECT, because the later commands already need the
  // mailbox names learnt from it. With these answers archive is Archive, spam is Junk, trash is
  // Trash and sent is Sent. A case that names just the inbox or a custom mailbox must not use this
  // helper, as the client then sends no LIST.
  std::vector<std::string> out = {R"(C: A* LIST "" *)",
                                  R"(S: * LIST (\HasNoChildren) "/" INBOX)",
                                  R"(S: * LIST (\HasNoChildren \Archive) "/" Archive)",
                                  R"(S: * LIST (\HasNoChildren \Junk) "/" Junk)",
                                  R"(S: * LIST (\HasNoChildren \Trash) "/" Trash)",
                                  R"(S: * LIST (\Sent \HasNoChildren) "/" Sent)",
                                  R"(S: * LIST (\Drafts) "/" Drafts)",
                                  "S: A* OK List completed."};
  out.insert(out.end(), lines.begin(), lines.end());
  return out;
}

// Gives a case its own credentials, settings and context, so that nothing stored by one case
// reaches the next. The account and the secret belong together: the account refers to the vault
// entry that the constructor writes.
struct OperationsFixture : google::testing::GoogleFixture {
  net::TlsTrust trust = net::TlsTrust::from_ca_file(test_ca().ca_certificate.string());

  OperationsFixture() {
    // The key must equal the secretRef set in account(), or the login finds no password. EXPECT is
    // used because the fatal ASSERT forms contain a return and cannot be used in a constructor.
    EXPECT_TRUE(auth::write_vault_secret(credentials, "account:acc-1:password", "secret").ok());
  }

  Context sync_context() {
    // This form sets no connector, so it suits the cases that must fail before they connect. The
    // limits are five seconds, the same as the waits for the server to finish.
    return Context{.google = context(), .tls_trust = trust, .imap_limits = {.time = {5s, 5s}}};
  }
  // The same, reaching the server in the test process.
  Context sync_context(const test_support::InProcessServer& server) {
    Context context = sync_context();
    // The context keeps a pointer into the server, so the server must outlive the context and
    // whatever still uses it.
    context.imap_connector = &server.connector();
    return context;
  }

  // The port is a parameter because the server's port is known only once it has been started. The
  // tests therefore build the server first and the account after it.
  static records::MailAccount account(int port) {
    records::MailAccount account;
    account.id = "acc-1";
    account.email = "ana@example.com";
    account.provider = "imap";
    account.imap.host = "localhost";
    account.imap.port = static_cast<std::uint16_t>(port);
    account.imap.security = "sslTls";
    account.auth.method = "password";
    account.auth.secretRef = "account:acc-1:password";
    return account;
  }
};

records::CachedMessage message_with_headers(std::string raw_headers) {
  records::CachedMessage message;
  // The id still carries the inbox and UID 42 while the folder is archive, as for a message that
  // was moved. UID 42 means nothing in the archive, so an operation there has to find the message
  // by its Message-ID or by a place kept in the cache. Tests that act on the inbox set the folder
  // back.
  message.id = "acc-1:inbox:42";
  message.accountId = "acc-1";
  message.folder = "archive";
  message.rawHeaders = std::move(raw_headers);
  return message;
}

Result<void> as_void(Result<bool> result) {
  // An error is passed on for the case to compare. A false answer without an error fails the test
  // here, since a case could not show it otherwise: Result<void> has no room for the bool.
  if (!result)
    return result.take_error();
  EXPECT_TRUE(*result);
  return {};
}

// An answered count, checked against the one the conversation should give.
Result<void> expect_count(Result<std::size_t> result, std::size_t expected) {
  // An error is handed on before the count is looked at, so in a case that must fail the expected
  // number plays no part.
  if (!result)
    return result.take_error();
  EXPECT_EQ(*result, expected);
  return {};
}

using Operation = std::function<Result<void>(const Context&, const records::MailAccount&)>;

// The account id is judged apart from the message id, and the message id need not start with it,
// as the bare "17" shows.
TEST(ParseImapUid, TakesTheDecimalAfterTheLastColonOfAnAccountThatIsNotLocal) {
  struct Case {
    std::string account_id, message_id;
    std::optional<std::uint32_t> uid;
  };
  // The limits are those of an IMAP UID, which is a 32-bit number above zero: 4294967295 is taken
  // and 4294967296 is not. One leading plus and leading zeros are allowed, so 007 gives 7, but
  // +000 is zero and gives nothing. The rest must be digits to the end: the UUID starts with a 1
  // and is refused because of the letters after it. Local is matched in any letter case, and a
  // blank or empty account id is refused too.
  const std::vector<Case> cases = {
      {"acc", "acc:inbox:42", 42},
      {"acc", "acc:inbox:+42", 42},
      {"acc", "acc:inbox:4294967295", 4294967295u},
      {"acc", "acc:inbox:007", 7},
      {"acc", "17", 17},
      {"acc", "acc:inbox:4294967296", std::nullopt},
      {"acc", "acc:inbox:0", std::nullopt},
      {"acc", "acc:inbox:+000", std::nullopt},
      {"acc", "acc:inbox:-1", std::nullopt},
      {"acc", "acc:inbox:", std::nullopt},
      {"acc", "acc:inbox:+", std::nullopt},
      {"acc", "acc:inbox: 42", std::nullopt},
      {"acc", "sent:acc:1b4e28ba-2fa1-11d2-883f-0016d3cca427", std::nullopt},
      {"Local", "Local:inbox:42", std::nullopt},
      {"LOCAL", "x:inbox:42", std::nullopt},
      {"   ", "acc:inbox:42", std::nullopt},
      {"", "acc:inbox:42", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account_id + " / " + c.message_id);
    EXPECT_EQ(parse_imap_uid(c.account_id, c.message_id), c.uid);
  }
}

TEST(SanitizeImapKeyword, KeepsAsciiLettersDigitsAndHyphensAndTrimsUnderscores) {
  // Each character outside the allowed set becomes one underscore, counted by character and not by
  // byte. " ação! " turns into _a__o__ and, once trimmed, into a__o; counting bytes would give
  // four underscores in the middle. The emoji has four bytes and still gives one. Text with
  // nothing usable, such as "!!!", becomes underscores alone and so ends up empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Cliente VIP", "Cliente_VIP"},
      {" ação! ", "a__o"},
      {"!!!", ""},
      {"   ", ""},
      {"__a__", "a"},
      {"Nota-2024 (Q1)", "Nota-2024__Q1"},
      {"日本", ""},
      {"x\xf0\x9f\x98\x80y", "x_y"},
  };
  for (const auto& [category, keyword] : cases) {
    SCOPED_TRACE(category);
    EXPECT_EQ(sanitize_imap_keyword(category), keyword);
  }
}

// Each operation's whole conversation, byte for byte: what it sends, where it stops on a NO or a
// BAD (no LOGOUT after a failure), and the text it answers.
// The server's own header block of a message, as BODY[HEADER] answers it for the UID.
std::vector<std::string> header_answer(int sequence, int uid, const std::string& block) {
  // The block must come without a closing line break. The two breaks added here end its last line
  // and the header block, and the announced size counts them. A block that already ended in a
  // break would make the size larger than what the lines below send.
  const std::string whole = block + "\r\n\r\n";
  std::vector<std::string> lines = {
      fmt::format("S: * {} FETCH (UID {} BODY[HEADER] {{{}}}", sequence, uid, whole.size())};
  std::size_t start = 0;
  while (start < block.size()) {
    // The last line has no break after it, so find returns npos; substr then takes the rest and
    // the start moves to the end, which stops the loop.
    const std::size_t end = block.find("\r\n", start);
    lines.push_back("S: " + block.substr(start, end - start));
    start = end == std::string::npos ? block.size() : end + 2;
  }
  lines.push_back("S:");
  lines.push_back("S: )");
  return lines;
}

// The cases share one table, so the order of commands can be compared between operations. Where a
// script ends at a refusal, the client must send nothing more and close the connection.
TEST(ImapOperations, SpeakEachConversationExactly) {
  // The form with a final line break goes to the operations that just look for the Message-ID
  // line. The block below it, without that break, is the one used where whole headers are
  // compared.
  const std::string headers = "Subject: Olá\r\nMessage-ID: <m1@example.com>\r\n";
  // The header block as the cache stores it, without its closing line break.
  const std::string block = "Subject: Olá\r\nMessage-ID: <m1@example.com>";
  struct Case {
    std::string name;
    // The script must hold every command the operation sends and nothing beyond, from the first
    // one after the login to the LOGOUT if there is one.
    std::vector<std::string> lines; // after the login
    Operation act;
    std::string error{}; // empty: success
  };
  // The flag cases ask for the UID before the STORE, since IMAP answers OK to a UID STORE that
  // names no message. A copy asks afterwards instead, and just when the OK carries no COPYUID,
  // because that code already proves a message was copied. A refused LOGOUT is not an error for a
  // flag change: the flag was set by then.
  const std::vector<Case> cases = {
      {"flag set",
       join({select_inbox(),
             holds(42),
             {R"(C: A* UID STORE 42 +FLAGS.SILENT (\Seen))", "S: A* OK Store"},
             logout()}),
       [](auto& c, auto& a) { return set_imap_flag(c, a, "acc-1:inbox:42", "\\Seen", true); }},
      {"flag cleared, UID with a plus",
       join({select_inbox(),
             holds(42),
             {R"(C: A* UID STORE 42 -FLAGS.SILENT (\Flagged))", "S: A* OK Store"},
             logout()}),
       [](auto& c, auto& a) { return set_imap_flag(c, a, "acc-1:inbox:+42", "\\Flagged", false); }},
      {"flag: SELECT refused",
       {R"(C: A* SELECT "INBOX")", "S: A* NO Mailbox is locked"},
       [](auto& c, auto& a) { return set_imap_flag(c, a, "acc-1:inbox:42", "\\Seen", true); },
       "O servidor IMAP respondeu NO a SELECT: Mailbox is locked"},
      {"flag of a UID that INBOX no longer holds", join({select_inbox(), holds(42, false)}),
       [](auto& c, auto& a) { return set_imap_flag(c, a, "acc-1:inbox:42", "\\Seen", true); },
       kMessageMissing},
      {"flag: STORE refused",
       join({select_inbox(),
             holds(42),
             {R"(C: A* UID STORE 42 +FLAGS.SILENT (\Seen))", "S: A* BAD Invalid flags"}}),
       [](auto& c, auto& a) { return set_imap_flag(c, a, "acc-1:inbox:42", "\\Seen", true); },
       "O servidor IMAP respondeu BAD a UID STORE: Invalid flags"},
      {"flag: LOGOUT refused after the change, which stands",
       join({select_inbox(),
             holds(42),
             {R"(C: A* UID STORE 42 +FLAGS.SILENT (\Seen))", "S: A* OK Store", "C: A* LOGOUT",
              "S: A* NO Not now"}}),
       [](auto& c, auto& a) { return set_imap_flag(c, a, "acc-1:inbox:42", "\\Seen", true); }},
      {"copy names the mailbox of spam",
       learning_first(join({select_inbox(),
                            {R"(C: A* UID COPY 42 "Junk")", "S: A* OK [COPYUID 9 42 3] Copy"},
                            logout()})),
       [](auto& c, auto& a) { return copy_imap_message(c, a, "acc-1:inbox:42", "spam"); }},
      {"copy answered without COPYUID asks whether the UID named a message",
       learning_first(join({select_inbox(),
                            {R"(C: A* UID COPY 42 "Junk")", "S: A* OK Copy"},
                            holds(42),
                            logout()})),
       [](auto& c, auto& a) { return copy_imap_message(c, a, "acc-1:inbox:42", "spam"); }},
      {"copy of a UID that INBOX no longer holds",
       learning_first(join({select_inbox(),
                            {R"(C: A* UID COPY 42 "Junk")", "S: A* OK No messages found."},
                            holds(42, false)})),
       [](auto& c, auto& a) { return copy_imap_message(c, a, "acc-1:inbox:42", "spam"); },
       kMessageMissing},
      {"copy refused, with the mailbox in the text",
       learning_first(
           join({select_inbox(),
                 {R"(C: A* UID COPY 42 "Junk")", "S: A* NO [TRYCREATE] Mailbox doesn't exist"}})),
       [](auto& c, auto& a) { return copy_imap_message(c, a, "acc-1:inbox:42", "spam"); },
       "Falha ao copiar mensagem para Junk: O servidor IMAP respondeu NO a UID COPY: Mailbox "
       "doesn't exist"},
      {"move with MOVE",
       learning_first(join(
           {{"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 MOVE UIDPLUS", "S: A* OK Capability"},
            select_inbox(),
            {R"(C: A* UID MOVE 42 "Archive")", "S: * 1 EXPUNGE", "S: A* OK Move"},
            logout()})),
       [](auto& c, auto& a) {
         // The move needs no FETCH of its own, because the EXPUNGE line shows that UID 42 named a
         // message.
         return as_void(move_imap_message(c, a, "acc-1:inbox:42", "archive"));
       }},
      {"move to a custom folder in modified UTF-7",
       join({{"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 move", "S: A* OK Capability"},
             select_inbox(),
             {R"(C: A* UID MOVE 42 "Clientes/&AME-gora \"2\"")", "S: * 1 EXPUNGE", "S: A* OK Move"},
             logout()}),
       [](auto& c, auto& a) {
         // The surrounding spaces are trimmed, the quotes get backslashes and the accented letter
         // goes as modified UTF-7: Á is U+00C1, whose bytes 00 C1 are AME in base64, hence &AME-.
         // The capability is written "move" in this case, so its name has to be matched in any
         // letter case. The path is already a mailbox name, which is why no LIST comes first.
         return as_void(move_imap_message(c, a, "acc-1:inbox:42", " Clientes/Ágora \"2\" "));
       }},
      {"move of a UID that INBOX no longer holds",
       learning_first(join(
           {{"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 MOVE UIDPLUS", "S: A* OK Capability"},
            select_inbox(),
            {R"(C: A* UID MOVE 42 "Archive")", "S: A* OK No messages found."}})),
       [](auto& c, auto& a) {
         // An OK without an EXPUNGE line means that nothing was moved, and the operation must not
         // report success for it.
         return as_void(move_imap_message(c, a, "acc-1:inbox:42", "archive"));
       },
       kMessageMissing},
      {"move refused",
       learning_first(
           join({{"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 MOVE", "S: A* OK Capability"},
                 select_inbox(),
                 {R"(C: A* UID MOVE 42 "Archive")", "S: A* NO Over quota"}})),
       [](auto& c, auto& a) {
         // The text names the server's mailbox, Archive, and not the folder id given in the call.
         return as_void(move_imap_message(c, a, "acc-1:inbox:42", "archive"));
       },
       "Falha ao mover mensagem para Archive: O servidor IMAP respondeu NO a UID MOVE: Over quota"},
      {"move without MOVE, with UIDPLUS",
       learning_first(
           join({{"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 UIDPLUS", "S: A* OK Capability"},
                 select_inbox(),
                 {R"(C: A* UID COPY 42 "Trash")", "S: A* OK [COPYUID 9 42 7] Copy",
                  R"(C: A* UID STORE 42 +FLAGS.SILENT (\Deleted))", "S: A* OK Store",
                  "C: A* UID EXPUNGE 42", "S: * 1 EXPUNGE", "S: A* OK Expunge"},
                 logout()})),
       [](auto& c, auto& a) {
         // The copy comes first, so a refusal there leaves the original as it was. The original is
         // then marked and removed with UID EXPUNGE, which takes the UID and so leaves other
         // messages marked as deleted in place.
         return as_void(move_imap_message(c, a, "acc-1:inbox:42", "trash"));
       }},
      {"move with neither MOVE nor UIDPLUS leaves the message deleted",
       learning_first(
           join({{"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A* OK Capability"},
                 select_inbox(),
                 {R"(C: A* UID COPY 42 "Trash")", "S: A* OK Copy"},
                 holds(42),
                 {R"(C: A* UID STORE 42 +FLAGS.SILENT (\Deleted))", "S: A* OK Store"},
                 logout()})),
       [](auto& c, auto& a) {
         // Without UIDPLUS there is just the plain EXPUNGE, which removes each message marked as
         // deleted in the mailbox, so the operation stops at the mark and still counts as a
         // success. The COPY brings no COPYUID here, so UID 42 must be confirmed before the
         // original is marked.
         return as_void(move_imap_message(c, a, "acc-1:inbox:42", "trash"));
       }},
      {"fallback: COPY refused",
       learning_first(
           join({{"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A* OK Capability"},
                 select_inbox(),
                 {R"(C: A* UID COPY 42 "Trash")", "S: A* NO No space"}})),
       [](auto& c, auto& a) { return as_void(move_imap_message(c, a, "acc-1:inbox:42", "trash")); },
       "Falha ao copiar mensagem para Trash: O servidor IMAP respondeu NO a UID COPY: No space"},
      {"fallback: \\Deleted refused after the copy",
       learning_first(
           join({{"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 UIDPLUS", "S: A* OK Capability"},
                 select_inbox(),
                 {R"(C: A* UID COPY 42 "Trash")", "S: A* OK [COPYUID 9 42 7] Copy",
                  R"(C: A* UID STORE 42 +FLAGS.SILENT (\Deleted))", "S: A* NO Read-only"}})),
       [](auto& c, auto& a) { return as_void(move_imap_message(c, a, "acc-1:inbox:42", "trash")); },
       "A mensagem foi copiada, mas não pôde ser marcada como removida: O servidor IMAP respondeu "
       "NO a UID STORE: Read-only"},
      {"fallback: UID EXPUNGE refused",
       learning_first(
           join({{"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 UIDPLUS", "S: A* OK Capability"},
                 select_inbox(),
                 {R"(C: A* UID COPY 42 "Trash")", "S: A* OK [COPYUID 9 42 7] Copy",
                  R"(C: A* UID STORE 42 +FLAGS.SILENT (\Deleted))", "S: A* OK Store",
                  "C: A* UID EXPUNGE 42", "S: A* BAD Later"}})),
       [](auto& c, auto& a) { return as_void(move_imap_message(c, a, "acc-1:inbox:42", "trash")); },
       "Falha ao concluir a movimentação IMAP: O servidor IMAP respondeu BAD a UID EXPUNGE: Later"},
      {"move: CAPABILITY refused", learning_first({"C: A* CAPABILITY", "S: A* BAD Try again"}),
       [](auto& c, auto& a) { return as_void(move_imap_message(c, a, "acc-1:inbox:42", "trash")); },
       "O servidor IMAP respondeu BAD a CAPABILITY: Try again"},
      {"category keyword by Message-ID in the folder where the message lies",
       learning_first(
           join({{R"(C: A* SELECT "Archive")", "S: A* OK Select",
                  R"(C: A* UID SEARCH HEADER Message-ID "m1@example.com")", "S: * SEARCH 7",
                  "S: A* OK Search"},
                 exact_check("7", {{7, "<m1@example.com>"}}),
                 {"C: A* UID STORE 7 +FLAGS.SILENT (Kalvo_Cliente_VIP)", "S: A* OK Store"},
                 logout()})),
       [&](auto& c, auto& a) {
         // The keyword is the prefix Kalvo_ and the sanitized category, here Kalvo_Cliente_VIP.
         // The STORE goes to UID 7, found by the search, and not to the 42 in the message's id,
         // which is a UID of the inbox.
         return apply_imap_category(c, a, message_with_headers(headers), "archive", "Cliente VIP");
       }},
      {"category of accented letters, on the exact copy whose headers are the cached ones",
       learning_first(join(
           {{R"(C: A* SELECT "Archive")", "S: A* OK Select",
             R"(C: A* UID SEARCH HEADER Message-ID "m1@example.com")", "S: * SEARCH 9 7",
             "S: A* OK Search"},
            exact_check("7,9", {{9, "<m1@example.com>"}, {7, "<m1@EXAMPLE.com>"}}),
            {"C: A* UID FETCH 7,9 (UID BODY.PEEK[HEADER])"},
            header_answer(1, 7, "Delivered-To: lista@example.com\r\n" + block),
            header_answer(2, 9, block),
            {"S: A* OK Fetch", "C: A* UID STORE 9 +FLAGS.SILENT (Kalvo_a__o)", "S: A* OK Store"},
            logout()})),
       [&](auto& c, auto& a) {
         return apply_imap_category(c, a, message_with_headers(block), "archive", " ação! ");
       }},
      {"flag by a Message-ID in capitals, with spaces around, in an accented mailbox",
       join({{R"(C: A* SELECT "Clientes/&AME-gora")", "S: A* OK Select",
              R"(C: A* UID SEARCH HEADER Message-ID "a.b@example.com")", "S: * SEARCH 3",
              "S: A* OK Search"},
             exact_check("3", {{3, "<a.b@example.com>"}}),
             {R"(C: A* UID STORE 3 -FLAGS.SILENT (\Seen))", "S: A* OK Store"},
             logout()}),
       [](auto& c, auto& a) {
         // The header's name is found in any letter case and with spaces on both sides of it, and
         // the value loses its spaces and angle brackets before it is searched. The search term
         // has no brackets, while the server's answer to the check has them.
         return store_flag_by_message_id(
             c, a, "From: x\r\n  MESSAGE-ID  :   <a.b@example.com>  \r\nTo: y\r\n",
             "Clientes/Ágora", "\\Seen", false);
       }},
      {"a non-ASCII Message-ID goes as a UTF-8 literal",
       join({{R"(C: A* SELECT "INBOX")", "S: A* OK Select",
              "C: A* UID SEARCH CHARSET UTF-8 HEADER Message-ID {8+}", "C: ação@x", "S: * SEARCH 5",
              "S: A* OK Search"},
             exact_check("5", {{5, "<ação@x>"}}),
             {R"(C: A* UID STORE 5 +FLAGS.SILENT (\Seen))", "S: A* OK Store"},
             logout()}),
       [](auto& c, auto& a) {
         // A quoted string cannot carry these letters without an extension, so the value goes as a
         // literal with its charset named. Its length counts bytes: ç and ã have two each, and
         // with a, o, @ and x that makes 8. The header line ends in a bare line feed, which is
         // accepted as well.
         return store_flag_by_message_id(c, a, "Message-ID: <ação@x>\n", "inbox", "\\Seen", true);
       }},
      {"a longer Message-ID that holds the one looked for is not the message",
       learning_first(join({{R"(C: A* SELECT "Archive")", "S: A* OK Select",
                             R"(C: A* UID SEARCH HEADER Message-ID "1234@host")", "S: * SEARCH 4 6",
                             "S: A* OK Search"},
                            exact_check("4,6", {{4, "<51234@host>"}, {6, "<1234@host>"}}),
                            {R"(C: A* UID STORE 6 +FLAGS.SILENT (\Seen))", "S: A* OK Store"},
                            logout()})),
       [](auto& c, auto& a) {
         // IMAP's HEADER search matches any part of the field, so 1234@host also finds 51234@host.
         // The second look at the fetched values drops UID 4 and keeps 6. The Message-ID is given
         // without brackets here and still equals the bracketed one on the server.
         return store_flag_by_message_id(c, a, "Message-ID: 1234@host\r\n", "archive", "\\Seen",
                                         true);
       }},
      {"only candidates that merely hold the Message-ID: not found",
       learning_first(
           join({{R"(C: A* SELECT "Archive")", "S: A* OK Select",
                  R"(C: A* UID SEARCH HEADER Message-ID "1234@host")", "S: * SEARCH 4 8",
                  "S: A* OK Search"},
                 exact_check("4,8", {{4, "<51234@host>"}, {8, "<1234@host.example>"}})})),
       [](auto& c, auto& a) {
         // One candidate has text before the Message-ID and the other has text after it. Neither
         // is equal, so the answer is the same as for an empty search and no STORE is sent.
         return store_flag_by_message_id(c, a, "Message-ID: <1234@host>\r\n", "archive", "\\Seen",
                                         true);
       },
       "A mensagem movida não foi localizada na pasta de destino."},
      {"a local part in other letter case is another message",
       learning_first(join({{R"(C: A* SELECT "Archive")", "S: A* OK Select",
                             R"(C: A* UID SEARCH HEADER Message-ID "m1@example.com")",
                             "S: * SEARCH 4", "S: A* OK Search"},
                            exact_check("4", {{4, "<M1@example.com>"}})})),
       [&](auto& c, auto& a) {
         // The part before the @ is compared exactly and the domain without letter case, so M1 and
         // m1 are two messages here.
         return copy_imap_message_by_message_id(c, a, headers, "archive", "sent");
       },
       "A mensagem movida não foi localizada na pasta de destino."},
      {"the check of the candidates refused",
       learning_first({R"(C: A* SELECT "Archive")", "S: A* OK Select",
                       R"(C: A* UID SEARCH HEADER Message-ID "m1@example.com")", "S: * SEARCH 4",
                       "S: A* OK Search",
                       "C: A* UID FETCH 4 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])",
                       "S: A* NO Busy"}),
       [&](auto& c, auto& a) {
         // The prefix is the one a refused SEARCH gets, since both steps belong to the lookup; the
         // command named after it tells them apart.
         return store_flag_by_message_id(c, a, headers, "archive", "\\Seen", true);
       },
       "Não foi possível localizar a mensagem movida no IMAP: O servidor IMAP respondeu NO a UID "
       "FETCH: Busy"},
      {"Message-ID not in the folder",
       learning_first({R"(C: A* SELECT "Archive")", "S: A* OK Select",
                       R"(C: A* UID SEARCH HEADER Message-ID "m1@example.com")", "S: * SEARCH",
                       "S: A* OK Search"}),
       [&](auto& c, auto& a) {
         // An empty search ends the lookup at once, as there are no candidates whose headers could
         // be fetched.
         return store_flag_by_message_id(c, a, headers, "archive", "\\Seen", true);
       },
       "A mensagem movida não foi localizada na pasta de destino."},
      {"search refused",
       learning_first({R"(C: A* SELECT "Archive")", "S: A* OK Select",
                       R"(C: A* UID SEARCH HEADER Message-ID "m1@example.com")",
                       "S: A* NO Too busy"}),
       [&](auto& c, auto& a) {
         return store_flag_by_message_id(c, a, headers, "archive", "\\Seen", true);
       },
       "Não foi possível localizar a mensagem movida no IMAP: O servidor IMAP respondeu NO a UID "
       "SEARCH: Too busy"},
      {"store after the search refused, whatever the flag",
       learning_first(
           join({{R"(C: A* SELECT "Archive")", "S: A* OK Select",
                  R"(C: A* UID SEARCH HEADER Message-ID "m1@example.com")", "S: * SEARCH 7",
                  "S: A* OK Search"},
                 exact_check("7", {{7, "<m1@example.com>"}}),
                 {"C: A* UID STORE 7 +FLAGS.SILENT (Kalvo_VIP)", "S: A* NO Keywords full"}})),
       [&](auto& c, auto& a) {
         // A STORE refused after a lookup gets a prefix in front of the server's answer. On the
         // path that goes by UID, as in the case of the refused STORE above, the server's answer
         // stands alone.
         return apply_imap_category(c, a, message_with_headers(headers), "archive", "VIP");
       },
       "Não foi possível atualizar a leitura no IMAP: O servidor IMAP respondeu NO a UID STORE: "
       "Keywords full"},
      {"select of the search's folder refused",
       learning_first({R"(C: A* SELECT "Archive")", "S: A* NO No such mailbox"}),
       [&](auto& c, auto& a) {
         // A refused SELECT carries no lookup prefix, because the search has not begun.
         return store_flag_by_message_id(c, a, headers, "archive", "\\Seen", true);
       },
       "O servidor IMAP respondeu NO a SELECT: No such mailbox"},
      {"move by Message-ID from the folder where it lies",
       learning_first(join({{"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 MOVE",
                             "S: A* OK Capability", R"(C: A* SELECT "Archive")", "S: A* OK Select",
                             R"(C: A* UID SEARCH HEADER Message-ID "m1@example.com")",
                             "S: * SEARCH 8 9", "S: A* OK Search"},
                            exact_check("8,9", {{8, "<m1@example.com>"}, {9, "<m1@example.com>"}}),
                            {R"(C: A* UID MOVE 8 "Trash")", "S: * 3 EXPUNGE", "S: A* OK Move"},
                            logout()})),
       [&](auto& c, auto& a) {
         // Both copies are exact, and the move takes 8, the first of them, without fetching their
         // full headers. The EXPUNGE names sequence number 3 and not the UID, so it can prove that
         // something moved but cannot be compared with 8.
         return move_imap_message_by_message_id(c, a, headers, "archive", "trash");
       }},
      {"move by Message-ID without MOVE, with UIDPLUS",
       learning_first(
           join({{"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 UIDPLUS", "S: A* OK Capability",
                  R"(C: A* SELECT "Trash")", "S: A* OK Select",
                  R"(C: A* UID SEARCH HEADER Message-ID "m1@example.com")", "S: * SEARCH 4",
                  "S: A* OK Search"},
                 exact_check("4", {{4, "<m1@example.com>"}}),
                 {R"(C: A* UID COPY 4 "Clientes/&AME-gora")", "S: A* OK [COPYUID 2 4 1] Copy",
                  R"(C: A* UID STORE 4 +FLAGS.SILENT (\Deleted))", "S: A* OK Store",
                  "C: A* UID EXPUNGE 4", "S: A* OK Expunge"},
                 logout()})),
       [&](auto& c, auto& a) {
         // The steps are those of the fallback for a UID, run on the UID that the search found.
         // The LIST is needed for the trash as the source; the custom destination is trimmed and
         // encoded as it stands.
         return move_imap_message_by_message_id(c, a, headers, "trash", " Clientes/Ágora ");
       }},
      {"move by Message-ID of a message that is not there",
       learning_first({"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 MOVE", "S: A* OK Capability",
                       R"(C: A* SELECT "Archive")", "S: A* OK Select",
                       R"(C: A* UID SEARCH HEADER Message-ID "m1@example.com")", "S: * SEARCH",
                       "S: A* OK Search"}),
       [&](auto& c, auto& a) {
         // For a missing message the move answers with the general text for an e-mail that was not
         // found. The flag and copy operations by Message-ID use another text for the same state.
         return move_imap_message_by_message_id(c, a, headers, "archive", "trash");
       },
       "O e-mail não foi encontrado."},
      {"move by Message-ID refused, with the mailbox in the text",
       learning_first(join({{"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 MOVE",
                             "S: A* OK Capability", R"(C: A* SELECT "Archive")", "S: A* OK Select",
                             R"(C: A* UID SEARCH HEADER Message-ID "m1@example.com")",
                             "S: * SEARCH 2", "S: A* OK Search"},
                            exact_check("2", {{2, "<m1@example.com>"}}),
                            {R"(C: A* UID MOVE 2 "Junk")", "S: A* NO Over quota"}})),
       [&](auto& c, auto& a) {
         return move_imap_message_by_message_id(c, a, headers, "archive", "spam");
       },
       "Falha ao mover mensagem para Junk: O servidor IMAP respondeu NO a UID MOVE: Over quota"},
      {"copy by Message-ID",
       learning_first(join({{R"(C: A* SELECT "Archive")", "S: A* OK Select",
                             R"(C: A* UID SEARCH HEADER Message-ID "m1@example.com")",
                             "S: * SEARCH 6", "S: A* OK Search"},
                            exact_check("6", {{6, "m1@example.com"}}),
                            {R"(C: A* UID COPY 6 "Sent")", "S: A* OK [COPYUID 3 6 1] Copy"},
                            logout()})),
       [&](auto& c, auto& a) {
         // The server's header has no angle brackets in this case and still counts as equal, so
         // the brackets are dropped on that side of the comparison too.
         return copy_imap_message_by_message_id(c, a, headers, "archive", "sent");
       }},
      {"copy by Message-ID of a message that is not there",
       learning_first({R"(C: A* SELECT "Archive")", "S: A* OK Select",
                       R"(C: A* UID SEARCH HEADER Message-ID "m1@example.com")", "S: * SEARCH",
                       "S: A* OK Search"}),
       [&](auto& c, auto& a) {
         return copy_imap_message_by_message_id(c, a, headers, "archive", "sent");
       },
       "A mensagem movida não foi localizada na pasta de destino."},
      {"expunge from the trash by Message-ID: every exact copy, nothing that merely holds it",
       learning_first(
           join({{"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 UIDPLUS", "S: A* OK Capability",
                  R"(C: A* SELECT "Trash")", "S: A* OK Select",
                  R"(C: A* UID SEARCH HEADER Message-ID "m1@example.com")", "S: * SEARCH 9 4 5",
                  "S: A* OK Search"},
                 exact_check(
                     "4,5,9",
                     {{4, "<m1@example.com>"}, {5, "<xm1@example.com>"}, {9, "<m1@example.com>"}}),
                 {R"(C: A* UID SEARCH HEADER Message-ID "gone@example.com")", "S: * SEARCH",
                  "S: A* OK Search", R"(C: A* UID STORE 4,9 +FLAGS.SILENT (\Deleted))",
                  "S: A* OK Store", "C: A* UID EXPUNGE 4,9", "S: A* OK Expunge"},
                 logout()})),
       [&](auto& c, auto& a) {
         // The second block has no Message-ID and is passed over without a command. The third is
         // searched for and not found, which does not stop the work either. The searches come
         // first and the UIDs are gathered, so one STORE and one UID EXPUNGE cover 4 and 9.
         const std::vector<std::string> raw = {headers, "Subject: sem id\r\n",
                                               "Message-ID: <gone@example.com>\r\n"};
         // The count is of messages in the mailbox and not of header blocks given: the first block
         // alone accounts for both, and the other two add nothing.
         return expect_count(expunge_imap_messages_by_message_id(c, a, raw, "trash"), 2);
       }},
      {"expunge without UIDPLUS leaves the messages marked, never a plain EXPUNGE",
       learning_first(join({{"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1", "S: A* OK Capability",
                             R"(C: A* SELECT "Trash")", "S: A* OK Select",
                             R"(C: A* UID SEARCH HEADER Message-ID "m1@example.com")",
                             "S: * SEARCH 4", "S: A* OK Search"},
                            exact_check("4", {{4, "<m1@example.com>"}}),
                            {R"(C: A* UID STORE 4 +FLAGS.SILENT (\Deleted))", "S: A* OK Store"},
                            logout()})),
       [&](auto& c, auto& a) {
         const std::vector<std::string> raw = {headers};
         // The marked message is counted although it is still in the mailbox, because marking is
         // as far as the operation goes without UIDPLUS.
         return expect_count(expunge_imap_messages_by_message_id(c, a, raw, "trash"), 1);
       }},
      {"expunge of messages no longer in the trash stores nothing",
       learning_first({"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 UIDPLUS",
                       "S: A* OK Capability", R"(C: A* SELECT "Trash")", "S: A* OK Select",
                       R"(C: A* UID SEARCH HEADER Message-ID "m1@example.com")", "S: * SEARCH",
                       "S: A* OK Search", "C: A* LOGOUT", "S: A* OK"}),
       [&](auto& c, auto& a) {
         const std::vector<std::string> raw = {headers};
         // Finding nothing is a success with a count of zero, unlike a move or a flag by
         // Message-ID, where it is an error. The conversation therefore ends with a LOGOUT.
         return expect_count(expunge_imap_messages_by_message_id(c, a, raw, "trash"), 0);
       }},
      {"expunge refused",
       learning_first(join({{"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 UIDPLUS",
                             "S: A* OK Capability", R"(C: A* SELECT "Trash")", "S: A* OK Select",
                             R"(C: A* UID SEARCH HEADER Message-ID "m1@example.com")",
                             "S: * SEARCH 4", "S: A* OK Search"},
                            exact_check("4", {{4, "<m1@example.com>"}}),
                            {R"(C: A* UID STORE 4 +FLAGS.SILENT (\Deleted))", "S: A* OK Store",
                             "C: A* UID EXPUNGE 4", "S: A* NO Locked"}})),
       [&](auto& c, auto& a) {
         const std::vector<std::string> raw = {headers};
         // The zero is not compared, since the refusal comes back as an error first. By then the
         // message has already been marked as deleted.
         return expect_count(expunge_imap_messages_by_message_id(c, a, raw, "trash"), 0);
       },
       "Falha ao remover a mensagem do IMAP: O servidor IMAP respondeu NO a UID EXPUNGE: Locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OperationsFixture f;
    std::vector<ScriptStep> steps = logged_in();
    // The steps follow the login in the order of the lines. The server takes the finished list and
    // must be running before the account is made, as its port goes into the account.
    for (const auto& line : c.lines)
      steps = std::move(steps) + script({line});
    InProcessServer server(std::move(steps));
    const auto result = c.act(f.sync_context(server), OperationsFixture::account(server.port()));
    // A success is written as an empty string, so one comparison covers both outcomes and a
    // failing case prints the text it really gave.
    EXPECT_EQ(result ? std::string() : result.error(), c.error);
    // A client that sent too little would leave the server waiting, and this is where that shows.
    // As a fatal check it leaves the whole test, so the cases after it do not run.
    ASSERT_TRUE(server.wait_done(5s));
    EXPECT_EQ(server.failure(), "");
    // The connection must be closed after a failure too, where no LOGOUT was sent to end it.
    EXPECT_TRUE(server.client_hung_up());
  }
}

// Copies of one Message-ID in one mailbox (a message to oneself, a list's copies, a message
// copied twice): a change acts on the one the server said it moved there while that holds, else
// on the one whose headers are the cached ones, and never on another.
TEST(ImapOperations, TellCopiesOfOneMessageIdApart) {
  // The two blocks differ by the Delivered-To line alone. The cached row holds this one, so a
  // comparison of whole headers can pick it, while the Message-ID cannot.
  const std::string ours = "From: ana@example.com\r\nSubject: Oi\r\nMessage-ID: <m1@example.com>";
  const std::string theirs =
      "Delivered-To: lista@example.com\r\nFrom: ana@example.com\r\nSubject: Oi\r\nMessage-ID: "
      "<m1@example.com>";
  const std::string kIndistinct =
      "Há mais de uma cópia desta mensagem na pasta; não foi possível saber qual alterar.";
  // A UID keeps its meaning only as long as the mailbox's UIDVALIDITY stays the same, so the
  // number in this answer decides whether a kept UID may be used.
  const auto select_archive = [](std::uint32_t uid_validity) {
    return std::vector<std::string>{R"(C: A* SELECT "Archive")",
                                    fmt::format("S: * OK [UIDVALIDITY {}] Ok", uid_validity),
                                    "S: A* OK [READ-WRITE] Select"};
  };
  const std::vector<std::string> search_two = {
      R"(C: A* UID SEARCH HEADER Message-ID "m1@example.com")", "S: * SEARCH 4 9",
      "S: A* OK Search"};
  struct Case {
    std::string name;
    // The first number is the UIDVALIDITY and the second the UID in that mailbox, so {7, 9} is
    // message 9 of the archive while it answers 7.
    std::optional<db::MailboxUid> place; // kept in the cache for the row in Arquivo
    std::vector<std::string> lines;      // after the login
    std::string error{};
  };
  // With 7 kept and 7 answered, UID 9 is checked directly and no search is sent; if it is gone,
  // the operation stops there and does not turn to another copy. With 8 answered, UID 9 may now be
  // another message, so the search runs and the headers lead to UID 4. If the headers of both
  // copies are equal, the change is refused, since either choice could alter the wrong one.
  const std::vector<Case> cases = {
      {"by the UID the server gave it, its Message-ID checked", db::MailboxUid{7, 9},
       learning_first(join({select_archive(7),
                            exact_check("9", {{9, "<m1@example.com>"}}),
                            {R"(C: A* UID STORE 9 +FLAGS.SILENT (\Seen))", "S: A* OK Store"},
                            logout()}))},
      {"the kept UID gone under the same UIDVALIDITY: another copy is not it", db::MailboxUid{7, 9},
       learning_first(join({select_archive(7),
                            {"C: A* UID FETCH 9 (UID BODY.PEEK[HEADER.FIELDS "
                             "(MESSAGE-ID)])",
                             "S: A* OK Fetch"}})),
       kMessageMissing},
      {"another UIDVALIDITY: the copy whose headers are the cached ones", db::MailboxUid{7, 9},
       learning_first(
           join({select_archive(8),
                 search_two,
                 exact_check("4,9", {{4, "<m1@example.com>"}, {9, "<m1@example.com>"}}),
                 {"C: A* UID FETCH 4,9 (UID BODY.PEEK[HEADER])"},
                 header_answer(1, 4, ours),
                 header_answer(2, 9, theirs),
                 {"S: A* OK Fetch", R"(C: A* UID STORE 4 +FLAGS.SILENT (\Seen))", "S: A* OK Store"},
                 logout()}))},
      {"no place kept, copies nothing tells apart: refused, nothing stored", std::nullopt,
       learning_first(join({select_archive(7),
                            search_two,
                            exact_check("4,9", {{4, "<m1@example.com>"}, {9, "<m1@example.com>"}}),
                            {"C: A* UID FETCH 4,9 (UID BODY.PEEK[HEADER])"},
                            header_answer(1, 4, ours),
                            header_answer(2, 9, ours),
                            {"S: A* OK Fetch"}})),
       kIndistinct},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OperationsFixture f;
    // The path comes from the fixture's own settings, so the operation finds the same database
    // through its context. The directory has to exist before the database is opened in it.
    const std::string cache =
        settings::resolve_cache_database_path(f.context().settings.environment).string();
    std::filesystem::create_directories(std::filesystem::path(cache).parent_path());
    auto opened = db::open_cache_database(cache);
    ASSERT_TRUE(opened) << opened.error();
    // The row is written first, because the update of its folder below needs a stored row to act
    // on.
    records::CachedMessage row = message_with_headers(ours);
    ASSERT_TRUE(db::upsert_cached_message(cache, row));
    {
      auto connection = db::Connection::open(cache);
      ASSERT_TRUE(connection);
      // The place is written to the database and not to the row passed to the operation, so the
      // operation has to read it from the cache. The block ends the connection before the
      // operation starts.
      ASSERT_TRUE(db::update_message_folder(*connection, "acc-1", row.id, "archive", c.place));
    }
    std::vector<ScriptStep> steps = logged_in();
    for (const auto& line : c.lines)
      steps = std::move(steps) + script({line});
    InProcessServer server(std::move(steps));
    // The row's headers serve as the measure when copies must be told apart, and its id ties it to
    // the place kept in the cache.
    const auto result =
        set_cached_message_flag(f.sync_context(server), OperationsFixture::account(server.port()),
                                row, "archive", "\\Seen", true);
    EXPECT_EQ(result ? std::string() : result.error(), c.error);
    ASSERT_TRUE(server.wait_done(5s));
    EXPECT_EQ(server.failure(), "");
  }
}

// A move answers where COPYUID said the message went, for the cache to keep; a move into the
// inbox, and one whose answer says nothing of it, answer no such place.
TEST(ImapOperations, AnswerWhereTheServerSaidAMoveWent) {
  const std::string headers = "Subject: Oi\r\nMessage-ID: <m1@example.com>";
  struct Case {
    std::string name;
    std::string capabilities;
    std::vector<std::string> transfer;
    std::optional<db::MailboxUid> expected;
  };
  // COPYUID gives the destination's UIDVALIDITY, the source UID and the new UID: from "1700000001
  // 42 3" comes {1700000001, 3}. With MOVE it stands in an untagged OK ahead of the EXPUNGE, and
  // with COPY in the tagged OK, so both places have to be read. In the fallback the later STORE
  // and EXPUNGE must not lose it.
  const std::vector<Case> cases = {
      {"UID MOVE, COPYUID untagged before the tagged OK",
       "MOVE UIDPLUS",
       {R"(C: A* UID MOVE 42 "Archive")", "S: * OK [COPYUID 1700000001 42 3] Moved",
        "S: * 1 EXPUNGE", "S: A* OK Move"},
       db::MailboxUid{1700000001, 3}},
      {"UID COPY, COPYUID in the tagged OK, then the removal",
       "UIDPLUS",
       {R"(C: A* UID COPY 42 "Archive")", "S: A* OK [COPYUID 5 42 8] Copied",
        R"(C: A* UID STORE 42 +FLAGS.SILENT (\Deleted))", "S: A* OK Store", "C: A* UID EXPUNGE 42",
        "S: A* OK Expunge"},
       db::MailboxUid{5, 8}},
      {"no UIDPLUS: nothing said of where it went",
       "MOVE",
       {R"(C: A* UID MOVE 42 "Archive")", "S: * 1 EXPUNGE", "S: A* OK Move"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OperationsFixture f;
    records::CachedMessage row = message_with_headers(headers);
    // With the inbox as its folder, the UID 42 in the row's id is valid again, so the message is
    // addressed by it and no search is sent.
    row.folder = "inbox";
    std::vector<ScriptStep> steps = logged_in();
    for (const auto& line :
         learning_first(join({{"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 " + c.capabilities,
                               "S: A* OK Capability"},
                              select_inbox(),
                              holds(42),
                              c.transfer,
                              logout()})))
      steps = std::move(steps) + script({line});
    InProcessServer server(std::move(steps));
    const auto moved = move_cached_message(
        f.sync_context(server), OperationsFixture::account(server.port()), row, "inbox", "archive");
    ASSERT_TRUE(moved) << moved.error();
    // The two answers are kept apart. The destination is the archive in each case, so the one for
    // the inbox must stay empty even when the server named a new UID.
    EXPECT_EQ(moved->place, c.expected);
    EXPECT_EQ(moved->inbox_uid, std::nullopt);
    ASSERT_TRUE(server.wait_done(5s));
    EXPECT_EQ(server.failure(), "");
  }
}

// Each system folder is the mailbox the server marks for it: the answer of RETURN (SPECIAL-USE)
// where the server announces SPECIAL-USE, else the attributes of a plain LIST; without one, the
// fixed name, and the archive is created on first use. Folders made in the app never take such a
// mailbox.
TEST(ImapOperations, FindTheSystemFoldersWhereTheServerMarksThem) {
  // The id of a folder made in the app. Its display name, set on the account below, is the same as
  // the name of the server's trash in several cases.
  const std::string kLixeira = "custom:acc-1:lixeira:1";
  const auto login = [](const std::string& capabilities) {
    // The capabilities named in the login's answer decide the form of the LIST: with SPECIAL-USE
    // the client adds RETURN (SPECIAL-USE), and with an empty argument it sends the plain one.
    return std::vector<std::string>{"S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready",
                                    R"(C: A1 LOGIN "ana@example.com" "secret")",
                                    "S: A1 OK [CAPABILITY IMAP4rev1 LITERAL+ MOVE " + capabilities +
                                        "] Logged in"};
  };
  // The tags are written out here, so an extra or a missing command changes the number and fails
  // the case. The move asks for the capabilities although the login's answer already names MOVE,
  // so this exchange stands between the LIST and the SELECT.
  const auto capability = [](int tag) {
    const std::string t = "A" + std::to_string(tag);
    return std::vector<std::string>{"C: " + t + " CAPABILITY", "S: * CAPABILITY IMAP4rev1 MOVE",
                                    "S: " + t + " OK Capability"};
  };
  // CAPABILITY takes the tag given, SELECT the next one and UID MOVE the one after that: a call
  // with 3 expects the move as A5.
  const auto moved_to = [&](int tag, const std::string& mailbox) {
    return join({capability(tag),
                 select_inbox(),
                 {"C: A" + std::to_string(tag + 2) + " UID MOVE 42 \"" + mailbox + "\"",
                  "S: * 1 EXPUNGE", "S: A" + std::to_string(tag + 2) + " OK Move"},
                 logout()});
  };
  // The folder is captured by value, because the returned function runs after this call has ended.
  const auto move_inbox = [](std::string folder) {
    return [folder](const Context& c, const records::MailAccount& a) -> Result<void> {
      return as_void(move_imap_message(c, a, "acc-1:inbox:42", folder));
    };
  };
  struct Case {
    std::string name;
    std::vector<std::string> lines; // from the greeting
    Operation act;
  };
  // The attributes are matched in any letter case, and of two mailboxes marked as the archive the
  // first listed is used, Arquivo and not Arquivo.2024. One marked \Noselect cannot hold messages
  // and is passed over. A missing archive is looked for by its fixed name and then created,
  // whereas the trash falls back to Trash with no further question. A refused LIST is not an error
  // of the operation; it just leaves the fixed names.
  const std::vector<Case> cases = {
      {"special use asked for: the trash is Lixeira",
       join({login("SPECIAL-USE"),
             {R"(C: A2 LIST "" * RETURN (SPECIAL-USE))", R"(S: * LIST (\HasNoChildren) "/" INBOX)",
              R"(S: * LIST (\HasNoChildren \Trash) "/" Lixeira)",
              R"(S: * LIST (\HasNoChildren \Archive) "/" Arquivo)", "S: A2 OK List completed."},
             moved_to(3, "Lixeira")}),
       move_inbox("trash")},
      {"plain LIST attributes: the archive is Arquivo, in any letter case",
       join(
           {login(""),
            {R"(C: A2 LIST "" *)", R"(S: * LIST (\HasNoChildren \ARCHIVE) "." Arquivo)",
             R"(S: * LIST (\HasNoChildren \Archive) "." Arquivo.2024)", "S: A2 OK List completed."},
            moved_to(3, "Arquivo")}),
       move_inbox("archive")},
      {"a junk folder of another name, as a modified UTF-7 name",
       join({login("SPECIAL-USE"),
             {R"(C: A2 LIST "" * RETURN (SPECIAL-USE))",
              R"(S: * LIST (\Junk) "/" "Lixo eletr&APQ-nico")", "S: A2 OK List completed."},
             moved_to(3, "Lixo eletr&APQ-nico")}),
       move_inbox("spam")},
      {"no archive at all: created on first use under the fixed name",
       join({login("SPECIAL-USE"),
             {R"(C: A2 LIST "" * RETURN (SPECIAL-USE))", R"(S: * LIST (\Trash) "/" Lixeira)",
              "S: A2 OK List completed."},
             capability(3),
             {R"(C: A4 SELECT "INBOX")", "S: * 3 EXISTS", "S: A4 OK [READ-WRITE] Select completed.",
              R"(C: A5 LIST "" Archive)", "S: A5 OK List completed.", R"(C: A6 CREATE "Archive")",
              "S: A6 OK Created", R"(C: A7 UID MOVE 42 "Archive")", "S: * 1 EXPUNGE",
              "S: A7 OK Move"},
             logout()}),
       move_inbox("archive")},
      {"a mailbox that cannot be selected stands for nothing",
       join({login(""),
             {R"(C: A2 LIST "" *)", R"(S: * LIST (\Noselect \Trash) "/" Lixeira)",
              "S: A2 OK List completed."},
             moved_to(3, "Trash")}),
       move_inbox("trash")},
      {"a refused LIST leaves the fixed names",
       join({login("SPECIAL-USE"),
             {R"(C: A2 LIST "" * RETURN (SPECIAL-USE))", "S: A2 BAD Unknown option"},
             moved_to(3, "Trash")}),
       move_inbox("trash")},
      {"a folder made in the app named like the server's trash keeps its own mailbox",
       join({login("SPECIAL-USE"),
             {R"(C: A2 LIST "" * RETURN (SPECIAL-USE))", R"(S: * LIST (\Trash) "/" Lixeira)",
              "S: A2 OK List completed."},
             capability(3),
             {R"(C: A4 SELECT "INBOX")", "S: * 3 EXISTS", "S: A4 OK [READ-WRITE] Select completed.",
              R"x(C: A5 LIST "" "Lixeira (Kalvo)")x", R"x(S: * LIST () "/" "Lixeira (Kalvo)")x",
              "S: A5 OK List completed.", R"x(C: A6 UID MOVE 42 "Lixeira (Kalvo)")x",
              "S: * 1 EXPUNGE", "S: A6 OK Move"},
             logout()}),
       move_inbox(kLixeira)},
      {"the inbox needs no LIST",
       join({login("SPECIAL-USE"),
             select_inbox(),
             holds(42),
             {R"(C: A4 UID STORE 42 +FLAGS.SILENT (\Seen))", "S: A4 OK Store"},
             logout()}),
       [](auto& c, auto& a) { return set_imap_flag(c, a, "acc-1:inbox:42", "\\Seen", true); }},
      {"deleting for good from the trash looks in the server's trash",
       join({login("SPECIAL-USE"),
             {R"(C: A2 LIST "" * RETURN (SPECIAL-USE))",
              R"(S: * LIST (\HasNoChildren \Trash) "/" "Deleted Items")",
              "S: A2 OK List completed.", "C: A3 CAPABILITY", "S: * CAPABILITY IMAP4rev1 UIDPLUS",
              "S: A3 OK Capability", R"(C: A4 SELECT "Deleted Items")", "S: A4 OK Select",
              R"(C: A5 UID SEARCH HEADER Message-ID "m1@example.com")", "S: * SEARCH",
              "S: A5 OK Search"},
             logout()}),
       [](auto& c, auto& a) {
         const std::vector<std::string> raw = {"Message-ID: <m1@example.com>\r\n"};
         // The empty search gives zero and a normal LOGOUT. What matters is the SELECT ahead of
         // it, which must name "Deleted Items" and not the fixed Trash.
         return expect_count(expunge_imap_messages_by_message_id(c, a, raw, "trash"), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OperationsFixture f;
    std::vector<ScriptStep> steps;
    for (const auto& line : c.lines)
      steps = std::move(steps) + script({line});
    InProcessServer server(std::move(steps));
    records::MailAccount account = OperationsFixture::account(server.port());
    // Both entries are called Lixeira, one the system trash and one made in the app. When the
    // server uses that name for its trash, the folder made in the app goes to "Lixeira (Kalvo)",
    // so a move into it does not end up in the trash.
    account.folders = {{"trash", "Lixeira", "trash", 0}, {kLixeira, "Lixeira", "custom", 0}};
    const auto result = c.act(f.sync_context(server), account);
    EXPECT_TRUE(result) << result.error();
    ASSERT_TRUE(server.wait_done(5s));
    EXPECT_EQ(server.failure(), "");
    EXPECT_TRUE(server.client_hung_up());
  }
}

// What cannot be sent fails with its own text before any connection: the account here has no
// stored secret, so an operation that got as far as opening a session would say so instead.
TEST(ImapOperations, RefuseBadArgumentsBeforeConnecting) {
  struct Case {
    std::string name;
    Operation act;
    std::string error;
  };
  // The header block is captured by value, as the function runs later from the table. The inbox is
  // a valid mailbox, so only the Message-ID can be what is refused.
  const auto with_headers = [](std::string raw) {
    return [raw](const Context& c, const records::MailAccount& a) {
      return store_flag_by_message_id(c, a, raw, "inbox", "\\Seen", true);
    };
  };
  // The Message-ID cases fall into two groups. In one no value is found: another header's name, a
  // value folded onto the next line, or nothing left once spaces, quotes and brackets are gone. In
  // the other the value holds what must not be sent: a backslash, a tab, a carriage return or
  // another control character, the C1 range in UTF-8 included.
  const std::vector<Case> cases = {
      {"flag of a UID too large",
       [](auto& c, auto& a) {
         return set_imap_flag(c, a, "acc-1:inbox:4294967296", "\\Seen", true);
       },
       kInvalidFlag},
      {"copy of a local sent copy",
       [](auto& c, auto& a) {
         return copy_imap_message(c, a, "sent:acc-1:1b4e28ba-2fa1-11d2-883f-0016d3cca427",
                                  "archive");
       },
       kInvalidCopy},
      {"flag of UID 0",
       [](auto& c, auto& a) { return set_imap_flag(c, a, "acc-1:inbox:0", "\\Seen", true); },
       kInvalidFlag},
      {"copy of UID 0",
       [](auto& c, auto& a) { return copy_imap_message(c, a, "acc-1:inbox:0", "archive"); },
       kInvalidCopy},
      {"move of UID 0",
       [](auto& c, auto& a) { return as_void(move_imap_message(c, a, "acc-1:inbox:0", "trash")); },
       kInvalidMove},
      {"move of an id without a UID",
       [](auto& c, auto& a) { return as_void(move_imap_message(c, a, "acc-1:inbox:", "trash")); },
       kInvalidMove},
      {"flag of an account Local",
       [](auto& c, auto a) {
         // The account is taken by value in this lambda, so its id can be changed without touching
         // the one the loop passes in. UID 42 is valid here, which leaves the account as the
         // reason for the refusal.
         a.id = "Local";
         return set_imap_flag(c, a, "Local:inbox:42", "\\Seen", true);
       },
       kInvalidFlag},
      {"move of a blank account",
       [](auto& c, auto a) {
         a.id = "   ";
         return as_void(move_imap_message(c, a, "   :inbox:42", "trash"));
       },
       kInvalidMove},
      {"move to a mailbox with a carriage return",
       [](auto& c, auto& a) {
         // The text after the line break has the form of a complete IMAP command, so the name must
         // be refused whole and not cut or sent in part.
         return as_void(move_imap_message(c, a, "acc-1:inbox:42", "Pasta\r\nA2 DELETE INBOX"));
       },
       kBadMailbox},
      {"copy to a mailbox with a NUL",
       [](auto& c, auto& a) {
         // The length is given because the constructor without it would stop at the NUL and leave
         // the valid name "Pas". The six bytes are three letters, the NUL and two letters.
         return copy_imap_message(c, a, "acc-1:inbox:42", std::string("Pas\0ta", 6));
       },
       kBadMailbox},
      {"category in a mailbox with a line feed",
       [](auto& c, auto& a) {
         // The Message-ID and the category are both usable here, so the refusal can come from the
         // mailbox alone.
         return apply_imap_category(c, a, message_with_headers("Message-ID: <a@b>"), "x\ny", "VIP");
       },
       kBadMailbox},
      {"category without a usable character",
       [](auto& c, auto& a) {
         // The category is reduced to an empty keyword. Sent on, it would leave the bare prefix,
         // which is the same for any such category.
         return apply_imap_category(c, a, message_with_headers("Message-ID: <a@b>"), "archive",
                                    "!!!");
       },
       kNoKeyword},
      {"no Message-ID line", with_headers("Subject: a\r\nMessage-IDx: <a@b>\r\n"), kNoMessageId},
      {"a Message-ID folded onto the next line", with_headers("Message-ID:\r\n <a@b>\r\n"),
       kNoMessageId},
      {"only quotes", with_headers("Message-ID: \"\"\r\n"), kNoMessageId},
      {"only angle brackets", with_headers("Message-ID: < >\r\n"), kNoMessageId},
      {"a quoted Message-ID with a backslash",
       with_headers("MESSAGE-ID: <a.\"b\\@example.com\">\r\n"), kNoMessageId},
      {"a Message-ID with a carriage return inside",
       [](auto& c, auto& a) {
         return move_imap_message_by_message_id(c, a, "Message-ID: <a@b\rA9 LOGOUT>\r\n", "archive",
                                                "trash");
       },
       kNoMessageId},
      {"a Message-ID with a control character",
       with_headers("Message-ID: <a@b> UID STORE 1:* +FLAGS (\\Deleted)\x01\r\n"), kNoMessageId},
      {"a Message-ID with a tab", with_headers("Message-ID: <a\t@b>\r\n"), kNoMessageId},
      {"a Message-ID with a C1 control", with_headers("Message-ID: <a\xc2\x85@b>\r\n"),
       kNoMessageId},
      {"a Message-ID that would break out of the quotes", with_headers("Message-ID: <a@b\"\r)\r\n"),
       kNoMessageId},
      {"move by an empty Message-ID",
       [](auto& c, auto& a) {
         return move_imap_message_by_message_id(c, a, "Message-ID:  \r\n", "archive", "trash");
       },
       kNoMessageId},
      {"copy by Message-ID from a mailbox with a line feed",
       [](auto& c, auto& a) {
         // The source mailbox is named in a SELECT and so is held to the same rule as a
         // destination.
         return copy_imap_message_by_message_id(c, a, "Message-ID: <a@b>", "x\ny", "trash");
       },
       kBadMailbox},
      {"move by Message-ID to a mailbox with a carriage return",
       [](auto& c, auto& a) {
         return move_imap_message_by_message_id(c, a, "Message-ID: <a@b>", "archive",
                                                "Pasta\r\nA2 DELETE INBOX");
       },
       kBadMailbox},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OperationsFixture f;
    // The port is a mere filler, as no case gets as far as using it. The context is the form
    // without a connector for the same reason.
    auto account = OperationsFixture::account(1);
    account.auth.secretRef.reset();
    const auto result = c.act(f.sync_context(), account);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    // Names the text that would show a check coming too late, after the session had begun to look
    // for the password.
    EXPECT_NE(result.error(), kMissingSecret);
  }
}

// The server's order is mixed on purpose for the sorting, and the delimiters differ from line to
// line, so the name has to be cut with the delimiter of its own mailbox.
TEST(ListImapFolders, MapsEveryMailboxByItsDelimiterAndSortsByPath) {
  OperationsFixture f;
  InProcessServer server(
      logged_in() +
      script({R"(C: A* LIST "" *)", R"(S: * LIST (\HasChildren) "/" INBOX)",
              R"(S: * LIST (\HasNoChildren) "/" "INBOX/Clientes")",
              R"(S: * LIST (\HasNoChildren) "." Arquivo.2024)",
              R"(S: * LIST (\Noselect) NIL "Pasta/Sub")", R"(S: * LIST () "/" "Pasta/")",
              R"(S: * LIST () "/" "&AME-gora")", R"(S: * LIST () "/" Zeta)",
              R"(S: * LIST () "/" alpha)", R"(S: * LIST () "/" b)", R"(S: * LIST () "/" A)",
              R"(S: * LIST () "/" a)", "S: A* OK List completed.", "C: A* LOGOUT", "S: * BYE",
              "S: A* OK"}));
  auto account = OperationsFixture::account(server.port());
  // An unusual provider name shows that the options carry the account's own text and not a fixed
  // one.
  account.provider = "Outro Provedor";
  auto listed = list_imap_folders(f.sync_context(server), account);
  ASSERT_TRUE(listed.ok()) << listed.error();
  // The decoded path serves as folder id, remote id and path alike, so a rule that stores any of
  // them gets the readable name: &AME-gora becomes Ágora.
  const auto option = [](std::string path, std::string name) {
    return records::RuleFolderOption{.accountId = "acc-1",
                                     .folderId = path,
                                     .remoteId = path,
                                     .name = std::move(name),
                                     .path = path,
                                     .provider = "Outro Provedor",
                                     .kind = "imap"};
  };
  // The order ignores the case of ASCII letters, so alpha comes before Arquivo.2024 and b before
  // INBOX, while Ágora follows Zeta because its first letter is not ASCII. The name is what
  // follows the last delimiter: 2024 with a dot, Sub even where the delimiter is NIL, and empty
  // for "Pasta/". A \Noselect mailbox is listed as well.
  EXPECT_EQ(*listed, (std::vector<records::RuleFolderOption>{
                         option("A", "A"),
                         option("a", "a"),
                         option("alpha", "alpha"),
                         option("Arquivo.2024", "2024"),
                         option("b", "b"),
                         option("INBOX", "INBOX"),
                         option("INBOX/Clientes", "Clientes"),
                         option("Pasta/", ""),
                         option("Pasta/Sub", "Sub"),
                         option("Zeta", "Zeta"),
                         option("Ágora", "Ágora"),
                     }));
  ASSERT_TRUE(server.wait_done(5s));
  EXPECT_EQ(server.failure(), "");
}

TEST(ListImapFolders, FailsWithoutAListOnARefusalGarbageOrAFailedLogout) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::string error_start;
  };
  // The two answers that cannot be parsed end their scripts without a tagged line, so the client
  // must give up at the bad line and not wait for an OK. A refused LOGOUT fails the listing
  // although the folders had arrived, unlike a flag change, which stands.
  const std::vector<Case> cases = {
      {"LIST refused",
       {R"(C: A* LIST "" *)", "S: A* NO Not allowed"},
       "Não foi possível listar as pastas IMAP: O servidor IMAP respondeu NO a LIST: Not allowed"},
      {"garbage in the answer",
       {R"(C: A* LIST "" *)", R"(S: * LIST (\HasNoChildren "/" INBOX)"},
       "Não foi possível listar as pastas IMAP: Resposta inválida do servidor IMAP"},
      {"a delimiter of two characters",
       {R"(C: A* LIST "" *)", R"(S: * LIST () "//" INBOX)"},
       "Não foi possível listar as pastas IMAP: Resposta inválida do servidor IMAP"},
      {"LOGOUT refused",
       {R"(C: A* LIST "" *)", R"(S: * LIST () "/" INBOX)", "S: A* OK", "C: A* LOGOUT",
        "S: A* BAD No"},
       "O servidor IMAP respondeu BAD a LOGOUT: No"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OperationsFixture f;
    std::vector<ScriptStep> steps = logged_in();
    for (const auto& line : c.lines)
      steps = std::move(steps) + script({line});
    InProcessServer server(std::move(steps));
    auto listed =
        list_imap_folders(f.sync_context(server), OperationsFixture::account(server.port()));
    ASSERT_FALSE(listed.ok());
    // A search backwards from position 0 can match only at the start, so this tests a prefix. The
    // text for an invalid answer may go on after the part given.
    EXPECT_EQ(listed.error().rfind(c.error_start, 0), 0u) << listed.error();
    ASSERT_TRUE(server.wait_done(5s));
    // Nothing after the failure: no LOGOUT on a broken conversation.
    EXPECT_EQ(server.failure(), "");
  }
}

// The script ends with the refusal, so the operation must not go on to a SELECT.
TEST(ImapOperations, PassOnTheSessionsTextWhenTheLoginFails) {
  OperationsFixture f;
  InProcessServer server(script({"S: * OK [CAPABILITY IMAP4rev1 LITERAL+] ready",
                                 R"(C: A* LOGIN "ana@example.com" "secret")",
                                 "S: A* NO [AUTHENTICATIONFAILED] Authentication failed."}));
  const auto result =
      set_imap_flag(f.sync_context(server), OperationsFixture::account(server.port()),
                    "acc-1:inbox:42", "\\Seen", true);
  ASSERT_FALSE(result.ok());
  // The kind is checked beside the text, so a caller can tell a refused login from other failures
  // without reading the message. The text leaves out the server's bracketed response code and
  // keeps the words after it.
  EXPECT_EQ(result.error_kind(), ErrorKind::auth_refused);
  EXPECT_EQ(result.error(), "O servidor IMAP recusou o login: Authentication failed.");
  ASSERT_TRUE(server.wait_done(5s));
  EXPECT_EQ(server.failure(), "");
}

} // namespace
} // namespace kalvo::sync

namespace kalvo::sync {
namespace {

// A series of operations over one kept session, byte for byte: one login, the capabilities asked
// once, a mailbox selected again only when another one was selected in between or a command
// failed, a refused argument sending nothing, and one LOGOUT when the session ends.
TEST(AccountImapSession, RunsItsOperationsOverOneConversation) {
  const std::string headers = "Subject: Olá\r\nMessage-ID: <m1@example.com>\r\n";
  std::vector<ScriptStep> steps = logged_in();
  // The system mailboxes are learnt once, for the whole session.
  for (const auto& line : learning_first(join({
           {"C: A* CAPABILITY", "S: * CAPABILITY IMAP4rev1 MOVE", "S: A* OK Capability"},
           select_inbox(),
           {R"(C: A* UID MOVE 1 "Archive")", "S: * 1 EXPUNGE", "S: A* OK Move"},
           {R"(C: A* UID MOVE 2 "Archive")", "S: * 1 EXPUNGE", "S: A* OK Move"},
           {R"(C: A* SELECT "Archive")", "S: A* OK Select",
            R"(C: A* UID SEARCH HEADER Message-ID "m1@example.com")", "S: * SEARCH 4",
            "S: A* OK Search"},
           exact_check("4", {{4, "<m1@example.com>"}}),
           {R"(C: A* UID STORE 4 +FLAGS.SILENT (\Seen))", "S: A* OK Store"},
           select_inbox(),
           holds(3),
           {R"(C: A* UID STORE 3 +FLAGS.SILENT (\Flagged))", "S: A* NO Locked"},
           select_inbox(),
           {R"(C: A* UID COPY 3 "Junk")", "S: A* OK [COPYUID 9 3 5] Copy"},
           logout(),
       })))
    steps = std::move(steps) + script({line});
  InProcessServer server(std::move(steps));
  OperationsFixture f;
  // The context has a name and is declared ahead of the session, so it is still there when the
  // session ends.
  const Context context = f.sync_context(server);
  {
    // The inner block ends the session, which is what sends the LOGOUT. Without it the server
    // would still be waiting for that line when the test waits for the server.
    AccountImapSession session(context, OperationsFixture::account(server.port()));
    const auto moved = move_imap_message(session, "acc-1:inbox:1", "archive");
    // Both the success and the answer are checked, as a move can come back without an error and
    // still say false.
    EXPECT_TRUE(moved && *moved) << (moved ? "" : moved.error());
    EXPECT_TRUE(move_imap_message(session, "acc-1:inbox:2", "archive"));
    EXPECT_TRUE(store_flag_by_message_id(session, headers, "archive", "\\Seen", true));
    // UID 0 is refused before anything is sent, so the script has no line for this call. The
    // session must stay usable afterwards.
    auto refused = set_imap_flag(session, "acc-1:inbox:0", "\\Seen", true);
    EXPECT_EQ(refused ? std::string() : refused.error(), kInvalidFlag);
    // The refusal of one command comes back with the same text as in a conversation of its own,
    // and the session is kept for the next call.
    auto locked = set_imap_flag(session, "acc-1:inbox:3", "\\Flagged", true);
    EXPECT_EQ(locked ? std::string() : locked.error(),
              "O servidor IMAP respondeu NO a UID STORE: Locked");
    // The COPYUID in the answer proves the copy, so no FETCH of UID 3 follows and the next line is
    // the LOGOUT.
    EXPECT_TRUE(copy_imap_message(session, "acc-1:inbox:3", "spam"));
  }
  ASSERT_TRUE(server.wait_done(5s));
  EXPECT_EQ(server.failure(), "");
  EXPECT_TRUE(server.client_hung_up());
}

} // namespace
} // namespace kalvo::sync
