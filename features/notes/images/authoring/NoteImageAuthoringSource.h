#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "features/session/http/ServiceCall.h"

namespace norvale {

// The note and service image authoring was configured for, made by the
// application for each adopted note. Compared by identity: a source made
// anew for the same note is another source. Every field is fixed; the
// closures run on the main thread.
struct NoteImageAuthoringSource {
  using Call = ServiceCall;
  using Upload =
      std::function<Task<nlohmann::json>(std::string id, std::string data, std::string key)>;

  std::string origin;
  std::string actor;
  std::string workspace;
  std::string meeting;
  // The installation base under which the staging area lies.
  std::filesystem::path installation;
  // True while the source still describes the open note of the live session
  // and the user may edit it.
  std::function<bool()> current;
  // One authorised JSON request; `key` is its idempotency key.
  Call call;
  // PUT of attachment `id`'s bytes under the idempotency key `key`.
  Upload upload;
};

}  // namespace norvale
