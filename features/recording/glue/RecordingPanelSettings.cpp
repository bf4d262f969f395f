/*
 * Builds, keeps and retires the recording panel's microphone picker and transcript-language
 * control, and starts the reload of the transcript's latest page. Each prepare call reads the
 * panel, flow and account afresh, then reuses the existing coordinator if its recorded identity
 * still matches or closes it and makes another. That identity is stored in a member which the
 * coordinator's guard compares on each use, so resetting the member disables everything handed out
 * earlier. It must therefore be set before the first load or refresh, and cleared before close()
 * runs. Closed coordinators are kept until a later executor turn, as they may be on the call
 * stack.
 */
#include "features/recording/glue/RecordingPanelSettings.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/async/Executor.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/account/flows/AccountSession.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/recording/coordinator/AudioPlatform.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/glue/RecordingEnvironment.h"
#include "features/recording/panel/host/AudioPanelHost.h"
#include "features/recording/panel/rules/CapturePreferencesStore.h"
#include "features/recording/panel/settings/SettingsMicrophoneHost.h"
#include "features/recording/panel/settings/SettingsMicrophoneInputCoordinator.h"
#include "features/recording/panel/settings/SettingsPreferencesCoordinator.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionFailure.h"
#include "features/session/rules/SessionState.h"

namespace norvale {

namespace {

using json = nlohmann::json;

std::optional<std::string> meetingID(RecordingEnvironment& d) {
  return d.noteDocuments()->openNoteID();
}

// One request of the language control: refused before it is made, and again
// at the moment of sending, once its owner is no longer current.
Task<json> ownedCall(std::weak_ptr<APIClient> weakClient, std::function<bool()> guard,
                     std::string path, std::string method, std::optional<json> body,
                     std::optional<std::string> key, SettingsPreferencesCoordinator::Query query) {
  // The parameters are taken by value because this is a coroutine: references to the caller's
  // arguments could dangle once it suspends. A missing client and a failed guard both end in the
  // same `ended` failure.
  std::shared_ptr<APIClient> client = weakClient.lock();
  if (!client || !guard()) throw SessionFailure(SessionFailure::Kind::ended);
  // The client reports transport failures to its connection callback before
  // they come back here.
  Task<json> call =
      client->call(std::move(path), std::move(method), std::move(body), std::move(key),
                   NativeSessionClient::queryOf(std::move(query)), [guard] {
                     // Ownership can change between building the request and sending it, so the
                     // guard is asked again here; throwing stops a request that would go out for a
                     // former owner.
                     if (!guard()) throw SessionFailure(SessionFailure::Kind::ended);
                   });
  // The strong reference is dropped before the wait, so this coroutine does not itself prolong the
  // client's life while the answer is pending.
  client.reset();
  co_return co_await std::move(call);
}

}  // namespace

RecordingPanelSettings::RecordingPanelSettings(RecordingEnvironment& environment,
                                               std::shared_ptr<AudioPlatform> platform,
                                               WeakPtr<RecordingPanelSettingsReach> reach)
    : environment_(environment),
      platform_(std::move(platform)),
      reach_(std::move(reach)),
      scope_(environment.executor()) {}

// This and the four readers below ask the reach anew on each call and store nothing, so a replaced
// panel or flow is seen at once. With the reach gone they give null, 0, an empty string or false.
AudioPanelHost* RecordingPanelSettings::panelNow() const {
  const RecordingPanelSettingsReach* reach = reach_.get();
  return reach ? reach->settingsPanel() : nullptr;
}

std::uint64_t RecordingPanelSettings::panelIdentityNow() const {
  const RecordingPanelSettingsReach* reach = reach_.get();
  return reach ? reach->settingsPanelIdentity() : 0;
}

std::shared_ptr<NativeAudioFlowCoordinator> RecordingPanelSettings::flowNow() const {
  const RecordingPanelSettingsReach* reach = reach_.get();
  return reach ? reach->settingsFlow() : nullptr;
}

std::string RecordingPanelSettings::flowIdentityNow() const {
  const RecordingPanelSettingsReach* reach = reach_.get();
  return reach ? reach->settingsFlowIdentity() : std::string();
}

bool RecordingPanelSettings::templateDetachedNow() const {
  const RecordingPanelSettingsReach* reach = reach_.get();
  return reach && reach->templateDetached();
}

RecordingPanelSettings::~RecordingPanelSettings() {
  // What closing the sessions below sets off finds this owner gone.
  weakFactory_.invalidateWeakPtrs();
  // The flow's microphoneInputSnapshot is not cleared here. Its closure finds this object gone
  // through the weak pointer invalidated above and answers with the empty block.
  if (audioMicrophoneInput_) audioMicrophoneInput_->close();
  if (transcriptPreferences_) {
    // Cleared before close(), so that closing cannot call back into an owner under destruction.
    transcriptPreferences_->onChange = nullptr;
    transcriptPreferences_->close();
  }
}

// --- The microphone picker ---------------------------------------------------------

// The panel picker's host: everything it reaches is held weakly, and acts
// only while the picker's binding (`guard`) holds.
class RecordingPanelSettings::PanelMicrophoneHost final : public SettingsMicrophoneHost {
 public:
  struct Binding {
    WeakPtr<RecordingEnvironment> environment;
    WeakPtr<RecordingPanelSettings> settings;
    WeakPtr<AudioPanelHost> panel;
    std::weak_ptr<NativeAudioFlowCoordinator> flow;
    std::weak_ptr<APIClient> client;
    std::string workspace;
    // The platform is the one object here held strongly, so the catalog and resolve calls below
    // need no check that it is still alive.
    std::shared_ptr<AudioPlatform> platform;
    std::function<bool()> guard;
  };

