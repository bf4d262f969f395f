#pragma once

#include <string>

#include "platform/ui/UIGeometry.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace norvale {

class MainWindow;

// A content sheet on GTK 3: a dialog-type top-level window with a title bar
// but no close button, not resizable, holding one content view at a fixed
// size. present() makes it transient for and modal to its parent and puts
// it at the top centre of the parent's content, which is where a sheet
// appears (X11 honours the position; Wayland places it itself). The
// desktop's close request is refused: only its owner ends it.
//
// Owns the window and the content placed in it (a content replaced by
// setContent() is only taken out, so one held elsewhere lives on). Needs
// GTK; main thread only.
class GtkContentSheet {
 public:
  GtkContentSheet(const std::string& title, UISize size);
  ~GtkContentSheet();
  GtkContentSheet(const GtkContentSheet&) = delete;
  GtkContentSheet& operator=(const GtkContentSheet&) = delete;

  // Shows `content` at the sheet's size in place of what it showed.
  void setContent(GtkWidget* content);
  // `parent` may be null: the sheet is then centred on the screen.
  void present(GtkWindow* parent);
  void dismiss();
  bool shown() const;
  UISize size() const;
  GtkWindow* window() const;

  // The GTK window of an application main window (a GtkShellWindow), or
  // null for any other window.
  static GtkWindow* windowOf(MainWindow& window);

 private:
  GtkWidget* window_ = nullptr;
  UISize size_;
};

}  // namespace norvale
