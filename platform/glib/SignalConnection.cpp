/*
 * Ties a GObject handler ID to the one object that owns it. Connecting stores the instance and ID
 * together, moves hand both over and empty the source, and reset() does the disconnecting for the
 * destructor and for assignment.
 */
#include "platform/glib/SignalConnection.h"

#include <glib-object.h>

#include <utility>

namespace norvale {

SignalConnection SignalConnection::connect(void* instance, const char* signal, void (*callback)(),
                                           void* data) {
  return SignalConnection(instance, g_signal_connect(instance, signal, callback, data));
}

SignalConnection SignalConnection::connectAfter(void* instance, const char* signal,
                                                void (*callback)(), void* data) {
  return SignalConnection(instance, g_signal_connect_after(instance, signal, callback, data));
}

SignalConnection::SignalConnection(SignalConnection&& other) noexcept
    : instance_(std::exchange(other.instance_, nullptr)),
      handlerID_(std::exchange(other.handlerID_, 0)) {}

SignalConnection& SignalConnection::operator=(SignalConnection&& other) noexcept {
  if (this != &other) {
    // Drops the handler held so far; overwriting its ID would leave it connected with nobody to
    // remove it.
    reset();
    instance_ = std::exchange(other.instance_, nullptr);
    handlerID_ = std::exchange(other.handlerID_, 0);
  }
  return *this;
}

void SignalConnection::reset() {
  // A destroyed widget has already dropped its handlers while its owners
  // still hold references to it.
  if (instance_ && handlerID_ && g_signal_handler_is_connected(instance_, handlerID_))
    g_signal_handler_disconnect(instance_, handlerID_);
  // Cleared so that a second reset(), such as the destructor's, does nothing.
  instance_ = nullptr;
  handlerID_ = 0;
}

}  // namespace norvale
