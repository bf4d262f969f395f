/*
 * Runs the guide's audio setup and practice stages, one at a time, as panels in the owner's sheet
 * slot. The audio setup talks back through AudioSetupHost, which checks canAct() before it acts;
 * its finish closes the setup and presents the practice guide, whose exit callback records
 * completion. identity_ names the latest audio presentation, so a host from an earlier one turns
 * inert. Both stages end in closeMeetingGuide(), and sync() copies the state to the account's
 * flags after each change.
 */
#include "features/account/glue/MeetingGuideFlow.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "features/account/flows/AccountSessionIdentity.h"
#include "features/account/glue/AccountEnvironment.h"
#include "features/account/glue/AccountOwner.h"
#include "features/account/glue/AccountOwnerHelpers.h"
#include "features/account/glue/GuideStages.h"
#include "features/account/glue/SheetSlot.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionState.h"
#include "platform/ui/MainWindow.h"

namespace norvale {
namespace {

using accountowner::personalDiscovery;

constexpr char kSaveFailedCode[] = "（確認コード: AUDIO_SETUP_PREFERENCES_SAVE_FAILED）";

// Fills the window up to 1040 by 700: a content area of 1280 by 640 gives a guide of 1040 by 640.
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

// The audio setup's presentation as the account sees it: current while
// the owner lives, the client is usable and still the account's in the same
// session and scope, and this presentation is the guide's latest.
class MeetingGuideFlow::AudioSetupHost final : public AudioSetupStageHost {
 public:
  // Owner and client are held weakly, so a stage that lingers keeps neither of them alive.
  AudioSetupHost(WeakPtr<AccountOwner> owner, const std::shared_ptr<APIClient>& client,
                 SignedInScope scope, crypto::UUID identity)
      : owner_(std::move(owner)), client_(client), scope_(std::move(scope)), identity_(identity) {}

  bool canAct() const override {
    AccountOwner* owner = owner_.get();
    const std::shared_ptr<APIClient> held = client_.lock();
    if (owner == nullptr || !held) return false;
    AccountEnvironment& d = owner->environment();
    const bool personal = personalDiscovery(d.launchConfiguration());
    // closeMeetingGuide() empties identity_, and an empty optional equals no UUID, so this is
    // false as soon as closing begins. A fixed workspace also needs its pilot to be active;
    // personal discovery does not.
    return !d.terminating() && owner->guide().identity_ == identity_ &&
           stillIn(d.account(), scope_) && isUsable(held->state()) &&
           (personal || d.account().fixedPilotActive);
  }

  bool savePreferences() override {
    if (!canAct()) return false;
    AccountEnvironment& d = owner_.get()->environment();
    // Owner and client are used unchecked because canAct() has just found both alive. Keep that
    // check directly before these lines.
    const std::string scope = client_.lock()->deviceScopeKey();
    // Asked again after the save: if the presentation ended meanwhile, the result is false and no
    // shell is published.
    if (!d.saveCapturePreferences(scope, scope_.workspace) || !canAct()) return false;
    d.publishShell(false);
    return true;
  }

  bool canOpenRecordingSettings() const override { return true; }

  void openRecordingSettings() override {
    if (!canAct()) return;
    AccountOwner* owner = owner_.get();
    AccountEnvironment& d = owner->environment();
    const std::string scope = client_.lock()->deviceScopeKey();
    // scope_ is still read after this call retires the stage, which relies on the stage keeping
    // its host for as long as it runs a call of it.
    owner->closeMeetingGuide();
    d.openSettingsSection("preferences");
    // A valid microphone choice means that the saving itself failed; otherwise the user is asked
    // to choose the microphone again. Both texts end with the same code.
    d.setCapturePreferencesMessage(
        std::string(d.microphonePreferenceValid(scope, scope_.workspace)
                        ? "録音設定を保存できませんでした。マイクの選択と録音元を確認してください。"
                          "設定後にアプリを起動し直すと、初期設定から再開できます。"
                        : "マイクの設定を確認できませんでした。選び直してください。") +
        kSaveFailedCode);
    d.publishShell(false);
  }

  void finished() override {
    if (!canAct()) return;
    AccountOwner* owner = owner_.get();
    const std::shared_ptr<APIClient> held = client_.lock();
    // Closing has to come first, because presentPracticeGuide() refuses while a stage is still
    // set. The client was locked before it, so it stays alive until it is passed on.
    owner->closeMeetingGuide();
    owner->presentPracticeGuide(held);
  }

