#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/environment.h"

namespace kalvo::platform {
namespace {

// With no session bus to talk to, every operation must say the store is out of reach (not that
// the entry is missing, which would make a caller treat a delete as done).
TEST(SystemCredentialStore, ReportsAStoreWithoutSessionBusAsUnavailable) {
  const auto missing = std::filesystem::temp_directory_path() / "kalvo-no-such-dir" / "bus";
  test_support::EnvironmentGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + missing.string());

  auto& store = system_credential_store();
  const auto read = store.read("VeltoMail", "account:a:mail-secret");
  const auto* read_error = std::get_if<CredentialError>(&read);
  ASSERT_NE(read_error, nullptr);
  EXPECT_EQ(read_error->kind, CredentialFailure::unavailable);
  EXPECT_FALSE(read_error->detail.empty());

  const auto write = store.write("VeltoMail", "account:a:mail-secret", "secret-value");
  ASSERT_TRUE(write.has_value());
  EXPECT_EQ(write->kind, CredentialFailure::unavailable);
  EXPECT_EQ(write->detail.find("secret-value"), std::string::npos);

  const auto removed = store.remove("VeltoMail", "account:a:mail-secret");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->kind, CredentialFailure::unavailable);
}

TEST(SystemCredentialStore, RefusesEntryNamesThatAreNotUtf8) {
  auto& store = system_credential_store();
  const auto write = store.write("VeltoMail", "account:\xFF:mail-secret", "v");
  ASSERT_TRUE(write.has_value());
  EXPECT_EQ(write->kind, CredentialFailure::refused);
}

} // namespace
} // namespace kalvo::platform
