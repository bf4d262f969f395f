#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace norvale::servicedouble {

class ServiceDouble;
struct TLSFiles;

// Runs a ServiceDouble on a thread of its own, with its own GLib main context
// and loop, for tests whose client blocks the test thread while it waits.
// The constructor returns once the double listens (or throws what listen()
// threw); the destructor stops the loop, destroys the double on its thread and
// joins. service() may be used from any thread for what ServiceDouble allows
// from any thread; everything else goes through invoke().
class ServiceDoubleThread {
 public:
  explicit ServiceDoubleThread(std::uint16_t port = 0);
  // Serving HTTPS with `tls` (see ServiceDouble::listen).
  ServiceDoubleThread(std::uint16_t port, const TLSFiles& tls);
  ~ServiceDoubleThread();
  ServiceDoubleThread(const ServiceDoubleThread&) = delete;
  ServiceDoubleThread& operator=(const ServiceDoubleThread&) = delete;

  ServiceDouble& service();
  std::uint16_t port() const;
  std::string baseURL() const;

  // Runs `task` on the serving thread and waits for it; rethrows what it threw.
  // Called from the serving thread itself, it runs `task` directly.
  void invoke(std::function<void()> task);

 private:
  ServiceDoubleThread(std::uint16_t port, std::optional<TLSFiles> tls);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace norvale::servicedouble
