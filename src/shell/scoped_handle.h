#pragma once
// One move-only owner for every native handle kind. Traits give the handle type, the value
// an empty owner holds and how to close a handle. A kind whose functions report "none" by
// more than one value adds IsValid(handle), so that every such value counts as none.

#include <utility>

namespace quor {

template <class Traits>
class TScopedHandle {
 public:
  using Handle = typename Traits::Handle;

  TScopedHandle() = default;
  explicit TScopedHandle(Handle handle) : handle_(handle) {}
  ~TScopedHandle() { Reset(); }
  TScopedHandle(TScopedHandle&& other) noexcept : handle_(other.Take()) {}
  TScopedHandle& operator=(TScopedHandle&& other) noexcept {
    if (this != &other) Reset(other.Take());
    return *this;
  }
  TScopedHandle(const TScopedHandle&) = delete;
  TScopedHandle& operator=(const TScopedHandle&) = delete;

  bool IsValid() const {
    if constexpr (requires { Traits::IsValid(handle_); }) {
      return Traits::IsValid(handle_);
    } else {
      return handle_ != Traits::Invalid();
    }
  }
  explicit operator bool() const { return IsValid(); }
  Handle Get() const { return handle_; }

  // Closes the handle held (keeping the system's last-error value) and takes `handle`.
  void Reset(Handle handle = Traits::Invalid()) {
    if (IsValid()) Traits::Close(handle_);
    handle_ = handle;
  }
  [[nodiscard]] Handle Take() { return std::exchange(handle_, Traits::Invalid()); }

 private:
  Handle handle_ = Traits::Invalid();
};

}  // namespace quor
