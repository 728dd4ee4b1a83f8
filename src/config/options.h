#pragma once
// The operator's options: which installation the updater serves, where its documents
// are published, what the Start button runs and which files get special checking.
// Filled from one or more XML options documents, each applied on top of the last.

#include <cstdint>
#include <string>
#include <vector>

#include "config/file_mask.h"
#include "config/xml_document.h"
#include "shell/language.h"
#include "shell/stream.h"

namespace quor {

// Where an options document comes from. Only the program's own document (the file beside
// it or the one built into it) may name the keys that publications must be signed with;
// a document fetched over the network never changes them.
enum class TOptionsSource { Local, Remote };

class TOptions {
 public:
  // Bits of `Flags`.
  static constexpr uint8_t kFlagReloadPatchList = 1;
  static constexpr uint8_t kFlagRestoreHomeDir = 2;
  static constexpr uint8_t kFlagCloseUpdater = 4;
  static constexpr uint8_t kFlagAllowMultipleRun = 8;
  static constexpr uint8_t kFlagAllowRunAlways = 16;
  static constexpr uint8_t kFlagUseLocalCache = 32;

  static constexpr int32_t kDefaultFullCheckDays = 7;

  // What one options document may be: real ones are a few KiB, a few levels deep.
  static constexpr int64_t kMaxDocumentBytes = int64_t{1} << 20;
  static constexpr TXmlLimits kDocumentLimits{.MaxDepth = 32, .MaxNodes = 65536};
  static constexpr uint8_t kDefaultFlags = kFlagCloseUpdater;
  // Archives downloading at once when the options name no other number, and the bounds
  // of what they may name.
  static constexpr int32_t kDefaultConnections = 4;
  static constexpr int32_t kMaxConnections = 16;
  static constexpr size_t kMaxMirrors = 16;
  // The memory every delta being applied at once may take together (a zstd delta holds
  // its base and its result, one of the difference form its decoder's bound), in MiB, and
  // the bounds of what a document may name.
  static constexpr int32_t kDefaultDeltaMemoryMiB = 128;
  static constexpr int32_t kMinDeltaMemoryMiB = 1;
  static constexpr int32_t kMaxDeltaMemoryMiB = 4096;

  TOptions() = default;
  virtual ~TOptions() = default;

  // One object per process owns the check lists; a copy would only hide which is current.
  TOptions(const TOptions&) = delete;
  TOptions& operator=(const TOptions&) = delete;

  // Reads one options document from the start of `stream` and applies what it names on
  // top of the current values. Throws std::runtime_error without changing anything when
  // the stream is longer than kMaxDocumentBytes or is not a readable XML document within
  // kDocumentLimits; throws with the values before the fault
  // kept when a `days` value is not an integer or a mask is invalid. A local document's
  // public keys are taken before anything else, so no later fault can drop them.
  void LoadFromStream(TStream& stream, TOptionsSource source);

  // Back to the construction values of the check lists, FullCheckDays and Flags; the
  // texts are kept.
  void Reset();

  bool ReloadPatchList() const { return (Flags & kFlagReloadPatchList) != 0; }
  bool RestoreHomeDir() const { return (Flags & kFlagRestoreHomeDir) != 0; }
  bool CloseUpdater() const { return (Flags & kFlagCloseUpdater) != 0; }
  bool AllowMultipleRun() const { return (Flags & kFlagAllowMultipleRun) != 0; }
  bool AllowRunAlways() const { return (Flags & kFlagAllowRunAlways) != 0; }
  bool UseLocalCache() const { return (Flags & kFlagUseLocalCache) != 0; }

  std::string Uid;
  std::string Title;
  std::string OptionsUrl;
  std::string NewsUrl;
  std::string PatchListUrl;
  std::string UpdaterUrl;
  std::vector<TMaskPair> HardCheckMasks;
  std::vector<TMaskPair> SoftCheckMasks;
  int32_t FullCheckDays = kDefaultFullCheckDays;
  uint8_t Flags = kDefaultFlags;
  std::string RunProgram;
  std::string RunParams;
  // The texts of the <public_key> elements of the local document, in document order. Any
  // key at all means every publication must be signed; a text that is not a key still
  // counts, and verifies nothing.
  std::vector<std::string> PublicKeys;
  // The uid as the program's own document left it: remote documents change Uid, never
  // this. With PublicKeys it names the trust anchor whose accepted serials a run keeps.
  std::string LocalUid;
  // <connections>: archives downloading at once (see ConnectionsToUse).
  int32_t Connections = kDefaultConnections;
  // <max_speed>: KiB/s over every download of a run; 0 or less: no limit.
  int32_t MaxSpeedKiB = 0;
  // <no_deltas/>: changed files always come as whole archives, never as deltas.
  bool UseDeltas = true;
  // <keep_removed/>: files a new publication no longer lists stay on the disk.
  bool KeepRemoved = false;
  // <language>: the language of every text the player sees ("ru", the default, or "en").
  TLanguage Language = TLanguage::Ru;
  // <delta_memory>: MiB for the deltas applied at once (see DeltaMemoryBytes).
  int32_t DeltaMemoryMiB = kDefaultDeltaMemoryMiB;
  // <proxy>: a proxy address, "direct", or empty for the system's settings.
  std::string Proxy;
  // <mirror>: further base addresses (folders) of the same publication, tried in order
  // after the patch list's own folder; at most kMaxMirrors.
  std::vector<std::string> Mirrors;

  // Connections clamped to 1..kMaxConnections.
  int32_t ConnectionsToUse() const;
  // DeltaMemoryMiB clamped to kMinDeltaMemoryMiB..kMaxDeltaMemoryMiB, in bytes.
  int64_t DeltaMemoryBytes() const;
};

}  // namespace quor
