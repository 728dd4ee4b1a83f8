#pragma once
// Scoped owner of an Automation string (BSTR), as COM calls take them. Included only by
// *_win.cpp files of programs that link oleaut32.

#include <oleauto.h>

#include <string_view>

#include "shell/handles_win.h"

namespace quor {

using TScopedBstr = TScopedHandle<TNullHandleTraits<BSTR, &SysFreeString>>;

// A copy of `text`, embedded nulls included; empty (invalid) when memory ran out.
inline TScopedBstr MakeBstr(std::wstring_view text) {
  return TScopedBstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

}  // namespace quor
