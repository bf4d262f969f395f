/*
 * Owns the one recording flow of the open note and the one panel that shows it, and ties both to
 * the shell, the editor and the account. A flow is built when a note is adopted or a panel or
 * recording is asked for, reports through update and ends with closeAudio; the panel can close and
 * reopen while the flow goes on. Openings and closings may first pass through the chat, the
 * template editor or a document transition, which answer by callback. As much can change before
 * such an answer, callbacks hold weak pointers and compare remembered serials, epochs, bindings
 * and revisions before acting.
 */
#include "features/recording/glue/RecordingOwner.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/async/Executor.h"
#include "base/bridge/AudioCommand.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/account/flows/AccountSession.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/calendar/flows/CalendarFlows.h"
#include "features/chat/flows/ChatFlows.h"
#include "features/launch/rules/DirectSttEndpoint.h"
#include "features/meetings/flows/MeetingActivityFlows.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/recipes/flows/RecipeFlows.h"
#include "features/recording/capture/native/AudioFlowCapture.h"
#include "features/recording/coordinator/APIClientAudioFlowAPI.h"
#include "features/recording/coordinator/AudioPlatform.h"
#include "features/recording/coordinator/CaptureFlowState.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/flows/CapturePredicates.h"
#include "features/recording/flows/RecordingState.h"
#include "features/recording/glue/AudioPlatformDeviceHost.h"
#include "features/recording/glue/DocumentModality.h"
#include "features/recording/glue/EndedSummaryGlue.h"
#include "features/recording/glue/NoteGenerationEntry.h"
#include "features/recording/glue/RecordingEnvironment.h"
#include "features/recording/glue/RecordingOwnerFlowHosts.h"
#include "features/recording/glue/RecordingPanelSettings.h"
#include "features/recording/glue/RecordingQuitTrap.h"
#include "features/recording/glue/RecordingShellFacts.h"
#include "features/recording/glue/TemplateEditingGlue.h"
#include "features/recording/panel/host/AudioPanelHost.h"
#include "features/recording/panel/host/NativeRecordingStop.h"
#include "features/recording/panel/rules/AudioPanelAccess.h"
#include "features/recording/panel/settings/SettingsPreferencesCoordinator.h"
#include "features/recording/spool/KeychainAudioSpoolKeyStore.h"
#include "features/recording/spool/OwnedSpoolLocation.h"
#include "features/recording/spool/TrustedSpoolClock.h"
#include "features/session/client/APIClient.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/http/ServicePath.h"
#include "features/session/rules/DelegateRecords.h"
#include "features/session/rules/SessionFailure.h"
#include "features/settings/flows/SettingsFlows.h"
#include "features/shell/host/ShellHost.h"
#include "features/summaries/flows/SummaryFlows.h"
#include "features/summaries/rules/SummaryGenerationSlot.h"
#include "platform/ui/FailureNoticeView.h"
#include "platform/ui/MainWindow.h"
#include "platform/ui/ModalRegistry.h"
#include "platform/ui/UIIdentity.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr char kHostFailed[] = "音声画面を開けません。ビルドと接続を確認してください。";
constexpr char kChatNotSettled[] = "チャットの入力を確定してから、録音を開いてください。";
constexpr char kAccessChanged[] = "音声のアクセス権が変更されたため、録音・再生を停止しました。";
constexpr char kShellFailed[] = "画面を読み込めませんでした。";
constexpr char kReopen[] = "画面を読み込めませんでした。アプリを開き直してください。";
// Up to this value a double holds each integer exactly. showAudio raises the serial only while it
// is below the limit, so the casts of the serial to a signed 64-bit integer cannot overflow
// either.
constexpr std::uint64_t kMaxOpenerSerial = 9007199254740991;  // 2^53 - 1

