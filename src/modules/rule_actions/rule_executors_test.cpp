// The executors against a recording backend: which operation each action reaches, with which
// arguments, for each provider and current folder, and the forward as it is sent.

#include "modules/rule_actions/rule_executors.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "modules/rule_actions/testing/recording_mail_backend.h"

namespace kalvo::rule_actions {
namespace {

using testing::BackendCall;
using testing::RecordingMailBackend;

// The IMAP calls that search by Message-ID are expected to receive this whole header text, line
// ending included, and not just the id taken out of it.
constexpr const char* kRaw = "Message-ID: <m1@example.com>\r\n";

// Provider and method are the two values that decide between Gmail and IMAP; they are stored as
// given, so a test can pass odd casing or spaces.
records::MailAccount make_account(std::string provider, std::string method) {
  records::MailAccount account;
  account.id = "acc";
  account.provider = std::move(provider);
  account.auth.method = std::move(method);
  return account;
}

// The id and the folder both say inbox. A test that runs the rules from another folder changes
// only the current folder it passes, and the id stays the same. No body is set, so a test of the
// forward adds its own.
records::CachedMessage make_message() {
  records::CachedMessage message;
  message.id = "acc:inbox:9";
  message.accountId = "acc";
  message.folder = "inbox";
  message.rawHeaders = kRaw;
  return message;
}

// The fields of all action types are filled in whatever the type, so one helper serves every
// executor. targetFolderId stays "archive" even when `remote` is nullopt, which lets a test show
// that it does not stand in for the missing remote id.
records::RuleAction make_action(std::string type, std::optional<std::string> remote = "archive") {
  records::RuleAction action;
  action.id = "x";
  action.actionType = std::move(type);
  action.targetFolderId = "archive";
  action.targetRemoteId = std::move(remote);
  action.category = "Contas";
  action.forwardTo = "carla@example.org";
  return action;
}

// Runs the executor of `type` the way the rules do, answering the folder it reports (or "").
Result<std::string> run(MailBackend& backend, const records::MailAccount& account,
                        const records::CachedMessage& message, const records::RuleAction& action,
                        const std::string& current_folder) {
  // The type is compared as plain text, and whatever matches none of the names falls through to
  // the forward at the end. A misspelled type in a table would therefore show up as an unexpected
  // send_smtp_message call.
  const std::string& type = action.actionType;
  // Maps success to an empty string, so executors that report no folder share one return type with
  // those that do, and the tables can expect "".
  const auto done = [](Result<void> result) -> Result<std::string> {
    if (!result)
      return result.take_error();
    return std::string();
  };
  // Keeps only the folder of the move's result; a test that needs another field of MovedMessage
  // has to call the executor directly.
  const auto folder = [](Result<sync::MovedMessage> moved) -> Result<std::string> {
    if (!moved)
      return moved.take_error();
    return std::move(moved->folder);
  };
  if (type == "moveToFolder")
    return folder(execute_move_to_folder_action(backend, account, message, action, current_folder));
  if (type == "copyToFolder")
    return done(execute_copy_to_folder_action(backend, account, message, action, current_folder));
  if (type == "delete")
    return folder(execute_delete_action(backend, account, message, current_folder));
  if (type == "markAsRead")
    return done(execute_mark_as_read_action(backend, account, message, current_folder, true));
  if (type == "markImportant")
    return done(execute_mark_important_action(backend, account, message, current_folder));
  // The category is dereferenced without a check, so an action of this type must have one set. A
  // blank one is fine and reaches the executor's own check.
  if (type == "applyCategory")
    return done(
        execute_apply_category_action(backend, account, message, current_folder, *action.category));
  return done(execute_forward_action(backend, account, message, action));
}

// From "inbox" the backend is called with the message's id; from any other folder in the table it
// gets the raw headers and the folder to search. Categories are the exception: the same operation
// serves both, with the current folder as an argument. A move from "archive" to "archive" is still
// sent to the server and not skipped.
TEST(RuleExecutors, TheCurrentFolderAndTheActionGiveTheOperationAndMailbox) {
  const auto imap = make_account("imap", "password");
  struct Case {
    const char* type;
    const char* current_folder;
    BackendCall call;
    std::string folder_after;
  };
  const std::vector<Case> cases = {
      {"moveToFolder",
       "inbox",
       {"move_imap_message", {"acc", "acc:inbox:9", "archive"}},
       "archive"},
      {"moveToFolder",
       "archive",
       {"move_imap_message_by_message_id", {"acc", kRaw, "archive", "archive"}},
       "archive"},
      {"copyToFolder", "inbox", {"copy_imap_message", {"acc", "acc:inbox:9", "archive"}}, ""},
      {"copyToFolder",
       "trash",
       {"copy_imap_message_by_message_id", {"acc", kRaw, "trash", "archive"}},
       ""},
      {"delete", "inbox", {"move_imap_message", {"acc", "acc:inbox:9", "trash"}}, "trash"},
      {"delete",
       "Clientes/Agora",
       {"move_imap_message_by_message_id", {"acc", kRaw, "Clientes/Agora", "trash"}},
       "trash"},
      {"markAsRead", "inbox", {"set_imap_flag", {"acc", "acc:inbox:9", "\\Seen", "true"}}, ""},
      // Only exactly "inbox" still names the INBOX UID.
      {"markAsRead",
       "Inbox",
       {"store_flag_by_message_id", {"acc", kRaw, "Inbox", "\\Seen", "true"}},
       ""},
      {"markImportant",
       "inbox",
       {"set_imap_flag", {"acc", "acc:inbox:9", "\\Flagged", "true"}},
       ""},
      {"markImportant",
       "archive",
       {"store_flag_by_message_id", {"acc", kRaw, "archive", "\\Flagged", "true"}},
       ""},
      {"applyCategory",
       "inbox",
       {"apply_imap_category", {"acc", "acc:inbox:9", "inbox", "Contas"}},
       ""},
      {"applyCategory",
       "archive",
       {"apply_imap_category", {"acc", "acc:inbox:9", "archive", "Contas"}},
       ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.type) + " in " + test.current_folder);
    // A new backend for each case, so that calls() holds this case's calls and nothing from
    // earlier rows.
    RecordingMailBackend backend;
    auto message = make_message();
    // The cached folder is not what decides: the current one is.
    message.folder = "archive";
    auto folder = run(backend, imap, message, make_action(test.type), test.current_folder);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, test.folder_after);
    // Comparing the whole list checks the count too: a second call, or none, fails just as a wrong
    // argument does.
    EXPECT_EQ(backend.calls(), std::vector<BackendCall>{test.call});
  }
}

