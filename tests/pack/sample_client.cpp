/*
 * Keeps a small game client in a temporary folder, packs it with BuildPack and gives tests the
 * means to check what came out. Write and Remove change the disk and the files_ map together, so
 * the map can serve as the expected content after a Build. The free functions decode archives,
 * compute checksums, check signatures and shift file dates without needing a client.
 */
#include "sample_client.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "pack/published_name.h"
#include "shell/file_utils.h"

namespace quor::test {
namespace fs = std::filesystem;

// The names the constructor writes, in the order Names() gives them for an unchanged client; a
// change to one list belongs in the other.
const std::vector<std::string> kSampleNames = {
    "big\\archive.bin",         "empty.cfg",        "readme.txt",
    "system\\data\\level1.dat", "system\\game.exe", "данные\\Карта мира.dat",
};

TSampleClient::TSampleClient() {
  Write("readme.txt", "Welcome to the game.\r\nRead the rules first.\r\n");
  Write("empty.cfg", "");
  Write("system\\game.exe", MixedBytes(70000, 1));
  std::string level;
  for (int i = 0; i < 2000; ++i) level += "tile " + std::to_string(i % 37) + ";";
  Write("system\\data\\level1.dat", level);
  Write("данные\\Карта мира.dat", "карта: север, юг, запад, восток\n");
  Write("big\\archive.bin", MixedBytes(3 * 1024 * 1024 + 12345, 2));
}

void TSampleClient::Write(const std::string& name, const std::string& bytes) {
  temp_.WriteFile("client\\" + name, bytes);
  files_[name] = bytes;
}

void TSampleClient::Remove(const std::string& name) {
  // Removing a name that is not there does nothing. The parent folder stays, even when this was
  // its last file.
  fs::remove(ToFsPath(ClientPath(name)));
  files_.erase(name);
}

std::string TSampleClient::ClientPath(const std::string& name) const {
  return temp_.File("client\\" + name);
}

std::string TSampleClient::ArchivePath(const std::string& name) const {
  return temp_.File("www\\" + PublishedName(name) + ".lzma");
}

TPackBuildOptions TSampleClient::QuickOptions() {
  TPackBuildOptions options;
  options.Preset = 0;
  // The zstd form, which the delta tests read with zstd itself; the difference form has
  // tests of its own that ask for it.
  options.DeltaForms = TDeltaForms::ZstdOnly;
  return options;
}

// The options are a copy, so setting both folders here overrides whatever the caller put there
// without touching the caller's object.
TPackBuildResult TSampleClient::Build(TPackBuildOptions options) const {
  options.ClientDir = ClientDir();
  options.OutDir = OutDir();
  return BuildPack(options);
}

std::vector<std::string> TSampleClient::Names() const {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files_) names.push_back(name);
  // Plain byte order would put a.txt before a\z.txt, because '.' is less than the backslash; the
  // pack order has the folder's file first.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return PackNameLess(a, b); });
  return names;
}

std::string UnpackLzma(const std::string& archive) {
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK)
    throw std::runtime_error("cannot start the .lzma decoder");
  std::string out;
  std::vector<uint8_t> buffer(1 << 16);
  stream.next_in = reinterpret_cast<const uint8_t*>(archive.data());
  stream.avail_in = archive.size();
  lzma_ret result;
  // Each round yields up to 65536 bytes: 70000 bytes come out as 65536 and then 4464. A cut
  // archive ends the loop too, as liblzma reports an error once it can make no more progress.
  do {
    stream.next_out = buffer.data();
    stream.avail_out = buffer.size();
    result = lzma_code(&stream, LZMA_FINISH);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - stream.avail_out);
  } while (result == LZMA_OK);
  const size_t left = stream.avail_in;
  // Freed before the checks below, so that a throw does not leak the decoder.
  lzma_end(&stream);
  if (result != LZMA_STREAM_END)
    throw std::runtime_error("the archive does not decode: " + std::to_string(result));
  if (left != 0) throw std::runtime_error("bytes after the end of the compressed data");
  return out;
}

uint32_t ZlibCrc(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The same size and seed give the same bytes every time. About one draw in eight, when the top
// three bits are zero, adds 64 noisy bytes; the others add a 33-byte phrase, so the result
// compresses, but only in part.
std::string MixedBytes(size_t size, uint32_t seed) {
  std::string bytes;
  bytes.reserve(size);
  uint32_t state = seed * 2654435761u + 1;
  while (bytes.size() < size) {
    state = state * 1664525u + 1013904223u;
    if (state >> 29 == 0) {
      for (int i = 0; i < 64 && bytes.size() < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes += static_cast<char>(state >> 24);
      }
    } else {
      // The last phrase is cut to fit: with 4 bytes left only "the " is added.
      bytes.append("the same phrase again and again; ", 0,
                   std::min<size_t>(33, size - bytes.size()));
    }
  }
  return bytes;
}

std::string RefusalOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return {};
}

void ExpectNamesTheLink(const std::string& message, const std::string& link) {
  EXPECT_NE(message.find("\"" + link + "\" is a link"), std::string::npos) << message;
}

TSignatureCheck CheckFileSignature(const std::string& path, TSignedKind kind, const TSecretKey& key,
                                   uint64_t lowest_serial) {
  return CheckSignature(ReadFileBytes(path), ReadFileBytes(path + ".sig"), kind, {key.PublicKey()},
                        lowest_serial, UnixNow());
}

fs::file_time_type ModTime(const std::string& path) {
  return fs::last_write_time(ToFsPath(path));
}

void AgeFile(const std::string& path, int hours) {
  const fs::path file = ToFsPath(path);
  // Counted from the file's own date, not from now, so calls add up: 2 hours and then 3 make it 5
  // hours older.
  fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(hours));
}

}  // namespace quor::test
