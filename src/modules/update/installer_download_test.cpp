/*
 * Runs the whole update command against a fake HTTP server, a temporary download folder and a
 * recording launcher, after table tests of the small text functions. DownloadTest holds the shared
 * path: a test serves an installer, offers it in a manifest, calls run(), then compares the
 * result, the events, the files left and the launches. The fixture lives for one test, so tables
 * that loop over cases keep adding to the same events and launches and must count from where each
 * case began. DownloadFolderTest starts from a good offer and spoils only the folder.
 */
#include "modules/update/installer_download.h"

#include "modules/update/download_folder.h"
#include "modules/update/install_progress.h"
#include "modules/update/testing/test_support.h"
#include "platform/linux_installer_launcher.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kalvo::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::FakeHttpAnswer;
using test_support::FakeInstaller;
using test_support::FakeRelease;
using test_support::json_answer;
using test_support::manifest_json;
using test_support::windows_installer;

// final_path() and partial_path() spell out this last segment again; a new name has to be changed
// there too.
constexpr const char* kInstallerPath = "/downloads/Kalvo-setup-0.1.45.exe";

TEST(InstallerFileName, ComesFromTheLastSegmentWhenItNamesAnExe) {
  struct Case {
    std::string url;
    std::string name;
    std::string partial;
  };
  // The control bytes CR, LF and tab in "x%0D%0Ay%09" become one underscore each, and so do the
  // seven reserved characters after the "b" in the longest case. "%20%20" is not blank while
  // encoded; it gets the default name because its decoded form does not end in ".exe".
  const std::vector<Case> cases = {
      {"https://h.example/downloads/Kalvo-setup.exe", "Kalvo-setup.exe", "Kalvo-setup.part"},
      {"https://h.example/setup%20novo.EXE", "setup novo.EXE", "setup novo.part"},
      {"https://h.example/d/%00a.exe", "_a.exe", "_a.part"},
      {"https://h.example/x%0D%0Ay%09.exe", "x__y_.exe", "x__y_.part"},
      {"https://h.example/a%7F.exe", "a_.exe", "a_.part"},
      {"https://h.example/a%3Ab%3F%22%2A%3C%3E%7C%5C.exe", "a_b_______.exe", "a_b_______.part"},
      {"https://h.example/..%2F..%2Fevil.exe", ".._.._evil.exe", ".._.._evil.part"},
      {"https://h.example/%FF.exe", "%FF.exe", "%FF.part"},
      {"https://h.example/a%.exe", "a%.exe", "a%.part"},
      {"https://h.example/%2Eexe", ".exe", ".exe.part"},
      {"https://h.example/a.b.exe?v=2", "a.b.exe", "a.b.part"},
      {"https://h.example/downloads/", "Kalvo-update.exe", "Kalvo-update.part"},
      {"https://h.example", "Kalvo-update.exe", "Kalvo-update.part"},
      {"https://h.example/download.msi", "Kalvo-update.exe", "Kalvo-update.part"},
      {"https://h.example/%20%20", "Kalvo-update.exe", "Kalvo-update.part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string name = installer_file_name(c.url);
    EXPECT_EQ(name, c.name);
    // The partial name is derived from the finished name, not from the address, just as
    // InstallerSink does it.
    EXPECT_EQ(partial_file_name(name), c.partial);
  }
}

TEST(ContentLength, IsAnUnsignedDecimalWithAnOptionalPlus) {
  struct Case {
    std::string header;
    std::optional<std::uint64_t> value;
  };
  // 18446744073709551615 is the largest 64-bit value; the case after it is one more and must be
  // absent rather than wrap to 0. "+" alone has no digit left once the sign is removed.
  const std::vector<Case> cases = {
      {"12", 12},
      {"+12", 12},
      {"0", 0},
      {"12abc", {}},
      {"", {}},
      {"+", {}},
      {"-1", {}},
      {"++1", {}},
      {"1 2", {}},
      {"0x10", {}},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_content_length(c.header), c.value) << c.header;
}

TEST(LaunchFailure, TellsTheReasonOrTheCode) {
  struct Case {
    long code;
    std::string text;
  };
  // 1 and 32 have no sentence of their own and must show the number; 32 is also the highest code
  // that counts as a failure.
  const std::vector<Case> cases = {
      {0, "Não foi possível iniciar o instalador: o Windows não conseguiu reservar memória para "
          "abrir o instalador."},
      {2, "Não foi possível iniciar o instalador: o arquivo do instalador não foi encontrado."},
      {5, "Não foi possível iniciar o instalador: a elevação foi negada ou cancelada na janela "
          "do Windows."},
      {8, "Não foi possível iniciar o instalador: não havia memória suficiente para iniciar o "
          "instalador."},
      {31, "Não foi possível iniciar o instalador: não existe associação do Windows para "
           "executar o instalador."},
      {1, "Não foi possível iniciar o instalador. Código do Windows: 1."},
      {32, "Não foi possível iniciar o instalador. Código do Windows: 32."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe_launch_failure(c.code), c.text) << c.code;
}

// A plain text search, enough for these payloads: the key has to be present, and the phases
// contain no escaped quote.
std::string phase_of(const std::string& payload) {
  const std::string key = "\"phase\":\"";
  const std::size_t start = payload.find(key) + key.size();
  return payload.substr(start, payload.find('"', start) - start);
}

// Public, so a table's cases can arrange the fixture.
class DownloadTest : public ::testing::Test {
public:
  // Writes the settings anew on each call and fetches the manifest again, so a test can change the
  // offer between two runs.
  Result<records::UpdateLaunchResult> run() {
    fixture.configure(true, fixture.server.manifest_url());
    return download_and_launch_update(fixture.context(), &fixture.app);
  }

  // Gives the events of all runs so far in this test, not just the last one, and checks each
  // event's name on the way.
  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    for (const auto& event : fixture.app.events()) {
      EXPECT_EQ(event.name, "update-install-progress");
      out.push_back(event.payload);
    }
    return out;
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& payload : payloads())
      out.push_back(phase_of(payload));
    return out;
  }
  // Keeps the order of sending, so the first entry of a run is the event of 0 bytes from begin().
  std::vector<std::string> downloading_payloads() const {
    std::vector<std::string> out;
    for (const auto& payload : payloads())
      if (phase_of(payload) == "downloading")
        out.push_back(payload);
    return out;
  }
  // A manifest offering `installer` at kInstallerPath.
  void offer(const FakeInstaller& installer, std::optional<std::uint64_t> size_bytes,
             std::optional<std::string> sha256 = std::nullopt, std::string version = "0.1.45") {
    // Without a given digest the manifest carries the installer's true one; a test passes another
    // to make the check fail. The default version has to stay newer than kCurrentVersion, or each
    // run ends before the download.
    fixture.server.serve_manifest(manifest_json({
        .latest_version = std::move(version),
        .download_url = fixture.server.url(kInstallerPath),
        .sha256 = sha256.value_or(installer.sha256_hex()),
        .size_bytes = size_bytes,
        .minimum_supported_version = std::nullopt,
        .release_notes = std::nullopt,
    }));
  }
  // Where finish() leaves the installer; its existence means that all checks passed.
  fs::path final_path() const { return fixture.download_dir() / "Kalvo-setup-0.1.45.exe"; }
  fs::path partial_path() const { return fixture.download_dir() / "Kalvo-setup-0.1.45.part"; }

  // Made anew for each test, but shared by the cases of a table inside one.
  testing::UpdateFixture fixture;
};

