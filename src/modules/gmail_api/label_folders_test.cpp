/*
 * Runs the label functions against scripted HTTP answers and compares both the result and the
 * requests sent, so an extra, missing or reordered request fails a test just as a wrong value
 * does. The fixture registers default answers when it is built, and a test that needs another
 * answer registers the same method and path again before it calls the function. Table-driven tests
 * that use the fixture build a new one for each case, so the recorded requests belong to that case
 * alone. Expected errors are the Portuguese texts the user would see.
 */
#include "modules/gmail_api/label_folders.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "modules/gmail_api/testing/test_support.h"

namespace kalvo::gmail_api {
namespace {

using records::GmailLabel;
using records::RuleFolderOption;
using test_support::FakeHttpAnswer;
using test_support::json_answer;
using testing::GmailFixture;

// The label list's path. Single-label tests append "/" and the encoded id to it.
const std::string kLabelsPath = "/gmail/v1/users/me/labels";
// Ends in "m1", the id that parse_gmail_message_id takes out of kLabelledMessageId, so the two
// constants have to change together.
const std::string kMessagePath = "/gmail/v1/users/me/messages/m1";
constexpr const char* kLabelledMessageId = "acc:inbox:gmail:m1";
constexpr const char* kForeign =
    "A label de destino não pertence à conta Google conectada. Selecione novamente a pasta.";

// The id is used twice, for folderId and remoteId, and is therefore copied, while the strings used
// once are moved.
RuleFolderOption option(std::string id, std::string name, std::string path, std::string kind) {
  return {"acc", id, id, std::move(name), std::move(path), "gmail", std::move(kind)};
}
// The values stand in field order: account, folder id, remote id, name, path, provider, kind.
const RuleFolderOption kArchive{"acc",     "archive", "archive", "Arquivo",
                                "Arquivo", "gmail",   "archive"};

// The label list of most tests: system labels, Gmail's views that are no folders, and user
// labels whose names differ only in letter case.
constexpr const char* kAccountLabels = R"({"labels":[
  {"id":"Label_2","name":"projetos","type":"user"},
  {"id":"STARRED","name":"STARRED","type":"system"},
  {"id":"INBOX","name":"INBOX","type":"system"},
  {"id":"UNREAD","name":"UNREAD","type":"system"},
  {"id":"Label_2","name":"projetos","type":"user"},
  {"id":"Label_1","name":"Projetos","type":"user"},
  {"id":"CHAT","name":"CHAT","type":"system"},
  {"id":"SENT","name":"SENT","type":"SYSTEM"},
  {"id":"IMPORTANT","name":"IMPORTANT","type":"system"},
  {"id":"Label_9","name":"Arquivo","type":"weird"},
  {"id":"Label_3","name":"Clientes/2024"}
]})";

// Starts with a working account: the label list answers, and both message actions succeed with an
// empty JSON object. A test then overrides just the answer it is about.
struct LabelFolders : GmailFixture {
  LabelFolders() {
    google.on("GET", kLabelsPath, json_answer(200, kAccountLabels));
    for (const char* path : {"/modify", "/trash"})
      google.on("POST", kMessagePath + path, json_answer(200, "{}"));
  }

  // Method, path and body of every request so far.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& request : google.requests()) {
      // Checked for every recorded request, so each test that calls sent() also proves that the
      // access token was passed on.
      EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + testing::kAccessToken);
      // A request without a body leaves no trailing blank: "GET /path", but "POST /path {}".
      out.push_back(request.method + " " + request.target +
                    (request.body.empty() ? "" : " " + request.body));
    }
    return out;
  }
};

// Puts success and failure into one comparable string. The prefixes keep them apart, so an error
// text can never pass for a label id: "= archive" against "! " and the message.
std::string text_of(const Result<std::string>& result) {
  return result ? "= " + *result : "! " + result.error();
}

TEST(GmailLabelDisplayName, NamesTheSystemLabelsInPortuguese) {
  // The last two cases fall through to the label's own name: "inbox" because ids are matched
  // exactly, and "CATEGORY_SOCIAL" because a system label outside the table has no translation.
  const std::vector<std::pair<GmailLabel, std::string>> cases = {
      {{"INBOX", "INBOX", "system"}, "Caixa de entrada"},
      {{"SENT", "SENT", "system"}, "Enviados"},
      {{"DRAFT", "DRAFT", "system"}, "Rascunhos"},
      {{"TRASH", "TRASH", "system"}, "Lixeira"},
      {{"SPAM", "SPAM", "system"}, "Spam"},
      {{"IMPORTANT", "IMPORTANT", "system"}, "Importantes"},
      {{"inbox", "Minha caixa", "user"}, "Minha caixa"},
      {{"CATEGORY_SOCIAL", "CATEGORY_SOCIAL", "system"}, "CATEGORY_SOCIAL"},
  };
  for (const auto& [label, name] : cases)
    EXPECT_EQ(gmail_label_display_name(label), name) << label.id;
}

