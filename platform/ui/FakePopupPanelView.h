#pragma once

#include "platform/ui/PopupPanelView.h"

namespace norvale {

// Records the frames the panel logic set and whether it was removed.
class FakePopupPanelView final : public PopupPanelView {
 public:
  void setFrame(UIRect value) override {
    frame_ = value;
    ++frameChanges;
  }
  UIRect frame() const override { return frame_; }
  void remove() override {
    if (inWindow_) ++removals;
    inWindow_ = false;
  }
  bool isInWindow() const override { return inWindow_; }

  int frameChanges = 0;
  int removals = 0;

 private:
  UIRect frame_;
  bool inWindow_ = true;
};

}  // namespace norvale