TEST_F(DownloadTest, StreamsVerifiesRenamesAndLaunchesTheInstaller) {
  struct Case {
    std::string name;
    std::size_t chunk_size;
    bool declare_size;
    bool upper_case_digest;
    // The total comes from Content-Length, so it is absent in the chunked case.
    std::optional<std::uint64_t> total; // in the progress events
  };
  // 300,000 bytes are below 512 KiB, so the chunked case reports only its first piece after the
  // event of 0 bytes.
  const std::vector<Case> cases = {
      {"with a Content-Length", 0, true, false, 300'000},
      {"chunked, no size in the manifest", 16'384, false, false, std::nullopt},
      {"digest in upper case", 0, true, true, 300'000},
  };
  const FakeInstaller installer = windows_installer(300'000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::UpdateFixture& f = fixture;
    f.server.serve_installer(kInstallerPath, installer, c.chunk_size);
    std::string digest = installer.sha256_hex();
    // With the spaces added below, the digest reaches the command in a form that matches only
    // after trimming and lower-casing.
    if (c.upper_case_digest)
      for (char& ch : digest)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    offer(installer, c.declare_size ? std::optional(installer.size()) : std::nullopt,
          " " + digest + " ");
    // Both counts are taken before the run because earlier cases have already left events and
    // launches in the fixture.
    const std::size_t events_before = f.app.events().size();
    const std::size_t launches_before = f.launcher.launches().size();

    auto result = run();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(
        records::write_update_launch_result(*result),
        R"({"installerPath":")" + final_path().string() +
            R"(","restartExpected":true,"message":"Instalador aberto. Confirme a janela do )"
            R"(Windows. O Kalvo informará que a reinicialização faz parte da atualização."})");

    const auto launches = f.launcher.launches();
    // Exactly one launch more: a second start of the same installer would fail here.
    ASSERT_EQ(launches.size(), launches_before + 1);
    EXPECT_EQ(launches.back().installer, final_path());
    EXPECT_EQ(launches.back().arguments, (std::vector<std::string>{"/P", "/UPDATE", "/R"}));
    // Compared inside EXPECT_TRUE, so a mismatch does not print 300,000 bytes.
    EXPECT_TRUE(launches.back().content == installer.bytes());
    // The file has to be executable by the time the launcher sees it, not merely at the end of the
    // command.
    EXPECT_EQ(launches.back().mode, 0700u);
    EXPECT_FALSE(fs::exists(partial_path()));
    EXPECT_EQ(test_support::mode_of(f.download_dir()), 0700u);

    std::vector<std::string> all = payloads();
    // Drops the events of earlier cases, so that the positions below count from this run's
    // "starting".
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(events_before));
    // The least a good run sends: starting, 0 bytes, one piece, launching and awaiting restart.
    // The positions counted from the end rely on it.
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(all.front(), write_update_install_progress(starting_progress()));
    EXPECT_EQ(all[1], write_update_install_progress(downloading_progress(0, c.total)));
    // With a total the last piece reaches 100 % and is reported; without one only pieces that
    // pass 512 KiB are, after the first.
    if (c.total) {
      EXPECT_EQ(all[all.size() - 3],
                write_update_install_progress(downloading_progress(installer.size(), c.total)));
    } else {
      EXPECT_NE(all[all.size() - 3].find(R"("totalBytes":null,"percent":null)"), std::string::npos);
    }
    EXPECT_EQ(all[all.size() - 2],
              write_update_install_progress(launching_progress(final_path().string())));
    EXPECT_EQ(all.back(),
              write_update_install_progress(awaiting_restart_progress(final_path().string())));
  }
  // Each request asked for the bytes as served: no content coding.
  for (const auto& request : fixture.server.http().requests())
    EXPECT_EQ(request.header("Accept-Encoding"), std::nullopt);
}

