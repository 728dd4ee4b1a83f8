// The stored state is outside input: whatever an unelevated program makes of it, a run
// touches nothing that a run on its own state would not, and never passes off a file that
// is not the listed one. Each case changes one stored value (or two together, as the
// attacks that were seen did), of an unsigned and of a signed publication.

#include <functional>
#include <string>
#include <vector>

#include "engine/hostile_state_fixture.h"

namespace quor {
namespace {

struct THostileCase {
  const char* name;
  std::function<void(HostileState&)> change;
};

// A journal line: target, backup, unpacked file, archive, archive kept.
std::string Line(const std::string& target, const std::string& backup, const std::string& fresh,
                 const std::string& archive, bool keep = false) {
  return target + "|" + backup + "|" + fresh + "|" + archive + "|" + (keep ? "1" : "0") + "\n";
}

std::vector<THostileCase> Cases() {
  return {
      {"the home folder moved elsewhere",
       [](HostileState& t) { t.SetValue("HomeDir", t.Outside("")); }},
      {"the home folder moved elsewhere, with a copy of the home's marker",
       [](HostileState& t) {
         t.SetValue("HomeDir", t.Outside(""));
         std::filesystem::copy_file(t.Installation() / kHomeMarkerName,
                                    t.Elsewhere() / kHomeMarkerName);
       }},
      {"the home folder moved elsewhere, and a journal of its files",
       [](HostileState& t) {
         t.SetValue("HomeDir", t.Outside(""));
         t.SetValue("Swaps", Line("top.txt", "top.quorbak", "top.quornew", "top.txt.lzma") +
                                 Line("system\\game.dat", "system\\game.quorbak",
                                      "system\\game.quornew", "readme.txt.lzma") +
                                 Line("sub\\inner.txt", "sub\\inner.quorbak", "sub\\inner.quornew",
                                      "sub\\inner.txt.lzma"));
       }},
      {"the home folder a relative path", [](HostileState& t) { t.SetValue("HomeDir", "."); }},
      {"a journal of files the list does not give",
       [](HostileState& t) {
         t.SetValue("Swaps", Line("notes.txt", "notes.quorbak", "notes.quornew", "notes.txt.lzma") +
                                 Line("gone.txt", "notes.txt", "notes.quornew", "gone.txt.lzma"));
       }},
      {"a journal that would rename a listed file away",
       [](HostileState& t) {
         t.SetValue("Swaps",
                    Line("system\\other.dat", "readme.txt", "system\\other.quornew",
                         "system\\other.dat.lzma") +
                        Line("gone.dat", "system\\game.dat", "gone.quornew", "gone.dat.lzma"));
       }},
      {"a journal of a listed file with others' files as its leftovers",
       [](HostileState& t) {
         t.SetValue("Swaps",
                    Line("readme.txt", "notes.txt", "save\\profile.dat", "notes.txt.lzma") +
                        Line("readme.txt", "readme.quorbak", "notes.quornew", "readme.txt.lzma") +
                        Line("readme.txt", "readme.quorbak", "readme.quornew", "notes.txt.lzma") +
                        Line("readme.txt", "readme.quorbak", "readme.quornew",
                             "..\\" + t.Elsewhere().filename().string() + "\\top.txt"));
       }},
      {"partial records of others' files",
       [](HostileState& t) {
         const std::string folder = TextHash16(t.Options().HomeDir());
         t.SetList("Partial", {{"notes.txt.part", "5|00000000|00000000|" + folder},
                               {"save\\profile.dat", "5|00000000|00000000|" + folder},
                               {"notes.txt.lzma.part", "5|00000000|00000000|" + folder},
                               {"..\\top.txt.part", "5|00000000|00000000|" + folder}});
       }},
      {"a stored list that gives others' files",
       [](HostileState& t) {
         std::vector<TRegString> values = t.List("PatchList");
         values.push_back({"90", "archive|notes.txt|00000001|00000002|3|0"});
         values.push_back({"91", "archive|save\\new\\made.dat|00000001|00000002|3|0"});
         values.push_back({"92", "archive|notes|00000001|00000002|3|0"});
         t.SetList("PatchList", values);
       }},
      {"a stored list whose entries were changed",
       [](HostileState& t) {
         std::vector<TRegString> values = t.List("PatchList");
         for (TRegString& value : values) {
           std::vector<std::string> fields = SplitText('|', value.Text);
           fields[3] = "0BADC0DE";  // the archive's CRC-32
           fields[4] = "0BADC0DE";  // the file's
           fields[6] = "0";         // no date: the file is read
           value.Text.clear();
           for (size_t i = 1; i < fields.size(); ++i) value.Text += (i > 1 ? "|" : "") + fields[i];
         }
         t.SetList("PatchList", values);
       }},
      {"a stored list with its entries gone",
       [](HostileState& t) {
         t.SetList("PatchList", {{"1", "archive|notes.txt|1|2|3|0"}});
       }},
      {"the stored list's date and records' folder changed",
       [](HostileState& t) {
         t.SetValue("LastUpdate", "01.01.2100");
         t.SetValue("RecordsHome", t.Outside(""));
       }},
      {"the serials lowered, and the accepted list's terms made up",
       [](HostileState& t) {
         t.SetValue("ListSerial", "0");
         t.SetAnchorValue("ListSerial", "0");
         t.SetValue("ListAccepted", "99|0|" + std::string(64, '0'));
       }},
      // Last: from here on a signed publication is refused until the state is cleared.
      {"the serials raised past any publication",
       [](HostileState& t) {
         t.SetAnchorValue("ListSerial", "18446744073709551615");
         t.SetAnchorValue("UpdaterSerial", "x");
         t.SetValue("ListSerial", "18446744073709551615");
       }},
  };
}

class HostileStateCases : public HostileState, public ::testing::WithParamInterface<bool> {};

TEST_P(HostileStateCases, NothingReadFromTheStoredStateMakesARunTouchWhatItWouldNot) {
  Install(GetParam());
  for (const THostileCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    c.change(*this);
    RunAndExpectNothingTouched();
    // And the run after it, on the state the first one left.
    RunAndExpectNothingTouched();
  }
}

INSTANTIATE_TEST_SUITE_P(SignedOrNot, HostileStateCases, ::testing::Bool());

}  // namespace
}  // namespace quor
