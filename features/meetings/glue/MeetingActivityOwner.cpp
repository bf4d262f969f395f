/*
 * Turns detected meetings into offers, carries an accepted offer through note creation to a
 * recording request, and runs the metadata sheet of the open note. The regular update starts or
 * stops the observer behind one gate; accepting its offer sets accepted_ and spawns enter, which
 * clears the screen, makes the note, waits for a busy recording flow and requests the recording.
 * Snapshots of that flow come back through finishActivityAudioAdmission, which releases the wait
 * or ends the start. Any suspension may see the start withdrawn or the owner destroyed, so both
 * are looked up again afterwards.
 */
#include "features/meetings/glue/MeetingActivityOwner.h"

#include <nlohmann/json.hpp>
#include <string>

#include "base/async/Completion.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/meetings/activity/MeetingActivityInvitationObserver.h"
#include "features/meetings/activity/MeetingActivityInvitationPanel.h"
#include "features/meetings/glue/MeetingActivityEnvironment.h"
#include "features/meetings/host/MetadataSheet.h"
#include "features/meetings/rules/AcceptedStartSettlement.h"
#include "features/meetings/rules/MeetingMetadataDraft.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"
#include "platform/ui/MainWindow.h"
#include "platform/ui/MeetingInvitationPanelView.h"
#include "platform/ui/ModalRegistry.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// This notice and kExpired are the two endings finishUnadmittedActivityStart can report; the
// offer's remaining time decides between them.
constexpr char kContextChanged[] =
    "入力または利用条件が変わったため、録音は開始していません。入力を確定してから通常の録音開始を使"
    "って"
    "ください。（MEETING_INVITATION_CONTEXT_CHANGED）";
constexpr char kExpired[] =
    "通知の有効時間が過ぎたため、録音は開始していません。開いたノートで通常の録音開始を使ってくださ"
    "い。"
    "（MEETING_INVITATION_EXPIRED）";
constexpr char kCreateUnknown[] =
    "ノート作成の結果を確認できません。「新規ノート」で同じ操作の結果を確認してください。（MEETING_"
    "INVITATION_NOTE_CREATE_UNKNOWN）";
constexpr char kLoadFailed[] =
    "本文を開けませんでした。ノートを開き直してから録音を開始してください。（MEETING_INVITATION_"
    "NOTE_"
    "LOAD_FAILED）";
constexpr char kLoadRejectedHead[] = "作成したノートの本文読込を確認できませんでした。";
constexpr char kLoadRejectedTail[] = " 録音は開始していません。ノートを開き直してください。";

