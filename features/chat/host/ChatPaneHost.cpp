#include "features/chat/host/ChatPaneHost.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/bridge/Binding.h"
#include "base/check/Verify.h"
#include "base/files/BoundedRead.h"
#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/log/Log.h"
#include "features/chat/host/ChatPage.h"
#include "features/chat/host/ChatPaneWindow.h"
#include "features/chat/rules/ChatLayoutMetrics.h"
#include "features/chat/rules/ChatStateValidation.h"
#include "features/chat/rules/ChatValidator.h"
#include "features/chat/rules/ChatWireChecks.h"
#include "features/chat/rules/ComposerFooterBackdrop.h"
#include "features/notes/rewrite/NoteRewriteWire.h"
#include "platform/panes/WKPresentationGate.h"
#include "platform/ui/ChatPanelMount.h"
#include "platform/ui/PaneSurface.h"
#include "platform/web/FixedFileScheme.h"
#include "platform/web/NavigationAction.h"
#include "platform/web/PageCall.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewConfiguration.h"
#include "platform/web/WebViewFactory.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr std::size_t kScriptLimit = 4 * 1024 * 1024;
constexpr std::size_t kStateLimit = 2097152;

bool chatURL(const std::string& url, bool resource) {
  return url == "norvale-jp-chat://bundle/index.html" ||
         (resource && url == "norvale-jp-chat://bundle/chat.css");
}

}  // namespace

ChatPaneHost::ChatPaneHost(ChatPaneHostEnvironment environment)
    : environment_(std::move(environment)) {
  VERIFY(environment_.webViews && environment_.executor && environment_.window);
  const std::filesystem::path& root = environment_.packagedRoot;
  // The one failure of construction: no script, no host.
  std::string script = files::readFileBoundedAsString(root / "chat.js", kScriptLimit);
  Binding binding;
  validator_ = std::make_unique<ChatValidator>(binding.nonce(), environment_.validatorClock);

  WebViewConfiguration configuration;
  configuration.contentWorldName = kWorld;
  FixedFileScheme scheme(
      "norvale-jp-chat", root,
      {{"norvale-jp-chat://bundle/index.html", "text/html", "index.html", nullptr},
       {"norvale-jp-chat://bundle/chat.css", "text/css", "chat.css", nullptr}},
      kScriptLimit);
  configuration.schemes.push_back(scheme.registration());
  // Drawn on the CPU: a GPU-composited view taller than its clipping parent
  // painted nothing, and the answer grows a step every second while polled.
  configuration.compositing = WebViewCompositing::withoutGPU;
  web_ = std::shared_ptr<WebView>(environment_.webViews->makeWebView(std::move(configuration)));
  mount_ = environment_.window->mountFor(*web_);
  VERIFY(mount_);

  WeakPtr<ChatPaneHost> weak = weakFactory_.weakPtr();
  web_->setListener(listenerFactory_.weakPtr());
  web_->addScriptMessageHandler("chat", [weak](const ScriptMessage& message) {
    if (ChatPaneHost* self = weak.get()) self->receive(message);
  });
  web_->addUserScript(script, UserScriptInjectionTime::documentEnd);
  web_->setTransparentBackground(true);
  mount_->setListener(this);
  gate_ = std::make_unique<WKPresentationGate>(*environment_.executor);
  gate_->conceal(mount_->surface());
}

void ChatPaneHost::windowClosing() {
  if (closed_) return;
  close();
  if (auto listener = listener_) listener->closed();
}

ChatPaneHost::~ChatPaneHost() {
  mount_->setListener(nullptr);
  listener_.reset();
  close();
}

const std::string& ChatPaneHost::nonceForTesting() const {
  return validator_->nonce();
}

const char* ChatPaneHost::startupStepForTesting() const {
  if (gate_->isPresented()) return "presented";
  if (gate_->isSettling()) return "settling";
  if (!loaded_ || !bootstrapped_) return "loading";
  return acknowledgedRevision_ == revision_ ? "measuring" : "bootstrapping";
}

bool ChatPaneHost::settledForTesting() const {
  return cardShown() && gate_->isPresented() && !mount_->moving() && !mount_->morphing() &&
         !mount_->entering() && geometryInFlight_ == 0 && appliedVisibleHeight_ == visibleHeight_ &&
         std::abs(mount_->frame().height - visibleHeight_) < 0.5;
}

UIRect ChatPaneHost::cardFrameForTesting() const {
  return mount_->frame();
}

std::optional<std::int64_t> ChatPaneHost::projectedEpoch() const {
  if (!projected_) return std::nullopt;
  return integer(member(*projected_, "epoch"), 1, kMaxSafeInteger);
}

// --- showing ---

void ChatPaneHost::show(bool home, bool activate) {
  if (closed_ || stopped_) return;
  // Another mode's manual size means nothing in this one.
  if (home != home_) {
    resetSizing();
    dragOrigin_.reset();
  }
  home_ = home;
  inline_ = false;
  inlineGeometryVisible_ = false;
  mount_->setEmbedded(false);
  mount_->mount();
  applyVisibility();
  updateHeight(false);
  startLoad();
  updateWatchdog();
  if (activate) bringToFront();
}

void ChatPaneHost::showInline() {
  if (closed_) return;
  if (!inline_) resetSizing();
  inline_ = true;
  home_ = false;
  inlineGeometryVisible_ = false;
  endDrag();
  mount_->setEmbedded(true);
  mount_->mount();
  mount_->setResizeHandleShown(false);
  applyVisibility();
}

// The frame is used as far as it lies in the window's content; one that is
// not finite, empty or wholly outside hides the card.
void ChatPaneHost::setInlineFrame(std::optional<UIRect> frame) {
  if (!inline_ || closed_ || stopped_) return;
  const auto content = mount_->contentSize();
  std::optional<UIRect> shown;
  if (frame && content && std::isfinite(frame->x) && std::isfinite(frame->y) &&
      std::isfinite(frame->width) && std::isfinite(frame->height) && frame->width > 0 &&
      frame->height > 0) {
    const double left = std::max(frame->x, 0.0);
    const double top = std::max(frame->y, 0.0);
    const double right = std::min(frame->x + frame->width, content->width);
    const double bottom = std::min(frame->y + frame->height, content->height);
    if (right - left > 0 && bottom - top > 0) shown = UIRect{left, top, right - left, bottom - top};
  }
  inlineGeometryVisible_ = shown.has_value();
  if (shown) mount_->place(*shown, false);
  applyVisibility();
  if (!shown) return;
  updateHeight(false);
  startLoad();
  updateWatchdog();
  presentWhenReady();
}

bool ChatPaneHost::inlineShown() const {
  return inline_ && inlineGeometryVisible_ && cardShown() && !settingsObscured_;
}