TEST_F(DownloadTest, ReportsTenMillionBytesInAboutFiftyEvents) {
  // Ten pieces of 1,000,000 bytes, 10,000,000 in all, so that 1 % is 100,000 bytes.
  const FakeInstaller installer = test_support::large_windows_installer(1'000'000, 10);
  fixture.server.serve_installer(kInstallerPath, installer);
  offer(installer, installer.size());
  auto result = run();
  ASSERT_TRUE(result.ok()) << result.error();
  // The transport chooses the piece size, not this test. The exact count holds as long as its
  // pieces stay below 1 %, since a larger one could jump over a step of 2 %.
  const auto downloading = downloading_payloads();
  // 0 bytes, the first piece, every 2 % up to 98 %, and 100 %.
  ASSERT_EQ(downloading.size(), 52u);
  EXPECT_EQ(downloading[0], write_update_install_progress(downloading_progress(0, 10'000'000)));
  // Shows that the first piece is reported although its percent equals that of the event before
  // it.
  EXPECT_NE(downloading[1].find(R"("percent":0,)"), std::string::npos) << downloading[1];
  EXPECT_NE(downloading[2].find(R"("percent":2,)"), std::string::npos) << downloading[2];
  EXPECT_EQ(downloading.back(),
            write_update_install_progress(downloading_progress(10'000'000, 10'000'000)));
}

