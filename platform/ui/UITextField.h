#pragma once

#include <string>

namespace norvale {

// A one-line text field the user types into. Main thread only.
class UITextField {
 public:
  virtual ~UITextField() = default;

  virtual std::string text() const = 0;
  virtual void setText(std::string text) = 0;
  virtual std::string placeholder() const = 0;
  virtual void setPlaceholder(std::string placeholder) = 0;
};

}  // namespace norvale