void ChatPaneHost::applyVisibility() {
  if (!mount_->mounted()) return;
  const bool wasHidden = mount_->hidden();
  // A note chat sliding away stays drawn until its closing morph ends.
  mount_->setHidden(homeSuspended_ || (home_ && obscured_) || settingsObscured_ ||
                    (inline_ && !inlineGeometryVisible_) ||
                    (noteDisengaged_ && !mount_->morphing()));
  if (wasHidden && !mount_->hidden()) presentWhenReady();
  updateWatchdog();
  reportCover();
}

void ChatPaneHost::reportCover() {
  reportNoteCover();
  updateFooterBackdrop();
}

// The home composer and the note's chat float over the bottom of what lies
// beneath: the band from the window's bottom up to the card's top is drawn
// in the page's colour with a 32-point fade above it where there is room,
// and the owner keeps that much clear (the home list pads its end by it).
// Beside a note the band stops at the note's footer, whose controls stay in
// reach. Nothing while the card is not seen; a note chat sliding away keeps
// its band until it is hidden.
void ChatPaneHost::updateFooterBackdrop() {
  std::optional<FooterBackdropBand> band;
  double clearance = 0;
  const auto content = mount_->mounted() ? mount_->contentSize() : std::nullopt;
  if (content && !inline_ && cardShown() && gate_->isPresented() && !settingsObscured_ &&
      !(home_ && obscured_) && projectedFlag("active") && (home_ || ordinaryNote())) {
    ComposerFooterBackdrop backdrop;
    backdrop.bounds = *content;
    backdrop.topClearance = ComposerFooterBackdrop::topClearanceFor(recoveryMinimumTop_);
    backdrop.opaqueHeight = std::max(content->height - geometry().frame().y, 0.0);
    backdrop.leadingInset = home_ && homeSidebar_ ? ComposerFooterBackdrop::kHomeSidebarWidth : 0;
    backdrop.bottomInset = home_ ? 0 : ChatPanelGeometry::kNoteFooter;
    band = backdrop.band();
    clearance = backdrop.clearance();
  }
  if (mount_->mounted()) mount_->setFooterBackdrop(band);
  if (std::abs(clearance - footerClearance_) <= 0.5) return;
  footerClearance_ = clearance;
  if (auto listener = listener_) listener->footerGeometryChanged(clearance);
}

// A card the user sees beside a note covers it from the card's top down to
// the window's bottom until it is hidden (one sliding away is still drawn);
// one not yet revealed covers nothing.
void ChatPaneHost::reportNoteCover() {
  double cover = 0;
  const auto content = mount_->mounted() ? mount_->contentSize() : std::nullopt;
  if (!home_ && !inline_ && content && cardShown() && gate_->isPresented() &&
      (!noteDisengaged_ || mount_->morphing()) && projectedFlag("active"))
    cover = std::max(content->height - geometry().frame().y, 0.0);
  if (std::abs(cover - noteCover_) < 0.5) return;
  noteCover_ = cover;
  if (auto listener = listener_) listener->noteCoverChanged(cover);
}

bool ChatPaneHost::cardShown() const {
  return mount_->mounted() && !mount_->hidden() && !closed_ && !stopped_;
}

// The page's one load, which must finish within its own limit whether the
// card is seen or not.
void ChatPaneHost::startLoad() {
  if (started_) return;
  started_ = true;
  WeakPtr<ChatPaneHost> weak = weakFactory_.weakPtr();
  loadTimer_.start(*environment_.executor, ClockKind::uptime, kLoadTimeout, [weak] {
    ChatPaneHost* self = weak.get();
    if (self && !self->loaded_) self->fail("CHAT_NAVIGATION_FAILED");
  });
  web_->load(kPageURL);
}

// The watchdog counts only while the user is meant to see the card.
void ChatPaneHost::updateWatchdog() {
  if (stopped_ || !started_ || gate_->isPresented() || !cardShown()) {
    startupTimer_.cancel();
    return;
  }
  if (startupTimer_.isRunning()) return;
  WeakPtr<ChatPaneHost> weak = weakFactory_.weakPtr();
  startupTimer_.start(*environment_.executor, ClockKind::uptime, kStartupTimeout, [weak] {
    ChatPaneHost* self = weak.get();
    if (self && !self->gate_->isPresented() && self->cardShown())
      self->fail(self->bootstrapped_ ? "CHAT_BOOTSTRAP_TIMEOUT" : "CHAT_NAVIGATION_TIMEOUT");
  });
}

bool ChatPaneHost::isPresented() const {
  return gate_->isPresented() && !stopped_ && mount_->mounted() && !homeSuspended_ &&
         !(home_ && obscured_) && !settingsObscured_ && !noteDisengaged_;
}

void ChatPaneHost::bringToFront() {
  if (closed_ || stopped_ || homeSuspended_ || settingsObscured_ || (home_ && obscured_)) return;
  bool reengaged = false;
  if (ordinaryNote() && noteDisengaged_) {
    noteDisengaged_ = false;
    reengaged = true;
    applyVisibility();
    updateHeight(false);
    if (loaded_ && bootstrapped_) send();
    if (auto listener = listener_) listener->notePresentationChanged();
    if (closed_ || stopped_) return;
  }
  if (ordinaryNote()) {
    if (!gate_->isPresented())
      noteEntryRequested_ = true;
    else if (reengaged)
      animateNoteChat(true);
  }
  if (!gate_->isPresented()) {
    focusWhenPresented_ = true;
    return;
  }
  mount_->focus();
  web_->focus();
  // Outside the home list the user came to type: the composer takes the
  // keys. (The compact home composer grows when it takes them.)
  if (!home_ && loaded_ && bootstrapped_)
    callPage(*web_,
             PageFunctionCall{"document.querySelector('textarea')?.focus({preventScroll:true});"
                              "return true",
                              json::object()},
             nullptr);
}

bool ChatPaneHost::dismissNoteChat(bool releaseFocus) {
  if (!ordinaryNote() || closed_ || stopped_ || settingsObscured_ || !projectedFlag("active") ||
      modalShown())
    return false;
  if (auto listener = listener_; listener && !listener->allowsNoteDisengagement()) return false;
  if (noteDisengaged_) return true;
  endDrag();
  noteDisengaged_ = true;
  noteEntryRequested_ = false;
  focusWhenPresented_ = false;
  (void)releaseFocus;  // a hidden card gives the focus back to the window
  animateNoteChat(false);
  applyVisibility();
  if (auto listener = listener_) listener->notePresentationChanged();
  return true;
}

