/*
 * Checks how a raw message is parsed into headers and a tree of parts, and how each part's content
 * is decoded, against one fixture that most tests share. The tests parse it, take root() and walk
 * children() while the message is alive, since the parts are only views of it. Others cover who
 * owns the input bytes, writing to a descriptor, and first parses on several threads, which need a
 * process of their own.
 */
#include "modules/mime/message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kalvo::mime {
namespace {

// The oddities serve the assertions: a second subject in another letter case, a folded encoded
// word, upper-case types, an RFC 2231 name and a split file name. The root's children are text, a
// nested multipart, a base64 attachment and an encapsulated message, and the tests index them in
// that order.
const std::string kMessage =
    "Subject: =?UTF-8?Q?Ol=C3=A1?=\r\n"
    " mundo\r\n"
    "subject: segundo\r\n"
    "Content-Type: multipart/mixed; boundary=\"m\"\r\n"
    "\r\n"
    "--m\r\n"
    "Content-Type: text/plain; charset=iso-8859-1\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "a=E7=E3o\r\n"
    "--m\r\n"
    "Content-Type: multipart/alternative; boundary=\"a\"\r\n"
    "\r\n"
    "--a\r\n"
    "Content-Type: TEXT/HTML\r\n"
    "\r\n"
    "<p>x</p>\r\n"
    "--a--\r\n"
    "--m\r\n"
    "Content-Type: application/pdf; NAME*=utf-8''rel%C3%A1torio.pdf\r\n"
    "Content-Disposition: ATTACHMENT; filename*0=\"parte\"; filename*1=\"-2.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERg==\r\n"
    "--m\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "Subject: dentro\r\n"
    "\r\n"
    "texto\r\n"
    "--m--\r\n";

TEST(Message, HeadersAreTheFirstOfTheirNameUnfoldedAndDecoded) {
  std::optional<Message> message = Message::parse(kMessage);
  ASSERT_TRUE(message);
  // The later "segundo" matches the name as well, so this also pins that the first header wins;
  // the fold becomes the single space between the words.
  EXPECT_EQ(message->header("SUBJECT"), "Olá mundo");
  EXPECT_EQ(message->header("X-Missing"), std::nullopt);
}

TEST(Message, PartsFormATreeWhereOnlyMultipartsHaveChildren) {
  std::optional<Message> message = Message::parse(kMessage);
  ASSERT_TRUE(message);
  std::optional<Part> root = message->root();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->mime_type(), "multipart/mixed");
  std::vector<Part> parts = root->children();
  ASSERT_EQ(parts.size(), 4u);

  EXPECT_EQ(parts[0].mime_type(), "text/plain");
  // Undoing quoted-printable turns =E7 and =E3 into single Latin-1 bytes; only text() goes on to
  // convert them from the declared charset to UTF-8.
  EXPECT_EQ(parts[0].decoded_bytes(), "a\xE7\xE3o");
  EXPECT_EQ(parts[0].text(), "ação");
  EXPECT_EQ(parts[0].disposition(), std::nullopt);

  ASSERT_TRUE(parts[1].is_multipart());
  std::vector<Part> alternative = parts[1].children();
  ASSERT_EQ(alternative.size(), 1u);
  EXPECT_EQ(alternative[0].mime_type(), "text/html");
  EXPECT_EQ(alternative[0].text(), "<p>x</p>");

  EXPECT_EQ(parts[2].disposition(), "ATTACHMENT");
  // The pieces filename*0 and filename*1 are joined in order, "parte" and "-2.pdf", and found
  // under the plain name.
  EXPECT_EQ(parts[2].disposition_parameter("FILENAME"), "parte-2.pdf");
  EXPECT_EQ(parts[2].content_type_parameter("name"), "relátorio.pdf");
  EXPECT_EQ(parts[2].decoded_bytes(), "%PDF");

  EXPECT_EQ(parts[3].mime_type(), "message/rfc822");
  EXPECT_FALSE(parts[3].is_multipart());
  EXPECT_TRUE(parts[3].children().empty());
  std::optional<std::string> inner = parts[3].decoded_bytes();
  ASSERT_TRUE(inner);
  EXPECT_NE(inner->find("Subject: dentro"), std::string::npos);
}

