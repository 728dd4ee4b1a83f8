#pragma once
// An owning COM interface pointer, and OLE's set-up for the window's thread.

#include <objbase.h>
#include <ole2.h>

#include <cstddef>
#include <utility>

namespace quor {

// Holds one reference to a COM interface and releases it when it goes.
template <class T>
class TComPtr {
 public:
  TComPtr() = default;
  TComPtr(std::nullptr_t) {}
  // Takes a reference of its own to `p`.
  explicit TComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ~TComPtr() { Reset(); }
  TComPtr(const TComPtr& other) : TComPtr(other.p_) {}
  TComPtr& operator=(const TComPtr& other) {
    TComPtr(other).Swap(*this);
    return *this;
  }
  TComPtr(TComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  TComPtr& operator=(TComPtr&& other) noexcept {
    TComPtr(std::move(other)).Swap(*this);
    return *this;
  }

  // Takes over a reference the caller already owns (a fresh object, an out parameter).
  static TComPtr Adopt(T* p) {
    TComPtr result;
    result.p_ = p;
    return result;
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // For an out parameter: releases what is held and gives the slot to fill.
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  // Hands the reference to the caller, who must release it.
  [[nodiscard]] T* Detach() { return std::exchange(p_, nullptr); }

  // Another interface of the same object; empty when it has none.
  template <class U>
  TComPtr<U> As() const {
    TComPtr<U> result;
    if (p_) p_->QueryInterface(__uuidof(U), result.PutVoid());
    return result;
  }

  void Swap(TComPtr& other) noexcept { std::swap(p_, other.p_); }

 private:
  T* p_ = nullptr;
};

// Two pointers name the same COM object exactly when their IUnknown pointers are equal.
template <class A, class B>
bool SameComObject(A* a, B* b) {
  if (!a || !b) return false;
  TComPtr<IUnknown> ua;
  TComPtr<IUnknown> ub;
  if (FAILED(a->QueryInterface(IID_IUnknown, ua.PutVoid())) ||
      FAILED(b->QueryInterface(IID_IUnknown, ub.PutVoid()))) {
    return false;
  }
  return ua.Get() == ub.Get();
}

// OLE on the calling thread, as a single-threaded apartment, for as long as it lives: the
// browser control and drag and drop need it. Create it on the window's thread before any
// window or control, and let it end after all of them.
class TOleScope {
 public:
  TOleScope() : result_(OleInitialize(nullptr)) {}
  ~TOleScope() {
    if (SUCCEEDED(result_)) OleUninitialize();
  }
  TOleScope(const TOleScope&) = delete;
  TOleScope& operator=(const TOleScope&) = delete;

  // False when the thread already lives in a multithreaded apartment (RPC_E_CHANGED_MODE);
  // the browser control cannot be hosted there.
  bool Succeeded() const { return SUCCEEDED(result_); }

 private:
  HRESULT result_;
};

}  // namespace quor
