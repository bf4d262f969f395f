#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/bridge/ShellScreen.h"
#include "base/check/WeakPtr.h"
#include "features/meetings/glue/MeetingNoteEntry.h"
#include "features/session/rules/DelegateRecords.h"
#include "platform/ui/UIGeometry.h"

namespace norvale {

class APIClient;
class DesktopSettings;
class Executor;
class MainWindow;
class NativeAudioFlowCoordinator;
class NoteDocumentFlows;
class NoteEditorHost;
class WebViewFactory;
struct MeetingActivityPlatform;

// What the meeting activity's glue needs of the application, and nothing
// more: the activity's own state and the open note, the session it offers
// meetings to, whether the screen may be interrupted (and clearing it), the
// ordinary note entry it makes the meeting's note through, the recording it
// asks for, and the few application steps and services it uses. The
// composition root implements it; every other feature is reached through a
// member here, never by its own types.
//
// Main thread only. Callbacks that may outlive the activity owner capture
// weakPtr(), which turns null once the application is going away.
class MeetingActivityEnvironment {
 public:
  virtual ~MeetingActivityEnvironment() = default;

  // --- the open note ---
  // The meeting detection's platform side; none: nothing is offered.
  virtual std::shared_ptr<MeetingActivityPlatform> platform() = 0;

  // --- the session ---
  virtual std::shared_ptr<APIClient> api() const = 0;
  virtual std::string userID() const = 0;
  virtual std::string workspace() const = 0;
  // `client` is the account's client now.
  virtual bool isAccountClient(const std::shared_ptr<APIClient>& client) const = 0;
  // The account's display name; none before the account is read.
  virtual std::optional<std::string> accountDisplayName() const = 0;
  virtual bool terminating() const = 0;
  // A failure that ends the note's access (a denial).
  virtual bool denied(std::exception_ptr error) const = 0;

  // --- the settings and the desktop it offers on ---
  virtual bool settingsOpen() const = 0;
  // The last save of the meeting offer preferences failed.
  virtual bool activityPreferencesWriteFailed() const = 0;
  // The stored meeting offer preferences, as stored; none when nothing is.
  virtual std::optional<nlohmann::json> storedActivityPreferences() const = 0;
  // The machine, its screens and this login session allow a reminder.
  virtual bool reminderAllowed() const = 0;

  // --- the screen ---
  virtual ShellScreen shellScreen() const = 0;
  virtual bool modalSurfaceUp() const = 0;
  virtual bool audioCaptureRequiresEnd() = 0;
  // Something open elsewhere (a recording's intent or draft, a panel,
  // popup, editor, entry or reminder) that an offer must not interrupt.
  virtual bool othersBusyForOffers() = 0;
  // Clears the screen for the meeting's note under `operation`: refuses
  // while something open must not be interrupted, closes the recipe and
  // template editors, holds the documents and the chat's draft still, then
  // closes the chat and the recording panel. True when the note may be
  // made; `current` is asked after every step.
  virtual Task<bool> clearScreenForMeeting(std::string operation,
                                           std::function<bool()> current) = 0;
  virtual MainWindow* window() = 0;
  virtual NoteEditorHost* editor() = 0;
  virtual bool shellOperational() const = 0;
  virtual bool hasShell() const = 0;
  virtual void focusMetadata() = 0;
  // Where the metadata pill's content is; none without a shell page.
  virtual void readMetadataPillAnchor(std::function<void(std::optional<UIRect>)> answer) = 0;
  virtual void closeFolderNavigationPopup() = 0;
  virtual void bindNoteRewriteToCurrentChat() = 0;
  virtual void refreshHomeList() = 0;
  virtual NoteDocumentFlows& noteDocuments() = 0;

  // --- the ordinary note entry ---
  // `owner` still names the current session; false without a note entry.
  virtual bool activityOwnerCurrent(const ActivityOwner& owner, const APIClient& client) = 0;
  // Makes and opens the meeting's note through the ordinary note entry;
  // `onAdvance` hears the request generation it moves to.
  virtual Task<MeetingNoteEntry> enterMeetingNote(std::shared_ptr<APIClient> client,
                                                  ActivityOwner owner,
                                                  std::function<void(std::int64_t)> onAdvance,
                                                  std::function<bool()> current) = 0;

  // Whether the pending note entry (the meeting's note, once made) may
  // start its recording: none is pending, it may not (not delivered yet,
  // its start taken, its outcome unknown, no meeting), or it may.
  enum class PendingNoteStart { missing, refused, ready };
  virtual PendingNoteStart pendingNoteStart() = 0;
  // The pending entry's one recording start is taken.
  virtual void consumePendingNoteStart() = 0;
  // An ordinary note entry runs, or a pending one may still be resumed: no
  // offer is made meanwhile.
  virtual bool noteEntryUnsettled() const = 0;
  // The pending note entry is dropped (the activity retires with its
  // session).
  virtual void forgetPendingNoteEntry() = 0;

  // --- the recording ---
  // The recording panel is shown or a capture must end first.
  virtual bool audioInTheWay() = 0;
  // The meeting's recording flow (compared, never reached); null without one.
  virtual const NativeAudioFlowCoordinator* audioFlow() = 0;
  // The recording flow's snapshot; none without a flow.
  virtual std::optional<nlohmann::json> audioFlowSnapshot() = 0;
  // Opens the recording panel on the transcript and starts recording with
  // `intent`, while `isCurrent`.
  virtual void startMeetingRecording(const std::string& intent,
                                     std::function<bool()> isCurrent) = 0;

  // --- the application's services and steps ---
  virtual Executor& main() = 0;
  virtual DesktopSettings& desktop() = 0;
  virtual WebViewFactory& webViews() = 0;
  virtual TaskScope& tasks() = 0;
  // The monotonic uptime in nanoseconds, the clock of the activity's
  // deadlines.
  virtual std::uint64_t activityNow() const = 0;
  virtual void errorStatus(std::exception_ptr error) = 0;
  virtual void publishShell(bool audioOwnedTransition) = 0;

  virtual WeakPtr<MeetingActivityEnvironment> weakPtr() const = 0;
};

}  // namespace norvale
