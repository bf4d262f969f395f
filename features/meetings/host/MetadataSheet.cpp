#include "features/meetings/host/MetadataSheet.h"

#include <algorithm>
#include <cmath>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "base/log/Log.h"
#include "features/meetings/host/MetadataHost.h"
#include "features/meetings/host/MetadataHostOwner.h"
#include "features/meetings/rules/MetadataCommand.h"
#include "features/meetings/rules/MetadataWireChecks.h"
#include "features/notes/document/rules/NoteMetadataPresentation.h"
#include "features/session/http/HTTPFailure.h"
#include "platform/panes/WKPresentationGate.h"
#include "platform/ui/CubicBezier.h"
#include "platform/ui/DesktopSettings.h"
#include "platform/ui/PaneSurface.h"
#include "platform/ui/PopupPanelView.h"
#include "platform/ui/UIWindow.h"
#include "platform/web/WebView.h"

namespace norvale {

namespace {

using json = nlohmann::json;

constexpr char kAttendeesInvalid[] = "参加者名を確認してください。";
constexpr char kSaving[] = "保存中…";
constexpr char kReloading[] = "最新の参加者を読み込んでいます…";
constexpr char kSaveFailed[] = "保存できませんでした。入力内容は保持しています。";
constexpr char kConflict[] = "参加者が更新されています。最新の一覧を読み込んでください。";
constexpr char kReloadFailed[] = "最新の参加者を読み込めませんでした。入力内容は保持しています。";

constexpr CubicBezier kFadeCurve{0.2, 0.8, 0.2, 1.0};
constexpr std::chrono::milliseconds kFadeFrame{16};
// How long the page gets to take the panel's size before it is asked again.
constexpr std::chrono::milliseconds kSizeWait{50};

// The left edge of the 624-point column the pill sits in (32 points in a
// narrower content).
double columnLeft(double width) {
  return std::max((width - 624) * 0.5, 32.0);
}

}  // namespace

class MetadataSheet::PageOwner final : public MetadataHostOwner {
 public:
  PageOwner(MetadataSheet& sheet, const WeakPtr<MetadataSheet>& anchor)
      : sheet_(sheet), weakFactory_(this, anchor) {}

  WeakPtr<MetadataHostOwner> weakPtr() const { return weakFactory_.weakPtr(); }

  void metadataCommand(const MetadataCommand& command) override { sheet_.dispatch(command); }
  void metadataFailed() override { sheet_.close(); }
  void metadataPushed() override { sheet_.settleBehindPush(); }
  // Each confirmed push may change the list's height.
  void metadataRendered() override { sheet_.present(); }

