#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/Task.h"
#include "features/notes/flows/NoteState.h"
#include "features/notes/flows/ServiceReachability.h"
#include "features/session/rules/DelegateRecords.h"

namespace norvale {

class APIClient;

// What the application lifecycle asks of the note document, save recovery
// and title flows. Main thread only; nothing is thrown.
class NoteDocumentFlows {
 public:
  virtual ~NoteDocumentFlows() = default;

  // The open note and the note screen's values, the notes' own: others read
  // them here and change them only by the named steps below, which every
  // implementation shares.
  virtual const NoteState& noteState() const = 0;
  // The facts most of them need of it.
  const std::optional<OpenNote>& openedNote() const { return noteState().open; }
  std::optional<std::string> openNoteID() const { return noteState().openID(); }
  NoteKind noteKind() const { return noteState().kind(); }
  // Moves exactly when the note header the shell shows (status line, title,
  // metadata button, kind) changes.
  std::uint64_t noteHeaderRevision() const { return noteState().headerRevision(); }
  // Raised to abandon every note load in flight; work started under an
  // older one does not apply.
  std::int64_t noteRequestGeneration() const { return noteState().requestGeneration; }
  // The note screen's status line.
  const std::string& noteStatus() const { return noteState().status(); }
  void setNoteStatus(std::string text) { ownNoteState().setStatus(std::move(text)); }
  // A quit waits for the title saves to finish.
  bool noteTitleQuitPending() const { return noteState().noteTitleQuitPending; }
  void setNoteTitleQuitPending(bool pending) { ownNoteState().noteTitleQuitPending = pending; }
  // A sign-out waits for the title saves to finish.
  bool noteTitleSignOutPending() const { return noteState().noteTitleSignOutPending; }
  void setNoteTitleSignOutPending(bool pending) {
    ownNoteState().noteTitleSignOutPending = pending;
  }
  // The note toolbar's share and metadata buttons.
  void setNoteSharingEnabled(bool enabled) { ownNoteState().sharingEnabled = enabled; }
  // The kind a new session shows first.
  void resetNoteKind() { ownNoteState().setKind(NoteKind::enhanced); }
  bool notePolling() const { return noteState().polling; }
  void setNotePolling(bool polling) { ownNoteState().polling = polling; }
  // The kind control: 0 the memo, any other the summarised note.
  int noteKindSegment() const { return noteState().kindSegment; }
  void setNoteKindSegment(int segment) { ownNoteState().kindSegment = segment; }
  // The id field names the note the next open loads (once the field is made).
  void setNoteMeetingInput(const std::string& meeting) {
    if (const std::unique_ptr<UITextField>& input = ownNoteState().meetingInput)
      input->setText(meeting);
  }
  // Abandons every note load in flight and tells the implementation.
  void abandonNoteLoads() {
    ++ownNoteState().requestGeneration;
    requestGenerationChanged();
  }
  // The loaded note is no longer open; its editor is the caller's to revoke.
  void forgetOpenNote() { ownNoteState().open.reset(); }
  // The note header as before any note: the screen's own title, the
  // metadata button's caption and an empty id field.
  void resetNoteHeader() {
    NoteState& note = ownNoteState();
    note.setTitle("ノート");
    note.setMetadataButtonTitle("日時・参加者");
    if (note.meetingInput) note.meetingInput->setText("");
  }
  // The note screen's two text fields, made once by the shell assembly for
  // the run; the development panel shows them. None before the assembly.
  void installNoteInputs(std::unique_ptr<UITextField> meetingInput,
                         std::unique_ptr<UITextField> titleInput) {
    NoteState& note = ownNoteState();
    note.meetingInput = std::move(meetingInput);
    note.titleInput = std::move(titleInput);
  }
  UITextField* noteMeetingInput() const { return noteState().meetingInput.get(); }
  UITextField* noteTitleInput() const { return noteState().titleInput.get(); }
  void setNoteTitle(std::string title) { ownNoteState().setTitle(std::move(title)); }
  void setNoteMetadataButtonTitle(std::string title) {
    ownNoteState().setMetadataButtonTitle(std::move(title));
  }
  // The title field of a note to create, emptied (once the field is made).
  void clearNoteTitleInput() {
    if (const std::unique_ptr<UITextField>& input = ownNoteState().titleInput) input->setText("");
  }

