#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "features/notes/rewrite/coordinator/NoteRewriteStatus.h"

namespace norvale {

// The chat pane's "noteRewrite" slot, made from the coordinator's state at
// one moment. The flags offer only what the coordinator would do right now:
// nothing while a task runs, nothing that needs the editor's held input when
// none is held. Pure; main thread.
struct NoteRewriteProjection {
  struct Inputs {
    NoteRewriteStatus status;
    // Whether the rewrite may be shown now (note current, editor alive,
    // window presentable).
    bool presented = false;
    std::optional<std::string> intentID;
    std::string operation;
    std::string kind;
    std::optional<std::string> candidateID;
    std::optional<std::int64_t> candidateVersion;
    // The witness's target mode; "WHOLE_NOTE" when unknown.
    std::optional<std::string> targetMode;
    bool reviewOpen = false;
    bool taskRunning = false;
    bool dispatched = false;
    bool cancelOnly = false;
    bool pendingSupersession = false;
    bool pendingHistory = false;
    // The editor's input is held for this rewrite.
    bool identityHeld = false;
    bool releaseBlocked = false;
    bool knownSaved = false;
    // The service's saved note and the editor still show what the applied
    // rewrite left, so it may be undone.
    bool undoStateMatches = false;
    // The proposal's deadline has passed.
    bool proposalExpired = false;
  };

  // The chat's stop button stops the rewrite rather than the chat's job.
  static bool canStop(const Inputs& inputs);
  static bool canUndo(const Inputs& inputs);
  static nlohmann::json make(const Inputs& inputs);
};

}  // namespace norvale