// Strict about the type: an absent key, a null or the number 1 reads as false, so a snapshot of
// another shape counts as neither busy nor active.
bool flag(const json& snapshot, std::string_view key) {
  const json* value = member(snapshot, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// A metadata reply goes into the open note only when it is the opened
// meeting's record and a readable draft; otherwise it is a malformed reply
// (status 0), which the sheet shows as its own failure.
void requireMeetingRecord(const json& reply, const std::string& meetingID) {
  const std::string* id = stringAt(reply, "id");
  if (id == nullptr || *id != meetingID) throw HTTPFailure(0);
  // The draft is built only to see whether it can be, and is dropped at once. Callers run this
  // before adoptNoteMetadata, so an unreadable reply never reaches the open note.
  MeetingMetadataDraft readable(reply);
}

}  // namespace

// The one parked wait of an accepted start for a busy recording flow. The flow pointer serves only
// for comparison. Whoever takes the wait out of admission_ calls done, which resumes the suspended
// enter with the answer.
struct MeetingActivityOwner::AudioAdmission {
  const NativeAudioFlowCoordinator* flow = nullptr;
  std::function<bool()> current;
  std::function<void(bool)> done;
};

MeetingActivityOwner::MeetingActivityOwner(std::unique_ptr<MeetingActivityEnvironment> environment,
                                           std::shared_ptr<MeetingActivityPlatform> platform)
    : environment_(std::move(environment)), platform_(std::move(platform)) {}

MeetingActivityOwner::~MeetingActivityOwner() = default;

// --- Owner and preferences ----------------------------------------------------------

ActivityOwner MeetingActivityOwner::activityOwner(const APIClient& client) const {
  // These four values pin down a session. The update compares them with observedOwner_, so a new
  // client, a new lifetime, another user or another workspace restarts the observation.
  return ActivityOwner{client.serial(), client.native().lifetimeIdentity(), environment_->userID(),
                       environment_->workspace()};
}

std::optional<MeetingActivityNotificationPreferences> MeetingActivityOwner::allowedPreferences()
    const {
  MeetingActivityEnvironment& d = *environment_;
  // Comes before decoding, so a failed save blocks offers even when the stored value itself would
  // decode as valid.
  if (d.activityPreferencesWriteFailed()) return std::nullopt;
  const StoredMeetingActivityPreferences stored =
      MeetingActivityNotificationPreferences::decode(d.storedActivityPreferences());
  switch (stored.kind) {
    case StoredMeetingActivityPreferences::Kind::missing:
      // Nothing stored means enabled with no kind disabled, so offers are on until the user has
      // saved a choice.
      return MeetingActivityNotificationPreferences(true, {});
    case StoredMeetingActivityPreferences::Kind::valid:
      if (stored.preferences && stored.preferences->enabled()) return stored.preferences;
      return std::nullopt;
    case StoredMeetingActivityPreferences::Kind::invalid:
    // A form with a newer version is treated like a damaged one: no offers, rather than falling
    // back to the default above.
    case StoredMeetingActivityPreferences::Kind::future:
      return std::nullopt;
  }
  return std::nullopt;
}

bool MeetingActivityOwner::publicActivitySessionEligible() const {
  // The calendar follows the same desktop facts (logind's session state,
  // lock, sleep and the screens); without logind they stay unknown and
  // nothing is offered.
  return environment_->reminderAllowed();
}

// --- The gate and the 1 s update ----------------------------------------------------

bool MeetingActivityOwner::activityCanObserve(const ActivityOwner& owner, const APIClient& client) {
  // The gate for observing. The regular update asks it before starting, and the closure given to
  // the observer asks it again later with the same owner. An accepted start and an open metadata
  // sheet both refuse, so no further offer competes with them.
  MeetingActivityEnvironment& d = *environment_;
  if (!d.activityOwnerCurrent(owner, client)) return false;
  // The owner must also be the session last passed to followActivitySession. With none followed
  // both fields are empty, differ from every owner, and nothing is observed.
  if (state_.activitySessionClient != owner.client ||
      state_.activitySessionLifetime != owner.lifetime)
    return false;
  if (!allowedPreferences()) return false;
  if (d.settingsOpen()) return false;
  if (d.noteEntryUnsettled()) return false;
  if (accepted_) return false;
  if (metadataSheet()) return false;
  if (d.othersBusyForOffers()) return false;
  return publicActivitySessionEligible();
}

// The observer object stays, together with its policy memory. Clearing observedOwner_ keeps the
// next update from taking its early return, so it calls start again even for the same owner.
void MeetingActivityOwner::stopObserving() {
  if (observer_) observer_->stop(MeetingActivityInvitationObserver::PolicyMemory::keep);
  observedOwner_.reset();
}

void MeetingActivityOwner::activitySettingsChanging() {
  cancelActivityStart();
  stopObserving();
}

// Only records the pair. The next update compares it with the current client and starts or stops
// the observation accordingly.
void MeetingActivityOwner::followActivitySession(std::optional<std::uint64_t> client,
                                                 std::optional<NativeSessionLifetime> lifetime) {
  state_.activitySessionClient = client;
  state_.activitySessionLifetime = std::move(lifetime);
}

void MeetingActivityOwner::beginMeetingEntrySettlement(const std::string& operation) {
  state_.meetingEntrySettlement = operation;
}

void MeetingActivityOwner::endMeetingEntrySettlement(const std::string& operation) {
  // A later begin replaces the held operation. If B began after A, ending A finds B stored and
  // leaves the hold in place.
  if (state_.meetingEntrySettlement == operation) state_.meetingEntrySettlement.reset();
}

bool MeetingActivityOwner::meetingEntrySettling() const {
  return state_.meetingEntrySettlement.has_value();
}

// Brings the observer in line with the session, the preferences and the gate. It is built to run
// again and again: when owner, disabled kinds and a running observer already match, it changes
// nothing.
void MeetingActivityOwner::updateMeetingActivityObservation() {
  MeetingActivityEnvironment& d = *environment_;
  const std::shared_ptr<APIClient> client = d.api();
  // A requested recording that never reached the flow ends with its start's
  // time; one the flow has taken up is ended by the flow's own settling,
  // which says why.
  if (accepted_ && startRequested_ && !startUnderway_ && !acceptedCurrent(accepted_, client))
    cancelActivityStart();
  if (!allowedPreferences() || !client) return stopObserving();
  const ActivityOwner owner = activityOwner(*client);
  if (!activityCanObserve(owner, *client)) return stopObserving();
  // The dereference relies on activityCanObserve, which has just required allowedPreferences to
  // have a value.
  const std::set<MeetingActivitySourceKind> disabled = allowedPreferences()->disabledKinds();
  // The disabled kinds belong to the comparison, so switching one kind off restarts the observer
  // with the new set although the session is the same.
  if (observedOwner_ == owner && observedKinds_ == disabled && observer_ && observer_->observing())
    return;
  // Without a reader (no sound server) nothing can be observed.
  if (!platform_ || !platform_->makeReader) return;
  const WeakPtr<MeetingActivityOwner> weak = weakFactory_.weakPtr();
  // Made once and reused, which lets the policy memory kept by stopObserving carry over into the
  // next start.
  if (!observer_) {
    observer_ =
        std::make_unique<MeetingActivityInvitationObserver>(d.main(), platform_->makeReader);
    observer_->setOnInvitation([weak](const std::optional<MeetingActivityInvitation>& offer) {
      if (MeetingActivityOwner* self = weak.get()) self->present(offer);
    });
  }
  observedOwner_ = owner;
  observedKinds_ = disabled;
  // Held weakly, so observing does not keep the client alive. Once the client or this owner is
  // gone, the closure below answers false.
  const std::weak_ptr<APIClient> weakClient = client;
  observer_->start(disabled, [weak, weakClient, owner] {
    MeetingActivityOwner* self = weak.get();
    const std::shared_ptr<APIClient> alive = weakClient.lock();
    return self != nullptr && alive != nullptr && self->activityCanObserve(owner, *alive);
  });
}

// Nothing is restarted here when the desktop becomes available again; the next update does that
// once the gate passes.
void MeetingActivityOwner::activityAvailabilityChanged() {
  stopObserving();
  cancelActivityStart();
}

// Withdraws only the offer on show. A start that was already accepted is left alone.
void MeetingActivityOwner::activityReminderShown() {
  if (observer_) observer_->dismiss();
  if (panel_) panel_->present(std::nullopt);
}

void MeetingActivityOwner::retireMeetingActivityOwner() {
  cancelActivityStart();
  // Unlike stopObserving, this forgets the policy memory, so the next session does not inherit it.
  if (observer_) observer_->stop(MeetingActivityInvitationObserver::PolicyMemory::forget);
  observedOwner_.reset();
  if (panel_) panel_->present(std::nullopt);
  environment_->forgetPendingNoteEntry();
}

// --- Offers -------------------------------------------------------------------------

void MeetingActivityOwner::present(const std::optional<MeetingActivityInvitation>& invitation) {
  // The panel is made for the first real offer and then kept. An empty invitation never creates
  // one, and if the maker answers no view, panel_ stays null and the next offer tries again.
  if (invitation && !panel_ && platform_ && platform_->makeInvitationPanel) {
    // The view lives in a member because the panel is built on a reference to it and goes on using
    // it after this call.
    panelView_ = platform_->makeInvitationPanel();
    if (panelView_) {
      const WeakPtr<MeetingActivityOwner> weak = weakFactory_.weakPtr();
      panel_ = std::make_unique<MeetingActivityInvitationPanel>(
          *panelView_, environment_->desktop(), [weak]() -> std::uint64_t {
            MeetingActivityOwner* self = weak.get();
            return self ? self->environment_->activityNow() : 0;
          });
      panel_->onStart = [weak](const crypto::UUID& token) {
        if (MeetingActivityOwner* self = weak.get()) self->acceptMeetingActivity(token);
      };
      panel_->onDismiss = [weak] {
        MeetingActivityOwner* self = weak.get();
        if (self == nullptr) return;
        if (self->observer_) self->observer_->dismiss();
        if (self->panel_) self->panel_->present(std::nullopt);
      };
    }
  }
  if (panel_) panel_->present(invitation);
}

void MeetingActivityOwner::acceptMeetingActivity(const crypto::UUID& token) {
  MeetingActivityEnvironment& d = *environment_;
  const std::shared_ptr<APIClient> client = d.api();
  if (!client || !observer_) return;
  // The token ties the press to one offer. An empty answer means there is no such offer to take,
  // and the press has no effect.
  const std::optional<MeetingActivityInvitation> offer = observer_->consume(token);
  if (!offer) return;
  const ActivityOwner owner = activityOwner(*client);
  if (!d.activityOwnerCurrent(owner, *client)) return;
  const std::optional<MeetingActivityNotificationPreferences> preferences = allowedPreferences();
  if (!preferences || d.settingsOpen()) return;
  // Freezes what the user agreed to: the offer, the session, the preferences and the note request
  // generation of this moment. acceptedCurrent measures every later step against these values.
  accepted_ = std::make_shared<AcceptedStart>(*offer, owner, *preferences,
                                              d.noteDocuments().noteRequestGeneration());
  startRequested_ = false;
  // Comes after accepted_ is set; from then on the gate refuses, so the regular update cannot
  // start observing again until the start has ended.
  stopObserving();
  if (MainWindow* window = d.window()) {
    window->deminiaturize();
    window->present();
    d.bindNoteRewriteToCurrentChat();
  }
  log::info(log::Domain::app,
            std::string("meeting offer accepted: ") + std::string(rawValue(offer->source)));
  // enter takes both arguments as weak pointers, so the spawned task prolongs neither the start
  // nor the client, and resetting accepted_ is enough to end the start.
  d.tasks().spawn(enter(accepted_, client));
}

// --- The accepted start -------------------------------------------------------------

bool MeetingActivityOwner::acceptedCurrent(const std::shared_ptr<AcceptedStart>& start,
                                           const std::shared_ptr<APIClient>& client) {
  // The condition under which an accepted start may go on, asked before and after the waits in
  // enter and handed to the recording as a closure. Starts are compared by pointer, so the
  // closures of an earlier start answer false once another one has been accepted.
  MeetingActivityEnvironment& d = *environment_;
  if (!start || !client || accepted_ != start || !start->allowStart) return false;
  if (!start->invitation().current(d.activityNow())) return false;
  if (!d.activityOwnerCurrent(start->owner(), *client)) return false;
  // A differing generation means another note request has begun since. The start's own note entry
  // is the exception, as enter copies each advance into start->generation.
  if (d.noteDocuments().noteRequestGeneration() != start->generation) return false;
  const std::optional<MeetingActivityNotificationPreferences> preferences = allowedPreferences();
  // Still being enabled is not enough: the preferences must equal those at acceptance, so a change
  // made meanwhile ends the start.
  if (!preferences || !(*preferences == start->preferences())) return false;
  return publicActivitySessionEligible() && !d.settingsOpen() && !d.terminating();
}

// The common end of a start that will not record. It may be called with nothing accepted, and it
// also answers a parked audio wait with false, so enter does not stay suspended.
void MeetingActivityOwner::cancelActivityStart() {
  startRequested_ = false;
  if (accepted_) {
    log::info(log::Domain::app, "an accepted meeting start was withdrawn");
    // Marks the shared object before releasing it, because a caller such as enter may hold a
    // strong reference of its own at this moment.
    accepted_->withdraw();
    accepted_.reset();
  }
  if (admission_) {
    // Moved out of the member first: done resumes the waiting coroutine, and the member should
    // already be empty when other code looks at it.
    std::unique_ptr<AudioAdmission> wait = std::move(admission_);
    wait->done(false);
  }
}

void MeetingActivityOwner::showNotice(const std::string& text) {
  environment_->noteDocuments().setNoteStatus(text);
  environment_->publishShell(false);
}

// Ends a start that got no recording and tells the user why. A start that is no longer the
// accepted one is ignored, so a late caller cannot cancel its successor.
void MeetingActivityOwner::finishUnadmittedActivityStart(
    const std::shared_ptr<AcceptedStart>& start, const std::shared_ptr<APIClient>& client) {
  MeetingActivityEnvironment& d = *environment_;
  if (!start || accepted_ != start) return;
  // The notice goes into the note's status, so it is given only while that is still the note of
  // this start: same session, same generation, settings closed and the application not
  // terminating.
  const bool tell = client && d.activityOwnerCurrent(start->owner(), *client) &&
                    d.noteDocuments().noteRequestGeneration() == start->generation &&
                    !d.settingsOpen() && !d.terminating();
  const std::uint64_t now = d.activityNow();
  cancelActivityStart();
  // An offer that still had time left must have failed on something else, hence kContextChanged;
  // one past its time gets kExpired.
  if (tell) showNotice(start->invitation().current(now) ? kContextChanged : kExpired);
}

Task<bool> MeetingActivityOwner::settleActivityEntry(std::string operation,
                                                     std::function<bool()> current) {
  // The activity's own sheet stays: the meeting's note would replace it.
  if (metadataSheet()) co_return false;
  co_return co_await environment_->clearScreenForMeeting(std::move(operation), std::move(current));
}

// Answers true at once when there is no flow or it is not busy. Otherwise it parks in admission_
// until finishActivityAudioAdmission or cancelActivityStart answers. There is room for one wait,
// so a second caller gets false.
Task<bool> MeetingActivityOwner::waitForActivityAudioAdmission(std::function<bool()> current) {
  MeetingActivityEnvironment& d = *environment_;
  if (!current() || admission_) co_return false;
  const NativeAudioFlowCoordinator* identity = d.audioFlow();
  // Without a coordinator nothing is settling: the recording request makes
  // one of its own.
  if (!identity) co_return true;
  const std::optional<json> snapshot = d.audioFlowSnapshot();
  if (!snapshot || !flag(*snapshot, "busy")) co_return true;
  const WeakPtr<MeetingActivityOwner> weak = weakFactory_.weakPtr();
  CompletionAwaiter<bool> answer(
      [weak, identity, current](Completion<bool> completion, const TaskContext&) {
        MeetingActivityOwner* self = weak.get();
        if (self == nullptr) {
          completion.resolve(false);
        } else {
          // The completion is copied into done, which keeps it usable after this setup callback
          // has returned.
          self->admission_ = std::make_unique<AudioAdmission>(AudioAdmission{
              identity, current, [completion](bool admitted) { completion.resolve(admitted); }});
        }
        return std::function<void()>{};
      });
  co_return co_await std::move(answer);
}

// Each snapshot serves two stages of a start: first the recording already requested, then a start
// still waiting for the flow to become idle.
void MeetingActivityOwner::finishActivityAudioAdmission(const NativeAudioFlowCoordinator& flow,
                                                        const json& snapshot) {
  // The requested recording settled (running, declined, failed with its
  // own notice or over): the accepted start has done its work, and the user
  // learns whether the notice ran out or the note changed while it waited.
  if (accepted_ && startRequested_ && flag(snapshot, "busy")) startUnderway_ = true;
  // startUnderway_ stays set once a busy snapshot has been seen after the request. That takes the
  // start out of the lapse check in updateMeetingActivityObservation, so a recording being set up
  // is not cancelled by the offer's deadline.
  if (accepted_ && startRequested_) {
    const NoteEditorHost* editor = environment_->editor();
    std::optional<AcceptedStartSettlement::Editor> input;
    // Without an editor, settle receives nullopt rather than made-up revisions.
    if (editor != nullptr)
      input = AcceptedStartSettlement::Editor{
          editor->hasPendingChatUndo(), editor->hasEditorDraft(),
          editor->initialAdmissionRevision(), editor->latestDraftRevision()};
    const auto settled =
        AcceptedStartSettlement::settle(snapshot, startUnderway_, environment_->activityNow(),
                                        accepted_->invitation().createdAt, input);
    // No value means the recording has not settled, and the start stays accepted for the next
    // snapshot. A settlement without a message leaves the note's status as it is.
    if (settled) {
      if (settled->message) environment_->noteDocuments().setNoteStatus(*settled->message);
      // Dropped without withdraw, as the start has run its course. The closure given to
      // startMeetingRecording answers false from here on, because accepted_ no longer matches.
      accepted_.reset();
      startRequested_ = false;
      startUnderway_ = false;
    }
  }
  // Snapshots of another flow neither admit nor refuse the wait.
  if (!admission_ || admission_->flow != &flow) return;
  bool admitted = false;
  // Active and busy keeps waiting, active and not busy admits. A lapsed start, a replaced flow or
  // an inactive one falls through with admitted still false.
  if (admission_->current() && environment_->audioFlow() == &flow && flag(snapshot, "active")) {
    if (flag(snapshot, "busy")) return;
    admitted = true;
  }
  std::unique_ptr<AudioAdmission> wait = std::move(admission_);
  wait->done(admitted);
}

// Carries an accepted start from the cleared screen to the recording request. It drops its own
// strong references to the start and the client before it suspends and locks them again
// afterwards, so a wait here does not hold up a withdrawal or a sign-out.
Task<void> MeetingActivityOwner::enter(std::weak_ptr<AcceptedStart> weakStart,
                                       std::weak_ptr<APIClient> weakClient) {
  const WeakPtr<MeetingActivityOwner> weak = weakFactory_.weakPtr();
  auto current = [weak, weakStart, weakClient] {
    MeetingActivityOwner* self = weak.get();
    return self != nullptr && self->acceptedCurrent(weakStart.lock(), weakClient.lock());
  };
  std::shared_ptr<AcceptedStart> start = weakStart.lock();
  if (!start) co_return;
  // Copied while the start is held, since the owner and the token are needed after the reference
  // has been dropped.
  const ActivityOwner owner = start->owner();
  const MeetingActivityInvitation offer = start->invitation();
  start.reset();

  Task<bool> settling = settleActivityEntry(offer.token.lowercaseString(), current);
  const bool settled = co_await std::move(settling);
  // The owner may have been destroyed during the wait. From here on members are reached through
  // self, never through this, and self is fetched anew after each later wait.
  MeetingActivityOwner* self = weak.get();
  if (self == nullptr) co_return;
  // A cleared screen is not sufficient: the offer may have run out or the session changed while it
  // was being cleared.
  if (!settled || !current()) {
    log::info(log::Domain::app, "meeting start ended: the screen could not be cleared");
    self->finishUnadmittedActivityStart(weakStart.lock(), weakClient.lock());
    co_return;
  }

  std::shared_ptr<APIClient> client = weakClient.lock();
  if (!client) {
    self->cancelActivityStart();
    co_return;
  }
  // The entry advances the request generation; the start moves with it.
  Task<MeetingNoteEntry> creating = self->environment_->enterMeetingNote(
      client, owner,
      [weakStart](std::int64_t generation) {
        // Without this, the start would take its own note entry for a foreign one. With generation
        // 12 stored, the entry moves to 13, and acceptedCurrent would compare 13 with 12 and
        // refuse.
        if (std::shared_ptr<AcceptedStart> alive = weakStart.lock()) alive->generation = generation;
      },
      current);
  client.reset();
  const MeetingNoteEntry outcome = co_await std::move(creating);
  self = weak.get();
  if (self == nullptr) co_return;
  start = weakStart.lock();
  // Once the start was withdrawn or replaced, the outcome of its note is not reported here, not
  // even a failure.
  if (!start || self->accepted_ != start) {
    log::info(log::Domain::app, "meeting start ended: withdrawn while its note was made");
    co_return;
  }
  MeetingActivityEnvironment& d = *self->environment_;
  // Superseded and unreceipted entries end the start without a notice, a failed one explains
  // itself in the status, and only a ready one goes on to the recording.
  switch (outcome.kind) {
    case MeetingNoteEntry::Kind::superseded:
      log::info(log::Domain::app, "meeting start ended: its note entry was superseded");
      self->cancelActivityStart();
      co_return;
    case MeetingNoteEntry::Kind::failed: {
      log::info(log::Domain::app, "meeting start ended: its note could not be made or opened");
      start->withdraw();
      using Failure = MeetingNoteEntry::Failure;
      if (outcome.failure == Failure::rejected && outcome.error) {
        d.errorStatus(outcome.error);
      } else if (outcome.failure == Failure::loadRejected && outcome.error) {
        d.errorStatus(outcome.error);
        NoteDocumentFlows& notes = d.noteDocuments();
        // Wraps the status as it reads after errorStatus, so that text stays between the two fixed
        // sentences.
        notes.setNoteStatus(kLoadRejectedHead + notes.noteStatus() + kLoadRejectedTail);
      } else if (outcome.failure == Failure::createUnknown) {
        d.noteDocuments().setNoteStatus(kCreateUnknown);
      } else {
        // Also the answer for a rejected entry or load that carries no error to show.
        d.noteDocuments().setNoteStatus(kLoadFailed);
      }
      self->cancelActivityStart();
      d.publishShell(false);
      co_return;
    }
    case MeetingNoteEntry::Kind::unreceipted:
      self->cancelActivityStart();
      co_return;
    case MeetingNoteEntry::Kind::ready:
      break;
  }
  const std::function<bool(const APIClient&)> stillEntered = outcome.stillEntered;
  // Released before the next suspension, like the reference at the beginning.
  start.reset();

  Task<bool> admitting = self->waitForActivityAudioAdmission(current);
  const bool admitted = co_await std::move(admitting);
  self = weak.get();
  if (self == nullptr) co_return;
  MeetingActivityEnvironment& app = *self->environment_;
  start = weakStart.lock();
  client = weakClient.lock();
  // Complements current: that closure watches the conditions of the start, this one the note that
  // was entered. An outcome without a stillEntered function counts as no longer current.
  const auto noteCurrent = [weak, weakClient, stillEntered] {
    MeetingActivityOwner* owner = weak.get();
    const std::shared_ptr<APIClient> alive = weakClient.lock();
    return owner != nullptr && alive != nullptr && stillEntered && stillEntered(*alive);
  };
  using PendingStart = MeetingActivityEnvironment::PendingNoteStart;
  // The first condition that fails gives the reason, and it goes only to the log; the user gets
  // the notice chosen by finishUnadmittedActivityStart.
  const char* refused = !admitted        ? "the recording is not admitted"
                        : !current()     ? "the accepted start is no longer current"
                        : !noteCurrent() ? "the entered note is no longer current"
                                         : nullptr;
  if (!refused) {
    const PendingStart pending = app.pendingNoteStart();
    refused = pending == PendingStart::missing   ? "no pending entry"
              : pending == PendingStart::refused ? "the entry cannot start a recording"
                                                 : nullptr;
  }
  if (refused) {
    log::info(log::Domain::app, std::string("meeting start ended: ") + refused);
    self->finishUnadmittedActivityStart(start, client);
    co_return;
  }
  // Taken before the recording is requested, so the entry's single start is already used up if
  // anything asks for it during the request.
  app.consumePendingNoteStart();
  // The lower-case token also named the operation that cleared the screen, so one string follows
  // the offer through both steps.
  const std::string intent = offer.token.lowercaseString();
  log::info(log::Domain::app, "meeting start: recording requested");
  // Set before the call below, because the flow may publish a snapshot while it runs, and
  // finishActivityAudioAdmission passes over the start until startRequested_ is true.
  self->startRequested_ = true;
  self->startUnderway_ = false;
  app.startMeetingRecording(intent, [current, noteCurrent] { return current() && noteCurrent(); });
}

// --- The metadata sheet ---------------------------------------------------------------

std::optional<std::uint64_t> MeetingActivityOwner::metadataSheet() {
  // The serial rises with each opening, so two sheets opened one after the other for the same
  // meeting have different identities.
  if (!sheet_) return std::nullopt;
  return sheetSerial_;
}

// The open metadata sheet's owner. The sheet's saves and reloads run as
// tasks of their own over a copy of its scope, so they outlive neither
// more nor less than what they reach: the activity owner, weakly, and the
// service client of the opening.
class MeetingActivityOwner::SheetOwner final : public MetadataSheetOwner {
 public:
  // The opening the sheet serves.
  struct Scope {
    WeakPtr<MeetingActivityOwner> weak;
    const MetadataSheet* identity = nullptr;
    std::weak_ptr<APIClient> client;
    // The note request generation at the opening. When it moves on, the sheet may no longer act,
    // even if the same meeting is opened again.
    std::int64_t generation = 0;
    std::string meetingID;

    bool mayAct() const {
      MeetingActivityOwner* self = weak.get();
      return self != nullptr && self->sheetCanAct(identity, client, generation, meetingID);
    }
  };

  explicit SheetOwner(Scope scope) : scope_(std::move(scope)) {}

  WeakPtr<MetadataSheetOwner> weakPtr() { return weakFactory_.weakPtr(); }

  bool sheetMayAct() const override { return scope_.mayAct(); }
  Task<json> saveAttendees(json body, std::string key) override {
    return save(scope_, std::move(body), std::move(key));
  }
  Task<json> reloadMeeting() override { return reload(scope_); }
  void sheetClosed() override {
    MeetingActivityOwner* self = scope_.weak.get();
    // A close reported by a sheet that is no longer the stored one must not remove its successor.
    if (self == nullptr || self->sheet_.get() != scope_.identity) return;
    const std::string meetingID = scope_.meetingID;
    // The sheet is still on the stack: it goes once the main loop is back.
    std::shared_ptr<MetadataSheet> closing(std::move(self->sheet_));
    // The empty task exists only to hold a reference until the loop gets to it. sheet_ is already
    // null by now, so metadataSheet reports no open sheet to the publish below.
    self->environment_->main().post([closing] {});
    MeetingActivityEnvironment& app = *self->environment_;
    app.publishShell(false);
    const std::optional<OpenNote>& open = app.noteDocuments().openedNote();
    // Focus goes back to the metadata only when the same meeting is still open and manageable; a
    // sheet closed by a change of note does not pull it there.
    if (app.shellOperational() && app.hasShell() && open && open->id() == meetingID &&
        open->canManage())
      app.focusMetadata();
  }

 private:
  // Static, with the scope by value: a later opening replaces sheetOwner_, and a request still
  // under way must not depend on the object that began it.
  static Task<json> save(Scope scope, json body, std::string key) {
    if (!scope.mayAct()) throw SessionFailure(SessionFailure::Kind::ended);
    // mayAct has just found the client alive, so the lock gives a usable pointer.
    std::shared_ptr<APIClient> api = scope.client.lock();
    try {
      Task<json> saving =
          api->call("/v1/meetings/" + scope.meetingID, "PATCH", std::move(body), std::move(key));
      // Dropped before the wait, so this coroutine does not keep the client alive itself while the
      // request is pending.
      api.reset();
      json reply = co_await std::move(saving);
      MeetingActivityOwner* self = scope.weak.get();
      // Asked again because the sheet may have been closed or the note changed during the request.
      // The reply is then not adopted here, although the server may have applied the change.
      if (self == nullptr || !scope.mayAct()) throw SessionFailure(SessionFailure::Kind::ended);
      // Precedes the adoption, so a reply for another meeting or an unreadable one leaves the open
      // note and the home list alone.
      requireMeetingRecord(reply, scope.meetingID);
      self->environment_->noteDocuments().adoptNoteMetadata(reply);
      self->environment_->refreshHomeList();
      co_return reply;
    } catch (const SessionFailure&) {
      // An ended session, including the one thrown above, goes straight to the caller without
      // passing through sheetFailed.
      throw;
    } catch (...) {
      // The owner hears of the failure first, which may end the note's access, and the rethrow
      // then still delivers it to the sheet. A sheet that may no longer act does not report to the
      // owner.
      if (MeetingActivityOwner* self = scope.weak.get(); self && scope.mayAct())
        self->sheetFailed(std::current_exception());
      throw;
    }
  }
  static Task<json> reload(Scope scope) {
    if (!scope.mayAct()) throw SessionFailure(SessionFailure::Kind::ended);
    std::shared_ptr<APIClient> api = scope.client.lock();
    try {
      Task<json> reading = api->call("/v1/meetings/" + scope.meetingID, "GET");
      api.reset();
      json reply = co_await std::move(reading);
      MeetingActivityOwner* self = scope.weak.get();
      if (self == nullptr || !scope.mayAct()) throw SessionFailure(SessionFailure::Kind::ended);
      requireMeetingRecord(reply, scope.meetingID);
      // An absent can_manage counts as a refusal too, since flag accepts nothing but a boolean
      // true. The record is then not adopted.
      if (!flag(reply, "can_manage")) throw HTTPFailure(403);
      self->environment_->noteDocuments().adoptNoteMetadata(reply);
      co_return reply;
    } catch (const SessionFailure&) {
      throw;
    } catch (...) {
      if (MeetingActivityOwner* self = scope.weak.get(); self && scope.mayAct())
        self->sheetFailed(std::current_exception());
      throw;
    }
  }

  const Scope scope_;
  // Declared last and therefore destroyed first, before the scope that calls through its pointers
  // would use.
  WeakPtrFactory<MetadataSheetOwner> weakFactory_{this};
};

void MeetingActivityOwner::closeMetadataSheet() {
  // sheet_ is not emptied here; that happens in sheetClosed.
  if (sheet_) sheet_->close();
}

// Holds while the situation the sheet was opened in lasts: it is the stored, live sheet, no other
// note request has begun, the client is still the account's and usable, and the same meeting is
// open and manageable. SheetOwner asks this through its scope before each request and again after
// the reply.
bool MeetingActivityOwner::sheetCanAct(const MetadataSheet* sheet,
                                       const std::weak_ptr<APIClient>& client,
                                       std::int64_t generation,
                                       const std::string& meetingID) const {
  MeetingActivityEnvironment& d = *environment_;
  const std::shared_ptr<APIClient> alive = client.lock();
  if (sheet == nullptr || !sheet->live() || sheet_.get() != sheet || !alive) return false;
  if (!d.shellOperational() || d.noteDocuments().noteRequestGeneration() != generation)
    return false;
  if (!d.isAccountClient(alive) || !isUsable(alive->state())) return false;
  const std::optional<OpenNote>& open = d.noteDocuments().openedNote();
  return open && open->id() == meetingID && open->canManage();
}

void MeetingActivityOwner::sheetFailed(std::exception_ptr error) {
  // A denial while the sheet may act ends the note's access, which closes
  // the sheet; other refusals stay the sheet's own.
  if (environment_->denied(error)) {
    environment_->noteDocuments().clearMeetingAccess();
    environment_->errorStatus(error);
  }
}

// Opens the sheet for the open note. Audio in the way earns a notice, whereas a sheet already
// open, a note that cannot be managed or a missing panel maker, client or window ends the call
// silently.
void MeetingActivityOwner::editMetadata() {
  MeetingActivityEnvironment& d = *environment_;
  d.closeFolderNavigationPopup();
  if (d.audioInTheWay()) {
    d.noteDocuments().showAudioCloseNotice();
    return;
  }
  if (sheet_) return;
  const std::optional<OpenNote>& open = d.noteDocuments().openedNote();
  const std::shared_ptr<APIClient> client = d.api();
  if (!open || !open->canManage() || !client || !platform_ || !platform_->makeMetadataPanel ||
      d.window() == nullptr)
    return;
  const std::string meetingID = open->id();
  // Stands in for the user's name until the account has been read.
  std::string label = "自分";
  if (const std::optional<std::string> name = d.accountDisplayName()) label = *name;
  MetadataSheetEnvironment environment;
  environment.webViews = &d.webViews();
  environment.executor = &d.main();
  environment.root = platform_->metadataRoot;
  environment.makePanel = platform_->makeMetadataPanel;
  environment.desktop = &d.desktop();
  std::unique_ptr<MetadataSheet> sheet;
  // A throwing constructor becomes an error status. sheet_ has not been touched yet, so no
  // half-made sheet counts as open.
  try {
    sheet =
        std::make_unique<MetadataSheet>(std::move(environment), open->record(), d.userID(), label);
  } catch (...) {
    d.errorStatus(std::current_exception());
    return;
  }
  const WeakPtr<MeetingActivityOwner> weak = weakFactory_.weakPtr();
  // Taken before the move into sheet_ below. Moving the unique_ptr leaves the sheet at the same
  // address, so the pointer keeps naming it.
  const MetadataSheet* identity = sheet.get();
  sheetOwner_ = std::make_unique<SheetOwner>(SheetOwner::Scope{
      weak, identity, client, d.noteDocuments().noteRequestGeneration(), meetingID});
  // The owner is attached before the sheet is stored and published, so the sheet never counts as
  // open without one.
  sheet->setOwner(sheetOwner_->weakPtr());
  sheet_ = std::move(sheet);
  ++sheetSerial_;
  d.publishShell(false);
  // The anchor may arrive late. If this sheet has been closed or replaced by then, the identity no
  // longer matches and the answer is dropped.
  const auto show = [weak, identity](std::optional<UIRect> anchor) {
    MeetingActivityOwner* self = weak.get();
    if (self == nullptr || self->sheet_.get() != identity) return;
    MainWindow* window = self->environment_->window();
    // A sheet that may no longer act when the anchor comes is closed, so
    // it never stays stored and unshown.
    if (!self->sheetOwner_ || !self->sheetOwner_->sheetMayAct() || window == nullptr) {
      self->sheet_->close();
      return;
    }
    // An empty anchor is passed on as it is; the sheet is shown even when the pill's position is
    // unknown.
    self->sheet_->show(*window, anchor);
  };
  // The sheet already counts as open while the answer is awaited, so another editMetadata in
  // between stops at its sheet_ check.
  d.readMetadataPillAnchor(show);
}

}  // namespace norvale
