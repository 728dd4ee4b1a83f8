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

TEST(KeyFile, KeygenGivesTheFileAProtectedListGrantingTheOwnerAlone) {
  const test::TTempDir temp;
  const std::string path = temp.File("operator.key");
  CreateKeyFile(path);

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(
      GetNamedSecurityInfoW(Utf8ToWide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &dacl, nullptr, &descriptor),
      static_cast<DWORD>(ERROR_SUCCESS));
  const TScopedLocalMemory descriptor_owner(descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the folder's entries would be inherited";
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  void* entry = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &entry));
  const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));

  PSID owner_rights = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-3-4", &owner_rights));
  const TScopedLocalMemory owner_rights_owner(owner_rights);
  EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), owner_rights));
}

}  // namespace
}  // namespace quor
