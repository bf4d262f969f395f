#pragma once

#include <cstdint>
#include <string>

namespace norvale {

// The view of the cover shown over a window's content while the desktop's
// window overview shows it: a translucent backdrop over the whole container
// and, centred, a logo above one line of text. Built hidden. Main thread
// only.
class InactiveCoverView {
 public:
  virtual ~InactiveCoverView() = default;

  virtual void setLogo(const std::string& imageName) = 0;
  virtual void setMessage(const std::string& text) = 0;
  virtual void setMessageColor(std::uint32_t rgb) = 0;  // 0xRRGGBB
  virtual void setShown(bool shown) = 0;
  // Moves the cover above every other view of its container.
  virtual void raiseToTop() = 0;
};

}  // namespace norvale