// The note's chat opens out of the control it was opened from and closes
// back into it: out of the part of that control on the card, or, for a
// control beside the card (the note's chat pill lies in the header above
// it), out of the control's shape moved onto the card's nearest edge. Without
// an opener, or one wholly to the side of the card, out of the strip along
// the card's bottom.
void ChatPaneHost::animateNoteChat(bool opening) {
  if (!ordinaryNote() || closed_ || stopped_) return;
  const UIRect card = mount_->frame();
  const double strip = std::min(card.height, 57.0);
  UIRect source{0, card.height - strip, card.width, strip};
  if (noteOpener_) {
    const double left = std::max(noteOpener_->x - card.x, 0.0);
    const double right = std::min(noteOpener_->x + noteOpener_->width - card.x, card.width);
    const double top = std::max(noteOpener_->y - card.y, 0.0);
    const double bottom = std::min(noteOpener_->y + noteOpener_->height - card.y, card.height);
    if (right > left && bottom > top) {
      source = {left, top, right - left, bottom - top};
    } else if (right > left) {
      const double height = std::min(noteOpener_->height, card.height);
      source = {left, noteOpener_->y < card.y ? 0 : card.height - height, right - left, height};
    }
  }
  const bool enabled =
      mount_->surface()->isShownInVisibleWindow() && !environment_.window->reducedMotion();
  WeakPtr<ChatPaneHost> weak = weakFactory_.weakPtr();
  mount_->morph(source, opening, enabled, [weak] {
    ChatPaneHost* self = weak.get();
    if (!self || self->closed_ || self->stopped_ || !self->noteDisengaged_) return;
    self->applyVisibility();
    self->updateHeight(false);
    if (auto listener = self->listener_) listener->notePresentationChanged();
  });
}

void ChatPaneHost::suspendHome() {
  if (!home_ || closed_ || stopped_ || homeSuspended_) return;
  homeSuspended_ = true;
  focusWhenPresented_ = false;
  endDrag();
  gate_->cancel();
  // A dispatch in flight is forgotten, and the height is sent anew on
  // resuming.
  ++geometryGeneration_;
  geometryInFlight_ = 0;
  geometryTimer_.cancel();
  appliedVisibleHeight_.reset();
  applyVisibility();
}

void ChatPaneHost::resumeHome(bool activate) {
  if (!home_ || closed_ || stopped_ || !homeSuspended_) return;
  homeSuspended_ = false;
  show(true, activate);
  synchronizeVisibleHeight();
  if (loaded_ && bootstrapped_) send();
}

void ChatPaneHost::setHomeLayout(bool sidebar, bool obscured) {
  if (!home_ || closed_) return;
  if (obscured || sidebar != homeSidebar_) endDrag();
  homeSidebar_ = sidebar;
  obscured_ = obscured;
  applyVisibility();
  updateHeight(false);
}

void ChatPaneHost::setHomeSelectionToolbarVisible(bool visible) {
  if (closed_ || visible == homeSelectionToolbar_) return;
  homeSelectionToolbar_ = visible;
  endDrag();
  updateHeight(false);
}

// The note's recovery card sits below the note's 148-point header, the
// global one below the 56-point title band; the panel keeps 12 points
// below either.
void ChatPaneHost::setRecoveryNotice(double noteCardHeight, double globalCardHeight) {
  const auto known = [](double height) { return height == 0 || height == 96 || height == 160; };
  if (!known(noteCardHeight) || !known(globalCardHeight) || inline_ || closed_) return;
  const bool noteCardChanged = noteCardHeight != noteCardHeight_;
  noteCardHeight_ = noteCardHeight;
  const double top = noteCardHeight > 0     ? noteCardHeight + 148 + 12
                     : globalCardHeight > 0 ? globalCardHeight + 56 + 12
                                            : ChatPanelGeometry::kLeastTop;
  if (top == recoveryMinimumTop_) {
    // The note's own header grew or shrank under an expanded chat.
    if (noteCardChanged && geometry().betweenNoteBands()) updateHeight(false);
    return;
  }
  recoveryMinimumTop_ = top;
  endDrag();
  updateHeight(false);
}

void ChatPaneHost::setSettingsObscured(bool obscured) {
  if (closed_) return;
  settingsObscured_ = obscured;
  if (obscured) {
    endDrag();
    noteEntryRequested_ = false;
    mount_->finishMorph();
  }
  applyVisibility();
}

bool ChatPaneHost::modalShown() const {
  return environment_.window->modalShown();
}

// --- what the state says ---

bool ChatPaneHost::projectedFlag(const char* key) const {
  if (!projected_) return false;
  const json* value = member(*projected_, key);
  return value != nullptr && *value == true;
}

std::string ChatPaneHost::scopeContextKind() const {
  const json* context = projected_ ? member(*projected_, "scopeContext") : nullptr;
  const std::string* kind = context ? stringAt(*context, "kind") : nullptr;
  return kind ? *kind : std::string();
}

bool ChatPaneHost::ordinaryNote() const {
  if (home_ || inline_ || !projected_) return false;
  const json* context = member(*projected_, "scopeContext");
  const std::string* kind = context ? stringAt(*context, "kind") : nullptr;
  const std::string* scope = stringAt(*projected_, "scopeKind");
  return kind && *kind == "NOTE" && scope && *scope == "MEETINGS" && !projectedFlag("recipeResult");
}

bool ChatPaneHost::noteStarter() const {
  if (!ordinaryNote() || projectedFlag("expanded") || projectedFlag("historyHasMore") ||
      projectedFlag("canStop"))
    return false;
  const json* messages = member(*projected_, "messages");
  return messages != nullptr && messages->is_array() && messages->empty();
}

bool ChatPaneHost::fullChat() const {
  if (!projected_) return true;
  const std::string* scope = stringAt(*projected_, "scopeKind");
  if (!scope || *scope != "WORKSPACE") return true;
  return projectedFlag("expanded");
}

bool ChatPaneHost::focusedHome() const {
  return home_ && !projectedFlag("expanded") && projectedFlag("composerFocused");
}

ChatPanelGeometry ChatPaneHost::geometry() const {
  ChatPanelGeometry geometry;
  geometry.content = mount_->contentSize();
  geometry.sizing = sizing_;
  geometry.recoveryMinimumTop = recoveryMinimumTop_;
  geometry.noteHeader = ChatPanelGeometry::kNoteHeader + noteCardHeight_;
  geometry.noteFooter = ChatPanelGeometry::kNoteFooter;
  ChatPanelGeometry::Mode& mode = geometry.mode;
  mode.home = home_;
  mode.homeSidebar = homeSidebar_;
  mode.homeSelectionToolbar = homeSelectionToolbar_;
  mode.expanded = projectedFlag("expanded");
  mode.ordinaryNote = ordinaryNote();
  mode.noteStarter = noteStarter();
  mode.fullChat = fullChat();
  mode.focusedHome = focusedHome();
  const json* attachments = projected_ ? member(*projected_, "attachments") : nullptr;
  mode.hasAttachments = attachments && attachments->is_array() && !attachments->empty();
  mode.composerFocused = projectedFlag("composerFocused");
  return geometry;
}

