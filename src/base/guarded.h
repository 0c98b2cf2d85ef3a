// A value behind its own mutex that remembers when a holder failed while holding it.
//
// A holder that leaves its scope by an exception marks the value as poisoned: the value
// may be half-changed, so every later lock() reports it instead of handing it out. The
// commands turn that report into their own sentence. Nothing ever repairs the poison.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

namespace corvale {

template <typename T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(other.owner_), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {
      other.owner_ = nullptr;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poison();
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The value, locked; nothing when a former holder failed while holding it.
  std::optional<Lock> lock() {
    Lock held(*this);
    if (poisoned_.load(std::memory_order_acquire)) return std::nullopt;
    return std::optional<Lock>(std::move(held));
  }

  void poison() { poisoned_.store(true, std::memory_order_release); }
  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  T value_{};
  std::atomic<bool> poisoned_{false};
};

}  // namespace corvale
