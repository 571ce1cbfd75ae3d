/*
 * Pins down the texts, JSON payloads and reporting rhythm of the progress event, without network
 * or disk. The expected sentences and JSON are written out in full, so a changed word, field order
 * or null fails here before it reaches a listener. The throttle is stateful, so its tests go
 * through reported_counts, which plays a whole download piece by piece and collects the counts
 * that would have been sent.
 */
#include "modules/update/install_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <string>
#include <system_error>
#include <vector>

namespace kalvo::update {
namespace {

TEST(FormatByteSize, WritesOneDecimalInStepsOf1024) {
  struct Case {
    std::uint64_t bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1'048'575, "1024.0 KB"},
      {1'048'576, "1.0 MB"},
      {262'144'000, "250.0 MB"},
      {1'073'741'823, "1024.0 MB"},
      {1'073'741'824, "1.0 GB"},
      {5'905'580'032, "5.5 GB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_byte_size(c.bytes), c.text) << c.bytes;
}

TEST(DescribeDownloadProgress, NamesTheTotalOnlyWhenKnown) {
  EXPECT_EQ(describe_download_progress(1536, 262'144'000),
            "Baixando a atualização: 1.5 KB de 250.0 MB.");
  // 4000 / 1024 is 3.906, hence 3.9.
  EXPECT_EQ(describe_download_progress(4000, std::nullopt),
            "Baixando a atualização: 3.9 KB recebidos.");
  // A total of 0 gets the sentence without a total, so the text never reads "10 B de 0 B".
  EXPECT_EQ(describe_download_progress(10, 0), "Baixando a atualização: 10 B recebidos.");
}

TEST(FormatIoError, PutsTheSystemsWordsBeforeACommonFailure) {
  struct Case {
    std::string name;
    std::error_code error;
    std::string text;
  };
  // The translated words must appear for errno values of both the system and the generic category.
  // The last case comes from a category whose numbers are not errno values, so matching on the
  // number alone would be wrong.
  const std::vector<Case> cases = {
      {"disk full",
       {ENOSPC, std::system_category()},
       "Não há espaço livre no disco: No space left on device"},
      {"quota",
       {EDQUOT, std::system_category()},
       "Não há espaço livre no disco: Disk quota exceeded"},
      {"read-only",
       {EROFS, std::generic_category()},
       "O armazenamento está somente para leitura: Read-only file system"},
      {"a planted link",
       {ELOOP, std::system_category()},
       "Link simbólico recusado: Too many levels of symbolic links"},
      {"any other errno keeps its own text", {EACCES, std::system_category()}, "Permission denied"},
      {"another category keeps its own text", std::make_error_code(std::future_errc::no_state),
       std::make_error_code(std::future_errc::no_state).message()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_io_error(c.error), c.text) << c.name;
}

TEST(UpdateInstallProgress, WritesEveryFieldInOrderWithNulls) {
  struct Case {
    std::string name;
    UpdateInstallProgress progress;
    std::string json;
  };
  // The quotes in the name make the "launching" case prove that strings are escaped in the JSON.
  const std::string path = "/home/ana/.cache/Kalvo/KalvoUpdate/Kalvo \"novo\".exe";
  // In the case with a total, 5,000,000 / 1,048,576 is 4.77 and 10,000,000 / 1,048,576 is 9.54,
  // shown as 4.8 MB and 9.5 MB; the byte fields keep the exact numbers.
  const std::vector<Case> cases = {
      {"starting", starting_progress(),
       R"({"phase":"starting","message":"Preparando a atualização do aplicativo.",)"
       R"("downloadedBytes":0,"totalBytes":null,"percent":0,"installerPath":null,)"
       R"("restartSoon":false})"},
      {"downloading with a total", downloading_progress(5'000'000, 10'000'000),
       R"({"phase":"downloading","message":"Baixando a atualização: 4.8 MB de 9.5 MB.",)"
       R"("downloadedBytes":5000000,"totalBytes":10000000,"percent":50,"installerPath":null,)"
       R"("restartSoon":false})"},
      {"downloading without one", downloading_progress(2048, std::nullopt),
       R"({"phase":"downloading","message":"Baixando a atualização: 2.0 KB recebidos.",)"
       R"("downloadedBytes":2048,"totalBytes":null,"percent":null,"installerPath":null,)"
       R"("restartSoon":false})"},
      {"launching", launching_progress(path),
       R"({"phase":"launching","message":"Download concluído. Abrindo o instalador do Windows.",)"
       R"("downloadedBytes":null,"totalBytes":null,"percent":100,)"
       R"("installerPath":"/home/ana/.cache/Kalvo/KalvoUpdate/Kalvo \"novo\".exe",)"
       R"("restartSoon":false})"},
      {"awaiting restart", awaiting_restart_progress("/i.exe"),
       R"({"phase":"awaiting-restart","message":"Instalador aberto. Confirme a janela do )"
       R"(Windows. O Kalvo informará que a reinicialização faz parte da atualização.",)"
       R"("downloadedBytes":null,"totalBytes":null,"percent":100,"installerPath":"/i.exe",)"
       R"("restartSoon":true})"},
      {"download failure", download_error_progress("O servidor retornou um instalador vazio."),
       R"({"phase":"error","message":"Não foi possível baixar a atualização: O servidor )"
       R"(retornou um instalador vazio.","downloadedBytes":null,"totalBytes":null,)"
       R"("percent":null,"installerPath":null,"restartSoon":false})"},
      {"launch failure", launch_error_progress("x", "/i.exe"),
       R"({"phase":"error","message":"Falha ao abrir o instalador: x","downloadedBytes":null,)"
       R"("totalBytes":null,"percent":100,"installerPath":"/i.exe","restartSoon":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_update_install_progress(c.progress), c.json);
  }
}

// The received counts that a download of `total` bytes in `piece`-byte pieces reports.
std::vector<std::uint64_t> reported_counts(std::uint64_t size, std::uint64_t piece,
                                           std::optional<std::uint64_t> total) {
  ProgressThrottle throttle(total);
  std::vector<std::uint64_t> reported;
  for (std::uint64_t received = 0; received < size;) {
    // The last piece is whatever remains: 10,000,000 bytes make 152 pieces of 65,536 and one of
    // 38,528.
    const std::uint64_t n = std::min(piece, size - received);
    received += n;
    if (throttle.should_report(received, n))
      reported.push_back(received);
  }
  return reported;
}

TEST(ProgressThrottle, ReportsEveryTwoPercentAndTheEnd) {
  constexpr std::uint64_t kTotal = 10'000'000;
  constexpr std::uint64_t kPiece = 65'536;
  const auto reported = reported_counts(kTotal, kPiece, kTotal);
  // The first piece (0 %), then 2, 4, ... 98 and 100 %: 51 reports.
  ASSERT_EQ(reported.size(), 51u);
  // The first piece is only 0.66 %, a whole percent of 0, and is reported because it is the first.
  EXPECT_EQ(reported[0], kPiece);
  // Three pieces are 196,608 bytes, 1.97 % and so a whole percent of 1; the fourth makes it 2.
  EXPECT_EQ(reported[1], 4 * kPiece); // 2.6 %
  EXPECT_EQ(reported[2], 7 * kPiece); // 4.6 %
  EXPECT_EQ(reported.back(), kTotal);
  for (std::size_t i = 1; i < reported.size(); ++i) {
    SCOPED_TRACE(i);
    // A piece is less than 1 % of the total, so no whole percent is skipped and report i falls
    // exactly on 2 * i.
    EXPECT_EQ(*download_percent(reported[i], kTotal), std::min<std::uint64_t>(2 * i, 100));
    // The piece before each report was still short of it.
    EXPECT_LT(*download_percent(reported[i] - kPiece, kTotal), 2 * i);
  }
}

TEST(ProgressThrottle, WithoutATotalReportsEachHalfMebibyte) {
  struct Case {
    std::string name;
    std::uint64_t size;
    std::uint64_t piece;
    std::optional<std::uint64_t> total;
    std::vector<std::uint64_t> reported;
  };
  // Reaching a multiple of 524,288 counts as passing it: the eighth 64 KiB piece lands on it
  // exactly. Pieces of 100,000 first pass it at 600,000 and pass 1,048,576 at 1,100,000.
  const std::vector<Case> cases = {
      {"2 MiB in 64 KiB pieces",
       2 * 1024 * 1024,
       65'536,
       std::nullopt,
       {65'536, 524'288, 1'048'576, 1'572'864, 2'097'152}},
      {"a total of 0 counts as none", 1'100'000, 100'000, 0, {100'000, 600'000, 1'100'000}},
      {"a small body", 4000, 65'536, std::nullopt, {4000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reported_counts(c.size, c.piece, c.total), c.reported);
  }
  EXPECT_EQ(download_percent(10, std::nullopt), std::nullopt);
  EXPECT_EQ(download_percent(10, 0), std::nullopt);
  // A body longer than its total is capped at 100.
  EXPECT_EQ(download_percent(15, 10), 100u);
  // Here received * 100 does not fit in 64 bits, and one byte is still lacking, so the answer has
  // to be 99 and neither a wrapped number nor 100.
  EXPECT_EQ(download_percent(std::uint64_t(-1) - 1, std::uint64_t(-1)), 99u);
}

} // namespace
} // namespace kalvo::update
