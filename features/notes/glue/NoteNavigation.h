#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace norvale {

class NoteDocumentEnvironment;
class NoteDocumentOwner;

// Puts a note on the note screen and starts its load: opening the meeting
// named in the meeting-id field, switching between its two kinds, retrying
// a failed load, showing the note page, creating a new note, and what the
// request generation's change means for a pending note entry.
//
// Main thread; loads run as tasks of the application's scope. The meeting-id
// field is user input and is parsed as a UUID before use.
class NoteNavigation {
 public:
  NoteNavigation(NoteDocumentEnvironment& environment, NoteDocumentOwner& owner);

  void openNote();
  void openConfirmed(bool showTranscript, bool fromSearch, bool implicitHomeEntry,
                     std::optional<nlohmann::json> preview);
  void changeKind();
  void retryNoteLoading();
  void showNotePage(const std::optional<nlohmann::json>& preview, bool creating);
  void resetNewNoteSearch();
  void requestGenerationChanged();
  void createNote(bool resetSearchAfterAdmission);

 private:
  void changeKindTo(int segment);
  bool retryAllowed();

  NoteDocumentEnvironment& environment_;
  NoteDocumentOwner& owner_;
  std::int64_t observedGeneration_ = 0;
};

}  // namespace norvale
