/*
 * Runs the PowerShell script built into the program and turns what it prints into a preview of
 * Outlook's rules. The script is passed as an argument, in Base64 over UTF-16LE, so this code
 * writes no script file. The process is polled until it exits or the time limit passes. Its output
 * is then collected, checked for size and encoding, and parsed. A nonzero exit or a signal gives a
 * preview that carries an error text, while the other failures return as errors.
 */
#include "modules/rule_actions/outlook_import.h"

#include "common/text.h"
#include "modules/net/base64.h"

#include <fmt/format.h>

namespace kalvo::rule_actions {

namespace detail {
// Compiled in from outlook_rules.ps1.
extern const std::string_view kOutlookRulesScript;
} // namespace detail

namespace {

constexpr std::string_view kInvalidFormatText =
    "O Outlook Classic retornou dados em formato inválido.";
constexpr std::string_view kUnavailableText =
    "O Outlook Classic não está disponível ou não possui um perfil configurado.";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Low byte first. Only the lower 16 bits survive, so a code point above 0xFFFF must be split into
// surrogates before it gets here.
void append_utf16le_unit(std::string& out, char32_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>((unit >> 8) & 0xFF);
}

records::OutlookRulesPreview unavailable_preview() {
  records::OutlookRulesPreview preview;
  preview.error = std::string(kUnavailableText);
  return preview;
}

} // namespace

std::string_view outlook_rules_script() {
  return detail::kOutlookRulesScript;
}

std::string encode_powershell_command(std::string_view script) {
  std::string utf16;
  // An upper bound for valid text: a one-byte character becomes two bytes, and a four-byte one
  // stays at four.
  utf16.reserve(script.size() * 2);
  for (std::size_t pos = 0; pos < script.size();) {
    const char32_t c = common::decode_utf8(script, pos);
    if (c < 0x10000) {
      append_utf16le_unit(utf16, c);
    } else {
      // For U+1F4E8 the rest is 0xF4E8: its upper bits give 0xD83D and its lower ten give 0xDCE8.
      append_utf16le_unit(utf16, 0xD800 + ((c - 0x10000) >> 10));
      append_utf16le_unit(utf16, 0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return net::base64_encode(utf16);
}

std::vector<std::string> powershell_arguments(std::string_view script) {
  return {"-NoLogo",
          "-NoProfile",
          "-NonInteractive",
          "-ExecutionPolicy",
          "Bypass",
          "-EncodedCommand",
          encode_powershell_command(script)};
}

Result<records::OutlookRulesPreview>
import_outlook_classic_rules(const platform::ProcessRunner& runner,
                             const OutlookImportLimits& limits) {
  auto started = runner.start(kPowerShellProgram, powershell_arguments(outlook_rules_script()),
                              kOutlookOutputCap);
  if (!started) {
    // A program missing from the search path (so on every system but Windows) is said in the
    // person's words; the runner's own sentence is the C library's English.
    if (started.error_kind() == ErrorKind::not_found)
      return fail(ErrorKind::not_found, std::string(kPowerShellMissing));
    return fail(fmt::format("O Outlook Classic não pôde ser consultado: {}", started.error()));
  }
  platform::RunningProcess& process = **started;
  const auto start = std::chrono::steady_clock::now();

  platform::ProcessExit exit;
  for (;;) {
    auto ended = process.try_wait();
    if (!ended)
      return fail(fmt::format("Falha ao consultar o Outlook Classic: {}", ended.error()));
    if (*ended) {
      exit = **ended;
      break;
    }
    // Checked after try_wait, so a process already seen to have ended is never reported as timed
    // out.
    if (std::chrono::steady_clock::now() - start >= limits.time_limit) {
      process.kill_and_wait();
      return fail(ErrorKind::timed_out, "A leitura do Outlook Classic excedeu o tempo limite.");
    }
    // Waiting here also empties the pipes; a child that filled one would otherwise block and never
    // exit.
    process.drain(limits.poll_interval);
  }

  auto output = process.collect();
  if (!output)
    return fail(fmt::format("Falha ao finalizar a leitura do Outlook Classic: {}", output.error()));
  // Comes before the output checks, so even a well-formed preview is ignored when the run failed.
  if (exit.signalled || exit.code != 0)
    return unavailable_preview();
  if (output->exceeded_cap || !common::is_valid_utf8(output->standard_output))
    return fail(std::string(kInvalidFormatText));

  std::string_view text = output->standard_output;
  // Windows PowerShell can put one in front even when told not to.
  if (text.starts_with(kByteOrderMark))
    text.remove_prefix(kByteOrderMark.size());
  auto preview = records::read_outlook_rules_preview(common::trim(text));
  if (!preview)
    return fail(fmt::format("A resposta do Outlook Classic é inválida: {}", preview.error()));
  return preview;
}

} // namespace kalvo::rule_actions
