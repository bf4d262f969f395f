#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"

namespace norvale {

class NoteDocumentEnvironment;
class NoteDocumentOwner;
class NoteTitleAutosave;

// Title editing of the open note: offers the note's title autosave when the
// note may be renamed, gives it the closures that write and re-read the
// title on the service, shows confirmed renames in the lists, and flushes
// or retires the autosaves for sign-out and quit. Without an autosave
// factory (AppServices::makeTitleAutosave empty) no note offers title
// editing.
//
// Main thread. The autosaves' hosts hold the environment weakly; replies are
// checked as title replies before use.
class NoteTitleGlue {
 public:
  NoteTitleGlue(NoteDocumentEnvironment& environment, NoteDocumentOwner& owner);

  NoteTitleAutosave* noteTitleEditor();
  std::optional<nlohmann::json> noteTitleProjection();
  void draftNoteTitle(const std::string& token, std::string title, std::int64_t revision,
                      std::int64_t version, bool flush);
  void publishRenamedNote(const nlohmann::json& reply);
  // Removes and retires the title autosave of `meetingID`.
  void dropTitleDraft(const std::string& meetingID);
  void retireNoteTitleDrafts();
  std::size_t pendingTitleAutosaves();
  Task<bool> flushTitleAutosaves();
  // Suspends the open note's title autosave, when it has one.
  Task<std::optional<std::function<void()>>> suspendTitleWrites();

 private:
  NoteDocumentEnvironment& environment_;
  NoteDocumentOwner& owner_;
};

}  // namespace norvale
