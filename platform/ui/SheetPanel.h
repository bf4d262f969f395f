#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norvale {

class MainWindow;
class UITextField;

// A view of its own that a sheet panel shows as one of its rows (the
// toolkit's presenter knows its own kind). Main thread only.
class PanelContent {
 public:
  virtual ~PanelContent() = default;
};

// One row of a sheet panel, top to bottom.
struct PanelItem {
  enum class Kind {
    label,           // wrapping text
    secondaryLabel,  // wrapping text in the secondary text colour
    textField,       // `field`, made by the presenter's makeTextField()
    button,          // `text` is the title; `action` runs on a click
    view,            // `content`, made for the presenter's toolkit
  };
  Kind kind = Kind::label;
  std::string text;
  UITextField* field = nullptr;     // textField only; must outlive the panel
  std::function<void()> action;     // button only
  PanelContent* content = nullptr;  // view only; must outlive the panel
};

// A small panel shown as a sheet over the main window: a heading, the items
// in one column at a preferred width (kept within the parent's size), and a
// close button at the bottom whose click runs `onClose` (the owner then ends
// the panel; a click alone does not).
struct SheetPanelRequest {
  std::string heading;
  std::vector<PanelItem> items;
  double preferredWidth = 440;
  std::string closeTitle = "閉じる";
  std::function<void()> onClose;
};

// A shown sheet panel. Ending it (end() or destroying it) takes the sheet off
// its window and off the modal registry; button actions never run after it
// ended. Main thread only.
class SheetPanel {
 public:
  virtual ~SheetPanel() = default;

  virtual void end() = 0;
  virtual bool isShown() const = 0;
  // The identity of its sheet in the modal registry.
  virtual std::uint64_t identity() const = 0;
};

// Makes sheet panels and the text fields they hold. A panel begun on a
// window is registered as that window's sheet (ModalRegistry) while shown.
// Main thread only; item actions and `onClose` run from the main loop,
// never inside begin().
class SheetPanelPresenter {
 public:
  virtual ~SheetPanelPresenter() = default;

  virtual std::unique_ptr<SheetPanel> begin(MainWindow& parent, SheetPanelRequest request) = 0;
  virtual std::unique_ptr<UITextField> makeTextField() = 0;
};

}  // namespace norvale
