#pragma once
// A client folder and a published folder side by side in one temporary folder, for the
// packer's tests, with the shapes publishing must handle: nested folders, Cyrillic names,
// an empty file and a file of a few MiB.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pack/pack_build.h"
#include "support/temp_dir.h"
#include "trust/file_signature.h"
#include "trust/signing_keys.h"

namespace quor::test {

class TSampleClient {
 public:
  // Writes the sample files below client/.
  TSampleClient();

  // Relative names use backslashes between folders, as in the patch list.
  void Write(const std::string& name, const std::string& bytes);
  void Remove(const std::string& name);
  std::string ClientPath(const std::string& name) const;
  // Its archive in the published folder (under its PublishedName).
  std::string ArchivePath(const std::string& name) const;

  // The settings of the tests' builds: the fastest preset, since what is tested is what
  // gets published, not how small it gets.
  static TPackBuildOptions QuickOptions();
  // A build of client/ into www/ with these settings (folders filled in).
  TPackBuildResult Build(TPackBuildOptions options = QuickOptions()) const;

  // Every file name, in patch-list order.
  std::vector<std::string> Names() const;

  const std::string ClientDir() const { return temp_.File("client"); }
  const std::string OutDir() const { return temp_.File("www"); }
  const std::string PatchListPath() const { return temp_.File("www\\patchlist.xml"); }
  const std::map<std::string, std::string>& Files() const { return files_; }
  const TTempDir& Temp() const { return temp_; }

 private:
  TTempDir temp_;
  std::map<std::string, std::string> files_;  // name -> content
};

// The sample's names in patch-list order.
extern const std::vector<std::string> kSampleNames;

// The content of a .lzma archive, decoded by liblzma's own .lzma reader.
std::string UnpackLzma(const std::string& archive);

// zlib's CRC-32 of the bytes.
uint32_t ZlibCrc(const std::string& bytes);

// `size` bytes that compress partly: pseudo-random runs between repeated phrases (one in
// eight pieces is random).
std::string MixedBytes(size_t size, uint32_t seed);

// The message of what `work` throws (a std::runtime_error); empty when it went through.
std::string RefusalOf(const std::function<void()>& work);

// That the message names `link` (with the platform's separators) as a link quorpack
// stopped at.
void ExpectNamesTheLink(const std::string& message, const std::string& link);

// The check an updater holding `key` makes of the file at `path` and its signature beside it.
TSignatureCheck CheckFileSignature(const std::string& path, TSignedKind kind, const TSecretKey& key,
                                   uint64_t lowest_serial = 0);

std::filesystem::file_time_type ModTime(const std::string& path);
// Moves the file's last-write time `hours` into the past, so a later rewrite shows.
void AgeFile(const std::string& path, int hours);

}  // namespace quor::test
