#pragma once

#include <exception>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/async/Task.h"
#include "core/editor/AuthoritativeNoteLoader.h"

namespace norvale {

// The fetch of a note opened without a chosen kind: reads the meeting and
// picks the kind to show from its notes. Main thread.
class ImplicitNoteEntryLoader {
 public:
  struct Failure : std::exception {
    enum class Kind { invalidResponse };
    Kind kind = Kind::invalidResponse;
    const char* what() const noexcept override { return "invalid implicit note entry reply"; }
  };
  using Fetch = std::function<Task<nlohmann::json>()>;
  using FetchKind = std::function<Task<nlohmann::json>(std::string kind)>;

  ImplicitNoteEntryLoader() = delete;

  static Task<AuthoritativeNoteLoader::Result> fetch(std::string meetingID, Fetch meeting,
                                                     FetchKind note,
                                                     std::function<bool()> isCurrent,
                                                     std::function<bool()> hasDraft);
};

}  // namespace norvale
