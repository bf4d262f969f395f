#include "platform/ui/FakeWindow.h"

namespace norvale {

FakeWindow::FakeWindow() {
  presence_.visible = true;
  presence_.active = true;
}

UISubscription FakeWindow::observe(std::function<void(const WindowEvent&)> observer) {
  return observers_.add(std::move(observer));
}

void FakeWindow::setPresence(WindowPresence presence) {
  presence_ = presence;
  send({WindowEventKind::presenceChanged, {}});
}

void FakeWindow::resize(UISize size) {
  size_ = size;
  send({WindowEventKind::resized, {}});
}

void FakeWindow::send(const WindowEvent& event) {
  observers_.notify(event);
}

}  // namespace norvale
