#pragma once

// The process runner over posix_spawn.

#include <string>

#include "platform/process_runner.h"

namespace kalvo::platform {

// Finds a program in the absolute folders of `search_path` (colon-separated, as PATH; empty and
// relative entries are skipped) and spawns it directly.
class PosixProcessRunner final : public ProcessRunner {
public:
  explicit PosixProcessRunner(std::string search_path) : search_path_(std::move(search_path)) {}

  Result<std::unique_ptr<RunningProcess>> start(std::string_view program,
                                                const std::vector<std::string>& arguments,
                                                std::size_t output_cap) const override;

private:
  std::string search_path_;
};

} // namespace kalvo::platform
