// The folders of src/ are layers: each may include only from the layers below it, and each
// third-party library only in the layer that wraps it. This reads every #include of the
// source tree against the tables of allowed arrows, so an include that reaches up, a
// library used outside its layer, or a folder that has not been given its place, fails
// with the file, the line and the arrow.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/file_utils.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// One row of the layer table; the views point at string literals, so rows can be constexpr and
// need no storage of their own.
struct TLayer {
  std::string_view Folder;
  std::string_view MayInclude;  // the folders below it, separated by spaces
};

constexpr TLayer kLayers[] = {
    {"shell", ""},
    {"trust", ""},
    {"config", "shell"},
    {"codec", "shell"},
    {"tasks", "shell"},
    {"net", "shell trust tasks"},
    {"patch", "shell config trust"},
    {"workers", "shell config patch trust codec tasks net"},
    {"launch", "shell config"},
    {"state", "shell config patch trust codec workers"},
    {"engine", "shell config patch workers launch trust codec tasks net state"},
    {"ui", "shell config"},
    {"pack", "shell patch trust codec tasks"},
    {"startup", "shell config codec trust net"},
};

// Third-party headers and the only folders that may include them, so that each library
// stays behind the one layer that wraps it. A header is named as the include writes it;
// one ending in '/' stands for every header below that folder.
struct TLibraryHeader {
  std::string_view Header;
  std::string_view Folders;  // separated by spaces
};

constexpr TLibraryHeader kLibraryHeaders[] = {
    {"lzma.h", "codec"},      {"zstd.h", "codec"},   {"zstd_errors.h", "codec"},
    {"sodium.h", "trust"},    {"sodium/", "trust"},  {"openssl/", "net"},
    {"schannel.h", "net"},    {"security.h", "net"}, {"sspi.h", "net"},
    {"nghttp2/", "net"},      {"zlib.h", "codec"},   {"pugixml.hpp", "config patch pack"},
    {"divsufsort.h", "pack"},
};

bool ListedIn(std::string_view list, std::string_view folder) {
  std::istringstream words{std::string(list)};
  for (std::string word; words >> word;) {
    if (word == folder) return true;
  }
  return false;
}

const TLibraryHeader* FindLibraryHeader(std::string_view header) {
  for (const TLibraryHeader& library : kLibraryHeaders) {
    if (library.Header.ends_with('/') ? header.starts_with(library.Header)
                                      : header == library.Header)
      return &library;
  }
  return nullptr;
}

// Returns null for a folder without a row, which callers use to tell an unknown folder from a
// forbidden one. The pointer refers to the static table and stays valid.
const TLayer* FindLayer(std::string_view folder) {
  for (const TLayer& layer : kLayers) {
    if (layer.Folder == folder) return &layer;
  }
  return nullptr;
}

bool MayInclude(const TLayer& layer, std::string_view folder) {
  return ListedIn(layer.MayInclude, folder);
}

// What is wrong with the includes of one file: `name` is its path below src/, with '/'
// between folders. Includes without a folder are the file's own folder's; <...> ones are
// outside the tree.
std::vector<std::string> LayerOffences(const std::string& name, std::istream& text) {
  const std::string shown = "src/" + name;
  const size_t slash = name.find('/');
  if (slash == std::string::npos) return {shown + ": lies directly in src/, outside every layer"};
  const std::string folder = name.substr(0, slash);
  const TLayer* layer = FindLayer(folder);
  if (!layer) return {shown + ": folder " + folder + " has no place in the layer table"};

  static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]*)\")");
  static const std::regex kSystemInclude(R"(^\s*#\s*include\s*<([^>]*)>)");
  std::vector<std::string> offences;
  std::string line;
  for (int number = 1; std::getline(text, line); ++number) {
    std::smatch match;
    if (std::regex_search(line, match, kSystemInclude)) {
      const std::string header = match[1];
      const TLibraryHeader* library = FindLibraryHeader(header);
      if (library && !ListedIn(library->Folders, folder)) {
        offences.push_back(
            shown + ":" + std::to_string(number) + ": " + folder + " -> <" + header +
            "> (a library only " +
            (library->Folders.empty() ? std::string("the tests") : std::string(library->Folders)) +
            " may use)");
      }
      continue;
    }
    if (!std::regex_search(line, match, kInclude)) continue;
    const std::string included = match[1];
    const size_t end = included.find('/');
    if (end == std::string::npos) continue;
    const std::string target = included.substr(0, end);
    if (target == folder || MayInclude(*layer, target)) continue;
    std::string offence = shown + ":" + std::to_string(number) + ": " + folder + " -> " + target;
    if (!FindLayer(target)) offence += " (not a folder of the layer table)";
    offences.push_back(offence + " in #include \"" + included + "\"");
  }
  return offences;
}

