#include "lib/command_layer.h"

namespace kalvo::lib {

// Placeholder until the command table lands: every name is unknown.
struct CommandLayer::Impl {};

CommandLayer::CommandLayer() : impl_(std::make_unique<Impl>()) {}
CommandLayer::~CommandLayer() = default;

bool CommandLayer::dispatch(std::string_view, std::string_view, std::shared_ptr<AppHandle>,
                            ReplyFn) {
  return false;
}

} // namespace kalvo::lib
