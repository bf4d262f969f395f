#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/StatusItemBar.h"

namespace norvale {

// The application's menu-bar item: the logo (or the letter Z without it)
// with a menu to open the window, make a note, open the settings and quit,
// and a line with the version. Whether an action may run is asked twice:
// for the entries' enablement whenever the menu may be seen, and again at
// the moment of selection, which alone decides.
//
// Main thread only. `perform` may destroy this item (quitting tears down).
class ZunkaStatusItem {
 public:
  enum class Action { open = 1, newNote = 2, settings = 3, quit = 4 };

  static constexpr const char* kVersionPrefix = "Zunka v";
  static constexpr const char* kNewNoteTitle = "New Note";

  // The action of a menu entry's tag; none for any other tag.
  static std::optional<Action> action(int tag);

  // `bar` none: the desktop has no menu bar and show() does nothing.
  // `iconFile` the logo's file, when there is one.
  ZunkaStatusItem(StatusItemBar* bar, const std::string& version,
                  std::optional<std::string> iconFile, std::function<bool(Action)> allowed,
                  std::function<void(Action)> perform);
  ZunkaStatusItem(const ZunkaStatusItem&) = delete;
  ZunkaStatusItem& operator=(const ZunkaStatusItem&) = delete;

  // Puts the item into the menu bar; nothing when it is there already.
  void show();
  // Sets each action entry's enablement from `allowed`.
  void menuNeedsUpdate();
  void selectAction(int tag);

  // The item is in the menu bar and a host shows it.
  bool shown() const;
  const StatusItemLook& look() const { return look_; }

 private:
  StatusItemBar* bar_;
  std::function<bool(Action)> allowed_;
  std::function<void(Action)> perform_;
  StatusItemLook look_;
  std::unique_ptr<StatusItem> item_;
};

}  // namespace norvale