TEST(ListGmailLabelFolders, OffersTheLabelsAndTheArchiveSortedByName) {
  LabelFolders f;
  const auto folders = list_gmail_label_folders(f.context(), f.account);
  // An assertion, not an expectation, because the lines below dereference the result.
  ASSERT_TRUE(folders.ok()) << folders.error();
  // "Arquivo" twice: kept in the order the sort leaves them, since their ids differ; the
  // repeated Label_2 once; names equal but for case in Gmail's order.
  EXPECT_EQ(*folders, (std::vector<RuleFolderOption>{
                          option("Label_9", "Arquivo", "Arquivo", "custom"),
                          kArchive,
                          option("INBOX", "Caixa de entrada", "INBOX", "system"),
                          option("Label_3", "Clientes/2024", "Clientes/2024", "custom"),
                          option("SENT", "Enviados", "SENT", "system"),
                          option("IMPORTANT", "Importantes", "IMPORTANT", "system"),
                          option("Label_2", "projetos", "projetos", "custom"),
                          option("Label_1", "Projetos", "Projetos", "custom"),
                      }));
  // One request is enough: the names and types come with the list, and the archive entry needs
  // none.
  EXPECT_EQ(f.sent(), std::vector<std::string>{"GET " + kLabelsPath});
}

TEST(ListGmailLabelFolders, SmallListsAndFailures) {
  struct Case {
    const char* name;
    FakeHttpAnswer answer;
    std::vector<RuleFolderOption> expected;
    // The default lets the success cases leave the member out.
    std::string error_start{}; // empty: success
  };
  // An answer without "labels" counts as an empty list, so the archive is still offered. A label
  // without its name is different: it fails the call as a whole and is not skipped.
  const std::vector<Case> cases = {
      {"inbox and unread",
       json_answer(200, R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"},)"
                        R"({"id":"UNREAD","name":"UNREAD","type":"system"}]})"),
       {kArchive, option("INBOX", "Caixa de entrada", "INBOX", "system")}},
      {"no labels at all", json_answer(200, "{}"), {kArchive}},
      {"a label without its name fails the whole list",
       json_answer(200, R"({"labels":[{"id":"INBOX","name":"INBOX"},{"id":"Label_1"}]})"),
       {},
       "Resposta inválida da API do Gmail: "},
      {"garbage", json_answer(200, "[[[["), {}, "Resposta inválida da API do Gmail: "},
      {"refused",
       json_answer(401, R"({"error":{"code":401,"message":"Invalid Credentials"}})"),
       {},
       "Gmail API retornou HTTP 401: Invalid Credentials"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabelFolders f;
    // Registered after the fixture's own answer for the same path, which it replaces.
    f.google.on("GET", kLabelsPath, c.answer);
    const auto folders = list_gmail_label_folders(f.context(), f.account);
    if (c.error_start.empty()) {
      ASSERT_TRUE(folders.ok()) << folders.error();
      EXPECT_EQ(*folders, c.expected);
    } else {
      ASSERT_FALSE(folders.ok());
      // Only the beginning is compared, so the detail the JSON reader adds to an invalid answer
      // may change freely.
      EXPECT_TRUE(folders.error().starts_with(c.error_start)) << folders.error();
    }
  }
}

TEST(VerifyGmailLabel, ConfirmsOneLabelWithGmail) {
  struct Case {
    const char* name;
    std::string destination;
    std::string label_path; // empty: no request
    FakeHttpAnswer answer;
    // Holds the expected option or the expected error, so success and failure cases share one
    // table.
    Result<RuleFolderOption> expected;
  };
  // Archive and blank are settled locally. The other cases show that the trimmed id is requested,
  // that a slash is encoded, that an answer about another label is an error, and that an HTTP
  // error reads the same with or without a detail from Gmail.
  const std::vector<Case> cases = {
      {"archive in capitals with blanks", "  ARCHIVE ", "", {}, kArchive},
      {"blank", "  ", "", {}, fail("Selecione novamente a pasta de destino.")},
      {"a user label, trimmed", " Label_1 ", "/Label_1",
       json_answer(200, R"({"id":"Label_1","name":"Projetos","type":"user"})"),
       option("Label_1", "Projetos", "Projetos", "custom")},
      {"a system label", "INBOX", "/INBOX",
       json_answer(200, R"({"id":"INBOX","name":"INBOX","type":"system"})"),
       option("INBOX", "Caixa de entrada", "INBOX", "system")},
      {"an id with a slash", "a/b", "/a%2Fb", json_answer(200, R"({"id":"a/b","name":"x"})"),
       option("a/b", "x", "x", "custom")},
      {"another id", "Label_1", "/Label_1", json_answer(200, R"({"id":"Label_2","name":"y"})"),
       fail("A label confirmada pelo Gmail não corresponde ao destino selecionado.")},
      {"gone", "Label_1", "/Label_1",
       json_answer(404, R"({"error":{"code":404,"message":"Requested entity was not found."}})"),
       fail("Gmail API retornou HTTP 404: Requested entity was not found.")},
      {"gone without a detail", "Label_1", "/Label_1", FakeHttpAnswer{.status = 404},
       fail("Gmail API retornou HTTP 404.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabelFolders f;
    // Cases without a path register nothing, as no request is expected from them.
    if (!c.label_path.empty())
      f.google.on("GET", kLabelsPath + c.label_path, c.answer);
    const auto verified = verify_gmail_label(f.context(), f.account, c.destination);
    // Both sides must agree on success first; otherwise the comparison below would read a value or
    // an error that one of them does not hold.
    ASSERT_EQ(verified.ok(), c.expected.ok()) << (verified ? "" : verified.error());
    if (verified)
      EXPECT_EQ(*verified, *c.expected);
    else
      EXPECT_EQ(verified.error(), c.expected.error());
    if (c.label_path.empty())
      EXPECT_TRUE(f.google.requests().empty());
    else
      EXPECT_EQ(f.sent(), std::vector<std::string>{"GET " + kLabelsPath + c.label_path});
  }
}

// The id in the answer is the right one, yet the missing name fails the call, because the answer
// is read as a whole label before its id is compared.
TEST(VerifyGmailLabel, AnUnreadableLabelIsAnInvalidResponse) {
  LabelFolders f;
  f.google.on("GET", kLabelsPath + "/Label_1", json_answer(200, R"({"id":"Label_1"})"));
  const auto verified = verify_gmail_label(f.context(), f.account, "Label_1");
  ASSERT_FALSE(verified.ok());
  EXPECT_TRUE(verified.error().starts_with("Resposta inválida da API do Gmail: "));
}

TEST(ResolveGmailTargetLabel, FindsTheLabelByItsExactId) {
  const std::vector<GmailLabel> labels = {
      {"INBOX", "INBOX", "system"}, {"TRASH", "TRASH", "system"}, {"Label_1", "a", "user"}};
  // Blanks and tabs around a destination are dropped in both kinds of match. Letter case is
  // ignored for the archive and counts for labels, so "trash" and "label_1" are not found although
  // "TRASH" and "Label_1" exist.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"archive", "= archive"},
      {" ArChIvE\t", "= archive"},
      {"INBOX", "= INBOX"},
      {"  Label_1  ", "= Label_1"},
      {"inbox", std::string("! ") + kForeign},
      {"trash", std::string("! ") + kForeign},
      {"label_1", std::string("! ") + kForeign},
      {"", std::string("! ") + kForeign},
  };
  for (const auto& [destination, expected] : cases)
    EXPECT_EQ(text_of(resolve_gmail_target_label(labels, destination)), expected) << destination;
  // The archive is recognised before the search, so it resolves even with no labels.
  EXPECT_EQ(text_of(resolve_gmail_target_label({}, "Archive")), "= archive");
}

// Each destination: the requests after the label list, and the label id returned.
struct LabelActionCase {
  const char* name;
  std::string destination;
  std::vector<std::string> after_list;
  std::string expected; // text_of the result
};

// Written the way sent() prints a request, so the JSON text has to match to the letter, including
// key order and empty lists.
std::string modify_request(const std::string& body) {
  return "POST " + kMessagePath + "/modify " + body;
}

TEST(ApplyGmailLabel, AddsTheLabelOnly) {
  // The removal list is empty in both successful cases, which is what makes this a copy. The two
  // failing cases send no change request.
  const std::vector<LabelActionCase> cases = {
      {"a user label",
       " Label_1 ",
       {modify_request(R"({"addLabelIds":["Label_1"],"removeLabelIds":[]})")},
       "= Label_1"},
      {"a system label",
       "IMPORTANT",
       {modify_request(R"({"addLabelIds":["IMPORTANT"],"removeLabelIds":[]})")},
       "= IMPORTANT"},
      {"the archive", "Archive", {}, "! Arquivo não é uma label válida para copiar no Gmail."},
      {"no label of the account", "Label_404", {}, std::string("! ") + kForeign},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LabelFolders f;
    EXPECT_EQ(text_of(apply_gmail_label(f.context(), f.account, kLabelledMessageId, c.destination)),
              c.expected);
    // The label list is expected in every case, even for the archive, because the refusal comes
    // after the destination has been resolved.
    std::vector<std::string> expected{"GET " + kLabelsPath};
    expected.insert(expected.end(), c.after_list.begin(), c.after_list.end());
    EXPECT_EQ(f.sent(), expected);
  }
}

TEST(MoveGmailMessageToLabel, ActsByTheResolvedLabel) {
  // Each branch of the move appears once, and "trash" in lower case shows that the list is
  // searched by exact id before any branch is chosen.
  const std::vector<LabelActionCase> cases = {
      {"the trash label", "TRASH", {"POST " + kMessagePath + "/trash {}"}, "= TRASH"},
      {"trash in lower case is no label", "trash", {}, std::string("! ") + kForeign},
      // No untrash here, even for a message in the trash.
      {"the inbox",
       "INBOX",
       {modify_request(R"({"addLabelIds":["INBOX"],"removeLabelIds":["SPAM","TRASH"]})")},
       "= INBOX"},
      {"the archive keeps spam as it is",
       " archive ",
       {modify_request(R"({"addLabelIds":[],"removeLabelIds":["INBOX"]})")},
       "= archive"},
      {"a user label",
       "Label_3",
       {modify_request(R"({"addLabelIds":["Label_3"],"removeLabelIds":["INBOX","SPAM","TRASH"]})")},
       "= Label_3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LabelFolders f;
    // The default list has no "TRASH" label, so the trash case could not resolve with it. The
    // types are left out, as moving does not look at them.
    f.google.on("GET", kLabelsPath,
                json_answer(200, R"({"labels":[{"id":"INBOX","name":"INBOX"},)"
                                 R"({"id":"TRASH","name":"TRASH"},{"id":"Label_3","name":"c"}]})"));
    EXPECT_EQ(
        text_of(move_gmail_message_to_label(f.context(), f.account, kLabelledMessageId, c.destination)),
        c.expected);
    // The list comes first, then at most one change request.
    std::vector<std::string> expected{"GET " + kLabelsPath};
    expected.insert(expected.end(), c.after_list.begin(), c.after_list.end());
    EXPECT_EQ(f.sent(), expected);
  }
}

TEST(GmailLabelActions, FailAtTheFirstStep) {
  LabelFolders f;
  // A copy of the account that points to a secret under another name. Were the token fetched
  // before the message id is checked, the error would be about the token and not the message.
  const auto no_token = [&] {
    auto account = f.account;
    account.auth.secretRef = "account:nobody:google-oauth";
    return account;
  }();
  const std::string invalid = "! Mensagem do Gmail inválida para aplicar a regra.";
  // The two ids fail in different ways: "acc:inbox:7" has no ":gmail:" marker, and
  // "acc:inbox:gmail:" has one with nothing after it.
  EXPECT_EQ(text_of(apply_gmail_label(f.context(), no_token, "acc:inbox:7", "Label_1")), invalid);
  EXPECT_EQ(text_of(move_gmail_message_to_label(f.context(), no_token, "acc:inbox:gmail:", "x")),
            invalid);
  EXPECT_TRUE(f.google.requests().empty());

  // The list fails now, and its error must come back unchanged instead of the foreign-label text.
  f.google.on("GET", kLabelsPath, json_answer(500, R"({"error":{"message":"Backend Error"}})"));
  EXPECT_EQ(text_of(apply_gmail_label(f.context(), f.account, kLabelledMessageId, "Label_1")),
            "! Gmail API retornou HTTP 500: Backend Error");
  // The list works again, so the next failure can come from the change request alone.
  f.google.on("GET", kLabelsPath, json_answer(200, kAccountLabels));
  f.google.on("POST", kMessagePath + "/modify",
              json_answer(400, R"({"error":{"message":"Invalid label"}})"));
  // The label resolves this time. Gmail's refusal of the change has to reach the caller, and no
  // label id may be returned as if the move had happened.
  EXPECT_EQ(text_of(move_gmail_message_to_label(f.context(), f.account, kLabelledMessageId, "Label_1")),
            "! Gmail API retornou HTTP 400: Invalid label");
}

} // namespace
} // namespace kalvo::gmail_api
