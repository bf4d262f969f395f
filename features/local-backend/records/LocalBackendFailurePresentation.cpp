/*
 * Joins a fixed Japanese opening, the stage's label and the code's sentence into one string, with
 * both lookups left to other records.
 */
#include "features/local-backend/records/LocalBackendFailurePresentation.h"

namespace norvale {

std::string LocalBackendFailurePresentation::message(LocalBackendErrorCode code,
                                                     LocalBackendStage stage) {
  std::string text = "ローカルサーバーの起動（";
  text += label(stage);
  text += "）：";
  text += sentence(code);
  return text;
}

}  // namespace norvale
