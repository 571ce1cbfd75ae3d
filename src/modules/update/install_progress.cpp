/*
 * Turns the stages of an update into progress records, writes them as JSON and sends them to the
 * event sink. One maker per stage fills an UpdateInstallProgress, and emit_update_progress
 * serialises and emits it. During the download, ProgressThrottle decides which received pieces are
 * worth a report, using the same percent calculation that the record shows. A total that is absent
 * or zero counts as unknown throughout, which leaves the percent null and the text without a
 * total.
 */
#include "modules/update/install_progress.h"

#include "common/failure_words.h"

#include "records/json/writer.h"

#include <fmt/format.h>

#include <algorithm>

namespace kalvo::update {
namespace {

constexpr std::uint64_t kUnreportedStep = 512 * 1024;

// The comma depends on the last character written, so `out` must already hold the opening brace;
// back() on an empty string is undefined. After { comes "phase": without a comma, and after a
// finished value comes ,"message":. A brace inside a text value does not mislead it, because such
// a value ends with its quote.
void write_key(std::string& out, std::string_view key) {
  out += out.back() == '{' ? "" : ",";
  records::json::write_json_escaped_string(out, key);
  out += ':';
}

void write_optional_number(std::string& out, std::string_view key,
                           std::optional<std::uint64_t> value) {
  write_key(out, key);
  out += value ? std::to_string(*value) : "null";
}

// Excluding zero also keeps download_percent from dividing by it.
bool has_total(std::optional<std::uint64_t> total) {
  return total && *total > 0;
}

} // namespace

// Appends to an object already opened in `out`. A value above 100, say 130, is written as 100, and
// an absent one as null.
void write_percent_field(std::string& out, std::optional<std::uint32_t> percent) {
  write_key(out, "percent");
  out += percent ? std::to_string(std::min<std::uint32_t>(*percent, 100)) : "null";
}

// Absent values are written as null and not left out, so the object has the same keys in every
// phase.
std::string write_update_install_progress(const UpdateInstallProgress& progress) {
  std::string out = records::json::new_reply_buffer();
  out += '{';
  write_key(out, "phase");
  records::json::write_json_escaped_string(out, progress.phase);
  write_key(out, "message");
  records::json::write_json_escaped_string(out, progress.message);
  write_optional_number(out, "downloadedBytes", progress.downloadedBytes);
  write_optional_number(out, "totalBytes", progress.totalBytes);
  write_percent_field(out, progress.percent);
  write_key(out, "installerPath");
  if (progress.installerPath)
    records::json::write_json_escaped_string(out, *progress.installerPath);
  else
    out += "null";
  write_key(out, "restartSoon");
  out += progress.restartSoon ? "true" : "false";
  out += '}';
  return out;
}

// Without a sink nothing is serialised, so callers need not check for null themselves.
void emit_update_progress(notifications::EventSink* app, const UpdateInstallProgress& progress) {
  if (app)
    app->emit_event(kInstallProgressEvent, write_update_install_progress(progress));
}

// The percent is 0 here although no total is known yet; the first downloading record may turn it
// into null if the server gives no length.
UpdateInstallProgress starting_progress() {
  return {.phase = "starting",
          .message = "Preparando a atualização do aplicativo.",
          .downloadedBytes = 0,
          .totalBytes = std::nullopt,
          .percent = 0,
          .installerPath = std::nullopt,
          .restartSoon = false};
}

// Text and percent are derived from the same two counts, so they cannot disagree within one
// record.
UpdateInstallProgress downloading_progress(std::uint64_t received,
                                           std::optional<std::uint64_t> total) {
  return {.phase = "downloading",
          .message = describe_download_progress(received, total),
          .downloadedBytes = received,
          .totalBytes = total,
          .percent = download_percent(received, total),
          .installerPath = std::nullopt,
          .restartSoon = false};
}

UpdateInstallProgress launching_progress(const std::string& installer_path) {
  return {.phase = "launching",
          .message = "Download concluído. Abrindo o instalador do Windows.",
          .downloadedBytes = std::nullopt,
          .totalBytes = std::nullopt,
          .percent = 100,
          .installerPath = installer_path,
          .restartSoon = false};
}

// The one maker here that sets restartSoon.
UpdateInstallProgress awaiting_restart_progress(const std::string& installer_path) {
  return {.phase = "awaiting-restart",
          .message = std::string(kAwaitingRestartMessage),
          .downloadedBytes = std::nullopt,
          .totalBytes = std::nullopt,
          .percent = 100,
          .installerPath = installer_path,
          .restartSoon = true};
}

// No path and no percent: the download failed, so there is no finished installer to point to.
UpdateInstallProgress download_error_progress(std::string_view error) {
  return {.phase = "error",
          .message = fmt::format("Não foi possível baixar a atualização: {}", error),
          .downloadedBytes = std::nullopt,
          .totalBytes = std::nullopt,
          .percent = std::nullopt,
          .installerPath = std::nullopt,
          .restartSoon = false};
}

// The download itself succeeded, so the percent stays at 100 and the path tells where the
// installer lies.
UpdateInstallProgress launch_error_progress(std::string_view error,
                                            const std::string& installer_path) {
  return {.phase = "error",
          .message = fmt::format("Falha ao abrir o instalador: {}", error),
          .downloadedBytes = std::nullopt,
          .totalBytes = std::nullopt,
          .percent = 100,
          .installerPath = installer_path,
          .restartSoon = false};
}

// The message is a whole sentence from the caller and gets no prefix, unlike in the other two
// error makers.
UpdateInstallProgress install_unavailable_progress(std::string_view message,
                                                   const std::string& installer_path) {
  return {.phase = "error",
          .message = std::string(message),
          .downloadedBytes = std::nullopt,
          .totalBytes = std::nullopt,
          .percent = 100,
          .installerPath = installer_path,
          .restartSoon = false};
}

// Units are steps of 1024 despite the KB and MB labels: 1536 gives "1.5 KB" and 262144000 gives
// "250.0 MB". The unit is chosen before rounding, so 1048575 still reads "1024.0 KB".
std::string format_byte_size(std::uint64_t bytes) {
  constexpr double kKiB = 1024.0;
  const auto value = static_cast<double>(bytes);
  if (bytes < 1024)
    return fmt::format("{} B", bytes);
  if (bytes < 1024 * 1024)
    return fmt::format("{:.1f} KB", value / kKiB);
  if (bytes < 1024 * 1024 * 1024)
    return fmt::format("{:.1f} MB", value / (kKiB * kKiB));
  return fmt::format("{:.1f} GB", value / (kKiB * kKiB * kKiB));
}

std::string describe_download_progress(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (has_total(total))
    return fmt::format("Baixando a atualização: {} de {}.", format_byte_size(received),
                       format_byte_size(*total));
  return fmt::format("Baixando a atualização: {} recebidos.", format_byte_size(received));
}

// Only the system and generic categories carry errno values; a number from another category would
// be looked up as an unrelated error. Without a known meaning the plain system message is
// returned.
std::string format_io_error(const std::error_code& error) {
  const bool of_errno =
      error.category() == std::system_category() || error.category() == std::generic_category();
  if (const auto failure = of_errno ? common::failure_of_errno(error.value()) : std::nullopt)
    return common::with_failure_meaning(*failure, error.message());
  return error.message();
}

std::optional<std::uint32_t> download_percent(std::uint64_t received,
                                              std::optional<std::uint64_t> total) {
  if (!has_total(total))
    return std::nullopt;
  // Also covers a server that sends more than it announced, which would otherwise give over 100.
  if (received >= *total)
    return 100;
  // 128 bits, so that no count times 100 wraps.
  __extension__ using Wide = unsigned __int128;
  // The division rounds down, so 999 of 1000 gives 99 and 100 appears only once everything has
  // arrived.
  return static_cast<std::uint32_t>(static_cast<Wide>(received) * 100 / *total);
}

// `received` is the sum including the latest piece, and `piece` is the size of that piece. The
// first call is always due, so the display changes as soon as data flows.
bool ProgressThrottle::should_report(std::uint64_t received, std::uint64_t piece) {
  bool due;
  if (!has_total(total_)) {
    // The remainder is below the piece's size exactly when this piece reached or passed a multiple
    // of 512 KiB. With pieces of 16384, 530000 leaves 5712 and is reported; the next sum, 546384,
    // leaves 22096 and is not.
    due = !reported_ || received % kUnreportedStep < piece;
  } else {
    const std::uint32_t percent = *download_percent(received, total_);
    // After a report at 10, 11 is held back and 12 is due. The test for 100 lets the end through
    // even when the last report was at 99.
    due = !reported_ || percent >= last_percent_ + 2 || percent == 100;
    // Moved only on a report, so single points held back add up until the step of 2 is reached.
    if (due)
      last_percent_ = percent;
  }
  reported_ = reported_ || due;
  return due;
}

} // namespace kalvo::update
