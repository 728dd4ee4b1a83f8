#pragma once
// Byte streams: the program reads documents, files and downloads through these.
// Failures throw std::runtime_error with a message that names what failed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to `count` bytes at the position; fewer only at the end of the stream.
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Writes all `count` bytes at the position or throws.
  virtual void Write(const void* buffer, size_t count) = 0;
  virtual int64_t Position() const = 0;
  virtual void Seek(int64_t position) = 0;
  virtual int64_t Size() const = 0;
  // Cuts or extends the stream to `size` bytes; the position is left unchanged.
  virtual void SetSize(int64_t size) = 0;
  // Empties the stream and goes back to its start, ready for new content.
  void Clear() {
    SetSize(0);
    Seek(0);
  }

  // Reads exactly `count` bytes or throws "Stream read error".
  void ReadExact(void* buffer, size_t count);
  // Everything from the start, leaving the position at the end.
  std::string ReadAll();
};

class TMemoryStream final : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string_view bytes) : data_(bytes.begin(), bytes.end()) {}

  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  int64_t Position() const override { return position_; }
  void Seek(int64_t position) override;
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;

  const std::vector<uint8_t>& Data() const { return data_; }
  std::string_view View() const {
    return {reinterpret_cast<const char*>(data_.data()), data_.size()};
  }

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

}  // namespace quor
