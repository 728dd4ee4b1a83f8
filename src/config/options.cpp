#include "config/options.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "config/xml_document.h"
#include "shell/number_text.h"

namespace quor {
namespace {

// Names are compared exactly: "UID" or "Title" are not option elements.
bool IsNamed(const pugi::xml_node& node, std::string_view name) {
  return node.type() == pugi::node_element && name == node.name();
}

void ApplyFullCheck(const pugi::xml_node& element, TOptions& options) {
  if (const pugi::xml_attribute days = element.attribute("days")) {
    options.FullCheckDays = ParseDecimal32(days.value());
  }
  for (const pugi::xml_node& child : element.children()) {
    if (IsNamed(child, "reload_patchlist")) options.Flags |= TOptions::kFlagReloadPatchList;
  }
}

void ApplyRun(const pugi::xml_node& element, TOptions& options) {
  for (const pugi::xml_node& child : element.children()) {
    if (IsNamed(child, "program")) {
      options.RunProgram = ElementText(child);
    } else if (IsNamed(child, "params")) {
      options.RunParams = ElementText(child);
    } else if (IsNamed(child, "close_updater")) {
      options.Flags |= TOptions::kFlagCloseUpdater;
    } else if (IsNamed(child, "allow_multiple_run")) {
      options.Flags |= TOptions::kFlagAllowMultipleRun;
    } else if (IsNamed(child, "allow_run_always")) {
      options.Flags |= TOptions::kFlagAllowRunAlways;
    }
  }
}

// The list is replaced even by an element without masks. An invalid mask stops here
// with the pairs before it already in the list.
void ApplyMaskList(const pugi::xml_node& element, std::vector<TMaskPair>& masks) {
  masks.clear();
  for (const pugi::xml_node& child : element.children()) {
    if (IsNamed(child, "mask")) masks.emplace_back(ElementText(child));
  }
}

void ApplyOption(const pugi::xml_node& element, TOptions& options) {
  if (element.type() != pugi::node_element) return;
  const std::string_view name = element.name();
  if (name == "uid") {
    options.Uid = ElementText(element);
  } else if (name == "options") {
    options.OptionsUrl = ElementText(element);
  } else if (name == "news") {
    options.NewsUrl = ElementText(element);
  } else if (name == "patchlist") {
    options.PatchListUrl = ElementText(element);
  } else if (name == "updater") {
    options.UpdaterUrl = ElementText(element);
  } else if (name == "title") {
    options.Title = ElementText(element);
  } else if (name == "full_check") {
    ApplyFullCheck(element, options);
  } else if (name == "use_local_cache") {
    options.Flags |= TOptions::kFlagUseLocalCache;
  } else if (name == "restore_homedir") {
    options.Flags |= TOptions::kFlagRestoreHomeDir;
  } else if (name == "run") {
    ApplyRun(element, options);
  } else if (name == "connections") {
    options.Connections = ParseDecimal32(ElementText(element));
  } else if (name == "max_speed") {
    options.MaxSpeedKiB = ParseDecimal32(ElementText(element));
  } else if (name == "delta_memory") {
    options.DeltaMemoryMiB = ParseDecimal32(ElementText(element));
  } else if (name == "no_deltas") {
    options.UseDeltas = false;
  } else if (name == "keep_removed") {
    options.KeepRemoved = true;
  } else if (name == "language") {
    // A language this program does not know leaves the one before.
    if (const std::optional<TLanguage> language = ParseLanguage(ElementText(element)))
      options.Language = *language;
  } else if (name == "proxy") {
    // Read when a request needs it: an unusable address then fails that request, never
    // sends it around the proxy.
    options.Proxy = ElementText(element);
  } else if (name == "hard_check") {
    ApplyMaskList(element, options.HardCheckMasks);
  } else if (name == "soft_check") {
    ApplyMaskList(element, options.SoftCheckMasks);
  }
}

}  // namespace

void TOptions::LoadFromStream(TStream& stream, TOptionsSource source) {
  // The whole document is parsed before anything is applied, so a document that does
  // not parse leaves the options as they were.
  if (stream.Size() > kMaxDocumentBytes) {
    throw std::runtime_error("Options document larger than " + std::to_string(kMaxDocumentBytes) +
                             " bytes");
  }
  pugi::xml_document document;
  LoadXmlDocument(stream.ReadAll(), document, kDocumentLimits);
  for (const pugi::xml_node& top : document.children()) {
    if (!IsNamed(top, "options")) continue;
    if (source == TOptionsSource::Local) {
      for (const pugi::xml_node& child : top.children()) {
        if (IsNamed(child, "public_key")) PublicKeys.push_back(ElementText(child));
      }
    }
    // The mirrors a document names replace those of the documents before it.
    std::vector<std::string> mirrors;
    for (const pugi::xml_node& child : top.children()) {
      if (IsNamed(child, "mirror") && mirrors.size() < kMaxMirrors)
        mirrors.push_back(ElementText(child));
    }
    if (!mirrors.empty()) Mirrors = std::move(mirrors);
    // The local uid is noted even when a later option fails: it was applied all the same.
    try {
      for (const pugi::xml_node& child : top.children()) ApplyOption(child, *this);
    } catch (...) {
      if (source == TOptionsSource::Local) LocalUid = Uid;
      throw;
    }
    if (source == TOptionsSource::Local) LocalUid = Uid;
    return;
  }
}

int32_t TOptions::ConnectionsToUse() const {
  return Connections < 1 ? 1 : Connections > kMaxConnections ? kMaxConnections : Connections;
}

int64_t TOptions::DeltaMemoryBytes() const {
  const int32_t mib = std::clamp(DeltaMemoryMiB, kMinDeltaMemoryMiB, kMaxDeltaMemoryMiB);
  return int64_t{mib} << 20;
}

void TOptions::Reset() {
  HardCheckMasks.clear();
  SoftCheckMasks.clear();
  FullCheckDays = kDefaultFullCheckDays;
  Flags = kDefaultFlags;
}

}  // namespace quor
