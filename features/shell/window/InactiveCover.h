#pragma once

#include <memory>

#include "platform/ui/UIColor.h"
#include "platform/ui/UISubscription.h"

namespace norvale {

class DesktopSettings;
class InactiveCoverView;

// Covers the window's content, with the brand logo and one line, while the
// desktop's window overview shows the window. Shown and hidden only by its
// owner, without animation; showing it raises it above every sibling.
// Owns its view; follows the appearance for its whole life. Main thread
// only.
class InactiveCover {
 public:
  static constexpr char kMessage[] = "Zunka is here";
  static constexpr UIColorPair kMessageColor{0x242420, 0x93CDE0};
  static constexpr double kMessageFontSize = 54;
  static constexpr double kLogoWidth = 72;
  static constexpr double kLogoHeight = 76;
  static constexpr double kStackSpacing = 15;

  InactiveCover(std::unique_ptr<InactiveCoverView> view, DesktopSettings& settings, bool presented);
  ~InactiveCover();
  InactiveCover(const InactiveCover&) = delete;
  InactiveCover& operator=(const InactiveCover&) = delete;

  void setPresented(bool presented);
  bool presented() const { return presented_; }
  void updateBrandAppearance();

 private:
  std::unique_ptr<InactiveCoverView> view_;
  DesktopSettings& settings_;
  UISubscription appearanceObserver_;
  bool presented_ = false;
};

}  // namespace norvale