// No object, a missing key and a value that is not a string all give nullopt, so a comparison with
// an expected text fails instead of throwing.
std::optional<std::string> textMember(const std::optional<json>& object, std::string_view key) {
  if (!object) return std::nullopt;
  const json* value = member(*object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The workspace the open note names, when it names one.
std::optional<std::string> openWorkspace(const NoteDocumentFlows& notes) {
  const std::optional<OpenNote>& open = notes.openedNote();
  return open ? open->workspace() : std::nullopt;
}

// Only a real JSON true counts; a missing key, a number or a string reads as false.
bool flag(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// A request without a tab means the transcript. The switch has no default and the transcript case
// breaks to the final return, so a compiler that checks enum switches can point out a tab added
// later.
AudioPanelTab tabOf(std::optional<ShowAudioRequest::Tab> tab) {
  switch (tab.value_or(ShowAudioRequest::Tab::transcript)) {
    case ShowAudioRequest::Tab::summary:
      return AudioPanelTab::summary;
    case ShowAudioRequest::Tab::audio:
      return AudioPanelTab::audio;
    case ShowAudioRequest::Tab::transcript:
      break;
  }
  return AudioPanelTab::transcript;
}

// An absent mode means the recording details. This and viewMode below map the same four modes in
// opposite directions, so a new mode has to be added to both.
AudioPanelMode modeOf(std::optional<AudioPanelView::Mode> mode) {
  switch (mode.value_or(AudioPanelView::Mode::recordingDetails)) {
    case AudioPanelView::Mode::summary:
      return AudioPanelMode::summary;
    case AudioPanelView::Mode::templates:
      return AudioPanelMode::templates;
    case AudioPanelView::Mode::templateEditor:
      return AudioPanelMode::templateEditor;
    case AudioPanelView::Mode::recordingDetails:
      break;
  }
  return AudioPanelMode::recordingDetails;
}

AudioPanelView::Mode viewMode(AudioPanelMode mode) {
  switch (mode) {
    case AudioPanelMode::summary:
      return AudioPanelView::Mode::summary;
    case AudioPanelMode::templates:
      return AudioPanelView::Mode::templates;
    case AudioPanelMode::templateEditor:
      return AudioPanelView::Mode::templateEditor;
    case AudioPanelMode::recordingDetails:
      break;
  }
  return AudioPanelView::Mode::recordingDetails;
}

// Seconds since the system clock's epoch with their fraction, for instance 1.5 for 1500 ms. The
// value can jump when the wall clock is set, which is why leases and spool deadlines get other
// clocks in prepareAudioFlow.
double wallSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The account's client and user, with the workspace the open note names:
// the opener's focus goes back only while the account is in the note's own
// workspace. None when the note names none, which nothing then matches.
std::optional<SignedInScope> noteScope(RecordingEnvironment& d) {
  const std::optional<std::string> workspace = openWorkspace(*d.noteDocuments());
  if (!workspace) return std::nullopt;
  SignedInScope scope = signedInScope(d.account());
  scope.workspace = *workspace;
  return scope;
}

}  // namespace

RecordingOwner::RecordingOwner(std::unique_ptr<RecordingEnvironment> environment,
                               std::shared_ptr<AudioPlatform> platform)
    : ownedEnvironment_(std::move(environment)),
      environment_(*ownedEnvironment_),
      platform_(std::move(platform)),
      preferences_(environment_.userDefaults()),
      generationEntry_(std::make_shared<NoteGenerationEntry>(environment_)) {
  // Each of the trap's callbacks looks the owner up again when it runs. With the owner gone, or no
  // flow, the facts are absent, the status is empty, no audio is reported as retained, and stop
  // and showPanel do nothing.
  RecordingQuitTrap::Environment trap;
  const auto self = [this] { return weakFactory_.weakPtr(); };
  trap.facts = [weak = self()]() -> std::optional<AudioFlowFacts> {
    RecordingOwner* owner = weak.get();
    return owner ? owner->flowFacts() : std::nullopt;
  };
  trap.stop = [weak = self()] {
    if (RecordingOwner* owner = weak.get()) owner->manualStopRecording();
  };
  trap.showPanel = [weak = self()] {
    if (RecordingOwner* owner = weak.get()) owner->bringPanelToFront();
  };
  trap.status = [weak = self()] {
    RecordingOwner* owner = weak.get();
    return owner && owner->flow_ ? owner->flow_->coordinator->status() : std::string();
  };
  trap.retainsAudio = [weak = self()] {
    RecordingOwner* owner = weak.get();
    return owner && owner->flow_ && owner->flow_->coordinator->retainsAudio();
  };
  quitTrap_ = std::make_shared<RecordingQuitTrap>(environment_.executor(), std::move(trap));
}

RecordingOwner::~RecordingOwner() {
  // What the teardown below sets off (the coordinator's last publication)
  // finds this owner gone, as a weak_ptr to it would have.
  weakFactory_.invalidateWeakPtrs();
  // The panel settings reach the owner through this second factory, so their pointers have to be
  // cut separately from those of weakFactory_.
  settingsReachFactory_.invalidateWeakPtrs();
  // The panel goes while the coordinator still exists; the coordinator is invalidated after it,
  // when no panel is left to receive its last state.
  panel_.reset();
  if (flow_) flow_->coordinator->invalidate();
}

std::set<std::string> RecordingOwner::protectedSpoolSessionIDs() {
  return flow_ ? flow_->coordinator->protectedSpoolSessionIDs() : std::set<std::string>{};
}

NativeAudioFlowCoordinator* RecordingOwner::flowForTesting() const {
  return flow_ ? flow_->coordinator.get() : nullptr;
}

std::shared_ptr<NativeAudioFlowCoordinator> RecordingOwner::audioFlow() {
  return flow_ ? flow_->coordinator : nullptr;
}

void RecordingOwner::noteAdopted(const NoteAdoption& adoption) {
  RecordingEnvironment& d = environment_;
  // An adoption can arrive for a note that is no longer the open one. Then no flow is prepared for
  // it, but its raw state is still remembered below under its own meeting id.
  const bool shown = d.noteDocuments()->openNoteID() == adoption.meetingID;
  // The note's flow exists from its load on: the summary menu and the
  // footer ask it what the note can generate before any panel opens.
  std::shared_ptr<NativeAudioFlowCoordinator> flow;
  if (shown && isAccountClient(d.account(), adoption.client))
    flow = prepareAudioFlow(adoption.client, adoption.meetingID, adoption.workspace,
                            adoption.generation);
  // The summary side (the readiness says whether this user may generate)
  // is read once the note is in, not only when a panel opens.
  if (flow) flow->refreshSummaryDetails();
  if (adoption.kind != "RAW") return;
  // Kept with the meeting id even when no flow took it: prepareAudioFlow replays the value into a
  // flow it builds later for the same meeting and ignores it for another one.
  rawMeaningful_ = std::pair{adoption.meetingID, adoption.meaningful};
  if (flow_ && shown) flow_->coordinator->setRawMeaningful(adoption.meaningful);
}

// Counts only while the raw note is on screen and a flow exists, so input reported for another
// screen or note kind cannot change what the flow believes about the raw notes.
void RecordingOwner::rawInputProjected(bool meaningful) {
  RecordingEnvironment& d = environment_;
  if (d.shellScreen() != ShellScreen::note || d.noteDocuments()->noteKind() != NoteKind::raw ||
      !flow_)
    return;
  if (const std::optional<std::string> meetingID = d.noteDocuments()->openNoteID())
    rawMeaningful_ = std::pair{*meetingID, meaningful};
  flow_->coordinator->setRawMeaningful(meaningful);
}

void RecordingOwner::republishFlow() {
  if (flow_) flow_->coordinator->republish();
}

void RecordingOwner::generateNoteFromCurrentInput(
    const std::optional<SummaryTemplateChoice>& choice) {
  if (!flow_ || environment_.shellScreen() != ShellScreen::note) return;
  std::shared_ptr<NativeAudioFlowCoordinator> flow = flow_->coordinator;
  // The menu's choice reads the generation block; the footer, the block it
  // shows.
  const json notes = choice ? flow->summaryGenerationSnapshot().wire()
                            : flow->recordingNotesFooterSnapshot().wire();
  // While the panel presents the recording details, a footer request is dropped; a template choice
  // from the menu still goes through, whatever the panel shows.
  if (!choice && panel_ && panel_->presentationMode() == AudioPanelMode::recordingDetails &&
      panel_->isPresented())
    return;
  generationEntry_->generate(flow, notes, choice);
}

const AudioPanelFlow* RecordingOwner::currentFlow() const {
  return flow_ ? flow_->coordinator.get() : nullptr;
}

// --- Projections --------------------------------------------------------------------

std::optional<AudioFlowFacts> RecordingOwner::flowFacts() {
  // Having no flow is told apart from having an idle one: without a flow there are no facts at
  // all, and with one the coordinator's own validity is part of them.
  if (!flow_) return std::nullopt;
  const NativeAudioFlowCoordinator& flow = *flow_->coordinator;
  AudioFlowFacts facts;
  facts.valid = flow.valid();
  facts.pendingCaptureControl = flow.pendingCaptureControl().has_value();
  facts.snapshot = flow.captureFacts();
  facts.visibleCaptureState = flow.visibleCaptureState();
  facts.recordingSnapshot = flow.recordingSnapshot();
  return facts;
}

// The identity is the opener's serial, which changes with each panel built, so a caller can tell a
// reopened panel from the one it saw before. The web view has an identity of its own.
std::optional<AudioPanelView> RecordingOwner::panel() {
  if (!panel_) return std::nullopt;
  AudioPanelView view;
  view.identity = audioOpenerSerial_;
  view.mode = viewMode(panel_->presentationMode());
  view.web = panelWebIdentity_;
  return view;
}

// A caller holding the identity of an earlier panel gets null rather than the web view of the
// panel that replaced it.
std::shared_ptr<WebView> RecordingOwner::panelWebView(std::uint64_t identity) const {
  if (!panel_ || identity != panelWebIdentity_) return nullptr;
  return panel_->sharedWeb();
}

bool RecordingOwner::transcriptDraft() {
  return flow_ && flow_->coordinator->transcriptDraftOpen();
}

void RecordingOwner::publishRecordingClock(const std::optional<AudioFlowFacts>& flow) {
  // Every shell publication comes here: what it shows of the recording is
  // what a later update compares with.
  if (flow_) {
    updateShellFacts_ = std::make_unique<RecordingShellFacts>(
        RecordingShellFacts::of(*this, flow_->coordinator.get(), audioPanelEpoch_, flow));
  }
  if (!panel_ || !flow_) return;
  // Only a running clock is sent to the panel; when there is none, the panel keeps what its last
  // snapshot told it.
  if (auto clock = flow_->coordinator->runningRecordingClock())
    panel_->publishRecordingClock(clock->epoch, std::string(captureFlowStateName(clock->state)),
                                  clock->seconds);
}

// Tells how long to wait before the shown second changes: 400,000,000 means in 0.4 s. Without a
// flow or a running clock there is no such moment, and nullopt says so.
std::optional<std::chrono::nanoseconds> RecordingOwner::recordingClockTurnsIn() {
  if (!flow_) return std::nullopt;
  auto clock = flow_->coordinator->runningRecordingClock();
  if (!clock) return std::nullopt;
  return std::chrono::nanoseconds(clock->nextSecondInNS);
}

// --- Building the flow ------------------------------------------------------------

std::shared_ptr<NativeAudioFlowCoordinator> RecordingOwner::prepareAudioFlow(
    std::shared_ptr<APIClient> client, const std::string& meetingID, const std::string& workspaceID,
    std::int64_t generation) {
  // One flow exists at a time. While flow_ is set the arguments are not looked at and the existing
  // coordinator comes back; a new one is built only after releaseFlow has emptied flow_.
  if (flow_) return flow_->coordinator;
  RecordingEnvironment& d = environment_;
  auto flow = std::make_shared<Flow>();
  try {
    // A driver that throws and one that comes back null end the same way, with no flow. showAudio
    // turns that into the status line's failure text, while noteAdopted goes on without a flow.
    flow->capture = platform_->makeCapture(platform_->leaseNowNS);
  } catch (const std::exception& error) {
    log::warning(log::Domain::recording, std::string("no capture driver: ") + error.what());
    return nullptr;
  }
  if (!flow->capture) return nullptr;
  // A random id for this one flow. State and callbacks remember the id and not the meeting, so
  // reopening the same meeting with a new flow does not revive what was tied to the old one.
  const std::string binding = crypto::UUID::random().lowercaseString();
  flow->binding = binding;
  state_.audioBinding = binding;

  const WeakPtr<RecordingEnvironment> weak = d.weakPtr();
  const std::weak_ptr<APIClient> weakClient = client;
  // The flow's client and the account it records for; its session lifetime
  // may move on under a long recording.
  const SignedInScope scope{client->serial(), client->native().lifetimeIdentity(),
                            d.account().workspace(), d.account().userID()};
  const WeakPtr<RecordingOwner> self = weakFactory_.weakPtr();

  NativeAudioFlowCoordinator::Environment environment;
  environment.api = std::make_shared<APIClientAudioFlowAPI>(client);
  environment.meetingID = meetingID;
  environment.workspaceID = workspaceID;
  environment.actorID = scope.user;
  const std::optional<OpenNote>& open = d.noteDocuments()->openedNote();
  environment.initialAccess =
      AudioPanelAccess(open && open->id() == meetingID ? open->record() : json::object());
  environment.admission =
      std::make_shared<FlowAdmission>(FlowAdmission::Binding{.environment = weak,
                                                             .owner = self,
                                                             .client = weakClient,
                                                             .scope = scope,
                                                             .binding = binding,
                                                             .workspaceID = workspaceID,
                                                             .meetingID = meetingID,
                                                             .generation = generation});
  // The coordinator gets plain pointers to the capture and device objects that Flow owns, so Flow
  // must not go before the coordinator has stopped using them; releaseFlow therefore invalidates
  // the coordinator first and drops Flow on a later turn.
  environment.capture = flow->capture.get();
  flow->devices = std::make_unique<AudioPlatformDeviceHost>(platform_);
  environment.devices = flow->devices.get();
  environment.nowNS = platform_->hostNowNS;
  environment.leaseNowNS = platform_->leaseNowNS;
  environment.nowDate = wallSeconds;
  // Spool deadlines run on the clock that keeps counting through sleep.
  environment.spoolNow = TrustedSpoolClock::now;
  environment.spoolRoot = OwnedSpoolLocation::resolve(d.launchEnvironment());
  // Without a keychain spoolKeys stays unset. Otherwise the factory itself is captured, and a key
  // store is made from it when the coordinator asks for one.
  if (const auto keychain = d.spoolKeychain()) {
    environment.spoolKeys = [keychain] {
      return std::make_shared<KeychainAudioSpoolKeyStore>(
          keychain(), KeychainAudioSpoolKeyStore::applicationService);
    };
  }
  environment.userDefaults = &d.userDefaults();
  environment.executor = &d.executor();
  environment.makeSocket = platform_->makeSocket;
  // The provider's origin comes from the installation only; a fixture run
  // may point it at the local double.
  environment.directProviderOrigin =
      DirectSttEndpoint::resolve(d.launchEnvironment(), d.launchSettings(),
                                 d.fixtureMode() ? DirectSttEndpoint::Deployment::development
                                                 : DirectSttEndpoint::Deployment::production)
          .value_or("");
  flow->coordinator = std::make_shared<NativeAudioFlowCoordinator>(std::move(environment));

  // The note and summary hosts are handed to the coordinator as their owner. A strong pointer from
  // them back to it would be a cycle that keeps the flow alive for good.
  const std::weak_ptr<NativeAudioFlowCoordinator> weakFlow = flow->coordinator;
  // The desktop's availability is followed during recordings even before a
  // calendar exists, and the summary job is watched for its notification.
  d.calendar().installCalendarLifecycle();
  d.calendar().prepareSummaryNotifications();
  // The editor can prepare the raw notes while nothing else holds them.
  flow->coordinator->setNoteHost(
      std::make_unique<FlowNote>(FlowNote::Binding{.environment = weak,
                                                   .owner = self,
                                                   .flow = weakFlow,
                                                   .entry = generationEntry_->weakPtr(),
                                                   .binding = binding}));
  // A recording's summary goes into the open note under the editor's
  // summary hand-off, while this flow, its binding and its panel are the
  // owner's; the panel's own apply only reloads the note.
  EndedSummaryGlue::Target target;
  target.flow = flow->coordinator;
  target.client = client;
  target.meetingID = meetingID;
  target.generation = generation;
  // Works in two steps: the outer call runs when an attempt starts and notes the panel of that
  // moment, and the function it returns compares later. Flow and binding are fixed here already,
  // because the target belongs to this flow alone.
  target.rememberRecording = [self, weakFlow, binding]() -> std::function<bool()> {
    RecordingOwner* owner = self.get();
    // Zero stands for no panel and cannot be a real serial, since showAudio raises the serial
    // before it installs a panel. An attempt begun with no panel (0) is therefore over once panel
    // 4 opens, and one begun with panel 4 is over once it closes.
    const std::uint64_t panel = owner && owner->panel_ ? owner->audioOpenerSerial_ : 0;
    return [self, weakFlow, binding, panel] {
      RecordingOwner* owner = self.get();
      std::shared_ptr<NativeAudioFlowCoordinator> flow = weakFlow.lock();
      if (!owner || !flow || !owner->flow_ || owner->flow_->coordinator != flow) return false;
      if (owner->state_.audioBinding != binding) return false;
      const std::uint64_t now = owner->panel_ ? owner->audioOpenerSerial_ : 0;
      if (now != panel) return false;
      return !owner->panel_ ||
             owner->panel_->presentationMode() == AudioPanelMode::recordingDetails;
    };
  };
  flow->coordinator->setSummaryHost(
      std::make_unique<FlowSummaries>(FlowSummaries::Binding{.environment = weak,
                                                             .owner = self,
                                                             .client = weakClient,
                                                             .flow = weakFlow,
                                                             .scope = scope,
                                                             .meetingID = meetingID,
                                                             .generation = generation,
                                                             .target = std::move(target)}));
  if (rawMeaningful_ && rawMeaningful_->first == meetingID)
    flow->coordinator->setRawMeaningful(rawMeaningful_->second);
  if (std::shared_ptr<TemplateEditingService> editing = templateEditing().service(client))
    flow->coordinator->attachTemplateEditing(std::move(editing));
  // Stored last, so a callback that runs while the flow is being wired finds no flow in the owner,
  // not a half-built one.
  flow_ = std::move(flow);
  return flow_->coordinator;
}

void RecordingOwner::update(const std::shared_ptr<NativeAudioFlowCoordinator>& flow,
                            const std::string& binding, json snapshot) {
  // A publication of a flow that has been replaced or released stops here, so it can neither close
  // the panel nor overwrite the state of the current flow.
  if (!flow_ || flow_->coordinator != flow) return;
  RecordingEnvironment& d = environment_;
  if (templateDetached_) {
    // The panel shows the editor alone now.
    publishDetachedTemplate();
    return;
  }
  // The pending admission and the quit trap are served before the access check, so both still
  // learn of a snapshot that ends the recording just below.
  d.meetingActivity().finishActivityAudioAdmission(*flow, snapshot);
  quitTrap_->captureChanged();
  const json* active = member(snapshot, "active");
  // Only an explicit false ends the access; a snapshot without the member, or with another type
  // there, goes on as usual. The status text is set after closeAudio has torn the panel and flow
  // down.
  if (active != nullptr && active->is_boolean() && !active->get<bool>()) {
    closeAudio();
    d.setNoteStatus(kAccessChanged);
    return;
  }
  if (state_.shellFailureRecordingBinding == binding) updateShellFailureRecordingControls();
  // Must be read before the snapshot is moved into the panel. An epoch that is missing or outside
  // 1 to kMaxSafeInteger leaves the previous one in place.
  if (auto epoch = integer(member(snapshot, "epoch"), 1, kMaxSafeInteger))
    audioPanelEpoch_ = *epoch;
  if (panel_) panel_->publish(std::move(snapshot));
  d.calendar().updateRecordingPresentation(flow->visibleCaptureState());
  // Most updates while recording (transcript rows, the partial line, frame
  // bookkeeping) change nothing the shell shows, and each would rebuild the
  // shell's whole state.
  RecordingShellFacts facts = RecordingShellFacts::of(*this, flow.get(), audioPanelEpoch_);
  // publishRecordingClock stores these facts at each shell publication, so equality means the
  // shell already shows this state. With nothing stored, as after releaseFlow, the update does
  // publish.
  if (updateShellFacts_ && *updateShellFacts_ == facts) return;
  d.publishShell(false);
}

// --- The state others change ---------------------------------------------------

void RecordingOwner::keepRecordingThroughShellFailure() {
  // Marks the current flow as the one to follow under the failure view. The failure controls,
  // their action and the access check work only while this equals audioBinding; a new flow gets a
  // new binding and so does not inherit the mark.
  state_.shellFailureRecordingBinding = state_.audioBinding;
}

void RecordingOwner::expectStart(std::string intent) {
  // Announces a start under the caller's own intent. A showAudio request carrying the same intent
  // is then let through even if the flow says it cannot start.
  state_.audioStartIntent = std::move(intent);
}

void RecordingOwner::beginSummaryApplication(std::string operation) {
  state_.endSummaryOperation = std::move(operation);
}

void RecordingOwner::endSummaryApplication(const std::string& operation) {
  // Compares before clearing: when operation "b" has begun in the meantime, the late end of "a"
  // leaves "b" in place.
  if (state_.endSummaryOperation == operation) state_.endSummaryOperation.reset();
}

void RecordingOwner::setCapturePreferencesMessage(std::string message) {
  state_.capturePreferencesMessage = std::move(message);
}

// Decides at a shell publication whether the control that opened the panel still stands for it
// under the new context epoch. The result is the record to publish, or nothing when there is no
// opener, no change or no longer a valid one.
std::optional<std::map<std::string, std::int64_t>> RecordingOwner::settleOpenerAtPublication(
    bool audioOwnedTransition) {
  RecordingEnvironment& d = environment_;
  const std::int64_t epoch = d.shellContextEpoch();
  // A binding that accepted epoch 7 is left alone at 7 and judged again when the epoch is 8.
  if (!state_.audioOpenerBinding || state_.audioOpenerBinding->accepted == epoch)
    return std::nullopt;
  ShellHost* shell = d.shell();
  // The epoch in the state the shell last projected, absent when there is no shell, no projection
  // or no integer in it. The settling rule gets it next to the current epoch to judge from both.
  std::optional<std::int64_t> projectedEpoch;
  if (shell && shell->projected()) {
    const json& projected = *shell->projected();
    auto found = projected.find("contextEpoch");
    if (found != projected.end() && found->is_number_integer())
      projectedEpoch = found->get<std::int64_t>();
  }
  const bool mayRebind = state_.audioOpenerMayRebind && state_.audioOpenerMayRebind();
  AudioOpenerSettle settle =
      settleAudioOpener(state_.audioOpenerBinding, epoch, audioOwnedTransition, mayRebind,
                        shell != nullptr, projectedEpoch);
  // The binding, the restore callback and the rebind check describe one opener and go together; a
  // restore left behind would find no binding to compare with.
  if (settle.clear) {
    state_.audioOpenerBinding.reset();
    state_.audioRestoreOpener = nullptr;
    state_.audioOpenerMayRebind = nullptr;
    return std::nullopt;
  }
  state_.audioOpenerBinding = settle.binding;
  return std::move(settle.record);
}

// --- Opening -----------------------------------------------------------------------

bool RecordingOwner::documentTransitionRunning() const {
  return environment_.documentTransitionRunning();
}

// Covers what can lie over the main window: settings, metadata sheet, auxiliary panel, an
// application modal or a sheet on the window itself. Without a window the last test passes, so
// callers that need one ask for it separately.
bool RecordingOwner::mainWindowFree() const {
  RecordingEnvironment& d = environment_;
  const MainWindow* window = d.mainWindow();
  return !d.settingsOpen() && !d.meetingActivity().metadataSheet() && !d.auxiliaryPanelUp() &&
         !d.modals().hasApplicationModal() && !(window && d.modals().sheetOn(window->identity()));
}

bool RecordingOwner::startPending() const {
  return state_.audioStartIntent.has_value();
}

bool RecordingOwner::captureRequiresEnd() const {
  return environment_.audioCaptureRequiresEnd();
}

void RecordingOwner::showAudio(const ShowAudioRequest& request) {
  RecordingEnvironment& d = environment_;
  RecordingState& recording = state_;
  // Each refusal is logged: the user's click on the opener does nothing.
  const auto refused = [](const char* why) {
    log::info(log::Domain::recording, std::string("the recording panel stays closed: ") + why);
  };
  if (!d.shellOperational()) return refused("the shell is not operational");
  // The caller of a start may supply its own validity check, which is asked before anything
  // changes; a stale start ends here without a trace.
  if (request.startRecording && request.isCurrent && !request.isCurrent()) return;
  if (documentTransitionRunning()) return refused("a document transition runs");
  if (d.settingsOpen()) return refused("the settings are open");
  if (d.modals().hasApplicationModal()) return refused("an application modal is up");
  const AudioPanelTab tab = tabOf(request.initialTab);
  const AudioPanelMode mode = modeOf(request.initialMode);

  // An open panel is reused for a request that does not start a recording. Depending on its state
  // it closes, leaves the template editor, makes the pages live again, or simply shows the asked
  // tab and mode.
  if (!request.startRecording && panel_) {
    if (templateDetached_) {
      // The panel still holds the editor of a recording that is gone: it
      // closes (through the editor's handshake) before another opens.
      requestCloseAudio(true);
      return;
    }
    if (mode != AudioPanelMode::templateEditor && templateEditing_ &&
        templateEditing_->editorPresented() &&
        panel_->presentationMode() == AudioPanelMode::templateEditor) {
      // The shown template editor stores its draft and closes first; the
      // pages keep the modality the mode asked for needs, and the request
      // runs again once the editor has gone (a refused exit shows nothing).
      const bool inert = mode != AudioPanelMode::recordingDetails;
      const WeakPtr<RecordingOwner> self = weakFactory_.weakPtr();
      templateEditing_->requestExit(inert, inert, [self, request](bool closed) {
        if (RecordingOwner* owner = self.get(); owner && closed) owner->showAudio(request);
      });
      return;
    }
    if (mode == AudioPanelMode::recordingDetails &&
        panel_->presentationMode() != AudioPanelMode::recordingDetails) {
      // The pages behind the sheet go live again before the details show.
      transitionThenPresentDetails(tab);
      return;
    }
    presentAudioEntry(tab, mode);
    panel_->bringToFront();
    return;
  }
  if (request.startRecording) {
    // Without a flow there is nothing that could refuse yet; a flow says
    // whether it may start.
    const bool canStart = !flow_ || flow_->coordinator->recordingControls().canStart;
    // A start that the flow refuses is dropped unless it carries the intent already waiting in the
    // state. Such a request continues an earlier one, for instance after the chat has closed, and
    // must get through.
    if (!canStart && !(request.intent && request.intent == recording.audioStartIntent)) return;
    // Only a fresh start gets a new intent; the shell is published at once so that it can show the
    // start as pending while the chat or the preferences are waited for.
    if (!request.intent) {
      recording.audioStartIntent = crypto::UUID::random().lowercaseString();
      d.publishShell(false);
    }
  }
  const MainWindow* window = d.mainWindow();
  const std::optional<std::string> meetingID = d.noteDocuments()->openNoteID();
  const std::optional<std::string> workspaceID = openWorkspace(*d.noteDocuments());
  // The first obstacle in this order is the one logged. Each of them also withdraws the pending
  // start, which would otherwise stay announced with nothing left to carry it out.
  const char* blocked = d.meetingActivity().metadataSheet() ? "the metadata sheet is up"
                        : d.auxiliaryPanelUp()              ? "an auxiliary panel is up"
                        : window && d.modals().sheetOn(window->identity())
                            ? "a sheet is on the window"
                        : !d.account().client()      ? "no service client"
                        : !meetingID || !workspaceID ? "no open meeting"
                                                     : nullptr;
  if (blocked) {
    recording.audioStartIntent.reset();
    return refused(blocked);
  }
  const std::int64_t generation = d.noteDocuments()->noteRequestGeneration();
  // Remembered before anything is waited for. closeAudio and opening the settings raise the
  // boundary, so a start noted at 3 is void once the member reads 4.
  const std::int64_t boundary = audioStartBoundary_;
  if (closeChatFirst(request, *meetingID, generation, boundary)) return;

  std::shared_ptr<NativeAudioFlowCoordinator> flow =
      prepareAudioFlow(d.account().client(), *meetingID, *workspaceID, generation);
  if (!flow) {
    recording.audioStartIntent.reset();
    d.setNoteStatus(kHostFailed);
    d.publishShell(false);
    return;
  }
  if (request.startRecording) {
    // The intent is consumed before the flow takes over; from here the boundary and the caller's
    // own check decide whether the start may still happen after the preferences have been read.
    recording.audioStartIntent.reset();
    const WeakPtr<RecordingOwner> self = weakFactory_.weakPtr();
    std::function<bool()> callerCurrent = request.isCurrent;
    flow->startUsingPreferences([self, boundary, callerCurrent] {
      RecordingOwner* owner = self.get();
      return owner && owner->audioStartBoundary_ == boundary && (!callerCurrent || callerCurrent());
    });
    d.publishShell(false);
    return;
  }

  std::unique_ptr<AudioPanelHost> host;
  try {
    AudioPanelHostEnvironment environment;
    environment.webViews = &d.webViews();
    environment.executor = &d.executor();
    environment.packagedRoot = platform_->panelResources;
    environment.mountFor = platform_->placePanel;
    environment.desktopSettings = &d.desktopSettings();
    host = std::make_unique<AudioPanelHost>(std::move(environment), request.resourceOverride, tab,
                                            mode);
  } catch (const std::exception& error) {
    log::warning(log::Domain::recording,
                 std::string("the recording panel cannot open: ") + error.what());
    d.setNoteStatus(kHostFailed);
    d.publishShell(false);
    return;
  }
  // The host is built already but not yet the open panel, so it is closed by hand. The flow
  // prepared above stays.
  if (audioOpenerSerial_ >= kMaxOpenerSerial) {
    host->close();
    return;
  }
  // The order matters from here: bindOpener and installRestoreOpener take the new serial, and
  // panel_ with its owner must be in place before the first publication, because a rejected
  // snapshot is reported through that owner, which answers only for the open panel.
  audioOpenerSerial_ += 1;
  const auto serial = static_cast<std::int64_t>(audioOpenerSerial_);
  bindOpener(serial, mode != AudioPanelMode::recordingDetails);
  documentModality().abandon();
  panel_ = std::move(host);
  panelWebIdentity_ = nextUIIdentity();
  installRestoreOpener(serial);
  installPanelOwner(*panel_);
  const json snapshot = flow->snapshot();
  // A new panel has no earlier epoch to keep, so an unusable value falls back to 1, whereas update
  // would retain the old one.
  audioPanelEpoch_ = integer(member(snapshot, "epoch"), 1, kMaxSafeInteger).value_or(1);
  panel_->publish(snapshot);
  if (!panel_) return;  // a rejected state failed and closed the panel
  panel_->show(true);
  d.publishShell(true);
  // After the panel's own publication: theirs are not the panel's, and
  // made before it they would let go of the opener bound above.
  if (panel_) panelSettings().prepareAudioMicrophoneInput();
  if (panel_) panelSettings().prepareTranscriptPreferences();
  // True only for the transcript tab of the recording details. Then the end of the transcript is
  // loaded on its own, and the refresh below gets false as its second argument.
  const bool tail = tab == AudioPanelTab::transcript && mode == AudioPanelMode::recordingDetails;
  if (tail && panel_) panelSettings().loadTranscriptTail(*panel_, flow);
  // While a capture still has to be ended, opening the panel starts neither the summary refresh
  // nor the general one.
  if (d.audioCaptureRequiresEnd()) return;
  if (tab == AudioPanelTab::summary)
    flow->refreshSummaryDetails();
  else
    flow->startRefresh(false, !tail);
}

// An open chat closes before the panel opens or a recording starts, its
// draft kept; the opening then runs again with the pending start carried
// over. True when the chat took the opening over.
bool RecordingOwner::closeChatFirst(const ShowAudioRequest& request, const std::string& meetingID,
                                    std::int64_t generation, std::int64_t boundary) {
  // Everything that identifies the opening is copied now, because the chat answers by callback and
  // the note, session, epoch or pending start may have changed by then.
  RecordingEnvironment& d = environment_;
  const std::optional<std::string> intent = state_.audioStartIntent;
  const std::int64_t epoch = d.shellContextEpoch();
  const std::shared_ptr<APIClient> client = d.account().client();
  const WeakPtr<RecordingEnvironment> weak = d.weakPtr();
  const WeakPtr<RecordingOwner> self = weakFactory_.weakPtr();
  const std::weak_ptr<APIClient> weakClient = client;
  const bool starting = request.startRecording;
  // Whether the opening the chat closes for is still the one asked for.
  auto unchanged = [weak, self, weakClient, generation, meetingID, boundary, epoch, intent,
                    starting] {
    RecordingEnvironment* d = weak.get();
    RecordingOwner* owner = self.get();
    std::shared_ptr<APIClient> client = weakClient.lock();
    if (!d || !owner || !isAccountClient(d->account(), client) || !d->sessionUsable()) return false;
    const MainWindow* window = d->mainWindow();
    return d->noteDocuments()->noteRequestGeneration() == generation &&
           d->noteDocuments()->openNoteID() == meetingID && !d->settingsOpen() &&
           owner->audioStartBoundary_ == boundary && d->shellContextEpoch() == epoch &&
           (!starting || owner->state_.audioStartIntent == intent) &&
           !d->meetingActivity().metadataSheet() && !d->auxiliaryPanelUp() &&
           !d->modals().hasApplicationModal() &&
           !(window && d->modals().sheetOn(window->identity()));
  };
  ShowAudioRequest again = request;
  again.intent = intent;
  // The chat's answer first brings the shell's context up to date, so that
  // closing the chat is not mistaken for a change of what the panel is for.
  auto current = [weak, unchanged] {
    if (RecordingEnvironment* d = weak.get()) d->refreshShellContext();
    return unchanged();
  };
  return d.chatFlows().closeKeepingDraft(current, [weak, self, unchanged, again, intent,
                                                   starting](bool closed) {
    RecordingEnvironment* d = weak.get();
    RecordingOwner* owner = self.get();
    if (!d || !owner) return;
    // The branch stays empty so that control reaches the cleanup below: the opening is not
    // repeated and no failure is shown, yet this request's own start must not stay pending.
    if (!unchanged()) {
      // Another opening or context took over: only the start goes.
    } else if (closed) {
      owner->showAudio(again);
    } else {
      // The chat refused to close although nothing else changed, so the user gets the reason in
      // the status line, and clearing the intent here keeps the block below from publishing a
      // second time.
      owner->state_.audioStartIntent.reset();
      d->setNoteStatus(kChatNotSettled);
      d->publishShell(false);
    }
    // After a successful reopening the intent is normally consumed already. It is cleared here
    // only if it is still the same one, so a start announced later survives.
    if (starting && owner->state_.audioStartIntent == intent && owner->state_.audioStartIntent) {
      owner->state_.audioStartIntent.reset();
      d->publishShell(false);
    }
  });
}

// The control of the shell page that opened the panel gets the focus back
// when the panel closes, as long as the shell still shows the same note to
// the same session.
void RecordingOwner::bindOpener(std::int64_t serial, bool summary) {
  RecordingEnvironment& d = environment_;
  RecordingState& recording = state_;
  const std::int64_t epoch = d.shellContextEpoch();
  const WeakPtr<RecordingEnvironment> weak = d.weakPtr();
  const WeakPtr<RecordingOwner> self = weakFactory_.weakPtr();
  const std::optional<SignedInScope> scope = noteScope(d);
  const std::int64_t generation = d.noteDocuments()->noteRequestGeneration();
  const std::optional<std::string> meetingID = d.noteDocuments()->openNoteID();
  const std::string fingerprint = d.shellContextNonAudioFingerprint();
  // Answers at later publications whether the opener may move to a new epoch. The fingerprint
  // leaves the audio part out, so the panel's own effect on the shell context does not count as a
  // change, while another note, session or panel does.
  recording.audioOpenerMayRebind = [weak, self, scope, generation, meetingID, fingerprint, serial] {
    RecordingEnvironment* d = weak.get();
    RecordingOwner* owner = self.get();
    if (!d || !owner || !scope || !stillSignedInAs(d->account(), *scope) || !d->shell())
      return false;
    return d->noteDocuments()->noteRequestGeneration() == generation &&
           d->noteDocuments()->openNoteID() == meetingID &&
           d->shellContextNonAudioFingerprint() == fingerprint && !d->settingsOpen() &&
           owner->audioOpenerSerial_ == static_cast<std::uint64_t>(serial) && d->sessionUsable();
  };
  // Captured and accepted epoch start out equal. Settling may replace the binding later, and the
  // restore callback then expects the captured epoch of the opening together with an accepted one
  // equal to the current epoch.
  recording.audioOpenerBinding = AudioOpenerBindingValue{epoch, epoch, serial};
  if (ShellHost* shell = d.shell()) shell->captureAudioOpener(epoch, serial, summary);
}

void RecordingOwner::installRestoreOpener(std::int64_t serial) {
  RecordingEnvironment& d = environment_;
  const WeakPtr<RecordingEnvironment> weak = d.weakPtr();
  const WeakPtr<RecordingOwner> self = weakFactory_.weakPtr();
  const std::optional<SignedInScope> scope = noteScope(d);
  const std::int64_t generation = d.noteDocuments()->noteRequestGeneration();
  const std::optional<std::string> meetingID = d.noteDocuments()->openNoteID();
  const std::int64_t captured = d.shellContextEpoch();
  // Kept to compare addresses only: a shell page rebuilt since the opening no longer has the
  // control that was captured. The call itself goes to the live shell.
  ShellHost* shellAtOpening = d.shell();
  auto current = [weak, self, scope, generation, meetingID, serial, shellAtOpening] {
    RecordingEnvironment* d = weak.get();
    RecordingOwner* owner = self.get();
    if (!d || !owner || !scope || !stillSignedInAs(d->account(), *scope) || !d->mainWindow())
      return false;
    if (!shellAtOpening || d->shell() != shellAtOpening) return false;
    // Requires that no panel is open, so the callback can succeed only after finishCloseAudio has
    // moved panel_ out; a panel opened since then also changes the serial.
    return d->noteDocuments()->noteRequestGeneration() == generation &&
           d->noteDocuments()->openNoteID() == meetingID && d->shellScreen() == ShellScreen::note &&
           d->shellOperational() && !d->settingsOpen() && !owner->panel_ &&
           owner->audioOpenerSerial_ == static_cast<std::uint64_t>(serial) &&
           owner->mainWindowFree() && d->sessionUsable();
  };
  state_.audioRestoreOpener = [weak, self, current, captured, serial](bool restoreFocus) {
    RecordingEnvironment* d = weak.get();
    RecordingOwner* owner = self.get();
    if (!d || !owner || !current()) return;
    const std::optional<AudioOpenerBindingValue>& binding = owner->state_.audioOpenerBinding;
    const std::int64_t epoch = d->shellContextEpoch();
    // If the panel was opened at epoch 5 and the opener was accepted again at 6, captured must
    // still be 5 and accepted must be 6, the current epoch. Any other combination leaves the focus
    // alone.
    if (!binding || binding->captured != captured || binding->opening != serial ||
        binding->accepted != epoch)
      return;
    // The check travels along with both epochs, so that it can be asked again on the shell's side
    // before the focus moves.
    d->shell()->restoreAudioOpener(captured, epoch, serial, restoreFocus, current);
  };
}

// The open panel's owner. Most of what the panel reports counts only while
// it is still the open one; its commands, its requests to close and its
// controls' cursors go on for a panel on its way out, as they always did.
class RecordingOwner::PanelOwner final : public AudioPanelOwner {
 public:
  PanelOwner(WeakPtr<RecordingOwner> self, WeakPtr<AudioPanelHost> panel,
             AudioPanelCommandRouter router)
      : self_(std::move(self)), panel_(std::move(panel)), router_(std::move(router)) {}

  WeakPtr<AudioPanelOwner> weakPtr() { return weakFactory_.weakPtr(); }

  void panelCommand(const AudioCommand& command) override {
    // A copy: the command may replace the panel and this owner with it.
    const AudioPanelCommandRouter router = router_;
    router(command);
  }
  // A failed page need not end the recording. If it can still be stopped natively, only the panel
  // goes and the text says where to stop; otherwise the panel takes the ordinary way out without
  // giving the focus back.
  void panelFailed(const std::string& code) override {
    RecordingOwner* owner = current();
    if (!owner) return;
    RecordingEnvironment& d = owner->environment_;
    if (d.nativeRecordingCanStop()) {
      owner->detachFailedAudioPanel();
      d.setNoteStatus(
          "音声の詳細を表示できませんでした。録音は続いています。ノート下部か、アプリのメニューから"
          "停"
          "止できます。（確認コード: " +
          code + "）");
    } else {
      owner->requestCloseAudio(false);
      d.setNoteStatus("音声の詳細を表示できませんでした。（確認コード: " + code + "）");
    }
    d.publishShell(false);
  }
  // Closing from within the panel returns the focus to the opener; closing by a click outside does
  // not, as the user has already turned elsewhere.
  void panelRequestsClose() override {
    if (RecordingOwner* owner = self_.get()) owner->requestCloseAudio(true);
  }
  void panelRequestsOutsideClose() override {
    if (RecordingOwner* owner = self_.get()) owner->requestCloseAudio(false);
  }
  // Reacts only for the open panel. finishCloseAudio takes the panel out of panel_ and removes
  // this owner before it closes the host, so its own close does not come back here.
  void panelClosed() override {
    if (RecordingOwner* owner = current()) owner->requestCloseAudio(false);
  }
  void panelNoteControlsRendered() override {
    if (RecordingOwner* owner = self_.get()) owner->environment_.synchronizeNoteControlCursors();
  }
  // A change of mode decides which settings sections are needed and whether the template catalogue
  // is on show, so both are brought into line before the shell is published.
  void panelPresentationChanged() override {
    RecordingOwner* owner = current();
    if (!owner) return;
    owner->panelSettings().prepareAudioMicrophoneInput();
    owner->panelSettings().prepareTranscriptPreferences();
    owner->refreshVisibleTemplateCatalogue();
    owner->environment_.publishShell(false);
  }
  // Publishes as a transition owned by the audio panel, which settleOpenerAtPublication takes into
  // account when it decides about the opener.
  void panelVisualPresentationChanged() override {
    if (RecordingOwner* owner = current()) owner->environment_.publishShell(true);
  }
  bool panelMayPresent() override {
    RecordingOwner* owner = current();
    return owner && owner->flow_ && !owner->documentTransitionRunning() && owner->mainWindowFree();
  }
  // In the detached state the answer is true although the asked mode is not shown: the request has
  // been turned into closing the panel. Otherwise the template glue decides, and a panel that is
  // no longer open gets false.
  bool panelOffersPresentation(AudioPanelMode mode) override {
    RecordingOwner* owner = current();
    if (owner && owner->templateDetached_) {
      // Nothing but the editor is left to show: leaving it closes the panel.
      owner->requestCloseAudio(true);
      return true;
    }
    return owner && owner->templateEditing().requestPresentation(mode);
  }

 private:
  // The recording owner while this panel is its open one.
  RecordingOwner* current() const {
    // Both pointers are weak and the panel must also be the one in panel_, so a report arriving
    // after a replacement finds null here even if the old host still exists.
    RecordingOwner* owner = self_.get();
    AudioPanelHost* panel = panel_.get();
    return owner && panel && owner->panel_.get() == panel ? owner : nullptr;
  }

  const WeakPtr<RecordingOwner> self_;
  const WeakPtr<AudioPanelHost> panel_;
  const AudioPanelCommandRouter router_;
  WeakPtrFactory<AudioPanelOwner> weakFactory_{this};
};

// Needs flow_ to be set, as it is in showAudio after prepareAudioFlow. The router looks the owner
// up for each command but is tied to this panel and this coordinator.
void RecordingOwner::installPanelOwner(AudioPanelHost& panel) {
  const WeakPtr<RecordingOwner> self = weakFactory_.weakPtr();
  const WeakPtr<AudioPanelHost> weakPanel = panel.weakPtr();
  panelOwner_ = std::make_unique<PanelOwner>(
      self, weakPanel,
      AudioPanelCommandRouter([self]() -> AudioPanelRoutingContext* { return self.get(); },
                              weakPanel, flow_->coordinator));
  panel.setOwner(panelOwner_->weakPtr());
}

void RecordingOwner::presentAudioEntry(AudioPanelTab tab, AudioPanelMode mode) {
  if (!panel_) return;
  panel_->present(tab, mode);
  // panel_ is tested again after present, since a failure reported through PanelOwner during that
  // call would already have taken the panel away.
  if (panel_ && flow_ && tab == AudioPanelTab::transcript &&
      mode == AudioPanelMode::recordingDetails)
    panelSettings().loadTranscriptTail(*panel_, flow_->coordinator);
}

void RecordingOwner::transitionThenPresentDetails(AudioPanelTab tab) {
  // One document transition runs at a time; a second request is ignored here and not queued.
  if (documentTransitionRunning() || !panel_) return;
  const WeakPtr<RecordingOwner> self = weakFactory_.weakPtr();
  const WeakPtr<AudioPanelHost> weakPanel = panel_->weakPtr();
  // Two false values mean that neither the shell nor the editor stays inhibited. If the pages
  // cannot be made live, the sheet stays as it is and shows the failure text, so the details never
  // appear over inert pages.
  documentModality().transitionDocuments(false, false, [self, weakPanel, tab](bool ok) {
    RecordingOwner* owner = self.get();
    AudioPanelHost* panel = weakPanel.get();
    if (!owner || !panel || owner->panel_.get() != panel) return;
    if (!ok) {
      panel->setModalityStatus(std::string(DocumentTransitions::kModalityFailureText));
      return;
    }
    owner->presentAudioEntry(tab, AudioPanelMode::recordingDetails);
    if (owner->panel_) owner->panel_->bringToFront();
  });
}

// --- Settings sections and document modality ----------------------------------------

std::function<AudioPanelHost*()> RecordingOwner::panelLookup() {
  // Hands out a lookup and not a pointer: the helper asks each time and gets null once the panel
  // or the owner has gone.
  return [self = weakFactory_.weakPtr()]() -> AudioPanelHost* {
    RecordingOwner* owner = self.get();
    return owner ? owner->panel_.get() : nullptr;
  };
}

// Zero means no open panel, matching the convention in rememberRecording.
std::function<std::uint64_t()> RecordingOwner::panelIdentityLookup() {
  return [self = weakFactory_.weakPtr()]() -> std::uint64_t {
    RecordingOwner* owner = self.get();
    return owner && owner->panel_ ? owner->audioOpenerSerial_ : 0;
  };
}

// Built on first use and kept for the owner's lifetime. It sees the owner only through the lookups
// given here, so a transition that ends late finds a missing panel and not a dangling one.
DocumentModality& RecordingOwner::documentModality() {
  if (!modality_) {
    const WeakPtr<RecordingOwner> self = weakFactory_.weakPtr();
    DocumentModality::Reach reach;
    reach.panel = panelLookup();
    reach.panelIdentity = panelIdentityLookup();
    reach.refreshVisibleTemplateCatalogue = [self] {
      if (RecordingOwner* owner = self.get()) owner->refreshVisibleTemplateCatalogue();
    };
    modality_ = std::make_shared<DocumentModality>(environment_, std::move(reach));
  }
  return *modality_;
}

// Calling this creates the glue. Code that only wants to know whether an editor is open tests
// templateEditing_ directly, so that closing a panel does not build what was never used.
TemplateEditingGlue& RecordingOwner::templateEditing() {
  if (!templateEditing_)
    templateEditing_ = std::make_unique<TemplateEditingGlue>(
        environment_, static_cast<TemplateEditingReach&>(*this));
  return *templateEditing_;
}

std::shared_ptr<NativeAudioFlowCoordinator> RecordingOwner::templateFlow() {
  return flow_ ? flow_->coordinator : nullptr;
}

std::shared_ptr<NativeAudioFlowCoordinator> RecordingOwner::settingsFlow() const {
  return flow_ ? flow_->coordinator : nullptr;
}

std::string RecordingOwner::settingsFlowIdentity() const {
  return flow_ ? flow_->binding : std::string();
}

// Lets the template glue change the modality through the same object as the panel, so both are
// subject to one running transition.
void RecordingOwner::transitionTemplateDocuments(bool shellInhibited, bool editorInhibited,
                                                 std::function<void(bool)> completion) {
  documentModality().transitionDocuments(shellInhibited, editorInhibited, std::move(completion));
}

// Created on demand like the other helpers, but with a weak pointer from settingsReachFactory_,
// the factory the destructor cuts on its own.
RecordingPanelSettings& RecordingOwner::panelSettings() {
  if (!panelSettings_) {
    panelSettings_ = std::make_shared<RecordingPanelSettings>(environment_, platform_,
                                                              settingsReachFactory_.weakPtr());
  }
  return *panelSettings_;
}

void RecordingOwner::synchronizeDocumentModality() {
  documentModality().synchronizeDocumentModality();
}

void RecordingOwner::closeTranscriptPreferences() {
  // Closing must not create the helper, hence the test of the member in place of a call to
  // panelSettings().
  if (panelSettings_) panelSettings_->closeTranscriptPreferences();
}

SettingsMicrophoneInputCoordinator* RecordingOwner::prepareAudioMicrophoneInput() {
  // Preparing comes first because it decides whether an input exists at present; what is returned
  // afterwards can be null.
  panelSettings().prepareAudioMicrophoneInput();
  return panelSettings().audioMicrophoneInput();
}

SettingsPreferencesCoordinator* RecordingOwner::transcriptPreferences() {
  return panelSettings().currentTranscriptPreferences();
}

// The template catalogue shown anew is read again when it went stale.
void RecordingOwner::refreshVisibleTemplateCatalogue() {
  if (!panel_ || !flow_ || panel_->presentationMode() != AudioPanelMode::templates) return;
  const WeakPtr<RecordingOwner> self = weakFactory_.weakPtr();
  const WeakPtr<AudioPanelHost> weakPanel = panel_->weakPtr();
  // The revision pins the catalogue to this one presentation. If the user leaves the templates and
  // comes back, the revision differs, and the earlier refresh no longer counts as current.
  const std::int64_t revision = panel_->presentationRevision();
  flow_->coordinator->refreshTemplateCatalogue(revision, [self, weakPanel, revision] {
    RecordingOwner* owner = self.get();
    AudioPanelHost* panel = weakPanel.get();
    return owner && panel && owner->panel_.get() == panel &&
           panel->presentationMode() == AudioPanelMode::templates &&
           panel->presentationRevision() == revision && owner->mainWindowFree();
  });
}

// --- Settings ------------------------------------------------------------------------

void RecordingOwner::openSettingsSection(const std::string& section) {
  // The panel's settings button opens the application's settings, with
  // every check they make on the way.
  environment_.settingsFlows().openSettingsSection(section);
}

// --- Closing -------------------------------------------------------------------------

void RecordingOwner::requestCloseAudio(bool restoreFocus) {
  RecordingEnvironment& d = environment_;
  // An unsaved transcript correction blocks every ordinary closing. The panel comes to the front
  // so that the user sees what the status text refers to.
  if (flow_ && flow_->coordinator->transcriptDraftOpen()) {
    d.setNoteStatus("文字起こしの訂正を保存またはキャンセルしてから閉じてください。");
    if (panel_) panel_->bringToFront();
    return;
  }
  // An open template editor leaves through its guarded exit first; a refused
  // or given-up exit closes nothing.
  RecipeFlows& editors = d.recipeFlows();
  if (editors.templateEditorOpen() || editors.templateOpening()) {
    const WeakPtr<RecordingOwner> self = weakFactory_.weakPtr();
    editors.requestTemplateExit(false, false, [self, restoreFocus](bool closed) {
      if (RecordingOwner* owner = self.get(); owner && closed)
        owner->finishCloseAudio(restoreFocus);
    });
    return;
  }
  // A transition already under way ends the request without a message, and nothing is remembered
  // for later.
  if (documentTransitionRunning()) return;
  if (templateEditing_ && templateEditing_->editorPresented()) {
    // The shown template draft is flushed first; a page that cannot is
    // let go of (its draft kept) and the panel closes all the same.
    const WeakPtr<RecordingOwner> self = weakFactory_.weakPtr();
    // When closeEditor takes the job, its callback starts this method over, and the remaining
    // steps then run without the editor. When it declines, the closing goes on below at once.
    if (templateEditing_->closeEditor([self, restoreFocus](bool) {
          if (RecordingOwner* owner = self.get()) owner->requestCloseAudio(restoreFocus);
        }))
      return;
  }
  // With the panel or the flow missing there is nothing to dismiss in stages, but the remaining
  // opener state still has to be cleared and the shell published.
  if (!panel_ || !flow_) {
    finishCloseAudio(restoreFocus);
    return;
  }
  // A host that is closed or stopped cannot take part in a dismissal, so the rest is finished
  // directly and the focus is not given back.
  if (panel_->closed() || panel_->stopped()) {
    finishCloseAudio(false);
    return;
  }
  if (panel_->presentationMode() != AudioPanelMode::recordingDetails) {
    // The pages behind the sheet must be live again before it goes.
    const WeakPtr<RecordingOwner> self = weakFactory_.weakPtr();
    const WeakPtr<AudioPanelHost> weakPanel = panel_->weakPtr();
    documentModality().transitionDocuments(false, false, [self, weakPanel, restoreFocus](bool ok) {
      RecordingOwner* owner = self.get();
      AudioPanelHost* panel = weakPanel.get();
      if (!owner || !panel || owner->panel_.get() != panel) return;
      if (ok)
        owner->finishCloseAudio(restoreFocus);
      else
        panel->setModalityStatus(std::string(DocumentTransitions::kModalityFailureText));
    });
    return;
  }
  // The last stage is asynchronous, so what makes this closing valid is captured first: panel,
  // flow, binding, client, account scope, note and the two revisions of the panel.
  const WeakPtr<RecordingOwner> self = weakFactory_.weakPtr();
  const WeakPtr<AudioPanelHost> weakPanel = panel_->weakPtr();
  const std::weak_ptr<NativeAudioFlowCoordinator> weakFlow = flow_->coordinator;
  const std::weak_ptr<APIClient> weakClient = d.account().client();
  const std::optional<std::string> binding = state_.audioBinding;
  const std::int64_t generation = d.noteDocuments()->noteRequestGeneration();
  const SignedInScope scope = signedInScope(d.account());
  const std::optional<std::string> meetingID = d.noteDocuments()->openNoteID();
  const std::int64_t presentation = panel_->presentationRevision();
  const std::int64_t visibility = panel_->currentVisibilityRevision();
  // The first callback gives up microphone input and playback even if the context has changed
  // since. The second ends the panel only if all that was captured still holds; a changed
  // presentation or visibility revision leaves the panel open.
  panel_->dismissRecordingDetails(
      [self, weakFlow] {
        if (RecordingOwner* owner = self.get())
          if (owner->panelSettings_) owner->panelSettings_->closeAudioMicrophoneInput();
        if (std::shared_ptr<NativeAudioFlowCoordinator> flow = weakFlow.lock())
          flow->stopPlayback();
        if (RecordingOwner* owner = self.get()) owner->environment_.synchronizeNoteControlCursors();
      },
      [self, weakPanel, weakFlow, weakClient, binding, generation, scope, meetingID, presentation,
       visibility, restoreFocus] {
        RecordingOwner* owner = self.get();
        AudioPanelHost* panel = weakPanel.get();
        std::shared_ptr<NativeAudioFlowCoordinator> flow = weakFlow.lock();
        std::shared_ptr<APIClient> client = weakClient.lock();
        if (!owner || !panel || !flow || !client) return;
        RecordingEnvironment& d = owner->environment_;
        if (owner->panel_.get() != panel || !owner->flow_ || owner->flow_->coordinator != flow ||
            !stillSignedInAs(d.account(), scope) || owner->state_.audioBinding != binding ||
            d.noteDocuments()->noteRequestGeneration() != generation ||
            d.noteDocuments()->openNoteID() != meetingID || d.shellScreen() != ShellScreen::note ||
            panel->presentationMode() != AudioPanelMode::recordingDetails ||
            panel->presentationRevision() != presentation ||
            panel->currentVisibilityRevision() != visibility)
          return;
        // The focus returns only if it was asked for, the main window is active and the panel has
        // the keyboard focus itself. Closing therefore does not pull the focus out of another
        // application or field.
        owner->finishCloseAudio(restoreFocus && d.mainWindow() &&
                                d.mainWindow()->presence().active && panel->ownsKeyboardFocus());
      });
}

// Takes the panel down and, outside the detached template state, leaves the flow alone, so a
// recording goes on without its panel. It asks nobody for consent; the handshakes belong to
// requestCloseAudio.
void RecordingOwner::finishCloseAudio(bool restoreFocus) {
  RecordingEnvironment& d = environment_;
  RecordingState& recording = state_;
  if (templateEditing_) templateEditing_->panelGone();
  if (panelSettings_) panelSettings_->closeAudioMicrophoneInput();
  if (templateDetached_) {
    // The coordinator stayed only for the detached editor's panel.
    templateDetached_ = false;
    releaseFlow();
    recording.audioBinding.reset();
  } else if (flow_) {
    flow_->coordinator->stopPlayback();
  }
  // Taken out of panel_ before anything is closed or published, so what these steps set off
  // already finds no open panel; the restore callback depends on that too.
  std::unique_ptr<AudioPanelHost> panel = std::move(panel_);
  std::function<void(bool)> restore = std::move(recording.audioRestoreOpener);
  // A moved-from std::function holds an unspecified value, so it is emptied explicitly.
  recording.audioRestoreOpener = nullptr;
  if (panel) {
    // Closed unheard: the panel is no longer the open one.
    panel->setOwner({});
    panel->close();
    // The host may be inside one of its own callbacks: it goes on a later
    // turn.
    d.executor().post([gone = std::shared_ptr<AudioPanelHost>(std::move(panel))] {});
  }
  // Publishing comes first, restoring second and clearing the binding last. The restore callback
  // compares the binding's accepted epoch with the shell's current one, so dropping the binding
  // earlier would make it return without moving the focus.
  d.publishShell(true);
  if (restore) restore(restoreFocus);
  recording.audioOpenerBinding.reset();
  recording.audioOpenerMayRebind = nullptr;
}

void RecordingOwner::releaseFlow() {
  if (!flow_) return;
  // flow_ is emptied before invalidate runs, so an update the coordinator publishes while shutting
  // down fails the first check in update and cannot start another teardown.
  std::shared_ptr<Flow> flow = std::move(flow_);
  updateShellFacts_.reset();
  // Discards the ENHANCE preparation and its proof, which belong to this coordinator; the entry
  // itself lives on for the next flow.
  generationEntry_->reset();
  flow->coordinator->invalidate();
  // The coordinator may be publishing the state that led here.
  environment_.executor().post([flow] {});
  // Told last, when flow_ is empty, so the trap asks for the facts and learns that there is no
  // flow any more.
  quitTrap_->captureChanged();
}

void RecordingOwner::closeAudio() {
  RecordingEnvironment& d = environment_;
  RecordingState& recording = state_;
  // Ends the flow and normally the panel without asking for consent: used when the note or the
  // access to it is gone. Unlike finishCloseAudio it also withdraws the binding and a pending
  // start.
  d.summaries().clearSummaryVariants();
  if (panelSettings_) panelSettings_->closeAudioMicrophoneInput();
  // The note went while its summary template editor was open: the panel
  // stays with the editor alone, so what was typed there can still be
  // saved and the editor closed through its handshake.
  if (!d.terminating() && panel_ && templateEditing_ && templateEditing_->editorPresented()) {
    // Entered once per detachment. A further closeAudio while the editor is still up only
    // publishes again, so the boundary is not raised and the coordinator not invalidated a second
    // time.
    if (!templateDetached_) {
      templateDetached_ = true;
      templateEditing_->cancelExit();
      d.calendar().closeRecordingPresentation();
      recording.audioStartIntent.reset();
      audioStartBoundary_ += 1;
      // Invalidated but not released: flow_ stays for the panel that still shows the editor, and
      // finishCloseAudio releases it when that panel goes.
      if (flow_) flow_->coordinator->invalidate();
    }
    publishDetachedTemplate();
    d.publishShell(false);
    return;
  }
  templateDetached_ = false;
  if (templateEditing_) templateEditing_->panelGone();
  // Emptied before the steps below, so that the coordinator's shutdown and the failure view's
  // refresh find no open panel.
  std::unique_ptr<AudioPanelHost> panel = std::move(panel_);
  documentModality().abandon();
  // Dropped without being called, unlike in finishCloseAudio: the opener belonged to a recording
  // that is being given up, so the focus does not go back to it.
  recording.audioRestoreOpener = nullptr;
  recording.audioOpenerBinding.reset();
  recording.audioOpenerMayRebind = nullptr;
  recording.audioBinding.reset();
  recording.audioStartIntent.reset();
  // Voids starts already handed over. A callback that captured 3 in showAudio compares it with 4
  // after this line and lets the start lapse.
  audioStartBoundary_ += 1;
  recording.shellFailureRecordingBinding.reset();
  // Runs after both bindings are cleared, so a visible failure view loses its stop button and
  // falls back to the text about reopening the application.
  updateShellFailureRecordingControls();
  releaseFlow();
  if (panel) {
    panel->close();
    d.executor().post([gone = std::shared_ptr<AudioPanelHost>(std::move(panel))] {});
  }
  d.calendar().closeRecordingPresentation();
  d.publishShell(false);
}

void RecordingOwner::publishDetachedTemplate() {
  if (!templateDetached_ || !panel_ || !templateEditing_) return;
  const std::shared_ptr<TemplateEditingService>& service = templateEditing_->currentService();
  // Nothing is published once the editing service has ended or holds no editor; the panel then
  // keeps the last state it was given.
  if (!service || service->invalid() || !service->current() || service->editor() == nullptr) return;
  panel_->publish(NativeAudioFlowCoordinator::templateOnlySnapshot(*service, audioPanelEpoch_));
}

void RecordingOwner::handleDetachedTemplateCommand(const AudioCommand& command) {
  if (!templateDetached_ || !panel_ || !templateEditing_) return;
  // A copy of the shared pointer, since handling the command may make the glue let go of its
  // service while the call is still running.
  const std::shared_ptr<TemplateEditingService> service = templateEditing_->currentService();
  if (!service) return;
  const WeakPtr<RecordingOwner> self = weakFactory_.weakPtr();
  const WeakPtr<AudioPanelHost> weakPanel = panel_->weakPtr();
  // No catalogue stands behind a detached editor: nothing it would have to
  // agree to is allowed.
  service->handle(
      command, [](const AudioCommand&) { return false; },
      [self, weakPanel] {
        RecordingOwner* owner = self.get();
        AudioPanelHost* panel = weakPanel.get();
        return owner && panel && owner->templateDetached_ && owner->panel_.get() == panel &&
               !owner->environment_.settingsOpen();
      });
}

void RecordingOwner::bringPanelToFront() {
  if (panel_) panel_->bringToFront();
}

void RecordingOwner::settleAfterTemplateExit() {
  if (!panel_) return;
  // A detached panel has nothing behind the editor and closes. An attached one returns to the
  // summary, the screen that the template belongs to.
  if (templateDetached_) {
    finishCloseAudio(false);
    return;
  }
  panel_->present(AudioPanelTab::summary, AudioPanelMode::summary);
}

// The result tells who goes on. False means no sheet-like panel is in the way, and completion is
// not called. True means the panel holds the request back: completion runs only if the transition
// succeeds and the same panel is still open.
bool RecordingOwner::releasePanelForSettings(std::function<void()> completion) {
  const std::optional<AudioPanelView> view = panel();
  if (!view || view->mode == AudioPanelView::Mode::recordingDetails) return false;
  if (documentTransitionRunning()) return true;
  const WeakPtr<RecordingOwner> self = weakFactory_.weakPtr();
  const WeakPtr<AudioPanelHost> weakPanel = panel_->weakPtr();
  // Makes the shell live and keeps the editor inert, unlike the ordinary closing, which frees both
  // pages.
  documentModality().transitionDocuments(
      false, true, [self, weakPanel, completion = std::move(completion)](bool ok) {
        RecordingOwner* owner = self.get();
        AudioPanelHost* shown = weakPanel.get();
        if (!owner || !shown || owner->panel_.get() != shown) return;
        if (!ok) {
          shown->setModalityStatus(std::string(DocumentTransitions::kModalityFailureText));
          return;
        }
        completion();
      });
  return true;
}

void RecordingOwner::setSettingsObscured(bool obscured) {
  if (panel_) panel_->setSettingsObscured(obscured);
  // Every publication says it again: what follows is for a change only.
  if (obscured == settingsObscured_) return;
  // Stored before the side effects, so a publication they set off finds no change and returns
  // early.
  settingsObscured_ = obscured;
  // A start still waiting for its preferences does not run behind the
  // settings screen.
  if (obscured) {
    state_.audioStartIntent.reset();
    audioStartBoundary_ += 1;
  }
  // The panel's own microphone picker gives way to the settings screen's
  // (preparing it while settings show closes it) and comes back after.
  if (panel_ || obscured) panelSettings().prepareAudioMicrophoneInput();
}

// --- Native controls --------------------------------------------------------------

void RecordingOwner::stopRecordingFromNativeUI() {
  // The qualified name is needed: inside the class the member of the same name hides the free
  // function, and the call would not reach it. Without a flow it receives null.
  norvale::stopRecordingFromNativeUI(flow_ ? flow_->coordinator.get() : nullptr);
}

void RecordingOwner::manualStopRecording() {
  if (flow_) flow_->coordinator->manualStopRecording();
}

void RecordingOwner::resumeRecording() {
  if (flow_) flow_->coordinator->recordingControl("RESUME");
}

// --- After a shell failure ------------------------------------------------------

bool RecordingOwner::failureRecording() const {
  const RecordingState& recording = state_;
  // Asks for three things at once: a flow, a failure mark equal to the current binding, and a
  // snapshot that says active. A mark left by an earlier flow does not match, as each flow has its
  // own binding.
  return flow_ && recording.audioBinding &&
         recording.shellFailureRecordingBinding == recording.audioBinding &&
         flag(flow_->coordinator->snapshot(), "active");
}

void RecordingOwner::detachFailedAudioPanel() {
  // Skips the handshakes of requestCloseAudio, since a page that failed could not answer them. The
  // flow stays and the recording continues.
  finishCloseAudio(false);
}

void RecordingOwner::updateShellFailureRecordingControls() {
  RecordingEnvironment& d = environment_;
  FailureNoticeView* view = d.shellFailure();
  if (!view) return;
  if (!failureRecording()) {
    view->setButton(std::nullopt);
    view->setText(kReopen);
    return;
  }
  const NativeAudioFlowCoordinator& flow = *flow_->coordinator;
  const std::string visible = flow.visibleCaptureState();
  const bool canStop = d.nativeRecordingCanStop();
  // A control whose outcome is still open, as long as the capture is not visibly ending. With
  // "RECORDING" or "PAUSED" shown the user can ask for the result; with "STOPPING" or "FINALIZING"
  // the end is under way already.
  const bool stopPending = flow.valid() && flow.pendingCaptureControl() && visible != "STOPPING" &&
                           visible != "FINALIZING";
  if (canStop)
    view->setButton("録音を停止");
  else if (stopPending)
    view->setButton("停止結果を確認");
  else
    view->setButton(std::nullopt);
  // The text follows the same order of cases as the button: a possible stop wins over a pending
  // one, and a capture that is merely finishing gets a text but no button.
  if (canStop) {
    view->setText(std::string(kShellFailed) +
                  (visible == "PAUSED" ? "録音は一時停止中です。" : "録音は続いています。") +
                  "この画面か、アプリのメニューから停止できます。");
  } else if (stopPending) {
    view->setText("画面を読み込めませんでした。前回の録音停止の結果を確認できます。");
  } else if (d.audioCaptureRequiresEnd() || flag(flow.snapshot(), "busy")) {
    view->setText("画面を読み込めませんでした。録音の終了処理を続けています。");
  } else {
    // Nothing is left to stop, confirm or wait for, so the mark is removed and later calls take
    // the short way through failureRecording.
    state_.shellFailureRecordingBinding.reset();
    view->setText(kReopen);
  }
}

void RecordingOwner::handleShellFailureRecordingAction() {
  RecordingEnvironment& d = environment_;
  const RecordingState& recording = state_;
  if (!flow_ || !recording.audioBinding ||
      recording.shellFailureRecordingBinding != recording.audioBinding)
    return;
  NativeAudioFlowCoordinator& flow = *flow_->coordinator;
  if (d.nativeRecordingCanStop()) {
    // Sends END under the coordinator's present epoch, the same kind of command a panel would
    // send, since no page is there to do it.
    flow.handle(AudioCommand{flow.epoch(), "END", json::object()}, std::nullopt, {}, true);
    return;
  }
  const json snapshot = flow.snapshot();
  // Nothing can be stopped now, but an earlier control has no known outcome: refreshing asks for
  // it. A busy flow is left alone.
  if (flow.valid() && flow.pendingCaptureControl() && flag(snapshot, "active") &&
      !flag(snapshot, "busy"))
    flow.startRefresh(false, false);
}

// While the shell page is down the recording that goes on under the failure
// view still belongs to its meeting: once a second the meeting is read again
// and a refusal, another workspace or a lost right ends all access to it.
Task<void> RecordingOwner::checkRecordingAccessAfterShellFailure() {
  RecordingEnvironment& d = environment_;
  RecordingState& recording = state_;
  // The polling flag admits one read at a time. The read is also skipped when the failure mark
  // does not belong to the current flow, or when there is no client to ask.
  if (d.noteDocuments()->notePolling() || !flow_ || !recording.audioBinding ||
      recording.shellFailureRecordingBinding != recording.audioBinding || !d.account().client())
    co_return;
  const std::optional<std::string> meetingID = d.noteDocuments()->openNoteID();
  if (!meetingID) co_return;
  const std::shared_ptr<APIClient> client = d.account().client();
  const std::weak_ptr<NativeAudioFlowCoordinator> flow = flow_->coordinator;
  const std::string binding = *recording.audioBinding;
  const ActivityOwner owner{client->serial(), client->native().lifetimeIdentity(),
                            d.account().userID(), d.account().workspace()};
  const std::int64_t generation = d.noteDocuments()->noteRequestGeneration();
  // The rights as the open note records them before the read; the answer is measured against
  // these, so only a right that was held and is now missing counts as lost.
  const AudioPanelAccess held(d.noteDocuments()->openedNote()->record());
  const WeakPtr<RecordingEnvironment> weak = d.weakPtr();
  const WeakPtr<RecordingOwner> self = weakFactory_.weakPtr();
  const std::weak_ptr<APIClient> weakClient = client;
  // The same check serves before the request, within the call and after the answer. It also
  // requires the shell to be still down: once the page works again, this read has no say any more.
  auto current = [weak, self, weakClient, flow, binding, owner, generation, meetingID] {
    RecordingEnvironment* d = weak.get();
    RecordingOwner* me = self.get();
    std::shared_ptr<APIClient> client = weakClient.lock();
    std::shared_ptr<NativeAudioFlowCoordinator> kept = flow.lock();
    if (!d || !me || !client || !kept || !me->flow_ || me->flow_->coordinator != kept) return false;
    const RecordingState& recording = me->state_;
    return recording.audioBinding == binding && recording.shellFailureRecordingBinding == binding &&
           !d->shellOperational() && d->noteDocuments()->noteRequestGeneration() == generation &&
           d->noteDocuments()->openNoteID() == meetingID && isAccountClient(d->account(), client) &&
           d->activityOwnerCurrent(owner, *client);
  };
  if (!current()) co_return;
  // A meeting id for which no service path can be formed ends the check before the polling flag is
  // set, so there is nothing to undo.
  const std::optional<std::string> path = ServicePath::meeting(*meetingID);
  if (!path) co_return;

  d.setNotePolling(true);
  std::exception_ptr error;
  json reply;
  try {
    Task<json> call = client->call(*path, "GET", std::nullopt, std::nullopt, {}, [current] {
      // Throwing is how the check stops the call when the context has changed; the exception lands
      // in the catch below like any other failure.
      if (!current()) throw SessionFailure(SessionFailure::Kind::ended);
    });
    reply = co_await std::move(call);
  } catch (...) {
    // Kept and judged later, so that the polling flag is cleared on one path for both success and
    // failure.
    error = std::current_exception();
  }
  // Looked up anew after the wait: the references taken at the top may point to an environment and
  // an owner that no longer exist.
  RecordingEnvironment* alive = weak.get();
  if (!alive) co_return;
  // Cleared before the context is checked, because a stale check must not leave the flag set and
  // block the next read.
  alive->setNotePolling(false);
  if (!current()) co_return;
  if (error) {
    // Only a denial takes the access away. A network fault or a server error proves nothing about
    // the rights, so the recording continues and a later read can decide.
    if (HTTPFailure::isDenied(error)) alive->noteDocuments()->clearMeetingAccess();
    co_return;
  }
  const std::optional<json> answer = std::move(reply);
  // The answer must name the same meeting and workspace and keep the rights held before. A missing
  // or non-text id reads as nullopt and fails the comparison, so an answer that cannot be
  // understood ends the access too.
  const bool kept = textMember(answer, "id") == meetingID &&
                    textMember(answer, "workspace_id") == owner.workspace &&
                    !AudioPanelAccess(*answer).losesRecordingRights(held);
  if (!kept) alive->noteDocuments()->clearMeetingAccess();
}

}  // namespace norvale
