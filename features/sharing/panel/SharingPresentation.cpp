#include "features/sharing/panel/SharingPresentation.h"

#include "features/sharing/panel/SharedPeopleView.h"
#include "platform/ui/SharingPanelControls.h"

namespace norvale {

SharingPresentation::SharingPresentation(Executor& executor,
                                         std::unique_ptr<SharingPanelControls> controls,
                                         Parameters parameters)
    : controls_(std::move(controls)),
      view_(std::make_unique<SharedPeopleView>(*controls_)),
      people_(std::make_unique<SharingCoordinator>(executor, parameters.meetingID,
                                                   std::move(parameters.peopleCanAct),
                                                   std::move(parameters.peopleCall))),
      link_(std::make_unique<PublicLinkCoordinator>(
          executor, parameters.meetingID, std::move(parameters.linkOrigins),
          std::move(parameters.linkCanAct), std::move(parameters.linkCall),
          std::move(parameters.copy))) {
  // The view and the coordinators are siblings here: each reaches the other
  // only while this object lives, and close() cuts the coordinators' side.
  SharedPeopleView* view = view_.get();
  SharingCoordinator* people = people_.get();
  PublicLinkCoordinator* link = link_.get();
  people->onUpdate = [view](const SharingSnapshot& snapshot) { view->render(snapshot); };
  link->onUpdate = [view](const PublicLinkSnapshot& snapshot) { view->renderPublic(snapshot); };
  view->onSearch = [people](const std::string& text) { return people->search(text); };
  view->onSelect = [people](const std::string& id) { people->select(id); };
  view->onMore = [people] { people->more(); };
  view->onSave = [people](bool collaborator, const SharingCapabilities& capabilities) {
    people->mutate(false, collaborator, capabilities);
  };
  view->onRevoke = [people] { people->mutate(true, false, SharingCoordinator::defaults()); };
  view->onPublicChange = [link](PublicLinkAudience audience) { link->change(audience); };
  view->onPublicReload = [link] { link->load(); };
  view->onPublicRetry = [link] { link->retry(); };
  view->onPublicCopy = [link] { link->copyLink(); };
}

SharingPresentation::~SharingPresentation() {
  close();
  // The view goes before the coordinators its callbacks name.
  view_.reset();
}

void SharingPresentation::start() {
  people_->search("");
  link_->load();
}

void SharingPresentation::close() {
  people_->close();
  link_->close();
}

}  // namespace norvale
