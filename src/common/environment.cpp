/*
 * Looks variables up with getenv, keeping an unset one apart from an empty one.
 */
#include "common/environment.h"

#include <cstdlib>

namespace kalvo::common {

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
  // getenv needs a terminated string, which a view does not promise.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value)
    return std::nullopt;
  return std::string(value);
}

} // namespace kalvo::common
