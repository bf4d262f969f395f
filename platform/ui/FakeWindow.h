#pragma once

#include "platform/ui/ObserverList.h"
#include "platform/ui/UIWindow.h"

namespace norvale {

// A window whose state a test sets by hand; events reach observers inside
// the call that causes them.
class FakeWindow final : public UIWindow {
 public:
  FakeWindow();

  WindowPresence presence() const override { return presence_; }
  UISize contentSize() const override { return size_; }
  bool hasModalOnTop() const override { return modalOnTop_; }
  UISubscription observe(std::function<void(const WindowEvent&)> observer) override;

  void setPresence(WindowPresence presence);  // sends presenceChanged
  void resize(UISize size);                   // sends resized
  void setModalOnTop(bool modal) { modalOnTop_ = modal; }
  void send(const WindowEvent& event);
  std::size_t observerCount() const { return observers_.size(); }

 private:
  WindowPresence presence_;
  UISize size_{1200, 840};
  bool modalOnTop_ = false;
  ObserverList<const WindowEvent&> observers_;
};

}  // namespace norvale
