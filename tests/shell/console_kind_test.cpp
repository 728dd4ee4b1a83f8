/*
 * Runs one table of flag and term pairs through CursorEscapesAllowed. Escapes need a terminal and
 * a term other than the whole word "dumb": "dumb-ish", empty and null terms still allow them.
 */
#include "shell/console_kind.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

TEST(ConsoleKind, CursorEscapesOnlyOnATerminalThatIsNotDumb) {
  const struct {
    bool terminal;
    const char* term;
    bool escapes;
  } cases[] = {
      {true, "xterm-256color", true}, {true, nullptr, true},   {true, "", true},
      {true, "dumb", false},          {false, "xterm", false}, {false, nullptr, false},
      {true, "dumb-ish", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term ? c.term : "(unset)");
    EXPECT_EQ(CursorEscapesAllowed(c.terminal, c.term), c.escapes) << c.terminal;
  }
}

}  // namespace
}  // namespace quor
