#include "platform/ui/FakeAlertPresenter.h"

namespace norvale {

AlertChoice FakeAlertPresenter::run(const AlertRequest& request) {
  requests_.push_back(request);
  ModalRegistry::Token token;
  if (registry_ != nullptr) token = registry_->beginApplicationModal();
  ++depth_;
  if (whilePresented) whilePresented(request);
  --depth_;
  ++answers_;
  if (script_.empty()) return AlertChoice::first;
  const AlertChoice choice = script_.front();
  script_.pop_front();
  return choice;
}

}  // namespace norvale
