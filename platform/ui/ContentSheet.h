#pragma once

#include "platform/ui/UIGeometry.h"

namespace norvale {

class MainWindow;

// A titled panel of fixed content size shown as a sheet over the main
// window (modal to it, no close button). Whether it counts as an attached
// sheet is its owner's modal registry token, not the toolkit's. Main thread
// only.
class ContentSheet {
 public:
  virtual ~ContentSheet() = default;

  virtual void present(MainWindow& parent) = 0;
  // Takes it off its parent; it can be presented again.
  virtual void dismiss() = 0;
  virtual bool attached() const = 0;
  // Closes it for good.
  virtual void close() = 0;
  virtual UISize contentSize() const = 0;
};

}  // namespace norvale