  explicit PanelMicrophoneHost(Binding binding) : b_(std::move(binding)) {}
  // The picker this host serves; it owns the host, so held weakly.
  void bind(std::weak_ptr<SettingsMicrophoneInputCoordinator> picker) {
    // The picker takes the host in its constructor, so the host exists first and is bound
    // afterwards. Until then picker_ is empty and microphoneSectionChanged() returns without
    // effect.
    picker_ = std::move(picker);
  }

  bool canAct() override { return b_.guard(); }
  std::int64_t contextEpoch() override {
    // -1 stands for a panel that is gone; the guard refuses action in that case as well.
    AudioPanelHost* panel = b_.panel.get();
    return panel ? panel->presentationRevision() : -1;
  }
  CapturePreferences preferences() override {
    // Preferences are read from the store on each call rather than cached, under the client's
    // device scope and the workspace bound at creation. save() below writes under the same pair,
    // so the two must stay in step.
    RecordingEnvironment* d = b_.environment.get();
    std::shared_ptr<APIClient> client = b_.client.lock();
    if (!d || !client) return CapturePreferences::unconfigured();
    return CapturePreferencesStore(d->userDefaults()).value(client->deviceScopeKey(), b_.workspace);
  }
  bool save(const CapturePreferences& preferences) override {
    RecordingEnvironment* d = b_.environment.get();
    std::shared_ptr<APIClient> client = b_.client.lock();
    if (!d || !client) return false;
    return CapturePreferencesStore(d->userDefaults())
        .save(preferences, client->deviceScopeKey(), b_.workspace);
  }
  std::vector<NativeMicrophoneDevice> catalog() override {
    return b_.platform->microphoneCatalog ? b_.platform->microphoneCatalog()
                                          : std::vector<NativeMicrophoneDevice>{};
  }
  NativeMicrophoneRoute resolve(const std::optional<std::string>& uid) override {
    // An empty list can stand for a missing catalog, but a route has no such neutral value here,
    // so a platform without this function is reported by throwing.
    if (!b_.platform->resolveMicrophone) throw std::runtime_error("no microphone can be checked");
    return b_.platform->resolveMicrophone(uid);
  }

