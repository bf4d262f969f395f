#pragma once

#include "features/notes/editor/host/NoteImageAuthoringPort.h"

namespace norvale {

// Image authoring while no image can be staged yet: no placements, nothing
// to record, acknowledge or settle.
class NoStagedImages final : public NoteImageAuthoringPort {
 public:
  std::optional<std::string> operation(std::string_view) const override { return std::nullopt; }
  Task<void> prepare(const NoteSaveEnvelope&) override;
  Task<void> acknowledge(const nlohmann::json&, const NoteSaveEnvelope&) override;
  void applied(const NoteSaveEnvelope&) override {}
  void retire() override {}
};

}  // namespace norvale
