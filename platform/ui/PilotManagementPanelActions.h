#pragma once

namespace norvale {

// What the operator asks of the panel "試用者の管理", as its view reports it:
// another account chosen, the list read again or paged on, one of the four
// commands on the chosen account, and the panel about to close. Main thread
// only; called synchronously from the view's event handlers, and may
// re-enter the view (an alert, a render) or destroy it.
class PilotManagementPanelActions {
 public:
  virtual ~PilotManagementPanelActions() = default;

  virtual void selectionChanged() = 0;
  virtual void reload() = 0;
  virtual void nextPage() = 0;
  virtual void approve() = 0;
  virtual void reject() = 0;
  // Suspends an active account or resumes a suspended one.
  virtual void toggleAccess() = 0;
  virtual void reissue() = 0;
  virtual void willClose() = 0;
};

}  // namespace norvale
