/*
 * Works out a serial above the recorded one and stores it as the new record. TakePublicationSerial
 * reads the old record, passes it with the clock to NextPublicationSerial, and returns the result
 * only after ReplaceFile has stored it. A failed write therefore gives no serial out.
 */
#include "pack/publication_serial.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pack/replace_file.h"
#include "shell/file_stream.h"
#include "shell/file_utils.h"

namespace quor {
namespace fs = std::filesystem;
namespace {

constexpr char kSerialFileName[] = "serial";
constexpr char kSerialTempName[] = "serial.new";
// Twenty digits and a line break, with room to spare.
constexpr int64_t kMaxSerialFileBytes = 64;

// Strict on purpose: "12\n" gives 12, while "12", "\n", "12\r\n" and "-1\n" give nullopt, because
// the digits must run right up to the one final line break.
std::optional<uint64_t> ParseSerial(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  uint64_t serial = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, serial);
  if (text.empty() || error != std::errc() || stop != end || serial > kMaxPublicationSerial)
    return std::nullopt;
  return serial;
}

std::optional<uint64_t> ReadLastSerial(const fs::path& path) {
  std::error_code error;
  // The link itself is examined, so a dangling link does not pass for a missing record.
  if (!fs::exists(fs::symlink_status(path, error))) return std::nullopt;
  const std::string shown = "\"" + FromFsPath(path) + "\"";
  TFileStream stream(FromFsPath(path), TFileMode::ReadDenyWrite);
  // Checked before ReadAll, so an oversized file is never loaded.
  if (stream.Size() > kMaxSerialFileBytes)
    throw std::runtime_error("The serial record " + shown + " is too large to be one");
  const std::optional<uint64_t> serial = ParseSerial(stream.ReadAll());
  if (!serial) {
    throw std::runtime_error("The serial record " + shown +
                             " is damaged: it must hold the serial of the last signature made "
                             "here; put it back, or delete it to start again from the clock");
  }
  return serial;
}

}  // namespace

uint64_t NextPublicationSerial(std::optional<uint64_t> last, int64_t now) {
  // A negative clock counts as 0; cast directly, -1 would wrap to the largest uint64_t.
  uint64_t serial = now > 0 ? static_cast<uint64_t>(now) : 0;
  if (last) {
    if (*last >= kMaxPublicationSerial)
      throw std::runtime_error("The serials of this folder have run out");
    // With last 1000, a clock of 900 gives 1001 and a clock of 1005 gives 1005. The check above
    // keeps the addition within range.
    serial = std::max(serial, *last + 1);
  }
  return std::min(serial, kMaxPublicationSerial);
}

uint64_t TakePublicationSerial(const fs::path& work_folder, int64_t now) {
  const fs::path path = work_folder / kSerialFileName;
  const uint64_t serial = NextPublicationSerial(ReadLastSerial(path), now);
  ReplaceFile(work_folder / kSerialTempName, path, std::to_string(serial) + "\n");
  return serial;
}

}  // namespace quor
