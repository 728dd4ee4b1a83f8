#include "ui/skin_pictures.h"

#include <string_view>

namespace quor {
namespace {

// "START" and "_EN" make "START_EN"; "start.png" and "_en" make "start_en.png".
std::string WithSuffix(std::string_view name, std::string_view suffix) {
  const size_t dot = name.rfind('.');
  const size_t at = dot == std::string_view::npos ? name.size() : dot;
  return std::string(name.substr(0, at)) + std::string(suffix) + std::string(name.substr(at));
}

std::vector<std::string> Names(std::string_view plain, TLanguage language,
                               std::string_view english_suffix) {
  if (language == TLanguage::En) return {WithSuffix(plain, english_suffix), std::string(plain)};
  return {std::string(plain)};
}

}  // namespace

std::vector<std::string> PictureResourceNames(const TPictureName& picture, TLanguage language) {
  return Names(picture.Resource, language, "_EN");
}

std::vector<std::string> PictureFileNames(const TPictureName& picture, TLanguage language) {
  return Names(picture.FileName, language, "_en");
}

}  // namespace quor
