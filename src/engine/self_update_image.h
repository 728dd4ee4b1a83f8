#pragma once
// Whether downloaded bytes can be a new updater for this platform, before anything is
// written or started: on Windows a PE image for x64 with the GUI subsystem, natively an
// ELF executable for this machine. A check of form only; it says nothing of who made it.

#include <string_view>

namespace quor {

// A Windows program: PE32+ for x64, an executable image (not a DLL), GUI subsystem.
bool IsWindowsGuiProgramX64(std::string_view bytes);
// An ELF program of this build's machine (64-bit, little-endian, executable or
// position-independent executable).
bool IsElfProgramForThisMachine(std::string_view bytes);

// The one of the two this platform runs.
bool IsPlausibleExecutable(std::string_view bytes);

}  // namespace quor
