#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "features/notes/document/rules/NoteHistoryComparisonProof.h"
#include "features/notes/editor/host/NoteEditorOwnerHost.h"

namespace norvale {

// Records every report the editor makes to its owner, in order, for the
// tests to compare.
class FakeNoteEditorOwnerHost final : public NoteEditorOwnerHost {
 public:
  // The page's save request, its edit, local revision and session.
  using Save = std::tuple<nlohmann::json, std::string, std::int64_t, std::string>;

  void saveRequested(const nlohmann::json& body, std::string editID, std::int64_t revision,
                     std::string session) override {
    saves.emplace_back(body, std::move(editID), revision, std::move(session));
  }
  void statusChanged(std::string text) override { statuses.push_back(std::move(text)); }
  void inputProjected(bool meaningful) override { projections.push_back(meaningful); }
  void imagePreviewNoticed(const NoteImagePreviewNoticeEvent&) override { ++notices; }
  void historyComparisonStarted(const NoteHistoryComparisonProof& proof) override {
    comparisons.push_back(proof);
    statusesBeforeComparison.push_back(statuses.size());
  }

  std::vector<Save> saves;
  std::vector<std::string> statuses;
  std::vector<bool> projections;
  int notices = 0;
  std::vector<NoteHistoryComparisonProof> comparisons;
  // How many statuses had come when each comparison started.
  std::vector<std::size_t> statusesBeforeComparison;
};

}  // namespace norvale
