/*
 * Connects the access request flow to its panel in both directions. A change in the flow runs
 * render(), which applies new content and stores which buttons may act; a click is checked against
 * those stored flags before it reaches the flow. The primary button is instead judged afresh from
 * the page and the typed text.
 */
#include "features/account/glue/AccessRequestView.h"

#include "features/account/access/AccessRequestPresentation.h"
#include "platform/ui/AccessRequestPanelView.h"
#include "platform/ui/AccessRequestViewContent.h"

namespace norvale {

AccessRequestView::AccessRequestView(std::shared_ptr<AccessRequestCoordinator> flow,
                                     AccessRequestPanelView& panel,
                                     std::function<void()> changeAccount)
    : flow_(std::move(flow)), panel_(panel), changeAccount_(std::move(changeAccount)) {
  const WeakPtr<AccessRequestView> weak = weak_.weakPtr();
  panel_.setActions(this);
  flow_->onChange = [weak] {
    if (AccessRequestView* view = weak.get()) view->render();
  };
  // onChange reports only later changes, so the first content is drawn here.
  render();
}

AccessRequestView::~AccessRequestView() {
  // The panel is only borrowed and must outlive this view, which takes its own pointer back here.
  panel_.setActions(nullptr);
  if (flow_ && flow_->onChange) flow_->onChange = nullptr;
}

void AccessRequestView::secondary() {
  if (!closed_ && secondaryEnabled_) flow_->showCodeEntry();
}

void AccessRequestView::back() {
  if (!closed_ && backEnabled_) flow_->showLanding();
}

void AccessRequestView::restart() {
  if (!closed_ && restartEnabled_) flow_->restartInvitation();
}

void AccessRequestView::changeAccount() {
  if (!closed_ && changeAccountEnabled_ && changeAccount_) changeAccount_();
}

void AccessRequestView::textChanged() {
  if (!closed_) panel_.setPrimaryEnabled(primaryEnabled());
}

bool AccessRequestView::primaryEnabled() const {
  return AccessRequestPresentation::primaryEnabled(*flow_, closed_, panel_.tokenText(),
                                                   panel_.codeText());
}

void AccessRequestView::render() {
  if (closed_) return;
  // previous_ still holds the page of the last render here, and is empty the first time; it is
  // updated only afterwards.
  const AccessRequestViewContent content = AccessRequestPresentation::render(*flow_, previous_);
  previous_ = flow_->page();
  secondaryEnabled_ = content.secondaryVisible && content.secondaryEnabled;
  backEnabled_ = content.backVisible && content.backEnabled;
  restartEnabled_ = content.restartVisible && content.restartEnabled;
  changeAccountEnabled_ = content.fieldsAndChangeAccountEnabled;
  panel_.apply(content);
  // Comes after apply(), so that the decision uses the text the panel holds by then.
  panel_.setPrimaryEnabled(primaryEnabled());
}

void AccessRequestView::primary() {
  if (closed_ || !primaryEnabled()) return;
  using Page = AccessRequestCoordinator::Page;
  switch (flow_->page()) {
    case Page::checking:
      break;
    case Page::landing:
      flow_->apply();
      break;
    case Page::pending:
    case Page::rejected:
    case Page::unavailable:
      flow_->refresh();
      break;
    case Page::approved:
      flow_->showCodeEntry();
      break;
    case Page::invitation:
      flow_->submit(panel_.tokenText());
      break;
    case Page::code:
      flow_->submit(panel_.codeText());
      break;
    // Nothing is typed on this page, so the submitted text is empty.
    case Page::verified:
      flow_->submit("");
      break;
  }
}

void AccessRequestView::close() {
  if (closed_) return;
  // Set before the calls below, so a change the flow reports while closing finds render() doing
  // nothing.
  closed_ = true;
  panel_.closeDown();
  flow_->close();
  flow_->onChange = nullptr;
}

}  // namespace norvale
