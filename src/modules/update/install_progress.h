#pragma once

// The event "update-install-progress": its payload, the payload of each phase, the texts of the
// download's progress, and the throttle that keeps a download to about fifty events.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "modules/notifications/event_sink.h"

namespace kalvo::update {

inline constexpr std::string_view kInstallProgressEvent = "update-install-progress";

struct UpdateInstallProgress {
  // "starting", "downloading", "launching", "awaiting-restart" or "error".
  std::string phase;
  std::string message;
  std::optional<std::uint64_t> downloadedBytes;
  std::optional<std::uint64_t> totalBytes;
  // A whole number from 0 to 100.
  std::optional<std::uint32_t> percent;
  std::optional<std::string> installerPath;
  bool restartSoon = false;
  friend bool operator==(const UpdateInstallProgress&, const UpdateInstallProgress&) = default;
};

// The compact JSON of the payload, its fields in declaration order, absent values as null.
std::string write_update_install_progress(const UpdateInstallProgress& progress);
// The member "percent": a whole number, or null when absent.
void write_percent_field(std::string& out, std::optional<std::uint32_t> percent);

// Sends the event to `app`; without a sink (no window) nothing is sent.
void emit_update_progress(notifications::EventSink* app, const UpdateInstallProgress& progress);

// The payload of each phase.
UpdateInstallProgress starting_progress();
UpdateInstallProgress downloading_progress(std::uint64_t received,
                                           std::optional<std::uint64_t> total);
UpdateInstallProgress launching_progress(const std::string& installer_path);
UpdateInstallProgress awaiting_restart_progress(const std::string& installer_path);
UpdateInstallProgress download_error_progress(std::string_view error);
UpdateInstallProgress launch_error_progress(std::string_view error,
                                            const std::string& installer_path);
// The phase "error" of a verified installer that this system cannot run: `message` as it is,
// with the installer's path, which stays where it is.
UpdateInstallProgress install_unavailable_progress(std::string_view message,
                                                   const std::string& installer_path);

// The sentence of the phase "awaiting-restart", also the message of the command's result.
inline constexpr std::string_view kAwaitingRestartMessage =
    "Instalador aberto. Confirme a janela do Windows. O Kalvo informará que a reinicialização "
    "faz parte da atualização.";

// "1023 B", "1.5 KB", "250.0 MB", "1.0 GB": one decimal, steps of 1,024.
std::string format_byte_size(std::uint64_t bytes);
// "Baixando a atualização: {} de {}." with a known total above 0, else "... {} recebidos.".
std::string describe_download_progress(std::uint64_t received, std::optional<std::uint64_t> total);
// The error's own text, behind the system's words when it is a common failure ("Não há espaço
// livre no disco: No space left on device").
std::string format_io_error(const std::error_code& error);

// Whole percent of the download, capped at 100; absent without a total above 0.
std::optional<std::uint32_t> download_percent(std::uint64_t received,
                                              std::optional<std::uint64_t> total);

// Decides which pieces of a download are reported. The first piece always is; with a total, a
// piece whose percent is 2 or more above the last report's, and the one that reaches 100; without
// one, a piece that passes a multiple of 512 KiB.
class ProgressThrottle {
public:
  explicit ProgressThrottle(std::optional<std::uint64_t> total) : total_(total) {}
  // After a piece of `piece` bytes brought the count to `received`.
  bool should_report(std::uint64_t received, std::uint64_t piece);

private:
  std::optional<std::uint64_t> total_;
  bool reported_ = false;
  std::uint32_t last_percent_ = 0;
};

} // namespace kalvo::update