 private:
  MetadataSheet& sheet_;
  // Its pointers turn null with the sheet's: a page event while the sheet
  // is being destroyed finds no one.
  WeakPtrFactory<MetadataHostOwner> weakFactory_;
};

MetadataSheet::MetadataSheet(MetadataSheetEnvironment environment, const json& meeting,
                             std::string currentUserID, std::string currentUserLabel)
    : environment_(std::move(environment)),
      instance_(crypto::UUID::random().lowercaseString()),
      gate_(std::make_unique<WKPresentationGate>(*environment_.executor)),
      actorID_(std::move(currentUserID)),
      actorLabel_(std::move(currentUserLabel)),
      tasks_(std::make_unique<TaskScope>(*environment_.executor)) {
  draft_.emplace(meeting);
  if (const std::string* id = stringAt(meeting, "id")) meetingID_ = *id;
  if (NoteMetadataPresentation::includesSelf(meeting, actorID_)) attendeeSelf_ = actorLabel_;
  host_ = std::make_unique<MetadataHost>(*environment_.webViews, environment_.root, instance_);
  host_->web().setTransparentBackground(true);
  pageOwner_ = std::make_unique<PageOwner>(*this, weakFactory_.weakPtr());
  host_->setOwner(pageOwner_->weakPtr());
  publish();
  host_->load();
}

MetadataSheet::~MetadataSheet() {
  // An owner that drops an open sheet is not called back.
  owner_ = {};
  close();
}

void MetadataSheet::publish() {
  if (!live_ || !draft_ || !host_) return;
  const MeetingMetadataDraft& draft = *draft_;
  json state = {
      {"presentation", "COMPACT"},
      {"focusTarget", "ATTENDEE"},
      {"fieldsRevision", fieldsRevision_},
      {"fields",
       {{"title", draft.title()},
        {"occurredAt", draft.occurredAt()},
        {"timezone", draft.timezone()},
        {"participantLabels", draft.participantLabels()},
        {"selfAttended", draft.selfAttended()}}},
      {"attendeeSelf", attendeeSelf_ ? json{{"label", *attendeeSelf_}} : json(nullptr)},
      {"phase", wireName(phase_)},
      {"status", status_},
  };
  host_->publish(state);
}

std::string_view MetadataSheet::wireName(Phase phase) {
  switch (phase) {
    case Phase::ready:
      return "READY";
    case Phase::saving:
      return "SAVING";
    case Phase::reloading:
      return "RELOADING";
    case Phase::error:
      return "ERROR";
    case Phase::conflict:
      return "CONFLICT";
  }
  return "READY";
}

void MetadataSheet::setPhase(Phase phase, std::string status) {
  phase_ = phase;
  status_ = std::move(status);
  busy_ = phase_ == Phase::saving || phase_ == Phase::reloading;
  publish();
  if (panel_) place();
}

void MetadataSheet::dispatch(const MetadataCommand& command) {
  if (!live_ || busy_ || !allowed()) return;
  if (!host_ || command.stateRevision != host_->revision() ||
      command.fieldsRevision != fieldsRevision_) {
    publish();  // the page acted on an older state
    return;
  }
  if (command.action == "READY") {
    if (receivedReady_) return;
    receivedReady_ = true;
    present();
  } else if (command.action == "CANCEL") {
    close();
  } else if (command.action == "SAVE_ATTENDEES") {
    if (phase_ != Phase::conflict) saveAttendees(command.payload);
  } else if (command.action == "REQUEST_RELOAD") {
    if (phase_ == Phase::error || phase_ == Phase::conflict) reload();
  }
}

// --- Showing and placing --------------------------------------------------------------

void MetadataSheet::show(UIWindow& window, std::optional<UIRect> anchor) {
  if (!live_ || parent_ != nullptr) return;
  if (!window.presence().visible || window.presence().minimized) return close();
  parent_ = &window;
  if (anchor) setAnchor(*anchor);
  const WeakPtr<MetadataSheet> weak = weakFactory_.weakPtr();
  windowObserver_ = window.observe([weak](const WindowEvent& event) {
    if (MetadataSheet* self = weak.get())
      self->windowEvent(static_cast<int>(event.kind), event.point);
  });
  startupTimeout_.start(*environment_.executor, ClockKind::uptime, kStartupTimeout, [weak] {
    MetadataSheet* self = weak.get();
    if (self && self->live_ && !self->visible_) self->close();
  });
  if (receivedReady_) return present();
  // The page is still loading: it loads in its concealed panel, at the
  // panel's size, so that it is laid out there by the time it is ready.
  if (mountPanel()) place();
}

bool MetadataSheet::mountPanel() {
  if (!host_ || parent_ == nullptr) return false;
  MetadataSheetPanel made = environment_.makePanel(*parent_, host_->web());
  if (!made.view || !made.surface) {
    close();
    return false;
  }
  panel_ = std::move(made.view);
  surface_ = std::move(made.surface);
  gate_->conceal(surface_);
  return true;
}

void MetadataSheet::setAnchor(UIRect anchor) {
  if (!live_ || parent_ == nullptr) return;
  const UISize content = parent_->contentSize();
  if (!std::isfinite(anchor.x) || !std::isfinite(anchor.y) || !(anchor.width > 0) ||
      !(anchor.height > 0) || anchor.x < 0 || anchor.y < 0 || anchor.maxX() > content.width + 1 ||
      anchor.maxY() > content.height + 1)
    return;
  anchorOffset_ = anchor.x - columnLeft(content.width);
  anchorBottom_ = anchor.maxY();
  if (panel_) place();
}

std::optional<UIRect> MetadataSheet::placement() const {
  if (parent_ == nullptr) return std::nullopt;
  const UISize content = parent_->contentSize();
  const double width = std::min(content.width - 24, kWidth);
  const double rows =
      std::min<double>((draft_ ? static_cast<double>(draft_->participantLabels().size()) : 0) +
                           (attendeeSelf_ ? 1 : 0),
                       5);
  const double wanted =
      kRowHeight * rows + (phase_ == Phase::error || phase_ == Phase::conflict ? 150 : 76);
  const double height =
      std::min(std::max(content.height - anchorBottom_ - 18, 96.0), std::max(wanted, 96.0));
  const double x = std::max(
      12.0, std::min(content.width - width - 12, columnLeft(content.width) + anchorOffset_));
  // Origin at the top: when the room is too small the bottom margin wins.
  const double y = std::min(content.height - height - 12, std::max(12.0, anchorBottom_ + 6));
  return UIRect{x, y, width, height};
}

void MetadataSheet::place() {
  if (const std::optional<UIRect> frame = placement(); frame && panel_) panel_->setFrame(*frame);
}

void MetadataSheet::present() {
  if (!live_ || !receivedReady_ || parent_ == nullptr || !host_) return;
  const WindowPresence presence = parent_->presence();
  if (!allowed() || !presence.visible || presence.minimized) return close();
  // Shown already: the panel only follows its content's new height.
  if (visible_) return place();
  const WeakPtr<MetadataSheet> weak = weakFactory_.weakPtr();
  if (!panel_) {
    if (!mountPanel()) return;
    // The page was laid out while it had no place on screen; a second size
    // a moment later makes the engine lay it out at the panel's, and then
    // the page is asked whether it has.
    if (std::optional<UIRect> frame = placement()) {
      frame->height -= 1;
      panel_->setFrame(*frame);
    }
    environment_.executor->postAfter(ClockKind::uptime, kSizeWait, [weak] {
      if (MetadataSheet* self = weak.get(); self && self->live_ && self->panel_) {
        self->place();
        self->present();
      }
    });
    return;
  }
  place();
  const WebView::Size size = host_->web().size();
  if (!(size.width > 0) || !(size.height > 0)) {
    // Not laid out by the toolkit yet; the start-up limit ends the wait.
    environment_.executor->postAfter(ClockKind::uptime, kSizeWait, [weak] {
      if (MetadataSheet* self = weak.get()) self->present();
    });
    return;
  }
  const LayoutKey key = layoutKey();
  // Confirmed while the page was getting ready, for the state it shows now
  // at the size it has now.
  if (laidOut_ == key && laidOutSize_.width == size.width && laidOutSize_.height == size.height)
    return reveal();
  // The check asked behind the push still speaks for this state.
  if (layoutAsked_ == key && gate_->isSettling()) return;
  settleLayout(false);
}

MetadataSheet::LayoutKey MetadataSheet::layoutKey() const {
  return {host_ ? host_->revision() : 0, fieldsRevision_, phase_};
}

void MetadataSheet::settleBehindPush() {
  // Once the page is ready, present() asks for itself; a panel not in the
  // window yet has no size to be laid out at.
  if (!live_ || visible_ || receivedReady_ || !panel_ || !host_ || parent_ == nullptr) return;
  const WebView::Size size = host_->web().size();
  if (!(size.width > 0) || !(size.height > 0)) return;
  settleLayout(true);
}

void MetadataSheet::settleLayout(bool behindPush) {
  const WeakPtr<MetadataSheet> weak = weakFactory_.weakPtr();
  const MetadataHost* host = host_.get();
  const LayoutKey key = layoutKey();
  auto current = [weak, host, key] {
    MetadataSheet* self = weak.get();
    return self != nullptr && self->live_ && self->host_.get() == host &&
           self->layoutKey() == key && self->allowed();
  };
  layoutAsked_ = key;
  gate_->settle(host_->weakWeb(), surface_, WKPresentationGate::Surface::metadata,
                std::move(current), [weak, key, behindPush](bool laidOut) {
                  MetadataSheet* self = weak.get();
                  if (self == nullptr) return;
                  if (self->layoutAsked_ == key) self->layoutAsked_.reset();
                  if (behindPush && !self->receivedReady_) {
                    // Too early to reveal: READY does, or asks again.
                    if (laidOut) {
                      self->laidOut_ = key;
                      self->laidOutSize_ = self->host_->web().size();
                    }
                    return;
                  }
                  if (!laidOut) {
                    // Asked before the page was ready, it gets one more
                    // check of its own.
                    if (behindPush) return self->present();
                    return self->close();
                  }
                  if (self->visible_) return self->place();
                  self->reveal();
                });
}

void MetadataSheet::reveal() {
  if (!live_ || !receivedReady_ || parent_ == nullptr || !panel_ || visible_) return;
  const WindowPresence presence = parent_->presence();
  if (!allowed() || !presence.visible || presence.minimized) return close();
  startupTimeout_.cancel();
  place();
  gate_->reveal();
  visible_ = true;
  host_->web().focus();
  if (environment_.desktop == nullptr || environment_.desktop->prefersReducedMotion()) return;
  surface_->setAlpha(0);
  fadeStarted_ = environment_.executor->clock().now(ClockKind::uptime);
  fadeStep();
}

void MetadataSheet::fadeStep() {
  fadeTimer_ = 0;
  if (!live_ || !surface_) return;
  const Nanoseconds elapsed = environment_.executor->clock().now(ClockKind::uptime) - fadeStarted_;
  const double fraction = std::min(
      1.0, static_cast<double>(elapsed.count()) / static_cast<double>(kFadeDuration.count()));
  surface_->setAlpha(kFadeCurve.valueAt(fraction));
  if (fraction >= 1) return;
  const WeakPtr<MetadataSheet> weak = weakFactory_.weakPtr();
  fadeTimer_ = environment_.executor->postAfter(ClockKind::uptime, kFadeFrame, [weak] {
    if (MetadataSheet* self = weak.get()) self->fadeStep();
  });
}

void MetadataSheet::windowEvent(int kind, UIPoint point) {
  if (!live_) return;
  switch (static_cast<WindowEventKind>(kind)) {
    case WindowEventKind::pointerPressed:
      // A press in the shown panel is the page's; anywhere else in the
      // window (the concealed panel's place included: it takes no input)
      // closes the sheet and still acts there.
      if (panel_ && visible_ && panel_->frame().contains(point)) return;
      return close();
    case WindowEventKind::resized:
      return place();
    case WindowEventKind::closing:
    case WindowEventKind::resignedActive:
      return close();
    case WindowEventKind::presenceChanged:
      if (parent_ && (!parent_->presence().visible || parent_->presence().minimized)) close();
      return;
  }
}

// --- Saving and reloading ---------------------------------------------------------------

void MetadataSheet::saveAttendees(const json& payload) {
  if (!live_ || busy_ || !allowed() || !draft_) return;
  json body;
  std::string bytes;
  try {
    body = draft_->attendeesBody(metadataAttendeeFields(payload));
    bytes = canonicalJSONData(body);
  } catch (const std::exception&) {
    return setPhase(Phase::error, kAttendeesInvalid);
  }
  // The same list again (a retry) goes under the same key, so the service
  // can tell it from a new change.
  if (!previousPayload_ || *previousPayload_ != bytes) {
    previousPayload_ = bytes;
    previousKey_ = crypto::UUID::random().uppercaseString();
  }
  setPhase(Phase::saving, kSaving);
  tasks_->spawn(runSave(std::move(body), *previousKey_));
}

Task<void> MetadataSheet::runSave(json body, std::string key) {
  const WeakPtr<MetadataSheet> weak = weakFactory_.weakPtr();
  std::optional<int> status;
  try {
    // An owner gone before the save began leaves the sheet unable to act:
    // the failure below closes it.
    if (!owner_) throw HTTPFailure(0);
    Task<json> saving = owner_->saveAttendees(std::move(body), std::move(key));
    const json reply = co_await std::move(saving);
    MetadataSheet* self = weak.get();
    if (self == nullptr || !self->live_) co_return;
    if (!self->allowed()) {
      self->close();
      co_return;
    }
    self->adopt(reply);
    self->setPhase(Phase::ready, "");
    co_return;
  } catch (const HTTPFailure& failure) {
    status = static_cast<int>(failure.status());
  } catch (...) {
    status = -1;
  }
  MetadataSheet* self = weak.get();
  if (self == nullptr || !self->live_) co_return;
  if (!self->allowed()) {
    self->close();
    co_return;
  }
  log::warning(log::Domain::meetings, "the meeting's attendees were not saved: status " +
                                          std::to_string(status.value_or(-1)));
  if (status == 409)
    self->setPhase(Phase::conflict, kConflict);
  else
    self->setPhase(Phase::error, kSaveFailed);
}

void MetadataSheet::reload() {
  if (!live_ || busy_ || !allowed()) return;
  setPhase(Phase::reloading, kReloading);
  tasks_->spawn(runReload());
}

Task<void> MetadataSheet::runReload() {
  const WeakPtr<MetadataSheet> weak = weakFactory_.weakPtr();
  std::exception_ptr failure;
  try {
    if (!owner_) throw HTTPFailure(0);
    Task<json> reloading = owner_->reloadMeeting();
    const json reply = co_await std::move(reloading);
    MetadataSheet* self = weak.get();
    if (self == nullptr || !self->live_) co_return;
    if (!self->allowed()) {
      self->close();
      co_return;
    }
    self->adopt(reply);
    self->setPhase(Phase::ready, "");
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  MetadataSheet* self = weak.get();
  if (self == nullptr || !self->live_) co_return;
  if (!self->allowed()) {
    self->close();
    co_return;
  }
  log::caught(log::Domain::meetings, "the meeting's metadata was not read again", failure);
  self->setPhase(Phase::conflict, kReloadFailed);
}

void MetadataSheet::adopt(const json& reply) {
  if (meetingID_) {
    const std::string* id = stringAt(reply, "id");
    if (id == nullptr || *id != *meetingID_) throw HTTPFailure(0);
  }
  MeetingMetadataDraft next(reply);
  if (next.expectedVersion() < (draft_ ? draft_->expectedVersion() : 1)) throw HTTPFailure(0);
  draft_ = std::move(next);
  attendeeSelf_.reset();
  if (NoteMetadataPresentation::includesSelf(reply, actorID_)) attendeeSelf_ = actorLabel_;
  ++fieldsRevision_;
  previousPayload_.reset();
  previousKey_.reset();
}

void MetadataSheet::close() {
  if (!live_) return;
  live_ = false;
  gate_->cancel();
  if (fadeTimer_ != 0) environment_.executor->cancel(fadeTimer_);
  fadeTimer_ = 0;
  startupTimeout_.cancel();
  windowObserver_ = UISubscription();
  if (surface_) surface_->setAlpha(0);
  if (host_) host_->stop();
  if (panel_) panel_->remove();
  draft_.reset();
  previousPayload_.reset();
  previousKey_.reset();
  const WeakPtr<MetadataSheetOwner> owner = std::move(owner_);
  owner_ = {};
  if (MetadataSheetOwner* closed = owner.get()) closed->sheetClosed();
}

}  // namespace norvale
