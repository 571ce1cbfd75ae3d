// The naming and filtering rules of the attachment commands, and the content refresh's answers
// to a scripted IMAP server that leaves something out.

#include "modules/sync/attachments.h"
#include "modules/sync/content_refresh.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "modules/db/message_queries.h"
#include "modules/db/message_store.h"
#include "modules/net/base64.h"
#include "modules/settings/data_folder.h"
#include "modules/sync/testing/worker_test_support.h"
#include "tests/support/environment.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace kalvo::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::InProcessServer;
using test_support::script;

// Each case runs in a folder of its own, with the existing entries planted first, so the expected
// number depends on that case alone.
TEST(UniqueAttachmentPath, NamesTheFileAfterTheRowWithoutReplacingAnything) {
  struct Case {
    std::string name;
    std::vector<std::string> existing; // entries planted in the folder first
    std::string file_name;
    std::string expected;
  };
  // The long names show a limit of 255 bytes that spares the suffix: 296 + 4 bytes are cut to 251
  // + 4, and with "-2" to 249 + 2 + 4. Only the last extension counts as the suffix, and a name
  // such as ".profile" is all stem. The literal with the control character is split in two because
  // "\x01b" would be read as one hexadecimal escape.
  const std::vector<Case> cases = {
      {"a free name", {}, "nota.pdf", "nota.pdf"},
      {"a taken name", {"nota.pdf"}, "nota.pdf", "nota-2.pdf"},
      {"two taken", {"nota.pdf", "nota-2.pdf"}, "nota.pdf", "nota-3.pdf"},
      {"trimmed and sanitised", {}, "  a:b?.txt ", "a_b_.txt"},
      {"all nine characters", {}, "\"*/:<>?\\|", "_________"},
      {"blank", {}, "   ", "anexo.bin"},
      {"blank again", {"anexo.bin"}, "", "anexo-2.bin"},
      {"a leading dot only", {".profile"}, ".profile", ".profile-2"},
      {"a trailing dot", {"arquivo."}, "arquivo.", "arquivo-2"},
      {"two extensions", {"pacote.tar.gz"}, "pacote.tar.gz", "pacote.tar-2.gz"},
      {"a path upwards", {}, "../x", ".._x"},
      {"dot", {}, ".", "anexo.bin"},
      {"dot dot", {"anexo.bin"}, "..", "anexo-2.bin"},
      {"a control character",
       {},
       "a\x01"
       "b.txt",
       "a_b.txt"},
      {"300 bytes", {}, std::string(296, 'x') + ".pdf", std::string(251, 'x') + ".pdf"},
      {"300 bytes taken",
       {std::string(251, 'x') + ".pdf"},
       std::string(296, 'x') + ".pdf",
       std::string(249, 'x') + "-2.pdf"},
      {"a folder at the name", {"pasta/"}, "pasta", "pasta-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    for (const std::string& entry : c.existing) {
      // A trailing "/" marks an entry to plant as a folder; the slash is cut off for the real
      // name.
      if (entry.ends_with('/'))
        fs::create_directory(dir.path() / entry.substr(0, entry.size() - 1));
      else
        std::ofstream(dir.path() / entry) << "antigo";
    }
    auto created = unique_attachment_path(dir.path(), c.file_name);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->path, dir.path() / c.expected);
    // The planted files hold "antigo", six bytes, so a size of zero shows that a new file was made
    // and not an old one opened.
    EXPECT_EQ(fs::file_size(created->path), 0u);
  }
}

TEST(SanitizeWindowsFileName, ReplacesOnlyTheNineCharacters) {
  EXPECT_EQ(sanitize_windows_file_name("acc-1:inbox:42"), "acc-1_inbox_42");
  // Blanks at the ends, the tab and the last dot stay: this function neither trims nor touches
  // control characters. Its callers do the trimming.
  EXPECT_EQ(sanitize_windows_file_name(" a\"b*c/d:e<f>g?h\\i|j\t."), " a_b_c_d_e_f_g_h_i_j\t.");
  EXPECT_EQ(sanitize_windows_file_name("çã é"), "çã é");
}

