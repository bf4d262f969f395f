#pragma once

namespace norvale {

// One GObject signal handler, disconnected when this owner is destroyed or
// reset. Move-only. The instance must outlive the connection (the owner of
// both keeps a reference to the instance and destroys the connection first).
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(void* instance, unsigned long handlerID)
      : instance_(instance), handlerID_(handlerID) {}
  ~SignalConnection() { reset(); }
  SignalConnection(SignalConnection&& other) noexcept;
  SignalConnection& operator=(SignalConnection&& other) noexcept;
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

  void reset();

 private:
  void* instance_ = nullptr;
  unsigned long handlerID_ = 0;
};

}  // namespace norvale
