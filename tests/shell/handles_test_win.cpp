#include "shell/handles_win.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace quor {
namespace {

// Kernel functions report "no handle" as nullptr or as INVALID_HANDLE_VALUE, depending on
// the function; the one owner of kernel handles must take both as empty.
TEST(KernelHandleOwner, BothNoHandleValuesAreEmpty) {
  for (const HANDLE none : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(none));
    const TScopedKernelHandle kernel(none);
    EXPECT_FALSE(kernel.IsValid());
    EXPECT_FALSE(kernel);
    const TScopedFindHandle find(none);
    EXPECT_FALSE(find.IsValid());
  }
}

TEST(KernelHandleOwner, FailedOpenAndSearchGiveEmptyOwners) {
  const std::wstring missing = L"C:\\quor-no-such-folder\\no-such-file";
  const TScopedKernelHandle file(CreateFileW(missing.c_str(), GENERIC_READ, 0, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_FALSE(file);
  WIN32_FIND_DATAW data;
  const TScopedFindHandle find(
      FindFirstFileExW(missing.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  EXPECT_FALSE(find);
}

TEST(KernelHandleOwner, HoldsARealHandleUntilTaken) {
  TScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  TScopedKernelHandle moved(std::move(event));
  EXPECT_FALSE(event);
  ASSERT_TRUE(moved);
  DWORD flags = 0;
  EXPECT_TRUE(GetHandleInformation(moved.Get(), &flags));
  const HANDLE taken = moved.Take();
  EXPECT_FALSE(moved);
  EXPECT_TRUE(GetHandleInformation(taken, &flags));
  // Taken handles are the caller's to close.
  const TScopedKernelHandle closing(taken);
}

}  // namespace
}  // namespace quor
