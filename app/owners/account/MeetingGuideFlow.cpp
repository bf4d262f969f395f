/*
 * Runs the meeting guide as two stages in the account owner's sheet slot: audio setup first, then
 * practice. The callbacks given to a stage hold the owner and client weakly and check the session
 * again at each call, since it may have changed while the stage was up. Finishing audio setup
 * closes it and presents practice; only a completed practice is recorded, under the client's
 * device scope key, and that record stops both stages from being presented again.
 */
#include "app/owners/account/MeetingGuideFlow.h"

#include <algorithm>

#include "app/owners/account/AccountEnvironment.h"
#include "app/owners/account/AccountOwner.h"
#include "app/owners/account/AccountOwnerHelpers.h"
#include "app/owners/account/GuideStages.h"
#include "app/owners/account/SheetSlot.h"
#include "features/account/flows/AccountSessionIdentity.h"
#include "features/onboarding/meeting-guide/rules/MeetingGuideProgress.h"
#include "features/recording/panel/rules/CapturePreferencesStore.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionState.h"
#include "platform/preferences/UserDefaults.h"
#include "platform/ui/MainWindow.h"

namespace norvale {
namespace {

constexpr char kSaveFailedCode[] = "（確認コード: AUDIO_SETUP_PREFERENCES_SAVE_FAILED）";

// Takes the window's content size, capped at 1040 by 700: a 1280 by 800 window gives 1040 by 700,
// a 900 by 600 one gives 900 by 600.
UISize guideSize(const MainWindow& window) {
  const UISize content = window.contentSize();
  return {std::min(content.width, 1040.0), std::min(content.height, 700.0)};
}

}  // namespace

// A shown stage in the sheet slot.
struct MeetingGuideFlow::StagePanel final : SheetSlot::Panel {
  explicit StagePanel(std::unique_ptr<GuideStage> made) : stage(std::move(made)) {}
  void present() override { stage->present(); }
  void dismiss() override { stage->dismiss(); }
  std::unique_ptr<GuideStage> stage;
};

MeetingGuideFlow::MeetingGuideFlow(AccountEnvironment& environment, AccountOwner& owner)
    : environment_(environment), owner_(owner) {}

MeetingGuideFlow::~MeetingGuideFlow() = default;

// The account's two flags are copies of the stage pointers, so this must run after every change to
// audioSetup_ or practice_.
void MeetingGuideFlow::sync() {
  environment_.account().onboardingAudioShown = audioSetup_ != nullptr;
  environment_.account().meetingGuideShown = practice_ != nullptr;
}

bool MeetingGuideFlow::canPresent() const {
  AccountEnvironment& d = environment_;
  // Either stage blocks both, so the audio setup stage must be closed before practice can be
  // presented.
  return !audioSetup_ && !practice_ && !d.launch().terminating && d.windows().window != nullptr;
}

void MeetingGuideFlow::presentMeetingGuide(std::shared_ptr<APIClient> client) {
  AccountEnvironment& d = environment_;
  const GuideStages& stages = owner_.options().guide;
  if (!client || !stages.audioSetup) return;
  if (MeetingGuideProgress::completed(*d.services().userDefaults, client->deviceScopeKey())) return;
  if (!canPresent() || d.audioCaptureRequiresEnd()) return;

  const std::string workspace = d.account().workspace;
  // The guide is for `client` in its present session, whichever client the
  // account holds now.
  const SignedInScope scope{client->serial(), client->native().lifetimeIdentity(), workspace,
                            d.account().userID};
  // Each presentation gets its own identity. Closing the guide clears it, so callbacks left over
  // from a closed stage stay refused even when a new guide is up.
  const crypto::UUID identity = crypto::UUID::random();
  identity_ = identity;
  const WeakPtr<AccountOwner> weak = owner_.weakPtr();
  const std::weak_ptr<APIClient> weakClient = client;

  auto canAct = [weak, weakClient, scope, identity] {
    AccountOwner* owner = weak.get();
    const std::shared_ptr<APIClient> held = weakClient.lock();
    if (owner == nullptr || !held) return false;
    AccountEnvironment& d = owner->environment();
    const auto& configuration = d.launch().launchConfiguration;
    const bool personal =
        configuration && configuration->workspaceMode() ==
                             NativeLaunchConfiguration::WorkspaceMode::personalDiscovery;
    // Outside personal discovery the guide belongs to the fixed pilot, so its actions also stop
    // once the pilot is no longer active.
    return !d.launch().terminating && owner->guide().identity_ == identity &&
           stillIn(d.account(), scope) && isUsable(held->state()) &&
           (personal || d.account().fixedPilotActive);
  };
  auto savePreferences = [weak, weakClient, workspace, canAct] {
    if (!canAct()) return false;
    AccountEnvironment& d = weak.get()->environment();
    const std::string scope = weakClient.lock()->deviceScopeKey();
    CapturePreferencesStore store(*d.services().userDefaults);
    const CapturePreferences value = store.recordingValue(scope, workspace);
    // The session is checked again after the save: if it has ended by then the stage gets false
    // and nothing is published, although the value is already stored.
    if (!store.save(value, scope, workspace) || !canAct()) return false;
    d.publishShell(false);
    return true;
  };
  auto openRecordingSettings = [weak, weakClient, workspace, canAct] {
    if (!canAct()) return;
    AccountOwner* owner = weak.get();
    AccountEnvironment& d = owner->environment();
    const std::string scope = weakClient.lock()->deviceScopeKey();
    owner->closeMeetingGuide();
    d.owners().settings->openSettingsSection("preferences");
    // The stored preferences pick the message: a valid microphone preference means the save itself
    // failed, an invalid one asks the user to choose a microphone again. Both end with the same
    // confirmation code.
    const CapturePreferences value =
        CapturePreferencesStore(*d.services().userDefaults).value(scope, workspace);
    d.owners().recording->setCapturePreferencesMessage(
        std::string(value.microphonePreferenceValid
                        ? "録音設定を保存できませんでした。マイクの選択と録音元を確認してください。"
                          "設定後にアプリを起動し直すと、初期設定から再開できます。"
                        : "マイクの設定を確認できませんでした。選び直してください。") +
        kSaveFailedCode);
    d.publishShell(false);
  };
  auto onFinish = [weak, weakClient, canAct] {
    if (!canAct()) return;
    AccountOwner* owner = weak.get();
    const std::shared_ptr<APIClient> held = weakClient.lock();
    owner->closeMeetingGuide();
    owner->presentPracticeGuide(held);
  };
  std::unique_ptr<GuideStage> stage =
      stages.audioSetup(stages.resources, guideSize(*d.windows().window), canAct, savePreferences,
                        openRecordingSettings, onFinish);
  if (!stage) return;
  // The panel is stored and the flags set before the slot begins it, so whatever runs during the
  // presentation already finds the guide shown.
  audioSetup_ = std::make_shared<StagePanel>(std::move(stage));
  sync();
  owner_.sheets().begin(audioSetup_);
}

void MeetingGuideFlow::presentPracticeGuide(std::shared_ptr<APIClient> client) {
  AccountEnvironment& d = environment_;
  const GuideStages& stages = owner_.options().guide;
  if (!client || !stages.practice) return;
  if (MeetingGuideProgress::completed(*d.services().userDefaults, client->deviceScopeKey())) return;
  if (!canPresent()) return;
  const WeakPtr<AccountOwner> weak = owner_.weakPtr();
  const std::weak_ptr<APIClient> weakClient = client;
  // This stage has no identity of its own; its exit counts only while the account still holds the
  // same usable client and the application is not terminating.
  auto onExit = [weak, weakClient](bool completed) {
    AccountOwner* owner = weak.get();
    const std::shared_ptr<APIClient> held = weakClient.lock();
    if (owner == nullptr || !held) return;
    AccountEnvironment& d = owner->environment();
    if (!isAccountClient(d.account(), held) || d.launch().terminating || !isUsable(held->state()))
      return;
    // Leaving early closes the stage without a record, so the guide can be offered again from
    // audio setup.
    if (completed)
      MeetingGuideProgress::markCompleted(*d.services().userDefaults, held->deviceScopeKey());
    owner->closeMeetingGuide();
  };
  std::unique_ptr<GuideStage> stage =
      stages.practice(stages.resources, guideSize(*d.windows().window), onExit);
  if (!stage) return;
  practice_ = std::make_shared<StagePanel>(std::move(stage));
  sync();
  owner_.sheets().begin(practice_);
}

void MeetingGuideFlow::closeMeetingGuide() {
  // Cleared before the stages retire, so an audio setup callback made during the closing fails
  // canAct.
  identity_.reset();
  // Moving the pointer out empties the member first, so a nested close finds nothing left to
  // retire and sync already reports the stage as gone.
  if (std::shared_ptr<StagePanel> audio = std::move(audioSetup_)) {
    sync();
    audio->stage->retire();
    // The slot is shared with other sheets, so it is dismissed only while it still shows this very
    // stage.
    if (owner_.sheets().current() == audio.get()) owner_.dismissLoginPanel();
  }
  if (std::shared_ptr<StagePanel> practice = std::move(practice_)) {
    sync();
    practice->stage->retire();
    if (owner_.sheets().current() == practice.get()) owner_.dismissLoginPanel();
  }
  sync();
}

}  // namespace norvale