TEST(SourceLayers, EveryIncludeOfTheTreeReachesOnlyDownwards) {
  const fs::path root = ToFsPath(QUOR_SOURCE_DIR);
  ASSERT_TRUE(fs::is_directory(root)) << QUOR_SOURCE_DIR;
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) names.push_back(FromFsPath(entry.path().lexically_relative(root)));
  }
  // A wrong but existing root without files would otherwise pass with nothing checked.
  ASSERT_FALSE(names.empty()) << "no files below " << QUOR_SOURCE_DIR;
  // The directory iterator gives no fixed order; sorting keeps the failures in the same order from
  // run to run.
  std::sort(names.begin(), names.end());
  for (std::string& name : names) {
    // LayerOffences looks for '/', while Windows paths come with backslashes.
    std::replace(name.begin(), name.end(), '\\', '/');
    SCOPED_TRACE(name);
    std::ifstream text(root / ToFsPath(name));
    // A stream that failed to open would read as a file without includes and so pass.
    ASSERT_TRUE(text.is_open());
    // ADD_FAILURE does not stop the test, so one run lists the offences of the whole tree.
    for (const std::string& offence : LayerOffences(name, text)) ADD_FAILURE() << offence;
  }
}

TEST(SourceLayers, CheckNamesFileLineAndArrowOfWhatReachesUpOrOutside) {
  struct TCase {
    std::string_view name;
    std::string_view text;
    std::string_view offences;  // one a line
  };
  constexpr TCase kCases[] = {
      {"engine/run.cpp",
       "#include \"engine/run.h\"\n#include <vector>\n#include \"launch/game_launch.h\"\n"
       "#include \"codec/crc32.h\"\n#include \"local.h\"\n",
       ""},
      {"codec/delta.cpp", "#include <zstd.h>\n#include <lzma.h>\n#include <openssl/ssl.h>\n",
       "src/codec/delta.cpp:3: codec -> <openssl/ssl.h> (a library only net may use)\n"},
      {"pack/key.cpp", "#include <sodium.h>\n#include <pugixml.hpp>\n#include <zlib.h>\n",
       "src/pack/key.cpp:1: pack -> <sodium.h> (a library only trust may use)\n"
       "src/pack/key.cpp:3: pack -> <zlib.h> (a library only codec may use)\n"},
      {"net/tls.cpp", "#include <nghttp2/nghttp2.h>\n#include <lzma.h>\n",
       "src/net/tls.cpp:2: net -> <lzma.h> (a library only codec may use)\n"},
      {"shell/files.cpp", "#include \"shell/files.h\"\n\n#include \"config/options.h\"\n",
       "src/shell/files.cpp:3: shell -> config in #include \"config/options.h\"\n"},
      {"pack/build.h", "// the packer\n  #  include \"engine/update_engine.h\"\n",
       "src/pack/build.h:2: pack -> engine in #include \"engine/update_engine.h\"\n"},
      {"ui/bar.cpp",
       "#include \"startup/command_line_modes.h\"\n#include \"launch/game_launch.h\"\n",
       "src/ui/bar.cpp:1: ui -> startup in #include \"startup/command_line_modes.h\"\n"
       "src/ui/bar.cpp:2: ui -> launch in #include \"launch/game_launch.h\"\n"},
      {"config/masks.cpp", "#include \"../shell/text_utils.h\"\n#include \"tools/x.h\"\n",
       "src/config/masks.cpp:1: config -> .. (not a folder of the layer table) in #include "
       "\"../shell/text_utils.h\"\n"
       "src/config/masks.cpp:2: config -> tools (not a folder of the layer table) in #include "
       "\"tools/x.h\"\n"},
      {"tools/gen.cpp", "#include \"shell/stream.h\"\n",
       "src/tools/gen.cpp: folder tools has no place in the layer table\n"},
      {"main.cpp", "#include \"shell/stream.h\"\n",
       "src/main.cpp: lies directly in src/, outside every layer\n"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::istringstream text{std::string(c.text)};
    std::string offences;
    for (const std::string& offence : LayerOffences(std::string(c.name), text))
      offences += offence + "\n";
    EXPECT_EQ(offences, c.offences);
  }
}

}  // namespace
}  // namespace quor
