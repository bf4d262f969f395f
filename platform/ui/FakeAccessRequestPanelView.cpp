/*
 * An in-memory access view that records each render and turns simulated typing and presses into
 * calls on the actions, dropping them when none are set.
 */
#include "platform/ui/FakeAccessRequestPanelView.h"

namespace norvale {

void FakeAccessRequestPanelView::apply(const AccessRequestViewContent& value) {
  if (value.clearToken) token.clear();
  if (value.clearCode) code.clear();
  // Without a window, or with `none`, the earlier focus stays.
  if (value.focus != AccessRequestViewContent::Focus::none && windowed) focused = value.focus;
  content = value;
  renders.push_back(value);
}

void FakeAccessRequestPanelView::closeDown() {
  closedDown = true;
  token.clear();
  code.clear();
  primaryEnabled = false;
}

void FakeAccessRequestPanelView::typeToken(std::string text) {
  // Stored before the report, so that the new text is in place when textChanged() runs.
  token = std::move(text);
  if (actions()) actions()->textChanged();
}

void FakeAccessRequestPanelView::typeCode(std::string text) {
  code = std::move(text);
  if (actions()) actions()->textChanged();
}

void FakeAccessRequestPanelView::press(void (AccessRequestPanelActions::*button)()) {
  if (AccessRequestPanelActions* target = actions()) (target->*button)();
}

}  // namespace norvale
