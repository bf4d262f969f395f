#pragma once

namespace norvale {

// What the person asks of the access view, as its native side reports it:
// one of its five buttons (the primary one also by Return in a field), or
// typing in a field. Main thread only; called synchronously from the view's
// event handlers, and may close the view.
class AccessRequestPanelActions {
 public:
  virtual ~AccessRequestPanelActions() = default;

  virtual void primary() = 0;
  virtual void secondary() = 0;
  virtual void changeAccount() = 0;
  virtual void back() = 0;
  virtual void restart() = 0;
  virtual void textChanged() = 0;
};

}  // namespace norvale