 private:
  WeakPtr<AccountOwner> owner_;
  std::weak_ptr<APIClient> client_;
  SignedInScope scope_;
  crypto::UUID identity_;
};

MeetingGuideFlow::MeetingGuideFlow(AccountEnvironment& environment, AccountOwner& owner)
    : environment_(environment), owner_(owner) {}

MeetingGuideFlow::~MeetingGuideFlow() = default;

// Must follow each change of audioSetup_ or practice_, or the account's flags would disagree with
// what is shown.
void MeetingGuideFlow::sync() {
  environment_.account().onboardingAudioShown = audioSetup_ != nullptr;
  environment_.account().meetingGuideShown = practice_ != nullptr;
}

// Also ensures that there is a main window, which both present methods dereference to size the
// stage.
bool MeetingGuideFlow::canPresent() const {
  AccountEnvironment& d = environment_;
  return !audioSetup_ && !practice_ && !d.terminating() && d.mainWindow() != nullptr;
}

void MeetingGuideFlow::presentMeetingGuide(std::shared_ptr<APIClient> client) {
  AccountEnvironment& d = environment_;
  const GuideStages& stages = owner_.options().guide;
  if (!client || !stages.audioSetup) return;
  // Completion is kept per device scope, so a client with another scope is still offered the
  // guide.
  if (d.meetingGuideCompleted(client->deviceScopeKey())) return;
  if (!canPresent() || d.audioCaptureRequiresEnd()) return;

  // The guide is for `client` in its present session, whichever client the
  // account holds now.
  const SignedInScope scope{client->serial(), client->native().lifetimeIdentity(),
                            d.account().workspace, d.account().userID};
  const crypto::UUID identity = crypto::UUID::random();
  // Set before the factory receives the host, so that canAct() can already hold if the stage calls
  // it while being made.
  identity_ = identity;
  std::unique_ptr<GuideStage> stage = stages.audioSetup(
      stages.resources, guideSize(*d.mainWindow()),
      std::make_shared<AudioSetupHost>(owner_.weakPtr(), client, scope, identity));
  if (!stage) return;
  audioSetup_ = std::make_shared<StagePanel>(std::move(stage));
  // The flags are set before the slot takes the panel, so code that runs on presentation sees the
  // stage as shown.
  sync();
  owner_.sheets().begin(audioSetup_);
}

void MeetingGuideFlow::presentPracticeGuide(std::shared_ptr<APIClient> client) {
  AccountEnvironment& d = environment_;
  const GuideStages& stages = owner_.options().guide;
  if (!client || !stages.practice) return;
  if (d.meetingGuideCompleted(client->deviceScopeKey())) return;
  if (!canPresent()) return;
  const WeakPtr<AccountOwner> weak = owner_.weakPtr();
  const std::weak_ptr<APIClient> weakClient = client;
  auto onExit = [weak, weakClient](bool completed) {
    AccountOwner* owner = weak.get();
    const std::shared_ptr<APIClient> held = weakClient.lock();
    if (owner == nullptr || !held) return;
    AccountEnvironment& d = owner->environment();
    if (!isAccountClient(d.account(), held) || d.terminating() || !isUsable(held->state())) return;
    // Closing from the error view passes false and leaves the scope unmarked, so the guide can be
    // offered again.
    if (completed) d.markMeetingGuideCompleted(held->deviceScopeKey());
    // Kept last, as closing may release the stage that holds this callback.
    owner->closeMeetingGuide();
  };
  std::unique_ptr<GuideStage> stage =
      stages.practice(stages.resources, guideSize(*d.mainWindow()), onExit);
  if (!stage) return;
  practice_ = std::make_shared<StagePanel>(std::move(stage));
  sync();
  owner_.sheets().begin(practice_);
}

void MeetingGuideFlow::closeMeetingGuide() {
  identity_.reset();
  // The member is emptied and the flags updated before retire(), so a nested call from the stage
  // finds nothing left to close.
  if (std::shared_ptr<StagePanel> audio = std::move(audioSetup_)) {
    sync();
    audio->stage->retire();
    // The sheet is dismissed only if this panel is the one in the slot; another sheet that took
    // its place stays up.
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