  // Brings the server reachability binding up to date (every publication).
  virtual void prepareConnectionRecovery() = 0;
  // The session's reachability tracker, which the note documents bind.
  virtual ServiceReachability& serviceReachability() = 0;
  // The shell's "noteRecoveryState".
  virtual nlohmann::json noteRecoveryProjection() = 0;
  // The title autosave's projection; none without a title editor.
  virtual std::optional<nlohmann::json> noteTitleProjection() = 0;
  // Re-checks access to the open note; returns when the check finished.
  virtual Task<void> checkAccess() = 0;
  // Whether the note screen may be left (may ask the user in an alert).
  virtual bool confirmDiscard(bool preservingAudio) = 0;
  // Leaving the note screen while the note's input could not be released:
  // asks whether to leave it (what was saved stays) and, once agreed while
  // `stillAllowed` holds, lets the editor's release recovery go. True when
  // nothing needed asking, or when agreed and still allowed.
  virtual bool confirmInputReleaseDeparture(const std::function<bool()>& stillAllowed) = 0;
  virtual void showAudioCloseNotice() = 0;
  // Starts creating a note (its own editor and unsaved-work checks first).
  virtual void createNote(bool resetSearchAfterAdmission) = 0;
  // `requestGeneration` was raised.
  virtual void requestGenerationChanged() = 0;
  // Title autosaves still saving (not retired, current, with a draft or a
  // save in flight).
  virtual std::size_t pendingTitleAutosaves() = 0;
  // Starts a save attempt of every pending title autosave and returns when
  // none is saving any more; true when some are still pending afterwards.
  virtual Task<bool> flushTitleAutosaves() = 0;
  // Holds the open note's title writes back (after a save that is running)
  // and gives the action that releases them; none when the open note has no
  // title autosave.
  virtual Task<std::optional<std::function<void()>>> suspendTitleWrites() = 0;

  // Installs the note documents' callbacks on the editor made at launch.
  virtual void attachEditor() = 0;
  // Opens the note named by the note screen's id field (after the template
  // editors and the discard check).
  virtual void openNote() = 0;
  virtual void openConfirmed(bool showTranscript, bool fromSearch, bool implicitHomeEntry,
                             std::optional<nlohmann::json> preview) = 0;
  // The kind control changed.
  virtual void changeKind() = 0;
  // The recovery notice's commands; each acts only on a matching notice.
  virtual void retryNoteSave(std::string operation, std::int64_t epoch) = 0;
  virtual void retryNoteInputRelease(std::string operation, std::int64_t epoch) = 0;
  virtual void loadLatestNote(std::string operation, std::int64_t epoch) = 0;
  // A title edit of the shell for the title autosave holding `token`.
  virtual void draftNoteTitle(std::string token, std::string title, std::int64_t revision,
                              std::int64_t version, bool flush) = 0;
  virtual void retireNoteRecovery(bool releaseEditor) = 0;
  // Retires and drops the reachability tracker and forgets its binding.
  virtual void retireConnectionTracker() = 0;
  virtual void retireNoteTitleDrafts() = 0;
  // Forgets what was cached of the open note's access after it was lost.
  virtual void clearMeetingAccess() = 0;
  // Whether the open note has a pending save or a history comparison, so
  // that a background read's failure is judged by the note's own access
  // rule rather than by its status alone.
  virtual bool noteReadProtected() = 0;
  // Reports a background read's failure while a note read is protected: the
  // note status describes it for `operation`, and connection recovery is
  // prepared. Does nothing when no note read is protected.
  virtual void pendingBackgroundReadFailure(std::exception_ptr error,
                                            std::string_view operation) = 0;
  // Loads a note into the editor.
  virtual Task<NoteLoadOutcome> load(std::string id, std::int64_t generation, std::string type,
                                     bool preservingDraft, bool implicitHomeEntry,
                                     std::optional<std::int64_t> summaryRevealRevision) = 0;
  // A newer meeting record of the open note (re-check, title and metadata
  // edits); the caller publishes.
  virtual void adoptNoteMetadata(const nlohmann::json& meeting) = 0;
  // Opens `document` of `meeting` in the editor as a new document, the way
  // a note load ends.
  virtual void adoptAuthoritativeNote(const nlohmann::json& meeting, const nlohmann::json& document,
                                      const std::string& id, const std::string& type,
                                      const std::shared_ptr<APIClient>& client,
                                      std::int64_t generation, bool revealSummary) = 0;

 protected:
  // The state the steps above change: the implementation's own.
  virtual NoteState& ownNoteState() = 0;

 private:
  friend NoteState& noteStateForTesting(NoteDocumentFlows& flows);
};

}  // namespace norvale
