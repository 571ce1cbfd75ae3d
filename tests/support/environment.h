#pragma once

// The process environment in tests: a guard that puts the variables it touched back as they
// were, and a copy of the environment for a child process.

#include <map>
#include <optional>
#include <string>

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

} // namespace kalvo::test_support
