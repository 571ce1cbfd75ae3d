#pragma once

// The process environment in tests: a guard that puts the variables it touched back as they
// were, a copy of the environment for a child process, and an environment of the test's own to
// hand to the code instead of the process's.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/environment.h"

namespace kalvo::test_support {

// Sets and unsets variables for the lifetime of the guard; its destructor restores every
// variable it touched to its value (or absence) from before.
class EnvironmentGuard {
public:
  EnvironmentGuard() = default;
  ~EnvironmentGuard();
  EnvironmentGuard(const EnvironmentGuard&) = delete;
  EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

// The current environment with `changes` applied; an empty value removes the variable.
std::map<std::string, std::string>
environment_with(const std::map<std::string, std::string>& changes);

// Variables held in a map; the process environment is never read.
class MapEnvironment final : public common::Environment {
public:
  // Exactly these variables are set.
  explicit MapEnvironment(const std::map<std::string, std::string>& variables = {})
      : variables_(variables.begin(), variables.end()) {}

  std::optional<std::string> get(std::string_view name) const override;
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> variables_;
};

} // namespace kalvo::test_support
