// The registry itself, where writing one value can fail on its own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/registry.h"
#include "support/registry_sandbox.h"

namespace quor {
namespace {

TEST(RegistryValues, AValueThatCannotBeWrittenCostsOnlyItself) {
  test::TRegistrySandbox sandbox;
  const std::string key = sandbox.Base() + "many";
  // The registry takes value names of at most 16383 characters.
  const std::vector<TRegString> values = {
      {"1", "first"}, {std::string(20000, 'n'), "refused"}, {"3", "third"}};
  EXPECT_FALSE(WriteRegStrings(RegRoot::CurrentUser, key, values));
  std::string text;
  EXPECT_TRUE(ReadRegString(RegRoot::CurrentUser, key + "\\1", text));
  EXPECT_EQ(text, "first");
  EXPECT_TRUE(ReadRegString(RegRoot::CurrentUser, key + "\\3", text));
  EXPECT_EQ(text, "third");
}

}  // namespace
}  // namespace quor
