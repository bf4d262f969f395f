#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace norvale {

struct NoteHistoryComparisonProof;
struct NoteImagePreviewNoticeEvent;

// What the editor reports to the note documents that own it: a save the page
// asks for, the status line, the page's input projection, image preview
// notices and the start of a history comparison. Installed once when the
// editor is attached. Main thread only; each report may re-enter the editor.
class NoteEditorOwnerHost {
 public:
  virtual ~NoteEditorOwnerHost() = default;

  virtual void saveRequested(const nlohmann::json& body, std::string editID, std::int64_t revision,
                             std::string session) = 0;
  virtual void statusChanged(std::string text) = 0;
  // Whether the page holds meaningful text, answered to a refresh of the
  // input projection.
  virtual void inputProjected(bool meaningful) = 0;
  // A live image preview failed, or one succeeded, for the status line.
  virtual void imagePreviewNoticed(const NoteImagePreviewNoticeEvent& event) = 0;
  virtual void historyComparisonStarted(const NoteHistoryComparisonProof& proof) = 0;
};

}  // namespace norvale
