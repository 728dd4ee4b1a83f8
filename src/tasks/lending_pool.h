#pragma once
// Objects that are costly to set up (an encoder with its tables), lent to the tasks of a
// parallel run one task at a time and taken back for the next: as many are made as tasks
// ran at once, not one per task, and they go with the pool.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quor {

template <typename T>
class TLendingPool {
 public:
  // An object on loan; it goes back to the pool with the loan.
  class TLoan {
   public:
    TLoan(TLendingPool& pool, std::unique_ptr<T> object)
        : pool_(pool), object_(std::move(object)) {}
    ~TLoan() { pool_.GiveBack(std::move(object_)); }
    TLoan(const TLoan&) = delete;
    TLoan& operator=(const TLoan&) = delete;

    T& operator*() const { return *object_; }
    T* operator->() const { return object_.get(); }

   private:
    TLendingPool& pool_;
    std::unique_ptr<T> object_;
  };

  TLendingPool() = default;
  TLendingPool(const TLendingPool&) = delete;
  TLendingPool& operator=(const TLendingPool&) = delete;

  // An idle object, or a new one when every one is lent. Safe from any thread.
  TLoan Borrow() {
    {
      const std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<T> object = std::move(idle_.back());
        idle_.pop_back();
        return TLoan(*this, std::move(object));
      }
    }
    std::unique_ptr<T> object = std::make_unique<T>();
    const std::lock_guard lock(mutex_);
    // Room for every object made, so that giving one back never allocates.
    idle_.reserve(made_ + 1);
    ++made_;
    return TLoan(*this, std::move(object));
  }

  // How many objects were made.
  size_t Made() const {
    const std::lock_guard lock(mutex_);
    return made_;
  }

 private:
  void GiveBack(std::unique_ptr<T> object) {
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(object));
  }

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<T>> idle_;
  size_t made_ = 0;
};

}  // namespace quor