TEST(Message, AMessageOutlivesTheBytesItWasParsedFrom) {
  std::optional<Message> message;
  {
    std::string bytes = "Subject: s\r\nContent-Type: text/plain\r\n\r\ncorpo";
    message = Message::parse(bytes);
    // Overwrites the source before it is destroyed, so a message still pointing at the old buffer
    // would not give "corpo".
    bytes.assign(bytes.size(), 'z');
  }
  ASSERT_TRUE(message);
  EXPECT_EQ(message->root()->text(), "corpo");
}

TEST(Message, ABorrowedParseReadsTheSameTreeWithoutTouchingTheBytes) {
  const std::string bytes = kMessage;
  std::optional<Message> copied = Message::parse(bytes);
  std::optional<Message> borrowed = Message::parse_borrowed(bytes);
  ASSERT_TRUE(copied && borrowed);
  EXPECT_EQ(borrowed->header("Subject"), copied->header("Subject"));
  const std::vector<Part> expected = copied->root()->children();
  const std::vector<Part> parts = borrowed->root()->children();
  ASSERT_EQ(parts.size(), expected.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i].mime_type(), expected[i].mime_type()) << i;
    EXPECT_EQ(parts[i].decoded_bytes(), expected[i].decoded_bytes()) << i;
  }
  // Destroys the borrowed message first, so the comparison covers its teardown as well as its
  // reading; the views in parts dangle from here on.
  borrowed.reset();
  EXPECT_EQ(bytes, kMessage);
  EXPECT_EQ(Message::parse_borrowed("").has_value(), Message::parse("").has_value());
}

TEST(Message, WritesEachPartsDecodedBytesToADescriptorAsDecodedBytesGivesThem) {
  std::optional<Message> message = Message::parse(kMessage);
  ASSERT_TRUE(message);
  std::vector<Part> parts = message->root()->children();
  parts.push_back(*message->root());
  for (const Part& part : parts) {
    SCOPED_TRACE(part.mime_type());
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    auto written = part.write_decoded_bytes(fileno(file));
    ASSERT_TRUE(written) << written.error();
    const std::optional<std::string> expected = part.decoded_bytes();
    ASSERT_TRUE(expected);
    EXPECT_EQ(*written, expected->size());
    // One byte of room beyond the expected size lets a file that is too long show up: for "%PDF"
    // the buffer holds 5 and the read must return 4.
    std::string content(expected->size() + 1, '\0');
    std::rewind(file);
    content.resize(std::fread(content.data(), 1, content.size(), file));
    EXPECT_EQ(content, *expected);
    std::fclose(file);
  }

  // A descriptor that takes no writes fails with the system's text and stays the caller's.
  const int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  auto refused = parts[2].write_decoded_bytes(read_only);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error_kind(), ErrorKind::storage);
  EXPECT_FALSE(refused.error().empty());
  EXPECT_EQ(::close(read_only), 0);
}

// Every text of every part, depth first, as one string.
std::string all_texts(const Part& part) {
  std::string texts = part.mime_type() + ":" + part.text().value_or("") + ";";
  for (const Part& child : part.children())
    texts += all_texts(child);
  return texts;
}

// In a process of its own, where nothing has used GMime yet: several threads parse their first
// messages at the same moment.
void parse_first_messages_on_threads_at_once() {
  constexpr int kThreads = 8;
  std::atomic<int> waiting = kThreads;
  std::atomic<int> same = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      // Counts down and then spins, so that no thread parses before all eight have started.
      --waiting;
      while (waiting.load() > 0) {
      }
      std::optional<Message> message = Message::parse(kMessage);
      std::optional<Part> root = message ? message->root() : std::nullopt;
      if (root && all_texts(*root).find("ação") != std::string::npos)
        ++same;
    });
  for (std::thread& thread : threads)
    thread.join();
  std::exit(same.load() == kThreads ? 0 : 1);
}

TEST(MessageDeathTest, TheFirstParsesOfAProcessMayRunOnManyThreadsAtOnce) {
  // The threadsafe style runs the test binary afresh for the child, so GMime state set up by
  // earlier tests is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A race shows up only on some schedules, hence several processes; GLib reports misuse of its
  // type system on stderr as CRITICAL.
  for (int process = 0; process < 5; ++process)
    EXPECT_EXIT(parse_first_messages_on_threads_at_once(), testing::ExitedWithCode(0),
                testing::Not(testing::HasSubstr("CRITICAL")));
}

} // namespace
} // namespace kalvo::mime
