#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/AccessRequestPanelView.h"

namespace norvale {

// The access view's native side in memory: keeps what it was given, and its
// two fields hold what a test types (a render's clear flags empty them).
class FakeAccessRequestPanelView final : public AccessRequestPanelView {
 public:
  void apply(const AccessRequestViewContent& value) override;
  void setPrimaryEnabled(bool enabled) override { primaryEnabled = enabled; }
  std::string tokenText() const override { return token; }
  std::string codeText() const override { return code; }
  void closeDown() override;
  bool inWindow() const override { return windowed; }

  // A test types into a field: the text changes, then the view reports it.
  void typeToken(std::string text);
  void typeCode(std::string text);
  // The user clicks a button: `&AccessRequestPanelActions::primary`, ….
  void press(void (AccessRequestPanelActions::*button)());

  std::optional<AccessRequestViewContent> content;
  std::vector<AccessRequestViewContent> renders;
  bool primaryEnabled = false;
  std::string token;
  std::string code;
  bool windowed = true;
  bool closedDown = false;
  AccessRequestViewContent::Focus focused = AccessRequestViewContent::Focus::none;
};

}  // namespace norvale
