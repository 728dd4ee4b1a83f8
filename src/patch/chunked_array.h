#pragma once
// tChunkedArray: a growable array kept in fixed-size chunks, so that growing never moves
// what it holds (pointers to elements stay valid until Clear) and never holds an old and
// a new copy of everything at once, as a vector's reallocation does.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace quor {

template <typename T, size_t kChunkSize = 1024>
class tChunkedArray {
 public:
  static_assert(kChunkSize > 0);

  T& operator[](size_t index) { return chunks_[index / kChunkSize][index % kChunkSize]; }
  const T& operator[](size_t index) const {
    return chunks_[index / kChunkSize][index % kChunkSize];
  }

  // Appends `value`; the new element's index is size() - 1.
  T& push_back(T value) {
    if (size_ == chunks_.size() * kChunkSize) {
      chunks_.reserve(chunks_.size() + 1);  // so that a throw leaves nothing half made
      chunks_.push_back(std::make_unique<T[]>(kChunkSize));
    }
    T& slot = (*this)[size_];
    slot = std::move(value);
    ++size_;
    return slot;
  }

  // Takes the last element back (it is left default-made in its chunk).
  void pop_back() { (*this)[--size_] = T{}; }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Frees every element.
  void clear() {
    chunks_.clear();
    size_ = 0;
  }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
};

}  // namespace quor