  void microphoneSectionChanged() override {
    RecordingPanelSettings* settings = b_.settings.get();
    std::shared_ptr<SettingsMicrophoneInputCoordinator> picker = picker_.lock();
    std::shared_ptr<NativeAudioFlowCoordinator> flow = b_.flow.lock();
    // The last test compares the owner's picker with this host's own: a late notice from a
    // replaced picker must not touch the revision or the flow's device state.
    if (!b_.environment || !settings || !picker || !flow || !b_.guard() ||
        settings->audioMicrophoneInput_ != picker)
      return;
    const json value = picker->current(picker->generation())
                           ? picker->value()
                           : SettingsMicrophoneInputCoordinator::empty();
    // A revision the page cannot have been sent reads as 0: it never lowers
    // the remembered one.
    const std::int64_t seen = integer(member(value, "revision"), 0, kMaxSafeInteger).value_or(0);
    // With 7 remembered, a picker value of revision 9 raises it to 9. A later value whose revision
    // is absent or out of range reads as 0, and max(9, 0) leaves 9. The next picker starts from
    // this number.
    settings->audioMicrophoneRevision_ = std::max(settings->audioMicrophoneRevision_, seen);
    const json* devices = member(value, "devices");
    // The flow learns just whether some device is listed. A missing or non-array `devices`, as
    // well as an empty array, counts as none.
    flow->microphonesListed(devices != nullptr && devices->is_array() && !devices->empty());
  }
  bool needsLiveMicrophoneSelection() override {
    std::shared_ptr<NativeAudioFlowCoordinator> flow = b_.flow.lock();
    return flow && flow->needsLiveMicrophoneSelection();
  }
  bool applyLive(const CapturePreferences& preferences, LiveCompletion done) override {
    std::shared_ptr<NativeAudioFlowCoordinator> flow = b_.flow.lock();
    // On this early return `done` is dropped uncalled, so the caller must take false as the answer
    // and not wait for a completion.
    if (!b_.guard() || !flow) return false;
    return flow->applyLiveMicrophone(preferences, std::move(done));
  }

