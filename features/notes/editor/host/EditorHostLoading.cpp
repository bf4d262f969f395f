// Loading presentation and pane visibility: the loading cover's place in the
// session (the cover itself is EditorLoadingCover), the start-up failure's
// retry, the pane's visibility under the settings screen, the
// summary-writing overlay and footer clearance of the page, and the page's
// document modality.

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorHostViews.h"
#include "features/notes/editor/host/EditorLoadingCover.h"
#include "features/notes/editor/host/EditorNoteImages.h"
#include "features/notes/editor/host/EditorPage.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/web/PageCall.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr double kModalityTimeoutSeconds = 3;
constexpr char kFooterBody[] =
    "document.documentElement.dataset.recordingFooter=visible?'true':'false';return true";

}  // namespace

void EditorHost::beginNoteFetch() {
  WeakPtr<EditorHost> weak = weakFactory_.weakPtr();
  startLoadingPresentation(std::nullopt);
  if (!weak) return;
  state_->awaitingFetchedNote = true;
  setPresentationVisible(true);
}

void EditorHost::startLoadingPresentation(std::optional<Nanoseconds> since) {
  // The cover's start cancels whatever it showed before.
  state_->awaitingFetchedNote = false;
  loadingCover_->start(since);
}

void EditorHost::cancelLoadingPresentation() {
  state_->awaitingFetchedNote = false;
  loadingCover_->cancel();
}

void EditorHost::revealLoadedBody(bool initial) {
  state_->awaitingFetchedNote = false;
  loadingCover_->reveal(initial);
}

void EditorHost::setPresentationVisible(bool visible) {
  state_->presentationRequestedVisible = visible;
  EditorHostViews& views = *environment_.views;
  const bool wasHidden = views.rootHiddenOrInHiddenAncestor();
  const bool hide = state_->settingsObscured || !visible;
  views.setRootHidden(hide);
  if (!hide) return;
  WeakPtr<EditorHost> weak = weakFactory_.weakPtr();
  if (state_->noteImages) state_->noteImages->retire(false);
  if (weak && !wasHidden) presentSummaryWriting(false);
}

void EditorHost::setSettingsObscured(bool obscured) {
  state_->settingsObscured = obscured;
  WeakPtr<EditorHost> weak = weakFactory_.weakPtr();
  if (obscured && state_->noteImages) state_->noteImages->retire(false);
  if (weak) setPresentationVisible(state_->presentationRequestedVisible);
}

void EditorHost::showFailureCover(std::string text, bool retryEnabled) {
  loadingCover_->showFailure(text, retryEnabled);
}

void EditorHost::retryLoading() {
  const auto& state = *state_;
  if (!loadingCover_->failureShows() || state.settingsObscured || state.modalInputInhibited) return;
  if (auto retry = onRetry) retry();
}

void EditorHost::presentSummaryWriting(bool visible) {
  const auto& state = *state_;
  if (!state.summaryReveal || !state.loaded || state.stopped || !state.binding || !state.web)
    return;
  callPage(*state.web, EditorPage::summaryWriting(state.binding->sessionID(), visible), nullptr);
}

WKDocumentModality& EditorHost::documentModality() {
  auto& state = *state_;
  if (!state.documentModality)
    state.documentModality =
        std::make_unique<WKDocumentModality>(*environment_.executor, kModalityTimeoutSeconds);
  return *state.documentModality;
}

bool EditorHost::documentModalityAcknowledged() const {
  const auto& state = *state_;
  return state.documentModality && state.documentModality->acknowledged();
}

void EditorHost::setModalInputInhibited(bool inhibited, bool retry,
                                        std::function<void(bool)> completion) {
  // A summary operation holding the document, or asking the page for it,
  // keeps it as it is: the application recomputes the modality on every
  // publication, and lifting it here would end that hold. The operation's
  // release recomputes it again.
  if (state_->summary.operation || state_->summary.acquiring) {
    if (completion) completion(inhibited && state_->modalInputInhibited);
    return;
  }
  WeakPtr<EditorHost> weak = weakFactory_.weakPtr();
  // The host's flag follows the page's confirmation, never the request.
  documentModality().set(inhibited, retry,
                         [weak, inhibited, completion = std::move(completion)](bool confirmed) {
                           if (confirmed && weak) weak->state_->modalInputInhibited = inhibited;
                           if (completion) completion(confirmed);
                         });
}

void EditorHost::setRecordingFooterVisible(bool visible) {
  if (state_->recordingFooterVisible == visible) return;
  state_->recordingFooterVisible = visible;
  applyFooterClearance();
}

void EditorHost::setChatCover(double height) {
  // A height the chat cannot cover counts as none; whole points are enough.
  const double cover =
      std::isfinite(height) && height > 0 ? std::min(std::round(height), 16384.0) : 0;
  if (state_->chatCover == cover) return;
  state_->chatCover = cover;
  applyChatCover();
}

void EditorHost::applyChatCover() {
  const auto& state = *state_;
  if (!state.loaded || state.stopped || !state.web) return;
  callPage(*state.web, EditorPage::chatCover(state.chatCover), nullptr);
}

void EditorHost::applyFooterClearance() {
  const auto& state = *state_;
  if (!state.loaded || state.stopped || !state.web) return;
  PageFunctionCall call;
  call.body = kFooterBody;
  call.arguments = {{"visible", state.recordingFooterVisible}};
  callPage(*state.web, std::move(call), nullptr);
}

}  // namespace norvale
