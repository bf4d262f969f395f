/*
 * Simulates a window by holding its presence and size as plain values and telling observers about
 * changes synchronously. State is stored before the event goes out, so an observer reads the new
 * values.
 */
#include "platform/ui/FakeWindow.h"

#include "platform/ui/UIIdentity.h"

namespace norvale {

FakeWindow::FakeWindow() : identity_(nextUIIdentity()) {
  presence_.visible = true;
  presence_.active = true;
}

UISubscription FakeWindow::observe(std::function<void(const WindowEvent&)> observer) {
  return observers_.add(std::move(observer));
}

// Sends the event even when the presence is unchanged; present() and hide() compare first, so a
// second hide() in a row raises hideCount but sends nothing.
void FakeWindow::setPresence(WindowPresence presence) {
  presence_ = presence;
  send({WindowEventKind::presenceChanged, {}});
}

void FakeWindow::resize(UISize size) {
  size_ = size;
  send({WindowEventKind::resized, {}});
}

void FakeWindow::present() {
  ++presentCount;
  WindowPresence next = presence_;
  next.visible = true;
  next.minimized = false;
  next.occluded = false;
  next.active = true;
  if (next != presence_) setPresence(next);
}

void FakeWindow::hide() {
  ++hideCount;
  // Starts from a copy, so a minimised window stays minimised while hidden.
  WindowPresence next = presence_;
  next.visible = false;
  next.active = false;
  next.occluded = true;
  if (next != presence_) setPresence(next);
}

void FakeWindow::deminiaturize() {
  ++deminiaturizeCount;
  if (!presence_.minimized) return;
  WindowPresence next = presence_;
  next.minimized = false;
  setPresence(next);
}

void FakeWindow::requestClose() {
  if (onCloseRequest) {
    onCloseRequest();
    return;
  }
  hide();
}

void FakeWindow::send(const WindowEvent& event) {
  observers_.notify(event);
}

}  // namespace norvale
