/*
 * Checks the notification from its parts to the whole: display texts, the folder fallback and the
 * activation handler first, then a notice shown through a recording notifier, and last the JSON of
 * the action payload. The table tests print each case's name on a mismatch, so a failing row can
 * be found without counting. A recording sink keeps window requests and events in one ordered
 * list, so that comparing the list checks content, order and the absence of extra calls together.
 */
#include "modules/notifications/mail_notification.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/testing/recording_notifier.h"

namespace kalvo::notifications {
namespace {

// Counts copies of the piece, not bytes: 120 copies of "ç" are 120 characters but 240 bytes, which
// is how the cases below tell cutting by characters from cutting by bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

// What the notification asked of the application, in order.
class RecordingSink final : public EventSink {
public:
  // The entry is the event name, one space and the payload exactly as received, so a test can
  // compare the whole JSON as text.
  void emit_event(std::string_view event, std::string payload_json) override {
    calls.push_back(std::string(event) + " " + payload_json);
  }
  // Goes into the same list as the events; with separate lists, a window brought forward after the
  // event would go unnoticed.
  void show_main_window() override { calls.push_back("show_main_window"); }
  std::vector<std::string> calls;
};

TEST(TruncateNotificationText, CollapsesWhiteSpaceFallsBackAndCutsByCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string fallback;
    std::string expected;
  };
  // With max 120, a cut keeps 117 characters and adds three full stops. Sixty "a " plus three
  // spaces are 123 characters as given but 119 once collapsed and trimmed (59 pairs and a last
  // "a"), so that case is cut only if counting comes first. In the last case the literal is split
  // after \xff because "b" is a hexadecimal digit and would otherwise be read as part of the
  // escape.
  const std::vector<Case> cases = {
      {"runs of spaces and line breaks", "\n  Ana \t\r\n  Souza  \n", 80, "x", "Ana Souza"},
      {"no-break space and ideographic space are white space", "\u00a0Ana\u00a0\u3000Souza\u00a0",
       80, "x", "Ana Souza"},
      {"only white space takes the fallback", " \n\t\u00a0 ", 80, "Remetente desconhecido",
       "Remetente desconhecido"},
      {"empty takes the fallback", "", 80, "Novo e-mail", "Novo e-mail"},
      {"120 characters are kept whole", repeat("a", 120), 120, "", repeat("a", 120)},
      {"121 characters are cut to 117 and three full stops", repeat("a", 121), 120, "",
       repeat("a", 117) + "..."},
      {"120 c-cedillas (240 bytes) are kept whole", repeat("ç", 120), 120, "", repeat("ç", 120)},
      {"121 c-cedillas are cut by characters", repeat("ç", 121), 120, "", repeat("ç", 117) + "..."},
      {"141 characters of preview are cut to 137", repeat("p", 141), 140, "",
       repeat("p", 137) + "..."},
      {"collapsing happens before counting", repeat("a ", 60) + "   ", 120, "",
       repeat("a ", 59) + "a"},
      {"a long fallback is cut too", "", 5, "abcdefg", "ab..."},
      {"100,000 characters", repeat("x", 100'000), 120, "", repeat("x", 117) + "..."},
      {"bytes that are not UTF-8",
       "a\xff"
       "b",
       80, "", "a\uFFFDb"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(truncate_notification_text(c.text, c.max, c.fallback), c.expected) << c.name;
}

TEST(NotificationFolder, BlankOrAbsentIsTheInboxAnythingElseIsKept) {
  struct Case {
    const char* name;
    std::optional<std::string> folder;
    std::string expected;
  };
  // Blankness only decides whether the fallback applies; a folder that is kept is not trimmed, so
  // " work " must come back with both spaces.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "inbox"},
      {"empty", "", "inbox"},
      {"spaces", "   ", "inbox"},
      {"no-break space and line break", "\u00a0\n", "inbox"},
      {"spaces around a word are kept", " work ", " work "},
      {"a remote id", "INBOX/Projetos", "INBOX/Projetos"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(notification_folder(c.folder), c.expected) << c.name;
}

TEST(HandleNotificationActivation, NamesTheActionAndOpensTheWindowOnlyForOpen) {
  struct Case {
    const char* name;
    std::string argument;
    std::string action;
  };
  const std::vector<Case> cases = {
      {"delete", "delete", "delete"},
      {"flag", "flag", "flag"},
      {"ignore", "ignore", "ignore"},
      {"letter case differs", "Delete", "open"},
      {"empty (a click on the body)", "", "open"},
      {"the body's default action", "default", "open"},
      {"a longer text", "delete ", "open"},
      {"10,000 bytes", repeat("d", 10'000), "open"},
  };
  for (const auto& c : cases) {
    // A new sink for each case, so the list compared below holds the calls of this activation
    // alone.
    auto sink = std::make_shared<RecordingSink>();
    // The template says "open" in every case, so a payload with "flag" proves that the action
    // comes from the argument, while the account, message and folder are carried over unchanged.
    const ActivationContext context{sink, {"open", "acc-1", "msg-1", "inbox"}};
    handle_notification_activation(context, c.argument);
    std::vector<std::string> expected;
    // The window entry is expected first, and only for "open"; for "delete", "flag" and "ignore"
    // the event must be the sole entry.
    if (c.action == "open")
      expected.push_back("show_main_window");
    expected.push_back(R"(mail-notification-action {"action":")" + c.action +
                       R"(","accountId":"acc-1","messageId":"msg-1","folderId":"inbox"})");
    EXPECT_EQ(sink->calls, expected) << c.name;
  }
  // Without a window there is nobody to tell; nothing fails.
  handle_notification_activation(ActivationContext{nullptr, {"open", {}, {}, "inbox"}}, "");
}

TEST(ShowMailNotification, ShowsTheTextsAndButtonsAndCarriesTheRequestToTheActivation) {
  platform::RecordingNotifier notifier;
  auto sink = std::make_shared<RecordingSink>();
  // Each text exercises a different rule: outer spaces to trim, a subject far over the limit, and
  // markup to be kept literally. The absent account must reach the payload as null, and the blank
  // folder as "inbox".
  const records::MailNotificationRequest request{
      .from = "  Ana <ana@example.com> & 'Bia'  ",
      .subject = repeat("s", 100'000),
      .preview = "<b></b>",
      .accountId = std::nullopt,
      .messageId = "m-7",
      .folderId = "   ",
  };
  const auto answer = show_mail_notification(notifier, sink, request);
  // The first operand tests that the call succeeded, and only then is the answer itself read,
  // which must be true as well.
  ASSERT_TRUE(answer && *answer);
  const auto shown = notifier.shown();
  // Fatal on purpose: shown[0] is read next and needs an element to exist.
  ASSERT_EQ(shown.size(), 1u);
  const auto& notice = shown[0].notice;
  // A sender's <, & and ' are plain text here; the platform escapes for servers that read markup.
  EXPECT_EQ(notice.title, "Ana <ana@example.com> & 'Bia'");
  EXPECT_EQ(notice.first_line, repeat("s", 117) + "...");
  EXPECT_EQ(notice.second_line, "<b></b>");
  ASSERT_EQ(notice.buttons.size(), 3u);
  EXPECT_EQ(notice.buttons[0].action, "delete");
  EXPECT_EQ(notice.buttons[0].label, "Excluir");
  EXPECT_EQ(notice.buttons[1].action, "flag");
  EXPECT_EQ(notice.buttons[1].label, "Sinalizador");
  EXPECT_EQ(notice.buttons[2].action, "ignore");
  EXPECT_EQ(notice.buttons[2].label, "Ignorar");

  // Runs the handler that was handed to the notifier with the notice, which ties the request's
  // fields to the event. "ignore" brings no window forward, so one entry is expected.
  shown[0].on_activation("ignore");
  EXPECT_EQ(sink->calls, std::vector<std::string>{
                             R"(mail-notification-action {"action":"ignore","accountId":null,)"
                             R"("messageId":"m-7","folderId":"inbox"})"});
}

TEST(ShowMailNotification, SecondLineFallsBackWhenThePreviewShowsNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> preview;
    std::string second_line;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "Clique para abrir o Kalvo."},
      {"empty", "", "Clique para abrir o Kalvo."},
      {"white space", " \n\u00a0", "Clique para abrir o Kalvo."},
      {"blank sender and subject fall back too", "Oi", "Oi"},
  };
  for (const auto& c : cases) {
    platform::RecordingNotifier notifier;
    // The initialisers follow the request's field order: sender, subject, preview, account,
    // message, folder. Sender and subject are blank in every row, so both must fall back whatever
    // the preview holds.
    ASSERT_TRUE(show_mail_notification(notifier, nullptr, {" ", "\n", c.preview, {}, {}, {}}))
        << c.name;
    // Taken by value, so the notice stays valid even if shown() returns a temporary.
    const auto notice = notifier.shown().at(0).notice;
    EXPECT_EQ(notice.title, "Remetente desconhecido") << c.name;
    EXPECT_EQ(notice.first_line, "Novo e-mail") << c.name;
    EXPECT_EQ(notice.second_line, c.second_line) << c.name;
  }
}

TEST(ShowMailNotification, ADesktopFailureIsAnsweredWithItsText) {
  platform::RecordingNotifier notifier;
  notifier.fail_with("The name is not activatable");
  const auto shown = show_mail_notification(notifier, nullptr, {"Ana", "Oi", {}, {}, {}, {}});
  // Must stop the test when the call succeeded, because error() below has a meaning only for a
  // failed result.
  ASSERT_FALSE(shown);
  EXPECT_EQ(
      shown.error(),
      "Não foi possível enviar a notificação da área de trabalho: The name is not activatable");
}

TEST(MailNotificationAction, WritesItsFieldsInOrderWithNulls) {
  struct Case {
    const char* name;
    records::MailNotificationAction action;
    std::string json;
  };
  // The comparison is on text, so the order of the fields counts too. The writer puts out what it
  // is given: an absent folder is null rather than "inbox", and " work " keeps its spaces. A quote
  // and a line break inside a value come out as the escapes \" and \n.
  const std::vector<Case> cases = {
      {"all present",
       {"flag", "a", "m", "inbox"},
       R"({"action":"flag","accountId":"a","messageId":"m","folderId":"inbox"})"},
      {"absent ones are null",
       {"open", std::nullopt, std::nullopt, std::nullopt},
       R"({"action":"open","accountId":null,"messageId":null,"folderId":null})"},
      {"texts are escaped",
       {"open", "a\"b", "\n", " work "},
       R"({"action":"open","accountId":"a\"b","messageId":"\n","folderId":" work "})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(records::write_mail_notification_action(c.action), c.json) << c.name;
}

} // namespace
} // namespace kalvo::notifications
