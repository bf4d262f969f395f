// ShellHost's keyboard focus and the restoration of the controls that opened a menu or popup.

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/json/BridgeValues.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/host/ShellHostInternal.h"
#include "features/shell/host/ShellPage.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/panes/WKPresentationGate.h"
#include "platform/ui/PaneSurface.h"
#include "platform/web/PageCall.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"

namespace norvale {

namespace {

using json = nlohmann::json;

using shellhost::contextEpochOf;
using shellhost::isTrueAt;
using shellhost::shows;

}  // namespace

// --- focus and opener restoration ---

void ShellHost::focusShell() {
  web_->focus();
}

// Read twice by the restore methods: once before they ask the page and once, through sameWindow(),
// when the answer arrives.
std::uint64_t ShellHost::windowID() const {
  return surface_->windowID();
}

// An ID of 0 never matches. A request made while the surface had no window therefore cannot take
// focus later, even if the surface still reports 0 by then.
bool ShellHost::sameWindow(std::uint64_t window) const {
  return window != 0 && surface_->windowID() == window;
}

// Both halves are needed. A wanted modality blocks focus at once, before the page has heard of it,
// and after it is dropped focus stays blocked until the document modality reports the change as
// acknowledged.
bool ShellHost::notInert() const {
  return !documentModality_->desired() && documentModality_->acknowledged();
}

// False also when no state is projected or the state has no readable epoch, so callers need no
// check of their own for a host that has dropped its state.
bool ShellHost::epochMatches(std::int64_t epoch) const {
  if (!projected_) return false;
  auto current = contextEpochOf(*projected_);
  return current && *current == epoch;
}

void ShellHost::focusHome() {
  if (!running()) return;
  // Before the reveal the wish is kept as one flag, so repeated calls ask for a single focus.
  // Nothing here clears the flag.
  if (presentationGate_->isPresented())
    focusShell();
  else
    focusHomeWhenPresented_ = true;
}

void ShellHost::focusMetadata() {
  if (!running() || !presentationGate_->isPresented()) return;
  // The native view takes the keyboard first, then the page picks the element. No answer is
  // awaited, so a page that refuses leaves focus on the view.
  focusShell();
  callPage(*web_, ShellPage::focusMetadata(), nullptr);
}

void ShellHost::performHomeShortcut(const std::string& kind) {
  if (!running() || (kind != "SEARCH" && kind != "SIDEBAR")) return;
  // Before the reveal this only records the wish to focus, yet the page call below is sent either
  // way.
  focusHome();
  callPage(*web_, ShellPage::homeShortcut(kind), nullptr);
}

void ShellHost::captureAudioOpener(std::int64_t epoch, std::int64_t opening, bool summary) {
  if (!isBootstrapped() || !epochMatches(epoch)) return;
  // A later capture replaces this number, and restoreAudioOpener() then turns away the older
  // opening.
  audioOpenerOpening_ = opening;
  callPage(*web_,
           ShellPage::captureAudioOpener(json{{"epoch", epoch},
                                              {"opening", opening},
                                              {"kind", summary ? "summary" : "recording-details"}}),
           nullptr);
}

// The two epochs serve different ends: capturedEpoch tells the page under which context the opener
// was recorded, while epoch has to be the current one. With an opener captured at 1 and a state
// now at 2, the call needs capturedEpoch 1 and epoch 2.
void ShellHost::restoreAudioOpener(std::int64_t capturedEpoch, std::int64_t epoch,
                                   std::int64_t opening, bool restoreFocus,
                                   std::function<bool()> canRestore) {
  // canRestore is required here, so an empty function refuses. It is asked last, after the cheaper
  // checks have passed.
  if (!isBootstrapped() || audioOpenerOpening_ != opening || !epochMatches(epoch) || !canRestore ||
      !canRestore())
    return;
  auto window = windowID();
  callPage<ShellHost>(*web_,
                      ShellPage::restoreAudioOpener(json{{"capturedEpoch", capturedEpoch},
                                                         {"epoch", epoch},
                                                         {"opening", opening},
                                                         {"restoreFocus", restoreFocus}}),
                      weakFactory_.weakPtr(), [=](ShellHost* host, const PageCallResult& result) {
                        // The page answers later, when the state, the window or the opening may
                        // have moved, so each condition is tested again. With restoreFocus false
                        // the page is still told, but the native view never takes focus.
                        if (!restoreFocus || !host || host->stopped_ || !host->sameWindow(window) ||
                            host->audioOpenerOpening_ != opening || !host->epochMatches(epoch) ||
                            !canRestore() || !result.isTrue())
                          return;
                        host->focusShell();
                      });
}

// The page is told of the close without a check of epoch or opening; those decide only whether
// focus moves once it answers. Unlike in restoreAudioOpener(), an empty canRestore counts as
// consent.
void ShellHost::summaryMenuClosed(std::int64_t epoch, std::int64_t opening, bool restoreFocus,
                                  std::function<bool()> canRestore) {
  if (!isBootstrapped()) return;
  auto window = windowID();
  callPage<ShellHost>(*web_,
                      ShellPage::summaryMenuClosed(json{
                          {"epoch", epoch}, {"opening", opening}, {"restoreFocus", restoreFocus}}),
                      weakFactory_.weakPtr(), [=](ShellHost* host, const PageCallResult& result) {
                        if (!restoreFocus || !host || host->stopped_ || !host->sameWindow(window) ||
                            host->summaryMenuOpening_ != opening || !host->epochMatches(epoch) ||
                            !result.isTrue() || (canRestore && !canRestore()))
                          return;
                        host->focusShell();
                      });
}

namespace {

// True only for the very selection the caller saw: same epoch, same revision, and still marked
// canAsk. A missing or wrongly typed member gives false instead of throwing.
bool selectionAsks(const std::optional<json>& projected, std::int64_t epoch,
                   std::int64_t revision) {
  if (!projected) return false;
  const json* selection = member(*projected, "noteSelection");
  if (!selection || !selection->is_object()) return false;
  const json* epochValue = member(*selection, "epoch");
  const json* revisionValue = member(*selection, "revision");
  // Takes the null pointer of an absent member too, and turns away floats, so 2.0 does not pass
  // for revision 2. It must stand before get() in the conditions below.
  auto isInteger = [](const json* value) {
    return value && (value->is_number_integer() || value->is_number_unsigned());
  };
  return isInteger(epochValue) && epochValue->get<std::int64_t>() == epoch &&
         isInteger(revisionValue) && revisionValue->get<std::int64_t>() == revision &&
         isTrueAt(*selection, "canAsk");
}

}  // namespace

void ShellHost::restoreNoteSelectionOpener(std::int64_t epoch, std::int64_t revision,
                                           std::function<void(bool)> completion) {
  if (!isBootstrapped() || !notInert() || !selectionAsks(projected_, epoch, revision)) {
    // On this path completion runs inside the call, before restoreNoteSelectionOpener() returns,
    // so a caller must be ready for it.
    if (completion) completion(false);
    return;
  }
  auto window = windowID();
  callPage<ShellHost>(
      *web_, ShellPage::restoreNoteSelectionOpener(json{{"epoch", epoch}, {"revision", revision}}),
      weakFactory_.weakPtr(), [=](ShellHost* host, const PageCallResult& result) {
        // The null test comes first, so a host that has gone yields false and completion below
        // still hears of it.
        bool ok = host && !host->stopped_ && host->sameWindow(window) && host->notInert() &&
                  selectionAsks(host->projected_, epoch, revision) && result.isTrue();
        // Focus moves before completion runs, so a caller told true finds the request already
        // made.
        if (ok) host->focusShell();
        if (completion) completion(ok);
      });
}

void ShellHost::focusRecipeResult() {
  if (!running() || !presentationGate_->isPresented() || !projected_ ||
      !shows(*projected_, "RECIPES") || !notInert())
    return;
  focusShell();
  // The script tries the selectors in order and stops at the first that has an enabled, laid out
  // element outside any inert part. A usable run button therefore wins over the notice's button,
  // and that over the heading's. Its result is not read.
  callPage(
      *web_,
      PageFunctionCall{
          "if(document.documentElement.inert)return false;for(const selector of ['.recipe-detail "
          ".recipe-run','.recipe-notice button','.recipes-heading .recipe-secondary']){const "
          "node=Array.from(document.querySelectorAll(selector)).find(n=>!n.disabled&&n."
          "getClientRects().length>0&&!n.closest('[inert]'));if(node){node.focus();return "
          "document.activeElement===node}}return false",
          json::object()},
      nullptr);
}

void ShellHost::focusRecipeEditor(std::int64_t contextEpoch, std::int64_t recipeEpoch) {
  // The host is a parameter and not a captured this, so the same test can run now and again on the
  // host that the weak pointer yields with the answer.
  auto guard = [contextEpoch, recipeEpoch](const ShellHost& host) {
    if (!host.isBootstrapped() || !host.projected_ || !shows(*host.projected_, "RECIPES") ||
        !host.epochMatches(contextEpoch) || !host.notInert())
      return false;
    const json* recipe = member(*host.projected_, "recipeState");
    if (!recipe || !recipe->is_object()) return false;
    auto epoch = integer(member(*recipe, "epoch"), INT64_MIN, INT64_MAX);
    // An open editor refuses, because focus goes back to the opener only once the editor is no
    // longer shown.
    return epoch && *epoch == recipeEpoch && !isTrueAt(*recipe, "editorOpen");
  };
  if (!guard(*this)) return;
  auto window = windowID();
  callPage<ShellHost>(*web_,
                      ShellPage::restoreRecipeEditorOpener(
                          json{{"contextEpoch", contextEpoch}, {"recipeEpoch", recipeEpoch}}),
                      weakFactory_.weakPtr(), [=](ShellHost* host, const PageCallResult& result) {
                        if (!host || host->stopped_ || !host->sameWindow(window) || !guard(*host) ||
                            !result.isTrue())
                          return;
                        host->focusShell();
                      });
}

void ShellHost::restoreNavigationOpener(const std::string& openToken, std::int64_t context,
                                        std::int64_t popupRevision, std::function<bool()> current) {
  // current is mandatory, as canRestore is for the audio opener, and it is asked again when the
  // page answers.
  if (!running() || !current || !current() || !epochMatches(context)) return;
  auto window = windowID();
  callPage<ShellHost>(
      *web_,
      ShellPage::restoreFolderNavigationOpener(json{
          {"openToken", openToken}, {"contextEpoch", context}, {"popupRevision", popupRevision}}),
      weakFactory_.weakPtr(), [=](ShellHost* host, const PageCallResult& result) {
        if (!host || host->stopped_ || !host->sameWindow(window) || !current() ||
            !host->epochMatches(context) || !result.isTrue())
          return;
        host->focusShell();
      });
}

// Only asks the page and moves no focus, which is why the window is not compared. Any doubt, be it
// a stale context, a host that has gone or a failed call, is reported as false.
void ShellHost::navigationPopupMayClose(const std::string& openToken, std::int64_t context,
                                        std::int64_t popupRevision,
                                        std::function<void(bool)> completion) {
  if (!running() || !epochMatches(context)) {
    if (completion) completion(false);
    return;
  }
  callPage<ShellHost>(
      *web_,
      ShellPage::folderNavigationMayClose(json{
          {"openToken", openToken}, {"contextEpoch", context}, {"popupRevision", popupRevision}}),
      weakFactory_.weakPtr(), [=](ShellHost* host, const PageCallResult& result) {
        bool ok = host && !host->stopped_ && host->epochMatches(context) && result.isTrue();
        if (completion) completion(ok);
      });
}

namespace {

// Together these name one opening of the popup. They are compared across a page call to notice
// that it was closed or opened anew meanwhile.
struct PopupIdentity {
  std::int64_t epoch = 0;
  std::string openToken;
  std::int64_t revision = 0;
};

// Gives nothing unless the popup's status is OPEN and every identifying value is present, with
// epoch and revision at least 1.
std::optional<PopupIdentity> openPopup(const std::optional<json>& projected) {
  if (!projected) return std::nullopt;
  auto epoch = integer(member(*projected, "contextEpoch"), 1, kMaxSafeInteger);
  const json* navigation = member(*projected, "folderNavigationState");
  if (!epoch || !navigation || !navigation->is_object()) return std::nullopt;
  const json* popup = member(*navigation, "popup");
  if (!popup || !popup->is_object()) return std::nullopt;
  const std::string* status = stringAt(*popup, "status");
  const std::string* token = stringAt(*popup, "openToken");
  auto revision = integer(member(*popup, "revision"), 1, kMaxSafeInteger);
  if (!status || *status != "OPEN" || !token || !revision) return std::nullopt;
  // The token is copied, since the pointer leads into the projected state and the caller keeps the
  // identity until the page answers.
  return PopupIdentity{*epoch, *token, *revision};
}

}  // namespace

void ShellHost::focusNavigationPopupOnce() {
  // The focusing flag bars a second call while one is pending; the focused flag bars any further
  // call after a success.
  if (!navigationPopupOnly_ || navigationPopupFocused_ || navigationPopupFocusing_ || stopped_)
    return;
  auto popup = openPopup(projected_);
  // Neither flag has been touched yet, so a later call can try again once the popup is open.
  if (!popup) return;
  navigationPopupFocusing_ = true;
  callPage<ShellHost>(
      *web_,
      ShellPage::focusFolderNavigationPopup(json{{"openToken", popup->openToken},
                                                 {"contextEpoch", popup->epoch},
                                                 {"popupRevision", popup->revision}}),
      weakFactory_.weakPtr(), [popup = *popup](ShellHost* host, const PageCallResult& result) {
        if (!host) return;
        // Cleared before the checks, so that an answer refused below leaves the way open for
        // another attempt.
        host->navigationPopupFocusing_ = false;
        if (host->stopped_ || host->navigationPopupFocused_ || !host->epochMatches(popup.epoch) ||
            !result.isTrue())
          return;
        // The epoch alone is not enough: the popup may have been reopened with another token or
        // revision under the same context.
        auto now = openPopup(host->projected_);
        if (!now || now->openToken != popup.openToken || now->revision != popup.revision) return;
        host->navigationPopupFocused_ = true;
        host->tell(&ShellHostClient::navigationPopupReady);
      });
}

void ShellHost::readSettingsDraftState(std::function<void(std::optional<json>)> completion) {
  if (!isBootstrapped()) {
    if (completion) completion(std::nullopt);
    return;
  }
  callPage<ShellHost>(*web_, ShellPage::settingsDraftState(), weakFactory_.weakPtr(),
                      [completion](ShellHost* host, const PageCallResult& result) {
                        if (!completion) return;
                        // A read that succeeds with JSON null passes on a value holding null;
                        // nullopt is kept for a read that failed or a host that stopped.
                        if (host && !host->stopped_ && result.succeeded)
                          completion(result.value);
                        else
                          completion(std::nullopt);
                      });
}

void ShellHost::setHomeComposerClearance(double height) {
  if (closed_ || !std::isfinite(height)) return;
  // Rounded up first, then held to the range: 10.2 becomes 11 and then 32, 100.2 becomes 101, and
  // 5000 becomes 4096.
  double value = std::clamp(std::ceil(height), 32.0, 4096.0);
  if (homeComposerClearance_ && *homeComposerClearance_ == value) return;
  // Stored even if the host is not running yet. applyHomeComposerClearance() then does nothing,
  // and the value waits for a later call of it.
  homeComposerClearance_ = value;
  applyHomeComposerClearance();
}

void ShellHost::applyHomeComposerClearance() {
  if (!running() || closed_ || !homeComposerClearance_) return;
  callPage(
      *web_,
      PageFunctionCall{
          "document.documentElement.style.setProperty('--home-composer-clearance',String(height)+'"
          "px');return true",
          {{"height", *homeComposerClearance_}}},
      nullptr);
}

void ShellHost::setTitleBandInsets(double leading, double trailing) {
  if (closed_ || !std::isfinite(leading) || !std::isfinite(trailing)) return;
  const std::pair<double, double> value{std::clamp(std::ceil(leading), 0.0, 1024.0),
                                        std::clamp(std::ceil(trailing), 0.0, 1024.0)};
  // An empty optional differs from every pair, so the first insets pass even when they are 0 and
  // 0.
  if (titleBandInsets_ == value) return;
  titleBandInsets_ = value;
  applyTitleBandInsets();
}

// The numbers travel as arguments beside the script, so its text stays the same for every value.
void ShellHost::applyTitleBandInsets() {
  if (!running() || closed_ || !titleBandInsets_) return;
  callPage(*web_,
           PageFunctionCall{
               "const r=document.documentElement.style;"
               "r.setProperty('--band-leading',String(leading)+'px');"
               "r.setProperty('--band-trailing',String(trailing)+'px');return true",
               {{"leading", titleBandInsets_->first}, {"trailing", titleBandInsets_->second}}},
           nullptr);
}

}  // namespace norvale
