#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "features/notes/editor/host/NoteEditorSaveHost.h"

namespace norvale {

// Records every report of a save, in order, for the tests to compare.
class FakeNoteEditorSaveHost final : public NoteEditorSaveHost {
 public:
  // The edit, its local revision and the session it was saved in.
  using Report = std::tuple<std::string, std::int64_t, std::string>;

  void saveApplied(std::string editID, std::int64_t revision, std::string session) override {
    applied.emplace_back(std::move(editID), revision, std::move(session));
  }
  void saveRejected(std::string editID, std::int64_t revision, std::string session) override {
    rejected.emplace_back(std::move(editID), revision, std::move(session));
  }
  void saveDeliveryUncertain(std::string editID, std::int64_t revision,
                             std::string session) override {
    uncertain.emplace_back(std::move(editID), revision, std::move(session));
  }
  void recoveryInputReleased(std::int64_t revision) override { released.push_back(revision); }
  void recoveryAuthored(std::int64_t revision, bool validated) override {
    authored.emplace_back(revision, validated);
  }

  std::vector<Report> applied;
  std::vector<Report> rejected;
  std::vector<Report> uncertain;
  std::vector<std::int64_t> released;
  std::vector<std::pair<std::int64_t, bool>> authored;
};

}  // namespace norvale
