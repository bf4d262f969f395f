#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/check/WeakPtr.h"
#include "features/notes/document/rules/NoteKind.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/notes/images/actions/NoteImagePreviewNoticePresentation.h"

namespace norvale {

class APIClient;
class AccessRecheck;
class NoteDocumentEnvironment;
class ConnectionRecovery;
class HistoryComparisonGlue;
class InputReleaseGlue;
class NoteDeparture;
class NoteEditorHost;
class NoteLoading;
class NoteNavigation;
class NoteRecoveryRouting;
class NoteSaving;
class NoteTitleGlue;

// The note documents of the application: loading, opening, switching and
// retrying a note, the access re-check, saving and its recovery, connection
// recovery, leaving a note, history comparison and title editing. Owns one
// of each collaborator; they reach each other and the shared helpers below
// through this owner.
//
// Main thread only; owns its environment, which the composition root
// binds to the application, and is one of the application's owners.
// Nothing escapes as an exception: service replies and page values are
// checked before use. Callbacks it installs (editor, coordinators, client)
// hold the environment weakly and do nothing once it or their object is no longer current.
class NoteDocumentOwner final : public NoteDocumentFlows {
 public:
  explicit NoteDocumentOwner(std::unique_ptr<NoteDocumentEnvironment> environment);
  ~NoteDocumentOwner() override;
  NoteDocumentOwner(const NoteDocumentOwner&) = delete;
  NoteDocumentOwner& operator=(const NoteDocumentOwner&) = delete;

  // --- NoteDocumentFlows ---
  const NoteState& noteState() const override;
  void prepareConnectionRecovery() override;
  ServiceReachability& serviceReachability() override;
  nlohmann::json noteRecoveryProjection() override;
  std::optional<nlohmann::json> noteTitleProjection() override;
  Task<void> checkAccess() override;
  bool confirmDiscard(bool preservingAudio) override;
  bool confirmInputReleaseDeparture(const std::function<bool()>& stillAllowed) override;
  void showAudioCloseNotice() override;
  void createNote(bool resetSearchAfterAdmission) override;
  void requestGenerationChanged() override;
  std::size_t pendingTitleAutosaves() override;
  Task<bool> flushTitleAutosaves() override;
  Task<std::optional<std::function<void()>>> suspendTitleWrites() override;
  void attachEditor() override;
  void openNote() override;
  void openConfirmed(bool showTranscript, bool fromSearch, bool implicitHomeEntry,
                     std::optional<nlohmann::json> preview) override;
  void changeKind() override;
  void retryNoteSave(std::string operation, std::int64_t epoch) override;
  void retryNoteInputRelease(std::string operation, std::int64_t epoch) override;
  void loadLatestNote(std::string operation, std::int64_t epoch) override;
  void draftNoteTitle(std::string token, std::string title, std::int64_t revision,
                      std::int64_t version, bool flush) override;
  void retireNoteRecovery(bool releaseEditor) override;
  void retireConnectionTracker() override;
  void retireNoteTitleDrafts() override;
  void clearMeetingAccess() override;
  bool noteReadProtected() override;
  void pendingBackgroundReadFailure(std::exception_ptr error, std::string_view operation) override;
  Task<NoteLoadOutcome> load(std::string id, std::int64_t generation, std::string type,
                             bool preservingDraft, bool implicitHomeEntry,
                             std::optional<std::int64_t> summaryRevealRevision) override;
  void adoptNoteMetadata(const nlohmann::json& meeting) override;
  void adoptAuthoritativeNote(const nlohmann::json& meeting, const nlohmann::json& document,
                              const std::string& id, const std::string& type,
                              const std::shared_ptr<APIClient>& client, std::int64_t generation,
                              bool revealSummary) override;

  // The editor session ended: closes the rewrite review and, unless a
  // history replacement is installing a body, retires the note's recovery.
  void editorRevoked();
  // The editor's retry button.
  void retryNoteLoading();

  // --- the collaborators ---
  NoteLoading& loading() { return *loading_; }
  NoteNavigation& navigation() { return *navigation_; }
  AccessRecheck& accessRecheck() { return *access_; }
  NoteSaving& saving() { return *saving_; }
  ConnectionRecovery& connection() { return *connection_; }
  NoteRecoveryRouting& routing() { return *routing_; }
  NoteDeparture& departure() { return *departure_; }
  InputReleaseGlue& inputRelease() { return *inputRelease_; }
  HistoryComparisonGlue& history() { return *history_; }
  NoteTitleGlue& titles() { return *titles_; }

  // --- helpers the collaborators share ---
  // The note owner of an environment that is still alive, else none.
  static NoteDocumentOwner* of(const WeakPtr<NoteDocumentEnvironment>& environment);
  NoteDocumentEnvironment& environment() { return *environment_; }
  // The open note's state, which the collaborators change.
  NoteState& note() { return note_; }
  NoteEditorHost* editor();
  // The editor when it is the host with `serial`, else none.
  NoteEditorHost* editorWithSerial(std::uint64_t serial);
  // The kind the kind control shows: segment 0 the memo, any other the
  // summarised note.
  NoteKind chosenKind();
  // The kind control back to the bound kind.
  void showLoadedKind();
  // The open meeting's "id" when it is text.
  std::optional<std::string> openMeetingID();
  // The header's title and date and attendees caption for a meeting record.
  void showHeader(const nlohmann::json& meeting);
  // A GET of `path` through the client that does not keep it alive while
  // the request runs; fails with SessionFailure(ended) when it is gone.
  static Task<nlohmann::json> read(std::weak_ptr<APIClient> client, std::string path,
                                   std::function<void()> beforeDispatch);
  // Nothing holds the note screen that a recovery step would disturb (the
  // shell runs, no settings, sheet, panel, recipe or template editor,
  // document transition, transcript correction or modal window).
  bool recoveryScreenFree();
  // A recovery lost access to the note: closes it and shows why.
  void recoveryDenied(std::exception_ptr error);
  // A recovery read failed: a transport failure makes the service
  // unavailable.
  void recoveryReadFailed(std::exception_ptr error);
  // Publishes the shell state.
  void publish();
  // Keeps `object` alive until the current callback has returned (a
  // coordinator must not be destroyed from its own callback).
  void releaseLater(std::shared_ptr<void> object);

 protected:
  NoteState& ownNoteState() override;

 private:
  // What the attached editor reports, for these documents.
  class EditorReports;

  std::unique_ptr<NoteDocumentEnvironment> environment_;
  NoteState note_;
  std::unique_ptr<NoteLoading> loading_;
  std::unique_ptr<NoteNavigation> navigation_;
  std::unique_ptr<AccessRecheck> access_;
  std::unique_ptr<NoteSaving> saving_;
  std::unique_ptr<ConnectionRecovery> connection_;
  std::unique_ptr<NoteRecoveryRouting> routing_;
  std::unique_ptr<NoteDeparture> departure_;
  std::unique_ptr<InputReleaseGlue> inputRelease_;
  std::unique_ptr<HistoryComparisonGlue> history_;
  std::unique_ptr<NoteTitleGlue> titles_;
  // The preview failure the status line shows, for the whole run.
  NoteImagePreviewNoticePresentation imagePreviewNotice_;
};

}  // namespace norvale
