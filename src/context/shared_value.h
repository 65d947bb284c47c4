#pragma once

// A value that one thread writes while another reads: every access copies the whole value under
// a small lock, so a reader never sees half of an update.

#include <mutex>
#include <utility>

namespace arden {

template <typename T>
class Shared {
 public:
  Shared() = default;
  explicit Shared(T value) : value_(std::move(value)) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs fn on the value under the lock; fn must not call back into this object.
  template <typename Fn>
  auto update(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace arden
