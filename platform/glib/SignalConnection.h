#pragma once

namespace norvale {

// One GObject signal handler, disconnected when this owner is destroyed or
// reset. Move-only. The instance must outlive the connection: the owner of
// both keeps a reference to the instance and declares the connection after
// it, so the connection goes first.
class SignalConnection {
 public:
  // g_signal_connect(), kept: pass G_CALLBACK(handler).
  static SignalConnection connect(void* instance, const char* signal, void (*callback)(),
                                  void* data);
  // g_signal_connect_after(), kept.
  static SignalConnection connectAfter(void* instance, const char* signal, void (*callback)(),
                                       void* data);

  SignalConnection() = default;
  SignalConnection(void* instance, unsigned long handlerID)
      : instance_(instance), handlerID_(handlerID) {}
  ~SignalConnection() { reset(); }
  SignalConnection(SignalConnection&& other) noexcept;
  SignalConnection& operator=(SignalConnection&& other) noexcept;
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

  explicit operator bool() const { return handlerID_ != 0; }
  void reset();

 private:
  void* instance_ = nullptr;
  unsigned long handlerID_ = 0;
};

}  // namespace norvale
