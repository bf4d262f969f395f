#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"

namespace norvale {

class NoteImageAuthoring;
class NoteSaveEnvelope;

// Ties staged images to the note save that inserts their blocks, in three
// durable steps: before the save leaves, each record whose attachment it
// inserts stores the save's operation id, edit id and body (in doubt); the
// save's reply confirms them (committed); once the editor applied the saved
// note their staging files are retired. Each step is on disk before the
// table changes, so a retry of the same save finds and reuses them; another
// save that inserts an image already in doubt fails with `stale`.
// Main thread; it works on the authoring's table and disk.
class NoteImagePlacement {
 public:
  // The operation id of the placements already tied to edit id `key`.
  static std::optional<std::string> operation(const NoteImageAuthoring& authoring,
                                              const std::string& key);
  static Task<void> prepare(NoteImageAuthoring& authoring, const NoteSaveEnvelope& envelope);
  static Task<void> acknowledge(NoteImageAuthoring& authoring, const nlohmann::json& reply,
                                const NoteSaveEnvelope& envelope);
  // Starts the retirement of the save's committed records and returns.
  static void applied(NoteImageAuthoring& authoring, const NoteSaveEnvelope& envelope);
};

}  // namespace norvale