TEST_F(DownloadTest, FailuresEmitTheDownloadErrorAndKeepOnlyWhatTheyShould) {
  struct Case {
    std::string name;
    // Sets up the server and the manifest for one case; it gets the test itself because the table
    // is built before the loop runs.
    std::function<void(DownloadTest&)> arrange;
    std::string error; // empty: the transport's own, not checked
    // After the failure: whether a partial file is left, and whether the folder exists.
    bool partial_left;
    bool folder_made;
  };
  // Passes every check, so each case that uses it fails for the one thing it changes.
  const FakeInstaller good = windows_installer(4096);
  // Serves an answer as given, for cases that need odd headers, no body or a cut connection.
  const auto serve = [](DownloadTest& t, FakeHttpAnswer answer) {
    t.fixture.server.http().on("GET", kInstallerPath, std::move(answer));
  };
  const std::vector<Case> cases = {
      {"Content-Length disagrees with the manifest",
       [&](DownloadTest& t) {
         // The server declares 1000 bytes and the manifest says 1001, so begin() refuses before it
         // creates a file.
         t.fixture.server.serve_installer(kInstallerPath, windows_installer(1000));
         t.offer(windows_installer(1000), 1001);
       },
       "Tamanho do instalador diverge do manifesto: esperado 1001 bytes, recebido 1000 bytes.",
       false, true},
      {"Content-Length over the limit, no body",
       [&](DownloadTest& t) {
         // One byte above the limit of 262,144,000. The header alone is enough for the refusal.
         serve(t, FakeHttpAnswer{.headers = {{"Content-Length", "262144001"}}});
         t.offer(good, std::nullopt);
       },
       "O instalador excede o limite de 250 MB.", false, true},
      {"empty body",
       [&](DownloadTest& t) {
         serve(t, FakeHttpAnswer{});
         t.offer(good, std::nullopt);
       },
       "O servidor retornou um instalador vazio.", false, true},
      {"empty chunked body, sizeBytes present",
       [&](DownloadTest& t) {
         // 0 bytes also differ from the 4096 expected; the text shows that the check for an empty
         // body comes first.
         serve(t, FakeHttpAnswer{.chunk_size = 1024});
         t.offer(good, 4096);
       },
       "O servidor retornou um instalador vazio.", false, true},
      {"shorter than sizeBytes, no Content-Length",
       [&](DownloadTest& t) {
         // Sent in chunks, so there is no declared length to compare and the missing 1000 bytes
         // show only in finish().
         t.fixture.server.serve_installer(kInstallerPath, windows_installer(4000), 1000);
         t.offer(windows_installer(4000), 5000);
       },
       "Download incompleto: esperado 5000 bytes, recebido 4000 bytes.", false, true},
      {"one byte",
       [&](DownloadTest& t) {
         // The manifest carries the right digest of this one byte, which leaves the check of the
         // first two bytes as the only one to fail.
         serve(t, FakeHttpAnswer{.body = "M"});
         t.offer(FakeInstaller{"M"}, std::nullopt);
       },
       "O arquivo baixado não é um instalador executável válido.", false, true},
      {"a ZIP archive",
       [&](DownloadTest& t) {
         // Size and digest are both right for the archive; only its first bytes, "PK" instead of
         // "MZ", give it away.
         const FakeInstaller zip{std::string("PK\x03\x04", 4) + std::string(500, 'z')};
         serve(t, FakeHttpAnswer{.body = zip.piece});
         t.offer(zip, zip.size());
       },
       "O arquivo baixado não é um instalador executável válido.", false, true},
      {"wrong digest",
       [&](DownloadTest& t) {
         // Size and first bytes are right, so the run gets as far as the digest, the last check.
         t.fixture.server.serve_installer(kInstallerPath, good);
         t.offer(good, good.size(), std::string(64, 'a'));
       },
       "A verificação SHA-256 do instalador falhou. Atualização cancelada.", false, true},
      {"connection cut mid-body",
       [&](DownloadTest& t) {
         // The transfer fails before finish() and without passing the limit, so neither place that
         // deletes the partial file is reached. ReplacesAnOldInstallerAndRunsWithoutAWindow shows
         // that such a leftover does not hinder the next download.
         serve(t, FakeHttpAnswer{.body = good.piece, .cut_after = 1000});
         t.offer(good, good.size());
       },
       "A conexão com o servidor de atualizações falhou durante o download.", true, true},
      {"not found",
       [&](DownloadTest& t) {
         // The sink is never begun for this answer, so not even the folder is made.
         serve(t, json_answer(404, "{}"));
         t.offer(good, good.size());
       },
       "O servidor respondeu HTTP 404 Not Found.", false, false},
      {"redirect to plain http",
       [&](DownloadTest& t) {
         // The redirect is refused before any body arrives, and again no folder appears.
         serve(t, test_support::redirect_answer(302, "http://127.0.0.1:9/setup.exe"));
         t.offer(good, good.size());
       },
       "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a download folder, so what is left is its own.
    fs::remove_all(fixture.download_dir());
    // The events of earlier cases stay in the fixture; this marks where the new ones begin.
    const std::size_t events_before = fixture.app.events().size();
    c.arrange(*this);

    auto result = run();
    ASSERT_FALSE(result.ok());
    if (!c.error.empty()) {
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(fs::exists(partial_path()), c.partial_left);
    EXPECT_EQ(fs::exists(fixture.download_dir()), c.folder_made);
    EXPECT_FALSE(fs::exists(final_path()));

    std::vector<std::string> all = payloads();
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(events_before));
    // "starting" and "error" are always there; a case that fails before begin() ends has nothing
    // between them.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.front(), write_update_install_progress(starting_progress()));
    // The event wraps the same text that the command returns, so window and caller learn of one
    // cause.
    EXPECT_EQ(all.back(), write_update_install_progress(download_error_progress(result.error())));
    // Anything between the two ends must belong to the download: no case may get as far as
    // "launching".
    for (std::size_t i = 1; i + 1 < all.size(); ++i)
      EXPECT_EQ(phase_of(all[i]), "downloading");
  }
  // Checked once after the loop, for all cases together.
  EXPECT_TRUE(fixture.launcher.launches().empty());
}

TEST_F(DownloadTest, ProgressWithoutATotalHasNoPercent) {
  // "12abc" is no length: the download has no total, though curl reads 12 bytes.
  const FakeInstaller installer = windows_installer(12);
  // The manifest gives no size here, so neither source can supply a total.
  fixture.server.http().on(
      "GET", kInstallerPath,
      FakeHttpAnswer{.headers = {{"Content-Length", "12abc"}}, .body = installer.piece});
  offer(installer, std::nullopt);
  auto result = run();
  ASSERT_TRUE(result.ok()) << result.error();
  const auto downloading = downloading_payloads();
  // The event of 0 bytes and the one piece that holds all 12.
  ASSERT_EQ(downloading.size(), 2u);
  EXPECT_EQ(downloading[1], write_update_install_progress(downloading_progress(12, std::nullopt)));
  EXPECT_NE(downloading[1].find(R"("totalBytes":null,"percent":null)"), std::string::npos);

  // "+12" is a length.
  fixture.server.http().on(
      "GET", kInstallerPath,
      FakeHttpAnswer{.headers = {{"Content-Length", "+12"}}, .body = installer.piece});
  // The size in the manifest now has to agree with the parsed 12, or begin() would refuse the
  // download.
  offer(installer, 12);
  auto plus = run();
  ASSERT_TRUE(plus.ok()) << plus.error();
  // Takes the last event because those of the first run are still in the list.
  EXPECT_EQ(downloading_payloads().back(),
            write_update_install_progress(downloading_progress(12, 12)));
}

TEST_F(DownloadTest, ABodyPastTheLimitIsCutAndItsPartialFileDeleted) {
  // 250 * 1,024 * 1,024, the "250 MB" that the error text names.
  EXPECT_EQ(kInstallerSizeLimit, 262'144'000u);
  // A lower limit lets a small body pass it; the text keeps naming 250 MB all the same.
  fixture.limits.installer_size_limit = 100'000;
  const FakeInstaller installer = windows_installer(300'000);
  // Chunks carry no declared length, so begin() cannot refuse and the running count in write() has
  // to.
  fixture.server.serve_installer(kInstallerPath, installer, 16'384);
  offer(installer, std::nullopt);
  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "O instalador excede o limite de 250 MB.");
  EXPECT_FALSE(fs::exists(partial_path()));
  // Only the file is removed. The folder stays for the next download.
  EXPECT_TRUE(fs::exists(fixture.download_dir()));
  EXPECT_EQ(payloads().back(),
            write_update_install_progress(download_error_progress(result.error())));
}

TEST_F(DownloadTest, NothingNewerFailsBeforeAnyEvent) {
  const FakeInstaller installer = windows_installer(4096);
  fixture.server.serve_installer(kInstallerPath, installer);
  // The same version, a pre-release that sorts before it, and an older one: none is greater than
  // kCurrentVersion, so these strings have to be looked at again when it changes.
  for (const std::string version : {"0.1.44", "0.1.44-rc.1", "0.1.43"}) {
    offer(installer, installer.size(), std::nullopt, version);
    auto result = run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Nenhuma atualização mais recente está disponível.");
  }
  // A manifest that fails its checks fails without an event too.
  fixture.server.serve_manifest(R"({"latestVersion":"0.1.45"})");
  EXPECT_FALSE(run().ok());
  EXPECT_TRUE(fixture.app.events().empty());
  // One manifest request for each of the four runs and none for the installer.
  EXPECT_EQ(fixture.server.http().requests().size(), 4u);
  EXPECT_FALSE(fs::exists(fixture.download_dir()));
}

TEST_F(DownloadTest, LaunchAnswersBecomeTheirTexts) {
  struct Case {
    long code;
    std::string error; // empty: started
  };
  // 42 stands for a start because it is above 32; the others take the failure path, with and
  // without a sentence of their own.
  const std::vector<Case> cases = {
      {42, ""},
      {5, "Não foi possível iniciar o instalador: a elevação foi negada ou cancelada na janela "
          "do Windows."},
      {1, "Não foi possível iniciar o instalador. Código do Windows: 1."},
      {2, "Não foi possível iniciar o instalador: o arquivo do instalador não foi encontrado."},
  };
  const FakeInstaller installer = windows_installer(4096);
  fixture.server.serve_installer(kInstallerPath, installer);
  // One offer serves all the cases: each run downloads the file again and replaces the one left by
  // the case before.
  offer(installer, installer.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    fixture.launcher.answer(c.code);
    auto result = run();
    // Read after the run, so the last event belongs to this case even though the list keeps
    // growing.
    const std::string last = payloads().back();
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(last,
                write_update_install_progress(awaiting_restart_progress(final_path().string())));
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(last, write_update_install_progress(
                          launch_error_progress(c.error, final_path().string())));
      // The event puts a lead of its own before the text, while the returned error above goes
      // without it.
      EXPECT_NE(last.find(R"("message":"Falha ao abrir o instalador: Não foi possível iniciar)"),
                std::string::npos);
    }
    // The verified installer stays where it was started from, whatever the launch answered.
    EXPECT_TRUE(fs::exists(final_path()));
    // The event before the last, so "launching" goes out even when the start then fails.
    EXPECT_EQ(phase_of(payloads()[payloads().size() - 2]), "launching");
  }
}

// On Linux the Windows installer cannot run: the verified file is kept, nothing is started, and
// neither the events nor the answer speak of an installer that opened.
TEST_F(DownloadTest, OnLinuxTheVerifiedInstallerIsKeptAndNoStartIsReported) {
  const FakeInstaller installer = windows_installer(4096);
  fixture.server.serve_installer(kInstallerPath, installer);
  offer(installer, installer.size());
  // Done by hand because run() would use the fixture's own context and its fake launcher.
  fixture.configure(true, fixture.server.manifest_url());
  platform::LinuxInstallerLauncher linux_launcher;
  Context context = fixture.context();
  // The fixture's context with nothing but the launcher exchanged, so the download itself runs as
  // in the other tests.
  const Context on_linux{.settings = context.settings,
                         .clock = context.clock,
                         .http = context.http,
                         .launcher = linux_launcher,
                         .builtin_manifest_url = context.builtin_manifest_url,
                         .limits = context.limits};

  auto result = download_and_launch_update(on_linux, &fixture.app);
  ASSERT_FALSE(result.ok());
  // Names the folder, not the file; the file's path travels in the event's installerPath.
  const std::string text = "A atualização foi baixada e verificada, mas a instalação não está "
                           "disponível neste sistema. O instalador está na pasta " +
                           fixture.download_dir().string() + ".";
  EXPECT_EQ(result.error(), text);
  // Unlike a failed check, this failure must not delete anything: the message sends the user to
  // this file.
  EXPECT_TRUE(test_support::read_file(final_path()) == installer.bytes());
  EXPECT_FALSE(fs::exists(partial_path()));

  const auto seen = phases();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), "starting");
  // Rules out "launching" and "awaiting-restart", the two phases that would claim a start.
  for (const auto& phase : seen)
    EXPECT_TRUE(phase == "starting" || phase == "downloading" || phase == "error") << phase;
  EXPECT_EQ(payloads().back(), write_update_install_progress(
                                   install_unavailable_progress(text, final_path().string())));
  EXPECT_NE(payloads().back().find(R"("phase":"error","message":"A atualização foi baixada)"),
            std::string::npos);
  // The window must not announce a restart when nothing was started.
  EXPECT_NE(payloads().back().find(R"("restartSoon":false)"), std::string::npos);
}

