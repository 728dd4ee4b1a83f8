#pragma once
// Parts of a record that most records lack, kept on the heap so that a record without them
// pays one pointer each: TOutOfLine<T> is an optional T, TOutOfLineList<T> a list of T.
// Both copy deeply and compare by what they hold; they convert to and from std::optional
// and std::vector without a cast, so that code reads them as it read those.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

namespace quor {

template <typename T>
class TOutOfLine {
 public:
  TOutOfLine() = default;
  TOutOfLine(const T& value) : value_(std::make_unique<T>(value)) {}
  TOutOfLine(const std::optional<T>& value)
      : value_(value ? std::make_unique<T>(*value) : nullptr) {}
  TOutOfLine(const TOutOfLine& other) : TOutOfLine(std::optional<T>(other)) {}
  TOutOfLine(TOutOfLine&&) noexcept = default;
  TOutOfLine& operator=(const TOutOfLine& other) {
    if (this != &other) value_ = other ? std::make_unique<T>(*other) : nullptr;
    return *this;
  }
  TOutOfLine& operator=(TOutOfLine&&) noexcept = default;

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *value_; }
  T& operator*() { return *value_; }
  const T* operator->() const { return value_.get(); }
  void reset() { value_.reset(); }

  operator std::optional<T>() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

  friend bool operator==(const TOutOfLine& a, const TOutOfLine& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }
  friend bool operator==(const TOutOfLine& a, const T& b) { return a && *a == b; }
  friend bool operator==(const TOutOfLine& a, const std::optional<T>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }

 private:
  std::unique_ptr<T> value_;
};

template <typename T>
class TOutOfLineList {
 public:
  TOutOfLineList() = default;
  TOutOfLineList(std::initializer_list<T> items) { *this = std::vector<T>(items); }
  TOutOfLineList(const TOutOfLineList& other) { *this = other.Items(); }
  TOutOfLineList(TOutOfLineList&&) noexcept = default;
  TOutOfLineList& operator=(const TOutOfLineList& other) {
    if (this != &other) *this = other.Items();
    return *this;
  }
  TOutOfLineList& operator=(TOutOfLineList&&) noexcept = default;
  TOutOfLineList& operator=(std::initializer_list<T> items) {
    return *this = std::vector<T>(items);
  }
  TOutOfLineList& operator=(const std::vector<T>& items) {
    items_ = items.empty() ? nullptr : std::make_unique<std::vector<T>>(items);
    return *this;
  }

  size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T* begin() const { return items_ ? items_->data() : nullptr; }
  const T* end() const { return begin() + size(); }
  const T& operator[](size_t index) const { return (*items_)[index]; }
  void push_back(const T& item) {
    if (!items_) items_ = std::make_unique<std::vector<T>>();
    items_->push_back(item);
  }
  void clear() { items_.reset(); }

  // A copy as a vector.
  std::vector<T> Items() const { return items_ ? *items_ : std::vector<T>(); }
  operator std::vector<T>() const { return Items(); }

  friend bool operator==(const TOutOfLineList& a, const TOutOfLineList& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const TOutOfLineList& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::unique_ptr<std::vector<T>> items_;
};

}  // namespace quor
