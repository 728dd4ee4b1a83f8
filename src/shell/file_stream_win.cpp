/*
 * Gives a file stream its Windows body: a handle whose share mode keeps other programs out, with
 * reading, writing, sizing and flushing done through it. The contained-path constructor checks the
 * folders first, opens without following a reparse point, and then judges the opened handle itself
 * before the stream can be used. Later calls share the handle's one file pointer, which SetSize
 * moves and puts back. Most failures throw with the system's error text; OwnedLikeOwnFiles
 * compares the file's owner with the process token and answers false when it cannot tell.
 */
#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "shell/file_error.h"
#include "shell/file_stream.h"
#include "shell/file_system_steps.h"
#include "shell/file_win.h"
#include "shell/handles_win.h"
#include "shell/wide_text_win.h"
#include "shell/win_error_win.h"

namespace quor {
namespace {

[[noreturn]] void ThrowFileError(const std::string& what, const std::string& path) {
  // Read first, before building the message can overwrite it. Callers that hold a code of their
  // own put it in place with SetLastError.
  const DWORD code = GetLastError();
  throw TFileError(what + " \"" + path + "\": " + SystemErrorText(code), static_cast<int>(code));
}

// The SIDs a token gives: whom it acts for, and whom the objects it creates belong to.
struct TTokenSids {
  // The buffers own the memory that User and Owner point into. Moving the struct keeps the
  // pointers good, but a copy's pointers would still lead into the original's buffers.
  std::vector<BYTE> UserBuffer;
  std::vector<BYTE> OwnerBuffer;
  PSID User = nullptr;
  PSID Owner = nullptr;
};

std::vector<BYTE> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD size = 0;
  // Meant to fail: with no buffer it only stores the size needed. If size stays 0, the result is
  // empty, which callers take as not known.
  GetTokenInformation(token, what, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token, what, buffer.data(), size, &size)) return {};
  return buffer;
}

// A query that fails leaves its pointer null, so User and Owner must each be tested before use.
TTokenSids ProcessTokenSids() {
  TTokenSids sids;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sids;
  const TScopedKernelHandle owned(token);
  sids.UserBuffer = TokenInformation(owned.Get(), TokenUser);
  sids.OwnerBuffer = TokenInformation(owned.Get(), TokenOwner);
  if (!sids.UserBuffer.empty())
    sids.User = reinterpret_cast<const TOKEN_USER*>(sids.UserBuffer.data())->User.Sid;
  if (!sids.OwnerBuffer.empty())
    sids.Owner = reinterpret_cast<const TOKEN_OWNER*>(sids.OwnerBuffer.data())->Owner;
  return sids;
}