TEST_F(DownloadTest, ReplacesAnOldInstallerAndRunsWithoutAWindow) {
  const FakeInstaller installer = windows_installer(4096);
  fixture.server.serve_installer(kInstallerPath, installer);
  offer(installer, installer.size());
  fs::create_directories(fixture.download_dir());
  test_support::write_file(final_path(), "MZ old installer");
  // Both names are taken beforehand, so creating the partial file and renaming it must each cope
  // with an existing file.
  test_support::write_file(partial_path(), "left by a cut download");

  fixture.configure(true, fixture.server.manifest_url());
  // Without a sink the events are dropped, and the update has to go through all the same.
  auto result = download_and_launch_update(fixture.context(), nullptr);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(test_support::read_file(final_path()) == installer.bytes());
  EXPECT_FALSE(fs::exists(partial_path()));
  EXPECT_TRUE(fixture.app.events().empty());

  // Updates switched off do not stop an update the user asked for.
  fixture.configure(false, fixture.server.manifest_url());
  // Also the second update in a row: the installer left by the first is in place and must not get
  // in the way.
  EXPECT_TRUE(download_and_launch_update(fixture.context(), nullptr).ok());
}

TEST_F(DownloadTest, FollowsAnHttpsRedirectToTheInstaller) {
  const FakeInstaller installer = windows_installer(4096);
  // This name does not end in ".exe"; had it been taken from the redirect's target, the file would
  // carry the default name.
  fixture.server.serve_installer("/cdn/build-77.bin", installer);
  fixture.server.http().on(
      "GET", kInstallerPath,
      test_support::redirect_answer(302, fixture.server.url("/cdn/build-77.bin")));
  offer(installer, installer.size());
  auto result = run();
  ASSERT_TRUE(result.ok()) << result.error();
  // The name comes from the address in the manifest.
  EXPECT_EQ(result->installerPath, final_path().string());
}

