// The options reader and its file masks. The input is an options document, then a line
// "#names", then one mask and names to match, one a line. Every mask the document leaves
// in a check list, and the extra mask, is matched against every name, and must agree with
// two of its rules: Latin letters match without case, and a star added at the end lets
// any longer name through.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/file_mask.h"
#include "config/options.h"
#include "fuzz_check.h"
#include "shell/stream.h"

namespace {

constexpr std::string_view kNamesMarker = "\n#names\n";

std::string SwapAsciiCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

int StarRuns(std::string_view mask) {
  int runs = 0;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == '*' && (i == 0 || mask[i - 1] != '*')) ++runs;
  }
  return runs;
}

void CheckMask(const quor::TMaskPair& pair, const std::vector<std::string_view>& names) {
  std::optional<quor::TFileMask> with_star;
  if (StarRuns(pair.MaskText) < quor::TFileMask::kMaxStarRuns) {
    with_star.emplace(pair.MaskText + "*");
  }
  for (const std::string_view name : names) {
    const bool matches = pair.Matches(name);
    QUOR_FUZZ_CHECK(matches == pair.Matches(SwapAsciiCase(name)));
    // ASCII appended never joins a character before it, even a broken one.
    if (matches && with_star) {
      QUOR_FUZZ_CHECK(with_star->Matches(name));
      QUOR_FUZZ_CHECK(with_star->Matches(std::string(name) + "x.dat"));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t marker = input.find(kNamesMarker);
  const std::string_view document = input.substr(0, marker);
  std::vector<std::string_view> lines;
  if (marker != std::string_view::npos) {
    std::string_view rest = input.substr(marker + kNamesMarker.size());
    for (;;) {
      const size_t end = rest.find('\n');
      lines.push_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }

  quor::TOptions options;
  quor::TMemoryStream stream(document);
  try {
    options.LoadFromStream(stream, quor::TOptionsSource::Remote);
  } catch (const std::runtime_error&) {
    // Refused documents are fine; what they applied before the fault is still checked.
  }
  // A fetched document never names the keys publications are checked with.
  if (!options.PublicKeys.empty()) __builtin_trap();
  // Whatever the document said, no text comes from nowhere.
  for (const std::string* text :
       {&options.Uid, &options.Title, &options.OptionsUrl, &options.NewsUrl, &options.PatchListUrl,
        &options.UpdaterUrl, &options.RunProgram, &options.RunParams}) {
    QUOR_FUZZ_CHECK(text->size() <= 4 * document.size());
  }

  for (const auto* list : {&options.HardCheckMasks, &options.SoftCheckMasks}) {
    for (const quor::TMaskPair& pair : *list) CheckMask(pair, lines);
  }
  if (!lines.empty()) {
    try {
      const quor::TMaskPair extra(lines.front());
      CheckMask(extra, lines);
    } catch (const std::runtime_error&) {
      // Not a valid mask.
    }
  }
  return 0;
}