// Wine's ntdll says so of itself; Windows' has no such export.
bool RunsUnderWine() {
  // Adds no reference to the module, so there is nothing to free.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

struct TFileStream::TImpl {
  TScopedKernelHandle file;
};

TFileStream::TFileStream(const std::string& path, TFileMode mode)
    : path_(path), impl_(std::make_unique<TImpl>()) {
  const bool create = mode == TFileMode::CreateDenyWrite || mode == TFileMode::CreateExclusive;
  const bool exclusive =
      mode == TFileMode::ReadWriteExclusive || mode == TFileMode::CreateExclusive;
  const DWORD access =
      mode == TFileMode::ReadDenyWrite ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // Share mode 0 refuses other opens, while FILE_SHARE_READ still lets readers in but no writers.
  // CREATE_ALWAYS empties an existing file, but the open fails first if another program holds it
  // in a conflicting way.
  impl_->file.Reset(CreateFileW(Utf8ToWide(path).c_str(), access, exclusive ? 0 : FILE_SHARE_READ,
                                nullptr, create ? CREATE_ALWAYS : OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!impl_->file) ThrowFileError(create ? "Cannot create file" : "Cannot open file", path);
}

TFileStream::TFileStream(const TContainedPath& path, TFileMode mode)
    : path_(path.Full()), impl_(std::make_unique<TImpl>()) {
  if (mode != TFileMode::ReadDenyWrite) FileSystemStep();
  const bool create = mode == TFileMode::CreateDenyWrite || mode == TFileMode::CreateExclusive;
  const bool exclusive =
      mode == TFileMode::ReadWriteExclusive || mode == TFileMode::CreateExclusive;
  const bool read_only = mode == TFileMode::ReadDenyWrite;
  // Done before the open, because FILE_FLAG_OPEN_REPARSE_POINT covers only the last component and
  // a link among the folders would still be followed.
  const DWORD folders = CheckFoldersBelow(path, false);
  if (folders == kErrorLinkOnTheWay)
    throw TUnsafePathError("\"" + path_ + "\" runs through a link", static_cast<int>(folders));
  if (folders != ERROR_SUCCESS) {
    // The check returns its code, so it is set here for ThrowFileError to report.
    SetLastError(folders);
    ThrowFileError(create ? "Cannot create file" : "Cannot open file", path_);
  }
  // The reparse point itself is opened, if there is one, and refused below.
  impl_->file.Reset(CreateFileW(
      Utf8ToWide(path_).c_str(), read_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
      exclusive ? 0 : FILE_SHARE_READ, nullptr, create ? CREATE_NEW : OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!impl_->file) ThrowFileError(create ? "Cannot create file" : "Cannot open file", path_);
  // The facts come from the open handle and not from the path, so they describe the very file that
  // later calls will use.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(impl_->file.Get(), &info))
    ThrowFileError("Cannot open file", path_);
  // FILE_TYPE_DISK rules out pipes and devices. HandleIsAt is asked only about files that existed
  // before; CREATE_NEW has just made the other kind.
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      GetFileType(impl_->file.Get()) != FILE_TYPE_DISK ||
      (!create && !HandleIsAt(impl_->file.Get(), path_))) {
    impl_->file.Reset();
    throw TUnsafePathError("\"" + path_ + "\" is not a plain file",
                           static_cast<int>(kErrorLinkOnTheWay));
  }
  // A second name would let the file stand for one outside the folder.
  if (!read_only && info.nNumberOfLinks > 1) {
    // A write through this handle would also change what the other name shows; ReadDenyWrite skips
    // the test because it cannot write.
    impl_->file.Reset();
    throw TUnsafePathError("\"" + path_ + "\" has another name (a hard link)",
                           static_cast<int>(ERROR_TOO_MANY_LINKS));
  }
}

TFileStream::~TFileStream() = default;

size_t TFileStream::Read(void* buffer, size_t count) {
  auto* bytes = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < count) {
    // ReadFile counts in 32 bits. Without the limit of 1 GiB a request for exactly 4 GiB would be
    // cut to 0 and look like the end of the file; with it, that request takes four rounds.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - total, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(impl_->file.Get(), bytes + total, chunk, &got, nullptr))
      ThrowFileError("Cannot read file", path_);
    // Success with no bytes is the end of the file, so the total may be less than count.
    if (got == 0) break;
    total += got;
  }
  return total;
}

void TFileStream::Write(const void* buffer, size_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (count > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
    DWORD put = 0;
    // No bytes written counts as failure, since the loop could otherwise go on without end.
    if (!WriteFile(impl_->file.Get(), bytes, chunk, &put, nullptr) || put == 0)
      ThrowFileError("Cannot write file", path_);
    bytes += put;
    count -= put;
  }
}

int64_t TFileStream::Position() const {
  LARGE_INTEGER position{};
  // A move by 0 from the current place, which only reports the pointer.
  if (!SetFilePointerEx(impl_->file.Get(), LARGE_INTEGER{}, &position, FILE_CURRENT))
    ThrowFileError("Cannot seek in file", path_);
  return position.QuadPart;
}

void TFileStream::Seek(int64_t position) {
  LARGE_INTEGER target{};
  target.QuadPart = position;
  if (position < 0 || !SetFilePointerEx(impl_->file.Get(), target, nullptr, FILE_BEGIN))
    ThrowFileError("Cannot seek in file", path_);
}

int64_t TFileStream::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(impl_->file.Get(), &size))
    ThrowFileError("Cannot read the size of file", path_);
  return size.QuadPart;
}

// SetEndOfFile cuts or extends at the file pointer, so the pointer goes there and back. With
// position 10 and size 100 it seeks to 100, sets the end, and returns to 10. A position past a
// new, shorter end is restored as it was.
void TFileStream::SetSize(int64_t size) {
  const int64_t position = Position();
  Seek(size);
  if (!SetEndOfFile(impl_->file.Get())) ThrowFileError("Cannot set the size of file", path_);
  Seek(position);
}

void TFileStream::Flush() {
  // Needs a handle opened for writing, so this throws on a ReadDenyWrite stream.
  if (!FlushFileBuffers(impl_->file.Get())) ThrowFileError("Cannot flush file", path_);
}

// Goes with FlushFileSystem below, which throws here: ask this first, and use Flush on the
// separate files when it is false.
bool TFileStream::CanFlushFileSystem() {
  return false;
}

void TFileStream::FlushFileSystem() const {
  // No system call has failed at this point, so the code for the message has to be set by hand.
  SetLastError(ERROR_NOT_SUPPORTED);
  ThrowFileError("Cannot flush the file system of", path_);
}

bool TFileStream::SetModified(TDateTime when) {
  // Takes local time, drops the milliseconds and leaves the creation and access times alone.
  return SetLocalWriteTime(impl_->file.Get(), when);
}

bool TFileStream::MakeExecutable() {
  // Windows has no execute bit to set, so this counts as done.
  return true;
}

bool TFileStream::OwnedLikeOwnFiles() const {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(impl_->file.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                      nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  // The owner SID lies inside the descriptor, which must therefore live until the comparisons
  // below are over.
  const std::unique_ptr<void, decltype(&LocalFree)> owned_descriptor(descriptor, &LocalFree);
  if (!owner || !IsValidSid(owner)) return false;
  const TTokenSids token = ProcessTokenSids();
  // The token's owner is tried first because new files belong to it, and for an administrator it
  // can be a group and not the user. Under Wine the user's own SID is accepted too. If the token
  // could not be read, both pointers are null and the answer is false.
  return (token.Owner && EqualSid(owner, token.Owner)) ||
         (RunsUnderWine() && token.User && EqualSid(owner, token.User));
}

}  // namespace quor
