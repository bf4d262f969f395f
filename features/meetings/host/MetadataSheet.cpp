#include "features/meetings/host/MetadataSheet.h"

#include <algorithm>
#include <cmath>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/meetings/host/MetadataHost.h"
#include "features/meetings/rules/MetadataCommand.h"
#include "features/meetings/rules/MetadataWireChecks.h"
#include "features/notes/document/rules/NoteMetadataPresentation.h"
#include "features/session/http/HTTPFailure.h"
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

// The left edge of the 624-point column the pill sits in (32 points in a
// narrower content).
double columnLeft(double width) {
  return std::max((width - 624) * 0.5, 32.0);
}

}  // namespace

MetadataSheet::MetadataSheet(MetadataSheetEnvironment environment, const json& meeting,
                             std::string currentUserID, std::string currentUserLabel)
    : environment_(std::move(environment)),
      instance_(crypto::UUID::random().lowercaseString()),
      actorID_(std::move(currentUserID)),
      actorLabel_(std::move(currentUserLabel)),
      tasks_(std::make_unique<TaskScope>(*environment_.executor)) {
  draft_.emplace(meeting);
  if (const std::string* id = stringAt(meeting, "id")) meetingID_ = *id;
  if (NoteMetadataPresentation::includesSelf(meeting, actorID_)) attendeeSelf_ = actorLabel_;
  host_ = std::make_unique<MetadataHost>(*environment_.webViews, environment_.root, instance_);
  host_->web().setTransparentBackground(true);
  const WeakPtr<MetadataSheet> weak = weakFactory_.weakPtr();
  host_->onCommand = [weak](const MetadataCommand& command) {
    if (MetadataSheet* self = weak.get()) self->dispatch(command);
  };
  host_->onFailure = [weak] {
    if (MetadataSheet* self = weak.get()) self->close();
  };
  host_->onRendered = [weak] {
    // Each confirmed push may change the list's height.
    if (MetadataSheet* self = weak.get(); self && self->panel_) self->place();
  };
  publish();
  host_->load();
}

MetadataSheet::~MetadataSheet() {
  // An owner that drops an open sheet is not called back.
  onClose = nullptr;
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
      {"phase", phase_},
      {"status", status_},
  };
  host_->publish(state);
}

void MetadataSheet::setPhase(std::string phase, std::string status) {
  phase_ = std::move(phase);
  status_ = std::move(status);
  busy_ = phase_ == "SAVING" || phase_ == "RELOADING";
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
    if (phase_ != "CONFLICT") saveAttendees(command.payload);
  } else if (command.action == "REQUEST_RELOAD") {
    if (phase_ == "ERROR" || phase_ == "CONFLICT") reload();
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
    if (self && self->live_ && !self->panel_) self->close();
  });
  if (receivedReady_) present();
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
  const double wanted = kRowHeight * rows + (phase_ == "ERROR" || phase_ == "CONFLICT" ? 150 : 76);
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
  if (!live_ || !receivedReady_ || parent_ == nullptr || !host_ || panel_) return;
  const WindowPresence presence = parent_->presence();
  if (!allowed() || !presence.visible || presence.minimized) return close();
  startupTimeout_.cancel();
  panel_ = environment_.makePanel(*parent_, host_->web());
  if (!panel_) return close();
  // The page was laid out while it had no place on screen; a second size
  // a moment later makes the engine lay it out and draw it in the panel.
  if (std::optional<UIRect> frame = placement()) {
    frame->height -= 1;
    panel_->setFrame(*frame);
  }
  const WeakPtr<MetadataSheet> weak = weakFactory_.weakPtr();
  environment_.executor->postAfter(ClockKind::uptime, std::chrono::milliseconds(50), [weak] {
    if (MetadataSheet* self = weak.get(); self && self->live_ && self->panel_) self->place();
  });
  host_->web().focus();
}

void MetadataSheet::windowEvent(int kind, UIPoint point) {
  if (!live_) return;
  switch (static_cast<WindowEventKind>(kind)) {
    case WindowEventKind::pointerPressed:
      // A press in the panel is the page's; anywhere else in the window
      // closes the sheet and still acts there.
      if (panel_ && panel_->frame().contains(point)) return;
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
  if (!live_ || busy_ || !allowed() || !draft_ || !onSave) return;
  json body;
  std::string bytes;
  try {
    body = draft_->attendeesBody(metadataAttendeeFields(payload));
    bytes = canonicalJSONData(body);
  } catch (const std::exception&) {
    return setPhase("ERROR", kAttendeesInvalid);
  }
  // The same list again (a retry) goes under the same key, so the service
  // can tell it from a new change.
  if (!previousPayload_ || *previousPayload_ != bytes) {
    previousPayload_ = bytes;
    previousKey_ = crypto::UUID::random().uppercaseString();
  }
  setPhase("SAVING", kSaving);
  tasks_->spawn(runSave(std::move(body), *previousKey_));
}

Task<void> MetadataSheet::runSave(json body, std::string key) {
  const WeakPtr<MetadataSheet> weak = weakFactory_.weakPtr();
  std::optional<int> status;
  try {
    Task<json> saving = onSave(std::move(body), std::move(key));
    const json reply = co_await std::move(saving);
    MetadataSheet* self = weak.get();
    if (self == nullptr || !self->live_) co_return;
    if (!self->allowed()) {
      self->close();
      co_return;
    }
    self->adopt(reply);
    self->setPhase("READY", "");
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
  if (status == 409)
    self->setPhase("CONFLICT", kConflict);
  else
    self->setPhase("ERROR", kSaveFailed);
}

void MetadataSheet::reload() {
  if (!live_ || busy_ || !allowed() || !onReload) return;
  setPhase("RELOADING", kReloading);
  tasks_->spawn(runReload());
}

Task<void> MetadataSheet::runReload() {
  const WeakPtr<MetadataSheet> weak = weakFactory_.weakPtr();
  try {
    Task<json> reloading = onReload();
    const json reply = co_await std::move(reloading);
    MetadataSheet* self = weak.get();
    if (self == nullptr || !self->live_) co_return;
    if (!self->allowed()) {
      self->close();
      co_return;
    }
    self->adopt(reply);
    self->setPhase("READY", "");
    co_return;
  } catch (...) {
  }
  MetadataSheet* self = weak.get();
  if (self == nullptr || !self->live_) co_return;
  if (!self->allowed()) {
    self->close();
    co_return;
  }
  self->setPhase("CONFLICT", kReloadFailed);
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
  startupTimeout_.cancel();
  windowObserver_ = UISubscription();
  if (host_) host_->stop();
  if (panel_) panel_->remove();
  draft_.reset();
  previousPayload_.reset();
  previousKey_.reset();
  onSave = nullptr;
  onReload = nullptr;
  canAct = nullptr;
  if (std::function<void()> closed = std::move(onClose)) {
    onClose = nullptr;
    closed();
  }
}

}  // namespace norvale
