#pragma once
// A fresh folder for one test, removed with everything in it at the end.

#include <filesystem>
#include <string>

namespace quor::test {

class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Full UTF-8 path of `name` inside the folder, with the platform's separators.
  std::string File(const std::string& name) const;
  // Writes `bytes` to `name` inside the folder and returns its full path.
  std::string WriteFile(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; throws when it cannot.
std::string ReadFileBytes(const std::string& path);

}  // namespace quor::test
