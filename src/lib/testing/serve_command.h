#pragma once

// For the command-layer tests: one request served without a window, and its reply.

#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "lib/command_layer.h"

namespace kalvo::lib::testing {

// The reply of a synchronous command, which comes before dispatch returns; an unknown command
// fails the test.
inline CommandReply serve_command(CommandLayer& commands, std::string_view name,
                                  std::string_view args) {
  CommandReply reply;
  const bool found =
      commands.dispatch(name, args, nullptr, [&](CommandReply r) { reply = std::move(r); });
  EXPECT_TRUE(found) << name;
  return reply;
}

} // namespace kalvo::lib::testing
