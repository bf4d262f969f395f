#pragma once

#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/CancellationError.h"
#include "base/async/Completion.h"
#include "features/settings/rules/SettingsServiceCall.h"

namespace norvale {

// One request a settings section sent, answered when the test says so.
struct SentSettingsRequest {
  std::string path;
  std::string method;
  std::optional<nlohmann::json> body;
  std::optional<std::string> key;
  SettingsQuery query;
  Completion<nlohmann::json> completion;
};

// A service call that records each request and leaves it open; cancelling
// the calling task rejects it as the session client would.
inline SettingsServiceCall recordingSettingsCallForTesting(std::vector<SentSettingsRequest>* sent) {
  return [sent](std::string path, std::string method, std::optional<nlohmann::json> body,
                std::optional<std::string> key, SettingsQuery query) -> Task<nlohmann::json> {
    co_return co_await CompletionAwaiter<nlohmann::json>(
        [=](Completion<nlohmann::json> completion, const TaskContext&) -> std::function<void()> {
          sent->push_back({path, method, body, key, query, completion});
          return [completion] { completion.reject(std::make_exception_ptr(CancellationError())); };
        });
  };
}

}  // namespace norvale
