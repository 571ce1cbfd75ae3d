#pragma once

// The rules of the local Outlook Classic profile. Windows PowerShell runs the script this module
// carries (`outlook_rules.ps1`), which walks Outlook's rules through COM and prints them as an
// `OutlookRulesPreview`; the import reads that and stores nothing.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/process_runner.h"
#include "records/outlook_records.h"

namespace kalvo::rule_actions {

// Found by name over the runner's search path.
inline constexpr std::string_view kPowerShellProgram = "powershell";
// The answer when the search path holds no such program.
inline constexpr std::string_view kPowerShellMissing =
    "O Outlook Classic não pôde ser consultado: o PowerShell não está disponível neste sistema.";
// More standard output than this is not a preview the script could print.
inline constexpr std::size_t kOutlookOutputCap = 32u * 1024u * 1024u;

struct OutlookImportLimits {
  // From the start of the process to the moment it is ended.
  std::chrono::milliseconds time_limit{25000};
  // Between two checks whether it has ended; its output pipes are read meanwhile.
  std::chrono::milliseconds poll_interval{100};
};

// The PowerShell text, as it is handed over.
std::string_view outlook_rules_script();

// `script` (UTF-8) as "-EncodedCommand" takes it: UTF-16LE without a byte-order mark, then
// Base64 with the standard alphabet and "=" padding.
std::string encode_powershell_command(std::string_view script);

// The arguments after the program's name: the fixed options, then the encoded `script`.
std::vector<std::string> powershell_arguments(std::string_view script);

// Runs the script and reads its preview. A PowerShell that fails or dies is answered as a
// preview of an unavailable Outlook; the other failures are errors with their texts.
Result<records::OutlookRulesPreview>
import_outlook_classic_rules(const platform::ProcessRunner& runner,
                             const OutlookImportLimits& limits = {});

} // namespace kalvo::rule_actions