TEST(PrepareAttachmentDirectory, MakesOneFolderPerMessageUnderTheDataFolder) {
  test_support::TempDir profile;
  // Pointing LOCALAPPDATA at the temporary folder keeps the test out of the real profile. The
  // expected base is computed by the same resolver, so what is tested is the part below it.
  test_support::MapEnvironment environment{{{"LOCALAPPDATA", profile.path().string()}}};
  const fs::path attachments = settings::resolve_app_data_dir(environment) / "attachments";
  struct Case {
    std::string message_id, folder;
  };
  // The line feed in "x\ny" is not one of the nine characters, so its "_" comes from the later
  // step that makes a safe entry, as does "anexo" for "..".
  const std::vector<Case> cases = {
      {"acc-1:inbox:42", "acc-1_inbox_42"},
      {"..", "anexo"},
      {"a/../../b", "a_.._.._b"},
      {"x\ny", "x_y"},
  };
  for (const Case& c : cases) {
    auto folder = prepare_attachment_directory(environment, c.message_id);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, attachments / c.folder) << c.message_id;
    EXPECT_TRUE(fs::is_directory(*folder)) << c.message_id;
  }
}

TEST(ParseAttachmentSection, TakesTheTextAfterTheFirstMarker) {
  struct Case {
    std::string id;
    std::optional<std::string> section;
  };
  // The blank test does not trim the result: " 3 " comes back with its spaces, while a section of
  // blanks alone counts as none. With two markers, the second is part of the section.
  const std::vector<Case> cases = {
      {"acc:inbox:1::imap-part:2", "2"},
      {"acc:inbox:1::imap-part:2.1", "2.1"},
      {"acc:inbox:1::imap-part: 3 ", " 3 "},
      {"acc:inbox:1::imap-part:4::imap-part:5", "4::imap-part:5"},
      {"acc:inbox:1::imap-part:", std::nullopt},
      {"acc:inbox:1::imap-part:  \t", std::nullopt},
      {"acc:inbox:1::gmail-part:2", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_attachment_section(c.id), c.section) << c.id;
}

TEST(KeepComposeAttachment, DropsNamelessRowsAndPastedPictures) {
  struct Case {
    std::string name, type;
    bool kept;
  };
  // The pairs set the name and the type against each other: "image001.png" is dropped as an image
  // but kept as a plain binary or with a blank type. Case and outer blanks are ignored in both
  // fields.
  const std::vector<Case> cases = {
      {"image001.png", "image/png", false}, {" IMAGE12.JPG ", " Image/JPEG ", false},
      {"image1.", "image/gif", false},      {"image001.png", "application/octet-stream", true},
      {"image.png", "image/png", true},     {"image12", "image/png", true},
      {"imagem1.png", "image/png", true},   {"foto.png", "image/png", true},
      {"image001.png", "", true},           {"image001.png", "   ", true},
      {"", "application/pdf", false},       {"  ", "", false},
  };
  // The same rows go through the filter afterwards, which checks that it agrees with the
  // single-row rule and keeps the order.
  std::vector<records::CachedAttachment> rows;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    records::CachedAttachment row;
    row.fileName = c.name;
    row.mimeType = c.type;
    EXPECT_EQ(keep_compose_attachment(row), c.kept) << "[" << c.name << "] [" << c.type << "]";
    rows.push_back(row);
    if (c.kept)
      expected.push_back(c.name);
  }
  std::vector<std::string> filtered;
  for (const auto& row : filter_compose_attachments(rows))
    filtered.push_back(row.fileName);
  EXPECT_EQ(filtered, expected);
}

TEST(DefaultAttachmentMimeType, TrimsAndFillsABlankType) {
  EXPECT_EQ(default_attachment_mime_type(" image/png "), "image/png");
  EXPECT_EQ(default_attachment_mime_type(""), "application/octet-stream");
  EXPECT_EQ(default_attachment_mime_type(" \t "), "application/octet-stream");
}

// --- the refresh against a scripted server -----------------------------------------------------

std::vector<test_support::ScriptStep> steps_of(const std::vector<std::string>& lines) {
  // Each line goes through script() on its own and the first step of the result is taken, so the
  // list has one step per line.
  std::vector<test_support::ScriptStep> steps;
  for (const std::string& line : lines)
    steps.push_back(script({line}).front());
  return steps;
}

