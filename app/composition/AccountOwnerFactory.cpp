/*
 * Fills the account owner's options from the application's services and builds the owner over the
 * given environment. The stored factories run later, when the owner asks for a login, an
 * invitation store or a guide stage. Local adapter classes turn a password store or a presenter
 * into the interface the options expect, and own what they wrap. The guide stages are optional:
 * one is set up where its service maker exists, and the practice stage also needs
 * NORVALE_PRACTICE_GUIDE.
 */
#include "app/composition/AccountOwnerFactory.h"

#include "app/AppServices.h"
#include "features/account/access/InvitationResumeFailure.h"
#include "features/account/access/InvitationResumeStore.h"
#include "features/account/glue/AccountEnvironment.h"
#include "features/account/glue/AccountOwner.h"
#include "features/account/glue/ProductionBrowserLogin.h"
#include "features/launch/bundle/AppResources.h"
#include "features/onboarding/audio/OnboardingAudioPanel.h"
#include "features/onboarding/audio/OnboardingAudioSetupPresenter.h"
#include "platform/net/HTTPTransport.h"
#include "platform/secrets/GenericPasswordStore.h"
#if NORVALE_PRACTICE_GUIDE
#include "features/onboarding/meeting-guide/host/MeetingGuidePanel.h"
#include "features/onboarding/meeting-guide/host/MeetingGuidePresenter.h"
#endif

namespace norvale {
namespace {

// The invitation record in the user's secret store, which it keeps alive.
class KeptInvitationStore final : public InvitationResumePersistence {
 public:
  KeptInvitationStore(std::shared_ptr<GenericPasswordStore> store, const std::string& origin,
                      const std::string& actor)
      : store_(std::move(store)),
        records_(origin, actor, InvitationResumeStore::Operations::over(*store_)) {}
  std::optional<InvitationResumeRecord> read() override { return records_.read(); }
  void write(const InvitationResumeRecord& record) override { records_.write(record); }
  void remove() override { records_.remove(); }

 private:
  // Must stay declared before records_: members are initialised in declaration order, and records_
  // is built over *store_ after the constructor's argument has been moved from. Destruction runs
  // the other way, so the records go first.
  std::shared_ptr<GenericPasswordStore> store_;
  InvitationResumeStore records_;
};

class AudioSetupStage final : public GuideStage {
 public:
  explicit AudioSetupStage(std::unique_ptr<OnboardingAudioSetupPresenter> presenter)
      : presenter_(std::move(presenter)) {}
  // Showing and hiding go to the presenter's panel, while retiring goes to the presenter itself.
  void present() override { presenter_->panel().present(); }
  void dismiss() override { presenter_->panel().dismiss(); }
  void retire() override { presenter_->retire(); }

 private:
  std::unique_ptr<OnboardingAudioSetupPresenter> presenter_;
};

#if NORVALE_PRACTICE_GUIDE
class PracticeGuideStage final : public GuideStage {
 public:
  explicit PracticeGuideStage(std::unique_ptr<MeetingGuidePresenter> presenter)
      : presenter_(std::move(presenter)) {
    // Loads during construction, so the stage has been loaded before a caller can present it.
    presenter_->load();
  }
  void present() override { presenter_->panel().present(); }
  void dismiss() override { presenter_->panel().dismiss(); }
  void retire() override { presenter_->retire(); }

 private:
  std::unique_ptr<MeetingGuidePresenter> presenter_;
};
#endif

}  // namespace

std::shared_ptr<AccountFlows> makeAccountOwner(std::unique_ptr<AccountEnvironment> environment,
                                               AppServices& services) {
  AccountOwner::Options options;
  // Captures `services` by reference and reads its members when a login is made, so a member
  // replaced before then takes effect.
  options.makeBrowserLogin = [&services](const std::string& origin) {
    return std::make_unique<ProductionBrowserLogin>(
        origin, services.makeTransport(), services.makeLoopback, services.browser, services.main);
  };
  options.invitationStore =
      [&services](const std::string& origin,
                  const std::string& actor) -> std::unique_ptr<InvitationResumePersistence> {
    // No keychain maker and a maker that returns null end alike in the throw below, so
    // KeptInvitationStore does not dereference a null store.
    std::shared_ptr<GenericPasswordStore> store = services.keychain ? services.keychain() : nullptr;
    if (!store) throw InvitationResumeFailure(InvitationResumeFailure::Kind::invalidScope);
    return std::make_unique<KeptInvitationStore>(std::move(store), origin, actor);
  };
  options.guide.resources = AppResources::root().value_or(std::filesystem::path());
  if (services.makeOnboardingAudioSetup) {
    options.guide.audioSetup =
        [make = services.makeOnboardingAudioSetup](
            std::filesystem::path resources, UISize size,
            std::shared_ptr<AudioSetupStageHost> host) -> std::unique_ptr<GuideStage> {
      std::unique_ptr<OnboardingAudioSetupPresenter> presenter =
          make(std::move(resources), size, std::move(host));
      // A null presenter becomes a null stage, since the wrapper would dereference it on its first
      // call.
      if (!presenter) return nullptr;
      return std::make_unique<AudioSetupStage>(std::move(presenter));
    };
  }
#if NORVALE_PRACTICE_GUIDE
  if (services.makeMeetingGuide) {
    options.guide.practice = [make = services.makeMeetingGuide](
                                 std::filesystem::path resources, UISize size,
                                 std::function<void(bool)> onExit) -> std::unique_ptr<GuideStage> {
      std::unique_ptr<MeetingGuidePresenter> presenter =
          make(std::move(resources), size, std::move(onExit));
      // Checked before wrapping, because the stage's constructor already calls load() on the
      // presenter.
      if (!presenter) return nullptr;
      return std::make_unique<PracticeGuideStage>(std::move(presenter));
    };
  }
#endif
  return std::make_shared<AccountOwner>(std::move(environment), std::move(options));
}

}  // namespace norvale
