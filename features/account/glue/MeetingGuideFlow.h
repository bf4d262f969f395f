#pragma once

#include <memory>
#include <optional>

#include "base/crypto/UUID.h"

namespace norvale {

class APIClient;
class AccountOwner;
class AccountEnvironment;

// The meeting guide's two stages on the account sheet: the audio setup,
// then the practice guide; finishing the tour marks the account's device
// scope as done, so neither is offered again there. Callbacks of an earlier
// presentation, client or account do nothing. Keeps
// AccountState::onboardingAudioShown and meetingGuideShown equal to its
// own state. Main thread only.
class MeetingGuideFlow {
 public:
  MeetingGuideFlow(AccountEnvironment& environment, AccountOwner& owner);
  ~MeetingGuideFlow();

  void presentMeetingGuide(std::shared_ptr<APIClient> client);
  void presentPracticeGuide(std::shared_ptr<APIClient> client);
  void closeMeetingGuide();

 private:
  struct StagePanel;
  class AudioSetupHost;

  bool canPresent() const;
  void sync();

  AccountEnvironment& environment_;
  AccountOwner& owner_;
  std::shared_ptr<StagePanel> audioSetup_;
  std::shared_ptr<StagePanel> practice_;
  std::optional<crypto::UUID> identity_;
};

}  // namespace norvale
