// Pictures through the Windows Imaging Component: the program's own resources decode to
// the skin's sizes, and bytes that are no picture give an error that names the failing step
// and the system's code.

#include <gtest/gtest.h>
#include <objbase.h>

#include <regex>
#include <stdexcept>
#include <string>

#include "picture_win.h"
#include "ui/layout.h"

namespace quor::test::gui {
namespace {

class PictureTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
};

TEST_F(PictureTest, NoPictureNamesTheStepAndTheCodeInHexadecimal) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    const char* Expected;  // a regular expression the message must contain
  };
  const TCase cases[] = {
      {"no data", "", R"(\(no data\))"},
      {"text", "this is not a picture at all", R"(\(decoder, 0x8[0-9A-F]{7}\)$)"},
      // A PNG signature with nothing after it.
      {"cut PNG", std::string("\x89PNG\r\n\x1a\n", 8), R"(, 0x8[0-9A-F]{7}\)$)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      (void)DecodePicture(c.Bytes);
      ADD_FAILURE() << "decoded";
    } catch (const std::runtime_error& error) {
      EXPECT_TRUE(std::regex_search(error.what(), std::regex(c.Expected))) << error.what();
    }
  }
}

TEST_F(PictureTest, ResourcesOfThisProgramAreLookedUpByName) {
  // This test program carries no skin: a missing resource is an error, not an empty picture.
  EXPECT_TRUE(ResourceBytes(L"BACKGROUND").empty());
  EXPECT_THROW((void)LoadResourcePicture(L"BACKGROUND"), std::runtime_error);
}

}  // namespace
}  // namespace quor::test::gui
