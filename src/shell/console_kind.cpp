/*
 * Decides on cursor escapes; a null term is tested before being compared.
 */
#include "shell/console_kind.h"

#include <string_view>

namespace quor {

bool CursorEscapesAllowed(bool output_is_terminal, const char* term) {
  return output_is_terminal && !(term && std::string_view(term) == "dumb");
}

}  // namespace quor
