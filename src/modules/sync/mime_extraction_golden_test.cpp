// Raw messages in, records out: each testdata/mime/<name>.eml against <name>.json. Run with
// KALVO_UPDATE_GOLDEN=1 to rewrite the JSON files after a deliberate change, then review the diff.

#include "modules/sync/mime_extraction.h"

#include "modules/mime/streamed_parts.h"
#include "records/json/writer.h"
#include "records/record_writers.h"
#include "tests/support/clock.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace kalvo::sync {
namespace {

namespace fs = std::filesystem;
using test_support::FixedClock;

const fs::path kTestData = fs::path(KALVO_SYNC_TESTDATA) / "mime";

records::MailAccount golden_account() {
  records::MailAccount account;
  account.id = "acc-1";
  account.email = "conta@example.com";
  return account;
}

// The message, the parts the attachment operations can name, and the inline images.
std::string describe(std::string_view raw) {
  FixedClock clock(common::SystemTime(std::chrono::seconds(1'700'000'000)));
  const std::vector<std::string> flags = {"\\Seen"};
  records::CachedMessage message =
      parse_fetched_message(golden_account(), "acc-1:inbox:7", "inbox", raw, raw, flags, 0, clock);

  std::string out;
  records::json::PrettyWriter writer(out);
  writer.begin_object();
  writer.key("message");
  records::write_pretty(writer, message);
  std::optional<mime::Message> parsed = mime::Message::parse(raw);
  writer.key("indexedParts");
  writer.begin_array();
  if (parsed) {
    for (const IndexedMimePart& part : index_mime_parts(*parsed)) {
      writer.element();
      out += "\"" + part.section + " (" + std::to_string(part.bytes.size()) + " bytes)\"";
    }
  }
  writer.end_array();
  writer.key("inlineImages");
  writer.begin_object();
  if (parsed) {
    for (const auto& [key, uri] : collect_inline_data_uris(*parsed)) {
      writer.key(key);
      records::json::write_json_escaped_string(out, uri);
    }
  }
  writer.end_object();
  writer.end_object();
  out += '\n';
  return out;
}

TEST(MimeExtractionGolden, EveryMessageOfTheCorpusGivesItsRecords) {
  bool update = std::getenv("KALVO_UPDATE_GOLDEN") != nullptr;
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(kTestData)) {
    if (entry.path().extension() != ".eml")
      continue;
    fs::path golden = fs::path(entry.path()).replace_extension(".json");
    std::string actual = describe(test_support::read_file(entry.path()));
    if (update)
      test_support::write_file(golden, actual);
    EXPECT_EQ(actual, test_support::read_file(golden)) << entry.path().filename();
    ++checked;
  }
  EXPECT_GE(checked, 14);
}

struct StringSink final : mime::PartSink {
  std::string bytes;
  Result<void> write(std::string_view piece) override {
    bytes.append(piece);
    return {};
  }
};

// The download reads the parts as the message streams by, the preparation from the parsed tree:
// both must take the same bytes of each leaf part an attachment can name. (An encapsulated
// message is written again by the parser, and a multipart's own content is not streamed.)
TEST(MimeExtractionGolden, StreamedPartsMatchTheParsedTreeOnEveryMessageOfTheCorpus) {
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(kTestData)) {
    if (entry.path().extension() != ".eml")
      continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string raw = test_support::read_file(entry.path());
    std::optional<mime::Message> parsed = mime::Message::parse(raw);
    if (!parsed)
      continue;
    std::vector<IndexedMimePart> expected;
    for (IndexedMimePart& part : index_mime_parts(*parsed)) {
      const std::optional<mime::Part> node = find_indexed_part(*parsed, part.section);
      if (node && !node->is_multipart() && node->mime_type() != "message/rfc822")
        expected.push_back(std::move(part));
    }
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      std::vector<StringSink> sinks(expected.size());
      mime::StreamedParts parts;
      for (std::size_t i = 0; i < expected.size(); ++i)
        parts.take(expected[i].section, sinks[i]);
      for (std::size_t from = 0; from < raw.size(); from += piece)
        ASSERT_TRUE(parts.feed(std::string_view(raw).substr(from, piece)));
      ASSERT_TRUE(parts.finish());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(parts.found(expected[i].section)) << expected[i].section;
        EXPECT_EQ(sinks[i].bytes, expected[i].bytes) << expected[i].section;
        ++compared;
      }
    }
  }
  EXPECT_GE(compared, 20);
}

} // namespace
} // namespace kalvo::sync