// The match is exact in case and spacing: "Google", "OAuth" and " google" all stay off Gmail, and
// so does either value on its own. Six accounts times seven actions give 42 runs, one of the
// accounts being the real Gmail one.
TEST(RuleExecutors, OnlyProviderGoogleWithMethodOauthGoesToGmail) {
  struct Case {
    const char* provider;
    const char* method;
    bool gmail;
  };
  const std::vector<Case> accounts = {
      {"google", "oauth", true},     {"Google", "oauth", false}, {"google", "OAuth", false},
      {"google", "password", false}, {"imap", "oauth", false},   {" google", "oauth", false},
  };
  struct Action {
    const char* type;
    BackendCall gmail_call;
    std::string gmail_folder;
  };
  // What the Gmail account must produce. Copying and applying a category share apply_gmail_label
  // and differ only in the label: the destination "archive" or the category "Contas". The forward
  // is the same send_smtp_message call for every account.
  const std::vector<Action> actions = {
      {"moveToFolder",
       {"move_gmail_message_to_label", {"acc", "acc:inbox:9", "archive"}},
       "archive"},
      {"copyToFolder", {"apply_gmail_label", {"acc", "acc:inbox:9", "archive"}}, ""},
      {"delete", {"trash_gmail_message", {"acc", "acc:inbox:9"}}, "trash"},
      {"markAsRead", {"set_gmail_message_read", {"acc", "acc:inbox:9", "true"}}, ""},
      {"markImportant", {"set_gmail_message_starred", {"acc", "acc:inbox:9", "true"}}, ""},
      {"applyCategory", {"apply_gmail_label", {"acc", "acc:inbox:9", "Contas"}}, ""},
      {"forward", {"send_smtp_message", {"acc", "carla@example.org"}}, ""},
  };
  for (const Case& account : accounts) {
    for (const Action& action : actions) {
      SCOPED_TRACE(fmt::format("{} {} {}", account.provider, account.method, action.type));
      RecordingMailBackend backend;
      auto folder = run(backend, make_account(account.provider, account.method), make_message(),
                        make_action(action.type), "inbox");
      ASSERT_TRUE(folder) << folder.error();
      const auto calls = backend.calls();
      // This has to be fatal: the checks below read calls[0], which does not exist if the executor
      // made no call.
      ASSERT_EQ(calls.size(), 1u);
      if (account.gmail) {
        EXPECT_EQ(calls[0], action.gmail_call);
        EXPECT_EQ(*folder, action.gmail_folder);
      } else {
        // For the other accounts only the absence of a Gmail operation is checked here; their
        // exact IMAP calls are the subject of the test above.
        EXPECT_TRUE(calls[0].operation.find("gmail") == std::string::npos) << calls[0].operation;
      }
    }
  }
}

