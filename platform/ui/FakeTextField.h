#pragma once

#include "platform/ui/UITextField.h"

namespace norvale {

// A text field that only holds its strings; a test types by setText().
class FakeTextField final : public UITextField {
 public:
  std::string text() const override { return text_; }
  void setText(std::string text) override { text_ = std::move(text); }
  std::string placeholder() const override { return placeholder_; }
  void setPlaceholder(std::string placeholder) override { placeholder_ = std::move(placeholder); }

 private:
  std::string text_;
  std::string placeholder_;
};

}  // namespace norvale
