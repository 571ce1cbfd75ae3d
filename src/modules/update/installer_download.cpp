/*
 * Fetches the manifest, streams the installer it names to a partial file, verifies it and hands it
 * to the launcher. InstallerSink does the work during the transfer: begin() opens the folder and
 * the file, write() takes each piece, and finish() runs the checks and gives the file its final
 * name, so they must run in that order. download_installer turns every failure on that path into
 * one error, which download_and_launch_update reports as an event before returning it. The
 * launcher is reached only with a path that finish() answered.
 */
#include "modules/update/installer_download.h"

#include "common/text.h"
#include "common/unique_fd.h"
#include "common/unique_file.h"
#include "modules/net/crypto.h"
#include "modules/net/http.h"
#include "modules/settings/config_store.h"
#include "modules/update/download_folder.h"
#include "modules/update/install_progress.h"
#include "modules/update/update_check.h"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <utility>

namespace kalvo::update {
namespace {

// What the installer is started with; their meaning belongs to the installer.
const std::vector<std::string> kInstallerArguments = {"/P", "/UPDATE", "/R"};

// The text names 250 MB outright while the checks compare with
// context.limits.installer_size_limit, so a new limit needs a new sentence.
constexpr std::string_view kTooLarge = "O instalador excede o limite de 250 MB.";
constexpr std::string_view kDownloadFailed =
    "A conexão com o servidor de atualizações falhou durante o download.";

// Decodes once, from left to right, so "%2541" gives "%41". The result can hold any byte, "/" and
// NUL included; the caller has to replace those afterwards.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hexadecimal digits after it stays as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = common::hex_digit_value(text[i + 1]);
      const int low = common::hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // For "%20" this is 2 * 16 + 0 = 32, a space.
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own step passes the "%".
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Windows' reserved characters, and the control characters no file name should show.
bool is_replaced_in_name(char c) {
  // Where char is signed, the bytes of "ã" would be negative and count as below 0x20, and accented
  // names would turn into underscores.
  const auto byte = static_cast<unsigned char>(c);
  return common::is_windows_reserved_name_char(c) || byte < 0x20 || byte == 0x7F;
}

// Writes the body into the partial file as it arrives, feeding the digest and the progress.
class InstallerSink final : public net::HttpBodySink {
public:
  InstallerSink(const Context& context, notifications::EventSink* app,
                std::optional<std::uint64_t> size_bytes, std::string name)
      : context_(context), app_(app), size_bytes_(size_bytes), name_(std::move(name)),
        partial_name_(partial_file_name(name_)) {}

  // Every refusal in here comes before create_file, so this download has no partial file to delete
  // yet; the folder may already exist by then.
  Result<void> begin(const net::HttpResponseHead& head) override {
    const auto folder_path = resolve_update_download_dir(context_.settings.environment);
    if (!folder_path)
      return io_failure(ENOENT);
    KALVO_TRY(DownloadFolder folder, DownloadFolder::open(*folder_path));
    folder_.emplace(std::move(folder));

    // The declared length is judged before any installer file exists.
    if (auto length = head.header("Content-Length")) {
      // A length that does not parse is treated as absent: the progress then has no percent, and
      // the counts in write() and finish() still apply.
      if (auto declared = parse_content_length(*length)) {
        if (*declared > context_.limits.installer_size_limit)
          return fail(std::string(kTooLarge));
        if (size_bytes_ && *size_bytes_ != *declared)
          return fail(fmt::format(
              "Tamanho do instalador diverge do manifesto: esperado {} bytes, recebido {} bytes.",
              *size_bytes_, *declared));
        // Only the header sets the total. With a size in the manifest but no Content-Length, the
        // events still carry no total.
        total_ = declared;
      }
    }
    KALVO_TRY(file_, folder_->create_file(partial_name_));
    // Needs total_, so it can only be made here; write() dereferences it and relies on begin()
    // having succeeded.
    throttle_.emplace(total_);
    // This event of 0 bytes bypasses the throttle, whose own first report is still the first
    // piece.
    emit_update_progress(app_, downloading_progress(0, total_));
    return {};
  }

  // The limit is checked after writing, so the file can pass it by at most one piece before it is
  // deleted.
  Result<void> write(std::string_view piece) override {
    KALVO_CHECK(common::write_all(file_.get(), piece));
    received_ += piece.size();
    // Catches a body that declared no length. With a limit of 100,000 and pieces of 16,384, the
    // sixth brings 98,304 and the seventh, at 114,688, ends the download.
    if (received_ > context_.limits.installer_size_limit) {
      file_.reset();
      discard_partial();
      return fail(std::string(kTooLarge));
    }
    digest_.update(piece);
    // Pieces may be of any size, even one byte, so the first two bytes are gathered across calls.
    for (std::size_t i = 0; head_.size() < 2 && i < piece.size(); ++i)
      head_ += piece[i];
    if (throttle_->should_report(received_, piece.size()))
      emit_update_progress(app_, downloading_progress(received_, total_));
    return {};
  }

