/*
 * Nested alerts are told apart by depth: run() counts itself in before the hook, then looks for a
 * withdrawal noted at that depth.
 */
#include "platform/ui/FakeAlertPresenter.h"

namespace norvale {

AlertChoice FakeAlertPresenter::run(const AlertRequest& request) {
  requests_.push_back(request);
  ModalRegistry::Token token;
  if (registry_ != nullptr) token = registry_->beginApplicationModal();
  ++depth_;
  if (whilePresented) whilePresented(request);
  const int depth = depth_;
  --depth_;
  // A withdrawal at depth 2 is popped by the inner run(), so the outer alert at depth 1 still
  // takes a scripted answer.
  if (!withdrawn_.empty() && withdrawn_.back() == depth) {
    withdrawn_.pop_back();
    if (request.keepsWork) return *request.keepsWork;
    return request.thirdButton.empty() ? AlertChoice::first : AlertChoice::third;
  }
  ++answers_;
  if (script_.empty()) return AlertChoice::first;
  const AlertChoice choice = script_.front();
  script_.pop_front();
  return choice;
}

void FakeAlertPresenter::withdrawInnermost() {
  ++withdrawals;
  // Repeated withdrawals at one depth are noted once, since run() pops a single entry.
  if (depth_ > 0 && (withdrawn_.empty() || withdrawn_.back() != depth_))
    withdrawn_.push_back(depth_);
}

}  // namespace norvale
