// Reading and writing a large "config.json": 200 accounts and 2,000 rules, about 2.7 MB.
// Our text reader goes straight into the records; the comparison parses the same bytes into a
// general DOM, which is the least any reader has to do. The verdict comes first: pairs of the
// two reads, alternating which goes first, the goal a median rate ratio of at least 1.0 (the
// records read at least as fast as the DOM parse). The detailed figures of each step follow.
//   ./build-bench/bench/bench_records [pairs=15] [Google Benchmark flags]

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "paired.h"
#include "records/config_records.h"

#include <cstdlib>

#ifdef KALVO_BENCH_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace {

using namespace kalvo::records;

// Every value derives from the loop indices or is a literal, so two calls build equal
// configurations. BM_WriteAppConfigPretty relies on this: it serialises its own copy but takes the
// byte count from config_text().
AppConfig large_config() {
  AppConfig config;
  for (int a = 0; a < 200; ++a) {
    MailAccount account;
    // The index is zero-padded to 12 digits, so account 7 ends in 000000000007 and all ids have
    // the same length.
    account.id = fmt::format("3f2a9c1e-7b4d-4e8a-9c0f-{:012}", a);
    account.displayName = fmt::format("Conta de teste número {}", a);
    account.email = fmt::format("usuario{}@exemplo.com.br", a);
    account.enabled = true;
    account.imap = {"imap.exemplo.com.br", 993, "sslTls", account.email};
    account.smtp = {"smtp.exemplo.com.br", 465, "sslTls", account.email};
    account.auth.secretRef = "account:" + account.id + ":mail-secret";
    account.folders = {{"inbox", "Caixa de entrada", "inbox", 12},
                       {"sent", "Enviados", "sent", 0},
                       {"drafts", "Rascunhos", "drafts", 0},
                       {"archive", "Arquivo", "archive", 0},
                       {"important", "Importantes", "important", 0},
                       {"trash", "Lixeira", "trash", 0},
                       {"spam", "Spam", "spam", 3}};
    account.lastSyncAt = "2026-12-01T10:00:00+00:00";
    config.accounts.push_back(std::move(account));
  }
  for (int r = 0; r < 2000; ++r) {
    MailRule rule;
    rule.id = fmt::format("9d8e7f60-1a2b-4c3d-8e9f-{:012}", r);
    // The modulus must not exceed the number of accounts built above, or the index runs past the
    // vector. Rule 205 belongs to account 5, and each account gets ten rules.
    rule.accountId = config.accounts[static_cast<std::size_t>(r % 200)].id;
    rule.name = fmt::format("Mover boletins do remetente {}", r);
    rule.order = r;
    // The quotes inside the second value make the writer escape and the reader unescape in every
    // rule.
    rule.conditions = {{"from", "contains", fmt::format("boletim{}@loja.com", r)},
                       {"subject", "contains", "oferta \"especial\""}};
    RuleAction action;
    action.id = fmt::format("a1b2c3d4-0000-4000-8000-{:012}", r);
    action.actionType = "moveToFolder";
    action.targetFolderId = action.targetRemoteId = "Boletins";
    action.targetFolderName = "Boletins";
    rule.actions = {action};
    rule.processedCount = static_cast<std::uint64_t>(r) * 7;
    rule.lastRunAt = "2026-12-01T10:00:00.123+00:00";
    config.rules.push_back(std::move(rule));
  }
  return config;
}

// The text is built once, on the first call, and the reference stays valid until the program ends.
// main calls this before any timing, so building it is never part of a measurement.
const std::string& config_text() {
  static const std::string text = to_pretty_json(large_config());
  return text;
}

// Each iteration's result is destroyed at the end of the loop body, so the time includes freeing
// the records as well as reading them.
void BM_ReadAppConfig(benchmark::State& state) {
  const std::string& text = config_text();
  for (auto _ : state) {
    auto config = read_app_config(text);
    benchmark::DoNotOptimize(config);
  }
  // Total bytes over all iterations, from which the library derives the throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadAppConfig)->Unit(benchmark::kMillisecond);

void BM_WriteAppConfigPretty(benchmark::State& state) {
  const AppConfig config = large_config();
  // Taken before the loop, so that a first call to config_text() would not be timed.
  const std::size_t size = config_text().size();
  for (auto _ : state) {
    std::string text = to_pretty_json(config);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WriteAppConfigPretty)->Unit(benchmark::kMillisecond);

void BM_ParseValue(benchmark::State& state) {
  const std::string& text = config_text();
  for (auto _ : state) {
    auto value = json::parse_value(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValue)->Unit(benchmark::kMillisecond);

#ifdef KALVO_BENCH_NLOHMANN
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = config_text();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
#endif

} // namespace

int main(int argc, char** argv) {
  int pairs = 15;
  // atoi gives 0 for text that is not a number, so a leading benchmark flag is left in place and
  // the default of 15 pairs holds.
  if (argc > 1 && std::atoi(argv[1]) > 0) {
    pairs = std::atoi(argv[1]);
    // Drops the count while keeping the program name first: {prog, 20, --flag} becomes {prog,
    // --flag} with argc 2, as Initialize expects.
    argv[1] = argv[0];
    --argc;
    ++argv;
  }
  const std::string& text = config_text();
  fmt::print("config.json: {} bytes, 200 accounts, 2000 rules\n", text.size());
  int status = 0;
#ifdef KALVO_BENCH_NLOHMANN
  // Summing something from each result gives both parses a visible use.
  std::size_t sink = 0;
  const kalvo::bench::Pairs read = kalvo::bench::run_pairs(
      pairs, [&] { sink += read_app_config(text)->rules.size(); },
      [&] { sink += nlohmann::json::parse(text).size(); });
  // rate_ratios divides the DOM's time by the reader's, so higher is better: 30 ms against 20 ms
  // gives 1.5, which meets the goal.
  if (!kalvo::bench::report_goal("read_app_config rate / the DOM parse's",
                                 kalvo::bench::rate_ratios(read),
                                 kalvo::bench::Goal::at_least(1.0)))
    status = 2;
  // Replaces a missed goal's 2, since times of runs that produced nothing say nothing.
  if (sink == 0)
    status = 1;
#else
  (void)pairs;
  fmt::print("no DOM parser to compare with: nlohmann-json3-dev was not found when configured\n");
  status = 1;
#endif
  // Runs whatever the verdict was; the status is only returned after the detailed figures are
  // printed.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return status;
}
