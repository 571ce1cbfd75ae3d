/*
 * Saves and restores process variables for a guard, builds a merged environment for child
 * processes, and serves a separate, mutex-protected map that leaves the real environment alone.
 */
#include "tests/support/environment.h"

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace kalvo::test_support {

EnvironmentGuard::~EnvironmentGuard() {
  for (const auto& [name, value] : saved_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

// Only the first touch of a name is recorded, so after set("A", "1") and set("A", "2") the
// destructor still restores the value from before both. It must run before the change, and an
// absent variable is kept as nullopt so that it is unset again.
void EnvironmentGuard::remember(const std::string& name) {
  if (saved_.count(name))
    return;
  const char* value = std::getenv(name.c_str());
  saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
}

void EnvironmentGuard::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void EnvironmentGuard::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

std::map<std::string, std::string>
environment_with(const std::map<std::string, std::string>& changes) {
  std::map<std::string, std::string> env;
  for (char** item = environ; *item; ++item) {
    std::string_view entry(*item);
    auto equals = entry.find('=');
    if (equals != std::string_view::npos)
      env[std::string(entry.substr(0, equals))] = std::string(entry.substr(equals + 1));
  }
  // Changes go in after the copy so that they win over inherited values.
  for (const auto& [name, value] : changes) {
    if (value.empty())
      env.erase(name);
    else
      env[name] = value;
  }
  return env;
}

std::optional<std::string> MapEnvironment::get(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto found = variables_.find(name);
  if (found == variables_.end())
    return std::nullopt;
  return found->second;
}

void MapEnvironment::set(const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  variables_.insert_or_assign(name, value);
}

void MapEnvironment::unset(const std::string& name) {
  std::lock_guard lock(mutex_);
  variables_.erase(name);
}

} // namespace kalvo::test_support