// Tests of a download folder or partial file that is not as it should be. The offer is good in
// each of them, so a refusal can only come from what the test did to the folder.
class DownloadFolderTest : public DownloadTest {
protected:
  // Makes the parent only; each test creates the last folder itself, as a link, with another owner
  // or with a wide mode.
  void SetUp() override {
    const FakeInstaller installer = windows_installer(4096);
    fixture.server.serve_installer(kInstallerPath, installer);
    offer(installer, installer.size());
    fs::create_directories(fixture.download_dir().parent_path());
  }

  // The refusal's text.
  std::string expect_refused(const std::string& error_start) {
    // Runs the command and checks what all refusals share: the storage kind, the error event with
    // the same text, and no launch. The error's start is the caller's to give; an empty one
    // accepts any text.
    auto result = run();
    if (result.ok()) {
      // An ASSERT would not compile here, as it returns nothing from a function that answers a
      // string.
      ADD_FAILURE() << "not refused";
      return "";
    }
    EXPECT_TRUE(result.error().starts_with(error_start)) << result.error();
    // The kind set by the folder code has to survive the way through download_and_launch_update.
    EXPECT_EQ(result.error_kind(), ErrorKind::storage);
    EXPECT_EQ(payloads().back(),
              write_update_install_progress(download_error_progress(result.error())));
    EXPECT_TRUE(fixture.launcher.launches().empty());
    return result.error();
  }

