#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/Task.h"
#include "features/session/http/ServiceCall.h"

namespace norvale {

// A service call closure for tests: records each request (path, method,
// body, key, query) and answers from a queue of replies, errors and holds; a held
// call waits until the test releases it. A call with nothing queued fails
// with std::logic_error.
class ScriptedCallForTesting {
 public:
  struct Request {
    std::string path;
    std::string method;
    std::optional<nlohmann::json> body;
    std::optional<std::string> key;
    ServiceQuery query;
  };

  void reply(nlohmann::json value) { queue_.emplace_back(std::move(value)); }
  void fail(std::exception_ptr error) { queue_.emplace_back(std::move(error)); }
  void hold() { queue_.emplace_back(Hold{}); }
  // Answers the oldest held call.
  void release(nlohmann::json value) {
    if (held_.empty()) throw std::logic_error("no held call");
    Completion<nlohmann::json> completion = held_.front();
    held_.erase(held_.begin());
    completion.resolve(std::move(value));
  }
  void releaseError(std::exception_ptr error) {
    if (held_.empty()) throw std::logic_error("no held call");
    Completion<nlohmann::json> completion = held_.front();
    held_.erase(held_.begin());
    completion.reject(std::move(error));
  }
  std::size_t heldCount() const { return held_.size(); }

  Task<nlohmann::json> call(std::string path, std::string method,
                            std::optional<nlohmann::json> body, std::optional<std::string> key,
                            ServiceQuery query = {}) {
    requests.push_back(
        {std::move(path), std::move(method), std::move(body), std::move(key), std::move(query)});
    if (queue_.empty()) throw std::logic_error("no reply queued for " + requests.back().path);
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    if (auto* error = std::get_if<std::exception_ptr>(&entry)) std::rethrow_exception(*error);
    if (std::holds_alternative<Hold>(entry)) {
      co_return co_await CompletionAwaiter<nlohmann::json>(
          [this](Completion<nlohmann::json> completion, const TaskContext&) {
            held_.push_back(completion);
            return std::function<void()>{};
          });
    }
    co_return std::get<nlohmann::json>(std::move(entry));
  }

  // This script as the closure a coordinator takes; it must outlive the
  // closure.
  ServiceCall asCall() {
    return [this](std::string path, std::string method, std::optional<nlohmann::json> body,
                  std::optional<std::string> key, ServiceQuery query) {
      return call(std::move(path), std::move(method), std::move(body), std::move(key),
                  std::move(query));
    };
  }

  std::vector<Request> requests;

 private:
  struct Hold {};
  using Entry = std::variant<nlohmann::json, std::exception_ptr, Hold>;
  std::deque<Entry> queue_;
  std::vector<Completion<nlohmann::json>> held_;
};

}  // namespace norvale
