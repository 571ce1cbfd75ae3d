#pragma once

// The process environment as the code reads it, handed in by the composition root. The real one
// reads a variable afresh on every call, so a lookup always sees the environment of the moment;
// tests hand in one of their own instead of changing the process's.

#include <optional>
#include <string>
#include <string_view>

namespace kalvo::common {

class Environment {
public:
  virtual ~Environment() = default;
  // The variable's value (possibly empty), or absent when it is not set.
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The environment of this process (getenv).
class ProcessEnvironment final : public Environment {
public:
  std::optional<std::string> get(std::string_view name) const override;
};

} // namespace kalvo::common