// --- height and resizing ---

bool ChatPaneHost::animationAllowed() const {
  return gate_->isPresented() && cardShown() && !sizing_.dragging &&
         !environment_.window->reducedMotion();
}

void ChatPaneHost::updateHeight(bool animate) {
  if (!mount_->mounted() || closed_) return;
  // Inline, the owner makes room in the page for the height wished.
  if (inline_) {
    mount_->setResizeHandleShown(false);
    mount_->setViewHeight(std::nullopt);
    cardHeight_ = mount_->frame().height;
    synchronizeVisibleHeight();
    if (auto listener = listener_)
      listener->folderContentSizing(sizing_.folderHeight(), sizing_.measurement.minimum);
    return;
  }
  // A closing note chat keeps its size until it is gone.
  if (noteDisengaged_ && mount_->morphing()) return;
  const ChatPanelGeometry rules = geometry();
  mount_->setResizeHandleShown(rules.showsResizeHandle() && canResize());
  const UIRect frame = rules.frame();
  cardHeight_ = frame.height;
  mount_->setViewHeight(viewHeight());
  if (frame == mount_->frame()) {
    synchronizeVisibleHeight();
    reportCover();
    return;
  }
  mount_->finishMorph();
  // A measurement arriving while the card moves turns the move towards the
  // new rectangle instead of cutting it short.
  mount_->place(frame, (animate || mount_->moving()) && animationAllowed());
  synchronizeVisibleHeight();
  reportCover();
}

double ChatPaneHost::viewHeight() const {
  if (inline_) return cardHeight_;
  ChatPanelGeometry rules = geometry();
  double room = rules.available();
  // Over a note the view, collapsed or expanded, stays as tall as the room
  // between the note's header and footer: where its transparent top lay
  // over the shell page's header, that header was drawn away.
  if (rules.mode.ordinaryNote) {
    rules.mode.expanded = true;
    room = std::min(room, rules.bottomLimit() - rules.topLimit());
  }
  return std::max(room, cardHeight_);
}

// The page shows as much of its view as the card does; a card shrinking
// over an animation keeps the taller height until it has arrived, so its
// top never shows an empty view.
void ChatPaneHost::synchronizeVisibleHeight() {
  if (closed_ || stopped_ || homeSuspended_ || !mount_->mounted()) return;
  double height = cardHeight_;
  if (mount_->moving()) height = std::max(height, mount_->frame().height);
  if (!std::isfinite(height) || height < 1 || viewHeight() < height) return;
  visibleHeight_ = height;
  dispatchVisibleHeight();
}

void ChatPaneHost::dispatchVisibleHeight() {
  if (!loaded_ || closed_ || stopped_ || homeSuspended_ || geometryInFlight_ != 0 ||
      appliedVisibleHeight_ == visibleHeight_)
    return;
  const double value = visibleHeight_;
  const std::uint64_t ticket = nextGeometryTicket_++;
  const std::uint64_t generation = geometryGeneration_;
  geometryInFlight_ = ticket;
  WeakPtr<ChatPaneHost> weak = weakFactory_.weakPtr();
  geometryTimer_.start(*environment_.executor, ClockKind::uptime, kVisibleHeightTimeout,
                       [weak, ticket, generation] {
                         ChatPaneHost* self = weak.get();
                         if (self && !self->closed_ && self->geometryGeneration_ == generation &&
                             self->geometryInFlight_ == ticket)
                           self->fail("CHAT_STATE_REJECTED");
                       });
  PageFunctionCall call;
  call.body =
      "if(!Number.isFinite(value)||!Number.isFinite(maximum)||value<1||value>maximum)return false;"
      "document.documentElement.style.setProperty('--chat-visible-height',value+'px');return value";
  call.arguments = {{"value", value}, {"maximum", std::max(viewHeight(), 1.0)}};
  callPage<ChatPaneHost>(*web_, std::move(call), weak,
                         [ticket, generation, value](ChatPaneHost* host, const PageCallResult& r) {
                           if (host) host->visibleHeightAnswered(ticket, generation, value, r);
                         });
}

void ChatPaneHost::visibleHeightAnswered(std::uint64_t ticket, std::uint64_t generation,
                                         double value, const PageCallResult& result) {
  if (closed_ || stopped_ || generation != geometryGeneration_ || geometryInFlight_ != ticket)
    return;
  geometryTimer_.cancel();
  geometryInFlight_ = 0;
  // Only the number sent confirms it; true, false or an error do not.
  if (!result.succeeded || !result.value.is_number() || result.value.get<double>() != value) {
    fail("CHAT_STATE_REJECTED");
    return;
  }
  appliedVisibleHeight_ = value;
  if (!viewportReady_ && value == visibleHeight_) {
    viewportReady_ = true;
    // The first state waited for the page to know its visible height.
    if (projected_) send();
    if (stopped_) return;
  }
  dispatchVisibleHeight();
  presentWhenReady();
}

bool ChatPaneHost::pageHasKeyboardFocus() const {
  return web_->ownsKeyboardFocus();
}

void ChatPaneHost::focusPage() {
  if (!cardShown() || !gate_->isPresented()) return;
  mount_->focus();
  web_->focus();
}

bool ChatPaneHost::shouldRestoreCompactHomeFocus(bool responderInPage) const {
  const json* expanded = projected_ ? member(*projected_, "expanded") : nullptr;
  return !(home_ && !closed_ && expanded && *expanded == false && responderInPage);
}

bool ChatPaneHost::canResize() const {
  if (inline_ || noteStarter() || !cardShown() || settingsObscured_) return false;
  if (home_ && (obscured_ || !projectedFlag("expanded"))) return false;
  return projectedFlag("active") && !modalShown();
}

void ChatPaneHost::beginResize(double y) {
  if (!std::isfinite(y) || !canResize()) return;
  const auto content = mount_->contentSize();
  if (!content) return;
  // The grip's y grows downwards; the drag counts upwards from here on.
  dragOrigin_ = DragOrigin{content->height - y, mount_->frame().height, *content};
  sizing_.pending.reset();
  sizing_.dragging = true;
}

void ChatPaneHost::continueResize(double y) {
  const auto content = mount_->contentSize();
  if (!std::isfinite(y) || !canResize() || !dragOrigin_ || !content ||
      !(*content == dragOrigin_->content)) {
    endDrag();
    return;
  }
  if (auto listener = listener_) listener->manuallyResized();
  if (closed_ || !canResize() || !dragOrigin_) {
    endDrag();
    return;
  }
  const double up = content->height - y;
  sizing_.drag(up - dragOrigin_->y + dragOrigin_->height, geometry().dragMaximum());
  updateHeight(false);
}

