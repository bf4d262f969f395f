#pragma once

#include <string>

#include "platform/ui/AccessRequestPanelActions.h"
#include "platform/ui/AccessRequestViewContent.h"

namespace norvale {

// The native side of the access view: logo, heading, account row, spinner,
// status, the masked invitation field and the code field, privacy note and
// the five buttons. It draws what it is given and reports clicks and
// typing to its actions; it decides nothing. Main thread only; handlers run from the main
// loop and may close the view.
class AccessRequestPanelView {
 public:
  virtual ~AccessRequestPanelView() = default;

  virtual void apply(const AccessRequestViewContent& content) = 0;
  virtual void setPrimaryEnabled(bool enabled) = 0;
  virtual std::string tokenText() const = 0;
  virtual std::string codeText() const = 0;
  // Empties both fields, stops the spinner, disables the five buttons and
  // both fields.
  virtual void closeDown() = 0;
  virtual bool inWindow() const = 0;

  // Where clicks and typing are reported; none (the default) drops them.
  // The owner sets it and clears it before it goes away.
  void setActions(AccessRequestPanelActions* actions) { actions_ = actions; }
  AccessRequestPanelActions* actions() const { return actions_; }

 private:
  AccessRequestPanelActions* actions_ = nullptr;
};

}  // namespace norvale