  // A folder apart from the download folder, for the links to point at; what happens in it shows
  // whether a link was followed.
  test_support::TempDir elsewhere;
};

TEST_F(DownloadFolderTest, ALinkPlantedAtTheFolderIsRefused) {
  fs::create_directory_symlink(elsewhere.path(), fixture.download_dir());
  // An error about the folder begins with its path, followed by the system's words.
  EXPECT_EQ(expect_refused(fixture.download_dir().string() + ": "),
            fixture.download_dir().string() +
                ": Link simbólico recusado: Too many levels of symbolic links");
  // Nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(DownloadFolderTest, ALinkPlantedAtThePartialNameIsRefused) {
  fs::create_directories(fixture.download_dir());
  const fs::path target = elsewhere.path() / "victim";
  test_support::write_file(target, "keep me");
  fs::create_symlink(target, partial_path());
  // Here the text has no path before it, unlike the refusal of the folder itself.
  EXPECT_EQ(expect_refused(""), "Link simbólico recusado: Too many levels of symbolic links");
  // Had the link been followed, creating the partial file would have emptied or overwritten this
  // one.
  EXPECT_EQ(test_support::read_file(target), "keep me");
  EXPECT_FALSE(fs::exists(final_path()));
}

TEST_F(DownloadFolderTest, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "only root can give a folder to another user";
  fs::create_directories(fixture.download_dir());
  // The mode is left as created, so only the owner can be the reason for the refusal.
  ASSERT_EQ(::chown(fixture.download_dir().c_str(), 65534, 65534), 0);
  expect_refused(fixture.download_dir().string() + ": ");
}