// The conversation up to the refresh's fetch of UID 5, then `lines`.
std::vector<test_support::ScriptStep> fetch_answer(std::vector<std::string> lines) {
  // The tags are fixed, so the client must send exactly LOGIN, SELECT and FETCH as A1 to A3. The
  // lines a test adds start with the answer to A3, and a later command would be A4.
  std::vector<std::string> all = {
      "S: * OK [CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN] ready",
      R"(C: A1 LOGIN "ana" "secret")",
      "S: A1 OK [CAPABILITY IMAP4rev1 LITERAL+] Logged in",
      R"(C: A2 SELECT "INBOX")",
      "S: * 1 EXISTS",
      "S: A2 OK [READ-WRITE] Select completed.",
      "C: A3 UID FETCH 5 (UID FLAGS BODYSTRUCTURE BODY.PEEK[])",
  };
  all.insert(all.end(), lines.begin(), lines.end());
  return steps_of(all);
}

TEST(RefetchImapMessage, AnswersEachMissingPieceWithItsTextAndLeavesTheCache) {
  struct Case {
    std::string name;
    std::vector<std::string> answer;
    std::string error;
  };
  // The cases follow the order in which an answer can fall short: no message with the UID asked
  // for, then a message without a body, then a body that cannot be parsed. An absent body and a
  // NIL one give the same text, while an empty literal, {0}, counts as a body and fails as
  // unreadable.
  const std::vector<Case> cases = {
      {"no message",
       {"S: A3 OK Fetch completed."},
       "O servidor IMAP não retornou a mensagem solicitada."},
      {"another UID only",
       {"S: * 1 FETCH (UID 6 FLAGS ())", "S: A3 OK Fetch completed."},
       "O servidor IMAP não retornou a mensagem solicitada."},
      {"no body",
       {"S: * 1 FETCH (UID 5 FLAGS (\\Seen))", "S: A3 OK Fetch completed."},
       "O servidor IMAP não retornou o corpo completo da mensagem."},
      {"a NIL body",
       {"S: * 1 FETCH (UID 5 FLAGS () BODY[] NIL)", "S: A3 OK Fetch completed."},
       "O servidor IMAP não retornou o corpo completo da mensagem."},
      {"an empty body",
       {"S: * 1 FETCH (UID 5 FLAGS () BODY[] {0}", "S: )", "S: A3 OK Done."},
       std::string(kUnreadableMimeText)},
      {"a refused fetch",
       {"S: A3 NO Mailbox is locked"},
       "O servidor IMAP respondeu NO a UID FETCH: Mailbox is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sync::testing::WorkerFixture f;
    InProcessServer server(fetch_answer(c.answer));
    // The server has to exist first, because the account is saved with the port it listens on.
    const auto account = f.save_account(server.port(), "ana", "secret");
    auto context = f.context().session;
    context.imap_connector = &server.connector();
    auto refreshed = refetch_imap_message(context, account, "acc:inbox:5", "inbox");
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), c.error);
    // The script must have run to its end before failure() can say whether the client kept to it.
    ASSERT_TRUE(server.wait_done(5s));
    EXPECT_EQ(server.failure(), "");
    auto stored = db::get_cached_message(f.db(), "acc", "acc:inbox:5");
    ASSERT_TRUE(stored);
    // The query succeeds and finds nothing: a failed refresh must not leave a partial row.
    EXPECT_EQ(*stored, std::nullopt);
  }
}

TEST(RefetchImapMessage, StoresBeforeAFailingLogout) {
  sync::testing::WorkerFixture f;
  // The text is 22 bytes, and the script sends it as three lines with their line ends: 13 for the
  // subject, 2 for the blank line and 7 for "corpo". The announced length must match, or the
  // client would read the closing ")" as part of the body.
  const std::string raw = "Subject: Oi\r\n\r\ncorpo\r\n";
  InProcessServer server(fetch_answer(
      {"S: * 1 FETCH (UID 5 FLAGS (\\Flagged) BODY[] {" + std::to_string(raw.size()) + "}",
       "S: Subject: Oi", "S: ", "S: corpo", "S: )", "S: A3 OK Fetch completed.", "C: A4 LOGOUT",
       "S: A4 NO Logout refused"}));
  const auto account = f.save_account(server.port(), "ana", "secret");
  auto context = f.context().session;
  context.imap_connector = &server.connector();
  // The script still selects INBOX for this id, while the folder passed here is the one the stored
  // row is expected to carry.
  auto refreshed = refetch_imap_message(context, account, "acc:inbox:5", "archive");
  // The refused LOGOUT is the error returned, yet the row checked below is there, so storing must
  // come before logging out.
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error(), "O servidor IMAP respondeu NO a LOGOUT: Logout refused");
  ASSERT_TRUE(server.wait_done(5s));
  EXPECT_EQ(server.failure(), "");
  auto stored = db::get_cached_message(f.db(), "acc", "acc:inbox:5");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->folder, "archive");
  // The mark comes from the \Flagged flag in the scripted answer.
  EXPECT_TRUE((*stored)->isImportant);
  EXPECT_EQ(common::trimmed((*stored)->body.value_or("")), "corpo");
}

