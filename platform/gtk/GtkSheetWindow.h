#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/SheetContentLayout.h"
#include "platform/ui/UIColor.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace norvale {

class DesktopSettings;

// A sheet over a parent window: a dialog window that stays on its parent,
// blocks input to it while shown, cannot be resized, and opens at the final
// size of its content. The content is a surface painted with `fill` and
// framed by a hairline in `text`'s colour (again on every change of
// appearance) holding a one-line heading (18 points,
// semibold, `text` colour, truncated at the end; present but hidden without
// a heading), a column of the given views, stacked top to bottom 16 points
// apart in a scrolling area whose vertical scroller is always shown, and an
// optional close button at the bottom left.
//
// `layout` places those parts from what only the toolkit can measure: the
// width of the vertical scroller and the natural height of the column at a
// given width. The views are taken out of any parent they had.
//
// Owns the sheet window and its content; destroying it destroys them. The
// parent window and the settings must outlive it. Needs GTK; main thread
// only. onCloseRequest runs when the window manager asks the sheet to
// close, or Escape does; the sheet stays until its owner ends it.
class GtkSheetWindow {
 public:
  using Layout = std::function<SheetContentLayout(
      double scrollerWidth, const std::function<double(double columnWidth)>& fittingHeight)>;

  GtkSheetWindow(GtkWindow* parent, DesktopSettings& settings, UIColorPair fill, UIColorPair text,
                 const std::optional<std::string>& heading, const std::vector<GtkWidget*>& views,
                 GtkWidget* closeButton, const Layout& layout);
  ~GtkSheetWindow();
  GtkSheetWindow(const GtkSheetWindow&) = delete;
  GtkSheetWindow& operator=(const GtkSheetWindow&) = delete;

  // Shows the sheet on its parent, scrolled to the top.
  void begin();
  // Hides it; begin() shows it again.
  void end();
  bool isShown() const;

  const SheetContentLayout& layout() const;
  GtkWidget* window() const;
  GtkWidget* content() const;
  // The heading's 22-point band, and the label in it.
  GtkWidget* heading() const;
  GtkWidget* headingLabel() const;
  GtkWidget* scrollArea() const;
  GtkWidget* column() const;

  std::function<void()> onCloseRequest;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace norvale