void ChatPaneHost::finishResize() {
  if (!dragOrigin_) return;
  dragOrigin_.reset();
  sizing_.dragging = false;
  if (sizing_.pending) {
    sizing_.measurement = *sizing_.pending;
    sizing_.pending.reset();
  }
  updateHeight(false);
}

// A pending measurement is dropped, not applied.
void ChatPaneHost::endDrag() {
  dragOrigin_.reset();
  sizing_.pending.reset();
  sizing_.dragging = false;
}

void ChatPaneHost::resetSizing() {
  sizing_ = ChatContentSizing{};
}

void ChatPaneHost::contentResized() {
  if (closed_ || stopped_) return;
  // The opener is no longer where it was.
  noteOpener_.reset();
  endDrag();
  mount_->finishMorph();
  updateHeight(false);
}

void ChatPaneHost::receiveLayoutMetrics(const ChatCommand& command) {
  if (!loaded_ || !bootstrapped_ || !cardShown() || noteDisengaged_ || settingsObscured_ ||
      (home_ && obscured_) || !projectedFlag("active") || !(fullChat() || focusedHome()))
    return;
  const auto metrics = ChatLayoutMetrics::read(command.payload);
  if (!metrics || metrics->stateRevision != revision_ ||
      metrics->measurementSeq <= lastMeasurementSeq_)
    return;
  const double width = std::round(web_->size().width);
  if (std::abs(static_cast<double>(metrics->width) - width) > 1) return;
  lastMeasurementSeq_ = metrics->measurementSeq;
  lastMeasuredRevision_ = metrics->stateRevision;
  const ChatContentSizing::Measurement measurement{static_cast<double>(metrics->extraHeight),
                                                   static_cast<double>(metrics->minimumHeight)};
  if (sizing_.dragging) {
    sizing_.pending = measurement;
  } else {
    sizing_.measurement = measurement;
    updateHeight(false);
  }
  presentWhenReady();
}

// --- outside presses ---

void ChatPaneHost::handleOutsideMouseDown(bool outside) {
  if (!outside || !cardShown() || settingsObscured_ || (home_ && obscured_) ||
      !projectedFlag("active") || modalShown())
    return;
  if (!home_) {
    if (ordinaryNote()) dismissNoteChat(false);
    return;
  }
  const json* expanded = projected_ ? member(*projected_, "expanded") : nullptr;
  if (expanded && *expanded == false && projectedFlag("composerFocused"))
    if (auto listener = listener_) listener->compactComposerFocusLost();
}

// --- presentation ---

void ChatPaneHost::presentWhenReady() {
  if (closed_ || stopped_ || homeSuspended_ || gate_->isPresented() || !loaded_ || !bootstrapped_ ||
      acknowledgedRevision_ != revision_ || !viewportReady_ ||
      appliedVisibleHeight_ != visibleHeight_ || !projectedFlag("active") || !cardShown() ||
      settingsObscured_ || (home_ && obscured_))
    return;
  // A panel whose height follows the page waits for the page to have
  // measured this state.
  if ((fullChat() || focusedHome()) && lastMeasuredRevision_ != revision_) return;
  WeakPtr<ChatPaneHost> weak = weakFactory_.weakPtr();
  auto current = [weak, revision = revision_, visible = visibleHeight_] {
    ChatPaneHost* self = weak.get();
    return self && !self->closed_ && !self->stopped_ && !self->homeSuspended_ &&
           self->revision_ == revision && self->visibleHeight_ == visible &&
           self->appliedVisibleHeight_ == visible && self->projectedFlag("active") &&
           self->cardShown() && !self->settingsObscured_ && !(self->home_ && self->obscured_);
  };
  gate_->settle(web_, mount_->surface(), WKPresentationGate::Surface::chat, current,
                [weak](bool ok) {
                  ChatPaneHost* self = weak.get();
                  if (!self) return;
                  if (ok)
                    self->revealed();
                  else
                    self->fail("CHAT_STATE_REJECTED");
                });
}

void ChatPaneHost::revealed() {
  gate_->reveal();
  startupTimer_.cancel();
  updateHeight(false);
  reportCover();
  if (noteEntryRequested_) {
    noteEntryRequested_ = false;
    animateNoteChat(true);
  }
  if (inline_)
    mount_->enter(mount_->surface()->isShownInVisibleWindow() &&
                  !environment_.window->reducedMotion());
  WeakPtr<ChatPaneHost> alive = weakFactory_.weakPtr();
  if (auto listener = listener_) listener->notePresentationChanged();
  if (!alive.get() || closed_ || stopped_) return;
  if (focusWhenPresented_) {
    focusWhenPresented_ = false;
    bringToFront();
  }
}

void ChatPaneHost::close() {
  if (closed_) return;
  closed_ = true;
  stopped_ = true;
  // A navigation held is let go without asking the page, which goes too.
  if (navigation_) releaseNavigation(navigation_->token);
  startupTimer_.cancel();
  loadTimer_.cancel();
  geometryTimer_.cancel();
  ++geometryGeneration_;
  gate_->cancel();
  endDrag();
  mount_->cancelMorph();
  // A closed pane hears the card no more.
  mount_->setListener(nullptr);
  mount_->unmount();
  web_->stopLoading();
  web_->removeScriptMessageHandler("chat");
  // Every question still open is answered with none, later.
  auto pending = std::move(receipts_);
  receipts_.clear();
  for (auto& [ticket, receipt] : pending) {
    auto completion = std::move(receipt.completion);
    environment_.executor->post([completion] { completion(std::nullopt); });
  }
}

void ChatPaneHost::fail(const std::string& code) {
  if (stopped_) return;
  stopped_ = true;
  startupTimer_.cancel();
  loadTimer_.cancel();
  geometryTimer_.cancel();
  gate_->cancel();
  log::warning(log::Domain::chat, "the chat pane failed: " + code);
  if (auto listener = listener_) listener->failed(code);
}

// --- the page ---

NavigationDecision ChatPaneHost::decideNavigation(const NavigationAction& action) {
  const bool allowed =
      !loaded_ && !stopped_ && action.frame == NavigationFrame::main && chatURL(action.url, false);
  return allowed ? NavigationDecision::allow : NavigationDecision::refuse;
}

void ChatPaneHost::loadCommitted(const std::string&) {
  if (!chatURL(web_->currentURL(), false)) fail("CHAT_NAVIGATION_FAILED");
}

void ChatPaneHost::loadFinished(const std::string&) {
  didFinish();
}

void ChatPaneHost::loadFailed(const LoadFailure&) {
  fail("CHAT_NAVIGATION_FAILED");
}

void ChatPaneHost::webProcessTerminated() {
  fail("CHAT_PROCESS_TERMINATED");
}

