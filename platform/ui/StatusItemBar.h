#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norvale {

// One entry of a status item's menu.
struct StatusMenuEntry {
  enum class Kind { action, label, separator };
  Kind kind = Kind::action;
  // What a selection of an action entry reports.
  int tag = 0;
  std::string label;
  bool enabled = true;

  bool operator==(const StatusMenuEntry&) const = default;
};

// Everything a status item shows. A plain value.
struct StatusItemLook {
  // The text shown in the menu bar; empty: none.
  std::string label;
  // The item's name for the desktop (what assistive technology reads).
  std::string title;
  // Empty: no tool tip.
  std::string toolTip;
  // A readable image file shown as the item's icon; empty: none.
  std::string iconFile;
  // Without a file, an icon of the desktop's theme by its name (the
  // freedesktop icon naming), so that a host that draws no label text still
  // shows the item; empty: none.
  std::string iconName;
  // Empty: the item has no menu.
  std::vector<StatusMenuEntry> menu;

  bool operator==(const StatusItemLook&) const = default;
};

// One item in the desktop's menu bar; destroying it takes it away. Main
// thread only. The callbacks run on the main loop, never from inside
// setLook, and may destroy the item.
class StatusItem {
 public:
  virtual ~StatusItem() = default;

  // Replaces what the item shows; an unchanged look announces nothing.
  virtual void setLook(StatusItemLook look) = 0;
  // The desktop shows the item now: a host has it.
  virtual bool shown() const = 0;

  // An action entry of the menu was chosen; its tag.
  std::function<void(int tag)> onSelect;
  // The menu is about to open: a last chance to set the entries' enablement.
  std::function<void()> onMenuOpening;
};

// The desktop's menu bar, where status items go. Whether a desktop shows
// them comes and goes with its host; `onShownChanged` tells when any item's
// shown() may have changed. Main thread only.
class StatusItemBar {
 public:
  virtual ~StatusItemBar() = default;

  // A new item with that look. `role` names it to the desktop, stable
  // across runs ("zunka", "calendar", "recording").
  virtual std::unique_ptr<StatusItem> add(const std::string& role, StatusItemLook look) = 0;

  std::function<void()> onShownChanged;
};

}  // namespace norvale
