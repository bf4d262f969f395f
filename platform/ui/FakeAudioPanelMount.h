#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "platform/ui/AudioPanelMount.h"

namespace norvale {

// An AudioPanelMount that records what it was told; a test plays the
// window's presses, keys and closing to its listener, as the window would
// (nothing while none is set; a key nobody hears reaches the window).
class FakeAudioPanelMount final : public AudioPanelMount {
 public:
  explicit FakeAudioPanelMount(std::shared_ptr<PaneSurface> surface)
      : surface_(std::move(surface)) {}

  void onBackdropDismiss() {
    if (auto* heard = listener()) heard->backdropDismissed();
  }
  void onPointerPress(bool outsideCard) {
    if (auto* heard = listener()) heard->pointerPressed(outsideCard);
  }
  bool onKeyPress() {
    auto* heard = listener();
    return heard && heard->keyPressed();
  }
  void onWindowClosing() {
    if (auto* heard = listener()) heard->windowClosing();
  }

  std::shared_ptr<PaneSurface> surface() const override { return surface_; }
  void mount(Layout layout) override {
    layout_ = layout;
    mounts += 1;
  }
  void unmount() override { layout_.reset(); }
  bool mounted() const override { return layout_.has_value(); }
  void setBackdropShown(bool shown) override { backdropShown = shown; }
  void setHidden(bool value) override { hidden = value; }
  bool ownsKeyboardFocus() const override { return focused; }
  void setStatusLine(std::optional<std::string> text) override { statusLine = std::move(text); }

  std::optional<Layout> layout() const { return layout_; }

  int mounts = 0;
  bool backdropShown = false;
  bool hidden = false;
  bool focused = false;
  std::optional<std::string> statusLine;

 private:
  std::shared_ptr<PaneSurface> surface_;
  std::optional<Layout> layout_;
};

}  // namespace norvale
