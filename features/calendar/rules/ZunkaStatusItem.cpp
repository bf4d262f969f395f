/*
 * Keeps the menu's whole look in one member and hands it to the bar's item whenever it is
 * refreshed. show() adds the item and routes its menu-opening and selection events back here; a
 * selection goes from tag to action, through `allowed`, to `perform`.
 */
#include "features/calendar/rules/ZunkaStatusItem.h"

#include <utility>

namespace norvale {

std::optional<ZunkaStatusItem::Action> ZunkaStatusItem::action(int tag) {
  // Relies on the actions being numbered without gaps from open to quit: 1 to 4 convert, while 0
  // (separators and the version line) and 5 give nothing.
  if (tag < static_cast<int>(Action::open) || tag > static_cast<int>(Action::quit))
    return std::nullopt;
  return static_cast<Action>(tag);
}

ZunkaStatusItem::ZunkaStatusItem(StatusItemBar* bar, const std::string& version,
                                 std::optional<std::string> iconFile,
                                 std::function<bool(Action)> allowed,
                                 std::function<void(Action)> perform)
    : bar_(bar), allowed_(std::move(allowed)), perform_(std::move(perform)) {
  using Kind = StatusMenuEntry::Kind;
  const auto entry = [](Action action, const char* label) {
    return StatusMenuEntry{Kind::action, static_cast<int>(action), label, true};
  };
  look_.menu = {entry(Action::open, "Open Zunka"),
                entry(Action::newNote, kNewNoteTitle),
                entry(Action::settings, "Settings\u2026"),
                {Kind::separator, 0, "", false},
                {Kind::label, 0, kVersionPrefix + version, false},
                {Kind::separator, 0, "", false},
                entry(Action::quit, "Quit Zunka")};
  look_.toolTip = "Zunka";
  look_.title = "Zunka menu";
  if (iconFile)
    look_.iconFile = std::move(*iconFile);
  else
    look_.label = "Z";
  // There is no item yet, so this only sets the enablement in the look that show() will pass on.
  menuNeedsUpdate();
}

void ZunkaStatusItem::show() {
  if (item_ || bar_ == nullptr) return;
  item_ = bar_->add("zunka", look_);
  // Both callbacks hold this object's address, so it must stay in place while they can be called.
  item_->onSelect = [this](int tag) { selectAction(tag); };
  item_->onMenuOpening = [this] { menuNeedsUpdate(); };
}

void ZunkaStatusItem::menuNeedsUpdate() {
  for (StatusMenuEntry& entry : look_.menu) {
    if (entry.kind != StatusMenuEntry::Kind::action) continue;
    // Without an `allowed` function each action entry ends up disabled.
    if (const std::optional<Action> chosen = action(entry.tag))
      entry.enabled = allowed_ && allowed_(*chosen);
  }
  if (item_) item_->setLook(look_);
}

void ZunkaStatusItem::selectAction(int tag) {
  const std::optional<Action> chosen = action(tag);
  if (!chosen || !allowed_ || !allowed_(*chosen)) return;
  // A copy: performing may destroy this item.
  std::function<void(Action)> perform = perform_;
  perform(*chosen);
}

bool ZunkaStatusItem::shown() const {
  return item_ && item_->shown();
}

}  // namespace norvale
