/*
 * Judges a program image by a few header fields, keeping no state. Both checks match the format's
 * signature first, then read numbers through ReadLe. A PE header cut short reads as 0, which fails
 * the machine, flag and size tests.
 */
#include "engine/self_update_image.h"

#include <cstdint>

namespace quor {
namespace {

// A little-endian number at `offset`; 0 when the bytes end before it.
uint64_t ReadLe(std::string_view bytes, size_t offset, size_t width) {
  // Subtracting after the first test cannot wrap, whereas offset + width could for a huge offset.
  if (offset > bytes.size() || bytes.size() - offset < width) return 0;
  uint64_t value = 0;
  // Goes from the last byte to the first: 64 86 gives 0x86, then 0x8664.
  for (size_t i = width; i-- > 0;)
    value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

}  // namespace

bool IsWindowsGuiProgramX64(std::string_view bytes) {
  constexpr uint64_t kMachineAmd64 = 0x8664;
  constexpr uint64_t kExecutableImage = 0x0002;
  constexpr uint64_t kDll = 0x2000;
  constexpr uint64_t kPe32Plus = 0x20B;
  constexpr uint64_t kGuiSubsystem = 2;
  if (bytes.substr(0, 2) != "MZ") return false;
  const uint64_t pe = ReadLe(bytes, 0x3C, 4);
  // The size test must precede substr, which throws when its start is past the end. The lower
  // bound also refuses the 0 of a failed read.
  if (pe < 0x40 || pe > bytes.size() || bytes.substr(pe, 4) != std::string_view("PE\0\0", 4))
    return false;
  const size_t file_header = pe + 4;
  const uint64_t characteristics = ReadLe(bytes, file_header + 18, 2);
  // The size field at file_header + 16 must be at least 70, so that the two subsystem bytes at 68
  // belong to this header.
  const size_t optional_header = file_header + 20;
  // The subsystem field lies 68 bytes into the optional header.
  return ReadLe(bytes, file_header, 2) == kMachineAmd64 && (characteristics & kExecutableImage) &&
         !(characteristics & kDll) && ReadLe(bytes, file_header + 16, 2) >= 70 &&
         ReadLe(bytes, optional_header, 2) == kPe32Plus &&
         ReadLe(bytes, optional_header + 68, 2) == kGuiSubsystem;
}

bool IsElfProgramForThisMachine(std::string_view bytes) {
#if defined(__x86_64__)
  constexpr uint64_t kMachine = 62;  // EM_X86_64
#elif defined(__aarch64__)
  constexpr uint64_t kMachine = 183;  // EM_AARCH64
#else
  constexpr uint64_t kMachine = 0;  // no machine this program is built for natively
#endif
  constexpr char kClass64 = 2;
  constexpr char kLittleEndian = 1;
  constexpr uint64_t kExecutable = 2;
  constexpr uint64_t kSharedObject = 3;  // position-independent executables
  // With 64 bytes present, the indexing and both reads below stay in range.
  if (bytes.size() < 64 ||
      bytes.substr(0, 4) !=
          "\x7F"
          "ELF" ||
      bytes[4] != kClass64 || bytes[5] != kLittleEndian)
    return false;
  const uint64_t type = ReadLe(bytes, 16, 2);
  return (type == kExecutable || type == kSharedObject) && ReadLe(bytes, 18, 2) == kMachine;
}

}  // namespace quor
