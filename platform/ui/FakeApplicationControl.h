#pragma once

#include "platform/ui/ApplicationControl.h"

namespace norvale {

// Records what was asked; setActive() reports a change as the desktop would.
class FakeApplicationControl final : public ApplicationControl {
 public:
  void activateIgnoringOtherApps() override { ++activations; }
  bool isActive() const override { return active_; }
  void leaveMainLoop() override { ++leaveCount; }
  void setIcon(const std::optional<std::filesystem::path>& png) override { icon = png; }

  void setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    if (onActiveChanged) onActiveChanged(active);
  }

  int activations = 0;
  int leaveCount = 0;
  std::optional<std::filesystem::path> icon;

 private:
  bool active_ = true;
};

}  // namespace norvale
