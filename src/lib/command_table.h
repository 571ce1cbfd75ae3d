#pragma once

// The 47 commands of the page: name, serving step and how it runs.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "lib/app_services.h"
#include "lib/command_args.h"
#include "lib/command_layer.h"
#include "modules/search/search.h"

namespace kalvo::lib {

// What a serving step may use besides its arguments.
struct CommandContext {
  std::shared_ptr<AppHandle> app;
  const AppServices& services;
  // Where the latest pages of `search_cached_messages` ended: one memory per command layer.
  search::PageMemory& search_pages;
};

// Reads the arguments, runs the body and gives the compact JSON reply, or the error text.
using ServeFn = Result<std::string> (*)(const CommandItem&, CommandContext&);

struct CommandEntry {
  std::string_view name;
  ServeFn serve;
  bool async = false;
  // For the asynchronous commands: the text before the description of a failed blocking job.
  std::string_view join_failure_prefix;
};

constexpr CommandEntry sync_command(std::string_view name, ServeFn serve) {
  return {name, serve, false, {}};
}
constexpr CommandEntry async_command(std::string_view name, ServeFn serve,
                                     std::string_view join_failure_prefix) {
  return {name, serve, true, join_failure_prefix};
}

// The 47 commands, sorted by name.
std::span<const CommandEntry> command_entries();

// The entry of `name` in a table sorted by name, or nullptr for any other name.
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name);

} // namespace kalvo::lib
