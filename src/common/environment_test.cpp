/*
 * Takes one variable through unset, set, empty and unset again with a single ProcessEnvironment,
 * so a value cached at one step would fail the next check.
 */
#include "common/environment.h"

#include <gtest/gtest.h>

#include "tests/support/environment.h"

namespace kalvo::common {
namespace {

TEST(ProcessEnvironment, ReadsEachVariableAfreshOnEveryCall) {
  constexpr const char* kName = "KALVO_ENVIRONMENT_TEST_VARIABLE";
  test_support::EnvironmentGuard guard;
  const ProcessEnvironment environment;
  // Clears a value inherited from the shell before the first check.
  guard.unset(kName);
  EXPECT_EQ(environment.get(kName), std::nullopt);
  guard.set(kName, "first");
  EXPECT_EQ(environment.get(kName), "first");
  guard.set(kName, "");
  EXPECT_EQ(environment.get(kName), "") << "an empty value is still set";
  guard.unset(kName);
  EXPECT_EQ(environment.get(kName), std::nullopt);
}

} // namespace
} // namespace kalvo::common
