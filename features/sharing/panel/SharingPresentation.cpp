/*
 * Joins the sharing panel to its two coordinators, one for people and one for the public link, and
 * owns them along with the controls and the view. A user's action travels from the view through
 * the overrides here to a coordinator; snapshots come back through onUpdate and are rendered.
 * start() sends each side its first request and close() closes both.
 */
#include "features/sharing/panel/SharingPresentation.h"

#include "features/sharing/panel/SharedPeopleView.h"
#include "platform/ui/SharingPanelControls.h"

namespace norvale {

// meetingID goes to both coordinators and is therefore not moved, unlike the other parameters.
SharingPresentation::SharingPresentation(Executor& executor,
                                         std::unique_ptr<SharingPanelControls> controls,
                                         Parameters parameters)
    : controls_(std::move(controls)),
      view_(
          std::make_unique<SharedPeopleView>(*controls_, static_cast<SharedPeopleActions&>(*this))),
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
  people_->onUpdate = [view](const SharingSnapshot& snapshot) { view->render(snapshot); };
  link_->onUpdate = [view](const PublicLinkSnapshot& snapshot) { view->renderPublic(snapshot); };
}

// The result matters: on false the view does not record the text as searched and offers it again
// at a later idle render.
bool SharingPresentation::search(const std::string& text) {
  return people_->search(text);
}

void SharingPresentation::select(const std::string& id) {
  people_->select(id);
}

void SharingPresentation::more() {
  people_->more();
}

void SharingPresentation::save(bool collaborator, const SharingCapabilities& capabilities) {
  people_->mutate(false, collaborator, capabilities);
}

// Ignores the panel's unsaved choices: a false collaborator flag and the default capabilities go
// along with the revoke flag.
void SharingPresentation::revoke() {
  people_->mutate(true, false, SharingCoordinator::defaults());
}

void SharingPresentation::changePublicLink(PublicLinkAudience audience) {
  link_->change(audience);
}

void SharingPresentation::reloadPublicLink() {
  link_->load();
}

void SharingPresentation::retryPublicLink() {
  link_->retry();
}

void SharingPresentation::copyPublicLink() {
  link_->copyLink();
}

SharingPresentation::~SharingPresentation() {
  close();
  // The view goes before the coordinators its callbacks name.
  view_.reset();
}

// The view also starts from "" as the last searched text, so an empty field causes no second
// search.
void SharingPresentation::start() {
  people_->search("");
  link_->load();
}

void SharingPresentation::close() {
  people_->close();
  link_->close();
}

}  // namespace norvale
