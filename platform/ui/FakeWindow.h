#pragma once

#include "platform/ui/MainWindow.h"
#include "platform/ui/ObserverList.h"

namespace norvale {

// A window whose state a test sets by hand; events reach observers inside
// the call that causes them. present(), hide() and deminiaturize() change the
// presence as a desktop would and count their calls.
class FakeWindow final : public MainWindow {
 public:
  FakeWindow();

  WindowPresence presence() const override { return presence_; }
  UISize contentSize() const override { return size_; }
  bool hasModalOnTop() const override { return modalOnTop_; }
  UISubscription observe(std::function<void(const WindowEvent&)> observer) override;

  void center() override { ++centerCount; }
  void moveToTopRightCorner() override { ++topRightMoveCount; }
  void present() override;
  void hide() override;
  void deminiaturize() override;
  std::uint64_t identity() const override { return identity_; }

  // What the close button does: asks the owner, or hides without one.
  void requestClose();

  void setPresence(WindowPresence presence);  // sends presenceChanged
  void resize(UISize size);                   // sends resized
  void setModalOnTop(bool modal) { modalOnTop_ = modal; }
  void send(const WindowEvent& event);
  std::size_t observerCount() const { return observers_.size(); }

  int centerCount = 0;
  int topRightMoveCount = 0;
  int presentCount = 0;
  int hideCount = 0;
  int deminiaturizeCount = 0;

 private:
  WindowPresence presence_;
  UISize size_{1200, 840};
  bool modalOnTop_ = false;
  std::uint64_t identity_;
  ObserverList<const WindowEvent&> observers_;
};

}  // namespace norvale