TEST(RefetchImapMessage, RefusesAMessageIdWithoutUidBeforeConnecting) {
  sync::testing::WorkerFixture f;
  const auto account = f.save_account(1, "ana", "secret"); // nobody listens on port 1
  // A UID has 32 bits, so 4294967296, which is 2^32, is one past the largest. The others are not a
  // number, empty and negative.
  for (const std::string id :
       {"acc:sent:local-1", "acc:inbox:", "acc:inbox:-1", "acc:inbox:4294967296"}) {
    auto refreshed = refetch_imap_message(f.context().session, account, id, "inbox");
    // The text proves the order: a connection attempt to that port would have failed with a
    // different error.
    EXPECT_EQ(refreshed.error(), "Mensagem IMAP inválida para atualização.") << id;
  }
}

// --- the download against a scripted server ----------------------------------------------------

// The largest file in `folder` that this process holds open, in bytes; -1 when it holds none.
long long largest_open_file_in(const fs::path& folder) {
  long long largest = -1;
  // The slash at the end keeps a sibling folder whose name merely starts the same from matching.
  const std::string prefix = folder.string() + "/";
  // Looks at open descriptors instead of folder entries because a file that has no name yet does
  // not appear in a listing. Relies on Linux's /proc.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    // Another thread may close a descriptor between the listing and this read, so an error means
    // skipping it.
    if (error || !target.string().starts_with(prefix))
      continue;
    struct stat status {};
    // Goes through the descriptor's own link, which reaches the open file even when its target
    // text is not a usable path.
    if (::stat(entry.path().c_str(), &status) == 0)
      largest = std::max<long long>(largest, status.st_size);
  }
  return largest;
}

std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  // With an error code, a folder that does not exist yet gives an empty list instead of an
  // exception.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  return names;
}

