/*
 * Reads JSON request texts into account, folder, message, rule and sending records, and compares
 * each outcome with an expected record or an exact error text. Failing inputs stand in tables of
 * name, reader, JSON text and outcome, where `ok` marks a successful read, while `must_read_value`
 * supplies the records whose fields are compared. A request can arrive as an object with keys or
 * as an array by field position, so `expect_array_lengths` cuts a valid array at every length and
 * `short_by` and `too_long` build the two length errors it expects. The tests share no state and
 * need no particular order.
 */
#include <string>
#include <vector>

#include "records/account_requests.h"
#include "records/config_records.h"
#include "records/folder_requests.h"
#include "records/message_requests.h"
#include "records/quick_rule_records.h"
#include "records/rule_requests.h"
#include "records/send_requests.h"
#include "records/testing/records_test_support.h"

namespace kalvo::records {
namespace {

using testing::expect_outcomes;
using testing::must_read_value;
using testing::value_outcome;

// The JSON array of the first `n` of `elements`.
std::string array_of(const std::vector<std::string>& elements, std::size_t n) {
  // The elements are raw JSON fragments, so a text element carries its own quotes: `"a"` and `3`
  // with n = 2 give `["a",3]`. With n = 0 the loop is skipped and the result is `[]`, the shortest
  // input of the length checks.
  std::string text = "[";
  // The comma goes before an element and is left out at i = 0, so no trailing comma can appear.
  // `at` throws when `n` exceeds the number of elements instead of reading past the end.
  for (std::size_t i = 0; i < n; ++i)
    text += (i ? "," : "") + elements.at(i);
  return text + "]";
}

// Reads every prefix of a valid array form, and one element too many: `expected[n]` is the
// outcome for the first n elements, the last entry that of the longer array.
template <class R>
void expect_array_lengths(const std::vector<std::string>& elements,
                          const std::vector<std::string>& expected) {
  // Lengths 0 to size() give size() + 1 outcomes and the longer array adds one, so a record of 4
  // fields needs 6 entries. The check must come before the loop, which indexes `expected` without
  // bounds checks. A failed ASSERT leaves this helper only; the calling test goes on with its next
  // statement.
  ASSERT_EQ(expected.size(), elements.size() + 2);
  // The bound is inclusive, so the last round reads the complete array, and `expected[n]` lines up
  // with the number of elements sent.
  for (std::size_t n = 0; n <= elements.size(); ++n)
    EXPECT_EQ(value_outcome<R>(array_of(elements, n)), expected[n])
        << type_description<R>() << " with " << n << " elements";
  std::vector<std::string> longer = elements;
  // The extra element lies beyond the last field, so the expected complaint is about the length
  // and not about the kind of `null`. Every element before it is valid, which keeps a type error
  // from hiding the length error.
  longer.push_back("null");
  EXPECT_EQ(value_outcome<R>(array_of(longer, longer.size())), expected.back())
      << type_description<R>() << " with one element too many";
}

// `position` is the zero-based index of the first required field that got no element. It equals
// the number of elements sent only when no field with a default lies in between: a
// `RuleRunRequest` of 3 elements fails at 5, because fields 3 and 4 may be left out. The second
// half of the message, such as `struct RuleDestination with 6 elements`, comes from the record
// type.
template <class R> std::string short_by(std::size_t position) {
  return json::invalid_length(position, length_description<R>());
}
// Unlike `short_by`, this takes the whole number of elements received, not a position: a record of
// 4 fields sent with 5 elements gives `invalid length 5`. The text names no record, so no template
// parameter is needed.
std::string too_long(std::size_t count) {
  return json::invalid_length(count, "fewer elements in array");
}

// None of these records has a default to fall back on, so a left-out key or a shortened array is
// an error even when the remaining fields are valid.
TEST(MessageRequests, EveryFieldIsRequired) {
  // The outcomes also fix which error wins. Members are read before absent ones are looked for, so
  // `{"messageId":1}` reports the integer and not the absent `accountId`. With two bad members in
  // the move request, the destination's `2` is reported although the message's `1` stands earlier
  // in the text; that fits members being visited in alphabetical key order. Keys match by exact
  // letter case, and an unknown key is skipped whatever its value, so `AccountId` counts as
  // unknown and leaves `accountId` missing.
  expect_outcomes({
      {"empty object", value_outcome<DeleteMessageRequest>, "{}", "missing field `accountId`"},
      {"only the message id", value_outcome<DeleteMessageRequest>, R"({"messageId":"m"})",
       "missing field `accountId`"},
      {"member error before missing field", value_outcome<DeleteMessageRequest>,
       R"({"messageId":1})", "invalid type: integer `1`, expected a string"},
      {"unknown member skipped", value_outcome<DeleteMessageRequest>,
       R"({"accountId":"a","messageId":"m","folder":[1,2]})", "ok"},
      {"key of another letter case", value_outcome<DeleteMessageRequest>,
       R"({"AccountId":"a","messageId":"m"})", "missing field `accountId`"},
      {"one string", value_outcome<DeleteMessageRequest>, R"(["a"])",
       "invalid length 1, expected struct DeleteMessageRequest with 2 elements"},
      {"three strings", value_outcome<DeleteMessageRequest>, R"(["a","m","x"])",
       "invalid length 3, expected fewer elements in array"},
      {"text for delete", value_outcome<DeleteMessageRequest>, R"("abc")",
       "invalid type: string \"abc\", expected struct DeleteMessageRequest"},
      {"text for download", value_outcome<DownloadAttachmentsRequest>, R"("abc")",
       "invalid type: string \"abc\", expected struct DownloadAttachmentsRequest"},
      {"null", value_outcome<DeleteMessageRequest>, "null",
       "invalid type: null, expected struct DeleteMessageRequest"},
      {"download short array", value_outcome<DownloadAttachmentsRequest>, "[]",
       "invalid length 0, expected struct DownloadAttachmentsRequest with 2 elements"},
      {"read without its flag", value_outcome<MessageReadRequest>,
       R"({"accountId":"a","messageId":"m"})", "missing field `isRead`"},
      {"read from nothing", value_outcome<MessageReadRequest>, "{}", "missing field `accountId`"},
      {"read with two texts", value_outcome<MessageReadRequest>, R"(["a","m"])",
       "invalid length 2, expected struct MessageReadRequest with 3 elements"},
      {"read with a fourth element", value_outcome<MessageReadRequest>, R"(["a","m",true,{}])",
       "invalid length 4, expected fewer elements in array"},
      {"important as text", value_outcome<MessageImportantRequest>,
       R"({"accountId":"a","messageId":"m","isImportant":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"important short", value_outcome<MessageImportantRequest>, R"(["a","m"])",
       "invalid length 2, expected struct MessageImportantRequest with 3 elements"},
      {"move: destination met before message", value_outcome<MoveMessageRequest>,
       R"({"accountId":"a","messageId":1,"destinationFolderId":2})",
       "invalid type: integer `2`, expected a string"},
      {"move without destination", value_outcome<MoveMessageRequest>,
       R"({"accountId":"a","messageId":"m"})", "missing field `destinationFolderId`"},
      {"move short", value_outcome<MoveMessageRequest>, R"(["a","m"])",
       "invalid length 2, expected struct MoveMessageRequest with 3 elements"},
      {"empty trash from an empty array", value_outcome<EmptyTrashRequest>, "[]",
       "invalid length 0, expected struct EmptyTrashRequest with 1 element"},
      {"empty trash with unknown keys only", value_outcome<EmptyTrashRequest>,
       R"({"account":"a","id":"b"})", "missing field `accountId`"},
      {"empty trash with two elements", value_outcome<EmptyTrashRequest>, R"(["a","b"])",
       "invalid length 2, expected fewer elements in array"},
  });
  // A required field must be present but may be empty. Two empty texts are read without error and
  // equal a default-constructed record, so reading does not tell a blank id from a real one.
  EXPECT_EQ(must_read_value<DeleteMessageRequest>(R"({"accountId":"","messageId":""})"),
            DeleteMessageRequest{});
  // The keys stand in the opposite order to the fields; in an object the name decides where a
  // value goes, in an array the position does.
  EXPECT_EQ(must_read_value<DownloadAttachmentsRequest>(R"({"messageId":"m","accountId":"a"})"),
            (DownloadAttachmentsRequest{"a", "m"}));
  // The blanks around the folder id survive, so code that uses the value gets exactly what was
  // sent.
  EXPECT_EQ(must_read_value<MoveMessageRequest>(R"(["a","m"," archive "])"),
            (MoveMessageRequest{"a", "m", " archive "}));
  EXPECT_EQ(must_read_value<MessageReadRequest>(R"(["a","m",false])"),
            (MessageReadRequest{"a", "m", false}));
}

// An empty object is a complete search here, the opposite of the message requests. The absent
// optionals stay without a value, while `limit` falls back to 50 and `offset` to 0.
TEST(SearchRequest, EveryFieldHasADefault) {
  const SearchRequest defaults = must_read_value<SearchRequest>("{}");
  EXPECT_EQ(defaults, SearchRequest{});
  EXPECT_EQ(defaults.limit, 50u);
  EXPECT_EQ(defaults.offset, 0u);
  EXPECT_FALSE(defaults.accountId || defaults.folder || defaults.dateFrom || defaults.dateTo);
  // Both arrays stop early and the fields without an element take their defaults. In the second
  // one the nulls stand for the optional account and folder, and the third element is the query,
  // which has to be a text and is therefore `""`.
  EXPECT_EQ(must_read_value<SearchRequest>("[]"), defaults);
  EXPECT_EQ(must_read_value<SearchRequest>(R"([null,null,""])"), defaults);
  EXPECT_FALSE(must_read_value<SearchRequest>(R"({"folder":null})").folder.has_value());
  // Zero is a value of its own and is not replaced by the default 50, and 5000 is not cut down.
  // Reading checks kind and integer range; it sets no upper limit below that of 32 bits.
  EXPECT_EQ(must_read_value<SearchRequest>(R"({"limit":0})").limit, 0u);
  EXPECT_EQ(must_read_value<SearchRequest>(R"({"limit":5000})").limit, 5000u);
  EXPECT_EQ(must_read_value<SearchRequest>(R"({"accountId":" LOCAL"})").accountId, " LOCAL");
  // This fixes the order of the eight positions: account, folder, query, start date, end date,
  // include body, limit, offset. Swapping two fields of the same kind in the record would still
  // read without error but put the values in the wrong place.
  const auto full = must_read_value<SearchRequest>(
      R"(["a","inbox"," x ","2026-01-01T00:00:00+00:00",null,true,10,20])");
  EXPECT_EQ(full, (SearchRequest{"a", "inbox", " x ", "2026-01-01T00:00:00+00:00", std::nullopt,
                                 true, 10, 20}));

  // A field with a default may be absent but not null, so `{"query":null}` fails where
  // `{"folder":null}` passes. Numbers fail in two ways: -1 and 4294967296, which is 2^32 and one
  // above the largest u32, are integers of an invalid value, whereas 2.5 is of an invalid type.
  // With nine elements the count is judged last, so a `"50"` in the limit position is reported
  // before the surplus element.
  expect_outcomes({
      {"query null", value_outcome<SearchRequest>, R"({"query":null})",
       "invalid type: null, expected a string"},
      {"query null in array", value_outcome<SearchRequest>, R"([null,null,null])",
       "invalid type: null, expected a string"},
      {"limit -1", value_outcome<SearchRequest>, R"({"limit":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"limit beyond 32 bits", value_outcome<SearchRequest>, R"({"limit":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"limit 2.5", value_outcome<SearchRequest>, R"({"limit":2.5})",
       "invalid type: floating point `2.5`, expected u32"},
      {"include body as text", value_outcome<SearchRequest>, R"({"includeBody":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"nine elements", value_outcome<SearchRequest>, R"([null,null,"",null,null,false,50,0,1])",
       "invalid length 9, expected fewer elements in array"},
      {"nine elements, a bad one first", value_outcome<SearchRequest>,
       R"([null,null,"",null,null,false,"50",0,1])", "invalid type: string \"50\", expected u32"},
      {"a number", value_outcome<SearchRequest>, "7",
       "invalid type: integer `7`, expected struct SearchRequest"},
  });
}

// Both records open with two required texts, followed by fields that may be left out. When both
// texts are absent, the error names the one that comes first in the record.
TEST(FolderAndNotificationRequests, RequiredKeysAndArrayLengths) {
  expect_outcomes({
      {"folder: empty object", value_outcome<DeleteCustomFolderRequest>, "{}",
       "missing field `accountId`"},
      {"folder: no folder id", value_outcome<DeleteCustomFolderRequest>, R"({"accountId":"a"})",
       "missing field `folderId`"},
      {"folder: delete flag as text", value_outcome<DeleteCustomFolderRequest>,
       R"({"accountId":"a","folderId":"f","deleteMessages":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"folder: account key of another case", value_outcome<DeleteCustomFolderRequest>,
       R"({"AccountId":"a","folderId":"f"})", "missing field `accountId`"},
      {"notification: empty object", value_outcome<MailNotificationRequest>, "{}",
       "missing field `from`"},
      {"notification: no subject", value_outcome<MailNotificationRequest>, R"({"from":"a"})",
       "missing field `subject`"},
      {"notification: preview as number", value_outcome<MailNotificationRequest>,
       R"({"from":"a","subject":"s","preview":1})", "invalid type: integer `1`, expected a string"},
  });
  // Of the four positions only the first two are required. Arrays of 0 and 1 elements stop at
  // positions 0 and 1, those of 2, 3 and 4 pass, and 5 is one too many, which makes the six
  // outcomes.
  expect_array_lengths<DeleteCustomFolderRequest>({R"("a")", R"("f")", "null", "false"},
                                                  {short_by<DeleteCustomFolderRequest>(0),
                                                   short_by<DeleteCustomFolderRequest>(1), "ok",
                                                   "ok", "ok", too_long(5)});
  expect_array_lengths<MailNotificationRequest>(
      {R"("f")", R"("s")", "null", "null", "null", "null"},
      {short_by<MailNotificationRequest>(0), short_by<MailNotificationRequest>(1), "ok", "ok", "ok",
       "ok", "ok", too_long(7)});

  // The key form without the last two members and the array form with an explicit null must give
  // the same record, with no value in the third field and the delete flag off.
  EXPECT_EQ(must_read_value<DeleteCustomFolderRequest>(R"({"accountId":"a","folderId":"f"})"),
            (DeleteCustomFolderRequest{"a", "f", std::nullopt, false}));
  EXPECT_EQ(must_read_value<DeleteCustomFolderRequest>(R"(["a","f",null])"),
            (DeleteCustomFolderRequest{"a", "f", std::nullopt, false}));
  const MailNotificationRequest bare{"Ana", "Oi", {}, {}, {}, {}};
  EXPECT_EQ(must_read_value<MailNotificationRequest>(R"({"from":"Ana","subject":"Oi"})"), bare);
  EXPECT_EQ(must_read_value<MailNotificationRequest>(R"(["Ana","Oi",null])"), bare);
}

TEST(SendingRequests, RequiredKeysDefaultsAndAttachments) {
  // The two adjacent literals join into one object. It is used twice: as the valid first item
  // before a bad second one, and as the first item of a list that is read in full.
  const std::string attachment = R"({"name":"a.txt","mimeType":"text/plain","sizeBytes":3,)"
                                 R"("dataBase64":"YWJj"})";
  // Absent and null differ for `cc`, `attachments` and `username`: they have defaults, yet null is
  // rejected because the kind does not match. An error inside a list is that of the item alone;
  // the message for the `3` after a valid attachment gives no index. The integer ranges follow the
  // field: 65536 is 2^16, one above the largest u16, and a size of -1 is outside u64.
  expect_outcomes({
      {"send: no body", value_outcome<SendEmailRequest>,
       R"({"accountId":"a","to":"t","subject":"s"})", "missing field `body`"},
      {"send: empty object", value_outcome<SendEmailRequest>, "{}", "missing field `accountId`"},
      {"send: cc null", value_outcome<SendEmailRequest>,
       R"({"accountId":"a","to":"t","subject":"s","body":"b","cc":null})",
       "invalid type: null, expected a string"},
      {"send: attachments null", value_outcome<SendEmailRequest>,
       R"({"accountId":"a","to":"t","subject":"s","body":"b","attachments":null})",
       "invalid type: null, expected a sequence"},
      {"send: attachments as object", value_outcome<SendEmailRequest>,
       R"({"accountId":"a","to":"t","subject":"s","body":"b","attachments":{}})",
       "invalid type: map, expected a sequence"},
      {"send: second attachment a number", value_outcome<SendEmailRequest>,
       R"({"accountId":"a","to":"t","subject":"s","body":"b","attachments":[)" + attachment +
           ",3]}",
       "invalid type: integer `3`, expected struct OutgoingAttachment"},
      {"attachment: empty object", value_outcome<OutgoingAttachment>, "{}", "missing field `name`"},
      {"attachment: no size", value_outcome<OutgoingAttachment>,
       R"({"name":"a","mimeType":"m","dataBase64":""})", "missing field `sizeBytes`"},
      {"attachment: size -1", value_outcome<OutgoingAttachment>,
       R"({"name":"a","mimeType":"m","sizeBytes":-1,"dataBase64":""})",
       "invalid value: integer `-1`, expected u64"},
      {"attachment: size 1.5", value_outcome<OutgoingAttachment>,
       R"({"name":"a","mimeType":"m","sizeBytes":1.5,"dataBase64":""})",
       "invalid type: floating point `1.5`, expected u64"},
      {"test: no port", value_outcome<ConnectionTestRequest>, R"({"host":"h"})",
       "missing field `port`"},
      {"test: empty object", value_outcome<ConnectionTestRequest>, "{}", "missing field `host`"},
      {"test: port 65536", value_outcome<ConnectionTestRequest>, R"({"host":"h","port":65536})",
       "invalid value: integer `65536`, expected u16"},
      {"test: username null", value_outcome<ConnectionTestRequest>,
       R"({"host":"h","port":993,"username":null})", "invalid type: null, expected a string"},
  });
  // Positions 2 and 3 have defaults, so arrays of 2, 3 and 4 elements all stop at 4, the subject.
  // Five elements stop at 5, the body, and from six on the rest may be left out: 6, 7, 8 and 9
  // pass, and 10 is too long.
  expect_array_lengths<SendEmailRequest>(
      {R"("a")", R"("t")", R"("")", R"("")", R"("s")", R"("b")", "[]", R"("<o@x.org>")",
       R"("<r@x.org> <o@x.org>")"},
      {short_by<SendEmailRequest>(0), short_by<SendEmailRequest>(1), short_by<SendEmailRequest>(4),
       short_by<SendEmailRequest>(4), short_by<SendEmailRequest>(4), short_by<SendEmailRequest>(5),
       "ok", "ok", "ok", "ok", too_long(10)});
  // All four fields are required, so here the failing position equals the number of elements sent:
  // 3 elements stop at position 3.
  expect_array_lengths<OutgoingAttachment>(
      {R"("a")", R"("m")", "3", R"("YWJj")"},
      {short_by<OutgoingAttachment>(0), short_by<OutgoingAttachment>(1),
       short_by<OutgoingAttachment>(2), short_by<OutgoingAttachment>(3), "ok", too_long(5)});
  expect_array_lengths<ConnectionTestRequest>({R"("h")", "993", R"("startTls")", R"("u")", "null"},
                                              {short_by<ConnectionTestRequest>(0),
                                               short_by<ConnectionTestRequest>(1), "ok", "ok", "ok",
                                               "ok", too_long(6)});

  const auto bare =
      must_read_value<SendEmailRequest>(R"({"accountId":"a","to":"t","subject":"s","body":"b"})");
  // The initializer ends at the attachments; the reply fields that follow it keep their defaults,
  // and the two checks below confirm that they hold no value.
  EXPECT_EQ(bare, (SendEmailRequest{"a", "t", "", "", "s", "b", {}}));
  EXPECT_EQ(must_read_value<SendEmailRequest>(R"(["a","t","","","s","b"])"), bare);
  EXPECT_FALSE(bare.inReplyTo);
  EXPECT_FALSE(bare.references);
  // `references` may be null because it is optional, and null then means the same as leaving the
  // key out. The message id keeps its angle brackets.
  const auto reply = must_read_value<SendEmailRequest>(
      R"({"accountId":"a","to":"t","subject":"s","body":"b","inReplyTo":"<o@x.org>",)"
      R"("references":null})");
  EXPECT_EQ(reply.inReplyTo, "<o@x.org>");
  EXPECT_FALSE(reply.references);
  // The two forms may be mixed within one list: the first attachment is an object, the second an
  // array of four elements with a size of 0 and an empty text. The order of the list is kept.
  const auto with_files = must_read_value<SendEmailRequest>(
      R"({"accountId":"a","to":"t","subject":"s","body":"b","attachments":[)" + attachment +
      R"(,["b.bin","application/octet-stream",0,""]]})");
  EXPECT_EQ(with_files.attachments,
            (std::vector<OutgoingAttachment>{{"a.txt", "text/plain", 3, "YWJj"},
                                             {"b.bin", "application/octet-stream", 0, ""}}));

  // Host and port are enough. The security mode becomes `sslTls`, the user name an empty text and
  // the last field stays without a value, whether these are left out or sent explicitly in the
  // array.
  const ConnectionTestRequest test{"imap.x", 993, "sslTls", "", std::nullopt};
  EXPECT_EQ(must_read_value<ConnectionTestRequest>(R"({"host":"imap.x","port":993})"), test);
  EXPECT_EQ(must_read_value<ConnectionTestRequest>(R"(["imap.x",993])"), test);
  EXPECT_EQ(must_read_value<ConnectionTestRequest>(R"(["imap.x",993,"sslTls","",null])"), test);
  // Port 0 fits into u16 and is accepted; the reader checks the range of the type, not whether a
  // connection to that port is possible.
  EXPECT_EQ(must_read_value<ConnectionTestRequest>(R"({"host":"h","port":0})").port, 0);
}

// Writes a list, parses the text and reads it back. The names contain an accented letter and a
// quotation mark, so the comparison fails if escaping on one side does not match unescaping on the
// other.
TEST(SendingRequests, AttachmentsTravelBackUnchanged) {
  EXPECT_EQ(write_outgoing_attachment_list({}), "[]");
  const std::vector<OutgoingAttachment> items = {{"relatório.pdf", "application/pdf", 4, "JVBE"},
                                                 {"a\"b", "text/plain", 0, ""}};
  const std::string written = write_outgoing_attachment_list(items);
  EXPECT_EQ(written, R"([{"name":"relatório.pdf","mimeType":"application/pdf","sizeBytes":4,)"
                     R"("dataBase64":"JVBE"},{"name":"a\"b","mimeType":"text/plain","sizeBytes":0,)"
                     R"("dataBase64":""}])");
  auto back = read_list_of_outgoing_attachment_value(*json::parse_value(written));
  // The read must have succeeded before `*back` is used, hence ASSERT here and EXPECT for the
  // comparison.
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, items);
}

TEST(AccountRequests, MailAccountInputDiffersFromTheStoredAccount) {
  // The sections come in different forms on purpose: `smtp` is an empty array and `auth` an empty
  // object. Both give a section made of defaults, so the three keys must be present but need no
  // content.
  const char* sections = R"("imap":{"host":"imap.x","port":993},"smtp":[],"auth":{})";
  const auto input = must_read_value<MailAccountInput>(
      std::string(R"({"displayName":"Ana","email":"ana@x",)") + sections + "}");
  EXPECT_FALSE(input.id || input.secret || input.signatureId);
  EXPECT_EQ(input.provider, "manual");
  EXPECT_TRUE(input.enabled);
  EXPECT_EQ(input.syncIntervalSeconds, 900u);
  EXPECT_EQ(input.imap, (ServerSettings{"imap.x", 993, "sslTls", ""}));
  EXPECT_EQ(input.smtp, ServerSettings{});
  EXPECT_EQ(input.auth, AuthSettings{});
  // An explicit null id reads like an absent one, so a caller with no id yet can send either form.
  EXPECT_EQ(must_read_value<MailAccountInput>(
                std::string(R"({"id":null,"displayName":"Ana","email":"ana@x",)") + sections + "}"),
            input);

  // Text is left out of these errors (`invalid type: string`), but numbers are still shown, as in
  // the `1` for `auth` and the `-5` for the interval. With two required keys absent, the name
  // reported is `displayName`, which comes before `email` in the record.
  expect_outcomes({
      {"display name null", value_outcome<MailAccountInput>,
       R"({"displayName":null,"email":"e","imap":{},"smtp":{},"auth":{}})",
       "invalid type: null, expected a string"},
      {"two required keys missing", value_outcome<MailAccountInput>,
       R"({"imap":{},"smtp":{},"auth":{}})", "missing field `displayName`"},
      {"no auth", value_outcome<MailAccountInput>,
       R"({"displayName":"d","email":"e","imap":{},"smtp":{}})", "missing field `auth`"},
      {"imap as text", value_outcome<MailAccountInput>,
       R"({"displayName":"d","email":"e","imap":"x","smtp":{},"auth":{}})",
       "invalid type: string, expected struct ServerSettings"},
      {"auth as number", value_outcome<MailAccountInput>,
       R"({"displayName":"d","email":"e","imap":{},"smtp":{},"auth":1})",
       "invalid type: integer `1`, expected struct AuthSettings"},
      {"interval negative", value_outcome<MailAccountInput>,
       R"({"displayName":"d","email":"e","imap":{},"smtp":{},"auth":{},"syncIntervalSeconds":-5})",
       "invalid value: integer `-5`, expected u64"},
  });
  expect_array_lengths<MailAccountInput>(
      {"null", R"("d")", R"("e")", R"("manual")", "true", R"(["h",1])", "{}", "{}", "null", "60",
       "null"},
      // The position is that of the first required field without an element: 5 elements
      // (through `enabled`) stop at 5 (`imap`), 6 at 6 (`smtp`), 7 at 7 (`auth`).
      {short_by<MailAccountInput>(1), short_by<MailAccountInput>(1), short_by<MailAccountInput>(2),
       short_by<MailAccountInput>(5), short_by<MailAccountInput>(5), short_by<MailAccountInput>(5),
       short_by<MailAccountInput>(6), short_by<MailAccountInput>(7), "ok", "ok", "ok", "ok",
       too_long(12)});
  // Eight elements are the shortest array that passes, ending with `auth`. The three positions
  // after it take their defaults, and the server section given as `["h",1]` fills in its own
  // remaining two fields.
  const auto eight =
      must_read_value<MailAccountInput>(R"([null,"d","e","google",false,["h",1],{},{}])");
  EXPECT_EQ(eight.imap, (ServerSettings{"h", 1, "sslTls", ""}));
  EXPECT_FALSE(eight.secret.has_value());
  EXPECT_EQ(eight.syncIntervalSeconds, 900u);
}

// The cases put the text in a number field, in a nested section and in the place of the whole
// record, since the error is built at a different level for each. The sign-in case shows that an
// object in a text field is reported as `map` without its content. `SearchRequest` is the
// contrast: there the offending text is repeated in the error, so hiding it depends on the record
// being read.
TEST(AccountRequests, PasswordsNeverReachAReadingError) {
  // A password sent one position off lands in a number field; the error names the kind only.
  expect_outcomes({
      {"account input", value_outcome<MailAccountInput>,
       R"([null,"d","e","manual",true,{},{},{},null,"hunter2"])",
       "invalid type: string, expected u64"},
      {"nested server section", value_outcome<MailAccountInput>,
       R"({"displayName":"d","email":"e","imap":{"port":"hunter2"},"smtp":{},"auth":{}})",
       "invalid type: string, expected u16"},
      {"connection test", value_outcome<ConnectionTestRequest>, R"(["imap.x","hunter2"])",
       "invalid type: string, expected u16"},
      {"password in the place of the whole input", value_outcome<MailAccountInput>, R"("hunter2")",
       "invalid type: string, expected struct MailAccountInput"},
      {"sign-in request", value_outcome<GoogleOAuthConnectRequest>, R"(["a","e","c",{"s":1}])",
       "invalid type: map, expected a string"},
      {"request that holds no secret", value_outcome<SearchRequest>, R"({"limit":"hunter2"})",
       "invalid type: string \"hunter2\", expected u32"},
  });
}

// The sign-in request needs an account and an e-mail; its other three texts default to empty. The
// length error still speaks of 5 elements, because the description counts all the fields and not
// the required ones. The account connect request has no required field at all.
TEST(AccountRequests, GoogleSignInRequests) {
  const GoogleOAuthConnectRequest connect{"acc", "ana@gmail.com", "", "", ""};
  EXPECT_EQ(must_read_value<GoogleOAuthConnectRequest>(
                R"({"accountId":"acc","accountEmail":"ana@gmail.com"})"),
            connect);
  EXPECT_EQ(must_read_value<GoogleOAuthConnectRequest>(R"(["acc","ana@gmail.com"])"), connect);
  expect_outcomes({
      {"no e-mail", value_outcome<GoogleOAuthConnectRequest>, R"({"accountId":"acc"})",
       "missing field `accountEmail`"},
      {"no ids", value_outcome<GoogleOAuthConnectRequest>, "{}", "missing field `accountId`"},
      {"short array", value_outcome<GoogleOAuthConnectRequest>, R"(["acc"])",
       "invalid length 1, expected struct GoogleOAuthConnectRequest with 5 elements"},
      {"six elements", value_outcome<GoogleOAuthConnectRequest>, R"(["a","e","","","",""])",
       "invalid length 6, expected fewer elements in array"},
      {"account connect: six elements", value_outcome<GoogleAccountConnectRequest>,
       R"([null,null,"","","",""])", "invalid length 6, expected fewer elements in array"},
      {"account connect: client id null", value_outcome<GoogleAccountConnectRequest>,
       R"({"clientId":null})", "invalid type: null, expected a string"},
      {"oauth config as text", value_outcome<GoogleOAuthConfig>, R"("x")",
       "invalid type: string \"x\", expected struct GoogleOAuthConfig"},
  });
  // All three inputs mean that nothing was chosen: no keys, no elements, or a null login hint. The
  // input is added to the failure message because the loop would not show which one differed.
  for (const char* text : {"{}", "[]", R"({"loginHint":null})"}) {
    EXPECT_EQ(must_read_value<GoogleAccountConnectRequest>(text), GoogleAccountConnectRequest{})
        << text;
  }
  EXPECT_EQ(must_read_value<GoogleAccountConnectRequest>(R"(["ana@gmail.com",null," id "])"),
            (GoogleAccountConnectRequest{"ana@gmail.com", std::nullopt, " id ", "", ""}));

  // `ClientId` differs from `clientId` in its first letter, so it is skipped as unknown and the
  // record keeps its defaults. No error tells the sender that the value was dropped.
  const auto settings = must_read_value<GoogleOAuthConfig>(R"({"ClientId":"x"})");
  EXPECT_EQ(settings, GoogleOAuthConfig{});
  EXPECT_EQ(must_read_value<GoogleOAuthConfig>("[]"), settings);
  std::string out;
  // The default record is not blank when written: the redirect address holds the local callback,
  // while both client texts are empty and `enabled` is false.
  write_google_oauth_config(out, settings);
  EXPECT_EQ(out,
            R"({"clientId":"","clientSecret":"",)"
            R"("redirectUri":"http://127.0.0.1:17832/oauth/google/callback","enabled":false})");
}

// Unlike in a search, `limit` has no default here, so a run or preview must say how many messages
// it covers. `confirmed` is false when absent.
TEST(RuleRunRequests, RequiredLimitAndArrayLengths) {
  const auto run = must_read_value<RuleRunRequest>(
      R"({"runId":"r","accountId":"a","scope":"inbox","limit":50})");
  EXPECT_EQ(run, (RuleRunRequest{"r", "a", "inbox", std::nullopt, std::nullopt, 50, false}));
  EXPECT_EQ(must_read_value<RuleRunRequest>(R"(["r","a","period",null,null,10])"),
            (RuleRunRequest{"r", "a", "period", std::nullopt, std::nullopt, 10, false}));
  // `days` of 0 is kept as a value and is not the same as no value. The limit of 5000 passes
  // unchanged.
  EXPECT_EQ(
      must_read_value<RuleRunPreviewRequest>(
          R"({"accountId":"a","scope":"currentFolder","folderId":"f","days":0,"limit":5000})"),
      (RuleRunPreviewRequest{"a", "currentFolder", "f", 0, 5000}));

  const char* base = R"("runId":"r","accountId":"a","scope":"period","limit":5)";
  // Doubled braces are literal ones in a format string, so the result is `{`, the base members, a
  // comma, the extra member and `}`. The base already holds every required key, which leaves the
  // added member as the only possible cause of an error.
  auto with = [&](const char* member) { return fmt::format("{{{},{}}}", base, member); };
  EXPECT_FALSE(must_read_value<RuleRunRequest>(with(R"("days":null)")).days.has_value());
  EXPECT_FALSE(must_read_value<RuleRunRequest>(with(R"("folderId":null)")).folderId.has_value());
  // `days` and `folderId` accept null, as checked above, but not a wrong kind or range.
  // `confirmed` has a default without being optional, so null is an error for it.
  const std::vector<std::pair<std::string, std::string>> members = {
      {R"("days":-1)", "invalid value: integer `-1`, expected u32"},
      {R"("days":4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"("days":7.5)", "invalid type: floating point `7.5`, expected u32"},
      {R"("folderId":3)", "invalid type: integer `3`, expected a string"},
      {R"("confirmed":null)", "invalid type: null, expected a boolean"},
  };
  for (const auto& [member, expected] : members)
    EXPECT_EQ(value_outcome<RuleRunRequest>(with(member.c_str())), expected) << member;

  expect_outcomes({
      {"run without limit", value_outcome<RuleRunRequest>,
       R"({"runId":"r","accountId":"a","scope":"inbox"})", "missing field `limit`"},
      {"preview without limit", value_outcome<RuleRunPreviewRequest>,
       R"({"accountId":"a","scope":"inbox"})", "missing field `limit`"},
      {"run from nothing", value_outcome<RuleRunRequest>, "{}", "missing field `runId`"},
      {"run as text", value_outcome<RuleRunRequest>, R"("inbox")",
       "invalid type: string \"inbox\", expected struct RuleRunRequest"},
      {"preview as number", value_outcome<RuleRunPreviewRequest>, "5",
       "invalid type: integer `5`, expected struct RuleRunPreviewRequest"},
  });
  // Folder and days at positions 3 and 4 may be left out, the limit at 5 may not. Arrays of 3, 4
  // and 5 elements therefore all stop at 5, and 6 elements pass with `confirmed` left at false.
  expect_array_lengths<RuleRunRequest>(
      {R"("r")", R"("a")", R"("unread")", "null", "null", "10", "true"},
      {short_by<RuleRunRequest>(0), short_by<RuleRunRequest>(1), short_by<RuleRunRequest>(2),
       short_by<RuleRunRequest>(5), short_by<RuleRunRequest>(5), short_by<RuleRunRequest>(5), "ok",
       "ok", too_long(8)});
  // The same pattern without a run id: every position is one lower, and since the limit is now the
  // last field, only the complete array passes.
  expect_array_lengths<RuleRunPreviewRequest>(
      {R"("a")", R"("inbox")", "null", "7", "10"},
      {short_by<RuleRunPreviewRequest>(0), short_by<RuleRunPreviewRequest>(1),
       short_by<RuleRunPreviewRequest>(4), short_by<RuleRunPreviewRequest>(4),
       short_by<RuleRunPreviewRequest>(4), "ok", too_long(6)});
}

TEST(RulePreviewMessage, FourRequiredTextsAndArrayLengths) {
  // `id` and `receivedAt` are not fields of this record and are skipped, so a caller can send a
  // message object that has more members than a preview needs.
  const auto message = must_read_value<RulePreviewMessage>(
      R"({"fromAddr":"f","toAddr":"t","subject":"s","body":"b","id":"x","receivedAt":"r"})");
  EXPECT_EQ(message, (RulePreviewMessage{"", "", "f", "t", "", "s", "b", "", false, false, {}}));
  expect_outcomes({
      {"empty object", value_outcome<RulePreviewMessage>, "{}", "missing field `fromAddr`"},
      {"account null", value_outcome<RulePreviewMessage>,
       R"({"accountId":null,"fromAddr":"f","toAddr":"t","subject":"s","body":"b"})",
       "invalid type: null, expected a string"},
      {"no body", value_outcome<RulePreviewMessage>,
       R"({"fromAddr":"f","toAddr":"t","subject":"s"})", "missing field `body`"},
  });
  // The required texts sit at positions 2, 3, 5 and 6, with defaults in between. So 0, 1 and 2
  // elements stop at 2, 3 stops at 3, 4 and 5 stop at 5, 6 stops at 6, and 7 to 11 pass.
  expect_array_lengths<RulePreviewMessage>(
      {R"("a")", R"("e")", R"("f")", R"("t")", R"("c")", R"("s")", R"("b")", R"("h")", "true",
       "false", "null"},
      {short_by<RulePreviewMessage>(2), short_by<RulePreviewMessage>(2),
       short_by<RulePreviewMessage>(2), short_by<RulePreviewMessage>(3),
       short_by<RulePreviewMessage>(5), short_by<RulePreviewMessage>(5),
       short_by<RulePreviewMessage>(6), "ok", "ok", "ok", "ok", "ok", too_long(12)});
}

TEST(QuickRuleRequest, EveryFieldIsRequired) {
  const std::string destination =
      R"({"accountId":"a","provider":"gmail","remoteId":"Label_1","displayName":"Clientes",)"
      R"("type":"custom","fullPath":"Clientes"})";
  // `more` is inserted right before the closing brace and must bring its own leading comma; an
  // empty text leaves the request without an idempotency key.
  auto request = [&](const std::string& dest, const char* more) {
    return R"({"accountId":"a","sender":" <Ana@X.com> ","ruleName":"","destination":)" + dest +
           more + "}";
  };
  const auto read =
      must_read_value<CreateQuickRuleRequest>(request(destination, R"(,"idempotencyKey":"k")"));
  // Blanks, angle brackets and capital letters in the sender come through unchanged; reading does
  // not normalize the address.
  EXPECT_EQ(read.sender, " <Ana@X.com> ");
  EXPECT_EQ(read.destination,
            (RuleDestination{"a", "gmail", "Label_1", "Clientes", "custom", "Clientes"}));
  // The nested destination may be an array too, at the fourth position of the outer one, and both
  // forms must give equal records.
  EXPECT_EQ(must_read_value<CreateQuickRuleRequest>(
                R"(["a"," <Ana@X.com> ","",["a","gmail","Label_1","Clientes","custom","Clientes"],)"
                R"("k"])"),
            read);

  // An error in the nested destination is reported as if it stood alone: `fullPath` appears
  // without the name of the outer field. In the case of five texts the outer array is complete, so
  // the length 5 in the message is that of the inner array.
  expect_outcomes({
      {"no idempotency key", value_outcome<CreateQuickRuleRequest>, request(destination, ""),
       "missing field `idempotencyKey`"},
      {"destination null", value_outcome<CreateQuickRuleRequest>,
       request("null", R"(,"idempotencyKey":"k")"),
       "invalid type: null, expected struct RuleDestination"},
      {"destination text", value_outcome<CreateQuickRuleRequest>,
       request(R"("Label_1")", R"(,"idempotencyKey":"k")"),
       "invalid type: string \"Label_1\", expected struct RuleDestination"},
      {"destination number", value_outcome<CreateQuickRuleRequest>,
       request("3", R"(,"idempotencyKey":"k")"),
       "invalid type: integer `3`, expected struct RuleDestination"},
      {"destination without full path", value_outcome<CreateQuickRuleRequest>,
       request(
           R"({"accountId":"a","provider":"gmail","remoteId":"r","displayName":"d","type":"t"})",
           R"(,"idempotencyKey":"k")"),
       "missing field `fullPath`"},
      {"destination of five texts", value_outcome<CreateQuickRuleRequest>,
       R"(["a","s","n",["a","p","r","d","t"],"k"])",
       "invalid length 5, expected struct RuleDestination with 6 elements"},
      {"request as text", value_outcome<CreateQuickRuleRequest>, R"("x")",
       "invalid type: string \"x\", expected struct CreateQuickRuleRequest"},
  });
  // A complete destination object serves as one element here, so its inner members do not count
  // towards the outer length. With no defaults in the record, each shorter array stops at the
  // position equal to its length.
  expect_array_lengths<CreateQuickRuleRequest>(
      {R"("a")", R"("s")", R"("")", destination, R"("k")"},
      {short_by<CreateQuickRuleRequest>(0), short_by<CreateQuickRuleRequest>(1),
       short_by<CreateQuickRuleRequest>(2), short_by<CreateQuickRuleRequest>(3),
       short_by<CreateQuickRuleRequest>(4), "ok", too_long(6)});
  expect_array_lengths<RuleDestination>(
      {R"("a")", R"("p")", R"("r")", R"("d")", R"("t")", R"("f")"},
      {short_by<RuleDestination>(0), short_by<RuleDestination>(1), short_by<RuleDestination>(2),
       short_by<RuleDestination>(3), short_by<RuleDestination>(4), short_by<RuleDestination>(5),
       "ok", too_long(7)});
  // Presence is enough at both levels: empty texts, including all six of the destination, equal a
  // default-constructed request.
  EXPECT_EQ(must_read_value<CreateQuickRuleRequest>(
                R"({"accountId":"","sender":"","ruleName":"","idempotencyKey":"",)"
                R"("destination":["","","","","",""]})"),
            CreateQuickRuleRequest{});
}

} // namespace
} // namespace kalvo::records