 private:
  const Binding b_;
  std::weak_ptr<SettingsMicrophoneInputCoordinator> picker_;
};

void RecordingPanelSettings::closeAudioMicrophoneInput() {
  // The binding goes first: the guard compares it with its own key, so whatever close() sets off
  // below is already refused.
  audioMicrophoneBinding_.reset();
  // Moving the picker out before closing it means a call that comes back into this object during
  // close() finds no picker to close a second time.
  std::shared_ptr<SettingsMicrophoneInputCoordinator> picker = std::move(audioMicrophoneInput_);
  audioMicrophoneInput_.reset();
  // Only the flow of this moment is cleared. An earlier flow may keep its snapshot closure, which
  // then fails the guard and yields the empty block.
  if (std::shared_ptr<NativeAudioFlowCoordinator> flow = flowNow())
    flow->microphoneInputSnapshot = nullptr;
  if (!picker) return;
  picker->close();
  // The picker may be inside one of its own callbacks.
  environment_.executor().post([picker] {});
}

// Safe to call repeatedly is not the point of the key alone: an unusable state closes the picker,
// an unchanged key keeps it untouched, and any other key replaces it. Callers need no knowledge of
// which case applies.
void RecordingPanelSettings::prepareAudioMicrophoneInput() {
  RecordingEnvironment& d = environment_;
  AudioPanelHost* panel = panelNow();
  std::shared_ptr<NativeAudioFlowCoordinator> flow = flowNow();
  std::shared_ptr<APIClient> client = d.account().client();
  const std::optional<std::string> meeting = meetingID(d);
  // The null tests for panel, flow and client stand before the calls made through them, so their
  // order matters. The workspace must also parse as a UUID.
  const bool usable = !d.terminating() && !d.settingsOpen() && !templateDetachedNow() &&
                      d.shellOperational() && d.shellScreen() == ShellScreen::note && panel &&
                      flow && client &&
                      panel->presentationMode() == AudioPanelMode::recordingDetails &&
                      !panel->isDismissingRecordingDetails() && meeting &&
                      crypto::UUID::parse(d.account().workspace()) && isUsable(client->state());
  if (!usable) {
    closeAudioMicrophoneInput();
    return;
  }
  const std::string userID = d.account().userID();
  const std::string workspace = d.account().workspace();
  const std::int64_t generation = d.noteDocuments()->noteRequestGeneration();
  const std::int64_t revision = panel->presentationRevision();
  const std::uint64_t panelIdentity = panelIdentityNow();
  const std::string flowIdentity = flowIdentityNow();
  // The parts join in a fixed order: panel 3, flow F, client serial 12, user U, workspace W,
  // meeting M, note load 4 and revision 9 give "3|F|12|U|W|M|4|9". Presenting the panel again as
  // revision 10 changes the last part, and so the picker is replaced.
  const std::string key = std::to_string(panelIdentity) + "|" + flowIdentity + "|" +
                          std::to_string(client->serial()) + "|" + userID + "|" + workspace + "|" +
                          *meeting + "|" + std::to_string(generation) + "|" +
                          std::to_string(revision);
  // An unchanged key returns without a refresh, so repeated preparation does not restart the
  // picker's work.
  if (audioMicrophoneBinding_ == key && audioMicrophoneInput_) return;
  closeAudioMicrophoneInput();
  // Stored before the picker is made, because the guard fails while this member differs from its
  // key and the first refresh would otherwise be refused.
  audioMicrophoneBinding_ = key;

  const WeakPtr<RecordingEnvironment> weak = d.weakPtr();
  const WeakPtr<RecordingPanelSettings> self = weakFactory_.weakPtr();
  const WeakPtr<AudioPanelHost> weakPanel = panel->weakPtr();
  const std::weak_ptr<NativeAudioFlowCoordinator> weakFlow = flow;
  const std::weak_ptr<APIClient> weakClient = client;
  const std::string meetingValue = *meeting;
  // The picker acts only for what it was bound to, in this order.
  auto guard = [weak, self, weakPanel, weakFlow, weakClient, key,
                scope = signedInScope(d.account()), meetingValue, generation, revision] {
    RecordingEnvironment* d = weak.get();
    RecordingPanelSettings* settings = self.get();
    AudioPanelHost* panel = weakPanel.get();
    std::shared_ptr<NativeAudioFlowCoordinator> flow = weakFlow.lock();
    std::shared_ptr<APIClient> client = weakClient.lock();
    if (!d || !settings || !panel || !flow || !client || d->terminating()) return false;
    // This one comparison retires all closures of an earlier picker: closing empties the member
    // and replacing it stores another key.
    if (settings->audioMicrophoneBinding_ != key) return false;
    // The key was computed once, so the live objects are compared too: the panel and flow must
    // still be the very ones bound, and the flow itself must still be valid and allowed to act.
    if (settings->panelNow() != panel || settings->flowNow() != flow || !flow->valid() ||
        !flow->canAct())
      return false;
    if (!stillSignedInAs(d->account(), scope) || meetingID(*d) != meetingValue ||
        d->noteDocuments()->noteRequestGeneration() != generation)
      return false;
    if (d->shellScreen() != ShellScreen::note || !d->shellOperational() || d->settingsOpen() ||
        settings->templateDetachedNow())
      return false;
    // Leaving the recording details, starting to dismiss them or presenting them anew each ends
    // the picker's right to act, even before the next preparation closes or replaces it.
    if (panel->presentationMode() != AudioPanelMode::recordingDetails ||
        panel->isDismissingRecordingDetails() || panel->presentationRevision() != revision)
      return false;
    return isUsable(client->state());
  };

  auto host = std::make_shared<PanelMicrophoneHost>(PanelMicrophoneHost::Binding{
      weak, self, weakPanel, weakFlow, weakClient, workspace, platform_, guard});
  // The new picker starts from the remembered revision, so its numbers continue those of the one
  // before. The clamp keeps the start within the range that is accepted when revisions are read
  // back.
  auto picker = std::make_shared<SettingsMicrophoneInputCoordinator>(
      host, std::clamp<std::int64_t>(audioMicrophoneRevision_, 0, kMaxSafeInteger));
  host->bind(picker);
  // The member must be set before refresh(): microphoneSectionChanged() and the snapshot below
  // both compare it with their own picker and would otherwise ignore the first result.
  audioMicrophoneInput_ = picker;

  const std::weak_ptr<SettingsMicrophoneInputCoordinator> weakPicker = picker;
  // The flow stores this closure, so it holds the picker weakly; a strong reference would keep a
  // closed picker alive as long as the flow. Each failed check gives the empty block, so the flow
  // gets a value in either case.
  flow->microphoneInputSnapshot = [weak, self, weakPicker, guard]() -> json {
    RecordingPanelSettings* settings = self.get();
    std::shared_ptr<SettingsMicrophoneInputCoordinator> picker = weakPicker.lock();
    if (!weak || !settings || !picker || !guard() || settings->audioMicrophoneInput_ != picker)
      return SettingsMicrophoneInputCoordinator::empty();
    return picker->current(picker->generation()) ? picker->value()
                                                 : SettingsMicrophoneInputCoordinator::empty();
  };
  // Last, when the host is bound, the member is set and the flow can read the snapshot, so that a
  // change reported during the refresh finds everything in place.
  picker->refresh();
}

// --- The transcript language -------------------------------------------------------

bool RecordingPanelSettings::ownerCurrent(const ActivityOwner& owner) {
  // The owner is checked against the client the account has now, not the one it was made with;
  // with no client, no owner is current.
  const std::shared_ptr<APIClient>& client = environment_.account().client();
  return client && environment_.activityOwnerCurrent(owner, *client);
}

void RecordingPanelSettings::closeTranscriptPreferences() {
  std::shared_ptr<SettingsPreferencesCoordinator> old = std::move(transcriptPreferences_);
  transcriptPreferences_.reset();
  // Both members are emptied before close(), so the guard and the onChange checks already fail for
  // anything closing sets off.
  transcriptPreferencesOwner_.reset();
  if (!old) return;
  old->close();
  // The empty task holds the last reference from here until the executor runs it, since this may
  // be called from within one of the coordinator's own callbacks.
  environment_.executor().post([old] {});
}

void RecordingPanelSettings::prepareTranscriptPreferences() {
  RecordingEnvironment& d = environment_;
  AudioPanelHost* panel = panelNow();
  std::shared_ptr<APIClient> client = d.account().client();
  const std::optional<crypto::UUID> workspace = crypto::UUID::parse(d.account().workspace());
  // Returning here leaves an existing control in place. Unlike the picker, it is not tied to a
  // flow, a meeting or a presentation, so it outlives a dismissed panel and is reloaded at the
  // next preparation.
  if (!panel || panel->presentationMode() != AudioPanelMode::recordingDetails ||
      panel->isDismissingRecordingDetails() || !client || !workspace || d.settingsOpen() ||
      d.terminating())
    return;
  const ActivityOwner owner{client->serial(), client->native().lifetimeIdentity(),
                            d.account().userID(), d.account().workspace()};
  if (!ownerCurrent(owner)) return;
  // The same client, session lifetime, user and workspace mean the control can stay and just load
  // again; a difference in one of them builds a new one.
  if (transcriptPreferencesOwner_ == owner && transcriptPreferences_) {
    transcriptPreferences_->load(true);
    return;
  }
  closeTranscriptPreferences();

  const WeakPtr<RecordingEnvironment> weak = d.weakPtr();
  const WeakPtr<RecordingPanelSettings> self = weakFactory_.weakPtr();
  const std::weak_ptr<APIClient> weakClient = client;
  auto guard = [weak, self, weakClient, owner] {
    RecordingPanelSettings* settings = self.get();
    std::shared_ptr<APIClient> client = weakClient.lock();
    // Comparing the stored owner refuses a closed control, whose member is empty, as well as one
    // replaced by a control for another owner.
    if (!weak || !settings || !client || settings->transcriptPreferencesOwner_ != owner)
      return false;
    return weak->activityOwnerCurrent(owner, *client);
  };
  auto coordinator = std::make_shared<SettingsPreferencesCoordinator>(
      d.executor(), *workspace,
      [weakClient, guard](std::string path, std::string method, std::optional<json> body,
                          std::optional<std::string> key,
                          SettingsPreferencesCoordinator::Query query) {
        return ownedCall(weakClient, guard, std::move(path), std::move(method), std::move(body),
                         std::move(key), std::move(query));
      },
      guard);
  // Set before load() below: the guard reads this member, and ownedCall would fail the first
  // request as ended if it were still empty.
  transcriptPreferencesOwner_ = owner;
  transcriptPreferences_ = coordinator;
  // The coordinator owns onChange, so a strong pointer captured in it would form a cycle and the
  // coordinator would never be freed.
  const std::weak_ptr<SettingsPreferencesCoordinator> weakCoordinator = coordinator;
  coordinator->onChange = [weak, self, weakCoordinator, guard] {
    RecordingPanelSettings* settings = self.get();
    std::shared_ptr<SettingsPreferencesCoordinator> coordinator = weakCoordinator.lock();
    if (!weak || !settings || !coordinator || settings->transcriptPreferences_ != coordinator ||
        !guard())
      return;
    // A flow is optional here: if there is one it publishes its capture preferences first, and the
    // shell is published in either case.
    if (std::shared_ptr<NativeAudioFlowCoordinator> flow = settings->flowNow())
      flow->publishCapturePreferences();
    weak->publishShell(false);
  };
  coordinator->load(true);
}

// The result is a borrowed pointer into the member. Use it at once and do not keep it over a wait
// or a call that may close the control.
SettingsPreferencesCoordinator* RecordingPanelSettings::currentTranscriptPreferences() {
  if (!transcriptPreferences_ || !transcriptPreferencesOwner_ || !environment_.account().client())
    return nullptr;
  return ownerCurrent(*transcriptPreferencesOwner_) ? transcriptPreferences_.get() : nullptr;
}

std::optional<json> RecordingPanelSettings::transcriptLanguageSnapshot() {
  if (SettingsPreferencesCoordinator* preferences = currentTranscriptPreferences())
    return preferences->transcriptLanguageProjection();
  return std::nullopt;
}

// --- The transcript's latest page --------------------------------------------------

void RecordingPanelSettings::loadTranscriptTail(
    AudioPanelHost& panel, const std::shared_ptr<NativeAudioFlowCoordinator>& flow) {
  // The lambda captures nothing; its weak pointers and revision are parameters, so they live in
  // the coroutine frame after this method returns.
  auto load = [](WeakPtr<RecordingEnvironment> weak, WeakPtr<RecordingPanelSettings> self,
                 WeakPtr<AudioPanelHost> weakPanel,
                 std::weak_ptr<NativeAudioFlowCoordinator> weakFlow,
                 std::int64_t revision) -> Task<void> {
    RecordingPanelSettings* settings = self.get();
    AudioPanelHost* panel = weakPanel.get();
    std::shared_ptr<NativeAudioFlowCoordinator> flow = weakFlow.lock();
    if (!weak || !settings || !panel || !flow) co_return;
    // The state is checked again because the task may run later. If it was spawned at revision 5
    // and the panel now shows revision 6, the load is dropped.
    if (settings->panelNow() != panel || settings->flowNow() != flow ||
        panel->presentationMode() != AudioPanelMode::recordingDetails ||
        panel->presentationRevision() != revision || panel->isDismissingRecordingDetails() ||
        weak->settingsOpen())
      co_return;
    // The raw pointer is not to be used past the wait, during which this object may go. The flow,
    // by contrast, is held strongly until its refresh ends.
    settings = nullptr;
    co_await flow->refreshTranscriptTailForPresentation();
  };
  // The revision is read now, at the request, so the task can tell whether the panel has moved on.
  // Spawning in scope_ ties the task to this object's life.
  scope_.spawn(load(environment_.weakPtr(), weakFactory_.weakPtr(), panel.weakPtr(), flow,
                    panel.presentationRevision()));
}

}  // namespace norvale