  // finish() uses both the folder and the open file, so it may only be called when this is true.
  bool begun() const { return folder_.has_value() && file_.get() >= 0; }

  // The file on disk, then the checks; each failed check deletes the partial file. Answers the
  // installer's path once it carries its final name, mode 0700.
  Result<std::string> finish(std::string_view expected_digest) {
    // The data is flushed before the rename, so that the final name does not outlive a crash with
    // contents that never reached the disk.
    if (::fsync(file_.get()) != 0)
      return io_failure(errno);
    // A close can be the first call to report a failed write, so its answer is checked too.
    if (file_.reset() != 0)
      return io_failure(errno);

    // Comes before the size check: an empty body with 4096 bytes expected is called empty, not
    // incomplete.
    if (received_ == 0)
      return refuse("O servidor retornou um instalador vazio.");
    if (size_bytes_ && *size_bytes_ != received_)
      return refuse(fmt::format("Download incompleto: esperado {} bytes, recebido {} bytes.",
                                *size_bytes_, received_));
    // "MZ" opens every Windows executable. A body of one byte fails here as well, since head_ then
    // holds one character.
    if (head_ != "MZ")
      return refuse("O arquivo baixado não é um instalador executável válido.");
    // The comparison is exact and the computed digest is lower case, so expected_digest must come
    // normalized.
    if (net::hex_lower(digest_.finish()) != expected_digest)
      return refuse("A verificação SHA-256 do instalador falhou. Atualização cancelada.");

    // The final name is given only after all checks have passed; a refused download never appears
    // under it.
    KALVO_CHECK(folder_->rename_file(partial_name_, name_));
    KALVO_CHECK(folder_->make_executable(name_));
    return (folder_->path() / name_).string();
  }

private:
  Error refuse(std::string text) {
    discard_partial();
    return fail(std::move(text));
  }

  // The partial file is gone or was never ours to keep; a failure to delete it changes nothing
  // about the error reported.
  void discard_partial() { [[maybe_unused]] auto removed = folder_->remove_file(partial_name_); }

  const Context& context_;
  notifications::EventSink* app_;
  // The manifest's size, absent when it gives none. It is compared with the declared length in
  // begin() and the counted bytes in finish().
  const std::optional<std::uint64_t> size_bytes_;
  const std::string name_;
  // Built from name_, so it has to stay declared after it: members are initialized in declaration
  // order.
  const std::string partial_name_;

