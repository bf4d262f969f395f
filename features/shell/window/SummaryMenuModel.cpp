/*
 * Decides from the shell state alone when the menu may open, what frame it gets, and what a new
 * state or a page command leads to. The small readers at the top turn loosely typed JSON into
 * optionals and flags, and the public functions build on them without storing anything. Both
 * update() and handle() compare against the last state the page received, so the caller must pass
 * that one for the answers to fit what the user sees.
 */
#include "features/shell/window/SummaryMenuModel.h"

#include <algorithm>

#include "base/json/BridgeValues.h"

namespace norvale {
namespace {

using nlohmann::json;

// Only a real boolean counts: a number such as 1 is not true here.
bool isTrue(const json* value) {
  return value && value->is_boolean() && value->get<bool>();
}

bool isString(const json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

// Epochs start at 1, while revisions below may be 0.
std::optional<std::int64_t> contextEpoch(const json& state) {
  return integer(member(state, "contextEpoch"), 1, kMaxSafeInteger);
}

std::optional<std::int64_t> menuRevision(const json& state) {
  const json* menu = member(state, "summaryMenu");
  return menu ? integer(member(*menu, "revision"), 0, kMaxSafeInteger) : std::nullopt;
}

struct MenuShape {
  std::size_t items = 0;
  bool hasMessage = false;
  // Stays true when there is no menu object, so the panel reserves the loading row.
  bool loading = true;
};

MenuShape shapeOf(const json& state) {
  MenuShape shape;
  const json* menu = member(state, "summaryMenu");
  if (!menu || !menu->is_object()) return shape;  // no menu yet: loading
  const json* items = member(*menu, "items");
  shape.items = items && items->is_array() ? items->size() : 0;
  const json* message = member(*menu, "message");
  shape.hasMessage =
      message && message->is_string() && !message->get_ref<const std::string&>().empty();
  const json* loading = member(*menu, "loading");
  // In a menu that exists, an absent flag means loaded. selectionStillOffered() reads the same
  // absence the strict way and refuses the selection.
  shape.loading = loading && loading->is_boolean() && loading->get<bool>();
  return shape;
}

// Accepts a selection only if the page chose from exactly the menu last sent: loaded, same
// revision, and an enabled item with the same id and version. A missing value on either side
// refuses it.
bool selectionStillOffered(const json& payload, const json& lastState) {
  const json* menu = member(lastState, "summaryMenu");
  if (!menu || !menu->is_object()) return false;
  const json* loading = member(*menu, "loading");
  if (!loading || !loading->is_boolean() || loading->get<bool>()) return false;
  auto revision = integer(member(*menu, "revision"), 0, kMaxSafeInteger);
  auto wanted = integer(member(payload, "menuRevision"), 0, kMaxSafeInteger);
  if (!revision || !wanted || *revision != *wanted) return false;
  const json* templateID = member(payload, "templateId");
  auto version = integer(member(payload, "templateVersion"), 1, kMaxSafeInteger);
  if (!templateID || !templateID->is_string() || !version) return false;
  const json* items = member(*menu, "items");
  if (!items || !items->is_array()) return false;
  return std::any_of(items->begin(), items->end(), [&](const json& item) {
    return isTrue(member(item, "enabled")) && member(item, "templateId") &&
           *member(item, "templateId") == *templateID &&
           integer(member(item, "templateVersion"), 1, kMaxSafeInteger) == version;
  });
}

}  // namespace

bool SummaryMenuModel::describesOpenNote(const json& state) {
  const json* kind = member(state, "kind");
  return isTrue(member(state, "active")) && isString(member(state, "screen"), "NOTE") &&
         (isString(kind, "RAW") || isString(kind, "ENHANCED"));
}

// Edges may touch the limits: an anchor ending exactly at the source's border and a content of
// exactly 220 x 110 both pass.
bool SummaryMenuModel::canOpen(const json& state, UIRect anchor, UISize source, UISize content) {
  return describesOpenNote(state) && anchor.maxX() <= source.width &&
         anchor.maxY() <= source.height && content.width >= kMinimumContent.width &&
         content.height >= kMinimumContent.height;
}

double SummaryMenuModel::contentHeight(const json& state) {
  auto shape = shapeOf(state);
  double height = kBaseHeight + kItemHeight * static_cast<double>(shape.items);
  if (shape.loading) height += kLoadingHeight;
  // An empty, loaded menu needs room for a notice even without a message: 56 + 54 = 110. While
  // loading it gets 56 + 34 = 90.
  if (shape.hasMessage || (!shape.loading && shape.items == 0)) height += kMessageHeight;
  return height;
}

UIRect SummaryMenuModel::frame(const json& state, UISize content, UIPoint anchorPoint,
                               double anchorHeight) {
  double height = std::min({contentHeight(state), content.height, kMaxHeight});
  double width = std::min(kMaxWidth, content.width);
  double x = std::max(anchorPoint.x, 0.0);
  if (x + width > content.width) x = content.width - width;
  double y = anchorPoint.y + anchorHeight + kAnchorGap;
  y = std::max(y, 0.0);
  // The lower limit comes last, so the bottom edge wins over the gap below the control.
  y = std::min(y, content.height - height);
  // The minimum is applied only after placing, so it does not affect y.
  return {x, y, width, std::max(height, kMinimumFrameHeight)};
}

SummaryMenuModel::Update SummaryMenuModel::update(const json& newState, const json& lastState) {
  if (!describesOpenNote(newState)) return Update::close;
  // Two absent epochs compare equal, so such states still update.
  if (contextEpoch(newState) != contextEpoch(lastState)) return Update::close;
  auto next = menuRevision(newState);
  auto shown = menuRevision(lastState);
  // An older revision is dropped only if both are known; a state without a menu is laid out as
  // loading.
  if (next && shown && *next < *shown) return Update::ignore;
  return Update::relayout;
}

SummaryMenuModel::Outcome SummaryMenuModel::handle(const SummaryMenuCommand& command,
                                                   const json& lastState) {
  // Checked before the action, so even a close command from another context does not restore
  // focus.
  if (command.contextEpoch != contextEpoch(lastState)) return Outcome::close;
  if (command.action == "CLOSE_SUMMARY_MENU") return Outcome::closeRestoringFocus;
  if (command.action == "SELECT_NOTE_SUMMARY_TEMPLATE")
    return selectionStillOffered(command.payload, lastState) ? Outcome::dispatch
                                                             : Outcome::republish;
  if (command.action == "OPEN_SUMMARY_TEMPLATES") return Outcome::dispatch;
  if (command.action == "KIND" && isString(member(command.payload, "kind"), "ENHANCED"))
    return Outcome::dispatch;
  return Outcome::ignore;
}

}  // namespace norvale
