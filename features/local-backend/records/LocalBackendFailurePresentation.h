#pragma once

#include <string>

#include "features/local-backend/records/LocalBackendErrorCode.h"
#include "features/local-backend/records/LocalBackendStage.h"

namespace norvale {

// The one Japanese user message of a local backend failure. Pure; any thread.
class LocalBackendFailurePresentation {
 public:
  LocalBackendFailurePresentation() = delete;

  // "ローカルサーバーの起動（" + the stage's label + "）：" + the code's sentence.
  static std::string message(LocalBackendErrorCode code, LocalBackendStage stage);
};

}  // namespace norvale
