/*
 * Plays the operator's side of the panel, passing each step to actions() when one is set.
 */
#include "platform/ui/FakePilotManagementPanelView.h"

namespace norvale {

void FakePilotManagementPanelView::close() {
  ++closes;
  // Only a close that hides a shown panel reports willClose(); repeats just count.
  const bool wasShown = shown;
  shown = false;
  if (wasShown && actions()) actions()->willClose();
}

AlertChoice FakePilotManagementPanelView::alert(const AlertRequest& request) {
  alerts.push_back(request);
  if (duringAlert) {
    // Taken out first, so the hook runs once and an alert raised inside it does not start it
    // again.
    auto hook = std::move(duringAlert);
    duringAlert = nullptr;
    hook();
  }
  if (answers.empty()) return AlertChoice::first;
  const AlertChoice answer = answers.front();
  answers.pop_front();
  return answer;
}

void FakePilotManagementPanelView::select(std::size_t index) {
  // Stored first, so the handler reads the new index.
  selected = index;
  if (actions()) actions()->selectionChanged();
}

void FakePilotManagementPanelView::press(void (PilotManagementPanelActions::*button)()) {
  if (PilotManagementPanelActions* target = actions()) (target->*button)();
}

}  // namespace norvale
