#pragma once

#include <functional>

namespace norvale {

// One registration of an observer; destroying or resetting it unregisters.
// Move-only. The object that handed it out must outlive it (its owner keeps
// both and destroys the subscription first). Main thread only.
class UISubscription {
 public:
  UISubscription() = default;
  explicit UISubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ~UISubscription() { reset(); }
  UISubscription(UISubscription&& other) noexcept;
  UISubscription& operator=(UISubscription&& other) noexcept;
  UISubscription(const UISubscription&) = delete;
  UISubscription& operator=(const UISubscription&) = delete;

  void reset();
  explicit operator bool() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

}  // namespace norvale