void ChatPaneHost::didFinish() {
  if (loaded_ || stopped_ || !chatURL(web_->currentURL(), false)) return;
  loaded_ = true;
  loadTimer_.cancel();
  updateHeight(false);
  synchronizeVisibleHeight();
}

// Only an ordinary note's live chat shows the recording notes; any other
// state has them taken out, whatever its coordinator put in.
void ChatPaneHost::setRecordingNotes(const std::optional<json>& notes) {
  if (stopped_) return;
  recordingNotes_ = notes;
  if (source_) publish(json(*source_));
}

bool ChatPaneHost::presentsRecordingNotesSurface() const {
  return ordinaryNote() && cardShown() && gate_->isPresented() && !noteDisengaged_;
}

void ChatPaneHost::publish(const json& given) {
  if (stopped_) return;
  // Only an ordinary note's live chat shows the recording notes; any other
  // state has them taken out, whatever its coordinator put in. The state is
  // copied only when that changes it.
  std::optional<json> merged;
  if (recordingNotes_ && given.is_object()) {
    const json* context = member(given, "scopeContext");
    const std::string* kind = context ? stringAt(*context, "kind") : nullptr;
    const std::string* scope = stringAt(given, "scopeKind");
    const json* active = member(given, "active");
    const json* recipe = member(given, "recipeResult");
    const bool shown = active && *active == true && kind && *kind == "NOTE" && scope &&
                       *scope == "MEETINGS" && !(recipe && *recipe == true);
    const json* notes = member(given, "recordingNotes");
    if (shown ? (notes == nullptr || *notes != *recordingNotes_) : notes != nullptr) {
      merged = given;
      if (shown)
        (*merged)["recordingNotes"] = *recordingNotes_;
      else
        merged->erase("recordingNotes");
    }
  }
  const json& snapshot = merged ? *merged : given;
  std::string data;
  try {
    data = canonicalJSONData(snapshot);
  } catch (const std::exception&) {
    fail("CHAT_STATE_REJECTED");
    return;
  }
  // The state is published far more often than it changes while polling:
  // the same bytes passed the checks when they were first sent, and the page
  // shows them. Only the source's own recording notes may differ unseen.
  if (lastData_ && *lastData_ == data) {
    const json* before = source_ ? member(*source_, "recordingNotes") : nullptr;
    const json* now = member(given, "recordingNotes");
    if ((before == nullptr) != (now == nullptr) || (before && *before != *now)) source_ = given;
    return;
  }
  // A state never goes back to an older conversation than the one shown.
  const auto shownEpoch = projectedEpoch();
  const auto newEpoch = integer(member(snapshot, "epoch"), 1, kMaxSafeInteger);
  if (shownEpoch && newEpoch && *newEpoch < *shownEpoch) {
    fail("CHAT_STATE_REJECTED");
    return;
  }
  try {
    validateChatState(snapshot);
  } catch (const std::exception&) {
    fail("CHAT_STATE_REJECTED");
    return;
  }
  if (data.size() > kStateLimit) {
    fail("CHAT_STATE_REJECTED");
    return;
  }
  lastData_ = std::move(data);
  const bool fresh = !projected_;
  const json* before = projected_ ? member(*projected_, "expanded") : nullptr;
  const json wasExpanded = before ? *before : json();
  const auto wasEpoch = projectedEpoch();
  const bool wasActive = projectedFlag("active");
  const bool wasOrdinaryNote = ordinaryNote();
  source_ = given;
  projected_ = merged ? std::move(*merged) : given;
  const json* after = member(*projected_, "expanded");
  if (!fresh && (wasExpanded != (after ? *after : json()) || wasEpoch != projectedEpoch())) {
    endDrag();
    resetSizing();
  } else if (!projectedFlag("active")) {
    endDrag();
  }
  const bool epochChanged = !fresh && wasEpoch != projectedEpoch();
  // Another conversation is never seen in the old one's place: a parked home
  // chat, or a note chat switched to another thread, stays concealed until
  // the page has shown the new state under a fresh presentation.
  if (homeSuspended_ && epochChanged) gate_->conceal(mount_->surface());
  if (wasOrdinaryNote && (epochChanged || !projectedFlag("active"))) {
    gate_->conceal(mount_->surface());
    mount_->cancelMorph();
    noteEntryRequested_ = false;
  } else if (wasActive && !projectedFlag("active")) {
    // An inactive chat is concealed again until it shows a live state.
    mount_->cancelMorph();
    if (gate_->isPresented()) gate_->conceal(mount_->surface());
  }
  if (navigation_) {
    // The page's own last keystrokes, posted as it settled, raise the draft
    // revision to the draft the barrier hands over.
    if (pageDraftBeforeBarrier_)
      navigation_->draftRevision =
          integer(member(*projected_, "draftRevision"), 0, kMaxSafeInteger);
    if (!navigationContextHolds()) releaseNavigation(navigation_->token);
  }
  applyVisibility();
  updateHeight(!fresh);
  if (loaded_) send();
}

void ChatPaneHost::send() {
  // A parked home chat is sent its state when it is shown again.
  if (stopped_ || homeSuspended_ || !projected_ || !viewportReady_ || revision_ >= kMaxSafeInteger)
    return;
  const std::int64_t revision = ++revision_;
  const bool bootstrap = !bootstrapped_;
  bootstrapped_ = true;
  json value = {{"nonce", validator_->nonce()}, {"state", *projected_}, {"revision", revision}};
  PageFunctionCall push =
      bootstrap ? ChatPage::bootstrap(std::move(value)) : ChatPage::receive(std::move(value));
  callPage<ChatPaneHost>(*web_, std::move(push), weakFactory_.weakPtr(),
                         [revision, bootstrap](ChatPaneHost* host, const PageCallResult& result) {
                           if (host) host->stateAnswered(revision, bootstrap, result);
                         });
}

void ChatPaneHost::stateAnswered(std::int64_t revision, bool bootstrap,
                                 const PageCallResult& result) {
  if (stopped_) return;
  if (!result.isTrue()) {
    fail(bootstrap ? "CHAT_BOOTSTRAP_REJECTED" : "CHAT_STATE_REJECTED");
    return;
  }
  acknowledgedRevision_ = std::max(acknowledgedRevision_, revision);
  presentWhenReady();
}

