#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "pack/key_file.h"
#include "shell/handles_win.h"
#include "shell/wide_text_win.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

using TScopedLocalMemory = TScopedHandle<TNullHandleTraits<HLOCAL, &LocalFree>>;

std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "(unreadable SID)";
  const TScopedLocalMemory text_owner(text);
  return WideToUtf8(text);
}

// Windows keeps the access list as it was set. Wine keeps file rights as a Unix mode and
// builds the list from it when asked: the owner's own SID for the owner's bits and the
// system (S-1-5-18), which it always lists and which may read every file anyway. Either
// way nobody else may be let in, as everybody is (S-1-1-0) without the list.
TEST(KeyFile, KeygenGivesTheFileAnAccessListThatLetsInOnlyItsOwner) {
  const test::TTempDir temp;
  const std::string path = temp.File("operator.key");
  CreateKeyFile(path);

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(Utf8ToWide(path).c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                  nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  const TScopedLocalMemory descriptor_owner(descriptor);
  PSID owner_rights = nullptr;
  PSID system = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-3-4", &owner_rights));
  const TScopedLocalMemory owner_rights_owner(owner_rights);
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-18", &system));
  const TScopedLocalMemory system_owner(system);

  ASSERT_NE(dacl, nullptr) << "no access list: anybody may read the key";
  ASSERT_GT(dacl->AceCount, 0);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &entry));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    SCOPED_TRACE(SidText(sid));
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_TRUE(EqualSid(sid, owner_rights) || (owner && EqualSid(sid, owner)) ||
                EqualSid(sid, system))
        << "lets in others than the owner " << (owner ? SidText(owner) : "(none)");
  }
}

// A symbolic link to a file needs a right (or developer mode) on Windows, and Wine makes
// none: the case runs where the link can be made.
TEST(KeyFile, RefusesAKeyReadThroughALink) {
  const test::TTempDir temp;
  const std::string path = temp.File("operator.key");
  CreateKeyFile(path);
  const std::string link = temp.File("link.key");
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (!CreateSymbolicLinkW(Utf8ToWide(link).c_str(), Utf8ToWide(path).c_str(), kUnprivileged) ||
      GetFileAttributesW(Utf8ToWide(link).c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no symbolic link to a file can be made here";
  try {
    ReadKeyFile(link);
    ADD_FAILURE() << "the key was read through a link";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("\"" + link + "\" is a link"), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace quor
