/*
 * Chooses the serial for a signature from the clock and a number kept in a small text file.
 * Peeking reads and checks that file and computes the next serial; taking peeks, then replaces the
 * file before handing the serial out. The read and the replacement are separate steps, joined only
 * by the caller's lock.
 */
#include "pack/publication_serial.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pack/output_files.h"
#include "pack/replace_file.h"

namespace quor {
namespace {

constexpr char kSerialFileName[] = "serial";
// Twenty digits and a line break, with room to spare.
constexpr int64_t kMaxSerialFileBytes = 64;

std::optional<uint64_t> ParseSerial(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  uint64_t serial = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, serial);
  // The whole text before the line break must be digits: "1700\r\n" fails because parsing stops at
  // the '\r', short of the end.
  if (text.empty() || error != std::errc() || stop != end || serial > kMaxPublicationSerial)
    return std::nullopt;
  return serial;
}

std::optional<uint64_t> ReadLastSerial(const TContainedPath& path) {
  const std::optional<std::string> text = ReadFileIfAny(path, kMaxSerialFileBytes);
  if (!text) return std::nullopt;
  const std::optional<uint64_t> serial = ParseSerial(*text);
  // A missing record means a first signature, but a damaged one must throw: treated as missing, it
  // could let a slow clock give a serial below an earlier one.
  if (!serial) {
    throw std::runtime_error("The serial record " + Shown(path) +
                             " is damaged: it must hold the serial of the last signature made "
                             "here; put it back, or delete it to start again from the clock");
  }
  return serial;
}

TContainedPath SerialPath(const TContainedPath& work_folder) {
  return work_folder.Sibling(work_folder.Relative + "\\" + kSerialFileName);
}

}  // namespace

uint64_t NextPublicationSerial(std::optional<uint64_t> last, int64_t now) {
  uint64_t serial = now > 0 ? static_cast<uint64_t>(now) : 0;
  if (last) {
    if (*last >= kMaxPublicationSerial)
      throw std::runtime_error("The serials of this folder have run out");
    // With last = 1005, now = 1000 gives 1006 and now = 2000 gives 2000.
    serial = std::max(serial, *last + 1);
  }
  return std::min(serial, kMaxPublicationSerial);
}

uint64_t TakePublicationSerial(const TContainedPath& work_folder, const TContainedPath& temp,
                               int64_t now) {
  const uint64_t serial = PeekPublicationSerial(work_folder, now);
  ReplaceFile(temp, SerialPath(work_folder), std::to_string(serial) + "\n");
  return serial;
}

uint64_t PeekPublicationSerial(const TContainedPath& work_folder, int64_t now) {
  return NextPublicationSerial(ReadLastSerial(SerialPath(work_folder)), now);
}

}  // namespace quor
