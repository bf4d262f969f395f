#pragma once

#include <memory>
#include <string>
#include <vector>

#include "features/sharing/panel/SharedPeopleActions.h"
#include "features/sharing/rules/PublicLinkCoordinator.h"
#include "features/sharing/rules/SharingCoordinator.h"

namespace norvale {

class Executor;
class SharedPeopleView;
class SharingPanelControls;

// One opening of the note sharing panel: its controls, the view over them
// and the two coordinators behind it (people and public link), wired to
// each other. It decides nothing itself; the opener gives it the meeting,
// the link origins, each coordinator's own validity test and service call,
// and the clipboard write.
//
// Main thread only. close() ends both coordinators for good (their late
// replies are dropped); the controls and the view live until it is
// destroyed, so a sheet still showing them can be ended after close().
class SharingPresentation final : private SharedPeopleActions {
 public:
  struct Parameters {
    std::string meetingID;
    std::vector<std::string> linkOrigins;
    std::function<bool()> peopleCanAct;
    std::function<bool()> linkCanAct;
    SharingCoordinator::Call peopleCall;
    PublicLinkCoordinator::Call linkCall;
    PublicLinkCoordinator::Copy copy;
  };

  SharingPresentation(Executor& executor, std::unique_ptr<SharingPanelControls> controls,
                      Parameters parameters);
  ~SharingPresentation() override;
  SharingPresentation(const SharingPresentation&) = delete;
  SharingPresentation& operator=(const SharingPresentation&) = delete;

  // Lists the note's direct shares and reads the public link.
  void start();
  void close();

  SharingPanelControls& controls() { return *controls_; }
  SharedPeopleView& view() { return *view_; }
  SharingCoordinator& people() { return *people_; }
  PublicLinkCoordinator& link() { return *link_; }

 private:
  // SharedPeopleActions: the view's requests go to the coordinators.
  bool search(const std::string& text) override;
  void select(const std::string& id) override;
  void more() override;
  void save(bool collaborator, const SharingCapabilities& capabilities) override;
  void revoke() override;
  void changePublicLink(PublicLinkAudience audience) override;
  void reloadPublicLink() override;
  void retryPublicLink() override;
  void copyPublicLink() override;

  std::unique_ptr<SharingPanelControls> controls_;
  std::unique_ptr<SharedPeopleView> view_;
  std::unique_ptr<SharingCoordinator> people_;
  std::unique_ptr<PublicLinkCoordinator> link_;
};

}  // namespace norvale
