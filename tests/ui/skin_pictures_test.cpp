/*
 * Checks which names a skin picture is looked up by in each language, and which captions the
 * window's labels carry. The name functions return candidates in the order they are to be tried,
 * both for embedded resources and for files, so the sequence matters as much as the contents.
 */
#include "ui/skin_pictures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/window_texts.h"

namespace quor {
namespace {

using TNames = std::vector<std::string>;

TEST(SkinPictures, EnglishLooksForTheEnglishPictureFirstThenTheRussianOne) {
  const TPictureName& start = ButtonLayout(TButtonId::Start).Picture;
  EXPECT_EQ(PictureResourceNames(start, TLanguage::Ru), (TNames{"START"}));
  // The plain name is the Russian picture and also the fallback for English, so a skin without an
  // _EN picture still has a name to be found by.
  EXPECT_EQ(PictureResourceNames(start, TLanguage::En), (TNames{"START_EN", "START"}));
  EXPECT_EQ(PictureFileNames(start, TLanguage::Ru), (TNames{"start.png"}));
  EXPECT_EQ(PictureFileNames(start, TLanguage::En), (TNames{"start_en.png", "start.png"}));
  // A picture without words too: an operator's skin may give one with words in English.
  EXPECT_EQ(PictureResourceNames(kBackgroundPicture, TLanguage::En),
            (TNames{"BACKGROUND_EN", "BACKGROUND"}));
  EXPECT_EQ(PictureFileNames(kBackgroundPicture, TLanguage::En),
            (TNames{"background_en.png", "background.png"}));
}

TEST(WindowTexts, TheCaptionsAreTheWindowsOwnInEachLanguage) {
  EXPECT_STREQ(WindowText(*kLabelA.Caption, TLanguage::Ru), "Текущий файл:");
  EXPECT_STREQ(WindowText(*kLabelB.Caption, TLanguage::Ru), "Всего файлов:");
  EXPECT_STREQ(WindowText(*kLabelA.Caption, TLanguage::En), "Current file:");
  EXPECT_STREQ(WindowText(*kLabelB.Caption, TLanguage::En), "All files:");
  // The information label has no fixed caption, so its optional must be tested before it is
  // dereferenced as the two above are.
  EXPECT_FALSE(kInfoLabel.Caption.has_value());
}

}  // namespace
}  // namespace quor
