/*
 * Checks how JSON text from the Gmail API turns into records, and the exact error text when it
 * does not. text_outcome reduces a read to "ok" or its error message, and must_read_text gives the
 * record itself for field checks. The tests go from refused input, through keys that may be left
 * out, to a complete message and the nesting limit. Error positions are part of the expected text,
 * so changing a sample's spelling or spacing can move the column it expects.
 */
#include "records/gmail_api_records.h"

#include "records/testing/records_test_support.h"

namespace kalvo::records {
namespace {

using testing::expect_outcomes;
using testing::must_read_text;
using testing::text_outcome;

// One bad element fails the whole document: a label without a name, an empty history entry or a
// part with a numeric type is not skipped. The same label text is refused as GmailLabelList yet
// accepted as GmailLabelsResponse, because only the first insists on a name.
TEST(GmailApiRecords, RequiredKeysTypesAndArrayForms) {
  // Columns count from 1 and mark where reading stopped. A missing key shows at the closing brace
  // of its object, so {"size":3} gives column 10. A wrong number or string shows at its last
  // character, so {"historyId":5} gives 14. A repeated key shows at its own closing quote, before
  // its second value is read. An array that is too short shows at its closing bracket, and its
  // message counts all the fields, defaulted ones included.
  expect_outcomes({
      {"profile without history id", text_outcome<GmailProfile>, "{}",
       "missing field `historyId` at line 1 column 2"},
      {"history id as a number", text_outcome<GmailProfile>, R"({"historyId":5})",
       "invalid type: integer `5`, expected a string at line 1 column 14"},
      {"label without name fails the list", text_outcome<GmailLabelList>,
       R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"},{"id":"Label_1"}]})",
       "missing field `name` at line 1 column 73"},
      {"the same label list for the account test", text_outcome<GmailLabelsResponse>,
       R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"},{"id":"Label_1"}]})", "ok"},
      {"label from one element", text_outcome<GmailLabel>, R"(["Label_1"])",
       "invalid length 1, expected struct GmailLabel with 3 elements at line 1 column 11"},
      {"label list as null", text_outcome<GmailLabelList>, R"({"labels":null})",
       "invalid type: null, expected a sequence at line 1 column 14"},
      {"history entry lacking its message fails the page", text_outcome<GmailHistoryList>,
       R"({"history":[{"id":"1","messagesAdded":[{"message":{"id":"m1"}},{}]}],"historyId":"9"})",
       "missing field `message` at line 1 column 65"},
      {"added message without id", text_outcome<GmailHistoryList>,
       R"({"history":[{"messagesAdded":[{"message":{"threadId":"t"}}]}]})",
       "missing field `id` at line 1 column 57"},
      {"part with a numeric type fails the message", text_outcome<GmailMessage>,
       R"({"id":"m","payload":{"parts":[{"mimeType":"text/plain"},{"mimeType":7}]}})",
       "invalid type: integer `7`, expected a string at line 1 column 69"},
      {"size as text", text_outcome<GmailMessage>, R"({"id":"m","payload":{"body":{"size":"0"}}})",
       "invalid type: string \"0\", expected u64 at line 1 column 39"},
      {"internal date as a number", text_outcome<GmailMessage>,
       R"({"id":"m","internalDate":1700000000000})",
       "invalid type: integer `1700000000000`, expected a string at line 1 column 38"},
      {"id twice", text_outcome<GmailMessage>, R"({"id":"a","snippet":"","id":"a"})",
       "duplicate field `id` at line 1 column 27"},
      {"header without value", text_outcome<GmailMessage>,
       R"({"id":"m","payload":{"headers":[{"name":"From"}]}})",
       "missing field `value` at line 1 column 47"},
      {"message as an empty array", text_outcome<GmailMessage>, "[]",
       "invalid length 0, expected struct GmailMessage with 5 elements at line 1 column 2"},
      {"attachment without data", text_outcome<GmailAttachmentResponse>, R"({"size":3})",
       "missing field `data` at line 1 column 10"},
      {"message reference from an empty array", text_outcome<GmailMessageRef>, "[]",
       "invalid length 0, expected struct GmailMessageRef with 1 element at line 1 column 2"},
      {"added message from an empty array", text_outcome<GmailMessageAdded>, "[]",
       "invalid length 0, expected struct GmailMessageAdded with 1 element at line 1 column 2"},
      {"header from one element", text_outcome<GmailHeader>, R"(["From"])",
       "invalid length 1, expected struct GmailHeader with 2 elements at line 1 column 8"},
      {"payload as text", text_outcome<GmailMessage>, R"({"id":"m","payload":"x"})",
       "invalid type: string \"x\", expected struct GmailPayload at line 1 column 23"},
  });
}

// The counterpart of the refusals above: keys that may be absent, and the value each record then
// holds.
TEST(GmailApiRecords, MissingKeysTakeTheirDefaults) {
  const auto labels = must_read_text<GmailLabelsResponse>(
      R"({"labels":[{"id":"INBOX","name":"INBOX"},{"id":"  "},{"name":"x"}]})");
  // Blank and missing ids do not drop a label, so code that uses this list has to expect them.
  ASSERT_EQ(labels.labels.size(), 3u);
  EXPECT_EQ(labels.labels[2].id, "");

  // Only the type may be left out of a GmailLabel, and it becomes an empty string.
  EXPECT_EQ(must_read_text<GmailLabel>(R"({"id":"Label_1","name":"Clientes"})"),
            (GmailLabel{"Label_1", "Clientes", ""}));
  // The array form fills fields by position, so a defaulted field at the end can be left off. Two
  // elements are enough here, while ["Label_1"] alone is refused for lacking the name.
  EXPECT_EQ(must_read_text<GmailLabel>(R"(["Label_1","Clientes"])"),
            (GmailLabel{"Label_1", "Clientes", ""}));

  // An absent list reads as empty, which is not the same as null: {"labels":null} is refused
  // above.
  EXPECT_TRUE(must_read_text<GmailMessageList>(R"({"resultSizeEstimate":0,"nextPageToken":"p"})")
                  .messages.empty());
  const auto refs =
      must_read_text<GmailMessageList>(R"({"messages":[{"id":"b","threadId":"t"},{"id":"a"}]})");
  // References keep the order of the text, "b" before "a", and hold the id alone; threadId is
  // passed over.
  EXPECT_EQ(refs.messages, (std::vector<GmailMessageRef>{{"b"}, {"a"}}));

  // An empty object is a valid history page. The two optional strings stay unset rather than
  // empty, so a caller can tell an absent token from a blank one.
  const auto last_page = must_read_text<GmailHistoryList>("{}");
  EXPECT_TRUE(last_page.history.empty());
  EXPECT_FALSE(last_page.nextPageToken.has_value());
  EXPECT_FALSE(last_page.historyId.has_value());
  const auto page = must_read_text<GmailHistoryList>(
      R"({"history":[{"id":"5","messages":[{"id":"x"}]},{"messagesAdded":[{"message":{"id":"m"}}]}],)"
      R"("nextPageToken":"n","historyId":"77"})");
  // Stops the test here on a wrong count, since the lines below index into the entries.
  ASSERT_EQ(page.history.size(), 2u);
  // The first entry has only "messages", which does not count as messagesAdded. The second has no
  // id and is still accepted.
  EXPECT_TRUE(page.history[0].messagesAdded.empty());
  EXPECT_EQ(page.history[1].messagesAdded[0].message.id, "m");
  EXPECT_EQ(page.nextPageToken, "n");
  EXPECT_EQ(page.historyId, "77");

  // A missing payload, a null one and an array that ends before it all leave the field unset.
  for (const char* text : {R"({"id":"m"})", R"({"id":"m","payload":null})", R"(["m"])"})
    EXPECT_FALSE(must_read_text<GmailMessage>(text).payload.has_value()) << text;
  // An empty object differs from those three: the payload is present, with every field at its
  // default.
  const auto empty_part = must_read_text<GmailMessage>(R"({"id":"m","payload":{}})");
  ASSERT_TRUE(empty_part.payload.has_value());
  EXPECT_EQ(*empty_part.payload, GmailPayload{});

  const auto sized = must_read_text<GmailMessage>(
      R"({"id":"m","internalDate":"1700000000000","payload":{"body":{"size":0}}})");
  // The date stays text although it is all digits; the same value as a bare JSON number is refused
  // above.
  EXPECT_EQ(sized.internalDate, "1700000000000");
  EXPECT_EQ(sized.payload->body, (GmailBody{std::nullopt, std::nullopt, 0}));

  EXPECT_EQ(must_read_text<GmailSendResponse>("{}").id, "");
  // Data is the one key this record insists on. It comes back as the text it was, and the unknown
  // key "x" is skipped even though its value is an array.
  EXPECT_EQ(must_read_text<GmailAttachmentResponse>(R"({"size":3,"data":"QUJD","x":[]})").data,
            "QUJD");
}

// Follows one realistic message through two levels of parts, checking that lists keep their order
// and that each part's fields land on that part.
TEST(GmailApiRecords, ReadsAFullMessageInOrder) {
  const auto message = must_read_text<GmailMessage>(R"({
    "id": "18c", "threadId": "t", "labelIds": ["INBOX", "UNREAD"], "snippet": "Olá",
    "internalDate": "1700000000000",
    "payload": {
      "mimeType": "multipart/mixed", "filename": "",
      "headers": [{"name": "From", "value": "a@b"}, {"name": "Subject", "value": "Oi"}],
      "body": {"size": 0},
      "parts": [
        {"mimeType": "multipart/alternative", "parts": [
          {"mimeType": "text/plain", "body": {"data": "T2zDoQ", "size": 4}},
          {"mimeType": "text/html", "body": {"data": "PGI-", "size": 3}}]},
        {"mimeType": "application/pdf", "filename": "a.pdf",
         "body": {"attachmentId": "ANGj", "size": 1024}}]}})");
  EXPECT_EQ(message.labelIds, (std::vector<std::string>{"INBOX", "UNREAD"}));
  const GmailPayload& top = *message.payload;
  EXPECT_EQ(top.headers, (std::vector<GmailHeader>{{"From", "a@b"}, {"Subject", "Oi"}}));
  // Both sizes are asserted before anything is indexed, so a lost part ends the test instead of
  // reading past the end.
  ASSERT_EQ(top.parts.size(), 2u);
  ASSERT_EQ(top.parts[0].parts.size(), 2u);
  EXPECT_EQ(top.parts[0].parts[1].mimeType, "text/html");
  // The body text is kept exactly as sent, with its trailing "-"; nothing is decoded while
  // reading.
  EXPECT_EQ(top.parts[0].parts[1].body->data, "PGI-");
  EXPECT_EQ(top.parts[1].filename, "a.pdf");
  // This body carries an attachmentId and a size but no data, and it still reads.
  EXPECT_EQ(top.parts[1].body->attachmentId, "ANGj");
  EXPECT_EQ(top.parts[1].body->size, 1024u);
}

// A message nesting `levels` parts below its payload, with `innermost` as the deepest part.
std::string nested_message(int levels, const std::string& innermost) {
  // With two levels and {} as the innermost part the result is
  // {"id":"m","payload":{"parts":[{"parts":[{}]}]}}. With zero levels the innermost text is the
  // payload itself.
  std::string text = R"({"id":"m","payload":)";
  for (int i = 0; i < levels; ++i)
    text += R"({"parts":[)";
  text += innermost;
  // Each round closes one array and the object holding it, so this count must equal that of the
  // opening loop. The last brace closes the message.
  for (int i = 0; i < levels; ++i)
    text += "]}";
  return text + "}";
}

TEST(GmailApiRecords, PartsNestToTheReadersLimit) {
  // The message object and the payload take two levels, each level of parts two more (the array
  // and the part): 62 levels of parts reach level 126, and a body object inside the deepest part
  // level 127, the last one allowed.
  EXPECT_EQ(text_outcome<GmailMessage>(nested_message(62, R"({"body":{"size":1}})")), "ok");
  const auto deepest = must_read_text<GmailMessage>(nested_message(62, R"({"mimeType":"x"})"));
  // Points into the message above, which has to outlive the walk.
  const GmailPayload* part = &*deepest.payload;
  int depth = 0;
  // Goes down through the first part of each level. The payload is the start and is not counted,
  // so the depth equals the levels asked for.
  while (!part->parts.empty()) {
    part = &part->parts[0];
    ++depth;
  }
  EXPECT_EQ(depth, 62);
  EXPECT_EQ(part->mimeType, "x");

  // The deepest part is at level 126, so its headers array takes 127 and the header object would
  // be 128. The error points at that object's opening brace; find counts from 0 and columns from
  // 1, hence the added one.
  const std::string with_header = nested_message(62, R"({"headers":[{"name":"a","value":"b"}]})");
  EXPECT_EQ(text_outcome<GmailMessage>(with_header),
            "recursion limit exceeded at line 1 column " +
                std::to_string(with_header.find(R"({"name")") + 1));
  // One more level puts its array at 127 and the empty part at 128, so even a part with nothing in
  // it is refused.
  const std::string too_deep = nested_message(63, "{}");
  EXPECT_EQ(text_outcome<GmailMessage>(too_deep),
            "recursion limit exceeded at line 1 column " + std::to_string(too_deep.find("{}") + 1));
}

} // namespace
} // namespace kalvo::records
