#pragma once
// Pictures carried in the program's resources, decoded by the Windows Imaging Component.

#include <windows.h>

#include <string_view>

#include "shell/language.h"
#include "ui/layout.h"
#include "ui/pixel_image.h"

namespace quor {

// The bytes of a raw-data (RT_RCDATA) resource of `module` (the program when null); empty
// when there is no such resource. The bytes live as long as the module is loaded.
std::string_view ResourceBytes(const wchar_t* name, HMODULE module = nullptr);

// Decodes a picture in any format the system reads (PNG here). COM must be initialised on
// the calling thread. Throws std::runtime_error when the bytes are no picture.
TPixelImage DecodePicture(std::string_view bytes);

// ResourceBytes, then DecodePicture; throws when the resource is missing.
TPixelImage LoadResourcePicture(const wchar_t* name, HMODULE module = nullptr);

// A picture of the skin for `language`: the first of its names (ui/skin_pictures.h) that
// `module` carries, so a skin without a picture of that language gives its Russian one.
// Throws when it carries none of them.
TPixelImage LoadSkinPicture(const TPictureName& picture, TLanguage language,
                            HMODULE module = nullptr);

}  // namespace quor
