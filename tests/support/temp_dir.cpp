/*
 * Gives a test its own folder under the system's temporary folder and removes it with its contents
 * when the object ends. Files are written and read in binary mode, so their bytes come back
 * unchanged.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "shell/file_utils.h"

namespace quor::test {
namespace fs = std::filesystem;

TTempDir::TTempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "quor-test-" << std::hex << random() << '-' << counter++;
    const fs::path candidate = fs::temp_directory_path() / name.str();
    // False means the name is already taken, so the next attempt draws another; other failures
    // throw at once.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TTempDir::~TTempDir() {
  // Removal errors are dropped here, because an exception leaving a destructor would end the test
  // program.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TTempDir::File(const std::string& name) const {
  return FromFsPath((path_ / ToFsPath(name)).make_preferred());
}

std::string TTempDir::WriteFile(const std::string& name, const std::string& bytes) const {
  const std::string path = File(name);
  fs::create_directories(ToFsPath(path).parent_path());
  std::ofstream out(ToFsPath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(ToFsPath(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace quor::test
