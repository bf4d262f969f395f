/*
 * Moving hands over the instance and handler id and leaves the source null and zero, so one owner
 * at most disconnects a handler and a second reset() does nothing.
 */
#include "platform/webkit/SignalConnection.h"

#include <glib-object.h>

#include <utility>

namespace norvale {

SignalConnection::SignalConnection(SignalConnection&& other) noexcept
    : instance_(std::exchange(other.instance_, nullptr)),
      handlerID_(std::exchange(other.handlerID_, 0)) {}

SignalConnection& SignalConnection::operator=(SignalConnection&& other) noexcept {
  if (this != &other) {
    // The handler held so far would otherwise stay connected with no owner.
    reset();
    instance_ = std::exchange(other.instance_, nullptr);
    handlerID_ = std::exchange(other.handlerID_, 0);
  }
  return *this;
}

void SignalConnection::reset() {
  if (instance_ && handlerID_) g_signal_handler_disconnect(instance_, handlerID_);
  instance_ = nullptr;
  handlerID_ = 0;
}

}  // namespace norvale