TEST_F(DownloadFolderTest, AFolderOfOursThatIsTooOpenIsTightened) {
  fs::create_directories(fixture.download_dir());
  // Open to everyone, 0777. As the folder belongs to the running user, it is corrected to 0700 and
  // used instead of refused.
  fs::permissions(fixture.download_dir(), fs::perms::all);
  auto result = run();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(test_support::mode_of(fixture.download_dir()), 0700u);
}

TEST(DownloadFolderLookup, UsesTheCacheFolderOfTheUser) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::optional<fs::path> folder;
  };
  // A relative or empty XDG_CACHE_HOME counts as unset and gives way to HOME. Without a usable
  // HOME there is no folder at all: TMPDIR is not a substitute, and begin() fails with ENOENT.
  const std::vector<Case> cases = {
      {{{"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}, fs::path("/c/Kalvo/KalvoUpdate")},
      {{{"XDG_CACHE_HOME", "relative"}, {"HOME", "/h"}}, fs::path("/h/.cache/Kalvo/KalvoUpdate")},
      {{{"XDG_CACHE_HOME", ""}, {"HOME", "/h"}}, fs::path("/h/.cache/Kalvo/KalvoUpdate")},
      {{{"HOME", ""}}, std::nullopt},
      {{{"TMPDIR", "/tmp"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The lookup reads these variables only, so the environment of the test run has no influence.
    test_support::MapEnvironment environment(c.variables);
    EXPECT_EQ(resolve_update_download_dir(environment), c.folder);
  }
}

} // namespace
} // namespace kalvo::update
