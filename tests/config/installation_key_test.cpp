/*
 * Tests how an installation's state is kept in the registry, inside a sandbox key.
 * TInstallationKey stores single values directly under its own key, and each list as a subkey with
 * one registry value per entry. The tests write through one side and look through the other, using
 * the plain registry functions, so that names and places are checked as well as contents. They
 * also cover a key that does not exist, which must neither read nor change anything.
 */
#include "config/installation_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/registry.h"
#include "config/updater_options.h"
#include "support/registry_sandbox.h"

namespace quor {
namespace {

constexpr RegRoot kRoot = RegRoot::CurrentUser;

class InstallationKey : public ::testing::Test {
 protected:
  // The order of these members matters: they are initialised as declared, and each one below is
  // built from the one above it.
  test::TRegistrySandbox sandbox;
  const std::string settings_key = sandbox.Base() + "game";
  const TInstallationKey key{kRoot, settings_key};
};

// The names are those earlier versions stored: an installation's state stays readable.
TEST_F(InstallationKey, EachPieceIsKeptUnderItsOwnName) {
  // The names are spelled out here on purpose: changing one in the code would cut existing
  // installations off from their stored state.
  const struct {
    TStateValue value;
    const char* name;
  } kValues[] = {
      {TStateValue::HomeDir, "HomeDir"},
      {TStateValue::RecordsHome, "RecordsHome"},
      {TStateValue::LastUpdate, "LastUpdate"},
      {TStateValue::LastFullCheck, "LastFullCheck"},
      {TStateValue::Swaps, "Swaps"},
      {TStateValue::ListSerial, "ListSerial"},
      {TStateValue::UpdaterSerial, "UpdaterSerial"},
      {TStateValue::ListAccepted, "ListAccepted"},
  };
  for (const auto& c : kValues) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(key.Write(c.value, std::string("text of ") + c.name));
    std::string text;
    // Reading past the class catches a wrong name that Write and Read agree on, which a round trip
    // alone would not show.
    ASSERT_TRUE(ReadRegString(kRoot, settings_key + "\\" + c.name, text));
    EXPECT_EQ(text, std::string("text of ") + c.name);
    ASSERT_TRUE(key.Read(c.value, text));
    EXPECT_EQ(text, std::string("text of ") + c.name);
  }
  const struct {
    TStateList list;
    const char* name;
  } kLists[] = {{TStateList::PatchList, "PatchList"}, {TStateList::Partial, "Partial"}};
  for (const auto& c : kLists) {
    SCOPED_TRACE(c.name);
    key.Replace(c.list, {{"1", c.name}});
    std::string text;
    ASSERT_TRUE(ReadRegString(kRoot, settings_key + "\\" + c.name + "\\1", text));
    EXPECT_EQ(text, c.name);
  }
}

TEST_F(InstallationKey, WithoutAUidThereIsNoKeyAndNothingIsReadOrStored) {
  // No uid is set yet, so there is no state key. Once it is set, the path is the base followed by
  // the uid.
  TUpdaterOptions options(kRoot, sandbox.Base());
  EXPECT_FALSE(options.StateKey().Exists());
  options.Uid = "game";
  EXPECT_EQ(options.StateKey().Path(), settings_key);

  // What lies where the key of an empty uid would be is not read, and nothing is added.
  ASSERT_TRUE(WriteRegString(kRoot, sandbox.Base() + "Swaps", "planted"));
  ASSERT_TRUE(WriteRegString(kRoot, sandbox.Base() + "PatchList\\1", "planted"));
  const TInstallationKey none;
  // The old text shows that a failed Read empties its output instead of leaving it as it was.
  std::string text = "stale";
  EXPECT_FALSE(none.Read(TStateValue::Swaps, text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(none.Write(TStateValue::HomeDir, "x"));
  bool shown = false;
  // A missing list counts as read whole: Visit returns true without calling the visitor.
  EXPECT_TRUE(none.Visit(TStateList::PatchList, 10, [&](auto, auto&&) { shown = true; }));
  EXPECT_FALSE(shown);
  none.Replace(TStateList::Partial, {{"a", "b"}});
  // Taking the empty uid for the base key itself would delete the planted values here; the checks
  // below find them still in place.
  none.DeleteAll();
  EXPECT_TRUE(ReadRegString(kRoot, sandbox.Base() + "PatchList\\1", text));
  std::vector<std::string> names;
  // Base() ends in a separator, which is cut off to name the key itself. Only "Swaps" is expected:
  // HomeDir was refused, and the planted list entry lies in a subkey.
  ASSERT_TRUE(EnumRegValueNames(kRoot, sandbox.Base().substr(0, sandbox.Base().size() - 1), names));
  EXPECT_EQ(names, std::vector<std::string>{"Swaps"});
}

TEST_F(InstallationKey, AListIsReadUpToTheBoundItsReaderGives) {
  key.Replace(TStateList::Partial, {{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}, {"5", "e"}});
  // With five entries, a bound of 3 shows three and returns false, while 5 shows them all and
  // returns true: reaching the bound exactly is not a cut.
  for (const size_t bound : {size_t{0}, size_t{3}, size_t{5}, size_t{6}}) {
    SCOPED_TRACE(bound);
    size_t shown = 0;
    const bool whole = key.Visit(TStateList::Partial, bound, [&](auto, auto&&) { ++shown; });
    EXPECT_EQ(shown, std::min<size_t>(bound, 5));
    EXPECT_EQ(whole, bound >= 5);
  }
  // Replacing a list leaves none of the old values; an empty one leaves no key.
  key.Replace(TStateList::Partial, {{"9", "z"}});
  std::vector<std::string> names;
  ASSERT_TRUE(EnumRegValueNames(kRoot, settings_key + "\\Partial", names));
  EXPECT_EQ(names, std::vector<std::string>{"9"});
  key.Replace(TStateList::Partial, {});
  // The enumeration fails because the list's key is gone, not merely empty.
  EXPECT_FALSE(EnumRegValueNames(kRoot, settings_key + "\\Partial", names));
}

}  // namespace
}  // namespace quor
