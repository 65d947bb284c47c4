#pragma once

// Closures that do nothing once their owner is gone. The owner derives from SupportWeakCallback
// and wraps replies with toWeakCallback(); the wrapped closure must be run on the owner's thread,
// where the owner is also destroyed, so the check and the call cannot race the destruction.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace nbase {

using WeakFlag = std::weak_ptr<const bool>;

template <typename F>
class WeakCallback {
 public:
  WeakCallback(WeakFlag flag, F f) : flag_(std::move(flag)), f_(std::move(f)) {}

  template <typename... Args>
  auto operator()(Args&&... args) const -> std::invoke_result_t<const F&, Args...> {
    using R = std::invoke_result_t<const F&, Args...>;
    if (flag_.expired()) {
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return R{};
      }
    }
    return std::invoke(f_, std::forward<Args>(args)...);
  }

  bool expired() const { return flag_.expired(); }

 private:
  WeakFlag flag_;
  F f_;
};

class SupportWeakCallback {
 public:
  SupportWeakCallback() : flag_(std::make_shared<const bool>(true)) {}
  virtual ~SupportWeakCallback() = default;
  // Copies and moves get a flag of their own; closures made for the source stay with it.
  SupportWeakCallback(const SupportWeakCallback&) : SupportWeakCallback() {}
  SupportWeakCallback& operator=(const SupportWeakCallback&) { return *this; }

  template <typename F>
  WeakCallback<std::decay_t<F>> toWeakCallback(F&& f) const {
    return WeakCallback<std::decay_t<F>>(flag_, std::forward<F>(f));
  }

  WeakFlag weakFlag() const { return flag_; }

  // Expires every closure made so far (those made later work again).
  void cancelWeakCallbacks() { flag_ = std::make_shared<const bool>(true); }

 private:
  std::shared_ptr<const bool> flag_;
};

}  // namespace nbase
