#pragma once
// Which picture of the skin the window shows in the player's language. Russian is the
// skin's own language: its pictures carry their plain names ("START", "start.png"). In
// English a picture is looked for under its English name first ("START_EN",
// "start_en.png") and, where the skin has none (an operator's skin drawn for Russian only,
// or a picture without words), under its plain name.

#include <string>
#include <vector>

#include "shell/language.h"
#include "ui/layout.h"

namespace quor {

// The resource names to try, in order; the first the program carries is the picture.
std::vector<std::string> PictureResourceNames(const TPictureName& picture, TLanguage language);
// The same for the files of an artwork folder.
std::vector<std::string> PictureFileNames(const TPictureName& picture, TLanguage language);

}  // namespace quor