TEST(DownloadMessageAttachments, DecodesIntoAFileNamedOnlyOnceTheMessageHasArrived) {
  // 4 MiB of bytes that Base64 turns into 76-character lines.
  std::string bytes(std::size_t{4} << 20, '\0');
  // i / 4096 shifts the pattern a little with each 4096 bytes, so it does not just repeat every
  // 251 bytes and a lost or doubled stretch would show in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 4096) % 251);
  const std::string encoded = net::base64_encode(bytes);
  std::string body;
  for (std::size_t i = 0; i < encoded.size(); i += 76)
    body += encoded.substr(i, 76) + "\r\n";
  const std::string raw = "Subject: Arquivo\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                          "--b\r\nContent-Type: text/plain\r\n\r\nSegue.\r\n"
                          "--b\r\nContent-Type: application/octet-stream; name=\"dados.bin\"\r\n"
                          "Content-Transfer-Encoding: base64\r\n\r\n" +
                          body + "--b--\r\n";
  // 4 MiB become about 5.7 million characters with line ends, so half the message decodes to
  // roughly 2 MiB. That is well above the 1 MiB the midway step waits for, even if some bytes are
  // still in buffers.
  const std::size_t half = raw.size() / 2;

  struct Case {
    std::string name;
    bool cut; // the connection drops after the first half
  };
  for (const Case& c : {Case{"the whole message", false}, Case{"cut in the middle", true}}) {
    SCOPED_TRACE(c.name);
    sync::testing::WorkerFixture f;
    const fs::path folder =
        settings::resolve_app_data_dir(f.environment) / "attachments" / "acc_inbox_5";
    // While the server waits with half the message sent: how much was already decoded into a
    // file, and which names the folder showed.
    std::atomic<long long> decoded_midway{-1};
    // Filled on the server's side and without a lock, so it is read only after wait_done() has
    // returned.
    std::vector<std::string> names_midway;
    auto midway = test_support::call([&] {
      // The deadline keeps a client that does not stream from hanging the test: the loop gives up
      // and the check for 1 MiB below fails instead.
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      long long held = -1;
      while ((held = largest_open_file_in(folder)) < (1 << 20) &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
      decoded_midway = held;
      names_midway = entries_of(folder);
    });
    std::vector<test_support::ScriptStep> steps = steps_of({
        "S: * OK [CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN] ready",
        R"(C: A1 LOGIN "ana" "secret")",
        "S: A1 OK [CAPABILITY IMAP4rev1 LITERAL+] Logged in",
        R"(C: A2 SELECT "INBOX")",
        "S: * 1 EXISTS",
        "S: A2 OK [READ-WRITE] Select completed.",
        "C: A3 UID FETCH 5 BODY.PEEK[]",
    });
    // The literal announces the full size while only the first half follows, so the client keeps
    // waiting for the rest. In the cut case that rest never comes.
    steps.push_back(test_support::send_raw(
        "* 1 FETCH (UID 5 BODY[] {" + std::to_string(raw.size()) + "}\r\n" + raw.substr(0, half)));
    steps.push_back(midway);
    if (c.cut) {
      steps.push_back(test_support::hang_up());
    } else {
      // The ")" closes the FETCH answer right after the last byte of the literal; the tagged OK
      // can only follow it.
      steps.push_back(test_support::send_raw(raw.substr(half) + ")\r\n"));
      steps = steps + steps_of({"S: A3 OK Fetch completed.", "C: A4 LOGOUT", "S: * BYE",
                                "S: A4 OK Logout completed."});
    }
    InProcessServer server(steps);
    f.save_account(server.port(), "ana", "secret");
    // Section 2 is the second part of the multipart message, after the text. The empty last field,
    // the saved path, is what makes the row one to download.
    const records::CachedAttachment row{"acc:inbox:5::imap-part:2", "acc:inbox:5", "dados.bin",
                                        "application/octet-stream", bytes.size(),  std::nullopt};
    // Gives the command a cached row to take the folder from.
    records::CachedMessage message;
    message.id = "acc:inbox:5";
    message.accountId = "acc";
    message.folder = "inbox";
    message.hasAttachments = true;
    ASSERT_TRUE(db::upsert_cached_message(f.db(), message));
    ASSERT_TRUE(db::store_message_attachments(f.db(), "acc:inbox:5", {row}));
    auto context = f.context().session;
    context.imap_connector = &server.connector();

    // Runs on this thread and returns once the server has sent everything or hung up, so the
    // midway step happens during this call.
    auto downloaded = download_message_attachments(context, {"acc", "acc:inbox:5"});
    ASSERT_TRUE(server.wait_done(30s));
    EXPECT_EQ(server.failure(), "");
    EXPECT_GE(decoded_midway.load(), 1 << 20);
    // The folder showed no entry while over 1 MiB was already decoded, so the unfinished file was
    // not visible under any name.
    EXPECT_EQ(names_midway, std::vector<std::string>{});
    // No descriptor on a file in the folder is left open, whether the download succeeded or was
    // cut.
    EXPECT_EQ(largest_open_file_in(folder), -1);
    auto rows = db::list_attachment_rows(f.db(), "acc:inbox:5");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    if (c.cut) {
      ASSERT_FALSE(downloaded);
      EXPECT_EQ(downloaded.error(), "O servidor IMAP encerrou a conexão no meio de uma resposta.");
      EXPECT_EQ(entries_of(folder), std::vector<std::string>{});
      // The row keeps no path after the cut, so a later download would fetch it again.
      EXPECT_EQ((*rows)[0].cachedPath, std::nullopt);
      continue;
    }
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(entries_of(folder), std::vector<std::string>{"dados.bin"});
    EXPECT_EQ((*rows)[0].cachedPath, (folder / "dados.bin").string());
    std::ifstream file(folder / "dados.bin", std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not 4 MiB of binary data.
    EXPECT_TRUE(saved == bytes) << "saved " << saved.size() << " bytes";
  }
}

} // namespace
} // namespace kalvo::sync