TEST(RuleExecutors, TheGmailMoveReportsTheFolderTheLabelResolvesTo) {
  RecordingMailBackend backend;
  // The backend answers with a folder that differs from the label asked for, so the test can tell
  // the reported folder from an echo of the argument.
  backend.set_gmail_move_folder("Label_7", "Label_7-resolved");
  auto action = make_action("moveToFolder", "  Label_7\t");
  auto folder = execute_move_to_folder_action(backend, make_account("google", "oauth"),
                                              make_message(), action, "inbox");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->folder, "Label_7-resolved");
  // The third argument is the destination, with the spaces and the tab around "Label_7" trimmed
  // off before the call.
  EXPECT_EQ(backend.calls()[0].args[2], "Label_7");
}

// Each case breaks one field of an otherwise complete action, so the error can come only from that
// field.
TEST(RuleExecutors, ChecksTheActionsOwnFieldsBeforeAnyCall) {
  struct Case {
    const char* name;
    records::RuleAction action;
    std::string error;
  };
  auto no_remote = make_action("moveToFolder", std::nullopt);
  auto blank_remote = make_action("copyToFolder", "   ");
  auto no_forward = make_action("forward");
  no_forward.forwardTo.reset();
  auto blank_forward = make_action("forward");
  // The no-break space counts as blank too; trimming only ASCII whitespace would leave it in place
  // as a recipient.
  blank_forward.forwardTo = " \t\u00a0";
  auto blank_category = make_action("applyCategory");
  blank_category.category = " ";
  const std::vector<Case> cases = {
      {"targetFolderId without targetRemoteId", no_remote,
       "A pasta de destino não foi configurada."},
      {"targetRemoteId of spaces", blank_remote, "A pasta de destino não foi configurada."},
      {"no forwardTo", no_forward, "Informe o destinatário do encaminhamento."},
      {"forwardTo of spaces", blank_forward, "Informe o destinatário do encaminhamento."},
      {"blank category", blank_category, "Informe a categoria da regra."},
  };
  // The method is "oauth" for both, so "google" is a real Gmail account and the check is shown to
  // come before the choice of provider.
  for (const char* provider : {"imap", "google"}) {
    for (const Case& test : cases) {
      SCOPED_TRACE(fmt::format("{} {}", provider, test.name));
      RecordingMailBackend backend;
      auto result =
          run(backend, make_account(provider, "oauth"), make_message(), test.action, "inbox");
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), test.error);
      // The error text alone would not prove the order; the empty call list shows that the backend
      // was not reached.
      EXPECT_TRUE(backend.calls().empty());
    }
  }
}

TEST(RuleExecutors, BackendErrorsPassThroughUnchanged) {
  RecordingMailBackend backend;
  // The name must be the operation the executor really reaches: an IMAP account with the message
  // in "inbox" moves by id, hence move_imap_message.
  backend.fail_next("move_imap_message",
                    fail(ErrorKind::invalid_input, "Mensagem IMAP inválida para mover."));
  auto moved = execute_move_to_folder_action(backend, make_account("imap", "password"),
                                             make_message(), make_action("moveToFolder"), "inbox");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "Mensagem IMAP inválida para mover.");
  // The kind is compared as well as the text, since rewrapping the error could keep the words and
  // lose the kind.
  EXPECT_EQ(moved.error_kind(), ErrorKind::invalid_input);
}

TEST(ForwardSubject, KeepsOneFwdPrefixInAnyCase) {
  // "  fwd: Boleto  " loses its outer spaces but keeps its lower case. "Fw:" is not taken as a
  // forward prefix, and "Fwd" without the colon is three bytes long, so both get one in front.
  // "Ação" is four characters in six bytes and tests the prefix cut on multi-byte text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  fwd: Boleto  ", "fwd: Boleto"}, {"FWD:Boleto", "FWD:Boleto"},       {"FwD: x", "FwD: x"},
      {"Fw: Boleto", "Fwd: Fw: Boleto"},  {"Re: Boleto", "Fwd: Re: Boleto"},  {"Fwd", "Fwd: Fwd"},
      {"", "Fwd: (sem assunto)"},         {" \t\r\n ", "Fwd: (sem assunto)"}, {"Ação", "Fwd: Ação"},
  };
  for (const auto& [subject, expected] : cases)
    EXPECT_EQ(build_forward_subject(subject), expected) << subject;
}