void ChatPaneHost::receive(const ScriptMessage& message) {
  // A parked home chat takes nothing from its page.
  if (homeSuspended_ || stopped_ || !loaded_ || !bootstrapped_) return;
  // The engine names neither frame nor origin: the view's current URL stands
  // for both (the handler exists only in the private world of the top frame).
  if (!chatURL(message.pageURL, false)) return;
  std::optional<ChatCommand> command;
  try {
    command = validator_->admit(message.body);
  } catch (const BridgeFailure& failure) {
    log::reportBadMessage("chat", failure.code());
    return;
  }
  // A command made for another state of the chat is dropped (its sequence
  // number is used up).
  if (projectedEpoch() != command->contextEpoch) return;
  if (command->action == "NAVIGATION_BARRIER") {
    // The barrier of a navigation released meanwhile holds nothing.
    if (!navigation_ || command->payload["operation"] != navigation_->token) return;
    const std::int64_t sequence = validator_->lastAdmittedSequence();
    if (navigation_->barrierSequence && *navigation_->barrierSequence != sequence) {
      // A second, different barrier for one navigation: the page broke it.
      releaseNavigation(navigation_->token);
      return;
    }
    navigation_->barrierSequence = sequence;
    checkNavigationBarrier();
    return;
  }
  // A note chat slid away, or a card hidden under something else, keeps
  // only its draft in step, from a live state: the last keystrokes before it
  // went are not lost.
  if (mount_->hidden() || noteDisengaged_) {
    if (command->action == "DRAFT_CHANGED" && projectedFlag("active"))
      if (auto listener = listener_) listener->command(*command);
    return;
  }
  routeEngaged(*command);
}

void ChatPaneHost::routeEngaged(const ChatCommand& command) {
  if (navigation_) {
    // After its barrier the page sends nothing but size reports: anything
    // else lets the navigation go. A draft change before it (the page posts
    // its last keystrokes as it settles) is the barrier's own draft.
    const std::optional<std::int64_t> fence =
        navigation_->barrierSequence ? navigation_->barrierSequence : navigation_->receiptSequence;
    const std::int64_t sequence = validator_->lastAdmittedSequence();
    if (fence && *fence < sequence && command.action != "LAYOUT_METRICS")
      releaseNavigation(navigation_->token);
  }
  if (command.action == "LAYOUT_METRICS") {
    receiveLayoutMetrics(command);
    checkNavigationBarrier();
    return;
  }
  if (!gate_->isPresented()) return;
  // A rewrite click answers the state the page was last sent.
  if (NoteRewriteWire::isChatAction(command.action) &&
      integer(member(command.payload, "projectionRevision"), 1, kMaxSafeInteger) != revision_)
    return;
  if (command.action == "CLOSE") {
    if (auto listener = listener_) listener->closeRequested();
  } else if (auto listener = listener_) {
    pageDraftBeforeBarrier_ = navigation_ && command.action == "DRAFT_CHANGED";
    listener->command(command);
    pageDraftBeforeBarrier_ = false;
  }
  checkNavigationBarrier();
}

// --- questions to the page ---

void ChatPaneHost::ask(PageFunctionCall call, ChatReceiptCompletion completion) {
  const auto epoch = projectedEpoch();
  if (stopped_ || !loaded_ || !bootstrapped_ || !epoch) {
    environment_.executor->post([completion] { completion(std::nullopt); });
    return;
  }
  const std::uint64_t ticket = nextReceipt_++;
  receipts_[ticket] =
      PendingReceipt{std::move(completion), nullptr, std::move(call), false, *epoch};
  sendAsk(ticket);
}

void ChatPaneHost::sendAsk(std::uint64_t ticket) {
  PendingReceipt& pending = receipts_.at(ticket);
  pending.timer = std::make_unique<OneShotTimer>();
  WeakPtr<ChatPaneHost> weak = weakFactory_.weakPtr();
  pending.timer->start(*environment_.executor, ClockKind::uptime, kAnswerTimeout, [weak, ticket] {
    if (ChatPaneHost* self = weak.get()) self->answerOverdue(ticket);
  });
  callPage<ChatPaneHost>(*web_, pending.call, weak,
                         [ticket](ChatPaneHost* host, const PageCallResult& result) {
                           if (host) host->answerReceipt(ticket, &result);
                         });
}

// A busy main loop runs the deadline before the engine's answer even when
// the page answered at once: the answer it already holds decides first.
// A page still silent then is asked once more (the settling functions may
// run twice: the second answers the same draft) before it answers none.
void ChatPaneHost::answerOverdue(std::uint64_t ticket) {
  WeakPtr<ChatPaneHost> weak = weakFactory_.weakPtr();
  web_->afterPendingDeliveries([weak, ticket] {
    ChatPaneHost* self = weak.get();
    if (self == nullptr) return;
    auto found = self->receipts_.find(ticket);
    if (found == self->receipts_.end()) return;
    if (!found->second.askedAgain && !self->stopped_ && self->loaded_ && self->bootstrapped_) {
      found->second.askedAgain = true;
      log::info(log::Domain::chat, "the chat page did not answer " + found->second.call.function +
                                       " in time; asking it again");
      self->sendAsk(ticket);
      return;
    }
    log::info(log::Domain::chat, "the chat page did not answer " + found->second.call.function);
    self->answerReceipt(ticket, nullptr);
  });
}

// The close reply: exactly {text, epoch}, under the epoch the page was
// asked in, from a host still running.
void ChatPaneHost::answerReceipt(std::uint64_t ticket, const PageCallResult* result) {
  auto found = receipts_.find(ticket);
  if (found == receipts_.end()) return;
  ChatReceiptCompletion completion = std::move(found->second.completion);
  const std::int64_t asked = found->second.epoch;
  receipts_.erase(found);
  std::optional<ChatNavigationReceipt> receipt;
  if (result && result->succeeded && !stopped_ && projectedEpoch() == asked &&
      keys(result->value, {"text", "epoch"}) && chatText(member(result->value, "text"), 20000) &&
      integer(member(result->value, "epoch"), 1, kMaxSafeInteger) == asked)
    receipt = ChatNavigationReceipt{result->value["text"].get<std::string>(), asked};
  completion(std::move(receipt));
}

void ChatPaneHost::prepareClose(ChatReceiptCompletion completion) {
  ask(ChatPage::prepareClose(), std::move(completion));
}

bool ChatPaneHost::navigationContextHolds() const {
  if (!navigation_ || stopped_ || closed_ || !bootstrapped_ || modalShown() || !projected_)
    return false;
  const Navigation& n = *navigation_;
  if (!projectedFlag("active") || projectedFlag("busy") || projectedFlag("stopping")) return false;
  if (projectedFlag("canStop") && !(n.allowsSelectedJob && scopeContextKind() == "SELECTED"))
    return false;
  const json& state = *projected_;
  if (integer(member(state, "epoch"), 0, kMaxSafeInteger) != n.epoch) return false;
  if (integer(member(state, "draftRevision"), 0, kMaxSafeInteger) != n.draftRevision) return false;
  const std::string* thread = stringAt(state, "threadId");
  return thread ? *thread == n.thread : n.thread.empty();
}

