#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace norvale {

class LocalBackendSendAuthority;

// The client's view of a transport: carries one encoded request to the agent
// and brings back one encoded reply or an error. Thread-safe.
class LocalBackendDataTransport {
 public:
  using Result = std::variant<std::string, std::exception_ptr>;
  // Called at most once, from any thread (or inside send() for a send
  // refused before its connection opened); never after retire() or close()
  // removed the send.
  using Completion = std::function<void(Result)>;

  virtual ~LocalBackendDataTransport() = default;

  virtual void send(std::string data, std::shared_ptr<LocalBackendSendAuthority> authority,
                    Completion completion) = 0;
  // Drops the authority's send without calling its completion.
  virtual void retire(const std::shared_ptr<LocalBackendSendAuthority>& authority) = 0;
  // Drops every send for good; later sends are refused.
  virtual void close() = 0;
};

}  // namespace norvale
