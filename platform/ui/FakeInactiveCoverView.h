/*
 * Each setter overwrites its field, so a test sees the latest value, while `raiseCount` adds up
 * over calls.
 */
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/InactiveCoverView.h"

namespace norvale {

// Records what the cover logic asked of its view.
class FakeInactiveCoverView final : public InactiveCoverView {
 public:
  void setLogo(const std::string& imageName) override { logo = imageName; }
  void setMessage(const std::string& text) override { message = text; }
  void setMessageColor(std::uint32_t rgb) override { messageColor = rgb; }
  // Hiding leaves the logo, message and colour as last set.
  void setShown(bool value) override { shown = value; }
  void raiseToTop() override { ++raiseCount; }

  std::string logo;
  std::string message;
  std::uint32_t messageColor = 0;
  bool shown = false;
  int raiseCount = 0;
};

}  // namespace norvale