TEST(ForwardBody, IsTheHeaderBlockThenTheBodyAsHtmlOrPre) {
  records::CachedMessage message = make_message();
  message.fromAddr = "\"Ana & Cia\" <ana@example.com>";
  message.toAddr = "bruno@example.com";
  // The outer spaces survive in the header block, which is why two spaces follow
  // "Assunto:</strong>" below.
  message.subject = " Boleto <março> ";
  message.receivedAt = "2026-03-04T10:00:00+00:00";
  // Only "<" occurs in this body, so it is text and goes escaped into <pre>; the preview set below
  // must not appear.
  message.body = "Valor: 10 & 20 < 30";
  message.bodyPreview = "ignorado";
  EXPECT_EQ(build_forward_body(message),
            "<p>Encaminhado automaticamente por uma regra da KALVO.</p><hr>"
            "<p><strong>De:</strong> &quot;Ana &amp; Cia&quot; &lt;ana@example.com&gt;<br>"
            "<strong>Para:</strong> bruno@example.com<br>"
            "<strong>Assunto:</strong>  Boleto &lt;março&gt; <br>"
            "<strong>Recebido em:</strong> 2026-03-04T10:00:00+00:00</p>"
            "<pre>Valor: 10 &amp; 20 &lt; 30</pre>");

  struct Case {
    const char* name;
    std::optional<std::string> body;
    std::string preview;
    // What must follow the "</p>" that closes the header block, up to the end of the body.
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"html kept as it is", "<b>oi</b> & 'x'", "p", "<b>oi</b> & 'x'"},
      {"a lone > is text", "a > b", "p", "<pre>a &gt; b</pre>"},
      {"> before < still html", "a > b < c", "p", "a > b < c"},
      {"the preview when there is no body", std::nullopt, "só \"prévia\"",
       "<pre>só &quot;prévia&quot;</pre>"},
      {"an empty body is a body", "", "p", "<pre></pre>"},
  };
  // The message from above is reused, so its header block stays the same and only the body and the
  // preview change from case to case.
  for (const Case& test : cases) {
    message.body = test.body;
    message.bodyPreview = test.preview;
    const std::string body = build_forward_body(message);
    // With "</p>" in front of the tail, the check also fails if anything stands between the header
    // block and the body.
    EXPECT_TRUE(body.ends_with("</p>" + test.tail)) << test.name << ": " << body;
  }
}

TEST(ForwardRequest, IsSentFromTheRulesAccountWithoutCopiesOrAttachments) {
  RecordingMailBackend backend;
  auto action = make_action("forward");
  // Spaces and a line break around the address, to show that the request carries the trimmed
  // recipient.
  action.forwardTo = "  carla@example.org \n";
  auto message = make_message();
  message.subject = "Relatório";
  message.body = "x";
  ASSERT_TRUE(execute_forward_action(backend, make_account("imap", "password"), message, action));
  const auto sent = backend.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].accountId, "acc");
  EXPECT_EQ(sent[0].to, "carla@example.org");
  EXPECT_EQ(sent[0].cc, "");
  EXPECT_EQ(sent[0].bcc, "");
  EXPECT_EQ(sent[0].subject, "Fwd: Relatório");
  // Compared with the builder's own output, because its exact text is pinned down by the
  // ForwardBody test; here it matters only that the body arrives unchanged.
  EXPECT_EQ(sent[0].body, build_forward_body(message));
  EXPECT_TRUE(sent[0].attachments.empty());
}

// The "&" of an existing "&lt;" is escaped again, giving "&amp;lt;", so the reader sees the text
// as it was typed. Single quotes and "ç" pass through.
TEST(EscapeHtmlText, EscapesTheFourCharactersOnly) {
  EXPECT_EQ(escape_html_text("&lt; <a href=\"x\">'ç'</a>"),
            "&amp;lt; &lt;a href=&quot;x&quot;&gt;'ç'&lt;/a&gt;");
}

} // namespace
} // namespace kalvo::rule_actions
