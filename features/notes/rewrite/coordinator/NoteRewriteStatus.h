#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "features/notes/rewrite/NoteRewritePhase.h"

namespace norvale {

// What a rewrite shows in the chat: its phase, the Japanese status line and
// the step it is in or failed in, with the failure's code, status and
// request id. Every change goes through `set` or `fail`, so a phase never
// keeps the error details of an earlier one.
//
// Stages: "TARGET",
// "GENERATION", "INTENT", "APPLY", "PUBLISH", "RELEASE" or none.
// A plain value; main thread.
struct NoteRewriteStatus {
  NoteRewritePhase phase = NoteRewritePhase::hidden;
  std::string message;
  std::optional<std::string> errorCode;
  std::optional<std::int64_t> httpStatus;
  std::optional<std::string> requestID;
  std::optional<std::string> stage;

  // An ordinary change: the failure details are cleared.
  void set(NoteRewritePhase newPhase, std::string newMessage, std::optional<std::string> newStage);

  // Records `error`, raised in `failedStage`, as unknown when its outcome
  // is not known and failed otherwise. Only codes of the shown set are
  // kept: the code of a service refusal or transport failure outside it
  // becomes "CONNECTION_FAILED". An editor's refusal carries its code in
  // its sentence and no error code.
  void fail(std::exception_ptr error, std::string_view failedStage, bool unknown);

  bool operator==(const NoteRewriteStatus&) const = default;
};

}  // namespace norvale