  std::optional<DownloadFolder> folder_;
  common::UniqueFd file_;
  std::optional<std::uint64_t> total_;
  std::optional<ProgressThrottle> throttle_;
  std::uint64_t received_ = 0;
  net::Sha256 digest_;
  std::string head_;
};

// Steps from the installer's address to its final path; every failure here is a download
// failure.
Result<std::string> download_installer(const Context& context, notifications::EventSink* app,
                                       const records::UpdateManifest& manifest) {
  // The address and the digest are checked first, so a bad manifest costs no installer request and
  // creates no folder.
  KALVO_CHECK(validate_update_url(manifest.downloadUrl, "instalador"));
  KALVO_TRY(const std::string expected_digest, normalize_sha256_hex(manifest.sha256));

  InstallerSink sink(context, app, manifest.sizeBytes, installer_file_name(manifest.downloadUrl));
  net::HttpRequest request = net::http_get(common::trimmed(manifest.downloadUrl));
  request.time_limit = context.limits.download_time_limit;
  request.max_redirects = kMaxUpdateRedirects;
  request.body_sink = &sink;
  KALVO_TRY(const net::HttpResponse response,
            send_update_request(context, request, kDownloadFailed));
  // Must precede the begun() check, or an HTTP 404 would be reported as an input/output error.
  if (!response.is_success())
    return net::http_status_failure(response);
  if (!sink.begun())
    return io_failure(EIO);
  return sink.finish(expected_digest);
}

} // namespace

std::string installer_file_name(std::string_view download_url) {
  auto url = net::parse_url(common::trim(download_url));
  if (!url)
    return std::string(kDefaultInstallerName);
  const std::string_view path = url->path;
  const std::size_t slash = path.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (common::is_blank(segment))
    return std::string(kDefaultInstallerName);

  // Decoding follows the cut at the last "/", so an encoded slash cannot split the name:
  // "..%2F..%2Fevil.exe" becomes ".._.._evil.exe".
  std::string name = percent_decode(segment);
  if (!common::is_valid_utf8(name))
    name = std::string(segment);
  for (char& c : name) {
    if (is_replaced_in_name(c))
      c = '_';
  }
  // Tested on the decoded name, so "%2Eexe" passes as ".exe".
  if (!common::ascii_lowercase(name).ends_with(".exe"))
    return std::string(kDefaultInstallerName);
  return name;
}

std::string partial_file_name(std::string_view installer_name) {
  const std::size_t point = installer_name.rfind('.');
  // Without the test for 0, ".exe" would lose its whole name and become ".part".
  if (point == std::string_view::npos || point == 0)
    return std::string(installer_name) + ".part";
  return std::string(installer_name.substr(0, point)) + ".part";
}

std::optional<std::uint64_t> parse_content_length(std::string_view header) {
  // std::from_chars takes no "+", so one is removed here; a second one, as in "++1", fails the
  // digit test below.
  if (header.starts_with('+'))
    header.remove_prefix(1);
  if (header.empty() || header.front() < '0' || header.front() > '9')
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(header.data(), header.data() + header.size(), value);
  // A number beyond 64 bits gives an error, while "12abc" converts 12 and stops at the "a"; both
  // count as no length.
  if (error != std::errc() || end != header.data() + header.size())
    return std::nullopt;
  return value;
}

std::string describe_launch_failure(long code) {
  std::string_view reason;
  switch (code) {
  case 0:
    reason = "o Windows não conseguiu reservar memória para abrir o instalador";
    break;
  case 2:
    reason = "o arquivo do instalador não foi encontrado";
    break;
  case 3:
    reason = "o caminho do instalador não foi encontrado";
    break;
  case 5:
    reason = "a elevação foi negada ou cancelada na janela do Windows";
    break;
  case 8:
    reason = "não havia memória suficiente para iniciar o instalador";
    break;
  case 26:
    reason = "não foi possível compartilhar o arquivo do instalador";
    break;
  case 27:
    reason = "a associação do arquivo .exe está incompleta no Windows";
    break;
  case 28:
    reason = "o tempo de resposta do DDE foi excedido ao abrir o instalador";
    break;
  case 29:
    reason = "a transação DDE falhou ao abrir o instalador";
    break;
  case 30:
    reason = "o processamento DDE continua ocupado ao abrir o instalador";
    break;
  case 31:
    reason = "não existe associação do Windows para executar o instalador";
    break;
  default:
    // Only codes without a sentence of their own show their number.
    return fmt::format("Não foi possível iniciar o instalador. Código do Windows: {}.", code);
  }
  return fmt::format("Não foi possível iniciar o instalador: {}.", reason);
}

std::string describe_install_unavailable(std::string_view folder) {
  return fmt::format("A atualização foi baixada e verificada, mas a instalação não está "
                     "disponível neste sistema. O instalador está na pasta {}.",
                     folder);
}

Result<records::UpdateLaunchResult> download_and_launch_update(const Context& context,
                                                               notifications::EventSink* app) {
  KALVO_TRY(const records::AppConfig config, settings::load_app_config(context.settings));
  KALVO_TRY(const records::UpdateManifest manifest,
            fetch_update_manifest(context, update_manifest_url(context, config)));
  // An equal version is refused like an older one. This stands before the first event, so such a
  // failure leaves the window untouched.
  if (compare_versions(manifest.latestVersion, kCurrentVersion) != VersionOrder::greater)
    return fail("Nenhuma atualização mais recente está disponível.");
  emit_update_progress(app, starting_progress());

  auto downloaded = download_installer(context, app, manifest);
  if (!downloaded) {
    emit_update_progress(app, download_error_progress(downloaded.error()));
    // Passes on the original error, so its kind survives along with its text.
    return downloaded.take_error();
  }
  const std::string installer_path = std::move(downloaded).value();

  // Asked only after the download, so the verified file is on disk and the message can name its
  // folder.
  if (!context.launcher.can_launch()) {
    std::string error =
        describe_install_unavailable(std::filesystem::path(installer_path).parent_path().string());
    emit_update_progress(app, install_unavailable_progress(error, installer_path));
    return fail(std::move(error));
  }
  emit_update_progress(app, launching_progress(installer_path));
  const long code = context.launcher.launch_elevated(installer_path, kInstallerArguments);
  // Answers of 33 and above count as started.
  if (code <= 32) {
    std::string error = describe_launch_failure(code);
    emit_update_progress(app, launch_error_progress(error, installer_path));
    return fail(std::move(error));
  }
  emit_update_progress(app, awaiting_restart_progress(installer_path));
  return records::UpdateLaunchResult{.installerPath = installer_path,
                                     .restartExpected = true,
                                     .message = std::string(kAwaitingRestartMessage)};
}

} // namespace kalvo::update
