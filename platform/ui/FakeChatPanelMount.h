#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "platform/ui/ChatPanelMount.h"

namespace norvale {

// A ChatPanelMount that records what it was told; a test plays the window's
// presses and closing through the callbacks.
class FakeChatPanelMount final : public ChatPanelMount {
 public:
  explicit FakeChatPanelMount(std::shared_ptr<PaneSurface> surface)
      : surface_(std::move(surface)) {}

  std::shared_ptr<PaneSurface> surface() const override { return surface_; }
  void mount(Layout value) override {
    layout = value;
    mounts += 1;
  }
  void unmount() override { layout.reset(); }
  bool mounted() const override { return layout.has_value(); }
  void setHidden(bool value) override { hidden = value; }
  void setHeight(double points) override { height = points; }
  void focus() override { focuses += 1; }

  std::optional<Layout> layout;
  int mounts = 0;
  int focuses = 0;
  bool hidden = false;
  double height = 0;

 private:
  std::shared_ptr<PaneSurface> surface_;
};

}  // namespace norvale
