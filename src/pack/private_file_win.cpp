#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "pack/private_file.h"
#include "shell/file_error.h"
#include "shell/file_stream.h"
#include "shell/handles_win.h"
#include "shell/wide_text_win.h"
#include "shell/win_error_win.h"

namespace quor {
namespace {

// Memory the system hands out with LocalAlloc, such as a converted security descriptor.
using TScopedLocalMemory = TScopedHandle<TNullHandleTraits<HLOCAL, &LocalFree>>;

// A protected access list (P: nothing inherited from the folder) with one entry that
// allows everything (FA) to whoever owns the file (OW, the owner rights SID). The owner
// rights entry also takes away the owner's implicit right to read and change the list.
constexpr wchar_t kOwnerOnlySddl[] = L"D:P(A;;FA;;;OW)";

std::string Quoted(const std::string& path) {
  return "\"" + path + "\"";
}

[[noreturn]] void ThrowError(const char* what, const std::string& path) {
  const DWORD code = GetLastError();
  throw std::runtime_error(what + (" " + Quoted(path)) + ": " + SystemErrorText(code));
}

}  // namespace

void CreatePrivateFile(const std::string& path, std::string_view bytes) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnlySddl, SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    ThrowError("Cannot make the access list for", path);
  const TScopedLocalMemory descriptor_owner(descriptor);
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  const std::wstring wide = Utf8ToWide(path);
  // CREATE_NEW fails on any name that exists, a link too, so nothing is reused.
  TScopedKernelHandle file(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
      throw TAlreadyExistsError(Quoted(path) + " already exists");
    ThrowError("Cannot create", path);
  }
  try {
    while (!bytes.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
      DWORD put = 0;
      if (!WriteFile(file.Get(), bytes.data(), chunk, &put, nullptr) || put == 0)
        ThrowError("Cannot write", path);
      bytes.remove_prefix(put);
    }
    if (!FlushFileBuffers(file.Get())) ThrowError("Cannot write", path);
  } catch (...) {
    file.Reset();
    DeleteFileW(wide.c_str());
    throw;
  }
}

std::string ReadPrivateFile(const std::string& path, size_t max_bytes) {
  // The reparse point itself, when there is one, and that is refused: whoever may change
  // a link could make it lead to another key.
  std::unique_ptr<TFileStream> stream;
  try {
    stream = std::make_unique<TFileStream>(TContainedPath::OfLeaf(path), TFileMode::ReadDenyWrite);
  } catch (const TUnsafePathError&) {
    throw std::runtime_error(
        Quoted(path) + " is a link or not a plain file; give the path of the key file itself");
  }
  if (stream->Size() < 0 || static_cast<uint64_t>(stream->Size()) > max_bytes) {
    throw std::runtime_error(Quoted(path) + " is larger than " + std::to_string(max_bytes) +
                             " bytes");
  }
  std::string bytes(static_cast<size_t>(stream->Size()), '\0');
  bytes.resize(stream->Read(bytes.data(), bytes.size()));
  return bytes;
}

}  // namespace quor