// Refused at once (the completion gets none, later) unless the chat can be
// left now: started, live, idle, no dialog up, no other navigation held.
void ChatPaneHost::prepareNavigation(const std::string& operation, bool allowSelectedJob,
                                     ChatReceiptCompletion completion) {
  const auto refuse = [this, &completion] {
    environment_.executor->post([completion] { completion(std::nullopt); });
  };
  if (allowSelectedJob && scopeContextKind() != "SELECTED") return refuse();
  if (navigation_ || stopped_ || closed_ || !loaded_ || !bootstrapped_ || modalShown() ||
      !projected_)
    return refuse();
  if (!projectedFlag("active") || projectedFlag("busy") || projectedFlag("stopping") ||
      (!allowSelectedJob && projectedFlag("canStop")))
    return refuse();
  const auto epoch = integer(member(*projected_, "epoch"), 1, kMaxSafeInteger);
  const auto draftRevision = integer(member(*projected_, "draftRevision"), 0, kMaxSafeInteger);
  const json token = operation;
  if (!epoch || !draftRevision || !chatUUID(&token)) return refuse();
  Navigation n;
  n.token = operation;
  n.epoch = epoch;
  n.draftRevision = draftRevision;
  n.askedDraftRevision = draftRevision;
  if (const std::string* thread = stringAt(*projected_, "threadId")) n.thread = *thread;
  n.allowsSelectedJob = allowSelectedJob;
  n.completion = std::move(completion);
  const json request = {
      {"operation", operation}, {"epoch", *epoch}, {"draftRevision", *draftRevision}};
  n.call = allowSelectedJob ? ChatPage::prepareSelectedClose(request)
                            : ChatPage::prepareNavigation(request);
  navigation_ = std::move(n);
  askNavigation();
}

// Each ask gives the page 0.5 s; a silent page is asked once more (see
// answerOverdue), then the navigation is released.
void ChatPaneHost::askNavigation() {
  Navigation& n = *navigation_;
  n.timer = std::make_unique<OneShotTimer>();
  WeakPtr<ChatPaneHost> weak = weakFactory_.weakPtr();
  n.timer->start(*environment_.executor, ClockKind::uptime, kAnswerTimeout,
                 [weak, token = n.token] {
                   if (ChatPaneHost* self = weak.get()) self->navigationOverdue(token);
                 });
  callPage<ChatPaneHost>(*web_, n.call, weak,
                         [token = n.token](ChatPaneHost* host, const PageCallResult& result) {
                           if (host) host->navigationAnswered(token, result);
                         });
}

void ChatPaneHost::navigationOverdue(std::string token) {
  WeakPtr<ChatPaneHost> weak = weakFactory_.weakPtr();
  web_->afterPendingDeliveries([weak, token] {
    ChatPaneHost* self = weak.get();
    if (self == nullptr || !self->navigation_ || self->navigation_->token != token ||
        self->navigation_->ready)
      return;
    if (!self->navigation_->askedAgain && !self->stopped_) {
      self->navigation_->askedAgain = true;
      log::info(log::Domain::chat,
                "the chat page did not settle for a navigation in time; asking it again");
      self->askNavigation();
      return;
    }
    log::info(log::Domain::chat, "the chat page did not settle for a navigation");
    self->releaseNavigation(token);
  });
}

// The barrier reply: exactly {state "READY", text, epoch, draftRevision,
// lastSequence}, for the state the page was asked under.
void ChatPaneHost::navigationAnswered(const std::string& token, const PageCallResult& result) {
  if (!navigation_ || navigation_->token != token) {
    // Asked for a navigation released meanwhile: the page is let go again.
    releaseWebNavigation(token);
    return;
  }
  Navigation& n = *navigation_;
  const json& reply = result.value;
  const bool valid =
      result.succeeded &&
      keys(reply, {"state", "text", "epoch", "draftRevision", "lastSequence"}) &&
      oneOf(member(reply, "state"), {"READY"}) && chatText(member(reply, "text"), 20000) &&
      integer(member(reply, "epoch"), 0, kMaxSafeInteger) == n.epoch &&
      integer(member(reply, "draftRevision"), 0, kMaxSafeInteger) == n.askedDraftRevision &&
      integer(member(reply, "lastSequence"), 1, kMaxSafeInteger).has_value();
  if (!valid || !navigationContextHolds()) {
    releaseNavigation(token);
    return;
  }
  n.receipt = ChatNavigationReceipt{reply["text"].get<std::string>(), *n.epoch};
  n.receiptSequence = integer(member(reply, "lastSequence"), 1, kMaxSafeInteger);
  checkNavigationBarrier();
}

// Completes the navigation once the page's answer and its barrier message
// agree on the message that was the page's last.
void ChatPaneHost::checkNavigationBarrier() {
  if (!navigation_) return;
  if (!navigationContextHolds()) {
    releaseNavigation(navigation_->token);
    return;
  }
  Navigation& n = *navigation_;
  if (!n.receipt || !n.barrierSequence || n.receiptSequence != n.barrierSequence || !n.completion)
    return;
  ChatReceiptCompletion completion = std::move(n.completion);
  n.completion = nullptr;
  n.timer.reset();
  n.ready = true;
  environment_.executor->post([completion, receipt = *n.receipt] { completion(receipt); });
}

bool ChatPaneHost::navigationReady() const {
  return loaded_ && bootstrapped_ && !stopped_;
}

bool ChatPaneHost::navigationContextCurrent(const std::string& operation) const {
  return navigation_ && navigation_->token == operation && navigation_->ready &&
         navigationContextHolds();
}

void ChatPaneHost::releaseClose() {
  releaseWebNavigation(std::nullopt);
}

// Also before its barrier arrived: a page left frozen would refuse every
// later navigation.
void ChatPaneHost::releaseNavigation(const std::string& given) {
  // `given` may be the held navigation's own token, which goes with it.
  const std::string operation = given;
  if (!navigation_ || navigation_->token != operation) return;
  ChatReceiptCompletion completion = std::move(navigation_->completion);
  navigation_.reset();
  releaseWebNavigation(operation);
  if (completion) environment_.executor->post([completion] { completion(std::nullopt); });
}

// The page's answer is not looked at; a call that fails leaves a page that
// may stay frozen, and ends the pane.
void ChatPaneHost::releaseWebNavigation(const std::optional<std::string>& operation) {
  if (closed_ || stopped_ || !loaded_) return;
  callPage<ChatPaneHost>(*web_,
                         ChatPage::releaseNavigation(operation ? json(*operation) : json(nullptr)),
                         weakFactory_.weakPtr(), [](ChatPaneHost* host, const PageCallResult& r) {
                           if (host && !r.succeeded) host->fail("CHAT_STATE_REJECTED");
                         });
}

}  // namespace norvale
