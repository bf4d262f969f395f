#pragma once

#include <exception>
#include <optional>
#include <string>

#include "features/local-backend/records/LocalBackendErrorCode.h"
#include "features/local-backend/records/LocalBackendStage.h"

namespace norvale {

// Maps a failure from the link or the agent's side to the error code and
// the sentence the controller shows. Pure; any thread.
class LocalBackendServiceErrors {
 public:
  LocalBackendServiceErrors() = delete;

  static std::optional<LocalBackendErrorCode> code(std::exception_ptr error);
  static std::optional<std::string> message(std::exception_ptr error, LocalBackendStage stage);
};

}  // namespace norvale
