#pragma once

#include <cstdint>
#include <optional>

#include "platform/ui/PaneSurface.h"

namespace norvale {

// A PaneSurface for tests: plain fields a test sets and reads. Starts shown
// in a visible key window with id 1, nothing modal, focus elsewhere, no
// background painted.
class FakePaneSurface final : public PaneSurface {
 public:
  void setAlpha(double alpha) override { alpha_ = alpha; }
  bool isAccessibilityHidden() const override { return accessibilityHidden_; }
  void setAccessibilityHidden(bool hidden) override { accessibilityHidden_ = hidden; }
  void setHitTesting(bool enabled) override { hitTesting_ = enabled; }
  void releaseFocus() override {
    if (focused_) ++focusReleases_;
    focused_ = false;
  }
  void setBackgroundColor(UIColor color) override {
    background_ = color;
    ++backgroundPaints_;
  }
  std::uint64_t windowID() const override { return window_; }
  bool isShownInVisibleWindow() const override { return window_ != 0 && visible_; }
  bool isInKeyWindow() const override { return window_ != 0 && key_; }
  bool isBlockedByModal() const override { return modal_; }

  double alpha() const { return alpha_; }
  bool hitTesting() const { return hitTesting_; }
  bool focused() const { return focused_; }
  int focusReleases() const { return focusReleases_; }
  // The colour last painted behind the view, and how many times it was painted.
  std::optional<UIColor> background() const { return background_; }
  int backgroundPaints() const { return backgroundPaints_; }

  void setWindowForTesting(std::uint64_t window) { window_ = window; }
  void setVisibleForTesting(bool visible) { visible_ = visible; }
  void setKeyForTesting(bool key) { key_ = key; }
  void setModalForTesting(bool modal) { modal_ = modal; }
  void setFocusedForTesting(bool focused) { focused_ = focused; }

 private:
  double alpha_ = 1;
  bool accessibilityHidden_ = false;
  bool hitTesting_ = true;
  bool focused_ = false;
  int focusReleases_ = 0;
  std::optional<UIColor> background_;
  int backgroundPaints_ = 0;
  std::uint64_t window_ = 1;
  bool visible_ = true;
  bool key_ = true;
  bool modal_ = false;
};

}  // namespace norvale
